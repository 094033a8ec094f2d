// Surface-area rows of the implicit-solvent set-up: the LCPO row of each element, type and bond
// count, the notice lines of the default rows, and the icosahedral radii.
#include "kestro/input/gb_sa_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace gp = gb_sa_params;
using Row = std::array<double, 5>;

// Putting the five values in one array lets a single comparison cover the whole row, and a failure
// prints all of them.
Row as_array(const gp::Lcpo_row& r) {
    return {r.radius, r.p1, r.p2, r.p3, r.p4};
}

TEST(GbSaParams, LcpoRowsAndTheirNotices) {
    // The radius is written as a sum because the rows are compared exactly: 1.7 + 1.4 in doubles
    // is 3.0999999999999996, not 3.1. This row is also the fallback for carbons with an unexpected
    // bond count, whatever their type.
    const Row sp3_carbon = {1.7 + 1.4, 0.77887, -0.28063, -0.0012968, 0.00039328};
    // The row of an amine nitrogen with one heavy neighbour also serves as the nitrogen fallback,
    // for type N as well as N3.
    const Row n3 = {3.05, 0.078602, -0.29198, -0.0006537, 0.00036247};
    struct Case {
        const char* name;
        int z;
        const char* type;
        int heavy, total;
        Row row;
        std::string notice;
    };
    // Each notice prints the atom number and then the count of heavy neighbours. Its label need
    // not be the atom's own type: the CA case is reported as C. A quaternary carbon keeps its
    // radius with zero coefficients and gives no notice, so zeros there are a regular row and not
    // a fallback. The chlorine values are single-precision numbers widened to double, such as
    // 3.0999999046325684 for 3.1, and tidying them to short decimals would break the exact match.
    const Case cases[] = {
        {"sp3 carbon, two heavy neighbours",
         6,
         "CT",
         2,
         4,
         {3.0999999999999996, 0.56482, -0.19608, -0.0010219, 0.0002658},
         ""},
        {"quaternary carbon", 6, "CT", 4, 4, {3.0999999999999996, 0, 0, 0, 0}, ""},
        {"sp3 carbon without heavy neighbours", 6, "CT", 0, 4, sp3_carbon,
         " Unusual nbond for CT:           7           0  Using default carbon LCPO parameters\n"},
        {"carbonyl carbon",
         6,
         "C ",
         3,
         3,
         {3.0999999999999996, 0.070344, -0.019015, -0.000022009, 0.000016875},
         ""},
        {"sp2 carbon, one heavy neighbour", 6, "CA", 1, 3, sp3_carbon,
         " Unusual nbond for C :           7           1  Using default carbon LCPO parameters\n"},
        {"carbonyl oxygen", 8, "O ", 1, 1, {3.0, 0.68563, -0.1868, -0.00135573, 0.00023743}, ""},
        {"carboxylate oxygen", 8, "O2", 1, 1, {3.0, 0.88857, -0.33421, -0.0018683, 0.00049372}, ""},
        {"hydroxyl oxygen", 8, "OH", 1, 2, {3.0, 0.77914, -0.25262, -0.0016056, 0.00035071}, ""},
        {"ether oxygen", 8, "OS", 2, 2, {3.0, 0.49392, -0.16038, -0.00015512, 0.00016453}, ""},
        {"water oxygen",
         8,
         "OW",
         0,
         2,
         {3.0, 0.77914, -0.25262, -0.0016056, 0.00035071},
         " Unusual nbond for O:           7           0  Using default oxygen LCPO parameters\n"},
        {"amine nitrogen", 7, "N3", 1, 4, n3, ""},
        {"amine nitrogen, three heavy",
         7,
         "N3",
         3,
         4,
         {3.05, 0.051481, -0.012603, -0.00032006, 0.000024774},
         ""},
        {"amine nitrogen, no heavy", 7, "N3", 0, 4, n3,
         " Unusual nbond for N3:           7           0  Using default nitrogen LCPO "
         "parameters\n"},
        {"amide nitrogen", 7, "N ", 2, 3, {3.05, 0.41102, -0.12254, -0.000075448, 0.00011804}, ""},
        {"amide nitrogen, four heavy", 7, "N ", 4, 4, n3,
         " Unusual nbond for N:           7           4  Using default nitrogen LCPO "
         "parameters\n"},
        {"thiol sulfur", 16, "SH", 1, 2, {3.3, 0.7722, -0.26393, 0.0010629, 0.0002179}, ""},
        {"thioether sulfur", 16, "S ", 2, 2, {3.3, 0.54581, -0.19477, -0.0012873, 0.00029247}, ""},
        {"phosphate, four heavy",
         15,
         "P ",
         4,
         4,
         {3.3, 0.03873, -0.0089339, 0.0000083582, 0.0000030381},
         ""},
        {"phosphorus, two heavy",
         15,
         "P ",
         2,
         2,
         {3.3, 0.3865, -0.18249, -0.0036598, 0.0004264},
         " Unusual nbond for P:           7           2  Using default phosphorus LCPO "
         "parameters\n"},
        {"hydrogen", 1, "HC", 0, 1, {1.4, 0, 0, 0, 0}, ""},
        {"zinc by type", 30, "ZN", 0, 0, {1.4, 0, 0, 0, 0}, ""},
        {"magnesium", 12, "MG", 0, 0, {2.58, 0.49392, -0.16038, -0.00015512, 0.00016453}, ""},
        {"fluorine", 9, "F ", 1, 1, {2.87, 0.68563, -0.1868, -0.00135573, 0.00023743}, ""},
        {"chlorine",
         17,
         "CL",
         1,
         1,
         {3.0999999046325684, 0.5124499797821045, -0.1596599966287613, -0.00019781000446528196,
          0.00016392000543419272},
         "Using carbon SA parms for atom typeCL\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps an earlier notice out of the next comparison. It has
        // to exist before lcpo_row is called, since the notice is written during that call.
        testing::Unit_capture log(6);
        // The last argument is the atom number, fixed at 7 here, which is the 7 seen in the
        // expected notices.
        const gp::Lcpo_row r = gp::lcpo_row(c.z, c.type, c.heavy, c.total, 7);
        EXPECT_EQ(as_array(r), c.row) << c.name;
        // The whole text is compared, so an empty notice also proves that a regular row prints
        // nothing.
        EXPECT_EQ(log.text(), c.notice) << c.name;
    }
}

TEST(GbSaParams, IcosahedralRadii) {
    // The pairs are atomic number and radius. Values such as 3.0999999999999996 are spelled out to
    // the last digit because they are compared without a tolerance.
    const std::pair<int, double> radii[] = {{7, 2.95},
                                            {6, 3.0999999999999996},
                                            {1, 2.5999999999999996},
                                            {8, 2.9},
                                            {15, 3.2},
                                            {16, 3.2},
                                            {17, 3.0999999999999996},
                                            {9, 2.9},
                                            {35, 3.25},
                                            {20, 2.73},
                                            {11, 3.27},
                                            {30, 2.5},
                                            {12, 2.58}};
    // The result is an optional compared directly with a number. An empty one simply compares
    // unequal, so a missing element is reported as a failure and does not throw.
    for (const auto& [z, r] : radii)
        EXPECT_EQ(gp::icosa_radius(z), r) << z;
    // An element without a radius gives an empty optional and no default value, so the caller has
    // to handle it.
    EXPECT_FALSE(gp::icosa_radius(26).has_value());
    // The expected value is about 0.0759. This comparison allows four units in the last place,
    // which leaves room for a different order of multiplication inside the function.
    EXPECT_DOUBLE_EQ(gp::debye_kappa(0.1), 0.73 * std::sqrt(0.010806));
}

} // namespace
} // namespace kestro
