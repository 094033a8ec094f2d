// How OpenMP threads wait in the suite, unless the caller chose it.
//
// libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, in its own initialiser, and offers no
// call to change the policy later. Its default spins for some milliseconds at every barrier: on
// cores that other work shares, the spinning threads take the time the working ones need, and 8
// threads ran 4 to 25 times slower than one. This library has no dependency, and the libraries
// that link OpenMP list it after libgomp, so the loader runs its initialiser first: when neither
// variable is set (or both are empty) it sets the long spin (GOMP_SPINCOUNT), which catches the
// next stage on free cores, and the thread-count library takes the setting out of the
// environment again once libgomp has read it, so that the host process and the programs it starts
// see the environment they were given. libgomp itself spins only briefly (its "throttled" count,
// 100 rounds) while it manages more threads than the process had cores as it started: that is
// the short spin the thread-count library turns on, at run time, for runs whose cores other work
// shares (lib/threads.h).
#pragma once

#include "lib/export.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestro::waits {

// The long spin: some hundreds of microseconds (a pause takes some 30 ns on the 15-core
// machine), within which the next stage usually starts on free cores (1,000 steps of the water
// box on 8 idle cores: 3.6 s with 10000, 5.2 s with 1000).
inline constexpr const char* spin_count = "10000";
// libgomp's spin while it manages more threads than cores, whatever GOMP_SPINCOUNT says above it.
inline constexpr int short_spin_rounds = 100;
inline constexpr const char* short_spin_text = "100";
// Whether the caller asked for threads that spin while they wait (OMP_WAIT_POLICY=active).
KESTRO_EXPORT bool active_policy();
// Whether the suite set the spin (the caller set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT): only
// then does it choose between the long and the short spin.
KESTRO_EXPORT bool chosen_here();
// Whether the process is a program a run started for one of its steps (its parent handed it a
// view of the cores it runs on itself, read whole by read_view_setting): it takes the short spin
// from the start, through GOMP_SPINCOUNT, and keeps it.
KESTRO_EXPORT bool started_for_a_step();
// The view its parent handed it, read whole as the program loaded (whoever chose the waits): the
// cores and their free share; no cores when none was handed on.
struct Parent_view {
    int cores = 0;
    double free = 0;
};
KESTRO_EXPORT Parent_view parent_view();

// The view a run hands the programs it starts (KESTRO_CORE_VIEW): "<pid> <cores> <free> <list>",
// the run's pid, its cores, their free share and which they are ("0-2,5").
inline constexpr const char* view_variable = "KESTRO_CORE_VIEW";
KESTRO_EXPORT std::string view_setting(long pid, int cores, double free,
                                       const std::vector<int>& list);
// The view a child takes from the setting: only from its own parent (`parent`), over the very
// cores it runs on itself (`cores`, ascending), with finite numbers in range; false otherwise.
KESTRO_EXPORT bool read_view_setting(std::string_view text, long parent,
                                     const std::vector<int>& cores, Parent_view& out);
// The cores the process may run on now (its affinity mask), ascending.
KESTRO_EXPORT std::vector<int> affinity_cores();
// The cores the process could run on as it started (its affinity mask), as libgomp counts them.
KESTRO_EXPORT int cores_at_start();
// Puts GOMP_SPINCOUNT back as the process was given it (unset or empty), once libgomp has read it.
KESTRO_EXPORT void restore_environment();

} // namespace kestro::waits
