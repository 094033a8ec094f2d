// The cubic erfc table's rows (g, g', g'', g''' at 4 k, eed_table.h) at the lanes' knots, as one
// vector per coefficient. Included per vector target (Highway's -inl idiom): a file that includes
// it after hwy/highway.h gets the function in kestro::ewald::HWY_NAMESPACE.
#if defined(KESTRO_EWALD_CUBIC_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KESTRO_EWALD_CUBIC_ROWS_INL_H_
#undef KESTRO_EWALD_CUBIC_ROWS_INL_H_
#else
#define KESTRO_EWALD_CUBIC_ROWS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace kestro::ewald::HWY_NAMESPACE {

// The rows at knots k[0 .. lanes - 1] of `table`.
template <class D>
HWY_INLINE void TableRows(D d, const double* table, const std::int32_t* k,
                          hwy::HWY_NAMESPACE::Vec<D>& t0, hwy::HWY_NAMESPACE::Vec<D>& t1,
                          hwy::HWY_NAMESPACE::Vec<D>& t2, hwy::HWY_NAMESPACE::Vec<D>& t3) {
    namespace hn = hwy::HWY_NAMESPACE;
    constexpr std::size_t n = hn::MaxLanes(D());
#if HWY_TARGET != HWY_SCALAR
    if constexpr (n == 4) {
        // Four rows transposed in registers.
        const auto r0 = hn::LoadU(d, table + 4 * static_cast<std::size_t>(k[0]));
        const auto r1 = hn::LoadU(d, table + 4 * static_cast<std::size_t>(k[1]));
        const auto r2 = hn::LoadU(d, table + 4 * static_cast<std::size_t>(k[2]));
        const auto r3 = hn::LoadU(d, table + 4 * static_cast<std::size_t>(k[3]));
        const auto a01 = hn::InterleaveLower(d, r0, r1), b01 = hn::InterleaveUpper(d, r0, r1);
        const auto a23 = hn::InterleaveLower(d, r2, r3), b23 = hn::InterleaveUpper(d, r2, r3);
        t0 = hn::ConcatLowerLower(d, a23, a01);
        t1 = hn::ConcatLowerLower(d, b23, b01);
        t2 = hn::ConcatUpperUpper(d, a23, a01);
        t3 = hn::ConcatUpperUpper(d, b23, b01);
        return;
    }
#endif
    // Else the rows side by side, copied by vectors of at most one row, then split.
    HWY_ALIGN double rows[4 * n];
    const hn::CappedTag<double, 4> dr;
    constexpr std::size_t w = hn::MaxLanes(decltype(dr)());
    for (std::size_t l = 0; l < n; ++l)
        for (std::size_t m = 0; m < 4; m += w)
            hn::StoreU(hn::LoadU(dr, table + 4 * static_cast<std::size_t>(k[l]) + m), dr,
                       rows + 4 * l + m);
    hn::LoadInterleaved4(d, rows, t0, t1, t2, t3);
}

} // namespace kestro::ewald::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
