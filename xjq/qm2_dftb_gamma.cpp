/*
 * Evaluates the distance-dependent charge interaction of SCC-DFTB, 1/r minus a short-range
 * function S, together with its derivatives. The second-order and third-order routines share the
 * same building blocks: closed polynomials when the two exponents agree, and a sum of two
 * exponential terms otherwise. gammamatrix converts atom distances to bohr and fills the matrices
 * through the pair routine chosen by its dftb3 flag. No state is kept between calls.
 */
#include "xjq/qm2_dftb_gamma.h"

#include <cmath>

#include "lib/mexit.h"

namespace kestro::qm2_dftb_gamma {

namespace {

// The second-order routines keep the single-precision factors of the parameter sets.
constexpr double k_single = 3.200000047683716;
constexpr double half_k_single = 1.600000023841858;
constexpr double bohr_per_angstrom = 1.8897259885789233;

// Equal-value short-range function and the polynomials of its derivatives, x = tau r.
double poly_s(double x) {
    // Enters as S = exp(-x) poly_s(x) / (48 r); differentiating that by r gives -exp(-x)
    // poly_ds(x) / (48 r^2), so the two polynomials have to change together.
    return 48 + x * (33 + x * (9 + x));
}
double poly_ds(double x) {
    return 48 + x * (48 + x * (24 + x * (7 + x)));
}

struct Pair_terms {
    double s;     // short-range function
    double ds_dr; // its r-derivative
};

// S = Ta + Tb and dS/dr for unequal exponents.
Pair_terms unequal_s(double ta, double tb, double r) {
    // The second call swaps the exponents. The 1/r coefficients of the two terms add up to 1, so S
    // approaches 1/r at short range and cancels the Coulomb pole.
    const double rinv = 1 / r;
    double t1, d1, t2, d2;
    gamsub(ta, tb, r, rinv, t1, d1);
    gamsub(tb, ta, r, rinv, t2, d2);
    return {t1 + t2, d1 + d2};
}

// The partial derivative of S = Ta + Tb with respect to ta (tb fixed) and its r-derivative.
struct Tau_derivative {
    double ds_dta;
    double d2s_dta_dr;
};

// ta appears in both terms, in the exponent of the first and in the coefficients of both, hence
// the -r factor and the four coefficient derivatives. The fourth power of delta in the
// denominators requires clearly different exponents.
Tau_derivative unequal_ds_dta(double ta, double tb, double r) {
    const double ta2 = ta * ta, tb2 = tb * tb, tb4 = tb2 * tb2, ta4 = ta2 * ta2;
    const double delta = ta2 - tb2;
    const double d2 = delta * delta, d3 = d2 * delta, d4 = d3 * delta;
    const double ea = std::exp(-ta * r), eb = std::exp(-tb * r);
    // Ta = ea (A - B/r), Tb = eb (C - E/r).
    const double a = ta * tb4 / (2 * d2);
    const double b = (tb4 * tb2 - 3 * ta2 * tb4) / d3;
    const double da = tb4 / (2 * d2) - 2 * ta2 * tb4 / d3;
    const double db = -6 * ta * tb4 / d3 - 6 * ta * (tb4 * tb2 - 3 * ta2 * tb4) / d4;
    const double dc = 2 * tb * ta2 * ta / d2 - 2 * tb * ta4 * ta / d3;
    const double de =
        -(6 * ta4 * ta - 12 * tb2 * ta2 * ta) / d3 + 6 * ta * (ta4 * ta2 - 3 * tb2 * ta4) / d4;
    const double ta_term = ea * (a - b / r);
    const double ta_dr = -ta * ta_term + ea * b / (r * r);
    const double inner_a = da - db / r;
    const double inner_b = dc - de / r;
    const double value = -r * ta_term + ea * inner_a + eb * inner_b;
    const double dr = -ta_term - r * ta_dr - ta * ea * inner_a + ea * db / (r * r) -
                      tb * eb * inner_b + eb * de / (r * r);
    return {value, dr};
}

} // namespace

// Gives one of the two terms of S and its r-derivative. The exponents must differ, since delta is
// a divisor; callers send near-equal pairs to the polynomial form.
void gamsub(double ta, double tb, double r, double rinv, double& term, double& dterm) {
    const double ta2 = ta * ta, tb2 = tb * tb, tb4 = tb2 * tb2;
    const double delta = ta2 - tb2;
    const double e = std::exp(-ta * r);
    const double b = (tb4 * tb2 - 3 * ta2 * tb4) / (delta * delta * delta);
    term = e * (ta * tb4 / (2 * delta * delta) - b * rinv);
    dterm = e * b * rinv * rinv - ta * term;
}

void gam12(double r, double ua, double ub, double& gval) {
    // An exact comparison: damping applies when either value is the very same double as
    // damped_hubbard, not merely close to it.
    const bool damping = ua == damped_hubbard || ub == damped_hubbard;
    const double mean = (ua + ub) / 2;
    const double d = damping ? std::exp(-mean * mean * mean * mean * r * r) : 1.0;
    gval = 0;
    const double ta = k_single * ua, tb = k_single * ub;
    const double c = ta + tb;
    if (c < 1e-4)
        return;
    // For equal exponents the bracket is 5/8 of ta, and the factor 1.6 brings it back to ta. With
    // U = 0.4, ta and t are both 1.28, and the on-site value below is 0.3125 * 1.28 = 0.4, that is
    // U.
    const double t = (ta * tb / c + ta * ta * tb * tb / (c * c * c)) * half_k_single;
    if (r < 1e-4) {
        gval = 0.3125 * t;
        return;
    }
    // Near-equal exponents would make the differences in gamsub's denominators vanish, so they
    // take the closed form with the averaged exponent t.
    if (std::abs(ta - tb) < 1e-5) {
        const double x = r * t;
        gval = (1 - d * std::exp(-x) * poly_s(x) / 48) / r;
        return;
    }
    const Pair_terms s = unequal_s(ta, tb, r);
    gval = 1 / r - d * s.s;
}

// Returns the r-derivative already divided by r, so multiplying by a Cartesian separation gives
// the gradient component. Coinciding atoms give zero. The terms with 2 f come from differentiating
// the damping factor.
void gam121(double r, double ua, double ub, double& dgval) {
    const bool damping = ua == damped_hubbard || ub == damped_hubbard;
    const double mean = (ua + ub) / 2;
    const double f = damping ? mean * mean * mean * mean : 0.0;
    const double d = damping ? std::exp(-f * r * r) : 1.0;
    dgval = 0;
    const double ta = k_single * ua, tb = k_single * ub;
    const double c = ta + tb;
    if (c < 1e-4 || r < 1e-4)
        return;
    const double r3 = r * r * r;
    if (std::abs(ta - tb) < 1e-5) {
        const double t = (ta * tb / c + ta * ta * tb * tb / (c * c * c)) * half_k_single;
        const double x = r * t;
        const double e = std::exp(-x);
        const double s = e * poly_s(x) / (48 * r);
        dgval = -(1 - d * e * poly_ds(x) / 48) / r3 + 2 * f * d * s;
        return;
    }
    const Pair_terms s = unequal_s(ta, tb, r);
    dgval = -1 / r3 - d * s.ds_dr / r + 2 * f * d * s.s;
}

namespace {

// S, dS/dr, dS/dU and d(dS/dU)/dr of the third-order kernel; equal selects the common-value
// forms (tau = c/2).
struct Dftb3_terms {
    double s, ds_dr, ds_du, d2s_du_dr;
};

Dftb3_terms dftb3_terms(double ta, double tb, double r, bool equal) {
    if (equal) {
        const double tau = (ta + tb) / 2;
        const double x = tau * r;
        const double e = std::exp(-x);
        const double p = poly_s(x);
        const double dp = 33 + x * (18 + 3 * x);
        return {e * p / (48 * r), -e * poly_ds(x) / (48 * r * r), 3.2 * e * (dp - p) / 48,
                3.2 * tau * e * x * (3 + x * (3 + x)) / 48};
    }
    const Pair_terms s = unequal_s(ta, tb, r);
    const Tau_derivative d = unequal_ds_dta(ta, tb, r);
    return {s.s, s.ds_dr, 3.2 * d.ds_dta, 3.2 * d.d2s_dta_dr};
}

} // namespace

// gval is the interaction; gder is its change through the first atom's Hubbard value, scaled by
// uda. Swapping the atoms therefore changes gder in general.
void gam12_dftb3(double r, double ua, double ub, double uda, bool damped, double zeta, double& gval,
                 double& gder) {
    gval = gder = 0;
    const double ta = 3.2 * ua, tb = 3.2 * ub;
    const double c = ta + tb;
    if (c < 1e-4)
        return;
    const bool equal = std::abs(ta - tb) < 1e-4;
    if (r < 1e-4) {
        if (equal) {
            gval = 0.15625 * c;
            gder = 0.5 * uda;
        } else {
            const double p = ta * tb, c2 = c * c, c3 = c2 * c;
            gval = 0.5 * (p * p / c3 + p / c);
            // Derivative of the line above with respect to ta, times uda; 1.6 is the factor 0.5
            // times the 3.2 that links ta to ua.
            gder = 1.6 * (2 * ta * tb * tb / c3 + tb / c - p / c2 - 3 * p * p / (c3 * c)) * uda;
        }
        return;
    }
    const Dftb3_terms t = dftb3_terms(ta, tb, r, equal);
    if (damped) {
        // 0.15625 * 3.2 is 0.5, so this is the mean of ua and ub. It depends on ua too, which adds
        // the second term of gder, with its division by 2.
        const double mean = 0.15625 * c;
        const double d = std::exp(-std::pow(mean, zeta) * r * r);
        gval = 1 / r - t.s * d;
        gder = -(d * t.ds_du - t.s * d * zeta * std::pow(mean, zeta - 1) * r * r / 2) * uda;
    } else {
        gval = 1 / r - t.s;
        gder = -t.ds_du * uda;
    }
}

// Unlike gam121, the result is the plain r-derivative, not divided by r. dgder is the r-derivative
// of gder from gam12_dftb3.
void gam121_dftb3(double r, double ua, double ub, double uda, bool damped, double zeta,
                  double& dgval, double& dgder) {
    dgval = dgder = 0;
    const double ta = 3.2 * ua, tb = 3.2 * ub;
    const double c = ta + tb;
    if (c < 1e-4 || r < 1e-4)
        return;
    const Dftb3_terms t = dftb3_terms(ta, tb, r, std::abs(ta - tb) < 1e-5);
    const double r2 = r * r;
    if (!damped) {
        dgval = -1 / r2 - t.ds_dr;
        dgder = -t.d2s_du_dr * uda;
        return;
    }
    const double mean = 0.15625 * c;
    const double pz = std::pow(mean, zeta);
    const double d = std::exp(-pz * r2);
    const double dd = -2 * pz * r * d;
    dgval = -1 / r2 - t.ds_dr * d - t.s * dd;
    // gder = -(D dS/dU - g S D r^2) uda with g = zeta mean^(zeta-1) / 2.
    const double g = zeta * std::pow(mean, zeta - 1) / 2;
    dgder = -(dd * t.ds_du + d * t.d2s_du_dr -
              g * (t.ds_dr * d * r2 + t.s * dd * r2 + 2 * t.s * d * r)) *
            uda;
}

// coords are in Angstrom. izp holds 1-based types, and the Hubbard and hydrogen arrays are indexed
// by type, not by atom, so they must cover the types in izp.
void gammamatrix(bool dftb3, int n, std::span<const double> coords,
                 std::span<const std::int32_t> izp, std::span<const std::int32_t> is_hydrogen,
                 std::span<const double> uhub, std::span<const double> uhder, double zeta,
                 std::span<double> gammat, std::span<double> gammat3) {
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (coords.size() < 3 * un || izp.size() < un || gammat.size() < un * un ||
        (dftb3 && gammat3.size() < un * un))
        aass("gammamatrix arrays hold n atoms", __FILE__, __LINE__);
    for (std::size_t i = 0; i < un; ++i) {
        const auto ti = static_cast<std::size_t>(izp[i] - 1);
        const double* xi = &coords[3 * i];
        // The third-order matrix is not symmetric in general, so the whole square is filled.
        // Otherwise just j <= i is written, at i + j * n, and the other triangle keeps its former
        // contents.
        const std::size_t last = dftb3 ? un : i + 1;
        for (std::size_t j = 0; j < last; ++j) {
            const auto tj = static_cast<std::size_t>(izp[j] - 1);
            const double* xj = &coords[3 * j];
            const double dx = xi[0] - xj[0], dy = xi[1] - xj[1], dz = xi[2] - xj[2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz) * bohr_per_angstrom;
            if (dftb3) {
                const bool damped = is_hydrogen[ti] != 0 || is_hydrogen[tj] != 0;
                gam12_dftb3(r, uhub[ti], uhub[tj], uhder[ti], damped, zeta, gammat[i + j * un],
                            gammat3[i + j * un]);
            } else {
                gam12(r, uhub[ti], uhub[tj], gammat[i + j * un]);
            }
        }
    }
}

} // namespace kestro::qm2_dftb_gamma
