/*
 * Reduces a symmetric matrix to tridiagonal form and passes it on for its eigenvalues and
 * eigenvectors. hessdiag settles n = 1 itself; otherwise hesstridi overwrites a, and diag_reduced
 * continues from that same a, so the reflection vectors and scales stored there must stay
 * untouched between the two calls.
 */
#include "zarku/src/hessian_eigen.h"

#include <cmath>
#include <cstdint>

#include "lib/view.h"
#include "zarku/src/modules/linear_algebra.h"

namespace zarku {

namespace {

// Restarts of a degenerate group before the solver gives up.
constexpr int max_group_retries = 10;

} // namespace

void hesstridi(int n, double* w, double* a_) {
    if (n < 3)
        return;
    kestro::View2<double> a(a_, n, n);
    // u and p/q as contiguous segments of the work array, 0-based by row.
    double* u = w;
    double* p = w + n;
    for (int k = 2; k <= n - 1; ++k) {
        const double* col = &a(1, k - 1);
        double s2 = 0.0;
        for (int i = k - 1; i < n; ++i) {
            u[i] = col[i];
            s2 += col[i] * col[i];
        }
        const double s = std::sqrt(s2);
        // The column is zero to working accuracy, so no reflection is needed: a zero scale and a
        // zero vector mark the step as the identity, and the division by s below is avoided.
        if (s < 1e-50) {
            a(k + 1, k - 1) = 0.0;
            for (int c = k; c <= n; ++c)
                a(k - 1, c) = 0.0;
            continue;
        }
        const double g = a(k, k - 1);
        // The reflection is I - h u u^T, where s takes the sign of g so that u(k) loses no digits
        // by cancellation. For a column (3, 4), s = 5 and g = 3 give h = 1 / (8 * 5) = 1/40, u =
        // (8, 4) and a new subdiagonal of -5.
        const double h = 1.0 / ((std::abs(g) + s) * s);
        u[k - 1] = g + std::copysign(s, g);
        a(k, k - 1) = -std::copysign(s, g);

        // p = h A u over the trailing block from its lower triangle, column by column.
        for (int j = k - 1; j < n; ++j)
            p[j] = 0.0;
        for (int m = k; m <= n; ++m) {
            const double* am = &a(1, m);
            const double um = u[m - 1];
            double below = 0.0;
            p[m - 1] += am[m - 1] * um;
            for (int i = m; i < n; ++i) {
                p[i] += am[i] * um;
                below += am[i] * u[i];
            }
            p[m - 1] += below;
        }
        double t = 0.0;
        for (int j = k - 1; j < n; ++j) {
            p[j] *= h;
            t += p[j] * u[j];
        }
        // With this multiple of u taken off p, the two-sided reflection becomes the symmetric
        // update A - u p^T - p u^T, for which the lower triangle suffices.
        const double half = 0.5 * h * t;
        for (int j = k - 1; j < n; ++j)
            p[j] -= half * u[j];
        for (int c = k; c <= n; ++c) {
            double* ac = &a(1, c);
            const double uc = u[c - 1];
            const double qc = p[c - 1];
            for (int i = c - 1; i < n; ++i)
                ac[i] -= u[i] * qc + p[i] * uc;
        }
        for (int c = k; c <= n; ++c)
            a(k - 1, c) = u[c - 1];
        a(k + 1, k - 1) = h;
    }
}

void hessdiag(int n, double* a, int nvec, double tolp, double* w, double* d, int* ideg, double* v,
              int& ierr) {
    if (n < 1)
        return;
    if (n == 1) {
        d[0] = a[0];
        ideg[0] = 1;
        v[0] = 1.0;
        return;
    }
    hesstridi(n, w, a);
    linear_algebra::diag_reduced(n, a, nvec, tolp, w, d, ideg, v, max_group_retries, ierr);
}

} // namespace zarku
