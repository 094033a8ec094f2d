#include "zarku/src/vantor/vnt_formstep.h"

#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"

namespace zarku {

// L-BFGS is the one step former with a history in this build; the others start every step
// afresh from the energy flag cleared here.
void vnt_formstep_restart() {
    using vnt_global::glob;
    if (glob.iopt == 3)
        vnt_lbfgs_restart();
    glob.last_energy_set = false;
}

} // namespace zarku
