#include "lib/threads.h"
#include "lib/waits/waits.h"
#include "lib/whole_file.h"

#include <dlfcn.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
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
    return read_text("/proc/stat");
}

// The process's threads now (their ticks and last cores).
std::vector<Thread_time> own_threads() {
    static const double hz = static_cast<double>(std::max(sysconf(_SC_CLK_TCK), 1L));
    std::vector<Thread_time> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        Thread_time t;
        if (!read_task_stat(read_text(e.path().string() + "/stat"), t))
            continue;
        if (const double run = schedstat_ticks(read_text(e.path().string() + "/schedstat"), hz);
            run >= 0)
            t.ticks = run;
        out.push_back(t);
    }
    return out;
}

// The ticks of the children the process waited for (/proc/self/stat's cutime and cstime): the
// programs a run starts run on its cores while its own threads wait for them.
long long children_ticks() {
    const std::string text = read_text("/proc/self/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(text.substr(close + 1));
    std::string word;
    long long c = 0, total = 0;
    // Fields after the name: state is field 3; cutime and cstime are fields 16 and 17.
    for (int field = 3; field <= 17 && in >> word; ++field)
        if (field >= 16) {
            const auto [stop, err] = std::from_chars(word.data(), word.data() + word.size(), c);
            if (err != std::errc{} || c < 0)
                return 0;
            total += c;
        }
    return total;
}

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One reading of the cores and of the process's own work on them.
struct Reading {
    std::string stat;
    std::vector<Thread_time> tasks;
    long long children = 0;
    double at = 0;
};

Reading read_now() {
    Reading r;
    r.at = monotonic_seconds();
    r.tasks = own_threads();
    r.children = children_ticks();
    r.stat = read_proc_stat();
    return r;
}

// The view between two readings, the process's own threads and its children taken out.
Core_view view_between(const Reading& a, const Reading& b, const std::vector<int>& cores) {
    auto own = own_ticks_by_core(a.tasks, b.tasks);
    double unplaced = static_cast<double>(std::max(0LL, b.children - a.children));
    for (auto it = own.begin(); it != own.end();) {
        if (!cores.empty() && std::find(cores.begin(), cores.end(), it->first) == cores.end()) {
            unplaced += it->second;
            it = own.erase(it);
        } else {
            ++it;
        }
    }
    return core_view(a.stat, b.stat, cores, own, unplaced);
}

// The process's cores over a short look: threads past the cores that other work leaves free
// share a core with it, every barrier then waits for the slowest of them, and spinning waits take
// time from the threads that still work. The process's own threads are not other work: a
// library's workers that spin for a while after they start (the BLAS pool does, some 100 ms)
// would otherwise read as cores taken.
Core_view look_now(Reading& last) {
    const Reading before = read_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    last = read_now();
    return view_between(before, last, own_cores());
}

// The CPU quota of the process's cgroup, read once (0: none).
double quota_now() {
    static const double q = cpu_quota(read_text("/proc/self/cgroup"), read_text);
    return q;
}

// Runs after libgomp's initialiser (a dependency of this library): libgomp has read the policy
// set for it, and the process's environment goes back to the one it was given.
__attribute__((constructor)) void restore_environment() {
    waits::restore_environment();
}

std::string cores_text(double v);

// The waits: the plan, the trial's step times, the last reading of the cores and the parked team
// that keeps libgomp's spin short.
struct Waits {
    std::mutex lock;
    bool planned = false, have_view = false, have_reading = false;
    bool plan_at_look = false; // the waits wait for the first look over the run's own steps
    Core_view view;
    Reading last;
    int count = 1;
    Wait wait = Wait::spin;
    std::string why = "the run's threads did not wait";
    int looks = 0, switches = 0, trials = 0;
    Follow_state follow;
    // A long spin a trial kept beside other work is tried again then (the gap doubles each time).
    double retrial_at = std::numeric_limits<double>::infinity(), retrial_gap = retrial_after;
    std::string last_trial;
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

std::atomic<double> next_look{std::numeric_limits<double>::infinity()};
// The shortest window of the first look, as long as the look that sleeps.
constexpr double first_window = 0.04;

// The view the process starts from: its parent's, when a run started it for one of its steps
// (the parent's own look covers the same cores), else a look of its own.
void first_view(Waits& w) {
    if (w.have_view)
        return;
    if (const waits::Parent_view p = waits::parent_view(); p.cores > 0) {
        w.view.cores = p.cores;
        w.view.free = p.free;
        w.view.seen = "as the run that started this program saw them";
        w.last = read_now();
    } else {
        w.view = look_now(w.last);
    }
    // A quota's cores beyond it are not there, however idle they read.
    if (const double q = quota_now(); q > 0 && w.view.cores > 0)
        w.view.free = std::min(w.view.free, q);
    w.have_view = w.have_reading = true;
    next_look.store(w.last.at + look_interval, std::memory_order_relaxed);
}

int free_from_look(int most) {
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    first_view(w);
    return free_cores(w.view, most);
}

// Whether `n` more threads can start without an address-space limit (ulimit -v) in the way:
// libgomp ends the process when it cannot start one, so under such a limit no team of ours is
// started at all.
bool threads_can_start() {
    rlimit r{};
    return getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY;
}

// Another OpenMP run-time (one with the __kmpc_ entry points) spins and sleeps by rules of its own.
bool libgomp_runs() {
    return dlsym(RTLD_DEFAULT, "__kmpc_fork_call") == nullptr;
}

// libgomp spins its short count while there are more OpenMP threads than available cores (its
// documented GOMP_SPINCOUNT rule): a team of more threads than the cores, parked by a thread of
// ours, keeps every wait of the process short, and letting it end gives the long spin back.
const char* park(Waits& w, bool on) {
    if (on == (w.parked != nullptr))
        return nullptr;
    if (!on) {
        {
            const std::lock_guard g(w.parked->m);
            w.parked->release = true;
        }
        w.parked->cv.notify_all();
        w.parked.reset();
        return nullptr;
    }
    // A team of ours would take threads from a limit the caller set, or under an address-space
    // limit (ulimit -v) a stack for each of its threads from the memory the job needs.
    if (omp_get_thread_limit() < std::numeric_limits<int>::max())
        return "a team of more threads than OpenMP gives (OMP_THREAD_LIMIT)";
    if (!libgomp_runs())
        return "libgomp, and another OpenMP run-time runs";
    if (!threads_can_start())
        return "threads the address-space limit (ulimit -v) may not leave room for";
    const int n = std::max(waits::cores_at_start(), omp_get_num_procs()) + 1;
    auto parked = std::make_shared<Waits::Parked>();
    auto started = std::make_shared<std::promise<int>>();
    std::future<int> team = started->get_future();
    try {
        std::thread([parked, n, started] {
#pragma omp parallel num_threads(n)
            {
                if (omp_get_thread_num() == 0)
                    started->set_value(omp_get_num_threads());
            }
            std::unique_lock g(parked->m);
            parked->cv.wait(g, [&] { return parked->release; });
        }).detach();
    } catch (const std::system_error&) {
        return "a thread that could not start";
    }
    w.parked = parked;
    if (team.get() == n)
        return nullptr;
    // A smaller team (dynamic teams) may not pass the cores: let it go.
    park(w, false);
    return "a team of more threads than OpenMP gives (dynamic teams)";
}

void set_wait(Waits& w, Wait wait) {
    // The caller's waits, or the short spin set at the start of a program started for a step.
    if (w.wait == Wait::caller || waits::started_for_a_step())
        return;
    if (const char* missing = park(w, wait == Wait::short_spin)) {
        if (w.wait != Wait::spin || w.why.find("the long one is kept") == std::string::npos)
            w.why += "; the short spin needs " + std::string(missing) + ": the long one is kept";
        w.wait = Wait::spin;
        return;
    }
    w.wait = wait;
}

void plan_from_view(Waits& w);

// Chooses the waits for `n` threads, once, the first time the count is above one.
void plan_once(int n) {
    if (n < 2)
        return;
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (w.planned)
        return;
    w.planned = true;
    w.count = n;
    // A count that needed no look (OMP_NUM_THREADS, a caller's) spares the run its 40 ms sleep:
    // its first steps, on the long spin libgomp starts with, are the look's window.
    if (waits::chosen_here() && !w.have_view && !waits::started_for_a_step()) {
        w.last = read_now();
        w.have_reading = w.plan_at_look = true;
        w.why = "libgomp's own: the run ended before its first look at the cores";
        next_look.store(w.last.at + first_window, std::memory_order_relaxed);
        return;
    }
    if (waits::chosen_here())
        first_view(w);
    plan_from_view(w);
}

void plan_from_view(Waits& w) {
    const int n = w.count;
    if (waits::started_for_a_step()) {
        w.wait = Wait::short_spin;
        w.why = "a program started by a run for one of its steps, whose BLAS and OpenMP threads "
                "take turns on the run's cores (" +
                std::to_string(w.view.cores) + " cores, " + cores_text(w.view.free) +
                " free as the run saw them)";
        return;
    }
    const Wait_plan p = plan_waits(n, w.view, waits::chosen_here());
    w.follow = {p.wait == Wait::spin, 0};
    w.why = p.why;
    w.wait = p.wait == Wait::caller ? Wait::caller : Wait::spin;
    set_wait(w, p.wait);
    if (p.measure && w.wait == Wait::short_spin)
        detail::trial_running.store(true, std::memory_order_relaxed);
}

int quota_capped(int most) {
    return quota_threads(quota_now(), most);
}

std::atomic<int>& current() {
    static std::atomic<int> n{[] {
        const int start =
            starting_count(std::getenv("OMP_NUM_THREADS"), quota_capped(omp_get_max_threads()),
                           free_from_look, waits_sleep());
        plan_once(start);
        return start;
    }()};
    return n;
}

void start_trial(Waits& w, Wait first) {
    w.trial = Wait_trial(first);
    set_wait(w, first);
    if (w.wait == first)
        detail::trial_running.store(true, std::memory_order_relaxed);
}

// A later look, from the last reading to now: no sleep, the window is the time since.
void look_again(Waits& w) {
    const Reading now = read_now();
    const double window = now.at - w.last.at;
    Core_view v = view_between(w.last, now, own_cores());
    w.last = now;
    next_look.store(now.at + look_interval, std::memory_order_relaxed);
    if (const double q = quota_now(); q > 0 && v.cores > 0)
        v.free = std::min(v.free, q);
    if (w.plan_at_look) {
        w.plan_at_look = false;
        if (!w.have_view) {
            w.view = v;
            w.view.seen =
                "over the run's first " + std::to_string(std::lround(1e3 * window)) + " ms";
            w.have_view = true;
        }
        plan_from_view(w);
        return;
    }
    if (v.cores < 1)
        return;
    w.view = v;
    ++w.looks;
    if (w.wait == Wait::caller || !w.planned || waits::started_for_a_step())
        return;
    const Wait before = w.wait;
    switch (follow_waits(w.count, v, w.follow)) {
    case Follow::keep:
        // The long spin a trial kept beside other work, tried again from its own steady steps.
        if (!waits_trial_running() && w.wait == Wait::spin && !w.follow.cores_free &&
            now.at >= w.retrial_at) {
            ++w.trials;
            w.retrial_at = std::numeric_limits<double>::infinity();
            start_trial(w, Wait::spin);
        }
        return;
    case Follow::long_spin:
        detail::trial_running.store(false, std::memory_order_relaxed);
        w.retrial_at = std::numeric_limits<double>::infinity();
        w.retrial_gap = retrial_after;
        set_wait(w, Wait::spin);
        break;
    case Follow::new_trial:
        w.retrial_gap = retrial_after;
        if (waits_trial_running())
            return;
        ++w.trials;
        start_trial(w, Wait::short_spin);
        break;
    }
    w.switches += w.wait != before ? 1 : 0;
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

bool read_task_stat(std::string_view text, Thread_time& out) {
    // "<id> (<name>) <state> ...": the name may hold blanks and parentheses, so the fields are
    // counted after its last ")"; utime and stime are fields 14 and 15, the core field 39.
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    long long id = 0;
    if (const auto [stop, err] = std::from_chars(text.data(), text.data() + open, id);
        err != std::errc{} || stop != text.data() + open || id < 1)
        return false;
    std::string_view rest = text.substr(close + 1);
    long long utime = -1, stime = -1, core = -1;
    for (int field = 3; field <= 39; ++field) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            return false;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        long long* into = field == 14   ? &utime
                          : field == 15 ? &stime
                          : field == 39 ? &core
                                        : nullptr;
        if (into == nullptr)
            continue;
        const auto [stop, err] = std::from_chars(word.data(), word.data() + word.size(), *into);
        if (err != std::errc{} || stop != word.data() + word.size() || *into < 0 ||
            *into > 1LL << 53)
            return false;
    }
    if (core >= CPU_SETSIZE)
        return false;
    out = {id, static_cast<int>(core), static_cast<double>(utime + stime)};
    return true;
}

double schedstat_ticks(std::string_view text, double hz) {
    const auto end = text.find(' ');
    if (end == std::string_view::npos || end == 0 || !(hz > 0))
        return -1;
    long long ns = 0;
    const auto [stop, err] = std::from_chars(text.data(), text.data() + end, ns);
    if (err != std::errc{} || stop != text.data() + end || ns < 0)
        return -1;
    return static_cast<double>(ns) * hz * 1e-9;
}

std::map<int, double> own_ticks_by_core(const std::vector<Thread_time>& before,
                                        const std::vector<Thread_time>& after) {
    std::map<long long, double> was;
    for (const Thread_time& t : before)
        was[t.id] = t.ticks;
    std::map<int, double> out;
    for (const Thread_time& t : after) {
        const auto b = was.find(t.id);
        const double d = t.ticks - (b == was.end() ? 0.0 : b->second);
        if (d > 0 && t.core >= 0)
            out[t.core] += d;
    }
    return out;
}

Core_view core_view(std::string_view before, std::string_view after, const std::vector<int>& cores,
                    const std::map<int, double>& own, double unplaced) {
    const auto t0 = core_ticks(before), t1 = core_ticks(after);
    struct Core {
        double total, idle, own;
    };
    std::vector<Core> seen;
    for (const auto& [core, b] : t0) {
        const auto a = t1.find(core);
        if (a == t1.end() ||
            (!cores.empty() && std::find(cores.begin(), cores.end(), core) == cores.end()))
            continue;
        const auto mine = own.find(core);
        const double total = static_cast<double>(a->second.total - b.total);
        const double idle =
            std::clamp(static_cast<double>(a->second.free - b.free), 0.0, std::max(total, 0.0));
        double o = mine == own.end() || !(mine->second > 0) ? 0.0 : mine->second;
        // What a core cannot hold of its own ticks ran elsewhere.
        const double room = std::max(total - idle, 0.0);
        if (o > room) {
            unplaced += o - room;
            o = room;
        }
        seen.push_back({total, idle, o});
    }
    // Ticks of no core (threads that moved, children) go to the cores with other work left, in
    // proportion to it.
    double other = 0;
    for (const Core& c : seen)
        other += std::max(c.total - c.idle - c.own, 0.0);
    if (other > 0 && unplaced > 0) {
        const double part = std::min(unplaced / other, 1.0);
        for (Core& c : seen)
            c.own += part * std::max(c.total - c.idle - c.own, 0.0);
    }
    Core_view v;
    v.cores = static_cast<int>(seen.size());
    for (const Core& c : seen) {
        // A tickless idle core may have no ticks in the window.
        if (c.total <= 0) {
            v.free += 1.0;
            continue;
        }
        const double rest = std::max(c.total - c.idle - c.own, 0.0);
        // Own work took idle time and other work's in the shares the rest of the core shows:
        // on a core that other work keeps busy, the process's threads took that work's turns.
        // Other work that wants the core gets as many turns as a thread of ours, and took what
        // it wanted where it got far fewer: the own threads displaced other work's time only in
        // the measure of the turns it got against theirs, the rest of theirs was idle time.
        const double held = c.own > 0 ? std::min(rest / c.own, 1.0) : 0.0;
        const double took_idle = c.idle + rest > 0
                                     ? c.own - std::min(c.own * rest / (c.idle + rest), rest * held)
                                     : c.own;
        v.free += std::clamp((c.idle + took_idle) / c.total, 0.0, 1.0);
    }
    return v;
}

double quota_of_cpu_max(std::string_view cpu_max) {
    std::istringstream in{std::string(cpu_max)};
    std::string quota, period;
    if (!(in >> quota) || quota == "max")
        return 0;
    if (!(in >> period))
        period = "100000";
    return quota_of_cfs(quota, period);
}

double quota_of_cfs(std::string_view quota_us, std::string_view period_us) {
    const auto number = [](std::string_view t, long long& v) {
        while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
            t.remove_suffix(1);
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        const auto [stop, err] = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && err == std::errc{} && stop == t.data() + t.size();
    };
    long long q = 0, p = 0;
    if (!number(quota_us, q) || !number(period_us, p) || q <= 0 || p <= 0)
        return 0;
    return static_cast<double>(q) / static_cast<double>(p);
}

double cpu_quota(std::string_view proc_self_cgroup,
                 const std::function<std::string(const std::string&)>& read) {
    double least = 0;
    const auto take = [&](double q) {
        if (q > 0 && (least == 0 || q < least))
            least = q;
    };
    std::istringstream in{std::string(proc_self_cgroup)};
    std::string line;
    while (std::getline(in, line)) {
        // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1).
        const auto c1 = line.find(':'), c2 = line.find(':', c1 == std::string::npos ? 0 : c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos)
            continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        std::string path = line.substr(c2 + 1);
        if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos)
            continue;
        bool v1 = false;
        std::istringstream names(controllers);
        for (std::string n; std::getline(names, n, ',');)
            v1 = v1 || n == "cpu";
        if (!controllers.empty() && !v1)
            continue;
        // The cgroup and each parent up to the mount's root: the tightest quota holds. Inside a
        // container the path may name the host's view, and the mount is the cgroup itself.
        for (;;) {
            const std::string dir = path == "/" ? "" : path;
            if (controllers.empty()) {
                take(quota_of_cpu_max(read("/sys/fs/cgroup" + dir + "/cpu.max")));
            } else {
                for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
                    take(quota_of_cfs(read(std::string(mount) + dir + "/cpu.cfs_quota_us"),
                                      read(std::string(mount) + dir + "/cpu.cfs_period_us")));
            }
            if (path == "/")
                break;
            const auto slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

int quota_threads(double quota, int most) {
    most = std::max(most, 1);
    if (!(quota > 0) || !std::isfinite(quota))
        return most;
    return std::clamp(static_cast<int>(std::floor(std::min(quota, 1e6) + 0.25)), 1, most);
}

std::vector<int> own_cores() {
    return waits::affinity_cores();
}

std::string view_setting(long pid, const Core_view& view, const std::vector<int>& list) {
    return waits::view_setting(pid, view.cores, view.free, list);
}

bool read_view_setting(std::string_view text, long parent, const std::vector<int>& cores,
                       Core_view& out) {
    waits::Parent_view p;
    if (!waits::read_view_setting(text, parent, cores, p))
        return false;
    out.cores = p.cores;
    out.free = p.free;
    return true;
}

std::string child_view_setting() {
    // The count first: where it needs a look, that look is the view handed on.
    (void)count();
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (!w.have_view) {
        // The count was given: no look of 40 ms for a program that may need none. The run's
        // steps since its first reading are the window; before it has one, a reading now makes
        // the next program's.
        const Reading now = read_now();
        if (!w.have_reading || now.at - w.last.at < first_window) {
            if (!w.have_reading) {
                w.last = now;
                w.have_reading = true;
            }
            return {};
        }
        Core_view v = view_between(w.last, now, own_cores());
        if (v.cores < 1)
            return {};
        if (const double q = quota_now(); q > 0)
            v.free = std::min(v.free, q);
        v.seen = "over the run's first " + std::to_string(std::lround(1e3 * (now.at - w.last.at))) +
                 " ms";
        return std::string(view_variable) + "=" +
               view_setting(static_cast<long>(getpid()), v, own_cores());
    }
    if (w.view.cores < 1)
        return {};
    return std::string(view_variable) + "=" +
           view_setting(static_cast<long>(getpid()), w.view, own_cores());
}

Follow follow_waits(int count, const Core_view& view, Follow_state& state) {
    if (view.cores < 1)
        return Follow::keep;
    const bool free = view.free >= count - 0.5, taken = view.free < count - 1.5;
    if (!free && !taken)
        return Follow::keep;
    if (free == state.cores_free) {
        state.against = 0;
        return Follow::keep;
    }
    if (++state.against < looks_to_switch)
        return Follow::keep;
    state = {free, 0};
    return free ? Follow::long_spin : Follow::new_trial;
}

void step_done(double seconds) {
    if (seconds >= 0 && waits_trial_running())
        waits_trial_step(seconds);
    // A run on one thread never looked, and reads no clock here.
    const double due = next_look.load(std::memory_order_relaxed);
    if (std::isinf(due) || monotonic_seconds() < due)
        return;
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (w.have_reading && monotonic_seconds() >= next_look.load(std::memory_order_relaxed))
        look_again(w);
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
                             cores_text(view.free) + " free " + view.seen + " for its " + n;
    // A thread per free core: a spin catches the next stage, and takes no one's time.
    if (view.free >= count - 0.5)
        return {Wait::spin, false, seen};
    // Other work holds a core or more that the threads need: a spinning thread there takes the
    // time of one still working where the work comes and goes (builds, tests), but keeps its core
    // beside a loop that keeps its own; the first steps tell.
    if (view.free < count - 1.5)
        return {Wait::short_spin, true,
                seen + ": other work shares them, so the first steps decide"};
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
    // Later looks weigh the cores against the count the threads now have.
    Waits& w = waits_state();
    const std::lock_guard g(w.lock);
    if (w.planned && n > 1)
        w.count = n;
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
    std::string later;
    if (w.looks > 0 && w.wait != Wait::caller)
        later = "; looked at again " + std::to_string(w.looks) + " times as the run went on (" +
                cores_text(w.view.free) + " free the last time), the waits switched " +
                std::to_string(w.switches) + " times" +
                (w.trials > 0
                     ? ", " + std::to_string(w.trials) + " later trials (the last: " +
                           (w.last_trial.empty() ? std::string("not done") : w.last_trial) + ")"
                     : std::string());
    return how + ": " + w.why + later;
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

Wait_trial::Wait_trial(Wait start) : next_(start), start_(start) {}

Wait Wait_trial::step(double seconds) {
    const int end = trial_skip + trial_blocks * trial_block;
    if (done_)
        return next_;
    // The spin of step k of the blocks: the starting spin and the other in turn, a block each.
    const Wait first = start_, other = start_ == Wait::spin ? Wait::short_spin : Wait::spin;
    const auto block_wait = [&](int k) {
        return ((k - trial_skip) / trial_block) % 2 == 0 ? first : other;
    };
    const int k = steps_++;
    if (k >= trial_skip && k < end && (k - trial_skip) % trial_block != 0)
        times_[block_wait(k) == Wait::spin ? 0 : 1].push_back(seconds);
    if (k + 1 < trial_skip)
        return next_;
    // Two steps of each that tell the spins clearly apart end the trial: the slower spin's
    // steps are its cost, and beside other work one may take three times the other's.
    const double a = median(times_[0]), b = median(times_[1]);
    const bool clear = times_[0].size() >= 2 && times_[1].size() >= 2 &&
                       std::max(a, b) > trial_clear * std::min(a, b);
    // After a block of each, only spins within a few per cent of each other go on.
    const bool apart =
        k + 1 >= trial_skip + 2 * trial_block && std::max(a, b) > trial_close * std::min(a, b);
    if (k + 1 < end && !clear && !apart)
        return next_ = block_wait(k + 1);
    done_ = true;
    summary_ = "the steps measured " + ms_text(a) + " ms a step with the long spin, " + ms_text(b) +
               " ms with the short (medians over " + std::to_string(times_[0].size()) + " and " +
               std::to_string(times_[1].size()) + " steps)";
    return next_ = a < b ? Wait::spin : Wait::short_spin;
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
        // Beside other work, the long spin's first steps after the short spin's run on the turns
        // the sleeping threads saved: a verdict for it is checked again later.
        if (next == Wait::spin && !w.follow.cores_free) {
            w.retrial_at = monotonic_seconds() + w.retrial_gap;
            w.retrial_gap *= 2;
        } else {
            w.retrial_at = std::numeric_limits<double>::infinity();
        }
        if (w.trials == 0)
            w.why += "; " + w.trial.summary();
        else
            w.last_trial = w.trial.summary();
    }
}

std::string read_text(const std::string& path) {
    std::string text;
    read_whole_file(path, text);
    return text;
}

} // namespace kestro::threads
