/*
 * Keeps two process-wide slots per entry point, both indexed by entry minus one: a failure status
 * that waits for the next call, and a log of returned requests that grows until it is read.
 */
#include "fail_hook.h"

#include <algorithm>
#include <vector>

#include "qltmin/qltmin.h"

namespace qltmin {

namespace {
std::int32_t pending[2] = {0, 0};
std::vector<std::int32_t> requests[2];
} // namespace

std::int32_t take_failure(int entry) {
    const std::int32_t s = pending[entry - 1];
    // Clearing on read makes an armed failure strike one call only.
    pending[entry - 1] = 0;
    return s;
}

void note_request(int entry, std::int32_t request) {
    requests[entry - 1].push_back(request);
}

} // namespace qltmin

extern "C" void qltmin_fail_next(std::int32_t entry, std::int32_t status) {
    // Statuses of zero and above are ignored, so 0 can stand for nothing pending.
    if ((entry == 1 || entry == 2) && status < 0)
        qltmin::pending[entry - 1] = status;
}

extern "C" std::int32_t qltmin_request_log(std::int32_t entry, std::int32_t* out,
                                           std::int32_t capacity) {
    if (entry != 1 && entry != 2)
        return 0;
    std::vector<std::int32_t>& log = qltmin::requests[entry - 1];
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(log.size(), INT32_MAX));
    if (out != nullptr && capacity > 0)
        std::copy_n(log.begin(), std::min(n, capacity), out);
    log.clear();
    return n;
}
