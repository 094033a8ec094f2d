// Divide and conquer keeps the bonds of every core atom: a capped deca-alanine helix and the
// dipeptide, by residue and by atom subsystems, hold each bonded partner of a core atom where
// the density assembly counts it, and then give the whole-system heat and gradient at the
// default buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sebomd/se_gradient.h"
#include "sebomd/se_records.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_scf_run.h"
#include "xjq/qm2_pm6_hof_module.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;

class Se_core_bonds : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec unit(const Vec& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The point d with |cd| = bond, angle bcd and dihedral abcd (degrees).
Vec place(const Vec& a, const Vec& b, const Vec& c, double bond, double angle, double dihedral) {
    const double th = angle * M_PI / 180, ph = dihedral * M_PI / 180;
    const Vec bc = unit(sub(c, b));
    const Vec n = unit(cross(sub(b, a), bc));
    const Vec m = cross(n, bc);
    const double d[3] = {-bond * std::cos(th), bond * std::sin(th) * std::cos(ph),
                         bond * std::sin(th) * std::sin(ph)};
    Vec r{};
    for (int k = 0; k < 3; ++k)
        r[k] = c[k] + d[0] * bc[k] + d[1] * m[k] + d[2] * n[k];
    return r;
}

// ACE-(ALA)n-NME from internal coordinates, as a new user would build it: standard peptide
// bonds and angles, trans peptide bonds, right-handed alpha-helix backbone angles (phi -57, psi
// -47), L-alanine, staggered methyls; one residue per cap and per alanine. 10 n + 12 atoms.
Se_system capped_helix(int nala) {
    constexpr double phi = -57.0, psi = -47.0;
    Se_system s;
    int res = 0;
    const auto start_residue = [&] {
        s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
        ++res;
    };
    const auto add = [&](std::int32_t z, const Vec& x) {
        s.atnum.push_back(z);
        s.xyz.insert(s.xyz.end(), x.begin(), x.end());
        return x;
    };
    start_residue();
    const Vec c0 = add(6, {0, 0, 0});
    const Vec c1 = add(6, {1.522, 0, 0});
    Vec n = place({0, 1, 0}, c0, c1, 1.335, 116.6, 180.0);
    for (const double d : {60.0, 180.0, 300.0})
        add(1, place(n, c1, c0, 1.090, 109.5, d));
    add(8, place(n, c0, c1, 1.229, 120.5, 180.0));
    Vec prev_n{}, prev_ca = c0, prev_c = c1;
    double psi_prev = 180.0;
    for (int k = 0; k < nala; ++k) {
        start_residue();
        if (k > 0)
            n = place(prev_n, prev_ca, prev_c, 1.335, 116.6, psi_prev);
        add(7, n);
        add(1, place(prev_ca, prev_c, n, 1.010, 119.8, 0.0));
        const Vec ca = add(6, place(prev_ca, prev_c, n, 1.449, 121.9, 180.0));
        const Vec c = place(prev_c, n, ca, 1.522, 110.1, phi);
        add(1, place(c, n, ca, 1.090, 109.5, 118.0));
        const Vec cb = add(6, place(c, n, ca, 1.526, 110.4, -122.0));
        for (const double d : {60.0, 180.0, 300.0})
            add(1, place(n, ca, cb, 1.090, 109.5, d));
        add(6, c);
        const Vec next = place(n, ca, c, 1.335, 116.6, psi);
        add(8, place(next, ca, c, 1.229, 120.5, 180.0));
        prev_n = n, prev_ca = ca, prev_c = c, psi_prev = psi;
    }
    start_residue();
    n = place(prev_n, prev_ca, prev_c, 1.335, 116.6, psi_prev);
    add(7, n);
    add(1, place(prev_ca, prev_c, n, 1.010, 119.8, 0.0));
    const Vec cm = add(6, place(prev_ca, prev_c, n, 1.449, 121.9, 180.0));
    for (const double d : {60.0, 180.0, 300.0})
        add(1, place(prev_c, n, cm, 1.090, 109.5, d));
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    return s;
}

Vec at(const Se_system& s, std::size_t atom0) {
    return {s.xyz[3 * atom0], s.xyz[3 * atom0 + 1], s.xyz[3 * atom0 + 2]};
}

// Bonded pairs (0-based, i < j) by the NDDO engine's rule: closer than 1.1 times the sum of the
// covalent radii.
std::vector<std::array<std::size_t, 2>> bonds(const Se_system& s) {
    std::vector<std::array<std::size_t, 2>> b;
    for (std::size_t i = 0; i < s.atnum.size(); ++i)
        for (std::size_t j = i + 1; j < s.atnum.size(); ++j) {
            const double cut = 1.1 * (qm2_pm6_hof_module::covalentatomradius(s.atnum[i]) +
                                      qm2_pm6_hof_module::covalentatomradius(s.atnum[j]));
            const Vec d = sub(at(s, i), at(s, j));
            if (dot(d, d) < cut * cut)
                b.push_back({i, j});
        }
    return b;
}

// The alpha carbons' chirality: (N - CA) . ((C - CA) x (CB - CA)) is positive for L-alanine,
// as in the dipeptide of the shipped data.
TEST_F(Se_core_bonds, HelixIsBuiltOfLAlanine) {
    const Se_system h = capped_helix(10);
    ASSERT_EQ(h.atnum.size(), 112u);
    ASSERT_EQ(h.res_first.size(), 13u);
    const Se_system ala2 = sebomd::testing::shipped_system("ala2_gas");
    const auto volume = [](const Se_system& s, std::size_t first) { // N, H, CA, HA, CB, .., C
        const Vec ca = at(s, first + 2);
        return dot(sub(at(s, first), ca),
                   cross(sub(at(s, first + 8), ca), sub(at(s, first + 4), ca)));
    };
    EXPECT_GT(volume(ala2, 6), 0.0);
    for (int r = 1; r <= 10; ++r)
        EXPECT_GT(volume(h, static_cast<std::size_t>(h.res_first[r] - 1)), 0.0) << r;
    // Every bond of the builder and nothing else: 111 bonds of a 112-atom chain without rings.
    EXPECT_EQ(bonds(h).size(), 111u);
}

// The bonds that the partition leaves open near a core, as (subsystem, atom, partner): an atom of
// the subsystem that is core, or within dbuff1 of a core atom, whose bonded partner is absent
// (or, for a core atom, in the outer buffer, where the density assembly drops the pair).
std::vector<std::array<std::int32_t, 3>> open_bonds(const Se_system& s, double dbuff1) {
    std::vector<std::array<std::int32_t, 3>> open;
    const auto b = bonds(s);
    const Se_subsys& ss = se_subsys;
    for (std::int32_t k = 1; k <= ss.subsys_count; ++k) {
        std::vector<std::int32_t> layer(s.atnum.size(), -1);
        for (std::int32_t e = ss.subsys_atom_start(k); e < ss.subsys_atom_start(k + 1); ++e)
            layer[static_cast<std::size_t>(ss.subsys_atom(e) - 1)] = ss.subsys_layer(e);
        const auto near_core = [&](std::size_t a) {
            for (std::size_t c = 0; c < s.atnum.size(); ++c) {
                const Vec d = sub(at(s, a), at(s, c));
                if (layer[c] == 0 && dot(d, d) <= dbuff1 * dbuff1)
                    return true;
            }
            return false;
        };
        for (const auto& [i, j] : b)
            for (const auto& [a, p] : {std::array{i, j}, std::array{j, i}}) {
                const bool lacking = layer[p] < 0 || (layer[a] == 0 && layer[p] == 2);
                if (layer[a] >= 0 && lacking && near_core(a))
                    open.push_back(
                        {k, static_cast<std::int32_t>(a + 1), static_cast<std::int32_t>(p + 1)});
            }
    }
    return open;
}

Se_system helix10() {
    return capped_helix(10);
}
Se_system ala2() {
    return sebomd::testing::shipped_system("ala2_gas");
}
Se_system villin() {
    return sebomd::testing::shipped_system("villin_gas");
}

// Residue subsystems by residue centres alone leave the helix's chain cut 3.7 Å from the core at
// the default buffer (and villin's cores without bonded partners); with the closure no bond is
// open near any core, at any buffer, rings and charged side chains included.
TEST_F(Se_core_bonds, ResidueSubsystemsKeepTheBondsNearTheirCores) {
    struct Case {
        const char* name;
        Se_system (*system)();
        double dbuff1, dbuff2;
    };
    const Case cases[] = {
        {"helix, 6 A", helix10, 6.0, 0.0},       {"helix, 4 A", helix10, 4.0, 0.0},
        {"helix, 2 A + 3 A", helix10, 2.0, 3.0}, {"helix, 8 A", helix10, 8.0, 0.0},
        {"dipeptide, 6 A", ala2, 6.0, 0.0},      {"dipeptide, 1 A + 4 A", ala2, 1.0, 4.0},
        {"villin, 4 A", villin, 4.0, 0.0},       {"villin, 6 A", villin, 6.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Se_system s = c.system();
        Scf_options o;
        o.method = 2;
        o.dbuff1 = c.dbuff1;
        o.dbuff2 = c.dbuff2;
        ASSERT_TRUE(scf_setup(s, o));
        std::int32_t err = 0;
        se_setbox();
        se_gensub(err);
        ASSERT_EQ(err, 0);
        for (const auto& [k, a, p] : open_bonds(s, c.dbuff1))
            ADD_FAILURE() << "subsystem " << k << ": atom " << a << " without partner " << p;
    }
}

// At the default 6 Å buffer residue subsystems give the whole-system heat and gradient of the
// helix (by residue centres alone: +30.8 kcal/mol under PM3, +19.1 under AM1, gradients off by
// 16) and of the dipeptide.
TEST_F(Se_core_bonds, DefaultBufferGivesTheWholeSystemHeatAndGradient) {
    struct Case {
        const char* name;
        Se_system (*system)();
        std::string hamiltonian;
    };
    const Case cases[] = {
        {"helix PM3", helix10, "PM3"},
        {"helix AM1", helix10, "AM1"},
        {"dipeptide PM3", ala2, "PM3"},
        {"dipeptide AM1", ala2, "AM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Se_system s = c.system();
        const std::size_t n3 = s.xyz.size();
        Scf_options o;
        o.hamiltonian = c.hamiltonian;
        o.dpmax = 1e-9;
        ASSERT_TRUE(scf_setup(s, o));
        std::int32_t ierror = -1;
        const double whole = scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        std::vector<double> gw(n3), gd(n3);
        se_gcart(gw.data());
        o.method = 2;
        ASSERT_TRUE(scf_setup(s, o));
        std::string log;
        const double dc = scf_heat(&ierror, &log);
        ASSERT_EQ(ierror, 0) << log;
        se_gcart(gd.data());
        EXPECT_NEAR(dc, whole, 5e-3);
        double worst = 0;
        for (std::size_t k = 0; k < n3; ++k)
            worst = std::max(worst, std::abs(gd[k] - gw[k]));
        EXPECT_LT(worst, 5e-3);
    }
}

} // namespace

namespace {

// Atom subsystems of the dipeptide at 4 Å cut bonds next to the cores, and the dangling
// orbitals sit at the common Fermi level, partly filled: the SCF converges to a heat 0.91
// kcal/mol off and says so, naming a subsystem. Residue subsystems, which keep the bonds, leave
// the level in the gap and say nothing.
TEST_F(Se_core_bonds, FermiLevelOnAnOpenOrbitalIsReported) {
    const Se_system s = ala2();
    for (const std::int32_t method : {1, 2}) {
        SCOPED_TRACE(method);
        Scf_options o;
        o.method = method;
        o.dbuff1 = 4.0;
        o.dpmax = 1e-9;
        ASSERT_TRUE(scf_setup(s, o));
        std::int32_t ierror = -1;
        std::string log;
        scf_heat(&ierror, &log);
        ASSERT_EQ(ierror, 0) << log;
        const std::size_t at = log.find(" warning: the common Fermi level");
        if (method == 2) {
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << log;
        for (const char* text : {" eV is not in a gap: 0.017 electrons of the cores sit in",
                                 " -- the largest in subsystem ",
                                 "\n -- divide and conquer: try method = 0 (the whole system, "
                                 "faster below about 1000 atoms) or a larger dbuff1\n"})
            EXPECT_NE(log.find(text, at), std::string::npos) << text << "\n" << log;
    }
}

} // namespace
