// The task sequences: a transition-state search followed by downhill minimisations in both
// directions (with the switch to the dimer, the displacement along the mode and the files of
// the stationary points), and a dimer search followed by a tight transition-mode calculation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/dimer_engine.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_task.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Dimer_engine;
using testing::run_job;
using vnt_global::glob;
using Vec = std::vector<double>;

// Atom 1 moves on the Müller-Brown surface in x and y, bound harmonically in z; atoms 2 and 3
// are bound harmonically to their start positions.
const Vec start = {-0.80, 0.65, 0.0, 2.0, 1.5, 1.0, -2.0, 1.5, 1.0};

// Nine coordinates are assumed: x and y go to the Müller-Brown surface, which fills the first two
// gradient entries, and the loop adds the harmonic part. That part is zero at the start positions,
// so only the surface drives the search there.
double muller_brown_atom(std::span<const double> x, std::span<double> g) {
    std::fill(g.begin(), g.end(), 0.0);
    double e = testing::muller_brown(x.first(2), g.first(2));
    // Index 2 is z of atom 1 and 3 to 8 belong to atoms 2 and 3. A displacement of 0.1 adds 0.25
    // to the energy and gives a gradient entry of 5.
    for (std::size_t i = 2; i < 9; ++i) {
        const double d = x[i] - start[i];
        e += 25.0 * d * d;
        g[i] = 50.0 * d;
    }
    return e;
}

struct Point {
    double x, y;
};
// Reference points rounded to three decimals, which is why the tests compare positions within 1e-3
// and no tighter.
const Point saddle = {-0.822, 0.624};
const std::array<Point, 2> minima = {{{-0.558, 1.442}, {-0.050, 0.467}}};

// Euclidean length of a - b over all coordinates, not per atom; b must have at least as many
// entries as a.
double offset(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

TEST(Tasks, TransitionStateThenBothMinima) {
    struct Case {
        const char* name;
        std::int32_t icoord;
        double distort;
    };
    const std::vector<Case> cases = {
        {"cartesian", 0, 0.0}, {"cartesian, distort 0.3", 0, 0.3}, {"internal", 1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dimer_engine engine(start, muller_brown_atom, true);
        engine.options = [&](Vnt_params& p) {
            if (c.icoord == 1)
                p.spec[0] = p.spec[1] = p.spec[2] = 1; // one residue
            // No transition-state option comes with this task, since iopt 3 and the plain icoord
            // values select none. The task manager then has to switch to the dimer by itself and
            // say so in the report.
            glob.task = 1011;
            glob.iopt = 3;
            glob.icoord = c.icoord;
            glob.distort = c.distort;
            glob.tolerance = 1e-4;
            glob.max_step = 0.02;
            glob.delta = 1e-3;
            glob.max_cycles = 400;
            vnt_global::printf = 4;
        };
        const auto job = run_job("ts then minima", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        // The lines are matched as exact substrings, so spacing and spelling in the optimiser's
        // report are part of the check.
        for (const char* line :
             {"TaskManager: A transition state search was requested using tasks,",
              "TaskManager:  however, no TS option was chosen. Using the dimer method",
              "TaskManager: Searching the transition state",
              "TaskManager: Transition state converged, now minimising downhill into the first "
              "direction",
              "TaskManager: Finished: Downhill minimsation in the second direction has been "
              "finished."})
            EXPECT_TRUE(contains(job.outcome.report, line)) << line;

        // The search runs as a dimer with line-search rotation, the downhill runs as L-BFGS
        // with the energy test in the coordinates asked for.
        std::set<std::array<int, 3>> options;
        // The set reduces the log to its distinct combinations, so the equality below also rules
        // out any further optimiser setting. The internal case, for example, must give exactly
        // {221, 3, 0} and {1, 3, 1}.
        for (const auto& e : engine.log)
            options.insert({e.icoord, e.iopt, e.iline});
        EXPECT_EQ(options,
                  (std::set<std::array<int, 3>>{{220 + c.icoord, 3, 0}, {c.icoord, 3, 1}}));

        // Mode 3 hands out the saddle, modes 4 and 5 the end points of the two downhill runs. The
        // size check comes first because the lines below index the result.
        const Vec ts = engine.last_put(3);
        ASSERT_EQ(ts.size(), 9u);
        EXPECT_NEAR(ts[0], saddle.x, 1e-3);
        EXPECT_NEAR(ts[1], saddle.y, 1e-3);
        // Which direction leads to which minimum is left open. Two runs that end in the same
        // minimum leave only one entry in the set and fail the comparison.
        std::set<int> found;
        for (int mode : {4, 5}) {
            const Vec m = engine.last_put(mode);
            ASSERT_EQ(m.size(), 9u) << mode;
            for (int k = 0; k < 2; ++k)
                if (std::hypot(m[0] - minima[k].x, m[1] - minima[k].y) < 1e-3)
                    found.insert(k);
        }
        EXPECT_EQ(found, (std::set<int>{0, 1}));

        // Each downhill run starts the displacement (0.1 unless given) from the saddle.
        if (c.icoord == 0) {
            const double d = c.distort != 0.0 ? c.distort : 0.1;
            int starts = 0;
            // A downhill entry with step 1 is the first geometry of its run, so its distance from
            // the saddle is the displacement itself.
            for (const auto& e : engine.log)
                if (e.iline == 1 && e.step == 1) {
                    ++starts;
                    EXPECT_NEAR(offset(e.x, ts), d, 1e-9);
                }
            // Without this count the loop would also pass if no entry matched.
            EXPECT_EQ(starts, 2);
        }

        // The files hold the same points in angstrom, one line per atom.
        const double ang = vnt_constants::constant("ANG_AU");
        const std::vector<std::pair<const char*, int>> files = {
            {"TS.xyz", 3}, {"minimum_+.xyz", 4}, {"minimum_-.xyz", 5}};
        // The first row belongs to atom 1, the one that moves on the surface, so its three numbers
        // are compared with the first three coordinates handed to the engine.
        for (const auto& [file, mode] : files) {
            const auto rows = testing::xyz_rows(job.folder / file, 0);
            ASSERT_EQ(rows.size(), 3u) << file;
            const Vec p = engine.last_put(mode);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rows[0][k], p[k] * ang, 1e-6) << file << " " << k;
        }
    }
}

TEST(Tasks, DownhillRunsNeedAConvergedSearchAndTheFilesAPrintLevel) {
    struct Case {
        const char* name;
        std::int32_t limit;
        std::int32_t print_files;
        bool downhill;
    };
    // The engine's limit, not max_cycles, separates the two cases, since max_cycles stays at 400
    // in both. The first keeps print level 4, so that its missing files come from the failed
    // search and not from the level.
    const std::vector<Case> cases = {
        {"not converged", 4, 4, false},
        {"files not printed", 10000, 3, true},
    };
    for (const Case& c : cases) {
        Dimer_engine engine(start, muller_brown_atom, true);
        engine.limit = c.limit;
        engine.options = [&](Vnt_params&) {
            glob.task = 1011;
            // This value asks for a dimer outright, so the message about a missing
            // transition-state option must not appear.
            glob.icoord = 210;
            glob.tolerance = 1e-4;
            glob.max_step = 0.02;
            glob.delta = 1e-3;
            glob.max_cycles = 400;
            vnt_global::printf = c.print_files;
        };
        const auto job = run_job(c.name, engine);
        // A search that does not converge is reported in the text but still ends with status 0.
        ASSERT_EQ(job.outcome.status, 0) << c.name << job.outcome.report;
        EXPECT_FALSE(contains(job.outcome.report, "no TS option was chosen")) << c.name;
        EXPECT_EQ(contains(job.outcome.report,
                           "TaskManager: Transition state optimisation not converged, skipping\n"
                           "TaskManager:  the downhill run"),
                  !c.downhill)
            << c.name;
        // The line-search flag is 1 only in the downhill runs of this task, so one such entry
        // proves that a run was started.
        bool went_downhill = false;
        for (const auto& e : engine.log)
            went_downhill = went_downhill || e.iline == 1;
        EXPECT_EQ(went_downhill, c.downhill) << c.name;
        for (const char* file : {"TS.xyz", "minimum_+.xyz", "minimum_-.xyz"})
            EXPECT_FALSE(std::filesystem::exists(job.folder / file)) << c.name << file;
        // This holds for the converged case too: at print level 3 the minima are neither written
        // to files nor handed to the engine.
        EXPECT_TRUE(engine.last_put(4).empty()) << c.name;
        EXPECT_TRUE(engine.last_put(5).empty()) << c.name;
    }
}

// Two bare variables without atoms are enough here. The gradient tolerance is looser than in the
// other task tests, yet the saddle must still be met within 1e-3.
TEST(Tasks, DimerThenTightTransitionMode) {
    Dimer_engine engine({-0.80, 0.65}, testing::muller_brown);
    engine.options = [](Vnt_params&) {
        glob.task = 1001;
        glob.icoord = 0;
        glob.rotation_tolerance = 1.0;
        glob.tolerance = 1e-3;
        glob.max_step = 0.02;
        glob.delta = 1e-3;
        glob.max_cycles = 400;
    };
    const auto job = run_job("dimer then mode", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    for (const char* line :
         {"TaskManager: Searching the transition state with the dimer method",
          "TaskManager: Calculating the imaginary frequency with the dimer method",
          "Frequency of transition mode",
          "TaskManager: Finished: Transition mode and imag. frequency have been calculated."})
        EXPECT_TRUE(contains(job.outcome.report, line)) << line;
    // Both runs rotate by line search with extrapolation; the tight one takes a single step.
    for (const auto& e : engine.log)
        EXPECT_EQ(e.icoord, 220);
    EXPECT_EQ(engine.log.back().step, 1);
    // Both the saddle (mode 3) and the transition mode (mode 2) have to be handed out, and the
    // mode must come last.
    ASSERT_GE(engine.puts.size(), 2u);
    const auto& last = engine.puts.back();
    EXPECT_EQ(last.mode, 2);
    // Without a start axis the frames are geometries: the mode is the frame minus the saddle.
    const Vec ts = engine.last_put(3);
    ASSERT_EQ(ts.size(), 2u);
    EXPECT_NEAR(ts[0], saddle.x, 1e-3);
    EXPECT_NEAR(ts[1], saddle.y, 1e-3);
    const Vec mode = {last.coords[0] - ts[0], last.coords[1] - ts[1]};
    const auto lowest = testing::lowest_mode(testing::muller_brown, {ts[0], ts[1]});
    // The absolute value is needed because the sign of a mode is arbitrary. Only the computed mode
    // is divided by its length, so lowest_mode has to return a unit vector; 0.9999 allows an angle
    // of about 0.8 degrees.
    EXPECT_GT(std::abs(mode[0] * lowest[0] + mode[1] * lowest[1]) / std::hypot(mode[0], mode[1]),
              0.9999);
}

} // namespace
} // namespace zarku
