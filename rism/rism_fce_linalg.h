// Small dense linear algebra of the extrapolation estimators: the quaternion superposition of
// two point sets, and the LAPACK solves with their size queries. A LAPACK failure writes its
// status and the routine's stop line on the run log and ends the run with status 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kestro::fce_c::detail {

using Mat3 = std::array<double, 9>;  // row-major: R(r, c) = m[3 (r - 1) + (c - 1)]
using Mat4 = std::array<double, 16>; // column-major, upper triangle filled

[[noreturn]] void lapack_stop(int info, const char* routine);

// Adds w times the contribution of one point pair to the quaternion matrix whose smallest
// eigenvector turns `moving` onto `reference`.
inline void add_quaternion_pair(Mat4& q, const double* reference, const double* moving, double w) {
    const double m1 = reference[0] - moving[0], m2 = reference[1] - moving[1],
                 m3 = reference[2] - moving[2];
    const double p1 = reference[0] + moving[0], p2 = reference[1] + moving[1],
                 p3 = reference[2] + moving[2];
    q[0] += w * (m1 * m1 + m2 * m2 + m3 * m3);
    q[4] += w * (p2 * m3 - m2 * p3);
    q[8] += w * (m1 * p3 - p1 * m3);
    q[12] += w * (p1 * m2 - m1 * p2);
    q[5] += w * (p2 * p2 + p3 * p3 + m1 * m1);
    q[9] += w * (m1 * m2 - p1 * p2);
    q[13] += w * (m1 * m3 - p1 * p3);
    q[10] += w * (p1 * p1 + p3 * p3 + m2 * m2);
    q[14] += w * (m2 * m3 - p2 * p3);
    q[15] += w * (p1 * p1 + p2 * p2 + m3 * m3);
}

// The smallest eigenvalue of the quaternion matrix: the weighted residual of the best fit.
double smallest_eigenvalue(Mat4 q);
// The rotation of the smallest eigenvector.
Mat3 best_rotation(Mat4 q);

inline void rotate(const Mat3& r, const double* v, double* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}
inline void rotate_back(const Mat3& r, const double* v, double* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
}

// Workspaces that live for one estimate.
struct Work {
    std::vector<double> work;
    void fit(double optimum) {
        const auto n = static_cast<std::size_t>(std::max(1.0, optimum));
        if (work.size() < n)
            work.resize(n);
    }
};

// Minimum-norm least squares of the m x n matrix a (leading dimension lda) against b (ldb,
// overwritten by the solution); jpvt holds n entries and returns the column order used.
void gelsy(int m, int n, double* a, int lda, double* b, int ldb, int* jpvt, Work& w);
// Bunch-Kaufman factorisation of the n x n upper triangle of a, and the solve with it.
void sytrf(int n, double* a, int* piv, Work& w);
void sytrs(int n, const double* a, const int* piv, double* b);
// Factorisation and solve in one.
void sysv(int n, double* a, int* piv, double* b, Work& w);

} // namespace kestro::fce_c::detail
