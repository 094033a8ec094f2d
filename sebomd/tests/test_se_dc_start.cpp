// Divide and conquer from the atomic guess on a solvated peptide, where its first undamped
// iterations ran away while the whole-system SCF converged: it converges at the default buffer
// on the whole system's heat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;

class Se_dc_start : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

// Villin residues 1-6 (charged N terminus, Asp 3, Glu 4, Asp 5: net -2) in the waters of the
// large box within 3.5 Å of it: 200 atoms, 36 waters.
Se_system solvated_piece() {
    return sebomd::testing::with_water_shell(sebomd::testing::villin_fragment({1, 2, 3, 4, 5, 6}),
                                             3.5);
}

TEST_F(Se_dc_start, SolvatedPeptideConvergesFromTheAtomicGuess) {
    const Se_system s = solvated_piece();
    ASSERT_EQ(s.atnum.size(), 200u);
    ASSERT_EQ(s.res_first.size() - 1, 6u + 36u);
    for (const char* hamiltonian : {"PM3", "AM1"}) {
        SCOPED_TRACE(hamiltonian);
        Scf_options o;
        o.hamiltonian = hamiltonian;
        o.charge = -2;
        o.diag_routine = 3;
        o.dpmax = 1e-7; // the option's default
        std::int32_t ierror = -1;
        std::string log;
        ASSERT_TRUE(scf_setup(s, o));
        const double whole = scf_heat(&ierror, &log);
        ASSERT_EQ(ierror, 0) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        // One residue a core at the default 6 Å buffer.
        o.method = 2;
        ASSERT_TRUE(scf_setup(s, o));
        const double dc = scf_heat(&ierror, &log);
        ASSERT_EQ(ierror, 0) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_LT(se_timings.ndiag, 100);
        // Within the error of divide and conquer in water at this buffer, 1.7 cal/mol a water.
        EXPECT_NEAR(dc, whole, 36 * 1.7e-3);
    }
}

} // namespace
