#include "kestro/terms/bonded.h"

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

bool terms::cph_trial_due() {
    const auto due = [](std::int32_t every) {
        return every > 0 && terms::links.md_step % every == 0;
    };
    if (mdi.icnstph == 2 || mdi.icnste == 2)
        return true;
    if (mdi.icnstph == 1 && due(mdi.ntcnstph))
        return true;
    if (mdi.icnste == 1)
        return terms::links.cpein_specified ? due(mdi.ntcnstph) : due(mdi.ntcnste);
    return false;
}

void bond(std::int32_t count, const std::int32_t* ib, const std::int32_t* jb,
          const std::int32_t* icb, const double* x, double* f, double& energy) {
    if (flocntrl.term_bond == 0 || count <= 0)
        return;
    bonded::Valence_extras ex;
    ex.deviation_sum = &restraints::nmr1.bond_deviation;
    ex.virial = terms::links.bnd_vir;
    const std::int32_t cap = run_options::boxi.ifcap;
    if (cap == 2 || cap == 5)
        ex.outside = terms::links.outflagorig;
    ex.idecomp = mdi.idecomp;
    ex.decpair = terms::links.decpair;
    energy = bonded::bond_energy({count, ib, jb, icb}, {parms::rk.data(), parms::req.data()}, x, f,
                                 ex, Term_policy{});
}

void angl(std::int32_t count, const std::int32_t* it, const std::int32_t* jt,
          const std::int32_t* kt, const std::int32_t* ict, const double* x, double* f,
          double& energy) {
    if (flocntrl.term_angle == 0 || count <= 0)
        return;
    bonded::Valence_extras ex;
    ex.deviation_sum = &restraints::nmr1.angle_deviation;
    ex.idecomp = mdi.idecomp;
    ex.decangle = terms::links.decangle;
    energy = bonded::angle_energy({count, it, jt, kt, ict}, {parms::tk.data(), parms::teq.data()},
                                  x, f, ex, Term_policy{});
}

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
        p14.charge =
            (ln.ifcr != 0 && ln.cropt == 0 && ln.cr_charge != nullptr) ? ln.cr_charge : charge;
        p14.atom_type = iac;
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

void ephi_ene_amd(std::int32_t count, const std::int32_t* ip, const std::int32_t* jp,
                  const std::int32_t* kp, const std::int32_t* lp, const std::int32_t* icp,
                  const double* x, double& energy) {
    if (flocntrl.term_dihedral == 0 || count <= 0)
        return;
    energy = bonded::dihedral_energy_only({count, ip, jp, kp, lp, icp}, dihedral_params(), x,
                                          dihedral_extras());
}

} // namespace kestro
