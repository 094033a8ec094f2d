#include "zarku/src/vantor/vnt_microiter.h"

#include "zarku/src/vantor/vnt_fail.h"

namespace zarku {

void vnt_microiter_reset_macrostep() {
    vnt_fail("vnt_microiter_reset_macrostep: not implemented yet: microiterative optimisation");
}

} // namespace zarku
