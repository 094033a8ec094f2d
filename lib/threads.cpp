#include "lib/threads.h"
#include "lib/waits/waits.h"

#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace kestro::threads {
namespace {

struct Cpu_ticks {
    long long free = 0, total = 0;
};

// The per-core lines ("cpuN user nice system idle iowait irq softirq steal ..."), by core.
// Idle and I/O wait are free time; everything else, niced work too, is taken: a core running
// low-priority work still holds up a thread that must meet the others at every barrier.
std::map<int, Cpu_ticks> core_ticks(std::string_view text) {
    std::map<int, Cpu_ticks> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int core = -1;
        fields >> core;
        long long t[8] = {};
        int read = 0;
        bool readable = true;
        std::string word;
        // A field that is not a whole number in range makes the line unreadable: a stream
        // extraction would leave its slot at the type's maximum, and the sums below overflow.
        while (readable && read < 8 && fields >> word) {
            const char* end = word.data() + word.size();
            const auto [stop, err] = std::from_chars(word.data(), end, t[read]);
            readable = err == std::errc{} && stop == end;
            read += readable ? 1 : 0;
        }
        // Idle is the fourth field; a count past 2^53 is not a tick count.
        if (!readable || read < 4 || core < 0 ||
            std::any_of(t, t + read, [](long long v) { return v < 0 || v > 1LL << 53; }))
            continue;
        Cpu_ticks c;
        c.free = t[3] + t[4];
        for (int k = 0; k < read; ++k)
            c.total += t[k];
        out[core] = c;
    }
    return out;
}

std::string read_proc_stat() {
    std::ifstream in("/proc/stat");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cores this process may run on; empty when the run-time cannot say.
std::vector<int> own_cores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cores.push_back(c);
    return cores;
}

// The process's cores over a short look: threads past the cores that other work leaves free
// share a core with it, every barrier then waits for the slowest of them, and spinning waits take
// time from the threads that still work.
// The process's own threads are not other work: a library's workers that spin for a while after
// they start (the BLAS pool does, some 100 ms) would otherwise read as cores taken.
double own_cpu_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Core_view look_now() {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = own_cpu_seconds();
    const std::string before = read_proc_stat();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::string after = read_proc_stat();
    const double cpu1 = own_cpu_seconds();
    const std::chrono::duration<double> window = std::chrono::steady_clock::now() - t0;
    return without_own_work(core_view(before, after, own_cores()), cpu1 - cpu0, window.count());
}

// Runs after libgomp's initialiser (a dependency of this library): libgomp has read the policy
// set for it, and the process's environment goes back to the one it was given.
__attribute__((constructor)) void restore_environment() {
    waits::restore_environment();
}

// The waits: the plan, the trial's step times and the parked team that keeps libgomp's spin short.
struct Waits {
    std::mutex lock;
    bool planned = false, have_view = false;
    Core_view view;
    Wait wait = Wait::spin;
    std::string why = "the run's threads did not wait";
    Wait_trial trial{Wait::short_spin};
    struct Parked {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
    };
    std::shared_ptr<Parked> parked;
};

Waits& waits_state() {
    static Waits* w = new Waits; // lives to the end of the process, as its parked threads do
    return *w;
}

int free_from_look(int most) {
    Waits& w = waits_state();
    w.view = look_now();
    w.have_view = true;
    return free_cores(w.view, most);
}

// libgomp spins its short count while it manages more threads than the process had cores as it
// started, and counts a team that waits in its pool among them until the thread that made the
// team ends: such a team, parked by a thread of ours, keeps every wait of the process short.
bool park(Waits& w, bool on) {
    if (on == (w.parked != nullptr))
        return true;
    if (!on) {
        {
            const std::lock_guard g(w.parked->m);
            w.parked->release = true;
        }
        w.parked->cv.notify_all();
        w.parked.reset();
        return true;
    }
    // A team of ours would take threads from a limit the caller set, or under an address-space
    // limit (ulimit -v) a stack for each of its threads from the memory the job needs.
    if (omp_get_thread_limit() < std::numeric_limits<int>::max())
        return false;
    if (rlimit r{}; getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        return false;
    const int n = std::max(waits::cores_at_start(), omp_get_num_procs()) + 1;
    auto parked = std::make_shared<Waits::Parked>();
    auto started = std::make_shared<std::promise<int>>();
    std::future<int> team = started->get_future();
    std::thread([parked, n, started] {
#pragma omp parallel num_threads(n)
        {
            if (omp_get_thread_num() == 0)
                started->set_value(omp_get_num_threads());
        }
        std::unique_lock g(parked->m);
        parked->cv.wait(g, [&] { return parked->release; });
    }).detach();
    w.parked = parked;
    if (team.get() == n)
        return true;
    // A smaller team (dynamic teams) may not pass the cores: let it go.
    park(w, false);
    return false;
}

void set_wait(Waits& w, Wait wait) {
    if (w.wait == Wait::caller)
        return;
    if (!park(w, wait == Wait::short_spin)) {
        w.wait = Wait::spin;
        w.why += "; the short spin needs a team of more threads than OpenMP gives "
                 "(OMP_THREAD_LIMIT, dynamic teams) or than an address-space limit (ulimit -v) "
                 "leaves room for: the long one is kept";
        return;
    }
    w.wait = wait;
}

// Chooses the waits for `n` threads, once, the first time the count is above one.
void plan_once(int n) {
    if (n < 2)
        return;
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (w.planned)
        return;
    w.planned = true;
    if (waits::chosen_here() && !w.have_view) {
        w.view = look_now();
        w.have_view = true;
    }
    const Wait_plan p = plan_waits(n, w.view, waits::chosen_here());
    w.why = p.why;
    w.wait = p.wait == Wait::caller ? Wait::caller : Wait::spin;
    set_wait(w, p.wait);
    if (p.measure && w.wait == Wait::short_spin)
        detail::trial_running.store(true, std::memory_order_relaxed);
}

std::atomic<int>& current() {
    static std::atomic<int> n{[] {
        const int start = starting_count(std::getenv("OMP_NUM_THREADS"), omp_get_max_threads(),
                                         free_from_look, waits_sleep());
        plan_once(start);
        return start;
    }()};
    return n;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 != 0 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

std::string ms_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", 1e3 * seconds);
    return text;
}

std::string cores_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

} // namespace

Core_view core_view(std::string_view before, std::string_view after,
                    const std::vector<int>& cores) {
    const auto t0 = core_ticks(before), t1 = core_ticks(after);
    Core_view v;
    for (const auto& [core, b] : t0) {
        const auto a = t1.find(core);
        if (a == t1.end() ||
            (!cores.empty() && std::find(cores.begin(), cores.end(), core) == cores.end()))
            continue;
        ++v.cores;
        const long long total = a->second.total - b.total, idle = a->second.free - b.free;
        // A tickless idle core may have no ticks in the window.
        v.free += total <= 0 ? 1.0 : std::clamp(static_cast<double>(idle) / total, 0.0, 1.0);
    }
    return v;
}

Core_view without_own_work(Core_view view, double own_cpu_seconds, double window_seconds) {
    if (view.cores < 1 || !(window_seconds > 0) || !(own_cpu_seconds > 0))
        return view;
    view.free = std::min(static_cast<double>(view.cores),
                         view.free + own_cpu_seconds / window_seconds);
    return view;
}

int free_cores(const Core_view& view, int most) {
    most = std::max(most, 1);
    if (view.cores < 1)
        return most;
    // A core more than three quarters free counts as free.
    return std::clamp(static_cast<int>(std::floor(view.free + 0.25)), 1, most);
}

int free_cores(std::string_view before, std::string_view after, const std::vector<int>& cores,
               int most) {
    return free_cores(core_view(before, after, cores), most);
}

Wait_plan plan_waits(int count, const Core_view& view, bool chosen_here) {
    if (!chosen_here)
        return {Wait::caller, false, "as the caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT sets them"};
    const std::string n = std::to_string(count) + " threads";
    if (view.cores < 1)
        return {Wait::short_spin, true,
                "the run's cores could not be read (/proc/stat), so the first steps decide"};
    const std::string seen = "the run's " + std::to_string(view.cores) + " cores were " +
                             cores_text(view.free) + " free over 40 ms for its " + n;
    // A thread per free core: a spin catches the next stage, and takes no one's time.
    if (view.free >= count - 0.5)
        return {Wait::spin, false, seen};
    // Other work holds a core or more that the threads need: a spinning thread there takes the
    // time of one still working.
    if (view.free < count - 1.5)
        return {Wait::short_spin, false, seen + ": other work shares them"};
    return {Wait::short_spin, true,
            seen + ", within a core of the count, so the first steps decide"};
}

int starting_count(const char* omp_num_threads, int most, int (*free)(int most), bool waits_sleep) {
    most = std::max(most, 1);
    if (omp_num_threads == nullptr || *omp_num_threads == '\0') {
        if (free == nullptr)
            return most;
        // Threads that sleep while they wait cost a busy core little, and each still gets its
        // share of one; but every barrier waits for the one the machine ran last. On a machine
        // loaded twice over, 4 of 15 threads ran the water box's MD step faster than one, 8 of
        // them slower: a quarter of the cores.
        const int floor = waits_sleep ? (most + 3) / 4 : 1;
        return std::clamp(std::max(free(most), floor), 1, most);
    }
    char* end = nullptr;
    const long n = std::strtol(omp_num_threads, &end, 10);
    // "4,2" (nested counts) keeps its first level; anything unreadable falls back to OpenMP's own.
    if (end == omp_num_threads || n < 1 || n > 1 << 16)
        return most;
    return static_cast<int>(n);
}

// The kernels split their work by the count they ask a region for, so it must be the count the
// run-time gives: one inside a parallel region that cannot nest (a caller's own region), or when
// the run-time may adjust team sizes itself (dynamic teams); never past the thread limit.
int count() {
    const int n = current().load(std::memory_order_relaxed);
    if (n < 2)
        return 1;
    if (omp_get_dynamic() || omp_get_active_level() >= omp_get_max_active_levels())
        return 1;
    const int limit = omp_get_thread_limit() - (omp_get_num_threads() - 1);
    return std::max(1, std::min(n, limit));
}

bool set_count(int n) {
    if (n < 1)
        return false;
    current().store(n, std::memory_order_relaxed);
    plan_once(n);
    return true;
}

int available() {
    return omp_get_num_procs();
}

bool waits_sleep() {
    return !waits::active_policy();
}

namespace detail {
std::atomic<bool> trial_running{false};
}

Wait waits_now() {
    current();
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    return w.wait;
}

std::string waits_note() {
    current();
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    std::string how;
    switch (w.wait) {
    case Wait::spin:
        how = "Waiting threads spin " + std::string(waits::spin_count) + " rounds, then sleep";
        break;
    case Wait::short_spin:
        how = "Waiting threads spin " + std::to_string(waits::short_spin_rounds) +
              " rounds, then sleep";
        break;
    case Wait::caller:
        how = "Waiting threads wait";
        break;
    }
    return how + ": " + w.why;
}

bool use_short_spin(bool on) {
    current();
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (w.wait == Wait::caller)
        return false;
    set_wait(w, on ? Wait::short_spin : Wait::spin);
    return w.wait == (on ? Wait::short_spin : Wait::spin);
}

Wait_trial::Wait_trial(Wait start) : next_(start) {}

Wait Wait_trial::step(double seconds) {
    const int end = trial_skip + trial_blocks * trial_block;
    if (done_)
        return next_;
    // The spin of step k of the blocks: the long and the short in turn, a block each.
    const auto block_wait = [](int k) {
        return ((k - trial_skip) / trial_block) % 2 == 0 ? Wait::spin : Wait::short_spin;
    };
    const int k = steps_++;
    if (k >= trial_skip && k < end && (k - trial_skip) % trial_block != 0)
        times_[block_wait(k) == Wait::spin ? 0 : 1].push_back(seconds);
    if (k + 1 < trial_skip)
        return next_;
    if (k + 1 < end)
        return next_ = block_wait(k + 1);
    done_ = true;
    const double spin = median(times_[0]), brief = median(times_[1]);
    summary_ = "the first steps measured " + ms_text(spin) + " ms a step with the long spin, " +
               ms_text(brief) + " ms with the short (medians over " +
               std::to_string(times_[0].size()) + " steps each)";
    return next_ = spin < brief ? Wait::spin : Wait::short_spin;
}

void waits_trial_step(double seconds) {
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (!detail::trial_running.load(std::memory_order_relaxed))
        return;
    const Wait next = w.trial.step(seconds);
    if (next != w.wait)
        set_wait(w, next);
    if (w.trial.done()) {
        detail::trial_running.store(false, std::memory_order_relaxed);
        w.why += "; " + w.trial.summary();
    }
}

} // namespace kestro::threads
