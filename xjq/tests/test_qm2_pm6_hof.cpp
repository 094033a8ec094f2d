// PM6's geometric heat-of-formation terms: the nitrogen term against its angle sums, the
// triple-bond term's qualifying carbons, the report lines, and the nitrogen gradient against
// central differences of the term.
#include "xjq/qm2_pm6_hof_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

namespace pm6 = qm2_pm6_hof_module;

class Pm6Hof : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

void region(const std::vector<std::int32_t>& z, const std::vector<double>& xyz) {
    ASSERT_TRUE(qmmm_test::set_region(z, xyz, "PM6"));
}

// A nitrogen at the origin with three carbons 1.45 A away whose bonds make equal angles with the
// C3 axis, chosen so that the three N-C-N angles sum to `sum` (radians); `hydrogens` of the
// neighbours made hydrogens.
std::vector<double> nitrogen(double sum, std::vector<std::int32_t>& z, int hydrogens = 0) {
    // Angle between bonds: a = sum / 3; the bonds' polar angle t from cos a = 1 - 3/2 sin^2 t.
    const double a = sum / 3;
    const double s2 = (1 - std::cos(a)) * 2.0 / 3.0;
    const double t = std::asin(std::sqrt(std::min(s2, 1.0)));
    std::vector<double> xyz = {0, 0, 0};
    z = {7};
    for (int k = 0; k < 3; ++k) {
        const double phi = 2 * std::numbers::pi * k / 3 + 0.3;
        const double d = k < hydrogens ? 1.01 : 1.45;
        xyz.insert(xyz.end(), {d * std::sin(t) * std::cos(phi), d * std::sin(t) * std::sin(phi),
                               d * std::cos(t)});
        z.push_back(k < hydrogens ? 1 : 6);
    }
    return xyz;
}

TEST_F(Pm6Hof, NitrogenTermByAngleSum) {
    struct Case {
        const char* name;
        double sum_degrees;
        int hydrogens;
        double energy;
        int natoms;
    };
    const double tetrahedral = 3 * std::acos(-1.0 / 3) * 180 / std::numbers::pi;
    const Case cases[] = {
        {"planar", 360, 0, -0.5, 1},
        {"planar with one hydrogen", 360, 1, -0.5, 1},
        {"tetrahedral", tetrahedral, 0,
         -0.5 * std::exp(-10 * (2 * std::numbers::pi - 3 * std::acos(-1.0 / 3))), 1},
        {"350 degrees", 350, 0, -0.5 * std::exp(-10 * 10 * std::numbers::pi / 180), 1},
        {"planar amino, two hydrogens", 360, 2, 0.0, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> z;
        const auto xyz = nitrogen(c.sum_degrees * std::numbers::pi / 180, z, c.hydrogens);
        region(z, xyz);
        const double e = pm6::hofcorrection();
        EXPECT_NEAR(e, c.energy, 1e-9) << c.name;
        EXPECT_EQ(pm6::nsp2.natoms, c.natoms) << c.name;
        EXPECT_EQ(pm6::nsp2.inuse, c.natoms > 0 ? 1 : 0) << c.name;
        EXPECT_EQ(pm6::cct.inuse, 0) << c.name;
    }
    // The values the term is known by.
    EXPECT_NEAR(-0.5 * std::exp(-10 * (2 * std::numbers::pi - 3 * std::acos(-1.0 / 3))), -0.0020,
                5e-5);
    EXPECT_NEAR(-0.5 * std::exp(-10 * 10 * std::numbers::pi / 180), -0.0873, 5e-5);
    // Four neighbours: not counted.
    std::vector<std::int32_t> z;
    auto xyz = nitrogen(2 * std::numbers::pi, z);
    xyz.insert(xyz.end(), {0, 0, 1.45});
    z.push_back(6);
    region(z, xyz);
    EXPECT_EQ(pm6::hofcorrection(), 0.0);
    EXPECT_EQ(pm6::nsp2.natoms, 0);
}

TEST_F(Pm6Hof, TripleBondTerm) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        std::vector<double> xyz;
        int natoms;
    };
    const Case cases[] = {
        {"ethyne at 1.20 A", {6, 6, 1, 1}, {0, 0, 0, 1.2, 0, 0, -1.06, 0, 0, 2.26, 0, 0}, 2},
        {"allene centre at 1.31 A", {6, 6, 6}, {0, 0, 0, 1.31, 0, 0, -1.31, 0, 0}, 0},
        {"nitrile carbon", {1, 6, 6, 7}, {-1.09, 0, 0, 0, 0, 0, 1.46, 0, 0, 2.62, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        region(c.z, c.xyz);
        const double e = pm6::hofcorrection();
        EXPECT_EQ(pm6::cct.natoms, c.natoms) << c.name;
        EXPECT_EQ(e, 6.0 * c.natoms) << c.name;
        EXPECT_EQ(pm6::cct.inuse, c.natoms > 0 ? 1 : 0) << c.name;
    }
    region(cases[0].z, cases[0].xyz);
    pm6::hofcorrection();
    EXPECT_EQ(pm6::cct.energy, 12.0);
    testing::Unit_capture log(6);
    pm6::printcorinfotype(pm6::cct,
                          std::string("CC triple bond correction") + std::string(55, ' '));
    EXPECT_EQ(log.text(),
              "\n PM6: CC triple bond correction in use for  2 atoms\n"
              " Correction          =         12.00000000 kcal/mol  (        0.52035905 eV)\n");
    testing::Unit_capture quiet(6);
    pm6::printcorinfotype(pm6::nsp2, "NSP2 correction");
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(Pm6Hof, NitrogenGradientEqualsCentralDifferences) {
    std::vector<std::int32_t> z;
    auto xyz = nitrogen(352 * std::numbers::pi / 180, z, 1);
    // A general arrangement: move every atom a little.
    const double shift[12] = {0.03,  -0.02, 0.01, 0.05, 0.02,  -0.04,
                              -0.03, 0.04,  0.02, 0.01, -0.05, 0.03};
    for (int k = 0; k < 12; ++k)
        xyz[static_cast<std::size_t>(k)] += shift[k];
    region(z, xyz);
    std::vector<double> g(12, 0.0);
    pm6::hofcorrectiongradient(4, g);
    double sum[3] = {0, 0, 0};
    auto& pos = qmmm_module::qmmm_struct.qm_positions;
    for (int k = 0; k < 12; ++k) {
        const double kept = pos(k + 1);
        pos(k + 1) = kept + 1e-4;
        const double ep = pm6::hofcorrection();
        pos(k + 1) = kept - 1e-4;
        const double em = pm6::hofcorrection();
        pos(k + 1) = kept;
        EXPECT_NEAR(g[static_cast<std::size_t>(k)], (ep - em) / 2e-4, 1e-6) << k;
        sum[k % 3] += g[static_cast<std::size_t>(k)];
    }
    for (double s : sum)
        EXPECT_NEAR(s, 0.0, 1e-15);
    // At an exactly planar nitrogen inside its neighbours' triangle the gradient vanishes.
    region(z, nitrogen(2 * std::numbers::pi, z, 0));
    std::vector<double> flat(12, 0.0);
    pm6::hofcorrectiongradient(4, flat);
    for (double v : flat)
        EXPECT_NEAR(v, 0.0, 1e-6);
}

} // namespace
} // namespace kestro
