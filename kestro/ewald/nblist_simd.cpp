// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// A vector's worth of atoms is three vectors of the flat coordinate row; lane l of vector m
// holds component (m N + l) mod 3, whence the three patterns of cell factors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/nblist_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "kestro/ewald/nblist_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::nblist::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int OrthogonalImages(const Orthogonal_images& p, int i0, int i1, double* place) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    constexpr int lanes_max = HWY_MAX_BYTES / sizeof(double);
    const int n = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN double recip[3 * lanes_max], length[3 * lanes_max];
    for (int k = 0; k < 3 * n; ++k) {
        recip[k] = p.recip[k % 3];
        length[k] = p.length[k % 3];
    }
    const V r[3] = {hn::Load(d, recip), hn::Load(d, recip + n), hn::Load(d, recip + 2 * n)};
    const V u[3] = {hn::Load(d, length), hn::Load(d, length + n), hn::Load(d, length + 2 * n)};
    const V one = hn::Set(d, 1.0), half = hn::Set(d, 0.5), less_half = hn::Set(d, -0.5);
    const V exact = hn::Set(d, 0x1p52);
    // v - std::round(v) (halves away from zero): the truncation keeps the sign of v; from 2^52
    // on (and for NaN) v is an integer already and v - v is the value. Adding +0 makes a zero
    // difference +0 on every target, as the scalar reference's is: one compiler's scalar
    // truncation gives +0 for -0, and -0 - +0 is -0.
    const V zero = hn::Zero(d);
    const auto less_nearest = [&](V v) HWY_ATTR {
        const V t = hn::Add(hn::Sub(v, hn::Trunc(v)), zero);
        const V w = hn::IfThenElse(hn::Ge(t, half), hn::Sub(t, one),
                                   hn::IfThenElse(hn::Le(t, less_half), hn::Add(t, one), t));
        return hn::IfThenElse(hn::Lt(hn::Abs(v), exact), w, hn::Sub(v, v));
    };
    int i = i0;
    for (; i + n <= i1; i += n) {
        for (int m = 0; m < 3; ++m) {
            const long at = 3L * i + static_cast<long>(m) * n;
            V s = less_nearest(hn::Mul(hn::LoadU(d, p.crd + at), r[m]));
            // -0.5 on the dot comes back as +0.5.
            s = hn::IfThenElse(hn::Ge(s, half), hn::Sub(s, one), s);
            hn::StoreU(s, d, p.fraccrd + at);
            const V saved = hn::LoadU(d, p.savfrac + at);
            const V shift = less_nearest(hn::Sub(s, saved));
            hn::StoreU(shift, d, p.dfrac + at);
            const V moved = hn::Add(saved, shift);
            hn::StoreU(moved, d, p.savfrac + at);
            hn::StoreU(hn::Mul(u[m], hn::Add(moved, half)), d, place + (at - 3L * i0));
        }
    }
    return i;
}

} // namespace kestro::nblist::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::nblist::simd {

HWY_EXPORT(OrthogonalImages);

int orthogonal_images(const Orthogonal_images& p, int i0, int i1, double* place) {
    return HWY_DYNAMIC_DISPATCH(OrthogonalImages)(p, i0, i1, place);
}

} // namespace kestro::nblist::simd
#endif
