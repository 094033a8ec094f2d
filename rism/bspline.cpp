/*
 * Computes the B-spline weights that link a position on a periodic axis to n consecutive grid
 * points, with their derivatives and Fourier coefficients. first_point splits a position into a
 * starting index and a fraction, and that fraction feeds the weights, so weight m belongs to index
 * m. Weights start as the order-2 pair and are raised one order at a time in the caller's array.
 */
#include "rism/bspline.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kestro::bspline {

namespace {

constexpr double two_pi = 6.283185307179586;

// Fortran's mod: the sign of the first operand.
std::int32_t fmod_int(std::int64_t a, std::int32_t n) {
    return static_cast<std::int32_t>(a % n);
}

// First grid point and offset of a position.
std::int32_t first_point(double x, double length, std::int32_t gridCount, std::int32_t n,
                         double& f) {
    // Odd orders shift by half a cell to centre the points on x. With 10 points on length 10, x =
    // 3.7 and n = 4 give f = 0.7 and points 2 to 5; n = 3 gives f = 0.2 and points 3 to 5.
    const double h = x / (length / gridCount) - 0.5 * (n % 2);
    const double l = std::floor(h);
    f = h - l;
    const auto li = static_cast<std::int64_t>(l);
    // The remainder can be negative, so gridCount is added before the second modulo: -1 on 10
    // points becomes 9.
    return (gridCount + fmod_int(li - n / 2 + 1, gridCount)) % gridCount;
}

void fill_indices(std::int32_t first, std::int32_t gridCount, std::int32_t n,
                  std::span<std::int32_t> idx) {
    for (std::int32_t m = 0; m < n; ++m)
        idx[static_cast<std::size_t>(m)] = (first + m) % gridCount;
}

} // namespace

void cardinal_bspline_recursion(double a, std::int32_t n, std::span<double> w) {
    assert(n >= 3 && w.size() >= static_cast<std::size_t>(n));
    const double div = 1.0 / (n - 1);
    // Runs from the top down because each entry needs the lower-order value below it. For a = 0.5,
    // {0.5, 0.5} becomes {0.125, 0.75, 0.125}.
    w[static_cast<std::size_t>(n - 1)] = w[static_cast<std::size_t>(n - 2)] * a * div;
    for (std::int32_t m = n - 2; m >= 1; --m) {
        const auto k = static_cast<std::size_t>(m);
        w[k] = ((m + 1 - a) * w[k] + (n - 1 - m + a) * w[k - 1]) * div;
    }
    w[0] = (1.0 - a) * w[0] * div;
}

void cardinal_bspline_weights(double a, std::int32_t n, std::span<double> w) {
    assert(n >= 2 && w.size() >= static_cast<std::size_t>(n));
    w[0] = 1.0 - a;
    w[1] = a;
    for (std::int32_t j = 3; j <= n; ++j)
        cardinal_bspline_recursion(a, j, w);
}

void differentiate_cardinal_bspline(std::int32_t n, std::span<const double> w,
                                    std::span<double> dw) {
    // The differences telescope, so the derivatives sum to zero up to rounding.
    dw[0] = -w[0];
    for (std::int32_t m = 1; m <= n - 2; ++m) {
        const auto k = static_cast<std::size_t>(m);
        dw[k] = w[k - 1] - w[k];
    }
    dw[static_cast<std::size_t>(n - 1)] = w[static_cast<std::size_t>(n - 2)];
}

void cardinal_bspline_weights_derivs(double a, std::int32_t n, std::span<double> w,
                                     std::span<double> dw) {
    assert(n >= 2);
    if (n == 2) {
        // The order-1 spline is 1 on [0, 1): its weight vector is the single value 1.
        const double one = 1.0;
        differentiate_cardinal_bspline(2, std::span<const double>(&one, 1), dw);
        cardinal_bspline_weights(a, 2, w);
        return;
    }
    cardinal_bspline_weights(a, n - 1, w);
    // Must sit between the two calls, while w still holds order n - 1.
    differentiate_cardinal_bspline(n, w, dw);
    cardinal_bspline_recursion(a, n, w);
}

void cardinal_bspline_fourier_coefficients(std::int32_t gridCount, std::int32_t n,
                                           std::span<const double> w, std::span<double> b,
                                           bool half) {
    const std::int32_t count = half ? gridCount / 2 + 1 : gridCount;
    assert(b.size() >= static_cast<std::size_t>(count));
    std::fill(b.begin(), b.end(), 0.0);
    // For n = 4 the offset-0 weights are 1/6, 2/3, 1/6, 0, so c = 1 is the peak and cosines alone
    // suffice.
    const std::int32_t c = (n - 1) / 2;
    for (std::int32_t i = 0; i < count; ++i) {
        const double theta = two_pi * i / gridCount;
        double sum = 0.0;
        for (std::int32_t m = 0; m < n; ++m)
            sum += w[static_cast<std::size_t>(m)] * std::cos((m - c) * theta);
        b[static_cast<std::size_t>(i)] = sum;
    }
}

void cardinal_bspline_periodic_grid(double x, double length, std::int32_t gridCount, std::int32_t n,
                                    std::span<std::int32_t> idx, std::span<double> w,
                                    std::span<double> dw) {
    double f = 0.0;
    fill_indices(first_point(x, length, gridCount, n, f), gridCount, n, idx);
    if (dw.empty())
        cardinal_bspline_weights(f, n, w);
    else
        cardinal_bspline_weights_derivs(f, n, w, dw);
}

void nearby_grid_points_periodic(double x, double length, std::int32_t gridCount, std::int32_t n,
                                 std::span<std::int32_t> idx, double& f) {
    fill_indices(first_point(x, length, gridCount, n, f), gridCount, n, idx);
}

void bspline_deriv_k_to_r(double length, std::int32_t gridCount, std::int32_t count,
                          std::span<double> dw) {
    // Chain rule: 10 points on length 5 scale by 2.
    const double s = gridCount / length;
    for (std::int32_t i = 0; i < count; ++i)
        dw[static_cast<std::size_t>(i)] *= s;
}

} // namespace kestro::bspline
