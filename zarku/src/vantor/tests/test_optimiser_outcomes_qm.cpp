// How QM geometry optimisations end: a run out of cycles fails the job on every road, a claimed
// minimum carries no force on its atoms, and the built-in optimiser's energies do not depend on
// the path that led to a geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    for (const Case& c : {Case{"built-in", "HF BASIS=STO-3G OPT LOPT OPTIMIZE=2"},
                          Case{"internal coordinates", "HF BASIS=STO-3G OPT OPTIMIZE=2 VANTOR=3"},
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
            run("HF BASIS=STO-3G OPT OPTIMIZE=200 ICOORD=0 GTOL=1e-5" + tight, c.atoms);
        ASSERT_EQ(cartesian.status, 0) << cartesian.output;
        EXPECT_NEAR(value_after(opt.output, " MINIMIZED ENERGY = ", true),
                    value_after(cartesian.output, " MINIMIZED ENERGY = ", true), 5e-7);
    }
}

// CO2 at 1.19 angstrom: the stretch is missing from a set of internals built on a linear bend,
// which then shows no gradient while both O atoms are pushed. A claimed minimum must be the
// Cartesian road's.
TEST_F(Optimiser_outcomes, ClaimedMinimumHasNoForceOnItsAtoms) {
    const std::string co2 = "C 0 0 0\nO 0 0 1.19\nO 0 0 -1.19\n";
    const Result cartesian = run("HF BASIS=STO-3G OPT ICOORD=0 GTOL=1e-5" + tight, co2);
    ASSERT_EQ(cartesian.status, 0) << cartesian.output;
    const Result internal = run("HF BASIS=STO-3G OPT" + tight, co2);
    if (internal.output.find("GEOMETRY OPTIMIZED AFTER") == std::string::npos) {
        EXPECT_NE(internal.status, 0);
        return;
    }
    EXPECT_LT(largest_closing_force(internal.output), 4.5e-4);
    EXPECT_NEAR(value_after(internal.output, " MINIMIZED ENERGY = ", true),
                value_after(cartesian.output, " MINIMIZED ENERGY = ", true), 1e-6);
}

} // namespace
} // namespace zarku
