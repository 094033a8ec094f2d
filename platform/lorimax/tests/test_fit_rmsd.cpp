// The fitted RMSD from the key matrix's eigenvalue against the SVD's (Kabsch), for point sets
// turned and jittered by every size of deviation, down to none, for mirrored sets and for sets in
// a plane or near a line (eigenvalues that come in near pairs).
#include "fit.h"
#include "kabsch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(FitRmsd, EigenvalueRmsdIsTheSvds) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (const std::size_t n : {3u, 7u, 35u, 600u})
        for (const double jitter : {0.0, 1e-9, 1e-6, 1e-3, 0.3, 3.0, 30.0})
            for (const int shape : {0, 1, 2}) {
                const bool mirror = shape == 1;
                std::vector<double> a(3 * n), b(3 * n);
                for (std::size_t i = 0; i < 3 * n; ++i)
                    // shape 2: near the line x = y, z = 0.
                    a[i] = shape == 2 && i % 3 > 0
                               ? (i % 3 == 1 ? a[i - 1] + 1e-3 * normal(rng) : 1e-3 * normal(rng))
                               : 10.0 * normal(rng) + 5.0;
                // b: a turned about a random axis, moved, jittered (and mirrored in x).
                const double t = 2.0, c = std::cos(t), s = std::sin(t);
                for (std::size_t i = 0; i < n; ++i) {
                    const double x = mirror ? -a[3 * i] : a[3 * i], y = a[3 * i + 1],
                                 z = a[3 * i + 2];
                    b[3 * i] = c * x - s * y + 4.0 + jitter * normal(rng);
                    b[3 * i + 1] = s * x + c * y - 2.0 + jitter * normal(rng);
                    b[3 * i + 2] = z + 1.0 + jitter * normal(rng);
                }
                std::vector<double> ca(3 * n), cb(3 * n);
                const double a2 = lorimax::centred(a, ca.data());
                const double b2 = lorimax::centred(b, cb.data());
                const double ours = lorimax::centred_fit_rmsd(ca.data(), cb.data(), n, a2, b2);
                const double svd =
                    lorimax::testing_fit::kabsch_rmsd(a, b, std::vector<double>(n, 1.0));
                EXPECT_NEAR(ours, svd, 1e-9 * (1.0 + svd))
                    << n << " points, jitter " << jitter << ", shape " << shape;
            }
}

} // namespace
