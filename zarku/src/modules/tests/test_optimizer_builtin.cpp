/*
 * Runs the gradient-based geometry optimiser on small STO-3G molecules and checks the final
 * geometry, the energy, the printed report and the error code. A test normally calls prepare_opt
 * to load a molecule and set the global zarku_method, then run_optimize, which returns the text
 * printed by optimize. Results are read back from the globals mol::xyz (bohr) and zarku_qm_struct,
 * so they belong to the latest run. Two checks go through run_job_step instead, to see the job's
 * exit status and which optimiser it picks.
 */
#include "zarku/src/modules/optimizer_builtin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::zarku_optimizer_module {
namespace {

namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// Water stretched and opened from its STO-3G minimum (bohr).
const std::vector<testing::Atom> water = {
    {8, 0.0, -0.10, 0.05}, {1, 1.75, 1.10, 0.0}, {1, -1.60, 1.25, -0.05}};

// Neutral molecules: the electron count is the sum of the atomic numbers.
void prepare_opt(const std::vector<testing::Atom>& atoms, int limit) {
    int nelec = 0;
    for (const testing::Atom& a : atoms)
        nelec += a.z;
    // For water the count is 8 + 1 + 1 = 10 electrons.
    testing::prepare_job("STO-3G.BAS", atoms, nelec);
    zarku_method.opt = true;
    zarku_method.grad = true;
    zarku_method.vantor = false; // "LOPT"
    zarku_method.maxopt = limit;
    // The record is global and outlives a job: water needs nine gradient components, the one-atom
    // case three, so the previous job's array is dropped.
    zarku_qm_struct.gradient.release();
}

std::string run_optimize(int& ierr) {
    testing::Captured_unit out(zarku_files_module::ioutfile);
    // Cleared here so that the value after the call comes from this run alone, even when the
    // caller passes in the code of an earlier failure.
    ierr = 0;
    optimize(ierr);
    return out.text();
}

// Atoms count from 1 and hold three consecutive coordinates, so atom 2 starts at index 3. The
// result is in bohr, like mol::xyz.
double distance(int a, int b) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = mol::xyz[static_cast<std::size_t>(3 * (a - 1) + k)] -
                         mol::xyz[static_cast<std::size_t>(3 * (b - 1) + k)];
        s += d * d;
    }
    return std::sqrt(s);
}

// Blank lines are kept as empty strings; the report test relies on this when it addresses lines by
// a fixed offset from a heading.
std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Water made of an O-H length (angstrom) and an H-O-H angle (degrees).
std::vector<testing::Atom> water_of(double r, double theta) {
    // b turns angstrom into bohr and t is half the angle in radians, because the hydrogens mirror
    // each other across the y axis. For r = 1.0 and theta = 104.5 they lie at x = ±1.494, y =
    // 1.157.
    const double b = 1.8897261328856432, t = theta / 2 * M_PI / 180;
    return {{8, 0.0, 0.0, 0.0},
            {1, r * b * std::sin(t), r * b * std::cos(t), 0.0},
            {1, -r * b * std::sin(t), r * b * std::cos(t), 0.0}};
}

// Law of cosines with the vertex at atom 1, so the oxygen must come first in the atom list.
double hoh_angle() {
    const double r12 = distance(1, 2), r13 = distance(1, 3), r23 = distance(2, 3);
    return std::acos((r12 * r12 + r13 * r13 - r23 * r23) / (2 * r12 * r13)) * 180.0 / M_PI;
}

// The STO-3G water minimum: O-H 0.9894 angstrom, H-O-H 100.03 degrees, -74.965901 hartree,
// reached from every start with a gradient that passes the convergence criteria.
TEST(BuiltInOptimizer, ConvergesToTheMinimumFromDistortedStarts) {
    struct Start {
        const char* name;
        double r, theta;
    };
    const std::vector<Start> starts = {
        {"short and closed", 0.95, 95.0},
        {"near the minimum", 1.0, 104.5},
        {"opened: the line search stalls with tiny steps", 1.0, 115.0},
        {"stretched: the line search fails once", 1.12, 104.5},
        {"stretched and closed", 1.2, 95.0},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        prepare_opt(water_of(s.r, s.theta), 60);
        int ierr = 0;
        const std::string text = run_optimize(ierr);
        EXPECT_EQ(ierr, 0);
        // A run stopped by the cycle limit also returns ierr 0, so this heading is what tells a
        // converged run from an unfinished one.
        EXPECT_NE(text.find("================ OPTIMIZED GEOMETRY INFORMATION =============="),
                  std::string::npos);
        EXPECT_NEAR(distance(1, 2) * 0.529177249, 0.9894, 2e-3);
        EXPECT_NEAR(distance(1, 3) * 0.529177249, 0.9894, 2e-3);
        EXPECT_NEAR(hoh_angle(), 100.03, 0.3);
        EXPECT_NEAR(zarku_qm_struct.total_energy, -74.965901, 1e-5);
        // The bound is the limit the job itself ran with, applied to each component's absolute
        // value.
        for (double g : zarku_qm_struct.gradient)
            EXPECT_LT(std::abs(g), zarku_method.maxgradchange);
    }
}

TEST(BuiltInOptimizer, ReportsEveryCycleAndTheResult) {
    prepare_opt(water, 60);
    int ierr = 0;
    const std::string text = run_optimize(ierr);
    EXPECT_EQ(ierr, 0);
    ASSERT_NE(text.find("================ OPTIMIZED GEOMETRY INFORMATION =============="),
              std::string::npos);
    EXPECT_EQ(text.find("REACHED MAX OPT CYCLES"), std::string::npos);
    const double b = 0.529177249;
    // Each cycle prints its header, the gradient table and the statistics.
    const std::size_t cycles = count_of(text, "GEOMETRY FOR OPTIMIZATION STEP");
    EXPECT_GT(cycles, 2u);
    EXPECT_EQ(count_of(text, " ANALYTICAL GRADIENT: "), cycles);
    // The two spellings are different strings and neither contains the other, so the counts add up
    // to one statistics block per cycle: 8 cycles would give 1 + 7.
    EXPECT_EQ(count_of(text, " OPTIMZATION STATISTICS:"), 1u);
    EXPECT_EQ(count_of(text, " OPTIMIZATION STATISTICS:"), cycles - 1);
    char line[64];
    // The count is right-aligned in five columns, so 12 cycles print as three spaces and 12.
    std::snprintf(line, sizeof line, " GEOMETRY OPTIMIZED AFTER%5zu CYCLES", cycles);
    EXPECT_NE(text.find(line), std::string::npos) << text;

    const std::vector<std::string> l = lines_of(text);
    // Finds the first line equal to s in full, spaces included. A miss is recorded with
    // ADD_FAILURE and gives index 0, because the fatal ASSERT macros cannot be used in a function
    // that returns a value.
    auto at = [&](const std::string& s) {
        for (std::size_t k = 0; k < l.size(); ++k)
            if (l[k] == s)
                return k;
        ADD_FAILURE() << "no line \"" << s << "\"";
        return std::size_t{0};
    };
    const std::size_t first =
        at("============  GEOMETRY FOR OPTIMIZATION STEP   1 OUT OF   60  ============");
    EXPECT_EQ(l[first + 2], "GEOMETRY INPUT");
    EXPECT_EQ(l[first + 3], "ELEMENT      X              Y              Z");
    // Input coordinates are echoed in angstrom: y = -0.10 bohr * 0.529177 = -0.052918.
    EXPECT_EQ(l[first + 4], "  O           0.000000      -0.052918       0.026459");
    // Only the first 40 characters of the row are compared: the label, OLD_X and OLD_GRAD. The
    // oxygen starts at x = 0, so both numbers are zero.
    const std::size_t g =
        at(" VARIBLES    OLD_X            OLD_GRAD        NEW_GRAD          NEW_X");
    // Cycle 1: the old gradient is zero.
    EXPECT_EQ(l[g + 2].substr(0, 40), "    1X     0.0000000000     0.0000000000");
    // The offsets from r hold for three atoms: the atom rows are r + 2 to r + 4, a blank line
    // follows, and the force rows start at r + 8. Another molecule size would shift everything
    // after the first table.
    const std::size_t r = at(" OPTIMIZED GEOMETRY IN CARTESIAN");
    EXPECT_EQ(l[r + 1], " ELEMENT      X         Y         Z");
    char row[80];
    std::snprintf(row, sizeof row, "  H       %7.4f   %7.4f   %7.4f", mol::xyz[3] * b,
                  mol::xyz[4] * b, mol::xyz[5] * b);
    EXPECT_EQ(l[r + 3], row);
    EXPECT_EQ(l[r + 5], "");
    EXPECT_EQ(l[r + 6], " FORCE");
    // Force is the negative gradient. gradient(1) to gradient(3) belong to the oxygen, as this
    // array counts from 1 while mol::xyz counts from 0.
    std::snprintf(row, sizeof row, "  O       %7.4f   %7.4f   %7.4f",
                  -zarku_qm_struct.gradient(1) * b, -zarku_qm_struct.gradient(2) * b,
                  -zarku_qm_struct.gradient(3) * b);
    EXPECT_EQ(l[r + 8], row);
    std::snprintf(row, sizeof row, " MINIMIZED ENERGY = %16.9f", zarku_qm_struct.total_energy);
    EXPECT_EQ(l[r + 12], row);
    EXPECT_EQ(l[r + 13], std::string(63, '='));
    EXPECT_EQ(l[r + 15], " @ Finish Optimization Job");
}

// Started at the minimum, cycle 1 finds nothing to do and keeps the evaluated geometry.
TEST(BuiltInOptimizer, StationaryStartNeedsNoStep) {
    prepare_opt(water, 60);
    int ierr = 0;
    run_optimize(ierr);
    // A copy is needed because the next run works on the same global coordinates.
    const std::vector<double> minimum = mol::xyz;
    // There is no prepare_opt in between: the second run has to start from the geometry the first
    // one left.
    const std::string text = run_optimize(ierr);
    EXPECT_NE(text.find(" NO SIGNIFICANT CHANGE, NO NEED TO OPTIMIZE. USE INITIAL GEOMETRY."),
              std::string::npos);
    EXPECT_NE(text.find(" GEOMETRY OPTIMIZED AFTER    1 CYCLES"), std::string::npos);
    // Compared without tolerance, since a run that takes no step must leave the coordinates
    // exactly as they were.
    EXPECT_EQ(mol::xyz, minimum);
}

// Covers the ways a run ends without converging. Each entry of want must match a whole output
// line, and moved tells whether any coordinate may differ from the start. Limits of 0 and -1 run
// no cycle, and a single atom runs none even with a limit of 10, yet ierr stays 0 in all of them.
TEST(BuiltInOptimizer, CycleLimitsAndOneAtom) {
    struct Case {
        const char* name;
        std::vector<testing::Atom> atoms;
        int limit;
        std::vector<std::string> want;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"one atom", {{10, 0.0, 0.0, 0.0}}, 10, {" ONE ATOM = NO OPTIMIZATION "}, false},
        {"limit 0",
         water,
         0,
         {" WARNING: REACHED MAX OPT CYCLES. THE GEOMETRY IS NOT OPTIMIZED.",
          "           PRINTING THE GEOMETRY FROM LAST STEP.",
          "============= GEOMETRY INFORMATION (NOT OPTIMIZED) ==========="},
         false},
        {"negative limit", water, -1, {" GRADIENT BASED ERROR =        0.0000000000"}, false},
        {"two cycles",
         water,
         2,
         {"============= GEOMETRY INFORMATION (NOT OPTIMIZED) ==========="},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare_opt(c.atoms, c.limit);
        const std::vector<double> start = mol::xyz;
        int ierr = 0;
        const std::string text = run_optimize(ierr);
        EXPECT_EQ(ierr, 0);
        const std::vector<std::string> l = lines_of(text);
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(l.begin(), l.end(), w), l.end()) << "missing \"" << w << "\"";
        EXPECT_EQ(mol::xyz != start, c.moved);
        // Two allowed cycles give two headers, as water does not converge that early; no cycles
        // give none.
        EXPECT_EQ(count_of(text, "GEOMETRY FOR OPTIMIZATION STEP"),
                  c.limit > 0 && c.atoms.size() > 1 ? std::size_t(c.limit) : 0u);
    }
}

// The first proposal moves 1 bohr along the negative gradient; the per-coordinate limit cuts
// it to 0.1 angstrom.
TEST(BuiltInOptimizer, StepIsLimitedPerCoordinate) {
    prepare_opt(water, 1);
    int ierr = 0;
    const std::string text = run_optimize(ierr);
    // The coordinates of water as a flat list in bohr; it has to be changed together with that
    // constant.
    const std::vector<double> start = {0.0, -0.10, 0.05, 1.75, 1.10, 0.0, -1.60, 1.25, -0.05};
    double largest = 0.0;
    for (std::size_t k = 0; k < start.size(); ++k)
        largest = std::max(largest, std::abs(mol::xyz[k] - start[k]));
    // Equality with the limit shows both that some coordinate was cut and that none moved further.
    // In bohr, 0.1 angstrom is about 0.189.
    EXPECT_NEAR(largest, zarku_method.maxgeostep, 1e-12);
}

TEST(BuiltInOptimizer, UnconvergedScfStopsWithCode33) {
    prepare_opt(water, 10);
    // Two SCF cycles are too few for water, which forces the failure.
    zarku_method.maxscf = 2;
    int ierr = 0;
    const std::string text = run_optimize(ierr);
    EXPECT_EQ(ierr, 33);
    // Both final headings, optimised and not optimised, contain this text, so one search rules out
    // either result block.
    EXPECT_EQ(text.find("GEOMETRY INFORMATION"), std::string::npos);
    prepare_opt(water, 10);
    zarku_method.maxscf = 2;
    // The same failure seen from the job step: where optimize hands back code 33, run_job_step
    // ends with status 1 and an error message.
    const testing::Failure f = testing::failure_of([] { run_job_step(); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: SCF failed to converge. ALLOW_BAD_SCF keyword must be "
                            "specified to proceed with geometry optimization."),
              std::string::npos)
        << f.output;
    // With ALLOW_BAD_SCF the optimisation goes on.
    prepare_opt(water, 1);
    zarku_method.maxscf = 2;
    zarku_method.allowbadscf = true;
    run_optimize(ierr);
    EXPECT_EQ(ierr, 0);
}

// Without "LOPT" the job step hands the optimisation to the larger optimiser, whose report is
// its own.
TEST(BuiltInOptimizer, OptWithoutLoptRunsTheVantorOptimiser) {
    prepare_opt(water, 60);
    // Overrides the false set by prepare_opt, which is what selects the other optimiser.
    zarku_method.vantor = true;
    zarku_method.vantoriopt = 3;
    zarku_method.vantoricoord = 0;
    zarku_method.maxgradchange = 1e-5;
    const testing::Failure f = testing::failure_of([] { run_job_step(); });
    // A default-constructed record supplies the values put back into the global, so the two
    // settings chosen above do not carry over into later tests.
    const zarku_method_module::Zarku_method_type load;
    zarku_method.vantoriopt = load.vantoriopt;
    zarku_method.vantoricoord = load.vantoricoord;
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_NE(f.output.find("VANTOR"), std::string::npos);
    EXPECT_NE(f.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << f.output;
    // Both optimisers print the line searched for above, so the missing cycle header is what shows
    // that the built-in one did not run.
    EXPECT_EQ(f.output.find("GEOMETRY FOR OPTIMIZATION STEP   1 OUT OF"), std::string::npos);
    EXPECT_NEAR(zarku_qm_struct.total_energy, -74.965901, 2e-6);
}

} // namespace
} // namespace zarku::zarku_optimizer_module
