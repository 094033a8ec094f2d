// Cardinal B-splines of the grid-based reciprocal sums: weight columns of order n with up to
// three derivatives, the per-atom weights of a coordinate set, and the per-dimension
// structure-factor prefactors (inverse squared DFT moduli, optionally with the lambda
// optimal-influence factor). Nothing keeps state; every array belongs to the caller.
#pragma once

#include <cmath>

#include "kestro/core/bspline_columns.h"
#include "kestro/core/ew_cntrl.h"

namespace kestro::ew_bspline {

inline constexpr int bspl_maxorder = 20;
inline constexpr int maxnfft = ewald::max_nfft;

// A weight column a(i) = M_n(w + n - i), i = 1..n, for an offset w in [0, 1); derivative
// columns are with respect to w. The order is not checked: fill_bspline_p needs n >= p + 2.
// fill_bspline_0 and fill_bspline_1 live in kestro/core/bspline_columns.h.
void fill_bspline_2(double w, int n, double* a, double* da, double* d2a);
void fill_bspline_3(double w, int n, double* a, double* da, double* d2a, double* d3a);

// Scaled fractional coordinates fr_k in [0, nfft_k] and the weight columns (n per atom, atom
// after atom) of natom atoms; crd is 3 x natom, recip 3 x 3 column-major with column k the
// reciprocal vector of cell axis k. nderiv (0..2) picks which derivative columns are filled;
// the others are left untouched. count receives natom.
void get_grid_weights(int natom, const double* crd, const double* recip, int nfft1, int nfft2,
                      int nfft3, double* fr1, double* fr2, double* fr3, int n, double* theta1,
                      double* theta2, double* theta3, double* dtheta1, double* dtheta2,
                      double* dtheta3, double* d2theta1, double* d2theta2, double* d2theta3,
                      int& count, int nderiv);

// std::round(w), halves away from zero, without the library call (the spreading's count pass
// and every weight stage take three per atom), except that -0 may come out as +0.
inline double nearest_whole(double w) {
    if (!(std::abs(w) < 0x1p52))
        return w; // whole already, or not finite
    double r = static_cast<double>(static_cast<long long>(w));
    const double f = w - r; // exact
    if (f >= 0.5)
        r += 1.0;
    else if (f <= -0.5)
        r -= 1.0;
    return r;
}

// The scaled fractional coordinate fr_k of get_grid_weights of the point r (3 reals).
inline double scaled_fraction(const double* r, const double* recip, int nfft, int k) {
    const double w = r[0] * recip[3 * k] + r[1] * recip[3 * k + 1] + r[2] * recip[3 * k + 2];
    return nfft * (w - (nearest_whole(w) - 0.5));
}

// Whether the fractional coordinates of the point r (3 reals) along every cell axis are finite
// and small enough for the grid index arithmetic above (nearest_whole and the wrap).
inline bool on_grid(const double* r, const double* recip) {
    // Well inside 2^52, where a double stops holding a fraction.
    constexpr double limit = 0x1p40;
    bool ok = true;
    for (int k = 0; k < 3; ++k)
        ok &= std::abs(r[0] * recip[3 * k] + r[1] * recip[3 * k + 1] + r[2] * recip[3 * k + 2]) <
              limit;
    return ok;
}

// The first atom (0-based) not on_grid, or -1 when none is.
int first_atom_off_grid(int natom, const double* crd, const double* recip);

// Prefactor tables of nfft_k entries each for order n; opt_infl != 0 applies the lambda factor.
void load_prefacs(double* prefac1, double* prefac2, double* prefac3, int nfft1, int nfft2,
                  int nfft3, int n, int opt_infl);

// Inner steps, exposed for their tests.
// Raises a column of order k - 1 (entries 1..k-1) to order k in place.
void one_pass_bspline(double* a, double w, int k);
// mod(m) = |sum_j b_j exp(2 pi i j m / N)|^2 for m = 0..N-1, with entries below 1e-7 replaced
// by the mean of their (cyclic) neighbours.
void dftmod(double* mod, const double* b, int nfft);
// prefac(i) = lambda(i) / mod(i), i = 1..nfft (lambda = 1 when opt_infl is 0).
void factor_lambda(const double* mod, int nfft, int order, int opt_infl, double* prefac);
// gamma(m, N, p) = 1 + sum_{i=1..50} [(x/(x + i pi))^p + (x/(x - i pi))^p], x = pi m / N.
double gamma_sum(int m, int nfft, int p);

} // namespace kestro::ew_bspline
