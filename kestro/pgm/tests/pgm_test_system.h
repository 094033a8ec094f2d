// Test support for the pGM model: small molecules written by hand (atoms, Gaussian monopoles and
// radii, polarizabilities and a moment along each bond in both directions) turned into a pGM
// topology, and a pair list laid out by hand (every atom its own image in one cell, the entries
// and their classes as the test gives them) for the direct sums.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/nblist.h"
#include "kestro/pgm/pol_gauss_direct.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"

namespace kestro::testing {

struct Pgm_bond {
    int i, j;          // 1-based
    double m_ij, m_ji; // moment of i along i -> j, of j along j -> i (e A)
};

struct Pgm_molecule {
    std::vector<std::string> names;
    std::vector<double> xyz; // A
    std::vector<double> monopole, radius, polarizability;
    std::vector<Pgm_bond> bonds;
    int natom() const { return static_cast<int>(names.size()); }
};

// A water whose O-H moments point from the hydrogens to the oxygen; neutral.
inline Pgm_molecule pgm_water() {
    Pgm_molecule w;
    w.names = {"O", "H1", "H2"};
    w.xyz = {0.0, 0.0, 0.0, 0.9572, 0.0, 0.0, -0.2399872, 0.9266272, 0.0};
    w.monopole = {-0.8, 0.4, 0.4};
    w.radius = {0.72, 0.45, 0.45};
    w.polarizability = {1.2, 0.0, 0.0};
    w.bonds = {{1, 2, 0.05, -0.11}, {1, 3, 0.05, -0.11}};
    return w;
}

// A fragment N(-H)3-C with the carbon bound to four atoms: one, two, three and four bonds.
inline Pgm_molecule pgm_fragment() {
    Pgm_molecule f;
    f.names = {"N", "H1", "H2", "C", "H3", "H4", "H5"};
    f.xyz = {0.0, 0.0,  0.0,  0.0,  0.94,  -0.33, 0.9,  -0.45, -0.3, -0.9,  -0.47, -0.3,
             0.0, -0.1, 1.45, 0.95, -0.05, 1.95,  -0.5, 0.8,   1.9,  -0.45, -1.0,  1.85};
    f.monopole = {-0.9, 0.35, 0.35, 0.2, 0.0, 0.0, 0.0};
    f.radius = {0.7, 0.4, 0.4, 0.75, 0.4, 0.4, 0.4};
    f.polarizability = {1.1, 0.3, 0.3, 1.4, 0.3, 0.3, 0.3};
    f.bonds = {{1, 2, 0.03, -0.09}, {1, 3, 0.04, -0.08}, {1, 4, 0.02, -0.02},
               {4, 5, 0.07, -0.06}, {4, 6, -0.05, 0.01}, {4, 7, 0.11, 0.02}};
    return f;
}

// The pGM sections of a molecule: moments per atom in bond order.
inline std::vector<Topology_section> pgm_sections(const Pgm_molecule& m, bool marker = true) {
    const int n = m.natom();
    std::vector<std::vector<std::pair<int, double>>> per(static_cast<std::size_t>(n));
    for (const auto& b : m.bonds) {
        per[b.i - 1].push_back({b.j, b.m_ij});
        per[b.j - 1].push_back({b.i, b.m_ji});
    }
    std::vector<long long> counts, partners;
    std::vector<double> moments;
    for (const auto& a : per) {
        counts.push_back(static_cast<long long>(a.size()));
        for (const auto& [j, v] : a) {
            partners.push_back(j);
            moments.push_back(v);
        }
    }
    std::vector<Topology_section> t;
    if (marker)
        t.push_back({"POL_GAUSS_FORCEFIELD", "(I5)", {"    1"}});
    t.push_back({"POL_GAUSS_COVALENT_POINTERS_LIST", "(10I8)", int_lines(counts)});
    t.push_back({"POL_GAUSS_COVALENT_ATOMS_LIST", "(10I8)", int_lines(partners)});
    t.push_back({"POL_GAUSS_COVALENT_DIPOLES_LIST", "(3E24.16)", exact_lines(moments)});
    t.push_back({"POL_GAUSS_MONOPOLES_LIST", "(3E24.16)", exact_lines(m.monopole)});
    t.push_back({"POL_GAUSS_RADII_LIST", "(3E24.16)", exact_lines(m.radius)});
    t.push_back({"POL_GAUSS_POLARIZABILITY_LIST", "(3E24.16)", exact_lines(m.polarizability)});
    return t;
}

// The whole topology: the standard sections of a periodic system without ordinary terms, then
// `extra` (the pGM sections, possibly edited by the test).
inline Amoeba_system pgm_system(const Pgm_molecule& m, std::vector<Topology_section> extra) {
    Amoeba_system s;
    s.names = m.names;
    s.residues.assign(m.names.size(), "MOL");
    s.masses.assign(m.names.size(), 10.0);
    s.xyz = m.xyz;
    s.marker = false;
    s.extra = std::move(extra);
    return s;
}

// The model's state at load: options, multipoles and tensors released.
inline void reset_pgm() {
    pol_gauss_mdin::ipgm = 0;
    pgm_ctrl_int = {};
    pgm_ctrl_dbl = {};
    pol_gauss_interface::pol_gauss_deallocate();
    nblist::ipgm = 0;
    nblist::scf_local_cut = 4.0;
}

// An erfc table of the Ewald set-up, argument 0 .. `reach`.
struct Pgm_table {
    std::vector<double> cubic;
    double dens = 5000.0;
    explicit Pgm_table(double reach, double density = 5000.0) : dens(density) {
        const int m = static_cast<int>(reach * dens) + 2;
        cubic.assign(4 * static_cast<std::size_t>(m), 0.0);
        std::vector<double> scratch(static_cast<std::size_t>(m));
        ewald::fill_eed_table(dens, m, cubic, scratch, {}, 1, 1, true);
    }
    pol_gauss_direct::Erfc_table view() const { return {cubic.data(), dens}; }
};

// The pair list laid out by hand: atom k is image k in the one cell, the translations those of a
// cubic box of side `box`; each entry (i, j, class, translation) lists j's image for home atom
// i, classes 0 (van der Waals), 1 (10-12) and 2 (excluded partners), translation 5 the zero one.
struct Hand_entry {
    int i, j, cls = 0, translation = 5;
};

inline void hand_list(const std::vector<double>& xyz, const std::vector<Hand_entry>& entries,
                      double box = 100.0) {
    namespace nb = nblist;
    const int n = static_cast<int>(xyz.size() / 3);
    nb::imagcrds = xyz;
    nb::bckptr.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        nb::bckptr[k] = k + 1;
    nb::myindexlo = nb::myindexhi = 1;
    nb::numimg = {n};
    nb::nlogrid = {1};
    nb::nhigrid = {n};
    for (int t = 1; t <= 18; ++t) {
        const int r = t - 5, l = r >= 5 ? 1 : 0, rest = r - 9 * l;
        const int j = rest >= 2 ? 1 : (rest <= -2 ? -1 : 0), i = rest - 3 * j;
        nb::tranvec[3 * (t - 1)] = i * box;
        nb::tranvec[3 * (t - 1) + 1] = j * box;
        nb::tranvec[3 * (t - 1) + 2] = l * box;
    }
    nb::numvdw.assign(static_cast<std::size_t>(n), 0);
    nb::numhbnd.assign(static_cast<std::size_t>(n), 0);
    nb::numexc.assign(static_cast<std::size_t>(n), 0);
    nb::ipairs.clear();
    for (int i = 1; i <= n; ++i)
        for (int cls = 0; cls < 3; ++cls)
            for (const auto& e : entries)
                if (e.i == i && e.cls == cls) {
                    nb::ipairs.push_back(
                        (static_cast<std::uint32_t>(e.translation) << nb::code_shift) |
                        static_cast<std::uint32_t>(e.j));
                    ++(cls == 0 ? nb::numvdw : cls == 1 ? nb::numhbnd : nb::numexc)[i - 1];
                }
    nb::list_tot = static_cast<std::int32_t>(nb::ipairs.size());
    nb::list_short_tot = nb::list_tot;
}

// Every pair i < j once, all in the van der Waals class.
inline std::vector<Hand_entry> all_pairs(int n) {
    std::vector<Hand_entry> e;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            e.push_back({i, j});
    return e;
}

// erf(beta r)/r and its radial functions B1..B3 (B(n+1) = -(1/r) dBn/dr), in closed form.
inline std::array<double, 4> erf_radial(double beta, double r) {
    const double e = std::exp(-beta * beta * r * r), c = 2.0 * beta / std::sqrt(M_PI);
    const double b0 = std::erf(beta * r) / r;
    const double r2 = r * r, b2s = beta * beta;
    const double b1 = (b0 - c * e) / r2;
    const double b2 = (3.0 * b1 - c * e * 2.0 * b2s) / r2;
    const double b3 = (5.0 * b2 - c * e * 4.0 * b2s * b2s) / r2;
    return {b0, b1, b2, b3};
}

} // namespace kestro::testing
