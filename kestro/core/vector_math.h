// Element-wise functions over real arrays: y(i) = f(x(i)) for i = 1..n. The output may be the
// input array itself; n < 1 does nothing. No domain checks: NaN and infinities come out as the
// floating-point library gives them.
#pragma once

#include <cstdint>

namespace kestro {

void vdsqrt(std::int32_t n, const double* x, double* y);
void vdinvsqrt(std::int32_t n, const double* x, double* y);
void vdinv(std::int32_t n, const double* x, double* y);
void vdexp(std::int32_t n, const double* x, double* y);
void vdln(std::int32_t n, const double* x, double* y);
void vdcos(std::int32_t n, const double* x, double* y);
void vdtanh(std::int32_t n, const double* x, double* y);

} // namespace kestro
