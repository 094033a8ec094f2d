#include "zarku/src/subs/boys.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace zarku {
namespace {

constexpr int taylor_degree = 8;
constexpr int grid_per_unit = 8; // a power of two: grid points and offsets from them are exact
constexpr double grid_step = 1.0 / grid_per_unit;
constexpr double table_end = 36.0; // the asymptote starts here
constexpr int table_rows = static_cast<int>(table_end) * grid_per_unit + 1;
constexpr int table_orders = boys_table_order + taylor_degree + 1;

// The sum F_m(T) = e^-T sum_k (2T)^k / ((2m+1)(2m+3)...(2m+2k+1)) has only positive terms, so
// in long double it holds about 18 digits wherever e^T and the largest term fit.
long double boys_series(int m, long double t) {
    long double term = 1.0L / (2 * m + 1);
    long double sum = term;
    for (int k = 1;; ++k) {
        term *= 2.0L * t / (2 * m + 2 * k + 1);
        sum += term;
        if (term < sum * 1e-21L)
            break;
    }
    return std::exp(-t) * sum;
}

struct Boys_table {
    double f[table_rows][table_orders];   // F_m(i / grid_per_unit)
    double exp_minus[table_rows];         // e^-(i / grid_per_unit)
    double inv_odd[boys_table_order + 1]; // 1/(2k - 1)
};

Boys_table make_table() {
    Boys_table tab{};
    for (int i = 0; i < table_rows; ++i) {
        const long double t = static_cast<long double>(i) / grid_per_unit;
        const long double e = std::exp(-t);
        tab.exp_minus[i] = static_cast<double>(e);
        long double f = boys_series(table_orders - 1, t);
        tab.f[i][table_orders - 1] = static_cast<double>(f);
        for (int m = table_orders - 1; m >= 1; --m) {
            f = (2.0L * t * f + e) / (2 * m - 1);
            tab.f[i][m - 1] = static_cast<double>(f);
        }
    }
    for (int k = 1; k <= boys_table_order; ++k)
        tab.inv_odd[k] = 1.0 / (2 * k - 1);
    return tab;
}

const Boys_table& table() {
    static const Boys_table tab = make_table();
    return tab;
}

void fill_nan(int M, double* F) {
    for (int m = 0; m <= M; ++m)
        F[m] = std::numeric_limits<double>::quiet_NaN();
}

// F_0 from the asymptote, then upward; ((2k - 1) f - E) * 0.5 * X with the halving folded into
// X. Out of line, so that the table path needs no stack frame.
[[gnu::noinline]] void fmt_asymptotic(int M, double T, double* F) {
    const double E = std::exp(-T);
    const double X = 1.0 / T;
    const double half_x = 0.5 * X;
    double f = std::sqrt(0.25 * std::numbers::pi * X);
    F[0] = f;
    for (int k = 1; k <= M; ++k) {
        f = (static_cast<double>(2 * k - 1) * f - E) * half_x;
        F[k] = f;
    }
}

// Orders above the tables: the top order from the series and downward recursion, or the
// asymptote well beyond the order, where its neglected part and the upward loss are negligible.
void fmt_high_order(int M, double T, double* F) {
    if (T > table_end + 2.0 * M) {
        fmt_asymptotic(M, T, F);
        return;
    }
    const long double t = T;
    const long double e = std::exp(-t);
    long double f = boys_series(M, t);
    F[M] = static_cast<double>(f);
    for (int k = M; k >= 1; --k) {
        f = (2.0L * t * f + e) / (2 * k - 1);
        F[k - 1] = static_cast<double>(f);
    }
}

// Negative orders, orders above the tables, and arguments below 0 or NaN.
[[gnu::noinline]] void fmt_unusual(int M, double T, double* F) {
    if (M < 0)
        return;
    if (!(T >= 0.0))
        fill_nan(M, F);
    else
        fmt_high_order(M, T, F);
}

// 0 <= T < table_end, 0 <= M <= boys_table_order.
inline void fmt_table(int M, double T, double* F) {
    const Boys_table& tab = table();
    const int i = static_cast<int>(T * grid_per_unit + 0.5);
    const double d = i * grid_step - T; // exact: T and the grid point are within 1/16
    const double* row = tab.f[i] + M;
    // F_M(T) = sum_k F_(M+k)(T_i) d^k / k!, since dF_m/dT = -F_(m+1), and e^-T = e^-T_i e^d,
    // both summed in pairs over powers of d (short dependency chains, no exponential call).
    static_assert(taylor_degree == 8);
    constexpr double r2 = 1.0 / 2, r3 = 1.0 / 6, r4 = 1.0 / 24, r5 = 1.0 / 120, r6 = 1.0 / 720,
                     r7 = 1.0 / 5040, r8 = 1.0 / 40320;
    const double d2 = d * d, d4 = d2 * d2, d8 = d4 * d4;
    double f = ((row[0] + row[1] * d) + d2 * (row[2] * r2 + row[3] * r3 * d)) +
               d4 * ((row[4] * r4 + row[5] * r5 * d) + d2 * (row[6] * r6 + row[7] * r7 * d)) +
               d8 * (row[8] * r8);
    const double e =
        ((1.0 + d) + d2 * (r2 + r3 * d)) + d4 * ((r4 + r5 * d) + d2 * (r6 + r7 * d)) + d8 * r8;
    F[M] = f;

    const double E = tab.exp_minus[i] * e;
    const double two_t = T + T;
    // (2T f + E)/(2k - 1) as f 2T/(2k - 1) + E/(2k - 1): the factors stay off the chain.
    for (int k = M; k >= 1; --k) {
        f = f * (two_t * tab.inv_odd[k]) + E * tab.inv_odd[k];
        F[k - 1] = f;
    }
}

} // namespace

const Boys_grid& boys_grid() {
    static const Boys_grid g = [] {
        const Boys_table& tab = table();
        Boys_grid out;
        out.f = &tab.f[0][0];
        out.row_length = table_orders;
        out.rows = table_rows;
        out.per_unit = grid_per_unit;
        out.taylor_degree = taylor_degree;
        out.end = table_end;
        out.exp_minus = tab.exp_minus;
        out.inv_odd = tab.inv_odd;
        return out;
    }();
    return g;
}

void fmt(int M, double T, double* F) {
    const bool table_order = static_cast<unsigned>(M) <= boys_table_order;
    if (table_order && T >= 0.0 && T < table_end)
        fmt_table(M, T, F);
    else if (table_order && T >= table_end)
        fmt_asymptotic(M, T, F);
    else
        fmt_unusual(M, T, F);
}

} // namespace zarku
