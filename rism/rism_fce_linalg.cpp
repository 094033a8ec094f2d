/*
 * Builds superposition rotations and solves the small linear systems of the force estimators
 * through LAPACK. Callers add point pairs into a 4 x 4 matrix, whose eigenvector for the smallest
 * eigenvalue is turned into a rotation matrix. Solvers that need workspace first ask LAPACK for
 * its size, grow the caller's Work to fit, then run and overwrite the arrays they are given. sytrf
 * must come before sytrs, which leaves factor and pivots unchanged and so can serve many
 * right-hand sides.
 */
#include "rism/rism_fce_linalg.h"

#include <algorithm>
#include <string>

#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "rism/rism_fce.h"

namespace kestro::fce_c {

namespace detail {

void lapack_stop(int info, const char* routine) {
    units::write_list(units::run_log, {info});
    units::write_line(units::run_log, std::string("Message from ") + routine);
    mexit(units::run_log, 1);
}

namespace {

void syev(const char* job, Mat4& q, std::array<double, 4>& e) {
    const int n = 4;
    int info = 0;
    int lwork = -1;
    std::array<double, 64> fixed{};
    double optimum = 0.0;
    dsyev_(job, "U", &n, q.data(), &n, e.data(), &optimum, &lwork, &info, 1, 1);
    lwork = static_cast<int>(optimum);
    std::vector<double> more;
    double* work = fixed.data();
    // The stack array serves unless LAPACK asks for more than its 64 values.
    if (lwork > static_cast<int>(fixed.size())) {
        more.resize(static_cast<std::size_t>(lwork));
        work = more.data();
    }
    lwork = std::max(lwork, 1);
    dsyev_(job, "U", &n, q.data(), &n, e.data(), work, &lwork, &info, 1, 1);
    if (info != 0)
        lapack_stop(info, "DSYEV");
}

} // namespace

// Takes q by value, since dsyev destroys its input; the caller's matrix stays usable for
// best_rotation. Eigenvalues come in ascending order.
double smallest_eigenvalue(Mat4 q) {
    std::array<double, 4> e{};
    syev("N", q, e);
    return e[0];
}

Mat3 best_rotation(Mat4 q) {
    std::array<double, 4> e{};
    syev("V", q, e);
    // With job V the eigenvectors replace q column by column, so the first four values are the
    // unit quaternion of the smallest eigenvalue.
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    return {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3,
            2 * (q1 * q2 + q0 * q3),
            2 * (q1 * q3 - q0 * q2),
            2 * (q1 * q2 - q0 * q3),
            q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3,
            2 * (q2 * q3 + q0 * q1),
            2 * (q1 * q3 + q0 * q2),
            2 * (q2 * q3 - q0 * q1),
            q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
}

void gelsy(int m, int n, double* a, int lda, double* b, int ldb, int* jpvt, Work& w) {
    const int nrhs = 1;
    // With a zero threshold no column is dropped for being nearly dependent on others.
    const double rcond = 0.0;
    int rank = 0;
    int info = 0;
    int lwork = -1;
    double optimum = 0.0;
    dgelsy_(&m, &n, &nrhs, a, &lda, b, &ldb, jpvt, &rcond, &rank, &optimum, &lwork, &info);
    w.fit(optimum);
    lwork = static_cast<int>(w.work.size());
    dgelsy_(&m, &n, &nrhs, a, &lda, b, &ldb, jpvt, &rcond, &rank, w.work.data(), &lwork, &info);
    if (info != 0)
        lapack_stop(info, "DGELSY");
}

void sytrf(int n, double* a, int* piv, Work& w) {
    int info = 0;
    int lwork = -1;
    double optimum = 0.0;
    dsytrf_("U", &n, a, &n, piv, &optimum, &lwork, &info, 1);
    w.fit(optimum);
    lwork = static_cast<int>(w.work.size());
    dsytrf_("U", &n, a, &n, piv, w.work.data(), &lwork, &info, 1);
    if (info != 0)
        lapack_stop(info, "DSYTRF");
}

void sytrs(int n, const double* a, const int* piv, double* b) {
    const int nrhs = 1;
    int info = 0;
    dsytrs_("U", &n, &nrhs, a, &n, piv, b, &n, &info, 1);
    if (info != 0)
        lapack_stop(info, "DSYTRS");
}

void sysv(int n, double* a, int* piv, double* b, Work& w) {
    const int nrhs = 1;
    int info = 0;
    int lwork = -1;
    double optimum = 0.0;
    dsysv_("U", &n, &nrhs, a, &n, piv, b, &n, &optimum, &lwork, &info, 1);
    w.fit(optimum);
    lwork = static_cast<int>(w.work.size());
    dsysv_("U", &n, &nrhs, a, &n, piv, b, &n, w.work.data(), &lwork, &info, 1);
    if (info != 0)
        lapack_stop(info, "DSYSV");
}

} // namespace detail

std::array<double, 9> best_fit_rotation(std::span<const double> a, std::span<const double> b) {
    detail::Mat4 q{};
    // Stops at the shorter input and ignores an incomplete last triple. Points are not centred and
    // have equal weight.
    for (std::size_t j = 0; j + 2 < a.size() && j + 2 < b.size(); j += 3)
        detail::add_quaternion_pair(q, a.data() + j, b.data() + j, 1.0);
    return detail::best_rotation(q);
}

} // namespace kestro::fce_c
