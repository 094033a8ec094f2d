// Per-target code of the pair grid's vector kernels (included after <hwy/highway.h> by a source
// compiled once per target): the displacements of a vector of cell-ordered points from a key.
#if defined(LORIMAX_PAIR_GRID_KEYS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef LORIMAX_PAIR_GRID_KEYS_INL_H_
#undef LORIMAX_PAIR_GRID_KEYS_INL_H_
#else
#define LORIMAX_PAIR_GRID_KEYS_INL_H_
#endif

#include <hwy/highway.h>

#include "pair_grid.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::pair_grid_keys::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The displacements (dx, dy, dz) of the grid's cell-ordered points from k on (a vector) from the
// point of key (sx, sy, sz), and their squares: with a box, the keys' fractional difference
// through the cell's rows (near_ranges's key holds the cell's image; with `wrap`, a point's own
// key, the difference is first taken to its nearest whole cell).
template <class D, class V>
HWY_INLINE V Displacements(D d, const Pair_grid& grid, int k, V sx, V sy, V sz, bool wrap, V& dx,
                           V& dy, V& dz) {
    dx = hn::Sub(hn::LoadU(d, grid.cell_x() + k), sx);
    dy = hn::Sub(hn::LoadU(d, grid.cell_y() + k), sy);
    dz = hn::Sub(hn::LoadU(d, grid.cell_z() + k), sz);
    if (grid.periodic()) {
        if (wrap) {
            dx = hn::Sub(dx, hn::Round(dx));
            dy = hn::Sub(dy, hn::Round(dy));
            dz = hn::Sub(dz, hn::Round(dz));
        }
        const double* u = grid.cell_rows();
        const V fx = dx, fy = dy, fz = dz;
        const auto row = [&](int i) HWY_ATTR {
            return hn::Add(
                hn::Add(hn::Mul(fx, hn::Set(d, u[i])), hn::Mul(fy, hn::Set(d, u[3 + i]))),
                hn::Mul(fz, hn::Set(d, u[6 + i])));
        };
        dx = row(0);
        dy = row(1);
        dz = row(2);
    }
    return hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
}

} // namespace lorimax::pair_grid_keys::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
