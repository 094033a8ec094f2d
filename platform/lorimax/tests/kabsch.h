// An optimal-rotation RMSD computed apart from the library: the SVD of the 3x3 covariance
// (Kabsch) through LAPACK.
#pragma once

#include "lib/lapack.h"

#include <cmath>
#include <vector>

namespace lorimax::testing_fit {

// The optimal-rotation RMSD through the SVD of the 3x3 covariance (Kabsch), weights w.
inline double kabsch_rmsd(const std::vector<double>& ref, const std::vector<double>& x,
                          const std::vector<double>& w) {
    const std::size_t n = ref.size() / 3;
    double cr[3] = {0, 0, 0}, cx[3] = {0, 0, 0}, tw = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            cr[k] += w[i] * ref[3 * i + k];
            cx[k] += w[i] * x[3 * i + k];
        }
        tw += w[i];
    }
    for (int k = 0; k < 3; ++k) {
        cr[k] /= tw;
        cx[k] /= tw;
    }
    // H = sum w x y^T (column-major for LAPACK): H[a + 3b].
    double H[9] = {0};
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                H[a + 3 * b] += w[i] * (x[3 * i + a] - cx[a]) * (ref[3 * i + b] - cr[b]);
    double S[3], U[9], VT[9], work[64];
    const int three = 3, lwork = 64;
    int info = 0;
    dgesvd_("A", "A", &three, &three, H, &three, S, U, &three, VT, &three, work, &lwork, &info, 1,
            1);
    // R = V diag(1, 1, d) U^T with d the sign of det(V U^T).
    double V[9], UT[9];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            V[a + 3 * b] = VT[b + 3 * a];
            UT[a + 3 * b] = U[b + 3 * a];
        }
    auto det = [](const double* m) {
        return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
               m[6] * (m[1] * m[5] - m[4] * m[2]);
    };
    const double d = det(V) * det(UT) < 0 ? -1.0 : 1.0;
    double R[9] = {0};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                R[a + 3 * b] += V[a + 3 * k] * (k == 2 ? d : 1.0) * UT[k + 3 * b];
    double s = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            double y = cr[a];
            for (int b = 0; b < 3; ++b)
                y += R[a + 3 * b] * (x[3 * i + b] - cx[b]);
            s += w[i] * (y - ref[3 * i + a]) * (y - ref[3 * i + a]);
        }
    return std::sqrt(s / tw);
}

} // namespace lorimax::testing_fit
