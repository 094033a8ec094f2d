/*
 * Connects the engine to the AMOEBA terms by checking the topology, passing on switches, reading
 * parameters, running the energy passes and releasing storage. Set-up runs through
 * amoeba_readparm, which settles whether topology and options agree before a term reads its
 * sections. At evaluation the valence terms add straight into the caller's forces, while the
 * nonbonded pipeline works through the nonbond_modules table in a fixed order: frames, induced
 * dipoles, energies, then torques. Both passes gather a full 3 x 3 virial locally and hand back
 * only its diagonal and trace. The reciprocal force buffer is shared by all calls, so two
 * nonbonded energy passes must not run at once.
 */
#include "kestro/amoeba/amoeba_interface.h"

#include "kestro/amoeba/amoeba_runmd.h"

#include <array>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_angles.h"
#include "kestro/amoeba/amoeba_bonds.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_nonbond_modules.h"
#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_stretch_bend.h"
#include "kestro/amoeba/amoeba_torsion_torsion.h"
#include "kestro/amoeba/amoeba_torsions.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;

using W3 = std::array<double, 9>; // column-major 3 x 3

// Elements 0, 4 and 8 are the diagonal of a column-major 3 x 3 tensor; the other six are dropped.
// The caller's vir needs four elements, the fourth being a running trace: a diagonal of 1, 2, 3
// added to zeros gives 1, 2, 3, 6. Everything is added, so the caller must clear vir at the start
// of a step.
void add_diagonal_and_trace(double* vir, const W3& w) {
    vir[0] += w[0];
    vir[1] += w[4];
    vir[2] += w[8];
    vir[3] = ((vir[3] + w[0]) + w[4]) + w[8];
}

// Steps of three walk along a row of the column-major tensor: row 1 prints elements 1, 4 and 7.
// The label is repeated on each of the three lines.
void write_rows(const char* fmt, const char* text, const W3& w) {
    for (int r = 0; r < 3; ++r)
        units::write(out, fmt, {text, w[r], w[r + 3], w[r + 6]});
}

// The reciprocal sum's own forces, so that only their mean is removed.
std::vector<double> recip_forces;

std::int32_t count_of(int unit, const char* prefix) {
    return amoeba_get_numlist(prefix, unit);
}

} // namespace

// Both mismatches end the run: a marked topology with iamoeba other than 1, and an unmarked one
// with iamoeba equal to 1. An unmarked topology with any other iamoeba value passes without a
// message, which is the ordinary non-AMOEBA run.
void amoeba_check_parm_legal(int unit) {
    if (read_marker_section("AMOEBA_FORCEFIELD", unit)) {
        if (amoeba_mdin::iamoeba != 1) {
            units::write_list(out, {"AMOEBA style prmtop, but amoeba NOT set to one"});
            units::write_list(out, {"-- the topology has an AMOEBA_FORCEFIELD section; set iamoeba "
                                    "= 1 in &cntrl"});
            mexit(out, 1);
        }
    } else if (amoeba_mdin::iamoeba == 1) {
        units::write_list(out, {"NOT an AMOEBA style prmtop, but amoeba IS set to one"});
        units::write_list(out, {"-- the topology has no AMOEBA_FORCEFIELD section, and iamoeba = 1 "
                                "of &cntrl asks for one"});
        mexit(out, 1);
    }
}

// Ten neighbouring int parameters are matched by position alone, so two swapped arguments would
// still compile and switch the wrong terms. Keep this order in step with the call in
// amoeba_read_mdin.
void am_val_set_user_bit(int do_bond, int do_ureyb, int do_reg_angle, int do_trig_angle,
                         int do_opbend, int do_torsion, int do_str_torsion, int do_pi_torsion,
                         int do_strbend, int do_torsion_torsion) {
    amoeba_bonds::am_bonds_set_user_bit(do_bond);
    amoeba_ureyb::am_ureyb_set_user_bit(do_ureyb);
    amoeba_reg_angles::am_reg_angles_set_user_bit(do_reg_angle);
    amoeba_trig_angles::am_trig_angles_set_user_bit(do_trig_angle);
    amoeba_opbend_angles::am_opbend_angles_set_user_bit(do_opbend);
    amoeba_torsions::am_torsions_set_user_bit(do_torsion);
    amoeba_stretch_torsions::am_stretch_torsions_suser_bit(do_str_torsion);
    amoeba_pitorsions::am_pitorsions_set_user_bit(do_pi_torsion);
    amoeba_stretch_bend::am_stretch_bend_set_user_bit(do_strbend);
    amoeba_torsion_torsion::am_tor_tor_set_user_bit(do_torsion_torsion);
}

void am_nonbond_set_user_bit(int do_recip, int do_adjust, int do_direct, int do_self, int do_vdw,
                             int do_induced) {
    // When isotropic periodic sums handle the electrostatics, the reciprocal module's flag is left
    // as it stands; am_nonbond_ene_frc does not call the reciprocal sum in that case.
    if (nbips::do_ele_ips == 0)
        amoeba_recip::am_recip_set_user_bit(do_recip);
    amoeba_adjust::am_adjust_set_user_bit(do_adjust);
    amoeba_direct::am_direct_set_user_bit(do_direct);
    amoeba_self::am_self_set_user_bit(do_self);
    amoeba_vdw::am_vdw_set_user_bit(do_vdw);
    amoeba_induced::am_induced_set_user_bit(do_induced);
}

// The mean is a plain average per atom, not weighted by mass. Two atoms with x forces 3 and 1 have
// mean 2 and end with 1 and -1, which sum to zero.
void am_nonbond_remove_net_force(std::int32_t natom, double* frc) {
    // Without atoms there is no mean, and the division below would be by zero.
    if (natom < 1)
        return;
    double sum[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += frc[3 * i + c];
    for (double& s : sum)
        s /= natom;
    for (std::int32_t i = 0; i < natom; ++i)
        for (int c = 0; c < 3; ++c)
            frc[3 * i + c] -= sum[c];
}

// Each part returns its energies in separate variables, so that they can be printed one by one
// before they are summed. The four energy results are assigned, whereas the reciprocal part is
// added to what frc and vir3 already hold.
void am_nonbond_ene_frc(std::int32_t natom, const double* crd, double* x, std::int32_t* pairs,
                        double& e_perm, double& e_ind, double& e_vdw, double& e_adj_vdw,
                        double* frc, double* vir3) {
    const auto& m = amoeba_interface::nonbond_modules;
    double e_rec_perm = 0, e_rec_ind = 0;
    if (nbips::do_ele_ips == 0) {
        // A negative atom count is raised to zero before the conversion; cast directly to an
        // unsigned size it would become a huge length.
        const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
        // The buffer is resized only when the atom count changes, as on the first call or after
        // am_nonbond_deallocate has emptied it. Otherwise it is just cleared, which spares an
        // allocation at every step.
        if (recip_forces.size() != n3)
            recip_forces.assign(n3, 0.0);
        else
            std::fill(recip_forces.begin(), recip_forces.end(), 0.0);
        // The reciprocal sum scales the whole tensor it is given: it gets one of its own.
        W3 recip_vir{};
        m.recip_ene_frc(natom, crd, x, e_rec_perm, e_rec_ind, recip_forces.data(),
                        recip_vir.data());
        am_nonbond_remove_net_force(natom, recip_forces.data());
        // The spans are built over raw pointers without a check: frc must hold 3 * natom reals and
        // vir3 nine.
        array_add({frc, n3}, recip_forces);
        array_add({vir3, 9}, recip_vir);
    }
    double e_dir_perm = 0, e_dir_ind = 0, e_dir_vdw = 0;
    m.direct_ene_frc(pairs, crd, x, e_dir_perm, e_dir_ind, e_dir_vdw, frc, vir3);
    double e_adj_perm = 0, e_adj_ind = 0, e_adj = 0;
    m.adjust_ene_frc(crd, x, e_adj_perm, e_adj_ind, e_adj, frc, vir3);
    double e_self_perm = 0, e_self_ind = 0;
    // The self term has one form for the periodic sums and one for the Ewald split. Neither is
    // given frc or vir3.
    if (nbips::do_ele_ips != 0)
        m.self_ips_ene_torque(natom, e_self_perm, e_self_ind);
    else
        m.self_ene_torque(natom, e_self_perm, e_self_ind);
    double e_rec_vdw = 0;
    // The long-range correction is given the virial but no force array.
    m.vdw_longrange_ene(e_rec_vdw, vir3);
    if (amoeba_mdin::amoeba_verbose > 0) {
        units::write(out, "(a,/,4(1x,f14.4))",
                     {"e_rec_perm,e_dir_perm,e_adj_perm,e_self_perm = ", e_rec_perm, e_dir_perm,
                      e_adj_perm, e_self_perm});
        units::write(out, "(a,/,4(1x,f14.4))",
                     {"e_rec_ind,e_dir_ind,e_adj_ind,e_self_ind = ", e_rec_ind, e_dir_ind,
                      e_adj_ind, e_self_ind});
        units::write(out, "(a,/,3(1x,f14.4))",
                     {"e_dir_vdw,e_adj_vdw,e_rec_vdw = ", e_dir_vdw, e_adj, e_rec_vdw});
    }
    // The brackets fix the order of the additions, and with it the rounding of the last digits;
    // regrouping them can change results slightly.
    e_perm = ((e_rec_perm + e_dir_perm) + e_adj_perm) + e_self_perm;
    e_ind = ((e_rec_ind + e_dir_ind) + e_adj_ind) + e_self_ind;
    // The masked-pair van der Waals part stays out of e_vdw and is returned by itself, while the
    // masked-pair electrostatic parts are already inside e_perm and e_ind.
    e_vdw = e_dir_vdw + e_rec_vdw;
    e_adj_vdw = e_adj;
}

void am_nonbond_perm_fields(std::int32_t natom, std::span<const std::int32_t> is_pol,
                            std::span<const double> crd, std::span<const double> x,
                            std::span<const std::uint32_t> pairs, std::span<double> field_d,
                            std::span<double> field_p, std::span<double> shared) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
    // The modules receive these arrays as bare pointers or spans, so their length is checked here,
    // before the first write. For 10 atoms each needs at least 30 reals.
    if (field_d.size() < n3 || field_p.size() < n3 || shared.size() < n3)
        fatal_line(" am_nonbond_perm_fields: the field arrays are shorter than " +
                   std::to_string(natom) + " atoms");
    // Only the first 3 * natom elements are cleared; in a longer array the rest keeps its old
    // contents.
    for (std::span<double> f : {field_d, field_p, shared})
        std::fill(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n3), 0.0);
    if (nbips::do_ele_ips != 1)
        amoeba_interface::nonbond_modules.recip_perm_field(natom, crd.data(), x.data(),
                                                           shared.data());
    amoeba_direct::am_direct_permfield(pairs, x, shared);
    amoeba_adjust::am_adjust_permfield(crd, x, field_d, field_p);
    amoeba_self::am_self_permfield(natom, field_d, field_p);
    // This must stay last: it folds the shared field into both sets, so a part added to the shared
    // field afterwards would reach neither of them.
    amoeba_induced::am_induced_add_cart_to_dip(natom, is_pol, shared, field_d, field_p);
}

// The direct and masked-pair parts are given dipoles but no positions or pair list. Once atoms
// have moved, am_nonbond_perm_fields has to run again before this, or the fields belong to the old
// geometry. For unmoved atoms it can be repeated with new dipoles.
void am_nonbond_dip_dip_fields(std::int32_t natom, std::span<const double> x,
                               std::span<const double> dip_d, std::span<const double> dip_p,
                               std::span<double> field_d, std::span<double> field_p) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
    if (field_d.size() < n3 || field_p.size() < n3 || dip_d.size() < n3 || dip_p.size() < n3)
        fatal_line(" am_nonbond_dip_dip_fields: the dipole or field arrays are shorter than " +
                   std::to_string(natom) + " atoms");
    for (std::span<double> f : {field_d, field_p})
        std::fill(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n3), 0.0);
    // There is no shared array here: the two dipole sets differ, so each part writes a separate
    // field for each set.
    if (nbips::do_ele_ips != 1)
        amoeba_interface::nonbond_modules.recip_dipole_field(
            natom, x.data(), dip_d.data(), dip_p.data(), field_d.data(), field_p.data());
    amoeba_direct::am_direct_dip_dip_field(dip_d, dip_p, field_d, field_p);
    amoeba_adjust::am_adjust_dip_dip_fields(dip_d, dip_p, field_d, field_p);
    amoeba_self::am_self_dipole_field(natom, dip_d, dip_p, field_d, field_p);
}

void array_add(std::span<double> a, std::span<const double> b) {
    // The loop stops at the end of the shorter span, so unequal lengths leave the tail of a
    // unchanged.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
}

void dump_dipoles(std::span<const double> dip, std::int32_t n, int unit) {
    // The second test asks for a complete triple. With 7 reals and n = 3, sites 0 and 1 are
    // written and site 2, which would need element 8, is not.
    for (std::int32_t i = 0; i < n && 3 * static_cast<std::size_t>(i) + 2 < dip.size(); ++i)
        units::write(unit, "(3f20.12)", {dip[3 * i], dip[3 * i + 1], dip[3 * i + 2]});
    vxflsh(unit);
}

namespace amoeba_interface {

void amoeba_readparm(int unit, std::int32_t& ntf, std::int32_t& ntc, std::int32_t natom,
                     const double* masses) {
    // The check comes first because it ends the run on a mismatch; past it, iamoeba = 1 means that
    // the AMOEBA marker section is present.
    amoeba_check_parm_legal(unit);
    if (amoeba_mdin::iamoeba != 1)
        return;
    am_val_readparm(unit, ntf, ntc);
    am_nonbond_readparm(unit, natom, masses);
}

void am_val_readparm(int unit, std::int32_t& ntf, std::int32_t& ntc) {
    // The option group's order: bonds, Urey-Bradley, bends, torsions, stretch-torsions, ...
    const int results[] = {amoeba_bonds::am_bonds_readparm(unit),
                           amoeba_ureyb::am_ureyb_readparm(unit),
                           amoeba_reg_angles::am_reg_angles_readparm(unit),
                           amoeba_trig_angles::am_trig_angles_readparm(unit),
                           amoeba_opbend_angles::am_opbend_angles_readparm(unit),
                           amoeba_torsions::am_torsions_readparm(unit),
                           amoeba_stretch_torsions::am_stretch_torsions_readparm(unit),
                           amoeba_pitorsions::am_pitorsions_readparm(unit),
                           amoeba_stretch_bend::am_stretch_bend_readparm(unit),
                           amoeba_torsion_torsion::am_tor_tor_readparm(unit)};
    // All ten readers have run by now, in the order of the list, so a term that finds data does
    // not keep later ones from reading theirs. A single result of 1 is enough to change ntf and
    // ntc; with none, both keep the caller's values.
    for (const int r : results)
        if (r == 1) {
            ntf = 8;
            ntc = 1;
        }
}

void am_nonbond_readparm(int unit, std::int32_t natom, const double* masses) {
    // With the nonbonded part off nothing below is set up, am_runmd_init included.
    if (amoeba_mdin::do_amoeba_nonbond != 1)
        return;
    const bool multipoles = count_of(unit, "AMOEBA_LOCAL_FRAME_MULTIPOLES_") > 0;
    amoeba_multipoles::am_mpole_readparm(unit, natom);
    // A view without storage becomes an empty span, whatever size it reports, so the reader never
    // gets a length over a null pointer.
    const auto ints = [](const memory_module::Int_view& v) {
        return std::span<const std::int32_t>(
            v.data(), v.data() == nullptr ? 0 : static_cast<std::size_t>(v.size()));
    };
    amoeba_adjust::am_adjust_readparm(unit, natom, ints(memory_module::number_excluded_atoms),
                                      ints(memory_module::excluded_atoms_list));
    // The taper is set from the cut-off itself: the option pass that squares it comes later.
    amoeba_vdw::am_vdw_read_parm(unit, natom, run_options::boxr.cut);
    amoeba_induced::am_induced_readparm(
        unit, natom,
        masses != nullptr ? std::span(masses, static_cast<std::size_t>(std::max(natom, 0)))
                          : std::span<const double>());
    // With isotropic periodic sums the reciprocal sum is not prepared; a system without
    // multipoles, or with the sum switched off, needs none of its grids.
    if (multipoles && nbips::ips == 0 && (amoeba_recip::do_flag & (4 | 8)) != 0)
        amoeba_recip::am_recip_allocate(natom);
    // This looks at bit 8 of the direct module's own flag, while the test above accepts either bit
    // 4 or bit 8 of the reciprocal module's flag.
    if (multipoles && nbips::ips == 0 && (amoeba_direct::do_flag & 8) != 0)
        amoeba_direct::am_direct_check_switch_table();
    amoeba_runmd::am_runmd_init(natom);
}

// The three energies are assigned, while the virial is added to. With the valence part off the
// energies come back as zero, and frc and vir are unchanged.
void am_val_eval(const double* crd, double* frc, double* vir, double& ebond, double& eangle,
                 double& edihed) {
    // The slots follow the calls below, not the reading order: stretch-torsion is read seventh but
    // evaluated last, into e[9]. The printed lines and the sums at the end depend on these
    // positions.
    std::array<double, 10> e{};
    W3 w{};
    if (amoeba_mdin::do_amoeba_valence == 1 && amoeba_mdin::iamoeba == 1) {
        amoeba_bonds::am_bonds_eval(crd, frc, e[0], w.data());
        amoeba_ureyb::am_ureyb_eval(crd, frc, e[1], w.data());
        amoeba_reg_angles::am_reg_angles_eval(crd, frc, e[2], w.data());
        amoeba_trig_angles::am_trig_angles_eval(crd, frc, e[3], w.data());
        amoeba_opbend_angles::am_opbend_angles_eval(crd, frc, e[4], w.data());
        amoeba_torsions::am_torsions_eval(crd, frc, e[5], w.data());
        amoeba_pitorsions::am_pitorsions_eval(crd, frc, e[6], w.data());
        amoeba_stretch_bend::am_stretch_bend_eval(crd, frc, e[7], w.data());
        amoeba_torsion_torsion::am_tor_tor_eval(crd, frc, e[8], w.data());
        amoeba_stretch_torsions::am_stretch_torsions_eval(crd, frc, e[9], w.data());
    }
    if (amoeba_mdin::amoeba_verbose > 0 && extra_logical.master != 0) {
        units::write(out, "(a,3(1x,e16.8))",
                     {"valence energies: bond,ureyb,angle ", e[0], e[1], e[2]});
        units::write(out, "(a,3(1x,f14.4))",
                     {"valence energies: trangle,opbend,tor ", e[3], e[4], e[5]});
        units::write(out, "(a,3(1x,f14.4))",
                     {"valence energies: pitors,strbend,tortor ", e[6], e[7], e[8]});
        units::write(out, "(a,1x,f14.4)", {"valence energies: strtor ", e[9]});
        write_rows("(a,3(1x,f14.4))", "valence vir = ", w);
    }
    ebond = e[0];
    // Slot 7 is the stretch-bend term, counted with the angles although it is evaluated after the
    // torsions.
    eangle = e[7] + (((e[1] + e[2]) + e[3]) + e[4]);
    edihed = e[9] + ((e[5] + e[6]) + e[8]);
    add_diagonal_and_trace(vir, w);
}

// When the nonbonded part is off, the five energies are still set to zero, but diprms and dipiter
// keep their old values.
void am_nonbond_eval(std::int32_t natom, const double* crd, double* frc, double* vir, double* x,
                     std::int32_t* pairs, double& evdw, double& eelt, double& epolar,
                     double& evdw14, double& eelt14, double& diprms, std::int32_t& dipiter) {
    evdw = eelt = epolar = evdw14 = eelt14 = 0;
    W3 v{};
    if (amoeba_mdin::do_amoeba_nonbond == 1 && amoeba_mdin::iamoeba == 1) {
        const std::span<const double> positions(crd, 3 * static_cast<std::size_t>(natom));
        // The list's coordinates are brought up to date with the present positions and cell before
        // any module runs.
        nblist::map_coords(positions, natom, ewald::unitcell.recip);
        nblist::adjust_imagcrds(positions, natom);
        const auto& m = nonbond_modules;
        namespace mp = amoeba_multipoles;
        // These arrays outlive the call, so they are cleared to keep the previous step's values
        // out of this one.
        for (Allocatable<double>* r : {&mp::torque_field, &mp::global_multipole})
            std::fill(r->begin(), r->end(), 0.0);
        // The order matters: multipoles are turned into the global frame, induced dipoles are
        // solved, energies and forces follow, and torques become forces last, when the energy pass
        // has finished with them.
        m.local_to_global(crd);
        m.induced_eval(natom, crd, x, pairs, diprms, dipiter);
        // The permanent energy goes to eelt, the induced to epolar, and the masked-pair van der
        // Waals part to evdw14. Nothing is stored in eelt14, which stays zero, because the
        // masked-pair electrostatics are already within eelt and epolar.
        am_nonbond_ene_frc(natom, crd, x, pairs, eelt, epolar, evdw, evdw14, frc, v.data());
        m.torque_to_force(natom, crd, frc, v.data());
        if (amoeba_mdin::amoeba_verbose > 0)
            write_rows("(a,3(1x,g16.8))", "nonbond vir = ", v);
    }
    add_diagonal_and_trace(vir, v);
}

void amoeba_deallocate() {
    am_val_deallocate();
    am_nonbond_deallocate();
}

void am_val_deallocate() {
    amoeba_bonds::am_bonds_deallocate();
    amoeba_ureyb::am_ureyb_deallocate();
    amoeba_reg_angles::am_reg_angles_deallocate();
    amoeba_trig_angles::am_trig_angles_deallocate();
    amoeba_opbend_angles::am_opbend_angles_deallocate();
    amoeba_stretch_bend::am_stretch_bend_deallocate();
    amoeba_torsions::am_torsions_deallocate();
    amoeba_stretch_torsions::am_stretch_torsions_deallocate();
    amoeba_pitorsions::am_pitorsions_deallocate();
    amoeba_torsion_torsion::am_tor_tor_deallocate();
}

void am_nonbond_deallocate() {
    amoeba_multipoles::am_mpole_deallocate();
    amoeba_adjust::am_adjust_deallocate();
    amoeba_vdw::am_vdw_deallocate();
    amoeba_induced::am_induced_deallocate();
    namespace dir = amoeba_direct;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<std::int32_t>().swap(dir::dipole_dipole_list);
    std::vector<double>().swap(dir::dipole_dipole_tensor);
    dir::num_tensor = dir::num_pairs_in_ee_cut = 0;
    dir::size_dipole_dipole_list = -1;
    // An empty buffer no longer matches the size test in am_nonbond_ene_frc, so the next pass over
    // a non-empty system allocates it anew.
    std::vector<double>().swap(recip_forces);
    amoeba_recip::am_recip_deallocate();
    // Only the lowest bit is cleared and the others survive: a flag of 13 becomes 12. Switches set
    // from the options therefore stay in force for a new set-up.
    for (std::int32_t* flag :
         {&amoeba_adjust::do_flag, &amoeba_direct::do_flag, &amoeba_self::do_flag,
          &amoeba_vdw::do_flag, &amoeba_induced::do_flag})
        *flag &= ~1;
}

} // namespace amoeba_interface

} // namespace kestro
