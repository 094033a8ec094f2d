// A +1 Lennard-Jones ion in the water and the ionic solution of the solvent fixtures
// (RISM_XVV_DIR): with the long-range tails taken out analytically and the k = 0 value of h
// from the solvent's charge response, g near the ion must not depend on how much solvent the
// box holds, and it must meet the radial solve of the same ion by the fixture generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
using kestro::testing::make_solute;
using kestro::testing::Test_solver;
using kestro::testing::Unit_capture;

namespace {

constexpr double coulomb = 332.0637790571078; // kcal A / (mol e^2)
constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)

struct Ion : Test_solver {
    Ion(const std::string& xvv, double buffer, double spacing = 0.5) {
        kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent,
                                                             std::string(RISM_XVV_DIR) + "/" + xvv);
        const double kt = kb * solvent.temperature;
        make_solute(solute, {{{0.0, 0.0, 0.0}, 22.99, 1.37, 0.0874 / kt}});
        solute.charge(1) = std::sqrt(coulomb / kt);
        solute.totalCharge = solute.charge(1);
        solute.hasCharge = true;
        // No Lennard-Jones cut-off: a cut-off fitted to each box would differ between them.
        rc::Rism3d_options o = kestro::testing::variable_options(buffer, spacing, {"KH"});
        o.ljTolerance = 0.0;
        build(o);
        rc::relaxation_state = {};
    }
};

// g of every site at the points within 8 A of the ion, keyed by the offset in grid steps.
using Offset = std::tuple<int, int, int, int>;
std::map<Offset, double> near_ion(const Ion& ion) {
    const auto& g = ion.r.grid;
    const auto& n = g.globalDimsR;
    const double h = g.spacing[0];
    const double a[3] = {ion.r.solute.ratu(1, 1), ion.r.solute.ratu(2, 1), ion.r.solute.ratu(3, 1)};
    std::map<Offset, double> out;
    for (std::int32_t v = 1; v <= ion.r.solvent.natom; ++v)
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
                for (int x = 0; x < n[0]; ++x) {
                    const double d[3] = {x * h - a[0], y * h - a[1], z * h - a[2]};
                    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 64.0)
                        continue;
                    const Offset key{v, static_cast<int>(std::lround(d[0] / h)),
                                     static_cast<int>(std::lround(d[1] / h)),
                                     static_cast<int>(std::lround(d[2] / h))};
                    // A site's column holds its k-space words, more than the points.
                    out[key] =
                        ion.r.guv.data()[x + std::int64_t{n[0]} * (y + std::int64_t{n[1]} * z) +
                                         ion.r.guv.extent(1) * (v - 1)];
                }
    return out;
}

double worst_difference(const std::map<Offset, double>& a, const std::map<Offset, double>& b) {
    double worst = 0.0;
    std::size_t matched = 0;
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end())
            continue;
        ++matched;
        worst = std::max(worst, std::abs(it->second - value));
    }
    EXPECT_EQ(matched, a.size()); // the ion sits at the same place in every grid
    return worst;
}

// g within 8 A of the ion in boxes of buffer 10, 14 and 18 A (20, 28 and 36 A across).
std::vector<std::map<Offset, double>> near_ion_by_buffer(const std::string& xvv) {
    Unit_capture log(6);
    std::vector<std::map<Offset, double>> g;
    for (const double buffer : {10.0, 14.0, 18.0}) {
        Ion ion(xvv, buffer);
        std::vector<double> tol{1e-7};
        EXPECT_TRUE(rc::rism3d_calculatesolution(ion.r, 0, 0, 3000, false, tol)) << buffer;
        g.push_back(near_ion(ion));
    }
    return g;
}

// In the two larger boxes g within 8 A of the ion agrees to 1e-3; the smallest box ends 2 A
// beyond that sphere, and there the solvent's own short-range correlations meet their periodic
// images (an uncharged ion shows the same few 1e-3).
TEST(IonBoxIndependence, GNearTheIonAgreesBetweenBuffersInWater) {
    const auto g = near_ion_by_buffer("water_kh.xvv");
    EXPECT_LT(worst_difference(g[1], g[2]), 1e-3);
    EXPECT_LT(worst_difference(g[0], g[2]), 1e-2);
}

// mu of the ion with its long-range corrections, in kcal/mol, by buffer and spacing.
double ion_mu(const std::string& solvent, double buffer, double spacing) {
    Unit_capture log(6);
    Ion ion(solvent + ".xvv", buffer, spacing);
    std::vector<double> tol{1e-7};
    EXPECT_TRUE(rc::rism3d_calculatesolution(ion.r, 0, 0, 3000, false, tol)) << buffer;
    return rc::rism3d_excesschemicalpotential_tot(ion.r) * kb * ion.solvent.temperature;
}

// The ion's mu hardly depends on the box (buffers 10, 14, 18 A at 0.5 A) and at 0.35 A meets
// the generator's radial solve of the ion (RISM_XVV_DIR/*_ion.mu, kT then kcal/mol) within
// 0.5 %: in water through the tail of c, in the ionic solution through the tails of h too.
TEST(IonExcessChemicalPotential, BoxIndependentAndMeetsTheRadialSolve) {
    for (const std::string solvent : {"water_kh", "ionic_kh"}) {
        std::ifstream in(std::string(RISM_XVV_DIR) + "/" + solvent + "_ion.mu");
        double radial_kt = 0.0, radial = 0.0;
        ASSERT_TRUE(in >> radial_kt >> radial) << solvent;
        const double b10 = ion_mu(solvent, 10.0, 0.5), b14 = ion_mu(solvent, 14.0, 0.5),
                     b18 = ion_mu(solvent, 18.0, 0.5);
        EXPECT_LT(std::abs(b14 - b10), 0.05) << solvent;
        EXPECT_LT(std::abs(b18 - b14), 0.05) << solvent;
        EXPECT_LT(std::abs(b18 - b10), 0.05) << solvent;
        EXPECT_NEAR(ion_mu(solvent, 14.0, 0.35), radial, 5e-3 * std::abs(radial)) << solvent;
    }
}

} // namespace
