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

} // namespace zarku
