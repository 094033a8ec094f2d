// Test support of the eigen-solver tests: random symmetric matrices and matrices with a chosen
// spectrum, column-major.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "zarku/src/modules/linear_algebra.h"

namespace zarku::testing {

inline std::vector<double> random_symmetric(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            a[i + j * n] = a[j + i * n] = dist(gen);
    return a;
}

// Q diag(lambda) Q^T with a random orthogonal Q: a symmetric matrix with a chosen spectrum.
inline std::vector<double> with_spectrum(const std::vector<double>& lambda, unsigned seed) {
    const int n = static_cast<int>(lambda.size());
    std::vector<double> r = random_symmetric(n, seed), q(r.size()), w(n);
    int info = 0;
    linear_algebra::diagmkl(n, r.data(), w.data(), q.data(), info);
    EXPECT_EQ(info, 0);
    std::vector<double> a(r.size(), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                a[i + j * n] += lambda[k] * q[i + k * n] * q[j + k * n];
    return a;
}

} // namespace zarku::testing
