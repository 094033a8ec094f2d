// Compiled once per vector target (Highway's foreach_target), the target chosen at run time: the
// row loop is a set of plain loops over a block of points that the compiler turns into vectors
// of each target's width; the sums over the row stay per point, so no reduction is reordered.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "rism/rism3d_closure_force_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "rism/rism3d_closure_force_kernels.h"
#include "rism/rism3d_select.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::rism3d_force_kernels::HWY_NAMESPACE {

namespace {

constexpr std::size_t block = 256;

using rism3d_kernels::select;

} // namespace

void ForceRow(const Force_row& row, std::span<double> fx, std::span<double> fy,
              std::span<double> fz) {
    const std::size_t n = fx.size();
    const double dyz2 = row.dy * row.dy + row.dz * row.dz;
    std::array<double, block> xd{}, inv_r2{}, inv_r3{}, w{};
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t m = std::min(block, n - start);
        // An int32 index converts to double in vectors (a 64-bit one does not before AVX-512).
        const double x_start = row.x0 - static_cast<double>(start) * row.dx;
        const auto mi = static_cast<std::int32_t>(m);
        for (std::int32_t i = 0; i < mi; ++i) {
            xd[i] = x_start - static_cast<double>(i) * row.dx;
            const double r2 = xd[i] * xd[i] + dyz2;
            inv_r2[i] = 1.0 / r2;
            inv_r3[i] = inv_r2[i] * std::sqrt(inv_r2[i]);
            w[i] = 0.0;
        }
        for (const Force_site& s : row.sites) {
            const double* g = s.g + start;
            for (std::size_t i = 0; i < m; ++i) {
                const double x = s.rmin2 * inv_r2[i], x6 = x * x * x;
                w[i] += g[i] * (s.eps12 * x6 * (x6 - 1.0) * inv_r2[i] + s.qq * inv_r3[i]);
            }
        }
        double* ox = fx.data() + start;
        double* oy = fy.data() + start;
        double* oz = fz.data() + start;
        for (std::size_t i = 0; i < m; ++i) {
            const double r2 = xd[i] * xd[i] + dyz2;
            const double wi = select(r2 < 4.0e-6, 0.0, w[i]);
            ox[i] += wi * xd[i];
            oy[i] += wi * row.dy;
            oz[i] += wi * row.dz;
        }
    }
}

} // namespace kestro::rism3d_force_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::rism3d_force_kernels {

HWY_EXPORT(ForceRow);

void force_row(const Force_row& row, std::span<double> fx, std::span<double> fy,
               std::span<double> fz) {
    HWY_DYNAMIC_DISPATCH(ForceRow)(row, fx, fy, fz);
}

} // namespace kestro::rism3d_force_kernels
#endif
