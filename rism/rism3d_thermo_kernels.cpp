// Compiled once per vector target (Highway's foreach_target), the target chosen at run time:
// plain loops over a block of points that the compiler turns into vectors of each target's
// width, the sum kept in eight partial sums.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file at this path again for each vector target, so the string has
// to follow the file when it is renamed or moved.
#define HWY_TARGET_INCLUDE "rism/rism3d_thermo_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "rism/rism3d_select.h"
#include "rism/rism3d_thermo_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::rism3d_thermo_kernels::HWY_NAMESPACE {

namespace {

using rism3d_kernels::select;

// Since 256 is divisible by 8, the partial sum a point joins depends on its index modulo 8 and not
// on the block it falls in: point 300 is entry 44 of the second block and goes to sum 4, which is
// also 300 mod 8.
constexpr std::size_t block = 256; // a multiple of the eight partial sums
constexpr std::size_t lanes = 8;

} // namespace

// Builds the integrand f block by block in separate simple passes, then folds it into the partial
// sums. With n = 0 the result is 0; n must not be negative, because it becomes an unsigned count.
double ExcessSum(Closure kind, std::int32_t order, double order1_factorial, const Excess_site& s,
                 std::int64_t n) {
    std::array<double, block> f{}, pw{}, hl{};
    std::array<double, lanes> acc{};
    const auto total = static_cast<std::size_t>(n);
    for (std::size_t start = 0; start < total; start += block) {
        const std::size_t m = std::min(block, total - start);
        const double* h = s.h + start;
        const double* c = s.c + start;
        for (std::size_t i = 0; i < m; ++i)
            f[i] = 0.5 * h[i] * h[i] - 0.5 * h[i] * c[i] - s.a * c[i];
        if (kind == Closure::kh) {
            for (std::size_t i = 0; i < m; ++i)
                f[i] -= select(h[i] > 0.0, 0.5 * h[i] * h[i], 0.0);
        } else if (kind == Closure::psen) {
            const double* u = s.u + start;
            for (std::size_t i = 0; i < m; ++i)
                pw[i] = 1.0;
            // Runs order + 1 times, so pw ends as (h - u - c)^(order + 1), the power that belongs
            // to the divisor (order + 1)!; order 1 gives a square over 2.
            for (std::int32_t k = 0; k <= order; ++k)
                for (std::size_t i = 0; i < m; ++i)
                    pw[i] *= h[i] - u[i] - c[i];
            for (std::size_t i = 0; i < m; ++i)
                f[i] -= select(h[i] > 0.0, pw[i] / order1_factorial, 0.0);
        }
        if (s.c_tail != nullptr) {
            const double* ct = s.c_tail + start;
            for (std::size_t i = 0; i < m; ++i)
                hl[i] = s.h_tail != nullptr ? s.h_tail[start + i] * s.qs : 0.0;
            for (std::size_t i = 0; i < m; ++i)
                f[i] += 0.5 * (ct[i] * s.q) * hl[i];
            if (s.h2)
                for (std::size_t i = 0; i < m; ++i)
                    f[i] -= 0.5 * hl[i] * hl[i];
            if (s.hn) {
                for (std::size_t i = 0; i < m; ++i)
                    pw[i] = 1.0;
                // Unlike the psen term, this power is added with no test on the sign, so an odd
                // power of a negative hl lowers the sum.
                for (std::int32_t k = 0; k <= order; ++k)
                    for (std::size_t i = 0; i < m; ++i)
                        pw[i] *= hl[i];
                for (std::size_t i = 0; i < m; ++i)
                    f[i] += pw[i] / order1_factorial;
            }
        }
        std::size_t i = 0;
        for (; i + lanes <= m; i += lanes)
            for (std::size_t l = 0; l < lanes; ++l)
                acc[l] += f[i + l];
        // Picks up the points left after the full groups of eight; only the last block can have
        // them, so the modulo 8 rule still holds.
        for (std::size_t l = 0; i + l < m; ++l)
            acc[l] += f[i + l];
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

} // namespace kestro::rism3d_thermo_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::rism3d_thermo_kernels {

// The table of per-target versions must be defined once, hence its place under HWY_ONCE.
HWY_EXPORT(ExcessSum);

double excess_sum(Closure kind, std::int32_t order, double order1_factorial, const Excess_site& s,
                  std::int64_t n) {
    return HWY_DYNAMIC_DISPATCH(ExcessSum)(kind, order, order1_factorial, s, n);
}

} // namespace kestro::rism3d_thermo_kernels
#endif
