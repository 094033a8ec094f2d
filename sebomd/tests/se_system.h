// Test systems for the SEBOMD records: atoms, coordinates and residues loaded straight into the
// records, from a shipped topology and restart or from generated water clusters.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestro/terms/tests/test_gb_system.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_pm6_hof_module.h"
#include "xjq/tests/real_size_systems.h"

namespace kestro::sebomd::testing {

struct Se_system {
    std::vector<std::int32_t> atnum;
    std::vector<double> xyz;             // 3 per atom, Å
    std::vector<std::int32_t> res_first; // res_count + 1 entries, the last natoms + 1
};

// A shipped system: atomic numbers and residues of its topology, coordinates of its restart.
inline Se_system shipped_system(const std::string& name) {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + name;
    Se_system s;
    s.atnum = gb_test::ints(dir + "/system.top", "ATOMIC_NUMBER");
    s.res_first = gb_test::ints(dir + "/system.top", "RESIDUE_POINTER");
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    s.xyz = gb_test::coordinates(dir + "/system.crd", static_cast<int>(s.atnum.size()));
    return s;
}

inline std::array<double, 3> position(const Se_system& s, std::size_t atom0) {
    return {s.xyz[3 * atom0], s.xyz[3 * atom0 + 1], s.xyz[3 * atom0 + 2]};
}
inline double atom_distance(const Se_system& s, std::size_t i, std::size_t j) {
    const auto a = position(s, i), b = position(s, j);
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The given residues (from 1) of the shipped villin headpiece, each bond to an atom left out
// (closer than 1.1 times the covalent radii) capped by a hydrogen on the bond, 1.09 Å from a
// carbon and 1.01 Å from a nitrogen.
inline Se_system villin_fragment(const std::vector<int>& residues) {
    const Se_system v = shipped_system("villin_gas");
    std::vector<bool> kept(v.atnum.size(), false);
    for (const int r : residues)
        for (std::int32_t a = v.res_first[static_cast<std::size_t>(r - 1)];
             a < v.res_first[static_cast<std::size_t>(r)]; ++a)
            kept[static_cast<std::size_t>(a - 1)] = true;
    const auto radius = [&](std::size_t i) {
        return qm2_pm6_hof_module::covalentatomradius(v.atnum[i]);
    };
    Se_system s;
    const auto add = [&](std::int32_t z, const std::array<double, 3>& x) {
        s.atnum.push_back(z);
        s.xyz.insert(s.xyz.end(), x.begin(), x.end());
    };
    for (const int r : residues) {
        s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
        for (std::int32_t a = v.res_first[static_cast<std::size_t>(r - 1)];
             a < v.res_first[static_cast<std::size_t>(r)]; ++a) {
            const std::size_t i = static_cast<std::size_t>(a - 1);
            const auto xi = position(v, i);
            add(v.atnum[i], xi);
            for (std::size_t j = 0; j < v.atnum.size(); ++j) {
                const double d = atom_distance(v, i, j);
                if (kept[j] || d >= 1.1 * (radius(i) + radius(j)))
                    continue;
                const auto xj = position(v, j);
                const double len = v.atnum[i] == 7 ? 1.01 : 1.09;
                add(1, {xi[0] + len * (xj[0] - xi[0]) / d, xi[1] + len * (xj[1] - xi[1]) / d,
                        xi[2] + len * (xj[2] - xi[2]) / d});
            }
        }
    }
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    return s;
}

// A water appended as a residue of its own, accepting a hydrogen bond of 1.85 Å from hydrogen
// h (from 0) of donor atom d, its hydrogens pointing away from the donor.
inline void add_water(Se_system& s, std::size_t d, std::size_t h) {
    const auto xd = position(s, d), xh = position(s, h);
    const double l = atom_distance(s, d, h);
    const std::array<double, 3> u{(xh[0] - xd[0]) / l, (xh[1] - xd[1]) / l, (xh[2] - xd[2]) / l};
    const std::array<double, 3> o{xh[0] + 1.85 * u[0], xh[1] + 1.85 * u[1], xh[2] + 1.85 * u[2]};
    // A unit vector across u.
    std::array<double, 3> p = std::abs(u[0]) < 0.9 ? std::array<double, 3>{0, -u[2], u[1]}
                                                   : std::array<double, 3>{-u[1], u[0], 0};
    const double pn = std::hypot(p[0], p[1], p[2]);
    for (double& c : p)
        c /= pn;
    const double half = 104.52 / 2 * M_PI / 180, oh = 0.9572;
    s.res_first.back() = static_cast<std::int32_t>(s.atnum.size()) + 1;
    s.atnum.push_back(8);
    s.xyz.insert(s.xyz.end(), o.begin(), o.end());
    for (const double side : {1.0, -1.0}) {
        s.atnum.push_back(1);
        for (std::size_t k = 0; k < 3; ++k)
            s.xyz.push_back(o[k] + oh * (std::cos(half) * u[k] + side * std::sin(half) * p[k]));
    }
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
}

// The solute with the waters of the large shipped water box (centred on the solute's centroid)
// whose oxygen lies within shell Å of a solute atom, leaving out any water with an oxygen within
// 2.4 Å or a hydrogen within 1.6 Å of a solute atom; each water a residue of its own.
inline Se_system with_water_shell(const Se_system& solute, double shell) {
    constexpr int box_waters = 7160;
    const std::vector<double> w = test_files::text_restart_coordinates(
        std::string(KESTRO_TEST_DATA) + "/water_box_large/system.crd", 3 * box_waters);
    const std::size_t n = solute.atnum.size();
    double c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            c[k] += solute.xyz[3 * i + k] / static_cast<double>(n);
    Se_system s = solute;
    for (int m = 0; m < box_waters; ++m) {
        double x[3][3];
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k)
                x[a][k] = w[static_cast<std::size_t>(9 * m + 3 * a + k)] + c[k];
        double near_o = 1e30, near_h = 1e30;
        for (std::size_t i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                const double d =
                    std::hypot(x[a][0] - solute.xyz[3 * i], x[a][1] - solute.xyz[3 * i + 1],
                               x[a][2] - solute.xyz[3 * i + 2]);
                double& near = a == 0 ? near_o : near_h;
                near = std::min(near, d);
            }
        if (near_o > shell || near_o < 2.4 || near_h < 1.6)
            continue;
        s.res_first.back() = static_cast<std::int32_t>(s.atnum.size()) + 1;
        s.atnum.insert(s.atnum.end(), {8, 1, 1});
        for (const auto& a : x)
            s.xyz.insert(s.xyz.end(), a, a + 3);
        s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    }
    return s;
}

// Atoms of the given atomic numbers on the x axis at the given positions, one residue each.
inline Se_system on_a_line(const std::vector<std::int32_t>& z, const std::vector<double>& x) {
    Se_system s;
    for (std::size_t i = 0; i < z.size(); ++i) {
        s.atnum.push_back(z[i]);
        s.xyz.insert(s.xyz.end(), {x[i], 0, 0});
        s.res_first.push_back(static_cast<std::int32_t>(i) + 1);
    }
    s.res_first.push_back(static_cast<std::int32_t>(z.size()) + 1);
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

// A system of the shared test sets (water clusters of the box, the trialanine).
inline Se_system from_atoms(const qm_systems::Atoms& a) {
    return {a.z, a.xyz, a.res_first};
}

// The system into se_fulsys, se_xyzcrd and se_resdef, with the output on unit 6.
inline void load(const Se_system& s) {
    se_fit_atoms(static_cast<std::int32_t>(s.atnum.size()));
    se_fit_residues(static_cast<std::int32_t>(s.res_first.size()) - 1);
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
