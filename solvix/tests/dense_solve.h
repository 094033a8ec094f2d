// Dense checks for the solver tests: a symmetric solve through LAPACK and the largest
// difference of two fields relative to the largest value of the second.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/lapack.h"

namespace kestro::testing {

inline std::vector<double> dsysv_solve(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size()), nrhs = 1;
    std::vector<int> ipiv(b.size());
    int info = 0, lwork = -1;
    double q = 0;
    dsysv_("U", &n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &q, &lwork, &info, 1);
    lwork = static_cast<int>(q);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsysv_("U", &n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return b;
}

inline double max_rel_diff(const std::vector<double>& x, const std::vector<double>& y) {
    double d = 0, m = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        d = std::max(d, std::abs(x[i] - y[i]));
        m = std::max(m, std::abs(y[i]));
    }
    return d / m;
}

} // namespace kestro::testing
