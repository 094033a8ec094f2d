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

void Pairs(const Pair_inputs& in, const Columns& c, int n, Pair_sums& s) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<std::int32_t, decltype(d)> d32;
    // Rows of 4 reals (table knots, partner forces) moved by up to 4 lanes at a time.
    const hn::CappedTag<double, 4> d4;
    const int row_lanes = static_cast<int>(hn::Lanes(d4));
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int np = (n + lanes - 1) / lanes * lanes;
    // Padding pairs at the first pair's separation, with no charge and (masked below) no
    // coefficients, add exact zeros.
    for (int p = n; p < np; ++p) {
        double* r = c.rows + 4 * static_cast<std::size_t>(p);
        for (int m = 0; m < 3; ++m)
            r[m] = c.rows[m];
        r[3] = 0.0;
        c.image[p] = c.image[0];
    }
    const auto scale = hn::Set(d, in.scale), dens = hn::Set(d, in.eedtbdns);
    const auto del = hn::Set(d, in.del), qi = hn::Set(d, in.qi);
    const auto third = hn::Set(d, 1.0 / 3.0), half = hn::Set(d, 0.5), one = hn::Set(d, 1.0);
    const auto six = hn::Set(d, 6.0), twelve = hn::Set(d, 12.0);
    const double* const table = in.table;
    const bool lj = in.lj_row != nullptr;
    auto e_el = hn::Zero(d), e_vdw = e_el, tr = e_el, fx = e_el, fy = e_el, fz = e_el;
    auto v0 = e_el, v1 = e_el, v2 = e_el, v3 = e_el, v4 = e_el, v5 = e_el;
    // Blocks of pairs in three passes, so that the long chain to each pair's table knot (root,
    // division, conversion) overlaps the look-ups and the arithmetic of other pairs: the knots and
    // the per-pair values as vectors; the knots' table rows and coefficients copied pair by pair
    // (the gather instructions of some processors are slow); the terms as vectors, whose forces
    // then go to the partners pair by pair.
    constexpr int block = 64;
    HWY_ALIGN double bx[block], by[block], bz[block], bq[block], br2[block], brinv[block];
    HWY_ALIGN double bd[block], trows[4 * block], lrows[2 * block], frows[4 * block];
    HWY_ALIGN std::int32_t knots[block];
    for (int b0 = 0; b0 < np; b0 += block) {
        const int nb = std::min(block, np - b0);
        for (int k = 0; k < nb; k += lanes) {
            hn::Vec<decltype(d)> dx, dy, dz, qj;
            hn::LoadInterleaved4(d, c.rows + 4 * static_cast<std::size_t>(b0 + k), dx, dy, dz, qj);
            const auto r2 = hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
            const auto rinv = hn::Div(one, hn::Sqrt(r2));
            const auto x = hn::Mul(hn::Mul(r2, rinv), scale);
            const auto knot = hn::DemoteTo(d32, hn::Mul(dens, x));
            hn::Store(knot, d32, knots + k);
            hn::Store(hn::NegMulAdd(hn::PromoteTo(d, knot), del, x), d, bd + k);
            hn::Store(dx, d, bx + k);
            hn::Store(dy, d, by + k);
            hn::Store(dz, d, bz + k);
            hn::Store(qj, d, bq + k);
            hn::Store(r2, d, br2 + k);
            hn::Store(rinv, d, brinv + k);
        }
        for (int k = 0; k < nb; ++k) {
            const double* t = table + 4 * static_cast<std::size_t>(knots[k]);
            for (int m = 0; m < 4; m += row_lanes)
                hn::Store(hn::LoadU(d4, t + m), d4, trows + 4 * k + m);
        }
        if (lj)
            for (int k = 0; k < nb; ++k) {
                // Padding pairs get no coefficients.
                const double* cc = in.lj_row + in.lj_offset[c.image[b0 + k]];
                const double w = b0 + k < n ? 1.0 : 0.0;
                lrows[2 * k] = w * cc[0];
                lrows[2 * k + 1] = w * cc[1];
            }
        for (int k = 0; k < nb; k += lanes) {
            const auto dx = hn::Load(d, bx + k), dy = hn::Load(d, by + k), dz = hn::Load(d, bz + k);
            const auto r2 = hn::Load(d, br2 + k), rinv = hn::Load(d, brinv + k);
            const auto dd = hn::Load(d, bd + k);
            hn::Vec<decltype(d)> t0, t1, t2, t3;
            hn::LoadInterleaved4(d, trows + 4 * k, t0, t1, t2, t3);
            // g = ((d^2 t3 / 3 + d t2) / 2 + t1) d + t0, g' = t1 + d t2 + t3 d^2 / 2.
            const auto d2 = hn::Mul(dd, dd);
            const auto g = hn::MulAdd(
                hn::MulAdd(hn::MulAdd(dd, t2, hn::Mul(hn::Mul(d2, t3), third)), half, t1), dd, t0);
            const auto dg = hn::MulAdd(hn::Mul(half, t3), d2, hn::MulAdd(dd, t2, t1));
            const auto rinv2 = hn::Mul(rinv, rinv);
            const auto phi = hn::Mul(g, rinv);
            const auto dphi = hn::Mul(hn::NegMulAdd(scale, dg, phi), rinv2);
            const auto qq = hn::Mul(qi, hn::Load(d, bq + k));
            e_el = hn::MulAdd(qq, phi, e_el);
            auto f = hn::Mul(qq, dphi);
            tr = hn::NegMulAdd(f, r2, tr);
            if (lj) {
                const auto r6 = hn::Mul(hn::Mul(rinv2, rinv2), rinv2);
                hn::Vec<decltype(d)> cn1, cn2;
                hn::LoadInterleaved2(d, lrows + 2 * k, cn1, cn2);
                const auto rep = hn::Mul(hn::Mul(cn1, r6), r6);
                const auto disp = hn::Mul(cn2, r6);
                e_vdw = hn::Add(e_vdw, hn::Sub(rep, disp));
                f = hn::Add(f, hn::Mul(hn::MulSub(twelve, rep, hn::Mul(six, disp)), rinv2));
            }
            const auto gx = hn::Mul(f, dx), gy = hn::Mul(f, dy), gz = hn::Mul(f, dz);
            fx = hn::Add(fx, gx);
            fy = hn::Add(fy, gy);
            fz = hn::Add(fz, gz);
            v0 = hn::NegMulAdd(dx, gx, v0);
            v1 = hn::NegMulAdd(dy, gx, v1);
            v2 = hn::NegMulAdd(dz, gx, v2);
            v3 = hn::NegMulAdd(dy, gy, v3);
            v4 = hn::NegMulAdd(dz, gy, v4);
            v5 = hn::NegMulAdd(dz, gz, v5);
            hn::StoreInterleaved4(gx, gy, gz, hn::Zero(d), d, frows + 4 * k);
        }
        // +F on each partner as one row of 4 (the fourth 0); repeated images add in turn.
        const int real = std::min(nb, n - b0);
        for (int k = 0; k < real; ++k) {
            double* fj = in.force + 4 * static_cast<std::size_t>(c.image[b0 + k]);
            for (int m = 0; m < 4; m += row_lanes)
                hn::StoreU(hn::Add(hn::LoadU(d4, fj + m), hn::Load(d4, frows + 4 * k + m)), d4,
                           fj + m);
        }
    }
    const auto total = [&](decltype(e_el) v) { return hn::GetLane(hn::SumOfLanes(d, v)); };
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
