// Adaptive buffered-force QM/MM dynamics through the engine program: the solvated dipeptide in
// vacuum electrostatics (all pairs), MNDO. Each step evaluates the extended system and then the
// core system and moves the atoms with the combined forces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/md/force.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"

namespace kestro {
namespace {

using namespace kestro::testing;
namespace mm = memory_module;
namespace abf = abfqmmm_module;

class Abfqmmm_md : public Engine_runs {
protected:
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
        abf::abfqmmm_param = {};
    }
};

const std::string md = "imin = 0, ntb = 0, igb = 0, cut = 99.0, ntc = 1, ntf = 1, dt = 0.001, "
                       "tempi = 300.0, ig = 2718, nscm = 0, ifqnt = 1, ";

std::string qmmm_group(const std::string& keys) {
    return " &qmmm\n  qm_theory = 'MNDO', scfconv = 1.0e-10, tight_p_conv = 1, qm_ewald = 0,\n  " +
           keys + "\n /\n";
}

std::vector<double> positions() {
    return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
}

// Without quantum and buffer radii the combined force is the extended system's: the run follows
// plain QM/MM dynamics whose QM region is the extended one (the alanine core with the two caps
// as user quantum atoms), although every step also evaluates the core system alone.
TEST_F(Abfqmmm_md, WithoutRadiiTheRunIsThatOfTheExtendedRegion) {
    const std::string options = md + "nstlim = 20, ntpr = 20";
    const Run plain = run("ala2_water", options, "plain", "", qmmm_group("qmmask = ':1-3'"));
    ASSERT_EQ(plain.status, 0) << plain.log;
    const std::vector<double> expected = positions();
    const Run adaptive =
        run("ala2_water", options, "adaptive", "",
            qmmm_group("abfqmmm = 1, fix_atom_list = 1, coremask = ':2', qmmask = ':1,3'"));
    ASSERT_EQ(adaptive.status, 0) << adaptive.log;
    EXPECT_EQ(abf::abfqmmm_param.ncore, 10);
    EXPECT_EQ(abf::abfqmmm_param.nqm, 22);
    EXPECT_EQ(abf::abfqmmm_param.qmstep, 21);
    const std::vector<double> x = positions();
    ASSERT_EQ(x.size(), expected.size());
    double worst = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::abs(x[k] - expected[k]));
    RecordProperty("largest_position_difference", std::to_string(worst));
    EXPECT_LT(worst, 1e-6);
    // The reports of steps 0 and 20 (an adaptive run prints no averages over its calls).
    EXPECT_EQ(count(adaptive.log, " NSTEP ="), 2) << adaptive.log;
}

} // namespace
} // namespace kestro
