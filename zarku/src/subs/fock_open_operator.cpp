/*
 * Assembles both spin operators in the shared SCF record in a fixed order: start values,
 * one-electron part, two-electron part, energy, then exchange-correlation. A full build starts
 * from zero; an incremental one starts from the previous operators while dense and denseb hold
 * density changes for a time. The finished operators are saved as the start of the next
 * incremental build, so successive calls depend on each other through the record.
 */
#include "zarku/src/subs/fock_open_operator.h"

#include <algorithm>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/fock_open.h"
#include "zarku/src/subs/xc_quadrature.h"

namespace zarku::zarku_uscf_operator_module {

namespace {

using zarku_timer_module::Timer_phases;

void build(bool deltao, bool energy) {
    namespace la = linear_algebra;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const int n = zarku_basis_module::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    const int delta = deltao ? 1 : 0;
    double* Da = q.dense.data();
    double* Db = q.denseb.data();

    std::fill(q.o.begin(), q.o.end(), 0.0);
    std::fill(q.ob.begin(), q.ob.end(), 0.0);
    q.electronic_energy = 0.0;
    if (!deltao) {
        zarku_cutoff_module::oshell_density_cutoff();
        zarku_oei_module::get1e(delta);
        // The one-electron matrix is the same for both spins, so beta takes a copy before any
        // two-electron term is added.
        std::copy_n(q.o.data(), nn, q.ob.data());
    } else {
        std::copy_n(Da, nn, q.dense_hold.data());
        std::copy_n(Db, nn, q.denseb_hold.data());
        for (std::size_t i = 0; i < nn; ++i) {
            Da[i] -= q.dense_prev.data()[i];
            Db[i] -= q.denseb_prev.data()[i];
        }
        std::copy_n(q.o_prev.data(), nn, q.o.data());
        std::copy_n(q.ob_prev.data(), nn, q.ob.data());
        // The previous operators include their exchange-correlation part, which is not linear in
        // the density; it comes off here and is formed again below.
        if (job.dft)
            for (std::size_t i = 0; i < nn; ++i) {
                q.o.data()[i] -= q.o_xc.data()[i];
                q.ob.data()[i] -= q.ob_xc.data()[i];
            }
        // Density bounds from the changes the build sees.
        zarku_cutoff_module::oshell_density_cutoff();
        zarku_oei_module::get1e(delta);
    }
    // get_oshell_eri_energy reads electronic_energy as the one-electron term, so this has to run
    // before it.
    if (energy)
        zarku_oei_module::get1eenergy(delta);

    zarku_timer_module::begin_phase(&Timer_phases::t_2e);
    zarku_oshell_eri_module::get_oshell_eri_all();
    la::copysym(q.o.data(), n);
    la::copysym(q.ob.data(), n);
    // The full densities must be back before the energy and uscf_xc. Held copies restore them
    // exactly, where adding the difference back could round.
    if (deltao) {
        std::copy_n(q.dense_hold.data(), nn, Da);
        std::copy_n(q.denseb_hold.data(), nn, Db);
    }
    if (energy)
        zarku_oshell_eri_module::get_oshell_eri_energy();
    zarku_timer_module::end_phase(&Timer_phases::t_2e);

    if (job.dft) {
        zarku_timer_module::begin_phase(&Timer_phases::t_exc);
        zarku_uscf_operator_module::uscf_xc();
        la::copysym(q.o.data(), n);
        la::copysym(q.ob.data(), n);
        zarku_timer_module::end_phase(&Timer_phases::t_exc);
    }
    std::copy_n(q.o.data(), nn, q.o_prev.data());
    std::copy_n(q.ob.data(), nn, q.ob_prev.data());
}

} // namespace

void uscf_operator(bool deltao) {
    build(deltao, zarku_method_module::zarku_method.printenergy);
}

void uscf_operator_fresh() {
    zarku_oei_module::bcalc1e = 1;
    build(false, true);
}

} // namespace zarku::zarku_uscf_operator_module
