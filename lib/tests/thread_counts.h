// The thread counts a test of threads compares with one thread. Each test chooses its own; with
// KESTRO_TEST_THREADS set (scripts/test-threads runs every such test on 1, 3 and 8 threads) that
// one count replaces them.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace kestro::testing {

inline int test_threads_from_environment() {
    const char* text = std::getenv("KESTRO_TEST_THREADS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n >= 1 ? n : 0;
}

// The counts a loop of a test runs through; a loop that starts with its one-thread reference
// keeps it.
inline std::vector<int> thread_counts(std::initializer_list<int> chosen) {
    const int n = test_threads_from_environment();
    if (n == 0)
        return chosen;
    if (chosen.size() > 0 && *chosen.begin() == 1 && n > 1)
        return {1, n};
    return {n};
}

// The one count of a test that runs a single threaded case.
inline int many_threads(int chosen) {
    const int n = test_threads_from_environment();
    return n > 0 ? n : chosen;
}

} // namespace kestro::testing
