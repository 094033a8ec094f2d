/*
 * Checks the weight that a grid point gets for its parent atom, and the derivatives of that weight
 * with respect to the atom positions. The screened form ssw reads the molecule record, so
 * set_test_molecule must run before it, while getssw and the two derivative routines take the
 * positions as arguments. The tests play these routes against each other: screened against full
 * weight, analytic against numerical derivative, and the accumulated gradient against a sum built
 * by hand.
 */
#include "zarku/src/subs/partition_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/molecule_setup.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku {
namespace {

namespace mol = zarku_molspec_module;
using zarku::testing::failure_of;
using zarku::testing::set_test_molecule;

// xyz holds x, y, z for each atom in turn, so its length must be three times that of elements;
// full_weight derives the atom count from it.
struct Molecule {
    const char* name;
    std::vector<int> elements;
    std::vector<double> xyz; // bohr
};

const Molecule water = {
    "water", {8, 1, 1}, {0, 0, 0.2214, 0, 1.4309, -0.8856, 0, -1.4309, -0.8856}};
// Water lies in the plane x = 0; these atoms spread in all three directions, so no derivative
// component is zero by symmetry alone.
const Molecule cluster = {"six-atom cluster",
                          {6, 8, 1, 1, 7, 1},
                          {0.0, 0.0, 0.0, 2.3, 0.1, -0.2, -0.9, 1.7, 0.3, -1.1, -1.6, -0.4, 0.4,
                           0.2, 2.8, 3.2, 1.6, 0.5}};

// parent is the atom whose weight is wanted, counted from 1.
struct Point {
    double x, y, z;
    int parent;
};

// Points around every atom, at distances from 0 to 4 bohr in random directions.
std::vector<Point> points_around(const Molecule& m, int per_atom) {
    // The fixed seed gives the same points on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 gen(20261227);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> radius(0.0, 4.0);
    std::vector<Point> pts;
    const int natom = static_cast<int>(m.elements.size());
    for (int a = 1; a <= natom; ++a)
        for (int k = 0; k < per_atom; ++k) {
            // Three normal deviates scaled to unit length give a direction with no preferred axis,
            // which three uniform deviates would not.
            double d[3] = {normal(gen), normal(gen), normal(gen)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double r = radius(gen);
            const double* c = &m.xyz[3 * (a - 1)];
            pts.push_back({c[0] + r * d[0] / len, c[1] + r * d[1] / len, c[2] + r * d[2] / len, a});
        }
    return pts;
}

double full_weight(const Point& p, int parent, const std::vector<double>& xyz) {
    // A weight lies between 0 and 1, so -1 would reveal a call that left w unwritten.
    double w = -1.0;
    getssw(p.x, p.y, p.z, parent, static_cast<int>(xyz.size() / 3), xyz, w);
    return w;
}

TEST(PartitionWeights, ClosedFormCases) {
    struct Case {
        const char* name;
        Molecule m;
        Point p;
        double weight;
    };
    // In the mid-plane case both distances are equal, so mu is 0 and each atom gets half. The last
    // two cases share one point and differ only in the parent, so their weights 0 and 1 add up to
    // one.
    const Case cases[] = {
        {"one atom", {"H", {1}, {0.3, -0.2, 0.1}}, {2.0, 1.0, -3.0, 1}, 1.0},
        {"point on its own nucleus", water, {0, 0, 0.2214, 1}, 1.0},
        {"mid-plane of two atoms", {"H2", {1, 1}, {0, 0, -1, 0, 0, 1}}, {0.3, 0.7, 0.0, 1}, 0.5},
        // r1 - r2 = 16 over a separation of 25: mu = 0.64 exactly.
        {"mu = 0.64", {"pair", {6, 6}, {0, 0, 0, 25, 0, 0}}, {20.5, 0, 0, 1}, 0.0},
        {"mu = -0.64", {"pair", {6, 6}, {0, 0, 0, 25, 0, 0}}, {20.5, 0, 0, 2}, 1.0},
    };
    for (const Case& c : cases) {
        // ssw needs the record of this case, whereas full_weight is handed the same positions
        // directly.
        set_test_molecule(c.m.elements, c.m.xyz);
        EXPECT_EQ(ssw(c.p.x, c.p.y, c.p.z, c.p.parent), c.weight) << c.name;
        EXPECT_EQ(full_weight(c.p, c.p.parent, c.m.xyz), c.weight) << c.name;
    }
    // One atom: derivatives vanish.
    std::vector<double> one = {0.3, -0.2, 0.1}, dw(3, 9.0);
    // dw starts at 9.0, so the zeros show that the call overwrites the array and does not add to
    // it.
    getsswanader(1.0, 2.0, 3.0, 1, 1, one, dw);
    EXPECT_EQ(dw, std::vector<double>(3, 0.0));
}

TEST(PartitionWeights, WeightsOverAllParentsSumToOneAndScreeningMatchesTheFullForm) {
    for (const Molecule& m : {water, cluster}) {
        set_test_molecule(m.elements, m.xyz);
        const int natom = static_cast<int>(m.elements.size());
        int screened = 0;
        for (const Point& p : points_around(m, 60)) {
            double sum = 0.0;
            // Each atom takes a turn as parent of the same point; the shares must add up to one,
            // or an integral over the points would count space twice or miss some.
            for (int a = 1; a <= natom; ++a) {
                const double w = full_weight(p, a, m.xyz);
                sum += w;
                EXPECT_NEAR(ssw(p.x, p.y, p.z, a), w, 1e-13)
                    << m.name << " parent " << a << " at " << p.x << " " << p.y << " " << p.z;
            }
            EXPECT_NEAR(sum, 1.0, 1e-14) << m.name;
            // Adds 1 when the weight for the point's own atom is exactly 1, so the final check
            // makes sure that such points occurred in the sample.
            screened += ssw(p.x, p.y, p.z, p.parent) == 1.0;
        }
        EXPECT_GT(screened, 0) << m.name << ": the screening sphere was never reached";
    }
}

TEST(PartitionWeights, ScreenFollowsTheRefreshedDistances) {
    // Atom 2 moves from 2 to 0.5 bohr without the record being set again (as an optimiser
    // step does): the stale screening sphere (0.36 bohr) would give weight 1 at 0.3 bohr.
    set_test_molecule({1, 1}, {0, 0, 0, 0, 0, 2});
    // Entry 5 is the z coordinate of atom 2. Only the position changes here; the distances in the
    // record still belong to 2 bohr.
    mol::xyz[5] = 0.5;
    const Point p = {0, 0, 0.3, 1};
    const double truth = full_weight(p, 1, mol::xyz);
    // The point is now 0.3 from atom 1 and 0.2 from atom 2, so mu = 0.1 / 0.5 = 0.2 and the parent
    // gets the smaller share.
    EXPECT_LT(truth, 0.5);
    EXPECT_EQ(ssw(p.x, p.y, p.z, 1), 1.0) << "stale distances";
    // The nearest distance falls from 2 to 0.5, which shrinks the sphere from 0.36 to 0.09 bohr.
    // The point at 0.3 is then outside it and ssw must compute the weight.
    mol::set_distances(mol::zarku_molspec);
    EXPECT_EQ(mol::zarku_molspec.nearestdist[0], 0.5);
    EXPECT_NEAR(ssw(p.x, p.y, p.z, 1), truth, 1e-13);
}

TEST(PartitionWeights, AnalyticDerivativesMatchCentralDifferences) {
    for (const Molecule& m : {water, cluster}) {
        set_test_molecule(m.elements, m.xyz);
        const int natom = static_cast<int>(m.elements.size());
        std::vector<double> ana(3 * natom), num(3 * natom);
        double largest = 0.0;
        for (const Point& p : points_around(m, 30)) {
            getsswanader(p.x, p.y, p.z, p.parent, natom, m.xyz, ana);
            getsswnumder(p.x, p.y, p.z, p.parent, natom, m.xyz, num);
            double total[3] = {0, 0, 0};
            for (int e = 0; e < 3 * natom; ++e) {
                EXPECT_NEAR(ana[e], num[e], 1e-6) << m.name << " entry " << e;
                // e % 3 is the direction, so total sums over atoms. It vanishes only if the point
                // moves along with its parent; for a point fixed in space the sum would generally
                // not be zero.
                total[e % 3] += ana[e];
                largest = std::max(largest, std::abs(ana[e]));
            }
            for (double t : total)
                EXPECT_NEAR(t, 0.0, 1e-12) << m.name << ": translation changes no weight";
        }
        // Where the weight is flat at 0 or 1 both derivatives vanish and agree trivially; this
        // makes sure some points had a slope to compare.
        EXPECT_GT(largest, 0.05) << m.name << ": no point with a moving weight";
    }
}

TEST(PartitionWeights, SswderAddsEnergyTimesWeightTimesTheDerivative) {
    auto& method = zarku_method_module::zarku_method;
    // The threshold is global, so it is kept here and put back at the end; the EXPECT checks
    // between do not leave the test early.
    const double zero = method.matrixzero;
    // With no threshold the analytic routine keeps every cell, as sswder does.
    method.matrixzero = 0.0;
    for (const Molecule& m : {water, cluster}) {
        set_test_molecule(m.elements, m.xyz);
        const int natom = static_cast<int>(m.elements.size());
        auto& gradient = zarku_calculated_module::zarku_qm_struct.gradient;
        // The array is made anew because the size changes from 9 to 18 entries between the
        // molecules. The comparison relies on it starting at zero, as sum does.
        gradient.release();
        gradient.allocate(3 * natom);
        std::vector<double> dw(3 * natom), sum(3 * natom, 0.0);
        const double exc = -0.37, weight = 2.5;
        for (const Point& p : points_around(m, 10)) {
            // sswder adds to the gradient point after point, while getsswanader overwrites dw, so
            // the matching sum is kept by hand with the factor -0.37 * 2.5 = -0.925.
            sswder(p.x, p.y, p.z, exc, weight, p.parent);
            getsswanader(p.x, p.y, p.z, p.parent, natom, m.xyz, dw);
            for (int e = 0; e < 3 * natom; ++e)
                sum[e] += exc * weight * dw[e];
        }
        for (int e = 0; e < 3 * natom; ++e)
            EXPECT_NEAR(gradient(e + 1), sum[e], 1e-11) << m.name << " entry " << e;
        gradient.release();
    }
    method.matrixzero = zero;
}

TEST(PartitionWeights, PointOnAnotherNucleusGivesFiniteDerivatives) {
    set_test_molecule(water.elements, water.xyz);
    std::vector<double> dw(9, 7.0);
    // The point sits on atom 2, where its distance to that atom is zero and a division by it would
    // not be finite. Here mu is 1 for parent 1, far into the flat region, so exact zeros are
    // expected.
    getsswanader(0, 1.4309, -0.8856, 1, 3, water.xyz, dw);
    for (double d : dw)
        EXPECT_EQ(d, 0.0);
}

TEST(PartitionWeights, BadArgumentsAreRefused) {
    set_test_molecule(water.elements, water.xyz);
    // Three atoms need 9 entries: short_dw is one short, and two_atoms has room for two positions
    // only.
    std::vector<double> dw(9), short_dw(8), two_atoms(6);
    double w = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"parent 0", [] { ssw(0, 0, 0, 0); }, "ssw: parent atom 0 is outside 1 to 3"},
        {"parent past the atoms", [&] { getssw(0, 0, 0, 4, 3, water.xyz, w); },
         "getssw: parent atom 4 is outside 1 to 3"},
        {"no atoms", [&] { getssw(0, 0, 0, 1, 0, water.xyz, w); },
         "getssw: the atom count must be at least 1, not 0"},
        {"short positions", [&] { getsswanader(0, 0, 0, 1, 3, two_atoms, dw); },
         "getsswanader: the positions hold fewer than 3 atoms"},
        {"short derivative array", [&] { getsswnumder(0, 0, 0, 1, 3, water.xyz, short_dw); },
         "getsswnumder: the derivative array holds fewer than 3 x 3 entries"},
        {"gradient not made",
         [] {
             // Releasing the gradient inside the call makes the case independent of what earlier
             // tests left allocated.
             zarku_calculated_module::zarku_qm_struct.gradient.release();
             sswder(0, 0, 0, 1, 1, 1);
         },
         "sswder: the gradient is not made for 3 atoms"},
    };
    for (const Case& c : cases) {
        const auto f = failure_of(c.call);
        EXPECT_EQ(f.status, 1) << c.name;
        // The message is searched for within the output, so other text around it does no harm.
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
    }
}

} // namespace
} // namespace zarku
