// The unit cell: building from lengths and angles, scaling, replacing, and the small vector
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/unitcell.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::ewald;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// The matrices are stored vector by vector: col(m, 1) reads elements 3, 4 and 5.
Vec3 col(const Mat3& m, int j) {
    return {m[3 * j], m[3 * j + 1], m[3 * j + 2]};
}

double len(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

// Both vectors must be nonzero. Nearly parallel vectors could round the cosine past 1 and give
// NaN; the cell angles used here stay far from 0 and 180 degrees.
double angle_deg(const Vec3& u, const Vec3& v) {
    return std::acos(dot(u, v) / (len(u) * len(v))) * 180.0 / M_PI;
}

TEST(FillUcell, RectangularBox) {
    // The result goes into the global unitcell record and also into run_options::boxr. The tests
    // share both, so each test of the record fills the cell anew before it looks at anything.
    fill_ucell(30.0, 40.0, 50.0, 90.0, 90.0, 90.0);
    const Unitcell_rec& uc = unitcell;
    const Mat3 diag{30, 0, 0, 0, 40, 0, 0, 0, 50};
    // The reciprocal vectors carry no factor 2 pi: the first is 1 / 30 long, not 2 pi / 30.
    const Mat3 rdiag{1.0 / 30, 0, 0, 0, 1.0 / 40, 0, 0, 0, 1.0 / 50};
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(uc.ucell[k], diag[k], 1e-12) << k;
        EXPECT_NEAR(uc.recip[k], rdiag[k], 1e-15) << k;
    }
    EXPECT_NEAR(uc.volume, 60000.0, 1e-9);
    EXPECT_NEAR(uc.face_widths[0], 30.0, 1e-12);
    EXPECT_NEAR(uc.face_widths[1], 40.0, 1e-12);
    EXPECT_NEAR(uc.face_widths[2], 50.0, 1e-12);
    // Half the smallest face width, here 30 / 2.
    EXPECT_NEAR(uc.sphere, 15.0, 1e-12);
    EXPECT_EQ(uc.cell_lengths, (Vec3{30, 40, 50}));
    EXPECT_EQ(run_options::boxr.box, (Vec3{30, 40, 50}));
    EXPECT_EQ(uc.gamma, 90.0);
}

TEST(FillUcell, TriclinicCellsAgainstClosedForms) {
    const struct {
        const char* name;
        double a, b, c, alpha, beta, gamma;
    } cases[] = {
        {"truncated octahedron", 40.0, 40.0, 40.0, 109.4712206, 109.4712206, 109.4712206},
        {"rhombic dodecahedron", 30.0, 30.0, 30.0, 60.0, 60.0, 90.0},
        {"general triclinic", 21.0, 33.0, 45.0, 75.0, 100.0, 80.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill_ucell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
        const Unitcell_rec& uc = unitcell;
        const Vec3 A = col(uc.ucell, 0), B = col(uc.ucell, 1), C = col(uc.ucell, 2);
        // The first vector along x, the second in the xy plane, lengths and angles as asked.
        EXPECT_EQ(A[1], 0.0);
        // Exact zeros: the orientation convention leaves no rounding residue in these components.
        EXPECT_EQ(A[2], 0.0);
        EXPECT_EQ(B[2], 0.0);
        EXPECT_NEAR(len(A), c.a, 1e-10);
        EXPECT_NEAR(len(B), c.b, 1e-10);
        EXPECT_NEAR(len(C), c.c, 1e-10);
        // alpha is the angle between the second and third vectors, beta between first and third,
        // gamma between first and second. Only the general triclinic case, with three different
        // angles, would show all of them interchanged.
        EXPECT_NEAR(angle_deg(B, C), c.alpha, 1e-9);
        EXPECT_NEAR(angle_deg(A, C), c.beta, 1e-9);
        EXPECT_NEAR(angle_deg(A, B), c.gamma, 1e-9);
        // Reciprocal vectors are dual to the cell vectors.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(dot(col(uc.ucell, i), col(uc.recip, j)), i == j ? 1.0 : 0.0, 1e-13);
        // Volume and face widths from the lengths and angles alone.
        const double ca = std::cos(c.alpha * M_PI / 180), cb = std::cos(c.beta * M_PI / 180),
                     cg = std::cos(c.gamma * M_PI / 180);
        // With three right angles the root is 1 and the volume is a b c; any other angles make it
        // smaller.
        const double v =
            c.a * c.b * c.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        EXPECT_NEAR(uc.volume, v, 1e-9 * v);
        // The distance between two opposite faces is the volume divided by the area of one. The
        // face spanned by b and c has area b c sin(alpha), and its width belongs to the first
        // vector.
        const double widths[3] = {v / (c.b * c.c * std::sin(c.alpha * M_PI / 180)),
                                  v / (c.a * c.c * std::sin(c.beta * M_PI / 180)),
                                  v / (c.a * c.b * std::sin(c.gamma * M_PI / 180))};
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(uc.face_widths[j], widths[j], 1e-10);
        EXPECT_NEAR(uc.sphere, 0.5 * std::min({widths[0], widths[1], widths[2]}), 1e-10);
    }
}

TEST(FillUcell, TruncatedOctahedronSphere) {
    fill_ucell(40.0, 40.0, 40.0, 109.4712206, 109.4712206, 109.4712206);
    const Unitcell_rec& uc = unitcell;
    EXPECT_NEAR(uc.face_widths[0], uc.face_widths[1], 1e-12);
    EXPECT_NEAR(uc.face_widths[1], uc.face_widths[2], 1e-12);
    EXPECT_NEAR(uc.sphere, 0.5 * uc.face_widths[0], 1e-12);
    // The hexagonal faces are sqrt(2/3) a apart.
    EXPECT_NEAR(uc.sphere, 0.5 * std::sqrt(2.0 / 3.0) * 40.0, 1e-6);
    // The sphere is about 16.33, so half the edge length, 20, would overstate what fits into a
    // skewed cell.
    EXPECT_LT(uc.sphere, 20.0);
}

TEST(GetUcell, LeavesTheRecordAlone) {
    fill_ucell(30.0, 40.0, 50.0, 90.0, 90.0, 90.0);
    // A copy, not a reference, so that it keeps the old values if the record changes.
    const Unitcell_rec before = unitcell;
    Mat3 u{}, r{};
    Vec3 l{}, w{};
    double sphere = 0, volume = 0;
    // All results go to the arguments. A trial cell can thus be worked out without touching the
    // record or boxr.
    get_ucell(10.0, 10.0, 10.0, 90.0, 90.0, 90.0, u, r, l, w, sphere, volume);
    EXPECT_NEAR(volume, 1000.0, 1e-9);
    EXPECT_NEAR(sphere, 5.0, 1e-12);
    EXPECT_EQ(unitcell.a, before.a);
    EXPECT_EQ(unitcell.volume, before.volume);
    EXPECT_EQ(run_options::boxr.box[0], 30.0);
}

TEST(UpdateUcellIso, ScalesEveryFieldAndReports) {
    fill_ucell(30.0, 40.0, 50.0, 90.0, 90.0, 90.0);
    // Kept below the new sphere of 16.5, since the update stops the run when the list cut-off no
    // longer fits.
    unitcell.cutlist = 10.0;
    Unit_capture log(6);
    // One factor for each cell length: 30, 40, 50 become 33, 40, 45. The volume scales by 1.1 *
    // 0.9 to 59400, and 33 is still the smallest width, so the sphere is 16.5. The last argument,
    // 1, asks for the line checked below.
    update_ucell_iso({1.1, 1.0, 0.9}, 1);
    const Unitcell_rec& uc = unitcell;
    EXPECT_NEAR(uc.a, 33.0, 1e-12);
    EXPECT_NEAR(uc.c, 45.0, 1e-12);
    EXPECT_NEAR(uc.volume, 60000.0 * 1.1 * 0.9, 1e-8);
    EXPECT_NEAR(uc.ucell[0], 33.0, 1e-12);
    EXPECT_NEAR(uc.recip[8], 1.0 / 45.0, 1e-15);
    EXPECT_NEAR(uc.face_widths[2], 45.0, 1e-12);
    EXPECT_NEAR(uc.sphere, 16.5, 1e-12);
    EXPECT_NEAR(run_options::boxr.box[0], 33.0, 1e-12);
    EXPECT_EQ(log.text(), " a,b,c,volume now equal to       33.000      40.000      45.000   "
                          "59400.000\n");
}

TEST(UpdateUcellIso, StopsWhenTheListCutoffNoLongerFits) {
    fill_ucell(30.0, 40.0, 50.0, 90.0, 90.0, 90.0);
    unitcell.cutlist = 15.5; // more than the sphere already: unit factors still stop
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { update_ucell_iso({1.0, 1.0, 1.0}, 0); }), 1);
    const std::string out = log.text();
    // rfind from position 0 can match only at the start. The text must therefore begin with the
    // warning, with no report line before it, as the last argument was 0.
    EXPECT_EQ(out.rfind(" Cutoff list exceeds largest sphere in unit cell!!\n"
                        " Big problems with imaging!!\n a,b,c = ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\n cutlist,sphere = "), std::string::npos) << out;
    EXPECT_NEAR(unitcell.sphere, 15.0, 1e-12);
}

TEST(RedoUcell, SavesThePreviousCell) {
    fill_ucell(30.0, 30.0, 30.0, 90.0, 90.0, 90.0);
    // The record is global, so the cut-off is set here and not inherited: 15.5 left by an earlier
    // test would exceed the new sphere of 15.15.
    unitcell.cutlist = 10.0;
    ewcntrl.verbose = 0;
    const Mat3 before = unitcell.ucell, rbefore = unitcell.recip;
    redo_ucell({1.01, 1.01, 1.01});
    EXPECT_EQ(unitcell.old_ucell, before);
    EXPECT_EQ(unitcell.old_recip, rbefore);
    EXPECT_NEAR(unitcell.ucell[0], 30.3, 1e-12);
}

TEST(NewUcellGen, InstallsVectorsButKeepsBoxValues) {
    fill_ucell(30.0, 30.0, 30.0, 90.0, 90.0, 90.0);
    const Mat3 before = unitcell.ucell;
    // The vectors are (31, 0, 0), (1, 29, 0) and (0, 2, 30), so the angles are no longer right
    // angles.
    const Mat3 m{31.0, 0.0, 0.0, 1.0, 29.0, 0.0, 0.0, 2.0, 30.0};
    new_ucell_gen(m);
    const Unitcell_rec& uc = unitcell;
    EXPECT_EQ(uc.old_ucell, before);
    EXPECT_EQ(uc.ucell, m);
    // The length a and the sphere still describe the former cell, although the first vector is now
    // 31 long. Code that runs after new_ucell_gen must take lengths from cell_lengths, not from a.
    EXPECT_EQ(uc.a, 30.0);
    EXPECT_EQ(uc.sphere, 15.0);
    EXPECT_NEAR(uc.cell_lengths[1], std::sqrt(1.0 + 29.0 * 29.0), 1e-12);
    // The matrix is triangular, so its determinant is the product of the diagonal, 26970.
    EXPECT_NEAR(uc.volume, 31.0 * 29.0 * 30.0, 1e-9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(dot(col(uc.ucell, i), col(uc.recip, j)), i == j ? 1.0 : 0.0, 1e-14);
}

TEST(VectorHelpers, DotCrossCopyZero) {
    EXPECT_EQ(dot({1, 2, 3}, {4, -5, 6}), 12.0);
    EXPECT_EQ(cross({1, 0, 0}, {0, 1, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(cross({1, 2, 3}, {4, 5, 6}), (Vec3{-3, 6, -3}));
    std::vector<double> a{1, 2, 3}, b{7, 8, 9};
    // The count, not the size of the vectors, decides how much is copied; zero leaves the target
    // as it was.
    array_copy(a, b, 0);
    EXPECT_EQ(b, (std::vector<double>{7, 8, 9}));
    array_copy(a, b, 2);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 9}));
    // A negative count does nothing, like zero.
    zero_array(b, -1);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 9}));
    zero_array(b, 3);
    EXPECT_EQ(b, (std::vector<double>{0, 0, 0}));
    Vec3 l{};
    // The two atoms span 4, 5 and 2 along the axes. The box adds the margin of 1.5 on both sides,
    // which gives 7, 8 and 5.
    nonper_box({-1, 0, 2, 3, 5, 4}, 1.5, l);
    EXPECT_EQ(l, (Vec3{7, 8, 5}));
}

} // namespace
