/*
 * Wraps LAPACK's dgesvd behind two calling conventions for singular value decompositions, and
 * solves least-squares systems from the factors. dsvdc and svdcmp both check their shapes, call
 * the local gesvd with compact buffers, then copy U out and transpose V^T into V with the caller's
 * leading dimensions. svbksb takes the u, w and v that svdcmp leaves and applies them to a
 * right-hand side. pythag stands apart from these. Shape errors end the run through refuse.
 */
#include "solvix/svdcmp.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

[[noreturn]] void refuse(std::string_view routine, const std::string& text) {
    units::write_line(6, " " + std::string(routine) + ": " + text);
    mexit(6, 1);
}

// A column-major rows x cols matrix with leading dimension ld must fit in `size` values.
void check_shape(std::string_view routine, std::string_view what, std::size_t size,
                 std::int32_t rows, std::int32_t cols, std::int32_t ld) {
    if (rows < 0 || cols < 0 || ld < std::max(1, rows))
        refuse(routine, std::string(what) + ": " + std::to_string(rows) + " x " +
                            std::to_string(cols) + " with leading dimension " + std::to_string(ld));
    // The last column needs only its rows, not a full ld: 5 x 3 with ld = 6 needs 6 x 2 + 5 = 17
    // values. The cols > 0 test keeps cols - 1 from wrapping round as an unsigned number.
    if (cols > 0 && size < static_cast<std::size_t>(ld) * static_cast<std::size_t>(cols - 1) +
                               static_cast<std::size_t>(rows))
        refuse(routine, std::string(what) + " holds " + std::to_string(size) +
                            " values, fewer than its shape needs");
}

// dgesvd of the m x n matrix `a` (leading dimension lda; destroyed) into s, U (m x ucols) and
// V^T (n x n). Returns LAPACK's info.
int gesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu,
          double* vt, int ldvt) {
    // lwork = -1 makes the first call a query: it only stores the best work size in `query`, and
    // the second call does the decomposition. The trailing 1, 1 are the lengths of the two
    // character arguments that Fortran expects.
    int info = 0, lwork = -1;
    double query = 0;
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1,
            1);
    return info;
}

} // namespace

void dsvdc(std::span<double> x, std::int32_t ldx, std::int32_t n, std::int32_t p,
           std::span<double> s, std::span<double> e, std::span<double> u, std::int32_t ldu,
           std::span<double> v, std::int32_t ldv, std::span<double> work, std::int32_t job,
           std::int32_t& info) {
    (void)work; // LAPACK sizes its own work space
    constexpr std::string_view me = "dsvdc";
    check_shape(me, "x", x.size(), n, p, ldx);
    const int k = std::min(n, p);
    if (s.size() < static_cast<std::size_t>(k) || e.size() < static_cast<std::size_t>(p))
        refuse(me, "s or e shorter than the matrix needs");
    // The tens digit selects U and the units digit V: job = 21 gives a = 2 and b = 1, so the first
    // min(n, p) columns of U, and V.
    const int a = job / 10 % 10, b = job % 10;
    const int ucols = a == 1 ? n : k;
    if (a != 0)
        check_shape(me, "u", u.size(), n, ucols, ldu);
    if (b != 0)
        check_shape(me, "v", v.size(), p, p, ldv);
    std::fill_n(e.begin(), p, 0.0);
    // An empty matrix has no singular values, so s, u and v are left untouched; only e has been
    // zeroed.
    if (n == 0 || p == 0) {
        info = 0;
        return;
    }
    // U is built with leading dimension n and copied out later, so padding rows in the caller's u
    // keep their contents. A factor not asked for still gets one element, giving LAPACK a valid
    // pointer.
    std::vector<double> ubuf(a != 0 ? static_cast<std::size_t>(n) * ucols : 1);
    std::vector<double> vt(b != 0 ? static_cast<std::size_t>(p) * p : 1);
    const int lapack =
        gesvd(a == 0 ? 'N' : (a == 1 ? 'A' : 'S'), b == 0 ? 'N' : 'A', n, p, x.data(), ldx,
              s.data(), ubuf.data(), std::max(1, n), vt.data(), std::max(1, p));
    info = lapack > 0 ? lapack : 0;
    if (a != 0)
        for (int j = 0; j < ucols; ++j)
            std::copy_n(ubuf.data() + static_cast<std::size_t>(j) * n, n,
                        u.data() + static_cast<std::size_t>(j) * ldu);
    // LAPACK returns V^T, so row i of vt becomes column i of v.
    if (b != 0)
        for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j)
                v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ldv] =
                    vt[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * p];
}

void svdcmp(std::span<double> a, std::int32_t m, std::int32_t n, std::int32_t mp, std::int32_t np,
            std::span<double> w, std::span<double> v) {
    constexpr std::string_view me = "svdcmp";
    check_shape(me, "a", a.size(), m, n, mp);
    check_shape(me, "v", v.size(), n, n, np);
    if (w.size() < static_cast<std::size_t>(n))
        refuse(me, "w shorter than the column count");
    if (m == 0 || n == 0) {
        std::fill_n(w.begin(), n, 0.0);
        return;
    }
    // Only k = min(m, n) left vectors exist in the compact U, but V is asked for in full. With m =
    // 2 and n = 3, w gets two computed values and a zero, while v still has three columns.
    const int k = std::min(m, n);
    std::vector<double> s(static_cast<std::size_t>(k)), u(static_cast<std::size_t>(m) * k),
        vt(static_cast<std::size_t>(n) * n);
    const int info = gesvd('S', 'A', m, n, a.data(), mp, s.data(), u.data(), m, vt.data(), n);
    if (info != 0)
        units::write(6, "(a)", {"no convergence in svdcmp()"});
    // Columns past the rank of a wide matrix get zero values and zero left vectors.
    for (int j = 0; j < n; ++j) {
        // dgesvd has already overwritten a by now, so its columns can take U.
        double* col = a.data() + static_cast<std::size_t>(j) * mp;
        if (j < k)
            std::copy_n(u.data() + static_cast<std::size_t>(j) * m, m, col);
        else
            std::fill_n(col, m, 0.0);
        w[static_cast<std::size_t>(j)] = j < k ? s[static_cast<std::size_t>(j)] : 0.0;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * np] =
                vt[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * n];
}

// Computes t = diag(1/w) U^T b first and x = V t after it. b is fully read before x is written, so
// the two may share storage.
void svbksb(std::span<const double> u, std::span<const double> w, std::span<const double> v,
            std::int32_t m, std::int32_t n, std::int32_t mp, std::int32_t np,
            std::span<const double> b, std::span<double> x) {
    constexpr std::string_view me = "svbksb";
    check_shape(me, "u", u.size(), m, n, mp);
    check_shape(me, "v", v.size(), n, n, np);
    if (w.size() < static_cast<std::size_t>(n) || x.size() < static_cast<std::size_t>(n) ||
        b.size() < static_cast<std::size_t>(m))
        refuse(me, "w, b or x shorter than the matrix needs");
    std::vector<double> t(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        // Only an exact zero is dropped, so a caller must set negligible values to 0 first; a w of
        // 1e-12 would scale its term by 1e12.
        if (w[static_cast<std::size_t>(j)] == 0.0)
            continue;
        double sum = 0;
        for (int i = 0; i < m; ++i)
            sum += u[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * mp] *
                   b[static_cast<std::size_t>(i)];
        t[static_cast<std::size_t>(j)] = sum / w[static_cast<std::size_t>(j)];
    }
    for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int jj = 0; jj < n; ++jj)
            sum += v[static_cast<std::size_t>(j) + static_cast<std::size_t>(jj) * np] *
                   t[static_cast<std::size_t>(jj)];
        x[static_cast<std::size_t>(j)] = sum;
    }
}

// Factoring out the larger magnitude means only a ratio of at most 1 is squared. For 3 and 4 this
// is 4 x sqrt(1 + 0.5625) = 5. Equal magnitudes take the second path, where the zero test prevents
// 0 / 0.
double pythag(double a, double b) {
    const double aa = std::abs(a), ab = std::abs(b);
    if (aa > ab)
        return aa * std::sqrt(1.0 + (ab / aa) * (ab / aa));
    return ab == 0.0 ? 0.0 : ab * std::sqrt(1.0 + (aa / ab) * (aa / ab));
}

} // namespace kestro
