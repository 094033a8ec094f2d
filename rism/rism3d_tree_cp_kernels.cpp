// Compiled once per vector target (Highway's foreach_target), the target chosen at run time: the
// row loops are plain loops that the compiler turns into vectors of each target's width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "rism/rism3d_tree_cp_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>

#include "rism/rism3d_tree_cp_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::treecode_procedures::HWY_NAMESPACE {

void CoulombRow(std::span<double> row, double x0, double dx, double dyz2, double q) {
    double* r = row.data();
    const std::size_t n = row.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = x0 + static_cast<double>(i) * dx;
        r[i] -= q / std::sqrt(x * x + dyz2);
    }
}

void PolynomialRow(std::span<double> row, double s0, double ds, std::span<const double> c) {
    double* r = row.data();
    const std::size_t n = row.size();
    const double* a = c.data();
    const auto top = static_cast<std::ptrdiff_t>(c.size()) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = s0 + static_cast<double>(i) * ds;
        double h = 0.0;
        for (std::ptrdiff_t k = top; k >= 0; --k)
            h = h * s + a[k];
        r[i] += h;
    }
}

} // namespace kestro::treecode_procedures::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::treecode_procedures {

HWY_EXPORT(CoulombRow);
HWY_EXPORT(PolynomialRow);

void coulomb_row(std::span<double> row, double x0, double dx, double dyz2, double q) {
    HWY_DYNAMIC_DISPATCH(CoulombRow)(row, x0, dx, dyz2, q);
}

void polynomial_row(std::span<double> row, double s0, double ds, std::span<const double> c) {
    HWY_DYNAMIC_DISPATCH(PolynomialRow)(row, s0, ds, c);
}

} // namespace kestro::treecode_procedures
#endif
