#include "fit.h"

#include "lib/lapack.h"

#include <cmath>

namespace lorimax {

namespace {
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
    if (total == 0.0)
        return Vec3();
    return Vec3(c[0] / total, c[1] / total, c[2] / total);
}

double rmsd_nofit(std::span<const double> ref, std::span<const double> moving,
                  std::span<const double> w) {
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
    double ev[4], work[64];
    const int lwork = 64;
    int info = 0;
    dsyev_("V", "L", &four, N, &four, ev, work, &lwork, &info, 1, 1);
    const double* q = N + 12; // eigenvector of the largest eigenvalue (last column)
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    double R[9] = {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3,
                   2 * (q1 * q2 - q0 * q3),
                   2 * (q1 * q3 + q0 * q2),
                   2 * (q1 * q2 + q0 * q3),
                   q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3,
                   2 * (q2 * q3 - q0 * q1),
                   2 * (q1 * q3 - q0 * q2),
                   2 * (q2 * q3 + q0 * q1),
                   q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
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

} // namespace lorimax
