// Gradient checks of the collective variables: central differences (h = 1e-5 A) of a value
// against its analytic gradient, and the translation invariance of the gradient.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "kestro/terms/tests/finite_difference.h"

namespace kestro::testing {

// Largest |gradient - central difference| relative to the largest gradient component (at
// least 1) must stay within 1e-6.
inline void expect_gradient(const std::function<double(const std::vector<double>&)>& value,
                            const std::vector<double>& x, const std::vector<double>& gradient) {
    ASSERT_EQ(x.size(), gradient.size());
    EXPECT_LE(fd_error(x, gradient, [&](const std::vector<double>& y) { return -value(y); }),
              1.0e-6);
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
