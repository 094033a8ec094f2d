// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// The arithmetic is that of the blocked path's cubic_lj_block, with sums kept per vector lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/short_ene_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {
constexpr std::size_t max_lanes = 8; // the widest target's doubles
} // namespace

// The records (x, y, z, q) of entries e .. e + lanes - 1 plus their translations into `rows`,
// side by side, the lanes past `left` copies of the first; returns the bits of the lanes below
// `left` with r^2 < cut2. Images and translation codes are 1-based: xq1 and tran1 point one
// record before the first.
template <class D>
HWY_INLINE unsigned NearBits(D d, const std::uint32_t* entries, std::int32_t e, int left,
                             const double* xq1, const double* tran1, hn::Vec<D> cut2,
                             double* rows) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int l = 0; l < lanes; ++l) {
        const std::uint32_t w = entries[e + (l < left ? l : 0)];
        const double* p = xq1 + 4 * static_cast<std::size_t>(w & nblist::image_mask);
        const double* t = tran1 + 4 * static_cast<std::size_t>(w >> nblist::code_shift);
        for (int m = 0; m < 4; ++m)
            rows[4 * l + m] = p[m] + t[m];
    }
    hn::Vec<D> x, y, z, q;
    hn::LoadInterleaved4(d, rows, x, y, z, q);
    const auto r2 = hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z));
    const auto keep = hn::And(hn::Lt(r2, cut2), hn::FirstN(d, static_cast<std::size_t>(left)));
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, keep, bits);
    return bits[0];
}

int CutFilter(const std::uint32_t* entries, std::int32_t count, const double* xq,
              const double* tran4, double rc2, const Columns& out) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto cut2 = hn::Set(d, rc2);
    HWY_ALIGN double rows[4 * max_lanes];
    int n = 0;
    for (std::int32_t e = 0; e < count; e += lanes) {
        const int left = std::min(lanes, count - e);
        const unsigned bits = NearBits(d, entries, e, left, xq - 4, tran4 - 4, cut2, rows);
        // Each entry is written at the next free slot and kept by advancing the count (a
        // compress instruction is slow on some targets).
        for (int l = 0; l < lanes; ++l) {
            double* o = out.rows + 4 * static_cast<std::size_t>(n);
            for (int m = 0; m < 4; ++m)
                o[m] = rows[4 * l + m];
            const std::uint32_t w = entries[e + (l < left ? l : 0)];
            out.image[n] = static_cast<std::int64_t>(w & nblist::image_mask) - 1;
            n += (bits >> l) & 1;
        }
    }
    return n;
}

int PruneEntries(const std::uint32_t* entries, std::int32_t count, const double* xq,
                 const double* tran4, double r2_keep, std::uint32_t* kept) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto cut2 = hn::Set(d, r2_keep);
    HWY_ALIGN double rows[4 * max_lanes];
    int n = 0;
    for (std::int32_t e = 0; e < count; e += lanes) {
        const int left = std::min(lanes, count - e);
        const unsigned bits = NearBits(d, entries, e, left, xq - 4, tran4 - 4, cut2, rows);
        for (int l = 0; l < left; ++l) {
            kept[n] = entries[e + l];
            n += (bits >> l) & 1;
        }
    }
    return n;
}

// The sums of a kernel, per vector lane.
template <class D> struct Lane_sums {
    hn::Vec<D> e_el, e_vdw, tr, fx, fy, fz, v0, v1, v2, v3, v4, v5;
    explicit Lane_sums(D d)
        : e_el(hn::Zero(d)), e_vdw(e_el), tr(e_el), fx(e_el), fy(e_el), fz(e_el), v0(e_el),
          v1(e_el), v2(e_el), v3(e_el), v4(e_el), v5(e_el) {}
    void add_to(D d, Pair_sums& s) const {
        const auto total = [&](hn::Vec<D> v) { return hn::GetLane(hn::SumOfLanes(d, v)); };
        s.e_el += total(e_el);
        s.e_vdw += total(e_vdw);
        s.trace += total(tr);
        s.f[0] += total(fx);
        s.f[1] += total(fy);
        s.f[2] += total(fz);
        s.v[0] += total(v0);
        s.v[1] += total(v1);
        s.v[2] += total(v2);
        s.v[3] += total(v3);
        s.v[4] += total(v4);
        s.v[5] += total(v5);
    }
};

// Blocks of pairs go through three passes, so that the long chain to each pair's table knot
// (root, division, conversion) overlaps the look-ups and the arithmetic of other pairs: the knots
// and the per-pair values as vectors; the knots' table rows and coefficients copied pair by pair
// (the gather instructions of some processors are slow); the terms as vectors, whose forces then
// go to the partners pair by pair.
constexpr int block = 64;

// One block's per-pair values; w is 1 for a pair that counts and 0 for one masked out (its
// charge qj is then 0 too).
struct Block {
    HWY_ALIGN double x[block], y[block], z[block], q[block], r2[block], rinv[block], d[block];
    HWY_ALIGN double w[block], trows[4 * block], lrows[2 * block], frows[4 * block];
    HWY_ALIGN std::int32_t knots[block];
    std::int64_t image[block];
};

// The knot and the values of the pairs k .. k + lanes - 1 of the block from their separations,
// charges and weights.
template <class D>
HWY_INLINE void PairValues(D d, const Pair_inputs& in, Block& b, int k, hn::Vec<D> dx,
                           hn::Vec<D> dy, hn::Vec<D> dz, hn::Vec<D> qj, hn::Vec<D> r2,
                           hn::Vec<D> w) {
    const hn::Rebind<std::int32_t, D> d32;
    const auto rinv = hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
    const auto x = hn::Mul(hn::Mul(r2, rinv), hn::Set(d, in.scale));
    const auto knot = hn::DemoteTo(d32, hn::Mul(hn::Set(d, in.eedtbdns), x));
    hn::Store(knot, d32, b.knots + k);
    hn::Store(hn::NegMulAdd(hn::PromoteTo(d, knot), hn::Set(d, in.del), x), d, b.d + k);
    hn::Store(dx, d, b.x + k);
    hn::Store(dy, d, b.y + k);
    hn::Store(dz, d, b.z + k);
    hn::Store(qj, d, b.q + k);
    hn::Store(r2, d, b.r2 + k);
    hn::Store(rinv, d, b.rinv + k);
    hn::Store(w, d, b.w + k);
}

// The look-ups and terms of the first nb pairs of a block (a whole number of vectors), whose
// first `real` go to their partners.
template <class D>
HWY_INLINE void BlockTerms(D d, const Pair_inputs& in, Block& b, int nb, int real,
                           Lane_sums<D>& a) {
    // Rows of 4 reals (table knots, partner forces) moved by up to 4 lanes at a time.
    const hn::CappedTag<double, 4> d4;
    const int row_lanes = static_cast<int>(hn::Lanes(d4));
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto scale = hn::Set(d, in.scale), qi = hn::Set(d, in.qi);
    const auto third = hn::Set(d, 1.0 / 3.0), half = hn::Set(d, 0.5);
    const auto six = hn::Set(d, 6.0), twelve = hn::Set(d, 12.0);
    const double* const table = in.table;
    const bool lj = in.lj_row != nullptr;
    for (int k = 0; k < nb; ++k) {
        const double* t = table + 4 * static_cast<std::size_t>(b.knots[k]);
        for (int m = 0; m < 4; m += row_lanes)
            hn::Store(hn::LoadU(d4, t + m), d4, b.trows + 4 * k + m);
    }
    if (lj)
        for (int k = 0; k < nb; ++k) {
            const double* cc = in.lj_row + in.lj_offset[b.image[k]];
            b.lrows[2 * k] = cc[0];
            b.lrows[2 * k + 1] = cc[1];
        }
    for (int k = 0; k < nb; k += lanes) {
        const auto dx = hn::Load(d, b.x + k), dy = hn::Load(d, b.y + k), dz = hn::Load(d, b.z + k);
        const auto r2 = hn::Load(d, b.r2 + k), rinv = hn::Load(d, b.rinv + k);
        const auto dd = hn::Load(d, b.d + k);
        hn::Vec<D> t0, t1, t2, t3;
        hn::LoadInterleaved4(d, b.trows + 4 * k, t0, t1, t2, t3);
        // g = ((d^2 t3 / 3 + d t2) / 2 + t1) d + t0, g' = t1 + d t2 + t3 d^2 / 2.
        const auto d2 = hn::Mul(dd, dd);
        const auto g = hn::MulAdd(
            hn::MulAdd(hn::MulAdd(dd, t2, hn::Mul(hn::Mul(d2, t3), third)), half, t1), dd, t0);
        const auto dg = hn::MulAdd(hn::Mul(half, t3), d2, hn::MulAdd(dd, t2, t1));
        const auto rinv2 = hn::Mul(rinv, rinv);
        const auto phi = hn::Mul(g, rinv);
        const auto dphi = hn::Mul(hn::NegMulAdd(scale, dg, phi), rinv2);
        const auto qq = hn::Mul(qi, hn::Load(d, b.q + k));
        a.e_el = hn::MulAdd(qq, phi, a.e_el);
        auto f = hn::Mul(qq, dphi);
        a.tr = hn::NegMulAdd(f, r2, a.tr);
        if (lj) {
            const auto r6 = hn::Mul(hn::Mul(rinv2, rinv2), rinv2);
            const auto r6w = hn::Mul(r6, hn::Load(d, b.w + k));
            hn::Vec<D> cn1, cn2;
            hn::LoadInterleaved2(d, b.lrows + 2 * k, cn1, cn2);
            const auto rep = hn::Mul(hn::Mul(cn1, r6w), r6);
            const auto disp = hn::Mul(cn2, r6w);
            a.e_vdw = hn::Add(a.e_vdw, hn::Sub(rep, disp));
            f = hn::Add(f, hn::Mul(hn::MulSub(twelve, rep, hn::Mul(six, disp)), rinv2));
        }
        const auto gx = hn::Mul(f, dx), gy = hn::Mul(f, dy), gz = hn::Mul(f, dz);
        a.fx = hn::Add(a.fx, gx);
        a.fy = hn::Add(a.fy, gy);
        a.fz = hn::Add(a.fz, gz);
        a.v0 = hn::NegMulAdd(dx, gx, a.v0);
        a.v1 = hn::NegMulAdd(dy, gx, a.v1);
        a.v2 = hn::NegMulAdd(dz, gx, a.v2);
        a.v3 = hn::NegMulAdd(dy, gy, a.v3);
        a.v4 = hn::NegMulAdd(dz, gy, a.v4);
        a.v5 = hn::NegMulAdd(dz, gz, a.v5);
        hn::StoreInterleaved4(gx, gy, gz, hn::Zero(d), d, b.frows + 4 * k);
    }
    // +F on each partner as one row of 4 (the fourth 0); repeated images add in turn.
    for (int k = 0; k < real; ++k) {
        double* fj = in.force + 4 * static_cast<std::size_t>(b.image[k]);
        for (int m = 0; m < 4; m += row_lanes)
            hn::StoreU(hn::Add(hn::LoadU(d4, fj + m), hn::Load(d4, b.frows + 4 * k + m)), d4,
                       fj + m);
    }
}

void Pairs(const Pair_inputs& in, const Columns& c, int n, Pair_sums& s) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int np = (n + lanes - 1) / lanes * lanes;
    // Padding pairs at the first pair's separation, with no charge and no weight, add exact
    // zeros.
    for (int p = n; p < np; ++p) {
        double* r = c.rows + 4 * static_cast<std::size_t>(p);
        for (int m = 0; m < 3; ++m)
            r[m] = c.rows[m];
        r[3] = 0.0;
        c.image[p] = c.image[0];
    }
    Lane_sums<hn::ScalableTag<double>> a(d);
    Block b;
    for (int b0 = 0; b0 < np; b0 += block) {
        const int nb = std::min(block, np - b0);
        for (int k = 0; k < nb; k += lanes) {
            hn::Vec<decltype(d)> dx, dy, dz, qj;
            hn::LoadInterleaved4(d, c.rows + 4 * static_cast<std::size_t>(b0 + k), dx, dy, dz, qj);
            const auto r2 = hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
            const auto w = hn::IfThenElseZero(hn::FirstN(d, static_cast<std::size_t>(n - b0 - k)),
                                              hn::Set(d, 1.0));
            PairValues(d, in, b, k, dx, dy, dz, qj, r2, w);
        }
        std::copy_n(c.image + b0, nb, b.image);
        BlockTerms(d, in, b, nb, std::min(nb, n - b0), a);
    }
    a.add_to(d, s);
}

} // namespace kestro::ewald::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ewald::simd {

HWY_EXPORT(CutFilter);
HWY_EXPORT(PruneEntries);
HWY_EXPORT(Pairs);

int cut_filter(const std::uint32_t* entries, std::int32_t count, const double* xq,
               const double* tran4, double rc2, const Columns& out) {
    return HWY_DYNAMIC_DISPATCH(CutFilter)(entries, count, xq, tran4, rc2, out);
}

int prune_entries(const std::uint32_t* entries, std::int32_t count, const double* xq,
                  const double* tran4, double r2_keep, std::uint32_t* kept) {
    return HWY_DYNAMIC_DISPATCH(PruneEntries)(entries, count, xq, tran4, r2_keep, kept);
}

void pairs(const Pair_inputs& in, const Columns& c, int n, Pair_sums& sums) {
    HWY_DYNAMIC_DISPATCH(Pairs)(in, c, n, sums);
}

} // namespace kestro::ewald::simd
#endif
