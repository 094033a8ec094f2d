/*
 * Defines the one instanton record and task-farm mode that other code shares, with a reset to
 * their load state.
 */
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku::vnt_qts {

Qts_type qts;
std::int32_t taskfarm_mode = 0;

void qts_reset() {
    using namespace vnt_allocate;
    for (auto* a : {&qts.tau, &qts.theta, &qts.grad_mid, &qts.path_grad, &qts.tau_trial,
                    &qts.dtau, &qts.coords_mid, &qts.grad_store, &qts.path_length})
        deallocate_r1(*a);
    for (auto* a : {&qts.hess_work, &qts.old_grad, &qts.old_coords})
        deallocate_r2(*a);
    deallocate_r3(qts.hess);
    // Restores the scalar defaults, once the arrays above are released.
    qts = Qts_type{};
    taskfarm_mode = 0;
}

} // namespace zarku::vnt_qts
