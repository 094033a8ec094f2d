#include "zarku/src/vantor/vnt_microiter.h"

#include "zarku/src/vantor/vnt_fail.h"

namespace zarku {

void vnt_microiter_reset_macrostep() {
    vnt_not_implemented("vnt_microiter_reset_macrostep", "microiterative optimisation");
}

} // namespace zarku
