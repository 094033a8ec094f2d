/*
 * Computes overlap integrals between Slater-type orbitals on two atoms and, on request, their
 * derivatives. sto_overlap gets one integral in elliptic coordinates xi and eta: it expands the
 * orbital product into a polynomial and weights the coefficients with products of the
 * one-dimensional integrals from se_gabintg. Those products stay in an Sab_cache, so a call with
 * refresh 0 must follow a refreshing call for the same n values, exponents and distance. For an
 * atom pair, overlap_block applies the cut-off and puts the atom with more orbitals first;
 * ordered_block then fills the block in a frame along the bond and rotates it to the molecular
 * axes.
 */
#include "sebomd/se_overlap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_deriv_qm_analyt.h"

namespace kestro::sebomd {
namespace {

// Coefficients of x^(l - m - 2k) in sqrt((l - m)! / (l + m)!) P_l^m(x) / (1 - x^2)^(m / 2).
constexpr double cterm[5][5][3] = {
    {{1.0, 0, 0}},
    {{1.0, 0, 0}, {0.707106781187, 0, 0}},
    {{1.5, -0.5, 0}, {1.224744871392, 0, 0}, {0.612372435696, 0, 0}},
    {{2.5, -1.5, 0},
     {2.165063509461, -0.433012701892, 0},
     {1.369306393763, 0, 0},
     {0.559016994375, 0, 0}},
    {{4.375, -3.75, 0.375},
     {3.913118960625, -1.677050983125, 0},
     {2.766992952647, -0.395284707521, 0},
     {1.479019945775, 0, 0},
     {0.522912516584, 0, 0}},
};

// Pascal's triangle up to n = 15, built at compile time: c[4][2] = c[3][1] + c[3][2] = 3 + 3 = 6.
// The inner loop does not run for n = 0, so row n - 1 is not touched there.
constexpr auto binom = [] {
    std::array<std::array<double, 16>, 16> c{};
    for (int n = 0; n < 16; ++n) {
        c[n][0] = 1;
        for (int k = 1; k <= n; ++k)
            c[n][k] = c[n - 1][k - 1] + (k < n ? c[n - 1][k] : 0.0);
    }
    return c;
}();

constexpr double factorial(int k) {
    double f = 1;
    for (int i = 2; i <= k; ++i)
        f *= i;
    return f;
}

// B_k(0) and the series coefficients of B_k: 2 / ((k + j + 1) j!) for even k + j.
constexpr auto bterm0 = [] {
    std::array<double, 16> b{};
    for (int k = 0; k < 16; k += 2)
        b[k] = 2.0 / (k + 1);
    return b;
}();
// Entries with odd k + j stay zero, because an odd power integrates to zero over -1 to 1. For k =
// 0 and j = 2 the entry is 2 / (3 * 2!) = 1/3.
constexpr auto bfactr = [] {
    std::array<std::array<double, 16>, 16> b{};
    for (int k = 0; k < 16; ++k)
        for (int j = 0; j < 16; ++j)
            if ((k + j) % 2 == 0)
                b[k][j] = 2.0 / ((k + j + 1) * factorial(j));
    return b;
}();

// sqrtl is indexed by the two l values and sqrtf by the two n values, so neither may exceed 7. For
// example sqrtf[1][2] = sqrt(2! * 4!) = sqrt(48).
struct Root_tables {
    double sqrtl[8][8], sqrtf[8][8];
};
const Root_tables& roots() {
    static const Root_tables t = [] {
        Root_tables r{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                r.sqrtl[i][j] = std::sqrt((2.0 * i + 1) * (2.0 * j + 1));
                r.sqrtf[i][j] = std::sqrt(factorial(2 * i) * factorial(2 * j));
            }
        return r;
    }();
    return t;
}

// Number of series terms of B_k for |beta| in the series window.
int series_terms(double ab) {
    // The result is the highest power of beta that gets summed, so 15 is the ceiling: pw and the
    // rows of bfactr hold 16 entries.
    return ab > 2 ? 15 : ab > 1 ? 12 : ab > 0.5 ? 7 : 6;
}

using Poly = double[16][16]; // coefficient of xi^a eta^b at [a][b]

// Entries above degree d keep stale values. That works because the multipliers and the final sum
// read no further than the current degree.
void clear(Poly q, int d) {
    for (int a = 0; a <= d; ++a)
        for (int b = 0; b <= d; ++b)
            q[a][b] = 0;
}

// p (degree d in xi and eta) times (xi + s eta)^e, or times (1 + s xi eta)^e when cross, into q.
void times_binomial(const Poly p, int d, int e, double s, bool cross, Poly q) {
    // q is cleared before p is read, so the two must be different arrays; sto_overlap alternates
    // between x and y for that reason.
    clear(q, d + e);
    for (int a = 0; a <= d; ++a)
        for (int b = 0; b <= d; ++b) {
            const double v = p[a][b];
            if (v == 0)
                continue;
            double sign = 1;
            for (int i = 0; i <= e; ++i) {
                // With e = 2 and s = -1, the plain form (xi - eta)^2 adds 1, -2, 1 at xi^2, xi
                // eta, eta^2; the cross form (1 - xi eta)^2 adds 1, -2, 1 at [0][0], [1][1],
                // [2][2].
                q[a + (cross ? i : e - i)][b + i] += binom[e][i] * sign * v;
                sign *= s;
            }
        }
}

// p times ((xi^2 - 1)(1 - eta^2))^m.
void times_sine(const Poly p, int d, int m, Poly q) {
    clear(q, d + 2 * m);
    for (int a = 0; a <= d; ++a)
        for (int b = 0; b <= d; ++b) {
            const double v = p[a][b];
            if (v == 0)
                continue;
            for (int i = 0; i <= m; ++i)
                for (int j = 0; j <= m; ++j) {
                    // The m - i part is the sign from (xi^2 - 1)^m and the j part that from (1 -
                    // eta^2)^m. For m = 1 the four terms are xi^2, -xi^2 eta^2, -1 and eta^2.
                    const double sign = ((m - i) + j) % 2 == 0 ? 1.0 : -1.0;
                    q[a + 2 * i][b + 2 * j] += binom[m][i] * binom[m][j] * sign * v;
                }
        }
}

} // namespace

// a[k] is the integral of x^k exp(-alpha x) from 1 to infinity and b[k] that of x^k exp(-beta x)
// from -1 to 1, for k = 0 to n. alpha must be positive, since the recursion divides by it, and n
// at most 15, the last row of the tables. da and db, the derivatives by alpha and beta, may be
// null independently.
void se_gabintg(int n, double alpha, double beta, double* a, double* b, double* da, double* db) {
    const double e = std::exp(-alpha);
    a[0] = e / alpha;
    for (int k = 1; k <= n; ++k)
        a[k] = (k * a[k - 1] + e) / alpha;
    if (da != nullptr) {
        da[0] = -e / alpha - e / (alpha * alpha);
        for (int k = 1; k <= n; ++k)
            da[k] = k * da[k - 1] / alpha - k * a[k - 1] / (alpha * alpha) + da[0];
    }
    // The upward recursion for b divides by beta and subtracts nearly equal numbers when beta is
    // small, so it serves only above 3. Below that the power series is summed, and next to zero
    // the integrals at beta = 0 are taken directly. The sign of beta matters only inside the
    // formulas, not for the choice.
    const double ab = std::abs(beta);
    if (ab < 1e-6) {
        for (int k = 0; k <= n; ++k) {
            b[k] = bterm0[static_cast<std::size_t>(k)];
            if (db != nullptr)
                db[k] = 0;
        }
    } else if (ab > 3) {
        const double ep = std::exp(beta), em = std::exp(-beta);
        b[0] = (ep - em) / beta;
        for (int k = 1; k <= n; ++k)
            b[k] = (k * b[k - 1] + (k % 2 == 0 ? ep : -ep) - em) / beta;
        if (db != nullptr) {
            db[0] = (ep + em) / beta - b[0] / beta;
            for (int k = 1; k <= n; ++k)
                db[k] = (k * db[k - 1] + (k % 2 == 0 ? ep : -ep) + em) / beta - b[k] / beta;
        }
    } else {
        const int terms = series_terms(ab);
        double pw[16];
        pw[0] = 1;
        for (int j = 1; j <= terms; ++j)
            pw[j] = pw[j - 1] * -beta;
        for (int k = 0; k <= n; ++k) {
            const auto& f = bfactr[static_cast<std::size_t>(k)];
            double s = 0, ds = 0;
            for (int j = 0; j <= terms; ++j)
                s += f[static_cast<std::size_t>(j)] * pw[j];
            b[k] = s;
            if (db != nullptr) {
                // Term by term, the derivative of (-beta)^j is -j (-beta)^(j - 1), which is why
                // the sum runs from j = 1 and subtracts.
                for (int j = 1; j <= terms; ++j)
                    ds -= j * f[static_cast<std::size_t>(j)] * pw[j - 1];
                db[k] = ds;
            }
        }
    }
}

void se_abintg(int n, double alpha, double beta, double* a, double* b) {
    se_gabintg(n, alpha, beta, a, b, nullptr, nullptr);
}

// Overlap of two orbitals whose z axes point at each other. rpow must be R^(n1 + n2 + 1) in the
// unit of R, since the derivative relies on that power, and c1 and c2 are taken as independent of
// R. Each l must not exceed its n, or the exponents e1 and e2 below could turn negative. ds, when
// given, receives the derivative with respect to R.
double sto_overlap(Sab_cache& c, int n1, int l1, double z1, double c1, int n2, int l2, double z2,
                   double c2, int refresh, int m, double R, double rpow, double* ds) {
    m = std::abs(m);
    const int nn = n1 + n2;
    if (refresh != 0) {
        c.rplus = 0.5 * (z1 + z2) * R;
        c.rminus = 0.5 * (z1 - z2) * R;
    }
    // Two n = 1 orbitals with practically equal exponents have a closed form. As z1^3 * rpow is
    // then p^3, the result is exp(-p) (1 + p + p^2 / 3); p = 1 gives about 0.858. c1 and c2 do not
    // enter, and abterm is not filled on this path.
    if (n1 == 1 && n2 == 1 && std::abs(c.rminus) < 1e-6) {
        const double p = c.rplus, e = std::exp(-p);
        const double f = (p + 1) / (p * p * p) + 1 / (3 * p);
        const double s = f * e * z1 * z1 * z1 * rpow;
        if (ds != nullptr) {
            const double df = -1 / (3 * p * p) - 2 / (p * p * p) - 3 / (p * p * p * p);
            *ds = z1 * z1 * z1 * rpow * e * (df - f) * 0.5 * (z1 + z2) + 3 * s / R;
        }
        return s;
    }
    // The derivative products are stored even when ds is null, so a later call with refresh 0 may
    // still ask for a derivative. hp and hm are the R-derivatives of rplus and rminus, applied by
    // the chain rule.
    if (refresh != 0) {
        double a[16], b[16], da[16], db[16];
        se_gabintg(nn, c.rplus, c.rminus, a, b, da, db);
        const double hp = 0.5 * (z1 + z2), hm = 0.5 * (z1 - z2);
        for (int i = 0; i <= nn; ++i)
            for (int j = 0; j <= nn; ++j) {
                c.abterm[static_cast<std::size_t>(i * 16 + j)] = a[i] * b[j];
                c.dabterm[static_cast<std::size_t>(i * 16 + j)] =
                    da[i] * b[j] * hp + a[i] * db[j] * hm;
            }
    }
    // The polynomial in xi and eta of every (k1, k2) term, weighted, summed into w.
    Poly w = {}, x, y;
    for (int k1 = 0; 2 * k1 <= l1 - m; ++k1)
        for (int k2 = 0; 2 * k2 <= l2 - m; ++k2) {
            const double coef = cterm[l1][m][k1] * cterm[l2][m][k2];
            x[0][0] = 1;
            int d = 0;
            // The cosine at centre 1 is (1 + xi eta) / (xi + eta), so its power f1 moves f1
            // factors out of (xi + eta)^(n1 - m) and leaves e1. Centre 2 is the same with eta
            // negated. The degrees e1 + f1 + e2 + f2 + 2m add up to n1 + n2 for every k1 and k2,
            // so w needs no entry beyond nn.
            const int e1 = n1 - l1 + 2 * k1, f1 = l1 - m - 2 * k1;
            const int e2 = n2 - l2 + 2 * k2, f2 = l2 - m - 2 * k2;
            times_binomial(x, d, e1, 1.0, false, y);
            d += e1;
            times_binomial(y, d, f1, 1.0, true, x);
            d += f1;
            times_binomial(x, d, e2, -1.0, false, y);
            d += e2;
            times_binomial(y, d, f2, -1.0, true, x);
            d += f2;
            times_sine(x, d, m, y);
            d += 2 * m;
            for (int a = 0; a <= d; ++a)
                for (int b = 0; b <= d; ++b)
                    w[a][b] += coef * y[a][b];
        }
    double sum = 0, dsum = 0;
    for (int a = 0; a <= nn; ++a)
        for (int b = 0; b <= nn; ++b) {
            const double v = w[a][b];
            if (v == 0)
                continue;
            sum += v * c.abterm[static_cast<std::size_t>(a * 16 + b)];
            dsum += v * c.dabterm[static_cast<std::size_t>(a * 16 + b)];
        }
    const Root_tables& r = roots();
    const double scale = c1 * c2 * rpow * r.sqrtl[l1][l2] / r.sqrtf[n1][n2];
    const double s = scale * sum;
    // Product rule: rpow, being R^(nn + 1), contributes (nn + 1) s / R, and the cached integrals
    // contribute the rest.
    if (ds != nullptr)
        *ds = (nn + 1) * s / R + scale * dsum;
    return s;
}

namespace {
// Shared by se_sab, se_sab_d and se_gfctsab: a refresh by one of them replaces what a refresh 0
// call of another would reuse. Calls must therefore not interleave between pairs or run
// concurrently. ordered_block keeps a cache of its own.
Sab_cache process_cache;
}

double se_sab(int n1, int l1, double z1, double c1, int n2, int l2, double z2, double c2,
              int refresh, int m, double R, double rpow) {
    return sto_overlap(process_cache, n1, l1, z1, c1, n2, l2, z2, c2, refresh, m, R, rpow);
}

double se_sab_d(int n1, double z1, double c1, int n2, int l2, double z2, double c2, int refresh,
                int m, double R, double rpow) {
    return sto_overlap(process_cache, n1, 2, z1, c1, n2, l2, z2, c2, refresh, m, R, rpow);
}

void se_gfctsab(int n1, int l1, double z1, double c1, int n2, int l2, double z2, double c2,
                int recompute, int m, double R, double rpow, double& s, double& ds) {
    s = sto_overlap(process_cache, n1, l1, z1, c1, n2, l2, z2, c2, recompute, m, R, rpow, &ds);
}

// ---------------------------------------------------------------------------------------------
// Frames and orbital rotation.

namespace {

// Frame rows x', y', z' (row[a][X]) of the pair and their derivatives with respect to the
// second position's X (drow[X][a][Y]); z' from the first position to the second.
struct Rows {
    double r[3][3];
    double dr[3][3][3];
};

// The vector is p2 - p1, so derivatives with respect to its components are also those with respect
// to the second position.
Rows frame_rows(const double* p1, const double* p2) {
    const double v[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    const Pair_frame f = pair_frame(v);
    Rows out{};
    constexpr int from[3] = {1, 2, 0}; // x', y' the perpendicular rows, z' along v
    for (int a = 0; a < 3; ++a)
        for (int x = 0; x < 3; ++x) {
            out.r[a][x] = f.t[from[a]][x];
            for (int c = 0; c < 3; ++c)
                out.dr[c][a][x] = f.dt[c][from[a]][x];
        }
    return out;
}

// The local axis a runs fastest, so each group of three holds one molecular axis.
void store_frame(const double r[3][3], std::span<double, 9> f) {
    for (int a = 0; a < 3; ++a)
        for (int x = 0; x < 3; ++x)
            f[static_cast<std::size_t>(3 * x + a)] = r[a][x];
}

// 1/sqrt(6) and 1/sqrt(2) to full precision: the block is then an orthogonal transformation, so
// the overlaps do not depend on the choice of the axes perpendicular to the bond.
constexpr double c6 = 0.4082482904638631;
constexpr double c2 = 0.7071067811865476;

// The d block of T, each entry a sum of products r_ab r_cd of frame entries; prod(a, b, c, d)
// gives that product (or its derivative), 1-based indices.
template <class Prod> void d_block(const Prod& pr, std::span<double, 81> t) {
    // k is the orbital in the bond frame and mu the one in the molecular frame. Orbitals 5 to 9
    // are z^2, xz, yz, x^2 - y^2 and xy.
    const auto T = [&](int k, int mu) -> double& {
        return t[static_cast<std::size_t>(9 * (mu - 1) + k - 1)];
    };
    const double aa = 3 * c6 * c6, ab2 = 2 * c6 * c2, ab3 = 3 * c6 * c2, ab6 = 6 * c6 * c2;
    const double bb = c2 * c2, bb2 = 2 * c2 * c2, ab = c6 * c2;
    // When the bond frame equals the molecular one the block must be the unit matrix: here aa =
    // 3/6 = 0.5 and the bracket is 2, giving 1.
    T(5, 5) = aa * (2 * pr(3, 3, 3, 3) - pr(1, 3, 1, 3) - pr(2, 3, 2, 3));
    T(6, 5) = ab6 * pr(1, 3, 3, 3);
    T(7, 5) = ab6 * pr(2, 3, 3, 3);
    T(8, 5) = ab3 * (pr(1, 3, 1, 3) - pr(2, 3, 2, 3));
    T(9, 5) = ab6 * pr(1, 3, 2, 3);
    // Columns xz, yz, xy share one form with the molecular axes (c, d).
    const int cols[3][3] = {{6, 1, 3}, {7, 2, 3}, {9, 1, 2}};
    for (const auto& col : cols) {
        const int mu = col[0], c = col[1], d = col[2];
        T(5, mu) = ab2 * (2 * pr(3, c, 3, d) - pr(1, c, 1, d) - pr(2, c, 2, d));
        T(6, mu) = bb2 * (pr(1, c, 3, d) + pr(1, d, 3, c));
        T(7, mu) = bb2 * (pr(2, c, 3, d) + pr(2, d, 3, c));
        T(8, mu) = bb2 * (pr(1, c, 1, d) - pr(2, c, 2, d));
        T(9, mu) = bb2 * (pr(1, c, 2, d) + pr(1, d, 2, c));
    }
    T(5, 8) = ab * (2 * (pr(3, 1, 3, 1) - pr(3, 2, 3, 2)) - (pr(1, 1, 1, 1) - pr(1, 2, 1, 2)) -
                    (pr(2, 1, 2, 1) - pr(2, 2, 2, 2)));
    T(6, 8) = bb2 * (pr(1, 1, 3, 1) - pr(1, 2, 3, 2));
    T(7, 8) = bb2 * (pr(2, 1, 3, 1) - pr(2, 2, 3, 2));
    T(8, 8) = bb * ((pr(1, 1, 1, 1) - pr(1, 2, 1, 2)) - (pr(2, 1, 2, 1) - pr(2, 2, 2, 2)));
    T(9, 8) = bb2 * (pr(1, 1, 2, 1) - pr(1, 2, 2, 2));
}

void p_block(const double r[3][3], std::span<double, 81> t) {
    for (int a = 0; a < 3; ++a)
        for (int x = 0; x < 3; ++x)
            t[static_cast<std::size_t>(9 * (1 + x) + 1 + a)] = r[a][x];
}

// Entries that couple different shells are not written, so a caller that reads the whole matrix
// must zero it first. The p block is filled even when norbs is 1.
void fill_rotation(const double r[3][3], int norbs, std::span<double, 81> t) {
    t[0] = 1;
    p_block(r, t);
    if (norbs > 4)
        d_block([&](int a, int b, int c, int d) { return r[a - 1][b - 1] * r[c - 1][d - 1]; }, t);
}

void fill_rotation_derivative(const double r[3][3], const double dr[3][3], int norbs,
                              std::span<double, 81> dt) {
    dt[0] = 0;
    p_block(dr, dt);
    // Every entry of the d block is linear in the products, so handing d_block the derivative of
    // each product gives the derivative of the entry.
    if (norbs > 4)
        d_block(
            [&](int a, int b, int c, int d) {
                return dr[a - 1][b - 1] * r[c - 1][d - 1] + r[a - 1][b - 1] * dr[c - 1][d - 1];
            },
            dt);
}

// The frame derivatives with respect to the selected position (which = 1: the second).
void selected_derivatives(Rows& f, int which) {
    // The frame depends on the difference of the positions alone, so moving the first atom has the
    // opposite effect of moving the second.
    if (which == 1)
        return;
    for (auto& m : f.dr)
        for (auto& row : m)
            for (double& v : row)
                v = -v;
}

} // namespace

void se_rmatrx(const double* p1, const double* p2, double, std::span<double, 9> f) {
    store_frame(frame_rows(p1, p2).r, f);
}

void se_grmatrx(const double* p1, const double* p2, double, std::span<double, 9> f,
                std::span<double, 9> dfx, std::span<double, 9> dfy, std::span<double, 9> dfz,
                int which) {
    Rows rows = frame_rows(p1, p2);
    selected_derivatives(rows, which);
    store_frame(rows.r, f);
    store_frame(rows.dr[0], dfx);
    store_frame(rows.dr[1], dfy);
    store_frame(rows.dr[2], dfz);
}

void se_rtrans(const double* p1, const double* p2, double, int norbs, std::span<double, 81> t) {
    fill_rotation(frame_rows(p1, p2).r, norbs, t);
}

void se_grtrans(const double* p1, const double* p2, double, int norbs, std::span<double, 81> t,
                std::span<double, 81> dtx, std::span<double, 81> dty, std::span<double, 81> dtz,
                int which) {
    Rows rows = frame_rows(p1, p2);
    selected_derivatives(rows, which);
    fill_rotation(rows.r, norbs, t);
    fill_rotation_derivative(rows.r, rows.dr[0], norbs, dtx);
    fill_rotation_derivative(rows.r, rows.dr[1], norbs, dty);
    fill_rotation_derivative(rows.r, rows.dr[2], norbs, dtz);
}

// ---------------------------------------------------------------------------------------------
// The overlap block.

namespace {

constexpr int shell_of(int orbital) { // 1-based orbital
    return orbital == 1 ? 0 : orbital <= 4 ? 1 : 2;
}
constexpr int shell_first[3] = {1, 2, 5}, shell_size[3] = {1, 3, 5};

int shells(int norbs) {
    return norbs >= 9 ? 3 : norbs >= 4 ? 2 : 1;
}

// Smallest exponent sum times R decides the cut-off, in the caller's order; j's d exponent
// enters as soon as j has p orbitals.
bool beyond_cutoff(const Sto_atom& i, const Sto_atom& j, double R) {
    const int si = shells(i.norbs), sj = shells(j.norbs);
    double low = i.zeta[0] + j.zeta[0];
    for (int a = 0; a < si; ++a)
        for (int b = 0; b < sj; ++b)
            low = std::min(low, i.zeta[a] + j.zeta[b]);
    // zeta[2] of j is read here even when j has just s and p orbitals, so it must hold a value; a
    // small one lengthens the cut-off.
    if (sj >= 2)
        low = std::min(low, i.zeta[0] + j.zeta[2]);
    // With a smallest exponent sum of 2.0 the block is dropped beyond R = 12.5, in the unit of the
    // coordinates, not in bohr.
    return low * R > 25.0;
}

struct Local_entry {
    int k, q; // local orbitals of atom 1 and 2, 1-based
    double v, dv;
};

// Overlap block with atom 1 having at least as many orbitals as atom 2: s1(mu, nu) at
// 9 * (nu - 1) + mu - 1 and, when d is given, its derivatives with respect to atom 1's x, y, z.
void ordered_block(const Sto_atom& a1, const Sto_atom& a2, double R, double* s1, double (*d)[81]) {
    const int n1 = a1.norbs, n2 = a2.norbs;
    // R must be the distance between the two xyz positions and greater than zero: the frame comes
    // from the positions, while the integrals and the direction u use R.
    const double Rb = R / se_bohr;
    const int q1 = a1.nqn, q2 = a2.nqn;
    double rpow = 1;
    for (int k = 0; k < q1 + q2 + 1; ++k)
        rpow *= Rb;
    const bool want = d != nullptr;
    Sab_cache cache;
    // L(a, b, m) in the common frame and its R-derivative (bohr).
    double L[3][3][3] = {}, dL[3][3][3] = {};
    const auto eval = [&](int a, int b, int m, int refresh) {
        double ds = 0;
        const double s =
            sto_overlap(cache, q1, a, a1.zeta[a], se_ovraux(a + 1, a1.z), q2, b, a2.zeta[b],
                        se_ovraux(b + 1, a2.z), refresh, m, Rb, rpow, want ? &ds : nullptr);
        // sto_overlap points atom 2's z axis back at atom 1. Turning it to the common z'
        // multiplies the overlap by (-1)^(b + m): -1 for b = 1, m = 0 and +1 for b = 1, m = 1.
        const double sign = (b + m) % 2 == 0 ? 1.0 : -1.0;
        L[a][b][m] = sign * s;
        dL[a][b][m] = sign * ds;
    };
    // Equal z is taken to mean equal exponents, quantum numbers and orbital counts; the mirrored
    // integrals below depend on it.
    const bool same = a1.z == a2.z;
    // The order of the calls matters: for each shell pair the first m refreshes the cache and the
    // other m values reuse it, so no other pair may come in between.
    eval(0, 0, 0, 1);
    if (n1 > 1)
        eval(1, 0, 0, 1);
    if (n1 > 4)
        eval(2, 0, 0, 1);
    if (n2 > 1) {
        if (n1 > 4) {
            eval(2, 1, 1, 1);
            eval(2, 1, 0, 0);
        }
        if (!same)
            eval(0, 1, 0, 1);
    }
    if (n2 > 4 && !same) {
        eval(0, 2, 0, 1);
        eval(1, 2, 1, 1);
        eval(1, 2, 0, 0);
    }
    if (n2 > 1) {
        eval(1, 1, 1, 1);
        eval(1, 1, 0, 0);
    }
    if (n2 > 4) {
        eval(2, 2, 0, 1);
        eval(2, 2, 1, 0);
        eval(2, 2, 2, 0);
    }
    if (same) {
        // Mirror images: parity (-1)^(la + lb) under the exchange of the two centres.
        const auto mirror = [&](int a, int b, int m, double sign) {
            L[a][b][m] = sign * L[b][a][m];
            dL[a][b][m] = sign * dL[b][a][m];
        };
        if (n2 > 1)
            mirror(0, 1, 0, -1);
        if (n2 > 4) {
            mirror(0, 2, 0, 1);
            mirror(1, 2, 0, -1);
            mirror(1, 2, 1, -1);
        }
    }
    // The non-zero local block.
    Local_entry e[19];
    // At most 3 + 4 + 3 + 9 = 19 entries arise, when both atoms have d orbitals; this fixes the
    // size of e. Orbitals along the bond with different m, or with the same m but different
    // orientation, do not overlap and are left out.
    int ne = 0;
    const auto add = [&](int k, int q, int a, int b, int m) {
        e[ne++] = {k, q, L[a][b][m], dL[a][b][m]};
    };
    add(1, 1, 0, 0, 0);
    if (n1 > 1)
        add(4, 1, 1, 0, 0);
    if (n1 > 4)
        add(5, 1, 2, 0, 0);
    if (n2 > 1) {
        add(1, 4, 0, 1, 0);
        add(4, 4, 1, 1, 0);
        add(2, 2, 1, 1, 1);
        add(3, 3, 1, 1, 1);
        if (n1 > 4) {
            add(5, 4, 2, 1, 0);
            add(6, 2, 2, 1, 1);
            add(7, 3, 2, 1, 1);
        }
    }
    if (n2 > 4) {
        add(1, 5, 0, 2, 0);
        add(4, 5, 1, 2, 0);
        add(2, 6, 1, 2, 1);
        add(3, 7, 1, 2, 1);
        add(5, 5, 2, 2, 0);
        add(6, 6, 2, 2, 1);
        add(7, 7, 2, 2, 1);
        add(8, 8, 2, 2, 2);
        add(9, 9, 2, 2, 2);
    }
    // dR_b / dx_1 = (x_1 - x_2) / (R bohr).
    double u[3];
    for (int c = 0; c < 3; ++c)
        u[c] = (a1.xyz[c] - a2.xyz[c]) / (R * se_bohr);
    // Two s orbitals do not change under rotation, so the frame is skipped and just the first
    // element is written.
    if (n1 == 1 && n2 == 1) {
        s1[0] = L[0][0][0];
        if (want)
            for (int c = 0; c < 3; ++c)
                d[c][0] = dL[0][0][0] * u[c];
        return;
    }
    // Atom 1 has at least as many orbitals, so one matrix built for n1 serves both atoms. The
    // final 0 asks for derivatives with respect to the first position.
    std::array<double, 81> t{}, dt[3] = {};
    if (want)
        se_grtrans(a1.xyz, a2.xyz, R, n1, t, dt[0], dt[1], dt[2], 0);
    else
        se_rtrans(a1.xyz, a2.xyz, R, n1, t);
    const auto T = [&](int k, int mu) { return t[static_cast<std::size_t>(9 * (mu - 1) + k - 1)]; };
    const auto DT = [&](int c, int k, int mu) {
        return dt[c][static_cast<std::size_t>(9 * (mu - 1) + k - 1)];
    };
    for (int nu = 1; nu <= n2; ++nu)
        for (int mu = 1; mu <= n1; ++mu) {
            s1[9 * (nu - 1) + mu - 1] = 0;
            if (want)
                for (int c = 0; c < 3; ++c)
                    d[c][9 * (nu - 1) + mu - 1] = 0;
        }
    // Each local entry spreads over its whole shell pair, adding T(k, mu) v T(q, nu); a p-p entry
    // reaches 9 elements. The derivative has three parts: the turning of atom 1's orbitals, the
    // change of the integral with distance, and the turning of atom 2's orbitals.
    for (int w = 0; w < ne; ++w) {
        const Local_entry& x = e[w];
        const int sk = shell_of(x.k), sq = shell_of(x.q);
        for (int nu = shell_first[sq]; nu < shell_first[sq] + shell_size[sq]; ++nu)
            for (int mu = shell_first[sk]; mu < shell_first[sk] + shell_size[sk]; ++mu) {
                const double tk = T(x.k, mu), tq = T(x.q, nu);
                const int at = 9 * (nu - 1) + mu - 1;
                s1[at] += tk * x.v * tq;
                if (want)
                    for (int c = 0; c < 3; ++c)
                        d[c][at] += DT(c, x.k, mu) * x.v * tq + tk * x.dv * u[c] * tq +
                                    tk * x.v * DT(c, x.q, nu);
            }
    }
}

void overlap_block(const Sto_atom& i, const Sto_atom& j, double R, std::span<double, 81> s,
                   std::span<double, 81>* ds) {
    const int ni = i.norbs, nj = j.norbs;
    // An atom without orbitals leaves the output arrays as they were, unlike the cut-off below,
    // which zeroes the ni x nj part.
    if (ni < 1 || nj < 1)
        return;
    const auto clear = [&](std::span<double, 81> x) {
        for (int b = 0; b < nj; ++b)
            for (int a = 0; a < ni; ++a)
                x[static_cast<std::size_t>(9 * b + a)] = 0;
    };
    // Tested before the atoms are swapped, because the cut-off treats i and j differently and must
    // follow the caller's order.
    if (beyond_cutoff(i, j, R)) {
        clear(s);
        if (ds != nullptr)
            for (int c = 0; c < 3; ++c)
                clear(ds[c]);
        return;
    }
    const bool swap = ni < nj;
    double s1[81], d1[3][81];
    ordered_block(swap ? j : i, swap ? i : j, R, s1, ds != nullptr ? d1 : nullptr);
    // Back to the caller's order: derivatives with respect to the caller's first atom.
    for (int b = 0; b < nj; ++b)
        for (int a = 0; a < ni; ++a) {
            // After a swap s1 has j's orbitals first, so element (a, b) sits at 9 * a + b. Its
            // derivatives belong to j; an overlap depends on the difference of positions alone, so
            // negating them gives those for i.
            const int from = swap ? 9 * a + b : 9 * b + a;
            const auto to = static_cast<std::size_t>(9 * b + a);
            s[to] = s1[from];
            if (ds != nullptr)
                for (int c = 0; c < 3; ++c)
                    ds[c][to] = swap ? -d1[c][from] : d1[c][from];
        }
}

} // namespace

void se_overlp(const Sto_atom& i, const Sto_atom& j, double R, std::span<double, 81> s) {
    overlap_block(i, j, R, s, nullptr);
}

void se_goverlp(const Sto_atom& i, const Sto_atom& j, double R, std::span<double, 81> s,
                std::span<double, 81> dsx, std::span<double, 81> dsy, std::span<double, 81> dsz) {
    std::span<double, 81> d[3] = {dsx, dsy, dsz};
    overlap_block(i, j, R, s, d);
}

} // namespace kestro::sebomd
