// Maps made from atoms: the mass map's grid and its conserved mass and centre of mass, the
// element masses by atom name, and the boundary map's layers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/restraints/emap_build.h"
#include "kestro/restraints/emap_records.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

float at(const Emapobject& m, int i, int j, int k) {
    return m.rdata[static_cast<std::size_t>(i + m.lx * (j + m.ly * k))];
}

TEST(MassMap, OneAtomAtTheOrigin) {
    emaps.assign(1, Emapobject{});
    Unit_capture log(6);
    const std::vector<double> mass{12.0}, crd{0, 0, 0};
    ASSERT_EQ(exit_status_of([&] { cor2map(1, 3.0, mass, crd, 6); }), -1) << log.text();
    const Emapobject& m = emaps[0];
    EXPECT_EQ(m.dx, 1.0);
    EXPECT_EQ((std::array<int, 6>{m.mx, m.my, m.mz, m.lx, m.ly, m.lz}),
              (std::array<int, 6>{-4, -4, -4, 8, 8, 8}));
    EXPECT_EQ(m.center, (std::array<double, 3>{0, 0, 0}));
    double sum = 0;
    for (const float v : m.rdata)
        sum += v;
    EXPECT_NEAR(sum, 12.0, 1e-5);
    EXPECT_EQ(m.dmax, at(m, 4, 4, 4));
    EXPECT_GT(at(m, 4, 4, 4), at(m, 3, 4, 4));
    EXPECT_GT(at(m, 4, 4, 4), at(m, 5, 4, 4));
    // Order-6 B-spline weights of an atom on a grid point: 1, 26, 66, 26, 1 over 120.
    EXPECT_NEAR(at(m, 4, 4, 4), 12.0 * std::pow(66.0 / 120, 3), 1e-5);
    const std::string text = log.text();
    EXPECT_NE(text.find(" ------------------EMAP ID    1 CREATED ---------------\n"
                        " LX, LY, LZ              =        8       8       8\n"
                        " MODE                    =    2\n"
                        " MX, MY, MZ              =       -4      -4      -4\n"
                        " XL, YL, ZL              =     8.00    8.00    8.00\n"),
              std::string::npos)
        << text;
}

// B-splines keep the mass and the first moment of every atom away from the grid's edges.
TEST(MassMap, KeepsMassAndCentreOfMass) {
    emaps.assign(1, Emapobject{});
    const std::vector<double> mass{12.01, 16.0, 1.008};
    const std::vector<double> crd{1.3, -0.7, 2.2, 2.9, 0.4, 1.1, 0.2, 1.6, -0.9};
    ASSERT_EQ(exit_status_of([&] { cor2map(1, 2.0, mass, crd, 0); }), -1);
    const Emapobject& m = emaps[0];
    std::array<double, 3> moment{}, expected{};
    double total = 0;
    for (int k = 0; k < m.lz; ++k)
        for (int j = 0; j < m.ly; ++j)
            for (int i = 0; i < m.lx; ++i) {
                const double v = at(m, i, j, k);
                total += v;
                moment[0] += v * (m.mx + i) * m.dx;
                moment[1] += v * (m.my + j) * m.dy;
                moment[2] += v * (m.mz + k) * m.dz;
            }
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t n = 0; n < 3; ++n)
            expected[a] += mass[n] * static_cast<float>(crd[3 * n + a]);
    EXPECT_NEAR(total, 29.018, 1e-4);
    for (std::size_t a = 0; a < 3; ++a)
        EXPECT_NEAR(moment[a], expected[a], 1e-3) << "axis " << a;
}

TEST(MassMap, RefusesWhatCannotMakeAGrid) {
    struct Case {
        const char* name;
        std::vector<double> mass, crd;
        double resolution;
        std::string message;
    };
    const Case cases[] = {
        {"no atoms", {}, {}, 2.0, " cor2map: map 1: no atoms to build the map from\n"},
        {"zero resolution",
         {1.0},
         {0, 0, 0},
         0.0,
         " cor2map: map 1: the resolution must be a positive number\n"},
        {"non-finite position",
         {1.0, 1.0},
         {0, 0, 0, 1, NAN, 0},
         2.0,
         " cor2map: map 1: atom 2 has a non-finite position\n"},
    };
    for (const Case& c : cases) {
        emaps.assign(1, Emapobject{});
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cor2map(1, c.resolution, c.mass, c.crd, 0); }), 1) << c.name;
        EXPECT_EQ(log.text(), c.message) << c.name;
    }
}

TEST(ElementMass, FirstLettersOfTheName) {
    const std::pair<const char*, double> cases[] = {
        {"CA", 12.01},  {"  CA", 12.01}, {"CAL1", 40.0}, {"SD", 32.06}, {"OXT", 16.0},
        {"HG1", 1.008}, {"ZN", 1.008},   {"OS", 16.0},   {"CL", 35.5},  {"MG", 24.3},
        {"N", 14.01},   {"P", 31.0},     {"F", 19.0},
    };
    for (const auto& [name, mass] : cases)
        EXPECT_EQ(element_mass(name), mass) << name;
}

TEST(BoundaryMap, LayersAndInnerRegion) {
    const std::vector<double> mass{1.0, 1.0}, crd{0, 0, 0, 2, 2, 2};
    struct Case {
        const char* name;
        std::array<std::int32_t, 6> grids;
        std::array<int, 3> offset;
        float value;
    };
    const Case cases[] = {
        {"outer layer", {10, 10, 10, 0, 0, 0}, {7, 0, 0}, 100},
        {"outer corner", {10, 10, 10, 0, 0, 0}, {-7, -7, 7}, 100},
        {"next layer", {10, 10, 10, 0, 0, 0}, {0, -6, 0}, 20},
        {"inside the ellipsoid", {10, 10, 10, 0, 0, 0}, {5, 0, 0}, 0},
        {"outside the ellipsoid", {10, 10, 10, 0, 0, 0}, {5, 5, 0}, 20},
        {"centre", {10, 10, 10, 0, 0, 0}, {0, 0, 0}, 0},
        {"slab bounded along z", {10, 10, 10, 1, 1, 0}, {5, 5, 0}, 0},
        {"slab edge", {10, 10, 10, 1, 1, 0}, {5, 5, 6}, 20},
    };
    for (const Case& c : cases) {
        emaps.assign(1, Emapobject{});
        ASSERT_EQ(exit_status_of([&] { boundarymap(1, 1.0, c.grids, mass, crd, 0); }), -1);
        const Emapobject& m = emaps[0];
        ASSERT_EQ((std::array<int, 3>{m.lx, m.ly, m.lz}), (std::array<int, 3>{15, 15, 15}));
        EXPECT_EQ(at(m, 7 + c.offset[0], 7 + c.offset[1], 7 + c.offset[2]), c.value) << c.name;
    }
    // Too small a box is only warned about.
    emaps.assign(1, Emapobject{});
    Unit_capture log(6);
    ASSERT_EQ(exit_status_of([&] {
                  boundarymap(1, 0.1, {10, 10, 10, 0, 0, 0}, mass, crd, 0);
              }),
              -1);
    EXPECT_NE(log.text().find("WARNING: Boundary map is too small in x direction!      2.00"
                              "      1.00"),
              std::string::npos)
        << log.text();
}

} // namespace
} // namespace kestro::emap
