// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Lanes take consecutive atoms. Each operation is the one-by-one loop's, in its order and without
// fused multiply-adds (the file is compiled so): the places are the same bit for bit.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each extra target, so the path
// must stay this file's own.
#define HWY_TARGET_INCLUDE "lib/point_cells_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>

#include "lib/point_cells.h"
#include "lib/point_checks.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::point_checks::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Places atoms first to last - 1: whole vectors here, the remainder in place_in_cells_one_by_one.
// The two must keep the same arithmetic, since the lane count decides which atoms each one
// handles. On false, the outputs of earlier vectors are already written, so the caller must
// discard the range.
bool PlaceInCells(const double* xyz, std::size_t first, std::size_t last, const Cell_grid& g,
                  const Cell_places& out) {
    const hn::ScalableTag<double> d;
    // Rebind keeps the lane count of d with narrower elements, so each store below writes exactly
    // one element per atom and never spills into a range that another thread fills.
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const V limit = hn::Set(d, coordinate_limit), one = hn::Set(d, 1.0);
    const V shift = hn::Set(d, g.shift), count1 = hn::Set(d, g.quanta[1]),
            count2 = hn::Set(d, g.quanta[2]), scale = hn::Set(d, 0x1p32), half = hn::Set(d, 0x1p31);
    V r[9], quanta[3], low[3], high[3], low_bit[3], high_bit[3];
    for (int k = 0; k < 9; ++k)
        r[k] = hn::Set(d, g.recip[k]);
    for (int j = 0; j < 3; ++j) {
        quanta[j] = hn::Set(d, g.quanta[j]);
        // A band of -1, which cell_points_apart sets for an axis of one cell, gives low = -1 and
        // high = 2. A place within a cell lies in [0, 1) and meets neither, so such an axis sets
        // no near bits.
        low[j] = hn::Set(d, g.band[j]);
        high[j] = hn::Set(d, 1.0 - g.band[j]);
        // Two bits per axis, low face then high face: 1 and 2, 4 and 8, 16 and 32. They are held
        // as doubles to be summed in the same lanes; the largest sum, 63, is exact and fits a
        // byte.
        low_bit[j] = hn::Set(d, static_cast<double>(1u << (2 * j)));
        high_bit[j] = hn::Set(d, static_cast<double>(2u << (2 * j)));
    }
    std::size_t i = first;
    for (; i + lanes <= last; i += lanes) {
        V x, y, z;
        hn::LoadInterleaved3(d, xyz + 3 * i, x, y, z);
        // Within the limit, so finite too (NaN fails every comparison).
        const auto inside = hn::And(hn::And(hn::Le(hn::Abs(x), limit), hn::Le(hn::Abs(y), limit)),
                                    hn::Le(hn::Abs(z), limit));
        if (!hn::AllTrue(d, inside))
            return false;
        V c[3], near = hn::Zero(d);
        for (int j = 0; j < 3; ++j) {
            const V v = hn::Add(hn::Add(hn::Mul(x, r[3 * j]), hn::Mul(y, r[3 * j + 1])),
                                hn::Mul(z, r[3 * j + 2]));
            const V f = hn::Sub(v, hn::Floor(v));
            // For v = -1e-17 the floor is -1 and v + 1 rounds to 1.0, which is outside [0, 1); it
            // becomes 0, the same point of the cell.
            const V s = hn::IfThenElseZero(hn::Lt(f, one), f);
            // Taking off 2^31 brings [0, 2^32) into the range of a signed 32-bit integer: s = 0.75
            // gives 3221225472 - 2147483648 = 1073741824. The offset cancels when
            // cell_points_apart subtracts two places modulo 2^32.
            const V fixed = hn::Sub(hn::Floor(hn::Mul(s, scale)), half);
            hn::StoreU(hn::DemoteTo(di, fixed), di, out.fixed[j] + i);
            const V scaled = hn::Add(hn::Mul(s, quanta[j]), shift);
            const V whole = hn::Floor(scaled);
            const V in_cell = hn::Sub(scaled, whole);
            // The shift can carry an atom past the last cell. With 4 quanta, s = 0.99 and a shift
            // of 0.5, scaled is 4.46 and whole is 4, which wraps to cell 0. One subtraction is
            // enough while the shift is below 1.
            c[j] = hn::IfThenElse(hn::Ge(whole, quanta[j]), hn::Sub(whole, quanta[j]), whole);
            near = hn::Add(near, hn::IfThenElseZero(hn::Lt(in_cell, low[j]), low_bit[j]));
            near = hn::Add(near, hn::IfThenElseZero(hn::Gt(in_cell, high[j]), high_bit[j]));
        }
        // The third axis runs fastest: with counts 4, 5, 6, cell (1, 2, 3) is (1 * 5 + 2) * 6 + 3
        // = 45. cell_points_apart undoes this by division and gives each thread whole columns, so
        // the order must match there.
        const V cell = hn::Add(hn::Mul(hn::Add(hn::Mul(c[0], count1), c[1]), count2), c[2]);
        hn::StoreU(hn::DemoteTo(di, cell), di, out.cell + i);
        hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di, near)), d8, out.near + i);
    }
    return place_in_cells_one_by_one(xyz, i, last, g, out);
}

// Lists in ascending order the indices whose cell is in [first, last). Cells 7, 3, 9, 4 with first
// 3 and last 8 give 0, 1, 3 and return 3. Indices count from the pointer passed in, so a caller
// working in blocks adds the block's start.
std::size_t AtomsInCells(const std::int32_t* cell, std::size_t n, std::int32_t first,
                         std::int32_t last, std::uint32_t* atoms) {
    const hn::ScalableTag<std::int32_t> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    // Greater than first - 1 stands for at least first; first must therefore be above the smallest
    // 32-bit integer.
    const V below = hn::Set(d, first - 1), end = hn::Set(d, last);
    V index = hn::Iota(d, 0);
    const V step = hn::Set(d, static_cast<std::int32_t>(lanes));
    std::size_t found = 0, i = 0;
    for (; i + lanes <= n; i += lanes, index = hn::Add(index, step)) {
        const V c = hn::LoadU(d, cell + i);
        const auto mine = hn::And(hn::Gt(c, below), hn::Lt(c, end));
        // CompressStore may write a whole vector even when few lanes match. As found never exceeds
        // i, the write ends within n entries, so atoms needs room for n, however few are found.
        found += hn::CompressStore(index, mine, d, reinterpret_cast<std::int32_t*>(atoms + found));
    }
    for (; i < n; ++i)
        if (cell[i] >= first && cell[i] < last)
            atoms[found++] = static_cast<std::uint32_t>(i);
    return found;
}

// Only the square of reach is used, so a negative reach would act as a positive one; the caller
// must rule it out.
bool WithinReach(const double* xyz, const double* reference, std::size_t first, std::size_t last,
                 double reach) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const V limit = hn::Set(d, coordinate_limit), most = hn::Set(d, reach * reach);
    // Starts all true and is only ever narrowed, so a failure in any lane lasts until the next
    // test: every 64 vectors, and once after the loop.
    auto fine = hn::FirstN(d, lanes);
    std::size_t i = first;
    for (; i + lanes <= last; i += lanes) {
        // Positions moved far fail in the first lanes.
        if ((i - first) % (64 * lanes) == 0 && !hn::AllTrue(d, fine))
            return false;
        V x, y, z, a, b, c;
        hn::LoadInterleaved3(d, xyz + 3 * i, x, y, z);
        hn::LoadInterleaved3(d, reference + 3 * i, a, b, c);
        const V dx = hn::Sub(x, a), dy = hn::Sub(y, b), dz = hn::Sub(z, c);
        const V d2 = hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
        // NaN fails every comparison.
        fine = hn::And(fine, hn::Le(d2, most));
        fine = hn::And(fine, hn::And(hn::And(hn::Le(hn::Abs(x), limit), hn::Le(hn::Abs(y), limit)),
                                     hn::Le(hn::Abs(z), limit)));
    }
    if (!hn::AllTrue(d, fine))
        return false;
    return within_reach_one_by_one(xyz, reference, i, last, reach);
}

} // namespace kestro::point_checks::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::point_checks {

// Each export builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from, so it
// belongs in the part compiled once.
HWY_EXPORT(PlaceInCells);
HWY_EXPORT(AtomsInCells);
HWY_EXPORT(WithinReach);

bool within_reach(const double* xyz, const double* reference, std::size_t first, std::size_t last,
                  double reach) {
    return HWY_DYNAMIC_DISPATCH(WithinReach)(xyz, reference, first, last, reach);
}

bool within_reach_one_by_one(const double* xyz, const double* reference, std::size_t first,
                             std::size_t last, double reach) {
    for (std::size_t i = first; i < last; ++i) {
        const double* x = xyz + 3 * i;
        const double* r = reference + 3 * i;
        const double dx = x[0] - r[0], dy = x[1] - r[1], dz = x[2] - r[2];
        // Negating the whole condition makes NaN fail; turning the comparisons round to > would
        // let it pass.
        if (!(dx * dx + dy * dy + dz * dz <= reach * reach && std::abs(x[0]) <= coordinate_limit &&
              std::abs(x[1]) <= coordinate_limit && std::abs(x[2]) <= coordinate_limit))
            return false;
    }
    return true;
}

// Writes only the elements of its own range, so threads may share one out as long as their ranges
// do not overlap.
bool place_in_cells(const double* xyz, std::size_t first, std::size_t last, const Cell_grid& grid,
                    const Cell_places& out) {
    return HWY_DYNAMIC_DISPATCH(PlaceInCells)(xyz, first, last, grid, out);
}

std::size_t atoms_in_cells(const std::int32_t* cell, std::size_t n, std::int32_t first,
                           std::int32_t last, std::uint32_t* atoms) {
    return HWY_DYNAMIC_DISPATCH(AtomsInCells)(cell, n, first, last, atoms);
}

// Also serves as the tail of PlaceInCells, so a change to a formula or its order here must be made
// there too. An empty range returns true.
bool place_in_cells_one_by_one(const double* xyz, std::size_t first, std::size_t last,
                               const Cell_grid& g, const Cell_places& out) {
    for (std::size_t i = first; i < last; ++i) {
        const double* x = xyz + 3 * i;
        if (!(std::abs(x[0]) <= coordinate_limit && std::abs(x[1]) <= coordinate_limit &&
              std::abs(x[2]) <= coordinate_limit))
            return false;
        double c[3];
        int near = 0;
        for (int j = 0; j < 3; ++j) {
            const double* r = g.recip + 3 * j;
            const double v = x[0] * r[0] + x[1] * r[1] + x[2] * r[2];
            const double f = v - std::floor(v);
            // A value just below an integer can round up to 1 once reduced.
            const double s = f < 1.0 ? f : 0.0;
            out.fixed[j][i] = static_cast<std::int32_t>(std::floor(s * 0x1p32) - 0x1p31);
            const double scaled = s * g.quanta[j] + g.shift;
            const double whole = std::floor(scaled);
            const double in_cell = scaled - whole;
            c[j] = whole >= g.quanta[j] ? whole - g.quanta[j] : whole;
            if (in_cell < g.band[j])
                near += 1 << (2 * j);
            if (in_cell > 1.0 - g.band[j])
                near += 2 << (2 * j);
        }
        out.cell[i] = static_cast<std::int32_t>((c[0] * g.quanta[1] + c[1]) * g.quanta[2] + c[2]);
        out.near[i] = static_cast<std::uint8_t>(near);
    }
    return true;
}

} // namespace kestro::point_checks
#endif // HWY_ONCE
