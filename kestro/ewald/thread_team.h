// Teams of threads inside one parallel region: the ranks of a team share a barrier of their own,
// so that two teams can run different stages side by side (an OpenMP barrier holds the whole
// region, and a nested region starts new threads).
#pragma once

#include <omp.h>

#include <atomic>
#include <thread>
#include <utility>

#include "lib/phase_times.h"
#include "lib/threads.h"

namespace kestro::ewald {

// A reusable barrier for a fixed number of threads: the last to arrive opens the next phase.
// A thread spins a while, then sleeps until the phase opens (or, where the caller asked OpenMP
// for active waiting, gives its core away and looks again), so that threads waiting on a busy
// machine leave the cores to those still working. It spins as long as OpenMP's own waits do: the
// long spin on cores the run has to itself, the short one where other work shares them.
class Spin_barrier {
public:
    static constexpr int long_spins = 2000, short_spins = 100;
    explicit Spin_barrier(int n = 1, bool sleep = threads::waits_sleep(),
                          int spins = threads::waits_now() == threads::Wait::short_spin
                                          ? short_spins
                                          : long_spins)
        : n_(n), sleep_(sleep), spins_(spins) {}
    // Only while no thread waits.
    void resize(int n) {
        n_ = n;
        waiting_.store(0, std::memory_order_relaxed);
    }
    int size() const { return n_; }
    int spins() const { return spins_; }
    void wait() {
        if (n_ <= 1)
            return;
        const phase_times::Waiting waiting;
        const unsigned phase = phase_.load(std::memory_order_acquire);
        if (waiting_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) {
            waiting_.store(0, std::memory_order_relaxed);
            // Sequentially consistent with the sleepers' count: a thread that counted itself in
            // after this load sees the new phase before it sleeps.
            phase_.store(phase + 1);
            if (sleepers_.load() > 0)
                phase_.notify_all();
            return;
        }
        for (int spins = 0; spins < spins_; ++spins)
            if (phase_.load(std::memory_order_acquire) != phase)
                return;
        if (!sleep_) {
            while (phase_.load(std::memory_order_acquire) == phase)
                std::this_thread::yield();
            return;
        }
        sleepers_.fetch_add(1);
        while (phase_.load() == phase)
            phase_.wait(phase);
        sleepers_.fetch_sub(1);
    }

private:
    int n_;
    bool sleep_;
    int spins_;
    std::atomic<int> waiting_{0}, sleepers_{0};
    std::atomic<unsigned> phase_{0};
};

// One thread's place in its team.
struct Team {
    int rank = 0, size = 1;
    Spin_barrier* barrier = nullptr;
    void sync() const {
        if (size > 1)
            barrier->wait();
    }
    // This rank's run [lo, hi) of n items cut in `size` runs of about equal length.
    std::pair<long, long> part(long n) const { return {n * rank / size, n * (rank + 1) / size}; }
};

// Runs body(team) on every thread of a new region of `nthreads` threads, one team of them all.
template <class Body> void run_on_team(int nthreads, Body&& body) {
    if (nthreads <= 1) {
        body(Team{});
        return;
    }
    Spin_barrier barrier(nthreads);
#pragma omp parallel num_threads(nthreads)
    {
        // The run-time may give fewer threads than asked for.
#pragma omp single
        barrier.resize(omp_get_num_threads());
        body(Team{omp_get_thread_num(), barrier.size(), &barrier});
    }
}

} // namespace kestro::ewald
