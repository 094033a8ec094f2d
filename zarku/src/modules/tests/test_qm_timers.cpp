#include "zarku/src/modules/qm_timers.h"

#include <gtest/gtest.h>

#include <string>

#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/files_timing.h"

namespace zarku::zarku_timer_module {
namespace {

namespace method = zarku_method_module;

// A job of 10 s with the phase times below; flags of the job card as given.
std::string report(const method::Zarku_method_type& card) {
    method::zarku_method = card;
    timer_begin = {};
    timer_end = {};
    timer_cumer = {};
    timer_begin.t_total = 100.0;
    timer_end.t_total = 110.0;
    timer_cumer.t_ini_guess = 1.0;
    timer_cumer.t_scf = 5.0;
    timer_cumer.t_op = 4.0;
    timer_cumer.t_1e = 1.5;
    timer_cumer.t_2e = 2.0;
    timer_cumer.t_exc = 1.25;
    timer_cumer.t_diis = 0.5;
    timer_cumer.t_diag = 0.25;
    timer_cumer.t_grid_points = 0.1;
    timer_cumer.t_grid_weights = 0.2;
    timer_cumer.t_grid_octree = 0.3;
    timer_cumer.t_grid_screening = 0.4;
    timer_cumer.t_grid_pack = 0.5;
    timer_cumer.t_grad = 3.0;
    timer_cumer.t_1e_grad = 0.75;
    timer_cumer.t_2e_grad = 1.0;
    timer_cumer.t_exc_grad = 0.5;
    timer_cumer.t_mp2 = 2.5;
    timer_cumer.t_disp = 0.05;
    zarku::testing::Captured_unit out(2021, "timing");
    timer_output(2021);
    method::zarku_method = {};
    return out.text();
}

const std::string head = "\n @ Output Timing Information\n\n"
                         "------------- TIMING ---------------\n"
                         "| INITIAL GUESS TIME  =     1.000000000( 10.00%)\n";
const std::string tail = "| TOTAL TIME          =    10.000000000\n"
                         "------------------------------------\n"
                         "| Job cpu time:  0 days  0 hours  0 minutes 10.0 seconds.\n"
                         "\n @ Finish Output Timing Information\n\n";

TEST(TimingReport, EnergyOnlyHartreeFock) {
    method::Zarku_method_type hf;
    hf.hf = true;
    const std::string expected = head +
                                 "| TOTAL SCF TIME      =     5.000000000( 50.00%)\n"
                                 "|       TOTAL OP TIME      =     4.000000000( 40.00%)\n"
                                 "|             TOTAL 1e TIME      =     1.500000000( 15.00%)\n"
                                 "|             TOTAL 2e TIME      =     2.000000000( 20.00%)\n"
                                 "|       TOTAL DII TIME      =     0.500000000(  5.00%)\n"
                                 "|             TOTAL DIAG TIME    =     0.250000000(  2.50%)\n" +
                                 tail;
    EXPECT_EQ(report(hf), expected);
    EXPECT_EQ(timer_cumer.t_total, 10.0);
}

TEST(TimingReport, DftGradientJobWithDispersionAndDiskIntegrals) {
    method::Zarku_method_type dft;
    dft.dft = true;
    dft.grad = true;
    dft.disp = true;
    dft.nodirect = true;
    dft.divcon = true;
    dft.mp2 = true;
    const std::string text = report(dft);
    const std::string expected = head +
                                 "| DFT GRID OPERATIONS =     1.500000000( 15.00%)\n"
                                 "| DISPERSION CORRECTION TIME  =     0.050000000(  0.50%)\n"
                                 "| 2E EVALUATION TIME =     0.000000000(  0.00%)\n"
                                 "| TOTAL SCF TIME      =     5.000000000( 50.00%)\n"
                                 "|       TOTAL OP TIME      =     4.000000000( 40.00%)\n"
                                 "|             TOTAL 1e TIME      =     1.500000000( 15.00%)\n"
                                 "|             TOTAL 2e TIME      =     2.000000000( 20.00%)\n"
                                 "|             TOTAL EXC TIME     =     1.250000000( 12.50%)\n"
                                 "|       TOTAL DII TIME      =     0.500000000(  5.00%)\n"
                                 "|             TOTAL DC DIAG TIME =     0.250000000(  2.50%)\n"
                                 "| TOTAL GRADIENT TIME      =     3.000000000( 30.00%)\n"
                                 "|       TOTAL 1e GRADIENT TIME      =     0.750000000( 7.50%)\n"
                                 "|       TOTAL 2e GRADIENT TIME      =     1.000000000(10.00%)\n"
                                 "|       TOTAL EXC GRADIENT TIME     =     0.500000000(  5.00%)\n"
                                 "| TOTAL MP2 TIME     =     2.500000000( 25.00%)\n" +
                                 tail;
    EXPECT_EQ(text, expected);
}

TEST(TimingReport, OnlyTheMasterWrites) {
    zarku_mpi_module::master = false;
    const std::string text = report({});
    zarku_mpi_module::master = true;
    EXPECT_EQ(text, "");
    EXPECT_EQ(timer_cumer.t_total, 10.0);
}

TEST(TimingReport, UnstartedJobClockGivesNoShare) {
    method::zarku_method = {};
    timer_begin = {};
    timer_end = {};
    timer_cumer = {};
    timer_cumer.t_scf = 1.0;
    zarku::testing::Captured_unit out(2021, "zero");
    timer_output(2021);
    EXPECT_NE(out.text().find("| TOTAL SCF TIME      =     1.000000000(  0.00%)\n"),
              std::string::npos);
}

// The phase protocol: each end adds its own begin-to-end time; nested phases keep their pairs.
TEST(TimerPhases, EndAddsTheStampDifference) {
    init_ref_time();
    timer_cumer = {};
    begin_phase(&Timer_phases::t_scf);
    begin_phase(&Timer_phases::t_1e);
    end_phase(&Timer_phases::t_1e);
    const double first_1e = timer_end.t_1e - timer_begin.t_1e;
    end_phase(&Timer_phases::t_scf);
    EXPECT_EQ(timer_cumer.t_1e, first_1e);
    EXPECT_EQ(timer_cumer.t_scf, timer_end.t_scf - timer_begin.t_scf);
    EXPECT_GE(timer_cumer.t_scf, timer_cumer.t_1e);
    begin_phase(&Timer_phases::t_1e);
    end_phase(&Timer_phases::t_1e);
    EXPECT_EQ(timer_cumer.t_1e, first_1e + (timer_end.t_1e - timer_begin.t_1e));
    EXPECT_EQ(timer_cumer.t_2e, 0.0);
}

} // namespace
} // namespace zarku::zarku_timer_module
