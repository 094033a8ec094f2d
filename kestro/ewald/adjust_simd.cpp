// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// The pairs go in passes of a few dozen: their separations and charge products read atom by atom
// (gathers are slow on some cores), then the distances and knots, the switch from the table rows
// and the forces and energies on vectors of consecutive pairs, and from there to the sums in pair
// order. Each pair's operations are the one-by-one road's, in its order and without fused
// multiply-adds (the file is compiled so): the results are the same bit for bit, whatever the
// vector width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/adjust_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "kestro/ewald/adjust_simd.h"
#include "kestro/ewald/cubic_rows-inl.h"
#include "kestro/ewald/erfc.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::adjust_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using ewald::HWY_NAMESPACE::TableRows;

double CubicPairs(const Cubic_pairs& p, std::int32_t k0, std::int32_t k1, double* f, double* v) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    using V = hn::Vec<decltype(d)>;
    constexpr std::int32_t lanes_max = HWY_MAX_BYTES / sizeof(double);
    // Pairs per pass: a whole number of vectors on every target.
    constexpr std::int32_t chunk = 64;
    static_assert(chunk % lanes_max == 0);
    const auto lanes = static_cast<std::int32_t>(hn::Lanes(d));
    // Per pair of the pass: its separation and charge product; its knot, its offset t from the
    // knot and 1/r (and, for a pass with pairs beyond the table, beta r and whether it is one of
    // them); then its force and energy.
    HWY_ALIGN double dx[chunk], dy[chunk], dz[chunk], qq[chunk];
    HWY_ALIGN double ts[chunk], rinvs[chunk];
    HWY_ALIGN double xrs[chunk], far[chunk];
    HWY_ALIGN double fx[chunk], fy[chunk], fz[chunk], pair_energy[chunk];
    HWY_ALIGN std::int32_t knots[chunk + lanes_max];
    const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
    const V beta = hn::Set(d, p.ew_coeff), density = hn::Set(d, p.eedtbdns),
            del = hn::Set(d, p.del), third = hn::Set(d, 1.0 / 3.0), half = hn::Set(d, 0.5),
            last_knot = hn::Set(d, static_cast<double>(p.knots) - 1.0);
    const double* x = p.x;
    const double* charge = p.charge;
    // The virial's entries in registers: f may alias v.
    double v0 = v[0], v1 = v[1], v2 = v[2], v4 = v[4], v5 = v[5], v8 = v[8];
    double energy = 0;
    for (std::int32_t c0 = k0; c0 < k1; c0 += chunk) {
        const std::int32_t c1 = std::min(k1, c0 + chunk);
        const std::int32_t n = c1 - c0;
        // Lanes past the last pair repeat it; their results are dropped.
        const std::int32_t padded = (n + lanes - 1) / lanes * lanes;
        for (std::int32_t b = 0; b < n; ++b) {
            const std::int32_t i = p.first[c0 + b] - 1, j = p.second[c0 + b] - 1;
            const double* xi = x + 3 * i;
            const double* xj = x + 3 * j;
            dx[b] = xj[0] - xi[0];
            dy[b] = xj[1] - xi[1];
            dz[b] = xj[2] - xi[2];
            qq[b] = charge[i] * charge[j];
        }
        for (std::int32_t b = n; b < padded; ++b) {
            dx[b] = dx[n - 1];
            dy[b] = dy[n - 1];
            dz[b] = dz[n - 1];
            qq[b] = qq[n - 1];
        }
        bool beyond = false;
        for (std::int32_t b = 0; b < padded; b += lanes) {
            const V d0 = hn::Load(d, dx + b), d1 = hn::Load(d, dy + b), d2 = hn::Load(d, dz + b);
            const V r2 = hn::Add(hn::Add(hn::Mul(d0, d0), hn::Mul(d1, d1)), hn::Mul(d2, d2));
            const V rinv = hn::Div(one, hn::Sqrt(r2));
            // Two copies of one atom may sit on each other.
            const V r = hn::IfThenElseZero(hn::Gt(r2, zero), hn::Mul(r2, rinv));
            const V xr = hn::Mul(beta, r);
            const V u = hn::Mul(density, xr);
            // Pairs beyond the table read knot 0 here and take the exact function below.
            const auto near = hn::Lt(u, last_knot);
            if (HWY_UNLIKELY(!hn::AllTrue(d, near))) {
                beyond = true;
                hn::Store(xr, d, xrs + b);
                hn::Store(hn::IfThenZeroElse(near, one), d, far + b);
            } else {
                hn::Store(zero, d, far + b);
            }
            // The knot as a 32-bit integer, as the scalar switch takes it.
            const auto knot = hn::DemoteTo(d32, hn::IfThenElseZero(near, u));
            hn::StoreU(knot, d32, knots + b);
            hn::Store(hn::Sub(xr, hn::Mul(hn::PromoteTo(d, knot), del)), d, ts + b);
            hn::Store(rinv, d, rinvs + b);
        }
        for (std::int32_t b = 0; b < padded; b += lanes) {
            const V t = hn::Load(d, ts + b);
            V t0, t1, t2, t3;
            TableRows(d, p.cubic, knots + b, t0, t1, t2, t3);
            const V tt = hn::Mul(t, t);
            V g = hn::Add(
                hn::Mul(
                    hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Mul(tt, t3), third), hn::Mul(t, t2)), half),
                            t1),
                    t),
                t0);
            V dg = hn::Add(hn::Add(t1, hn::Mul(t, t2)), hn::Mul(hn::Mul(hn::Mul(half, t3), t), t));
            const V rinv = hn::Load(d, rinvs + b);
            if (HWY_UNLIKELY(beyond)) {
                HWY_ALIGN double gs[lanes_max], dgs[lanes_max];
                hn::Store(g, d, gs);
                hn::Store(dg, d, dgs);
                for (std::int32_t l = 0; l < lanes; ++l)
                    if (far[b + l] != 0.0)
                        exact_switch(xrs[b + l], p.ee_type, gs[l], dgs[l]);
                g = hn::Load(d, gs);
                dg = hn::Load(d, dgs);
            }
            const V q = hn::Load(d, qq + b);
            const V b0 = hn::Mul(hn::Sub(g, one), rinv);
            const V df = hn::Mul(hn::Mul(hn::Mul(q, hn::Sub(b0, hn::Mul(beta, dg))), rinv), rinv);
            hn::Store(hn::Mul(df, hn::Load(d, dx + b)), d, fx + b);
            hn::Store(hn::Mul(df, hn::Load(d, dy + b)), d, fy + b);
            hn::Store(hn::Mul(df, hn::Load(d, dz + b)), d, fz + b);
            hn::Store(hn::Mul(q, b0), d, pair_energy + b);
        }
        // Forces, virial and energy pair after pair, as the one-by-one road adds them.
        for (std::int32_t b = 0; b < n; ++b) {
            double* fi = f + 3 * (p.first[c0 + b] - 1);
            double* fj = f + 3 * (p.second[c0 + b] - 1);
            const double f0 = fx[b], f1 = fy[b], f2 = fz[b];
            fj[0] += f0, fj[1] += f1, fj[2] += f2;
            fi[0] -= f0, fi[1] -= f1, fi[2] -= f2;
            v0 -= dx[b] * f0, v1 -= dx[b] * f1, v2 -= dx[b] * f2;
            v4 -= dy[b] * f1, v5 -= dy[b] * f2, v8 -= dz[b] * f2;
            energy += pair_energy[b];
        }
    }
    v[0] = v0, v[1] = v1, v[2] = v2, v[4] = v4, v[5] = v5, v[8] = v8;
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
