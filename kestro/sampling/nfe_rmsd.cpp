/*
 * Finds the rotation that best superposes two weighted point sets by solving a 4x4 symmetric
 * eigenproblem. key_matrix condenses the points into that matrix; dstmev then yields its largest
 * eigenpair, or jacobi_eigen yields all four. rmsd_q3u and rmsd_q2u turn the resulting quaternion
 * into a rotation matrix. Nothing is kept between calls, and the points are used as given, so they
 * must be centred beforehand.
 */
#include "kestro/sampling/nfe_rmsd.h"

#include <cmath>

#include "kestro/sampling/nfe_utils.h"
#include "lib/lapack.h"

namespace kestro::nfe_rmsd {
namespace {

// The plane rotation of rows and columns i and j that zeroes T(j,k) against T(i,k); G takes
// the same row rotation.
void givens(Mat4& T, Mat4& G, int i, int j, int k) {
    const double a = T[i][k], b = T[j][k];
    double r = 0;
    // Dividing by the larger magnitude keeps the squares from overflowing or underflowing. For a =
    // 3, b = 4: t = 0.75, r = 5, c = 0.6, s = 0.8, and the entry to be cleared becomes -0.8*3 +
    // 0.6*4 = 0.
    if (std::fabs(a) > std::fabs(b)) {
        const double t = std::fabs(b) / std::fabs(a);
        r = std::fabs(a) * std::sqrt(1 + t * t);
    } else if (b != 0) {
        const double t = std::fabs(a) / std::fabs(b);
        r = std::fabs(b) * std::sqrt(1 + t * t);
    }
    if (r == 0)
        return;
    const double c = a / r, s = b / r;
    for (int m = 0; m < 4; ++m) {
        const double ti = T[i][m], tj = T[j][m];
        T[i][m] = c * ti + s * tj;
        T[j][m] = -s * ti + c * tj;
        const double gi = G[i][m], gj = G[j][m];
        G[i][m] = c * gi + s * gj;
        G[j][m] = -s * gi + c * gj;
    }
    // The same rotation on the columns makes this a similarity transform, so T stays symmetric and
    // keeps its eigenvalues. k must differ from i and j, or this pass would disturb the column
    // just cleared.
    for (int m = 0; m < 4; ++m) {
        const double ti = T[m][i], tj = T[m][j];
        T[m][i] = c * ti + s * tj;
        T[m][j] = -s * ti + c * tj;
    }
    // Written exactly, so that rounding leaves no residue in the entries later steps take as zero.
    T[i][k] = T[k][i] = r;
    T[j][k] = T[k][j] = 0;
}

// e1 - s (e2 + e1 tau), e2 + s (e1 - e2 tau), with the old values on the right.
void rotate(double& e1, double& e2, double s, double tau) {
    const double g = e1, h = e2;
    // Equal to c*g - s*h, because tau = s/(1 + c) makes s*tau = 1 - c; this form loses less to
    // rounding when the angle is small.
    e1 = g - s * (h + g * tau);
    e2 = h + s * (g - h * tau);
}

// The single-precision constants of the Jacobi sweeps.
constexpr double one_fifth = static_cast<double>(0.2f);

} // namespace

Mat4 key_matrix(std::int32_t n, std::span<const std::int32_t> mask, std::span<const double> w,
                std::span<const double> x1, std::span<const double> x2) {
    double R[3][3] = {};
    for (std::int32_t k = 0; k < n; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        if (!mask.empty() && mask[uk] == 0)
            continue;
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                R[a][b] += w[uk] * x1[3 * uk + a] * x2[3 * uk + b];
    }
    const double xx = R[0][0], xy = R[0][1], xz = R[0][2];
    const double yx = R[1][0], yy = R[1][1], yz = R[1][2];
    const double zx = R[2][0], zy = R[2][1], zz = R[2][2];
    Mat4 F{};
    // F is symmetric with trace 0. When the two sets coincide, R is symmetric, the rest of row 0
    // vanishes and (1, 0, 0, 0) is an eigenvector: no rotation.
    F[0] = {xx + yy + zz, yz - zy, zx - xz, xy - yx};
    F[1] = {yz - zy, xx - yy - zz, xy + yx, zx + xz};
    F[2] = {zx - xz, xy + yx, -xx + yy - zz, yz + zy};
    F[3] = {xy - yx, zx + xz, yz + zy, -xx - yy + zz};
    return F;
}

void dstmev(const Mat4& F, double& lambda, Quaternion& q) {
    Mat4 T = F;
    Mat4 G{};
    for (int k = 0; k < 4; ++k)
        G[k][k] = 1;
    // The order matters: the first two rotations clear T[3][0] and then T[2][0], and the third
    // clears T[3][1]. The third mixes rows 2 and 3, whose entries in column 0 are already zero, so
    // it does not fill them again.
    givens(T, G, 2, 3, 0);
    givens(T, G, 1, 2, 0);
    givens(T, G, 2, 3, 1);

    // Gershgorin's lower bound: the shifted tridiagonal matrix is positive semidefinite, so its
    // singular values are its eigenvalues.
    const double g = std::fmin(
        std::fmin(T[0][0] - std::fabs(T[1][0]), T[1][1] - std::fabs(T[1][0]) - std::fabs(T[2][1])),
        std::fmin(T[2][2] - std::fabs(T[2][1]) - std::fabs(T[3][2]), T[3][3] - std::fabs(T[3][2])));
    double B[16], S[4], U[16], VT[16], work[20];
    // Without the shift a large negative eigenvalue could win: for eigenvalues 3 and -5 the
    // largest singular value would be 5. B is stored by columns, as LAPACK expects.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            B[r + 4 * c] = T[r][c] - (r == c ? g : 0);
    // 20 is the smallest workspace dgesvd accepts for a 4x4 matrix, 5*4.
    const int four = 4, lwork = 20;
    int info = 0;
    dgesvd_("A", "A", &four, &four, B, &four, S, U, &four, VT, &four, work, &lwork, &info, 1, 1);
    if (info != 0)
        nfe_utils::fatal("dstmev : LAPACK dgesvd failed (info = " + nfe_utils::i0(info) + ")");
    // dgesvd returns singular values in descending order, so S[0] belongs to the largest
    // eigenvalue; adding g undoes the shift.
    lambda = g + S[0];
    // The first row of V^T, turned back from the tridiagonal basis: q = G^T v.
    for (int r = 0; r < 4; ++r) {
        q[static_cast<std::size_t>(r)] = 0;
        for (int c = 0; c < 4; ++c)
            q[static_cast<std::size_t>(r)] += G[c][r] * VT[4 * c];
    }
}

void rmsd_q(std::int32_t n, std::span<const double> w, std::span<const double> x1,
            std::span<const double> x2, double& lambda, Quaternion& q) {
    dstmev(key_matrix(n, {}, w, x1, x2), lambda, q);
}

void rmsd_q1(std::int32_t n, std::span<const std::int32_t> mask, std::span<const double> w,
             std::span<const double> x1, std::span<const double> x2, double& lambda,
             Quaternion& q) {
    NFE_ASSERT(n < 1 || mask.size() >= static_cast<std::size_t>(n));
    dstmev(key_matrix(n, mask, w, x1, x2), lambda, q);
}

void rmsd_q3u(const Quaternion& q, Mat3& U) {
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    // Each line of the initialiser is one column of U. The formulas need a unit q, and since they
    // are quadratic, q and -q give the same matrix. For q0 = q3 = sqrt(1/2) the first column is
    // (0, 1, 0): x turns into y.
    U = {2 * (q0 * q0 + q1 * q1) - 1, 2 * (q1 * q2 + q0 * q3),     2 * (q1 * q3 - q0 * q2),
         2 * (q1 * q2 - q0 * q3),     2 * (q0 * q0 + q2 * q2) - 1, 2 * (q2 * q3 + q0 * q1),
         2 * (q1 * q3 + q0 * q2),     2 * (q2 * q3 - q0 * q1),     2 * (q0 * q0 + q3 * q3) - 1};
}

void rmsd_q2u(const Quaternion& q, Mat3& U) {
    Mat3 V;
    rmsd_q3u(q, V);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            U[r + 3 * c] = V[c + 3 * r];
}

void jacobi_eigen(const Mat4& F0, std::array<double, 4>& lambda, Mat4& Q) {
    Mat4 F = F0; // only the upper triangle is used
    Mat4 V{};
    // d holds the current diagonal, b the diagonal at the start of the sweep, and z the changes
    // made during it.
    std::array<double, 4> d{}, b{}, z{};
    for (std::size_t p = 0; p < 4; ++p) {
        V[p][p] = 1;
        d[p] = b[p] = F[p][p];
    }
    for (int sweep = 1; sweep <= 50; ++sweep) {
        double sm = 0;
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t q = p + 1; q < 4; ++q)
                sm += std::fabs(F[p][q]);
        if (sm == 0)
            break;
        // The first three sweeps pass over small entries and spend rotations on the large ones; 16
        // is the number of matrix entries. From the fourth on, every nonzero entry is a candidate.
        const double threshold = sweep < 4 ? one_fifth * sm / 16 : 0;
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t q = p + 1; q < 4; ++q) {
                const double g = 100 * std::fabs(F[p][q]);
                // After four sweeps an entry too small to alter either diagonal value, even a
                // hundredfold, is dropped without a rotation.
                if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    F[p][q] = 0;
                    continue;
                }
                // With a threshold of 0 this still skips exact zeros, so the divisions by F[p][q]
                // below have a nonzero divisor.
                if (std::fabs(F[p][q]) <= threshold)
                    continue;
                double h = d[q] - d[p];
                double t;
                // When h dwarfs the entry, theta*theta could overflow, so the limit 1/(2 theta) =
                // F[p][q]/h is used instead.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = F[p][q] / h;
                } else {
                    const double theta = 0.5 * h / F[p][q];
                    // The smaller root keeps the angle within 45 degrees. Diagonals 2 and 2 with
                    // entry 1 give theta = 0 and t = 1, and the diagonals become 1 and 3.
                    t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
                    if (theta < 0)
                        t = -t;
                }
                const double c = 1 / std::sqrt(1 + t * t), s = t * c, tau = s / (1 + c);
                h = t * F[p][q];
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                F[p][q] = 0;
                // Three loops keep each access in the upper triangle, smaller index first. For p =
                // 1, q = 3 they rotate F[0][1] with F[0][3], then F[1][2] with F[2][3], and the
                // last loop is empty.
                for (std::size_t j = 0; j < p; ++j)
                    rotate(F[j][p], F[j][q], s, tau);
                for (std::size_t j = p + 1; j < q; ++j)
                    rotate(F[p][j], F[j][q], s, tau);
                for (std::size_t j = q + 1; j < 4; ++j)
                    rotate(F[p][j], F[q][j], s, tau);
                for (std::size_t j = 0; j < 4; ++j)
                    rotate(V[j][p], V[j][q], s, tau);
            }
        // Rebuilding the diagonal from the sweep's summed changes limits the rounding that builds
        // up in d.
        for (std::size_t p = 0; p < 4; ++p) {
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0;
        }
    }
    // Descending; among equal values the later one moves forward.
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t k = i;
        double p = d[i];
        for (std::size_t j = i + 1; j < 4; ++j)
            if (d[j] >= p) {
                k = j;
                p = d[j];
            }
        if (k != i) {
            std::swap(d[i], d[k]);
            // Columns move together with their eigenvalues, so that column k still belongs to
            // lambda[k].
            for (std::size_t j = 0; j < 4; ++j)
                std::swap(V[j][i], V[j][k]);
        }
    }
    // Removes the slight drift from unit length that the repeated rotations leave.
    for (std::size_t c = 0; c < 4; ++c) {
        double s = 0;
        for (std::size_t r = 0; r < 4; ++r)
            s += V[r][c] * V[r][c];
        s = std::sqrt(s);
        for (std::size_t r = 0; r < 4; ++r)
            V[r][c] /= s;
    }
    lambda = d;
    Q = V;
}

void orientation_q(std::int32_t n, std::span<const double> w, std::span<const double> x1,
                   std::span<const double> x2, std::array<double, 4>& lambda, Mat4& Q) {
    jacobi_eigen(key_matrix(n, {}, w, x1, x2), lambda, Q);
}

} // namespace kestro::nfe_rmsd
