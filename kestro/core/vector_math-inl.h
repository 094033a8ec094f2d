// exp_series (vector_math.h) on vectors: the same reduction, series and two-part scaling, so that
// a lane agrees with the scalar function to rounding (fused multiply-adds where the target has
// them). Included per vector target (Highway's -inl idiom): a file that includes it after
// hwy/highway.h gets the function in kestro::HWY_NAMESPACE, inlined into its loops.
#if defined(KESTRO_CORE_VECTOR_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KESTRO_CORE_VECTOR_MATH_INL_H_
#undef KESTRO_CORE_VECTOR_MATH_INL_H_
#else
#define KESTRO_CORE_VECTOR_MATH_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace kestro::HWY_NAMESPACE {

// e^x lane by lane (x <= 709; below -746 the result is 0).
template <class D, class V = hwy::HWY_NAMESPACE::Vec<D>> HWY_INLINE V exp_series_v(D d, V x) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::RebindToSigned<D> di;
    x = hn::Max(x, hn::Set(d, -746.0));
    const V shifter = hn::Set(d, 0x1.8p52);
    const V t = hn::MulAdd(x, hn::Set(d, 1.4426950408889634), shifter);
    const V nd = t - shifter;
    const auto n = hn::BitCast(di, t) - hn::BitCast(di, shifter);
    const V r = hn::NegMulAdd(nd, hn::Set(d, 1.90821492927058770002e-10),
                              hn::NegMulAdd(nd, hn::Set(d, 6.93147180369123816490e-01), x));
    // The series by powers r^2, r^4, r^8 (Estrin's scheme): a chain of five steps instead of
    // fourteen, so that the pairs of a loop overlap.
    const auto pair = [&](double c0, double c1)
                          HWY_ATTR { return hn::MulAdd(hn::Set(d, c1), r, hn::Set(d, c0)); };
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V s0 = hn::MulAdd(pair(1.0 / 2.0, 1.0 / 6.0), r2, pair(1.0, 1.0));
    const V s1 = hn::MulAdd(pair(1.0 / 720.0, 1.0 / 5040.0), r2, pair(1.0 / 24.0, 1.0 / 120.0));
    const V s2 = hn::MulAdd(pair(1.0 / 3628800.0, 1.0 / 39916800.0), r2,
                            pair(1.0 / 40320.0, 1.0 / 362880.0));
    const V s3 = pair(1.0 / 479001600.0, 1.0 / 6227020800.0);
    const V p = hn::MulAdd(hn::MulAdd(s3, r4, s2), r8, hn::MulAdd(s1, r4, s0));
    const auto n1 = hn::ShiftRight<1>(n);
    const auto n2 = n - n1;
    const auto bias = hn::Set(di, 1023);
    const V x1 = hn::BitCast(d, hn::ShiftLeft<52>(n1 + bias));
    const V x2 = hn::BitCast(d, hn::ShiftLeft<52>(n2 + bias));
    return p * x1 * x2;
}

} // namespace kestro::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
