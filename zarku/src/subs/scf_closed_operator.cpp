/*
 * Assembles the closed-shell operator in place in the shared SCF record: one-electron part, then
 * two-electron, then exchange-correlation. On an incremental build the density array holds only
 * the change while the integrals run, and the operator starts from the saved one, so o_prev, o_xc
 * and dense_prev must survive between calls. The full density returns before the two-electron
 * energy and the exchange-correlation part are evaluated.
 */
#include "zarku/src/subs/scf_closed_operator.h"

#include <algorithm>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_closed.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/xc_quadrature.h"

namespace zarku::zarku_scf_operator_module {

void scf_operator(bool deltao) {
    using zarku_timer_module::Timer_phases;
    namespace la = linear_algebra;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const int n = zarku_basis_module::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    const int delta = deltao ? 1 : 0;

    std::fill(q.o.begin(), q.o.end(), 0.0);
    q.electronic_energy = 0.0;
    if (deltao) {
        std::copy_n(q.dense.data(), nn, q.dense_hold.data());
        for (std::size_t i = 0; i < nn; ++i)
            q.dense.data()[i] -= q.dense_prev.data()[i];
        std::copy_n(q.o_prev.data(), nn, q.o.data());
        // The saved operator includes exchange-correlation, which is not linear in the density, so
        // the old part comes out here and a new one is added below.
        if (job.dft)
            for (std::size_t i = 0; i < nn; ++i)
                q.o.data()[i] -= q.o_xc.data()[i];
    }

    // Density bounds from what the build sees: the change on an incremental build.
    zarku_cutoff_module::cshell_density_cutoff();
    zarku_oei_module::get1e(delta);
    if (job.printenergy)
        zarku_oei_module::get1eenergy(delta);

    zarku_timer_module::begin_phase(&Timer_phases::t_2e);
    zarku_cshell_eri_module::get_cshell_eri_all();
    la::copysym(q.o.data(), n);
    if (deltao)
        std::copy_n(q.dense_hold.data(), nn, q.dense.data());
    if (job.printenergy)
        zarku_cshell_eri_module::get_cshell_eri_energy();
    zarku_timer_module::end_phase(&Timer_phases::t_2e);

    if (job.dft) {
        zarku_timer_module::begin_phase(&Timer_phases::t_exc);
        zarku_scf_operator_module::get_xc();
        la::copysym(q.o.data(), n);
        zarku_timer_module::end_phase(&Timer_phases::t_exc);
    }
    // The next increment must start from the operator as built, so it is saved before DIIS
    // replaces o.
    std::copy_n(q.o.data(), nn, q.o_prev.data());
}

} // namespace zarku::zarku_scf_operator_module
