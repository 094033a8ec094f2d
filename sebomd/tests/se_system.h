// Test systems for the SEBOMD records: atoms, coordinates and residues loaded straight into the
// records, from a shipped topology and restart or from generated water clusters.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sebomd/se_records.h"

namespace kestro::sebomd::testing {

struct Se_system {
    std::vector<std::int32_t> atnum;
    std::vector<double> xyz;             // 3 per atom, Å
    std::vector<std::int32_t> res_first; // res_count + 1 entries, the last natoms + 1
};

// The integers or words of one %FLAG section of a topology file.
inline std::vector<std::string> topology_section(const std::string& path, const std::string& flag) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> items;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            if (inside)
                break;
            std::istringstream f(line.substr(5));
            std::string name;
            f >> name;
            inside = name == flag;
            continue;
        }
        if (!inside || line.rfind("%FORMAT", 0) == 0)
            continue;
        std::istringstream w(line);
        std::string item;
        while (w >> item)
            items.push_back(item);
    }
    return items;
}

// A shipped system: atomic numbers and residues of its topology, coordinates of its restart.
inline Se_system shipped_system(const std::string& name) {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + name;
    Se_system s;
    for (const std::string& z : topology_section(dir + "/system.top", "ATOMIC_NUMBER"))
        s.atnum.push_back(std::stoi(z));
    for (const std::string& p : topology_section(dir + "/system.top", "RESIDUE_POINTER"))
        s.res_first.push_back(std::stoi(p));
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    std::ifstream in(dir + "/system.crd");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (s.xyz.size() < 3 * s.atnum.size() && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && s.xyz.size() < 3 * s.atnum.size(); c += 12)
            s.xyz.push_back(std::stod(line.substr(c, 12)));
    return s;
}

// n waters (O, H, H, one residue each) on a jittered cubic grid of the given spacing.
inline Se_system water_cluster(int n, double spacing, unsigned seed) {
    Se_system s;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    for (int w = 0; w < n; ++w) {
        const double o[3] = {spacing * (w % side) + jitter(gen),
                             spacing * ((w / side) % side) + jitter(gen),
                             spacing * (w / (side * side)) + jitter(gen)};
        s.res_first.push_back(3 * w + 1);
        const double h[2][3] = {{0.9572, 0, 0}, {-0.2400, 0.9266, 0}};
        s.atnum.push_back(8);
        s.xyz.insert(s.xyz.end(), o, o + 3);
        for (const auto& d : h) {
            s.atnum.push_back(1);
            for (int k = 0; k < 3; ++k)
                s.xyz.push_back(o[k] + d[k]);
        }
    }
    s.res_first.push_back(3 * n + 1);
    return s;
}

// The system into se_fulsys, se_xyzcrd and se_resdef, with the output on unit 6.
inline void load(const Se_system& s) {
    se_fulsys.natoms = static_cast<std::int32_t>(s.atnum.size());
    for (std::size_t i = 0; i < s.atnum.size(); ++i)
        se_fulsys.atnum[i] = s.atnum[i];
    for (std::size_t k = 0; k < s.xyz.size(); ++k)
        se_xyzcrd.xyz[k] = s.xyz[k];
    se_resdef.res_count = static_cast<std::int32_t>(s.res_first.size()) - 1;
    for (std::size_t r = 0; r < s.res_first.size(); ++r)
        se_resdef.res_first[r] = s.res_first[r];
    se_parproc.iout = 6;
}

} // namespace kestro::sebomd::testing
