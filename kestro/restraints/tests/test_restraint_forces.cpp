// Every restraint kind on plain atoms and on atom groups of the ala2_gas dipeptide: the forces are
// minus central differences of the energy and add up to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "restraint_fixture.h"

namespace {

using namespace restraint_test;

// Quadratic about 0 for any positive value: E = 10 v^2 (and 10 v^2 below 0 too).
constexpr Targets around_zero = {-1000, 0, 0, 1000, 10, 10};

// Being an aggregate with a default for the last field, a case that lists only a name and a spec
// keeps every mass.
struct Case {
    const char* name;
    Spec spec;
    int massless = 0; // an atom given inverse mass 0, as extra points have (0: none)
};

// Switches such as ialtd, ir6, fxyz, rjcoef and rstwt are not arguments; a case sets them on the
// returned Spec. The default targets have r2 = r3 = 0, so a value other than 0 already pulls.
Spec make(int kind, std::vector<Slot> slots, Targets tg = around_zero) {
    Spec s;
    s.kind = kind;
    s.slots = std::move(slots);
    s.tg = tg;
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    v.push_back({"distance atoms", make(1, {atom(5), atom(15)})});
    // With r4 = 0.5 the case reaches the linear branch only while atoms 5 and 15 are more than 0.5
    // apart.
    v.push_back(
        {"distance linear beyond r4", make(1, {atom(5), atom(15)}, {-1, 0, 0, 0.5, 10, 10})});
    {
        Spec s = make(1, {atom(2), atom(16)}, {0, 0.2, 0.5, 1.0, 10, 10});
        s.ialtd = 1;
        v.push_back({"distance alternative form beyond r4", s});
        // The earlier push_back stored a copy, so s can be reused: ialtd stays 1 and only the
        // targets move, to a well that starts at 10, above the distance of atoms 2 and 16.
        s.tg = {0, 10, 11, 12, 10, 10};
        v.push_back({"distance alternative form below r2", s});
    }
    {
        Spec s = make(1, {atom(5), atom(15)});
        s.fxyz = {0, 0, 1, 0, 0};
        v.push_back({"distance fxyz 0 0 1 (|dz|)", s});
        s.fxyz = {0, 0, 1, 3, 0};
        v.push_back({"distance signed z component", s});
    }
    v.push_back({"distance COM groups", make(1, {group({{1, 4}}), group({{7, 8}, {9, 10}})})});
    v.push_back({"distance COM group and atom", make(1, {group({{12, 14}}), atom(6)})});
    {
        Spec s = make(1, {group({{12, 14}}), group({{20, 22}})});
        s.ir6 = 1;
        v.push_back({"distance r-6 groups", s});
        // ir6 is still 1 here; replacing the slots alone gives a single atom against a group of
        // two ranges, 2 to 4 and 6.
        s.slots = {atom(8), group({{2, 4}, {6, 6}})};
        v.push_back({"distance r-6 atom and group", s});
    }
    v.push_back({"angle atoms", make(2, {atom(5), atom(7), atom(9)})});
    v.push_back({"angle COM groups", make(2, {group({{1, 4}}), atom(5), group({{6, 7}})})});
    v.push_back({"torsion atoms", make(3, {atom(5), atom(7), atom(9), atom(15)})});
    // Torsion limits are in radians. The torsion has to lie outside 3.0 to 3.3 for this case to
    // test the linear branch.
    v.push_back({"torsion linear branch",
                 make(3, {atom(5), atom(7), atom(9), atom(15)}, {3.0, 3.1, 3.2, 3.3, 10, 10})});
    v.push_back(
        {"torsion COM groups", make(3, {group({{1, 4}}), atom(5), atom(7), group({{9, 10}})})});
    {
        Spec s = make(3, {atom(8), atom(7), atom(9), atom(10)});
        s.rjcoef = {6.51, -1.76, 1.6};
        v.push_back({"J-coupling atoms", s});
    }
    v.push_back({"plane-point atoms", make(4, {atom(5), atom(6), atom(7), atom(9), atom(11)})});
    v.push_back({"plane-point COM groups", make(4, {group({{1, 4}}), atom(5), atom(7),
                                                    group({{9, 10}}), group({{12, 14}})})});
    v.push_back({"plane-point with a massless plane atom",
                 make(4, {atom(5), atom(6), atom(7), atom(9), atom(11)}), 6});
    // Atom 2 lies inside the range 1 to 4. Its inverse mass of 0 would give an infinite mass if it
    // were simply inverted for the centre of mass.
    v.push_back({"distance COM group with a massless member",
                 make(1, {group({{1, 4}}), group({{7, 8}, {9, 10}})}), 2});
    v.push_back({"plane-plane atoms", make(5, {atom(5), atom(6), atom(7), atom(9), atom(15),
                                               atom(16), atom(17), atom(19)})});
    v.push_back({"plane-plane COM groups",
                 make(5, {group({{1, 4}}), atom(5), atom(7), atom(9), group({{15, 16}}), atom(17),
                          atom(19), group({{20, 22}})})});
    {
        Spec s = make(6, {atom(1), atom(9), atom(5), atom(15)});
        s.rstwt = {1.0, 0.5, 0, 0};
        v.push_back({"generalised distance atoms", s});
        // Weights go with successive pairs: 1.0 for group 1-4 to atom 9, -0.5 for atom 5 to group
        // 20-22 and 0.25 for atom 2 to atom 12.
        s.slots = {group({{1, 4}}), atom(9), atom(5), group({{20, 22}}), atom(2), atom(12)};
        s.rstwt = {1.0, -0.5, 0.25, 0};
        v.push_back({"generalised distance COM groups", s});
    }
    return v;
}

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Restraint_forces : public ::testing::TestWithParam<Case> {};

// Builds new tables for each call, so nothing a run records in them, such as the sign in fxyz(5),
// reaches the next displaced energy. The forces go to a local array and are dropped.
double energy(const Case& c, const Molecule& m, const std::vector<double>& x) {
    Tables tb;
    tb.add(c.spec);
    std::vector<double> f(x.size(), 0.0);
    return total(tb.run(x, f, m.massinv));
}

TEST_P(Restraint_forces, AreMinusTheEnergyGradientAndSumToZero) {
    fresh_state();
    const Case& c = GetParam();
    Molecule m = ala2();
    // The loops below index 22 atoms with three coordinates each, so a different molecule has to
    // stop here.
    ASSERT_EQ(m.x.size(), 66u);
    ASSERT_EQ(m.massinv.size(), 22u);
    // Changed before the first run, because the forces and the displaced energies must see the
    // same masses.
    if (c.massless > 0)
        m.massinv[c.massless - 1] = 0.0;

    Tables tb;
    tb.add(c.spec);
    std::vector<double> f(m.x.size(), 0.0);
    const double e = total(tb.run(m.x, f, m.massinv));
    // A case sitting on the flat bottom of its well would pass the comparison with zeros on both
    // sides; this and the check on fmax rule that out.
    EXPECT_GT(e, 1.0e-3);

    double fmax = 0;
    for (double v : f)
        fmax = std::max(fmax, std::abs(v));
    ASSERT_GT(fmax, 1.0e-3);
    // The energy depends on relative positions only, so the forces must cancel along each axis.
    for (int k = 0; k < 3; ++k) {
        double net = 0;
        for (std::size_t a = 0; a < 22; ++a)
            net += f[3 * a + k];
        EXPECT_NEAR(net, 0.0, 1.0e-10) << "component " << k;
    }

    // The truncation error of a central difference goes as h squared, about 1e-10 here, while
    // rounding in the energies is magnified by 1 / (2h) = 5e4. A much smaller or larger step would
    // use up the tolerance below.
    const double h = 1.0e-5;
    for (std::size_t i = 0; i < m.x.size(); ++i) {
        std::vector<double> xp = m.x, xm = m.x;
        xp[i] += h;
        xm[i] -= h;
        const double fd = -(energy(c, m, xp) - energy(c, m, xm)) / (2 * h);
        // The tolerance scales with the largest force of the case, so components that should be 0
        // are held to the same absolute error as the others.
        EXPECT_NEAR(f[i], fd, 1.0e-6 * fmax) << "atom " << i / 3 + 1 << " component " << i % 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Restraint_forces, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n = info.param.name;
                             // Test names may hold only letters, digits and underscores, and must
                             // stay distinct after the replacement: "distance signed z component"
                             // becomes "distance_signed_z_component".
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The z-only restraint pulls along z alone; the signed one records the sign it first saw.
TEST(Restraint_components, ActAlongTheChosenAxisAndRecordTheSign) {
    fresh_state();
    const Molecule m = ala2();
    // The fourth fxyz entry chooses the form: 0 takes the size of dz, 3 the signed component. Both
    // see the same coordinates.
    for (int index : {0, 3}) {
        Tables tb;
        Spec s = make(1, {atom(5), atom(15)});
        s.fxyz = {0, 0, 1, index, 0};
        const int i = tb.add(s);
        std::vector<double> f(m.x.size(), 0.0);
        tb.run(m.x, f, m.massinv);
        const double dz = m.x[3 * 4 + 2] - m.x[3 * 14 + 2];
        EXPECT_EQ(f[3 * 4], 0.0);
        EXPECT_EQ(f[3 * 4 + 1], 0.0);
        EXPECT_NEAR(f[3 * 4 + 2], -20 * dz, 1e-12); // E = 10 dz^2 either way
        // Entry 5 holds the recorded sign, and stays 0 for the unsigned form.
        EXPECT_EQ(tb.t.fxyz(5, i), index == 3 ? (dz >= 0 ? 1 : -1) : 0);
    }
}

} // namespace
