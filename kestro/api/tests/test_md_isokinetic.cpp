// The per-atom isokinetic thermostat (ntt 9) through the engine program: the constraint and the
// conservation law, start values that ignore the seed, a continuation from the thermostat's own
// restart files, the histogram schedule and file layouts, and the start that cannot be met.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/runmd.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
using run_options::mdi;
using run_options::mdr;

class Isokinetic : public Engine_runs {};

// Shared by the tests below, each adding its own nkija, dt and nstlim. The refusal test depends on
// temp0 staying at 300.0, since its limit and the expected message are worked out from it.
const std::string iso = "igb=6, cut=999.0, ntb=0, imin=0, ntc=1, ntf=1, ntt=9, gamma_ln=5.0, "
                        "temp0=300.0, tempi=0.0, ";

// Takes the last place the label occurs and reads the number from the 14 characters after it. A
// missing label gives NAN, which fails both EXPECT_LT and EXPECT_NEAR, so a log without the line
// cannot pass.
double value_after(const std::string& log, const std::string& label) {
    const std::size_t at = log.rfind(label);
    return at == std::string::npos ? NAN : std::stod(log.substr(at + label.size(), 14));
}

// Copies the coordinates out of the engine's global memory, so it has to be called after the run
// of interest and before the next one starts.
std::vector<double> positions() {
    return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
}

int lines_of(const std::string& path) {
    return count(slurp(path), "\n");
}

// Both runs cover 1 ps (2000 steps of 0.0005 and 4000 of 0.00025). Halving the step should divide
// a second-order error by 2 squared, hence the expected ratio of 4, accepted from 3 to 5. The
// constraint itself must hold at either step, so its bound is the same for both logs.
TEST_F(Isokinetic, HoldsTheConstraintAndItsConservationErrorFallsWithTheSquareOfTheStep) {
    const Run coarse = run("ala2_gas", iso + "nkija=2, dt=0.0005, nstlim=2000, ntpr=2000", "c");
    ASSERT_EQ(coarse.status, 0) << coarse.log;
    const Run fine = run("ala2_gas", iso + "nkija=2, dt=0.00025, nstlim=4000, ntpr=4000", "f");
    ASSERT_EQ(fine.status, 0) << fine.log;
    const std::string max = "| Max deviations in the kinetic constraints: ";
    const std::string mean = "| Mean fluctuations in the conservation laws:";
    for (const std::string* log : {&coarse.log, &fine.log})
        EXPECT_LT(value_after(*log, max), 1e-8) << *log;
    EXPECT_NE(coarse.log.find(" %"), std::string::npos);
    const double ratio = value_after(coarse.log, mean) / value_after(fine.log, mean);
    RecordProperty("fluctuation_ratio", std::to_string(ratio));
    std::printf("isokinetic: max deviation %.3e %%, fluctuations %.4e / %.4e = %.3f\n",
                value_after(coarse.log, max), value_after(coarse.log, mean),
                value_after(fine.log, mean), ratio);
    EXPECT_NEAR(ratio, 4.0, 1.0);
    EXPECT_NE(coarse.log.find("Using random generation of initial velocities and thermostat "
                              "variables"),
              std::string::npos);
}

TEST_F(Isokinetic, StartsTheSameWhateverTheSeed) {
    const std::string opts = iso + "nkija=1, dt=0.0005, nstlim=10, ntpr=10, ntwr=10, ";
    ASSERT_EQ(run("ala2_gas", opts + "ig=1", "one").status, 0);
    // The two file names don't carry the run's tag, so the first run's contents and positions are
    // kept here before the second run replaces them.
    const std::string v1 = slurp("vfreez.rst"), t1 = slurp("tfreez.rst");
    const std::vector<double> x1 = positions();
    ASSERT_EQ(run("ala2_gas", opts + "ig=977", "two").status, 0);
    EXPECT_EQ(slurp("vfreez.rst"), v1);
    EXPECT_EQ(slurp("tfreez.rst"), t1);
    EXPECT_EQ(positions(), x1);
    EXPECT_EQ(lines_of("vfreez.rst"), mm::memory.natom);
    EXPECT_EQ(lines_of("tfreez.rst"), mm::memory.natom);
}

TEST_F(Isokinetic, AContinuationFromItsRestartFilesFollowsTheWholeRun) {
    const std::string opts = iso + "nkija=2, dt=0.0005, ntpr=50, ntxo=2, ";
    ASSERT_EQ(run("ala2_gas", opts + "nstlim=200", "whole").status, 0);
    const std::vector<double> whole = positions();
    // This run must come directly before the continuation: the whole run has left thermostat files
    // of the same names from step 200, and the second half needs those of step 100.
    ASSERT_EQ(run("ala2_gas", opts + "nstlim=100", "first").status, 0);
    const Run second = run("ala2_gas", opts + "nstlim=100, irest=1, ntx=5", "second",
                           scratch_.path() + "/first.rst");
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_NE(second.log.find("Using the existing files vfreez.rst and tfreez.rst\n"
                              "to read initial velocities and thermostat variables"),
              std::string::npos)
        << second.log;
    const std::vector<double> halves = positions();
    ASSERT_EQ(halves.size(), whole.size());
    double worst = 0;
    for (std::size_t k = 0; k < whole.size(); ++k)
        worst = std::max(worst, std::abs(whole[k] - halves[k]));
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst);
    RecordProperty("largest_difference_A", text);
    EXPECT_LT(worst, 1e-8);

    // A partial pair falls back to fresh start values.
    const std::string v = slurp("vfreez.rst");
    // Only the velocity file is cut, to half its bytes, and the other stays as it was. The run
    // must still end with status 0 and report the random start.
    std::ofstream("vfreez.rst") << v.substr(0, v.size() / 2);
    const Run partial = run("ala2_gas", opts + "nstlim=10, irest=1, ntx=5", "partial",
                            scratch_.path() + "/first.rst");
    ASSERT_EQ(partial.status, 0);
    EXPECT_NE(partial.log.find("Using random generation of initial velocities and thermostat "
                               "variables"),
              std::string::npos);
}

TEST_F(Isokinetic, HistogramsFollowTheirScheduleAndLayout) {
    struct Case {
        std::string options;
        bool files;
    };
    // With ntpr=4 and nstlim=9 the last report is at step 8, before the first sample at step 10,
    // so nothing is written. With nstlim=12 the report at step 12 follows that sample.
    const std::vector<Case> cases = {
        {"idistr=0, nstlim=12, ntpr=4", false},
        // Sampled at step 10; written on the report steps after it.
        {"idistr=10, nstlim=9, ntpr=4", false},
        {"idistr=10, nstlim=12, ntpr=4", true},
    };
    for (const Case& c : cases) {
        // Files left by an earlier case would hide a missing write or look like an unwanted one.
        // The case that writes comes last, so its files remain for the layout checks after the
        // loop.
        for (const char* f : {"velocds.dat", "velocds1.dat", "velocd23.dat"})
            std::filesystem::remove(f);
        ASSERT_EQ(run("ala2_gas", iso + "nkija=1, dt=0.0005, " + c.options, "hist").status, 0);
        EXPECT_EQ(std::filesystem::exists("velocds.dat"), c.files) << c.options;
        EXPECT_EQ(std::filesystem::exists("velocd23.dat"), c.files) << c.options;
    }
    ASSERT_EQ(lines_of("velocds.dat"), 500);
    ASSERT_EQ(lines_of("velocds1.dat"), 250);
    ASSERT_EQ(lines_of("velocd23.dat"), 500);
    // Densities: the velocity histogram integrates to 1 next to the standard normal density.
    std::istringstream in(slurp("velocds.dat"));
    double x = 0, h = 0, g = 0, area = 0;
    int line = 0;
    while (in >> x >> h >> g) {
        ++line;
        const int j = line <= 250 ? line - 251 : line - 250;
        EXPECT_NEAR(x, j > 0 ? 0.02 * j - 0.01 : 0.02 * j + 0.01, 1e-9) << line;
        EXPECT_NEAR(g, std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI), 1e-5) << line;
        area += 0.02 * h;
    }
    // Rounding to five decimals can shift the sum by at most 500 * 0.02 * 0.000005 = 0.00005, well
    // inside the tolerance.
    EXPECT_NEAR(area, 1.0, 1e-3);
    const std::string first = slurp("velocds.dat").substr(0, 36);
    EXPECT_EQ(first, "   -4.99000     0.00000     0.00000\n");
}

TEST_F(Isokinetic, AStartAboveFourThirdsOfTheTargetIsRefusedBeforeAnythingMoves) {
    // A run of no steps fills the engine's global arrays, which the direct call to runmd below
    // then uses.
    ASSERT_EQ(run("ala2_gas", iso + "nkija=1, dt=0.0005, nstlim=0", "setup").status, 0);
    const std::vector<double> v(mm::velocity.data(), mm::velocity.data() + 3 * mm::memory.natom);
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
    // Gives the call steps to take, so an accepted start would change the velocities compared at
    // the end. The limit is 4/3 * 300 = 400 K, and 401 lies just above it.
    mdi.nstlim = 5;
    mdr.tempi = 401.0;
    kestro::testing::Unit_capture log(6);
    const int status = kestro::testing::exit_status_of([&] {
        std::int32_t erstop = 0, qsetup = 0;
        runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
              mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
              mm::velocity.data(), mm::velocity_old.data(), nullptr, mm::ref_coordinate.data(),
              mm::conp.data(), skip.data(), mm::atoms_per_molecule.data(), nullptr, erstop, qsetup);
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.text().find(" runmd: ntt = 9 starts each atom below 3 kT, so tempi = 401.00 K "
                              "may not exceed 4/3 of temp0 = 300.00 K"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(std::vector<double>(mm::velocity.data(), mm::velocity.data() + v.size()), v);
}

} // namespace
