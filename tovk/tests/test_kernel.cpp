// Dihedral features, kernel energy and forces against differences of the energy.
#include "tovk/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A zig-zag chain of n atoms with some twist, angstrom.
std::vector<double> chain(int n, unsigned seed, double jitter) {
    // Seeding a local generator makes the chain depend on n, seed and jitter alone, so each run
    // rebuilds the same coordinates.
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, jitter);
    std::vector<double> crd;
    // Without jitter, neighbours are at least 2.03 angstrom apart (1.25 in x, 1.6 in y) and
    // alternate sides in y, so no bond vanishes and no three neighbours line up.
    for (int i = 0; i < n; ++i) {
        crd.push_back(1.25 * i + g(rng));
        crd.push_back((i % 2 ? 0.8 : -0.8) + g(rng));
        crd.push_back(0.3 * std::sin(1.7 * i) + g(rng));
    }
    return crd;
}

// Lists overlapping quadruples of zero-based atom indices: 8 atoms give 5 dihedrals, from 0 1 2 3
// to 4 5 6 7, and fewer than 4 atoms give none.
std::vector<int> chain_dihedrals(int natom) {
    std::vector<int> dh;
    for (int i = 0; i + 3 < natom; ++i)
        dh.insert(dh.end(), {i, i + 1, i + 2, i + 3});
    return dh;
}

// A small random training set with its kernel width. The train array holds one row of 2 * n_dh
// values per snapshot, a sine and a cosine for each dihedral; weights, wgrads and deltaene hold
// one value per snapshot.
struct Model {
    int natom, n_dh, n_train;
    std::vector<int> dh;
    std::vector<double> train, weights, wgrads, deltaene;
    double sigma2;

    Model(int natom_, int n_train_, unsigned seed) : natom(natom_), n_train(n_train_) {
        dh = chain_dihedrals(natom);
        n_dh = static_cast<int>(dh.size() / 4);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-2, 2), uw(0.5, 1.5);
        for (int i = 0; i < n_train; ++i) {
            // The seed offset gives every snapshot its own geometry and keeps it apart from the
            // chains the tests build as test points.
            const std::vector<double> c = chain(natom, seed + 100 + i, 0.35);
            std::vector<double> f(2 * n_dh);
            tovk::measure_dof_host(f.data(), dh.data(), c.data(), n_dh);
            train.insert(train.end(), f.begin(), f.end());
            weights.push_back(uw(rng));
            wgrads.push_back(i % 2 ? 1.0 : -1.0);
            deltaene.push_back(u(rng));
        }
        // The width grows with the square root of the feature count: 8 atoms give 10 features and
        // sigma2 = 0.316.
        sigma2 = std::sqrt(2.0 * n_dh) * 0.1;
    }
    // Reads the arrays at call time, so a test may alter the weights after construction. Weight
    // gradients go in only on request, and a local variable takes dV/dlambda when the caller
    // passes no pointer.
    double energy(const std::vector<double>& crd, std::vector<double>& frc, double* dvdl = nullptr,
                  bool with_grads = false) const {
        double d = 0;
        return tovk::point_ene_host(
            train.data(), weights.data(), with_grads ? wgrads.data() : nullptr, dvdl ? dvdl : &d,
            deltaene.data(), dh.data(), sigma2, crd.data(), frc.data(), n_dh, n_train, "test_Ext");
    }
};

TEST(TovkKernel, FeaturesAreSineAndCosineOfTheDihedral) {
    const struct {
        const char* name;
        std::vector<double> crd;
        double phi; // degrees
    } cases[] = {
        {"trans", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, -1, 0}, 180},
        {"cis", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0}, 0},
        {"plus 90", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}, 90},
        {"minus 60", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, std::cos(M_PI / 3), -std::sin(M_PI / 3)}, -60},
    };
    const int dh[4] = {0, 1, 2, 3};
    // measure_dh takes offsets into the flat coordinate array, three per atom, where
    // measure_dof_host takes atom indices.
    const int offsets[4] = {0, 3, 6, 9};
    for (const auto& k : cases) {
        double f[2], angle;
        tovk::measure_dof_host(f, dh, k.crd.data(), 1);
        EXPECT_NEAR(f[0], std::sin(k.phi * M_PI / 180), 1e-6) << k.name;
        EXPECT_NEAR(f[1], std::cos(k.phi * M_PI / 180), 1e-6) << k.name;
        // The pair must lie on the unit circle to rounding, a much tighter demand than the 1e-6
        // allowed on the angle itself.
        EXPECT_NEAR(f[0] * f[0] + f[1] * f[1], 1.0, 1e-15) << k.name;
        tovk::measure_dh(&angle, offsets, k.crd.data(), 1);
        // Comparing sine and cosine instead of the angle avoids a dependence on which multiple of
        // 2 pi is returned.
        EXPECT_NEAR(std::sin(angle), f[1], 1e-6) << k.name << ": the angle is pi/2 - phi";
        EXPECT_NEAR(std::cos(angle), f[0], 1e-6) << k.name;
    }
}

TEST(TovkKernel, SnapshotAsTestPointGivesItsWeightAndOnePointGivesItsEnergy) {
    const Model m(8, 12, 3);
    const std::size_t w = 2 * m.n_dh;
    std::vector<double> dx(w * m.n_train), K(m.n_train);
    for (int i = 0; i < m.n_train; ++i) {
        const double W =
            tovk::point_dx_vecs_host(m.train.data(), m.weights.data(), m.train.data() + i * w,
                                     dx.data(), K.data(), m.sigma2, m.n_dh, m.n_train);
        // The distance from a snapshot to itself is exactly zero and exp(0) is 1, so the kernel
        // value equals the weight bit for bit.
        EXPECT_EQ(K[i], m.weights[i]) << "snapshot " << i;
        // The other snapshots add positive kernel values, so the sum must exceed this one.
        EXPECT_GT(W, K[i]);
    }
    // With no dihedral every kernel value is the weight.
    EXPECT_DOUBLE_EQ(tovk::point_dx_vecs_host(m.train.data(), m.weights.data(), m.train.data(),
                                              dx.data(), K.data(), 0.0, 0, m.n_train),
                     [&] {
                         // The call above passes a zero width along with zero dihedrals, so a 0/0
                         // in the exponent would show up as NaN against this plain sum.
                         double s = 0;
                         for (double x : m.weights)
                             s += x;
                         return s;
                     }());

    Model one(8, 1, 5);
    const std::vector<double> crd = chain(8, 77, 0.3);
    std::vector<double> frc(3 * 8, 0.0);
    double dvdl = 0;
    // With a single snapshot its normalised weight is K/W = 1 wherever the test point lies, so the
    // energy is constant and the forces vanish exactly.
    EXPECT_DOUBLE_EQ(one.energy(crd, frc, &dvdl, true), one.deltaene[0]);
    EXPECT_DOUBLE_EQ(dvdl, one.deltaene[0] * one.wgrads[0]);
    for (double f : frc)
        EXPECT_EQ(f, 0.0);
}

TEST(TovkKernel, RigidMotionChangesNothing) {
    const Model m(9, 20, 8);
    const std::vector<double> crd = chain(9, 41, 0.3);
    std::vector<double> moved(crd.size());
    // Both rotations are proper; a mirror image would flip the sign of every sine feature and the
    // comparison would fail.
    const double a = 0.7, b = -1.3; // rotations about z and x, then a shift
    for (std::size_t i = 0; i < crd.size(); i += 3) {
        const double x = crd[i] * std::cos(a) - crd[i + 1] * std::sin(a);
        const double y = crd[i] * std::sin(a) + crd[i + 1] * std::cos(a);
        const double z = crd[i + 2];
        moved[i] = x + 4.5;
        moved[i + 1] = y * std::cos(b) - z * std::sin(b) - 2.0;
        moved[i + 2] = y * std::sin(b) + z * std::cos(b) + 11.0;
    }
    std::vector<double> f0(2 * m.n_dh), f1(2 * m.n_dh), frc0(crd.size()), frc1(crd.size());
    tovk::measure_dof_host(f0.data(), m.dh.data(), crd.data(), m.n_dh);
    tovk::measure_dof_host(f1.data(), m.dh.data(), moved.data(), m.n_dh);
    for (int k = 0; k < 2 * m.n_dh; ++k)
        EXPECT_NEAR(f0[k], f1[k], 2e-6) << k;
    const double e0 = m.energy(crd, frc0), e1 = m.energy(moved, frc1);
    EXPECT_NEAR(e0, e1, 1e-4 * std::abs(e0));
}

TEST(TovkKernel, ForcesAreMinusTheEnergyGradient) {
    const Model m(8, 25, 12);
    const std::vector<double> crd = chain(8, 9, 0.3);
    std::vector<double> frc(crd.size(), 0.0);
    m.energy(crd, frc);
    double fmax = 0;
    for (double f : frc)
        fmax = std::max(fmax, std::abs(f));
    // Without this floor, a kernel that returned zero forces on a flat energy would pass, and the
    // tolerance below, scaled by fmax, would mean nothing.
    ASSERT_GT(fmax, 0.01);
    const double h = 1e-3;
    for (std::size_t n = 0; n < crd.size(); ++n) {
        // Fresh copies on each pass ensure that only coordinate n is displaced.
        std::vector<double> p = crd, q = crd, scratch(crd.size());
        p[n] += h;
        q[n] -= h;
        const double fd = -(m.energy(p, scratch) - m.energy(q, scratch)) / (2 * h);
        EXPECT_NEAR(frc[n], fd, 1e-3 * fmax) << "coordinate " << n;
    }

    // Per dihedral the four contributions cancel.
    for (int k = 0; k < m.n_dh; ++k) {
        // Passing a pointer to quadruple k with a count of 1 isolates one dihedral; F is an
        // arbitrary derivative pair for its sine and cosine.
        std::vector<double> x(2), F = {0.3, -0.8}, part(crd.size(), 0.0);
        tovk::measure_dof_host(x.data(), &m.dh[4 * k], crd.data(), 1);
        tovk::map_dh_forces_host(&m.dh[4 * k], x.data(), F.data(), crd.data(), part.data(), 1);
        for (int d = 0; d < 3; ++d) {
            // A dihedral does not change under translation, so the forces on its four atoms must
            // add up to zero along each axis.
            double sum = 0;
            for (int j = 0; j < 4; ++j)
                sum += part[3 * m.dh[4 * k + j] + d];
            EXPECT_NEAR(sum, 0.0, 1e-6) << "dihedral " << k;
        }
    }
}

TEST(TovkKernel, ProjectionKeepsOnlyTheTangentialForce) {
    // One training point on each side of the test point along the circle and one off it.
    const double x[2] = {std::sin(0.4), std::cos(0.4)};
    // The third point is 1.3 times the test point, so its difference vector is purely radial and
    // any force it causes directly must be projected out.
    const double train[6] = {std::sin(0.6), std::cos(0.6), std::sin(0.1),
                             std::cos(0.1), 1.3 * x[0],    1.3 * x[1]};
    const double w[3] = {1, 1, 1}, de[3] = {1.0, -0.5, 3.0};
    double dx[6], K[3], F[2] = {0, 0}, dvdl = 0;
    const double W = tovk::point_dx_vecs_host(train, w, x, dx, K, 0.2, 1, 3);
    // Uses the dx, K and W left by the call before it, so the two calls must keep this order and
    // the same width.
    tovk::reduce_dof_forces_host(dx, K, nullptr, &dvdl, x, F, 0.2, W, de, 1, 3);
    EXPECT_NEAR(F[0] * x[0] + F[1] * x[1], 0.0, 1e-15);
    // A zero vector would also be perpendicular to x, so the tangential part must be shown to
    // survive.
    EXPECT_GT(std::abs(F[0]), 1e-3);
    EXPECT_EQ(dvdl, 0.0) << "no weight gradients: dV/dlambda untouched";
}

TEST(TovkKernel, NearlyLinearBondAngleDropsItsTerm) {
    // Bond angle at P1 of 179.7 degrees: P0 receives nothing.
    const double t = (180.0 - 179.7) * M_PI / 180;
    // P1 is the origin and P2 lies on the x axis; P0 is tilted 0.3 degrees off the opposite
    // direction. The angle at P2 is about 112 degrees, well away from linear.
    const std::vector<double> crd = {-std::cos(t), std::sin(t), 0, 0,   0,   0,
                                     1.5,          0,           0, 2.0, 1.0, 0.7};
    const int dh[4] = {0, 1, 2, 3};
    double x[2];
    tovk::measure_dof_host(x, dh, crd.data(), 1);
    const double F[2] = {0.4, -0.2};
    std::vector<double> frc(12, 0.0);
    tovk::map_dh_forces_host(dh, x, F, crd.data(), frc.data(), 1);
    // The comparison is exact because the term has to be skipped, not merely made small.
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(frc[d], 0.0);
    EXPECT_NE(frc[9] * frc[9] + frc[10] * frc[10] + frc[11] * frc[11], 0.0)
        << "the other angle's term stays";
}

TEST(TovkKernelDeathTest, NansStopTheRun) {
    Model m(6, 4, 2);
    // Zero weights make every kernel value and their sum zero, so the weighted mean becomes 0/0.
    std::fill(m.weights.begin(), m.weights.end(), 0.0);
    const std::vector<double> crd = chain(6, 1, 0.2);
    std::vector<double> frc(crd.size());
    // The pattern is a regular expression, hence the escaped brackets and plus sign; the optional
    // minus allows for either printed sign of NaN.
    EXPECT_EXIT(m.energy(crd, frc), testing::ExitedWithCode(1),
                "Error! nans.  Stopping in func point_ene_host\\(\\).\npoint ene:  -?nan\n"
                "sum weight: 0.000000e\\+00\n");
    std::vector<double> same = crd;
    for (int d = 0; d < 3; ++d)
        same[3 + d] = same[d]; // atoms 0 and 1 coincide
    const int dh[4] = {0, 1, 2, 3};
    double f[2];
    // The expected message names coordinate offsets, 0 3 6 9, not the atom indices passed in.
    EXPECT_EXIT(tovk::measure_dof_host(f, dh, same.data(), 1), testing::ExitedWithCode(1),
                "ERROR measured a Nan angle for dihedral 0 atoms 0 3 6 9\natom 0 coords: ");
}

} // namespace
