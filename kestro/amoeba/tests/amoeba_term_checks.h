// Test support: the physics every valence term must obey, checked on one evaluation call: forces
// against central differences of the energy, forces summing to zero, the virial tensor from the
// gradients, and a rigid translation plus rotation that changes no energy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kestro::testing {

struct Term_result {
    double energy = 0;
    std::vector<double> f;
    std::array<double, 9>
        vir{}; // column-major: vir[a + 3 b] = sum of gradient a times coordinate b
};

// One evaluation of a term on positions x: energy, forces from zero, virial from zero.
using Term_eval = std::function<void(const double* x, double* f, double& e, double* vir)>;

inline Term_result evaluate(const Term_eval& eval, const std::vector<double>& x) {
    Term_result r;
    r.f.assign(x.size(), 0.0);
    eval(x.data(), r.f.data(), r.energy, r.vir.data());
    return r;
}

inline double largest_of(const std::vector<double>& f) {
    double m = 0;
    for (double v : f)
        m = std::max(m, std::abs(v));
    return m;
}

// The forces against central differences of the energy (step 1e-5) to 1e-7 of the largest.
inline void expect_central_differences(const Term_eval& eval, const std::vector<double>& x,
                                       const std::string& label) {
    const Term_result r = evaluate(eval, x);
    const double largest = largest_of(r.f);
    ASSERT_GT(largest, 1e-4) << label;
    const double h = 1e-5;
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::vector<double> p = x, m = x;
        p[k] += h;
        m[k] -= h;
        const double fd = -(evaluate(eval, p).energy - evaluate(eval, m).energy) / (2 * h);
        EXPECT_NEAR(r.f[k], fd, 1e-7 * largest) << label << " coordinate " << k;
    }
}

// Central differences as above, the sum of the forces, the full virial tensor against -sum f x,
// and the energy after moving and rotating the whole system.
inline void expect_term_physics(const Term_eval& eval, const std::vector<double>& x,
                                const std::string& label) {
    expect_central_differences(eval, x, label);
    const Term_result r = evaluate(eval, x);
    const double largest = largest_of(r.f);
    const std::size_t n = x.size() / 3;
    for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += r.f[3 * i + c];
        EXPECT_NEAR(sum, 0.0, 1e-12 * largest) << label;
    }
    double scale = 0;
    for (double v : x)
        scale = std::max(scale, std::abs(v));
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            double w = 0;
            for (std::size_t i = 0; i < n; ++i)
                w -= r.f[3 * i + a] * x[3 * i + b];
            EXPECT_NEAR(r.vir[a + 3 * b], w, 1e-12 * largest * scale * static_cast<double>(n))
                << label << " virial " << a << b;
        }
    std::vector<double> moved = x;
    const double c = std::cos(1.1), s = std::sin(1.1);
    for (std::size_t i = 0; i < moved.size(); i += 3) {
        const double y = moved[i + 1], z = moved[i + 2];
        moved[i] -= 2.0;
        moved[i + 1] = c * y - s * z + 0.5;
        moved[i + 2] = s * y + c * z;
    }
    EXPECT_NEAR(evaluate(eval, moved).energy, r.energy, 1e-11 * std::max(std::abs(r.energy), 1e-3))
        << label;
}

} // namespace kestro::testing
