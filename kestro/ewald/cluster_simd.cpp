// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// A vector holds up to four partner slots of one cluster pair against one i slot (against two i
// slots on targets with eight lanes of doubles), so the partners' positions, charges and
// Lennard-Jones offsets are loaded once per cluster pair and their forces written once; the i
// slots' forces stay in registers over the i-cluster's pairs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/cluster_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <cstdint>
#include <type_traits>

#include "kestro/ewald/cluster_pairs.h"
#include "kestro/ewald/cubic_rows-inl.h"

#ifndef KESTRO_EWALD_CLUSTER_SIMD_ONCE
#define KESTRO_EWALD_CLUSTER_SIMD_ONCE
namespace kestro::ewald::simd {
// Lane l of row p is bit l of p: the weights of four slots from their mask bits. Made by the
// compiler: code run at start-up must not take a target's instructions.
struct Bit_weights {
    alignas(64) double w[16 * 4] = {};
    constexpr Bit_weights() {
        for (int p = 0; p < 16; ++p)
            for (int l = 0; l < 4; ++l)
                w[4 * p + l] = (p >> l) & 1;
    }
};
inline constexpr Bit_weights bit_weights{};
} // namespace kestro::ewald::simd
#endif

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using ewald::HWY_NAMESPACE::TableRows;

namespace {

template <class D> struct Sums {
    hn::Vec<D> e_el, e_vdw, tr, v0, v1, v2, v3, v4, v5;
    explicit Sums(D d)
        : e_el(hn::Zero(d)), e_vdw(e_el), tr(e_el), v0(e_el), v1(e_el), v2(e_el), v3(e_el),
          v4(e_el), v5(e_el) {}
    void add(const Sums& o) {
        e_el = hn::Add(e_el, o.e_el);
        e_vdw = hn::Add(e_vdw, o.e_vdw);
        tr = hn::Add(tr, o.tr);
        v0 = hn::Add(v0, o.v0);
        v1 = hn::Add(v1, o.v1);
        v2 = hn::Add(v2, o.v2);
        v3 = hn::Add(v3, o.v3);
        v4 = hn::Add(v4, o.v4);
        v5 = hn::Add(v5, o.v5);
    }
};

// cn1, cn2 of the lanes' type pairs: from the home type's row of cn1 and of cn2 by partner
// type (`few`, 4 of each) with a lane permutation where there are at most as many types as
// lanes of 4, else gathered from the interleaved row.
template <class D>
HWY_INLINE void LjPairs(D d, const double* row, const double* few,
                        hn::Vec<hn::RebindToSigned<D>> offs, hn::Vec<D>& cn1, hn::Vec<D>& cn2) {
#if HWY_TARGET != HWY_SCALAR
    if constexpr (hn::MaxLanes(D()) == 4) {
        if (few != nullptr) {
            const auto idx = hn::IndicesFromVec(d, hn::ShiftRight<1>(offs));
            cn1 = hn::TableLookupLanes(hn::Load(d, few), idx);
            cn2 = hn::TableLookupLanes(hn::Load(d, few + 4), idx);
            return;
        }
    }
#endif
    cn1 = hn::GatherIndex(d, row, offs);
    cn2 = hn::GatherIndex(d, row + 1, offs);
}

// 1/sqrt(r2) for r2 > 0. Where the target has a 14-bit estimate for doubles, two Newton steps
// from it (the last in residual form, within an ulp or two of the rounded quotient) take a
// fraction of the divider's time that 1 / sqrt(r2) needs; else that quotient.
template <class D> HWY_INLINE hn::Vec<D> InvSqrt(D d, hn::Vec<D> r2) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    if constexpr (hn::MaxLanes(D()) == 4 || hn::MaxLanes(D()) == 8) {
        hn::Vec<D> y0;
        if constexpr (hn::MaxLanes(D()) == 4)
            y0 = hn::Vec<D>{_mm256_rsqrt14_pd(r2.raw)};
        else
            y0 = hn::Vec<D>{_mm512_rsqrt14_pd(r2.raw)};
        const auto half = hn::Set(d, 0.5), one = hn::Set(d, 1.0);
        const auto hr2 = hn::Mul(half, r2);
        const auto y1 = hn::Mul(y0, hn::NegMulAdd(hn::Mul(hr2, y0), y0, hn::Set(d, 1.5)));
        const auto e = hn::NegMulAdd(hn::Mul(r2, y1), y1, one);
        return hn::MulAdd(hn::Mul(half, y1), e, y1);
    }
#endif
    return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
}

// Types whose coefficients are all zeros (water's hydrogens): their i slots' vectors take no
// Lennard-Jones term. Past `bare_types` types every type counts as having terms.
constexpr int bare_types = 64;
void BareTypes(const Cluster_inputs& in, bool* no_lj) {
    if (in.ntypes <= bare_types)
        for (int t = 0; t < in.ntypes; ++t) {
            bool none = true;
            for (int u = 0; u < 2 * in.ntypes; ++u)
                none = none && in.lj[2 * in.ntypes * t + u] == 0.0;
            no_lj[t] = none;
        }
}

template <class D, class S> void AddSums(D d, const S& total, Pair_sums& out) {
    const auto sum = [&](hn::Vec<D> v) HWY_ATTR { return hn::GetLane(hn::SumOfLanes(d, v)); };
    out.e_el += sum(total.e_el);
    out.e_vdw += sum(total.e_vdw);
    out.trace += sum(total.tr);
    out.v[0] += sum(total.v0);
    out.v[1] += sum(total.v1);
    out.v[2] += sum(total.v2);
    out.v[3] += sum(total.v3);
    out.v[4] += sum(total.v4);
    out.v[5] += sum(total.v5);
}

} // namespace

// Cluster pairs taken together in three passes: the separations of every slot, keeping the
// vectors with a pair within the cut-off; their 1/r and table knots, so that the long chain to
// a knot overlaps other pairs' work; the table and Lennard-Jones look-ups, terms and forces.
constexpr int block_pairs = 8;
constexpr int block_slots = block_pairs * cluster_size * cluster_size;

// Per slot of a block, only the vectors with a pair within the cut-off kept: those of i slots
// with Lennard-Jones terms from the front in the order (cluster pair, partner half, i slot,
// partner lane), the others from the back in the reverse order.
struct Block {
    HWY_ALIGN double dx[block_slots], dy[block_slots], dz[block_slots], r2[block_slots];
    HWY_ALIGN double rinv[block_slots], dd[block_slots];
    HWY_ALIGN std::int32_t knot[block_slots];
    // Per vector kept: its i slot and its partner slots' cluster * 4 + first slot.
    std::int32_t slot_i[block_slots], slot_j[block_slots];
};

// A vector's separations and r^2 at the block's front (i slots with Lennard-Jones terms, at v)
// or back (at u), kept (the front or back moved on) where a pair lies within the cut-off. Pairs
// without a bit or past the cut-off are taken at the cut-off, inside the table, with no charge
// and no weight: they add exact zeros.
template <class D, class M>
HWY_INLINE void KeepVector(D d, Block& b, bool lj, int& v, int& u, std::int32_t slot_i,
                           std::int32_t slot_j, M in_cut, hn::Vec<D> r2, hn::Vec<D> cut2,
                           hn::Vec<D> dx, hn::Vec<D> dy, hn::Vec<D> dz) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int at = lj ? v : u - lanes;
    hn::Store(hn::IfThenElse(in_cut, r2, cut2), d, b.r2 + at);
    hn::Store(dx, d, b.dx + at);
    hn::Store(dy, d, b.dy + at);
    hn::Store(dz, d, b.dz + at);
    b.slot_i[at] = slot_i;
    b.slot_j[at] = slot_j;
    const int step = hn::AllFalse(d, in_cut) ? 0 : lanes;
    v += lj ? step : 0;
    u -= lj ? 0 : step;
}

// 1/r, the table knot and the offset from it of the vectors kept at the block's front (up to v)
// and back (from u). With a table, each knot's row is fetched towards the cache for the terms'
// pass (on the four-lane road, where it pays some 3 % of the kernel's time: its rows miss L2).
template <class D, class D32>
HWY_INLINE void StoreKnots(D d, D32 d32, Block& b, int v, int u, hn::Vec<D> scale, hn::Vec<D> dens,
                           hn::Vec<D> del, const double* table) {
    const auto one = [&](int w) HWY_ATTR {
        const auto r2c = hn::Load(d, b.r2 + w);
        const auto rinv = InvSqrt(d, r2c);
        const auto x = hn::Mul(hn::Mul(r2c, rinv), scale);
        const auto knot = hn::DemoteTo(d32, hn::Mul(dens, x));
        hn::Store(knot, d32, b.knot + w);
        if (table != nullptr)
            for (int l = 0; l < static_cast<int>(hn::Lanes(d)); ++l)
                hwy::Prefetch(table + 4 * static_cast<std::size_t>(b.knot[w + l]));
        hn::Store(hn::NegMulAdd(hn::PromoteTo(d, knot), del, x), d, b.dd + w);
        hn::Store(rinv, d, b.rinv + w);
    };
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int w = 0; w < v; w += lanes)
        one(w);
    for (int w = u; w < block_slots; w += lanes)
        one(w);
}

// The screened Coulomb kernel's phi and (dphi/dr) / r of the vector at v from its table rows.
template <class D>
HWY_INLINE void CubicTerms(D d, const Block& b, int v, hn::Vec<D> t0, hn::Vec<D> t1, hn::Vec<D> t2,
                           hn::Vec<D> t3, hn::Vec<D> scale, hn::Vec<D>& phi, hn::Vec<D>& dphi,
                           hn::Vec<D>& rinv2) {
    // g = t0 + t1 d + t2 d^2 / 2 + t3 d^3 / 6 and its derivative by Horner's rule, the
    // coefficients' factors taken first so that they stay off the chain from d.
    const auto half = hn::Set(d, 0.5);
    const auto dd = hn::Load(d, b.dd + v);
    const auto rinv = hn::Load(d, b.rinv + v);
    const auto h2 = hn::Mul(half, t2), h3 = hn::Mul(hn::Set(d, 1.0 / 6.0), t3);
    const auto g = hn::MulAdd(hn::MulAdd(hn::MulAdd(h3, dd, h2), dd, t1), dd, t0);
    const auto dg = hn::MulAdd(hn::MulAdd(hn::Mul(half, t3), dd, t2), dd, t1);
    rinv2 = hn::Mul(rinv, rinv);
    phi = hn::Mul(g, rinv);
    dphi = hn::Mul(hn::NegMulAdd(scale, dg, phi), rinv2);
}

// The Lennard-Jones energy into e_vdw and its (dE/dr) / r into f, for the pairs near.
template <class D, class M>
HWY_INLINE void LjTerms(D d, M near, hn::Vec<D> rinv2, hn::Vec<D> cn1, hn::Vec<D> cn2,
                        hn::Vec<D>& e_vdw, hn::Vec<D>& f) {
    const auto r6 = hn::Mul(hn::Mul(rinv2, rinv2), rinv2);
    const auto r6w = hn::IfThenElseZero(near, r6);
    const auto rep = hn::Mul(hn::Mul(cn1, r6w), r6);
    const auto disp = hn::Mul(cn2, r6w);
    e_vdw = hn::Add(e_vdw, hn::Sub(rep, disp));
    f = hn::MulAdd(hn::MulSub(hn::Set(d, 12.0), rep, hn::Mul(hn::Set(d, 6.0), disp)), rinv2, f);
}

// The virial of a vector's pair forces g along its separations.
template <class D, class S>
HWY_INLINE void AddVirial(S& s, hn::Vec<D> dx, hn::Vec<D> dy, hn::Vec<D> dz, hn::Vec<D> gx,
                          hn::Vec<D> gy, hn::Vec<D> gz) {
    s.v0 = hn::NegMulAdd(dx, gx, s.v0);
    s.v1 = hn::NegMulAdd(dy, gx, s.v1);
    s.v2 = hn::NegMulAdd(dz, gx, s.v2);
    s.v3 = hn::NegMulAdd(dy, gy, s.v3);
    s.v4 = hn::NegMulAdd(dz, gy, s.v4);
    s.v5 = hn::NegMulAdd(dz, gz, s.v5);
}

// With Virial false the virial sums stay zeros.
template <bool Virial>
void ClusterSumsOf(const Cluster_inputs& in, std::int32_t c0, std::int32_t c1, Pair_sums& out) {
    const hn::CappedTag<double, cluster_size> d;
    using D = decltype(d);
    const hn::Rebind<std::int32_t, D> d32;
    const hn::RebindToSigned<D> di;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto cut2 = hn::Set(d, in.rc2), zero = hn::Zero(d);
    const auto scale = hn::Set(d, in.scale), dens = hn::Set(d, in.eedtbdns),
               del = hn::Set(d, in.del);
    const double* const table = in.table;
    const double* const wb = bit_weights.w;
    const std::int64_t* const first = in.list->first.data();
    const Cluster_pair* const pairs = in.list->pairs.data();
    Sums<D> total(d);
    Block b;
    // With at most 4 types, cn1 and cn2 by home type and partner type as rows of 4.
    HWY_ALIGN double few[8 * 4] = {};
    const double* lj_few = nullptr;
    if (lanes == 4 && in.ntypes <= 4) {
        for (int t = 0; t < in.ntypes; ++t)
            for (int u = 0; u < in.ntypes; ++u) {
                few[8 * t + u] = in.lj[2 * (in.ntypes * t + u)];
                few[8 * t + 4 + u] = in.lj[2 * (in.ntypes * t + u) + 1];
            }
        lj_few = few;
    }
    bool no_lj[bare_types] = {};
    BareTypes(in, no_lj);
    for (std::int32_t ci = c0; ci < c1; ++ci) {
        const std::int64_t p0 = first[ci], p1 = first[ci + 1];
        if (p0 == p1)
            continue;
        const double* xi = in.xq + 16 * static_cast<std::size_t>(ci);
        const std::int64_t* oi = in.lj_offset + cluster_size * static_cast<std::size_t>(ci);
        const double* lj_row[cluster_size];
        bool lj_i[cluster_size];
        for (int a = 0; a < cluster_size; ++a) {
            lj_row[a] = in.lj + in.ntypes * oi[a];
            lj_i[a] = in.ntypes > bare_types || !no_lj[oi[a] / 2];
        }
        // Per i slot the x, y, z sums of +F over its partners, one vector each.
        HWY_ALIGN double fi_sum[3 * cluster_size * cluster_size] = {};
        Sums<D> s(d);
        for (std::int64_t q0 = p0; q0 < p1; q0 += block_pairs) {
            const int nq = static_cast<int>(p1 - q0 < block_pairs ? p1 - q0 : block_pairs);
            // Vectors of i slots with Lennard-Jones terms from the block's front, the others from
            // its back.
            int v = 0, u = block_slots;
            for (int q = 0; q < nq; ++q) {
                const Cluster_pair cp = pairs[q0 + q];
                const std::uint32_t cj = cp.cluster_code & cluster_mask;
                const double* sh = in.shifts + 4 * (cp.cluster_code >> cluster_code_shift);
                const double* xj = in.xq + 16 * static_cast<std::size_t>(cj);
                const auto sx = hn::Set(d, sh[0]), sy = hn::Set(d, sh[1]), sz = hn::Set(d, sh[2]);
                for (int h = 0; h < cluster_size; h += lanes) {
                    const auto xjv = hn::Add(hn::Load(d, xj + h), sx);
                    const auto yjv = hn::Add(hn::Load(d, xj + 4 + h), sy);
                    const auto zjv = hn::Add(hn::Load(d, xj + 8 + h), sz);
                    for (int a = 0; a < cluster_size; ++a) {
                        const auto dx = hn::Sub(xjv, hn::Set(d, xi[a]));
                        const auto dy = hn::Sub(yjv, hn::Set(d, xi[4 + a]));
                        const auto dz = hn::Sub(zjv, hn::Set(d, xi[8 + a]));
                        const auto r2 = hn::MulAdd(dz, dz, hn::MulAdd(dy, dy, hn::Mul(dx, dx)));
                        const int shift = cluster_size * a + h;
                        const auto we = hn::Load(d, wb + 4 * ((cp.bits >> shift) & 15));
                        const auto in_cut = hn::And(hn::Lt(r2, cut2), hn::Gt(we, zero));
                        KeepVector(d, b, lj_i[a], v, u, a,
                                   static_cast<std::int32_t>(cluster_size * cj) + h, in_cut, r2,
                                   cut2, dx, dy, dz);
                    }
                }
            }
            StoreKnots(d, d32, b, v, u, scale, dens, del, table);
            const auto terms = [&](int v, auto with_lj) HWY_ATTR {
                const int a = b.slot_i[v];
                const std::int32_t j = b.slot_j[v];
                hn::Vec<D> t0, t1, t2, t3;
                TableRows(d, table, b.knot + v, t0, t1, t2, t3);
                hn::Vec<D> phi, dphi, rinv2;
                CubicTerms(d, b, v, t0, t1, t2, t3, scale, phi, dphi, rinv2);
                const auto r2v = hn::Load(d, b.r2 + v);
                const auto near = hn::Lt(r2v, cut2);
                const auto qq = hn::IfThenElseZero(
                    near,
                    hn::Mul(hn::Set(d, xi[12 + a]),
                            hn::LoadU(d, in.xq + 16 * static_cast<std::size_t>(j / cluster_size) +
                                             12 + j % cluster_size)));
                s.e_el = hn::MulAdd(qq, phi, s.e_el);
                auto f = hn::Mul(qq, dphi);
                s.tr = hn::NegMulAdd(f, r2v, s.tr);
                if constexpr (decltype(with_lj)::value) {
                    const auto offs = hn::LoadU(di, in.lj_offset + j);
                    hn::Vec<D> cn1, cn2;
                    LjPairs(d, lj_row[a], lj_few ? lj_few + 8 * (oi[a] / 2) : nullptr, offs, cn1,
                            cn2);
                    LjTerms(d, near, rinv2, cn1, cn2, s.e_vdw, f);
                }
                const auto dx = hn::Load(d, b.dx + v), dy = hn::Load(d, b.dy + v),
                           dz = hn::Load(d, b.dz + v);
                const auto gx = hn::Mul(f, dx), gy = hn::Mul(f, dy), gz = hn::Mul(f, dz);
                double* fa = fi_sum + 3 * 4 * a;
                hn::Store(hn::Add(hn::Load(d, fa), gx), d, fa);
                hn::Store(hn::Add(hn::Load(d, fa + 4), gy), d, fa + 4);
                hn::Store(hn::Add(hn::Load(d, fa + 8), gz), d, fa + 8);
                if constexpr (Virial)
                    AddVirial<D>(s, dx, dy, dz, gx, gy, gz);
                // +F on the partner slots.
                double* fj =
                    in.force + 12 * static_cast<std::size_t>(j / cluster_size) + j % cluster_size;
                hn::StoreU(hn::Add(hn::LoadU(d, fj), gx), d, fj);
                hn::StoreU(hn::Add(hn::LoadU(d, fj + 4), gy), d, fj + 4);
                hn::StoreU(hn::Add(hn::LoadU(d, fj + 8), gz), d, fj + 8);
            };
            for (int w = 0; w < v; w += lanes)
                terms(w, std::true_type{});
            for (int w = u; w < block_slots; w += lanes)
                terms(w, std::false_type{});
        }
        // -F on the i slots, after the partners' (the i-cluster may be its own partner).
        double* fi = in.force + 12 * static_cast<std::size_t>(ci);
        for (int a = 0; a < cluster_size; ++a)
            for (int c = 0; c < 3; ++c)
                fi[4 * c + a] -=
                    hn::GetLane(hn::SumOfLanes(d, hn::Load(d, fi_sum + 12 * a + 4 * c)));
        total.add(s);
    }
    AddSums(d, total, out);
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// The same sums on vectors of eight: lanes 0-3 one i slot against the four partner slots, lanes
// 4-7 the next i slot against them, so that each cluster pair takes two vectors. The partner
// forces of a vector's halves are added to each other before they join the slots' forces.
constexpr bool wide_sums = true;

// The cubic table's rows at eight lanes' knots k, one vector per coefficient: lanes l and l + 4
// of a row pair loaded together, then the two 4 x 4 transposes side by side.
HWY_INLINE void WideTableRows(const double* table, const std::int32_t* k, hn::Vec512<double>& t0,
                              hn::Vec512<double>& t1, hn::Vec512<double>& t2,
                              hn::Vec512<double>& t3) {
    const auto rows = [&](int l) HWY_ATTR {
        return _mm512_insertf64x4(
            _mm512_castpd256_pd512(_mm256_loadu_pd(table + 4 * static_cast<std::size_t>(k[l]))),
            _mm256_loadu_pd(table + 4 * static_cast<std::size_t>(k[l + 4])), 1);
    };
    const __m512d r0 = rows(0), r1 = rows(1), r2 = rows(2), r3 = rows(3);
    const __m512d a01 = _mm512_unpacklo_pd(r0, r1), b01 = _mm512_unpackhi_pd(r0, r1);
    const __m512d a23 = _mm512_unpacklo_pd(r2, r3), b23 = _mm512_unpackhi_pd(r2, r3);
    const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    t0.raw = _mm512_permutex2var_pd(a01, even, a23);
    t1.raw = _mm512_permutex2var_pd(b01, even, b23);
    t2.raw = _mm512_permutex2var_pd(a01, odd, a23);
    t3.raw = _mm512_permutex2var_pd(b01, odd, b23);
}

template <bool Virial>
void ClusterSumsWide(const Cluster_inputs& in, std::int32_t c0, std::int32_t c1, Pair_sums& out) {
    const hn::CappedTag<double, 2 * cluster_size> d;
    using D = decltype(d);
    const hn::Half<D> dh;
    const hn::Rebind<std::int32_t, D> d32;
    const hn::RebindToSigned<decltype(dh)> dhi;
    constexpr int lanes = 2 * cluster_size;
    const auto cut2 = hn::Set(d, in.rc2), zero = hn::Zero(d);
    const auto scale = hn::Set(d, in.scale), dens = hn::Set(d, in.eedtbdns),
               del = hn::Set(d, in.del);
    const double* const table = in.table;
    const std::int64_t* const first = in.list->first.data();
    const Cluster_pair* const pairs = in.list->pairs.data();
    // Each half's slot in the eight lanes: 0 for lanes 0-3, 4 for lanes 4-7.
    HWY_ALIGN static constexpr std::int64_t half_base[lanes] = {0, 0, 0, 0, 4, 4, 4, 4};
    const hn::RebindToSigned<D> di;
    const auto upper_base = hn::Load(di, half_base);
    Sums<D> total(d);
    Block b;
    const bool few_types = in.ntypes <= cluster_size;
    bool no_lj[bare_types] = {};
    BareTypes(in, no_lj);
    const auto both = [&](auto lower, auto upper) HWY_ATTR {
        if constexpr (std::is_same_v<hn::TFromV<decltype(lower)>, double>)
            return hn::Combine(d, upper, lower);
        else
            return hn::Combine(di, upper, lower);
    };
    for (std::int32_t ci = c0; ci < c1; ++ci) {
        const std::int64_t p0 = first[ci], p1 = first[ci + 1];
        if (p0 == p1)
            continue;
        const double* xi = in.xq + 16 * static_cast<std::size_t>(ci);
        const std::int64_t* oi = in.lj_offset + cluster_size * static_cast<std::size_t>(ci);
        // Per pair of i slots (0-1, 2-3): positions and charges, whether either has
        // Lennard-Jones terms, and its cn1, cn2 tables (by partner type where there are at most
        // four types, else the offsets of the slots' rows).
        hn::Vec<D> pxi[2], pyi[2], pzi[2], pqi[2], few1[2], few2[2];
        hn::Vec<hn::RebindToSigned<D>> row_off[2];
        bool lj_p[2];
        for (int p = 0; p < 2; ++p) {
            const int a = 2 * p;
            pxi[p] = both(hn::Set(dh, xi[a]), hn::Set(dh, xi[a + 1]));
            pyi[p] = both(hn::Set(dh, xi[4 + a]), hn::Set(dh, xi[4 + a + 1]));
            pzi[p] = both(hn::Set(dh, xi[8 + a]), hn::Set(dh, xi[8 + a + 1]));
            pqi[p] = both(hn::Set(dh, xi[12 + a]), hn::Set(dh, xi[12 + a + 1]));
            lj_p[p] = in.ntypes > bare_types || !no_lj[oi[a] / 2] || !no_lj[oi[a + 1] / 2];
            row_off[p] = both(hn::Set(dhi, in.ntypes * oi[a]), hn::Set(dhi, in.ntypes * oi[a + 1]));
            few1[p] = few2[p] = zero;
            if (few_types) {
                HWY_ALIGN double t1[lanes] = {}, t2[lanes] = {};
                for (int k = 0; k < 2; ++k)
                    for (int u = 0; u < in.ntypes; ++u) {
                        const double* r = in.lj + in.ntypes * oi[a + k] + 2 * u;
                        t1[4 * k + u] = r[0];
                        t2[4 * k + u] = r[1];
                    }
                few1[p] = hn::Load(d, t1);
                few2[p] = hn::Load(d, t2);
            }
        }
        // Per pair of i slots the x, y, z sums of +F over its partners, lanes as the vectors'.
        HWY_ALIGN double fi_sum[3 * 2 * lanes] = {};
        Sums<D> s(d);
        for (std::int64_t q0 = p0; q0 < p1; q0 += block_pairs) {
            const int nq = static_cast<int>(p1 - q0 < block_pairs ? p1 - q0 : block_pairs);
            int v = 0, u = block_slots;
            for (int q = 0; q < nq; ++q) {
                const Cluster_pair cp = pairs[q0 + q];
                const std::uint32_t cj = cp.cluster_code & cluster_mask;
                const double* sh = in.shifts + 4 * (cp.cluster_code >> cluster_code_shift);
                const double* xj = in.xq + 16 * static_cast<std::size_t>(cj);
                const auto xjh = hn::Add(hn::Load(dh, xj), hn::Set(dh, sh[0]));
                const auto yjh = hn::Add(hn::Load(dh, xj + 4), hn::Set(dh, sh[1]));
                const auto zjh = hn::Add(hn::Load(dh, xj + 8), hn::Set(dh, sh[2]));
                const auto xjv = both(xjh, xjh), yjv = both(yjh, yjh), zjv = both(zjh, zjh);
                for (int p = 0; p < 2; ++p) {
                    const auto dx = hn::Sub(xjv, pxi[p]);
                    const auto dy = hn::Sub(yjv, pyi[p]);
                    const auto dz = hn::Sub(zjv, pzi[p]);
                    const auto r2 = hn::MulAdd(dz, dz, hn::MulAdd(dy, dy, hn::Mul(dx, dx)));
                    const std::uint8_t bits =
                        static_cast<std::uint8_t>(cp.bits >> (2 * cluster_size * p));
                    const auto in_cut = hn::And(hn::Lt(r2, cut2), hn::LoadMaskBits(d, &bits));
                    KeepVector(d, b, lj_p[p], v, u, p, static_cast<std::int32_t>(cj), in_cut, r2,
                               cut2, dx, dy, dz);
                }
            }
            StoreKnots(d, d32, b, v, u, scale, dens, del, nullptr);
            const auto terms = [&](int v, auto with_lj) HWY_ATTR {
                const int p = b.slot_i[v];
                const std::int32_t cj = b.slot_j[v];
                hn::Vec<D> t0, t1, t2, t3;
                WideTableRows(table, b.knot + v, t0, t1, t2, t3);
                hn::Vec<D> phi, dphi, rinv2;
                CubicTerms(d, b, v, t0, t1, t2, t3, scale, phi, dphi, rinv2);
                const auto r2v = hn::Load(d, b.r2 + v);
                const auto near = hn::Lt(r2v, cut2);
                const double* xj = in.xq + 16 * static_cast<std::size_t>(cj);
                const auto qj = hn::Load(dh, xj + 12);
                const auto qq = hn::IfThenElseZero(near, hn::Mul(pqi[p], both(qj, qj)));
                s.e_el = hn::MulAdd(qq, phi, s.e_el);
                auto f = hn::Mul(qq, dphi);
                s.tr = hn::NegMulAdd(f, r2v, s.tr);
                if constexpr (decltype(with_lj)::value) {
                    const auto offh = hn::LoadU(dhi, in.lj_offset + cluster_size * cj);
                    const auto offs = both(offh, offh);
                    hn::Vec<D> cn1, cn2;
                    if (few_types) {
                        const auto idx =
                            hn::IndicesFromVec(d, hn::Add(hn::ShiftRight<1>(offs), upper_base));
                        cn1 = hn::TableLookupLanes(few1[p], idx);
                        cn2 = hn::TableLookupLanes(few2[p], idx);
                    } else {
                        const auto at = hn::Add(row_off[p], offs);
                        cn1 = hn::GatherIndex(d, in.lj, at);
                        cn2 = hn::GatherIndex(d, in.lj + 1, at);
                    }
                    LjTerms(d, near, rinv2, cn1, cn2, s.e_vdw, f);
                }
                const auto dx = hn::Load(d, b.dx + v), dy = hn::Load(d, b.dy + v),
                           dz = hn::Load(d, b.dz + v);
                const auto gx = hn::Mul(f, dx), gy = hn::Mul(f, dy), gz = hn::Mul(f, dz);
                double* fa = fi_sum + 3 * lanes * p;
                hn::Store(hn::Add(hn::Load(d, fa), gx), d, fa);
                hn::Store(hn::Add(hn::Load(d, fa + lanes), gy), d, fa + lanes);
                hn::Store(hn::Add(hn::Load(d, fa + 2 * lanes), gz), d, fa + 2 * lanes);
                if constexpr (Virial)
                    AddVirial<D>(s, dx, dy, dz, gx, gy, gz);
                // +F on the partner slots, both i slots' at once.
                double* fj = in.force + 12 * static_cast<std::size_t>(cj);
                const auto folded = [&](hn::Vec<D> g) HWY_ATTR {
                    return hn::Add(hn::LowerHalf(dh, g), hn::UpperHalf(dh, g));
                };
                hn::Store(hn::Add(hn::Load(dh, fj), folded(gx)), dh, fj);
                hn::Store(hn::Add(hn::Load(dh, fj + 4), folded(gy)), dh, fj + 4);
                hn::Store(hn::Add(hn::Load(dh, fj + 8), folded(gz)), dh, fj + 8);
            };
            for (int w = 0; w < v; w += lanes)
                terms(w, std::true_type{});
            for (int w = u; w < block_slots; w += lanes)
                terms(w, std::false_type{});
        }
        // -F on the i slots, after the partners' (the i-cluster may be its own partner).
        double* fi = in.force + 12 * static_cast<std::size_t>(ci);
        for (int a = 0; a < cluster_size; ++a)
            for (int c = 0; c < 3; ++c) {
                const double* lane = fi_sum + 3 * lanes * (a / 2) + lanes * c + 4 * (a % 2);
                fi[4 * c + a] -= hn::GetLane(hn::SumOfLanes(dh, hn::Load(dh, lane)));
            }
        total.add(s);
    }
    AddSums(d, total, out);
}
#else
constexpr bool wide_sums = false;
template <bool Virial>
void ClusterSumsWide(const Cluster_inputs&, std::int32_t, std::int32_t, Pair_sums&) {}
#endif

void ClusterSums(const Cluster_inputs& in, std::int32_t c0, std::int32_t c1, Pair_sums& out) {
    if (wide_sums && in.virial)
        ClusterSumsWide<true>(in, c0, c1, out);
    else if (wide_sums)
        ClusterSumsWide<false>(in, c0, c1, out);
    else if (in.virial)
        ClusterSumsOf<true>(in, c0, c1, out);
    else
        ClusterSumsOf<false>(in, c0, c1, out);
}

// The image pairs of each outer cluster pair closer than the keep distance, by slot: one vector
// of partner slots against each i slot, its lanes' bits at i * 4 + the partner slot.
std::int64_t ClusterPrune(const Cluster_prune_inputs& in, std::int32_t c0, std::int32_t c1,
                          Cluster_pair* out, std::int64_t* first) {
    const hn::CappedTag<double, cluster_size> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const unsigned lane_bits = (1u << lanes) - 1u;
    const auto keep = hn::Set(d, in.r2_keep);
    const std::int64_t* const of = in.outer->first.data();
    const Cluster_pair* const op = in.outer->pairs.data();
    std::int64_t n = 0;
    for (std::int32_t ci = c0; ci < c1; ++ci) {
        first[ci - c0] = n;
        const double* xi = in.xq + 16 * static_cast<std::size_t>(ci);
        const std::int64_t q1 = of[ci + 1];
        for (std::int64_t q = of[ci]; q < q1; ++q) {
            const Cluster_pair cp = op[q];
            const double* sh = in.shifts + 4 * (cp.cluster_code >> cluster_code_shift);
            const double* xj =
                in.xq + 16 * static_cast<std::size_t>(cp.cluster_code & cluster_mask);
            const auto sx = hn::Set(d, sh[0]), sy = hn::Set(d, sh[1]), sz = hn::Set(d, sh[2]);
            unsigned bits = 0;
            for (int h = 0; h < cluster_size; h += lanes) {
                const auto xjv = hn::Add(hn::Load(d, xj + h), sx);
                const auto yjv = hn::Add(hn::Load(d, xj + 4 + h), sy);
                const auto zjv = hn::Add(hn::Load(d, xj + 8 + h), sz);
                for (int a = 0; a < cluster_size; ++a) {
                    const auto dx = hn::Sub(xjv, hn::Set(d, xi[a]));
                    const auto dy = hn::Sub(yjv, hn::Set(d, xi[4 + a]));
                    const auto dz = hn::Sub(zjv, hn::Set(d, xi[8 + a]));
                    const auto r2 = hn::MulAdd(dz, dz, hn::MulAdd(dy, dy, hn::Mul(dx, dx)));
                    std::uint8_t m[8] = {};
                    hn::StoreMaskBits(d, hn::Lt(r2, keep), m);
                    bits |= (m[0] & lane_bits) << (cluster_size * a + h);
                }
            }
            bits &= cp.bits;
            out[n] = {cp.cluster_code, static_cast<std::uint16_t>(bits)};
            n += bits != 0 ? 1 : 0;
        }
    }
    first[c1 - c0] = n;
    return n;
}

int ClusterLanes() {
    return static_cast<int>(hn::Lanes(hn::CappedTag<double, cluster_size>()));
}

} // namespace kestro::ewald::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ewald::simd {

HWY_EXPORT(ClusterSums);
HWY_EXPORT(ClusterLanes);
HWY_EXPORT(ClusterPrune);

int cluster_lanes() {
    return HWY_DYNAMIC_DISPATCH(ClusterLanes)();
}

std::int64_t cluster_prune(const Cluster_prune_inputs& in, std::int32_t c0, std::int32_t c1,
                           Cluster_pair* out, std::int64_t* first) {
    return HWY_DYNAMIC_DISPATCH(ClusterPrune)(in, c0, c1, out, first);
}

void cluster_sums(const Cluster_inputs& in, std::int32_t c0, std::int32_t c1, Pair_sums& sums) {
    HWY_DYNAMIC_DISPATCH(ClusterSums)(in, c0, c1, sums);
}

} // namespace kestro::ewald::simd
#endif
