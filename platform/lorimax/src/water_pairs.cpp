// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// An asking water's neighbours within the cutoff, from every cell range, are packed first (their
// displacements and numbers), so that the pair energies run on full vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "water_pairs.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "pair_grid_keys-inl.h"
#include "water_pairs.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::water_pairs::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The lanes of v under mask m to p, in order (a whole vector is written). With 512-bit vectors
// the compress runs in a register: the form that stores to memory is slow on some processors.
template <class D, class V, class M> HWY_INLINE void pack(D d, V v, M m, double* p) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    hn::StoreU(V{_mm512_maskz_compress_pd(m.raw, v.raw)}, d, p);
#else
    hn::CompressStore(v, m, d, p);
#endif
}

// 1 / sqrt(r2): with 512-bit vectors from the 14-bit estimate y by one step of the series of
// (1 - e)^(-1/2) to its e^3 term, e = 1 - r2 y^2 (|e| < 2^-13: what is left, 35/128 e^4, is
// below half an ulp), else divided out.
template <class D, class V> HWY_INLINE V inverse_root(D d, V r2) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    const V y{_mm512_rsqrt14_pd(r2.raw)};
    const V e = hn::NegMulAdd(hn::Mul(r2, y), y, hn::Set(d, 1.0));
    V p = hn::MulAdd(hn::Set(d, 5.0 / 16.0), e, hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, e, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, e), p, y);
#else
    return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
#endif
}

void Pack(const Pair_grid& grid, const double* s, int first, int last, bool wrap, const Waters& all,
          Packed& p) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    double* px = p.x;
    double* py = px + p.room;
    double* pz = py + p.room;
    double* pk = pz + p.room;
    const V reach2 = hn::Set(d, grid.cut2());
    std::size_t m = p.m;
    const auto keep = [&](int k, V dx, V dy, V dz, V r2) HWY_ATTR {
        const auto inside =
            hn::And(hn::Le(r2, reach2), hn::FirstN(d, static_cast<std::size_t>(last - k)));
        if (hn::AllFalse(d, inside))
            return;
        pack(d, dx, inside, px + m);
        pack(d, dy, inside, py + m);
        pack(d, dz, inside, pz + m);
        pack(d, hn::LoadU(d, all.at + k), inside, pk + m);
        m += hn::CountTrue(d, inside);
    };
    if (wrap) {
        const V sx = hn::Set(d, s[0]), sy = hn::Set(d, s[1]), sz = hn::Set(d, s[2]);
        for (int k = first; k < last; k += static_cast<int>(lanes)) {
            V dx, dy, dz;
            const V r2 = pair_grid_keys::HWY_NAMESPACE::Displacements(d, grid, k, sx, sy, sz, true,
                                                                      dx, dy, dz);
            keep(k, dx, dy, dz, r2);
        }
    } else {
        double c[3] = {s[0], s[1], s[2]};
        if (grid.periodic()) {
            const double* u = grid.cell_rows();
            for (int i = 0; i < 3; ++i)
                c[i] = s[0] * u[i] + s[1] * u[3 + i] + s[2] * u[6 + i];
        }
        const V cx = hn::Set(d, c[0]), cy = hn::Set(d, c[1]), cz = hn::Set(d, c[2]);
        for (int k = first; k < last; k += static_cast<int>(lanes)) {
            const V dx = hn::Sub(hn::LoadU(d, all.x + k), cx);
            const V dy = hn::Sub(hn::LoadU(d, all.y + k), cy);
            const V dz = hn::Sub(hn::LoadU(d, all.z + k), cz);
            keep(k, dx, dy, dz, hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, hn::Mul(dz, dz))));
        }
    }
    p.m = m;
}

double PackedSum(const Water& w, const Waters& all, double cut2, Packed& p) {
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const int atoms = all.atoms;
    const std::size_t m = p.m;
    double* px = p.x;
    double* py = px + p.room;
    double* pz = py + p.room;
    double* pk = pz + p.room;
    // A vector each: the other water's atoms from the asking oxygen, their squares, and the
    // squares of the asking water's atoms from the other oxygen (the oxygen's pairs' r^2).
    double* place = pk + p.room;
    double* mine_r2 = place + static_cast<std::size_t>(3 * atoms) * lanes;
    double* theirs_r2 = mine_r2 + static_cast<std::size_t>(atoms) * lanes;
    // The lanes past the last neighbour read water 0 at no displacement, then are masked out.
    for (double* a : {px, py, pz, pk})
        hn::StoreU(hn::Zero(d), d, a + m);
    const V cut = hn::Set(d, cut2);
    const V mine = hn::Set(d, w.counts);
    const V zero = hn::Zero(d);
    V acc = zero;
    for (std::size_t i = 0; i < m; i += lanes) {
        const V dx = hn::LoadU(d, px + i), dy = hn::LoadU(d, py + i), dz = hn::LoadU(d, pz + i);
        const auto r = hn::ConvertTo(di, hn::LoadU(d, pk + i));
        // The other water's atoms from the asking oxygen, and the nearest of each to the other.
        V near_mine = hn::Set(d, 1e300), near_theirs = near_mine;
        for (int b = 0; b < atoms; ++b) {
            V bx = dx, by = dy, bz = dz;
            if (b != all.oxygen) {
                const double* ob = all.rec + 3 * b;
                bx = hn::Add(dx, hn::GatherIndex(d, ob, r));
                by = hn::Add(dy, hn::GatherIndex(d, ob + 1, r));
                bz = hn::Add(dz, hn::GatherIndex(d, ob + 2, r));
            }
            double* pb = place + static_cast<std::size_t>(3 * b) * lanes;
            hn::StoreU(bx, d, pb);
            hn::StoreU(by, d, pb + lanes);
            hn::StoreU(bz, d, pb + 2 * lanes);
            const V r2 = hn::MulAdd(bx, bx, hn::MulAdd(by, by, hn::Mul(bz, bz)));
            hn::StoreU(r2, d, mine_r2 + static_cast<std::size_t>(b) * lanes);
            near_mine = hn::Min(near_mine, r2);
        }
        for (int a = 0; a < atoms; ++a) {
            const V ax = hn::Sub(hn::Set(d, w.off[3 * a]), dx);
            const V ay = hn::Sub(hn::Set(d, w.off[3 * a + 1]), dy);
            const V az = hn::Sub(hn::Set(d, w.off[3 * a + 2]), dz);
            const V r2 = hn::MulAdd(ax, ax, hn::MulAdd(ay, ay, hn::Mul(az, az)));
            hn::StoreU(r2, d, theirs_r2 + static_cast<std::size_t>(a) * lanes);
            near_theirs = hn::Min(near_theirs, r2);
        }
        const auto valid = hn::FirstN(d, m - i);
        const V weight = hn::Add(hn::IfThenElseZero(hn::Lt(near_mine, cut), mine),
                                 hn::IfThenElseZero(hn::Lt(near_theirs, cut),
                                                    hn::GatherIndex(d, all.rec + 3 * atoms, r)));
        const auto take = hn::And(valid, hn::Gt(weight, zero));
        if (hn::AllFalse(d, take))
            continue;
        V e = zero;
        for (int b = 0; b < atoms; ++b) {
            const double* pb = place + static_cast<std::size_t>(3 * b) * lanes;
            const V bx = hn::LoadU(d, pb), by = hn::LoadU(d, pb + lanes);
            const V bz = hn::LoadU(d, pb + 2 * lanes);
            for (int a = 0; a < atoms; ++a) {
                // The pairs of either oxygen (its offsets zero) have their r^2 from above, the
                // same bits.
                V r2;
                if (a == all.oxygen) {
                    r2 = hn::LoadU(d, mine_r2 + static_cast<std::size_t>(b) * lanes);
                } else if (b == all.oxygen) {
                    r2 = hn::LoadU(d, theirs_r2 + static_cast<std::size_t>(a) * lanes);
                } else {
                    const V rx = hn::Sub(bx, hn::Set(d, w.off[3 * a]));
                    const V ry = hn::Sub(by, hn::Set(d, w.off[3 * a + 1]));
                    const V rz = hn::Sub(bz, hn::Set(d, w.off[3 * a + 2]));
                    r2 = hn::MulAdd(rx, rx, hn::MulAdd(ry, ry, hn::Mul(rz, rz)));
                }
                const V inv = inverse_root(d, r2);
                const std::size_t ab = static_cast<std::size_t>(a * atoms + b);
                e = hn::MulAdd(hn::Set(d, all.qq[ab]), inv, e);
                // Most of a model's pairs (those of a hydrogen) have no Lennard-Jones term.
                if (all.lj_a[ab] != 0.0 || all.lj_b[ab] != 0.0) {
                    const V inv2 = hn::Mul(inv, inv);
                    const V inv6 = hn::Mul(hn::Mul(inv2, inv2), inv2);
                    e = hn::MulAdd(
                        hn::MulSub(hn::Set(d, all.lj_a[ab]), inv6, hn::Set(d, all.lj_b[ab])), inv6,
                        e);
                }
            }
        }
        acc = hn::Add(acc, hn::IfThenElseZero(take, hn::Mul(weight, e)));
    }
    return hn::GetLane(hn::SumOfLanes(d, acc));
}

} // namespace lorimax::water_pairs::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::water_pairs {

HWY_EXPORT(Pack);
HWY_EXPORT(PackedSum);

void pack(const Pair_grid& grid, const double* s, int first, int last, bool wrap, const Waters& all,
          Packed& p) {
    HWY_DYNAMIC_DISPATCH(Pack)(grid, s, first, last, wrap, all, p);
}

double packed_sum(const Water& w, const Waters& all, double cut2, Packed& p) {
    return HWY_DYNAMIC_DISPATCH(PackedSum)(w, all, cut2, p);
}

} // namespace lorimax::water_pairs
#endif
