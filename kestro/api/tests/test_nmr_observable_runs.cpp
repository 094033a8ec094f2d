// Dipolar couplings and alignment tensors through the engine program on the gas-phase
// dipeptide: a minimisation with the molecule frozen recovers the tensor the couplings were
// computed from, and dynamics with the tensor variables conserves the total energy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/tests/restraint_fixture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// X-H and C=O bonds of the dipeptide, in every direction the molecule has.
const std::vector<std::pair<int, int>> bonds = {{2, 1},   {2, 3},   {2, 4},   {7, 8},   {9, 10},
                                                {11, 12}, {11, 13}, {11, 14}, {17, 18}, {19, 20},
                                                {19, 21}, {19, 22}, {5, 6},   {15, 16}};

// s11, s12, s22, s13, s23 of the tensor the couplings come from.
constexpr std::array<double, 5> known = {12.0, -4.5, -7.25, 3.0, 5.5};

// The coupling of bond (i, j) with the fixed distance 1 and gigj 1 under tensor s.
double coupling(const std::vector<double>& x, int i, int j, const std::array<double, 5>& s) {
    double d[3], r = 0;
    for (int k = 0; k < 3; ++k) {
        d[k] = x[3 * (i - 1) + k] - x[3 * (j - 1) + k];
        r += d[k] * d[k];
    }
    r = std::sqrt(r);
    const double c[3] = {d[0] / r, d[1] / r, d[2] / r};
    const double s11 = s[0], s12 = s[1], s22 = s[2], s13 = s[3], s23 = s[4], s33 = -s11 - s22;
    return -0.077004 * (s11 * c[0] * c[0] + s22 * c[1] * c[1] + s33 * c[2] * c[2] +
                        2 * s12 * c[0] * c[1] + 2 * s13 * c[0] * c[2] + 2 * s23 * c[1] * c[2]);
}

// The alignment input: exact couplings of `known`, a start tensor, a weight.
std::string align_input(const std::array<double, 5>& start, double weight, bool freezemol) {
    const std::vector<double> x = restraint_test::ala2().x;
    std::ostringstream s;
    s.precision(17);
    s << "# couplings of a known tensor\n &align ndip=" << bonds.size() << ",\n";
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const double d = coupling(x, bonds[k].first, bonds[k].second, known);
        s << "  id(" << k + 1 << ")=" << bonds[k].first << ", jd(" << k + 1
          << ")=" << bonds[k].second << ", dobsu(" << k + 1 << ")=" << d << ", dobsl(" << k + 1
          << ")=" << d << ", gigj(" << k + 1 << ")=1.0, dij(" << k + 1 << ")=1.0, dwt(" << k + 1
          << ")=" << weight << ",\n";
    }
    s << "  s11=" << start[0] << ", s12=" << start[1] << ", s22=" << start[2]
      << ", s13=" << start[3] << ", s23=" << start[4] << ",\n"
      << "  freezemol=" << (freezemol ? ".true." : ".false.") << " /\n";
    return s.str();
}

const std::string gas = "igb=6, cut=999.0, ntb=0, nmropt=1, iscale=5, ";

class Observable_runs : public Engine_runs {};

TEST_F(Observable_runs, AFrozenMoleculeMinimisationRecoversTheKnownTensor) {
    std::ofstream("rdc.in") << align_input({0, 0, 0, 0, 0}, 1.0e4, true);
    const std::vector<double> x0 = restraint_test::ala2().x;
    const Run r = run("ala2_gas", gas + "imin=1, maxcyc=3000, ncyc=50, drms=1.0e-7, ntpr=500",
                      "min", "", " &wt type='END' /\nDIPOLE=rdc.in\nLISTOUT=POUT\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find(" Alignment info will be read from file: rdc.in\n"), std::string::npos);
    EXPECT_NE(r.log.find("  Residual dipolar splittings:"), std::string::npos) << r.log;
    const double* s = mm::coordinate.data() + 3 * mm::memory.natom;
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(s[k], known[k], 1e-4) << k;
    for (int k = 0; k < 3 * mm::memory.natom; ++k)
        EXPECT_EQ(mm::coordinate.data()[k], x0[k]) << k; // the atoms stayed put
}

TEST_F(Observable_runs, DynamicsWithTheTensorVariablesConservesEnergy) {
    // The start tensor is off: the couplings pull on atoms and tensor alike. They fix the
    // molecule's orientation in the lab frame, so its rotation is not a free motion and is not
    // taken out (nscm 0).
    std::ofstream("rdc.in") << align_input({10.0, -3.0, -5.0, 2.0, 4.0}, 1.0, false);
    const Run r = run("ala2_gas",
                      gas + "tempi=300.0, ig=71277, imin=0, ntc=1, dt=0.0005, nstlim=20000, "
                            "nscm=0, ntpr=2000, ntwe=2",
                      "nve", "", " &wt type='END' /\nDIPOLE=rdc.in\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_GT(count(r.log, " Energy (this step): Align="), 5) << r.log;
    const Drift drift = energy_drift("nve.en", 0);
    ASSERT_GT(drift.records, 9000u);
    EXPECT_LT(std::abs(drift.per_ns), 2.0) << drift.per_ns;
    // The tensor moved.
    const double* s = mm::coordinate.data() + 3 * mm::memory.natom;
    EXPECT_NE(s[0], 10.0);
    RecordProperty("drift_kcal_per_mol_ns", std::to_string(drift.per_ns));
}

} // namespace
