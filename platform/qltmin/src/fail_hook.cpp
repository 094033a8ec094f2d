#include "fail_hook.h"

#include "qltmin/qltmin.h"

namespace qltmin {

namespace {
std::int32_t pending[2] = {0, 0};
}

std::int32_t take_failure(int entry) {
    const std::int32_t s = pending[entry - 1];
    pending[entry - 1] = 0;
    return s;
}

} // namespace qltmin

extern "C" void qltmin_fail_next(std::int32_t entry, std::int32_t status) {
    if ((entry == 1 || entry == 2) && status < 0)
        qltmin::pending[entry - 1] = status;
}
