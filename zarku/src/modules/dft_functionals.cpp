/*
 * Evaluates exchange-correlation energy densities and their derivatives at one point, keeping no
 * state between calls. The LYP and B3LYP expressions are templates: on double they give the
 * energy, on Dual also the derivatives, so a change to a formula reaches both. Becke 88 for spin
 * densities has its derivatives written out by hand in becke, which has to be kept in step with
 * becke_spin. b3lyp_evw joins the local and LYP part to the gradient correction and handles zero
 * density and zero gradient apart, where the general derivative formulas break down.
 */
#include "zarku/src/modules/dft_functionals.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zarku::zarku_dft_module {

namespace {

// A value with its first derivatives by N independent inputs: the derivative routines
// evaluate the energy expressions on these, so they are the exact derivatives of the same
// formulas.
template <int N> struct Dual {
    double v = 0.0;
    std::array<double, N> d{};

    Dual() = default;
    // The derivatives start at zero, so a value made this way is held fixed; lyp passes rho_b like
    // that.
    Dual(double x) : v(x) {} // NOLINT: constants enter expressions as they are
    // Marks x as independent variable k, 0 <= k < N: its derivative by itself is 1 and by the
    // others 0.
    static Dual input(double x, int k) {
        Dual r(x);
        r.d[static_cast<std::size_t>(k)] = 1.0;
        return r;
    }
    // f(v) with derivative f'(v) by the chain rule.
    Dual chain(double f, double df) const {
        Dual r(f);
        for (int k = 0; k < N; ++k)
            r.d[k] = df * d[k];
        return r;
    }
};

template <int N> Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v + b.v);
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int N> Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v - b.v);
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int N> Dual<N> operator-(const Dual<N>& a) {
    return a.chain(-a.v, -1.0);
}
template <int N> Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v * b.v);
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
template <int N> Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r(a.v / b.v);
    // With r = a / b the quotient rule becomes r' = (a' - r b') / b, reusing r. For a = 6, b = 2
    // and both derivatives 1 it gives (1 - 3) / 2 = -1.
    for (int k = 0; k < N; ++k)
        r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
// Template deduction does not consider the implicit conversion from double, so mixed operands need
// overloads of their own.
template <int N> Dual<N> operator+(const Dual<N>& a, double b) {
    return a + Dual<N>(b);
}
template <int N> Dual<N> operator+(double a, const Dual<N>& b) {
    return Dual<N>(a) + b;
}
template <int N> Dual<N> operator-(const Dual<N>& a, double b) {
    return a - Dual<N>(b);
}
template <int N> Dual<N> operator-(double a, const Dual<N>& b) {
    return Dual<N>(a) - b;
}
template <int N> Dual<N> operator*(const Dual<N>& a, double b) {
    return a.chain(a.v * b, b);
}
template <int N> Dual<N> operator*(double a, const Dual<N>& b) {
    return b.chain(a * b.v, a);
}
template <int N> Dual<N> operator/(const Dual<N>& a, double b) {
    return a.chain(a.v / b, 1 / b);
}
template <int N> Dual<N> operator/(double a, const Dual<N>& b) {
    return Dual<N>(a) / b;
}

template <int N> Dual<N> exp(const Dual<N>& a) {
    const double e = std::exp(a.v);
    return a.chain(e, e);
}
template <int N> Dual<N> log(const Dual<N>& a) {
    return a.chain(std::log(a.v), 1 / a.v);
}
template <int N> Dual<N> sqrt(const Dual<N>& a) {
    const double s = std::sqrt(a.v);
    // The derivative is infinite at 0, which is why b3lyp_evw calls b3lyp_becke only for sigma >
    // 0.
    return a.chain(s, 0.5 / s);
}
template <int N> Dual<N> atan(const Dual<N>& a) {
    return a.chain(std::atan(a.v), 1 / (1 + a.v * a.v));
}
// The derivative p a^(p-1) is taken as p f / a to save a second power, so a.v must not be 0.
template <int N> Dual<N> pow(const Dual<N>& a, double p) {
    const double f = std::pow(a.v, p);
    return a.chain(f, p * f / a.v);
}

using std::atan;
using std::exp;
using std::log;
using std::pow;
using std::sqrt;

// Becke 88.
constexpr double b88_c = -0.9305257363491001; // -(3/2) (3/(4 pi))^(1/3)
constexpr double b88_beta = 0.0042;

double asinh_of(double x) {
    return std::log(x + std::sqrt(x * x + 1));
}

// The spin term rho^(4/3) (C + F(x)).
double becke_spin(double rho, const double g[3]) {
    const double r43 = std::pow(rho, 4.0 / 3.0);
    // The reduced gradient; rho has to be above 0. At zero gradient F is 0 and only C rho^(4/3)
    // remains, about -0.9305 for rho = 1.
    const double x = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) / r43;
    const double f = -b88_beta * x * x / (1 + 0.0252 * x * asinh_of(x));
    return r43 * (b88_c + f);
}

// LYP in the spin densities and the three gradient invariants.
template <class T>
T lyp_energy(const T& ra, const T& rb, const T& gaa, const T& gab, const T& gbb) {
    // The density gradients enter only through their invariants, so no second derivatives of the
    // density are needed. The expression is unchanged when the spins are exchanged, so the beta
    // derivatives come from lyp with the two spins' arguments swapped.
    constexpr double a4 = 0.19672, ab = 0.00649176, c = 0.2533, d = 0.349;
    constexpr double cf = 2.871234000188191, two_11_3 = 12.699208415745595;
    const T rho = ra + rb;
    const T t = pow(rho, -1.0 / 3.0);
    const T dt1 = 1.0 + d * t;
    const T omega = ab * exp(-c * t) / dt1 * pow(rho, -11.0 / 3.0);
    const T delta = c * t + d * t / dt1;
    const T gamma = gaa + gbb + 2.0 * gab;
    const T rab = ra * rb;
    T e = -a4 * rab / (dt1 * rho);
    e = e - two_11_3 * cf * omega * rab * (pow(ra, 8.0 / 3.0) + pow(rb, 8.0 / 3.0));
    e = e - omega * rab * (47.0 / 18.0 - 7.0 * delta / 18.0) * gamma;
    e = e + omega * rab * (2.5 - delta / 18.0) * (gaa + gbb);
    e = e + omega * rab * ((delta - 11.0) / 9.0) * (ra * gaa + rb * gbb) / rho;
    e = e + omega * (2.0 / 3.0) * rho * rho * gamma;
    // The pairing is crosswise: rho_a squared goes with the beta gradient here, rho_b squared with
    // the alpha gradient in the next step.
    e = e - omega * ((2.0 / 3.0) * rho * rho - ra * ra) * gbb;
    e = e - omega * ((2.0 / 3.0) * rho * rho - rb * rb) * gaa;
    return e;
}

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// B3LYP without its Becke 88 gradient correction: Slater, LYP and VWN parts at rho_a = rho_b.
template <class T> T b3lyp_local_and_lyp(const T& rho, const T& sigma) {
    // With rho_a = rho_b = rho / 2 each spin invariant is sigma / 4, which reduces lyp_energy to
    // the shorter form below. rho has to be above 0.
    const T r = pow(rho, 1.0 / 3.0);
    const T u = 1.0 / r;
    const T big_t = 1.0 / (1.0 + 0.349 * u);
    const T rho43 = rho * r;

    const T slater = -0.5908470131056179 * rho43;

    // This is omega of lyp_energy with the LYP weight folded in: 0.81 x 0.00649176 = 0.0052583256,
    // and r r rho^3 is rho^(11/3).
    const T k = 0.0052583256 * exp(-0.2533 * u) * big_t / (r * r * rho * rho * rho);
    const T tu = big_t * u;
    // The density term is 4 cf rho^(8/3), since 2^(11/3) times twice (1/2)^(8/3) is 4. The factor
    // 0.5 comes from gaa + gbb = sigma / 2.
    const T bracket = (47.0 / 18.0 - 0.09850555555555555 * u - 0.1357222222222222 * tu) * sigma +
                      11.48493600075277 * r * r * rho * rho -
                      0.5 * (2.5 - 0.01407222222222222 * u - 0.01938888888888889 * tu) * sigma -
                      (1.0 / 36.0) * (0.349 * tu + 0.2533 * u - 11.0) * sigma;
    // rho^2 / 4 is rho_a rho_b. The last three terms of lyp_energy combine to 2/3 - 2 (2/3 - 1/4)
    // / 4 = 11/24.
    const T b = (rho * rho / 4.0) * bracket - (11.0 / 24.0) * rho * rho * sigma;
    const T lyp = -0.0398358 * big_t * rho - k * b;

    // xx is x^2 + 13.072 x + 42.7198 written in powers of rho: 0.78762^2 = 0.62035 and 13.072 x
    // 0.78762 = 10.2958.
    const T x = 0.7876233178997433 * pow(rho, -1.0 / 6.0);
    const T xx =
        0.6203504908994 * pow(rho, -1.0 / 3.0) + 10.29581201158544 * pow(rho, -1.0 / 6.0) + 42.7198;
    const T eps = 0.0310907 * log(x * x / xx) +
                  20.5219729378375 * atan(0.0448998886412873 / (2.0 * x + 13.072)) +
                  0.004431373767749538 * log((x + 0.409286) * (x + 0.409286) / xx);
    const T vwn = 0.19 * rho * eps;
    return slater + lyp + vwn;
}

constexpr double b3_becke = 0.003810001254882096; // 0.72 x 0.0042 x 2^(1/3)
constexpr double b3_becke_g = 0.0317500104573508; // 0.0252 x 2^(1/3)

// The Becke 88 gradient correction of B3LYP, sigma > 0.
template <class T> T b3lyp_becke(const T& rho, const T& sigma) {
    const T rho43 = rho * pow(rho, 1.0 / 3.0);
    const T s = sqrt(sigma) / rho43;
    // Each spin has half the density and half the gradient, so its reduced gradient is 2^(1/3) s;
    // 1.2599 is that factor and 1.5874 its square.
    const T ash = log(1.259921049894873 * s + sqrt(1.587401051968199 * s * s + 1.0));
    return -b3_becke * sigma / rho43 / (1.0 + b3_becke_g * s * ash);
}

} // namespace

double becke_e(double rho_a, double rho_b, const double grad_a[3], const double grad_b[3]) {
    double e = becke_spin(rho_a, grad_a);
    if (rho_b != 0.0)
        e += becke_spin(rho_b, grad_b);
    return e;
}

void becke(double rho_a, const double grad_a[3], const double /*grad_b*/[3], double& d_a,
           double& g_aa, double& g_ab) {
    const double r13 = std::cbrt(rho_a);
    const double r43 = rho_a * r13;
    const double x = std::sqrt(dot(grad_a, grad_a)) / r43;
    const double ash = asinh_of(x);
    const double g = 1 + 0.0252 * x * ash;
    const double f = -b88_beta * x * x / g;
    // F'(x) by the quotient rule, with 0.0084 = 2 beta and 0.00010584 = 0.0042 x 0.0252.
    const double fp =
        (0.00010584 * x * x * (x / std::sqrt(1 + x * x) - ash) - 0.0084 * x) / (g * g);
    // At fixed gradient dx/drho = -(4/3) x / rho, which brings in the - x F' term.
    d_a = (4.0 / 3.0) * r13 * (b88_c + f - x * fp);
    // F'(x) / (2x) tends to -beta as x goes to 0.
    g_aa = x > 0 ? fp / (2 * x * r43) : -b88_beta / r43;
    g_ab = 0.0;
}

double lyp_e(double rho_a, double rho_b, const double grad_a[3], const double grad_b[3]) {
    return lyp_energy(rho_a, rho_b, dot(grad_a, grad_a), dot(grad_a, grad_b), dot(grad_b, grad_b));
}

void lyp(double rho_a, double rho_b, const double grad_a[3], const double grad_b[3], double& d_a,
         double& g_aa, double& g_ab) {
    using D = Dual<3>;
    const D e = lyp_energy(D::input(rho_a, 0), D(rho_b), D::input(dot(grad_a, grad_a), 1),
                           D::input(dot(grad_a, grad_b), 2), D(dot(grad_b, grad_b)));
    d_a = e.d[0];
    g_aa = e.d[1];
    g_ab = e.d[2];
}

double b3lyp_e(double rho, double sigma) {
    rho = std::max(rho, 0.0);
    sigma = std::max(sigma, 0.0);
    if (rho == 0.0)
        return 0.0;
    double e = b3lyp_local_and_lyp(rho, sigma);
    if (sigma > 0.0)
        e += b3lyp_becke(rho, sigma);
    return e;
}

void b3lypf(double rho, double sigma, double& v, double& w) {
    double e = 0.0;
    b3lyp_evw(rho, sigma, e, v, w);
}

void b3lyp_evw(double rho, double sigma, double& e_out, double& v, double& w) {
    rho = std::max(rho, 0.0);
    sigma = std::max(sigma, 0.0);
    // Set before the early return, so a point without density yields zeros in all three outputs.
    e_out = 0.0;
    v = 0.0;
    w = 0.0;
    if (rho == 0.0)
        return;
    using D = Dual<2>;
    const D r = D::input(rho, 0);
    const D s = D::input(sigma, 1);
    D e = b3lyp_local_and_lyp(r, s);
    // At sigma = 0 the infinite slope of sqrt times a zero derivative would give NaN, so the limit
    // is put in by hand; the energy itself gains nothing there.
    if (sigma > 0.0) {
        e = e + b3lyp_becke(r, s);
    } else {
        // The correction is -k sigma / rho^(4/3) to first order in sigma.
        e.d[1] -= b3_becke / std::pow(rho, 4.0 / 3.0);
    }
    e_out = e.v;
    v = e.d[0];
    // The gradient term is 2 de/dsigma grad rho, and grad rho = 2 grad rho_a in a closed shell,
    // hence 4.
    w = 4.0 * e.d[1];
}

} // namespace zarku::zarku_dft_module
