// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// The image's difference and the squares take the scalar reference's operations in its order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pair_hits.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "pair_grid_keys-inl.h"
#include "pair_hits.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::pair_hits::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::size_t Hits(const Pair_grid& grid, const double* s, int first, int last, int* id, double* r2) {
    // Where one point's images overlap, each hit needs the nearest-image test: rare, scalar.
    if (grid.images_overlap())
        return hits_scalar(grid, s, first, last, id, r2);
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    // The lane count may be known only at run time, so the buffer is sized by the target's upper
    // bound. Store below needs the alignment.
    HWY_ALIGN double squares[HWY_MAX_BYTES / sizeof(double)];
    const int* ids = grid.cell_ids();
    const V sx = hn::Set(d, s[0]), sy = hn::Set(d, s[1]), sz = hn::Set(d, s[2]);
    const V cut2 = hn::Set(d, grid.cut2());
    std::size_t found = 0;
    // A whole vector is loaded at each step, the last one included, so the coordinate arrays must
    // be readable up to lanes - 1 values beyond last.
    for (int k = first; k < last; k += static_cast<int>(lanes)) {
        V dx, dy, dz;
        const V sum =
            pair_grid_keys::HWY_NAMESPACE::Displacements(d, grid, k, sx, sy, sz, false, dx, dy, dz);
        // FirstN masks the lanes past the range: with first 0, last 6 and four lanes, the second
        // step has k = 4 and keeps two lanes.
        const auto inside =
            hn::And(hn::Le(sum, cut2), hn::FirstN(d, static_cast<std::size_t>(last - k)));
        if (hn::AllFalse(d, inside))
            continue;
        hn::Store(sum, d, squares);
        // The stored squares are compared again lane by lane with the same limits as the mask,
        // which keeps the hits in ascending k and found at most last - first.
        for (std::size_t l = 0; l < lanes; ++l)
            if (squares[l] <= grid.cut2() && k + static_cast<int>(l) < last) {
                id[found] = ids[k + static_cast<int>(l)];
                r2[found] = squares[l];
                ++found;
            }
    }
    return found;
}

} // namespace lorimax::pair_hits::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::pair_hits {

// The table belongs in this once-only part: it gathers the Hits of the compiled targets for the
// dispatch below.
HWY_EXPORT(Hits);

std::size_t hits(const Pair_grid& grid, const double* s, int first, int last, int* id, double* r2) {
    return HWY_DYNAMIC_DISPATCH(Hits)(grid, s, first, last, id, r2);
}

std::size_t hits_scalar(const Pair_grid& grid, const double* s, int first, int last, int* id,
                        double* r2) {
    const double *x = grid.cell_x(), *y = grid.cell_y(), *z = grid.cell_z();
    const double* u = grid.cell_rows();
    std::size_t found = 0;
    for (int k = first; k < last; ++k) {
        const double q[3] = {x[k], y[k], z[k]};
        double dd[3];
        if (grid.periodic()) {
            double ds[3];
            for (int i = 0; i < 3; ++i)
                ds[i] = q[i] - s[i];
            for (int i = 0; i < 3; ++i)
                dd[i] = ds[0] * u[i] + ds[1] * u[3 + i] + ds[2] * u[6 + i];
        } else {
            for (int i = 0; i < 3; ++i)
                dd[i] = q[i] - s[i];
        }
        const double sum = dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2];
        // A point within the cutoff counts only if this is its nearest image. The vector loop can
        // leave that test out because Hits sends grids with overlapping images here.
        if (sum <= grid.cut2() && grid.nearest(dd)) {
            id[found] = grid.cell_ids()[k];
            r2[found] = sum;
            ++found;
        }
    }
    return found;
}

} // namespace lorimax::pair_hits
#endif
