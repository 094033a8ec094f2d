#include "zarku/src/modules/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "lib/lapack.h"
#include "lib/random.h"
#include "lib/threads.h"
#include "lib/view.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/zarku_threads.h"

namespace zarku::linear_algebra {

using kestro::View1;
using kestro::View2;

namespace {

constexpr double default_tolerance = 1e-8;
constexpr int eigvec_seed = 13876532;

// Sign of x with +0 (and -0) counted as plus.
inline double sign_of(double x) {
    return x >= 0.0 ? 1.0 : -1.0;
}

} // namespace

void diag(int n, double* a_, int nevec, double tolera, double* v, double* eigval_, int* idegen_,
          double* eigvec_, int& ierror) {
    ierror = 0;
    if (n < 1)
        return;
    if (n == 1) {
        eigval_[0] = a_[0];
        idegen_[0] = 1;
        eigvec_[0] = 1.0;
        return;
    }
    tridi(n, v, a_);
    diag_reduced(n, a_, nevec, tolera, v, eigval_, idegen_, eigvec_, max_group_retries, ierror);
}

void diag_reduced(int n, double* a_, int nevec, double tolera, double* v, double* eigval_,
                  int* idegen_, double* eigvec_, int max_retries, int& ierror, int max_qr_steps,
                  bool eigenvalues_given) {
    ierror = 0;
    View2<double> a(a_, n, n);
    // Column sums of the tridiagonal as tridi leaves A: above the diagonal of columns 2 .. n-1
    // stands the leading entry of a Householder vector, which bounds the off-diagonal.
    double anorm = 0.0;
    for (int k = 1; k <= n; ++k) {
        double s = std::abs(a(k, k));
        if (k > 1)
            s += std::abs(a(k - 1, k));
        if (k < n)
            s += std::abs(a(k + 1, k));
        anorm = std::max(anorm, s);
    }
    const double toler = tolera > 0.0 ? tolera : default_tolerance;

    if (!eigenvalues_given) {
        eigval(n, a_, v, toler, anorm, eigval_, ierror, max_qr_steps);
        if (ierror != 0)
            return;
    }
    degen(n, eigval_, toler, anorm, idegen_);
    if (nevec < 1)
        return;
    nevec = std::min(nevec, n);
    if (!eigvec(n, nevec, a_, v, toler, anorm, eigval_, idegen_, eigvec_, max_retries))
        ierror = 2;
    if (n < 3)
        return;

    // Back-transformation. The scale factors go to v first because the Householder vectors,
    // copied into the lower triangle for contiguous access, overwrite the places that held them.
    View1<double> h(v, n);
    for (int k = 2; k <= n - 1; ++k)
        h(k) = a(k + 1, k - 1);
    for (int k = 2; k <= n - 1; ++k)
        for (int i = k; i <= n; ++i)
            a(i, k - 1) = a(k - 1, i);
    // Reflector by reflector over all vectors, so each Householder vector stays in cache; every
    // vector still sees the steps from n-1 down to 2.
    for (int k = n - 1; k >= 2; --k) {
        if (h(k) == 0.0)
            continue;
        const double* u = a_ + static_cast<std::int64_t>(k - 2) * n;
        for (int j = 1; j <= nevec; ++j) {
            double* x = eigvec_ + static_cast<std::int64_t>(j - 1) * n;
            double s = 0.0;
            for (int i = k - 1; i < n; ++i)
                s += u[i] * x[i];
            s *= h(k);
            for (int i = k - 1; i < n; ++i)
                x[i] -= s * u[i];
        }
    }
}

void tridi(int n, double* v, double* a_) {
    if (n < 3)
        return;
    View2<double> a(a_, n, n);
    // u and p as contiguous segments of the work array.
    double* u = v;
    double* p = v + n;
    for (int k = 2; k <= n - 1; ++k) {
        const double* col = &a(1, k - 1);
        double sigma2 = 0.0;
        for (int i = k - 1; i < n; ++i) {
            u[i] = col[i];
            sigma2 += col[i] * col[i];
        }
        const double sigma = std::sqrt(sigma2);
        if (sigma < 1e-50) {
            a(k + 1, k - 1) = 0.0;
            for (int i = k; i <= n; ++i)
                a(k - 1, i) = 0.0;
            continue;
        }
        const double g = a(k, k - 1);
        u[k - 1] = g + sign_of(g) * sigma;
        const double h = 1.0 / ((std::abs(g) + sigma) * sigma);
        a(k, k - 1) = g - u[k - 1];

        // p = h B u over the trailing block (B symmetric: column dot products).
        double uk = 0.0;
        for (int j = k; j <= n; ++j) {
            const double* bj = &a(1, j);
            double s = 0.0;
            for (int i = k - 1; i < n; ++i)
                s += bj[i] * u[i];
            p[j - 1] = h * s;
            uk += u[j - 1] * p[j - 1];
        }
        const double kk = 0.5 * h * uk;
        for (int i = k - 1; i < n; ++i)
            p[i] -= kk * u[i];
        for (int j = k; j <= n; ++j) {
            double* bj = &a(1, j);
            const double uj = u[j - 1];
            const double qj = p[j - 1];
            for (int i = k - 1; i < n; ++i)
                bj[i] -= u[i] * qj + p[i] * uj;
        }
        for (int i = k; i <= n; ++i)
            a(k - 1, i) = u[i - 1];
        a(k + 1, k - 1) = h;
    }
}

void eigval(int n, const double* a_, double* v, double toler, double anorm, double* eigval_,
            int& ierror, int max_qr_steps) {
    ierror = 0;
    if (n < 1)
        return;
    View2<const double> a(a_, n, n);
    View1<double> d(eigval_, n);
    View1<double> e(v, n);
    for (int k = 1; k <= n; ++k)
        d(k) = a(k, k);
    for (int k = 1; k <= n - 1; ++k)
        e(k) = a(k + 1, k);
    e(n) = 0.0;
    const double tol = toler * anorm;

    int m = n;
    int block_lo = 0;
    int steps = 0;
    while (m > 1) {
        int k = m - 1;
        while (k >= 1 && std::abs(e(k)) > tol)
            --k;
        const int lo = k + 1;
        if (lo == m) {
            --m;
            block_lo = 0;
            continue;
        }
        if (lo == m - 1) {
            // Closed form of the 2 x 2 block. The discriminant (a+c)^2 - 4(ac - b^2) is formed
            // as (a-c)^2 + 4b^2, which cannot cancel below zero.
            const double p = d(m - 1), b = e(m - 1), c = d(m);
            const double disc = (p - c) * (p - c) + 4.0 * b * b;
            const double mid = 0.5 * (p + c);
            if (disc > 0.0) {
                const double r = 0.5 * std::sqrt(disc);
                d(m - 1) = mid - r;
                d(m) = mid + r;
            } else {
                d(m - 1) = mid;
                d(m) = mid;
            }
            m -= 2;
            block_lo = 0;
            continue;
        }
        if (lo != block_lo) {
            block_lo = lo;
            steps = 0;
        }
        if (steps == max_qr_steps) {
            ierror = 1;
            return;
        }
        ++steps;

        // One implicit QR step with the Wilkinson shift on [lo, m].
        const double delta = 0.5 * (d(m - 1) - d(m));
        const double em = e(m - 1);
        const double mu =
            0.5 * (d(m - 1) + d(m)) - sign_of(delta) * std::sqrt(delta * delta + em * em);
        double t = d(lo);
        double o = e(lo);
        double x = d(lo) - mu;
        double z = e(lo);
        for (int i = lo; i <= m - 1; ++i) {
            const double r = std::sqrt(x * x + z * z);
            if (i > lo)
                e(i - 1) = r;
            double c = 1.0, s = 0.0;
            if (r != 0.0) {
                c = x / r;
                s = z / r;
            }
            const double w = d(i + 1);
            const double cc = c * c, ss = s * s, sc = s * c;
            d(i) = cc * t + 2.0 * sc * o + ss * w;
            const double enext = i + 1 <= m - 1 ? e(i + 1) : 0.0;
            z = s * enext;
            const double tn = ss * t - 2.0 * sc * o + cc * w;
            x = (cc - ss) * o + (w - t) * sc;
            o = c * enext;
            t = tn;
        }
        d(m) = t;
        e(m - 1) = x;
    }

    // Exchange passes; equal values keep their order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int k = 1; k <= n - 1; ++k) {
            if (d(k) > d(k + 1)) {
                std::swap(d(k), d(k + 1));
                swapped = true;
            }
        }
    }
}

void degen(int n, const double* eigval_, double toler, double anorm, int* idegen_) {
    if (n < 2)
        return;
    View1<const double> ev(eigval_, n);
    View1<int> idegen(idegen_, n);
    const double tol = std::max(std::sqrt(toler) * anorm, 1e-8);
    int k = 1;
    while (k <= n) {
        int j = k;
        while (j < n && std::abs(ev(j) - ev(j + 1)) <= tol)
            ++j;
        for (int i = k; i <= j; ++i)
            idegen(i) = j - k + 1;
        k = j + 1;
    }
}

bool eigvec(int n, int nevec, const double* a_, double* v, double toler, double anorm,
            const double* eigval_, const int* idegen_, double* eigvec_, int max_retries) {
    if (n < 1 || nevec < 1)
        return true;
    nevec = std::min(nevec, n);
    View2<const double> a(a_, n, n);
    View1<const double> ev(eigval_, n);
    View1<const int> idegen(idegen_, n);
    // The three diagonals of the factorised shifted matrix, contiguous.
    View1<double> p1(v, n), p2(v + n, n), p3(v + 2 * n, n);
    // Zero pivots become eps; a zero matrix (anorm 0) still needs a positive stand-in.
    double eps = anorm * toler;
    if (eps == 0.0)
        eps = toler;

    int seed = eigvec_seed;
    int retries = 0;
    int nshift = 0;
    int group = 0;
    int j = 1;
    while (j <= nevec) {
        double lambda = ev(j);
        if (retries >= 2) {
            ++nshift;
            lambda += nshift * 0.001 * toler;
        }
        View1<double> x(eigvec_ + static_cast<std::int64_t>(j - 1) * n, n);
        for (int i = 1; i <= n; ++i) {
            double r;
            kestro::random::minimal_standard(seed, r);
            x(i) = (2.0 * r - 1.0) * toler;
        }

        // Elimination with row interchanges on T - lambda I, applied to x as it goes.
        double u = a(1, 1) - lambda;
        double sup = n > 1 ? a(2, 1) : 0.0;
        for (int i = 1; i <= n - 1; ++i) {
            const double b = a(i + 1, i);
            const double next = a(i + 1, i + 1) - lambda;
            const double fill = i + 1 <= n - 1 ? a(i + 2, i + 1) : 0.0;
            if (std::abs(b) > std::abs(u)) {
                p1(i) = b;
                p2(i) = next;
                p3(i) = fill;
                const double mult = u / b;
                const double xi = x(i);
                x(i) = x(i + 1);
                x(i + 1) = xi - mult * x(i);
                u = sup - mult * next;
                sup = -mult * fill;
            } else {
                const double piv = u == 0.0 ? eps : u;
                p1(i) = piv;
                p2(i) = sup;
                p3(i) = 0.0;
                const double mult = b / piv;
                x(i + 1) -= mult * x(i);
                u = next - mult * sup;
                sup = fill;
            }
        }
        p1(n) = u == 0.0 ? eps : u;

        x(n) /= p1(n);
        if (n > 1)
            x(n - 1) = (x(n - 1) - p2(n - 1) * x(n)) / p1(n - 1);
        double norm2 = x(n) * x(n) + (n > 1 ? x(n - 1) * x(n - 1) : 0.0);
        for (int i = n - 2; i >= 1; --i) {
            x(i) = (x(i) - p2(i) * x(i + 1) - p3(i) * x(i + 2)) / p1(i);
            norm2 += x(i) * x(i);
        }
        const double scale = 1.0 / std::sqrt(norm2);
        for (int i = 1; i <= n; ++i)
            x(i) *= scale;

        if (idegen(j) > 1)
            ++group;
        if (group > 1 && (group == idegen(j) || j == nevec)) {
            const int first = j - group + 1;
            int iok = 0;
            orthog(n, group, first, eigvec_, iok);
            group = 0;
            if (iok == 0) {
                if (++retries > max_retries)
                    return false;
                j = first;
                continue;
            }
            retries = 0;
            nshift = 0;
        }
        ++j;
    }
    return true;
}

void orthog(int n, int nvec, int istart, double* eigvec_, int& iok) {
    iok = 0;
    if (n < 1)
        return;
    for (int c = istart; c <= istart + nvec - 1; ++c) {
        double* xc = eigvec_ + static_cast<std::int64_t>(c - 1) * n;
        for (int p = istart; p < c; ++p) {
            const double* xp = eigvec_ + static_cast<std::int64_t>(p - 1) * n;
            double dot = 0.0;
            for (int i = 0; i < n; ++i)
                dot += xp[i] * xc[i];
            for (int i = 0; i < n; ++i)
                xc[i] -= dot * xp[i];
        }
        double norm2 = 0.0;
        for (int i = 0; i < n; ++i)
            norm2 += xc[i] * xc[i];
        const double norm = std::sqrt(norm2);
        if (norm < 1e-8)
            return;
        for (int i = 0; i < n; ++i)
            xc[i] /= norm;
    }
    iok = 1;
}

void diagmkl(int n, const double* a, double* eval, double* evec, int& info) {
    info = 0;
    if (n < 1)
        return;
    const std::int64_t nn = static_cast<std::int64_t>(n) * n;
    std::copy(a, a + nn, evec);
    if (n == 1) {
        eval[0] = a[0];
        evec[0] = 1.0;
        return;
    }
    const std::int64_t cap = 6 * nn + 2 * static_cast<std::int64_t>(n) + 1;
    int lwork = -1, liwork = -1;
    double wquery = 0.0;
    int iwquery = 0;
    dsyevd_("V", "U", &n, evec, &n, eval, &wquery, &lwork, &iwquery, &liwork, &info, 1, 1);
    if (info != 0)
        return;
    // LAPACK gets the smaller of the formula and its own optimum; only that much is allocated.
    lwork = static_cast<int>(std::min<std::int64_t>(cap, static_cast<std::int64_t>(wquery)));
    liwork = static_cast<int>(std::min<std::int64_t>(cap, iwquery));
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    dsyevd_("V", "U", &n, evec, &n, eval, work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
}

void lsolve(int n, int lda, double* a_, double* b_, double* work_, double& thresh, double* x_,
            int& ierr) {
    ierr = 0;
    if (thresh <= 0.0)
        thresh = 1e-12;
    if (n < 1)
        return;
    View2<double> a(a_, lda, n);
    View1<double> b(b_, n), work(work_, n), x(x_, n);
    if (n == 1) {
        if (thresh > std::abs(a(1, 1)))
            ierr = 1;
        else
            x(1) = b(1) / a(1, 1);
        return;
    }
    double mean = 0.0;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            mean += std::abs(a(i, j));
    mean /= static_cast<double>(n) * n;
    if (mean == 0.0)
        return;
    const double t = mean * thresh;

    for (int i = 1; i <= n; ++i) {
        int r = i;
        double big = std::abs(a(i, i));
        for (int j = i + 1; j <= n; ++j) {
            if (std::abs(a(j, i)) > big) {
                big = std::abs(a(j, i));
                r = j;
            }
        }
        if (big < t) {
            ierr = 1;
            return;
        }
        if (r != i) {
            for (int c = 1; c <= n; ++c) {
                work(c) = a(i, c);
                a(i, c) = a(r, c);
                a(r, c) = work(c);
            }
            std::swap(b(i), b(r));
        }
        for (int j = i + 1; j <= n; ++j)
            a(j, i) /= a(i, i);
        for (int c = i + 1; c <= n; ++c) {
            const double aic = a(i, c);
            for (int j = i + 1; j <= n; ++j)
                a(j, c) -= a(j, i) * aic;
        }
    }
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            b(j) -= a(j, i) * b(i);
    x(n) = b(n) / a(n, n);
    for (int i = n - 1; i >= 1; --i) {
        double s = b(i);
        for (int k = i + 1; k <= n; ++k)
            s -= a(i, k) * x(k);
        x(i) = s / a(i, i);
    }
}

// ---- Helpers

namespace {
inline std::int64_t square(int n) {
    return static_cast<std::int64_t>(n) * n;
}
} // namespace

void copydmat(const double* a, double* b, int n) {
    if (n < 1)
        return;
    std::copy(a, a + square(n), b);
}

void copyimat(const std::int32_t* a, std::int32_t* b, int n) {
    if (n < 1)
        return;
    std::copy(a, a + square(n), b);
}

void copysym(double* a_, int n) {
    if (n < 1)
        return;
    View2<double> a(a_, n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = j + 1; i <= n; ++i)
            a(j, i) = a(i, j);
}

void transpose(const double* a_, double* b_, int n) {
    if (n < 1)
        return;
    View2<const double> a(a_, n, n);
    View2<double> b(b_, n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            b(j, i) = a(i, j);
}

namespace {
template <class T> void matmul(int n, const T* a_, const T* b_, T* c_) {
    if (n < 1)
        return;
    View2<const T> a(a_, n, n), b(b_, n, n);
    View2<T> c(c_, n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            T s = 0;
            for (int k = 1; k <= n; ++k)
                s += a(i, k) * b(k, j);
            c(i, j) = s;
        }
}
} // namespace

void dmatmul(int n, const double* a, const double* b, double* c) {
    matmul(n, a, b, c);
}

void imatmul(int n, const std::int32_t* a, const std::int32_t* b, std::int32_t* c) {
    matmul(n, a, b, c);
}

void scalarmatmul(double* a_, int n, int m, double s) {
    if (n < 1)
        return;
    View2<double> a(a_, n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= m; ++i)
            a(i, j) *= s;
}

double sum2mat(const double* a_, const double* b_, int n) {
    if (n < 1)
        return 0.0;
    View2<const double> a(a_, n, n), b(b_, n, n);
    double s = 0.0;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            s += a(i, j) * b(j, i);
    return s;
}

double rms(const double* a, const double* b, int n) {
    if (n < 1)
        return 0.0;
    double s = 0.0;
    for (std::int64_t i = 0; i < square(n); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s / static_cast<double>(square(n)));
}

double maxdiff(const double* a, const double* b, int n) {
    if (n < 1)
        return 0.0;
    double m = 0.0;
    for (std::int64_t i = 0; i < square(n); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

double rootsquare(const double* a, const double* b, int n) {
    if (n < 1)
        return 0.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

void iorder(int n, std::int32_t* ia_) {
    if (n < 1)
        return;
    View1<std::int32_t> ia(ia_, n);
    for (int i = 1; i <= n - 1; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (ia(i) >= ia(j))
                std::swap(ia(i), ia(j));
}

void zeromatrix(double* a, int n) {
    if (n < 1)
        return;
    std::fill(a, a + square(n), 0.0);
}

void zeromatrix2(double* a, int n, int m) {
    if (n < 1 || m < 1)
        return;
    std::fill(a, a + static_cast<std::int64_t>(n) * m, 0.0);
}

void zeroimatrix(std::int32_t* a, int n) {
    if (n < 1)
        return;
    std::fill(a, a + square(n), 0);
}

void zerovec(double* a, int n) {
    if (n < 1)
        return;
    std::fill(a, a + n, 0.0);
}

void zeroivec(std::int32_t* a, int n) {
    if (n < 1)
        return;
    std::fill(a, a + n, 0);
}

void vett(std::int32_t* kvett, int nbf12) {
    for (int i = 1; i <= nbf12; ++i)
        kvett[i - 1] = i * (i - 1) / 2;
}

namespace {

// dsyevd's least workspace with eigenvectors, and the part of a given one its last step gets
// (what is left after the off-diagonal, the factors and the tridiagonal eigenvectors).
long long syevd_least(int n) {
    return 1 + 6LL * n + 2LL * n * n;
}
long long back_transform_share(int n, long long lwork) {
    return std::max(lwork, syevd_least(n)) - 2LL * n - static_cast<long long>(n) * n;
}

// Whether dsyevd would take the matrix as it stands: it scales one whose largest element lies
// outside these bounds first.
bool unscaled(char uplo, int n, const double* f) {
    const double safmin = dlamch_("S", 1), eps = dlamch_("P", 1);
    const double rmin = std::sqrt(safmin / eps), rmax = std::sqrt(eps / safmin);
    const double anrm = dlansy_("M", &uplo, &n, f, &n, nullptr, 1, 1);
    return anrm > rmin && anrm < rmax;
}

// The first two steps of dsyevd: f reduced to tridiagonal form in a (reflectors in the triangle
// uplo, their factors in tau; a and tau hold n x n and n reals) and the tridiagonal problem
// solved into eig and v. On return v holds the tridiagonal matrix's eigenvectors, which the
// reflectors turn into f's.
int reduce_and_solve(char uplo, int n, const double* f, double* a, double* tau, double* eig,
                     double* v, std::vector<double>& scratch, std::vector<int>& iscratch) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const int nb_query = -1;
    double query = 0;
    int info = 0;
    dsytrd_(&uplo, &n, nullptr, &n, nullptr, nullptr, nullptr, &query, &nb_query, &info, 1);
    const int lwork_trd = std::max(1, static_cast<int>(query));
    const int lwork_edc = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
    const int lwork = std::max(lwork_trd, lwork_edc);
    if (scratch.size() < nn + static_cast<std::size_t>(lwork))
        scratch.resize(nn + static_cast<std::size_t>(lwork));
    if (iscratch.size() < static_cast<std::size_t>(liwork))
        iscratch.resize(static_cast<std::size_t>(liwork));
    double* e = scratch.data();
    double* work = e + nn;
    std::copy_n(f, nn * nn, a);
    dsytrd_(&uplo, &n, a, &n, eig, e, tau, work, &lwork, &info, 1);
    if (info == 0)
        dstedc_("I", &n, eig, e, v, &n, work, &lwork, iscratch.data(), &liwork, &info, 1);
    return info;
}

// The eigenvector columns are formed in fixed blocks of this many from column 0 (the last block
// shorter), each block one serial call of its own. A column's bits then follow from n, the
// reflector blocks and the block it lies in: the same BLAS calls with the same shapes whatever
// the thread count or the columns asked for, so they hold under any BLAS kernel (how a product
// rounds depends on its shape and on the kernel, which chooses blockings of its own).
constexpr int column_block = 128;

// The block size of the reflectors in dsyevd's own back-transformation of n columns, given
// `share` reals of workspace: the blocked step needs n nb plus a fixed table of 65 x 64 for its
// block factor; with less it takes smaller blocks, and with fewer than two reflectors a block
// the unblocked algorithm (returned as 1).
constexpr int block_table = 65 * 64;
int dsyevd_block(char uplo, int n, long long share) {
    const int nb_query = -1;
    double query = 0;
    int info = 0;
    dormtr_("L", &uplo, "N", &n, &n, nullptr, &n, nullptr, nullptr, &n, &query, &nb_query, &info, 1,
            1, 1);
    int nb = std::max(1, static_cast<int>(query) / std::max(1, n));
    if (nb >= 2 && nb < n - 1 && share < static_cast<long long>(n) * nb + block_table)
        nb = static_cast<int>((share - block_table) / n);
    return nb >= 2 ? nb : 1;
}

// The last step of dsyevd on the columns [c0, c0 + m) of v only (c0 a multiple of column_block,
// c0 + m one or n), one column block a call with the workspace that makes it use dsyevd's
// reflector blocks (nb); the blocks shared over the threads, each call on one BLAS thread (the
// small blocked products of this step thread poorly inside BLAS).
int back_transform(char uplo, int n, int nb, const double* a, const double* tau, double* v, int c0,
                   int m, std::vector<double>& scratch) {
    if (m < 1)
        return 0;
    const std::size_t nn = static_cast<std::size_t>(n);
    const int blocks = (m + column_block - 1) / column_block;
    const int threads =
        std::min(blocks, kestro::threads::for_items(static_cast<long long>(n) * m, 256LL * 512));
    const auto lwork_for = [nb](int len) { return len * nb + block_table; };
    // Each thread's workspace on a 64-byte boundary of the first: some kernels round by the
    // alignment of their operands.
    const std::size_t stride =
        (static_cast<std::size_t>(lwork_for(std::min(column_block, m))) + 7) / 8 * 8;
    const std::size_t need = static_cast<std::size_t>(threads) * stride;
    if (scratch.size() < need)
        scratch.resize(need);
    double* work = scratch.data();
    // The reflectors are read, never written (LAPACK's interface takes them as writable).
    double* refl = const_cast<double*>(a);
    double* factors = const_cast<double*>(tau);
    if (threads > 1)
        zarku::zarku_memory_module::refuse_blas_callers_beyond_memory(threads);
    zarku::zarku_threads_module::Serial_blas serial;
    int failed = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : failed)
    for (int b = 0; b < blocks; ++b) {
        const int first = b * column_block, len = std::min(column_block, m - first);
        const int lwork = lwork_for(len);
        int err = 0;
        dormtr_("L", &uplo, "N", &n, &len, refl, &n, factors,
                v + static_cast<std::size_t>(c0 + first) * nn, &n,
                work + static_cast<std::size_t>(omp_get_thread_num()) * stride, &lwork, &err, 1, 1,
                1);
        failed = std::max(failed, err != 0 ? 1 : 0);
    }
    return failed;
}

// syevd_columns on a matrix dsyevd takes unscaled.
int columns_solve(char uplo, int n, const double* f, double* eig, double* v, int c0, int c1,
                  Pending_vectors& pending, std::vector<double>& scratch,
                  std::vector<int>& iscratch, long long lwork) {
    const std::size_t nn = static_cast<std::size_t>(n);
    if (pending.reduced.size() < nn * nn + nn)
        pending.reduced.resize(nn * nn + nn);
    double* a = pending.reduced.data();
    int info = reduce_and_solve(uplo, n, f, a, a + nn * nn, eig, v, scratch, iscratch);
    // The columns asked for, widened to whole blocks.
    c0 = c0 / column_block * column_block;
    if (c1 > c0)
        c1 = std::min(n, (c1 + column_block - 1) / column_block * column_block);
    else
        c1 = c0;
    const int nb = dsyevd_block(uplo, n, back_transform_share(n, lwork));
    if (info == 0)
        info = back_transform(uplo, n, nb, a, a + nn * nn, v, c0, c1 - c0, scratch);
    if (info == 0 && c1 - c0 < n) {
        pending.n = n;
        pending.uplo = uplo;
        pending.block = nb;
        pending.done_first = c0;
        pending.done_end = c1;
    }
    return info;
}

int plain_syevd(char uplo, int n, const double* f, double* eig, double* v,
                std::vector<double>& scratch, std::vector<int>& iscratch, long long lwork_given) {
    const std::size_t nn = static_cast<std::size_t>(n);
    int lwork = static_cast<int>(std::max(lwork_given, syevd_least(n))), liwork = 3 + 5 * n,
        info = 0;
    if (scratch.size() < static_cast<std::size_t>(lwork))
        scratch.resize(static_cast<std::size_t>(lwork));
    if (iscratch.size() < static_cast<std::size_t>(liwork))
        iscratch.resize(static_cast<std::size_t>(liwork));
    if (f != v)
        std::copy_n(f, nn * nn, v);
    dsyevd_("V", &uplo, &n, v, &n, eig, scratch.data(), &lwork, iscratch.data(), &liwork, &info, 1,
            1);
    return info;
}

} // namespace

int syevd_whole(char uplo, int n, const double* f, double* eig, double* v,
                std::vector<double>& scratch, std::vector<int>& iscratch, long long lwork) {
    if (n > 0 && unscaled(uplo, n, f)) {
        // The reflectors kept apart from the steps' workspace, as syevd_columns keeps them.
        thread_local Pending_vectors whole;
        return columns_solve(uplo, n, f, eig, v, 0, n, whole, scratch, iscratch, lwork);
    }
    return plain_syevd(uplo, n, f, eig, v, scratch, iscratch, lwork);
}

int syevd_columns(char uplo, int n, const double* f, double* eig, double* v, int c0, int c1,
                  Pending_vectors& pending, std::vector<double>& scratch,
                  std::vector<int>& iscratch, long long lwork) {
    pending.n = 0;
    if (n < 1)
        return 0;
    c0 = std::clamp(c0, 0, n);
    c1 = std::clamp(c1, c0, n);
    if (!unscaled(uplo, n, f))
        return plain_syevd(uplo, n, f, eig, v, scratch, iscratch, lwork);
    return columns_solve(uplo, n, f, eig, v, c0, c1, pending, scratch, iscratch, lwork);
}

int finish_vectors(Pending_vectors& pending, double* v, std::vector<double>& scratch) {
    const int n = pending.n;
    if (n < 1)
        return 0;
    pending.n = 0;
    const double* a = pending.reduced.data();
    const double* tau = a + static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const int info =
        back_transform(pending.uplo, n, pending.block, a, tau, v, 0, pending.done_first, scratch);
    if (info != 0)
        return info;
    return back_transform(pending.uplo, n, pending.block, a, tau, v, pending.done_end,
                          n - pending.done_end, scratch);
}

} // namespace zarku::linear_algebra
