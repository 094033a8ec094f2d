// Where the time of an MD step goes on the threads. The thread that runs the step adds the wall
// time of each phase (pair list, nonbonded forces, bonded terms, moves, checks, output); each
// thread of a team adds the time it works inside the phase's parallel regions, less its waits at
// the barriers inside them. A phase's wall time less a thread's work is that thread's wait: for
// the region to start, at its barriers, behind a longer share. Reading a clock costs some 20 ns,
// so the sums are always kept; the MD loop's log and the step benchmark print them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/export.h"

namespace kestro::phase_times {

enum class Phase : int { list, nonbonded, bonded, moves, checks, output };
inline constexpr int phase_count = 6;
// Threads past this count share the last slot's sums.
inline constexpr int thread_slots = 64;

KESTRO_EXPORT std::string_view name(Phase p);
KESTRO_EXPORT double now();

// Clears every sum and the step count.
KESTRO_EXPORT void reset();
// Ends a step: its wall time since the previous end (or reset) joins the step total.
KESTRO_EXPORT void step_done();

// Adds its lifetime to the phase's wall time; on the thread that runs the step, outside the
// parallel regions. Nested spans of one phase count once (the outermost).
class KESTRO_EXPORT Wall {
public:
    explicit Wall(Phase p);
    ~Wall();
    Wall(const Wall&) = delete;
    Wall& operator=(const Wall&) = delete;

private:
    Phase phase_;
    double start_;
    bool outer_;
};

// Adds its lifetime, less the spans between pause() and resume(), to the calling thread's work
// in the phase; made inside a parallel region, by every thread of the team.
class KESTRO_EXPORT Work {
public:
    explicit Work(Phase p);
    ~Work();
    void pause();
    void resume();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

private:
    Phase phase_;
    double start_;
    double worked_ = 0;
    bool running_ = true;
    Work* outer_;
};

// Pauses the calling thread's innermost Work for its lifetime: a wait at a barrier of the
// suite's own (none when the thread has no Work).
class KESTRO_EXPORT Waiting {
public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    Work* work_;
};

struct Row {
    Phase phase;
    double wall = 0;      // seconds per step
    double work_mean = 0; // seconds per step, over the threads that worked in it
    double work_least = 0, work_most = 0;
    int threads = 0; // the largest team that worked in the phase
};
struct Table {
    std::int64_t steps = 0;
    double step = 0; // wall seconds per step
    std::vector<Row> rows;
};
// The sums per step since the last reset.
KESTRO_EXPORT Table table();

} // namespace kestro::phase_times
