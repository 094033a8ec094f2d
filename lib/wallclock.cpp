#include "lib/wallclock.h"

#include <sys/time.h>

#include "lib/process_env.h"

namespace kestro {

namespace {
std::int32_t wallclock_calls = 0;
}

double wallclock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Subtract in integers first so the microsecond digits survive in the double.
    const std::int64_t seconds = static_cast<std::int64_t>(tv.tv_sec) - 959800000;
    ++wallclock_calls;
    return static_cast<double>(seconds) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

std::int32_t microsec() {
    // Through the process sources, so a replaced clock also gives the microseconds.
    return process_env::now().microsecond;
}

std::int32_t nwallclock() {
    return wallclock_calls;
}

} // namespace kestro
