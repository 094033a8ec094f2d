// The solvation force at a fixed distribution is minus the gradient of the solute-solvent
// potential energy rho_v dV sum g u: checked against central differences of that energy with the
// grid potential recomputed at each displaced geometry, in a free box and a periodic cell.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_closure_thermo.h"
#include "rism/tests/potential_fixture.h"

namespace cc = kestro::rism3d_closure_c;
namespace pc = kestro::rism3d_potential_c;
namespace sm = kestro::safemem;
using kestro::testing::Atom;
using kestro::testing::Potential_system;
using kestro::testing::Site;

namespace {

const std::vector<Atom> three_atoms{{{4.1, 5.3, 4.8}, 1.2, 1.6, 0.2},
                                    {{5.4, 4.4, 5.9}, -0.7, 1.3, 0.1},
                                    {{6.2, 6.1, 4.3}, -0.5, 1.2, 0.05}};
const std::vector<Site> two_sites{{-0.8, 1.7, 0.15}, {0.4, 0.6, 0.05}};

// A distribution that depends on the position only (0 within 1.2 A of an atom's start, where
// the potential is steep), so it stays fixed while the atoms move.
std::vector<double> fixed_g(const Potential_system& s) {
    const auto n = s.grid.localDimsR;
    const std::int64_t points = std::int64_t{n[0]} * n[1] * n[2];
    std::vector<double> g(static_cast<std::size_t>(points * s.solvent.natom));
    std::size_t p = 0;
    for (std::int32_t v = 1; v <= s.solvent.natom; ++v)
        for (std::int32_t z = 1; z <= n[2]; ++z)
            for (std::int32_t y = 1; y <= n[1]; ++y)
                for (std::int32_t x = 1; x <= n[0]; ++x, ++p) {
                    const auto r = s.point(x, y, z);
                    double near = 1e9;
                    for (const Atom& a : three_atoms)
                        near =
                            std::min(near, std::hypot(r[0] - a.r[0], r[1] - a.r[1], r[2] - a.r[2]));
                    g[p] = near < 1.2
                               ? 0.0
                               : 1.0 + 0.4 * std::sin(0.7 * r[0] + v) * std::cos(0.5 * r[1]) +
                                     0.1 * std::cos(0.9 * r[2]);
                }
    return g;
}

double potential_energy(Potential_system& s, const std::vector<double>& g) {
    pc::rism3d_potential_calc(s.pot);
    const std::int64_t points = s.grid.totalLocalPointsR;
    double e = 0.0;
    for (std::int32_t v = 1; v <= s.solvent.natom; ++v)
        for (std::int64_t p = 0; p < points; ++p)
            e += s.solvent.rhov(v) * g[static_cast<std::size_t>(p + points * (v - 1))] *
                 s.pot.Uuv.data()[p + points * (v - 1)];
    return e * s.grid.voxelVolume;
}

TEST(SolvationForce, IsMinusTheGradientOfThePotentialEnergy) {
    struct Case {
        const char* name;
        const char* periodic;
        double cut; // beyond the half diagonal in the cell: no point crosses it
    };
    const Case cases[] = {{"free box", "", 1e300}, {"periodic pme", "pme", 100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestro::testing::Unit_capture out(6);
        Potential_system s(three_atoms, two_sites, {20, 18, 22}, {0.5, 0.5, 0.5}, c.periodic);
        s.solvent.rhov = sm::safemem_realloc_1d_real(s.solvent.rhov, 2, false);
        s.solvent.rhov(1) = 0.033;
        s.solvent.rhov(2) = 0.066;
        pc::rism3d_potential_setcut_ljdistance(s.pot, c.cut);
        const std::vector<double> g = fixed_g(s);
        const cc::In_array guv(g.data(), s.grid.totalLocalPointsR, 2);
        pc::rism3d_potential_calc(s.pot);
        cc::Rism3d_closure closure;
        cc::rism3d_closure_new(closure, "KH", s.pot);
        std::vector<double> ff(9);
        cc::rism3d_closure_force(closure, ff, guv, c.periodic);
        double scale = 0.0;
        for (double f : ff)
            scale = std::max(scale, std::abs(f));
        ASSERT_GT(scale, 1e-3);
        const double h = 1e-4;
        for (std::int32_t i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
                const double r0 = s.solute.ratu(j, i);
                s.solute.ratu(j, i) = r0 + h;
                const double up = potential_energy(s, g);
                s.solute.ratu(j, i) = r0 - h;
                const double down = potential_energy(s, g);
                s.solute.ratu(j, i) = r0;
                EXPECT_NEAR(ff[3 * (i - 1) + (j - 1)], -(up - down) / (2 * h), 1e-6 * scale)
                    << "atom " << i << " axis " << j;
            }
        cc::rism3d_closure_destroy(closure);
    }
}

// An atom on point n/2 of a free grid, in a solvent uniform (and charged: far points count) but
// on the planes of index 0 (which have no partner) and within 1.2 A of the atom, feels no
// force: the point under it adds nothing (0 g times an infinity stays out) and the others pair
// off around it, also along rows longer than the force loop's blocks. Moved off the point it
// feels one.
TEST(SolvationForce, AnAtomOnTheCentrePointOfAUniformSolventFeelsNone) {
    struct Case {
        std::array<std::int32_t, 3> n;
        double h;
    };
    for (const Case& c : {Case{{300, 6, 6}, 0.1}, Case{{10, 12, 14}, 0.5}}) {
        SCOPED_TRACE(c.n[0]);
        kestro::testing::Unit_capture out(6);
        const std::array<double, 3> centre{0.5 * c.n[0] * c.h, 0.5 * c.n[1] * c.h,
                                           0.5 * c.n[2] * c.h};
        Potential_system s({{centre, 0.9, 1.6, 0.2}}, two_sites, c.n, {c.h, c.h, c.h});
        s.solvent.rhov = sm::safemem_realloc_1d_real(s.solvent.rhov, 2, false);
        s.solvent.rhov(1) = 0.033;
        s.solvent.rhov(2) = 0.066;
        pc::rism3d_potential_calc(s.pot);
        std::vector<double> g;
        for (int v = 0; v < 2; ++v)
            for (std::int32_t z = 0; z < c.n[2]; ++z)
                for (std::int32_t y = 0; y < c.n[1]; ++y)
                    for (std::int32_t x = 0; x < c.n[0]; ++x)
                        g.push_back(x == 0 || y == 0 || z == 0 ||
                                            std::hypot(x * c.h - centre[0], y * c.h - centre[1],
                                                       z * c.h - centre[2]) < 1.2
                                        ? 0.0
                                        : 1.0 - 0.4 * v);
        const cc::In_array guv(g.data(), s.grid.totalLocalPointsR, 2);
        cc::Rism3d_closure closure;
        cc::rism3d_closure_new(closure, "KH", s.pot);
        std::vector<double> on(3), off(3);
        cc::rism3d_closure_force(closure, on, guv, "");
        s.solute.ratu(1, 1) += 0.25 * c.h;
        cc::rism3d_closure_force(closure, off, guv, "");
        ASSERT_GT(std::abs(off[0]), 1e-3);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(std::isfinite(on[k])) << k;
            EXPECT_LT(std::abs(on[k]), 1e-9 * std::abs(off[0])) << k;
        }
        cc::rism3d_closure_destroy(closure);
    }
}

// An atom moved by a whole cell vector feels the same periodic force.
TEST(SolvationForce, PeriodicImagesFeelTheSameForce) {
    kestro::testing::Unit_capture out(6);
    Potential_system s(three_atoms, two_sites, {16, 16, 16}, {0.5, 0.5, 0.5}, "pme");
    s.solvent.rhov = sm::safemem_realloc_1d_real(s.solvent.rhov, 2, false);
    s.solvent.rhov(1) = 0.033;
    s.solvent.rhov(2) = 0.066;
    pc::rism3d_potential_setcut_ljdistance(s.pot, 5.0);
    const std::vector<double> g = fixed_g(s);
    const cc::In_array guv(g.data(), s.grid.totalLocalPointsR, 2);
    cc::Rism3d_closure closure;
    cc::rism3d_closure_new(closure, "HNC", s.pot);
    std::vector<double> inside(9), outside(9);
    cc::rism3d_closure_force(closure, inside, guv, "pme");
    s.solute.ratu(1, 2) += 8.0;
    s.solute.ratu(3, 2) -= 16.0;
    cc::rism3d_closure_force(closure, outside, guv, "pme");
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(outside[k], inside[k], 1e-10 * (1.0 + std::abs(inside[k])));
    cc::rism3d_closure_destroy(closure);
}

// The change of mu with a cut-off shared by every pair, at a fixed distribution g = 1 + a r^2
// around one atom: the grid sum inside the cut-off plus the tail correction beyond it (which
// takes g = 1), differenced over +-0.5 A so that many grid points cross the sphere. Their
// derivative is rho u(rc) 4 pi rc^2 (g(rc) - 1) per site, zero where g is 1 at the cut-off.
TEST(SolvationForce, CutOffDerivativeFollowsTheGridSumAndTheTail) {
    struct Case {
        const char* name;
        double a, rc;
    };
    const Case cases[] = {{"g rises to 1.26 at 8 A", 0.004, 8.0},
                          {"g rises to 1.49 at 7 A", 0.01, 7.0},
                          {"uniform g of 1", 0.0, 8.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestro::testing::Unit_capture out(6);
        const std::array<double, 3> at{10.1, 9.8, 10.3};
        Potential_system s({{at, 0.0, 1.6, 0.2}}, two_sites, {40, 40, 40}, {0.5, 0.5, 0.5});
        s.solvent.rhov = sm::safemem_realloc_1d_real(s.solvent.rhov, 2, false);
        s.solvent.rhov(1) = 0.033;
        s.solvent.rhov(2) = 0.066;
        const std::int64_t points = s.grid.totalLocalPointsR;
        std::vector<double> g(static_cast<std::size_t>(2 * points));
        std::size_t p = 0;
        for (std::int32_t v = 1; v <= 2; ++v)
            for (std::int32_t z = 1; z <= 40; ++z)
                for (std::int32_t y = 1; y <= 40; ++y)
                    for (std::int32_t x = 1; x <= 40; ++x, ++p) {
                        const auto r = s.point(x, y, z);
                        const double d2 = std::pow(r[0] - at[0], 2) + std::pow(r[1] - at[1], 2) +
                                          std::pow(r[2] - at[2], 2);
                        g[p] = 1.0 + c.a * d2;
                    }
        const cc::In_array guv(g.data(), points, 2);
        cc::Rism3d_closure closure;
        cc::rism3d_closure_new(closure, "KH", s.pot);
        const auto mu = [&](double rc) {
            pc::rism3d_potential_setcut_ljdistance(s.pot, rc);
            s.pot.applyLJCorrection = true;
            double e = potential_energy(s, g);
            EXPECT_TRUE(s.pot.applyLJCorrection);
            for (double t : cc::rism3d_closure_excesschemicalpotential_ljcorrection(closure))
                e += t;
            return e;
        };
        const double delta = 0.5;
        const double numeric = (mu(c.rc + delta) - mu(c.rc - delta)) / (2 * delta);
        mu(c.rc);
        const double analytic = cc::rism3d_closure_ljcutoff_derivative(closure, guv);
        double exact = 0.0, tail = 0.0;
        for (std::int32_t v = 1; v <= 2; ++v) {
            const double u =
                s.pot.ljAUV(1, v) / std::pow(c.rc, 12) - s.pot.ljBUV(1, v) / std::pow(c.rc, 6);
            tail += std::abs(s.solvent.rhov(v) * u * 4 * M_PI * c.rc * c.rc);
            exact += s.solvent.rhov(v) * u * 4 * M_PI * c.rc * c.rc * c.a * c.rc * c.rc;
        }
        // Trilinear interpolation of g between the grid points biases its sphere average by
        // a h^2 / 2.
        EXPECT_NEAR(analytic, exact, 5e-3 * std::abs(exact) + 1e-12);
        // The points the spheres gain differ from their volume by some 1 %.
        EXPECT_NEAR(numeric, exact, 0.05 * std::abs(exact) + 0.02 * tail);
        cc::rism3d_closure_destroy(closure);
    }
}

} // namespace
