// The boxes the pair searches are tried in, and random points in and around them.
#pragma once

#include "lorimax/box.h"

#include <cstddef>
#include <random>
#include <vector>

namespace lorimax::testing_pairs {

// A box (a, b, c, alpha, beta, gamma; zeros for none) and the cutoff searched in it.
struct Box_case {
    const char* name;
    double cell[6];
    double cutoff;
};

// The case's box into `box` (left without one for a cell of zeros); false when it is refused.
inline bool set_up(const Box_case& c, Box& box) {
    return c.cell[0] <= 0 || box.SetupFromXyzAbg(c.cell) == 0;
}

// n points (3 values each), every value uniform in [lo, hi).
inline std::vector<double> random_points(std::mt19937& rng, std::size_t n, double lo, double hi) {
    std::uniform_real_distribution<double> at(lo, hi);
    std::vector<double> xyz(3 * n);
    for (double& v : xyz)
        v = at(rng);
    return xyz;
}

} // namespace lorimax::testing_pairs
