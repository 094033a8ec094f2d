#include "zarku/src/vantor/vnt_task.h"

#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_task_module {

bool tconverged = false;

void vnt_task_set_l(std::string_view label, bool value) {
    if (vnt_util::trim_trailing(label) != "CONVERGED")
        vnt_fail("Wrong label in vnt_task_set_l");
    tconverged = value;
}

} // namespace zarku::vnt_task_module
