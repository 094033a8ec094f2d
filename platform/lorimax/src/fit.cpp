/*
 * Measures how far two sets of points lie apart, either where they stand or after the rotation and
 * shift that bring them closest. superpose takes both centres, builds the correlation of the
 * centred sets, gets the rotation from an eigenvector and measures the moved points. For many
 * comparisons, centred prepares each set once; centred_fit_rmsd then needs only the largest
 * eigenvalue from key_matrix_rmsd and turns to superpose when that answers -1. The functions keep
 * no state between calls.
 */
#include "fit.h"

#include "lib/lapack.h"

#include <cmath>

namespace lorimax {

namespace {
// An empty span means weight 1 for each point; otherwise w needs an entry for each point, as i is
// not checked against its size.
double weight(std::span<const double> w, std::size_t i) {
    return w.empty() ? 1.0 : w[i];
}
} // namespace

Vec3 weighted_centre(std::span<const double> xyz, std::span<const double> w) {
    const std::size_t n = xyz.size() / 3;
    double c[3] = {0, 0, 0}, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = weight(w, i);
        for (int k = 0; k < 3; ++k)
            c[k] += wi * xyz[3 * i + static_cast<std::size_t>(k)];
        total += wi;
    }
    // No points, or weights that sum to 0, give a default Vec3 instead of a division by 0.
    if (total == 0.0)
        return Vec3();
    return Vec3(c[0] / total, c[1] / total, c[2] / total);
}

double rmsd_nofit(std::span<const double> ref, std::span<const double> moving,
                  std::span<const double> w) {
    // The count comes from ref alone, so moving must be at least as long. Two unweighted points
    // that are off by 3 and 4 give sqrt((9 + 16) / 2), about 3.54.
    const std::size_t n = ref.size() / 3;
    double s = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double d2 = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = moving[3 * i + k] - ref[3 * i + k];
            d2 += d * d;
        }
        s += weight(w, i) * d2;
        total += weight(w, i);
    }
    return total > 0.0 ? std::sqrt(s / total) : 0.0;
}

Fit superpose(std::span<const double> ref, std::span<const double> moving,
              std::span<const double> w) {
    Fit fit;
    const std::size_t n = ref.size() / 3;
    // With both centres taken under the same weights, the best shift is centre onto centre
    // whatever the rotation, so only the rotation is left to find.
    fit.cref = weighted_centre(ref, w);
    fit.cmoving = weighted_centre(moving, w);
    // Correlation of the centred sets: S[a][b] = sum w x_a y_b (x moving, y reference).
    double S[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = weight(w, i);
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                S[a][b] += wi * (moving[3 * i + a] - fit.cmoving[static_cast<int>(a)]) *
                           (ref[3 * i + b] - fit.cref[static_cast<int>(b)]);
    }
    // The symmetric key matrix whose top eigenvector is the rotation's quaternion.
    double N[16] = {S[0][0] + S[1][1] + S[2][2],
                    S[1][2] - S[2][1],
                    S[2][0] - S[0][2],
                    S[0][1] - S[1][0],
                    0,
                    S[0][0] - S[1][1] - S[2][2],
                    S[0][1] + S[1][0],
                    S[2][0] + S[0][2],
                    0,
                    0,
                    -S[0][0] + S[1][1] - S[2][2],
                    S[1][2] + S[2][1],
                    0,
                    0,
                    0,
                    -S[0][0] - S[1][1] + S[2][2]};
    // Column-major lower triangle = the row-major upper one written above.
    const int four = 4;
    // For order 4 dsyev_ needs at least 3 * 4 - 1 = 11 doubles of work space, so 64 is enough
    // without a size query.
    double ev[4], work[64];
    const int lwork = 64;
    int info = 0;
    // The call overwrites N with orthonormal eigenvectors, one to a column, and puts the
    // eigenvalues into ev in ascending order. The two trailing 1s are the lengths of the two
    // character arguments, which Fortran passes at the end.
    dsyev_("V", "L", &four, N, &four, ev, work, &lwork, &info, 1, 1);
    const double* q = N + 12; // eigenvector of the largest eigenvalue (last column)
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    // The eigenvector has length 1, so R is a pure rotation without scaling or reflection. Each
    // term is a product of two components, so q and -q give the same R; q = (1, 0, 0, 0) gives the
    // identity.
    double R[9] = {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3,
                   2 * (q1 * q2 - q0 * q3),
                   2 * (q1 * q3 + q0 * q2),
                   2 * (q1 * q2 + q0 * q3),
                   q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3,
                   2 * (q2 * q3 - q0 * q1),
                   2 * (q1 * q3 - q0 * q2),
                   2 * (q2 * q3 + q0 * q1),
                   q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
    // After a failed solve N holds no usable eigenvector, so the identity takes over and the sets
    // are only shifted centre onto centre.
    if (info != 0)
        R[0] = R[4] = R[8] = 1.0, R[1] = R[2] = R[3] = R[5] = R[6] = R[7] = 0.0;
    fit.rot = Matrix_3x3(R);
    // The RMSD from the moved points, not from the eigenvalue (which loses digits near 0).
    double s = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 x(moving[3 * i] - fit.cmoving[0], moving[3 * i + 1] - fit.cmoving[1],
                     moving[3 * i + 2] - fit.cmoving[2]);
        const Vec3 y = fit.rot * x;
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = y[k] + fit.cref[k] - ref[3 * i + static_cast<std::size_t>(k)];
            d2 += d * d;
        }
        s += weight(w, i) * d2;
        total += weight(w, i);
    }
    fit.rmsd = total > 0.0 ? std::sqrt(s / total) : 0.0;
    return fit;
}

// The mean must be complete before the first point is shifted, hence two passes. The caller
// provides 3 * n doubles in out; with n = 0 nothing is written and the sum is 0.
double centred(std::span<const double> xyz, double* out) {
    const std::size_t n = xyz.size() / 3;
    double c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            c[k] += xyz[3 * i + k];
    for (double& v : c)
        v /= static_cast<double>(n > 0 ? n : 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            out[3 * i + k] = xyz[3 * i + k] - c[k];
            sum += out[3 * i + k] * out[3 * i + k];
        }
    return sum;
}

// After the best rotation the squared deviations sum to a2 + b2 - 2 l, l being the largest
// eigenvalue of K. Take four points one unit out along +x, -x, +y and -y against the same points
// two units out: a2 = 4, b2 = 16 and l = 8 give 2 * (10 - 8) / 4 = 1, an RMSD of 1.
double key_matrix_rmsd(const double* S, std::size_t n, double a2, double b2) {
    if (n == 0)
        return 0.0;
    const double sxx = S[0], sxy = S[1], sxz = S[2], syx = S[3], syy = S[4], syz = S[5], szx = S[6],
                 szy = S[7], szz = S[8];
    // The key matrix K (trace 0): det(K - l) = l^4 + c2 l^2 + c1 l + c0.
    const double k[4][4] = {{sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
                            {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
                            {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
                            {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz}};
    double c2 = 0.0;
    for (int i = 0; i < 9; ++i)
        c2 -= 2.0 * S[i] * S[i];
    const double det3 = sxx * (syy * szz - syz * szy) - sxy * (syx * szz - syz * szx) +
                        sxz * (syx * szy - syy * szx);
    const double c1 = -8.0 * det3;
    // det K by its 2 x 2 minors.
    const double m01 = k[0][0] * k[1][1] - k[0][1] * k[1][0];
    const double m02 = k[0][0] * k[1][2] - k[0][2] * k[1][0];
    const double m03 = k[0][0] * k[1][3] - k[0][3] * k[1][0];
    const double m12 = k[0][1] * k[1][2] - k[0][2] * k[1][1];
    const double m13 = k[0][1] * k[1][3] - k[0][3] * k[1][1];
    const double m23 = k[0][2] * k[1][3] - k[0][3] * k[1][2];
    const double n01 = k[2][0] * k[3][1] - k[2][1] * k[3][0];
    const double n02 = k[2][0] * k[3][2] - k[2][2] * k[3][0];
    const double n03 = k[2][0] * k[3][3] - k[2][3] * k[3][0];
    const double n12 = k[2][1] * k[3][2] - k[2][2] * k[3][1];
    const double n13 = k[2][1] * k[3][3] - k[2][3] * k[3][1];
    const double n23 = k[2][2] * k[3][3] - k[2][3] * k[3][2];
    // Each minor of the upper two rows is paired with the lower one on the other two columns, such
    // as m01 with n23.
    const double c0 = m01 * n23 - m02 * n13 + m03 * n12 + m12 * n03 - m13 * n02 + m23 * n01;
    // From above (the largest eigenvalue is at most half the sum of squares).
    const double e0 = 0.5 * (a2 + b2);
    double l = e0;
    // The roots are all real, so above the largest one the curve has no turning point and the
    // steps run down towards it. In the four-point example p = l^4 - 64 l^2, and l goes from 10
    // down to 8.
    for (int it = 0; it < 60; ++it) {
        const double l2 = l * l;
        const double p = (l2 + c2) * l2 + c1 * l + c0;
        const double dp = 4.0 * l2 * l + 2.0 * c2 * l + c1;
        // When the coordinates of both sets are all 0 the slope is 0 as well; the loop stops
        // before dividing, and the tests at the end answer -1.
        if (!(dp != 0.0))
            break;
        const double step = p / dp;
        l -= step;
        if (std::abs(step) <= 1e-13 * std::abs(l))
            break;
    }
    const double msd = 2.0 * (e0 - l) / static_cast<double>(n);
    // The root's uncertainty from the polynomial's rounding; where it is not far below e0 - l
    // (a deviation near 0, or two eigenvalues near one another, as for points near a line), the
    // difference has lost its digits.
    const double l2 = l * l;
    const double rounding =
        1e-15 * (l2 * l2 + std::abs(c2) * l2 + std::abs(c1) * std::abs(l) + std::abs(c0));
    const double slope = std::abs(4.0 * l2 * l + 2.0 * c2 * l + c1);
    // The comparisons are negated so that a NaN also ends in -1. Points on one line make the
    // largest root double, where the slope falls to 0 and the first test fails. Equal sets have l
    // at e0, while the second test wants 2 (e0 - l) above a millionth of e0.
    if (!(rounding < 1e-8 * slope * (e0 - l)) || !(msd > 1e-6 * e0 / static_cast<double>(n)) ||
        !std::isfinite(msd))
        return -1.0;
    return std::sqrt(msd);
}

double centred_fit_rmsd(const double* a, const double* b, std::size_t n, double a2, double b2) {
    double S[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = a + 3 * i;
        const double* q = b + 3 * i;
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v)
                S[3 * u + v] += p[u] * q[v];
    }
    // Here the first index of S belongs to a, in superpose to the moving set b. That only
    // transposes S, which leaves the eigenvalues and so the RMSD unchanged.
    const double r = key_matrix_rmsd(S, n, a2, b2);
    if (r >= 0.0)
        return r;
    // The moved points, as superpose's.
    return superpose({a, 3 * n}, {b, 3 * n}, {}).rmsd;
}

} // namespace lorimax
