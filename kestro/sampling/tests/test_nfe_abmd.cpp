// Adaptively biased MD: the set-up's grids, adoption of a stored bias, option clamps, report
// and refusals; on each force call the bias forces against central differences of the bias
// energy, hills of the expected height (plain, well-tempered and driven) on real MD steps only,
// monitor lines and snapshot names; the bias saved at restarts and released at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/sampling/nfe_abmd_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_umbrella.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace abmd = nfe_abmd_hooks;
namespace um = nfe_umbrella;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// A file that is missing or cannot be opened gives an empty string rather than an error, so a
// wrong name shows up as a failed text comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The distance between atoms 1 and 2 over [lo, hi] at `resolution` (none when negative).
std::string distance_cv(double lo, double hi, double resolution,
                        const std::string& atoms = "1, 2") {
    // Each group closes with its own " /" line, so several results can be joined with + into one
    // CV file of several variables. Numbers go out at the stream's default six digits, so 1e9 and
    // 1e-9 are written as 1e+09 and 1e-09.
    std::ostringstream s;
    s << " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = " << atoms << ", cv_min = " << lo
      << ", cv_max = " << hi;
    // Leaving the key out is different from writing a bad value: without it the grid has to come
    // from a stored bias, or set-up refuses.
    if (resolution >= 0)
        s << ", resolution = " << resolution;
    s << " /\n";
    return s.str();
}

// On a new grid this range gives 51 nodes at spacing 0.05: 2.5 / 0.2 * 4 = 50 intervals, plus the
// end node. store_plane builds the same axis by hand.
const std::string angle_cv = " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 1, 2, 3,\n"
                             " cv_min = 0.5, cv_max = 3.0, resolution = 0.2 /\n";

// Four atoms: 1-2 about 1.3 A apart, angle 1-2-3 about 1.9 rad.
const std::vector<double> geometry = {0, 0, 0, 1.3, 0.1, 0, 1.7, 1.4, 0.2, 2.9, 1.6, 1.1};

// Runs the hooks against the real global options. Those live in namespaces, not in the fixture, so
// SetUp puts the run settings in place and TearDown puts the method's own options back. Tests that
// loop over cases call TearDown themselves between cases and the framework calls it once more at
// the end, so it has to stand being run repeatedly.
class Abmd : public ::testing::Test {
protected:
    // These are the run's settings, not the method's: TearDown does not restore them, so a test
    // that changes one and goes on has to set it again or call SetUp. With dt = 0.002 ps, a
    // frequency of 500 steps is reported as 1 ps.
    void SetUp() override {
        run_options::mdi.nstlim = 1000;
        run_options::mdi.imin = 0;
        run_options::mdi.numwatkeep = 0;
        run_options::mdr.dt = 0.002;
        run_options::mdr.t = 0;
        run_options::mdr.temp0 = 300;
    }
    void TearDown() override {
        // The release comes before the options are reset, so that the hooks still see the values
        // the method was running with.
        abmd::on_kestro_exit();
        abmd::on_multikestro_exit();
        // The options keep their values from one set-up to the next; start each case afresh.
        abmd::mode = Fixed_text<256>("NONE");
        abmd::monitor_freq = 50;
        abmd::timescale = 1.0;
        abmd::snapshots_freq = -1;
        abmd::wt_temperature = 0;
        abmd::cv_file = Fixed_text<256>("nfe-abmd-cv");
        abmd::driven_weight = Fixed_text<256>("NONE");
        abmd::driven_cutoff = 0;
        abmd::pseudo = 0;
        nfe_kestro_proxy::nfe_real_mdstep = false;
        // Closes whichever of the two units is still open, so that a case stopped partway cannot
        // leave one in the way of the next set-up.
        for (const int u : {93, 83})
            if (units::is_open(u))
                units::close(u);
    }
    // Set-up with `group` in the option file and `cv` as the CV file; the exit status (-1 when
    // set-up returned) and the run log.
    int setup(const std::string& group, const std::string& cv, std::string& log) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before set-up reads it. The name is the default of cv_file, which TearDown restores.
        std::ofstream("nfe-abmd-cv") << cv;
        // A title and an empty &cntrl group precede the tested group, as in a full option file, so
        // set-up has to find &abmd rather than meet it first.
        Unit_input options(5, "title\n &cntrl\n /\n" + group);
        Unit_capture out(6);
        const std::vector<double> mass(4, 12.0);
        // A refusal ends in an exit, which exit_status_of turns into a status; the tests can then
        // look at the state that the stopped set-up left behind.
        const int status = exit_status_of([&] { abmd::on_kestro_init(5, mass); });
        log = out.text();
        return status;
    }
    // One force call; a real MD step at time t when `real`.
    double force(const std::vector<double>& x, std::vector<double>& f, bool real, double t = 0,
                 double w = 0, double u = 0) {
        // Both globals are read by the hook and stay set after the call. The energy starts from 0
        // here, so the result belongs to this call alone, but f is passed through uncleared: the
        // hook adds to it, and a caller that wants the bias forces by themselves must pass zeros.
        run_options::mdr.t = t;
        nfe_kestro_proxy::nfe_real_mdstep = real;
        double e = 0;
        abmd::on_force(x, f, w, u, e);
        return e;
    }
    // One folder serves the whole test, not one case of a loop: a file written by one case is
    // still there for the next unless it is removed or overwritten.
    Scratch_folder scratch_{"abmd"};
    Nfe_atoms atoms_{4};
};

// A stored one-dimensional bias on [0, 10] at spacing 0.25 (41 nodes), origin shifted by `shift`.
void store_line(const std::string& file, double shift, double scale = 0) {
    // 40 intervals of 0.25 cover 0 to 10, the same grid that distance_cv(0, 10, 1) asks for, so
    // with shift 0 a set-up can take the stored bias over node for node.
    um::Umbrella_t u;
    const std::array<std::int32_t, 1> e{41};
    const std::array<double, 1> o{shift}, h{0.25};
    const std::array<bool, 1> p{false};
    um::umbrella_init(u, 1, e, o, h, p);
    // A sine over the node index gives neighbouring nodes different values, so a bias that was
    // moved or regridded can be told from the original. With the default scale of 0 the bias is
    // flat.
    for (std::size_t k = 0; k < u.coeffs.size(); ++k)
        u.coeffs[k] = scale * std::sin(0.3 * static_cast<double>(k));
    um::umbrella_save(u, file);
}

// Checks the grid built from the options when no bias is stored, both in the report and in the
// umbrella itself. Each case needs the umbrella file to be absent, which holds because nothing
// here writes a restart.
TEST_F(Abmd, GridsOfTheSetUp) {
    struct Case {
        const char* name;
        std::string cv;
        std::string line; // the variable's discretization line of the report
        std::int32_t extent;
        double spacing;
    };
    // The expected sizes fit four intervals per resolution, cut to a whole number and then
    // stretched to fill the range. For 0..1 at 0.3, 4 / 0.3 = 13.3 gives 13 intervals, hence 14
    // points at spacing 1/13. A periodic variable has no separate end node: for the torsion 4 * 2
    // pi / 1 = 25.1 gives 25 points and 25 intervals.
    const std::vector<Case> cases = {
        {"0..10 at 1", distance_cv(0, 10, 1),
         " NFE : CV #1 not periodic, 41 points, min/max = 0.000000/10.000000\n", 41, 0.25},
        {"0..1 at 1", distance_cv(0, 1, 1),
         " NFE : CV #1 not periodic, 5 points, min/max = 0.000000/1.000000\n", 5, 0.25},
        {"0..1 at 0.3", distance_cv(0, 1, 0.3),
         " NFE : CV #1 not periodic, 14 points, min/max = 0.000000/1.000000\n", 14, 1.0 / 13},
        {"torsion at 1",
         " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
         " resolution = 1.0 /\n",
         " NFE : CV #1 periodic, 25 points, min/max = -3.141593/3.141593\n", 25, 2 * M_PI / 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING' /\n", c.cv, log), -1) << log;
        // The file line, the heading and the variable's line are matched as one piece, so their
        // order and the blank line between them are checked too.
        EXPECT_NE(log.find(" NFE : umbrella_file = nfe-abmd-umbrella (not found)\n NFE : \n"
                           " NFE : umbrella discretization (new) :\n" +
                           c.line),
                  std::string::npos)
            << log;
        // Dimensions are counted from 1 in these calls, as the CV numbers are in the report.
        EXPECT_EQ(um::umbrella_extent(abmd::umbrella, 1), c.extent);
        EXPECT_NEAR(um::umbrella_spacing(abmd::umbrella, 1), c.spacing, 1e-15);
        for (const double v : abmd::umbrella.coeffs)
            EXPECT_EQ(v, 0.0);
        // Releases the bias and resets the options, so the next case does not set up on top of
        // this one.
        TearDown();
    }
}

// Pins the choice between keeping a stored grid and resampling it: an origin 5e-7 away still
// counts as the same grid, one 2e-6 away does not. The restart at the end of each case then checks
// that either kind of bias is saved as it stands.
TEST_F(Abmd, StoredBiasIsAdoptedOrRegridded) {
    struct Case {
        const char* name;
        double shift;      // of the stored grid's origin
        double resolution; // of the group (none when negative)
        const char* label;
    };
    // The stored spacing is 0.25, which is what resolution 1 gives. Resolution 2 over 0..10 asks
    // for 20 intervals of 0.5 instead, so that case changes the number of nodes, while the 2e-6
    // case changes the origin only.
    const std::vector<Case> cases = {
        {"origin off by 5e-7", 5e-7, 1.0, "(unchanged) :"},
        {"origin off by 2e-6", 2e-6, 1.0, "(modified) :"},
        {"no resolution: the stored spacing", 0, -1, "(unchanged) :"},
        {"coarser resolution", 0, 2.0, "(modified) :"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_line("nfe-abmd-umbrella", c.shift, 1.5);
        // A separate copy is read before set-up, because on_mdwrit below writes over the same
        // file.
        um::Umbrella_t stored;
        um::umbrella_load(stored, "nfe-abmd-umbrella");
        std::string log;
        // Well-tempering is on only so that the restart also writes a rescaled bias; no force call
        // is made, so no hill changes the coefficients.
        ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING', wt_temperature = 3000 /\n",
                        distance_cv(0, 10, c.resolution), log),
                  -1)
            << log;
        EXPECT_NE(log.find(" NFE : umbrella_file = nfe-abmd-umbrella (loaded)\n NFE : \n"
                           " NFE : umbrella discretization " +
                           std::string(c.label) + "\n"),
                  std::string::npos)
            << log;
        const std::vector<double> at{3.7};
        if (std::string(c.label) == "(unchanged) :") {
            // The stored bias as it was, its grid included.
            EXPECT_EQ(abmd::umbrella.coeffs, stored.coeffs);
            // The stored origin is kept with its small offset, not rounded to the 0 of the
            // options; otherwise the whole bias would shift a little at every restart.
            EXPECT_EQ(um::umbrella_origin(abmd::umbrella, 1), c.shift);
        } else {
            // Resampled onto the grid of the options: the stored bias's values at its nodes.
            EXPECT_EQ(um::umbrella_origin(abmd::umbrella, 1), 0.0);
            // With the new origin at 0, node k lies at k * h. The comparison below is exact, so
            // the product must be formed this way and not by adding up h.
            const double h = um::umbrella_spacing(abmd::umbrella, 1);
            for (std::size_t k = 0; k < abmd::umbrella.coeffs.size(); ++k)
                EXPECT_EQ(
                    abmd::umbrella.coeffs[k],
                    um::umbrella_eval_v(stored, std::vector<double>{static_cast<double>(k) * h}));
        }
        // The restart file takes the bias and its rescaled copy as they are.
        abmd::on_mdwrit();
        um::Umbrella_t saved, wt;
        um::umbrella_load(saved, "nfe-abmd-umbrella");
        um::umbrella_load(wt, "nfe-abmd-wt-umbrella");
        EXPECT_EQ(saved.coeffs, abmd::umbrella.coeffs);
        // The rescaled copy is the bias times 1 + temp0 / wt_temperature.
        for (std::size_t k = 0; k < wt.coeffs.size(); ++k)
            EXPECT_DOUBLE_EQ(wt.coeffs[k], 1.1 * saved.coeffs[k]); // 1 + 300/3000
        TearDown();
        std::filesystem::remove("nfe-abmd-umbrella");
    }
}

// Shows monitor_freq held between 1 and nstlim: 1000 in a run of 500 steps becomes 500, 0 and -3
// become 1, and 20 is left alone. A zero must not get through, since the frequency decides on
// which steps a line is due. The second half checks the report with the optional parts switched
// on.
TEST_F(Abmd, OptionClampsAndTheReport) {
    struct Case {
        int freq, nstlim, want;
    };
    for (const Case& c :
         {Case{1000, 500, 500}, Case{0, 500, 1}, Case{-3, 500, 1}, Case{20, 500, 20}}) {
        SCOPED_TRACE(c.freq);
        run_options::mdi.nstlim = c.nstlim;
        std::string log;
        ASSERT_EQ(
            setup(" &abmd\n mode = 'ANALYSIS', monitor_freq = " + std::to_string(c.freq) + " /\n",
                  distance_cv(0, 10, 1), log),
            -1)
            << log;
        EXPECT_EQ(abmd::monitor_freq, c.want);
        TearDown();
    }
    // The loop left nstlim at 500 and TearDown does not touch it.
    run_options::mdi.nstlim = 1000;
    std::string log;
    ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING', monitor_freq = 10, timescale = 2.5,\n"
                    " snapshots_freq = 500, snapshots_basename = 'snap', wt_temperature = 2500,\n"
                    " driven_weight = 'CONSTANT', driven_cutoff = -1.5 /\n",
                    distance_cv(0, 10, 1) + angle_cv, log),
              -1)
        << log;
    // The report is checked at its two ends only; what lies between is the description of the
    // variables.
    const std::string report =
        "\n NFE : () () () () () () () () () ()   A. B. M. D.  () () () () () () () () ()\n"
        " NFE : \n NFE : mode = FLOODING\n NFE : \n NFE : CV #1\n";
    EXPECT_TRUE(log.starts_with(report)) << log;
    // The times in brackets are the frequencies times dt: 10 * 0.002 = 0.02 ps and 500 * 0.002 = 1
    // ps. The grid lines follow from four intervals per resolution, 40 for the distance and 50 for
    // the angle, each with one end node more.
    const std::string tail =
        " NFE : monitor_file = nfe-abmd-monitor\n"
        " NFE : monitor_freq = 10 (0.0200 ps)\n"
        " NFE : umbrella_file = nfe-abmd-umbrella (not found)\n"
        " NFE : \n"
        " NFE : umbrella discretization (new) :\n"
        " NFE : CV #1 not periodic, 41 points, min/max = 0.000000/10.000000\n"
        " NFE : CV #2 not periodic, 51 points, min/max = 0.500000/3.000000\n"
        " NFE : \n"
        " NFE : flooding timescale = 2.500 ps\n"
        " NFE : snapshots_basename = snap\n"
        " NFE : snapshots_freq = 500 (1.0000 ps)\n"
        " NFE : \n"
        " NFE : well-tempered ABMD:\n"
        " NFE : pseudo-temperature = 2500.000000\n"
        " NFE : wt_umbrella_file = nfe-abmd-wt-umbrella\n"
        " NFE : \n"
        " NFE : driven ABMD:\n"
        " NFE : CONSTANT weighting scheme (use delta work)\n"
        " NFE : driven (delta)work cutoff = -1.500000\n"
        " NFE : \n"
        " NFE : () () () () () () () () () () () () () () () () () () () () () () () ()\n\n";
    EXPECT_TRUE(log.ends_with(tail)) << log;
    // CONSTANT weighting uses the work less the restraint energy, so both flags are on.
    EXPECT_EQ(abmd::drivenw, 1);
    EXPECT_EQ(abmd::drivenu, 1);
    // The option is a temperature, but what is kept is its inverse.
    EXPECT_DOUBLE_EQ(abmd::pseudo, 1.0 / 2500);
    // The exit hook comes before the file is read so that the monitor is complete on disk. There
    // was no force call, hence only the three header lines.
    abmd::on_kestro_exit();
    EXPECT_EQ(slurp("nfe-abmd-monitor"),
              "#\n# MD time (ps), CV #1, CV #2, E_{bias} (kcal/mol)\n#\n");
}

// Both ways of not asking for the method must be silent: no report, no monitor file, no open unit.
// The CV file is present and valid in both passes, so it is the missing mode alone that keeps the
// method off.
TEST_F(Abmd, NoGroupOrModeNoneLeavesTheMethodOff) {
    for (const std::string& group : {std::string(""), std::string(" &abmd\n mode = 'NONE' /\n")}) {
        SCOPED_TRACE(group);
        std::string log;
        ASSERT_EQ(setup(group, distance_cv(0, 10, 1), log), -1);
        EXPECT_EQ(log, "");
        EXPECT_EQ(abmd::imode, 0);
        EXPECT_FALSE(units::is_open(83));
        EXPECT_FALSE(std::filesystem::exists("nfe-abmd-monitor"));
        // The hook may still be called on every step of such a run, and must then leave energy and
        // forces as they are.
        std::vector<double> f(12, 0.0);
        EXPECT_EQ(force(geometry, f, true), 0.0);
        EXPECT_EQ(f, std::vector<double>(12, 0.0));
    }
}

// Every refusal must exit with status 1, print its full message and leave nothing half set up.
// Each case departs from a working input in one respect, so that the message can be tied to its
// cause.
TEST_F(Abmd, Refusals) {
    store_line("two.nc", 0, 1);
    {
        // A flat bias of two dimensions for the case that brings three variables. The refusal goes
        // by the number of extents, so the sizes and values do not matter.
        um::Umbrella_t u;
        const std::array<std::int32_t, 2> e{6, 6};
        const std::array<double, 2> o{0, 0}, h{1, 1};
        const std::array<bool, 2> p{false, false};
        um::umbrella_init(u, 2, e, o, h, p);
        um::umbrella_save(u, "two.nc");
    }
    // The component becomes part of the type name, while q_index ties the components of one
    // quaternion together; the last case gives three of the four under index 7.
    const auto quaternion = [](int component, int q) {
        return " &colvar\n cv_type = 'QUATERNION" + std::to_string(component) +
               "', cv_ni = 2, cv_i = 1, 2, q_index = " + std::to_string(q) + " /\n";
    };
    const std::string flooding = " &abmd\n mode = 'FLOODING' /\n";
    const std::string d = distance_cv(0, 10, 1);
    struct Case {
        const char* name;
        std::string group, cv, message;
    };
    // The limits on the grid follow from the count of nodes. 0..1 at 1.2 gives 4 / 1.2 = 3.3, so 3
    // intervals and 4 points, where the 5 points of resolution 1 are accepted. The torsion at
    // resolution 6 gives 4 * 2 pi / 6 = 4.2, so 4 points. A range of 1e9 at 1e-9 would need about
    // 4e18 nodes, far beyond a 32-bit extent.
    const std::vector<Case> cases = {
        {"unreadable group", " &abmd\n monitor_freq = 'x' /\n", d,
         "Cannot read &abmd namelist: &abmd: bad integer value 'x' for key 'monitor_freq' (line 2 "
         "of the group: \" monitor_freq = 'x' /\")"},
        {"mode in small letters", " &abmd\n mode = 'flooding' /\n", d, "unknown mode 'flooding'"},
        {"no stored bias", " &abmd\n mode = 'UMBRELLA', umbrella_file = 'none.nc' /\n", d,
         "'none.nc' does not exist (required for UMBRELLA mode)"},
        {"no variable", flooding, "nothing here\n", "no variable(s) in the CV file nfe-abmd-cv"},
        {"five variables", flooding, d + d + d + d + d, "too many variables in the CV file"},
        {"three variables on two dimensions",
         " &abmd\n mode = 'UMBRELLA', umbrella_file = 'two.nc' /\n", d + d + d,
         "number of variables in the CV file does not match with the number of extents found "
         "in the umbrella_file"},
        {"no resolution", flooding, d + distance_cv(0, 5, -1, "2, 3"),
         "could not determine 'resolution' for CV #2"},
        {"negative resolution", flooding,
         " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, cv_min = 0, cv_max = 5, "
         "resolution = -0.5 /\n",
         "Cannot read &colvar namelist: &colvar: resolution = -0.5 must be at least 0 (line 2 of the "
         "group: \" cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, cv_min = 0, cv_max = 5, "
         "resolution = -0.5 /\")"},
        {"min above max", flooding, distance_cv(3, 2, 1), "min.ge.max for CV #1"},
        {"min equal to max", flooding, distance_cv(2, 2, 1), "min.ge.max for CV #1"},
        {"0..1 at 1.2", flooding, distance_cv(0, 1, 1.2), "CV #1 : the 'resolution' is too big"},
        {"torsion at 2", flooding,
         " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4, resolution = 6 /\n",
         "CV #1 : 'resolution' is too big"},
        {"a resolution beyond counting", flooding, distance_cv(0, 1e9, 1e-9),
         "CV #1 : the 'resolution' is too small"},
        {"driven weight", " &abmd\n mode = 'ANALYSIS', driven_weight = 'pulling' /\n", d,
         "unknown driven weight scheme 'pulling'"},
        {"no time scale", " &abmd\n mode = 'FLOODING', timescale = 0 /\n", d,
         "Cannot read &abmd namelist: &abmd: timescale = 0 must be above 0 (line 2 of the group: "
         "\" mode = 'FLOODING', timescale = 0 /\")"},
        {"q_index 0", " &abmd\n mode = 'ANALYSIS' /\n", d + quaternion(0, 0),
         "Cannot read &colvar namelist: &colvar: q_index = 0 must be between 1 and 100 (line 2 of "
         "the group: \" cv_type = 'QUATERNION0', cv_ni = 2, cv_i = 1, 2, q_index = 0 /\")"},
        {"q_index 101", " &abmd\n mode = 'ANALYSIS' /\n", quaternion(1, 101),
         "Cannot read &colvar namelist: &colvar: q_index = 101 must be between 1 and 100 (line 2 "
         "of the group: \" cv_type = 'QUATERNION1', cv_ni = 2, cv_i = 1, 2, q_index = 101 /\")"},
        {"three components", " &abmd\n mode = 'ANALYSIS' /\n",
         quaternion(0, 7) + quaternion(1, 7) + quaternion(3, 7),
         "CV #1 : quaternion 7 needs all four of its components among the variables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(setup(c.group, c.cv, log), 1);
        // The prefix and the blank line after it are part of the search, so the message has to
        // match from its first to its last character, not just contain the words.
        EXPECT_NE(log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos) << log;
        EXPECT_EQ(abmd::imode, 0); // a stopped set-up leaves the method off
        EXPECT_EQ(abmd::ncolvars, 0);
        EXPECT_FALSE(abmd::umbrella.ready);
        EXPECT_FALSE(units::is_open(93));
        // Also runs the exit hooks after a failed set-up, which they have to bear.
        TearDown();
    }
    // The run's own settings.
    struct Run_case {
        // These refusals come from the settings of the run, not from the text of the groups, so
        // the cases carry the globals to be changed.
        const char* name;
        std::int32_t imin, numwatkeep;
        double temp0;
        std::string group, message;
    };
    // The driven case is refused at 0 K because the hill weight is an exponential of work over kB
    // * temp0, which would divide by zero.
    for (const Run_case& c :
         {Run_case{"minimisation", 1, 0, 300, flooding, "imin.ne.0 is not supported"},
          Run_case{"kept waters", 0, 4, 300, flooding, "numwatkeep.gt.0 is not supported"},
          Run_case{"driven at 0 K", 0, 0, 0,
                   " &abmd\n mode = 'FLOODING', driven_weight = 'PULLING' /\n",
                   "driven flooding needs a positive temp0"}}) {
        SCOPED_TRACE(c.name);
        run_options::mdi.imin = c.imin;
        run_options::mdi.numwatkeep = c.numwatkeep;
        run_options::mdr.temp0 = c.temp0;
        std::string log;
        EXPECT_EQ(setup(c.group, d, log), 1);
        EXPECT_NE(log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos) << log;
        EXPECT_EQ(abmd::imode, 0);
        TearDown();
        // TearDown leaves imin, numwatkeep and temp0 as this case set them, so they are put back
        // here.
        SetUp();
    }
}

// A stored two-dimensional bias over the distance 1-2 and the angle 1-2-3 (random smooth
// coefficients), applied unchanged.
void store_plane(const std::string& file) {
    // The axes are those that distance_cv(0, 10, 1) and angle_cv lead to: 41 nodes from 0 at 0.25,
    // and 51 nodes from 0.5 at 0.05, which ends at 3.0. Any difference would make set-up resample
    // the bias instead of applying it unchanged.
    um::Umbrella_t u;
    const std::array<std::int32_t, 2> e{41, 51};
    const std::array<double, 2> o{0.0, 0.5}, h{0.25, 0.05};
    const std::array<bool, 2> p{false, false};
    um::umbrella_init(u, 2, e, o, h, p);
    // The seed is fixed, so a failure can be repeated with the same bias.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> c(-2, 2);
    for (double& v : u.coeffs)
        v = c(rng);
    um::umbrella_save(u, file);
}

// Tests the whole chain from coordinates through the two variables to the bias and back to forces
// on the atoms. Mode UMBRELLA applies the stored bias as it is, so the energy is a fixed function
// of the coordinates, which the differences need.
TEST_F(Abmd, BiasForcesAreMinusTheGradientOfTheBiasEnergy) {
    store_plane("plane.nc");
    std::string log;
    ASSERT_EQ(setup(" &abmd\n mode = 'UMBRELLA', umbrella_file = 'plane.nc' /\n",
                    distance_cv(0, 10, 1) + angle_cv, log),
              -1)
        << log;
    EXPECT_NE(log.find("umbrella discretization (unchanged) :"), std::string::npos);
    // The distances are about 1.30, 2.13 and 0.99 A and the angles about 1.94, 1.54 and 2.47 rad,
    // so each geometry lies well inside the grid of 0..10 by 0.5..3.0.
    const std::vector<std::vector<double>> geometries = {
        geometry,
        {0, 0, 0, 2.1, 0.3, -0.2, 2.0, 1.4, 0.9, 0, 0, 0},
        {0.2, -0.1, 0, 0.9, 0.6, 0.1, 1.2, 1.7, -0.3, 1, 1, 1},
    };
    // The differences need the energy only, so the forces go to a scratch array. The calls are not
    // real steps, which keeps them out of the step count checked at the end.
    const auto energy = [&](const std::vector<double>& y) {
        std::vector<double> g(y.size(), 0.0);
        return force(y, g, false);
    };
    for (const auto& x : geometries) {
        std::vector<double> f(x.size(), 0.0);
        const double e = force(x, f, false);
        EXPECT_NE(e, 0.0);
        // This has to come before the difference check: each call of energy replaces the
        // instantaneous values with those of a displaced geometry.
        EXPECT_EQ(e, um::umbrella_eval_v(abmd::umbrella, std::span(abmd::instantaneous.data(), 2)));
        EXPECT_LE(kestro::testing::fd_error(x, f, energy), 1e-7);
        // Atom 4 is in neither variable.
        for (std::size_t k = 9; k < 12; ++k)
            EXPECT_EQ(f[k], 0.0);
    }
    EXPECT_EQ(abmd::mdstep, 0);
}

// Follows the order of work within a real step: the snapshot and the monitor line show the bias as
// it was before the step's own hill. The atoms never move, so every hill falls on the same point
// and the expected bias is a plain multiple of one hill.
TEST_F(Abmd, HillsMonitorLinesAndSnapshotsOnRealStepsOnly) {
    std::string log;
    ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING', monitor_freq = 2, timescale = 0.5,\n"
                    " snapshots_freq = 500, snapshots_basename = 'snap' /\n",
                    distance_cv(0, 10, 1) + angle_cv, log),
              -1)
        << log;
    // Snapshots are reported on unit 6 during the force calls; the capture keeps these lines out
    // of the test's output.
    Unit_capture run_log(6);
    std::vector<double> f(12, 0.0);
    // Not a step: forces (none yet: the bias is flat), but no hill, no line, no snapshot.
    force(geometry, f, false);
    EXPECT_EQ(abmd::nhills, 0);
    EXPECT_EQ(abmd::mdstep, 0);
    for (const double c : abmd::umbrella.coeffs)
        EXPECT_EQ(c, 0.0);
    EXPECT_FALSE(std::filesystem::exists("snap.0000000000.nc"));

    // The first step: a snapshot of the bias before its first hill, then a hill of dt/timescale.
    const std::vector<double> s{abmd::instantaneous[0], abmd::instantaneous[1]};
    force(geometry, f, true, 0.0);
    EXPECT_EQ(abmd::nhills, 1);
    EXPECT_EQ(abmd::mdstep, 1);
    // The reference is a single hill of 0.002 / 0.5 = 0.004 on an empty grid of the same shape,
    // built by the same routine, so the coefficients can be compared exactly.
    um::Umbrella_t one, snap;
    um::umbrella_init(one, 2, abmd::umbrella.extents, abmd::umbrella.origin, abmd::umbrella.spacing,
                      abmd::umbrella.periodicity);
    um::umbrella_hill(one, s, 0.002 / 0.5);
    EXPECT_EQ(abmd::umbrella.coeffs, one.coeffs);
    // The name carries the step count before it is raised, so the first real step writes number 0.
    um::umbrella_load(snap, "snap.0000000000.nc");
    for (const double c : snap.coeffs)
        EXPECT_EQ(c, 0.0);

    // Forces now come from the bias; a second evaluation in the step adds them again but no hill.
    std::vector<double> g(12, 0.0);
    // With one hill in place, this is the height of the bias at its centre; the monitor check
    // below uses it as the unit.
    const double e = force(geometry, g, false);
    EXPECT_GT(e, 0.0);
    EXPECT_EQ(abmd::nhills, 1);
    // Steps 1 to 500, which with the first one make 501 real steps and as many hills. The last of
    // them is step 500, where the second snapshot falls due.
    for (int step = 1; step < 501; ++step)
        force(geometry, f, true, 0.002 * step);
    EXPECT_EQ(abmd::nhills, 501);
    EXPECT_TRUE(std::filesystem::exists("snap.0000000500.nc"));
    EXPECT_FALSE(std::filesystem::exists("snap.0000000501.nc"));
    um::Umbrella_t at500;
    um::umbrella_load(at500, "snap.0000000500.nc");
    // 500 equal hills at one point before the snapshot.
    for (std::size_t k = 0; k < one.coeffs.size(); ++k)
        EXPECT_NEAR(at500.coeffs[k], 500 * one.coeffs[k], 1e-12);

    // Ends the method first, so that the monitor file holds all its lines when it is read.
    abmd::on_kestro_exit();
    std::istringstream monitor(slurp("nfe-abmd-monitor"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(monitor, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u + 251u); // steps 0, 2, ..., 500
    // The width is 12 for the time and three times 1 + 16 for the two variables and the bias, 63
    // in all.
    for (std::size_t k = 3; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].size(), 63u) << lines[k];
    char first[80];
    std::snprintf(first, sizeof first, "%12.4f %16.10f %16.10f %16.10f", 0.0, s[0], s[1], 0.0);
    EXPECT_EQ(lines[3], first);
    // Each line's bias is the one before that step's hill: two hills at step 2.
    std::snprintf(first, sizeof first, "%12.4f", 0.004);
    EXPECT_TRUE(lines[4].starts_with(first)) << lines[4];
    // The bias column starts after 12 + 17 + 17 = 46 characters. It is printed with ten decimals,
    // hence the tolerance of 1e-9.
    EXPECT_NEAR(std::stod(lines[4].substr(46)), 2 * e, 1e-9);
    EXPECT_NE(log.find("snapshots_freq = 500 (1.0000 ps)"), std::string::npos);
}

// Here t is 12.5 ps on the first counted step, so the report must take the time from the run and
// the number in the file name from the step count. The time is padded to 16 characters: nine
// blanks and the seven of 12.5000.
TEST_F(Abmd, SnapshotReportInTheRunLog) {
    std::string log;
    ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING', snapshots_freq = 1, snapshots_basename = 's' /\n",
                    distance_cv(0, 10, 1), log),
              -1);
    Unit_capture out(6);
    std::vector<double> f(12, 0.0);
    force(geometry, f, true, 12.5);
    EXPECT_EQ(out.text(), "\n NFE : biasing potential snapshot at t = " + std::string(9, ' ') +
                              "12.5000 ps\n NFE : saved as 's.0000000000.nc'\n");
}

// Finds the height of one hill from the change it makes to the stored coefficients. Plain flooding
// adds dt / timescale = 0.002 / 4 = 0.0005, and the other schemes multiply that by a factor.
TEST_F(Abmd, HillHeightsOfWellTemperedAndDrivenFlooding) {
    // A stored bias so that V(s) is not 0 where the hills fall.
    store_line("nfe-abmd-umbrella", 0, 2.0);
    struct Case {
        const char* name;
        std::string options;
        double w, u;   // steered-MD work and restraint energy
        double factor; // of dt / timescale, with V the bias at s before the hill
        bool tempered;
    };
    const double kT0 = abmd::kB * 300;
    // The driven factor is exp(-q / kT0), where q is W - U for CONSTANT and W for PULLING, but not
    // less than the cutoff. With W = 1 and U = 3 the difference of -2 is raised to the default
    // cutoff 0, so the factor is 1; pulling with W = 0.1 is raised to 0.5.
    const std::vector<Case> cases = {
        {"plain", "", 0, 0, 1, false},
        {"well-tempered", ", wt_temperature = 1200", 0, 0, 1, true},
        {"constant, W - U = 0.8", ", driven_weight = 'CONSTANT'", 1.0, 0.2, std::exp(-0.8 / kT0),
         false},
        {"constant, W - U below the cutoff", ", driven_weight = 'CONSTANT'", 1.0, 3.0, 1, false},
        {"pulling, W = 1", ", driven_weight = 'PULLING', driven_cutoff = 0.5", 1.0, 0.2,
         std::exp(-1.0 / kT0), false},
        {"pulling, W below the cutoff", ", driven_weight = 'PULLING', driven_cutoff = 0.5", 0.1,
         0.2, std::exp(-0.5 / kT0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING', timescale = 4" + c.options + " /\n",
                        distance_cv(0, 10, 1), log),
                  -1)
            << log;
        // A copy, because the force call below adds its hill to these coefficients in place.
        const std::vector<double> before = abmd::umbrella.coeffs;
        std::vector<double> f(12, 0.0);
        // The energy returned is that of the bias before the hill of this step, which is just the
        // V that the well-tempered factor needs.
        const double v = force(geometry, f, true, 0, c.w, c.u);
        const std::vector<double> s{abmd::instantaneous[0]};
        double a = 0.002 / 4 * c.factor;
        if (c.tempered)
            a *= std::exp(-v / (abmd::kB * 1200));
        um::Umbrella_t hill;
        um::umbrella_init(hill, 1, abmd::umbrella.extents, abmd::umbrella.origin,
                          abmd::umbrella.spacing, abmd::umbrella.periodicity);
        // The expected hill goes onto an empty grid of the same shape, so its coefficients are the
        // bare increments to compare with.
        um::umbrella_hill(hill, s, a);
        for (std::size_t k = 0; k < before.size(); ++k)
            EXPECT_NEAR(abmd::umbrella.coeffs[k] - before[k], hill.coeffs[k], 1e-15) << k;
        // Without the reset, wt_temperature or driven_weight would carry over and the next case
        // would combine two schemes.
        TearDown();
    }
}

// In this mode the variables are watched but no bias exists, so the umbrella stays unset, and the
// restart hook must cope with that.
TEST_F(Abmd, AnalysisMonitorsWithoutBias) {
    std::string log;
    ASSERT_EQ(setup(" &abmd\n mode = 'ANALYSIS', monitor_freq = 3 /\n", distance_cv(0, 10, 1), log),
              -1)
        << log;
    EXPECT_EQ(log.find("umbrella_file"), std::string::npos);
    EXPECT_FALSE(abmd::umbrella.ready);
    std::vector<double> f(12, 0.0);
    // Each pass makes one real step and one extra evaluation. Counting only the first kind gives 7
    // steps, not 14, and puts lines at steps 0, 3 and 6.
    for (int step = 0; step < 7; ++step) {
        run_options::mdr.t = 0.002 * step;
        nfe_kestro_proxy::nfe_real_mdstep = true;
        double e = 0;
        abmd::on_force(geometry, f, 0, 0, e);
        EXPECT_EQ(e, 0.0);
        force(geometry, f, false); // not a step
    }
    EXPECT_EQ(f, std::vector<double>(12, 0.0));
    EXPECT_EQ(abmd::mdstep, 7);
    abmd::on_mdwrit(); // nothing to save
    EXPECT_FALSE(std::filesystem::exists("nfe-abmd-umbrella"));
    abmd::on_kestro_exit();
    const std::string monitor = slurp("nfe-abmd-monitor");
    // The header has no bias column when there is no bias.
    EXPECT_TRUE(monitor.starts_with("#\n# MD time (ps), CV #1\n#\n")) << monitor;
    char line[64];
    // The last line belongs to step 6, at 6 * 0.002 = 0.012 ps, with the 1-2 distance sqrt(1.3^2 +
    // 0.1^2), about 1.304 A.
    std::snprintf(line, sizeof line, "%12.4f %16.10f\n", 0.012, std::hypot(1.3, 0.1));
    EXPECT_TRUE(monitor.ends_with(line)) << monitor;
    EXPECT_EQ(std::count(monitor.begin(), monitor.end(), '\n'), 3 + 3); // steps 0, 3, 6
}

// Well-tempering is on so that there are two umbrellas to release. Afterwards a force call must do
// nothing, and a new set-up must work without a restart of the program.
TEST_F(Abmd, ReleaseSwitchesTheMethodOff) {
    std::string log;
    ASSERT_EQ(
        setup(" &abmd\n mode = 'FLOODING', wt_temperature = 100 /\n", distance_cv(0, 10, 1), log),
        -1);
    EXPECT_TRUE(abmd::wt_umbrella.ready);
    abmd::on_kestro_exit();
    abmd::on_multikestro_exit();
    EXPECT_EQ(abmd::imode, 0);
    EXPECT_FALSE(abmd::umbrella.ready);
    EXPECT_FALSE(abmd::wt_umbrella.ready);
    std::vector<double> f(12, 0.0);
    EXPECT_EQ(force(geometry, f, true), 0.0);
    // And it can be set up again.
    ASSERT_EQ(setup(" &abmd\n mode = 'FLOODING' /\n", distance_cv(0, 10, 1), log), -1) << log;
    EXPECT_EQ(abmd::imode, abmd::mode_flooding);
}

} // namespace
