// Compiled once per vector target (Highway's foreach_target), the target chosen at run time.
// Each lane carries one primitive quartet through the steps of the one-quartet path in the same
// order of operations (fused multiply-adds where the target has them); the lanes' sums are kept
// apart over the whole shell quartet and added across lanes once at the end.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "zarku/src/subs/eri_quartet_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// The vector exponential, once per target like the kernels.
#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_quartet_lanes.h"
#include "zarku/src/subs/eri_vrr_plan.h"

HWY_BEFORE_NAMESPACE();
namespace zarku::eri_lanes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace prm = zarku_params_module;
using vrr_plan::Comp;
using vrr_plan::comps;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
constexpr std::size_t max_lanes = HWY_MAX_BYTES / sizeof(double);
// Lanes of a vector, known when compiling (the x86 targets have fixed widths).
constexpr std::ptrdiff_t lanes_of = static_cast<std::ptrdiff_t>(hn::MaxLanes(D()));

// 2 pi^(5/2), the factor of the primitive (ss|ss) integral the recurrence leaves out.
constexpr double two_pi_52 = 34.986836655249725;

// Slots of the recurrence geometry, one vector of lanes each.
enum Slot : int {
    s_qc = 0, // Q - C, 3
    s_wq = 3, // W - Q, 3
    s_half_eta = 6,
    s_zeta_frac = 7,
    s_pa = 8,  // P - A, 3
    s_wp = 11, // W - P, 3
    s_half_zeta = 14,
    s_eta_frac = 15,
    s_half_sum = 16,
    n_slots = 17
};

#ifndef ZARKU_LANE_INLINE
#define ZARKU_LANE_INLINE __attribute__((always_inline))
#endif

template <std::size_t N, class Body> HWY_INLINE void Unroll(Body body) {
    [&]<std::size_t... K>(std::index_sequence<K...>) ZARKU_LANE_INLINE {
        (body.template operator()<K>(), ...);
    }
    (std::make_index_sequence<N>{});
}

template <int I> HWY_INLINE V Pick(V a0, V a1, V a2) {
    if constexpr (I == 0)
        return a0;
    else if constexpr (I == 1)
        return a1;
    else
        return a2;
}

// One raising step, the terms in the order of the one-quartet kernels.
template <int TL, std::size_t TK, int OL, std::size_t OK, class Down, class Cross>
HWY_INLINE V RaiseLanes(V x0, V x1, V x2, V wx0, V wx1, V wx2, V frac, V half_own, V half_sum,
                        Down down, Cross cross) {
    const D d;
    constexpr const Comp& t = comps<TL>[TK];
    constexpr const Comp& o = comps<OL>[OK];
    constexpr int i = t.dir;
    V v = hn::MulAdd(Pick<i>(x0, x1, x2), down(t.minus, 0),
                     hn::Mul(Pick<i>(wx0, wx1, wx2), down(t.minus, 1)));
    if constexpr (t.n >= 2)
        v = hn::MulAdd(hn::NegMulAdd(down(t.minus2, 1), frac, down(t.minus2, 0)),
                       hn::Mul(hn::Set(d, static_cast<double>(t.n - 1)), half_own), v);
    if constexpr (o.exps[i] >= 1)
        v = hn::MulAdd(hn::Mul(hn::Set(d, static_cast<double>(o.exps[i])), half_sum),
                       cross(t.minus, o.lower[i]), v);
    return v;
}

// Block [A|C] at orders 0 .. mmax of a class with ne bra and nf ket components; entry
// (e, f, m) of the work array is the lane vector at NL ((e - 1) + ne (f - 1) + ne nf m).
template <int A, int C>
HWY_NOINLINE void BlockLanes(const double* HWY_RESTRICT g, double* HWY_RESTRICT x,
                             std::ptrdiff_t sf, std::ptrdiff_t sm, int mmax) {
    const D d;
    constexpr std::ptrdiff_t NL = lanes_of;
    constexpr std::size_t na = comps<A>.size();
    constexpr std::size_t nc = comps<C>.size();
    auto at = [&](std::ptrdiff_t k) ZARKU_LANE_INLINE { return x + NL * k; };
    const V half_sum = hn::Load(d, g + NL * s_half_sum);
    if constexpr (vrr_raises_bra(A, C)) {
        const V pa0 = hn::Load(d, g + NL * s_pa), pa1 = hn::Load(d, g + NL * (s_pa + 1)),
                pa2 = hn::Load(d, g + NL * (s_pa + 2));
        const V wp0 = hn::Load(d, g + NL * s_wp), wp1 = hn::Load(d, g + NL * (s_wp + 1)),
                wp2 = hn::Load(d, g + NL * (s_wp + 2));
        const V frac = hn::Load(d, g + NL * s_eta_frac);
        const V half_own = hn::Load(d, g + NL * s_half_zeta);
        for (int m = 0; m <= mmax; ++m) {
            const std::ptrdiff_t b0 = sm * m - 1 - sf;
            const std::ptrdiff_t b1 = b0 + sm;
            Unroll<na * nc>([&]<std::size_t K>() ZARKU_LANE_INLINE {
                constexpr const Comp& t = comps<A>[K % na];
                constexpr const Comp& f = comps<C>[K / na];
                const std::ptrdiff_t fo = sf * f.idx;
                const V v = RaiseLanes<A, K % na, C, K / na>(
                    pa0, pa1, pa2, wp0, wp1, wp2, frac, half_own, half_sum,
                    [&](int e, int up)
                        ZARKU_LANE_INLINE { return hn::Load(d, at((up ? b1 : b0) + fo + e)); },
                    [&](int e, int fl)
                        ZARKU_LANE_INLINE { return hn::Load(d, at(b1 + sf * fl + e)); });
                hn::Store(v, d, at(b0 + fo + t.idx));
            });
        }
    } else {
        const V qc0 = hn::Load(d, g + NL * s_qc), qc1 = hn::Load(d, g + NL * (s_qc + 1)),
                qc2 = hn::Load(d, g + NL * (s_qc + 2));
        const V wq0 = hn::Load(d, g + NL * s_wq), wq1 = hn::Load(d, g + NL * (s_wq + 1)),
                wq2 = hn::Load(d, g + NL * (s_wq + 2));
        const V frac = hn::Load(d, g + NL * s_zeta_frac);
        const V half_own = hn::Load(d, g + NL * s_half_eta);
        for (int m = 0; m <= mmax; ++m) {
            const std::ptrdiff_t b0 = sm * m - 1 - sf;
            const std::ptrdiff_t b1 = b0 + sm;
            Unroll<na * nc>([&]<std::size_t K>() ZARKU_LANE_INLINE {
                constexpr const Comp& e = comps<A>[K % na];
                constexpr const Comp& t = comps<C>[K / na];
                const std::ptrdiff_t to = sf * t.idx;
                const V v = RaiseLanes<C, K / na, A, K % na>(
                    qc0, qc1, qc2, wq0, wq1, wq2, frac, half_own, half_sum,
                    [&](int f, int up) ZARKU_LANE_INLINE {
                        return hn::Load(d, at((up ? b1 : b0) + sf * f + e.idx));
                    },
                    [&](int f, int el)
                        ZARKU_LANE_INLINE { return hn::Load(d, at(b1 + sf * f + el)); });
                hn::Store(v, d, at(b0 + to + e.idx));
            });
        }
    }
}

template <int Lb, int Lk, std::size_t... I>
HWY_INLINE void RunClass(const double* g, double* x, std::index_sequence<I...>) {
    constexpr const vrr_plan::Schedule& s = vrr_plan::schedule_of<Lb, Lk>;
    [[maybe_unused]] constexpr int ne = prm::sumindex(Lb), nf = prm::sumindex(Lk);
    (
        [&] {
            if constexpr (static_cast<int>(I) < s.count)
                BlockLanes<s.a[I], s.c[I]>(g, x, ne, static_cast<std::ptrdiff_t>(ne) * nf,
                                           s.order[I]);
        }(),
        ...);
}

template <int Lb, int Lk> void ClassLanes(const double* g, double* x) {
    RunClass<Lb, Lk>(g, x, std::make_index_sequence<(Lb + 1) * (Lk + 1)>{});
}

using Class_kernel = void (*)(const double*, double*);
constexpr int nclass = 10 * lane_momentum + lane_momentum + 1;

template <std::size_t... C>
constexpr std::array<Class_kernel, nclass> Classes(std::index_sequence<C...>) {
    return {{((C % 10 <= lane_momentum && C / 10 <= lane_momentum)
                  ? &ClassLanes<static_cast<int>(C / 10) % (lane_momentum + 1),
                                static_cast<int>(C % 10) % (lane_momentum + 1)>
                  : nullptr)...}};
}

// F_0 .. F_M of every lane's T times rs into the seed entries x[NL sm m]: the table's Taylor
// step and downward recursion below the asymptote's start, the asymptote and upward recursion
// from there on (boys.cpp). Orders M <= 2 lane_momentum.
HWY_INLINE void BoysLanes(const Boys_grid& bg, V T, V rs, int M, double* x, std::ptrdiff_t sm) {
    const D d;
    const hn::RebindToSigned<D> di;
    constexpr std::ptrdiff_t NL = lanes_of;
    const auto below = hn::Lt(T, hn::Set(d, bg.end));
    if (!hn::AllFalse(d, below)) {
        // The grid point nearest T, kept inside the table for lanes past its end (and NaN).
        V ti = hn::Add(hn::Mul(T, hn::Set(d, static_cast<double>(bg.per_unit))), hn::Set(d, 0.5));
        ti = hn::Max(hn::Min(ti, hn::Set(d, static_cast<double>(bg.rows - 1))), hn::Zero(d));
        auto idx = hn::ConvertTo(di, ti);
        idx = hn::Max(hn::Min(idx, hn::Set(di, bg.rows - 1)), hn::Zero(di));
        const V point = hn::ConvertTo(d, idx);
        const V dd = hn::Sub(hn::Mul(point, hn::Set(d, 1.0 / bg.per_unit)), T);
        const auto row = hn::ConvertTo(di, hn::Mul(point, hn::Set(d, bg.row_length)));
        const double* base = bg.f + M;
        auto r = [&](int k) ZARKU_LANE_INLINE { return hn::GatherIndex(d, base + k, row); };
        auto c = [&](double v) ZARKU_LANE_INLINE { return hn::Set(d, v); };
        constexpr double r2 = 1.0 / 2, r3 = 1.0 / 6, r4 = 1.0 / 24, r5 = 1.0 / 120, r6 = 1.0 / 720,
                         r7 = 1.0 / 5040, r8 = 1.0 / 40320;
        const V d2 = hn::Mul(dd, dd), d4 = hn::Mul(d2, d2), d8 = hn::Mul(d4, d4);
        // ((r0 + r1 d) + d2 (r2/2 + r3/6 d)) + d4 ((r4/24 + r5/120 d) + d2 (r6/720 + r7/5040 d))
        // + d8 r8/40320, and the same for e^d.
        const V lo =
            hn::Add(hn::MulAdd(r(1), dd, r(0)),
                    hn::Mul(d2, hn::MulAdd(hn::Mul(r(3), c(r3)), dd, hn::Mul(r(2), c(r2)))));
        const V hi =
            hn::Add(hn::MulAdd(hn::Mul(r(5), c(r5)), dd, hn::Mul(r(4), c(r4))),
                    hn::Mul(d2, hn::MulAdd(hn::Mul(r(7), c(r7)), dd, hn::Mul(r(6), c(r6)))));
        V f = hn::MulAdd(d8, hn::Mul(r(8), c(r8)), hn::MulAdd(d4, hi, lo));
        const V elo = hn::Add(hn::Add(c(1.0), dd), hn::Mul(d2, hn::MulAdd(c(r3), dd, c(r2))));
        const V ehi =
            hn::Add(hn::MulAdd(c(r5), dd, c(r4)), hn::Mul(d2, hn::MulAdd(c(r7), dd, c(r6))));
        const V e = hn::MulAdd(d8, c(r8), hn::MulAdd(d4, ehi, elo));
        const V E = hn::Mul(hn::GatherIndex(d, bg.exp_minus, idx), e);
        const V two_t = hn::Add(T, T);
        hn::Store(f, d, x + NL * sm * M);
        for (int k = M; k >= 1; --k) {
            const V inv = hn::Set(d, bg.inv_odd[k]);
            f = hn::MulAdd(f, hn::Mul(two_t, inv), hn::Mul(E, inv));
            hn::Store(f, d, x + NL * sm * (k - 1));
        }
    }
    if (!hn::AllTrue(d, below)) {
        // e^-T only matters to rounding up to T ~ 80; far beyond, it is left at e^-700.
        const V E = hn::Exp(d, hn::Max(hn::Neg(T), hn::Set(d, -700.0)));
        const V X = hn::Div(hn::Set(d, 1.0), T);
        const V half_x = hn::Mul(hn::Set(d, 0.5), X);
        V f = hn::Sqrt(hn::Mul(hn::Set(d, 0.25 * std::numbers::pi), X));
        for (int k = 0; k <= M; ++k) {
            if (k > 0)
                f = hn::Mul(hn::MulSub(hn::Set(d, static_cast<double>(2 * k - 1)), f, E), half_x);
            double* at = x + NL * sm * k;
            hn::Store(hn::IfThenElse(below, hn::Load(d, at), f), d, at);
        }
    }
    for (int k = 0; k <= M; ++k) {
        double* at = x + NL * sm * k;
        hn::Store(hn::Mul(hn::Load(d, at), rs), d, at);
    }
}

void ContractLanes(const Eri_lane_job& job, Eri_quartet_work& w) {
    static constexpr std::array<Class_kernel, nclass> classes =
        Classes(std::make_index_sequence<nclass>{});
    const D d;
    constexpr std::ptrdiff_t NL = lanes_of;
    const Eri_pair_list& list = *job.list;
    const int lb = job.code / 10, lk = job.code % 10, M = lb + lk;
    const std::ptrdiff_t ne = job.ne, sm = static_cast<std::ptrdiff_t>(job.ne) * job.nf;
    const std::size_t nvrr = static_cast<std::size_t>(sm * (M + 1) * NL);
    if (w.lane_vrr.size() < nvrr + static_cast<std::size_t>(NL))
        w.lane_vrr.resize(nvrr + static_cast<std::size_t>(NL));
    const std::size_t nslots = static_cast<std::size_t>(job.ncombo * job.nslice);
    const std::size_t nsums = static_cast<std::size_t>(sm) * nslots * static_cast<std::size_t>(NL);
    if (w.lane_sums.size() < nsums + static_cast<std::size_t>(NL))
        w.lane_sums.resize(nsums + static_cast<std::size_t>(NL));
    // Vector-aligned views of the two buffers.
    auto aligned = [&](std::vector<double>& v) {
        const auto p = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t a = static_cast<std::uintptr_t>(NL) * sizeof(double);
        return reinterpret_cast<double*>((p + a - 1) / a * a);
    };
    double* const x = aligned(w.lane_vrr);
    double* const sums = aligned(w.lane_sums);
    auto sum_at = [&](int c, int sl) {
        return sums + static_cast<std::size_t>(sm) * static_cast<std::size_t>(sl * job.ncombo + c) *
                          static_cast<std::size_t>(NL);
    };
    const Class_kernel kernel = classes[static_cast<std::size_t>(job.code)];
    const Boys_grid& bg = boys_grid();
    const bool deriv = job.nslice == 4;

    // Per-lane inputs, a row of NL per quantity: the bra and ket sides (exponent sum, centre,
    // offset from the first centre, half inverse), the pair weights, 2 alpha, 2 beta, 2 gamma.
    enum In : int { bz = 0, bP = 1, bd = 4, bh = 7, kz = 8, kP = 9, kd = 12, kh = 15 };
    enum Weight : int { kb = 16, kk = 20, ta = 24, tb = 25, tc = 26, n_in = 27 };
    HWY_ALIGN double in[n_in * max_lanes];
    HWY_ALIGN double g[n_slots * max_lanes];
    auto row = [&](int k) { return in + NL * k; };
    auto load = [&](int k) ZARKU_LANE_INLINE { return hn::Load(d, row(k)); };
    auto put = [&](int slot, V v) ZARKU_LANE_INLINE { hn::Store(v, d, g + NL * slot); };

    for (int start = 0; start < job.count; start += static_cast<int>(NL)) {
        const int live = std::min(static_cast<int>(NL), job.count - start);
        for (int l = 0; l < NL; ++l) {
            // Lanes past the last quartet repeat the first with zero weights.
            const int q = start + (l < live ? l : 0);
            const std::size_t pb = static_cast<std::size_t>(job.bra[q]);
            const std::size_t pk = static_cast<std::size_t>(job.ket[q]);
            const Eri_pair_side& b = list.sides[pb];
            const Eri_pair_side& k = list.sides[pk];
            row(bz)[l] = b.zeta;
            row(kz)[l] = k.zeta;
            row(bh)[l] = b.half;
            row(kh)[l] = k.half;
            for (int n = 0; n < 3; ++n) {
                row(bP + n)[l] = b.P[n];
                row(bd + n)[l] = b.d[n];
                row(kP + n)[l] = k.P[n];
                row(kd + n)[l] = k.d[n];
            }
            const double keep = l < live ? 1.0 : 0.0;
            for (int n = 0; n < 4; ++n) {
                row(kb + n)[l] = keep * list.coef[4 * pb + static_cast<std::size_t>(n)];
                row(kk + n)[l] = list.coef[4 * pk + static_cast<std::size_t>(n)];
            }
            row(ta)[l] = 2.0 * list.alpha[pb];
            row(tb)[l] = 2.0 * list.beta[pb];
            row(tc)[l] = 2.0 * list.alpha[pk];
        }
        // The recurrence geometry (eri_quartet.cpp classes_of).
        const V zeta = load(bz), eta = load(kz);
        const V sum = hn::Add(zeta, eta);
        const V inv = hn::Div(hn::Set(d, 1.0), sum);
        V pq2 = hn::Zero(d);
        for (int n = 0; n < 3; ++n) {
            const V P = load(bP + n), Q = load(kP + n);
            const V W = hn::Mul(hn::MulAdd(zeta, P, hn::Mul(eta, Q)), inv);
            put(s_qc + n, load(kd + n));
            put(s_wq + n, hn::Sub(W, Q));
            put(s_pa + n, load(bd + n));
            put(s_wp + n, hn::Sub(W, P));
            const V pq = hn::Sub(P, Q);
            pq2 = hn::MulAdd(pq, pq, pq2);
        }
        put(s_half_eta, load(kh));
        put(s_zeta_frac, hn::Mul(zeta, inv));
        put(s_half_zeta, load(bh));
        put(s_eta_frac, hn::Mul(eta, inv));
        put(s_half_sum, hn::Mul(hn::Set(d, 0.5), inv));
        const V T = hn::Mul(hn::Div(hn::Mul(zeta, eta), sum), pq2);
        BoysLanes(bg, T, hn::Div(hn::Set(d, 1.0), hn::Sqrt(sum)), M, x, sm);
        if (kernel)
            kernel(g, x);

        // The weighted sums of every combination's rows; the first chunk starts them.
        const bool first = start == 0;
        auto add = [&](V a, V y, double* s) ZARKU_LANE_INLINE {
            hn::Store(first ? hn::Mul(a, y) : hn::MulAdd(a, y, hn::Load(d, s)), d, s);
        };
        for (int c = 0; c < job.ncombo; ++c) {
            const Eri_combo& cb = job.combos[c];
            const V X = hn::Mul(hn::Mul(load(kb + cb.kb), hn::Set(d, two_pi_52)), load(kk + cb.kk));
            const V xs[4] = {X, deriv ? hn::Mul(X, load(ta)) : X, deriv ? hn::Mul(X, load(tb)) : X,
                             deriv ? hn::Mul(X, load(tc)) : X};
            for (int sl = 0; sl < job.nslice; ++sl) {
                const Eri_range& rg = cb.r[sl];
                const V a = xs[sl];
                const double* v = x + NL * rg.first;
                double* s = sum_at(c, sl) + NL * rg.first;
                for (int r = 0; r < rg.rows; ++r)
                    for (std::ptrdiff_t j = NL * ne * r, e = j + NL * rg.len; j < e; j += NL)
                        add(a, hn::Load(d, v + j), s + j);
            }
        }
    }

    // The lanes of every entry added into the stores.
    for (int c = 0; c < job.ncombo; ++c) {
        const Eri_combo& cb = job.combos[c];
        for (int sl = 0; sl < job.nslice; ++sl) {
            const Eri_range& rg = cb.r[sl];
            const double* s = sum_at(c, sl);
            double* out = cb.s[sl];
            for (int r = 0; r < rg.rows; ++r) {
                std::ptrdiff_t j = rg.first + ne * r;
                const std::ptrdiff_t e = j + rg.len;
                // On 4 or 2 lanes a block of as many entries is transposed as it is loaded, so
                // that one vector sum gives all their totals.
                if constexpr (NL == 4) {
                    for (; j + 4 <= e; j += 4) {
                        V a, b, p, q;
                        hn::LoadInterleaved4(d, s + NL * j, a, b, p, q);
                        hn::StoreU(hn::Add(hn::Add(a, b), hn::Add(p, q)), d, out + j);
                    }
                } else if constexpr (NL == 2) {
                    for (; j + 2 <= e; j += 2) {
                        V a, b;
                        hn::LoadInterleaved2(d, s + NL * j, a, b);
                        hn::StoreU(hn::Add(a, b), d, out + j);
                    }
                }
                for (; j < e; ++j)
                    out[j] = hn::GetLane(hn::SumOfLanes(d, hn::Load(d, s + NL * j)));
            }
        }
    }
}

std::int64_t Target() {
    return HWY_TARGET;
}

} // namespace zarku::eri_lanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zarku {
namespace eri_lanes {
HWY_EXPORT(ContractLanes);
HWY_EXPORT(Target);
} // namespace eri_lanes

void contract_lanes(const Eri_lane_job& job, Eri_quartet_work& w) {
    HWY_DYNAMIC_DISPATCH(eri_lanes::ContractLanes)(job, w);
}

std::vector<std::int64_t> lane_targets() {
    std::vector<std::int64_t> out;
    const std::int64_t have = hwy::SupportedTargets() & HWY_TARGETS;
    for (std::int64_t t = have; t != 0; t &= t - 1)
        out.push_back(t & -t);
    return out;
}

std::string lane_target_name() {
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(eri_lanes::Target)());
}

} // namespace zarku
#endif
