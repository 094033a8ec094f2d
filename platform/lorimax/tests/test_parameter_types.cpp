// Parameter records: constructors fill the fields in order, the dihedral type from its flags.
#include "lorimax/parameter_types.h"

#include <gtest/gtest.h>

using namespace lorimax;

// Checks that the constructors and setters of the parameter records put each value in its field,
// and what the shorter constructors leave at zero.
TEST(ParameterTypes, ConstructorsAndAccessors) {
    BondType b(3, 4, 7);
    // Packing the fields as decimal digits, 3 * 100 + 4 * 10 + 7 = 347, makes any swap show.
    EXPECT_EQ(b.A1() * 100 + b.A2() * 10 + b.Idx(), 347);
    b.SetIdx(9);
    EXPECT_EQ(b.Idx(), 9);
    EXPECT_EQ(BondType().Idx(), 0);
    const AngleType a(1, 2, 3, 4);
    EXPECT_EQ(a.A3(), 3);
    EXPECT_EQ(a.Idx(), 4);
    const DihedralType d;
    EXPECT_EQ(d.Type(), DihedralType::NORMAL);
    EXPECT_EQ(d.A4(), 0);
    EXPECT_EQ(BondParmType(300, 1.5).Req(), 1.5);
    EXPECT_EQ(AngleParmType(50, 1.9).Tk(), 50);

    DihedralParmType two(2.0, 3.14);
    EXPECT_EQ(two.Pk(), 2.0);
    EXPECT_EQ(two.Phase(), 3.14);
    EXPECT_EQ(two.Pn() + two.SCEE() + two.SCNB(), 0.0);
    // Pk() returns a reference, so it can be assigned.
    two.Pk() = 4.0;
    two.SetSCEE(1.2);
    two.SetSCNB(2.0);
    EXPECT_EQ(two.Pk(), 4.0);
    EXPECT_EQ(two.SCEE(), 1.2);
    // Here the second argument is Pn; in the two-argument form it is Phase.
    const DihedralParmType five(1, 2, 3, 4, 5);
    EXPECT_EQ(five.Pn(), 2);
    EXPECT_EQ(five.SCNB(), 5);
    EXPECT_EQ(LES_AtomType().Copy(), 0);
    EXPECT_EQ(LES_AtomType(1, 2, 3).ID(), 3);
}
