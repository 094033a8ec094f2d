// Central finite differences of an energy against analytic forces, for the term tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace kestro::testing {

// Largest |f + dE/dx| over the listed coordinates (all when the list is empty; step 1e-5),
// relative to the largest force (at least 1).
inline double fd_error(std::vector<double> x, const std::vector<double>& f,
                       const std::function<double(const std::vector<double>&)>& energy,
                       std::vector<std::size_t> coordinates = {}) {
    const double h = 1.0e-5;
    double worst = 0.0;
    double scale = 1.0;
    for (double v : f)
        scale = std::max(scale, std::abs(v));
    if (coordinates.empty())
        for (std::size_t c = 0; c < x.size(); ++c)
            coordinates.push_back(c);
    for (const std::size_t c : coordinates) {
        const double keep = x[c];
        x[c] = keep + h;
        const double ep = energy(x);
        x[c] = keep - h;
        const double em = energy(x);
        x[c] = keep;
        worst = std::max(worst, std::abs(f[c] + (ep - em) / (2 * h)));
    }
    return worst / scale;
}

// natom random positions in the cube [-box, box]^3.
template <class Rng> std::vector<double> random_coords(int natom, Rng& rng, double box) {
    std::uniform_real_distribution<double> u(-box, box);
    std::vector<double> x(3 * natom);
    for (double& v : x)
        v = u(rng);
    return x;
}

} // namespace kestro::testing
