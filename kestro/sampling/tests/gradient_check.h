// Central differences of a scalar function of 3N coordinates, compared with its analytic
// gradient component by component, relative to the gradient's largest component.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kestro::testing {

inline void expect_gradient(const std::function<double(const std::vector<double>&)>& value,
                            std::vector<double> x, const std::vector<double>& gradient,
                            double h = 1.0e-5, double tolerance = 1.0e-6) {
    ASSERT_EQ(x.size(), gradient.size());
    double scale = 0;
    for (const double g : gradient)
        scale = std::max(scale, std::fabs(g));
    ASSERT_GT(scale, 0.0);
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double x0 = x[k];
        x[k] = x0 + h;
        const double up = value(x);
        x[k] = x0 - h;
        const double down = value(x);
        x[k] = x0;
        const double numeric = (up - down) / (2 * h);
        EXPECT_LE(std::fabs(numeric - gradient[k]), tolerance * scale)
            << "coordinate " << k << ": numeric " << numeric << ", analytic " << gradient[k];
    }
}

// The gradients on all atoms sum to zero per axis (the value does not change on translation).
inline void expect_translation_invariant(const std::vector<double>& gradient) {
    double scale = 0, s[3] = {0, 0, 0};
    for (std::size_t k = 0; k < gradient.size(); ++k) {
        s[k % 3] += gradient[k];
        scale = std::max(scale, std::fabs(gradient[k]));
    }
    for (const double v : s)
        EXPECT_LE(std::fabs(v), 1.0e-12 * std::max(scale, 1.0));
}

} // namespace kestro::testing
