// NOESY volume restraints on the gas-phase dipeptide through the engine program: the run reads
// the volumes, reports the penalty in its restraint summary and copies the volume analysis into
// the run log; on the option-file road in this process the total force equals central
// differences of the total energy.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// Peaks among the dipeptide's protons: the amide H (8), HA (10), the ALA methyl by its HB3
// (14), the C-terminal amide H (18) and an N-terminal methyl proton (2); two mixing times, one
// below the default switch (tausw 0.1: two-spin volumes) and one above (matrix exponential).
const std::string noesy_input =
    "# dipeptide volumes\n"
    " &noeexp npeak=4,3, emix=0.08,0.15,\n"
    "  ihp(1,1)=8, jhp(1,1)=10, aexp(1,1)=0.004, arange(1,1)=0.0005,\n"
    "  ihp(1,2)=10, jhp(1,2)=14, aexp(1,2)=0.010,\n"
    "  ihp(1,3)=8, jhp(1,3)=18, aexp(1,3)=0.002,\n"
    "  ihp(1,4)=14, jhp(1,4)=14, aexp(1,4)=0.8,\n"
    "  ihp(2,1)=2, jhp(2,1)=8, aexp(2,1)=0.001,\n"
    "  ihp(2,2)=18, jhp(2,2)=10, aexp(2,2)=0.003,\n"
    "  ihp(2,3)=8, jhp(2,3)=14, aexp(2,3)=0.006,\n"
    "  peakid=1,2,3,4, taurot=1.5, omega=600.0 /\n"
    "protons\nRES 1 3\nEND\nEND\n";

const std::string cntrl = "imin=1, maxcyc=1, ntpr=1, igb=6, cut=999.0, ntb=0, nmropt=2";
const std::string after = " &wt type='END' /\nNOESY=noe.in\nLISTOUT=POUT\n";

double value_after(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label);
    if (at == std::string::npos)
        return NAN;
    return std::stod(log.substr(at + label.size()));
}

class Noesy_runs : public Engine_runs {};

TEST_F(Noesy_runs, TheRunReportsThePenaltyAndCopiesTheVolumeAnalysis) {
    std::ofstream("noe.in") << noesy_input;
    const Run r = run("ala2_gas", cntrl, "min", "", after);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find(" Noesy volumes will be read from file: noe.in\n"), std::string::npos);
    EXPECT_NE(r.log.find(" # dipeptide volumes\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" Read     5 mixing times with     7 total peaks."), std::string::npos);
    const double reported = value_after(r.log, "               : Noesy=");
    ASSERT_TRUE(std::isfinite(reported)) << r.log;
    EXPECT_GT(reported, 0.0);
    // The final analysis copies the volume report.
    const std::size_t analysis = r.log.find(" NOESY Volume analysis:");
    ASSERT_NE(analysis, std::string::npos) << r.log;
    const std::string tail = r.log.substr(analysis);
    EXPECT_NE(tail.find(" Wnoesy =    1.000"), std::string::npos) << tail;
    EXPECT_NE(tail.find("noe:   1  1"), std::string::npos) << tail;
    EXPECT_NE(tail.find("Total NOESY penalty:"), std::string::npos) << tail;
    EXPECT_NE(tail.find("Full  Correlation: =     6"), std::string::npos) << tail;

    // The same input on the in-process road: the term's energy at the start coordinates is the
    // value the summary printed.
    kestro_api::release_system();
    std::string log;
    ASSERT_EQ(set_up_program(" &cntrl\n  " + cntrl + "\n /\n" + after, log), -1) << log;
    const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom);
    evaluate_program_system(x, true);
    EXPECT_NEAR(restraints::wremar.noe, reported, 5e-4);
}

class Noesy_road : public ::testing::Test {
protected:
    void TearDown() override {
        for (const int unit : {5, 6, 7, 8, 35, 81})
            if (units::is_open(unit))
                units::close(unit);
        kestro_api::release_system();
        process_env::reset();
    }
    Scratch_folder scratch_{"noesy_road"};
};

TEST_F(Noesy_road, ForcesEqualCentralDifferencesOfTheTotalEnergy) {
    std::ofstream("noe.in") << noesy_input;
    std::string log;
    ASSERT_EQ(set_up_program(" &cntrl\n  " + cntrl + "\n /\n" + after, log), -1) << log;
    const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom);
    const Evaluation e = evaluate_program_system(x, true);
    ASSERT_GT(restraints::wremar.noe, 0.01);
    expect_central_differences(x, e.f);
}

} // namespace
