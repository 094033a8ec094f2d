// Pinned MD: the branches of the flat-bottomed restraint, set-up with its header and report,
// forces against central differences of the restraint energy, the data lines of real MD steps
// and the refusals of set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace pmd = nfe_pmd_hooks;
namespace t = nfe_colvar_type;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
constexpr double pi = std::numbers::pi;

// A file that cannot be opened gives an empty string and no error, so a missing output file shows
// up as a failed text comparison in the caller.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The options, the pmd state and the units are globals of the process, so SetUp and TearDown bring
// them to known values around each test. TearDown runs before the members are destroyed, so the
// units are closed while scratch_ still exists.
class Pmd : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts rest on these values: an output_freq of 500 is cut to these 100
        // steps, and one step of 0.002 appears in the header as 0.0020 ps.
        run_options::mdi.nstlim = 100;
        run_options::mdr.dt = 0.002;
        run_options::mdr.t = 0;
    }
    // Refusals also calls this by hand after each case, so it must work after a stopped set-up and
    // twice in a row.
    void TearDown() override {
        pmd::on_kestro_exit();
        pmd::on_multikestro_exit();
        // Set-up changes output_freq from the option group, and a value left behind would become
        // the starting value of the next test.
        pmd::output_freq = 50;
        pmd::cv_file = Fixed_text<256>("nfe-pmd-cv");
        nfe_kestro_proxy::nfe_real_mdstep = false;
        for (const int u : {94, 80})
            if (units::is_open(u))
                units::close(u);
    }
    // Set-up with `group` as the option file and `cv` as the CV file; the exit status (-1 when
    // set-up returned) and the run log.
    int setup(const std::string& group, const std::string& cv, std::string& log) {
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file before set-up opens it.
        std::ofstream("nfe-pmd-cv") << cv;
        Unit_input options(5, "title\n &cntrl\n /\n" + group);
        Unit_capture out(6);
        const std::vector<double> mass(4, 12.0);
        const int status = exit_status_of([&] { pmd::on_kestro_init(5, mass); });
        // The text is taken while the capture is still alive, whether set-up returned or stopped.
        log = out.text();
        return status;
    }
    Scratch_folder scratch_{"pmd"};
    Nfe_atoms atoms_{4};
};

// Only the type is filled in. flat_bottom gets the value, the window and the strengths as
// arguments.
t::Colvar_t of_type(std::int32_t type) {
    t::Colvar_t c;
    c.type = type;
    return c;
}

TEST(PmdRestraint, BranchesTiesAndWalls) {
    const t::Colvar_t distance = of_type(3);
    // The lower wall is 1 wide and the upper one 1.5, so the force levels off at k1 * 1 = 3 below
    // r1 and at -k2 * 1.5 = -7.5 above r4. The unequal widths and strengths show up a mix-up of
    // the two sides.
    const std::array<double, 4> r{1.0, 2.0, 3.0, 4.5};
    const double k1 = 3.0, k2 = 5.0;
    struct Case {
        double v, force, energy;
    };
    // The last row traced: the energy at r4 = 4.5 is 0.5 * 5 * 2.25 = 5.625, and the straight wall
    // adds 7.5 * (9 - 4.5) = 33.75. The sum is 39.375, the same as 67.5 - 28.125 from the formula
    // in the table.
    const std::vector<Case> cases = {
        {0.0, k1, 1.5 * k1},             // linear: h k1 (r1 - r2) + k1 (r2^2 - r1^2) / 2
        {-7.0, k1, -7 * -k1 + 1.5 * k1}, // constant force however far
        {1.0, k1, 0.5 * k1},             // r1 falls in the linear wall
        {1.5, 0.5 * k1, 0.125 * k1},
        {2.0, 0.0, 0.0}, // r2 in the harmonic wall, where it is flat
        {2.5, 0.0, 0.0},
        {3.0, 0.0, 0.0}, // r3 in the flat bottom
        {4.0, -k2, 0.5 * k2},
        {4.5, -1.5 * k2, 0.5 * k2 * 2.25}, // r4 in the harmonic wall
        {9.0, -1.5 * k2, 9 * 1.5 * k2 + 0.5 * k2 * (9 - 20.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const pmd::Restraint got = pmd::flat_bottom(distance, c.v, c.v, r, k1, k2);
        EXPECT_NEAR(got.force, c.force, 1e-12);
        EXPECT_NEAR(got.energy, c.energy, 1e-12);
    }
    // C1 where the linear walls meet the harmonic ones.
    for (const double edge : {r[0], r[3]}) {
        SCOPED_TRACE(edge);
        const double e = 1e-7;
        const auto below = pmd::flat_bottom(distance, edge - e, edge - e, r, k1, k2);
        const auto above = pmd::flat_bottom(distance, edge + e, edge + e, r, k1, k2);
        EXPECT_NEAR(below.energy, above.energy, 1e-5); // slope 7.5 over 2e-7
        // On the harmonic side the force moves by at most 5 * 1e-7 and on the linear side not at
        // all, so a real jump at the edge would exceed the tolerance.
        EXPECT_NEAR(below.force, above.force, 1e-5);
    }
    // Nothing when the window is a point or both strengths are zero.
    for (const double v : {-10.0, 0.5, 2.0, 2.0 + 1e-9, 30.0}) {
        // With r1 = r2 = r3 = r4 the walls have no width, so their slope is exactly 0. The energy
        // is a difference of larger terms and may keep a rounding error, hence its tolerance.
        const auto point = pmd::flat_bottom(distance, v, v, {2, 2, 2, 2}, k1, k2);
        EXPECT_EQ(point.force, 0.0);
        EXPECT_NEAR(point.energy, 0.0, 1e-12);
        const auto weak = pmd::flat_bottom(distance, v, v, r, 0, 0);
        EXPECT_EQ(weak.force, 0.0);
        EXPECT_EQ(weak.energy, 0.0);
    }
}

// Four atoms: a distance 1-2, an angle 1-2-3 and a torsion 1-2-3-4, each outside its window.
const std::string three_cvs = " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n"
                              " anchor_position = 0.5, 0.8, 0.9, 1.1, anchor_strength = 20, 30 /\n"
                              " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 1, 2, 3,\n"
                              " anchor_position = 1.0, 1.2, 1.3, 1.5, anchor_strength = 8, 9 /\n"
                              " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
                              " anchor_position = -0.5, -0.2, 0.1, 0.3, anchor_strength = 4, 6 /\n";

TEST_F(Pmd, ForcesAreMinusTheGradientOfTheRestraintEnergy) {
    std::string log;
    // A status of -1 means that set-up returned. The rest of the test needs the three variables,
    // so it stops here otherwise.
    ASSERT_EQ(setup(" &pmd\n output_freq = 500 /\n", three_cvs, log), -1) << log;
    EXPECT_EQ(pmd::ncolvars, 3);
    EXPECT_EQ(pmd::output_freq, 100); // cut to nstlim
    // Several geometries so that every wall is crossed by some variable.
    const std::vector<std::vector<double>> geometries = {
        {0, 0, 0, 1.3, 0.1, 0, 1.7, 1.4, 0.2, 2.9, 1.6, 1.1},
        {0, 0, 0, 0.7, 0.1, 0, 0.9, 0.9, 0.1, 0.3, 1.5, -0.6},
        {0, 0, 0, 2.6, 0.1, 0.3, 2.4, 1.0, 0.2, 3.4, 1.6, -1.3},
    };
    // The energy at a displaced geometry, for the differences. Its own zeroed forces keep these
    // calls from touching the vector under test.
    const auto energy = [](const std::vector<double>& y) {
        std::vector<double> f(y.size(), 0.0);
        double e = 0;
        pmd::on_force(y, f, e);
        return e;
    };
    for (const auto& x : geometries) {
        std::vector<double> f(x.size(), 0.0);
        double e = 0;
        pmd::on_force(x, f, e);
        // Without this check, zero forces would agree with the gradient of a zero energy and the
        // comparison would prove nothing.
        EXPECT_GT(e, 0);
        EXPECT_LE(kestro::testing::fd_error(x, f, energy), 1e-6);
    }
    EXPECT_EQ(pmd::mdstep, 0); // no MD step among these calls
}

// A torsion is periodic, so -3.1 counts as -3.1 + 2 pi = 3.1832, just above r4 = 3.14. Taken as it
// stands it would lie far below r1 = 2.8 and be pushed the wrong way.
TEST_F(Pmd, TorsionBeyondMinusPiTakesTheUpperWall) {
    std::string log;
    ASSERT_EQ(setup(" &pmd\n /\n",
                    " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
                    " anchor_position = 2.8, 3.0, 3.1, 3.14, anchor_strength = 2, 3 /\n",
                    log),
              -1)
        << log;
    // A torsion of -3.1 rad: atoms 1 and 4 on either side of the 2-3 axis.
    const double phi = -3.1;
    // Atoms 2 and 3 lie on the z axis. Seen along it, atom 1 is at angle 0 and atom 4 at angle
    // phi, so the torsion is phi.
    const std::vector<double> x = {1, 0, 0, 0, 0, 0, 0, 0, 1, std::cos(phi), std::sin(phi), 1};
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    pmd::on_force(x, f, e);
    // cv_inst keeps the value as measured, without the turn of 2 pi. The shift only enters the
    // restraint.
    ASSERT_NEAR(pmd::cv_inst[0], phi, 1e-12);
    // h is the shifted torsion and d = r4 - r3 = 0.04 the width of the upper wall. The energy is
    // 0.38198 - 0.3744 = 0.00758, and the force is a constant -0.12 that pulls the torsion back
    // down.
    const double h = phi + 2 * pi, k2 = 3, d = 3.14 - 3.1;
    EXPECT_NEAR(e, h * k2 * d + 0.5 * k2 * (3.1 * 3.1 - 3.14 * 3.14), 1e-10);
    EXPECT_NEAR(pmd::f_cv[0], -k2 * d, 1e-12);
}

TEST_F(Pmd, HeaderReportAndDataLinesOfRealSteps) {
    std::string log;
    ASSERT_EQ(setup(" &pmd\n output_freq = 0, output_file = 'w.dat' /\n", three_cvs, log), -1)
        << log;
    // The 0 asked for was raised to 1, so each real step below writes a line.
    EXPECT_EQ(pmd::output_freq, 1);
    EXPECT_NE(log.find(" NFE : ~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~ P I N N E D  M.D. ~~ ~~ ~~ ~~ ~~ ~~ ~~ "
                       "~~ ~~\n NFE : \n NFE : output_file = w.dat\n NFE : output_freq = 1 "
                       "(0.0020 ps)\n NFE : \n NFE : CV #1 << anchor : position = 0.500000, "
                       "0.800000, 0.900000, 1.100000\n NFE :                   strength = "
                       "20.000000, 30.000000 >>\n"),
              std::string::npos)
        << log;
    const std::vector<double> x = {0, 0, 0, 1.3, 0.1, 0, 1.7, 1.4, 0.2, 2.9, 1.6, 1.1};
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    pmd::on_force(x, f, e); // not a step: no line
    for (int step = 0; step < 2; ++step) {
        run_options::mdr.t = 0.002 * step;
        // Set again before each call, since it marks a single evaluation as a real step. The call
        // before the loop went without it and is not counted in mdstep.
        nfe_kestro_proxy::nfe_real_mdstep = true;
        pmd::on_force(x, f, e);
    }
    EXPECT_EQ(pmd::mdstep, 2);
    // The exit hook comes before the file is read, so the output is finished. TearDown calls it
    // once more, so a second call must do no harm.
    pmd::on_kestro_exit();
    const std::string file = slurp("w.dat");
    const std::string head = "# = NFE%PMD " + std::string(66, '=') +
                             "\n#   << anchor(1) : position = 0.500000, 0.800000, 0.900000, "
                             "1.100000\n#                  strength = 20.000000, 30.000000 >>\n";
    EXPECT_EQ(file.substr(0, head.size()), head);
    EXPECT_NE(file.find("# " + std::string(77, '-') + "\n# MD time (ps), CV(1:3)\n# " +
                        std::string(77, '=') + "\n"),
              std::string::npos);
    // Rebuilds the line of the second step: the time in 12 columns with 4 decimals, then each
    // variable as a blank and 16 columns with 8 decimals. x did not change, so the values still in
    // cv_inst are those that were written.
    std::ostringstream line;
    line << "      0.0020";
    for (const double v : pmd::cv_inst) {
        char b[32];
        std::snprintf(b, sizeof b, " %16.8f", v);
        line << b;
    }
    EXPECT_NE(file.find("      0.0000 "), std::string::npos) << file;
    EXPECT_NE(file.find(line.str() + "\n"), std::string::npos) << file;
    // The times come from mdr.t, which was 0 and then 0.002. A line at 0.0040 would mean an extra
    // step or a time moved on by dt.
    EXPECT_EQ(file.find("      0.0040"), std::string::npos);
}

TEST_F(Pmd, NoGroupLeavesPinnedMdOff) {
    std::string log;
    ASSERT_EQ(setup("", three_cvs, log), -1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(pmd::ncolvars, 0);
    EXPECT_FALSE(units::is_open(80));
    std::vector<double> f(12, 0.0);
    double e = 0;
    // The atoms coincide, so the distance would be 0, below its r1 of 0.5, and cost energy if the
    // variables were in use. An energy of 0 shows that the hook did nothing.
    pmd::on_force(std::vector<double>(12, 1.0), f, e);
    EXPECT_EQ(e, 0.0);
}

TEST_F(Pmd, Refusals) {
    const auto distance = [](const std::string& anchors) {
        return " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, " + anchors + " /\n";
    };
    // The component becomes the last character of the type name, so 3 gives 'QUATERNION3'.
    const auto quaternion = [](int component, const std::string& more) {
        return " &colvar\n cv_type = 'QUATERNION" + std::to_string(component) +
               "', cv_ni = 2, cv_i = 1, 2, " + more + " /\n";
    };
    struct Case {
        const char* name;
        std::string group, cv, message;
    };
    // Each window case breaks the order of one neighbouring pair only, as 1, 3, 2, 4 does for r2
    // and r3, so the message must name that pair. In "q_index 0" a valid distance comes first, so
    // the refusal falls on the second variable. The last case leaves out component 2.
    const std::vector<Case> cases = {
        {"unreadable group", " &pmd\n output_freq = 'x' /\n", distance(""),
         "Cannot read pmd namelist: &pmd: bad integer value 'x' for key 'output_freq' (line 2 of "
         "the group: \" output_freq = 'x' /\")"},
        {"no variable", " &pmd\n /\n", "nothing\n", "no variable(s) in the CV file nfe-pmd-cv"},
        {"r1 > r2", " &pmd\n /\n", distance("anchor_position = 2, 1, 3, 4"),
         "anchor_position 1 cannot be larger than anchor_position 2"},
        {"r2 > r3", " &pmd\n /\n", distance("anchor_position = 1, 3, 2, 4"),
         "anchor_position 2 cannot be larger than anchor_position 3"},
        {"r3 > r4", " &pmd\n /\n", distance("anchor_position = 1, 2, 4, 3"),
         "anchor_position 3 cannot be larger than anchor_position 4"},
        {"negative k2", " &pmd\n /\n", distance("anchor_strength = 1, -1"),
         "anchor_strength cannot be negative"},
        {"q_index 0", " &pmd\n /\n", distance("") + quaternion(0, "q_index = 0"),
         "Cannot read &colvar namelist: &colvar: q_index = 0 must be between 1 and 100 (line 2 of "
         "the group: \" cv_type = 'QUATERNION0', cv_ni = 2, cv_i = 1, 2, q_index = 0 /\")"},
        {"q_index 101", " &pmd\n /\n", quaternion(1, "q_index = 101"),
         "Cannot read &colvar namelist: &colvar: q_index = 101 must be between 1 and 100 (line 2 "
         "of the group: \" cv_type = 'QUATERNION1', cv_ni = 2, cv_i = 1, 2, q_index = 101 /\")"},
        {"three components", " &pmd\n /\n",
         quaternion(0, "q_index = 7") + quaternion(1, "q_index = 7") + quaternion(3, "q_index = 7"),
         "CV #1 : quaternion 7 needs all four of its components among the variables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(setup(c.group, c.cv, log), 1);
        // The blank line at the end is part of the match, so text added after the expected message
        // would fail.
        EXPECT_NE(log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos) << log;
        EXPECT_EQ(pmd::ncolvars, 0); // a stopped set-up leaves the method off
        EXPECT_FALSE(units::is_open(94));
        // Clears the state of the stopped set-up before the next case. SetUp is not repeated, as
        // the run options it sets are left alone by TearDown.
        TearDown();
    }
}

} // namespace
