/*
 * Checks that kestro::cell_fault answers with an empty string for a cell it takes and with a
 * reason for one it refuses. One test keeps the lengths fixed, varies the angles and holds each
 * verdict against a volume worked out here from cell vectors. The other breaks one length or angle
 * at a time and reads the reason given.
 */
#include "lib/cell_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace {

// Volume over a b c from the cell vectors built as the engine lays them (a along x, b in the xy
// plane), independent of the rule's closed form.
double relative_volume(double alpha, double beta, double gamma) {
    const double d = std::acos(-1.0) / 180.0;
    const double ca = std::cos(alpha * d), cb = std::cos(beta * d), cg = std::cos(gamma * d);
    const double sg = std::sin(gamma * d);
    const std::array<double, 3> va{1, 0, 0}, vb{cg, sg, 0};
    // From b.c = cos(alpha): cg * cx + sg * cy = ca. It divides by sin(gamma), so gamma must not
    // be 0.
    const double cx = cb, cy = (ca - cb * cg) / sg;
    // Three angles of 120 give cx = -0.5 and cy = -0.866, so the root is of about zero; the clamp
    // keeps rounding below zero from making it NaN.
    const std::array<double, 3> vc{cx, cy, std::sqrt(std::max(0.0, 1 - cx * cx - cy * cy))};
    return va[0] * (vb[1] * vc[2] - vb[2] * vc[1]) - va[1] * (vb[0] * vc[2] - vb[2] * vc[0]) +
           va[2] * (vb[0] * vc[1] - vb[1] * vc[0]);
}

TEST(CellFault, CellsOfAtomsAreTakenAndFlatOnesRefused) {
    struct Case {
        const char* name;
        double alpha, beta, gamma;
        bool taken;
    };
    const Case cases[] = {
        {"rectangular", 90, 90, 90, true},
        {"truncated octahedron", 109.4712190, 109.4712190, 109.4712190, true},
        {"monoclinic", 90, 104.2, 90, true},
        {"hexagonal", 90, 90, 120, true},
        {"rhombic dodecahedron", 60, 90, 60, true},
        {"triclinic", 70, 80, 100, true},
        {"three angles of 120", 120, 120, 120, false},
        // Volumes of a few 1e-9 of a b c: the analysis library's box cannot be built for them.
        {"an angle 1e-6 degrees short of 180", 179.999999, 90, 90, false},
        {"an angle of 1e-6 degrees", 1e-6, 90, 90, false},
        {"three angles 1e-9 degrees short of 120", 120 - 1e-9, 120 - 1e-9, 120 - 1e-9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = kestro::cell_fault(20, 1e3, 20, c.alpha, c.beta, c.gamma);
        EXPECT_EQ(why.empty(), c.taken) << why;
        // The table's own verdicts are checked too: the last row comes to about 8e-6, just under
        // the limit.
        EXPECT_EQ(relative_volume(c.alpha, c.beta, c.gamma) >= 1e-5, c.taken);
        if (!c.taken)
            EXPECT_NE(why.find("its angles give it no volume"), std::string::npos) << why;
    }
}

TEST(CellFault, LengthsAndAnglesOutOfRange) {
    const double nan = std::nan("");
    // One fault per row. NaN needs its own rows because every ordered comparison with it is false.
    const std::array<std::array<double, 6>, 7> refused{{{0.5, 20, 20, 90, 90, 90},
                                                        {20, 2e8, 20, 90, 90, 90},
                                                        {20, 20, nan, 90, 90, 90},
                                                        {20, 20, 20, 0, 90, 90},
                                                        {20, 20, 20, 90, 180, 90},
                                                        {20, 20, 20, 90, 90, nan},
                                                        {20, 20, 20, 90, 90, -90}}};
    for (const auto& b : refused)
        EXPECT_NE(
            kestro::cell_fault(b[0], b[1], b[2], b[3], b[4], b[5]).find("is no periodic cell"),
            std::string::npos);
    // Both ends of the length range, 1 and 1e8, are themselves accepted.
    EXPECT_EQ(kestro::cell_fault(1, 1e8, 1, 90, 90, 90), "");
}

} // namespace
