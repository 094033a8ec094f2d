// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Lanes take consecutive pairs; their forces go to a small buffer and from there to the atoms in
// pair order, so that the force sums do not depend on the vector width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/adjust_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "kestro/ewald/adjust_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::adjust_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

double CubicPairs(const Cubic_pairs& p, std::int32_t k0, std::int32_t k1, double* f, double* v) {
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    using V = hn::Vec<decltype(d)>;
    using VI = hn::Vec<decltype(di)>;
    constexpr std::int32_t lanes_max = HWY_MAX_BYTES / sizeof(double);
    // Pairs per force buffer: a whole number of vectors on every target.
    constexpr std::int32_t chunk = 64;
    static_assert(chunk % lanes_max == 0);
    const auto lanes = static_cast<std::int32_t>(hn::Lanes(d));
    HWY_ALIGN double fx[chunk], fy[chunk], fz[chunk];
    HWY_ALIGN std::int32_t tail_i[lanes_max], tail_j[lanes_max];
    const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
    const V beta = hn::Set(d, p.ew_coeff), density = hn::Set(d, p.eedtbdns),
            del = hn::Set(d, p.del), third = hn::Set(d, 1.0 / 3.0), half = hn::Set(d, 0.5);
    const VI one_i = hn::Set(di, 1);
    V energy = zero, vxx = zero, vxy = zero, vxz = zero, vyy = zero, vyz = zero, vzz = zero;
    for (std::int32_t c0 = k0; c0 < k1; c0 += chunk) {
        const std::int32_t c1 = std::min(k1, c0 + chunk);
        for (std::int32_t k = c0; k < c1; k += lanes) {
            const std::int32_t n = std::min(lanes, c1 - k);
            const std::int32_t* li = p.first + k;
            const std::int32_t* lj = p.second + k;
            if (n < lanes) {
                // Lanes past the last pair repeat it; their results are dropped.
                for (std::int32_t l = 0; l < lanes; ++l) {
                    tail_i[l] = li[std::min(l, n - 1)];
                    tail_j[l] = lj[std::min(l, n - 1)];
                }
                li = tail_i;
                lj = tail_j;
            }
            const VI ai = hn::Sub(hn::PromoteTo(di, hn::LoadU(d32, li)), one_i);
            const VI aj = hn::Sub(hn::PromoteTo(di, hn::LoadU(d32, lj)), one_i);
            const VI oi = hn::Add(hn::ShiftLeft<1>(ai), ai);
            const VI oj = hn::Add(hn::ShiftLeft<1>(aj), aj);
            const V d0 = hn::Sub(hn::GatherIndex(d, p.x, oj), hn::GatherIndex(d, p.x, oi));
            const V d1 = hn::Sub(hn::GatherIndex(d, p.x + 1, oj), hn::GatherIndex(d, p.x + 1, oi));
            const V d2 = hn::Sub(hn::GatherIndex(d, p.x + 2, oj), hn::GatherIndex(d, p.x + 2, oi));
            const V r2 = hn::Add(hn::Add(hn::Mul(d0, d0), hn::Mul(d1, d1)), hn::Mul(d2, d2));
            const V rinv = hn::Div(one, hn::Sqrt(r2));
            // Two copies of one atom may sit on each other.
            const V r = hn::IfThenElseZero(hn::Gt(r2, zero), hn::Mul(r2, rinv));
            const V xr = hn::Mul(beta, r);
            // The knot as a 32-bit integer, as the scalar switch takes it.
            const auto knot = hn::DemoteTo(d32, hn::Mul(density, xr));
            const V t = hn::Sub(xr, hn::Mul(hn::PromoteTo(d, knot), del));
            const VI at = hn::ShiftLeft<2>(hn::PromoteTo(di, knot));
            const V t0 = hn::GatherIndex(d, p.cubic, at);
            const V t1 = hn::GatherIndex(d, p.cubic + 1, at);
            const V t2 = hn::GatherIndex(d, p.cubic + 2, at);
            const V t3 = hn::GatherIndex(d, p.cubic + 3, at);
            const V tt = hn::Mul(t, t);
            const V g = hn::Add(
                hn::Mul(
                    hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Mul(tt, t3), third), hn::Mul(t, t2)), half),
                            t1),
                    t),
                t0);
            const V dg = hn::Add(hn::Add(t1, hn::Mul(t, t2)), hn::Mul(hn::Mul(half, t3), tt));
            const V qq =
                hn::Mul(hn::GatherIndex(d, p.charge, ai), hn::GatherIndex(d, p.charge, aj));
            const V b0 = hn::Mul(hn::Sub(g, one), rinv);
            const auto valid = hn::FirstN(d, static_cast<std::size_t>(n));
            const V e = hn::IfThenElseZero(valid, hn::Mul(qq, b0));
            const V df = hn::IfThenElseZero(
                valid, hn::Mul(hn::Mul(hn::Mul(qq, hn::Sub(b0, hn::Mul(beta, dg))), rinv), rinv));
            const V f0 = hn::Mul(df, d0), f1 = hn::Mul(df, d1), f2 = hn::Mul(df, d2);
            hn::Store(f0, d, fx + (k - c0));
            hn::Store(f1, d, fy + (k - c0));
            hn::Store(f2, d, fz + (k - c0));
            energy = hn::Add(energy, e);
            vxx = hn::Add(vxx, hn::Mul(d0, f0));
            vxy = hn::Add(vxy, hn::Mul(d0, f1));
            vxz = hn::Add(vxz, hn::Mul(d0, f2));
            vyy = hn::Add(vyy, hn::Mul(d1, f1));
            vyz = hn::Add(vyz, hn::Mul(d1, f2));
            vzz = hn::Add(vzz, hn::Mul(d2, f2));
        }
        for (std::int32_t k = c0; k < c1; ++k) {
            double* fi = f + 3 * (p.first[k] - 1);
            double* fj = f + 3 * (p.second[k] - 1);
            const std::int32_t b = k - c0;
            fj[0] += fx[b], fj[1] += fy[b], fj[2] += fz[b];
            fi[0] -= fx[b], fi[1] -= fy[b], fi[2] -= fz[b];
        }
    }
    const auto sum = [&](V s) HWY_ATTR { return hn::GetLane(hn::SumOfLanes(d, s)); };
    v[0] -= sum(vxx), v[1] -= sum(vxy), v[2] -= sum(vxz);
    v[4] -= sum(vyy), v[5] -= sum(vyz), v[8] -= sum(vzz);
    return sum(energy);
}

} // namespace kestro::ewald::adjust_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ewald::adjust_simd {

HWY_EXPORT(CubicPairs);

double cubic_pairs(const Cubic_pairs& p, std::int32_t k0, std::int32_t k1, double* f, double* v) {
    return HWY_DYNAMIC_DISPATCH(CubicPairs)(p, k0, k1, f, v);
}

} // namespace kestro::ewald::adjust_simd
#endif
