// The quaternion fit: its eigenpairs against LAPACK's symmetric eigensolver on random key
// matrices, a set turned by a known quaternion, the zero correlation, the mask and the rotation
// matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/sampling/nfe_rmsd.h"
#include "kestro/sampling/tests/fit_reference.h"
#include "lib/lapack.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
using nfe_rmsd::Mat4;

// LAPACK's eigenpairs of F, descending: values and column vectors.
void reference_eigen(const Mat4& F, std::array<double, 4>& w, Mat4& V) {
    double a[16], ev[4], work[64];
    // LAPACK stores matrices by columns, so element (r, c) goes to a[r + 4 * c]. F is symmetric
    // and "U" makes dsyev read the upper triangle only. On return a holds the eigenvectors.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            a[r + 4 * c] = F[r][c];
    // dsyev needs a work array of at least 3n - 1 = 11 values. The two ones at the end of the call
    // are the lengths of the character arguments.
    const int four = 4, lwork = 64;
    int info = 0;
    dsyev_("V", "U", &four, a, &four, ev, work, &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
    // dsyev returns the eigenvalues in ascending order, so k = 0 takes ev[3], the largest, with
    // column 3 of a.
    for (int k = 0; k < 4; ++k) {
        w[k] = ev[3 - k];
        for (int r = 0; r < 4; ++r)
            V[r][k] = a[r + 4 * (3 - k)];
    }
}

// |v - u| or |v + u|, whichever is smaller.
double up_to_sign(const std::array<double, 4>& v, const std::array<double, 4>& u) {
    // The distance is the largest difference in any one component. An eigenvector is fixed only up
    // to its sign, and q and -q are the same rotation, so u = -v must count as equal: p is then
    // large but m is 0.
    double p = 0, m = 0;
    for (int k = 0; k < 4; ++k) {
        p = std::max(p, std::fabs(v[k] - u[k]));
        m = std::max(m, std::fabs(v[k] + u[k]));
    }
    return std::min(p, m);
}

// Eigenvectors are the columns of a matrix indexed as [row][column], so Q[k] would give a row
// instead.
std::array<double, 4> column(const Mat4& Q, int k) {
    return {Q[0][k], Q[1][k], Q[2][k], Q[3][k]};
}

TEST(NfeRmsd, EigenpairsOfRandomKeyMatricesMatchLapack) {
    std::mt19937 rng(173);
    std::uniform_real_distribution<double> m(0.5, 16);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // Sizes run from 3 to 12 points, and each occurs four times in the 40 trials.
        const std::size_t n = 3 + trial % 10;
        std::vector<double> w(n);
        for (double& v : w)
            v = m(rng);
        const auto x1 = random_points(rng, n), x2 = random_points(rng, n);
        const Mat4 F = nfe_rmsd::key_matrix(static_cast<int>(n), {}, w, x1, x2);
        // The key matrix has trace zero, so its eigenvalues sum to zero and the largest cannot be
        // negative.
        EXPECT_NEAR(F[0][0] + F[1][1] + F[2][2] + F[3][3], 0, 1e-12);
        std::array<double, 4> ew;
        Mat4 EV;
        reference_eigen(F, ew, EV);

        double lambda = 0;
        nfe_rmsd::Quaternion q;
        nfe_rmsd::dstmev(F, lambda, q);
        // Makes the tolerance relative for large eigenvalues and absolute when the largest is
        // below 1.
        const double scale = std::max(1.0, std::fabs(ew[0]));
        EXPECT_NEAR(lambda, ew[0], 1e-10 * scale);
        EXPECT_LT(up_to_sign(q, column(EV, 0)), 1e-10);

        std::array<double, 4> lam;
        Mat4 Q;
        // dstmev gives the largest pair only, while this gives all four in descending order, which
        // lets column k be compared with the reference column k.
        nfe_rmsd::jacobi_eigen(F, lam, Q);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(lam[k], ew[k], 1e-10 * scale) << k;
            EXPECT_LT(up_to_sign(column(Q, k), column(EV, k)), 1e-10) << k;
        }
        // orientation_q is the decomposition of the same key matrix.
        std::array<double, 4> lam2;
        Mat4 Q2;
        nfe_rmsd::orientation_q(static_cast<int>(n), w, x1, x2, lam2, Q2);
        // Exact equality, as the same arithmetic on the same matrix must give the same bits.
        EXPECT_EQ(lam2, lam);
        EXPECT_EQ(Q2, Q);
    }
}

TEST(NfeRmsd, ASetTurnedByAKnownQuaternionIsFittedExactly) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        const std::size_t n = 4 + trial;
        std::vector<double> w(n);
        // The weights cycle through 1, 3.5, 6 and 8.5. Unequal weights make a fit that ignores
        // them in the eigenvalue visible.
        for (std::size_t k = 0; k < n; ++k)
            w[k] = 1 + 2.5 * static_cast<double>(k % 4);
        // Centred with the weights.
        auto x1 = random_points(rng, n);
        double c[3] = {}, W = 0;
        for (std::size_t k = 0; k < n; ++k) {
            W += w[k];
            for (int a = 0; a < 3; ++a)
                c[a] += w[k] * x1[3 * k + a];
        }
        // Moves the weighted centre to the origin, the point about which the set is then turned.
        for (std::size_t k = 0; k < n; ++k)
            for (int a = 0; a < 3; ++a)
                x1[3 * k + a] -= c[a] / W;
        const auto qs = random_quaternion(rng);
        const auto x2 = moved(x1, rotation_of(qs));

        double lambda = 0;
        nfe_rmsd::Quaternion q;
        nfe_rmsd::rmsd_q(static_cast<int>(n), w, x1, x2, lambda, q);
        EXPECT_LT(up_to_sign(q, qs), 1e-10);
        double norms = 0;
        // k runs over coordinates and k / 3 is the atom, so the three coordinates of an atom share
        // its weight.
        for (std::size_t k = 0; k < 3 * n; ++k)
            norms += w[k / 3] * (x1[k] * x1[k] + x2[k] * x2[k]);
        // The weighted sum of squared deviations after the best fit is norms - 2 * lambda, which
        // is zero for a set that was only turned.
        EXPECT_NEAR(norms - 2 * lambda, 0, 1e-10 * norms);
        nfe_rmsd::Mat3 U;
        nfe_rmsd::rmsd_q3u(q, U);
        // U is stored by columns: row a is U[a], U[a + 3], U[a + 6]. It must carry x1 onto x2,
        // which fixes the direction of the rotation as well as its size.
        for (std::size_t k = 0; k < n; ++k)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(U[a] * x1[3 * k] + U[a + 3] * x1[3 * k + 1] + U[a + 6] * x1[3 * k + 2],
                            x2[3 * k + a], 1e-10);
        // All four eigenpairs: the first column is the same quaternion.
        std::array<double, 4> lam;
        Mat4 Q;
        nfe_rmsd::orientation_q(static_cast<int>(n), w, x1, x2, lam, Q);
        EXPECT_LT(up_to_sign(column(Q, 0), qs), 1e-10);
        EXPECT_NEAR(lam[0], lambda, 1e-10 * norms);
    }
    // Identical sets: lambda = sum w |x|^2 and q = +-(1, 0, 0, 0).
    const std::vector<double> x = {1, 0, 0, 0, 2, 0, -1, -2, 0.5, 0, 0, -0.5};
    const std::vector<double> w = {1, 1, 1, 1};
    double lambda = 0;
    nfe_rmsd::Quaternion q;
    nfe_rmsd::rmsd_q(4, w, x, x, lambda, q);
    EXPECT_NEAR(lambda, 1 + 4 + 5.25 + 0.25, 1e-12);
    EXPECT_LT(up_to_sign(q, {1, 0, 0, 0}), 1e-12);
}

TEST(NfeRmsd, ZeroCorrelationAndMask) {
    // No atoms, all at the origin, all masked out: four zero eigenvalues; equal values move the
    // later column forward, so the first column is (0, 0, 0, 1).
    const std::vector<double> origin(9, 0.0), w = {1, 2, 3};
    const std::vector<double> x = {1, 2, 3, -1, 0, 2, 0.5, -3, 1};
    // With n = 0 nothing is summed, and with n = 3 the products with the origin vanish. Both lead
    // to the same zero matrix.
    for (const int n : {0, 3}) {
        std::array<double, 4> lam;
        Mat4 Q;
        nfe_rmsd::orientation_q(n, w, origin, x, lam, Q);
        EXPECT_EQ(lam, (std::array<double, 4>{0, 0, 0, 0}));
        EXPECT_EQ(column(Q, 0), (std::array<double, 4>{0, 0, 0, 1}));
    }
    const std::vector<std::int32_t> none = {0, 0, 0};
    double lambda = -1;
    nfe_rmsd::Quaternion q;
    nfe_rmsd::rmsd_q1(3, none, w, x, x, lambda, q);
    // lambda started at -1, so the 0 was written by the call. With no atoms no direction is
    // preferred, but q must still have unit length to be a rotation.
    EXPECT_EQ(lambda, 0.0);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-14);

    // Mask (1, 0, 1): atoms 1 and 3 only, their coordinates at positions 1-3 and 7-9.
    const std::vector<std::int32_t> mask = {1, 0, 1};
    // The coordinates of atom 2 are huge, so letting it into the sums would change the result
    // plainly.
    std::vector<double> y = {0.3, -1, 2, 99, -99, 1e3, 1, 0.2, -0.7};
    std::vector<double> z = {-0.2, 1.1, 0.4, -5e2, 7, 8, 0.9, -1.3, 0.1};
    nfe_rmsd::rmsd_q1(3, mask, w, y, z, lambda, q);
    const std::vector<double> w2 = {1, 3}, y2 = {0.3, -1, 2, 1, 0.2, -0.7},
                              z2 = {-0.2, 1.1, 0.4, 0.9, -1.3, 0.1};
    double lambda2 = 0;
    nfe_rmsd::Quaternion q2;
    nfe_rmsd::rmsd_q(2, w2, y2, z2, lambda2, q2);
    // Skipping the masked atom leaves the same terms in the same order as the packed arrays, so
    // the results agree exactly and need no tolerance.
    EXPECT_EQ(lambda, lambda2);
    EXPECT_EQ(q, q2);
}

TEST(NfeRmsd, RotationMatricesAreTransposesAndInverses) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 5; ++trial) {
        const auto q = random_quaternion(rng);
        nfe_rmsd::Mat3 U, V;
        nfe_rmsd::rmsd_q3u(q, U);
        nfe_rmsd::rmsd_q2u(q, V);
        const Rot3 R = rotation_of(q);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(U[r + 3 * c], R[r][c], 1e-14);
                // The two matrices must be transposes to the last bit, while the comparison with
                // rotation_of allows for rounding.
                EXPECT_EQ(V[r + 3 * c], U[c + 3 * r]);
                // Element (r, c) of U * V. The inverse of a rotation is its transpose, so the
                // product is the identity: 1 where r == c and 0 elsewhere.
                double p = 0;
                for (int k = 0; k < 3; ++k)
                    p += U[r + 3 * k] * V[k + 3 * c];
                EXPECT_NEAR(p, r == c ? 1 : 0, 1e-14);
            }
    }
}

} // namespace
