// The constant-pressure path-integral start: the barostat mass, the chain's masses at the ring
// frequency, its velocities drawn in link order and the forces of links 2 to 9.
#include <gtest/gtest.h>

#include <cmath>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/pimd_cnst_press.h"
#include "kestro/sampling/pimd.h"
#include "lib/random.h"

namespace {

using namespace kestro;
namespace nh = nose_hoover_module;

TEST(PimdConstantPressure, BarostatAndItsChain) {
    memory_module::memory.natom = 10;
    pimd_vars::nbead = 4;
    run_options::mdr.temp0 = 300.0;
    const double kt = pimd_boltzmann * 300.0, w = 2.0 * kt / pimd_hbar, q = kt / (w * w);
    nh::thermo_lnv = {};
    nh::thermo_lnv.f(1) = 0.25;
    random::vxrset(5);
    double g[9];
    for (double& x : g)
        random::gauss(0.0, 1.0, x);
    random::vxrset(5);
    double ekin = 0;
    full_setup_cnst_press_pimd(ekin, 20.455);
    EXPECT_DOUBLE_EQ(ekin, 10 * kt);
    EXPECT_DOUBLE_EQ(nh::c2_lnv, 1.1);
    EXPECT_DOUBLE_EQ(nh::mass_lnv, 33 * kt * 20.455 * 20.455);
    const auto& t = nh::thermo_lnv;
    EXPECT_EQ(t.f(1), 0.25);
    for (int k = 1; k <= 9; ++k) {
        EXPECT_DOUBLE_EQ(t.q(k), q);
        EXPECT_NEAR(t.v(k), g[k - 1] * std::sqrt(kt / q), 1e-12 * std::sqrt(kt / q));
        if (k > 1)
            EXPECT_DOUBLE_EQ(t.f(k), (q * t.v(k - 1) * t.v(k - 1) - kt) / q);
    }
    pimd_vars::nbead = 1;
}

} // namespace
