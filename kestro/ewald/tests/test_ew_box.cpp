// Rescaling after a cell change, wrapping into the primary cell and the truncated octahedron,
// extents and re-centring, and the virtual box of a non-periodic run.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/tests/ewald_test_setup.h"

namespace {

using namespace kestro;
using namespace kestro::ewald;
using kestro::ewald_testing::Temp_file;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Plain distance between atoms i and j from the flat x, y, z array, with no periodic images, so an
// atom moved by a cell length counts as moved.
double distance(const std::vector<double>& x, int i, int j) {
    double s = 0;
    for (int k = 0; k < 3; ++k)
        s += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
    return std::sqrt(s);
}

// Two rigid waters in a 20 A cube, then the cell grown by f on every axis.
struct Scaled_waters {
    // The second water is the first one moved by 10 along every axis, so both have the same shape
    // but different centres to scale.
    std::vector<double> crd{1.0,  2.0,  3.0,  1.9572,  2.0,  3.0,  0.76,  2.9266,  3.0,
                            11.0, 12.0, 13.0, 11.9572, 12.0, 13.0, 10.76, 12.9266, 13.0};
    std::vector<double> mass{16.0, 1.008, 1.008, 16.0, 1.008, 1.008};
    std::vector<int> nsp{3, 3};
    // The cell is global state and the constructor leaves it already grown while crd still holds
    // the old positions, which is the state the scaling routines are called in. Each construction
    // starts again from 20, so two objects in a row with f = 1.05 leave a cell of 21, not 22.05.
    explicit Scaled_waters(double f) {
        fill_ucell(20.0, 20.0, 20.0, 90.0, 90.0, 90.0);
        unitcell.cutlist = 8.0;
        ewcntrl.verbose = 0;
        redo_ucell({f, f, f});
    }
};

TEST(EwPscale, MoleculesKeepTheirShapeAtomsStretch) {
    const double f = 1.1;
    {
        Scaled_waters w(f);
        const std::vector<double> before = w.crd;
        // With the last argument 1 each molecule moves as a rigid body; the second block passes 0,
        // and every coordinate is multiplied by f on its own, bonds included.
        ew_pscale(6, w.crd, w.mass, 2, w.nsp, 1);
        EXPECT_NEAR(distance(w.crd, 0, 1), distance(before, 0, 1), 1e-12);
        EXPECT_NEAR(distance(w.crd, 1, 2), distance(before, 1, 2), 1e-12);
        // The centres of mass scale with the cell.
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 3; ++k) {
                // Mass-weighted sums before and after. The masses matter, because scaling about
                // the plain centroid would also keep the shape but would put the centre of mass
                // elsewhere.
                double r0 = 0, r1 = 0, mt = 0;
                for (int i = 3 * m; i < 3 * m + 3; ++i) {
                    r0 += w.mass[i] * before[3 * i + k];
                    r1 += w.mass[i] * w.crd[3 * i + k];
                    mt += w.mass[i];
                }
                EXPECT_NEAR(r1 / mt, f * r0 / mt, 1e-12);
            }
    }
    {
        Scaled_waters w(f);
        const std::vector<double> before = w.crd;
        ew_pscale(6, w.crd, w.mass, 2, w.nsp, 0);
        for (std::size_t k = 0; k < before.size(); ++k)
            EXPECT_NEAR(w.crd[k], f * before[k], 1e-12);
        EXPECT_NEAR(distance(w.crd, 0, 1), f * distance(before, 0, 1), 1e-12);
    }
}

TEST(BellyPscale, FrozenAtomsMoveAsOneBlock) {
    const double f = 1.05;
    {
        // Nothing frozen: molecule scaling and no shift.
        Scaled_waters a(f), b(f);
        // A nonzero start value, so that the zero expected below has to be written by belly_pscale
        // and is not left over.
        nblist::bcshift = {9, 9, 9};
        belly_pscale(6, a.crd, a.mass, 2, a.nsp, std::vector<int>(6, 1));
        ew_pscale(6, b.crd, b.mass, 2, b.nsp, 1);
        EXPECT_EQ(nblist::bcshift, (Vec3{0, 0, 0}));
        for (std::size_t k = 0; k < a.crd.size(); ++k)
            EXPECT_NEAR(a.crd[k], b.crd[k], 1e-12);
    }
    {
        // Second water frozen: it moves by the shift of its plain centroid.
        Scaled_waters w(f);
        const std::vector<double> before = w.crd;
        belly_pscale(6, w.crd, w.mass, 2, w.nsp, std::vector<int>{1, 1, 1, 0, 0, 0});
        for (int k = 0; k < 3; ++k) {
            // Elements 9 to 17 are atoms 3 to 5, the frozen water, and the mean is unweighted.
            // Along x it is (11 + 11.9572 + 10.76) / 3 = 11.2391, so with f = 1.05 the shift is
            // about 0.562.
            const double g = (before[9 + k] + before[12 + k] + before[15 + k]) / 3.0;
            EXPECT_NEAR(nblist::bcshift[k], (f - 1.0) * g, 1e-12);
            for (int i = 3; i < 6; ++i)
                EXPECT_NEAR(w.crd[3 * i + k] - before[3 * i + k], nblist::bcshift[k], 1e-12);
        }
        // The water that is free to move is still scaled as a molecule and keeps its bond length.
        EXPECT_NEAR(distance(w.crd, 0, 1), distance(before, 0, 1), 1e-12);
    }
}

// One two-atom molecule per fractional centre along A in a 10 A cube.
TEST(WrapMolecules, WholeCellShiftsByTheRoundedCentre) {
    // The shift is minus the integer nearest to centre - 0.5. For 2.7 that is 2.2, so two cells
    // back; for -0.3 it is -0.8, so one cell forward; for 0.99 it is 0.49, so none.
    const struct {
        const char* name;
        double centre; // fractional, along A
        double moved;  // A shift (in cell lengths)
    } cases[] = {{"1.2 moves by -A", 1.2, -1.0},  {"-0.3 moves by +A", -0.3, 1.0},
                 {"0.5 stays", 0.5, 0.0},         {"1.5 moves by -A", 1.5, -1.0},
                 {"2.7 moves by -2A", 2.7, -2.0}, {"0.99 stays", 0.99, 0.0}};
    fill_ucell(10.0, 10.0, 10.0, 90.0, 90.0, 90.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double x = 10.0 * c.centre;
        // The atoms sit 0.5 either side of the centre. In the 0.99 case the second one is at 10.4,
        // outside the cell, and still stays: the centre decides and the molecule is not split.
        std::vector<double> crd{x - 0.5, 5.0, 5.0, x + 0.5, 5.0, 5.0};
        Unit_capture log(6);
        wrap_molecules(1, std::vector<int>{2}, crd);
        EXPECT_NEAR(crd[0], x - 0.5 + 10.0 * c.moved, 1e-12);
        EXPECT_NEAR(crd[3], x + 0.5 + 10.0 * c.moved, 1e-12);
        EXPECT_EQ(crd[1], 5.0);
        // A line is expected in the log exactly when the molecule moved.
        EXPECT_EQ(log.text().empty(), c.moved == 0.0) << log.text();
    }
}

TEST(WrapMolecules, ReportsOnlyTheFirstMoleculeAndUsesCellVectors) {
    // With gamma at 60 degrees B is (5, 8.66, 0), so a shift along B changes x as well as y.
    // Wrapping each Cartesian axis on its own would give the wrong place.
    fill_ucell(10.0, 10.0, 10.0, 90.0, 90.0, 60.0);
    const std::vector<int> nsp{1, 1};
    {
        // First molecule in the cell, second one cell out along B.
        std::vector<double> crd{2.0, 1.0, 1.0, 2.0 + 5.0, 1.0 + 10.0 * std::sin(M_PI / 3), 1.0};
        // The second molecule does move here, yet the log stays empty, since a report is tied to
        // the first one.
        Unit_capture log(6);
        wrap_molecules(2, nsp, crd);
        EXPECT_EQ(log.text(), "");
        EXPECT_NEAR(crd[3], 2.0, 1e-12);
        EXPECT_NEAR(crd[4], 1.0, 1e-12);
    }
    {
        std::vector<double> crd{12.0, 1.0, 1.0, 2.0, 1.0, 1.0};
        Unit_capture log(6);
        wrap_molecules(2, nsp, crd);
        EXPECT_EQ(log.text(),
                  "wrapping first mol.:      -10.00000        0.00000        0.00000\n");
    }
}

// Rotation of wrap_to into the frame where the octahedron is a cube of edge e cut at its corners.
Vec3 to_frame(const Vec3& c) {
    const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0), s2 = std::sqrt(2.0);
    return {c[0] / s3 - c[1] / s6 + c[2] / s2, -c[0] / s3 + c[1] / s6 + c[2] / s2,
            -c[0] / s3 - 2.0 * c[1] / s6};
}
// The inverse of to_frame. The rows of that matrix are orthonormal, so its transpose undoes it; a
// change of sign or order in one function must be made in the other too.
Vec3 from_frame(const Vec3& u) {
    const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0), s2 = std::sqrt(2.0);
    return {(u[0] - u[1] - u[2]) / s3, (-u[0] + u[1] - 2.0 * u[2]) / s6, (u[0] + u[1]) / s2};
}

TEST(WrapTo, NamedPositionsAcrossTheFaces) {
    // e is the edge of the enclosing cube, 46.19 for a = 40, while a is the distance between
    // opposite hexagonal faces. These faces lie where |u0| + |u1| + |u2| = 0.75 e, the square ones
    // where a single |u| is 0.5 e.
    const double a = 40.0, e = 2.0 * a / std::sqrt(3.0);
    // Past a square face one component changes by a whole e: 0.55 e becomes -0.45 e. The point
    // (0.3, 0.3, 0.3) e is inside the cube, but its sum 0.9 e exceeds 0.75 e, so each component
    // moves by half of e to -0.2 e.
    const struct {
        const char* name;
        Vec3 u, want;
    } cases[] = {
        {"centre stays", {0, 0, 0}, {0, 0, 0}},
        {"inside stays", {0.3 * e, -0.2 * e, 0.1 * e}, {0.3 * e, -0.2 * e, 0.1 * e}},
        {"beyond a square face", {0.55 * e, 0.0, 0.05 * e}, {-0.45 * e, 0.0, 0.05 * e}},
        {"beyond a hexagonal face", {0.3 * e, 0.3 * e, 0.3 * e}, {-0.2 * e, -0.2 * e, -0.2 * e}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 x = from_frame(c.u);
        // One molecule of two atoms symmetric about the centre.
        std::vector<double> crd{x[0] + 0.3, x[1], x[2], x[0] - 0.3, x[1], x[2]};
        wrap_to(1, std::vector<int>{2}, crd, {a, a, a});
        const Vec3 got =
            to_frame({(crd[0] + crd[3]) / 2, (crd[1] + crd[4]) / 2, (crd[2] + crd[5]) / 2});
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], c.want[k], 1e-9) << k;
        // Both atoms must get the same shift, which keeps them 0.6 apart.
        EXPECT_NEAR(crd[0] - crd[3], 0.6, 1e-12);
    }
}

TEST(WrapTo, EveryCentreEndsInsideByALatticeVector) {
    const double a = 30.0, e = 2.0 * a / std::sqrt(3.0);
    std::mt19937 gen(7);
    // Centres reach 90 from the origin along each axis against a cube edge of 34.6, so many need
    // more than one lattice step to come inside.
    std::uniform_real_distribution<double> u(-3.0 * a, 3.0 * a);
    for (int n = 0; n < 2000; ++n) {
        const Vec3 x{u(gen), u(gen), u(gen)};
        // With a single atom per molecule the atom is its own centre.
        std::vector<double> crd{x[0], x[1], x[2]};
        wrap_to(1, std::vector<int>{1}, crd, {a, a, a});
        const Vec3 v = to_frame({crd[0], crd[1], crd[2]});
        const Vec3 w = to_frame(x);
        EXPECT_LE(std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]), 0.75 * e + 1e-9);
        // Body-centred lattice of the cube: all shifts whole multiples of e, or all half-odd.
        const double h[3] = {(v[0] - w[0]) / (0.5 * e), (v[1] - w[1]) / (0.5 * e),
                             (v[2] - w[2]) / (0.5 * e)};
        // Shifts are counted in halves of e, so a lattice vector has three even or three odd
        // counts. Comparing the remainder with 0 rather than 1 also works for negative counts,
        // where -3 % 2 is -1.
        const long r0 = std::lround(h[0]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(std::abs(v[k]), 0.5 * e + 1e-9);
            EXPECT_NEAR(h[k], std::round(h[k]), 1e-9);
            EXPECT_EQ(std::lround(h[k]) % 2 == 0, r0 % 2 == 0);
        }
    }
}

TEST(Position, ExtentsCentreAndMove) {
    std::vector<double> crd{1, 2, 3, -1, 5, 0, 4, 2.5, 1};
    std::array<double, 6> ext{};
    double xc, yc, zc;
    Unit_capture log(6);
    get_position(3, crd, xc, yc, zc, ext, 1);
    // The three minima come first, then the three maxima. The centre is the middle of the extents,
    // not the mean of the atoms: along x it is (-1 + 4) / 2 = 1.5, while the mean would be 1.33.
    EXPECT_EQ(ext, (std::array<double, 6>{-1, 2, 0, 4, 5, 3}));
    EXPECT_EQ(xc, 1.5);
    EXPECT_EQ(yc, 3.5);
    EXPECT_EQ(zc, 1.5);
    EXPECT_EQ(log.text(), " *********** Molecule dimensions ****************\n"
                          "   x min max center     -1.000   4.000   1.500\n"
                          "   y min max center      2.000   5.000   3.500\n"
                          "   z min max center      0.000   3.000   1.500\n");
    std::vector<double> ref = crd;
    Vec3 acc{1, 1, 1};
    int moved = 0;
    // Moving the centre to the origin shifts everything by (-1.5, -3.5, -1.5). The reference
    // positions move along, and the shift is added to acc, which started at 1 and so ends at
    // (-0.5, -2.5, -0.5).
    re_position(3, 1, crd, ref, xc, yc, zc, 0.0, 0.0, 0.0, acc, moved, 0);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(acc, (Vec3{-0.5, -2.5, -0.5}));
    EXPECT_EQ(crd[0], -0.5);
    EXPECT_EQ(ref[0], -0.5);
    get_position(3, crd, xc, yc, zc, ext, 0);
    EXPECT_EQ(xc, 0.0);
    EXPECT_EQ(yc, 0.0);
}

// A coordinate file: title, atom count in `width` columns, then the positions.
std::string coordinate_file(const std::vector<double>& crd, int width) {
    char buf[64];
    std::string text = "title\n";
    std::snprintf(buf, sizeof buf, "%*d%15.7e\n", width, static_cast<int>(crd.size() / 3), 0.0);
    text += buf;
    for (std::size_t k = 0; k < crd.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%12.7f", crd[k]);
        text += buf;
        // Six numbers go on a line. The second condition ends a short last line, and because both
        // share one newline a full last line is not followed by an empty one.
        if (k % 6 == 5 || k + 1 == crd.size())
            text += '\n';
    }
    return text;
}

TEST(Firstbox, VirtualBoxFromTheCoordinateFile) {
    // The extents are 7.2, 9 and 0, so y is the largest and the one the cutoffs below are set
    // against.
    std::vector<double> crd(3 * 10);
    for (int i = 0; i < 10; ++i) {
        crd[3 * i] = 0.8 * i;      // x from 0 to 7.2
        crd[3 * i + 1] = -1.0 + i; // y from -1 to 8
        crd[3 * i + 2] = 2.0;
    }
    const struct {
        const char* name;
        int width;
        double cut;
        int build_once;
        const char* log;
    } cases[] = {
        {"count in 6 columns, cut above the extent", 6, 9.5, 1,
         "|  *** cutoff > system size, list only builds once\n"},
        {"count in 5 columns, extent exactly the cut", 5, 9.0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Temp_file f(coordinate_file(crd, c.width));
        // firstbox takes no arguments: the file name, ntx and the cutoff all reach it through
        // globals, which must be set before the call.
        file_io_dat::inpcrd = f.path();
        run_options::mdi.ntx = 1;
        unitcell.cutoffnb = c.cut;
        ewcntrl.verbose = 0;
        Unit_capture log(6);
        firstbox();
        // The list is built once when the cutoff is strictly larger than the biggest extent, 9: a
        // cutoff of 9.5 qualifies, one of exactly 9.0 does not.
        EXPECT_EQ(nogrd_flags.build_once, c.build_once);
        EXPECT_EQ(log.text(), c.log);
        // Each edge is the extent plus 60, which leaves a margin of 30 on both sides. In y the
        // shift is 34.5 - 3.5 = 31, which takes the lowest atom from -1 to 30.
        EXPECT_NEAR(unitcell.a, 7.2 + 60.0, 1e-9);
        EXPECT_NEAR(unitcell.b, 9.0 + 60.0, 1e-9);
        EXPECT_NEAR(unitcell.c, 60.0, 1e-9);
        // The shift puts the system's centre at the box centre.
        EXPECT_NEAR(run_options::boxr.virtual_box[0], (7.2 + 60.0) / 2 - 3.6, 1e-9);
        EXPECT_NEAR(run_options::boxr.virtual_box[1], 69.0 / 2 - 3.5, 1e-9);
        EXPECT_NEAR(run_options::boxr.virtual_box[2], 30.0 - 2.0, 1e-9);
    }
}

TEST(Firstbox, UnformattedInputAndShortFilesStop) {
    run_options::mdi.ntx = 2;
    {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { firstbox(); }), 1);
        EXPECT_EQ(log.text(), " Cannot read unformatted coord for nonperiodic system\n"
                              " For ntb=0, ntx must be 1 or 5\n");
    }
    // ntx 5 gets past the format check, so the stop now comes from reading the file: its header
    // announces 4 atoms but one position follows.
    run_options::mdi.ntx = 5;
    Temp_file f("title\n     4\n   1.0000000   2.0000000   3.0000000\n");
    file_io_dat::inpcrd = f.path();
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { firstbox(); }), 1);
    EXPECT_EQ(log.text(),
              " fewer positions than the 4 atoms in coordinate file " + f.path() + "\n");
}

TEST(FirstboxFromCrd, SetsTheBoxAndTheCell) {
    const std::vector<double> crd{0, 0, 0, 10, 4, 2};
    unitcell.cutoffnb = 8.0;
    // The angles belong to the global cell and another test here sets gamma to 60. The volume
    // expected below, the plain product of the edges, holds for right angles.
    unitcell.alpha = unitcell.beta = unitcell.gamma = 90.0;
    Unit_capture log(6);
    firstbox_from_crd(2, crd);
    // The largest extent is 10, above the cutoff of 8, so the list is not limited to one build.
    EXPECT_EQ(nogrd_flags.build_once, 0);
    EXPECT_EQ(run_options::boxr.box, (Vec3{70, 64, 62}));
    EXPECT_NEAR(unitcell.volume, 70.0 * 64.0 * 62.0, 1e-6);
    // Half of the shortest edge, 62 / 2.
    EXPECT_NEAR(unitcell.sphere, 31.0, 1e-12);
}

} // namespace
