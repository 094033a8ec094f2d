// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Lanes take consecutive pairs; their forces, virial terms and energies go to small buffers and
// from there to the sums in pair order. Each pair's operations are the one-by-one road's, in its
// order and without fused multiply-adds (the file is compiled so): the results are the same bit
// for bit, whatever the vector width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/adjust_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "kestro/ewald/adjust_simd.h"
#include "kestro/ewald/erfc.h"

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
    HWY_ALIGN double fx[chunk], fy[chunk], fz[chunk], dx[chunk], dy[chunk], dz[chunk];
    HWY_ALIGN double pair_energy[chunk];
    HWY_ALIGN std::int32_t tail_i[lanes_max], tail_j[lanes_max];
    const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
    const V beta = hn::Set(d, p.ew_coeff), density = hn::Set(d, p.eedtbdns),
            del = hn::Set(d, p.del), third = hn::Set(d, 1.0 / 3.0), half = hn::Set(d, 0.5),
            last_knot = hn::Set(d, static_cast<double>(p.knots) - 1.0);
    const VI one_i = hn::Set(di, 1);
    double energy = 0;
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
            const V u = hn::Mul(density, xr);
            // Pairs beyond the table read knot 0 here and take the exact function below.
            const auto near = hn::Lt(u, last_knot);
            // The knot as a 32-bit integer, as the scalar switch takes it.
            const auto knot = hn::DemoteTo(d32, hn::IfThenElseZero(near, u));
            const V t = hn::Sub(xr, hn::Mul(hn::PromoteTo(d, knot), del));
            const VI at = hn::ShiftLeft<2>(hn::PromoteTo(di, knot));
            const V t0 = hn::GatherIndex(d, p.cubic, at);
            const V t1 = hn::GatherIndex(d, p.cubic + 1, at);
            const V t2 = hn::GatherIndex(d, p.cubic + 2, at);
            const V t3 = hn::GatherIndex(d, p.cubic + 3, at);
            const V tt = hn::Mul(t, t);
            V g = hn::Add(
                hn::Mul(
                    hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Mul(tt, t3), third), hn::Mul(t, t2)), half),
                            t1),
                    t),
                t0);
            V dg = hn::Add(hn::Add(t1, hn::Mul(t, t2)), hn::Mul(hn::Mul(hn::Mul(half, t3), t), t));
            if (HWY_UNLIKELY(!hn::AllTrue(d, near))) {
                HWY_ALIGN double gs[lanes_max], dgs[lanes_max], xs[lanes_max], fs[lanes_max];
                hn::Store(g, d, gs);
                hn::Store(dg, d, dgs);
                hn::Store(xr, d, xs);
                hn::Store(hn::IfThenZeroElse(near, one), d, fs);
                for (std::int32_t l = 0; l < lanes; ++l)
                    if (fs[l] != 0.0)
                        exact_switch(xs[l], p.ee_type, gs[l], dgs[l]);
                g = hn::Load(d, gs);
                dg = hn::Load(d, dgs);
            }
            const V qq =
                hn::Mul(hn::GatherIndex(d, p.charge, ai), hn::GatherIndex(d, p.charge, aj));
            const V b0 = hn::Mul(hn::Sub(g, one), rinv);
            const auto valid = hn::FirstN(d, static_cast<std::size_t>(n));
            const V e = hn::IfThenElseZero(valid, hn::Mul(qq, b0));
            const V df = hn::IfThenElseZero(
                valid, hn::Mul(hn::Mul(hn::Mul(qq, hn::Sub(b0, hn::Mul(beta, dg))), rinv), rinv));
            const std::int32_t b = k - c0;
            hn::Store(hn::Mul(df, d0), d, fx + b);
            hn::Store(hn::Mul(df, d1), d, fy + b);
            hn::Store(hn::Mul(df, d2), d, fz + b);
            hn::Store(d0, d, dx + b);
            hn::Store(d1, d, dy + b);
            hn::Store(d2, d, dz + b);
            hn::Store(e, d, pair_energy + b);
        }
        // Forces, virial and energy pair after pair, as the one-by-one road adds them.
        for (std::int32_t k = c0; k < c1; ++k) {
            double* fi = f + 3 * (p.first[k] - 1);
            double* fj = f + 3 * (p.second[k] - 1);
            const std::int32_t b = k - c0;
            const double f0 = fx[b], f1 = fy[b], f2 = fz[b];
            fj[0] += f0, fj[1] += f1, fj[2] += f2;
            fi[0] -= f0, fi[1] -= f1, fi[2] -= f2;
            v[0] -= dx[b] * f0, v[1] -= dx[b] * f1, v[2] -= dx[b] * f2;
            v[4] -= dy[b] * f1, v[5] -= dy[b] * f2, v[8] -= dz[b] * f2;
            energy += pair_energy[b];
        }
    }
    return energy;
}

} // namespace kestro::ewald::adjust_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ewald::adjust_simd {

HWY_EXPORT(CubicPairs);

void exact_switch(double x, std::int32_t ee_type, double& g, double& dg) {
    g = dg = 0.0;
    get_ee_func(x, g, dg, ee_type);
}

double cubic_pairs(const Cubic_pairs& p, std::int32_t k0, std::int32_t k1, double* f, double* v) {
    return HWY_DYNAMIC_DISPATCH(CubicPairs)(p, k0, k1, f, v);
}

} // namespace kestro::ewald::adjust_simd
#endif
