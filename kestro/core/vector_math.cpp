#include "kestro/core/vector_math.h"

#include <cmath>

namespace kestro {

namespace {

template <class F> inline void apply(std::int32_t n, const double* x, double* y, F f) {
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = f(x[i]);
}

} // namespace

void vdsqrt(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return std::sqrt(v); });
}
void vdinvsqrt(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return 1.0 / std::sqrt(v); });
}
void vdinv(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return 1.0 / v; });
}
void vdexp(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return std::exp(v); });
}
void vdln(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return std::log(v); });
}
void vdcos(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return std::cos(v); });
}
void vdtanh(std::int32_t n, const double* x, double* y) {
    apply(n, x, y, [](double v) { return std::tanh(v); });
}

} // namespace kestro
