// Geometry-dependent charges on small hand-made systems: the crset reader and its refusals, the
// spline curves against an independent spline, the charge assembly by hand, the geometry lists,
// and the chain-rule forces against central differences of a model electrostatic energy.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace cr = kestro::crg_reloc;

// Curve values that are added to or subtracted from a charge are multiplied by `cr_k` first, while
// a multiplying or dividing curve value is used bare. Expected results therefore carry K on
// additive terms only, as in `(0.3 * K + K * f12) * f34`.
constexpr double K = cr::cr_k;

// Builds a group with mode=1, which the reader takes as a charge curve. npts is fixed at 6, so `r`
// and `c` must each hold six values. `extra` is pasted straight after the last value and has to
// begin with its own comma.
std::string curve(int type, const std::string& r, const std::string& c,
                  const std::string& extra = "") {
    return " &crset mode=1, type=" + std::to_string(type) + ", npts=6, r=" + r + ", c=" + c +
           extra + " /\n";
}
// Builds a group without mode, which defines one geometry-dependent charge on the curve read last.
// With at4 = 0 the curve is taken at the distance at1-at2 and at3 is the target. A nonzero at4
// makes it the angle at1-at2-at3 with at4 as the target.
std::string def(int at1, int at2, int at3, int at4 = 0, const std::string& extra = "") {
    return " &crset at1=" + std::to_string(at1) + ", at2=" + std::to_string(at2) +
           ", at3=" + std::to_string(at3) + ", at4=" + std::to_string(at4) + extra + " /\n";
}

// A smooth positive curve over distances and one over angles (radians), and a straight line.
const std::string r_dist = "1.0,1.8,2.6,3.4,4.2,5.0", c_dist = "0.9,1.2,0.8,1.1,1.3,1.0";
// The last abscissa lies just above pi, so no angle can run past the upper end of the table.
const std::string r_ang = "0.4,1.0,1.6,2.2,2.8,3.2", c_ang = "0.7,1.0,1.3,0.9,1.1,1.2";
// With its default ends the spline has zero second derivative there, so it reproduces a straight
// line exactly. That is what lets the tests compute expected values with `line()`.
const std::string c_line = "0.15,0.19,0.23,0.27,0.31,0.35"; // 0.1 + 0.05 r on r_dist
// Holds outside r_dist too, because a curve continues along its end tangents. At 0.8, below the
// first abscissa, it gives 0.14.
double line(double r) {
    return 0.1 + 0.05 * r;
}

// The module under test keeps its tables, cutoffs and file name in namespace-level variables, so
// tests share state unless it is reset. A test reads a crin text, backs up the charges, allocates,
// and then calls `update` as often as it needs.
class Crg_reloc : public ::testing::Test {
protected:
    // The cutoffs are set again for every test because some tests change them and `TearDown` does
    // not put them back.
    void SetUp() override {
        cr::cr_cleanup();
        run_options::boxi.ntb = 0;
        cr::crcut = 4.0;
        cr::crskin = 2.0;
    }
    void TearDown() override {
        cr::cr_cleanup();
        run_options::boxi.ntb = 0;
    }
    // Reads `text` as the crin file of an n-atom system; the exit status (-1: read) and log.
    int read(const std::string& text, int natom, std::string* log = nullptr) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream("crin.txt") << text;
        cr::crin = "crin.txt";
        Unit_capture capture(6);
        // The reader reports bad input by stopping the program. `exit_status_of` turns that stop
        // into a return value, so one test can go through many refusals.
        const int status = exit_status_of([&] { cr::cr_read_input(natom); });
        if (log)
            *log = capture.text();
        return status;
    }
    // Reads, backs up `q` and allocates.
    void set_up(const std::string& text, const std::vector<double>& q) {
        // The order matters: the tables must be read before anything is allocated for them, and
        // the charges must be backed up before the first update. A failed ASSERT here leaves only
        // this helper, not the calling test.
        std::string log;
        ASSERT_EQ(read(text, static_cast<int>(q.size()), &log), -1) << log;
        // Every update starts again from this backup and not from the charges of the previous
        // step, so repeated updates do not pile up curve values.
        cr::cr_backup_charge(q.data(), static_cast<int>(q.size()));
        cr::cr_allocate(true, static_cast<int>(q.size()));
    }
    std::vector<double> update(const std::vector<double>& x, double& ct,
                               std::vector<double>* f = nullptr) {
        // Charges and forces both start at zero. The returned charges are thus entirely what
        // `cr_reassign_charge` wrote, unchanged atoms included, and the forces are only what it
        // added itself.
        std::vector<double> q(cr::cr_charge.size()), frc(x.size(), 0.0);
        cr::cr_reassign_charge(x.data(), frc.data(), ct, q.data(), static_cast<int>(q.size()));
        // At this stage the forces hold just the part from the correction energy `ct`. The part
        // that comes through the charges is added later by `cr_calc_force`.
        if (f)
            *f = frc;
        return q;
    }
    Scratch_folder scratch_{"crg_reloc"};
};

// ---------------------------------------------------------------- reader

TEST_F(Crg_reloc, ReaderBuildsTheTablesInTheirOrders) {
    // Curve first; two definitions share it, (9,4) stored as (4,9) sharing the pair row of
    // (4,9). A definition after the second curve uses that curve; an angle definition keeps its
    // order.
    const std::string text = curve(1, r_dist, c_dist) + def(9, 4, 2) + def(4, 9, 9) +
                             def(1, 2, 3) +
                             curve(3, r_ang, c_ang) + def(5, 3, 1, 2) + def(4, 9, 2);
    std::string log;
    ASSERT_EQ(read(text, 10, &log), -1) << log;
    // Columns: the four atoms, the curve type, the first and last row of its curve, a running
    // number within distance or angle definitions, and the next definition of the same target (0
    // ends the chain). The second curve's six points follow the first's six, hence rows 7 to 12.
    const std::vector<cr::Info_row> want = {
        {4, 9, 2, 0, 1, 1, 6, 1, 4}, // target 2: definitions 1, 4, 5
        {4, 9, 9, 0, 1, 1, 6, 2, 0},  {1, 2, 3, 0, 1, 1, 6, 3, 0},
        {5, 3, 1, 2, 3, 7, 12, 1, 5}, {4, 9, 2, 0, 3, 7, 12, 4, 0},
    };
    EXPECT_EQ(cr::cr_info, want);
    // The lists nest with one-based inclusive ranges. Atom 4 points to row 2 of `cr_info_j`, which
    // is partner 9 with entries 2 to 4 of `cr_info_ptr`; these are definitions 1, 2 and 5, all on
    // the pair (4,9). Its distance is thus needed once for three definitions.
    EXPECT_EQ(cr::cr_info_i, (std::vector<cr::Index_row>{{1, 1, 1}, {4, 2, 2}}));
    EXPECT_EQ(cr::cr_info_j, (std::vector<cr::Index_row>{{2, 1, 1}, {9, 2, 4}}));
    EXPECT_EQ(cr::cr_info_ptr, (std::vector<std::int32_t>{3, 1, 2, 5}));
    EXPECT_EQ(cr::cr_info3_i, (std::vector<cr::Index_row>{{5, 1, 1}}));
    EXPECT_EQ(cr::cr_info3_j, (std::vector<cr::Index_row>{{3, 1, 1}}));
    EXPECT_EQ(cr::cr_info3_k, (std::vector<cr::Index_row>{{1, 1, 1}}));
    // Target atom and its first definition, ascending by target. Following the last column of
    // `cr_info` from there gives the chain in input order: target 2 runs 1, 4, 5.
    EXPECT_EQ(cr::cr_order, (std::vector<std::array<std::int32_t, 2>>{{2, 1}, {3, 3}, {9, 2}}));
    // Indexed by atom: the one-based position of the atom in `cr_order`, or 0 when it is no
    // target.
    EXPECT_EQ(cr::cr_dcdr_tbl, (std::vector<std::int32_t>{0, 1, 2, 0, 0, 0, 0, 0, 3, 0}));
    // Each target lists the union of its definitions' atoms once, ascending.
    EXPECT_EQ(cr::cr_dcdr_j, (std::vector<std::int32_t>{1, 3, 4, 5, 9, 1, 2, 4, 9}));
    Unit_capture info(6);
    // The first definition was written with at1=9 and at2=4; the printout shows the stored,
    // swapped order.
    cr::cr_print_info(6);
    EXPECT_NE(info.text().find("     at1     =       4, at2     =       9, at3     =        2\n"
                               "     type    =       1, npts    =       6\n"),
              std::string::npos)
        << info.text();
}

TEST_F(Crg_reloc, ReaderRefusalsNameTheFaultAndStopWithStatusOne) {
    // The shortest curve the reader accepts, used as a valid prefix so that the definition after
    // it is what gets refused.
    const std::string c5 = " &crset mode=1, type=1, npts=5, r=1,2,3,4,5, c=1,1,1,1,1 /\n";
    std::string r500, c500;
    for (int i = 1; i <= 500; ++i) {
        r500 += std::to_string(i) + ".0,";
        c500 += "0.1,";
    }
    struct Case {
        const char* name;
        std::string text;
        std::string message; // empty: accepted
    };
    // Limits are tried from both sides: npts 4 and 501 are refused, 5 and 500 accepted. Atom
    // numbers are checked against the 10 atoms passed to `read`. A distance target may be one of
    // its own pair, but an angle target setup with at3 equal to at1 or at2 is refused, since such
    // an angle is not defined.
    const std::vector<Case> cases = {
        {"definition before a curve", def(1, 2, 3),
         " CRGRELOC: charge function should be set first"},
        {"no group", "nothing here\n", " CRGRELOC: failed to read namelist crset"},
        {"npts 4", " &crset mode=1, type=1, npts=4, r=1,2,3,4, c=1,1,1,1 /\n",
         " CRGRELOC: npts should be greater than 4"},
        {"npts 5", c5, ""},
        {"npts 500", " &crset mode=1, type=1, npts=500, r=" + r500 + " c=" + c500 + " /\n", ""},
        {"npts 501", " &crset mode=1, type=1, npts=501, r=" + r500 + " c=" + c500 + " /\n",
         " CRGRELOC: npts exceeds CR_MAX_NPTS      500"},
        {"type 10", " &crset mode=1, type=10, npts=5 /\n",
         " CRGRELOC: type should be (1 <= type <= 9)"},
        {"pi1 3", " &crset mode=1, type=1, npts=5, pi1=3 /\n",
         " CRGRELOC: pi1 should be 1 or 2        3"},
        {"pi2 0", " &crset mode=1, type=1, npts=5, pi2=0 /\n",
         " CRGRELOC: pi2 should be 1 or 2        0"},
        {"at1 out", c5 + def(0, 2, 3), " CRGRELOC: at1 is out of range        0"},
        {"at2 out", c5 + def(1, 11, 3), " CRGRELOC: at2 is out of range       11"},
        {"at3 missing", c5 + def(1, 2, 0), " CRGRELOC: at3 is out of range        0"},
        {"at4 out", c5 + def(1, 2, 3, 11), " CRGRELOC: at4 is out of range       11"},
        {"at1 = at2", c5 + def(2, 2, 3), " CRGRELOC: at1 and at2 cannot be equal        2"},
        {"distance target in its pair", c5 + def(1, 2, 1), ""},
        {"angle at2 = at3", c5 + def(1, 2, 2, 4),
         " CRGRELOC: at2 and at3 cannot be equal with at4        2       2       4"},
        {"angle at1 = at3", c5 + def(1, 2, 1, 4),
         " CRGRELOC: at1 and at3 cannot be equal with at4        1       1       4"},
        {"malformed group", c5 + " &crset at1=1, at2=x /\n",
         " CRGRELOC: group 2 of crin.txt cannot be read"},
        {"equal abscissae", " &crset mode=1, type=1, npts=5, r=1,2,2,4,5 /\n",
         " CRGRELOC: the abscissae of a charge curve must be strictly increasing"},
        {"order warning then stop", " &crset mode=1, type=1, npts=5, r=1,3,2,4,5 /\n",
         " CRGRELOC: r should be in increasing order\n CRGRELOC:      3.000 >      2.000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from empty tables, so that a curve left by the previous case cannot satisfy
        // "definition before a curve" or change another outcome.
        cr::cr_cleanup();
        std::string log;
        const int status = read(c.text, 10, &log);
        if (c.message.empty()) {
            EXPECT_EQ(status, -1) << log;
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
    }
    // The curve-only file builds the curve table and no definitions.
    cr::cr_cleanup();
    ASSERT_EQ(read(c5, 10), -1);
    // One row of the curve table per point.
    EXPECT_EQ(cr::cr_cub.size(), 5u);
    EXPECT_TRUE(cr::cr_info.empty() && cr::cr_order.empty());
    // A missing file.
    cr::cr_cleanup();
    cr::crin = "no_such_file";
    Unit_capture capture(6);
    EXPECT_EQ(exit_status_of([] { cr::cr_read_input(10); }), 1);
    // `rfind` with position 0 matches only at the start, so the message must be the first thing
    // printed.
    EXPECT_EQ(capture.text().rfind(" CRGRELOC: failed to open no_such_file", 0), 0u);
}

// ---------------------------------------------------------------- curves

TEST_F(Crg_reloc, CurvesMatchAnIndependentSplineAndContinueLinearly) {
    // Reference: scipy 1.10.1 CubicSpline(r, c, bc_type=...) at x: value, slope.
    struct Ref {
        double x, f, df;
    };
    struct Case {
        std::string ends; // pi1, pr1, pi2, pr2
        std::vector<Ref> ref;
    };
    // With pi = 1 the value pr is the slope at that end, with pi = 2 it is the second derivative.
    // The first case therefore starts with slope 0.5 exactly, while its slope at 4 comes out as
    // -0.67 from the given second derivative of -1. Left out, both ends get a second derivative of
    // zero.
    const std::vector<Case> cases = {
        {", pi1=1, pr1=0.5, pi2=2, pr2=-1.0",
         {{1, 0.29999999999999999, 0.5},
          {1.2, 0.30495549894461021, -0.37363000703593152},
          {1.5, 0.10000000000000001, -0.81990622801271318},
          {2, -0.19385893394850565, -0.18352869164018104},
          {2.6000000000000001, 0.050000000000000003, 0.68543471140548828},
          {3.1000000000000001, 0.33275326226890611, 0.38719332473554602},
          {3.8999999999999999, 0.26190299251185467, -0.56699011987367676},
          {4, 0.20000000000000001, -0.67004982774098087}}},
        {"",
         {{1, 0.29999999999999999, -0.30707514393488189},
          {1.2, 0.23561137581893984, -0.35167907484613853},
          {2, -0.18634714225839896, -0.26760886109456683},
          {3.1000000000000001, 0.34159435024568197, 0.38186211100357359},
          {4, 0.20000000000000001, -0.49130807027992862}}},
        {", pi1=2, pr1=0.7, pi2=1, pr2=-0.3",
         {{1, 0.29999999999999999, -0.40982140703759984},
          {1.5, 0.10000000000000001, -0.55535718592480032},
          {2, -0.18516866275688906, -0.2797618258045329},
          {3.8999999999999999, 0.23460453446446233, -0.38399273147143242},
          {4, 0.20000000000000001, -0.29999999999999993}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends);
        cr::cr_cleanup();
        ASSERT_EQ(read(curve(1, "1.0,1.5,2.1,2.6,3.4,4.0", "0.3,0.1,-0.2,0.05,0.4,0.2", c.ends), 3),
                  -1);
        for (const Ref& r : c.ref) {
            // The last two arguments are the one-based first and last rows of the curve in the
            // shared table.
            const cr::Spline_value v = cr::cr_cspline(r.x, 1, 6);
            EXPECT_NEAR(v.f, r.f, 1e-12) << r.x;
            EXPECT_NEAR(v.df, r.df, 1e-12) << r.x;
            // The end points 1 and 4 themselves count as inside; ranges 1 and 2 mean below and
            // above the table.
            EXPECT_EQ(v.range, 0);
        }
        // Outside: the tangent lines at both ends, continuous in value and slope.
        for (const double end : {1.0, 4.0}) {
            // `s` points outward from the table, so `end - s * e` is just inside and `end + s * e`
            // just outside. The two points are 2e-9 apart, which changes the value by less than
            // the 1e-8 allowed.
            const double e = 1e-9, s = end == 1.0 ? -1.0 : 1.0;
            const cr::Spline_value in = cr::cr_cspline(end - s * e, 1, 6);
            const cr::Spline_value out = cr::cr_cspline(end + s * e, 1, 6);
            EXPECT_EQ(out.range, end == 1.0 ? 1 : 2);
            EXPECT_NEAR(out.f, in.f, 1e-8);
            EXPECT_NEAR(out.df, in.df, 1e-7);
            const cr::Spline_value far = cr::cr_cspline(end + s * 2.0, 1, 6);
            EXPECT_NEAR(far.df, out.df, 1e-12);
            // `out` already lies `e` beyond the end, so the distance left to `far` is 2 - e.
            EXPECT_NEAR(far.f, out.f + s * (2.0 - e) * out.df, 1e-9);
        }
    }
}

// ---------------------------------------------------------------- assembly

TEST_F(Crg_reloc, AssemblyExamplesByHand) {
    // Atoms on the x axis; the pairs (1,2) at 1.5, (3,4) at 2.0, (5,6) at 2.5, (7,8) at 9.
    const std::vector<double> x = {0, 0,  0, 1.5, 0,  0, 0, 5,  0, 2, 5,  0,
                                   0, 10, 0, 2.5, 10, 0, 0, 20, 0, 9, 20, 0};
    // Charges are in internal units. Different values per atom make a result written to the wrong
    // atom show up.
    const std::vector<double> q0 = {0.1 * K,  -0.2 * K, 0.3 * K, 0.05 * K,
                                    -0.4 * K, 0.2 * K,  0.5 * K, -0.1 * K};
    const std::string c25 = "0.25,0.25,0.25,0.25,0.25,0.25";
    // The values are 0.175, 0.2 and 0.225.
    const double f12 = line(1.5), f34 = line(2.0), f56 = line(2.5);
    struct Case {
        const char* name;
        std::string text;
        int target;
        double charge;
        bool changed;
    };
    // Types 1 and 3 act on the charge at once: (0.3 K + 0.175 K) * 0.2 = 0.095 K. Types 6 to 9
    // open a held charge that later definitions modify, and the opener decides how it joins the
    // target at the end. In the hold case the pair (7,8) is beyond crcut, so its type 6 is skipped
    // and type 7 opens instead: 0.2 K - 0.375 K, where an opening type 6 would have added.
    const std::vector<Case> cases = {
        {"type 1 at f = 0.25", curve(1, r_dist, c25) + def(1, 2, 1), 1, 0.1 * K + 0.25 * K, true},
        {"types 1 then 3",
         curve(1, r_dist, c_line) + def(1, 2, 3) + curve(3, r_dist, c_line) + def(3, 4, 3), 3,
         (0.3 * K + K * f12) * f34, true},
        {"chain 6, 1",
         curve(6, r_dist, c_line) + def(1, 2, 5) + curve(1, r_dist, c_line) + def(5, 6, 5), 5,
         -0.4 * K + K * f12 + K * f56, true},
        {"chain 9, 8",
         curve(9, r_dist, c_line) + def(1, 2, 4) + curve(8, r_dist, c_line) + def(3, 4, 4), 4,
         0.05 * K / (K * f12 * f34), true},
        {"hold opened by the next evaluated definition",
         curve(6, r_dist, c_line) + def(7, 8, 6) + curve(7, r_dist, c_line) + def(1, 2, 6) +
             curve(1, r_dist, c_line) + def(3, 4, 6),
         6, 0.2 * K - (K * f12 + K * f34), true},
        {"nothing in range keeps the backup", curve(1, r_dist, c_line) + def(7, 8, 2), 2, -0.2 * K,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cr::cr_cleanup();
        set_up(c.text, q0);
        // A nonzero start shows that the update really sets `ct` and does not merely leave it
        // alone.
        double ct = -1;
        const std::vector<double> q = update(x, ct);
        EXPECT_NEAR(q[c.target - 1], c.charge, 1e-12);
        EXPECT_EQ(ct, 0.0); // default cect adds nothing
        // Each case has a single target, so its flag is at index 0.
        EXPECT_EQ(cr::cr_upcharge[0] != 0, c.changed);
        for (int a = 1; a <= 8; ++a)
            if (a != c.target)
                EXPECT_EQ(q[a - 1], q0[a - 1]) << a;
        // With no definition in range the derivative rows must be zero, or the force step would
        // act on a charge that does not move.
        if (!c.changed)
            for (const auto& row : cr::cr_dcdr)
                EXPECT_EQ(row, (std::array<double, 3>{0, 0, 0}));
    }
    // Types 1 then 3 by the chain rule: the rows of the first pair are scaled by f2, those of
    // the second follow the product rule (the slope of the line is 0.05 per A along x).
    cr::cr_cleanup();
    set_up(cases[1].text, q0);
    double ct = 0;
    update(x, ct);
    ASSERT_EQ(cr::cr_dcdr_j, (std::vector<std::int32_t>{1, 2, 3, 4}));
    // Only the pair (1,2) depends on atom 1. Moving it along +x shortens the distance, hence the
    // minus sign, and the later type 3 scales the slope by 0.2, giving -0.01 K.
    EXPECT_NEAR(cr::cr_dcdr[0][0], -K * 0.05 * f34, 1e-12);
    EXPECT_NEAR(cr::cr_dcdr[1][0], K * 0.05 * f34, 1e-12);
    // Atom 4 moves only the multiplying curve, so its slope is scaled by the charge built up
    // before it: 0.475 K * 0.05.
    EXPECT_NEAR(cr::cr_dcdr[3][0], (0.3 * K + K * f12) * 0.05, 1e-12);
}

// ---------------------------------------------------------------- geometry

TEST_F(Crg_reloc, GeometryListsCutOffWrapStraightAngleAndRebuild) {
    // Zero base charges leave the curve's contribution as the whole result.
    const std::vector<double> q0(6, 0.0);
    // A pair at exactly crcut is listed but not evaluated; just below it is evaluated.
    cr::crcut = 3.0;
    for (const double r : {3.0, 2.999}) {
        cr::cr_cleanup();
        set_up(curve(1, r_dist, c_line) + def(1, 2, 1), q0);
        double ct = 0;
        const std::vector<double> q =
            update({0, 0, 0, r, 0, 0, 9, 9, 9, 9, 0, 0, 0, 9, 0, 0, 0, 9}, ct);
        // Listing reaches out to crcut + crskin, so the pair is listed in both passes; only the
        // evaluation compares strictly with crcut.
        EXPECT_EQ(cr::cr_pair_eval[0], 1);
        EXPECT_EQ(cr::cr_upcharge[0] != 0, r < 3.0) << r;
        EXPECT_NEAR(q[0], r < 3.0 ? K * line(r) : 0.0, 1e-12);
    }

    // In a 10 A cube an atom wrapped back into the box keeps its minimum image.
    run_options::boxi.ntb = 1;
    // The cell must be filled before the first periodic update, which takes minimum images from
    // it.
    ewald::fill_ucell(10, 10, 10, 90, 90, 90);
    cr::cr_cleanup();
    set_up(curve(1, r_dist, c_line) + def(1, 2, 1), q0);
    // Atoms 1 and 2 are 9.2 A apart directly and 0.8 A through the boundary.
    std::vector<double> x = {0.5, 5, 5, 9.7, 5, 5, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    double ct = 0;
    EXPECT_NEAR(update(x, ct)[0], K * line(0.8), 1e-12);
    // The x of atom 2 jumps by 9.9 A, yet -0.2 is 9.8 less one box length, so it has really moved
    // 0.1 A. With atom 1 at 0.4 the distance becomes 0.6.
    x[3] = -0.2; // the same image, wrapped
    x[0] = 0.4;
    EXPECT_NEAR(update(x, ct)[0], K * line(0.6), 1e-12);
    run_options::boxi.ntb = 0;

    // A straight angle: finite rows, zero when the curve is flat there (slope 0 given at pi).
    cr::cr_cleanup();
    // The derivative of an angle with respect to position contains 1/sin and diverges at pi. The
    // last abscissa is pi and its slope is fixed at zero, so the product has to come out as zero
    // there.
    set_up(curve(1, "0.5,1.0,1.5,2.0,2.5,3.14159265358979312", c_ang, ", pi2=1, pr2=0.0") +
               def(1, 2, 3, 4),
           q0);
    const std::vector<double> straight = {0, 0, 0, 1.2, 0, 0, 2.5, 0, 0, 0, 3, 0, 5, 5, 5, 6, 6, 6};
    const std::vector<double> q = update(straight, ct);
    EXPECT_NEAR(q[3], K * 1.2, 1e-9);
    // The bound also catches a NaN, since any comparison with one is false.
    for (const auto& row : cr::cr_dcdr)
        for (const double v : row)
            EXPECT_LT(std::abs(v), 1e-6);

    // A pair beyond crcut + crskin at the first update comes within crcut in one move: the
    // move is more than half the skin, so the list is rebuilt at once and the pair counts.
    cr::crcut = 3.0;
    cr::crskin = 2.0;
    cr::cr_cleanup();
    set_up(curve(1, r_dist, c_line) + def(1, 2, 1) + def(3, 4, 3), q0);
    // Atoms 3 and 4 start 6 A apart, beyond the listing reach of 3 + 2.
    std::vector<double> y = {0, 0, 0, 1.5, 0, 0, 0, 10, 0, 6, 10, 0, 0, 20, 0, 0, 30, 0};
    EXPECT_EQ(update(y, ct)[2], 0.0);
    // Atom 4 moves by 3.5 A, well above half the skin of 1 A. Using the old list for this step
    // would miss the pair and leave the charge at zero.
    y[9] = 2.5;
    EXPECT_NEAR(update(y, ct)[2], K * line(2.5), 1e-12);
}

// ---------------------------------------------------------------- forces

// Model electrostatics: E(q) = sum a_i q_i + b q_i^2 / 2, with its charge derivatives reported.
double model_energy(const std::vector<double>& q, bool report) {
    double e = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        // The linear factor runs from -0.7 for atom 1 to 0.8 for atom 6, so charges are not
        // interchangeable. The quadratic term makes the derivative depend on the charge itself.
        const double a = 0.3 * static_cast<double>(i + 1) - 1.0, b = 0.02;
        e += a * q[i] + 0.5 * b * q[i] * q[i];
        // Passes dE/dq for each atom, which `cr_calc_force` combines with the stored dq/dx.
        // Evaluations made only for the energy leave `report` off.
        if (report)
            cr::cr_add_dcdr_factor(static_cast<int>(i + 1), a + b * q[i]);
    }
    return e;
}

// The analytic force has two parts, the correction energy's and the one through the charges, and
// it is compared with differences of the sum of both energies.
TEST_F(Crg_reloc, ForcesAreCentralDifferencesOfTheEnergyWithCorrection) {
    const std::vector<double> x = {0,   0,   0,   1.5,  0.2, 0.1, 0.3, 1.6, -0.2,
                                   1.9, 1.7, 0.4, -0.8, 0.9, 1.2, 2.8, 0.1, 1.0};
    // Runs from -0.25 K to 0.25 K in steps of 0.1 K and never hits zero.
    std::vector<double> q0;
    for (int i = 1; i <= 6; ++i)
        q0.push_back(K * (0.1 * i - 0.35));
    const auto cect = [](double e1, double e2) {
        return ", cect=" + std::to_string(e1) + "," + std::to_string(e2);
    };
    const auto cd = [&](int type) { return curve(type, r_dist, c_dist); };
    const auto ca = [&](int type) { return curve(type, r_ang, c_ang); };
    struct Case {
        const char* name;
        std::string text;
        double crcut = 4.0;
    };
    // In the last case crcut is 2. The pairs (1,6) at about 2.98 and (4,5) at about 2.93 are
    // listed but not evaluated, so only the middle definition, at about 1.52, contributes.
    const std::vector<Case> cases = {
        {"rules 1 and 2, distance and angle", cd(1) + def(1, 2, 3, 0, cect(0.3, 2)) + ca(1) +
                                                  def(1, 2, 3, 4, cect(0.2, 0.05)) + cd(2) +
                                                  def(2, 6, 5, 0, cect(0.5, 2))},
        {"rule 3 after rule 1", cd(1) + def(1, 2, 3) + cd(3) + def(4, 5, 3, 0, cect(0.1, 0.02))},
        {"rule 4 after rule 2", cd(2) + def(1, 2, 5) + ca(4) + def(4, 1, 6, 5, cect(0.1, 0.01))},
        {"rule 5 after rule 1", cd(1) + def(2, 4, 6) + cd(5) + def(1, 3, 6, 0, cect(0.3, 2))},
        {"rule 5 angle, rule 3 angle",
         ca(5) + def(3, 1, 2, 6, cect(0.05, 0.01)) + ca(3) + def(5, 1, 4, 6)},
        {"hold 6, 1", cd(6) + def(1, 2, 3) + cd(1) + def(4, 5, 3, 0, cect(0.2, 0.03))},
        {"hold 7, 2", ca(7) + def(1, 2, 3, 5) + cd(2) + def(2, 6, 5)},
        {"hold 8, 3 after a direct rule",
         cd(1) + def(1, 4, 2) + cd(8) + def(3, 5, 2) + cd(3) + def(4, 6, 2, 0, cect(0.1, 0.01))},
        {"hold 9, 8 closed at the chain's end", cd(9) + def(1, 2, 4) + ca(8) + def(2, 3, 5, 4)},
        {"across crcut", cd(1) + def(1, 6, 3) + def(1, 2, 3) + cd(3) + def(4, 5, 3), 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cr::cr_cleanup();
        cr::crcut = c.crcut;
        set_up(c.text, q0);
        double ct = 0;
        std::vector<double> f;
        // The update must come first: it stores the derivative rows and starts `f` with the
        // correction part. The charge derivatives are reported next, and `cr_calc_force` then adds
        // its part to the same `f`. All of this precedes the differences, whose updates overwrite
        // the stored rows.
        const std::vector<double> q = update(x, ct, &f);
        model_energy(q, true);
        cr::cr_calc_force(f.data());
        // Charges are rebuilt at every displaced geometry, so the difference includes their change
        // with position, and the correction energy is added to match the first part of `f`.
        const auto energy = [&](const std::vector<double>& y) {
            double e_ct = 0;
            return model_energy(update(y, e_ct), false) + e_ct;
        };
        EXPECT_LE(fd_error(x, f, energy), 1e-6);
        // The correction energy must be nonzero exactly in the cases that give cect, so a case
        // cannot pass with the term silently left out.
        EXPECT_NE(ct == 0.0, c.text.find("cect") != std::string::npos);
    }
}

TEST_F(Crg_reloc, ZeroDivisorsAndNonFinitePowersStopNamingTheDefinition) {
    const std::vector<double> x = {0, 0, 0, 1.5, 0, 0, 0, 2, 0, 5, 5, 5};
    const std::vector<double> q0 = {0.1 * K, 0.2 * K, 0.0, 0.3 * K};
    const std::string zero = "0,0,0,0,0,0";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The curves are constant, so the 1.5 A distance does not affect the value. In the last case
    // the curve is -1 and the second cect number is 0.5; a negative number raised to a fractional
    // power has no real value.
    const std::vector<Case> cases = {
        {"rule 4 with a zero curve value", curve(4, r_dist, zero) + def(1, 2, 3),
         " CRGRELOC: definition 1 divides its target charge by a zero curve value"},
        {"combine 4 with a zero held charge", curve(9, r_dist, zero) + def(1, 2, 3),
         " CRGRELOC: definition 1 closes a held charge of zero into a quotient"},
        {"rule 5 with a negative difference and a fractional power",
         curve(5, r_dist, "-1,-1,-1,-1,-1,-1") + def(1, 2, 4, 0, ", cect=1.0,0.5"),
         " CRGRELOC: definition 1 has a correction energy that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cr::cr_cleanup();
        set_up(c.text, q0);
        Unit_capture log(6);
        // The reader accepts these inputs, as `set_up` requires. The stop comes during the charge
        // update, when the values are first combined.
        EXPECT_EQ(exit_status_of([&] {
                      double ct = 0;
                      update(x, ct);
                  }),
                  1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

TEST_F(Crg_reloc, PrintoutListsTheChangedTargets) {
    const std::vector<double> q0 = {0.1 * K, 0.2 * K, 0.3 * K, 0.4 * K};
    // The pair (1,4) is 20 A apart, so atom 4 is a target whose charge does not change, and it
    // must be missing from the printout.
    set_up(curve(1, r_dist, c_line) + def(1, 2, 3) + def(1, 4, 4), q0);
    double ct = 0;
    std::vector<double> q = update({0, 0, 0, 2, 0, 0, 5, 5, 5, 20, 0, 0}, ct);
    // Capture starts after the update, so the exact comparison sees only the printout.
    Unit_capture log(6);
    cr::cr_print_charge(q.data(), 12);
    // Charges are printed with `cr_k` divided out: 0.3 + line(2.0) = 0.5.
    EXPECT_EQ(log.text(), " CRGRELOC: Modified Atomic Charges for Step:       12\n"
                          "  ATOM  CHARGE\n"
                          "     3  0.5000\n"
                          " -------------\n");
}

} // namespace
