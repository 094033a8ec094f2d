// The per-pair generalized Born math that the radii, energy and radius-chain loops of both
// engine builds share: descreening integrals and their derivatives, the GBn neck term (also on
// vectors of pairs) and the pair force. Included per vector target (Highway's -inl idiom): a file
// that includes it after hwy/highway.h gets the functions in kestro::genborn::HWY_NAMESPACE,
// inlined into its loops with that target's instructions.
#if defined(KESTRO_TERMS_GB_PAIR_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KESTRO_TERMS_GB_PAIR_MATH_INL_H_
#undef KESTRO_TERMS_GB_PAIR_MATH_INL_H_
#else
#define KESTRO_TERMS_GB_PAIR_MATH_INL_H_
#endif

#include <hwy/highway.h>

#include <hwy/contrib/math/math-inl.h>

#include <cmath>

#include "kestro/terms/gb_neck_tables.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::genborn::HWY_NAMESPACE {

// The far region of the descreening integral (4 s < d <= rc - s): a series in (s/d)^2, and its
// (d / d d) / d. No branch and no call, so that a loop over pairs runs as vectors.
inline bool descreen_far_region(double s, double d, double rc) {
    return d > 4.0 * s && d <= rc - s;
}
inline double descreen_far(double s, double rinv) {
    const double r2inv = rinv * rinv;
    const double t = s * s * r2inv;
    return -(s * t * r2inv) *
           (1.0 / 3.0 + t * (2.0 / 5.0 + t * (3.0 / 7.0 + t * (4.0 / 9.0 + t * 5.0 / 11.0))));
}
inline double descreen_deriv_far(double s, double rinv) {
    const double r2inv = rinv * rinv;
    const double t = s * s * r2inv;
    return (t * s * r2inv * r2inv) *
           (4.0 / 3.0 + t * (12.0 / 5.0 + t * (24.0 / 7.0 + t * (40.0 / 9.0 + t * 60.0 / 11.0))));
}

// c0 + t (c1 + t (c2 + t (c3 + t c4))) on vectors.
template <class V>
HWY_INLINE V series5(V t, double c0, double c1, double c2, double c3, double c4) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::DFromV<V> d;
    V p = hn::MulAdd(t, hn::Set(d, c4), hn::Set(d, c3));
    p = hn::MulAdd(t, p, hn::Set(d, c2));
    p = hn::MulAdd(t, p, hn::Set(d, c1));
    return hn::MulAdd(t, p, hn::Set(d, c0));
}

// descreen_far and descreen_deriv_far on a vector of pairs (same series).
template <class V> HWY_INLINE V descreen_far_v(V s, V rinv) {
    const V r2inv = rinv * rinv;
    const V t = s * s * r2inv;
    return hwy::HWY_NAMESPACE::Neg(s * t * r2inv) *
           series5(t, 1.0 / 3.0, 2.0 / 5.0, 3.0 / 7.0, 4.0 / 9.0, 5.0 / 11.0);
}
template <class V> HWY_INLINE V descreen_deriv_far_v(V s, V rinv) {
    const V r2inv = rinv * rinv;
    const V t = s * s * r2inv;
    return (t * s * r2inv * r2inv) *
           series5(t, 4.0 / 3.0, 12.0 / 5.0, 24.0 / 7.0, 40.0 / 9.0, 60.0 / 11.0);
}

// The regions of the descreening integral outside the far one, on a vector of pairs (rc the
// cut-off): at the cut-off's edge (d > rc - s), and close (above rho + s, partial overlap above
// |rho - s|, atom inside the sphere); and the logarithm that each takes, one per lane.
template <class D, class V = hwy::HWY_NAMESPACE::Vec<D>> struct Descreen_near_v {
    hwy::HWY_NAMESPACE::Mask<D> edge, apart, overlap, inside;
    V inv_dps, log_v;
    HWY_INLINE Descreen_near_v(D dv, V rho, V s, V d, V rc) {
        namespace hn = hwy::HWY_NAMESPACE;
        edge = d > rc - s;
        apart = d > rho + s;
        overlap = d > hn::Abs(rho - s);
        inside = s > rho;
        inv_dps = hn::Set(dv, 1.0) / (d + s);
        const V arg = hn::IfThenElse(
            edge, (d - s) / rc,
            hn::IfThenElse(apart, (d - s) * inv_dps,
                           hn::IfThenElse(overlap, rho * inv_dps, (s - d) * inv_dps)));
        // Lanes in none of the regions take the logarithm of 1.
        log_v = hn::Log(dv, hn::IfThenElse(hn::Or(hn::Or(edge, apart), hn::Or(overlap, inside)),
                                           arg, hn::Set(dv, 1.0)));
    }
    // The region's value, or v0 where the lane is in none.
    HWY_INLINE V pick(V v_edge, V v_apart, V v_overlap, V v_inside) const {
        namespace hn = hwy::HWY_NAMESPACE;
        return hn::IfThenElse(edge, v_edge,
                              hn::IfThenElse(apart, v_apart,
                                             hn::IfThenElse(overlap, v_overlap,
                                                            hn::IfThenElseZero(inside, v_inside))));
    }
};

// descreen on a vector of pairs outside the far region (the same forms; rinv = 1/d).
template <class D, class V = hwy::HWY_NAMESPACE::Vec<D>>
HWY_INLINE V descreen_near_v(D dv, V rho, V s, V d, V r2, V rinv, V rc) {
    namespace hn = hwy::HWY_NAMESPACE;
    const Descreen_near_v<D> n(dv, rho, s, d, rc);
    const V one = hn::Set(dv, 1.0), two = hn::Set(dv, 2.0), ss = s * s;
    const V inv_rc = one / rc;
    const V v_edge =
        hn::Set(dv, -0.125) * rinv *
        (hn::MulAdd(hn::NegMulAdd(hn::Set(dv, 4.0) * rc, d, r2) - ss, inv_rc * inv_rc, one) +
         two * d / (d - s) + two * n.log_v);
    const V inv_gap = one / (r2 - ss);
    const V v_apart = hn::Set(dv, -0.5) * hn::MulAdd(s, inv_gap, hn::Set(dv, 0.5) * n.log_v * rinv);
    const V inv_rho = one / rho;
    const V v_overlap =
        hn::Set(dv, -0.25) *
        ((two - (rho * rho + r2 - ss) * hn::Set(dv, 0.5) * rinv * inv_rho) * inv_rho - n.inv_dps +
         n.log_v * rinv);
    const V v_inside =
        hn::Neg(inv_rho) - hn::Set(dv, 0.5) * s * inv_gap - hn::Set(dv, 0.25) * n.log_v * rinv;
    return n.pick(v_edge, v_apart, v_overlap, v_inside);
}

// descreen_deriv on a vector of pairs outside the far region.
template <class D, class V = hwy::HWY_NAMESPACE::Vec<D>>
HWY_INLINE V descreen_deriv_near_v(D dv, V rho, V s, V d, V r2, V rinv, V rc) {
    namespace hn = hwy::HWY_NAMESPACE;
    const Descreen_near_v<D> n(dv, rho, s, d, rc);
    const V one = hn::Set(dv, 1.0), ss = s * s;
    const V inv_r3 = rinv * rinv * rinv;
    const V inv_ds = one / (d - s), inv_rc = one / rc;
    // (The edge's logarithm is that of rc / (d - s), -log_v.)
    const V v_edge =
        hn::Set(dv, 0.125) * inv_r3 *
        hn::MulAdd(r2 + ss, inv_ds * inv_ds - inv_rc * inv_rc, hn::Set(dv, 2.0) * n.log_v);
    const V v = one / (r2 - ss);
    const V inv_r2 = rinv * rinv;
    const V v_apart =
        hn::MulAdd(hn::Set(dv, 0.25) * n.log_v, inv_r3, s * v * (v - hn::Set(dv, 0.5) * inv_r2));
    const V w = n.inv_dps;
    const V inv_rho = one / rho;
    const V v_overlap =
        hn::Set(dv, -0.25) *
        (w * (w - rinv) * rinv -
         (r2 - rho * rho + ss) * hn::Set(dv, 0.5) * inv_r3 * inv_rho * inv_rho - n.log_v * inv_r3);
    const V v_inside = hn::Set(dv, -0.5) * (s * v * inv_r2 - hn::Set(dv, 2.0) * s * v * v -
                                            hn::Set(dv, 0.5) * n.log_v * inv_r3);
    return n.pick(v_edge, v_apart, v_overlap, v_inside);
}

// Descreening of an atom with offset radius rho by a sphere of screening radius s at distance d
// (r2 = d*d), integrated up to the cut-off rc.
inline double descreen(double rho, double s, double d, double r2, double rinv, double rc) {
    if (d > rc - s) {
        return -((r2 - 4.0 * rc * d - s * s) / (rc * rc) + 1.0 + 2.0 * d / (d - s) +
                 2.0 * std::log((d - s) / rc)) /
               (8.0 * d);
    }
    if (d > 4.0 * s)
        return descreen_far(s, rinv);
    if (d > rho + s) {
        return -0.5 * (s / (r2 - s * s) + std::log((d - s) / (d + s)) / (2.0 * d));
    }
    if (d > std::fabs(rho - s)) {
        return -0.25 * ((2.0 - (rho * rho + r2 - s * s) / (2.0 * d * rho)) / rho - 1.0 / (d + s) +
                        std::log(rho / (d + s)) / d);
    }
    if (s > rho) {
        // Atom inside the descreening sphere: the whole shell between rho and s - d counts.
        return -1.0 / rho - s / (2.0 * (r2 - s * s)) - std::log((s - d) / (d + s)) / (4.0 * d);
    }
    return 0.0;
}

// (d descreen / d d) / d for the same arguments.
inline double descreen_deriv(double rho, double s, double d, double r2, double rinv, double rc) {
    const double r3 = r2 * d;
    if (d > rc - s) {
        const double ds = d - s;
        return ((r2 + s * s) * (1.0 / (ds * ds) - 1.0 / (rc * rc)) - 2.0 * std::log(rc / ds)) /
               (8.0 * r3);
    }
    if (d > 4.0 * s)
        return descreen_deriv_far(s, rinv);
    if (d > rho + s) {
        const double v = 1.0 / (r2 - s * s);
        return std::log((d - s) / (d + s)) / (4.0 * r3) + s * v * (v - 1.0 / (2.0 * r2));
    }
    if (d > std::fabs(rho - s)) {
        const double w = 1.0 / (d + s);
        return -0.25 * (w * (w - 1.0 / d) / d - (r2 - rho * rho + s * s) / (2.0 * r3 * rho * rho) -
                        std::log(rho / (d + s)) / r3);
    }
    if (s > rho) {
        const double v = 1.0 / (r2 - s * s);
        return -0.5 * (s * v / r2 - 2.0 * s * v * v - std::log((s - d) / (d + s)) / (2.0 * r3));
    }
    return 0.0;
}

// Pair force de*(x_i - x_j): taken from atom j, gathered for atom i.
inline void pair_force(double de, const double* x, int j, double xi, double yi, double zi,
                       double* frc, double& fxi, double& fyi, double& fzi) {
    const double dx = de * (xi - x[3 * j]);
    const double dy = de * (yi - x[3 * j + 1]);
    const double dz = de * (zi - x[3 * j + 2]);
    frc[3 * j] -= dx;
    frc[3 * j + 1] -= dy;
    frc[3 * j + 2] -= dz;
    fxi += dx;
    fyi += dy;
    fzi += dz;
}

// Neck correction of the descreening sum of atom a by atom b at distance d (GBn).
inline double neck_term(double scale, int a, int b, double d) {
    const int t = neck_index(a, b);
    const double x = d - neckmaxpos[t];
    const double x2 = x * x;
    return -scale * neckmaxval[t] / (1.0 + x2 + 0.3 * x2 * x2 * x2);
}

// (d neck_term / d d) / d.
inline double neck_deriv(double scale, int a, int b, double d) {
    const int t = neck_index(a, b);
    const double x = d - neckmaxpos[t];
    const double x2 = x * x;
    const double den = 1.0 + x2 + 0.3 * x2 * x2 * x2;
    return scale * neckmaxval[t] * (2.0 * x + 1.8 * x2 * x2 * x) / (den * den * d);
}

// The neck function's offset from its peak, x = d - peak position, and its denominator
// 1 + x^2 + 0.3 x^6, on a vector of pairs whose table indices t are neck_index(a, b).
template <class D, class VI, class V = hwy::HWY_NAMESPACE::Vec<D>>
HWY_INLINE void neck_shape_v(D dv, VI t, V d, V& x, V& den) {
    namespace hn = hwy::HWY_NAMESPACE;
    x = d - hn::GatherIndex(dv, neckmaxpos.data(), t);
    const V x2 = x * x;
    den = hn::Set(dv, 1.0) + x2 + hn::Set(dv, 0.3) * x2 * x2 * x2;
}

// neck_term and neck_deriv on a vector of pairs, t holding each pair's table index
// neck_index(a, b) (gathered from the tables).
template <class D, class VI>
HWY_INLINE hwy::HWY_NAMESPACE::Vec<D> neck_term_v(D dv, double scale, VI t,
                                                  hwy::HWY_NAMESPACE::Vec<D> d) {
    namespace hn = hwy::HWY_NAMESPACE;
    hn::Vec<D> x, den;
    neck_shape_v(dv, t, d, x, den);
    return hn::Set(dv, -scale) * hn::GatherIndex(dv, neckmaxval.data(), t) / den;
}
template <class D, class VI>
HWY_INLINE hwy::HWY_NAMESPACE::Vec<D> neck_deriv_v(D dv, double scale, VI t,
                                                   hwy::HWY_NAMESPACE::Vec<D> d) {
    namespace hn = hwy::HWY_NAMESPACE;
    hn::Vec<D> x, den;
    neck_shape_v(dv, t, d, x, den);
    const auto x2 = x * x;
    return hn::Set(dv, scale) * hn::GatherIndex(dv, neckmaxval.data(), t) *
           (hn::Set(dv, 2.0) * x + hn::Set(dv, 1.8) * x2 * x2 * x) / (den * den * d);
}

} // namespace kestro::genborn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
