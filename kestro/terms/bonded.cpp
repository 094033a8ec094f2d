/*
 * Collects parameter tables, switches and optional outputs from the program's global records and
 * hands them to the bonded kernels, which do the arithmetic. bond, angl and ephi evaluate one list
 * per call, while bonds_and_angles sends bond and angle lists to the kernel in batches. Energies
 * are assigned, not added. When a term is switched off or its list is empty, the function leaves
 * its outputs untouched, so the caller has to give them a value beforehand.
 */
#include "kestro/terms/bonded.h"

#include <array>
#include <type_traits>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/bonded_kernels.h"
#include "kestro/terms/les_terms.h"
#include "kestro/terms/term_links.h"
#include "kestro_build_config.h"

namespace kestro {

namespace {

using run_options::mdi;

// The LES build weighs its terms by the LES records (pair factors, beads).
using Term_policy = std::conditional_t<build::les, bonded::Les_terms, bonded::Standard_terms>;

bonded::Dihedral_params dihedral_params() {
    return {parms::pk.data(),   parms::pn.data(),       parms::ipn.data(),     parms::gamc.data(),
            parms::gams.data(), parms::one_scee.data(), parms::one_scnb.data()};
}

// The force weight is set for iamd 2 and 3 alone; otherwise the field keeps its default.
bonded::Dihedral_extras dihedral_extras() {
    bonded::Dihedral_extras ex;
    const auto& ln = terms::links;
    if (ln.iamd == 2 || ln.iamd == 3)
        ex.force_weight = ln.fwgtd;
    ex.idecomp = mdi.idecomp;
    ex.decpair = ln.decpair;
    ex.decphi = ln.decphi;
    return ex;
}

} // namespace

// Tells whether trial charges are to be evaluated on this step. Mode 2 of either switch makes each
// step due; mode 1 goes by an interval: with ntcnstph = 100, step 200 is due and step 250 is not.
bool terms::cph_trial_due() {
    // The sign test comes first because a zero interval would divide by zero; such an interval is
    // simply not due.
    const auto due = [](std::int32_t every) {
        return every > 0 && terms::links.md_step % every == 0;
    };
    if (mdi.icnstph == 2 || mdi.icnste == 2)
        return true;
    // Does not return false when the interval misses, since icnste may still make the step due by
    // its own rule.
    if (mdi.icnstph == 1 && due(mdi.ntcnstph))
        return true;
    if (mdi.icnste == 1)
        return terms::links.cpein_specified ? due(mdi.ntcnstph) : due(mdi.ntcnste);
    return false;
}

namespace {

// Unlike angles, bonds also carry a virial and, for cap types 2 and 5, the flags of outside atoms.
// deviation_sum is the address of a global record, so the kernel can report there directly.
bonded::Valence_extras bond_extras() {
    bonded::Valence_extras ex;
    ex.deviation_sum = &restraints::nmr1.bond_deviation;
    ex.virial = terms::links.bnd_vir;
    const std::int32_t cap = run_options::boxi.ifcap;
    if (cap == 2 || cap == 5)
        ex.outside = terms::links.outflagorig;
    ex.idecomp = mdi.idecomp;
    ex.decpair = terms::links.decpair;
    return ex;
}

bonded::Valence_extras angle_extras() {
    bonded::Valence_extras ex;
    ex.deviation_sum = &restraints::nmr1.angle_deviation;
    ex.idecomp = mdi.idecomp;
    ex.decangle = terms::links.decangle;
    return ex;
}

bonded::Bond_params bond_params() {
    return {parms::rk.data(), parms::req.data()};
}

bonded::Angle_params angle_params() {
    return {parms::tk.data(), parms::teq.data()};
}

} // namespace

void bond(std::int32_t count, const std::int32_t* ib, const std::int32_t* jb,
          const std::int32_t* icb, const double* x, double* f, double& energy) {
    if (flocntrl.term_bond == 0 || count <= 0)
        return;
    energy = bonded::bond_energy({count, ib, jb, icb}, bond_params(), x, f, bond_extras(),
                                 Term_policy{});
}

void angl(std::int32_t count, const std::int32_t* it, const std::int32_t* jt,
          const std::int32_t* kt, const std::int32_t* ict, const double* x, double* f,
          double& energy) {
    if (flocntrl.term_angle == 0 || count <= 0)
        return;
    energy = bonded::angle_energy({count, it, jt, kt, ict}, angle_params(), x, f, angle_extras(),
                                  Term_policy{});
}

// Gathers the non-empty lists, bonds before angles, and evaluates up to four per kernel call. With
// three bond lists and two angle lists, the fifth list triggers a call for the first four and the
// closing call handles the last one.
void bonds_and_angles(std::span<const Bond_terms> bonds, std::span<const Angle_terms> angles,
                      const double* x, double* f) {
    std::array<bonded::Valence_list, 4> lists;
    std::array<double*, 4> out{};
    std::size_t n = 0;
    // Flushes before storing, not after, so a full batch waits until another list arrives or the
    // end is reached. out[k] remembers where the energy of list k belongs; two lists must not
    // share one target, as the later value would replace the earlier.
    const auto add = [&](const bonded::Valence_list& v, double* energy) {
        if (n == lists.size()) {
            std::array<double, 4> e{};
            bonded::valence_energies({lists.data(), n}, x, f, e, Term_policy{});
            for (std::size_t k = 0; k < n; ++k)
                *out[k] = e[k];
            n = 0;
        }
        lists[n] = v;
        out[n++] = energy;
    };
    if (flocntrl.term_bond != 0)
        for (const Bond_terms& b : bonds)
            if (b.count > 0) {
                bonded::Valence_list v;
                v.bonds = {b.count, b.ib, b.jb, b.icb};
                v.bond_params = bond_params();
                v.extras = bond_extras();
                add(v, b.energy);
            }
    if (flocntrl.term_angle != 0)
        for (const Angle_terms& a : angles)
            if (a.count > 0) {
                bonded::Valence_list v;
                // Marks the entry as an angle list; bond entries leave the flag at its default.
                v.angles = true;
                v.angle_list = {a.count, a.it, a.jt, a.kt, a.ict};
                v.angle_params = angle_params();
                v.extras = angle_extras();
                add(v, a.energy);
            }
    // Evaluates what is still waiting, one to four lists, or none if no list was taken. The energy
    // span is cut to n to match the lists.
    std::array<double, 4> e{};
    bonded::valence_energies({lists.data(), n}, x, f, {e.data(), n}, Term_policy{});
    for (std::size_t k = 0; k < n; ++k)
        *out[k] = e[k];
}

// Evaluates the dihedrals and, where p14.on is set, the 1-4 pairs along with them. All three
// energies are written even when the pairs are off; cph_difference is handed on only on a trial
// step.
void ephi(std::int32_t count, const std::int32_t* ip, const std::int32_t* jp,
          const std::int32_t* kp, const std::int32_t* lp, const std::int32_t* icp,
          const double* charge, const std::int32_t* iac, const double* x, double* f,
          double& cph_difference, double& energy, double& vdw_14, double& elec_14,
          const double* trial_charge) {
    if (flocntrl.term_dihedral == 0 || count <= 0)
        return;
    const auto& ln = terms::links;
    bonded::Pair14 p14;
    // The LES build has no 1-4 pairs of its own elsewhere: it takes them here on every road.
    p14.on = build::les || mdi.igb != 0 || mdi.ipb != 0;
    if (p14.on) {
        // The charges in cr_charge replace the caller's only with ifcr on, cropt zero and the
        // table present. With cropt nonzero the caller's charges stay and the dcdr factor is
        // passed further down instead.
        p14.charge =
            (ln.ifcr != 0 && ln.cropt == 0 && ln.cr_charge != nullptr) ? ln.cr_charge : charge;
        p14.atom_type = iac;
        // CHARMM has its own 1-4 Lennard-Jones tables, so the ordinary cn1 and cn2 would give
        // wrong energies; absent tables therefore end the run instead of falling back.
        if (charmm_mod::charmm_active != 0) {
            if (ln.charmm_cn114 == nullptr || ln.charmm_cn214 == nullptr)
                fatal_line(" ephi: CHARMM 1-4 Lennard-Jones tables are not set up");
            p14.lj_a = ln.charmm_cn114;
            p14.lj_b = ln.charmm_cn214;
        } else {
            p14.lj_a = parms::cn1.data();
            p14.lj_b = parms::cn2.data();
        }
        p14.eedmeth5 = ewald::eedctab.eedmeth == 5;
        p14.intdiel = run_options::mdr.intdiel;
        // Both conditions are needed: a caller without trial charges passes null, and between
        // trial steps the extra sum is left out.
        if (trial_charge != nullptr && terms::cph_trial_due()) {
            p14.trial_charge = trial_charge;
            p14.cph_difference = &cph_difference;
        }
        p14.virial = ln.vir_14;
        if (ln.ifcr != 0 && ln.cropt != 0)
            p14.dcdr = ln.cr_add_dcdr_factor;
    }
    const auto e = bonded::dihedral_energy({count, ip, jp, kp, lp, icp}, dihedral_params(), x, f,
                                           p14, dihedral_extras(), Term_policy{});
    energy = e.dihedral;
    vdw_14 = e.vdw_14;
    elec_14 = e.elec_14;
}

// The energy alone, with the same parameters and extras as ephi: no force array goes in and no 1-4
// pairs are evaluated.
void ephi_ene_amd(std::int32_t count, const std::int32_t* ip, const std::int32_t* jp,
                  const std::int32_t* kp, const std::int32_t* lp, const std::int32_t* icp,
                  const double* x, double& energy) {
    if (flocntrl.term_dihedral == 0 || count <= 0)
        return;
    energy = bonded::dihedral_energy_only({count, ip, jp, kp, lp, icp}, dihedral_params(), x,
                                          dihedral_extras());
}

} // namespace kestro
