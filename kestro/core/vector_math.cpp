// Compiled once per vector target (Highway's foreach_target), the target chosen at run time
// (kestro/core/simd.h). Square roots and quotients run as vectors of the target's width (the
// results are the correctly rounded ones on every target); the transcendental functions stay
// the C library's, element by element.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/core/vector_math.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>

#include "kestro/core/vector_math.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

// y = f(x) over whole vectors, the last partial vector through a padded copy.
template <class F> void vector_apply(std::int32_t n, const double* x, double* y, F f) {
    const hn::ScalableTag<double> d;
    const std::int32_t lanes = static_cast<std::int32_t>(hn::Lanes(d));
    std::int32_t i = 0;
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(f(d, hn::LoadU(d, x + i)), d, y + i);
    if (i < n) {
        const std::size_t left = static_cast<std::size_t>(n - i);
        HWY_ALIGN double buf[hn::MaxLanes(d)];
        for (std::size_t k = 0; k < hn::Lanes(d); ++k)
            buf[k] = k < left ? x[i + k] : 1.0;
        hn::Store(f(d, hn::Load(d, buf)), d, buf);
        for (std::size_t k = 0; k < left; ++k)
            y[i + k] = buf[k];
    }
}

} // namespace

void Vdsqrt(std::int32_t n, const double* x, double* y) {
    vector_apply(n, x, y, [](auto d, auto v) { return hn::Sqrt(v); });
}
void Vdinvsqrt(std::int32_t n, const double* x, double* y) {
    vector_apply(n, x, y, [](auto d, auto v) { return hn::Div(hn::Set(d, 1.0), hn::Sqrt(v)); });
}
void Vdinv(std::int32_t n, const double* x, double* y) {
    vector_apply(n, x, y, [](auto d, auto v) { return hn::Div(hn::Set(d, 1.0), v); });
}

} // namespace kestro::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro {

namespace {

template <class F> inline void apply(std::int32_t n, const double* x, double* y, F f) {
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = f(x[i]);
}

} // namespace

HWY_EXPORT(Vdsqrt);
HWY_EXPORT(Vdinvsqrt);
HWY_EXPORT(Vdinv);

void vdsqrt(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdsqrt)(n, x, y);
}
void vdinvsqrt(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdinvsqrt)(n, x, y);
}
void vdinv(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdinv)(n, x, y);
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
#endif
