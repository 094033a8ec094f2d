/*
 * Checks how damping factors are worked out from polarizabilities, and which induced-dipole
 * controls are cleared when polarisation is off. Results come back through the caller's arrays and
 * through namespace-level settings that the call changes, so each case sets those afresh first.
 */
#include "kestro/input/ewald_pol_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/ew_cntrl.h"

namespace kestro::ewald {
namespace {

TEST(Load_ewald_pol_info, DampingFactors) {
    struct Case {
        const char* name;
        std::int32_t ipol;
        double preset_constant, constant;
        std::vector<double> factors; // for polarizabilities 8, 64 and damping inputs 2, 0
    };
    const double s2 = std::sqrt(2.0);
    // A preset constant of 0 or below is replaced by the default of the ipol kind, while 0.5 is
    // kept. For the first atom, ipol 2 gives sqrt(8 / 2) = 2 and ipol 3 gives 8^(1/6) / sqrt(2) =
    // 1.
    const Case cases[] = {
        {"ipol 2: sqrt(alpha / a)", 2, -1, 0.572, {2.0, std::sqrt(64 / 0.572)}},
        {"ipol 3: alpha^(1/6) / sqrt(a)", 3, 0, 2.089, {1.0, 2.0 / std::sqrt(2.089)}},
        {"ipol 4: alpha^(1/6) sqrt(a)", 4, -1, 1.662, {s2 * s2, 2.0 * std::sqrt(1.662)}},
        {"a positive constant is kept", 2, 0.5, 0.5, {2.0, std::sqrt(64 / 0.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ewcntrl.polarizable = c.ipol;
        inddipi.indmeth = 3;
        inddipr.damping_default = c.preset_constant;
        const std::vector<double> pol = {8, 64};
        std::vector<double> damp = {2, 0}, factor(2);
        load_ewald_pol_info(c.ipol, pol, factor, damp, 2);
        EXPECT_EQ(inddipr.damping_default, c.constant);
        // A damping input of 0 means the shared constant, which is written back into the array.
        EXPECT_EQ(damp, (std::vector<double>{2, c.constant}));
        EXPECT_NEAR(factor[0], c.factors[0], 1e-14);
        EXPECT_NEAR(factor[1], c.factors[1], 1e-14);
        EXPECT_EQ(inddipi.indmeth, 3);
    }
}

TEST(Load_ewald_pol_info, WithoutPolarisation) {
    ewcntrl.polarizable = 0;
    inddipi.indmeth = 3;
    inddipi.irstdip = 1;
    inddipr.damping_default = -1;
    load_ewald_pol_info(0, {}, {}, {}, 5);
    EXPECT_EQ(inddipi.indmeth, 0);
    EXPECT_EQ(inddipi.irstdip, 0);
    EXPECT_EQ(inddipr.damping_default, -1);

    // ipol 1: the dipole controls stay and nothing per atom is touched.
    ewcntrl.polarizable = 1;
    inddipi.indmeth = 3;
    load_ewald_pol_info(1, {}, {}, {}, 5);
    EXPECT_EQ(inddipi.indmeth, 3);
    EXPECT_EQ(inddipr.damping_default, -1);
}

} // namespace
} // namespace kestro::ewald
