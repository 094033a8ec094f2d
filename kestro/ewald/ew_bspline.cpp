/*
 * Builds the B-spline weight columns that tie atoms to the reciprocal grid, and the per-dimension
 * factors that correct for them. Columns grow in place one order at a time, and derivatives are
 * differences of lower-order columns, so each must be taken before the column is raised past the
 * order it needs. get_grid_weights spreads this over threads by atom. load_prefacs takes the
 * spline's values at whole numbers through dftmod and then factor_lambda for each dimension.
 */
#include "kestro/ewald/ew_bspline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::ew_bspline {

namespace {

[[noreturn]] void fail(const char* message) {
    units::write_line(6, message);
    mexit(6, 1);
}

using columns::diff;
using columns::fill0;
using columns::fill1;
using columns::raise;
using columns::start;

[[gnu::always_inline]] inline void fill2(double w, int n, double* a, double* da, double* d2a) {
    // The second derivative at order n needs the column of order n - 2, so da first serves as
    // scratch for it and is overwritten once a reaches order n - 1. For n = 4 the loop does not
    // run and the starting column is used directly.
    start(a, w);
    for (int k = 3; k <= n - 2; ++k)
        raise(a, w, k);
    diff(a, n - 2, da);
    diff(da, n - 1, d2a);
    raise(a, w, n - 1);
    diff(a, n - 1, da);
    raise(a, w, n);
}

// Weight columns of one atom and dimension; da and d2a are written only when asked for.
template <int Nderiv>
[[gnu::always_inline]] inline void fill_deriv(double w, int n, double* a, double* da, double* d2a) {
    if constexpr (Nderiv == 0)
        fill0(w, n, a);
    else if constexpr (Nderiv == 1)
        fill1(w, n, a, da);
    else
        fill2(w, n, a, da, d2a);
}

// The weights of the point r (3 reals) into entry `slot` of fr, theta and the derivatives.
template <int Nderiv>
[[gnu::always_inline]] inline void
atom_weights(int slot, const double* r, const double* recip, const int* nfft, double* const* fr,
             int n, double* const* theta, double* const* dtheta, double* const* d2theta) {
    for (int k = 0; k < 3; ++k) {
        const double f = scaled_fraction(r, recip, nfft[k], k);
        fr[k][slot] = f;
        // The fraction is not negative, so truncation acts as floor. A fractional coordinate of
        // 0.3 on 64 points gives 64 * (0.3 + 0.5) = 51.2, hence an offset of 0.2.
        const double off = f - static_cast<int>(f);
        const long col = static_cast<long>(slot) * n;
        double* a = theta[k] + col;
        double* da = Nderiv >= 1 ? dtheta[k] + col : nullptr;
        double* d2a = Nderiv >= 2 ? d2theta[k] + col : nullptr;
        // Both branches compute the same; the literal 4 lets the inlined loops be specialised for
        // that order.
        if (n == 4)
            fill_deriv<Nderiv>(off, 4, a, da, d2a);
        else
            fill_deriv<Nderiv>(off, n, a, da, d2a);
    }
}

template <int Nderiv>
void weights(int natom, const double* crd, const double* recip, const int* nfft, double* const* fr,
             int n, double* const* theta, double* const* dtheta, double* const* d2theta) {
#pragma omp parallel for num_threads(threads::for_items(natom, 512)) schedule(static)
    // Each atom writes just its own slot and columns, so the threads need no locking.
    for (int atom = 0; atom < natom; ++atom)
        atom_weights<Nderiv>(atom, crd + 3L * atom, recip, nfft, fr, n, theta, dtheta, d2theta);
}

} // namespace

void one_pass_bspline(double* a, double w, int k) {
    raise(a, w, k);
}

void fill_bspline_2(double w, int n, double* a, double* da, double* d2a) {
    fill2(w, n, a, da, d2a);
}

void fill_bspline_3(double w, int n, double* a, double* da, double* d2a, double* d3a) {
    // Same scheme as fill2, one order deeper: da and d2a hold intermediate results until the later
    // passes rewrite them, so the sequence of raise and diff calls cannot be rearranged.
    start(a, w);
    for (int k = 3; k <= n - 3; ++k)
        raise(a, w, k);
    diff(a, n - 3, da);
    diff(da, n - 2, d2a);
    diff(d2a, n - 1, d3a);
    raise(a, w, n - 2);
    diff(a, n - 2, da);
    diff(da, n - 1, d2a);
    raise(a, w, n - 1);
    diff(a, n - 1, da);
    raise(a, w, n);
}

void get_grid_weights(int natom, const double* crd, const double* recip, int nfft1, int nfft2,
                      int nfft3, double* fr1, double* fr2, double* fr3, int n, double* theta1,
                      double* theta2, double* theta3, double* dtheta1, double* dtheta2,
                      double* dtheta3, double* d2theta1, double* d2theta2, double* d2theta3,
                      int& count, int nderiv) {
    // Two derivatives need at least order 4: n = 3 with nderiv = 2 stops here, before any output
    // is written.
    if (n <= nderiv + 1)
        fail("too many B-spline derivs for order! ");
    if (nderiv > 2)
        fail("More than 2 derivs of B-splines not implemented yet!");
    count = natom;
    if (natom < 1)
        return;
    const int nfft[3] = {nfft1, nfft2, nfft3};
    double* const fr[3] = {fr1, fr2, fr3};
    double* const theta[3] = {theta1, theta2, theta3};
    double* const dtheta[3] = {dtheta1, dtheta2, dtheta3};
    double* const d2theta[3] = {d2theta1, d2theta2, d2theta3};
    switch (nderiv) {
    case 0:
        weights<0>(natom, crd, recip, nfft, fr, n, theta, dtheta, d2theta);
        break;
    case 1:
        weights<1>(natom, crd, recip, nfft, fr, n, theta, dtheta, d2theta);
        break;
    default:
        weights<2>(natom, crd, recip, nfft, fr, n, theta, dtheta, d2theta);
        break;
    }
}

int first_atom_off_grid(int natom, const double* crd, const double* recip) {
    const auto atom_on_grid = [&](int i) { return on_grid(crd + 3L * i, recip); };
    // Every step passes the check: a pass without an early exit (which vectorises), on the
    // threads, comes first, and the atom is looked for only when one is off the grid.
    bool all = true;
#pragma omp parallel for num_threads(threads::for_items(natom, 4096)) schedule(static) \
    reduction(&& : all)
    for (int i = 0; i < natom; ++i)
        all &= atom_on_grid(i);
    if (all)
        return -1;
    // Runs serially in index order, so the lowest atom number is returned whatever the thread
    // count.
    for (int i = 0; i < natom; ++i)
        if (!atom_on_grid(i))
            return i;
    return -1;
}

void dftmod(double* mod, const double* b, int nfft) {
    constexpr double twopi = 2.0 * std::numbers::pi;
    for (int m = 0; m < nfft; ++m) {
        double s = 0.0, t = 0.0;
        for (int j = 0; j < nfft; ++j) {
            // m is multiplied as a double first, which keeps j * m out of integer arithmetic.
            const double arg = (j * (m * twopi)) / nfft;
            s += b[j] * std::cos(arg);
            t += b[j] * std::sin(arg);
        }
        // For order 3, b is 0.5, 0.5; on 8 points the terms at m = 4 cancel and the modulus is 0.
        // Its neighbours are both about 0.146, which becomes the replacement, so factor_lambda has
        // a non-zero divisor.
        mod[m] = s * s + t * t;
    }
    // An odd order leaves a zero at N/2 on even grids; the neighbours' mean stands in. The
    // neighbours of the ends are taken cyclically.
    for (int m = 0; m < nfft; ++m)
        if (mod[m] < 1e-7)
            mod[m] = 0.5 * (mod[(m + nfft - 1) % nfft] + mod[(m + 1) % nfft]);
}

double gamma_sum(int m, int nfft, int p) {
    if (m == 0)
        return 1.0;
    constexpr double pi = std::numbers::pi;
    const double x = (static_cast<double>(m) / nfft) * pi;
    double gsum = 1.0;
    for (int i = 1; i <= 50; ++i) {
        // The denominators stay away from zero because factor_lambda passes m between -nfft/2 and
        // nfft/2, which keeps |x| within pi/2.
        const double xp = x / (x + i * pi), xm = x / (x - i * pi);
        double tp = 1.0, tm = 1.0;
        for (int e = 0; e < p; ++e) {
            tp *= xp;
            tm *= xm;
        }
        gsum += tp + tm;
    }
    return gsum;
}

void factor_lambda(const double* mod, int nfft, int order, int opt_infl, double* prefac) {
    for (int i = 1; i <= nfft; ++i) {
        double lambda = 1.0;
        if (opt_infl != 0 && i > 1) {
            // Maps the 1-based index to a signed frequency: for nfft = 8, i = 4 gives 3, i = 5
            // gives -4 and i = 8 gives -1.
            const int m = i <= nfft / 2 ? i - 1 : i - nfft - 1;
            const double g = gamma_sum(m, nfft, order) / gamma_sum(m, nfft, 2 * order);
            lambda = g * g;
        }
        prefac[i - 1] = lambda / mod[i - 1];
    }
}

void load_prefacs(double* prefac1, double* prefac2, double* prefac3, int nfft1, int nfft2,
                  int nfft3, int n, int opt_infl) {
    // The size checks must precede the fixed-size arrays below, which are indexed by order and
    // grid size.
    if (n > bspl_maxorder)
        fail("order too large! check on BSPL_MAXORDER in ew_bspline");
    const int nmax = std::max({nfft1, nfft2, nfft3});
    if (nmax > maxnfft)
        fail("nfft1-3 too large! check on MAXNFFT in ew_bspline");
    std::array<double, bspl_maxorder> column{};
    fill0(0.0, n, column.data());
    // b_j = M_n(j + 1): the column at w = 0 read backwards.
    std::array<double, maxnfft> b{};
    // For order 4 this yields 1/6, 2/3, 1/6. The column's last entry, M_n(0) = 0, is left out, and
    // the rest of b stays zero because dftmod reads nfft entries.
    for (int j = 0; j <= n - 2 && j < nmax; ++j)
        b[j] = column[n - 2 - j];
    std::array<double, maxnfft> mod{};
    const int sizes[3] = {nfft1, nfft2, nfft3};
    double* const out[3] = {prefac1, prefac2, prefac3};
    for (int k = 0; k < 3; ++k) {
        dftmod(mod.data(), b.data(), sizes[k]);
        factor_lambda(mod.data(), sizes[k], n, opt_infl, out[k]);
    }
}

} // namespace kestro::ew_bspline
