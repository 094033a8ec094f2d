#include "rism/sine_integral.h"

#include <cmath>
#include <complex>
#include <limits>

namespace kestro {

namespace {

// The sums below carry 11 bits beyond double, which keeps the result within rounding of the
// exact value once it is rounded to double.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "the sine integral needs an extended long double");

using real = long double;

constexpr real half_pi = 1.570796326794896619231321691639751442L;
constexpr real eps = std::numeric_limits<real>::epsilon();
// Below this the power series converges without losing more than a few bits to cancellation
// (its largest term stays below 60); above it the continued fraction converges within about
// forty steps.
constexpr real series_limit = 8.0L;

// Si(x) = sum_k (-1)^k x^(2k+1) / ((2k+1) (2k+1)!).
real power_series(real x) {
    const real x2 = x * x;
    real p = x;
    real sum = x;
    for (int k = 1; k < 200; ++k) {
        p *= -x2 / ((2 * k) * (2 * k + 1));
        const real term = p / (2 * k + 1);
        sum += term;
        if (std::abs(term) < eps * std::abs(sum))
            break;
    }
    return sum;
}

// Si(x) = pi/2 + Im(E1(ix) e^(ix) e^(-ix)), E1(z) e^z by its continued fraction
// 1/(z + 1 - 1/(z + 3 - 4/(z + 5 - ...))) evaluated with the modified Lentz method.
real continued_fraction(real x) {
    using cplx = std::complex<real>;
    constexpr real tiny = std::numeric_limits<real>::min() / eps;
    cplx b(1.0L, x);
    cplx c(1.0L / tiny, 0.0L);
    cplx d = 1.0L / b;
    cplx h = d;
    for (int i = 2; i < 1000; ++i) {
        const real a = -static_cast<real>(i - 1) * (i - 1);
        b += 2.0L;
        d = 1.0L / (a * d + b);
        c = b + a / c;
        const cplx del = c * d;
        h *= del;
        if (std::abs(del.real() - 1.0L) + std::abs(del.imag()) < eps)
            break;
    }
    h *= cplx(std::cos(x), -std::sin(x));
    return half_pi + h.imag();
}

} // namespace

double dsi(double x) {
    const real ax = std::abs(static_cast<real>(x));
    if (std::isnan(x))
        return x;
    if (std::isinf(x))
        return static_cast<double>(std::copysign(half_pi, static_cast<real>(x)));
    const real v = ax <= series_limit ? power_series(ax) : continued_fraction(ax);
    return static_cast<double>(x < 0.0 ? -v : v);
}

double dcpval(std::span<const double> c, std::int32_t n, double x) {
    const double y = (x - c[0]) / c[1];
    double b1 = 0.0, b2 = 0.0;
    for (std::int32_t j = n; j >= 1; --j) {
        const double b0 = c[static_cast<std::size_t>(2 + j)] + 2.0 * y * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return c[2] + y * b1 - b2;
}

} // namespace kestro
