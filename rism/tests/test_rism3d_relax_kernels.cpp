/*
 * Feeds synthetic correlation and susceptibility arrays to the one-term and two-term site products
 * and compares every output value with a plain sum over solvent sites. Arrays are column-major,
 * one column of nk values per site, and indga picks by 1-based index the susceptibility row that
 * each pair of neighbouring values shares.
 */
#include "rism/rism3d_relax_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kr = kestro::rism3d_relax_kernels;

namespace {

// The Ornstein-Zernike products against the sums written out, for site counts on both sides of
// the fused loop's limit.
TEST(Rism3dRelaxKernels, OrnsteinZernikeProducts) {
    for (const std::int32_t sites : {1, 2, 3, 4, 5, 7}) {
        // 74 values make 37 pairs: entries 2p and 2p + 1 both use indga[p], hence the f / 2 in the
        // reference sum.
        const std::int64_t nk = 2 * 37, m = 9, pairs = nk / 2;
        std::vector<double> c1(static_cast<std::size_t>(nk * sites)), c2(c1.size());
        std::vector<double> x1(static_cast<std::size_t>(m * sites * sites)), x2(x1.size());
        std::vector<std::int64_t> indga(static_cast<std::size_t>(pairs));
        for (std::size_t i = 0; i < c1.size(); ++i) {
            c1[i] = std::sin(1.3 * i + 0.2);
            c2[i] = std::cos(0.7 * i);
        }
        for (std::size_t i = 0; i < x1.size(); ++i) {
            x1[i] = 1.0 + 0.1 * i;
            x2[i] = -0.05 * i * i;
        }
        // 5 and 9 share no factor, so the rows come out of order (1, 6, 2, 7, ...) and all nine
        // are used.
        for (std::int64_t p = 0; p < pairs; ++p)
            indga[static_cast<std::size_t>(p)] = 1 + (p * 5) % m;
        const kr::Oz_layout l{nk, sites, m};
        // The filler 99 exposes an entry the kernel skips or adds onto instead of overwriting.
        std::vector<double> h1(c1.size(), 99.0), h2(c1.size(), 99.0);
        kr::ornstein_zernike(l, c1, x1, indga, h1);
        kr::ornstein_zernike_2(l, c1, x1, c2, x2, indga, h2);
        for (std::int32_t s = 0; s < sites; ++s)
            for (std::int64_t f = 0; f < nk; ++f) {
                const std::int64_t i = indga[static_cast<std::size_t>(f / 2)] - 1;
                double e1 = 0.0, e2 = 0.0;
                for (std::int32_t s2 = 0; s2 < sites; ++s2) {
                    // X(i, s2, s1 = s) at i + m s2 + m sites s (0-based).
                    const std::size_t xi = static_cast<std::size_t>(i + m * s2 + m * sites * s);
                    const std::size_t ci = static_cast<std::size_t>(f + nk * s2);
                    e1 += c1[ci] * x1[xi];
                    e2 += c1[ci] * x1[xi] + c2[ci] * x2[xi];
                }
                const std::size_t at = static_cast<std::size_t>(f + nk * s);
                // The bound is relative for large sums and absolute near zero, where cancellation
                // leaves no relative accuracy.
                ASSERT_NEAR(h1[at], e1, 1e-12 * (1 + std::abs(e1)))
                    << sites << " sites, site " << s << " entry " << f;
                ASSERT_NEAR(h2[at], e2, 1e-12 * (1 + std::abs(e2)))
                    << sites << " sites, site " << s << " entry " << f;
            }
    }
}

} // namespace
