#include "zarku/src/vantor/vnt_task.h"

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_run.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_task_module {

bool tconverged = false;

void vnt_task_set_l(std::string_view label, bool value) {
    if (vnt_util::trim_trailing(label) != "CONVERGED")
        vnt_fail("Wrong label in vnt_task_set_l");
    tconverged = value;
}

} // namespace zarku::vnt_task_module

namespace zarku {

void vnt_task(int& ierr) {
    const std::int32_t task = vnt_global::glob.task;
    switch (task) {
    case 0:
        vnt_run(ierr);
        return;
    case 1001:
        vnt_not_implemented("vnt_task", "dimer search followed by the transition mode");
    case 1011:
        vnt_not_implemented("vnt_task", "transition-state search followed by downhill runs");
    default:
        kestro::units::write_line(
            vnt_global::stderr_unit,
            kestro::ffmt::list_directed({"Task number", task, " not implemented"}));
        vnt_fail("Task number error");
    }
}

} // namespace zarku
