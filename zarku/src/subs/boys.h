// The Boys function F_m(T) = integral over t in [0, 1] of t^(2m) exp(-T t^2), the seed of every
// Coulomb-type Gaussian integral.
#pragma once

namespace zarku {

// Highest order served from the tables; higher orders take a slower series.
inline constexpr int boys_table_order = 16;

// F[0..M] := F_0(T) .. F_M(T) for T >= 0 to about 1e-15 relative; F[M+1..] is not touched.
// Nothing is allocated and nothing fails: a negative or non-finite T gives NaN for every order.
//
// Below T = 36 the top order comes from a Taylor expansion about the nearest point of a grid of
// spacing 1/8 (tabulated in long double when first used) and the lower orders from the downward
// recursion F_(m-1) = (2T F_m + e^-T)/(2m - 1), which damps errors. From T = 36 on, F_0 is the
// asymptote sqrt(pi/(4T)) (erfc(6) ~ 2e-17 relative is left out) and the higher orders follow by
// the upward recursion with its e^-T terms, which is stable while T exceeds the order.
void fmt(int M, double T, double* F);

// The tables of fmt, for kernels that evaluate several arguments at once by the same rules: row
// i of f (row_length values) holds F_m(i / per_unit) for m < row_length, exp_minus[i] is
// e^-(i / per_unit) for i < rows, inv_odd[k] is 1/(2k - 1) for 1 <= k <= boys_table_order; the
// Taylor expansion has degree taylor_degree and the asymptote starts at `end`.
struct Boys_grid {
    const double* f = nullptr;
    int row_length = 0;
    int rows = 0;
    int per_unit = 0;
    int taylor_degree = 0;
    double end = 0.0;
    const double* exp_minus = nullptr;
    const double* inv_odd = nullptr;
};
const Boys_grid& boys_grid();

} // namespace zarku
