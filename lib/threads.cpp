#include "lib/threads.h"

#include <omp.h>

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

int count() { return current().load(std::memory_order_relaxed); }

bool set_count(int n) {
    if (n < 1) return false;
    current().store(n, std::memory_order_relaxed);
    return true;
}

int available() { return omp_get_num_procs(); }

} // namespace kestro::threads
