// The surface's point tests on vectors: compiled once per vector target (Highway's
// foreach_target), the target chosen at run time. A point's test takes a vector's worth of
// neighbours at a time, starting from the block that covered the last point.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sasa_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "sasa.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::sasa::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::size_t ExposedPoints(const double* ux, const double* uy, const double* uz, std::size_t npts,
                          double r, const Neighbours& near) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const std::size_t m = near.n; // a multiple of pad_lanes, and so of lanes
    std::size_t exposed = 0, last = 0;
    for (std::size_t k = 0; k < npts; ++k) {
        const V px = hn::Set(d, r * ux[k]), py = hn::Set(d, r * uy[k]), pz = hn::Set(d, r * uz[k]);
        bool buried = false;
        for (std::size_t t = 0; t < m; t += lanes) {
            std::size_t b = last + t;
            if (b >= m)
                b -= m;
            const V dx = hn::Sub(px, hn::LoadU(d, near.x + b));
            const V dy = hn::Sub(py, hn::LoadU(d, near.y + b));
            const V dz = hn::Sub(pz, hn::LoadU(d, near.z + b));
            const V s = hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
            if (!hn::AllFalse(d, hn::Lt(s, hn::LoadU(d, near.r2 + b)))) {
                buried = true;
                last = b;
                break;
            }
        }
        if (!buried)
            ++exposed;
    }
    return exposed;
}

const char* TargetHere() {
    return hwy::TargetName(HWY_TARGET);
}

} // namespace lorimax::sasa::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::sasa {

HWY_EXPORT(ExposedPoints);
HWY_EXPORT(TargetHere);

std::size_t exposed_points(const double* ux, const double* uy, const double* uz, std::size_t npts,
                           double r, const Neighbours& near) {
    return HWY_DYNAMIC_DISPATCH(ExposedPoints)(ux, uy, uz, npts, r, near);
}

std::string vector_target() {
    return HWY_DYNAMIC_DISPATCH(TargetHere)();
}

} // namespace lorimax::sasa
#endif
