// Test support: an orthonormal basis of 3N displacements that starts with a molecule's rigid
// motions, completed from the unit vectors.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "zarku/src/modules/geometry.h"

namespace zarku::testing {

// `basis` (orthonormal columns of length n) completed to n columns by Gram-Schmidt over the
// unit vectors in order.
inline void complete_basis(std::vector<std::vector<double>>& basis, std::size_t n) {
    for (std::size_t e = 0; e < n && basis.size() < n; ++e) {
        std::vector<double> v(n, 0.0);
        v[e] = 1.0;
        project_out(basis, v);
        project_out(basis, v); // twice: Gram-Schmidt loses orthogonality once
        double norm = 0.0;
        for (double x : v)
            norm += x * x;
        if (norm < 1e-8)
            continue;
        for (double& x : v)
            x /= std::sqrt(norm);
        basis.push_back(v);
    }
}

} // namespace zarku::testing
