#include "kestro/input/derived_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/parms.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

TEST(Molecule_masses, PerMoleculeSumsAndInverses) {
    // Two molecules of 2 and 3 atoms; then an extra point of mass 0 in the second.
    std::vector<double> massinv = {1, 2, 3, 4, 5}, mass(5), per_molecule(5, -1);
    const std::vector<std::int32_t> sizes = {2, 3};
    EXPECT_EQ(molecule_masses(sizes, massinv, mass, per_molecule), 15.0);
    EXPECT_EQ(per_molecule[0], 3.0);
    EXPECT_EQ(per_molecule[1], 12.0);
    EXPECT_EQ(mass, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(massinv, (std::vector<double>{1, 0.5, 1.0 / 3, 0.25, 0.2}));

    massinv = {1, 2, 3, 0, 5};
    EXPECT_EQ(molecule_masses(sizes, massinv, mass, per_molecule), 11.0);
    EXPECT_EQ(per_molecule[1], 8.0);
    EXPECT_EQ(massinv[3], 0.0);

    // A molecule running past the last atom stops the run instead of reading past it.
    const std::vector<std::int32_t> too_many = {2, 4};
    testing::Unit_capture log(6);
    EXPECT_EQ(
        testing::exit_status_of([&] { molecule_masses(too_many, massinv, mass, per_molecule); }),
        1);
    EXPECT_EQ(log.text(), " molecule 2 of 4 atoms runs past the last atom\n");
}

TEST(Decnvh, EquilibriumDistanceAndDepth) {
    const std::vector<double> a = {1.2, 0.0, 1.0, 2.0}, b = {1.0, 1.0, 5e-08, 0.5};
    std::vector<double> req(4, -1), depth(4, -1);
    decnvh(a, b, 4, req, depth);
    EXPECT_DOUBLE_EQ(req[0], 1.2);
    EXPECT_DOUBLE_EQ(depth[0], 0.06697959533607682 * std::pow(1 / 1.2, 5));
    // The minimum of A/r^12 - B/r^10: r = sqrt(1.2 A/B), depth there.
    const double r = std::sqrt(1.2 * 2.0 / 0.5);
    EXPECT_DOUBLE_EQ(req[3], r);
    EXPECT_NEAR(depth[3], -(2.0 / std::pow(r, 12) - 0.5 / std::pow(r, 10)), 1e-15);
    for (int i : {1, 2}) {
        EXPECT_EQ(req[i], 0.0) << i;
        EXPECT_EQ(depth[i], 0.0) << i;
    }
}

} // namespace
} // namespace kestro
