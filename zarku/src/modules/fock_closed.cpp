#include "zarku/src/modules/fock_closed.h"

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/qm_timers.h"

namespace zarku::zarku_cshell_eri_module {

void get_cshell_eri_energy() {
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    q.electronic_energy =
        (q.electronic_energy +
         linear_algebra::sum2mat(q.dense.data(), q.o.data(), zarku_basis_module::nbasis)) /
        2.0;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_cshell_eri_module
