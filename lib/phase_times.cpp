/*
 * Sums the wall time of each phase and each thread's work in it over the sampled steps, and turns
 * the sums into per-step figures. Wall and Work add their spans to one shared set of sums as they
 * end, while Waiting stops the clock of the thread's innermost Work. step_done() closes a step and
 * decides whether the following one is timed, so it has to run between steps, outside any open
 * span. reset() comes before the first step, and table() divides by the number of timed steps.
 */
#include "lib/phase_times.h"

#include "lib/threads.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace kestro::phase_times {
namespace {

// One cache line per thread and phase: the threads add their work side by side.
struct alignas(64) Slot {
    std::atomic<double> work{0};
};

struct Sums {
    std::array<double, phase_count> wall{};
    // Open Wall spans per phase. Plain integers suffice because only the thread that runs the step
    // opens them.
    std::array<int, phase_count> depth{};
    std::array<std::array<Slot, thread_slots>, phase_count> work{};
    std::array<std::atomic<int>, phase_count> team{};
    std::int64_t steps = 0, sampled = 0;
    double step_wall = 0;
    // Clock at the last step end that was read; negative means there is none to measure from.
    double last_end = -1;
    int every = 0, chosen = -1;
};

Sums& sums() {
    static Sums s;
    return s;
}

// Head of a per-thread stack of open Work spans, linked through outer_.
thread_local Work* current = nullptr;

int index(Phase p) {
    return static_cast<int>(p);
}

void add(std::atomic<double>& to, double v) {
    double seen = to.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the sum is formed again from the fresh value and no
    // thread's addition is lost.
    while (!to.compare_exchange_weak(seen, seen + v, std::memory_order_relaxed))
        ;
}

} // namespace

namespace detail {
std::atomic<bool> sampling{false};
}

std::string_view name(Phase p) {
    switch (p) {
    case Phase::list:
        return "pair list";
    case Phase::nonbonded:
        return "nonbonded";
    case Phase::bonded:
        return "bonded";
    case Phase::moves:
        return "moves";
    case Phase::checks:
        return "checks";
    case Phase::output:
        return "output";
    }
    return "?";
}

double now() {
    return omp_get_wtime();
}

void reset(int every) {
    Sums& s = sums();
    s.wall.fill(0);
    s.depth.fill(0);
    for (auto& phase : s.work)
        for (Slot& t : phase)
            t.work.store(0, std::memory_order_relaxed);
    for (auto& n : s.team)
        n.store(0, std::memory_order_relaxed);
    s.steps = s.sampled = 0;
    s.step_wall = 0;
    s.every = s.chosen >= 0 ? s.chosen : std::max(every, 0);
    const bool first = s.every == 1;
    s.last_end = first || threads::waits_trial_running() ? now() : -1;
    detail::sampling.store(first, std::memory_order_relaxed);
}

void sample_every(int every) {
    sums().chosen = every < 0 ? -1 : every;
}

void step_done() {
    Sums& s = sums();
    const bool timed = sampling(), trial = threads::waits_trial_running();
    ++s.steps;
    // With every = 10, the end of step 10 switches sampling on, so step 11 is timed and its end
    // switches it off again.
    const bool next = s.every > 0 && s.steps % s.every == 0;
    if (!timed && !next && !trial) {
        threads::step_done(-1);
        return;
    }
    // An untimed step before a timed one is read too, since its end is the timed step's start.
    const double t = now();
    double trial_step = -1;
    if (s.last_end >= 0) {
        if (timed) {
            s.step_wall += t - s.last_end;
            ++s.sampled;
        }
        if (trial)
            trial_step = t - s.last_end;
    }
    threads::step_done(trial_step);
    s.last_end = t;
    detail::sampling.store(next, std::memory_order_relaxed);
}

void Wall::begin() {
    on_ = true;
    // Only the span that finds depth 0 adds time in end(); inner ones just keep the count
    // balanced.
    outer_ = sums().depth[index(phase_)]++ == 0;
    start_ = now();
}

void Wall::end() {
    Sums& s = sums();
    --s.depth[index(phase_)];
    if (outer_)
        s.wall[index(phase_)] += now() - start_;
}

void Work::begin() {
    on_ = running_ = true;
    outer_ = current;
    current = this;
    start_ = now();
}

void Work::pause_on() {
    if (!running_)
        return;
    worked_ += now() - start_;
    running_ = false;
}

void Work::resume_on() {
    if (running_)
        return;
    start_ = now();
    running_ = true;
}

void Work::end() {
    // Adds the running stretch to worked_; does nothing if the span is already paused.
    pause_on();
    current = outer_;
    const int t = std::clamp(omp_get_thread_num(), 0, thread_slots - 1);
    Sums& s = sums();
    add(s.work[index(phase_)][t].work, worked_);
    std::atomic<int>& team = s.team[index(phase_)];
    const int n = std::min(omp_get_num_threads(), thread_slots);
    int seen = team.load(std::memory_order_relaxed);
    // Raises the stored team size to n and never lowers it; a larger value from another thread
    // ends the loop.
    while (seen < n && !team.compare_exchange_weak(seen, n, std::memory_order_relaxed))
        ;
}

void Waiting::begin() {
    work_ = current;
    if (work_ != nullptr)
        work_->pause();
}

Table table() {
    const Sums& s = sums();
    Table out;
    out.steps = s.steps;
    out.sampled = s.sampled;
    const double per = s.sampled > 0 ? 1.0 / static_cast<double>(s.sampled) : 0.0;
    out.step = s.step_wall * per;
    for (int p = 0; p < phase_count; ++p) {
        Row r;
        r.phase = static_cast<Phase>(p);
        r.wall = s.wall[p] * per;
        // Every thread of the largest team that worked in the phase, those that found no work
        // in it too.
        r.threads = s.team[p].load(std::memory_order_relaxed);
        double total = 0;
        for (int t = 0; t < r.threads; ++t) {
            const double w = s.work[p][t].work.load(std::memory_order_relaxed) * per;
            // The first thread seeds the minimum, as the initial 0 would otherwise always win.
            r.work_least = t == 0 ? w : std::min(r.work_least, w);
            r.work_most = std::max(r.work_most, w);
            total += w;
        }
        r.work_mean = r.threads > 0 ? total / r.threads : 0.0;
        out.rows.push_back(r);
    }
    return out;
}

} // namespace kestro::phase_times
