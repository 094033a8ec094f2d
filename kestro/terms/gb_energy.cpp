// The generalized Born energy over the global records: a routine the LES build replaces whole
// (kestro_les/gb_energy.cpp). The kernel is in gb_kernels.cpp.
#include "kestro/terms/gb_driver.h"

#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/terms/gb_qmmm.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/term_links.h"

namespace kestro::genborn {

using run_options::mdi;

namespace {

// The GB and Coulomb energy of the titration move's trial charges minus that of the charges, on
// the radii of this call; its forces go to a scratch array.
double trial_difference(Gb_options opt, Gb_system sys, const double* reff, const double* onereff,
                        const double* trial, const Gb_energies& current) {
    static std::vector<double> frc;
    frc.assign(3 * static_cast<std::size_t>(sys.natom), 0.0);
    opt.decomp = {};
    opt.dcdr = nullptr;
    sys.charge = trial;
    Gb_energies e;
    egb(opt, sys, reff, onereff, frc.data(), e, gb_arrays.scratch);
    return (e.gb + e.elec) - (current.gb + current.elec);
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
    Gb_energies e;
    const bool qmmm = qmmm_module::qmmm_nml.ifqnt != 0 && opt.respa_step % opt.nrespai == 0;
    // QM/MM moves the link-bond MM atoms and swaps the QM charges in the caller's arrays for the
    // length of this call; both are put back before it returns.
    double* xw = const_cast<double*>(x);
    double* qw = const_cast<double*>(charge);
    static Gb_qmmm_state qm_state;
    if (qmmm) {
        gb_qmmm_prepare(natom, xw, qw, f, qm_state);
        sys.qmmm_class = qm_state.atom_class.data();
    }
    egb(opt, sys, reff, onereff, f, e, gb_arrays.scratch);
    dvdl = 0;
    const double* trial =
        memory_module::cnstph_dcharge.empty() ? nullptr : memory_module::cnstph_dcharge.data();
    if (trial != nullptr && terms::cph_trial_due()) {
        if (qmmm) {
            // Inside the swap: the atoms whose GB charge the QM/MM step sets (the QM atoms, and
            // with qmgb > 0 the link-bond MM atoms) keep it, and the pairs whose Coulomb term the
            // QM calculation carries stay out in both states: the difference is that of the MM
            // charges the move changes.
            const bool swapped_links = qmmm_module::qmmm_nml.qmgb != 0;
            static std::vector<double> qmmm_trial;
            qmmm_trial.assign(trial, trial + natom);
            for (std::int32_t a = 0; a < natom; ++a) {
                const std::int8_t c = qm_state.atom_class[static_cast<std::size_t>(a)];
                if (c == 1 || (c == 2 && swapped_links))
                    qmmm_trial[static_cast<std::size_t>(a)] = qw[a];
            }
            trial = qmmm_trial.data();
        }
        dvdl = trial_difference(opt, sys, reff, onereff, trial, e);
    }
    if (qmmm)
        gb_qmmm_finish(opt, sys, xw, qw, f, qm_state, e.vdw);
    e_gb = e.gb;
    e_elec = e.elec;
    e_vdw = e.vdw;
    e_surf = e.surf;
}

} // namespace kestro::genborn
