/*
 * Builds cubic spline tables and evaluates them. Interpolation solves a tridiagonal system for the
 * second derivatives at the knots, while the fit solves normal equations for the knot values and
 * derives the second derivatives from those; both finish in fill. The evaluators lay a Table view
 * over the coefficients and pick the piece that holds t, and the nd versions run the
 * one-dimensional code on one slice per dimension. A table does not store its last knot, so
 * spline_max recovers it from the zero second derivative at the natural end.
 */
#include "kestro/sampling/asm_splines_utilities.h"

#include "kestro/sampling/asm_utilities.h"
#include "lib/lapack.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestro::asm_splines_utilities {

namespace {

// Rows of a table set of nd tables; refuses a size that is not 5 * rows * nd with rows >= 1.
int table_rows(std::span<const double> coef, int nd, const char* routine) {
    // With nd = 0 this is zero, so nd < 1 has to be tested before the remainder is taken. For 60
    // elements and nd = 3 it is 15, which gives 4 rows and hence 5 knots.
    const std::size_t per = 5 * static_cast<std::size_t>(nd);
    if (nd < 1 || coef.size() < per || coef.size() % per != 0)
        asm_utilities::write_error(std::string(routine) +
                                   ": coefficient table size is not a multiple of 5 rows columns");
    return static_cast<int>(coef.size() / per);
}

// A view that does not own its coefficients, so the caller's array must outlive it. Rows k count
// from 1 to m.
struct Table {
    std::span<const double> c;
    int m;
    double x(int k) const { return c[k - 1]; }
    double a(int k) const { return c[m + k - 1]; }
    double b(int k) const { return c[2 * m + k - 1]; }
    double cc(int k) const { return c[3 * m + k - 1]; }
    double d(int k) const { return c[4 * m + k - 1]; }
    double value(int k, double t) const {
        const double dl = t - x(k);
        return ((a(k) * dl + b(k)) * dl + cc(k)) * dl + d(k);
    }
    double der(int k, double t) const {
        const double dl = t - x(k);
        return cc(k) + 2 * b(k) * dl + 3 * a(k) * dl * dl;
    }
    // Integral of piece k from its left knot to dl beyond it. It takes the offset, not t, and is
    // zero at dl = 0, so a difference of two calls gives the integral between two points of one
    // piece.
    double antider(int k, double dl) const {
        return ((a(k) * dl / 4 + b(k) / 3) * dl + cc(k) / 2) * dl * dl + d(k) * dl;
    }
    // The last row whose knot is <= t; t below the first knot takes the first piece.
    int piece(double t) const {
        // Relies on ascending knots. With left knots 0, 1, 2, t = 1 gives piece 2 and t = 5 gives
        // piece 3.
        int k = m;
        while (k > 1 && x(k) > t)
            --k;
        return k;
    }
};

Table table(std::span<const double> coef, const char* routine) {
    return {coef, table_rows(coef, 1, routine)};
}

// Fills a table from knots, knot values and second derivatives.
void fill(std::span<double> coef, std::span<const double> x, std::span<const double> y,
          std::span<const double> mm, double uniform_h = 0) {
    const std::size_t m = x.size() - 1;
    for (std::size_t k = 0; k < m; ++k) {
        // The fit passes its own spacing, because its second derivatives were computed with it and
        // differences of the rounded knots can deviate slightly.
        const double h = uniform_h > 0 ? uniform_h : x[k + 1] - x[k];
        coef[k] = x[k];
        // The second derivative runs linearly from mm[k] to mm[k + 1] over the piece, which fixes
        // a and b. The linear coefficient is then chosen so that the piece reaches y[k + 1] at
        // offset h.
        coef[m + k] = (mm[k + 1] - mm[k]) / (6 * h);
        coef[2 * m + k] = mm[k] / 2;
        coef[3 * m + k] = (y[k + 1] - y[k]) / h - (2 * mm[k] + mm[k + 1]) * h / 6;
        coef[4 * m + k] = y[k];
    }
}

} // namespace

void thomas(std::span<double> x, int n, std::span<double> b, std::span<const double> a,
            std::span<const double> c, std::span<double> d) {
    if (n < 1 || x.size() < static_cast<std::size_t>(n) || b.size() < static_cast<std::size_t>(n) ||
        a.size() < static_cast<std::size_t>(n) || c.size() + 1 < static_cast<std::size_t>(n) ||
        d.size() < static_cast<std::size_t>(n))
        asm_utilities::write_error("thomas: array size mismatch");
    // Takes a multiple of the row above from each row to remove its sub-diagonal element. The
    // order must ascend, since b[i - 1] has to be reduced already. With b = {4, 4}, a[1] = 1, c[0]
    // = 1 and d = {5, 5}, w is 0.25, b[1] and d[1] become 3.75, and back substitution gives x =
    // {1, 1}. No pivot may become zero.
    for (int i = 1; i < n; ++i) {
        const double w = a[i] / b[i - 1];
        b[i] -= w * c[i - 1];
        d[i] -= w * d[i - 1];
    }
    x[n - 1] = d[n - 1] / b[n - 1];
    for (int i = n - 2; i >= 0; --i)
        x[i] = (d[i] - c[i] * x[i + 1]) / b[i];
}

// At each interior knot the second derivatives obey M(i-1) + 4 M(i) + M(i+1) = 6/h² (y(i-1) - 2
// y(i) + y(i+1)), with M zero at both ends. The matrix is therefore 6/h² times the inverse of that
// tridiagonal system times the second-difference matrix D.
void splinematrix(std::span<double> s, int n, double h) {
    if (n < 3 || s.size() != static_cast<std::size_t>(n) * n)
        asm_utilities::write_error("splinematrix: needs n >= 3 and an n x n matrix");
    constexpr double kappa = 1.31695789692482;
    constexpr double sigma = 3.4641016151377673;
    const int m = n - 2;
    // T^-1 of the (4, 1) tridiagonal matrix in closed form, 1-based i, j.
    std::vector<double> tinv(static_cast<std::size_t>(m) * m);
    // For n = 3 the single entry comes out as (7 - 1) / 24 = 0.25, the inverse of the 1 x 1 matrix
    // 4.
    const double den = sigma * std::sinh((n - 1) * kappa);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= m; ++i) {
            const double sign = ((i + j) % 2 == 0) ? 1.0 : -1.0;
            tinv[(j - 1) * m + i - 1] = sign *
                                        (std::cosh((n - 1 - std::abs(i - j)) * kappa) -
                                         std::cosh((n - 1 - i - j) * kappa)) /
                                        den;
        }
    // The loops below add into s and skip its first and last rows, which stay zero and so keep the
    // end second derivatives at zero.
    std::fill(s.begin(), s.end(), 0.0);
    const double f = 6 / (h * h);
    // (T^-1 D)(i, l) with D(k, k) = 1, D(k, k + 1) = -2, D(k, k + 2) = 1.
    for (int i = 1; i <= m; ++i)
        for (int k = 1; k <= m; ++k) {
            const double t = f * tinv[(k - 1) * m + i - 1];
            // Interior equation i belongs to knot i + 1. For n = 3 and h = 1, t is 1.5 and the
            // middle row becomes 1.5, -3, 1.5; knot values 0, 1, 4 then give a second derivative
            // of 3.
            const std::size_t row = i; // row i + 1 of s, 0-based i
            s[static_cast<std::size_t>(k - 1) * n + row] += t;
            s[static_cast<std::size_t>(k) * n + row] -= 2 * t;
            s[static_cast<std::size_t>(k + 1) * n + row] += t;
        }
}

void solve(int n, std::span<const double> a, std::span<const double> b, std::span<double> x) {
    if (n < 1 || a.size() < static_cast<std::size_t>(n) * n ||
        b.size() < static_cast<std::size_t>(n) || x.size() < static_cast<std::size_t>(n))
        asm_utilities::write_error("solve: array size mismatch");
    // dgetrf replaces its matrix by the LU factors, so it works on a copy.
    std::vector<double> lu(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n) * n);
    std::vector<int> ipiv(n);
    int info = 0;
    dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
    // A positive info reports an exactly zero pivot, so a singular matrix stops here before dgetrs
    // would divide by it.
    if (info != 0)
        asm_utilities::write_error_info("dgetrf in solve failed: ", info);
    // dgetrs overwrites the right-hand side with the solution, so b is copied into x first.
    std::copy(b.begin(), b.begin() + n, x.begin());
    const int one = 1;
    dgetrs_("N", &n, &one, lu.data(), &n, ipiv.data(), x.data(), &n, &info, 1);
    if (info != 0)
        asm_utilities::write_error_info("dgetrs in solve failed: ", info);
}

void cubicsplines(std::span<const double> x, std::span<const double> y, std::span<double> coef) {
    const std::size_t n = x.size();
    if (n < 3)
        asm_utilities::write_error("cubicsplines: needs at least 3 points");
    if (y.size() != n || coef.size() != 5 * (n - 1))
        asm_utilities::write_error("cubicsplines: array size mismatch");
    const std::size_t m = n - 2;
    // mm starts at zero and the solve fills just its interior, which leaves both end second
    // derivatives at zero, the natural end condition.
    std::vector<double> h(n - 1), sub(m), diag(m), sup(m), rhs(m), mm(n, 0.0);
    // The knots must be strictly ascending: these widths are divisors here and in fill, and
    // positive ones keep the diagonal large enough for a solve without pivoting.
    for (std::size_t i = 0; i + 1 < n; ++i)
        h[i] = x[i + 1] - x[i];
    for (std::size_t i = 0; i < m; ++i) {
        diag[i] = 2 * (h[i] + h[i + 1]);
        // sub[0] and the last sup would couple to the zero end derivatives, and thomas does not
        // read them.
        sub[i] = h[i];
        sup[i] = h[i + 1];
        // Six times the change of slope across the interior knot. For x = 0, 1, 2 and y = 0, 1, 4
        // the slopes are 1 and 3, so rhs is 12, diag is 4 and the second derivative is 3.
        rhs[i] = 6 * ((y[i + 2] - y[i + 1]) / h[i + 1] - (y[i + 1] - y[i]) / h[i]);
    }
    thomas(std::span<double>(mm).subspan(1, m), static_cast<int>(m), diag, sub, sup, rhs);
    fill(coef, x, y, mm);
}

void cubicsplinesnd(std::span<const double> x, std::span<const double> y, std::span<double> coef) {
    const std::size_t n = x.size();
    if (n < 3)
        asm_utilities::write_error("cubicsplinesnd: needs at least 3 points");
    if (y.empty() || y.size() % n != 0 || coef.size() != 5 * (n - 1) * (y.size() / n))
        asm_utilities::write_error("cubicsplinesnd: array size mismatch");
    const std::size_t nd = y.size() / n, per = 5 * (n - 1);
    std::vector<double> row(n);
    for (std::size_t i = 0; i < nd; ++i) {
        // The components of one point lie side by side in y, so a single dimension is gathered
        // with stride nd.
        for (std::size_t k = 0; k < n; ++k)
            row[k] = y[k * nd + i];
        cubicsplines(x, row, coef.subspan(i * per, per));
    }
}

void cubicsplinesfit(std::span<const double> x, std::span<const double> y, std::span<double> coef) {
    const std::size_t nd = x.size();
    if (nd == 0 || y.size() != nd || coef.empty() || coef.size() % 5 != 0)
        asm_utilities::write_error("cubicsplinesfit: array size mismatch");
    // The size of coef sets the resolution: 20 elements mean 4 pieces and 5 knots.
    const int n = static_cast<int>(coef.size() / 5) + 1;
    double lo = x[0], hi = x[0];
    for (double u : x)
        lo = std::min(lo, u), hi = std::max(hi, u);
    // Written as a negation so that NaN bounds are refused as well; a single point or equal x
    // values also end here.
    if (!(hi > lo))
        asm_utilities::write_error("cubicsplinesfit: data span no interval");
    const double h = (hi - lo) / (n - 1);
    std::vector<double> knots(n), s(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        knots[i] = lo + i * h;
    // lo + (n - 1) * h can miss hi by rounding, so the end knot is set exactly.
    knots[n - 1] = hi;
    // Two knots: the natural spline is the straight line, S stays zero.
    if (n >= 3)
        splinematrix(s, n, h);
    auto S = [&](int i, int l) { return s[static_cast<std::size_t>(l) * n + i]; }; // 0-based
    std::vector<double> bt(static_cast<std::size_t>(n) * nd);                      // B^T, n x ndata
    for (std::size_t k = 0; k < nd; ++k) {
        // The largest x falls on the last knot, which starts no piece, and is moved into the final
        // one. With lo = 0, hi = 4 and 5 knots, x = 4 gives 4, capped to 3 with dl = 1.
        int j = std::min(static_cast<int>(std::floor((x[k] - lo) / h)), n - 2); // 0-based piece
        if (j < 0)
            j = 0;
        const double dl = x[k] - knots[j];
        // The spline is linear in its knot values, so this row holds the weight of each knot value
        // in the spline at x[k]. The S terms carry the influence through the second derivatives;
        // the two additions after the loop are the straight-line part between knots j and j + 1.
        double* row = &bt[k * n];
        for (int l = 0; l < n; ++l)
            row[l] = dl * dl * dl / (6 * h) * (S(j + 1, l) - S(j, l)) + S(j, l) * dl * dl / 2 -
                     (h * dl / 6) * (2 * S(j, l) + S(j + 1, l));
        row[j] += 1 - dl / h;
        row[j + 1] += dl / h;
    }
    // Normal equations of the least-squares problem: B^T B times the knot values equals B^T y. The
    // data need at least as many distinct x values as there are knots, or the knot values are not
    // determined.
    std::vector<double> btb(static_cast<std::size_t>(n) * n, 0.0), btv(n, 0.0), yk(n);
    for (std::size_t k = 0; k < nd; ++k) {
        const double* row = &bt[k * n];
        for (int l = 0; l < n; ++l) {
            btv[l] += row[l] * y[k];
            for (int i = 0; i < n; ++i)
                btb[static_cast<std::size_t>(l) * n + i] += row[i] * row[l];
        }
    }
    solve(n, btb, btv, yk);
    std::vector<double> mm(n, 0.0);
    // The first and last rows of S are zero, so the fitted spline has natural ends too.
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < n; ++l)
            mm[i] += S(i, l) * yk[l];
    fill(coef, knots, yk, mm, h);
}

void cubicsplinesfitnd(std::span<const double> x, std::span<const double> y,
                       std::span<double> coef) {
    const std::size_t np = x.size();
    if (np == 0 || y.empty() || y.size() % np != 0)
        asm_utilities::write_error("cubicsplinesfitnd: array size mismatch");
    const std::size_t nd = y.size() / np;
    const int m = table_rows(coef, static_cast<int>(nd), "cubicsplinesfitnd");
    const std::size_t per = 5 * static_cast<std::size_t>(m);
    std::vector<double> row(np);
    // Each dimension is fitted over the same x with the same number of rows, so all the tables
    // share their knots.
    for (std::size_t i = 0; i < nd; ++i) {
        for (std::size_t k = 0; k < np; ++k)
            row[k] = y[k * nd + i];
        cubicsplinesfit(x, row, coef.subspan(i * per, per));
    }
}

double spline_min(std::span<const double> coef) {
    return table(coef, "spline_min").x(1);
}

double spline_max(std::span<const double> coef) {
    const Table t = table(coef, "spline_max");
    const int m = t.m;
    // The second derivative 6a d + 2b vanishes at the natural right end, so the last piece has
    // width -b / (3a). With a = -0.5, b = 1.5 and left knot 1 the width is 1 and the end 2.
    if (t.a(m) != 0)
        return t.x(m) - t.b(m) / (3 * t.a(m));
    // A straight last piece says nothing about its width, so the width of the piece before it is
    // used, as fits uniform knots; with one piece there is none to borrow.
    if (m < 2)
        asm_utilities::write_error("spline_max: a single straight piece has no last knot");
    return 2 * t.x(m) - t.x(m - 1);
}

double spline_der(double t, std::span<const double> coef) {
    const Table tb = table(coef, "spline_der");
    return tb.der(tb.piece(t), t);
}

// Beyond either end the value follows the tangent at the end knot, so value and slope stay
// continuous there.
double spline_value(double t, std::span<const double> coef) {
    const Table tb = table(coef, "spline_value");
    if (t < tb.x(1))
        return tb.d(1) + tb.cc(1) * (t - tb.x(1));
    // A single straight piece is its own tangent line.
    if (tb.m == 1 && tb.a(1) == 0)
        return tb.value(1, t);
    const double xmax = spline_max(coef);
    if (t > xmax)
        return tb.value(tb.m, xmax) + tb.der(tb.m, xmax) * (t - xmax);
    return tb.value(tb.piece(t), t);
}

double spline_integrate(double t1, double t2, std::span<const double> coef) {
    const Table tb = table(coef, "spline_integrate");
    if (t1 > t2)
        asm_utilities::write_error("spline_integrate: t1 > t2");
    const int i = tb.piece(t1), e = tb.piece(t2);
    // Within one piece a single difference is enough; the split below would count piece i to its
    // right knot.
    if (i == e)
        return tb.antider(i, t2 - tb.x(i)) - tb.antider(i, t1 - tb.x(i));
    // Adds the rest of the first piece, the whole pieces between and the start of the last. With
    // left knots 0, 1, 2 and limits 0.5 and 2.5, that is 0.5 to 1, 1 to 2 and 2 to 2.5. Full
    // widths are taken just for pieces before e, so the unstored last knot is not needed.
    double sum = tb.antider(i, tb.x(i + 1) - tb.x(i)) - tb.antider(i, t1 - tb.x(i));
    for (int k = i + 1; k < e; ++k)
        sum += tb.antider(k, tb.x(k + 1) - tb.x(k));
    return sum + tb.antider(e, t2 - tb.x(e));
}

void spline_value_nd(std::span<double> v, double t, std::span<const double> coef) {
    // The length of v is the number of dimensions; an empty v is refused by table_rows.
    const int m = table_rows(coef, static_cast<int>(v.size()), "spline_value_nd");
    const std::size_t per = 5 * static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = spline_value(t, coef.subspan(i * per, per));
}

void spline_der_nd(std::span<double> v, double t, std::span<const double> coef) {
    const int m = table_rows(coef, static_cast<int>(v.size()), "spline_der_nd");
    const std::size_t per = 5 * static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = spline_der(t, coef.subspan(i * per, per));
}

double spline_grad_mod_nd(double t, std::span<const double> coef, int nd) {
    // A negative nd would convert to an enormous size, so the vector stays empty until the check
    // below ends the run.
    std::vector<double> v(nd > 0 ? nd : 0);
    if (nd < 1)
        asm_utilities::write_error("spline_grad_mod_nd: nd < 1");
    spline_der_nd(v, t, coef);
    double s = 0;
    for (double d : v)
        s += d * d;
    // The Euclidean length of the curve's derivative vector, that is, its speed with respect to t.
    return std::sqrt(s);
}

} // namespace kestro::asm_splines_utilities
