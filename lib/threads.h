// The thread count of every threaded kernel in the process. It starts from OMP_NUM_THREADS (or
// the OpenMP default when that is unset) and is changed only through set_count, so that library
// and Python callers decide it and no routine sets the OpenMP count on its own.
#pragma once

#include "lib/export.h"

namespace kestro::threads {

// Threads a parallel region of the suite uses (at least 1): the count set, but one inside a
// parallel region that cannot nest or with dynamic team sizes, and at most the thread limit.
KESTRO_EXPORT int count();
// Sets the count for every later region; n < 1 is refused (returns false, count unchanged).
KESTRO_EXPORT bool set_count(int n);
// Largest count the machine offers (the OpenMP processor count).
KESTRO_EXPORT int available();

// Threads for a loop of n items of which each thread should get at least `least`: count(), or
// one for a loop too short for two, where starting threads would cost more than they save.
// Never a count in between: the OpenMP run-time ends the threads a smaller team leaves out and
// starts them anew for the next full one, which costs more than idle threads in a short loop.
inline int for_items(long long n, long long least) {
    const long long most = least > 0 ? n / least : n;
    return most < 2 ? 1 : count();
}

} // namespace kestro::threads
