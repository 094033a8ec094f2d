// Test support: the walk over the classes of two-electron integrals that visits each class once
// under the eight-fold symmetry, with the density weights that make the sum of w (ij|kl) the
// closed-shell two-electron energy 1/2 D D (ij|kl) - 1/4 D D (ik|jl) over all index quadruples.
#pragma once

#include "lib/view.h"

namespace zarku::testing {

// visit(i, j, k, l, w) for every quartet of n functions, D the total density.
template <class Visit>
void for_each_weighted_quartet(int n, const kestro::View2<const double>& D, Visit&& visit) {
    for (int I = 1; I <= n; ++I)
        for (int J = I + 1; J <= n; ++J) {
            visit(I, I, J, J, D(I, I) * D(J, J) - 0.5 * D(I, J) * D(I, J));
            visit(I, J, J, J, D(I, J) * D(J, J));
            visit(I, I, I, J, D(I, I) * D(I, J));
            visit(I, J, I, J, 1.5 * D(I, J) * D(I, J) - 0.5 * D(J, J) * D(I, I));
            for (int K = J + 1; K <= n; ++K) {
                visit(I, J, I, K, 3.0 * D(I, J) * D(I, K) - D(I, I) * D(J, K));
                visit(I, J, K, K, 2.0 * D(I, J) * D(K, K) - D(J, K) * D(I, K));
                visit(I, K, J, J, 2.0 * D(I, K) * D(J, J) - D(I, J) * D(J, K));
                visit(I, I, J, K, 2.0 * D(J, K) * D(I, I) - D(I, K) * D(I, J));
            }
            for (int K = I + 1; K <= n - 1; ++K)
                for (int L = K + 1; L <= n; ++L)
                    visit(I, J, K, L,
                          4.0 * D(I, J) * D(K, L) - D(J, L) * D(I, K) - D(I, L) * D(J, K));
        }
}

} // namespace zarku::testing
