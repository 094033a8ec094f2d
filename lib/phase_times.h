// Where the time of an MD step goes on the threads. The thread that runs the step adds the wall
// time of each phase (pair list, nonbonded forces, bonded terms, moves, checks, output); each
// thread of a team adds the time it works inside the phase's parallel regions, less its waits at
// the barriers inside them. A phase's wall time less a thread's work is that thread's wait: for
// the region to start, at its barriers, behind a longer share. The clock is read only on the
// steps sampled (every `every`-th step, as reset() sets it): a small system's step makes
// thousands of timed calls a second, and every clock reading costs some 20 ns. Where nothing
// prints the sums (the MD loop on one thread) no step is sampled and the timers read no clock.
#pragma once

#include <atomic>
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

namespace detail {
KESTRO_EXPORT extern std::atomic<bool> sampling;
}
// Whether the step running now is timed.
inline bool sampling() {
    return detail::sampling.load(std::memory_order_relaxed);
}

// Clears every sum and the step count; from now on every `every`-th step is timed (the first
// step too when every is 1), none when every < 1, unless sample_every() chose for the caller.
KESTRO_EXPORT void reset(int every);
// A caller's choice of the sampled steps that replaces the loop's in every later reset (the step
// benchmark times every step); every < 0 gives the choice back to the loop.
KESTRO_EXPORT void sample_every(int every);
// Ends a step: a timed step's wall time since the previous end joins the step total. While the
// waits are on trial (lib/threads.h), every step's time goes to the trial.
KESTRO_EXPORT void step_done();

// Adds its lifetime to the phase's wall time; on the thread that runs the step, outside the
// parallel regions. Nested spans of one phase count once (the outermost).
class Wall {
public:
    explicit Wall(Phase p) : phase_(p) {
        if (sampling())
            begin();
    }
    ~Wall() {
        if (on_)
            end();
    }
    Wall(const Wall&) = delete;
    Wall& operator=(const Wall&) = delete;

private:
    KESTRO_EXPORT void begin();
    KESTRO_EXPORT void end();
    Phase phase_;
    bool on_ = false, outer_ = false;
    double start_ = 0;
};

// Adds its lifetime, less the spans between pause() and resume(), to the calling thread's work
// in the phase; made inside a parallel region, by every thread of the team.
class Work {
public:
    explicit Work(Phase p) : phase_(p) {
        if (sampling())
            begin();
    }
    ~Work() {
        if (on_)
            end();
    }
    void pause() {
        if (on_)
            pause_on();
    }
    void resume() {
        if (on_)
            resume_on();
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

private:
    KESTRO_EXPORT void begin();
    KESTRO_EXPORT void end();
    KESTRO_EXPORT void pause_on();
    KESTRO_EXPORT void resume_on();
    Phase phase_;
    bool on_ = false, running_ = false;
    double start_ = 0, worked_ = 0;
    Work* outer_ = nullptr;
};

// Pauses the calling thread's innermost Work for its lifetime: a wait at a barrier of the
// suite's own (none when the thread has no Work).
class Waiting {
public:
    Waiting() {
        if (sampling())
            begin();
    }
    ~Waiting() {
        if (work_ != nullptr)
            work_->resume();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    KESTRO_EXPORT void begin();
    Work* work_ = nullptr;
};

struct Row {
    Phase phase;
    double wall = 0;      // seconds per step
    double work_mean = 0; // seconds per step, over the threads that worked in it
    double work_least = 0, work_most = 0;
    int threads = 0; // the largest team that worked in the phase
};
struct Table {
    std::int64_t steps = 0;   // steps since the reset
    std::int64_t sampled = 0; // of them timed: the figures are per timed step
    double step = 0;          // wall seconds per step
    std::vector<Row> rows;
};
// The sums per timed step since the last reset.
KESTRO_EXPORT Table table();

} // namespace kestro::phase_times
