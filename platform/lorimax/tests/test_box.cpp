// Box shapes, cell and reciprocal matrices against the cell's closed forms; coordinate info.
#include "lorimax/box.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/geometry.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using lorimax::Box;

TEST(Box, ShapesAndCellMatrices) {
    struct Case {
        const char* name;
        double p[6];
        Box::CellShapeType shape;
    };
    // Angles stand in the order alpha (b to c), beta (a to c), gamma (a to b), as the checks below
    // read them. The tetragonal case has its odd side in b, so the shape may not depend on c being
    // the different one. The rounded octahedron is about 0.00002 degrees off the full angle and
    // must still be recognised, which needs a tolerance in the comparison.
    const std::vector<Case> cases = {
        {"cubic", {20, 20, 20, 90, 90, 90}, Box::CUBIC},
        {"tetragonal", {20, 30, 20, 90, 90, 90}, Box::TETRAGONAL},
        {"orthorhombic", {20, 30, 40, 90, 90, 90}, Box::ORTHORHOMBIC},
        {"truncated octahedron",
         {30, 30, 30, 109.4712206, 109.4712206, 109.4712206},
         Box::OCTAHEDRAL},
        {"octahedron rounded", {30, 30, 30, 109.4712, 109.4712, 109.4712}, Box::OCTAHEDRAL},
        {"rhombic dodecahedron", {30, 30, 30, 60, 60, 90}, Box::RHOMBIC_DODECAHEDRON},
        {"hexagonal", {25, 25, 40, 90, 90, 120}, Box::HEXAGONAL},
        {"rhombohedral", {25, 25, 25, 75, 75, 75}, Box::RHOMBOHEDRAL},
        {"monoclinic", {20, 30, 40, 90, 100, 90}, Box::MONOCLINIC},
        {"triclinic", {20, 30, 40, 80, 100, 115}, Box::TRICLINIC},
    };
    const double d = M_PI / 180.0;
    for (const auto& c : cases) {
        Box b;
        ASSERT_EQ(b.SetupFromXyzAbg(c.p), 0) << c.name;
        EXPECT_TRUE(b.HasBox()) << c.name;
        EXPECT_EQ(b.CellShape(), c.shape) << c.name << " got " << b.CellShapeName();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(b[i], c.p[i]) << c.name;

        const auto& u = b.UnitCell();
        const lorimax::Vec3 va = u.Row1(), vb = u.Row2(), vc = u.Row3();
        // Magnitude2 is the squared length, hence the root. These six checks fix the lengths and
        // angles of the cell rows, not how the cell is turned in space.
        EXPECT_NEAR(std::sqrt(va.Magnitude2()), c.p[0], 1e-12) << c.name;
        EXPECT_NEAR(std::sqrt(vb.Magnitude2()), c.p[1], 1e-12) << c.name;
        EXPECT_NEAR(std::sqrt(vc.Magnitude2()), c.p[2], 1e-12) << c.name;
        EXPECT_NEAR(vb.Angle(vc), c.p[3] * d, 1e-12) << c.name;
        EXPECT_NEAR(va.Angle(vc), c.p[4] * d, 1e-12) << c.name;
        EXPECT_NEAR(va.Angle(vb), c.p[5] * d, 1e-12) << c.name;

        // General triclinic volume, a * b * c times a root of the angle cosines. For 30, 30, 30,
        // 60, 60, 90 the root is sqrt(1 - 0.25 - 0.25 - 0 + 0) = 0.7071, so the volume is about
        // 19092. The tolerance is relative because the volumes of the cases differ.
        const double ca = std::cos(c.p[3] * d), cb = std::cos(c.p[4] * d),
                     cg = std::cos(c.p[5] * d);
        const double vol = c.p[0] * c.p[1] * c.p[2] *
                           std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        EXPECT_NEAR(b.CellVolume(), vol, 1e-9 * vol) << c.name;

        // Reciprocal rows against cell rows: FracCell * UnitCell^T = I.
        lorimax::Matrix_3x3 ut(u);
        // Works in place on the copy ut; u itself is still needed untransposed by the imaging call
        // below.
        ut.Transpose();
        const lorimax::Matrix_3x3 id = b.FracCell() * ut;
        // In a 3x3 matrix stored as nine values the diagonal sits at 0, 4 and 8, the indices
        // divisible by 4.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0 : 0.0, 1e-14) << c.name;
        // A lattice translation images onto the origin.
        const lorimax::Vec3 t = va * 2.0 - vb + vc * 3.0;
        // t is 2a - b + 3c, whole numbers in fractional coordinates, so its nearest image is the
        // origin itself. The result is a squared distance: 1e-18 allows 1e-9 in length.
        EXPECT_NEAR(lorimax::DIST2_ImageNonOrtho(lorimax::Vec3(), t, u, b.FracCell()), 0.0, 1e-18)
            << c.name;
    }
}

TEST(Box, NoBoxAndRefusals) {
    Box b;
    EXPECT_FALSE(b.HasBox());
    EXPECT_EQ(b.CellShape(), Box::NO_SHAPE);
    // A first length that is zero, negative or NaN means "no box" and is a success, returning 0.
    // The same zero in the second length is an error in the table further down.
    for (double x : {0.0, -1.0, double(NAN)}) {
        Box nb;
        // Starts from a valid cell, so the checks show that "no box" also wipes the earlier shape
        // and volume.
        nb.SetupFromXyzAbg(10, 10, 10, 90, 90, 90);
        EXPECT_EQ(nb.SetupFromXyzAbg(x, 10, 10, 90, 90, 90), 0) << x;
        EXPECT_FALSE(nb.HasBox()) << x;
        EXPECT_EQ(nb.CellVolume(), 0.0) << x;
    }

    struct Bad {
        const char* name;
        double p[6];
        const char* message;
    };
    // The angle cases follow from the volume formula. Three angles of 120 give 1 - 0.75 - 0.25 = 0
    // under the root, a flat cell; three of 150 give about -2.55, which no cell can have. The 1e-4
    // case has a small but positive first length, so it is refused and not taken as "no box".
    const std::vector<Bad> bad = {
        {"zero b", {10, 0, 10, 90, 90, 90}, "not above 0"},
        {"infinite c", {10, 10, INFINITY, 90, 90, 90}, "not finite"},
        {"NaN angle", {10, 10, 10, NAN, 90, 90}, "not finite"},
        {"flat angle", {10, 10, 10, 180, 90, 90}, "between 0 and 180"},
        {"angles close no cell", {10, 10, 10, 150, 150, 150}, "its angles give it no volume"},
        // The engine's cell rule: the same boxes on every road.
        {"angles of no volume", {10, 10, 10, 120, 120, 120}, "its angles give it no volume"},
        {"a side of 0.5 A", {10, 0.5, 10, 90, 90, 90}, "its lengths must be finite, at least 1 A"},
        {"a side of 1e-4 A", {1e-4, 10, 10, 90, 90, 90}, "at least 1 A and at most 1e8 A"},
    };
    for (const auto& c : bad) {
        Box kept;
        // A valid box goes in first because a refused call must leave it untouched: the length 12
        // and the orthorhombic shape are looked for after the failure.
        ASSERT_EQ(kept.SetupFromXyzAbg(12, 13, 14, 90, 90, 90), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kept.SetupFromXyzAbg(c.p), 1) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(kept[0], 12.0) << c.name;
        EXPECT_EQ(kept.CellShape(), Box::ORTHORHOMBIC) << c.name;

        lorimax::SuppressErrorMsg(true);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kept.SetupFromXyzAbg(c.p), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        lorimax::SuppressErrorMsg(false);
    }
}

TEST(CoordinateInfo, DefaultsSettersAndDeepCopies) {
    lorimax::CoordinateInfo ci;
    EXPECT_FALSE(ci.HasBox());
    EXPECT_FALSE(ci.HasVel() || ci.HasForce() || ci.HasTemp() || ci.HasTime());
    EXPECT_EQ(ci.ReplicaDimensions().Ndims(), 0);

    Box b;
    b.SetupFromXyzAbg(10, 11, 12, 90, 90, 90);
    ci.SetBox(b);
    b.SetupFromXyzAbg(30, 30, 30, 90, 90, 90);
    EXPECT_EQ(ci.TrajBox()[0], 10.0); // the record holds its own copy
    ci.SetVelocity(true);
    ci.SetTime(true);
    EXPECT_TRUE(ci.HasVel() && ci.HasTime());
    EXPECT_FALSE(ci.HasForce() || ci.HasTemp());

    lorimax::ReplicaDimArray dims;
    dims.AddRemdDimension(lorimax::ReplicaDimArray::TEMPERATURE);
    dims.AddRemdDimension(lorimax::ReplicaDimArray::HAMILTONIAN);
    ci.SetReplicaDims(dims);
    lorimax::CoordinateInfo copy(ci);
    // Empties the source after the copy was made; if the two shared their dimension list, the copy
    // would now report 0 dimensions instead of 2.
    ci.SetReplicaDims(lorimax::ReplicaDimArray());
    ASSERT_EQ(copy.ReplicaDimensions().Ndims(), 2);
    EXPECT_EQ(copy.ReplicaDimensions()[1], lorimax::ReplicaDimArray::HAMILTONIAN);
    // An index past the end or below zero gives UNKNOWN, so a caller may probe an index without
    // checking Ndims() first.
    EXPECT_EQ(copy.ReplicaDimensions()[2], lorimax::ReplicaDimArray::UNKNOWN);
    EXPECT_EQ(copy.ReplicaDimensions()[-1], lorimax::ReplicaDimArray::UNKNOWN);
    const auto& same = copy;
    // same refers to copy itself, so this is a self-assignment. An operator that released its own
    // contents before copying would lose the dimensions and the box checked next.
    copy = same;
    EXPECT_EQ(copy.ReplicaDimensions().Ndims(), 2);
    EXPECT_EQ(copy.TrajBox().CellShape(), Box::ORTHORHOMBIC);
}
