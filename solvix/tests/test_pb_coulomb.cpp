// The grid charges' own electrostatics: the lattice Coulomb energy of atom pairs against a
// brute-force sum over their corner charges, its forces against central differences of that sum,
// the self energy and qE forces, and a uniform dielectric, where nothing is left once both are
// taken out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/pb_coulomb.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double fourpi = 12.566370614359172;

// Atoms at grid positions with trilinear corner charges.
struct Atoms {
    std::vector<std::int32_t> icrd;
    std::vector<double> gcrg, force;
    void add(double x, double y, double z, double q) {
        const double p[3] = {x, y, z};
        double f[3];
        for (int k = 0; k < 3; ++k) {
            icrd.push_back(static_cast<std::int32_t>(std::floor(p[k])));
            f[k] = p[k] - std::floor(p[k]);
        }
        for (int c = 0; c < 8; ++c) {
            const double wx = (c & 1) ? f[0] : 1 - f[0], wy = (c & 2) ? f[1] : 1 - f[1],
                         wz = (c & 4) ? f[2] : 1 - f[2];
            gcrg.push_back(q * wx * wy * wz);
        }
        force.insert(force.end(), {0.0, 0.0, 0.0});
    }
    Grid_atoms view() const {
        Grid_atoms a;
        a.last = static_cast<std::int32_t>(gcrg.size() / 8);
        a.icrd = icrd;
        a.gcrg = gcrg;
        return a;
    }
    std::array<std::int64_t, 3> corner(std::size_t a, int c) const {
        return {icrd[3 * a] + (c & 1), icrd[3 * a + 1] + ((c >> 1) & 1),
                icrd[3 * a + 2] + ((c >> 2) & 1)};
    }
};

// G between two nodes: the table value, 1/r beyond it.
double green(std::array<std::int64_t, 3> p, std::array<std::int64_t, 3> q) {
    const std::int64_t d[3] = {std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])};
    if (d[0] <= 40 && d[1] <= 40 && d[2] <= 40)
        return blk_green(int(d[0]), int(d[1]), int(d[2]));
    return 1 / std::sqrt(double(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

// The 64 corner pairs of atoms 0 and 1, with atom 0's cell moved by `shift` steps.
double pair_sum(const Atoms& at, std::array<int, 3> shift = {0, 0, 0}) {
    double s = 0;
    for (int c = 0; c < 8; ++c)
        for (int d = 0; d < 8; ++d) {
            auto p = at.corner(0, c);
            for (int k = 0; k < 3; ++k)
                p[k] += shift[k];
            s += at.gcrg[c] * at.gcrg[8 + d] * green(p, at.corner(1, d));
        }
    return s;
}

// Atom 1 lists atom 2; atom 2 lists nothing.
struct Two_pairs {
    std::vector<std::int32_t> iar1pb{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, iprshrt{2};
    Pb_pairs view() const { return {iar1pb, iprshrt}; }
};

class Coulomb : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
};

TEST_F(Coulomb, PairEnergyAndForcesMatchTheCornerSum) {
    struct Case {
        const char* name;
        std::array<double, 6> x;
        double q1, q2;
    } cases[] = {
        {"same cell", {5.2, 5.7, 5.1, 5.9, 5.3, 5.6}, 1.0, -0.7},
        {"neighbours", {5.2, 5.7, 5.1, 8.4, 6.1, 4.3}, 0.4, 0.9},
        {"beyond the table on one axis", {5.2, 5.5, 5.1, 50.6, 6.2, 5.8}, -1.0, 0.5},
        {"far on every axis", {2.2, 3.5, 1.1, 48.6, 49.2, 47.8}, 1.0, 1.0},
    };
    const double h = 0.5, epsin = 2 * eps0, scale = 1 / (fourpi * epsin * h);
    for (const auto& c : cases) {
        Atoms at;
        at.add(c.x[0], c.x[1], c.x[2], c.q1);
        at.add(c.x[3], c.x[4], c.x[5], c.q2);
        Two_pairs pl;
        double e = 0;
        pb_fdcoulomb(at.view(), pl.view(), h, epsin, 0, e, at.force);
        const double brute = pair_sum(at) * scale;
        EXPECT_NEAR(e / brute, 1.0, 1e-12) << c.name;
        for (int k = 0; k < 3; ++k) {
            std::array<int, 3> up{0, 0, 0}, down{0, 0, 0};
            up[k] = 1;
            down[k] = -1;
            // The lattice force on atom 0 (per A), removed from its force.
            const double fd = -(pair_sum(at, up) - pair_sum(at, down)) * scale / (2 * h);
            EXPECT_NEAR(-at.force[k], fd, 1e-8 * (std::abs(fd) + 1e-300) + 1e-300)
                << c.name << " axis " << k;
            EXPECT_DOUBLE_EQ(at.force[k], -at.force[3 + k]) << c.name << " axis " << k;
        }
    }
}

TEST_F(Coulomb, DecompositionGetsThePairEnergyInKcal) {
    static std::vector<std::array<double, 3>> seen;
    seen.clear();
    Atoms at;
    at.add(3.3, 4.1, 2.9, 1.0);
    at.add(6.2, 4.4, 3.7, -1.0);
    Two_pairs pl;
    double e = 0;
    pb_fdcoulomb(at.view(), pl.view(), 0.5, eps0, 2, e, at.force,
                 [](int code, int i, int j, double v) {
                     seen.push_back({double(code), i + 0.1 * j, v});
                 });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][0], 1.0);
    EXPECT_DOUBLE_EQ(seen[0][1], 1.2);
    EXPECT_NEAR(seen[0][2], -e * frcfac, 1e-15);
}

// Self energy of one atom: half the lattice energy of its corner charges with one another.
TEST_F(Coulomb, SelfEnergyIsTheCornerChargesLatticeEnergy) {
    const double h = 0.25, epsin = 4 * eps0;
    Atoms at;
    at.add(3.31, 3.62, 3.17, -0.8);
    double self = 0;
    for (int c = 0; c < 8; ++c)
        for (int d = 0; d < 8; ++d)
            self += 0.5 * at.gcrg[c] * at.gcrg[d] * green(at.corner(0, c), at.corner(0, d));
    self /= fourpi * h * epsin;
    const Grid_dims g{8, 8, 8};
    std::vector<double> phi(static_cast<std::size_t>(g.interior_count()), 0.0);
    double eelrf = 1, eelself = 1;
    pb_qefrc(at.view(), g, h, epsin, 0, 0, phi, eelrf, eelself, at.force);
    EXPECT_EQ(eelrf, 0.0);
    EXPECT_NEAR(eelself / self, 1.0, 1e-13);
    EXPECT_EQ(at.force, std::vector<double>(3, 0.0)); // frcopt 0 leaves the forces
}

// In a linear potential the qE force is the charge times minus the gradient, whatever the
// corner weights, and it replaces what the force array held.
TEST_F(Coulomb, QeForceInALinearPotential) {
    const double h = 0.5, b[3] = {0.3, -1.1, 0.7};
    const Grid_dims g{10, 10, 10};
    std::vector<double> phi(static_cast<std::size_t>(g.interior_count()));
    for (int k = 1; k <= 10; ++k)
        for (int j = 1; j <= 10; ++j)
            for (int i = 1; i <= 10; ++i)
                phi[static_cast<std::size_t>(g.interior(i, j, k))] =
                    2 + h * (b[0] * i + b[1] * j + b[2] * k);
    Atoms at;
    at.add(4.4, 5.8, 3.1, 0.6);
    at.force = {9, 9, 9};
    double eelrf = 0, eelself = 0;
    pb_qefrc(at.view(), g, h, eps0, 0, 1, phi, eelrf, eelself, at.force);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(at.force[k], -0.6 * b[k], 1e-13);
    EXPECT_NEAR(eelrf, 0.5 * 0.6 * (2 + h * (b[0] * 4.4 + b[1] * 5.8 + b[2] * 3.1)), 1e-13);
}

// A uniform dielectric has no reaction field: the charge-potential energy less the self and
// lattice Coulomb energies vanishes, and so do the forces once the lattice forces are removed.
TEST_F(Coulomb, UniformDielectricLeavesNothing) {
    const double h = 0.5, epsin = eps0;
    const Grid_dims g{16, 16, 16};
    Atoms at;
    at.add(6.3, 7.6, 8.2, 1.0);
    at.add(9.7, 8.1, 7.4, -1.0);
    std::vector<double> phi(static_cast<std::size_t>(g.interior_count()), 0.0);
    for (int k = 1; k <= 16; ++k)
        for (int j = 1; j <= 16; ++j)
            for (int i = 1; i <= 16; ++i)
                for (std::size_t a = 0; a < 2; ++a)
                    for (int c = 0; c < 8; ++c)
                        phi[static_cast<std::size_t>(g.interior(i, j, k))] +=
                            at.gcrg[8 * a + c] * green({i, j, k}, at.corner(a, c)) /
                            (fourpi * h * epsin);
    double eelrf = 0, eelself = 0, eelcoul = 0;
    pb_qefrc(at.view(), g, h, epsin, 0, 1, phi, eelrf, eelself, at.force);
    Two_pairs pl;
    pb_fdcoulomb(at.view(), pl.view(), h, epsin, 0, eelcoul, at.force);
    EXPECT_NEAR((eelrf - eelself - eelcoul) / eelcoul, 0.0, 1e-12);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(at.force[k], 0.0, 1e-9 * std::abs(eelcoul)) << k;
}

TEST_F(Coulomb, Refusals) {
    Atoms at;
    at.add(1.5, 4.5, 4.5, 1.0);
    at.add(4.5, 4.5, 4.5, 1.0);
    const Grid_dims g{8, 8, 8};
    std::vector<double> phi(512, 0.0);
    Two_pairs bad;
    bad.iprshrt = {7};
    double e1 = 0, e2 = 0;
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"field stencil leaves the grid",
         [&] { pb_qefrc(at.view(), g, 0.5, eps0, 0, 1, phi, e1, e2, at.force); },
         "PB Bomb in pb_qefrc(): atom 1 lies outside the grid"},
        {"short potential",
         [&] {
             pb_qefrc(at.view(), g, 0.5, eps0, 0, 0, std::span(phi).first(9), e1, e2, at.force);
         },
         "PB Bomb in pb_qefrc(): grid, spacing or epsin is invalid"},
        {"partner out of range",
         [&] { pb_fdcoulomb(at.view(), bad.view(), 0.5, eps0, 0, e1, at.force); },
         "PB Bomb in pb_fdcoulomb(): partner 7 of atom 1 is out of range"},
        {"short force array",
         [&] {
             pb_fdcoulomb(at.view(), bad.view(), 0.5, eps0, 0, e1, std::span(at.force).first(3));
         },
         "PB Bomb in pb_fdcoulomb(): atom range or array lengths are invalid"},
    };
    for (const auto& c : cases) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.run), 1) << c.name;
        EXPECT_EQ(log.text(), c.line + "\n") << c.name;
    }
}

} // namespace
