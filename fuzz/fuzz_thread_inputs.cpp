// The other readers behind the thread count and the waits: a thread's stat line, the CPU quota
// files and the cgroup list, and the view a run hands the programs it starts. The input is cut at
// lines "--" into the texts each reader takes.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/threads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace th = kestro::threads;
    const std::string_view text = kestro::fuzz::text_of(data, size);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const auto cut = text.find("\n--\n", at);
        parts.push_back(text.substr(at, cut == std::string_view::npos ? cut : cut - at));
        if (cut == std::string_view::npos)
            break;
        at = cut + 4;
    }
    const auto part = [&](std::size_t k) { return parts[k % parts.size()]; };
    th::Thread_time t;
    if (th::read_task_stat(part(0), t) && (t.ticks < 0 || t.core < 0 || t.id < 1))
        std::abort();
    if (const double run = th::schedstat_ticks(part(0), 100); run < 0 && run != -1)
        std::abort();
    for (const double q : {th::quota_of_cpu_max(part(1)), th::quota_of_cfs(part(1), part(2)),
                           th::cpu_quota(part(0), [&](const std::string& path) {
                               return std::string(part(path.size()));
                           })})
        if (!(q >= 0) || !std::isfinite(q) || th::quota_threads(q, 16) < 1 ||
            th::quota_threads(q, 16) > 16)
            std::abort();
    th::Core_view v;
    if (th::read_view_setting(part(3), 77, {0, 1, 2, 3, 4, 5, 6, 7}, v) &&
        (v.cores != 8 || !(v.free >= 0 && v.free <= 8)))
        std::abort();
    return 0;
}
