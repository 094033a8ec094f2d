// Compiled once per vector target (Highway's foreach_target), the target chosen at run time
// (kestro/core/simd.h). Square roots and quotients run as vectors of the target's width (the
// results are the correctly rounded ones on every target). The exponential, logarithm, cosine
// and tanh take Highway's polynomial forms, within a few units in the last place of the C
// library's, over the range where those hold; elements outside it (NaN, infinities, overflow,
// out-of-domain or huge arguments) are the C library's own values. The scalar target keeps the
// C library's throughout.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/core/vector_math.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

// As vector_apply for arguments in [lo, hi]; elements outside (or NaN) take the C library's
// `lib`. A vector wholly inside stays in registers.
template <class F>
void guarded_apply(std::int32_t n, const double* x, double* y, F f, double lo, double hi,
                   double (*lib)(double)) {
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    // Emulated lanes gain nothing on the library's loop (tanh loses by half).
    (void)f, (void)lo, (void)hi;
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = lib(x[i]);
#else
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto vlo = hn::Set(d, lo), vhi = hn::Set(d, hi);
    HWY_ALIGN double buf[hn::MaxLanes(d)];
    for (std::int32_t i = 0; i < n; i += static_cast<std::int32_t>(lanes)) {
        const std::size_t count = std::min(lanes, static_cast<std::size_t>(n - i));
        if (count == lanes) {
            const auto v = hn::LoadU(d, x + i);
            if (hn::AllTrue(d, hn::And(hn::Ge(v, vlo), hn::Le(v, vhi)))) {
                hn::StoreU(f(d, v), d, y + i);
                continue;
            }
        }
        // Partial or mixed vector: padded copy, then the outliers one by one.
        for (std::size_t k = 0; k < lanes; ++k)
            buf[k] = k < count && x[i + k] >= lo && x[i + k] <= hi ? x[i + k] : 1.0;
        hn::Store(f(d, hn::Load(d, buf)), d, buf);
        for (std::size_t k = 0; k < count; ++k) {
            const double v = x[i + k];
            y[i + k] = v >= lo && v <= hi ? buf[k] : lib(v);
        }
    }
#endif
}

double lib_exp(double v) {
    return std::exp(v);
}
double lib_log(double v) {
    return std::log(v);
}
double lib_cos(double v) {
    return std::cos(v);
}
double lib_tanh(double v) {
    return std::tanh(v);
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

// Past these bounds the polynomial form gives 0 early and does not overflow to infinity.
void Vdexp(std::int32_t n, const double* x, double* y) {
    guarded_apply(
        n, x, y, [](auto d, auto v) HWY_ATTR { return hn::Exp(d, v); }, -1000.0, 706.0, lib_exp);
}
// Positive finite arguments, subnormals included.
void Vdln(std::int32_t n, const double* x, double* y) {
    guarded_apply(
        n, x, y, [](auto d, auto v) HWY_ATTR { return hn::Log(d, v); },
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), lib_log);
}
// The range reduction holds to |x| = 39000. Below 2^-27 the cosine rounds to 1, which the
// polynomial misses by an ulp.
void Vdcos(std::int32_t n, const double* x, double* y) {
    guarded_apply(
        n, x, y,
        [](auto d, auto v) HWY_ATTR {
            return hn::IfThenElse(hn::Lt(hn::Abs(v), hn::Set(d, 0x1p-27)), hn::Set(d, 1.0),
                                  hn::Cos(d, v));
        },
        -39000.0, 39000.0, lib_cos);
}
void Vdtanh(std::int32_t n, const double* x, double* y) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    guarded_apply(
        n, x, y, [](auto d, auto v) HWY_ATTR { return hn::Tanh(d, v); }, -inf, inf, lib_tanh);
}

} // namespace kestro::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro {

HWY_EXPORT(Vdsqrt);
HWY_EXPORT(Vdinvsqrt);
HWY_EXPORT(Vdinv);
HWY_EXPORT(Vdexp);
HWY_EXPORT(Vdln);
HWY_EXPORT(Vdcos);
HWY_EXPORT(Vdtanh);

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
    HWY_DYNAMIC_DISPATCH(Vdexp)(n, x, y);
}
void vdln(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdln)(n, x, y);
}
void vdcos(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdcos)(n, x, y);
}
void vdtanh(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(Vdtanh)(n, x, y);
}

} // namespace kestro
#endif
