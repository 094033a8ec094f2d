// Peak resident memory of the benchmark process, for the counters of whole jobs. It is the
// process's high-water mark: run one benchmark at a time (--benchmark_filter) to read a job's.
#pragma once

#include <sys/resource.h>

inline double peak_memory_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0; // kB on Linux
}
