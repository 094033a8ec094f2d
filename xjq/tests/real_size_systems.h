// Test support: semi-empirical systems of realistic size, as elements, coordinates (Å) and
// residues: water clusters cut from the large water box and the capped trialanine that
// scripts/trialanine.py writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/text_restart_coordinates.h"

namespace kestro::qm_systems {

struct Atoms {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;             // 3 per atom
    std::vector<std::int32_t> res_first; // residues + 1 entries, the last one past the last atom
};

// The n waters of the large water box whose oxygens lie nearest its centre (the origin), in the
// box's order, one residue each: a compact cluster of whole molecules.
inline Atoms box_water_cluster(int n) {
    constexpr int box_waters = 7160;
    const std::vector<double> x = test_files::text_restart_coordinates(
        std::string(KESTRO_TEST_DATA) + "/water_box_large/system.crd", 3 * box_waters);
    std::vector<int> order(box_waters);
    for (int w = 0; w < box_waters; ++w)
        order[static_cast<std::size_t>(w)] = w;
    const auto r2 = [&](int w) {
        const double* o = &x[static_cast<std::size_t>(9 * w)];
        return o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    };
    std::partial_sort(order.begin(), order.begin() + n, order.end(),
                      [&](int a, int b) { return r2(a) < r2(b); });
    std::sort(order.begin(), order.begin() + n);
    Atoms s;
    for (int k = 0; k < n; ++k) {
        const int w = order[static_cast<std::size_t>(k)];
        s.res_first.push_back(3 * k + 1);
        s.z.insert(s.z.end(), {8, 1, 1});
        s.xyz.insert(s.xyz.end(), x.begin() + 9 * w, x.begin() + 9 * w + 9);
    }
    s.res_first.push_back(3 * n + 1);
    return s;
}

// ACE-ALA-ALA-ALA-NME, 42 atoms in five residues.
inline Atoms trialanine() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/trialanine/trialanine.txt");
    Atoms s;
    std::int32_t z = 0, res = 0, last = 0;
    double x = 0, y = 0, w = 0;
    while (in >> z >> x >> y >> w >> res) {
        if (res != last)
            s.res_first.push_back(static_cast<std::int32_t>(s.z.size()) + 1);
        last = res;
        s.z.push_back(z);
        s.xyz.insert(s.xyz.end(), {x, y, w});
    }
    s.res_first.push_back(static_cast<std::int32_t>(s.z.size()) + 1);
    return s;
}

} // namespace kestro::qm_systems
