#include "kestro/md/force.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/induced_entry.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/input/multitmd.h"
#include "kestro/md/pb_loop.h"
#include "kestro/md/qmmm_vsolv_update.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/decomp.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/external_options.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/emap_force.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/restraints/restraint_weights.h"
#include "kestro/sampling/accelerated_md.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/sampling/linear_response.h"
#include "kestro/sampling/pimd.h"
#include "kestro/terms/bonded.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/gb_driver.h"
#include "kestro/terms/music_module.h"
#include "kestro/terms/restraint_terms.h"
#include "kestro/terms/term_links.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/phase_times.h"
#include "lib/threads.h"
#include "lib/trace.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "sebomd/sebomd_coupling.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/np_force.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_force.h"
#include "solvix/pb_records.h"
#include "solvix/timer.h"
#include "xjq/lydmod.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/qm_mm.h"

namespace kestro {

namespace {

namespace mm = memory_module;
using run_options::mdi;

// Positions (1-based) in the state record of what this routine writes besides the potential
// record.
constexpr int slot_dipole_averages = 52; // three
constexpr int slot_ewald_error = 59;
constexpr int slot_dipole_rms = 60;
constexpr int slot_dipole_iterations = 61;
constexpr int slot_dipole_temp = 62;
constexpr int slot_dvdl = 40;

// Load-balance word of the pair-list update, kept between calls.
std::int32_t list_load_balance = 0;

// A periodic or plain nonbonded run: neither generalized Born, Poisson-Boltzmann nor the
// other implicit model.
bool explicit_nonbonded() {
    return mdi.igb == 0 && mdi.ipb == 0 && mdi.iyammp == 0;
}

// The correction energies' forces of charge relocation, from its charge step.
std::vector<double> correction_forces;

// The chain-rule and correction forces of the relocated charges. Those on extra points go to
// their frames, whose own forces the Ewald code has already passed on.
void relocation_forces(const double* x, double* f, const std::int32_t* ix) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(mm::memory.natom);
    if (build::les || fr_ptr.numextra == 0) {
        crg_reloc::cr_calc_force(f);
        for (std::size_t k = 0; k < n3; ++k)
            f[k] += correction_forces[k];
        return;
    }
    static std::vector<double> chain;
    chain = correction_forces;
    crg_reloc::cr_calc_force(chain.data());
    std::array<double, 9> frame_virial{};
    orient_frc(x, chain.data(), frame_virial.data(), ix);
    for (std::size_t k = 0; k < n3; ++k)
        f[k] += chain[k];
}

// The force-bookkeeping points of SEBOMD.
void sebomd_mark(std::int32_t mode, std::int32_t natom, double* f) {
    if (sebomd_module::sebomd_obj.do_sebomd != 0)
        sebomd_module::sebomd_save_forces(mode, natom, f);
}

[[maybe_unused]] void zero_bead_energies() {
    auto& e = pimd_vars::nrg_all;
    if (e.size() < static_cast<std::size_t>(pimd_vars::nbead))
        e.resize(static_cast<std::size_t>(pimd_vars::nbead));
    std::fill_n(e.begin(), pimd_vars::nbead, 0.0);
}

void stop_with(std::string_view message) {
    units::write_list(6, {message});
    mexit(6, 1);
}

// The nonbonded branch of an explicit-solvent run: exactly one of the models runs.
struct Nonbonded_out {
    double e_elec = 0;
    double e_polar = 0;
    double ewald_error = 0;
    std::array<double, 3> dipole_averages{};
    std::int32_t dipole_iterations = 0;
    double dipole_temp = 0;
};

// The pair list of atoms 1..nlist at crd; the update decides by itself whether to rebuild.
// `cleared` is set to zero on the way (nblist::nonbond_list).
void update_pair_list(const double* crd, std::int32_t nlist, bool belly, double* xx,
                      std::int32_t* ix, bool& qsetup, bool& do_list_update,
                      std::span<double> cleared = {}) {
    const phase_times::Wall wall(phase_times::Phase::list);
    const auto& m = mm::memory;
    if (abfqmmm_module::abfqmmm_param.abfqmmm == 1)
        qsetup = true;
    const auto ints = [](const mm::Int_view& v, std::int64_t n) {
        return std::span<const std::int32_t>(v.data(), v.data() == nullptr ? 0 : n);
    };
    const nblist::Pair_rules rules{ints(mm::atom_type_index, nlist),
                                   ints(mm::nonbonded_parm_index, m.ntypes * m.ntypes), m.ntypes,
                                   ints(mm::belly_group, belly ? nlist : 0), m.ibelly};
    nblist::nonbond_list(
        {crd, 3 * static_cast<std::size_t>(nlist)}, rules, ints(mm::number_excluded_atoms, nlist),
        ints(mm::excluded_atoms_list, mm::excluded_atoms_list.size()), nlist,
        {xx, static_cast<std::size_t>(mm::x.size())}, {ix, static_cast<std::size_t>(mm::ix.size())},
        nblist::ipairs, mdi.nb_update, list_load_balance, qsetup, do_list_update, cleared);
}

// The list state of this evaluation, for the AMOEBA beads after the first.
struct List_update {
    bool belly;
    bool& qsetup;
    bool& update;
};

// An AMOEBA system of am_nbead beads holds that many replicas of its atoms, one block after
// another; each bead's terms see only its own block.
std::int32_t amoeba_bead_atoms() {
    return mm::memory.natom / amoeba_mdin::am_nbead;
}

// The nonbonded pipeline of every bead, the later beads each on the list of its own positions
// (rebuilt only when they lie too far from those of the last build). Energies are the sums over
// the beads; the dipole figures are those of the slowest solve.
void amoeba_nonbonded(double* xx, std::int32_t* ix, std::int32_t* ipairs, double* x, double* f,
                      double* vir, Nonbonded_out& o, const List_update& list) {
    auto& ew = ewald::ew_comm3;
    const std::int32_t beads = amoeba_mdin::am_nbead;
    if (beads == 1) {
        amoeba_interface::am_nonbond_eval(mm::memory.natom, x, f, vir, xx, ipairs, ew.e_vdw,
                                          o.e_elec, o.e_polar, ew.e14_vdw, ew.e14_elec,
                                          ew.dip_rms_residual, o.dipole_iterations);
        return;
    }
    const std::int32_t n = amoeba_bead_atoms();
    std::array<double, 5> sum{};
    double rms = 0;
    std::int32_t iterations = 0;
    for (std::int32_t b = 0; b < beads; ++b) {
        const std::int64_t at = 3 * std::int64_t{n} * b;
        bool rebuilt = false;
        if (b > 0) {
            update_pair_list(x + at, n, list.belly, xx, ix, list.qsetup, rebuilt);
            list.update = list.update || rebuilt;
        }
        std::array<double, 5> e{};
        double bead_rms = 0;
        std::int32_t bead_iterations = 0;
        amoeba_interface::am_nonbond_eval(n, x + at, f + at, vir, xx, ipairs, e[0], e[1], e[2],
                                          e[3], e[4], bead_rms, bead_iterations);
        for (std::size_t k = 0; k < e.size(); ++k)
            sum[k] += e[k];
        if (b == 0 || bead_iterations > iterations) {
            iterations = bead_iterations;
            rms = bead_rms;
        }
    }
    ew.e_vdw = sum[0];
    o.e_elec = sum[1];
    o.e_polar = sum[2];
    ew.e14_vdw = sum[3];
    ew.e14_elec = sum[4];
    ew.dip_rms_residual = rms;
    o.dipole_iterations = iterations;
}

void nonbonded_terms(double* xx, std::int32_t* ix, std::int32_t* ipairs, double* x, double* f,
                     double* vir, Nonbonded_out& o, const List_update& list) {
    const phase_times::Wall wall(phase_times::Phase::nonbonded);
    const std::int32_t natom = mm::memory.natom;
    const std::int32_t ntypes = mm::memory.ntypes;
    auto& ew = ewald::ew_comm3;
    const auto ewald_call = [&](const double* charge, const double* cn1, const double* cn2,
                                double* forces, double& e_elec) {
        ewald::ewald_force(x, natom, mm::atom_type_index.data(), mm::nonbonded_parm_index.data(),
                           charge, cn1, cn2, e_elec, o.e_polar, forces, xx, ix,
                           mm::polarizability.data(), o.ewald_error, 0, molecular_relative);
    };
    if (amoeba_mdin::iamoeba == 1) {
        amoeba_nonbonded(xx, ix, ipairs, x, f, vir, o, list);
    } else if (pol_gauss_mdin::ipgm == 1) {
        pol_gauss_interface::pgm_nonbond_eval(
            natom, x, f, vir, xx, mdi.nspm, mm::atoms_per_molecule.data(), mm::mass.data(), ipairs,
            ntypes, mm::atom_type_index.data(), mm::nonbonded_parm_index.data(), parms::cn1.data(),
            parms::cn2.data(), ew.e_vdw, o.e_elec, ew.dip_rms_residual, o.dipole_iterations);
    } else if (ewald::ewcntrl.induced > 0) {
        Induced_results r;
        handle_induced(x, natom, mm::charge.data(), f, xx, ix, ipairs, r);
        o.e_elec = r.e_elec;
        o.e_polar = r.e_polar;
        o.ewald_error = r.ewald_error;
        o.dipole_averages = r.dipole_averages;
        o.dipole_iterations = r.iterations;
        o.dipole_temp = r.dipole_temp;
    } else if (linear_response::ilrt != 0) {
        namespace lr = linear_response;
        if (lr::do_lrt) {
            // The self term keeps the charge sums of its first call: each set of charges
            // needs its own, and the regular call the real ones again.
            double* scratch = lr::f_scratch.data();
            ewald::ewald_self_reset();
            ewald_call(lr::crg_m0.data(), parms::cn1.data(), parms::cn2.data(), scratch,
                       lr::energy_m0);
            ewald::ewald_self_reset();
            ewald_call(lr::crg_w0.data(), parms::cn1.data(), parms::cn2.data(), scratch,
                       lr::energy_w0);
            ewald::ewald_self_reset();
            ewald_call(mm::charge.data(), lr::cn1_lrt.data(), lr::cn2_lrt.data(), scratch,
                       o.e_elec);
            lr::energy_vdw0 = ew.e_vdw;
            lr::lrt_solute_sasa(x, natom, mm::gb_vdw_radii.data());
        }
        ewald_call(mm::charge.data(), parms::cn1.data(), parms::cn2.data(), f, o.e_elec);
        lr::energy_vdw0 = ew.e_vdw - lr::energy_vdw0;
        lr::ee_linear_response(o.e_elec, true);
    } else {
        ewald_call(mm::charge.data(), parms::cn1.data(), parms::cn2.data(), f, o.e_elec);
    }
}

} // namespace

void pb_loop_flags(Pb_loop loop, std::int32_t step, bool last_step) {
    if (mdi.igb != 10 && mdi.ipb == 0)
        return;
    auto& words = pb_module::pb_mdi;
    auto& flags = pb_module::pb_mdl;
    auto due = [step](std::int32_t every) { return every > 0 && step % every == 0; };
    if (loop == Pb_loop::dynamics) {
        flags.print_due = last_step || due(file_io_dat::ntpr);
        if (last_step)
            return;
    } else {
        if (due(file_io_dat::ntpr))
            flags.print_due = true;
        words.pb_step = step;
    }
    if (due(words.npbgrid))
        flags.grid_due = true;
    if (due(words.reslist_freq))
        words.reslist_due = 1;
    if (due(words.nsnba))
        words.atmlist_due = 1;
}

void pb_new_frame() {
    if (mdi.igb == 10 || mdi.ipb != 0)
        poisson_boltzmann::pb_fresh_setup();
}

poisson_boltzmann::Pb_force_input pb_force_input(const double* x) {
    namespace mm = memory_module;
    const auto& m = mm::memory;
    const auto ints = [](const auto& v) {
        return std::span<const std::int32_t>(v.data(), static_cast<std::size_t>(v.size()));
    };
    const auto reals = [](const auto& v) {
        return std::span<const double>(v.data(), static_cast<std::size_t>(v.size()));
    };
    poisson_boltzmann::Pb_force_input in;
    in.natom = m.natom;
    in.nres = m.nres;
    in.ntypes = m.ntypes;
    in.ndecomp = m.ndecomp;
    in.residue_pointer = ints(mm::residue_pointer);
    in.atom_type_index = ints(mm::atom_type_index);
    in.nonbonded_parm_index = ints(mm::nonbonded_parm_index);
    in.excluded_atoms_list = ints(mm::excluded_atoms_list);
    if (decomp::irespw.allocated())
        in.irespw = ints(decomp::irespw);
    in.cn1 = reals(parms::cn1);
    in.cn2 = reals(parms::cn2);
    in.charge = reals(mm::charge);
    in.x = std::span<const double>(x, 3 * static_cast<std::size_t>(m.natom));
    in.idecomp = run_options::mdi.idecomp;
    in.decpair = terms::links.decpair;
    in.fd_on = flocntrl.term_pb_fd != 0;
    in.direct_on = flocntrl.term_pb_direct != 0;
    return in;
}

namespace {

void poisson_boltzmann_terms(const double* x, double* f, state::Potential_energy_rec& pe) {
    const auto& m = mm::memory;
    const std::int32_t* iac = mm::atom_type_index.data();
    const std::int32_t* ico = mm::nonbonded_parm_index.data();
    const std::int32_t* ipres = mm::residue_pointer.data();
    const auto n = static_cast<std::size_t>(m.natom);
    const poisson_boltzmann::Pb_force_input in = pb_force_input(x);
    pbtimer_module::pbtimer_init();
    double e_vdw = 0, e_elec = 0, e_pb = 0;
    poisson_boltzmann::pb_force(in, std::span<double>(f, 3 * n), e_vdw, e_elec, e_pb);
    // The valence terms leave out the atoms outside the PB region by these flags.
    terms::links.outflagorig = poisson_boltzmann::outflagorig.allocated()
                                   ? poisson_boltzmann::outflagorig.data()
                                   : nullptr;
    pb_module::pb_mdl.grid_due = false;
    pb_module::pb_mdl.first_call = false;
    pe.vdw = e_vdw;
    pe.elec = e_elec;
    pe.pb = e_pb;
    double e_surf = 0, e_disp = 0;
    if (run_options::boxi.ifcap == 0 && dispersion_cavity::npopt != 0)
        dispersion_cavity::np_force(m.natom, m.nres, m.ntypes, ipres, iac, ico, parms::cn1.data(),
                                    parms::cn2.data(), x, f, e_surf, e_disp, flocntrl.term_np != 0);
    pb_module::pb_mdl.print_due = false;
    pe.surf = e_surf;
    pe.disp = e_disp;
    pbtimer_module::pbtimer_summary();
}

// The 1-4 virial into the periodic sum's virials. A 1-4 pair lies within one molecule, so with
// positions relative to the molecules' centres its force terms cancel that virial in the
// molecular sum: only the atomic one takes it then.
void add_14_virial(ewald::Ew_comm3_rec& ew, bool relative_positions) {
    for (int k = 0; k < 9; ++k) {
        ew.vir_atomic[k] += ew.vir_14[k];
        if (!relative_positions)
            ew.vir_molecular[k] += ew.vir_14[k];
    }
}

// Bonds, angles, dihedrals with their 1-4 pairs, and the terms that ride on the dihedral lists.
// Each term's output is cleared before its call, since a term with nothing to do leaves it.
void bonded_terms(double* x, double* f, double* vir, double& dvdl,
                  state::Potential_energy_rec& pe) {
    const phase_times::Wall wall(phase_times::Phase::bonded);
    const auto& m = mm::memory;
    const std::int32_t ntf = mdi.ntf;
    auto& nmr1 = restraints::nmr1;

    if (pimd_vars::ipimd > 0)
        pimd_vars::bnd_vir.fill(0.0);

    // Each list's energy comes back on its own and is added as it would be after its own call.
    nmr1.bond_deviation = 0;
    nmr1.angle_deviation = 0;
    std::array<double, 2> e_bond{}, e_angle{};
    const Bond_terms bonds[] = {
        {ntf < 2 ? m.nbonh : 0, mm::bonds_inc_hydrogen_1.data(), mm::bonds_inc_hydrogen_2.data(),
         mm::bonds_inc_hydrogen_type.data(), &e_bond[0]},
        {ntf < 3 ? m.nbona + m.nbond_pert : 0, mm::bonds_without_hydrogen_1.data(),
         mm::bonds_without_hydrogen_2.data(), mm::bonds_without_hydrogen_type.data(), &e_bond[1]}};
    const Angle_terms angles[] = {
        {ntf < 4 ? m.ntheth : 0, mm::angles_inc_hydrogen_1.data(), mm::angles_inc_hydrogen_2.data(),
         mm::angles_inc_hydrogen_3.data(), mm::angles_inc_hydrogen_type.data(), &e_angle[0]},
        {ntf < 5 ? m.ntheta + m.nangle_pert : 0, mm::angles_without_hydrogen_1.data(),
         mm::angles_without_hydrogen_2.data(), mm::angles_without_hydrogen_3.data(),
         mm::angles_without_hydrogen_type.data(), &e_angle[1]}};
    bonds_and_angles(bonds, angles, x, f);
    if (ntf < 2)
        pe.bond += e_bond[0];
    if (ntf < 3) {
        pe.bond += e_bond[1];
        const std::int32_t n = m.nbonh + m.nbona;
        if (n >= 1)
            nmr1.bond_deviation = std::sqrt(nmr1.bond_deviation / n);
    }
    if (ntf < 4)
        pe.angle += e_angle[0];
    if (ntf < 5) {
        pe.angle += e_angle[1];
        const std::int32_t n = m.ntheth + m.ntheta;
        if (n >= 1) // the single-precision value of 57.296
            nmr1.angle_deviation = std::sqrt(nmr1.angle_deviation / n) * 57.29600143432617;
    }

    const std::int32_t nphia = m.nphia + m.ndihed_pert;
    if (amd_mod::iamd > 1) {
        if (ntf < 6) {
            amd_mod::amd_dih_noh = 0;
            ephi_ene_amd(m.nphih, mm::dihedrals_inc_hydrogen_1.data(),
                         mm::dihedrals_inc_hydrogen_2.data(), mm::dihedrals_inc_hydrogen_3.data(),
                         mm::dihedrals_inc_hydrogen_4.data(),
                         mm::dihedrals_inc_hydrogen_type.data(), x, amd_mod::amd_dih_noh);
        }
        if (ntf < 7) {
            amd_mod::amd_dih_h = 0;
            ephi_ene_amd(nphia, mm::dihedrals_without_hydrogen_1.data(),
                         mm::dihedrals_without_hydrogen_2.data(),
                         mm::dihedrals_without_hydrogen_3.data(),
                         mm::dihedrals_without_hydrogen_4.data(),
                         mm::dihedrals_without_hydrogen_type.data(), x, amd_mod::amd_dih_h);
        }
        amd_mod::calculate_amd_dih_weights(amd_mod::amd_dih_noh + amd_mod::amd_dih_h);
    }

    if (pimd_vars::ipimd > 0)
        ewald::ew_comm3.vir_14.fill(0.0);

    const double* charge = mm::charge.data();
    const std::int32_t* iac = mm::atom_type_index.data();
    const double* trial = mm::cnstph_dcharge.empty() ? nullptr : mm::cnstph_dcharge.data();
    const auto dihedrals = [&](std::int32_t count, const mm::Int_view& i, const mm::Int_view& j,
                               const mm::Int_view& k, const mm::Int_view& l,
                               const mm::Int_view& type) {
        double e_dih = 0, e_14vdw = 0, e_14elec = 0;
        ephi(count, i.data(), j.data(), k.data(), l.data(), type.data(), charge, iac, x, f, dvdl,
             e_dih, e_14vdw, e_14elec, trial);
        pe.dihedral += e_dih;
        pe.vdw_14 += e_14vdw;
        pe.elec_14 += e_14elec;
    };
    if (ntf < 6)
        dihedrals(m.nphih, mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2,
                  mm::dihedrals_inc_hydrogen_3, mm::dihedrals_inc_hydrogen_4,
                  mm::dihedrals_inc_hydrogen_type);
    if (ntf < 7) {
        dihedrals(nphia, mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
                  mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
                  mm::dihedrals_without_hydrogen_type);
        if (charmm_mod::charmm_active != 0) {
            charmm_mod::charmm_calc_urey_bradley(x, pe.angle_ub, f);
            charmm_mod::charmm_calc_impropers(x, pe.imp, f);
            charmm_mod::charmm_calc_cmap(x, pe.cmap, f);
        }
        if (ff11_mod::cmap_active != 0)
            ff11_mod::calc_cmap(x, pe.cmap, f);
    }

    if (amoeba_mdin::iamoeba == 1) {
        const std::int64_t block = 3 * std::int64_t{amoeba_bead_atoms()};
        for (std::int32_t b = 0; b < amoeba_mdin::am_nbead; ++b) {
            double e_bond = 0, e_angle = 0, e_torsion = 0;
            amoeba_interface::am_val_eval(x + block * b, f + block * b, vir, e_bond, e_angle,
                                          e_torsion);
            pe.bond += e_bond;
            pe.angle += e_angle;
            pe.dihedral += e_torsion;
        }
    }
}

// Density map, positional restraints and targeted MD.
void map_and_restraint_terms(double* x, double* f, state::Potential_energy_rec& pe) {
    const auto& m = mm::memory;
    if (emap::temap) {
        double e_map = 0;
        emap::emapforce(m.natom, e_map, mm::mass.data(), x, f);
        pe.emap = e_map;
    }
    double e_con = 0;
    if (m.natrest > 0 && mdi.ntr == 1) {
        xconst(m.natrest, e_con, mm::restraint_group.data(), x, f, mm::ref_coordinate.data(),
               mm::group_weight.data());
        pe.constraint = e_con;
    }
    using namespace restraints;
    if (tmd_int.itgtmd == 1 && (m.natfit > 0 || m.natrms > 0)) {
        rmsfit(mm::ref_coordinate.data(), x, mm::mass.data(), mm::tgt_fit_group.data(),
               mm::tgt_rms_group.data(), tmd_real2.current_rmsd, m.natrms, m.natfit,
               tmd_logical.rmsok);
        if (!tmd_logical.rmsok)
            stop_with("Fatal error: Error calculating RMSD!");
        xtgtmd(e_con, mm::tgt_rms_group.data(), x, f, mm::ref_coordinate.data(), mm::mass.data(),
               tmd_real.tgtrmsd, tmd_real.tgtmdfrc, tmd_real2.current_rmsd, m.natrms);
        pe.constraint = e_con;
    } else if (tmd_int.itgtmd == 2) {
        mtmdcall(e_con, x, f, mm::atom_name.data(), mm::residue_label.data(),
                 mm::residue_pointer.data(), mm::velmo_atom_type.data(), mm::mass.data(), m.natom,
                 m.nres, "CALC");
        pe.constraint = e_con;
    }
}

} // namespace

void force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x, double* f,
           state::State_rec& ener, double* vir, const double* screen, const double* radii,
           double* reff, double* onereff, bool& qsetup, bool& do_list_update, std::int32_t nstep) {
    (void)ih;
    trace::trace_enter("force");
    const auto& m = mm::memory;
    const std::int32_t natom = m.natom;
    const std::int32_t iscale = restraints::nmr1.iscale;
    const std::int32_t nmropt = restraints::nmr1.nmropt;
    const auto& qnml = qmmm_module::qmmm_nml;
    const bool qmmm = qnml.ifqnt != 0;
    const std::int32_t igb = mdi.igb;
    const bool explicit_nb = explicit_nonbonded();
    auto& ew = ewald::ew_comm3;
    auto& wremar = restraints::wremar;

    // LES set-ups refuse Poisson-Boltzmann: its options make every model igb 10, which the LES
    // model check refuses. A caller that skipped those checks stops here.
    if constexpr (build::les)
        if (m.nparm == 1 && (mdi.ipb != 0 || igb == 10))
            stop_with("force: LES is only compatible with IGB > 0,1,5,7: Poisson-Boltzmann runs "
                      "have igb 10");

    // 1. Entry. The valence terms reach the decomposition through the links.
    if (mdi.idecomp > 0 && !decomp::dec.allocated())
        stop_with("force: idecomp > 0 but the decomposition tables are not laid out");
    if (mdi.idecomp != 0 && mdi.icfe == 0 && decomp::dec.allocated())
        decomp::init_dec();
    {
        auto& ln = terms::links;
        const bool dec = mdi.idecomp > 0;
        ln.decpair = dec ? &decomp::decpair : nullptr;
        ln.decangle = dec ? &decomp::decangle : nullptr;
        ln.decphi = dec ? &decomp::decphi : nullptr;
    }
    state::Potential_energy_rec pe;
    state::zero_pot_energy(pe);
    bool belly = m.ibelly > 0;
    if (qmmm && qnml.vsolv > 0)
        qmmm_vsolv_module::qmmm_vsolv_update(nstep, natom, qsetup, mm::charge.data(), x,
                                             {ix, static_cast<std::size_t>(mm::ix.size())});
    if (amoeba_mdin::iamoeba == 1 && amoeba_mdin::am_nbead != m.ncopy)
        aass("am_nbead .eq. ncopy", "kestro/force", 340);
    double e_ext = 0;
    double e_nfe = 0;
    double dvdl = 0;
    std::array<double, 6> enmr{};
    Nonbonded_out nb;
    wremar.noe = 0;
    std::fill(vir, vir + 4, 0.0);
    // On the threads: each clears the part of the forces its loops will mostly write. Where
    // nothing reads or writes the forces before the pair list's update, its pass over the atoms
    // clears them.
    const std::int64_t nforces = 3 * std::int64_t{natom} + iscale;
    const bool cleared_by_list =
        explicit_nb && amoeba_mdin::iamoeba != 1 && sebomd_module::sebomd_obj.do_sebomd == 0;
    if (!cleared_by_list) {
#pragma omp parallel for num_threads(threads::for_items(nforces, 16384)) schedule(static)
        for (std::int64_t k = 0; k < nforces; ++k)
            f[k] = 0.0;
    }
    if constexpr (build::les)
        if (pimd_vars::ipimd > 0 && pimd_vars::nbead > 0)
            zero_bead_energies();
    sebomd_mark(0, natom, f);

    // 2. Pair list; an AMOEBA system's list is that of its first bead.
    if (explicit_nb)
        update_pair_list(x, natom / amoeba_mdin::am_nbead, belly, xx, ix, qsetup, do_list_update,
                         cleared_by_list ? std::span<double>(f, static_cast<std::size_t>(nforces))
                                         : std::span<double>{});

    // The vacuum road has no periodic driver to place its extra points and pass their forces
    // on: it does both itself.
    const bool vacuum_extra_points = !build::les && igb == 6 && fr_ptr.numextra > 0;
    if (vacuum_extra_points)
        local_to_global(x, xx, ix);

    // 3. Charge relocation; 4. collective-variable biases; 5. SEBOMD.
    if (crg_reloc::ifcr != 0) {
        // Definitions may measure extra points: where their frames put them now.
        if (!build::les && fr_ptr.numextra > 0 && !vacuum_extra_points)
            local_to_global(x, xx, ix);
        // The correction energies' forces wait for the chain-rule forces of step 19: in the
        // force array now they would enter the molecular virial of the periodic sum alone.
        correction_forces.assign(3 * static_cast<std::size_t>(natom), 0.0);
        crg_reloc::cr_reassign_charge(x, correction_forces.data(), pe.ct, mm::charge.data(), natom);
    }
    sebomd_mark(1, natom, f);
    if (!build::les && nfe_kestro_proxy::infe == 1)
        nfe_kestro_hooks::on_force(x, f, e_nfe);
    sebomd_mark(2, natom, f);
    if (sebomd_module::sebomd_obj.do_sebomd != 0)
        sebomd_force_energy(xx, ix, x, f, ener, vir);

    // 6. Time-dependent restraint weights.
    const auto nmr_call = [&](std::string_view action) {
        nmrcal(x, f, mm::atom_name.data(), mm::residue_label.data(), mm::residue_pointer.data(),
               mm::massinv.data(), enmr, mm::charge.data(), natom, m.nres, action);
    };
    if (nmropt > 0) {
        nmr_call("WEIT");
        // Periodic runs read their own cut-off: a CUT card reaches the direct sum here; the
        // self term keeps charge sums, which scaled charges renew.
        if (ewald::ewcntrl.periodic == 1)
            ewald::set_direct_cutoff(std::sqrt(run_options::boxr.cut));
        if (nmr::modwt_state.charges_changed)
            ewald::ewald_self_reset();
    }

    // 7. Effective Born radii.
    const std::int32_t step = mdi.respa_step;
    const bool radius_step = step < 2 || (mdi.nrespai > 0 && step % mdi.nrespai == 0);
    if (igb > 0 && igb != 6 && igb != 10 && mdi.ipb == 0 && radius_step) {
        const phase_times::Wall wall(phase_times::Phase::nonbonded);
        if (qmmm)
            qmmm_module::adj_mm_link_pair_crd(x);
        genborn::egb_calc_radii(igb, natom, x, screen, reff, onereff, radii);
        if (qmmm)
            qmmm_module::rst_mm_link_pair_crd(x);
    }

    // 8. QM/MM (the LES option checks refuse it: that build has no QM step).
    if (!build::les && qmmm) {
        if (lydmod::use_lyd) {
            double e_scf = 0, e_lyd = 0;
            lydmod::lyd_prescf_wrapper();
            lydmod::lyd_call_qmmm(e_scf);
            lydmod::lyd_postscf_wrapper(e_lyd);
            pe.scf = e_scf + e_lyd;
        } else {
            if (qnml.qm_ewald > 0 && qnml.qm_pme > 0)
                ewald::ewald_force(x, natom, mm::atom_type_index.data(),
                                   mm::nonbonded_parm_index.data(), mm::charge.data(),
                                   parms::cn1.data(), parms::cn2.data(), nb.e_elec, nb.e_polar, f,
                                   xx, ix, mm::polarizability.data(), nb.ewald_error, 1);
            double e_scf = 0;
            // The Mulliken array is made by the first call when the set-up has not made it.
            auto& mchg = qmmm_module::qm2_struct.scf_mchg;
            qmmm_module::qm_mm(
                x, natom, qmmm_module::qmmm_struct.mm_charges_scaled.data(), f, e_scf,
                ewald::ewcntrl.periodic, reff, onereff, run_options::mdr.intdiel,
                run_options::mdr.extdiel, run_options::mdr.arad, run_options::boxr.cut,
                mchg.allocated() ? mchg.data() : nullptr, m.ntypes, mm::atom_name.data(),
                mm::velmo_atom_type.data(), mm::mass.data(), mm::atom_type_index.data(), nstep);
            pe.scf = e_scf;
        }
    }

    // 9. Isotropic periodic sums (added only on the explicit road).
    double e_vdw_ips = 0, e_elec_ips = 0;
    if (nbips::ips > 0 && amoeba_mdin::iamoeba == 0)
        nbips::eexips(e_vdw_ips, e_elec_ips, 1, natom, run_options::boxi.ntb, m.ntypes,
                      mm::atom_type_index.data(), mm::nonbonded_parm_index.data(),
                      mm::number_excluded_atoms.data(), mm::excluded_atoms_list.data(),
                      mm::charge.data(), parms::cn1.data(), parms::cn2.data(), f, x);

    // 10. Nonbonded terms of the explicit road; 11. Poisson-Boltzmann.
    if (explicit_nb) {
        nonbonded_terms(xx, ix, ipairs, x, f, vir, nb, {belly, qsetup, do_list_update});
        pe.vdw = ew.e_vdw;
        pe.elec = nb.e_elec;
        pe.hbond = ew.e_hbond;
        if (nbips::ips >= 1) {
            pe.vdw += e_vdw_ips;
            pe.elec += e_elec_ips;
        }
    }
    if (igb == 10 || mdi.ipb != 0)
        poisson_boltzmann_terms(x, f, pe);

    // 12. Bonded terms; 13. maps and restraints. The LES build's 1-4 pairs come from the
    // dihedral routine, after the periodic sum closed its virial: their virial joins it here.
    const bool les_14_virial = build::les && explicit_nb && run_options::boxi.ntb > 0;
    terms::links.vir_14 = les_14_virial ? ew.vir_14.data() : nullptr;
    bonded_terms(x, f, vir, dvdl, pe);
    if (les_14_virial)
        add_14_virial(ew, molecular_relative != nullptr);
    // The 1-4 part of a titration move's trial-charge difference (0 outside such runs).
    pe.dvdl += dvdl;
    sebomd_mark(1, natom, f);
    map_and_restraint_terms(x, f, pe);

    // 14. Cap water and the virial.
    const std::int32_t ifcap = run_options::boxi.ifcap;
    if (ifcap == 1 || ifcap == 2) {
        double e_cap = 0;
        capwat(natom, x, f, e_cap);
        pe.constraint += e_cap;
    } else if (ifcap == 3) {
        stop_with("No energy expression for spherical boundary known yet");
    } else if (ifcap == 4) {
        stop_with("No energy expression for orthorhombic boundary known yet");
    }
    sebomd_mark(2, natom, f);
    if (amoeba_mdin::iamoeba != 1 && pol_gauss_mdin::ipgm != 1) {
        vir[0] += 0.5 * ew.vir_molecular[0];
        vir[1] += 0.5 * ew.vir_molecular[4];
        vir[2] += 0.5 * ew.vir_molecular[8];
    }

    // 15. Ewald diagnostics and NOE intensities.
    pe.noe = 0;
    if (explicit_nb) {
        ener(slot_ewald_error) = nb.ewald_error;
        ener(slot_dipole_rms) = ew.dip_rms_residual;
        ener(slot_dipole_iterations) = nb.dipole_iterations;
        ener(slot_dipole_temp) = nb.dipole_temp;
    }
    const auto& iredir = file_io_dat::iredir;
    if (iredir[3] != 0)
        relax_mat::noecalc(x, f, xx, ix);

    // 16. Generalized Born energy.
    if (igb != 0 && igb != 10 && mdi.ipb == 0) {
        const phase_times::Wall wall(phase_times::Phase::nonbonded);
        double e_gb = 0, e_elec = 0, e_surf = 0, dvdl_gb = 0;
        genborn::egb(x, f, radii, screen, reff, onereff, mm::charge.data(), natom, e_gb, e_elec,
                     ew.e_vdw, e_surf, dvdl_gb);
        pe.elec = e_elec;
        pe.vdw = ew.e_vdw;
        pe.gb = e_gb;
        pe.surf = e_surf;
        pe.dvdl += dvdl_gb;
    }
    if (vacuum_extra_points) {
        std::array<double, 9> frame_virial{};
        orient_frc(x, f, frame_virial.data(), ix);
    }

    // 17. 3D-RISM; 18. shift and alignment restraints.
    if (velmo_rism_interface::rismprm.irism == 1) {
        double e_rism = 0;
        kestro_rism_interface::rism_force(x, f, e_rism, mdi.respa_step, mdi.imin);
        pe.rism = e_rism;
    }
    sebomd_mark(1, natom, f);
    wremar.shift = wremar.pcshift = wremar.align = wremar.csa = 0;
    if (iredir[4] != 0)
        cshf(natom, x, f);
    if (iredir[6] != 0)
        pcshift(natom, x, f);
    if (iredir[8] != 0)
        csa1(natom, x, f);
    if (iredir[7] != 0)
        align1(natom, x, f, mm::mass.data());
    sebomd_mark(2, natom, f);

    // 19. Charge-relocation forces, MUSIC and the external potential.
    if (crg_reloc::ifcr != 0) {
        relocation_forces(x, f, ix);
        // Their virial joins the molecular one of step 14: a charge that follows the distance
        // between two molecules changes with the volume.
        if (amoeba_mdin::iamoeba != 1 && pol_gauss_mdin::ipgm != 1) {
            std::array<double, 9> w{};
            crg_reloc::cr_calc_virial(x, molecular_relative, w.data());
            vir[0] += 0.5 * w[0];
            vir[1] += 0.5 * w[4];
            vir[2] += 0.5 * w[8];
        }
    }
    double music[4] = {0, 0, 0, 0};
    music_module::music_force(ipairs, music[0], music[1], music[2], music[3]);
    pe.ml = 0;
    sebomd_mark(1, natom, f);
    if (mdi.iextpot > 0) {
        if (igb != 0)
            external_module::gb_external(x, f, e_ext);
        else
            external_module::pme_external(x, f, e_ext);
    }

    // 20. NMR restraints, X-ray term and the 1-4 pairs of the Ewald code.
    if (nmropt > 0)
        nmr_call("CALC");
    pe.noe = wremar.noe;
    sebomd_mark(2, natom, f);
    cns_xref::cns_xref_run(natom, mm::atom_name.data(), x, f, ener);
    // The LES build's 1-4 terms come from the dihedral routine alone.
    if (!build::les && igb == 0 && mdi.ipb == 0) {
        pe.vdw_14 += ew.e14_vdw;
        pe.elec_14 += ew.e14_elec;
    }

    // 21. Totals, summed left to right.
    double e_nmr = 0;
    for (double e : enmr)
        e_nmr += e;
    pe.constraint = pe.constraint + wremar.shift + wremar.pcshift + wremar.noe + e_nmr +
                    wremar.align + wremar.csa + pe.emap + e_nfe + e_ext;
    pe.polar = nb.e_polar;
    pe.tot = pe.vdw + pe.elec + pe.gb + pe.pb + pe.bond + pe.angle + pe.dihedral + pe.vdw_14 +
             pe.elec_14 + pe.hbond + pe.constraint + pe.rism + pe.ct + pe.polar;
    pe.tot = pe.tot + pe.surf + pe.scf + pe.disp + pe.angle_ub + pe.imp + pe.cmap + music[0] +
             music[1] + music[2] + music[3];

    // 22. SEBOMD mixing.
    if (sebomd_module::sebomd_obj.do_sebomd != 0) {
        sebomd_mark(3, natom, f);
        sebomd_force_mix(pe, natom, f);
    }

    // 23. Global adjustments and copy-out.
    if (amd_mod::iamd > 0) {
        amd_mod::calculate_amd_total_weights(natom, pe.tot, pe.dihedral, pe.amd_boost, f);
        pe.tot += pe.amd_boost;
    }
    if (scaledmd_mod::scaledmd > 0) {
        scaledmd_mod::scaledmd_scale_frc(natom, pe.tot, f);
        pe.tot *= scaledmd_mod::scaledmd_lambda;
    }
    ener.pot = pe;
    for (int k = 0; k < 3; ++k)
        ener(slot_dipole_averages + k) = nb.dipole_averages[k];
    if (restraints::align.freezemol > 0)
        std::fill(f, f + 3 * natom, 0.0);
    if (belly)
        bellyf(natom, mm::belly_group.data(), f);

    // 24. Path integrals: one bead's share.
    if (pimd_vars::ipimd > 0) {
        const std::int32_t nbead = pimd_vars::nbead;
        if (nbead < 1)
            stop_with("force: the path-integral bead count must be at least 1");
        if (pimd_vars::real_mass.size() < static_cast<std::size_t>(natom))
            stop_with("force: path integrals are not set up (pimd_init has not run)");
        if constexpr (build::les) {
            // The copies are the beads, all in this process: full forces, springs between them.
            pimd_part_spring_force(x, f, pimd_vars::real_mass.data(), pimd_vars::epot_spring,
                                   pimd_vars::epot_deriv, dvdl);
        } else {
            ener = state::div_state_by_int(ener, nbead);
            for (std::int32_t i = 0; i < 3 * natom; ++i)
                f[i] /= nbead;
            for (int k = 0; k < 3; ++k)
                vir[k] /= nbead;
            // The AMOEBA virial's fourth element is the trace of its first three.
            if (amoeba_mdin::iamoeba == 1)
                vir[3] /= nbead;
            for (auto* t : {&ew.vir_atomic, &ew.vir_14, &pimd_vars::bnd_vir})
                for (double& v : *t)
                    v /= nbead;
            if (pimd_beads_in_process()) {
                pimd_beads_spring_force(x, f, pimd_vars::real_mass.data(), pimd_vars::epot_spring,
                                        pimd_vars::epot_deriv, dvdl);
            } else {
                full_pimd_vars::gather(x);
                pimd_full_spring_force(x, f, pimd_vars::real_mass.data(), pimd_vars::epot_spring,
                                       pimd_vars::epot_deriv, dvdl);
            }
        }
        if (pimd_vars::itimass > 0)
            ener(slot_dvdl) = dvdl;
    }

    // 25. Exit.
    if (charmm_mod::charmm_active != 0 && charmm_mod::do_charmm_dump_gold == 1)
        charmm_mod::charmm_dump_gold(f, natom, ener);
    trace::trace_exit("force");
}

} // namespace kestro
