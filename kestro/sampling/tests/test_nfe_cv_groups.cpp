// The variables on atom groups, dihedral lists, atom pairs and chains through the dispatcher:
// values of small geometries worked out by hand; forces against central differences of the
// values on random geometries and on the gas-phase dipeptide, with the value unchanged by a
// rigid motion; single-atom groups against the plain variables; the set-up refusals and the
// prints.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace cv = nfe_colvar;
namespace t = nfe_colvar_type;
using kestro::testing::colvar_record;
using kestro::testing::exit_status_of;
using kestro::testing::expect_consistent;
using kestro::testing::Nfe_atoms;
using kestro::testing::start_coordinates;
using kestro::testing::topology_masses;
using kestro::testing::Unit_capture;
constexpr double pi = std::numbers::pi;

// The numbers are the type codes that the records carry to the dispatcher, so they must not be
// renumbered to close the gaps or to sort the list.
enum Code : std::int32_t {
    DISTANCE = 3,
    ANGLE = 1,
    R_OF_GYRATION = 5,
    HANDEDNESS = 6,
    N_OF_BONDS = 7,
    LCOD = 9,
    COS_OF_DIHEDRAL = 10,
    COM_ANGLE = 11,
    COM_TORSION = 12,
    COM_DISTANCE = 13,
    SIN_OF_DIHEDRAL = 15,
    PAIR_DIHEDRAL = 16,
    PATTERN_DIHEDRAL = 17,
    DF_COM_DISTANCE = 18,
};

// A bootstrapped variable's value at x; the record is cleaned up afterwards.
double value_of(std::int32_t type, std::vector<std::int32_t> atoms, const std::vector<double>& x,
                std::optional<std::vector<double>> r = std::nullopt,
                const std::vector<double>& mass = std::vector<double>(40, 12.0)) {
    // The default masses are 40 equal ones, enough for the longest list here, so only the tests
    // that pass their own masses can show a dependence on them. Leaving out r gives a record with
    // no reals at all, which is not the same as an empty vector.
    t::Colvar_t c = colvar_record(type, std::move(atoms), std::move(r));
    cv::colvar_bootstrap(c, 1, mass);
    const double v = cv::colvar_value(c, x);
    cv::colvar_cleanup(c);
    return v;
}

// Four atoms whose dihedral is phi: the bond 2-3 along z, atom 1 on x, atom 4 turned by phi.
std::vector<double> dihedral(double phi, double shift = 0) {
    // Atom 1 lies at angle 0 around the bond and atom 4 at angle phi, so phi = pi / 2 puts atom 4
    // at (0, 1, 1.5) and its sine is +1. The shift moves the four atoms along x, which keeps the
    // dihedral and sets several of them apart.
    return {1 + shift, 0, 0, shift, 0, 0, shift, 0, 1.5, shift + std::cos(phi), std::sin(phi), 1.5};
}

std::vector<double> joined(const std::vector<std::vector<double>>& parts) {
    std::vector<double> x;
    for (const auto& p : parts)
        x.insert(x.end(), p.begin(), p.end());
    return x;
}

// Each expected number is derived from the geometry rather than copied from a run. The calls to
// value_of are made while the table is built, so the loop at the end only compares.
TEST(NfeCvGroups, ValuesOfSmallGeometriesWorkedOutByHand) {
    Nfe_atoms atoms(16);
    // The chain along x, then y, then z: a = x, b = y, c = z and N = -a.(b x c) = -1; the
    // regularised lengths give -1/(1 + 1e-6)^1.5 with w = 0 and -1/sqrt(3 + 1e-6) / (1 + 1e-6)
    // with w = 1 (|a + b + c|^2 = 3).
    const std::vector<double> chain = {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1};
    std::vector<double> mirror = chain;
    // Turning the last bond from +z to -z changes the sign of the triple product, so the value
    // changes sign and keeps its size.
    mirror[11] = -1;
    // The last bond runs along x like the first, so the three bonds lie in one plane and the
    // triple product is 0.
    const std::vector<double> planar = {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0};
    // This is the term added to each squared length before its root is taken. Three bonds of
    // length 1 give (1 + 1e-6)^1.5 in the denominator, which is why the result is -0.9999985 and
    // not -1.
    const double e = 1e-6;
    struct Case {
        const char* name;
        double got, expected, tolerance;
    };
    // Two trans and cis dihedrals on one list: 8 atoms.
    const std::vector<double> trans_cis = joined({dihedral(pi), dihedral(0, 5)});
    // The expected values follow the sum of 2^(j-1) (1 + cos phi_j) / 2 over the dihedrals. Three
    // at 0 give 1 + 2 + 4 = 7, three at 180 degrees give 0, and three at 90 degrees give half of
    // 7.
    const auto pattern = [&](double p1, double p2, double p3) {
        return value_of(PATTERN_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                        joined({dihedral(p1), dihedral(p2, 5), dihedral(p3, 10)}));
    };
    // An equilateral triangle of side 2.5 with equal masses: each corner lies side / sqrt(3),
    // about 1.443, from the centre, and that distance is the radius of gyration.
    const std::vector<double> tri = {0, 0, 0, 2.5, 0, 0, 1.25, 2.5 * std::sqrt(3.0) / 2, 0};
    const std::vector<double> four = {0.3, 0.1, 0.2, 1.1, 2.0, -0.4, 2.5, 0.7, 0.9, -1.2, 0.4, 1.3};
    // Atom numbers start at 1, so atom a begins at index 3a - 3.
    const auto dist = [&](int a, int b) {
        return std::hypot(four[3 * a - 3] - four[3 * b - 3], four[3 * a - 2] - four[3 * b - 2],
                          four[3 * a - 1] - four[3 * b - 1]);
    };
    const std::vector<double> pair3 = {0, 0, 0, 0, 3, 0};
    // A bond counts 1 / (1 + (d / d0)^6): at d = 2 d0 that is 1/65. PAIR_DIHEDRAL adds cos(phi_j +
    // phi_j+1) over neighbours in the list, so one dihedral gives 0 and 0.4, 1.1, -2.0 give
    // cos(1.5) + cos(-0.9). The distance difference uses very unequal masses on purpose: a group
    // of one atom has its centre on that atom whatever the mass.
    const std::vector<Case> cases = {
        {"handedness w = 0", value_of(HANDEDNESS, {1, 2, 3, 4}, chain), -1 / std::pow(1 + e, 1.5),
         1e-15},
        {"handedness w = 0 to 7 digits", value_of(HANDEDNESS, {1, 2, 3, 4}, chain), -0.9999985,
         5e-8},
        {"handedness w = 1", value_of(HANDEDNESS, {1, 2, 3, 4}, chain, std::vector<double>{1}),
         -1 / std::sqrt(3 + e) / (1 + e), 1e-15},
        {"handedness w = 1 to 7 digits",
         value_of(HANDEDNESS, {1, 2, 3, 4}, chain, std::vector<double>{1}), -0.5773496, 5e-8},
        {"handedness mirror", value_of(HANDEDNESS, {1, 2, 3, 4}, mirror), 0.9999985, 5e-8},
        {"handedness planar", value_of(HANDEDNESS, {1, 2, 3, 4}, planar), 0, 1e-15},
        {"handedness w 1.5 is 1", value_of(HANDEDNESS, {1, 2, 3, 4}, chain, std::vector{1.5}),
         -0.5773496, 5e-8},
        {"handedness w -0.2 is 0", value_of(HANDEDNESS, {1, 2, 3, 4}, chain, std::vector{-0.2}),
         -0.9999985, 5e-8},
        // Five atoms: the second run (bonds y, z, -x) turns the other way and cancels the first.
        {"handedness two runs", value_of(HANDEDNESS, {1, 2, 3, 4, 5}, joined({chain, {0, 1, 1}})),
         0, 1e-15},
        {"bonds at d0", value_of(N_OF_BONDS, {1, 2}, pair3, std::vector{3.0}), 0.5, 1e-15},
        {"bonds at 2 d0", value_of(N_OF_BONDS, {1, 2}, pair3, std::vector{1.5}), 1.0 / 65, 1e-15},
        {"bonds, a pair twice and a far one",
         value_of(N_OF_BONDS, {1, 2, 2, 1, 1, 3}, joined({pair3, {0, 0, 100}}), std::vector{3.0}),
         1.0 + 1 / (1 + std::pow(100 / 3.0, 6)), 1e-15},
        {"gyration of a triangle", value_of(R_OF_GYRATION, {1, 2, 3}, tri), 2.5 / std::sqrt(3.0),
         1e-14},
        {"lcod 3", value_of(LCOD, {1, 2}, pair3, std::vector{1.0}), 3, 1e-15},
        {"lcod -6", value_of(LCOD, {1, 2}, pair3, std::vector{-2.0}), -6, 1e-15},
        {"lcod of two pairs", value_of(LCOD, {1, 2, 3, 4}, four, std::vector{0.5, -1.5}),
         0.5 * dist(1, 2) - 1.5 * dist(3, 4), 1e-14},
        {"cos trans", value_of(COS_OF_DIHEDRAL, {1, 2, 3, 4}, dihedral(pi)), -1, 1e-15},
        {"cos cis", value_of(COS_OF_DIHEDRAL, {1, 2, 3, 4}, dihedral(0)), 1, 1e-15},
        {"cos trans + cis", value_of(COS_OF_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8}, trans_cis), 0,
         1e-15},
        {"cos 60", value_of(COS_OF_DIHEDRAL, {1, 2, 3, 4}, dihedral(pi / 3)), 0.5, 1e-15},
        {"sin +90", value_of(SIN_OF_DIHEDRAL, {1, 2, 3, 4}, dihedral(pi / 2)), 1, 1e-15},
        {"sin -90", value_of(SIN_OF_DIHEDRAL, {1, 2, 3, 4}, dihedral(-pi / 2)), -1, 1e-15},
        {"sin 0 and 180", value_of(SIN_OF_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8}, trans_cis), 0, 1e-15},
        {"pair, one group", value_of(PAIR_DIHEDRAL, {1, 2, 3, 4}, dihedral(1.0)), 0, 0},
        {"pair at phi1 = -phi2",
         value_of(PAIR_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8},
                  joined({dihedral(1.1), dihedral(-1.1, 5)})),
         1, 1e-14},
        {"pair of three",
         value_of(PAIR_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                  joined({dihedral(0.4), dihedral(1.1, 5), dihedral(-2.0, 10)})),
         std::cos(1.5) + std::cos(-0.9), 1e-14},
        {"pattern all at 0", pattern(0, 0, 0), 7, 1e-14},
        {"pattern all at 180", pattern(pi, pi, pi), 0, 1e-14},
        {"pattern 1 alone", pattern(0, pi, pi), 1, 1e-14},
        {"pattern 2 alone", pattern(pi, 0, pi), 2, 1e-14},
        {"pattern 3 alone", pattern(pi, pi, 0), 4, 1e-14},
        {"pattern at 90", pattern(pi / 2, pi / 2, pi / 2), 3.5, 1e-14},
        {"df com of single atoms",
         value_of(DF_COM_DISTANCE, {1, 0, 2, 0, 3, 0, 4}, four, std::nullopt,
                  {1.0, 50.0, 3.0, 7.0}),
         dist(1, 2) - dist(3, 4), 1e-14},
        {"df com with a closing 0",
         value_of(DF_COM_DISTANCE, {1, 0, 2, 0, 3, 0, 4, 0}, four, std::nullopt,
                  {1.0, 50.0, 3.0, 7.0}),
         dist(1, 2) - dist(3, 4), 1e-14},
    };
    // The table holds finished values, so the name is attached to each failure to tell which
    // geometry it came from.
    for (const Case& c : cases)
        EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.name;
}

// Bootstrap turns each group's masses into weights that sum to 1 and stores them in the reals, one
// entry for each integer of the list with 0 in the place of a separator. The value and the force
// then work from those weights.
TEST(NfeCvGroups, CentreWeightsFollowTheMasses) {
    Nfe_atoms atoms(4);
    const std::vector<double> mass = {12, 1, 16, 16};
    const std::vector<double> x = {0.3, 0.1, 0.2, 1.1, 2.0, -0.4, 2.5, 0.7, 0.9, -1.2, 0.4, 1.3};
    // Any reals of the group are replaced by the weights.
    for (const auto& list :
         {std::vector<std::int32_t>{1, 2, 0, 3, 4}, std::vector<std::int32_t>{1, 2, 0, 3, 4, 0}}) {
        t::Colvar_t c = colvar_record(COM_DISTANCE, list, std::vector<double>{7, 7, 7});
        // The record comes in with three reals for a list of five or six integers, so a correct
        // size afterwards shows that the vector was replaced and not just overwritten.
        cv::colvar_bootstrap(c, 1, mass);
        ASSERT_TRUE(c.r.has_value());
        ASSERT_EQ(c.r->size(), list.size());
        // Masses 12 and 1 give 12/13 and 1/13, and two masses of 16 give one half each. The sixth
        // entry is compared only for the list with the closing zero.
        const double expected[] = {12.0 / 13, 1.0 / 13, 0, 0.5, 0.5, 0};
        for (std::size_t p = 0; p < list.size(); ++p)
            EXPECT_NEAR((*c.r)[p], expected[p], 1e-15) << p;
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
            // The centres are worked out again from the masses, without the stored weights, so an
            // error in the weights cannot cancel out of the comparison.
            const double c1 = (12 * x[k] + x[3 + k]) / 13, c2 = (x[6 + k] + x[9 + k]) / 2;
            d2 += (c1 - c2) * (c1 - c2);
        }
        EXPECT_NEAR(cv::colvar_value(c, x), std::sqrt(d2), 1e-14);
        // The group's force is shared in the ratio of the masses.
        std::vector<double> f(12, 0.0);
        cv::colvar_force(c, x, 1.0, f);
        for (int k = 0; k < 3; ++k) {
            // The force on a centre reaches an atom multiplied by its weight. The weights of atoms
            // 1 and 2 stand as 12 to 1, and those of atoms 3 and 4 are equal.
            EXPECT_NEAR(f[k], 12 * f[3 + k], 1e-14);
            EXPECT_NEAR(f[6 + k], f[9 + k], 1e-14);
        }
        cv::colvar_cleanup(c);
    }
    // COM_ANGLE writes the raw and the normalised weights on the run log, one record each.
    Nfe_atoms three(3);
    t::Colvar_t angle = colvar_record(COM_ANGLE, {1, 2, 0, 3, 0, 2});
    // The capture has to be open before bootstrap, because the weights are written during set-up.
    // Masses 3, 1, 2 on the list 1 2 0 3 0 2 give 0.75 and 0.25 in the first group and 1 for each
    // atom that is alone.
    Unit_capture log(6);
    cv::colvar_bootstrap(angle, 1, std::vector<double>{3, 1, 2});
    EXPECT_EQ(log.text(), ffmt::list_directed({3.0, 1.0, 0.0, 2.0, 0.0, 1.0}) + "\n" +
                              ffmt::list_directed({0.75, 0.25, 0.0, 1.0, 0.0, 1.0}) + "\n");
}

// A proper rotation (unit quaternion) and a shift applied to every atom.
std::vector<double> moved(const std::vector<double>& x, std::mt19937& gen) {
    std::normal_distribution<double> n(0, 1);
    double q[4];
    double s = 0;
    // Four normal deviates divided by their common length give a unit quaternion with no preferred
    // direction. The squares must be summed over all four before the division starts.
    for (double& v : q) {
        v = n(gen);
        s += v * v;
    }
    for (double& v : q)
        v /= std::sqrt(s);
    // A matrix built from a unit quaternion is a rotation without reflection. That matters here: a
    // reflection would change the sign of the handedness and of the sine variables, and the check
    // for an unchanged value would fail on correct code.
    const double R[3][3] = {{1 - 2 * (q[2] * q[2] + q[3] * q[3]), 2 * (q[1] * q[2] - q[0] * q[3]),
                             2 * (q[1] * q[3] + q[0] * q[2])},
                            {2 * (q[1] * q[2] + q[0] * q[3]), 1 - 2 * (q[1] * q[1] + q[3] * q[3]),
                             2 * (q[2] * q[3] - q[0] * q[1])},
                            {2 * (q[1] * q[3] - q[0] * q[2]), 2 * (q[2] * q[3] + q[0] * q[1]),
                             1 - 2 * (q[1] * q[1] + q[2] * q[2])}};
    const double shift[3] = {3 * n(gen), 3 * n(gen), 3 * n(gen)};
    std::vector<double> y(x.size());
    for (std::size_t a = 0; a < x.size(); a += 3)
        for (int r = 0; r < 3; ++r)
            y[a + r] = R[r][0] * x[a] + R[r][1] * x[a + 1] + R[r][2] * x[a + 2] + shift[r];
    return y;
}

// The atoms are given as the dispatcher takes them, with zeros between groups where the type has
// groups. An r that is absent stands for a type without reals or one that falls back on its
// default.
struct Variable {
    const char* name;
    std::int32_t type;
    std::vector<std::int32_t> atoms;
    std::optional<std::vector<double>> r;
};

// Forces against central differences, summing to zero; the value kept by a rigid motion.
void check_all(const std::vector<Variable>& list, const std::vector<double>& x,
               const std::vector<double>& mass, std::mt19937& gen) {
    // Each variable draws a fresh rigid motion from the shared generator. Adding or removing an
    // entry therefore changes the motions of the later ones and, in the random test, the
    // geometries that follow.
    for (const Variable& v : list) {
        SCOPED_TRACE(v.name);
        t::Colvar_t c = colvar_record(v.type, v.atoms, v.r);
        {
            // The capture sits in its own block so that it ends after set-up and does not cover
            // the checks below.
            Unit_capture quiet(6); // the weights that COM_ANGLE writes
            cv::colvar_bootstrap(c, 1, mass);
        }
        expect_consistent(c, x);
        const double here = cv::colvar_value(c, x);
        const double there = cv::colvar_value(c, moved(x, gen));
        // The tolerance is relative for values above 1 in size and absolute below, so a variable
        // that happens to be near 0 is not held to an impossible precision.
        EXPECT_NEAR(there, here, 1e-10 * std::max(1.0, std::fabs(here)));
        cv::colvar_cleanup(c);
    }
}

// Sine-based variables go through the torsion gradient, whose 1e-8 term shifts it by about
// 0.5e-8 / sin^2: random dihedrals are kept away from planar for them.
bool well_conditioned(const std::vector<double>& x, std::initializer_list<int> quad) {
    const auto p = [&](int k) {
        return nfe_colvar_math::Vec3{x[3 * k - 3], x[3 * k - 2], x[3 * k - 1]};
    };
    const auto* a = quad.begin();
    const double phi = nfe_colvar_math::torsion(p(a[0]), p(a[1]), p(a[2]), p(a[3]));
    const double t1 = nfe_colvar_math::angle(p(a[0]), p(a[1]), p(a[2]));
    const double t2 = nfe_colvar_math::angle(p(a[1]), p(a[2]), p(a[3]));
    // The first limit keeps the dihedral more than about 18 degrees from planar, where the shift
    // named above is at most 0.5e-8 / 0.1 = 5e-8. The other two keep both bond angles more than
    // about 17 degrees from straight, since a dihedral loses its meaning when three atoms are in
    // line.
    return std::sin(phi) * std::sin(phi) > 0.1 && std::sin(t1) > 0.3 && std::sin(t2) > 0.3;
}

TEST(NfeCvGroups, ForcesMatchCentralDifferencesOnRandomGeometries) {
    Nfe_atoms atoms(12);
    std::mt19937 gen(1661);
    std::uniform_real_distribution<double> u(0.0, 5.0), m(1.0, 16.0);
    // The plain dihedral entries use only the quadruples 1-4, 2-5 and 9-12, the ones that are
    // screened below. A new quadruple here needs its own call to well_conditioned. Several entries
    // share atoms between groups or pairs, so that contributions to one atom have to add up.
    const std::vector<Variable> list = {
        {"COM_DISTANCE", COM_DISTANCE, {1, 2, 3, 0, 4, 5, 1}, std::nullopt},
        {"COM_ANGLE", COM_ANGLE, {1, 2, 0, 3, 4, 0, 5, 6, 7}, std::nullopt},
        {"COM_TORSION", COM_TORSION, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}, std::nullopt},
        {"DF_COM_DISTANCE", DF_COM_DISTANCE, {1, 2, 0, 3, 0, 4, 5, 6, 0, 7, 8}, std::nullopt},
        {"COS_OF_DIHEDRAL", COS_OF_DIHEDRAL, {1, 2, 3, 4, 2, 3, 4, 5, 9, 10, 11, 12}, std::nullopt},
        {"SIN_OF_DIHEDRAL", SIN_OF_DIHEDRAL, {1, 2, 3, 4, 2, 3, 4, 5}, std::nullopt},
        {"PAIR_DIHEDRAL", PAIR_DIHEDRAL, {1, 2, 3, 4, 2, 3, 4, 5, 9, 10, 11, 12}, std::nullopt},
        {"PATTERN_DIHEDRAL",
         PATTERN_DIHEDRAL,
         {1, 2, 3, 4, 2, 3, 4, 5, 9, 10, 11, 12},
         std::nullopt},
        {"N_OF_BONDS", N_OF_BONDS, {1, 2, 3, 4, 5, 6, 1, 7}, std::vector{2.5}},
        {"R_OF_GYRATION", R_OF_GYRATION, {1, 3, 5, 7, 9, 11}, std::nullopt},
        {"HANDEDNESS w = 0", HANDEDNESS, {1, 2, 3, 4, 5, 6}, std::nullopt},
        {"HANDEDNESS w = 0.4", HANDEDNESS, {1, 2, 3, 4, 5, 6}, std::vector{0.4}},
        {"LCOD", LCOD, {1, 2, 2, 3, 8, 12}, std::vector{1.0, -0.5, 2.0}},
    };
    int checked = 0;
    // The loop runs until eight geometries have passed the screening, not for a fixed number of
    // trials. The assertion on trial ends it with a failure if too few of the first 400 pass.
    for (int trial = 0; checked < 8; ++trial) {
        ASSERT_LT(trial, 400);
        std::vector<double> x(36), mass(12);
        for (double& v : x)
            v = u(gen);
        for (double& v : mass)
            v = m(gen);
        if (!well_conditioned(x, {1, 2, 3, 4}) || !well_conditioned(x, {2, 3, 4, 5}) ||
            !well_conditioned(x, {9, 10, 11, 12}))
            continue;
        SCOPED_TRACE(trial);
        ++checked;
        // Only accepted geometries reach this point, so the rejected ones use up random numbers
        // but run no checks.
        check_all(list, x, mass, gen);
    }
}

TEST(NfeCvGroups, ForcesMatchCentralDifferencesOnTheDipeptide) {
    // A real molecule adds bonded distances and angles that random points seldom have. Omega is
    // close to planar in a peptide bond, where the sine is near 0 and the shift described at
    // well_conditioned is largest; it is used in the pattern list but not in the sine list.
    const std::vector<double> x = start_coordinates("ala2_gas");
    const std::vector<double> mass = topology_masses("ala2_gas");
    // The lists below name atoms up to 22, so the sizes 3 x 22 and 22 are asserted first; a
    // shorter array would be read past its end.
    ASSERT_EQ(x.size(), 66u);
    ASSERT_EQ(mass.size(), 22u);
    Nfe_atoms atoms(22);
    std::mt19937 gen(7);
    // phi C-N-CA-C (5 7 9 15), psi N-CA-C-N (7 9 15 17), omega CA-C-N-CH3 (9 15 17 19).
    check_all(
        {
            {"COM_DISTANCE caps",
             COM_DISTANCE,
             {1, 2, 3, 4, 5, 6, 0, 17, 18, 19, 20, 21, 22},
             std::nullopt},
            {"COM_ANGLE residues",
             COM_ANGLE,
             {1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 17, 18, 19, 20, 21, 22},
             std::nullopt},
            {"COM_TORSION",
             COM_TORSION,
             {1, 2, 3, 4, 0, 5, 6, 0, 9, 10, 0, 11, 12, 13, 14},
             std::nullopt},
            {"DF_COM_DISTANCE",
             DF_COM_DISTANCE,
             {1, 2, 3, 4, 0, 17, 19, 0, 9, 0, 11, 12, 13, 14},
             std::nullopt},
            {"COS_OF_DIHEDRAL", COS_OF_DIHEDRAL, {5, 7, 9, 15, 7, 9, 15, 17}, std::nullopt},
            {"SIN_OF_DIHEDRAL", SIN_OF_DIHEDRAL, {5, 7, 9, 15, 7, 9, 15, 17}, std::nullopt},
            {"PAIR_DIHEDRAL", PAIR_DIHEDRAL, {5, 7, 9, 15, 7, 9, 15, 17}, std::nullopt},
            {"PATTERN_DIHEDRAL",
             PATTERN_DIHEDRAL,
             {5, 7, 9, 15, 7, 9, 15, 17, 9, 15, 17, 19},
             std::nullopt},
            {"N_OF_BONDS", N_OF_BONDS, {6, 18, 16, 8, 1, 19}, std::vector{3.0}},
            {"R_OF_GYRATION heavy atoms",
             R_OF_GYRATION,
             {1, 5, 6, 7, 9, 11, 15, 16, 17, 19},
             std::nullopt},
            {"HANDEDNESS backbone", HANDEDNESS, {1, 5, 7, 9, 15, 17, 19}, std::vector{0.5}},
            {"LCOD", LCOD, {1, 19, 6, 17}, std::vector{1.0, -0.5}},
        },
        x, mass, gen);
}

// With one atom in a group the weight is its mass divided by itself, 1, and the centre is the
// atom. The grouped variable must then give the value and forces of the plain one, although the
// three masses differ.
TEST(NfeCvGroups, SingleAtomGroupsAreThePlainVariables) {
    Nfe_atoms atoms(3);
    const std::vector<double> x = {0.3, 0.1, 0.2, 1.1, 2.0, -0.4, 2.5, 0.7, 0.9};
    const std::vector<double> mass = {14, 1, 12};
    const struct {
        std::int32_t com, plain;
        std::vector<std::int32_t> groups, atoms;
    } pairs[] = {{COM_DISTANCE, DISTANCE, {1, 0, 2}, {1, 2}},
                 {COM_ANGLE, ANGLE, {1, 0, 2, 0, 3}, {1, 2, 3}}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.com);
        t::Colvar_t com = colvar_record(p.com, p.groups), plain = colvar_record(p.plain, p.atoms);
        {
            Unit_capture log(6); // the weights that COM_ANGLE writes
            // Only the grouped record is set up under the capture. The plain variables need no
            // centre weights and are set up outside it.
            cv::colvar_bootstrap(com, 1, mass);
        }
        cv::colvar_bootstrap(plain, 1, mass);
        EXPECT_NEAR(cv::colvar_value(com, x), cv::colvar_value(plain, x), 1e-15);
        std::vector<double> f1(9, 0.0), f2(9, 0.0);
        cv::colvar_force(com, x, 0.7, f1);
        cv::colvar_force(plain, x, 0.7, f2);
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(f1[k], f2[k], 1e-15) << k;
    }
}

// Collinear atoms make a normal vanish: the dihedral variables stay finite there.
TEST(NfeCvGroups, CollinearAtomsKeepDihedralVariablesFinite) {
    Nfe_atoms atoms(4);
    // Atoms 1, 2 and 3 lie on the x axis, so the normal of their plane is the zero vector and
    // cannot be divided by its length. Atom 4 is off the axis, which leaves the second normal
    // intact.
    const std::vector<double> x = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0.5};
    for (const std::int32_t type :
         {COS_OF_DIHEDRAL, SIN_OF_DIHEDRAL, PAIR_DIHEDRAL, PATTERN_DIHEDRAL, COM_TORSION}) {
        SCOPED_TRACE(type);
        // The dihedral is listed twice because PAIR_DIHEDRAL couples neighbours: with a single one
        // its value is 0 and the collinear atoms would not matter. COM_TORSION takes the same four
        // atoms as four groups of one.
        t::Colvar_t c = type == COM_TORSION ? colvar_record(type, {1, 0, 2, 0, 3, 0, 4})
                                            : colvar_record(type, {1, 2, 3, 4, 1, 2, 3, 4});
        cv::colvar_bootstrap(c, 1, std::vector<double>(4, 1.0));
        EXPECT_TRUE(std::isfinite(cv::colvar_value(c, x)));
        std::vector<double> f(12, 0.0);
        cv::colvar_force(c, x, 1.0, f);
        for (const double v : f)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(NfeCvGroups, SetUpRefusals) {
    Nfe_atoms atoms(30);
    const std::vector<double> mass = [] {
        std::vector<double> m(30, 12.0);
        // Atom 8 is the one that the mass case names. The other cases stay valid because they
        // either leave it out or are refused for a reason that does not depend on the mass.
        m[7] = 0; // atom 8 has no mass
        return m;
    }();
    // The refusals come in two layouts, one set off by blank lines and one without. The texts are
    // compared in full, so each case has to name the right one.
    const auto framed = [](const std::string& m) { return "\n ** NFE-Error ** : " + m + "\n\n"; };
    const auto bare = [](const std::string& m) { return " ** NFE-Error ** : " + m + "\n"; };
    // For both fields nullopt means absent, which {} also gives here, while I{} is a list that is
    // present but empty. The two lead to different messages, such as "no integers found" and "too
    // few integers".
    struct Case {
        std::int32_t type;
        std::optional<std::vector<std::int32_t>> atoms;
        std::optional<std::vector<double>> r;
        std::string log;
    };
    using I = std::vector<std::int32_t>;
    using R = std::vector<double>;
    // Cases with two errors fix the order of the tests. In 5 0 7 5 the repeated atom is reported
    // and not the zero, and for LCOD with atoms 0 and 31 the second atom of the pair is reported
    // before the first.
    const std::vector<Case> cases = {
        {COM_DISTANCE,
         I{1, 0, 2, 0, 3},
         {},
         framed("CV #3 (COM_DISTANCE) : number of atom groups is not two")},
        {COM_ANGLE,
         I{1, 2, 0, 3},
         {},
         framed("CV #3 (COM_ANGLE) : number of atom groups is not three")},
        {COM_TORSION,
         I{1, 0, 2, 0, 3, 0, 4, 0, 5},
         {},
         framed("CV #3 (COM_TORSION) : number of atom groups is not four")},
        {DF_COM_DISTANCE,
         I{1, 0, 2, 0, 3},
         {},
         framed("CV #3 (DF_COM_DISTANCE) : number of atom groups is not four")},
        {DF_COM_DISTANCE,
         I{0, 1, 2},
         {},
         framed("CV #3 (DF_COM_DISTANCE) : unexpected zero (integer #1)")},
        {COM_DISTANCE,
         I{3, 4, 0, 0, 5},
         {},
         framed("CV #3 (COM_DISTANCE) : unexpected zero (integer #4)")},
        {COM_DISTANCE,
         I{1, 2, 0, 7, 8},
         {},
         framed("CV #3 (COM_DISTANCE) : group #2 holds atom 8, which has no positive mass")},
        {COS_OF_DIHEDRAL, std::nullopt, {}, framed("CV #3 (COS_OF_DIHEDRAL) : no integers found")},
        {COS_OF_DIHEDRAL,
         I{1, 2, 3, 4, 5, 6},
         {},
         framed("CV #3 (COS_OF_DIHEDRAL) : number of integers is not a multiple of 4")},
        {COS_OF_DIHEDRAL,
         I{5, 6, 7, 5},
         {},
         framed("CV #3 (COS_OF_DIHEDRAL) : integers #1 and #4 are equal (5)")},
        {COS_OF_DIHEDRAL,
         I{5, 0, 7, 5},
         {},
         framed("CV #3 (COS_OF_DIHEDRAL) : integers #1 and #4 are equal (5)")},
        {COS_OF_DIHEDRAL,
         I{5, 0, 7, 8},
         {},
         framed("CV #3 (COS_OF_DIHEDRAL) : integer #2 (0) is out of range [1, 30]")},
        {SIN_OF_DIHEDRAL,
         I{1, 2, 3, 4, 5, 6, 7},
         {},
         framed("CV #3 (SIN_OF_DIHEDRAL) : number of integers is not a multiple of 4")},
        {PAIR_DIHEDRAL,
         I{1, 2, 3, 4, 5, 6, 6, 8},
         {},
         framed("CV #3 (PAIR_DIHEDRAL) : integers #6 and #7 are equal (6)")},
        {PATTERN_DIHEDRAL,
         I{1, 2, 3, 4, 5, 6, 5, 31},
         {},
         framed("CV #3 (PATTERN_DIHEDRAL) : integer #8 (31) is out of range [1, 30]")},
        {PATTERN_DIHEDRAL, I{}, {}, framed("CV #3 (PATTERN_DIHEDRAL) : too few integers")},
        {N_OF_BONDS, std::nullopt, R{1}, framed("CV #3 (N_OF_BONDS) : no integers")},
        {N_OF_BONDS, I{1}, R{1}, framed("CV #3 (N_OF_BONDS) : too few integers")},
        {N_OF_BONDS, I{1, 2, 3}, R{1}, framed("CV #3 (N_OF_BONDS) : number of integers is odd")},
        {N_OF_BONDS, I{1, 2, 31, 4}, R{1},
         framed("CV #3 (N_OF_BONDS) : integer #3 (31) is out of range [1, 30]")},
        {N_OF_BONDS, I{1, 2}, {}, framed("CV #3 (N_OF_BONDS) : no reals found")},
        {N_OF_BONDS, I{1, 2}, R{2, 1}, framed("CV #3 (N_OF_BONDS) : number of reals is not 1")},
        {N_OF_BONDS, I{1, 2}, R{0}, framed("CV #3 (N_OF_BONDS) : r(1).le.0.0D0 is .true.")},
        {R_OF_GYRATION, I{1, 2}, {}, bare("CV #3 (R_OF_GYRATION) : too few integers")},
        {R_OF_GYRATION,
         I{1, 2, 1},
         {},
         framed("CV #3 (R_OF_GYRATION) : integers #1 and #3 are equal (1)")},
        {HANDEDNESS, I{1, 2, 3}, {}, bare("CV #3 (HANDEDNESS) : too few integers")},
        {HANDEDNESS, I{1, 2, 3, 4}, R{0.5, 0.5},
         bare("CV #3 (HANDEDNESS) : unexpected number of reals (just 1 is needed)")},
        {LCOD, std::nullopt, R{1}, framed("CV #3 (LCOD) : no integers found")},
        {LCOD, I{1, 2}, {}, framed("CV #3 (LCOD) : no reals found")},
        {LCOD, I{1, 2, 3, 4, 5}, R{1, 1}, framed("CV #3 (LCOD) : odd number of integers")},
        {LCOD, I{}, R{1}, framed("CV #3 (LCOD) : too few integers")},
        {LCOD, I{1, 2, 3, 4}, R{1, 1, 1}, framed("CV #3 (LCOD) : size(cv%r).ne.size(cv%i)/2")},
        {LCOD, I{1, 2, 3, 4}, R{1, 5e-9}, framed("CV #3 (LCOD) : real number #2 is too small")},
        {LCOD, I{0, 31}, R{1}, framed("CV #3 (LCOD) : integer #2 (31) is out of range [1, 30]")},
        {LCOD, I{0, 2}, R{1}, framed("CV #3 (LCOD) : integer #1 (0) is out of range [1, 30]")},
        {LCOD, I{1, 2, 4, 4}, R{1, 1}, framed("CV #3 (LCOD) : integers #3 and #4 are equal (4)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        t::Colvar_t r;
        r.type = c.type;
        r.i = c.atoms;
        r.r = c.r;
        Unit_capture log(6);
        // The variable number 3 passed here is the one that appears as CV #3 in the messages.
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(r, 3, mass); }), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    // At the edge of what is refused: a coefficient of 1e-8, and a pair of one atom (a warning).
    t::Colvar_t lcod = colvar_record(LCOD, {1, 2}, std::vector{-1e-8});
    EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(lcod, 3, mass); }), -1);
    t::Colvar_t bonds = colvar_record(N_OF_BONDS, {1, 2, 4, 4}, std::vector{2.0});
    Unit_capture log(6);
    // A pair made of one atom is only warned about, so set-up returns and the status is -1. With
    // all coordinates 0 both pairs are then at distance 0 and count 1 each.
    EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(bonds, 3, mass); }), -1);
    EXPECT_EQ(log.text(), "\n ** NFE-Warning ** : CV #3 (N_OF_BONDS) : integers #3 and 4 are "
                          "equal (4)\n\n");
    // The pair of one atom counts as a bond at distance 0.
    EXPECT_NEAR(cv::colvar_value(bonds, std::vector<double>(90, 0.0)), 2.0, 1e-15);
}

// A distance of 0 has a value but no direction, so these variables can be evaluated at such a
// point while the force step has to stop the run.
TEST(NfeCvGroups, ForceStepsStopOnCoincidentCentresAndAZeroRadius) {
    Nfe_atoms atoms(4);
    const std::vector<double> mass(4, 1.0);
    // Atoms 1 and 2 at one point.
    const std::vector<double> x = {1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 3, 0};
    struct Case {
        std::int32_t type;
        std::vector<std::int32_t> atoms;
        std::string message;
    };
    // Each list puts atoms 1 and 2 in neighbouring groups, so that the vector between them is one
    // that the force needs: a leg of the angle, the middle bond of the torsion or one of the
    // distances.
    const std::vector<Case> cases = {
        {COM_DISTANCE, {1, 0, 2}, "COM_DISTANCE : the distance got too small"},
        {COM_ANGLE, {3, 0, 1, 0, 2}, "COM_ANGLE : centers of mass got too close to each other"},
        {COM_TORSION,
         {3, 0, 1, 0, 2, 0, 4},
         "COM_TORSION : centers of mass got too close to each other"},
        {DF_COM_DISTANCE, {3, 0, 4, 0, 1, 0, 2}, "DF_COM_DISTANCE : the distance got too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        t::Colvar_t r = colvar_record(c.type, c.atoms);
        {
            Unit_capture quiet(6);
            cv::colvar_bootstrap(r, 1, mass);
        }
        const double v = cv::colvar_value(r, x); // the value has no such test
        if (c.type == COM_DISTANCE) {
            EXPECT_EQ(v, 0.0);
        }
        if (c.type == DF_COM_DISTANCE) {
            EXPECT_NEAR(v, std::sqrt(13.0), 1e-15);
        }
        std::vector<double> f(12, 0.0);
        // The capture starts after the value has been read, so the log holds only what the force
        // step writes.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cv::colvar_force(r, x, 1.0, f); }), 1);
        EXPECT_EQ(log.text(), "\n ** NFE-Error ** : " + c.message + "\n\n");
    }
    // Three atoms at one point: radius 0, and no gradient for the force.
    t::Colvar_t gyration = colvar_record(R_OF_GYRATION, {1, 2, 3});
    cv::colvar_bootstrap(gyration, 1, mass);
    const std::vector<double> point(12, 0.0);
    // Both the radius and the distances from the centre are 0. The value is simply 0, but the
    // gradient would divide one by the other.
    EXPECT_EQ(cv::colvar_value(gyration, point), 0.0);
    std::vector<double> f(12, 0.0);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { cv::colvar_force(gyration, point, 1.0, f); }), 1);
    // Only part of the text is searched for, unlike the whole messages compared in the loop above.
    EXPECT_NE(log.text().find("nfe_assert() failed"), std::string::npos);
    cv::colvar_cleanup(gyration);
}

// Each radius-of-gyration variable has its own record: cleaning one up leaves the others.
TEST(NfeCvGroups, GyrationRecordsAreKeptPerVariable) {
    Nfe_atoms atoms(6);
    // The first triangle has legs of 2 and a radius of gyration of 4/3. The second has legs of 4
    // from the corner (5, 5, 5) and so 8/3, which makes a mix-up of the two records visible.
    const std::vector<double> x = {0, 0, 0, 2, 0, 0, 0, 2, 0, 5, 5, 5, 9, 5, 5, 5, 9, 5};
    const std::vector<double> mass(6, 2.0);
    t::Colvar_t a = colvar_record(R_OF_GYRATION, {1, 2, 3}),
                b = colvar_record(R_OF_GYRATION, {4, 5, 6});
    cv::colvar_bootstrap(a, 1, mass);
    cv::colvar_bootstrap(b, 2, mass);
    EXPECT_NE(a.tag, b.tag);
    const double ra = cv::colvar_value(a, x), rb = cv::colvar_value(b, x);
    EXPECT_NEAR(rb, 2 * ra, 1e-14); // the second triangle is the first one scaled by 2
    // The first record goes while the second is still in use. The value of b must stay the same to
    // the last bit, hence the exact comparison, and a is marked empty by the type -1.
    cv::colvar_cleanup(a);
    EXPECT_EQ(a.type, -1);
    EXPECT_EQ(cv::colvar_value(b, x), rb);
    // This variable is set up after a slot has become free. Its tag may not be that of b, which is
    // still live, and its value must come from its own atoms.
    t::Colvar_t c = colvar_record(R_OF_GYRATION, {1, 2, 3});
    cv::colvar_bootstrap(c, 3, mass);
    EXPECT_NE(c.tag, b.tag);
    EXPECT_NEAR(cv::colvar_value(c, x), ra, 1e-15);
    cv::colvar_cleanup(b);
    cv::colvar_cleanup(c);
    cv::colvar_cleanup(c); // an empty record passes through
}

TEST(NfeCvGroups, Prints) {
    Nfe_atoms atoms(8);
    // The record is taken by value, so each call sets up and cleans up its own copy. Set-up output
    // goes to unit 6 and is dropped, while the print goes to unit 66, which also shows that
    // colvar_print writes to the unit it is given.
    const auto printed = [](t::Colvar_t c, const std::vector<double>& mass) {
        {
            Unit_capture quiet(6);
            cv::colvar_bootstrap(c, 1, mass);
        }
        Unit_capture out(66);
        cv::colvar_print(c, 66);
        cv::colvar_cleanup(c);
        return out.text();
    };
    const std::vector<double> mass(8, 1.0);
    // The expected texts fix the line breaks as well as the words: pairs go two to a line, and
    // atoms five to a line.
    EXPECT_EQ(printed(colvar_record(N_OF_BONDS, {1, 2, 3, 4, 5, 6}, std::vector{2.5}), mass),
              " NFE :   type = 'N_OF_BONDS'\n"
              " NFE :     d0 = 2.500\n"
              " NFE :  pairs = (1 [A1] <=> 2 [A2], 3 [A3] <=> 4 [A4],\n"
              " NFE :           5 [A5] <=> 6 [A6])\n");
    EXPECT_EQ(printed(colvar_record(COS_OF_DIHEDRAL, {1, 2, 3, 4, 5, 6, 7, 8}), mass),
              " NFE :   type = 'COS_OF_DIHEDRAL'\n"
              " NFE :         1 [A1] ==> 2 [A2] ==> 3 [A3] ==> 4 [A4]\n"
              " NFE :         5 [A5] ==> 6 [A6] ==> 7 [A7] ==> 8 [A8]\n");
    EXPECT_EQ(printed(colvar_record(PATTERN_DIHEDRAL, {4, 3, 2, 1}), mass),
              " NFE :   type = 'PATTERN_DIHEDRAL'\n"
              " NFE :         4 [A4] ==> 3 [A3] ==> 2 [A2] ==> 1 [A1]\n");
    EXPECT_EQ(printed(colvar_record(LCOD, {1, 2, 3, 8}, std::vector{1.0, -12.25}), mass),
              " NFE :   type = 'LCOD' (Linear Combination Of Distances)\n"
              " NFE :        1.000 * (1 [A1] <=> 2 [A2])\n"
              " NFE :      -12.250 * (3 [A3] <=> 8 [A8])\n");
    EXPECT_EQ(printed(colvar_record(HANDEDNESS, {1, 2, 3, 4, 5, 6}, std::vector{0.25}), mass),
              " NFE :   type = 'HANDEDNESS'\n"
              " NFE :       w = 0.250\n"
              " NFE :   atoms = (1 [A1], 2 [A2], 3 [A3], 4 [A4], 5 [A5],\n"
              " NFE :           6 [A6])\n");
    EXPECT_EQ(printed(colvar_record(R_OF_GYRATION, {1, 2, 3}), mass),
              " NFE :   type = 'R_OF_GYRATION'\n NFE :   atoms = (1 [A1], 2 [A2], 3 [A3])\n");
    // The closing zero ends the fourth group and must not start an empty fifth one in the print.
    EXPECT_EQ(printed(colvar_record(DF_COM_DISTANCE, {1, 2, 0, 3, 0, 4, 0, 5, 6, 0}), mass),
              " NFE :   type = 'DF_COM_DISTANCE'\n"
              " NFE :   group #1 = (1 [A1], 2 [A2])\n"
              " NFE :   group #2 = (3 [A3])\n"
              " NFE :   group #3 = (4 [A4])\n"
              " NFE :   group #4 = (5 [A5], 6 [A6])\n");
}

} // namespace
