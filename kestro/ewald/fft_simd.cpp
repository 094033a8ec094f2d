// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// The untangling of a row pairs the points k and m - k: vectors of points k, k + 1, ... go with
// the reversed vectors of m - k, m - k - 1, ..., while the two sets lie apart or share only the
// point m / 2 (its own partner, whose value is the one stored last); the points left about m / 2,
// and every point on a target whose vectors do not hold a complex value, go one pair at a time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/fft_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <vector>

#include "kestro/ewald/fft_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::fft_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The point pair (k, l = m - k) with l != k, or the point k = l alone.
HWY_INLINE void ForwardPair(double* row, int k, int m, const double* alpha, const double* beta) {
    const int l = m - k;
    const double v = row[2 * k], g = row[2 * k + 1], w = row[2 * l], h = row[2 * l + 1];
    const double ci = 0.5 * (g + h), cj = -0.5 * (v - w);
    const double er = 0.5 * (v + w), ei = 0.5 * (g - h);
    if (l != k) {
        row[2 * l] = er + alpha[l] * ci - beta[l] * cj;
        row[2 * l + 1] = -ei - alpha[l] * cj - beta[l] * ci;
    }
    row[2 * k] = er + alpha[k] * ci + beta[k] * cj;
    row[2 * k + 1] = ei + alpha[k] * cj - beta[k] * ci;
}

HWY_INLINE void BackwardPair(double* row, int k, int m, const double* alpha, const double* beta) {
    const int l = m - k;
    const double u = row[2 * k], w = row[2 * k + 1], v = row[2 * l], g = row[2 * l + 1];
    const double sum = u + v, dif = u - v, wg = w + g, wmg = w - g;
    if (l != k) {
        row[2 * l] = sum - alpha[l] * wg + beta[l] * dif;
        row[2 * l + 1] = -wmg - alpha[l] * dif - beta[l] * wg;
    }
    row[2 * k] = sum - alpha[k] * wg - beta[k] * dif;
    row[2 * k + 1] = wmg + alpha[k] * dif - beta[k] * wg;
}

// Vectors hold whole complex values, re and im side by side; a vector of points k, k + 1, ...
// meets its partners m - k, m - k - 1, ... as a vector loaded from m - k - P + 1 (P values per
// vector) with its values' order reversed.
#if HWY_TARGET != HWY_SCALAR
template <class D, class V> HWY_INLINE V ReverseComplex(D d, V v) {
    if constexpr (hn::MaxLanes(d) == 4)
        return hn::ConcatLowerUpper(d, v, v);
    else
        return v;
}
// (re, im) -> (re, -im)
template <class V> HWY_INLINE V Conj(V v) {
    return hn::OddEven(hn::Neg(v), v);
}
#endif

// The twiddles of the points k = 1 .. m/2 per complex slot: t[0] (alpha_k, alpha_k),
// t[1] (beta_k, -beta_k) forward or (-beta_k, -beta_k) backward, t[2] (alpha_l, alpha_l) and t[3]
// (-beta_l, beta_l) forward or (beta_l, beta_l) backward, l = m - k; each from slot k.
struct Twiddles {
    const double* t[4];
};

Twiddles PairTwiddles(int m, const double* alpha, const double* beta, bool forward) {
    thread_local std::vector<double> table;
    const long slots = m / 2 + 4;
    if (static_cast<long>(table.size()) < 8 * slots)
        table.resize(8 * slots);
    double* t[4];
    for (int i = 0; i < 4; ++i)
        t[i] = table.data() + 2 * slots * i;
    for (int k = 1; 2 * k <= m; ++k) {
        const int l = m - k;
        t[0][2 * k] = t[0][2 * k + 1] = alpha[k];
        t[2][2 * k] = t[2][2 * k + 1] = alpha[l];
        t[1][2 * k] = forward ? beta[k] : -beta[k];
        t[1][2 * k + 1] = -beta[k];
        t[3][2 * k] = forward ? -beta[l] : beta[l];
        t[3][2 * k + 1] = beta[l];
    }
    return {{t[0], t[1], t[2], t[3]}};
}

#if HWY_TARGET != HWY_SCALAR
// A vector of points k, k + 1, ... and its partners from the pairs' sums s and the parts a and b
// the twiddles weigh: s + t0 a + t1 b at the points, s + t2 a + t3 b at the partners (stored
// reversed and conjugated at lrow).
template <class D, class V>
HWY_INLINE void StorePairs(D d, const Twiddles& tw, int k, V s, V a, V b, double* row,
                           double* lrow) {
    const auto xk = hn::Add(hn::Add(s, hn::Mul(hn::LoadU(d, tw.t[0] + 2 * k), a)),
                            hn::Mul(hn::LoadU(d, tw.t[1] + 2 * k), b));
    const auto yl = hn::Add(hn::Add(s, hn::Mul(hn::LoadU(d, tw.t[2] + 2 * k), a)),
                            hn::Mul(hn::LoadU(d, tw.t[3] + 2 * k), b));
    hn::StoreU(ReverseComplex(d, Conj(yl)), d, lrow);
    hn::StoreU(xk, d, row + 2 * k);
}
#endif

void UntangleForward(double* rows, int n, long apart, int m, const double* alpha,
                     const double* beta) {
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<double, 4> d;
    const int per = static_cast<int>(hn::Lanes(d)) / 2;
    const Twiddles tw = PairTwiddles(m, alpha, beta, true);
    const auto half = hn::Set(d, 0.5);
#endif
    for (int y = 0; y < n; ++y) {
        double* row = rows + apart * y;
        const double z0r = row[0], z0i = row[1];
        int k = 1;
#if HWY_TARGET != HWY_SCALAR
        // Points k .. k + per - 1 and their partners: apart, or sharing only m / 2.
        for (; 2 * (k + per - 1) <= m; k += per) {
            double* lrow = row + 2 * (m - k - per + 1);
            const auto zk = hn::LoadU(d, row + 2 * k);
            const auto zl = Conj(ReverseComplex(d, hn::LoadU(d, lrow)));
            const auto e = hn::Mul(half, hn::Add(zk, zl));
            const auto c = hn::Mul(half, hn::Sub(zk, zl));
            // (ci, cj) and (cj, ci) of the scalar steps.
            const auto sw = hn::Reverse2(d, c);
            const auto dv = Conj(sw);
            const auto sd = hn::OddEven(c, hn::Neg(c));
            StorePairs(d, tw, k, e, dv, sd, row, lrow);
        }
#endif
        for (; 2 * k <= m; ++k)
            ForwardPair(row, k, m, alpha, beta);
        row[0] = z0r + z0i;
        row[1] = 0.0;
        row[2 * m] = z0r - z0i;
        row[2 * m + 1] = 0.0;
    }
}

void UntangleBackward(double* rows, int n, long apart, int m, const double* alpha,
                      const double* beta) {
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<double, 4> d;
    const int per = static_cast<int>(hn::Lanes(d)) / 2;
    const Twiddles tw = PairTwiddles(m, alpha, beta, false);
#endif
    for (int y = 0; y < n; ++y) {
        double* row = rows + apart * y;
        const double x0 = row[0], xm = row[2 * m];
        int k = 1;
#if HWY_TARGET != HWY_SCALAR
        for (; 2 * (k + per - 1) <= m; k += per) {
            double* lrow = row + 2 * (m - k - per + 1);
            const auto zk = hn::LoadU(d, row + 2 * k);
            const auto zl = Conj(ReverseComplex(d, hn::LoadU(d, lrow)));
            // (sum, wmg) and (dif, wg) of the scalar steps, and (-wg, dif).
            const auto sv = hn::Add(zk, zl);
            const auto tv = hn::Sub(zk, zl);
            const auto sw = hn::Reverse2(d, tv);
            const auto fv = hn::OddEven(sw, hn::Neg(sw));
            StorePairs(d, tw, k, sv, fv, tv, row, lrow);
        }
#endif
        for (; 2 * k <= m; ++k)
            BackwardPair(row, k, m, alpha, beta);
        row[0] = x0 + xm;
        row[1] = x0 - xm;
    }
}

} // namespace kestro::ewald::fft_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ewald::fft_simd {

HWY_EXPORT(UntangleForward);
HWY_EXPORT(UntangleBackward);

void untangle_forward(double* rows, int n, long apart, int m, const double* alpha,
                      const double* beta) {
    HWY_DYNAMIC_DISPATCH(UntangleForward)(rows, n, apart, m, alpha, beta);
}

void untangle_backward(double* rows, int n, long apart, int m, const double* alpha,
                       const double* beta) {
    HWY_DYNAMIC_DISPATCH(UntangleBackward)(rows, n, apart, m, alpha, beta);
}

} // namespace kestro::ewald::fft_simd
#endif
