// Cardinal B-splines for spreading point values onto a periodic grid: weights, their
// derivatives, the discrete Fourier coefficients of the spline and the periodic grid points a
// position touches. M_n is the order-n cardinal B-spline on (0, n); the weights of order n at
// offset a (0 <= a < 1) are w(m) = M_n(a + n - 1 - m), m = 0..n-1. Orders from 2 up; the arrays
// hold at least n values.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::bspline {

void cardinal_bspline_weights(double a, std::int32_t n, std::span<double> w);
// w holds the order n - 1 weights and is raised to order n in place.
void cardinal_bspline_recursion(double a, std::int32_t n, std::span<double> w);
// Weights of order n and their derivatives with respect to a.
void cardinal_bspline_weights_derivs(double a, std::int32_t n, std::span<double> w,
                                     std::span<double> dw);
// Derivatives of the order-n weights from the n - 1 weights of order n - 1.
void differentiate_cardinal_bspline(std::int32_t n, std::span<const double> w,
                                    std::span<double> dw);
// b(i) = sum_m w(m) cos((m - (n-1)/2) 2 pi i / N) for i = 0..N/2 (half) or 0..N-1; w holds the
// offset-0 weights.
void cardinal_bspline_fourier_coefficients(std::int32_t gridCount, std::int32_t n,
                                           std::span<const double> w, std::span<double> b,
                                           bool half);
// The n 0-based grid indices (wrapped) a position x on a periodic axis of length L and N points
// touches, with their weights (and derivatives per grid step when dw is not empty).
void cardinal_bspline_periodic_grid(double x, double length, std::int32_t gridCount, std::int32_t n,
                                    std::span<std::int32_t> idx, std::span<double> w,
                                    std::span<double> dw = {});
// The same indices and the fractional offset of the position in place of the weights.
void nearby_grid_points_periodic(double x, double length, std::int32_t gridCount, std::int32_t n,
                                 std::span<std::int32_t> idx, double& f);
// Derivatives per grid step become derivatives per length: dw(i) *= N / L.
void bspline_deriv_k_to_r(double length, std::int32_t gridCount, std::int32_t count,
                          std::span<double> dw);

} // namespace kestro::bspline
