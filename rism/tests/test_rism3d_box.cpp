// Box sizing, grid counts, centring and the susceptibility on the grid's wave numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
using kestro::testing::fatal_report;
using kestro::testing::make_solute;
using kestro::testing::make_solvent;
using kestro::testing::Test_solver;

namespace {

// An odd count is first made even, then raised in steps of 2 until no prime factor above 7 is
// left. So 98 = 2 7 7 is kept, while 22 fails on its 11 and 78 on its 13.
TEST(Rism3dBox, CountsGrowToProductsOfSmallPrimes) {
    const struct {
        const char* name;
        std::int64_t raw, expected;
    } cases[] = {
        {"76 = 2 2 19 grows past 78 to 80", 76, 80},
        {"22 = 2 11 becomes 24", 22, 24},
        {"98 = 2 7 7 stays", 98, 98},
        {"an empty box gets the least count", 0, 2},
        {"odd 61 is made even, then 62 = 2 31 grows", 61, 64},
        {"121 = 11 11: 122, 124, 126 = 2 3 3 7", 121, 126},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rc::admissible_count(c.raw), c.expected) << c.name;
}

// Two atoms at x = -3 and x = +5 about their mass centre (masses 5 and 3).
void two_atoms(Test_solver& s) {
    // The mass centre lies at x = (5 * 1 + 3 * 9) / 8 = 4, which gives the offsets -3 and +5. Both
    // atoms share y and z, so the box is longer along x alone.
    make_solute(s.solute, {{{1.0, 2.0, 3.0}, 5.0, 1.5, 0.2}, {{9.0, 2.0, 3.0}, 3.0, 1.5, 0.2}});
}

TEST(Rism3dBox, VariableBoxFromBuffer) {
    Test_solver s;
    make_solvent(s.solvent, {});
    two_atoms(s);
    // Solvent and solute are filled in before the solver is built, and size_box comes last because
    // it needs all three.
    s.build(kestro::testing::variable_options(14.0, 0.5, {"KH"}));
    rc::size_box(s.r);
    // x: half-length max(5 + 14, |-3 - 14|) = 19, box 38, 76 points grow to 80; y and z: 28 Å,
    // 56 = 2^3 7 points.
    EXPECT_EQ(s.r.grid.globalDimsR, (std::array<std::int32_t, 3>{80, 56, 56}));
    // The spacing is kept and the box follows the grown count: 80 * 0.5 = 40 A, not the 38 A first
    // asked for.
    EXPECT_DOUBLE_EQ(s.r.grid.boxLength[0], 40.0);
    // The solute is back where it was, and the work arrays follow the grid.
    EXPECT_DOUBLE_EQ(s.r.solute.ratu(1, 1), 1.0);
    // size_box may shift the solute while it measures it, but the coordinates must come back
    // unchanged; moving it for good is left to centersolute.
    EXPECT_DOUBLE_EQ(s.r.solute.ratu(1, 2), 9.0);
    EXPECT_EQ(s.r.cuv.size(), 80u * 56 * 56);
    EXPECT_EQ(s.r.oldcuv->extent(5), 5);
    rc::centersolute(s.r);
    // Mass centre at the box centre: effective buffers 20 - 3 and 20 - 5 on x, 14 on y and z.
    const auto b = rc::effective_buffer(s.r);
    // Of the two sides the smaller counts: the atom at -3 leaves 17 A and the one at +5 leaves 15
    // A.
    EXPECT_NEAR(b[0], 15.0, 1e-12);
    EXPECT_NEAR(b[1], 14.0, 1e-12);
}

TEST(Rism3dBox, PeriodicCellSpacingFollowsTheCounts) {
    Test_solver s;
    make_solvent(s.solvent, {});
    make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
    rc::Rism3d_options o = kestro::testing::variable_options(14.0, 0.5, {"KH"});
    o.periodicPotential = "pme";
    // Three edge lengths followed by three angles. The cell is given, so the counts must adapt to
    // it and not the other way round.
    o.unitCellDimensions = std::array<double, 6>{30.2, 30.2, 28.0, 90.0, 90.0, 90.0};
    o.solvcut = 8.0;
    s.build(o);
    rc::size_box(s.r);
    // 30.2 / 0.5 = 60.4: 61, even 62 = 2 31, then 64; 28 / 0.5 = 56 stays.
    EXPECT_EQ(s.r.grid.globalDimsR, (std::array<std::int32_t, 3>{64, 64, 56}));
    // The spacing shrinks from the 0.5 A asked for to 30.2 / 64 = 0.471875 A, because the cell
    // length may not change when the count grows. Along z 56 points fit exactly and 0.5 A stays.
    EXPECT_DOUBLE_EQ(s.r.grid.spacing[0], 30.2 / 64);
    EXPECT_DOUBLE_EQ(s.r.grid.spacing[2], 0.5);
    // In this right-angled cell the largest inscribed sphere has half the shortest edge as its
    // radius, 28 / 2 = 14 A. The bound is strict, so a cutoff equal to it is refused.
    s.r.potential.cutoff = 14.0;
    const auto f = fatal_report([&] { rc::size_box(s.r); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.text.find("solvcut must be <    14.00, the largest inscribed sphere radius of "
                          "the unit cell."),
              std::string::npos)
        << f.text;
}

TEST(Rism3dBox, Refusals) {
    const std::string odd = "Sorry, MPI 3D-RISM requires that fixed grid sizes be divisible by "
                            "two and the number of processes in the y and z dimensions";
    // Each entry spoils one aspect of otherwise valid options; message is the piece of the report
    // that has to appear, not the full text.
    const struct {
        const char* name;
        std::function<void(rc::Rism3d_options&)> change;
        std::string message;
    } cases[] = {
        {"fixed box, odd y count",
         [](rc::Rism3d_options& o) {
             // A fixed box takes boxlen and ng3 in place of buffer and grdspc, so the latter two
             // are cleared. 32.5 / 65 keeps the spacing at 0.5 A, which leaves the odd count as
             // the reason for the refusal.
             o.buffer.reset();
             o.grdspc.reset();
             o.boxlen = std::array<double, 3>{32.0, 32.5, 32.0};
             o.ng3 = std::array<std::int32_t, 3>{64, 65, 64};
         },
         odd},
        {"fixed box, odd z count",
         [](rc::Rism3d_options& o) {
             o.buffer.reset();
             o.grdspc.reset();
             o.boxlen = std::array<double, 3>{32.0, 32.0, 32.5};
             o.ng3 = std::array<std::int32_t, 3>{64, 64, 65};
         },
         odd},
        {"negative buffer", [](rc::Rism3d_options& o) { o.buffer = -1.0; },
         "Buffer must be >= 0 for a variable sized solventbox."},
        {"buffer 0 without LJ cut-offs",
         [](rc::Rism3d_options& o) {
             o.buffer = 0.0;
             o.ljTolerance = 0.0;
         },
         "Both buffer and ljTolerance cannot be 0."},
        {"zero spacing",
         [](rc::Rism3d_options& o) {
             // x and z are valid, so the report has to name y as the axis at fault.
             o.grdspc = std::array<double, 3>{0.5, 0, 1};
         },
         "RISM3D: the grid spacing must be a finite number > 0; along y it is   0.0000E+00"},
        {"a box too large for 32-bit counts",
         [](rc::Rism3d_options& o) {
             // 28 A at 1e-9 A is 2.8e10 points along x, beyond the 2147483647 a signed 32-bit
             // count can hold.
             o.grdspc = std::array<double, 3>{1e-9, 0.5, 0.5};
         },
         "A (from buffer = 14, grdspc = 1e-09, 0.5, 0.5) needs more grid points than a 32-bit "
         "count holds"},
        {"a buffer too large for 32-bit counts", [](rc::Rism3d_options& o) { o.buffer = 1e300; },
         "RISM3D: a box x length of   2.0000+300 A (from buffer = 1e+300, grdspc = 0.5, 0.5, 0.5) "
         "needs more grid points than a 32-bit count holds"},
        {"a grid too large for the transform",
         [](rc::Rism3d_options& o) {
             // Each count fits by itself, 28000 along x and y and 56 along z, but their product of
             // about 4.4e10 does not.
             o.grdspc = std::array<double, 3>{0.001, 0.001, 0.5};
         },
         "grid points (from buffer = 14, grdspc = 0.001, 0.001, 0.5) is too large for 32-bit "
         "point counts"},
        // Wave numbers the solvent's susceptibility does not reach: refused before the grid is
        // laid out, naming the options it came from.
        {"a grid finer than the solvent's wave numbers",
         [](rc::Rism3d_options& o) {
             // With one fine axis the total is 28000 * 56 * 56, about 8.8e7, which passes the size
             // checks; the wave number check is then the one to refuse, at a Kmax near pi / 0.001.
             o.grdspc = std::array<double, 3>{0.001, 0.5, 0.5};
         },
         "insufficient for 3D-grid Kmax=  3.14160522E+03 (from buffer = 14, grdspc = 0.001, "
         "0.5, 0.5)"},
        // Petabytes: beyond any machine the tests run on.
        {"propagated solutions beyond any memory",
         [](rc::Rism3d_options& o) { o.npropagate = 2147483647; },
         "with mdiis_nvec = 5 and npropagate = 2147483647 needs"},
    };
    for (const auto& c : cases) {
        // A new solver for each case, so that nothing a refused sizing leaves behind can reach the
        // next one.
        Test_solver s;
        make_solvent(s.solvent, {});
        make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
        rc::Rism3d_options o = kestro::testing::variable_options(14.0, 0.5, {"KH"});
        c.change(o);
        s.build(o);
        // The tolerance of 0 is also set on the potential itself, which can be done once build has
        // run.
        if (s.r.buffer == 0.0)
            kestro::rism3d_potential_c::rism3d_potential_setcut_ljtolerance(s.r.potential, 0.0);
        // size_box is expected to stop with a fatal error; fatal_report turns that into a status
        // and text so the loop can go on.
        const auto f = fatal_report([&] { rc::size_box(s.r); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.text.find(c.message), std::string::npos) << c.name << ": " << f.text;
        // Nothing was sized.
        EXPECT_FALSE(s.r.cuvwrk.associated()) << c.name;
    }
}

TEST(Rism3dBox, CentringModes) {
    // Masses 12 and 1 at x = 0 and 1.3: mass centre 0.1, geometric centre 0.65.
    const double xm = 1.3 / 13.0, xg = 0.65;
    const struct {
        const char* name;
        std::int32_t mode;
        double expect_x1; // atom 1 after centring in the 32 Å box (centre 16)
    } cases[] = {
        {"mode 0 leaves the coordinates", 0, 4.0},
        {"mode 1 puts the mass centre at the centre", 1, 16.0 - xm},
        {"mode 2 puts the geometric centre at the centre", 2, 16.0 - xg},
        // Mass centre 4.1 snaps to the grid point 4.0: the solute moves by whole voxels.
        {"mode 3 moves the mass centre's nearest grid point to the centre", 3, 16.0},
    };
    for (const auto& c : cases) {
        Test_solver s;
        make_solvent(s.solvent, {});
        make_solute(s.solute,
                    {{{4.0, 4.0, 4.0}, 12.0, 1.5, 0.2}, {{5.3, 4.0, 4.0}, 1.0, 1.0, 0.1}});
        rc::Rism3d_options o;
        o.boxlen = std::array<double, 3>{32.0, 32.0, 32.0};
        // 32 A over 64 points is a 0.5 A grid. Mode 3 depends on it: 4.1 snaps to 4.0, the shift
        // is 12 A or 24 whole voxels, and atom 1 lands on 16.
        o.ng3 = std::array<std::int32_t, 3>{64, 64, 64};
        o.centering = c.mode;
        s.build(o);
        // The box must be sized first, since centring aims at the middle of that box.
        rc::size_box(s.r);
        rc::centersolute(s.r);
        EXPECT_NEAR(s.r.solute.ratu(1, 1), c.expect_x1, 1e-12) << c.name;
        // The solute moves as a rigid body: whichever centre is used, the distance between the
        // atoms stays 1.3 A.
        EXPECT_NEAR(s.r.solute.ratu(1, 2) - s.r.solute.ratu(1, 1), 1.3, 1e-12) << c.name;
    }
}

TEST(Rism3dBox, GrownGridKeepsTheSolutionCentred) {
    Test_solver s;
    make_solvent(s.solvent, {});
    make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
    s.build(kestro::testing::variable_options(14.0, 0.5, {"KH"}));
    rc::reallocatebox(s.r, {64, 8, 8}, {0.5, 0.5, 0.5});
    // c(r) = the x plane number, so every plane can be traced.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(s.r.cuv.size()); ++i)
        s.r.cuv[static_cast<std::size_t>(i)] = 1.0 + i % 64;
    // Growing x from 64 to 72 planes adds four on each side, so the old solution keeps its place
    // about the box centre.
    rc::reallocatebox(s.r, {72, 8, 8}, {0.5, 0.5, 0.5});
    ASSERT_EQ(s.r.cuv.size(), 72u * 8 * 8);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(s.r.cuv.size()); ++i) {
        // x runs fastest in memory, so the index modulo 72 gives the plane in the new grid, here
        // counted from 1.
        const std::int64_t plane = 1 + i % 72;
        // New plane 5 holds old plane 1 and new plane 68 holds old plane 64. Planes 1 to 4 and 69
        // to 72 are new and must be 0, not leftovers.
        const double expected = plane >= 5 && plane <= 68 ? plane - 4.0 : 0.0;
        ASSERT_EQ(s.r.cuv[static_cast<std::size_t>(i)], expected) << "plane " << plane;
    }
}

TEST(Rism3dBox, SusceptibilityBeyondTheSolventGrid) {
    {
        Test_solver s;
        kestro::testing::One_site_solvent spec;
        spec.nr = 100; // k up to 3.96 / Å; a 0.5 Å grid reaches 10.9
        make_solvent(s.solvent, spec);
        make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
        s.build(kestro::testing::variable_options(4.0, 0.5, {"KH"}));
        // The largest wave number is at the corner of the grid: sqrt(3) * pi / 0.5 = 10.883, more
        // than the 3.96 the solvent table reaches.
        const auto f = fatal_report([&] { rc::size_box(s.r); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.text.find("DISTVV: bulk solvent Kmax=  3.96000000E+00insufficient for 3D-grid "
                              "Kmax=  1.08827962E+01"),
                  std::string::npos)
            << f.text;
    }
    {
        Test_solver s;
        kestro::testing::One_site_solvent spec;
        // Four points with a step of 10 reach k = 30, well past the grid's 10.9. The range check
        // therefore passes and the shortage of points, 4 where interpolation takes 5, is what gets
        // reported.
        spec.nr = 4;
        spec.dk = 10.0;
        make_solvent(s.solvent, spec);
        make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
        s.build(kestro::testing::variable_options(4.0, 0.5, {"KH"}));
        const auto f = fatal_report([&] { rc::size_box(s.r); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.text.find("DISTVV: bulk solvent grid size Nr=      4insufficient for "
                              "interpolation maxPointsToInterp=      5"),
                  std::string::npos)
            << f.text;
    }
}

// The integral of x^n j0(q x) over [0, 1]: its power series for small q (the closed forms
// cancel there), the closed forms elsewhere.
double moment(int n, double q) {
    if (q < 2.0) {
        // term is the coefficient (-1)^m q^(2m) / (2m + 1)! of the series of j0, and integrating
        // x^(n + 2m) over [0, 1] adds the divisor n + 2m + 1. For q = 0 and n = 2 the sum is 1/3.
        double term = 1.0, sum = 0.0;
        for (int m = 0; m < 30; ++m) {
            sum += term / (n + 2 * m + 1);
            term *= -q * q / ((2 * m + 2) * (2 * m + 3));
        }
        return sum;
    }
    const double s = std::sin(q), c = std::cos(q), q2 = q * q;
    // The powers are 2, 3 and 5, those the structure factor asks for; another n would fall through
    // to the form for 5.
    switch (n) {
    case 2:
        return (s - q * c) / (q2 * q);
    case 3:
        return (2 * q * s - (q2 - 2) * c - 2) / (q2 * q2);
    default: // 5
        return (4 * q2 * q * s - 24 * q * s + (12 * q2 - q2 * q2 - 24) * c + 24) / (q2 * q2 * q2);
    }
}

// Percus-Yevick structure factor of hard spheres of diameter sigma at packing fraction eta:
// S = 1 / (1 - rho c(k)), c(x) = -(l1 - 6 eta l2 x + eta l1 x^3 / 2) inside the sphere.
double py_structure_factor(double k, double sigma, double eta) {
    // For eta = 0.35, l1 = 1.7^2 / 0.65^4 = 16.19 and l2 = 1.175^2 / 0.65^4 = 7.73.
    const double l1 = (1 + 2 * eta) * (1 + 2 * eta) / std::pow(1 - eta, 4);
    const double l2 = (1 + eta / 2) * (1 + eta / 2) / std::pow(1 - eta, 4);
    const double q = k * sigma;
    const double i = l1 * moment(2, q) - 6 * eta * l2 * moment(3, q) + eta * l1 / 2 * moment(5, q);
    // i already carries the minus sign of c, hence the plus, and 24 eta is 4 pi rho sigma^3. At k
    // = 0 the result reduces to 1 / l1, or 0.0618 for eta = 0.35, a quick check after any change
    // here.
    return 1.0 / (1.0 + 24 * eta * i);
}

// Five values a line in 16 columns with ten significant digits: an E16.8 field reads any real
// that fits it.
std::string e16(const std::vector<double>& v) {
    std::string out;
    char field[32];
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Sign, digit, point, nine decimals and a two-digit exponent fill 16 columns exactly.
        // Neighbouring fields have no separator, so the reader depends on this width.
        std::snprintf(field, sizeof field, "%16.9E", v[i]);
        out += field;
        // The line ends after every fifth value and after the last one; a count divisible by five
        // gets no extra empty line.
        if (i % 5 == 4 || i + 1 == v.size())
            out += "\n";
    }
    return out;
}

TEST(Rism3dBox, SusceptibilityOnTheGridIsThePercusYevickStructureFactor) {
    // A one-site Xvv file of chi = S(k) on dk = 0.002 / Å.
    const double sigma = 3.0, eta = 0.35, dk = 0.002;
    // The table ends at 7999 * 0.002 = 15.998 / A. It has to cover the corner of the grid set up
    // below, at about 12.24 / A.
    const int nr = 8000;
    std::vector<double> chi;
    for (int j = 0; j < nr; ++j)
        chi.push_back(py_structure_factor(j * dk, sigma, eta));
    // The real-space step that belongs to nr points of width dk: pi / 16 = 0.196 A.
    const double dr = M_PI / (nr * dk);
    const std::string path = kestro::testing::temp_path("py.xvv");
    {
        // The stream lives in its own block so that it is flushed and closed before the solvent
        // reader opens the file.
        std::ofstream f(path);
        f << "%VERSION  VERSION_STAMP = V0001.001  DATE = 12/28/26  06:00:00\n"
          << "%FLAG POINTERS\n%FORMAT(10I8)\n"
          << kestro::ffmt::format("(3I8)", {nr, 1, 1}) << "\n"
          << "%FLAG THERMO\n%FORMAT(5E16.8)\n"
          << e16({300.0, 1.0, 0.0, 1.0, dr, 0.0})
          << "%FLAG MTV\n%FORMAT(10I8)\n       1\n%FLAG NVSP\n%FORMAT(10I8)\n       1\n"
          << "%FLAG ATOM_NAME\n%FORMAT(20A4)\nHS  \n"
          << "%FLAG RHOV\n%FORMAT(5E16.8)\n"
          << e16({6 * eta / (M_PI * sigma * sigma * sigma)}) << "%FLAG QSPV\n%FORMAT(5E16.8)\n"
          << e16({0.0}) << "%FLAG QV\n%FORMAT(5E16.8)\n"
          << e16({0.0}) << "%FLAG EPSV\n%FORMAT(5E16.8)\n"
          << e16({0.1}) << "%FLAG RMIN2V\n%FORMAT(5E16.8)\n"
          << e16({1.5}) << "%FLAG DELHV0\n%FORMAT(5E16.8)\n"
          << e16({0.0}) << "%FLAG COORD\n%FORMAT(5E16.8)\n"
          << e16({0.0, 0.0, 0.0}) << "%FLAG XVV\n%FORMAT(5E16.8)\n"
          << e16(chi) << "%FLAG THERMO_DT\n%FORMAT(5E16.8)\n"
          << e16({0.0}) << "%FLAG RHOSP\n%FORMAT(5E16.8)\n"
          << e16({6 * eta / (M_PI * sigma * sigma * sigma)});
    }
    // The solvent comes from the file here instead of make_solvent, so the reader is tested along
    // with the interpolation.
    Test_solver s;
    kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(s.solvent, path);
    std::remove(path.c_str());
    make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
    s.build(kestro::testing::variable_options(3.0, 0.4, {"KH"}));
    // Calling reallocatebox directly allows three different spacings and counts, which yields many
    // distinct wave numbers, few of them on a point of the table.
    rc::reallocatebox(s.r, {24, 20, 18}, {0.4, 0.45, 0.5});
    const auto& g = s.r.grid;
    // Keeps the comparison from passing on a grid with hardly any wave numbers to look at.
    ASSERT_GT(g.waveNumberCount, 100);
    double worst = 0.0;
    for (std::int64_t i = 1; i <= g.waveNumberCount; ++i) {
        const double k = g.ga(i);
        worst = std::max(worst, std::abs(s.r.xvva(i) - py_structure_factor(k, sigma, eta)));
    }
    // What remains is the interpolation error over steps of 0.002 / A and the ten digits written
    // to the file.
    EXPECT_LT(worst, 1e-8);
}

} // namespace
