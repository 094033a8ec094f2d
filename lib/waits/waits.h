// Threads that sleep while they wait, unless the caller chose how OpenMP threads wait.
//
// libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, in its own initialiser, and offers no
// call to change the policy later. Its default spins for about a millisecond at every barrier:
// on a machine where other work runs, the spinning threads take the cores that the working ones
// need, and 8 threads ran 4 to 25 times slower than one. This library has no dependency, and the
// libraries that link OpenMP list it after libgomp, so the loader runs its initialiser first:
// it sets a bounded spin (GOMP_SPINCOUNT, after which a waiting thread sleeps), shorter when the
// machine is busy as the process starts, when neither variable is set (or both are empty), and the
// thread-count library takes the setting out of the environment again once libgomp has read it, so
// that the host process and the programs it starts see the environment they were given. A short
// spin keeps the idle machine's speed (the next stage usually starts within it); sleeping at once
// cost an idle 8-thread call about a tenth.
#pragma once

#include "lib/export.h"

namespace kestro::waits {

// The spin counts the initialiser chooses from: a spin of some hundreds of microseconds (a pause
// takes some 30 ns on the 15-core machine) while the machine has cores to spare, where the next
// stage starts within it (1,000 steps of the water box on 8 idle cores: 3.6 s with 10000, 5.2 s
// with 1000); a few microseconds when other work already keeps more than half the cores busy,
// where a spinning thread takes the time of one still working (8 threads of the water box's MD
// step went 10 % faster so on a machine loaded twice over).
inline constexpr const char* spin_count = "10000";
inline constexpr const char* busy_spin_count = "100";
// Whether /proc/loadavg's text says other work keeps more than half of `cores` busy: the tasks
// runnable now less this one, or the last minute's load average, above cores / 2. Unreadable
// text is an idle machine.
KESTRO_EXPORT bool machine_busy(const char* loadavg, int cores);
// Whether the caller asked for threads that spin while they wait (OMP_WAIT_POLICY=active).
KESTRO_EXPORT bool active_policy();
// Puts GOMP_SPINCOUNT back as the process was given it (unset or empty), once libgomp has read it.
KESTRO_EXPORT void restore_environment();

} // namespace kestro::waits
