#include "lib/threads.h"
#include "lib/waits/waits.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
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
             Case{"two cores short", 2, 0, 8, Wait::short_spin, false},
             Case{"every core shared", 8, 0, 8, Wait::short_spin, false},
             Case{"every core shared, two threads", 8, 0, 2, Wait::short_spin, false},
         }) {
        const auto view = kestro::threads::core_view(before, reading(c.taken, c.idle), own);
        EXPECT_EQ(view.cores, 8) << c.name;
        const auto plan = kestro::threads::plan_waits(c.threads, view, true);
        EXPECT_EQ(plan.wait, c.wait) << c.name;
        EXPECT_EQ(plan.measure, c.measure) << c.name;
        EXPECT_NE(plan.why.find("cores were"), std::string::npos) << c.name << ": " << plan.why;
    }
    // The run's own threads are not other work: seven of its threads that spin through the look
    // (a BLAS pool just started) leave its eight cores free; the look's own reading takes little.
    struct Own {
        int taken;          // of the run's cores, busy in the readings
        double cpu, window; // the process's CPU seconds in the window, and the window's
        double free;
    };
    for (const Own& o : {Own{7, 7 * 0.040, 0.040, 8.0}, Own{7, 0.001, 0.040, 1.025},
                         Own{8, 7 * 0.040, 0.040, 7.0}, Own{0, 8 * 0.040, 0.040, 8.0},
                         Own{7, 0.1, 0.0, 1.0}, Own{7, -1.0, 0.04, 1.0}}) {
        const auto seen = kestro::threads::without_own_work(
            kestro::threads::core_view(before, reading(o.taken, 0), own), o.cpu, o.window);
        EXPECT_NEAR(seen.free, o.free, 1e-9) << o.taken << " taken, " << o.cpu << " s own";
        EXPECT_EQ(seen.cores, 8);
    }
    EXPECT_EQ(kestro::threads::plan_waits(
                  8,
                  kestro::threads::without_own_work(
                      kestro::threads::core_view(before, reading(7, 0), own), 0.28, 0.04),
                  true)
                  .wait,
              Wait::spin);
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

namespace {

int process_threads() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        n += e.is_directory() ? 1 : 0;
    return n;
}

// The thread count once threads that are ending have ended (at most 2 s).
int settled_threads() {
    int last = process_threads();
    for (int k = 0; k < 100; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = process_threads();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

} // namespace

TEST(Threads, ShortSpinParksATeamLargerThanTheCoresAndReleasesIt) {
    // libgomp spins its short count while it manages more threads than the process had cores:
    // the switch parks such a team, and lets it end again.
    if (!kestro::waits::chosen_here())
        GTEST_SKIP() << "the caller chose the waits";
    // An earlier count above one may have parked a team already: let it go first.
    ASSERT_TRUE(kestro::threads::use_short_spin(false));
    const int before = settled_threads();
    ASSERT_TRUE(kestro::threads::use_short_spin(true));
    EXPECT_EQ(kestro::threads::waits_now(), kestro::threads::Wait::short_spin);
    EXPECT_GT(process_threads(), before + kestro::waits::cores_at_start() - 1);
    EXPECT_NE(kestro::threads::waits_note().find("spin 100 rounds"), std::string::npos)
        << kestro::threads::waits_note();
    ASSERT_TRUE(kestro::threads::use_short_spin(false));
    EXPECT_EQ(kestro::threads::waits_now(), kestro::threads::Wait::spin);
    EXPECT_NE(kestro::threads::waits_note().find("spin 10000 rounds"), std::string::npos);
    // The parked threads end once their team is let go.
    EXPECT_LE(settled_threads(), before);
}

TEST(Threads, TrialOfTheSpinsKeepsTheFasterOnTheFirstSteps) {
    // Steps take `spin` ms with the long spin and `brief` with the short one; the first step
    // after each switch and the first steps of the run (a list build) are slow and left out.
    using kestro::threads::Wait;
    namespace th = kestro::threads;
    for (const auto [spin, brief, want] :
         {std::tuple{3.0, 5.0, Wait::spin}, std::tuple{6.0, 4.0, Wait::short_spin}}) {
        th::Wait_trial trial(Wait::short_spin);
        Wait now = Wait::short_spin, last = now;
        int steps = 0, switches = 0;
        while (!trial.done() && steps < 1000) {
            const bool first = steps < th::trial_skip || now != last;
            const double ms = first ? 50.0 : now == Wait::spin ? spin : brief;
            last = now;
            now = trial.step(1e-3 * ms);
            switches += now != last ? 1 : 0;
            ++steps;
        }
        EXPECT_EQ(steps, th::trial_skip + th::trial_blocks * th::trial_block);
        EXPECT_EQ(now, want) << spin << " against " << brief;
        // Each block starts with a switch; the verdict may keep the last block's spin.
        EXPECT_GE(switches, th::trial_blocks);
        EXPECT_NE(trial.summary().find("medians over"), std::string::npos) << trial.summary();
        // Decided: later steps keep the verdict.
        EXPECT_EQ(trial.step(1.0), want);
    }
}
