// Threads that sleep while they wait, unless the caller chose how OpenMP threads wait.
//
// libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, in its own initialiser, and offers no
// call to change the policy later. Its default spins for about a millisecond at every barrier:
// on a machine where other work runs, the spinning threads take the cores that the working ones
// need, and 8 threads ran 4 to 25 times slower than one. This library has no dependency, and the
// libraries that link OpenMP list it after libgomp, so the loader runs its initialiser first:
// it sets a short spin (GOMP_SPINCOUNT, after which a waiting thread sleeps) when neither
// variable is set (or both are empty), and the thread-count library takes the setting out of the
// environment again once libgomp has read it, so that the host process and the programs it starts
// see the environment they were given. A short spin keeps the idle machine's speed (the next
// stage usually starts within it); sleeping at once cost an idle 8-thread call about a tenth.
#pragma once

#include "lib/export.h"

namespace kestro::waits {

// The spin count the initialiser sets: about a microsecond of spinning before a thread sleeps.
inline constexpr const char* spin_count = "1000";
// Whether the caller asked for threads that spin while they wait (OMP_WAIT_POLICY=active).
KESTRO_EXPORT bool active_policy();
// Puts GOMP_SPINCOUNT back as the process was given it (unset or empty), once libgomp has read it.
KESTRO_EXPORT void restore_environment();

} // namespace kestro::waits
