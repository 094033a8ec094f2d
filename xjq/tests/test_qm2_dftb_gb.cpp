// The generalized Born shift of SCC-DFTB: both GB potentials added to the charge shifts (the MM
// part also at zero charges), nothing added when the inner and outer dielectrics are equal, and
// a polarising solvent drawing more charge onto the atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/qm_gb.h"
#include "lib/tests/temp_files.h"
#include "xjq/qmmm_gb.h"
#include "xjq/tests/dftb_scc_region.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::Scc_setup;

const std::vector<double> water = {0.0, 0.0, 0.0, 0.96, 0.05, 0.0, -0.27, 0.91, 0.1};
const std::vector<std::int32_t> numbers = {1, 2, 3};
const std::vector<double> reff = {1.7, 1.3, 1.3}, onereff = {1 / 1.7, 1 / 1.3, 1 / 1.3};

class Dftb_gb : public testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        dftb_test::load_scc_region(Scc_setup(std::vector<int>{8, 1, 1}, water), path("slko"));
    }
    void TearDown() override {
        qmmm_module::qm_gb = {};
        qmmm_module::qmmm_nml.qmgb = 0;
        dftb_test::release_scc_region();
        Temp_dir_test::TearDown();
    }
    // The QM pair terms of the water for the dielectrics; gb_mm_pot as given.
    void solvent(double intdiel, double extdiel, std::vector<double> mm_pot) {
        auto& gb = qmmm_module::qm_gb;
        gb = {};
        qmmm_module::allocate_qmgb(3);
        qmmm_module::qmgb_set_dielectrics(gb, intdiel, extdiel, 0.0, 1e4);
        qmmm_module::qmgb_calc_qmqm_onefij(gb, {3, numbers, water}, {reff, onereff});
        gb.gb_mm_pot = std::move(mm_pot);
        qmmm_module::qmmm_nml.qmgb = 2;
    }
    std::vector<double> charges() const {
        const auto& q = qmmm_module::qm2_struct.scf_mchg;
        return {q(1), q(2), q(3)};
    }
};

TEST_F(Dftb_gb, ShiftAddsBothPotentials) {
    solvent(1.0, 78.5, {0.1, -0.2, 0.05});
    auto& shift = m::ks_struct.shift;
    for (const std::vector<double>& q :
         {std::vector<double>{0, 0, 0}, std::vector<double>{-0.6, 0.25, 0.35}}) {
        std::fill(shift.begin(), shift.end(), 0.5);
        qm2_dftb_scc::qm2_dftb_gb_shift(q);
        std::vector<double> qm(3);
        qmmm_module::qmgb_calc_qm_pot(qm, qmmm_module::qm_gb, q);
        for (int i = 0; i < 3; ++i) {
            if (q[0] == 0)
                EXPECT_EQ(qm[i], 0.0);
            EXPECT_NEAR(shift(i + 1), 0.5 + (qmmm_module::qm_gb.gb_mm_pot[i] + qm[i]) * 0.529177249,
                        1e-15)
                << i;
        }
    }
}

TEST_F(Dftb_gb, EqualDielectricsAddNothingAndSolventPolarises) {
    const double vacuum = dftb_test::scc_energy();
    const std::vector<double> q0 = charges();
    solvent(2.0, 2.0, {0, 0, 0});
    EXPECT_NEAR(dftb_test::scc_energy(), vacuum, 1e-9);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(charges()[i], q0[i], 1e-10) << i;
    solvent(1.0, 78.5, {0, 0, 0});
    dftb_test::scc_energy();
    const std::vector<double> q = charges();
    EXPECT_GT(std::abs(q[0]), std::abs(q0[0]) + 1e-4);
    EXPECT_NEAR(q[0] + q[1] + q[2], 0.0, 1e-10);
}

} // namespace
} // namespace kestro
