// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Lanes take consecutive pairs of one frame: their separations gathered, put into the box by
// whole box lengths along each axis (a cell with right angles), and their lengths.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pair_distances_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "pair_distances.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::pair_distances_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void FramePairs(const double* x, const std::int32_t* pairs, std::size_t npairs,
                const double* lengths, double* out) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const bool boxed = lengths != nullptr;
    V len[3], inv[3];
    for (int k = 0; k < 3; ++k) {
        len[k] = hn::Set(d, boxed ? lengths[k] : 0.0);
        inv[k] = hn::Set(d, boxed ? 1.0 / lengths[k] : 0.0);
    }
    HWY_ALIGN std::int32_t first[HWY_MAX_BYTES / sizeof(double)];
    HWY_ALIGN std::int32_t second[HWY_MAX_BYTES / sizeof(double)];
    for (std::size_t p = 0; p < npairs; p += lanes) {
        const std::size_t n = std::min(lanes, npairs - p);
        // Lanes past the last pair repeat it; their lengths are not stored.
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t q = p + std::min(l, n - 1);
            first[l] = 3 * pairs[2 * q];
            second[l] = 3 * pairs[2 * q + 1];
        }
        const auto oi = hn::PromoteTo(di, hn::Load(d32, first));
        const auto oj = hn::PromoteTo(di, hn::Load(d32, second));
        V r2 = hn::Zero(d);
        for (int k = 0; k < 3; ++k) {
            V s = hn::Sub(hn::GatherIndex(d, x + k, oj), hn::GatherIndex(d, x + k, oi));
            if (boxed)
                s = hn::Sub(s, hn::Mul(len[k], hn::Round(hn::Mul(s, inv[k]))));
            r2 = hn::Add(r2, hn::Mul(s, s));
        }
        const V r = hn::Sqrt(r2);
        if (n == lanes)
            hn::StoreU(r, d, out + p);
        else {
            HWY_ALIGN double tail[HWY_MAX_BYTES / sizeof(double)];
            hn::Store(r, d, tail);
            std::copy(tail, tail + n, out + p);
        }
    }
}

} // namespace lorimax::pair_distances_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::pair_distances_simd {

HWY_EXPORT(FramePairs);

void frame_pairs(const double* x, const std::int32_t* pairs, std::size_t npairs,
                 const double* lengths, double* out) {
    HWY_DYNAMIC_DISPATCH(FramePairs)(x, pairs, npairs, lengths, out);
}

} // namespace lorimax::pair_distances_simd
#endif // HWY_ONCE
