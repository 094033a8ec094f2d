// The Boys function F_m(T) = integral over t in [0, 1] of t^(2m) exp(-T t^2), the seed of every
// Coulomb-type Gaussian integral.
#pragma once

namespace zarku {

// F[0..M] := F_0(T) .. F_M(T) for T >= 0; F[M+1..] is not touched. One exponential, one
// reciprocal, at most one square root, no allocation.
//
// F_0 (or F_1, from which F_0 follows by F_0 = 2T F_1 + e^-T) comes from an interval-wise fit:
// the asymptote sqrt(pi/(4T)) with an e^-T correction above T = 5, fits around T = 4 and T = 2,
// and a power series up to T = 1; the higher orders then follow by upward recursion. Small
// arguments (T <= 1e-4, or T <= 0.1 when M >= 4) seed F_M = (1 - T)/(2M + 1) and recur
// downwards. Upward recursion loses digits as T shrinks: just above T = 0.1 the top orders of a
// large M are off by per cent (F_8 about 4 per cent low), and just above T = 1e-4 with M = 3
// F_3 carries a relative error near 1e-3. Every interval test is T > bound.
void fmt(int M, double T, double* F);

} // namespace zarku
