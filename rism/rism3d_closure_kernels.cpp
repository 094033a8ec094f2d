// Compiled once per vector target (Highway's foreach_target), the target chosen at run time
// (kestro/core/simd.h): plain loops over a column that the compiler turns into vectors of each
// target's width; the exponentials go through the vector library.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "rism/rism3d_closure_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "kestro/core/vector_math.h"
#include "rism/rism3d_closure_kernels.h"
#include "rism/rism3d_select.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::rism3d_closure_kernels::HWY_NAMESPACE {

namespace {

// Exponentials go through the vector library a block at a time, on the stack.
constexpr std::size_t block = 256;

using rism3d_kernels::select;

// Truncated exponential series sum_{i=0..n} t^i / i!, powers and factorials built up in turn.
inline double series(double t, std::int32_t n) {
    double sum = 1.0, power = 1.0, factorial = 1.0;
    for (std::int32_t i = 1; i <= n; ++i) {
        power *= t;
        factorial *= i;
        sum += power / factorial;
    }
    return sum;
}

// g = t >= 0 ? above(t) : exp(t), block by block.
template <class Above>
void split_closure(std::span<double> g, const Closure_columns& in, Above above) {
    const std::size_t n = g.size();
    std::array<double, block> t{}, e{};
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t m = std::min(block, n - start);
        const double* h = in.h.data() + start;
        const double* u = in.u.data() + start;
        const double* c = in.c.data() + start;
        for (std::size_t i = 0; i < m; ++i) {
            t[i] = h[i] - u[i] - c[i];
            // exp of a positive t is never used; NaN stays NaN.
            e[i] = select(t[i] > 0.0, 0.0, t[i]);
        }
        vdexp(static_cast<std::int32_t>(m), e.data(), e.data());
        double* out = g.data() + start;
        for (std::size_t i = 0; i < m; ++i)
            out[i] = select(t[i] >= 0.0, above(t[i]), e[i]);
    }
}

} // namespace

void KhGuv(std::span<double> g, const Closure_columns& in) {
    split_closure(g, in, [](double t) { return 1.0 + t; });
}

void HncGuv(std::span<double> g, const Closure_columns& in) {
    const std::size_t n = g.size();
    std::array<double, block> t{};
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t m = std::min(block, n - start);
        for (std::size_t i = 0; i < m; ++i)
            t[i] = in.h[start + i] - in.u[start + i] - in.c[start + i];
        vdexp(static_cast<std::int32_t>(m), t.data(), g.data() + start);
    }
}

void PsenGuv(std::int32_t order, std::span<double> g, const Closure_columns& in) {
    split_closure(g, in, [order](double t) { return series(t, order); });
}

// d g where g is the exponential branch: 0 where g vanished, also at a point on a solute atom
// whose potential is infinite (where d g would be infinity times 0).
inline double times_g(double d, double g) {
    return select(g == 0.0, 0.0, d * g);
}

void KhGuvDt(std::span<double> g_dT, const Derivative_columns& in) {
    for (std::size_t i = 0; i < g_dT.size(); ++i) {
        const double d = in.h_dT[i] - in.c_dT[i] + in.u[i];
        g_dT[i] = select(in.g[i] >= 1.0, d, times_g(d, in.g[i]));
    }
}

void HncGuvDt(std::span<double> g_dT, const Derivative_columns& in) {
    for (std::size_t i = 0; i < g_dT.size(); ++i)
        g_dT[i] = times_g(in.h_dT[i] - in.c_dT[i] + in.u[i], in.g[i]);
}

void PsenGuvDt(std::int32_t order, std::span<double> g_dT, const Derivative_columns& in,
               const Closure_columns& t_in) {
    for (std::size_t i = 0; i < g_dT.size(); ++i) {
        const double d = in.h_dT[i] - in.c_dT[i] + in.u[i];
        const double t = t_in.h[i] - t_in.u[i] - t_in.c[i];
        g_dT[i] = select(in.g[i] >= 1.0, d * series(t, order - 1), times_g(d, in.g[i]));
    }
}

} // namespace kestro::rism3d_closure_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::rism3d_closure_kernels {

HWY_EXPORT(KhGuv);
HWY_EXPORT(HncGuv);
HWY_EXPORT(PsenGuv);
HWY_EXPORT(KhGuvDt);
HWY_EXPORT(HncGuvDt);
HWY_EXPORT(PsenGuvDt);

void kh_guv(std::span<double> g, const Closure_columns& in) {
    HWY_DYNAMIC_DISPATCH(KhGuv)(g, in);
}
void hnc_guv(std::span<double> g, const Closure_columns& in) {
    HWY_DYNAMIC_DISPATCH(HncGuv)(g, in);
}
void psen_guv(std::int32_t order, std::span<double> g, const Closure_columns& in) {
    HWY_DYNAMIC_DISPATCH(PsenGuv)(order, g, in);
}
void kh_guv_dt(std::span<double> g_dT, const Derivative_columns& in) {
    HWY_DYNAMIC_DISPATCH(KhGuvDt)(g_dT, in);
}
void hnc_guv_dt(std::span<double> g_dT, const Derivative_columns& in) {
    HWY_DYNAMIC_DISPATCH(HncGuvDt)(g_dT, in);
}
void psen_guv_dt(std::int32_t order, std::span<double> g_dT, const Derivative_columns& in,
                 const Closure_columns& t_in) {
    HWY_DYNAMIC_DISPATCH(PsenGuvDt)(order, g_dT, in, t_in);
}

} // namespace kestro::rism3d_closure_kernels
#endif
