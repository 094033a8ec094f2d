// The large water box of the test data for the benchmarks: 21480 TIP3P atoms (O H H per
// residue) in a 61 A cube, coordinates from the restart file (six 12-column fields a line),
// charges in the internal unit as the topology holds them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace kestro_bench {

inline constexpr double water_box_side = 61.0;

struct Water_box {
    std::vector<double> crd;    // 3 per atom
    std::vector<double> charge; // 1 per atom
    bool ok = false;
    int natom() const { return static_cast<int>(crd.size() / 3); }
};

inline const Water_box& water_box() {
    static const Water_box w = [] {
        Water_box b;
        std::ifstream in(std::string(KESTRO_TEST_DATA) + "/water_box_large/system.crd");
        std::string line;
        int natom = 0;
        if (!std::getline(in, line) || !(in >> natom) || !std::getline(in, line))
            return b;
        while (static_cast<int>(b.crd.size()) < 3 * natom && std::getline(in, line))
            for (std::size_t c = 0; c + 12 <= line.size() && c < 72; c += 12)
                b.crd.push_back(std::stod(line.substr(c, 12)));
        for (int a = 0; a < natom; ++a)
            b.charge.push_back(a % 3 == 0 ? -15.1973982 : 7.5986991);
        b.ok = static_cast<int>(b.crd.size()) == 3 * natom && natom > 0;
        return b;
    }();
    return w;
}

} // namespace kestro_bench
