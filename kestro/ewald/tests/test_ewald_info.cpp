// Ewald option defaults, box copy and pair-list cut-offs of load_ewald_info.
#include <gtest/gtest.h>

#include <string>

#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_cntrl.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

void cell(double a, double b, double c, double alpha, double beta, double gamma) {
    auto& uc = ewald::unitcell;
    uc.a = a;
    uc.b = b;
    uc.c = c;
    uc.alpha = alpha;
    uc.beta = beta;
    uc.gamma = gamma;
}

struct Case {
    const char* name;
    int ntb, igb, imin;
    double fswitch;
    // expected
    int periodic, eedmeth, vdwmeth, netfrc, nbflag;
    double box_a, cutlist, filter_cut;
};

TEST(LoadEwaldInfo, DefaultsBoxAndCutoffs) {
    const Case cases[] = {
        {"periodic MD", 1, 0, 0, -1.0, 1, 1, 1, 1, 1, 30.0, 10.0, 8.0},
        {"periodic MD with force switch", 1, 0, 0, 6.0, 1, 1, 0, 1, 1, 30.0, 10.0, 8.0},
        {"periodic minimisation", 1, 0, 1, -1.0, 1, 1, 1, 0, 1, 30.0, 10.0, 8.0},
        {"gas-phase Ewald-style minimisation: no skin", 0, 0, 1, -1.0, 0, 4, 1, 0, 0, 90.0, 8.0,
         static_cast<double>(1.4f) * 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cell(30.0, 40.0, 50.0, 90.0, 90.0, 90.0);
        boxi.ntb = c.ntb;
        mdi.igb = c.igb;
        mdi.ipb = 0;
        mdi.imin = c.imin;
        mdr.fswitch = c.fswitch;
        boxr.cut = 8.0;
        ewald::ewcntrl.vdwmeth = 7;
        ewald::ewcntrl.ew_type = 1;
        ewald::load_ewald_info(0, 0);
        EXPECT_EQ(ewald::ewcntrl.periodic, c.periodic);
        EXPECT_EQ(ewald::ewcntrl.use_pme, c.periodic);
        EXPECT_EQ(ewald::eedctab.eedmeth, c.eedmeth);
        EXPECT_EQ(ewald::ewcntrl.ew_type, 0);
        EXPECT_EQ(ewald::ewcntrl.vdwmeth, c.vdwmeth);
        EXPECT_EQ(ewald::ewcntrl.netfrc, c.netfrc);
        EXPECT_EQ(ewald::ew_upd.nbflag, c.nbflag);
        EXPECT_EQ(boxr.box[0], c.box_a);
        EXPECT_EQ(ewald::unitcell.cutoffnb, 8.0);
        EXPECT_EQ(ewald::unitcell.cutlist, c.cutlist);
        EXPECT_EQ(ewald::unitcell.filter_cut, c.filter_cut);
        EXPECT_EQ(ewald::pme_size.order, 4);
        EXPECT_EQ(ewald::eedctab.ee_type, 1);
    }
}

TEST(LoadEwaldInfo, NonIsotropicScalingNeedsRightAngles) {
    boxi.ntb = 2;
    mdi.igb = mdi.ipb = mdi.imin = 0;
    boxr.cut = 8.0;
    cell(30.0, 30.0, 30.0, 109.4712206, 109.4712206, 109.4712206);
    ewald::load_ewald_info(1, 0);  // isotropic scaling: no check
    ewald::load_ewald_info(2, -1); // constant surface tension below 0 passes
    Mexit_guard guard;
    testing::internal::CaptureStdout();
    int status = 0;
    try {
        ewald::load_ewald_info(2, 0);
    } catch (const Fatal_exit& e) {
        status = e.status;
    }
    units::flush(6);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Cannot do non-isotropic scaling unless orthorhombic"), std::string::npos)
        << out;
}

} // namespace
