#include "lib/threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

namespace kestro::threads {
namespace {

int from_environment() {
    const char *text = std::getenv("OMP_NUM_THREADS");
    if (text == nullptr || *text == '\0') return omp_get_max_threads();
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // "4,2" (nested counts) keeps its first level; anything unreadable falls back to OpenMP's own.
    if (end == text || n < 1 || n > 1 << 16) return omp_get_max_threads();
    return static_cast<int>(n);
}

std::atomic<int> &current() {
    static std::atomic<int> n{from_environment()};
    return n;
}

} // namespace

// The kernels split their work by the count they ask a region for, so it must be the count the
// run-time gives: one inside a parallel region that cannot nest (a caller's own region), or when
// the run-time may adjust team sizes itself (dynamic teams); never past the thread limit.
int count() {
    const int n = current().load(std::memory_order_relaxed);
    if (n < 2) return 1;
    if (omp_get_dynamic() || omp_get_active_level() >= omp_get_max_active_levels()) return 1;
    const int limit = omp_get_thread_limit() - (omp_get_num_threads() - 1);
    return std::max(1, std::min(n, limit));
}

bool set_count(int n) {
    if (n < 1) return false;
    current().store(n, std::memory_order_relaxed);
    return true;
}

int available() { return omp_get_num_procs(); }

} // namespace kestro::threads
