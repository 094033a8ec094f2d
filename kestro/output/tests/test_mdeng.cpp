// The energy file: the header on the first call of a run and after the reset, the records and
// their exponent form.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kestro/output/mdeng.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::Unit_capture;
using testing::lines_of;

std::string name16(const std::string& n) {
    return n + std::string(16 - n.size(), ' ');
}

class EnergyFile : public ::testing::Test {
protected:
    void SetUp() override {
        mdeng_reset();
        for (int k = 1; k <= state::State_rec::count; ++k)
            ener(k) = 1.0;
    }
    std::vector<std::string> write(int ntp = 0, int csurften = 0) {
        Unit_capture file(15);
        mdeng(15, 250, 0.5, ener, onefac, ntp, csurften);
        return lines_of(file.text());
    }
    state::State_rec ener;
    std::array<double, 3> onefac{2.0, 3.0, 4.0};
};

TEST_F(EnergyFile, HeaderOnFirstCallAndAfterReset) {
    auto l = write();
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l[0], "L0  " + name16("Nsteps") + " " + name16("time(ps)") + " " + name16("Etot") +
                        " " + name16("EKinetic"));
    EXPECT_EQ(l[9], "L9  " + name16("AV_permMoment") + " " + name16("AV_indMoment") + " " +
                        name16("AV_totMoment") + " " + name16("Density") + " " +
                        name16("dV/dlambda"));
    EXPECT_EQ(l[10].substr(0, 3), "L0 ");
    EXPECT_EQ(write().size(), 10u); // no header on the second call
    mdeng_reset();
    EXPECT_EQ(write().size(), 20u);
}

TEST_F(EnergyFile, RecordLayoutAndExponentForm) {
    ener(1) = -12.3456789;   // Etot
    ener(2) = 1.23456789e99; // EKinetic: a three-digit exponent
    ener(17) = 5.0;          // a virial component, written only with ntp >= 1
    auto l = write();
    EXPECT_EQ(l[10], "L0      250  0.5000000000E+00  -.1234567890E+02  0.1234567890+100");
    // Temperature: EKinetic times onefac(1); solute and solvent by their own factors.
    EXPECT_EQ(l[11], "L1 0.2469135780+100  0.3000000000E+01  0.4000000000E+01  "
                     "0.1000000000E+01  ");
    EXPECT_EQ(l[15], "L5 0.1000000000E+01  0.0000000000E+00  0.0000000000E+00  "
                     "0.0000000000E+00  ");
    EXPECT_EQ(l[19].size(), 3u + 5 * 18);
    l = write(1);
    EXPECT_EQ(l[5], "L5 0.1000000000E+01  0.5000000000E+01  0.1000000000E+01  "
                    "0.1000000000E+01  ");
}

TEST_F(EnergyFile, SurfaceTensionRecordOnlyWithCsurften) {
    auto l = write(0, 0);
    EXPECT_EQ(l.size(), 20u);
    for (const auto& line : l)
        EXPECT_NE(line.substr(0, 3), "L10");
    mdeng_reset();
    ener(63) = 42.0;
    l = write(0, 1);
    ASSERT_EQ(l.size(), 22u);
    EXPECT_EQ(l[10], "L10  " + name16("surften"));
    EXPECT_EQ(l[21], "L10 0.4200000000E+02  ");
}

} // namespace
} // namespace kestro
