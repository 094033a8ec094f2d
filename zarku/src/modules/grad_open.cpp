/*
 * Builds the nuclear gradient of an open-shell SCF by letting each term add into gradient vectors
 * shared through the SCF record. A gradient job enters at oshell_gradient, which runs the energy
 * first; uscf_gradient then uses the orbitals, orbital energies and densities that are current in
 * that record. start_gradient has to come before any term, since it zeroes what the terms
 * accumulate. Much of the work is borrowed from the closed-shell module, fed here with two-spin
 * quantities.
 */
#include "zarku/src/modules/grad_open.h"

#include <algorithm>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::zarku_oshell_gradient_module {

namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace cg = zarku_cshell_gradient_module;
using zarku_timer_module::begin_phase;
using zarku_timer_module::end_phase;
using zarku_timer_module::Timer_phases;

} // namespace

void get_oshell_kinetic_grad() {
    auto& q = calc::zarku_qm_struct;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    auto& scratch = zarku_scratch_module::zarku_scratch;
    const int n = bas::nbasis;
    zarku_scratch_module::allocate_zarku_scratch(scratch, n);
    // energy_weighted_density adds to its target, so without this clearing the W of an earlier
    // gradient would leak into the overlap term.
    std::fill(scratch.wmat1.begin(), scratch.wmat1.end(), 0.0);
    // Factor 1.0 because each spin orbital holds one electron; nelec serves here as the number of
    // occupied alpha orbitals.
    cg::energy_weighted_density(mol.nelec, q.co.data(), q.E.data(), 1.0, scratch.wmat1.data());
    cg::energy_weighted_density(mol.nelecb, q.cob.data(), q.Eb.data(), 1.0, scratch.wmat1.data());
    cg::print_energy_weighted_density(zarku_files_module::ioutfile);
    std::vector<double> P(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (std::size_t p = 0; p < P.size(); ++p)
        P[p] = q.dense.data()[p] + q.denseb.data()[p];
    // Reads W from wmat1 as well as P from the argument, so the scratch matrix must not be reused
    // between the two steps.
    cg::kinetic_overlap_pairs(P.data());
}

void get_oshell_oneen_grad() {
    begin_phase(&Timer_phases::t_1e_grad);
    begin_phase(&Timer_phases::t_1e_kinetic_grad);
    get_oshell_kinetic_grad();
    end_phase(&Timer_phases::t_1e_kinetic_grad);
    begin_phase(&Timer_phases::t_1e_attraction_grad);
    // attraction_gradient screens with the cutoff matrix, which must be current for the open-shell
    // density before the shell pairs are walked.
    zarku_cutoff_module::oshell_density_cutoff();
    cg::attraction_gradient();
    end_phase(&Timer_phases::t_1e_attraction_grad);
    end_phase(&Timer_phases::t_1e_grad);
}

void uscf_gradient() {
    begin_phase(&Timer_phases::t_grad);
    cg::start_gradient();
    begin_phase(&Timer_phases::t_nuclear_grad);
    cg::get_nuclear_repulsion_grad();
    end_phase(&Timer_phases::t_nuclear_grad);
    get_oshell_oneen_grad();
    if (zarku_lyd_module::zarku_lyd.enabled)
        zarku_lyd_module::zarku_lyd_grad();
    begin_phase(&Timer_phases::t_2e_grad);
    zarku_cutoff_module::oshell_density_cutoff();
    scf_eri_gradient(true);
    end_phase(&Timer_phases::t_2e_grad);
    cg::add_xc_gradient(true);
    cg::add_dispersion_gradient();
    end_phase(&Timer_phases::t_grad);
}

void oshell_gradient(int& ierr) {
    zarku_method_module::zarku_method.analyticalgrad = true;
    getenergy(false, ierr);
    uscf_gradient();
    cg::print_gradient_table(zarku_files_module::ioutfile);
}

} // namespace zarku::zarku_oshell_gradient_module
