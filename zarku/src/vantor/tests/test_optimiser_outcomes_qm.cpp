// How QM geometry optimisations end: a run out of cycles fails the job on every road, a claimed
// minimum carries no force on its atoms (CO2 straight and nearly straight), repeated breakdowns
// of the internal coordinates stop the job, and the built-in optimiser's energies do not depend
// on the path that led to a geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/job_folder.h"

namespace zarku {
namespace {

const std::string stretched_water = "O 0.0 -0.05 0.03\nH 0.93 0.58 0.0\nH -0.85 0.66 -0.03\n";
const std::string methanol = "C -0.046 0.663 0\nO -0.046 -0.756 0\nH -1.086 0.975 0\n"
                             "H 0.43 1.08 0.89\nH 0.43 1.08 -0.89\nH 0.86 -1.06 0\n";
const std::string tight = " DENSERMS=1.0E-10 CUTOFF=1.0E-12";

double value_after(const std::string& out, const std::string& label, bool last) {
    const auto at = last ? out.rfind(label) : out.find(label);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + label.size(), 18));
}

// The largest component of the closing " FORCE" table.
double largest_closing_force(const std::string& out) {
    const auto at = out.rfind("\n FORCE\n");
    if (at == std::string::npos)
        return std::nan("");
    std::istringstream in(out.substr(at + 8));
    std::string line;
    std::getline(in, line); // column line
    double largest = 0.0;
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream f(line);
        std::string symbol;
        double x = 0.0;
        f >> symbol;
        while (f >> x)
            largest = std::max(largest, std::abs(x));
    }
    return largest;
}

class Optimiser_outcomes : public testing::Job_folder {};

TEST_F(Optimiser_outcomes, RunningOutOfCyclesFailsTheJobOnEveryRoad) {
    struct Case {
        const char* name;
        const char* card;
    };
    for (const Case& c :
         {Case{"built-in", "HF BASIS=STO-3G OPT LOPT OPTIMIZE=2"},
          Case{"internal coordinates", "HF BASIS=STO-3G OPT OPTIMIZE=2 VANTOR=3 ICOORD=3"},
          Case{"Cartesians", "HF BASIS=STO-3G OPT OPTIMIZE=2 VANTOR=3 ICOORD=0"}}) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.card, stretched_water);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("REACHED MAX OPT CYCLES. THE GEOMETRY IS NOT OPTIMIZED."),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("| Error: The geometry optimisation ended without converging"),
                  std::string::npos);
        EXPECT_EQ(r.output.find("Normal Termination"), std::string::npos);
    }
}

// The first cycle's geometry is the input's: its energy is the single point's at the card's
// settings, not one of looser cut-offs.
TEST_F(Optimiser_outcomes, BuiltInOptimiserEnergiesAreThoseOfTheCard) {
    struct Case {
        const char* name;
        const std::string& atoms;
    };
    for (const Case& c : {Case{"water", stretched_water}, Case{"methanol", methanol}}) {
        SCOPED_TRACE(c.name);
        const Result single = run("HF BASIS=STO-3G" + tight, c.atoms);
        ASSERT_EQ(single.status, 0) << single.output;
        const Result opt = run("HF BASIS=STO-3G OPT LOPT OPTIMIZE=200" + tight, c.atoms);
        ASSERT_EQ(opt.status, 0) << opt.output;
        EXPECT_NEAR(value_after(opt.output, " TOTAL ENERGY         =", false),
                    value_after(single.output, " TOTAL ENERGY         =", false), 2e-9);
        // The Cartesian road with a tight gradient finds the same minimum.
        const Result cartesian =
            run("HF BASIS=STO-3G OPT OPTIMIZE=200 VANTOR=3 ICOORD=0 GTOL=1e-5" + tight, c.atoms);
        ASSERT_EQ(cartesian.status, 0) << cartesian.output;
        EXPECT_NEAR(value_after(opt.output, " MINIMIZED ENERGY = ", true),
                    value_after(cartesian.output, " MINIMIZED ENERGY = ", true), 5e-7);
    }
}

// CO2: the stretch is missing from delocalised internals built on a linear bend, which then
// show no gradient while both O atoms are pushed, and stretches alone (ICOORD=4) cannot bend a
// straight centre. A straight or nearly straight start goes to Cartesians; a bent start that
// straightens past 175 degrees during the run goes on in Cartesians (delocalised internals) or
// in hybrid internals rebuilt with a linear bend. Each reaches the Cartesian minimum, straight
// and with no force left.
TEST_F(Optimiser_outcomes, LinearAndNearLinearCo2ReachTheCartesianMinimum) {
    const auto co2 = [](double degrees) {
        const double t = degrees * 3.141592653589793 / 180.0, r = 1.19;
        char text[160];
        std::snprintf(text, sizeof text, "C 0 0 0\nO 0 0 %.6f\nO 0 %.10f %.10f\n", r,
                      r * std::sin(t), r * std::cos(t));
        return std::string(text);
    };
    const Result cartesian =
        run("HF BASIS=STO-3G OPT VANTOR=3 ICOORD=0 GTOL=1e-5" + tight, co2(180.0));
    ASSERT_EQ(cartesian.status, 0) << cartesian.output;
    const double minimum = value_after(cartesian.output, " MINIMIZED ENERGY = ", true);
    const std::string to_cartesians = "delocalised internals cannot span the molecule";
    const std::string rebuilt = "straightened past 175 degrees: rebuilding the internal "
                                "coordinates with a linear bend";
    struct Start {
        int icoord;
        double degrees;
        std::string said; // empty: the internals stay as built
    };
    for (const Start& c : {Start{3, 180.0, to_cartesians}, Start{3, 175.5, to_cartesians},
                           Start{3, 170.0, to_cartesians}, Start{3, 140.0, to_cartesians},
                           Start{4, 180.0, to_cartesians}, Start{4, 170.0, to_cartesians},
                           Start{4, 140.0, to_cartesians}, Start{1, 180.0, ""},
                           Start{1, 140.0, rebuilt}, Start{2, 180.0, ""}, Start{2, 140.0, ""}}) {
        SCOPED_TRACE("ICOORD=" + std::to_string(c.icoord) + " from " + std::to_string(c.degrees));
        const Result internal =
            run("HF BASIS=STO-3G OPT VANTOR=3 GTOL=2e-4 ICOORD=" + std::to_string(c.icoord) + tight,
                co2(c.degrees));
        ASSERT_EQ(internal.status, 0) << internal.output;
        if (!c.said.empty()) {
            EXPECT_NE(internal.output.find(c.said), std::string::npos);
        }
        EXPECT_EQ(internal.output.find(c.said.empty() ? "straightened" : "Cyclic failure"),
                  std::string::npos);
        EXPECT_LT(largest_closing_force(internal.output), 2e-4);
        EXPECT_NEAR(value_after(internal.output, " MINIMIZED ENERGY = ", true), minimum, 2e-7);
    }
}

// A pyramidal methyl radical under Newton-Raphson in internals (3-21G): every step breaks the
// coordinates down at the same place. The run stops early, naming it, instead of spending its
// cycles on rebuilds.
TEST_F(Optimiser_outcomes, RepeatedHdlcBreakdownStopsTheJobNamingIt) {
    const std::string methyl = "C 0 0 0.1\nH 1.05 0 -0.1\nH -0.54 0.95 -0.1\nH -0.53 -0.92 -0.1\n";
    const Result r = run("UHF MULT=2 BASIS=3-21G OPT VANTOR=20 ICOORD=3 OPTIMIZE=20", methyl);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("HDLC coordinate breakdown in 5 cycles in a row"), std::string::npos)
        << r.output;
    std::size_t cycles = 0;
    for (auto at = r.output.find("GEOMETRY FOR OPTIMIZATION STEP"); at != std::string::npos;
         at = r.output.find("GEOMETRY FOR OPTIMIZATION STEP", at + 1))
        ++cycles;
    EXPECT_LE(cycles, 6u);
    // Cartesians take the same molecule to its minimum.
    const Result cartesian =
        run("UHF MULT=2 BASIS=3-21G OPT VANTOR=20 ICOORD=0 OPTIMIZE=20", methyl);
    EXPECT_EQ(cartesian.status, 0) << cartesian.output;
}

} // namespace
} // namespace zarku
