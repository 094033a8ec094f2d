// Gradient checks of the collective variables: central differences (h = 1e-5 A) of a value
// against its analytic gradient, and the translation invariance of the gradient; the start
// coordinates and masses of a shipped system, and bare variable records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"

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

// The force of a bootstrapped variable with fcv = 1 is the gradient; it must match the value's
// central differences, sum to zero over the atoms, and be added to the force array, never
// assigned.
inline void expect_consistent(nfe_colvar_type::Colvar_t& c, const std::vector<double>& x) {
    std::vector<double> g(x.size(), 0.0);
    nfe_colvar::colvar_value(c, x);
    nfe_colvar::colvar_force(c, x, 1.0, g);
    expect_gradient([&](const std::vector<double>& y) { return nfe_colvar::colvar_value(c, y); }, x,
                    g);
    expect_translation_invariant(g);
    std::vector<double> f(x.size(), 1.0);
    nfe_colvar::colvar_value(c, x);
    nfe_colvar::colvar_force(c, x, -2.0, f);
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_NEAR(f[k], 1.0 - 2.0 * g[k], 1e-14 * std::max(1.0, std::fabs(g[k])));
}

// The coordinates of a shipped system's fixed-column start file (title, count, 6F12.7).
inline std::vector<double> start_coordinates(const std::string& system) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/" + system + "/system.crd");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    const std::size_t n = 3 * static_cast<std::size_t>(std::stoi(line.substr(0, 6)));
    std::vector<double> x;
    while (x.size() < n && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && x.size() < n; c += 12)
            x.push_back(std::stod(line.substr(c, 12)));
    return x;
}

// The masses of a shipped system's topology (its MASS section, 5E16.8).
inline std::vector<double> topology_masses(const std::string& system) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/" + system + "/system.top");
    std::string line;
    while (std::getline(in, line) && !line.starts_with("%FLAG MASS")) {
    }
    std::getline(in, line); // its format line
    std::vector<double> m;
    while (std::getline(in, line) && !line.starts_with("%"))
        for (std::size_t c = 0; c + 16 <= line.size(); c += 16)
            m.push_back(std::stod(line.substr(c, 16)));
    return m;
}

// A record of the type with the atom list and the reals, not yet bootstrapped.
inline nfe_colvar_type::Colvar_t colvar_record(std::int32_t type, std::vector<std::int32_t> atoms,
                                               std::optional<std::vector<double>> r = {}) {
    nfe_colvar_type::Colvar_t c;
    c.type = type;
    c.i.emplace(std::move(atoms));
    c.r = std::move(r);
    return c;
}

} // namespace kestro::testing
