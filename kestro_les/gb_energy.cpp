// The generalized Born energy of the LES build over the global records: per copy slot
// (gb_les_kernels.cpp), or the standard kernel for a system without copies. No QM/MM here: the
// LES option checks refuse it.
#include "kestro/terms/gb_driver.h"

#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/term_links.h"
#include "kestro_les/gb_les.h"
#include "kestro_les/gb_les_driver.h"

namespace kestro::genborn {

using run_options::mdi;

namespace {

// GB and Coulomb energy of the system with charges `charge` on the radii of this call; the
// forces go to frc.
Gb_energies energies(const Gb_options& opt, const Gb_system& sys, bool plain, const double* reff,
                     const double* onereff, double* frc, double* nrg, std::int32_t nbead) {
    Gb_energies e;
    if (plain) {
        egb(opt, sys, reff, onereff, frc, e, gb_arrays.scratch);
    } else {
        genbornles::les_egb(opt, sys, genbornles::run_les_input(sys.natom), genbornles::les_gb, frc,
                            e, nrg, nbead);
    }
    return e;
}

} // namespace

void egb(const double* x, double* f, const double* radii, const double* screen, const double* reff,
         const double* onereff, const double* charge, std::int32_t natom, double& e_gb,
         double& e_elec, double& e_vdw, double& e_surf, double& dvdl) {
    if (mdi.icfe != 0)
        fatal_line(" egb: not implemented yet: free-energy derivatives of the GB terms (icfe)");
    Gb_options opt = run_gb_options(mdi.igb);
    if (terms::links.ifcr != 0)
        opt.dcdr = terms::links.cr_add_dcdr_factor;
    Gb_system sys = run_gb_system(natom, x, screen, radii, charge);
    const bool plain = genbornles::without_copies(natom);
    const bool beads = pimd_vars::ipimd > 0 && pimd_vars::nbead > 0;
    if (beads && pimd_vars::nrg_all.size() < static_cast<std::size_t>(pimd_vars::nbead))
        fatal_line(" egb: the per-bead energies are not laid out for the bead count");
    const Gb_energies e = energies(opt, sys, plain, reff, onereff, f,
                                   beads ? pimd_vars::nrg_all.data() : nullptr, pimd_vars::nbead);
    dvdl = 0;
    const double* trial =
        memory_module::cnstph_dcharge.empty() ? nullptr : memory_module::cnstph_dcharge.data();
    if (trial != nullptr && terms::cph_trial_due()) {
        // The difference is the LES GB and Coulomb energy with the trial charges minus that with
        // the charges, on the same radii; its forces go to a scratch array.
        static std::vector<double> frc;
        frc.assign(3 * static_cast<std::size_t>(natom), 0.0);
        Gb_options o = opt;
        o.decomp = {};
        o.dcdr = nullptr;
        sys.charge = trial;
        const Gb_energies t = energies(o, sys, plain, reff, onereff, frc.data(), nullptr, 0);
        dvdl = (t.gb + t.elec) - (e.gb + e.elec);
    }
    e_gb = e.gb;
    e_elec = e.elec;
    e_vdw = e.vdw;
    e_surf = e.surf;
}

} // namespace kestro::genborn
