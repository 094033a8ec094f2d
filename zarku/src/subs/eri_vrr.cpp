#include "zarku/src/subs/eri_vrr.h"

#include <array>
#include <cstddef>
#include <utility>

#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_vrr_plan.h"

namespace zarku {
namespace {

namespace prm = zarku_params_module;
using namespace vrr_plan;

// One raising step for target t against the other side's component o, in the fixed order:
// first the two products, then the two-down term, then the cross term. `down` reads the raised
// side lowered, `cross` the raised side lowered once and the other side lowered once.
template <class Down, class Cross>
inline double raise(const Comp& t, const Comp& o, const double* x, const double* wx, double frac,
                    double half_own, double half_sum, Down down, Cross cross) {
    const int i = t.dir;
    double v = x[i] * down(t.minus, 0) + wx[i] * down(t.minus, 1);
    if (t.n >= 2)
        v += (down(t.minus2, 0) - down(t.minus2, 1) * frac) *
             (static_cast<double>(t.n - 1) * half_own);
    if (o.exps[i] >= 1)
        v += (static_cast<double>(o.exps[i]) * half_sum) * cross(t.minus, o.lower[i]);
    return v;
}

// The unrolled kernels are straight-line code only when every step is inlined.
#define ZARKU_VRR_INLINE __attribute__((always_inline))

// `raise` with the component data known at compile time: the same terms in the same order, the
// absent ones left out when the kernel is compiled. Components are named by momentum and index
// (clang does not take an element of comps<L> as a reference template argument).
template <int TL, std::size_t TK, int OL, std::size_t OK, class Down, class Cross>
ZARKU_VRR_INLINE inline double raise_fixed(const double* x, const double* wx, double frac,
                                           double half_own, double half_sum, Down down,
                                           Cross cross) {
    constexpr const Comp& t = comps<TL>[TK];
    constexpr const Comp& o = comps<OL>[OK];
    constexpr int i = t.dir;
    double v = x[i] * down(t.minus, 0) + wx[i] * down(t.minus, 1);
    if constexpr (t.n >= 2)
        v += (down(t.minus2, 0) - down(t.minus2, 1) * frac) *
             (static_cast<double>(t.n - 1) * half_own);
    if constexpr (o.exps[i] >= 1)
        v += (static_cast<double>(o.exps[i]) * half_sum) * cross(t.minus, o.lower[i]);
    return v;
}

// Blocks with both sides up to g are unrolled over their components.
constexpr int unrolled_momentum = 4;

// Calls body.template operator()<k>() for k = 0 .. N - 1.
template <std::size_t N, class Body> ZARKU_VRR_INLINE inline void unroll(Body body) {
    [&]<std::size_t... K>(std::index_sequence<K...>) ZARKU_VRR_INLINE {
        (body.template operator()<K>(), ...);
    }
    (std::make_index_sequence<N>{});
}

// Block [A|C] at orders 0 .. mmax raised on the bra.
template <int A, int C> void block_bra(const Vrr_geometry& g, const Vrr_work& w, int mmax) {
    const std::ptrdiff_t sf = w.ne;
    const std::ptrdiff_t sm = sf * w.nf;
    double* const x = w.w;
    for (int m = 0; m <= mmax; ++m) {
        // Offsets of (e, f) at orders m and m + 1 are b0 + sf f + e and b1 + sf f + e.
        const std::ptrdiff_t b0 = sm * m - 1 - sf;
        const std::ptrdiff_t b1 = b0 + sm;
        if constexpr (A <= unrolled_momentum && C <= unrolled_momentum) {
            constexpr std::size_t na = comps<A>.size();
            unroll<na * comps<C>.size()>([&]<std::size_t K>() ZARKU_VRR_INLINE {
                constexpr const Comp& t = comps<A>[K % na];
                constexpr const Comp& f = comps<C>[K / na];
                const std::ptrdiff_t fo = sf * f.idx;
                x[b0 + fo + t.idx] = raise_fixed<A, K % na, C, K / na>(
                    g.pa, g.wp, g.eta_frac, g.half_zeta, g.half_sum,
                    [&](int e, int up) ZARKU_VRR_INLINE { return x[(up ? b1 : b0) + fo + e]; },
                    [&](int e, int fl) ZARKU_VRR_INLINE { return x[b1 + sf * fl + e]; });
            });
        } else {
            for (const Comp& f : comps<C>) {
                const std::ptrdiff_t fo = sf * f.idx;
                for (const Comp& t : comps<A>) {
                    x[b0 + fo + t.idx] = raise(
                        t, f, g.pa, g.wp, g.eta_frac, g.half_zeta, g.half_sum,
                        [&](int e, int up) { return x[(up ? b1 : b0) + fo + e]; },
                        [&](int e, int fl) { return x[b1 + sf * fl + e]; });
                }
            }
        }
    }
}

// Block [A|C] at orders 0 .. mmax raised on the ket.
template <int A, int C> void block_ket(const Vrr_geometry& g, const Vrr_work& w, int mmax) {
    const std::ptrdiff_t sf = w.ne;
    const std::ptrdiff_t sm = sf * w.nf;
    double* const x = w.w;
    for (int m = 0; m <= mmax; ++m) {
        const std::ptrdiff_t b0 = sm * m - 1 - sf;
        const std::ptrdiff_t b1 = b0 + sm;
        if constexpr (A <= unrolled_momentum && C <= unrolled_momentum) {
            constexpr std::size_t na = comps<A>.size();
            unroll<na * comps<C>.size()>([&]<std::size_t K>() ZARKU_VRR_INLINE {
                constexpr const Comp& e = comps<A>[K % na];
                constexpr const Comp& t = comps<C>[K / na];
                const std::ptrdiff_t to = sf * t.idx;
                x[b0 + to + e.idx] = raise_fixed<C, K / na, A, K % na>(
                    g.qc, g.wq, g.zeta_frac, g.half_eta, g.half_sum,
                    [&](int f, int up)
                        ZARKU_VRR_INLINE { return x[(up ? b1 : b0) + sf * f + e.idx]; },
                    [&](int f, int el) ZARKU_VRR_INLINE { return x[b1 + sf * f + el]; });
            });
        } else {
            for (const Comp& t : comps<C>) {
                const std::ptrdiff_t to = sf * t.idx;
                for (const Comp& e : comps<A>) {
                    x[b0 + to + e.idx] = raise(
                        t, e, g.qc, g.wq, g.zeta_frac, g.half_eta, g.half_sum,
                        [&](int f, int up) { return x[(up ? b1 : b0) + sf * f + e.idx]; },
                        [&](int f, int el) { return x[b1 + sf * f + el]; });
                }
            }
        }
    }
}

void general_block(int B, int K, int m, bool bra, const Vrr_geometry& g, const Vrr_work& w) {
    for (int fi = prm::sumindex(K - 1) + 1; fi <= prm::sumindex(K); ++fi) {
        const Comp f = component(fi);
        for (int ei = prm::sumindex(B - 1) + 1; ei <= prm::sumindex(B); ++ei) {
            const Comp e = component(ei);
            if (bra)
                w(ei, fi, m) = raise(
                    e, f, g.pa, g.wp, g.eta_frac, g.half_zeta, g.half_sum,
                    [&](int x, int up) { return w(x, fi, m + up); },
                    [&](int x, int fl) { return w(x, fl, m + 1); });
            else
                w(ei, fi, m) = raise(
                    f, e, g.qc, g.wq, g.zeta_frac, g.half_eta, g.half_sum,
                    [&](int x, int up) { return w(ei, x, m + up); },
                    [&](int x, int el) { return w(el, x, m + 1); });
        }
    }
}

template <int Lb, int Lk, std::size_t I>
inline void run_block(const Vrr_geometry& g, const Vrr_work& w) {
    constexpr const Schedule& s = schedule_of<Lb, Lk>;
    if constexpr (static_cast<int>(I) < s.count) {
        constexpr int a = s.a[I], c = s.c[I];
        if constexpr (vrr_raises_bra(a, c))
            block_bra<a, c>(g, w, s.order[I]);
        else
            block_ket<a, c>(g, w, s.order[I]);
    }
}

template <int Lb, int Lk, std::size_t... I>
void run_class(const Vrr_geometry& g, const Vrr_work& w, std::index_sequence<I...>) {
    (run_block<Lb, Lk, I>(g, w), ...);
}

template <int Lb, int Lk> void vertical_class(const Vrr_geometry& g, const Vrr_work& w) {
    run_class<Lb, Lk>(g, w, std::make_index_sequence<(Lb + 1) * (Lk + 1)>{});
}

using Class_kernel = void (*)(const Vrr_geometry&, const Vrr_work&);

template <std::size_t... C>
constexpr std::array<Class_kernel, 78> class_table(std::index_sequence<C...>) {
    return {{((C % 10 <= lmax && C > 0)
                  ? &vertical_class<static_cast<int>(C / 10) % 8, static_cast<int>(C % 10) % 8>
                  : nullptr)...}};
}

constexpr std::array<Class_kernel, 78> class_kernels = class_table(std::make_index_sequence<78>{});

} // namespace

Vrr_work vrr_extents(int code, double* w) {
    const int lb = code / 10, lk = code % 10;
    return {w, prm::sumindex(lb), prm::sumindex(lk), lb + lk + 1};
}

std::size_t vrr_work_size(int code) {
    const Vrr_work e = vrr_extents(code, nullptr);
    return static_cast<std::size_t>(e.ne) * static_cast<std::size_t>(e.nf) *
           static_cast<std::size_t>(e.norder);
}

void vertical(int code, const Vrr_geometry& g, const Vrr_work& w) {
    if (code <= 0 || code > 77)
        return;
    if (const Class_kernel k = class_kernels[static_cast<std::size_t>(code)])
        k(g, w);
}

void bsls(int B, int K, int m, const Vrr_geometry& g, const Vrr_work& w) {
    general_block(B, K, m, K == 0, g, w);
}

void lsbs(int B, int K, int m, const Vrr_geometry& g, const Vrr_work& w) {
    general_block(B, K, m, B != 0, g, w);
}

} // namespace zarku
