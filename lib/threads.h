// The thread count of every threaded kernel in the process, and how its threads wait. Both come
// from one look at the cores the process may run on (its affinity mask) and what other work does
// on them, taken when the count is first asked for: the count starts from OMP_NUM_THREADS, or
// when that is unset from the cores other work leaves free (at least a quarter of them where
// waiting threads sleep), and is changed only through set_count, so that library and Python
// callers decide it and no routine sets the OpenMP count on its own. Waiting threads spin long
// enough to catch the next stage where the run's threads find free cores, and only briefly where
// they share their cores with other work; where the look cannot tell, the MD loop times its first
// steps with each and keeps the faster. Where the count needs no look (OMP_NUM_THREADS given),
// the waits start as libgomp's own and the first look over the run's first steps plans them. A
// caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept as given (lib/waits/waits.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"
#include "lib/waits/waits.h"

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

// What other work does on the process's cores: the cores looked at and the free share of their
// time between two readings of /proc/stat, summed over them (in cores). Free is idle and I/O wait,
// and the share of the process's own work that took idle time (below).
struct Core_view {
    int cores = 0;   // cores of the mask found in both readings; 0: the readings tell nothing
    double free = 0; // 0 .. cores
    std::string seen = "over 40 ms"; // how the view was taken, for the log
};
// A thread of the process from its /proc/self/task/<id>/stat line: its id, the core it ran on
// last and its user and system ticks (or its run time from the schedstat file, in ticks: the stat
// line's ticks are whole, and each thread's rounding would read as a tick of other work).
struct Thread_time {
    long long id = 0;
    int core = -1;
    double ticks = 0;
};
// The text of a file, or empty where it cannot be opened or a read of it fails: a task of
// /proc/self/task that ends between its file's opening and its reading fails with ESRCH.
KESTRO_EXPORT std::string read_text(const std::string& path);
// Reads one stat line; false when it is not one (the fields are counted after the name's ")").
KESTRO_EXPORT bool read_task_stat(std::string_view text, Thread_time& out);
// The run time in /proc/self/task/<id>/schedstat ("<run ns> <wait ns> <slices>") in ticks of
// `hz`; negative when the text is not one.
KESTRO_EXPORT double schedstat_ticks(std::string_view text, double hz);
// The process's own ticks between two samples of its threads, by the core each ran on last (a
// thread first seen in `after` counts whole; one that ended is lost).
KESTRO_EXPORT std::map<int, double> own_ticks_by_core(const std::vector<Thread_time>& before,
                                                      const std::vector<Thread_time>& after);
// The view between the readings `before` and `after` over `cores` (every core listed when
// empty); a core without ticks in the window (tickless idle) is free. The process's own ticks
// (`own`, by core; `unplaced`: those of no core of the view, and its children's) are not other
// work: on each core they took idle time and other work's time in the shares the rest of that
// core's time shows, but of other work's time only in the measure of the turns it got against
// theirs (work that wants the core gets as many turns as a thread of ours; a trace of the
// kernel's beside the run's busy threads wanted no more); only what they took of idle time counts
// free. Own ticks a core
// cannot hold (a thread that moved there at the end) go to the cores whose other work is left,
// which is where they ran.
KESTRO_EXPORT Core_view core_view(std::string_view before, std::string_view after,
                                  const std::vector<int>& cores,
                                  const std::map<int, double>& own = {}, double unplaced = 0);
// The cores free in the view, a core more than three quarters free counted whole; at least 1, at
// most `most`; `most` when the view holds no core.
KESTRO_EXPORT int free_cores(const Core_view& view, int most);
// The same between two readings.
KESTRO_EXPORT int free_cores(std::string_view before, std::string_view after,
                             const std::vector<int>& cores, int most);

// A CPU quota in cores: cgroup v2's cpu.max ("max 100000", "200000 100000"), or v1's
// cpu.cfs_quota_us and cpu.cfs_period_us (-1: none); 0 for none or an unreadable text.
KESTRO_EXPORT double quota_of_cpu_max(std::string_view cpu_max);
KESTRO_EXPORT double quota_of_cfs(std::string_view quota_us, std::string_view period_us);
// The quota of the process's cgroup and its parents (the least), from /proc/self/cgroup's text
// and a reader of the cgroup files (path -> text; empty when there is none); 0 for none.
KESTRO_EXPORT double cpu_quota(std::string_view proc_self_cgroup,
                               const std::function<std::string(const std::string&)>& read);
// The threads a quota gives: a core more than three quarters given counted whole, at least 1 and
// at most `most`; `most` without a quota.
KESTRO_EXPORT int quota_threads(double quota, int most);

// The view a run hands the programs it starts (the process runner adds it to their
// environment), so that a program started for one step takes it instead of its own 40 ms look.
// The setting is read once, as the program loads (lib/waits/waits.h): taken whole, it makes the
// program one started for a step; any other text is no view, and the program looks itself.
inline constexpr const char* view_variable = waits::view_variable;
// The cores this process may run on (its affinity mask), ascending; empty when the run-time
// cannot say.
KESTRO_EXPORT std::vector<int> own_cores();
// "<pid> <cores> <free> <list>": the parent's pid, its cores, their free share and which they
// are (`list`, ascending).
KESTRO_EXPORT std::string view_setting(long pid, const Core_view& view,
                                       const std::vector<int>& list);
// The view a child takes from the setting: only from its own parent (`parent`), over the very
// cores it runs on (`cores`, ascending), with finite numbers in range; false otherwise.
KESTRO_EXPORT bool read_view_setting(std::string_view text, long parent,
                                     const std::vector<int>& cores, Core_view& out);
// "KESTRO_CORE_VIEW=..." for a program this process starts now; empty when it has no view. It
// costs no look of its own: a run that had to look for its count hands that view on, and one
// whose count was given hands on what its own steps show (nothing before its first ones).
KESTRO_EXPORT std::string child_view_setting();

// The count the process starts with: the count OMP_NUM_THREADS gives (its first level), `most`
// (OpenMP's own) when it holds none, and when it is unset or empty free(most), but at least a
// quarter of `most` where waiting threads sleep (`waits_sleep`); never more than `most`.
KESTRO_EXPORT int starting_count(const char* omp_num_threads, int most, int (*free)(int most),
                                 bool waits_sleep);

// How waiting threads wait: libgomp's long spin, its short one, or the caller's policy.
enum class Wait : int { spin, short_spin, caller };
// The waits a run of `count` threads starts with, from the view of its cores. `measure`: the
// view cannot tell which is the faster (other work shares the cores, or the free cores lie within
// a core or so of the count), so the start is the short spin and the first steps (of an MD loop,
// or library calls) decide. `why` says it for the log.
struct Wait_plan {
    Wait wait = Wait::spin;
    bool measure = false;
    std::string why;
};
KESTRO_EXPORT Wait_plan plan_waits(int count, const Core_view& view, bool chosen_here);

// What a later look while the run goes on does to the waits. `Follow_state` holds what the
// looks found so far: a free core for each thread, or other work on more than a core and a half
// of those they need; a look in the band between changes nothing. The waits switch once
// `looks_to_switch` looks in a row find the cores the other way (a single look may straddle a
// change, and work that comes and goes between looks is not followed): where they turn free, the
// long spin; where other work comes onto them, a new trial of the two spins (which is the faster
// there depends on the work: builds and tests that come and go, or loops that keep their cores).
enum class Follow : int { keep, long_spin, new_trial };
struct Follow_state {
    bool cores_free = false;
    int against = 0; // looks in a row that found the cores the other way
};
inline constexpr int looks_to_switch = 2;
KESTRO_EXPORT Follow follow_waits(int count, const Core_view& view, Follow_state& state);
// Beside other work a trial's verdict for the long spin is tried again this many seconds later,
// from the long spin's own steps, and again after twice as long each time it holds: the long
// spin's first steps after the short spin's run on the turns its sleeping threads saved.
inline constexpr double retrial_after = 4.0;
// Seconds between the looks while a run goes on: a look reads a few files of /proc, and two of
// them in a row follow a change within half a second.
inline constexpr double look_interval = 0.25;

// The waits now and why, for the run log.
KESTRO_EXPORT Wait waits_now();
KESTRO_EXPORT std::string waits_note();
// Switches libgomp between its long and short spin (a no-op where the caller chose the policy);
// false when the run-time could not be switched (a thread limit, an address-space limit, a thread
// that could not start, another OpenMP run-time): the waits there are stay.
KESTRO_EXPORT bool use_short_spin(bool on);

// The trial of the two spins on the first steps of an MD loop: while it runs, the loop hands it
// the wall time of each step (through phase_times::step_done).
namespace detail {
KESTRO_EXPORT extern std::atomic<bool> trial_running;
}
inline bool waits_trial_running() {
    return detail::trial_running.load(std::memory_order_relaxed);
}
KESTRO_EXPORT void waits_trial_step(double seconds);
// Ends a step of a run or a library call of `seconds` (< 0: not timed): feeds the trial while it
// runs, and looks at the cores again once look_interval has passed since the last look.
KESTRO_EXPORT void step_done(double seconds);
// Steps the trial skips first (the first list, plans and buffers), then the blocks it times:
// `trial_blocks` blocks of `trial_block` steps, the spins in turn from the one it starts with,
// the first step after each switch left out; the spin whose median step is the shorter is kept.
// Two timed steps of each whose medians differ by more than `trial_clear` end the trial there,
// and a first block of each that differ by more than `trial_close` end it after those: only spins
// within a few per cent of each other take the further blocks, where either costs little.
inline constexpr int trial_skip = 3, trial_block = 6, trial_blocks = 6;
inline constexpr double trial_clear = 1.25, trial_close = 1.05;
class KESTRO_EXPORT Wait_trial {
public:
    explicit Wait_trial(Wait start);
    // Takes the wall time of the step just done; gives the spin for the next.
    Wait step(double seconds);
    bool done() const { return done_; }
    // The two medians, once done.
    const std::string& summary() const { return summary_; }

private:
    Wait next_, start_;
    int steps_ = 0;
    bool done_ = false;
    std::vector<double> times_[2];
    std::string summary_;
};

// Threads for a loop of n items of which each thread should get at least `least`: count(), or
// one for a loop too short for two, where starting threads would cost more than they save.
// Never a count in between: the OpenMP run-time ends the threads a smaller team leaves out and
// starts them anew for the next full one, which costs more than idle threads in a short loop.
inline int for_items(long long n, long long least) {
    const long long most = least > 0 ? n / least : n;
    return most < 2 ? 1 : count();
}

} // namespace kestro::threads
