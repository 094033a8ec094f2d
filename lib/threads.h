// The thread count of every threaded kernel in the process. It starts from OMP_NUM_THREADS, or
// when that is unset from the cores that other work leaves free when the count is first asked
// for (at least a quarter of the cores where waiting threads sleep), and is changed only through
// set_count, so that library and Python callers decide it and no routine sets the OpenMP count on
// its own. Waiting threads spin a bounded while, then sleep, unless the caller set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT (lib/waits/waits.h).
#pragma once

#include <string_view>
#include <vector>

#include "lib/export.h"

namespace kestro::threads {

// Threads a parallel region of the suite uses (at least 1): the count set, but one inside a
// parallel region that cannot nest or with dynamic team sizes, and at most the thread limit.
KESTRO_EXPORT int count();
// Sets the count for every later region; n < 1 is refused (returns false, count unchanged).
KESTRO_EXPORT bool set_count(int n);
// Largest count the machine offers (the OpenMP processor count).
KESTRO_EXPORT int available();
// Whether threads that wait for others should sleep: false only where the caller asked OpenMP
// for active waiting (OMP_WAIT_POLICY=active), as the suite's own waits follow OpenMP's.
KESTRO_EXPORT bool waits_sleep();

// The cores free between two readings of /proc/stat, `before` and `after`: the idle and I/O wait
// share of each core's ticks, summed over `cores` (every core listed when empty), a core more
// than three quarters free counted whole; at least 1, at most `most`. `most` when the readings
// hold no core of `cores`.
KESTRO_EXPORT int free_cores(std::string_view before, std::string_view after,
                             const std::vector<int>& cores, int most);
// The count the process starts with: the count OMP_NUM_THREADS gives (its first level), `most`
// (OpenMP's own) when it holds none, and when it is unset or empty free(most), but at least a
// quarter of `most` where waiting threads sleep (`waits_sleep`); never more than `most`.
KESTRO_EXPORT int starting_count(const char* omp_num_threads, int most, int (*free)(int most),
                                 bool waits_sleep);

// Threads for a loop of n items of which each thread should get at least `least`: count(), or
// one for a loop too short for two, where starting threads would cost more than they save.
// Never a count in between: the OpenMP run-time ends the threads a smaller team leaves out and
// starts them anew for the next full one, which costs more than idle threads in a short loop.
inline int for_items(long long n, long long least) {
    const long long most = least > 0 ? n / least : n;
    return most < 2 ? 1 : count();
}

} // namespace kestro::threads
