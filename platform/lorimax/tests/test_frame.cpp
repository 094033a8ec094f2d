// Frames: copies, masked copies, caller memory, and views that outlive a resize.
#include "live_counts.h"
#include "lorimax/atom.h"
#include "lorimax/frame.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace lorimax;

namespace {
Frame numbered(int n) {
    Frame f(n);
    std::iota(f.xAddress(), f.xAddress() + f.size(), 1.0);
    return f;
}
} // namespace

TEST(Frame, CopiesAreDeepAndMaskedCopiesHoldTheSelection) {
    const long before = live::frames;
    {
        Frame a = numbered(4);
        a.SetHasVelocity(true);
        a.vAddress()[5] = 7.0;
        a.SetTime(2.5);
        Box b;
        ASSERT_EQ(b.SetupFromXyzAbg(10, 11, 12, 90, 90, 90), 0);
        a.SetBox(b);
        Frame c(a);
        a.xAddress()[0] = -1.0;
        a.vAddress()[5] = 0.0;
        EXPECT_EQ(c.xAddress()[0], 1.0);
        EXPECT_EQ(c.vAddress()[5], 7.0);
        EXPECT_EQ(c.Time(), 2.5);
        EXPECT_EQ(c.BoxCrd()[2], 12.0);
        EXPECT_FALSE(c.HasForce());

        AtomMask m;
        m.AddSelectedIndices({3, 1});
        const Frame sel(c, m);
        ASSERT_EQ(sel.Natom(), 2);
        EXPECT_EQ(sel.XYZ(0)[0], 4.0);  // atom 1 (0-based) first: 3*1+1
        EXPECT_EQ(sel.XYZ(1)[2], 12.0); // atom 3: 3*3+3
        EXPECT_TRUE(sel.HasVelocity());
        EXPECT_EQ(sel.VXYZ(0)[2], 7.0);

        Frame into(2);
        EXPECT_EQ(into.SetCoordinates(c, m), 0);
        EXPECT_EQ(into.XYZ(1)[0], 10.0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(into.SetCoordinates(c), 1); // 4 atoms into 2
        AtomMask outside;
        outside.AddSelectedIndices({0, 9});
        EXPECT_EQ(into.SetCoordinates(c, outside), 1);
        EXPECT_EQ(Frame(c, outside).Natom(), 0);
        EXPECT_EQ(into.SetupFrame(-1), 1);
        EXPECT_EQ(into.SetMasses({1.0}), 1);
        EXPECT_EQ(into.SetMasses({1.0, -2.0}), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6) << err;
        EXPECT_EQ(into.Natom(), 2);
        const auto& same = a;
        a = same;
        EXPECT_EQ(a.xAddress()[0], -1.0);
    }
    EXPECT_EQ(live::frames, before);
}

TEST(Frame, CallerMemoryIsWrittenInPlace) {
    std::vector<double> mine(9, 0.0);
    Frame f;
    ASSERT_EQ(f.SetCoordinates(3, mine.data()), 0);
    EXPECT_FALSE(f.OwnsCoordinates());
    EXPECT_EQ(f.xAddress(), mine.data());
    f.Translate(Vec3(1, 2, 3));
    EXPECT_EQ(mine[3], 1.0);
    EXPECT_EQ(mine[8], 3.0);
    // Assigning a frame of the same size writes into the caller's memory.
    f = numbered(3);
    EXPECT_EQ(mine[8], 9.0);
    EXPECT_EQ(f.xAddress(), mine.data());
    // Another size cannot fit: the frame moves to its own block and leaves the memory alone.
    f = numbered(5);
    EXPECT_TRUE(f.OwnsCoordinates());
    EXPECT_EQ(mine[8], 9.0);
    EXPECT_EQ(f.XYZ(4)[2], 15.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.SetCoordinates(2, nullptr), 1);
    EXPECT_EQ(f.SetCoordinates(-1, mine.data()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.Natom(), 5);
}

TEST(Frame, ViewsOutliveResizesAndAssignments) {
    Frame f = numbered(3);
    Frame::Block view = f.CoordinateBlock();
    const double* seen = view.get();
    // Values written while the view is held are seen through it.
    f.xAddress()[0] = 42.0;
    EXPECT_EQ(seen[0], 42.0);
    // A resize moves the frame; the view keeps the old block, intact and readable.
    ASSERT_EQ(f.SetupFrame(1000), 0);
    EXPECT_NE(f.xAddress(), seen);
    EXPECT_EQ(seen[0], 42.0);
    EXPECT_EQ(seen[8], 9.0);
    f.xAddress()[0] = 1.0;
    // An assignment while viewed moves the frame too.
    Frame::Block second = f.CoordinateBlock();
    f = numbered(1000);
    EXPECT_EQ(second.get()[0], 1.0);
    EXPECT_EQ(f.xAddress()[0], 1.0);
    EXPECT_NE(f.xAddress(), second.get());
    // Without a view the block is reused.
    second.reset();
    const double* own = f.xAddress();
    f = numbered(1000);
    EXPECT_EQ(f.xAddress(), own);
    // A view of velocities also survives the frame.
    Frame::Block v;
    {
        Frame g = numbered(2);
        g.SetHasVelocity(true);
        g.vAddress()[4] = 3.0;
        v = g.VelocityBlock();
    }
    EXPECT_EQ(v.get()[4], 3.0);
    EXPECT_EQ(seen[8], 9.0);
}

TEST(Frame, SetupFromAtomsAndInfo) {
    std::vector<Atom> atoms = {Atom("C1", 0.0, 12.0, "CT"), Atom("H1", 0.0, 1.008, "HC")};
    CoordinateInfo info;
    info.SetVelocity(true);
    Box b;
    ASSERT_EQ(b.SetupFromXyzAbg(20, 20, 20, 90, 90, 90), 0);
    info.SetBox(b);
    Frame f;
    ASSERT_EQ(f.SetupFrameV(atoms, info), 0);
    EXPECT_EQ(f.Natom(), 2);
    EXPECT_EQ(f.Mass(0), 12.0);
    EXPECT_EQ(f.Mass(1), 1.008);
    EXPECT_TRUE(f.HasVelocity());
    EXPECT_FALSE(f.HasForce());
    EXPECT_TRUE(f.BoxCrd().HasBox());
    f.XYZ(1)[0] = 1.0;
    Matrix_3x3 r;
    r.CalcRotationMatrix(Vec3(0, 0, 1), 3.14159265358979323846 / 2);
    f.Rotate(r);
    EXPECT_NEAR(f.XYZ(1)[1], 1.0, 1e-12);
    EXPECT_NEAR(f.XYZ(1)[0], 0.0, 1e-12);
}
