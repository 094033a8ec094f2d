// The secondary structure's pair searches (CA pairs through a grid, bridge partners from the
// bonds found) against trying every pair of residues, on compact random chains whose many
// backbone bonds make bridges, ladders and helices.
#include "dssp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace lorimax;

namespace {
// A chain of n residues (N, CA, C, O each, bond lengths of a backbone, random directions) kept
// inside a ball of `radius` Å: each step is drawn again until it lands inside.
std::vector<double> random_chain(int n, double radius, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    std::vector<double> xyz;
    double p[3] = {0.0, 0.0, 0.0};
    const double lengths[4] = {1.33, 1.46, 1.52, 1.23}; // C-N, N-CA, CA-C, C=O
    double c_prev[3] = {0.0, 0.0, 0.0};
    for (int r = 0; r < n; ++r)
        for (int a = 0; a < 4; ++a) {
            // O hangs off C; the next N follows from C again.
            const double* from = a == 3 ? c_prev : p;
            double q[3];
            for (;;) {
                double d[3] = {g(rng), g(rng), g(rng)};
                const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (int k = 0; k < 3; ++k)
                    q[k] = from[k] + lengths[a] * d[k] / len;
                if (std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) < radius)
                    break;
            }
            xyz.insert(xyz.end(), q, q + 3);
            if (a == 2)
                std::copy(q, q + 3, c_prev);
            if (a != 3)
                std::copy(q, q + 3, p);
        }
    return xyz;
}
} // namespace

TEST(Dssp_search, GridAndBondPartnersGiveEveryPairsCodes) {
    std::mt19937_64 rng(266);
    std::string seen;
    for (int chain = 0; chain < 12; ++chain) {
        const int n = 150 + 40 * chain;
        const std::vector<double> xyz = random_chain(n, 14.0 + chain, rng);
        std::vector<dssp::Residue_atoms> residues;
        for (int r = 0; r < n; ++r)
            residues.push_back({4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3, r % 17 == 5});
        std::vector<char> fast(static_cast<std::size_t>(n)), every(fast.size());
        dssp::Work w;
        dssp::assign(xyz, residues, w, fast);
        dssp::Work all;
        all.all_pairs = true;
        dssp::assign(xyz, residues, all, every);
        ASSERT_EQ(std::string(fast.begin(), fast.end()), std::string(every.begin(), every.end()))
            << "chain " << chain;
        seen.append(fast.begin(), fast.end());
    }
    // The chains make what the searches must find.
    for (char code : {'E', 'B', 'H', 'G', 'T', 'S'})
        EXPECT_NE(seen.find(code), std::string::npos) << code;
}
