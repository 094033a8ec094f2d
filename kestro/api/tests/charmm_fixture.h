// Test support: the capped alanine dipeptide written as a CHARMM topology (CTITLE, a
// FORCE_FIELD_TYPE line, Urey-Bradley terms, two impropers, 1-4 Lennard-Jones tables of their
// own and one CMAP term on phi/psi), and its twin with the same CMAP term in plain CMAP_*
// sections. The CMAP grid samples cos(phi) + 0.5 sin(2 psi) + 0.3 cos(phi - psi).
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"

namespace kestro::testing {

inline double cmap_function(double phi_degrees, double psi_degrees) {
    const double phi = phi_degrees * std::numbers::pi / 180,
                 psi = psi_degrees * std::numbers::pi / 180;
    return std::cos(phi) + 0.5 * std::sin(2 * psi) + 0.3 * std::cos(phi - psi);
}

// The CMAP atoms: C(ACE) N CA C N(NME).
inline const std::vector<long long> cmap_atoms = {5, 7, 9, 15, 17};

struct Charmm_options {
    double lj14_a_scale = 0.5; // LENNARD_JONES_14_* = scale * the ordinary tables
    double lj14_b_scale = 0.7;
    std::vector<long long> urey_bradley = {2, 4, 1, 10, 11, 1, 5, 9, 2};
    std::vector<long long> impropers = {5, 1, 7, 6, 1, 9, 7, 15, 11, 2};
    std::vector<long long> cmap_index = {5, 7, 9, 15, 17, 1};
    std::vector<long long> resolution = {24};
    bool cmap = true;
};

// The grid sections' values: phi index slow, psi fast, origin -180.
inline std::vector<double> cmap_grid_values(int n) {
    std::vector<double> v;
    const double h = 360.0 / n;
    for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a)
            v.push_back(cmap_function(-180 + b * h, -180 + a * h));
    return v;
}

inline void add_cmap_sections(Topology_text& t, const std::string& prefix,
                              const Charmm_options& o) {
    const long long types = static_cast<long long>(o.resolution.size());
    t.set(prefix + "COUNT", "2I8",
          int_lines({static_cast<long long>(o.cmap_index.size() / 6), types}));
    t.set(prefix + "RESOLUTION", "20I4", int_lines(o.resolution, 4, 20));
    for (long long k = 1; k <= types; ++k) {
        char number[8];
        std::snprintf(number, sizeof number, "%02lld", k);
        const int n = static_cast<int>(o.resolution[k - 1]);
        t.set(prefix + "PARAMETER_" + number, "8F9.5",
              real_lines(cmap_grid_values(n > 0 ? n : 0), 8, 9, 5, 'f'));
    }
    t.set(prefix + "INDEX", "6I8", int_lines(o.cmap_index, 8, 6));
}

inline std::vector<double> scaled(std::vector<double> v, double s) {
    for (double& x : v)
        x *= s;
    return v;
}

inline Topology_text charmm_topology(const Charmm_options& o = {}) {
    Topology_text t(topology_of("ala2_gas"));
    t.at("TITLE").name = "CTITLE";
    t.set("FORCE_FIELD_TYPE", "i2,a78", {" 1 CHARMM  all-hydrogen, converted"});
    t.set("CHARMM_UREY_BRADLEY_COUNT", "2I8",
          int_lines({static_cast<long long>(o.urey_bradley.size() / 3), 2}));
    t.set("CHARMM_UREY_BRADLEY", "10I8", int_lines(o.urey_bradley));
    t.set("CHARMM_UREY_BRADLEY_EQUIL_VALUE", "5E16.8", real_lines({1.802, 2.1525}));
    t.set("CHARMM_UREY_BRADLEY_FORCE_CONSTANT", "5E16.8", real_lines({5.4, 35.0}));
    t.set("CHARMM_NUM_IMPROPERS", "10I8",
          int_lines({static_cast<long long>(o.impropers.size() / 5)}));
    t.set("CHARMM_IMPROPERS", "10I8", int_lines(o.impropers));
    t.set("CHARMM_NUM_IMPR_TYPES", "I8", int_lines({2}));
    t.set("CHARMM_IMPROPER_FORCE_CONSTANT", "5E16.8", real_lines({120.0, 20.0}));
    t.set("CHARMM_IMPROPER_PHASE", "5E16.8", real_lines({0.0, std::numbers::pi}));
    const std::string text = join_sections(t.sections);
    const auto a = numbers(text, "LENNARD_JONES_ACOEF");
    const auto b = numbers(text, "LENNARD_JONES_BCOEF");
    t.set("LENNARD_JONES_14_ACOEF", "5E16.8", real_lines(scaled(a, o.lj14_a_scale), 5, 16, 8));
    t.set("LENNARD_JONES_14_BCOEF", "5E16.8", real_lines(scaled(b, o.lj14_b_scale), 5, 16, 8));
    if (o.cmap)
        add_cmap_sections(t, "CHARMM_CMAP_", o);
    return t;
}

// The plain topology with the same CMAP term in CMAP_* sections.
inline Topology_text cmap_twin(const Charmm_options& o = {}) {
    Topology_text t(topology_of("ala2_gas"));
    add_cmap_sections(t, "CMAP_", o);
    return t;
}

} // namespace kestro::testing
