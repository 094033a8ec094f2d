// QM/MM on the engine program's road: the capped dipeptide with its alanine residue as an MNDO
// region, the QM/MM options read from the option file's qmmm group with the QM-MM exchange-
// repulsion and dispersion term on. Every force equals central differences of the total energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

class Qmmm_option_file : public ::testing::Test {
protected:
    void TearDown() override {
        for (const int unit : {5, 6, 7, 8})
            if (units::is_open(unit))
                units::close(unit);
        kestro_api::release_system();
        process_env::reset();
    }

    int set_up(const std::string& options, std::string& log) {
        return kestro::testing::set_up_program(options, log);
    }
    kestro::testing::Evaluation evaluate(std::vector<double> x) {
        return kestro::testing::evaluate_program_system(std::move(x));
    }

    kestro::testing::Scratch_folder scratch_{"qmmm_option_file"};
};

TEST_F(Qmmm_option_file, OpnqForcesEqualDifferencesOfTheTotalEnergy) {
    std::string log;
    ASSERT_EQ(set_up(" &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, igb = 6, cut = 999.0, ifqnt = 1,\n"
                     " /\n"
                     " &qmmm\n  qmmask = ':2', qm_theory = 'MNDO', qmcut = 8.0, qxd = .true.,\n"
                     "  scfconv = 1.0e-10, tight_p_conv = 1, verbosity = 0,\n /\n",
                     log),
              -1)
        << log;
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, 10);
    ASSERT_EQ(s.nlink, 2);
    const std::int32_t natom = mm::memory.natom;
    const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
    const kestro::testing::Evaluation e = evaluate(x);
    // The term is on and acts, switched from 4.8 to 6.4 A, on the QM-MM pairs that the force
    // field does not exclude from its nonbonded sum (the cut bonds' partners stay out).
    const auto& o = qmmm_module::qmmm_opnq;
    EXPECT_EQ(o.useopnq, 1);
    EXPECT_DOUBLE_EQ(o.switch_lo, 0.6000000238418579 * 8.0);
    EXPECT_DOUBLE_EQ(o.switch_hi, 0.800000011920929 * 8.0);
    EXPECT_GT(std::abs(o.opnq_energy * 23.061), 0.1);
    EXPECT_GT(std::abs(o.opnq_vdw_correction * 23.061), 0.1);
    const double h = 1e-4;
    double worst = 0, net[3] = {0, 0, 0};
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::vector<double> p = x, m = x;
        p[k] += h;
        m[k] -= h;
        const double fd = -(evaluate(p).total - evaluate(m).total) / (2 * h);
        worst = std::max(worst, std::abs(fd - e.f[k]));
        EXPECT_NEAR(e.f[k], fd, 1e-4) << "atom " << k / 3 + 1 << " direction " << k % 3;
        net[k % 3] += e.f[k];
    }
    RecordProperty("largest_force_difference", std::to_string(worst));
    for (double v : net)
        EXPECT_NEAR(v, 0.0, 1e-6);
}

} // namespace
