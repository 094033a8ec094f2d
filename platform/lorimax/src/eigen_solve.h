// The eigenproblem of a small symmetric matrix through LAPACK, its workspace asked for first.
#pragma once

#include "lib/lapack.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace lorimax {

// The eigenvalues of the n x n symmetric matrix `a` (column-major, its upper triangle read)
// into `ev`, ascending, and their eigenvectors into a's columns; LAPACK's info (0: solved).
inline int symmetric_eigen(int n, std::vector<double>& a, std::vector<double>& ev) {
    ev.resize(static_cast<std::size_t>(n));
    int info = 0, lwork = -1;
    double query = 0.0;
    dsyev_("V", "U", &n, a.data(), &n, ev.data(), &query, &lwork, &info, 1, 1);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("V", "U", &n, a.data(), &n, ev.data(), work.data(), &lwork, &info, 1, 1);
    return info;
}

} // namespace lorimax
