#include "lib/threads.h"
#include "lib/waits/waits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

TEST(Threads, CountStartsFromTheEnvironmentAndRefusesLessThanOne) {
    // ctest runs every test with OMP_NUM_THREADS=1.
    const int start = kestro::threads::count();
    EXPECT_GE(start, 1);
    EXPECT_GE(kestro::threads::available(), 1);
    EXPECT_TRUE(kestro::threads::set_count(3));
    EXPECT_EQ(kestro::threads::count(), 3);
    for (int bad : {0, -1}) {
        EXPECT_FALSE(kestro::threads::set_count(bad)) << bad;
        EXPECT_EQ(kestro::threads::count(), 3) << bad;
    }
    kestro::threads::set_count(start);
}

TEST(Threads, LoopsTakeOneThreadOrTheWholeCount) {
    // A team smaller than the last one would end threads that the next full team starts again.
    const int start = kestro::threads::count();
    ASSERT_TRUE(kestro::threads::set_count(8));
    struct Case {
        long long n, least;
        int want;
    };
    for (const Case& c : {Case{0, 16, 1}, Case{31, 16, 1}, Case{32, 16, 8}, Case{100, 16, 8},
                          Case{1000000, 16, 8}, Case{1, 0, 1}, Case{2, 0, 8}})
        EXPECT_EQ(kestro::threads::for_items(c.n, c.least), c.want) << c.n << " by " << c.least;
    ASSERT_TRUE(kestro::threads::set_count(1));
    EXPECT_EQ(kestro::threads::for_items(1000000, 16), 1);
    kestro::threads::set_count(start);
}

namespace {

// A /proc/stat reading of two cores given each core's (taken, idle, iowait) ticks; the first line
// is the machine's total, which the count must not take for a core.
std::string stat_text(const std::vector<std::array<long long, 3>>& cores) {
    long long taken = 0, idle = 0, wait = 0;
    std::string lines;
    for (std::size_t c = 0; c < cores.size(); ++c) {
        const auto [t, i, w] = cores[c];
        taken += t, idle += i, wait += w;
        // user nice system idle iowait irq softirq steal guest guest_nice
        lines += "cpu" + std::to_string(c) + " " + std::to_string(t / 2) + " " +
                 std::to_string(t - t / 2 - 1) + " 1 " + std::to_string(i) + " " +
                 std::to_string(w) + " 0 0 0 0 0\n";
    }
    return "cpu  " + std::to_string(taken) + " 0 0 " + std::to_string(idle) + " " +
           std::to_string(wait) + " 0 0 0 0 0\n" + lines + "intr 12345 6 7\nctxt 999\n";
}

} // namespace

TEST(Threads, DefaultCountIsTheCoresOtherWorkLeavesFree) {
    // Four cores, 100 ticks each between the readings.
    const std::string before =
        stat_text({{1000, 5000, 0}, {1000, 5000, 0}, {1000, 5000, 0}, {1000, 5000, 0}});
    struct Case {
        const char* name;
        std::vector<std::array<long long, 3>> after;
        std::vector<int> cores;
        int most, want;
    };
    const std::vector<Case> cases = {
        {"idle machine",
         {{1000, 5100, 0}, {1000, 5100, 0}, {1000, 5100, 0}, {1000, 5100, 0}},
         {},
         4,
         4},
        {"capped by the OpenMP count",
         {{1000, 5100, 0}, {1000, 5100, 0}, {1000, 5100, 0}, {1000, 5100, 0}},
         {},
         3,
         3},
        {"two cores busy",
         {{1100, 5000, 0}, {1000, 5100, 0}, {1100, 5000, 0}, {1000, 5100, 0}},
         {},
         4,
         2},
        {"every core busy",
         {{1100, 5000, 0}, {1100, 5000, 0}, {1100, 5000, 0}, {1100, 5000, 0}},
         {},
         4,
         1},
        {"I/O wait is free",
         {{1000, 5050, 50}, {1000, 5000, 100}, {1100, 5000, 0}, {1100, 5000, 0}},
         {},
         4,
         2},
        // Four cores half busy make two free ones.
        {"shares add up",
         {{1050, 5050, 0}, {1050, 5050, 0}, {1050, 5050, 0}, {1050, 5050, 0}},
         {},
         4,
         2},
        {"three quarters of a core count whole",
         {{1000, 5100, 0}, {1000, 5100, 0}, {1020, 5080, 0}, {1100, 5000, 0}},
         {},
         4,
         3},
        {"less does not",
         {{1000, 5100, 0}, {1000, 5100, 0}, {1030, 5070, 0}, {1100, 5000, 0}},
         {},
         4,
         2},
        {"only the process's own cores",
         {{1100, 5000, 0}, {1000, 5100, 0}, {1000, 5100, 0}, {1100, 5000, 0}},
         {0, 3},
         4,
         1},
        {"own cores free",
         {{1100, 5000, 0}, {1000, 5100, 0}, {1000, 5100, 0}, {1100, 5000, 0}},
         {1, 2},
         4,
         2},
        {"a core without ticks is idle",
         {{1000, 5000, 0}, {1000, 5100, 0}, {1100, 5000, 0}, {1100, 5000, 0}},
         {},
         4,
         2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kestro::threads::free_cores(before, stat_text(c.after), c.cores, c.most), c.want)
            << c.name;
    // Readings without the cores asked for, or unreadable, leave OpenMP's own count.
    for (const char* text :
         {"", "cpu  1 2 3 4\n", "cpu0 1 2\n", "cpuX 1 2 3 4 5\n", "cpu0 -5 1 1 1\n",
          "cpu0 1 2 3 4 99999999999999999999\n", "cpu0 1 2 3 4x 5\n"})
        EXPECT_EQ(kestro::threads::free_cores(text, text, {}, 6), 6) << text;
    EXPECT_EQ(kestro::threads::free_cores(before, before, {7}, 6), 6);
}

TEST(Threads, CallersCountIsKeptWhateverTheMachineFrees) {
    // The free-core rule is asked only when OMP_NUM_THREADS is unset or empty; with sleeping
    // waits it gives at least a quarter of the cores.
    static int asked = 0;
    auto two_free = +[](int) {
        ++asked;
        return 2;
    };
    struct Case {
        const char* env;
        bool sleeping;
        int want, asks;
    };
    for (const Case& c :
         {Case{nullptr, true, 4, 1}, Case{"", true, 4, 1}, Case{nullptr, false, 2, 1},
          Case{"", false, 2, 1}, Case{"12", true, 12, 0}, Case{"1", true, 1, 0},
          Case{"1", false, 1, 0}, Case{"40", true, 40, 0}, Case{"4,2", true, 4, 0},
          Case{"none", true, 15, 0}, Case{"0", true, 15, 0}, Case{"-3", true, 15, 0}}) {
        asked = 0;
        const std::string name = std::string(c.env ? c.env : "unset") +
                                 (c.sleeping ? ", sleeping waits" : ", spinning waits");
        EXPECT_EQ(kestro::threads::starting_count(c.env, 15, two_free, c.sleeping), c.want) << name;
        EXPECT_EQ(asked, c.asks) << name;
    }
    // Never less than one nor more than OpenMP's own count.
    struct Bound {
        int most, free;
        bool sleeping;
        int want;
    };
    for (const Bound& b : {Bound{15, 0, false, 1}, Bound{15, 0, true, 4}, Bound{4, 9, true, 4},
                           Bound{4, 9, false, 4}, Bound{1, 0, true, 1}, Bound{2, 0, true, 1},
                           Bound{15, 12, true, 12}, Bound{16, 1, true, 4}, Bound{3, 0, true, 1}}) {
        static int free_cores = 0;
        free_cores = b.free;
        EXPECT_EQ(kestro::threads::starting_count(
                      nullptr, b.most, +[](int) { return free_cores; }, b.sleeping),
                  b.want)
            << b.most << " cores, " << b.free << " free";
    }
}

TEST(Threads, WaitsFollowWhatOtherWorkDoesOnTheRunsOwnCores) {
    // Eight cores of a fifteen-core machine, 100 ticks each between the readings: the machine's
    // other cores (8 .. 14) are busy whatever the run's cores do, as beside jobs pinned elsewhere.
    using kestro::threads::Wait;
    const auto reading = [](int taken_on_own, long long idle_of_taken) {
        std::vector<std::array<long long, 3>> cores;
        for (int c = 0; c < 15; ++c) {
            const bool busy = c >= 8 || c < taken_on_own;
            const long long idle = c >= 8 ? 0 : busy ? idle_of_taken : 100;
            cores.push_back({5000 + (100 - idle), 5000 + idle, 0});
        }
        return stat_text(cores);
    };
    const std::string before =
        stat_text(std::vector<std::array<long long, 3>>(15, {5000, 5000, 0}));
    const std::vector<int> own = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* name;
        int taken;      // of the run's cores, the first `taken` run other work
        long long idle; // ticks those keep idle, of 100
        int threads;
        Wait wait;
        bool measure;
    };
    for (const Case& c : {
             Case{"free cores beside busy ones", 0, 0, 8, Wait::spin, false},
             Case{"fewer threads than free cores", 3, 0, 4, Wait::spin, false},
             Case{"one thread per free core", 3, 0, 5, Wait::spin, false},
             Case{"a core short", 1, 0, 8, Wait::short_spin, true},
             Case{"half a core short", 1, 40, 8, Wait::short_spin, true},
             Case{"two cores short", 2, 0, 8, Wait::short_spin, true},
             Case{"every core shared", 8, 0, 8, Wait::short_spin, true},
             Case{"every core shared, two threads", 8, 0, 2, Wait::short_spin, true},
         }) {
        const auto view = kestro::threads::core_view(before, reading(c.taken, c.idle), own);
        EXPECT_EQ(view.cores, 8) << c.name;
        const auto plan = kestro::threads::plan_waits(c.threads, view, true);
        EXPECT_EQ(plan.wait, c.wait) << c.name;
        EXPECT_EQ(plan.measure, c.measure) << c.name;
        EXPECT_NE(plan.why.find("cores were"), std::string::npos) << c.name << ": " << plan.why;
    }
    // The whole machine as the view (no mask): seven busy cores leave eight for eight threads.
    const auto all = kestro::threads::core_view(before, reading(0, 0), {});
    EXPECT_EQ(all.cores, 15);
    EXPECT_EQ(kestro::threads::plan_waits(8, all, true).wait, Wait::spin);
    EXPECT_EQ(kestro::threads::plan_waits(9, all, true).wait, Wait::short_spin);
    // A reading without the run's cores tells nothing: the first steps decide.
    const auto none = kestro::threads::core_view("", "", own);
    EXPECT_EQ(none.cores, 0);
    EXPECT_TRUE(kestro::threads::plan_waits(8, none, true).measure);
    // The caller's policy is kept, whatever the cores do.
    const auto caller = kestro::threads::plan_waits(
        8, kestro::threads::core_view(before, reading(8, 0), own), false);
    EXPECT_EQ(caller.wait, Wait::caller);
    EXPECT_FALSE(caller.measure);
}

TEST(Threads, OwnWorkIsPlacedOnItsCoresBeforeOtherWorkIsCounted) {
    // Eight cores, 100 ticks each in the window. Each core: its taken ticks as /proc/stat counts
    // them (other work and the process's own), its idle ticks, and the process's own ticks placed
    // there (by the core its threads ran on last); `unplaced` own ticks of no core (threads that
    // moved, children).
    struct Core {
        long long taken, idle, own;
    };
    struct Case {
        const char* name;
        std::vector<Core> cores;
        double unplaced, free;
        int threads_free;
    };
    const auto same = [](Core c) { return std::vector<Core>(8, c); };
    std::vector<Core> blas_idle = same({0, 100, 0});
    for (int c = 0; c < 7; ++c)
        blas_idle[c] = {100, 0, 100};
    std::vector<Core> blas_busy = same({100, 0, 0});
    for (int c = 0; c < 7; ++c)
        blas_busy[c] = {100, 0, 50};
    // A thread that ran on core 0 and last on core 1.
    std::vector<Core> moved = same({60, 40, 60});
    moved[0] = {60, 40, 0}, moved[1] = {60, 40, 120};
    for (const Case& c : {
             Case{"idle machine", same({0, 100, 0}), 0, 8.0, 8},
             Case{"the run's own threads on idle cores", same({60, 40, 60}), 0, 8.0, 8},
             // A BLAS pool that spins through the look took idle time.
             Case{"seven own workers spinning on idle cores", blas_idle, 0, 8.0, 8},
             // Eight busy cores, the run's seven workers getting half of seven: other work's
             // time, not idle time, so nothing is free.
             Case{"seven own workers taking turns with other work", blas_busy, 0, 0.0, 1},
             Case{"a busy loop on each core beside the run", same({95, 5, 45}), 0,
                  8 * (5 + 45 * 5.0 / 55) / 100, 1},
             Case{"half a core idle, a third of it own", same({70, 30, 40}), 0, 8 * 0.5, 4},
             // Own ticks a core cannot hold ran where other work seems left.
             Case{"a thread that moved at the end", moved, 0, 8.0, 8},
             Case{"a child's ticks on the run's cores", same({60, 40, 0}), 8 * 60, 8.0, 8},
             Case{"a child's ticks beside other work", same({60, 40, 0}), 8 * 30,
                  8 * (40 + 30 * 40.0 / 70) / 100, 4},
             // The run's threads keep their cores busy; a tick or two of the kernel's own work
             // is all the rest, and took no more of their time than it had.
             Case{"the run's busy threads beside a trace of other work", same({100, 0, 98}), 0,
                  8 * (98 - 2.0 * 2 / 98) / 100, 8},
             Case{"the run's threads, a trace of other work and a little idle", same({97, 3, 95}),
                  0, 8 * (3 + 95 - 2.0 * 2 / 95) / 100, 8},
         }) {
        std::vector<std::array<long long, 3>> before(8, {5000, 5000, 0}), after;
        std::map<int, double> own;
        for (std::size_t k = 0; k < c.cores.size(); ++k) {
            const Core& core = c.cores[k];
            after.push_back({5000 + core.taken, 5000 + core.idle, 0});
            if (core.own > 0)
                own[static_cast<int>(k)] = static_cast<double>(core.own);
        }
        const auto view =
            kestro::threads::core_view(stat_text(before), stat_text(after), {}, own, c.unplaced);
        EXPECT_EQ(view.cores, 8) << c.name;
        EXPECT_NEAR(view.free, c.free, 1e-9) << c.name;
        EXPECT_EQ(kestro::threads::free_cores(view, 8), c.threads_free) << c.name;
    }
}

TEST(Threads, ThreadTimesComeFromTheirStatLines) {
    // Fields after the name: state, ppid, ... utime (14), stime (15), ... processor (39).
    const auto line = [](const std::string& head, long long utime, long long stime, int core) {
        std::string s = head + " S";
        for (int f = 4; f <= 13; ++f)
            s += " " + std::to_string(f);
        s += " " + std::to_string(utime) + " " + std::to_string(stime);
        for (int f = 16; f <= 38; ++f)
            s += " " + std::to_string(f);
        return s + " " + std::to_string(core) + " 0 0 0 0 0\n";
    };
    kestro::threads::Thread_time t;
    ASSERT_TRUE(kestro::threads::read_task_stat(line("4242 (kestro)", 120, 30, 5), t));
    EXPECT_EQ(t.id, 4242);
    EXPECT_EQ(t.ticks, 150);
    EXPECT_EQ(t.core, 5);
    // A name may hold blanks and parentheses.
    ASSERT_TRUE(kestro::threads::read_task_stat(line("7 (a) b (c)", 1, 2, 3), t));
    EXPECT_EQ(t.ticks, 3);
    EXPECT_EQ(t.core, 3);
    for (const std::string& bad :
         {std::string(""), std::string("12 (x) S 1 2 3"), line("x (kestro)", 1, 1, 1),
          line("5 kestro", 1, 1, 1), line("5 (k)", -1, 1, 1), line("5 (k)", 1, 1, 99999)})
        EXPECT_FALSE(kestro::threads::read_task_stat(bad, t)) << bad;
    // The schedstat file's run time, in ticks of 100 a second.
    EXPECT_NEAR(kestro::threads::schedstat_ticks("1234567890 55 12\n", 100), 123.456789, 1e-9);
    for (const char* bad : {"", "x 1 2", "-5 1 2", "12"})
        EXPECT_LT(kestro::threads::schedstat_ticks(bad, 100), 0) << bad;
    // Threads are matched by id: one new in the second sample counts whole, one that ended is
    // lost, and each goes to the core it ran on last.
    using T = kestro::threads::Thread_time;
    const auto own = kestro::threads::own_ticks_by_core({T{1, 0, 100}, T{2, 1, 50}, T{3, 2, 9}},
                                                        {T{1, 3, 160}, T{2, 1, 50}, T{4, 3, 7}});
    EXPECT_EQ(own, (std::map<int, double>{{3, 67.0}}));
}

// A file that opens but whose reading fails gives an empty text, as one that is gone: a task of
// /proc/self/task may end between the two (ESRCH); a folder fails its read alike (EISDIR). The
// process's own task files, read while threads start and end, never stop the reader.
TEST(Threads, FilesWhoseReadingFailsGiveNoText) {
    namespace th = kestro::threads;
    const std::string folder = ::testing::TempDir() + "read_text_folder";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(th::read_text(folder), "");
    EXPECT_EQ(th::read_text(folder + "/none"), "");
    const std::string file = folder + "/text";
    std::ofstream(file) << "cpu0 1 2 3\n";
    EXPECT_EQ(th::read_text(file), "cpu0 1 2 3\n");
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load())
            std::thread([] {}).join();
    });
    for (int round = 0; round < 200; ++round) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            th::read_text(e.path().string() + "/stat");
            th::read_text(e.path().string() + "/schedstat");
        }
    }
    stop = true;
    churn.join();
    std::filesystem::remove_all(folder);
}

TEST(Threads, CountStaysWithinTheCpuQuota) {
    namespace th = kestro::threads;
    // cgroup v2 and v1 files by path; a parent's quota may be the tighter one.
    const std::map<std::string, std::string> files = {
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"},
        {"/sys/fs/cgroup/job/step/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/wide/cpu.max", "1500000 100000\n"},
        {"/sys/fs/cgroup/wide/narrow/cpu.max", "150000 100000\n"},
        {"/sys/fs/cgroup/odd/cpu.max", "lots 100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "300000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/free/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/free/cpu.cfs_period_us", "100000\n"},
    };
    const auto read = [&](const std::string& path) {
        const auto f = files.find(path);
        return f == files.end() ? std::string() : f->second;
    };
    struct Case {
        const char* name;
        const char* cgroup;
        double quota;
        int threads; // of 15
    };
    for (const Case& c : {
             Case{"no quota", "0::/\n", 0, 15},
             Case{"a container's --cpus 2", "0::/job\n", 2, 2},
             Case{"the parent's quota holds", "0::/job/step\n", 2, 2},
             Case{"the tighter of two", "0::/wide/narrow\n", 1.5, 1},
             Case{"an unreadable quota is none", "0::/odd\n", 0, 15},
             Case{"cgroup v1", "12:cpu,cpuacct:/batch\n3:memory:/batch\n", 3, 3},
             Case{"cgroup v1 without a quota", "12:cpu,cpuacct:/free\n", 0, 15},
             Case{"no cgroup", "", 0, 15},
             Case{"a path that climbs out", "0::/../job\n", 0, 15},
         }) {
        EXPECT_NEAR(th::cpu_quota(c.cgroup, read), c.quota, 1e-12) << c.name;
        EXPECT_EQ(th::quota_threads(th::cpu_quota(c.cgroup, read), 15), c.threads) << c.name;
    }
    struct Quota {
        double quota;
        int most, want;
    };
    for (const Quota& q : {Quota{2.0, 15, 2}, Quota{1.8, 15, 2}, Quota{1.7, 15, 1},
                           Quota{0.2, 15, 1}, Quota{40, 15, 15}, Quota{0, 15, 15}, Quota{-1, 4, 4}})
        EXPECT_EQ(th::quota_threads(q.quota, q.most), q.want) << q.quota << " of " << q.most;
    // The quota's cores stand for the machine's: all of them where they are free, never more,
    // and the free ones where other work takes the rest (a quarter of two is less than one).
    EXPECT_EQ(th::starting_count(
                  nullptr, th::quota_threads(2.0, 15), +[](int) { return 1; }, true),
              1);
    EXPECT_EQ(th::starting_count(
                  nullptr, th::quota_threads(2.0, 15), +[](int m) { return m; }, true),
              2);
    // A caller's count is kept.
    EXPECT_EQ(th::starting_count("6", th::quota_threads(2.0, 15), nullptr, true), 6);
    for (const char* text : {"200000", "0 100000", "100000 0", "-5 100000", "1e5 100000", ""})
        EXPECT_EQ(th::quota_of_cpu_max(text), text == std::string("200000") ? 2.0 : 0.0) << text;
}

// A run whose count was given takes no look of its own for the programs it starts: the first
// gets no view (a look would have given one), a later one what the run's time since showed.
// In a fresh process, whose count no other test asked for.
TEST(ThreadsDeathTest, ARunWhoseCountWasGivenHandsOnItsOwnStepsNotALook) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OMP_NUM_THREADS", "1", 1);
            const std::string first = kestro::threads::child_view_setting();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const std::string later = kestro::threads::child_view_setting();
            const std::string mine =
                std::string(kestro::threads::view_variable) + "=" + std::to_string(getpid()) + " ";
            std::_Exit(first.empty() && later.starts_with(mine) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Threads, ProgramsARunStartsTakeItsView) {
    namespace th = kestro::threads;
    th::Core_view v;
    v.cores = 8;
    v.free = 2.5;
    const std::vector<int> eight = {0, 1, 2, 3, 8, 9, 10, 12};
    const std::string text = th::view_setting(4321, v, eight);
    EXPECT_EQ(text, "4321 8 2.500 0-3,8-10,12");
    th::Core_view got;
    ASSERT_TRUE(th::read_view_setting(text, 4321, eight, got)) << text;
    EXPECT_EQ(got.cores, 8);
    EXPECT_NEAR(got.free, 2.5, 1e-9);
    // Only from the parent, over the very cores the child has, with a share in range.
    const std::vector<int> other_eight = {0, 1, 2, 3, 4, 5, 6, 7}, four = {0, 1, 2, 3}, one = {3};
    struct Bad {
        const char* name;
        std::string text;
        long parent;
        std::vector<int> cores;
    };
    for (const Bad& b :
         {Bad{"another process's", text, 4322, eight}, Bad{"fewer cores", text, 4321, four},
          Bad{"as many other cores", text, 4321, other_eight},
          Bad{"a 999-core view on one core", "4321 999 999 3", 4321, one},
          Bad{"more free than cores", "4321 8 8.5 0-7", 4321, other_eight},
          Bad{"negative", "4321 8 -1 0-7", 4321, other_eight},
          Bad{"not a number", "4321 8 nan 0-7", 4321, other_eight},
          Bad{"inf", "4321 8 inf 0-7", 4321, other_eight}, Bad{"no cores", "4321 0 0 0", 4321, {}},
          Bad{"without its cores", "4321 8 1", 4321, other_eight},
          Bad{"long", "4321 8 1 0-7 2", 4321, other_eight},
          Bad{"the pid and garbage", "4321 garbage", 4321, other_eight},
          Bad{"words", "me 8 1 0-7", 4321, other_eight}, Bad{"empty", "", 4321, eight}}) {
        th::Core_view out;
        EXPECT_FALSE(th::read_view_setting(b.text, b.parent, b.cores, out)) << b.name;
    }
}

TEST(Threads, LaterLooksSwitchTheWaitsBothWays) {
    // The views of later looks, one after the other, for 8 threads, and what each does: the long
    // spin where the cores turn free, a new trial of the spins where other work comes onto them,
    // each once two looks in a row find it; a look in the band between (6.5 .. 7.5) neither
    // counts for the change nor against it.
    namespace th = kestro::threads;
    using F = th::Follow;
    const auto view = [](double free) {
        th::Core_view v;
        v.cores = 8;
        v.free = free;
        return v;
    };
    struct Case {
        const char* name;
        bool free_at_start;
        std::vector<double> free;
        std::vector<F> want;
    };
    const F K = F::keep, L = F::long_spin, T = F::new_trial;
    static_assert(th::looks_to_switch == 2, "the table switches on the second look");
    for (const Case& c : {
             Case{"work beside the run from 2 s", true, {7.9, 8.0, 2.0, 1.5, 1.0}, {K, K, K, T, K}},
             // The look whose window holds the end of the work reads it half there.
             Case{"busy work that stops half way",
                  false,
                  {0.5, 0.4, 4.0, 7.8, 8.0, 8.0},
                  {K, K, K, K, L, K}},
             Case{"within a core of the count nothing changes",
                  true,
                  {7.2, 6.8, 6.6, 7.0},
                  {K, K, K, K}},
             Case{"nor from below", false, {6.6, 7.0, 7.6, 7.4, 7.6}, {K, K, K, K, L}},
             Case{"a second run arrives, then leaves",
                  true,
                  {8.0, 4.0, 4.1, 4.0, 8.0, 7.9},
                  {K, K, T, K, K, L}},
             Case{"work that comes and goes between looks",
                  true,
                  {3.0, 8.0, 3.0, 8.0, 3.0},
                  {K, K, K, K, K}},
             Case{"idle spells between looks", false, {8.0, 3.0, 8.0, 3.0, 8.0}, {K, K, K, K, K}},
             Case{"a look back the old way starts the count again",
                  false,
                  {7.8, 1.0, 7.8, 7.9},
                  {K, K, K, L}},
         }) {
        th::Follow_state state{c.free_at_start, 0};
        for (std::size_t k = 0; k < c.free.size(); ++k)
            EXPECT_EQ(th::follow_waits(8, view(c.free[k]), state), c.want[k])
                << c.name << ", look " << k + 1;
    }
    // A look that read no core changes nothing, nor counts.
    th::Follow_state state{false, 1};
    EXPECT_EQ(th::follow_waits(8, th::Core_view{}, state), F::keep);
    EXPECT_FALSE(state.cores_free);
    EXPECT_EQ(state.against, 1);
}

TEST(Threads, LooksFollowBusyWorkThatEndsWhileTheRunSpins) {
    // Five cores, a look every 25 ticks: busy loops pinned to each core take half of it beside
    // the run's threads, and end in the third look's window. With the short spin the run's
    // threads then keep most of each core and sleep the rest; once back on the long spin they
    // fill it, beside a tick of the kernel's own work now and then. Every look after the end
    // must read the cores free, or the run keeps the short spin it took beside the loops.
    namespace th = kestro::threads;
    struct Look {
        long long taken, idle; // each core's, as /proc/stat counts them
        double own;            // the run's threads' ticks on each core
        int kernel_core;       // a core that also ran a tick of other work (-1: none)
        th::Follow want;
    };
    const th::Follow K = th::Follow::keep, L = th::Follow::long_spin;
    const std::vector<Look> looks = {
        {24, 1, 11.0, -1, K}, {24, 1, 12.0, -1, K}, {20, 5, 14.0, -1, K}, {17, 8, 17.0, 2, K},
        {18, 7, 18.0, -1, L}, {25, 0, 24.8, 0, K},  {25, 0, 24.9, 3, K},
    };
    std::vector<std::array<long long, 3>> stat(5, {1000, 1000, 0});
    th::Follow_state state{false, 0};
    bool switched = false;
    for (std::size_t k = 0; k < looks.size(); ++k) {
        const Look& l = looks[k];
        const std::string before = stat_text(stat);
        std::map<int, double> own;
        for (int c = 0; c < 5; ++c) {
            // The kernel's tick takes an idle one, or one of the run's on a core without idle.
            const bool kernel = c == l.kernel_core, of_idle = kernel && l.idle > 0;
            stat[c][0] += l.taken + (of_idle ? 1 : 0);
            stat[c][1] += l.idle - (of_idle ? 1 : 0);
            own[c] = l.own - (kernel && !of_idle ? 1.0 : 0.0);
        }
        const auto view = th::core_view(before, stat_text(stat), {}, own);
        const th::Follow f = th::follow_waits(5, view, state);
        EXPECT_EQ(f, l.want) << "look " << k + 1 << ": " << view.free << " free";
        switched = switched || f == L;
        // Once the loops are gone each look reads the cores nearly whole.
        if (k >= 3) {
            EXPECT_GT(view.free, 4.5) << "look " << k + 1;
        }
    }
    EXPECT_TRUE(switched);
    EXPECT_TRUE(state.cores_free);
}

TEST(Threads, ShortSpinParksATeamLargerThanTheCoresAndReleasesIt) {
    // libgomp spins its short count while there are more OpenMP threads than cores: the switch
    // parks such a team, and lets it go again; it switches both ways as often as asked.
    if (!kestro::waits::chosen_here())
        GTEST_SKIP() << "the caller chose the waits";
    if (rlimit r{}; getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "under an address-space limit no team is parked";
    ASSERT_TRUE(kestro::threads::use_short_spin(false));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(kestro::threads::use_short_spin(true)) << kestro::threads::waits_note();
        EXPECT_EQ(kestro::threads::waits_now(), kestro::threads::Wait::short_spin);
        EXPECT_NE(kestro::threads::waits_note().find("spin 100 rounds"), std::string::npos)
            << kestro::threads::waits_note();
        ASSERT_TRUE(kestro::threads::use_short_spin(false));
        EXPECT_EQ(kestro::threads::waits_now(), kestro::threads::Wait::spin);
        EXPECT_NE(kestro::threads::waits_note().find("spin 10000 rounds"), std::string::npos);
    }
}

TEST(Threads, TrialOfTheSpinsKeepsTheFasterOnTheFirstSteps) {
    // Steps take `spin` ms with the long spin and `brief` with the short one; the first step
    // after each switch and the first steps of the run (a list build) are slow and left out. The
    // first trial starts with the short spin, the one that checks a verdict for the long spin
    // again with the long; a clear difference ends it after two timed steps of the second, a
    // smaller one after a block of each, and only spins within a few per cent of each other run
    // every block.
    using kestro::threads::Wait;
    namespace th = kestro::threads;
    const int all = th::trial_skip + th::trial_blocks * th::trial_block;
    const int pair = th::trial_skip + th::trial_block + 3;
    const int blocks = th::trial_skip + 2 * th::trial_block;
    struct Case {
        double spin, brief;
        Wait want;
        int steps;
        Wait start = Wait::short_spin;
    };
    for (const Case& c :
         {Case{3.0, 5.0, Wait::spin, pair}, Case{6.0, 4.0, Wait::short_spin, pair},
          Case{82.7, 24.6, Wait::short_spin, pair}, Case{4.3, 5.1, Wait::spin, blocks},
          Case{3.3, 3.0, Wait::short_spin, blocks}, Case{3.0, 3.1, Wait::spin, all},
          Case{3.1, 3.0, Wait::short_spin, all},
          // Beside a busy loop on each core, once the long spin's steps are its own.
          Case{69.1, 48.9, Wait::short_spin, pair, Wait::spin},
          Case{36.0, 48.1, Wait::spin, pair, Wait::spin},
          Case{3.0, 3.3, Wait::spin, blocks, Wait::spin}}) {
        th::Wait_trial trial(c.start);
        Wait now = c.start, last = now;
        int steps = 0, switches = 0;
        while (!trial.done() && steps < 1000) {
            const bool first = steps < th::trial_skip || now != last;
            const double ms = first ? 50.0 : now == Wait::spin ? c.spin : c.brief;
            last = now;
            now = trial.step(1e-3 * ms);
            switches += now != last ? 1 : 0;
            ++steps;
        }
        const std::string name = std::to_string(c.spin) + " against " + std::to_string(c.brief);
        EXPECT_EQ(steps, c.steps) << name;
        EXPECT_EQ(now, c.want) << name;
        // Each block after the first starts with a switch; the verdict may keep the last one's.
        const int timed = (c.steps - th::trial_skip + th::trial_block - 1) / th::trial_block;
        EXPECT_GE(switches, timed - 1) << name;
        EXPECT_NE(trial.summary().find("medians over"), std::string::npos) << trial.summary();
        // Decided: later steps keep the verdict.
        EXPECT_EQ(trial.step(1.0), c.want) << name;
    }
}
