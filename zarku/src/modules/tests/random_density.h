// Test support: a reproducible random symmetric n x n matrix (column-major), entries in
// (-scale, scale), standing in for a density.
#pragma once

#include <random>
#include <vector>

namespace zarku::testing {

inline std::vector<double> random_symmetric(int n, unsigned seed, double scale = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-scale, scale);
    std::vector<double> d(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            d[i + j * n] = d[j + i * n] = u(gen);
    return d;
}

} // namespace zarku::testing
