// Degree-of-freedom counts: constraints, belly runs, half constraints across the boundary and
// the QM/MM refusal of ntc = 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/md/degcnt.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/tests/unit_capture.h"

namespace {

bool les_build() {
    return kestro_build_is_les() != 0;
}

using Ivec = std::vector<std::int32_t>;

// Six atoms; bonds with hydrogen 1-2, 3-4 (across a boundary of 3), 5-6; without: 2-3, 4-5.
struct Bonds {
    Ivec ibh{0, 6, 12}, jbh{3, 9, 15}, iba{3, 9}, jba{6, 12};
};

void count(int ibelly, const Ivec& belly, int boundary, int ntc, double& p, double& s,
           const Ivec& cnum = {}, double temp0les = -1.0) {
    const Bonds b;
    kestro::degcnt(ibelly, 6, belly.data(), boundary, 3, 2, 0, b.ibh.data(), b.jbh.data(),
                   b.iba.data(), b.jba.data(), nullptr, nullptr, ntc, nullptr, 0, 0, 0, nullptr, p,
                   s, cnum.empty() ? nullptr : cnum.data(), temp0les);
}

TEST(Degcnt, Counts) {
    struct Case {
        std::string name;
        int ibelly;
        Ivec belly;
        int boundary, ntc;
        double rndfp, rndfs;
    };
    const Ivec all(6, 1);
    const Case cases[] = {
        {"ntc 1", 0, all, 3, 1, 9, 9},
        {"ntc 2: half a constraint each side", 0, all, 3, 2, 9 - 1.5, 9 - 1.5},
        {"ntc 3", 0, all, 3, 3, 9 - 2.5, 9 - 2.5},
        {"boundary at N", 0, all, 6, 3, 18 - 5, 0},
        {"boundary 0", 0, all, 0, 2, 0, 18 - 3},
        {"belly, ntc 1", 1, {1, 0, 1, 1, 0, 0}, 3, 1, 6, 3},
        // Atoms 5, 6 frozen: bond 5-6 removes nothing, 4-5 (one moving atom) still one.
        {"belly, ntc 3", 1, {1, 1, 1, 1, 0, 0}, 3, 3, 9 - 2.5, 3 - 1.5},
        {"belly with nothing moving", 1, Ivec(6, 0), 3, 3, 0, 0},
    };
    for (const Case& c : cases) {
        double p = -1, s = -1;
        count(c.ibelly, c.belly, c.boundary, c.ntc, p, s);
        EXPECT_EQ(p, c.rndfp) << c.name;
        EXPECT_EQ(s, c.rndfs) << c.name;
    }
}

// A separate LES bath (temp0les >= 0, 0 included) splits by copy number: atoms 1 and 4 are
// copies, so bonds 1-2, 3-4 and 4-5 cross the regions and count half to each. The two results
// always sum to what the boundary split gives; without the bath, and always in the standard
// build, they are the boundary split's.
TEST(Degcnt, LesBathSplitsByCopyNumber) {
    const Ivec cnum{1, 0, 0, 2, 0, 0};
    struct Case {
        std::string name;
        int ibelly;
        Ivec belly;
        int ntc;
        double plain, copies;
    };
    const Ivec all(6, 1), moving{1, 1, 1, 1, 0, 0};
    const Case cases[] = {
        {"ntc 1", 0, all, 1, 12, 6},
        {"ntc 2", 0, all, 2, 12 - 2, 6 - 1},
        {"ntc 3", 0, all, 3, 12 - 3.5, 6 - 1.5},
        {"belly, ntc 1", 1, moving, 1, 6, 6},
        {"belly, ntc 2", 1, moving, 2, 6 - 1, 6 - 1},
        // Bond 5-6 has no moving atom; 4-5 one.
        {"belly, ntc 3", 1, moving, 3, 6 - 2.5, 6 - 1.5},
    };
    for (const Case& c : cases)
        for (const double temp0les : {-1.0, 0.0, 300.0}) {
            SCOPED_TRACE(c.name + ", temp0les " + std::to_string(temp0les));
            double bp = -1, bs = -1, p = -1, s = -1;
            count(c.ibelly, c.belly, 3, c.ntc, bp, bs);
            count(c.ibelly, c.belly, 3, c.ntc, p, s, cnum, temp0les);
            EXPECT_EQ(p + s, bp + bs);
            if (les_build() && temp0les >= 0) {
                EXPECT_EQ(p, c.plain);
                EXPECT_EQ(s, c.copies);
            } else {
                EXPECT_EQ(p, bp);
                EXPECT_EQ(s, bs);
            }
        }
    // No copies: the second region is empty.
    double p = -1, s = -1;
    count(0, Ivec(6, 1), 3, 3, p, s, Ivec(6, 0), 0.0);
    EXPECT_EQ(s, les_build() ? 0.0 : 18.0 - 9 - 2.5);
}

TEST(Degcnt, AllBondsConstrainedIsRefusedWithQmmm) {
    kestro::qmmm_module::qmmm_nml.ifqnt = 1;
    double p = 0, s = 0;
    count(0, Ivec(6, 1), 3, 2, p, s);
    EXPECT_EQ(p, 7.5);
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { count(0, Ivec(6, 1), 3, 3, p, s); }), 1);
    EXPECT_EQ(log.text(), " KESTRO BOMB in subroutine degcnt\n"
                          " NTC=3 Invalid with ifqnt>0\n"
                          " Only NTC=1 or NTC=2 is available with QMMM runs.\n");
    kestro::qmmm_module::qmmm_nml.ifqnt = 0;
}

} // namespace
