#include "zarku/src/vantor/vnt_qts.h"

namespace zarku::vnt_qts {

Qts_type qts;
std::int32_t taskfarm_mode = 0;

void qts_reset() {
    vnt_allocate::deallocate_r1(qts.dtau);
    qts = Qts_type{};
    taskfarm_mode = 0;
}

} // namespace zarku::vnt_qts
