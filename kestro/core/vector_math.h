// Element-wise functions over real arrays: y(i) = f(x(i)) for i = 1..n. The output may be the
// input array itself; n < 1 does nothing. No domain checks: NaN and infinities come out as the
// floating-point library gives them.
#pragma once

#include <bit>
#include <cstdint>

namespace kestro {

void vdsqrt(std::int32_t n, const double* x, double* y);
void vdinvsqrt(std::int32_t n, const double* x, double* y);
void vdinv(std::int32_t n, const double* x, double* y);
void vdexp(std::int32_t n, const double* x, double* y);
void vdln(std::int32_t n, const double* x, double* y);
void vdcos(std::int32_t n, const double* x, double* y);
void vdtanh(std::int32_t n, const double* x, double* y);

// e^x (x <= 709) as a plain expression the vectoriser can take: x = n ln2 + r with |r| <= ln2/2
// (the two-part ln2 keeps r exact to rounding), e^r by its Taylor series to r^13 (truncation
// below 1e-17 relative), 2^n from exponent bits in two halves so that results down to the
// smallest subnormal come out. Within a few units in the last place of std::exp.
inline double exp_series(double x) {
    x = x < -746.0 ? -746.0 : x;
    constexpr double shifter = 0x1.8p52;
    const double t = x * 1.4426950408889634 + shifter;
    const double nd = t - shifter;
    const std::int64_t n = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(shifter);
    const double r = (x - nd * 6.93147180369123816490e-01) - nd * 1.90821492927058770002e-10;
    double p = 1.0 / 6227020800.0;
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const std::int64_t n1 = n >> 1, n2 = n - n1;
    const double s1 = std::bit_cast<double>(static_cast<std::uint64_t>(n1 + 1023) << 52);
    const double s2 = std::bit_cast<double>(static_cast<std::uint64_t>(n2 + 1023) << 52);
    return p * s1 * s2;
}

} // namespace kestro
