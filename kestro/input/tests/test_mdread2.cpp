// Second option pass, first phase: derived run settings, atom labels and the run-option report
// from its heading through the cap blocks.
#include "kestro/input/mdread2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/input/atom_labels.h"
#include "kestro/input/option_pass.h"
#include "kestro/input/second_pass.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/commandline.h"
#include "kestro/qmmm/external_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/terms/extra_pts.h"
#include "lib/process_env.h"
#include "lib/tests/case_name.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// Options as the first pass leaves them for a run that sets nothing, plus what the topology
// reader fills.
void first_pass_defaults() {
    // run_option_defaults must come first, because the steps after it derive their values from the
    // options it sets. They work on the defaults, so a test that later changes igb or cut has to
    // run the affected steps again itself.
    option_pass::run_option_defaults();
    option_pass::restart_interval();
    option_pass::couple_gb_pb();
    option_pass::periodicity_markers();
    option_pass::gb_constants();
    // These values are set by hand since no topology or title is read here. The title matters to
    // the tests that compare a whole report, because it is printed in the heading; the box and cap
    // fields start as a gas-phase system without a cap.
    mdi.ipol = 0;
    fio::title = "ala2_gas";
    boxi.ifbox = 0;
    boxi.ifcap = 0;
    boxi.natcap = 0;
}

// Outcome of one captured call. A status of -1 means that the call returned to its caller, and a
// stop gives the exit status, which is 1 in the cases tested here. The text is what was written to
// unit 6 up to that point, so it also holds the lines printed before a stop.
struct Report {
    int status = -1;
    std::string text;
};

Report report_of(const std::function<void()>& f) {
    Report r;
    // The capture has to be open before f runs and its text must be copied out before it goes out
    // of scope. Running f through exit_status_of turns a stop into a number, so the test program
    // carries on and can check both the status and the partial report.
    kestro::testing::Unit_capture log(6);
    r.status = kestro::testing::exit_status_of(f);
    r.text = log.text();
    return r;
}

// Pads on the right with blanks to n columns: "ala2_gas" has 8 characters and gets 72 more for the
// 80-column title line. The string must not be longer than n, because the unsigned subtraction
// would wrap to a huge count and the string constructor would throw.
std::string padded(const std::string& s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// The parentheses matter: with braces, 80 and '-' would be taken as a list of two characters. The
// constant also has to stand before report_head, since objects at namespace scope in one source
// file are initialised in the order they are written.
const std::string dashes(80, '-');
// Start of the report up to the general flags, with imin fixed at 1 for the minimisation test. The
// full dynamics test at the end of the file cuts this string at the imin label and adds its own
// line with imin 0.
const std::string report_head = "\n" + dashes + "\n   2.  CONTROL  DATA  FOR  THE  RUN\n" + dashes +
                                "\n\n" + padded("ala2_gas", 80) + "\n" +
                                "\nGeneral flags:\n     imin    =       1, nmropt  =       0\n";

TEST(ControlData, GbMinimisationWrittenFromTheFormats) {
    first_pass_defaults();
    mdi.imin = 1;
    mdi.maxcyc = 500;
    mdi.ncyc = 100;
    mdi.ntmin = 1;
    mdi.igb = 5;
    boxr.cut = 999.0;
    // first_pass_defaults ran these two steps before igb became 5 and cut became 999, so they are
    // repeated. The GB step then supplies the offset of 0.09 and the 1.0, 0.8 and 4.85 that the
    // report shows for gbalpha, gbbeta and gbgamma.
    option_pass::periodicity_markers();
    option_pass::gb_constants();
    boxi.ntb = 0;
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    ASSERT_EQ(r.status, -1) << r.text;
    // The whole report is compared, so an extra block, a lost blank or a changed column fails the
    // test. ntrx appears under both input and output, and the lj1264 line is present because the
    // option still has its default of -1.
    const std::string expected =
        report_head +
        "\nNature and format of input:\n"
        "     ntx     =       1, irest   =       0, ntrx    =       1\n"
        "\nNature and format of output:\n"
        "     ntxo    =       2, ntpr    =      50, ntrx    =       1, ntwr    =       1\n"
        "     iwrap   =       0, ntwx    =       0, ntwv    =       0, ntwe    =       0\n"
        "     ioutfm  =       1, ntwprt  =       0, idecomp =       0, rbornstat=      0\n"
        "\nPotential function:\n"
        "     ntf     =       1, ntb     =       0, igb     =       5, nsnb    =      25\n"
        "     ipol    =       0, gbsa    =       0, iesp    =       0\n"
        "     dielc   =   1.00000, cut     = 999.00000, intdiel =   1.00000\n"
        "     lj1264  =      -1\n"
        "     saltcon =   0.00000, offset  =   0.09000, gbalpha=    1.00000\n"
        "     gbbeta  =   0.80000, gbgamma =   4.85000, surften =   0.00500\n"
        "     rdt     =   0.00000, rgbmax  =  25.00000  extdiel =  78.50000\n"
        "     alpb  =        0\n"
        "\nFrozen or restrained atoms:\n"
        "     ibelly  =       0, ntr     =       0\n"
        "\nEnergy minimization:\n"
        "     maxcyc  =     500, ncyc    =     100, ntmin   =       1\n"
        "     dx0     =   0.01000, drms    =   0.00010\n";
    EXPECT_EQ(r.text, expected);
}

// Dynamics counterpart of the minimisation test. Only the end of the report is compared as a
// block, from the dynamics heading to the SHAKE tolerance; the earlier part is probed for single
// lines that must or must not be there.
TEST(ControlData, PeriodicLangevinAtConstantPressureWithShake) {
    first_pass_defaults();
    mdi.nstlim = 5000;
    mdr.dt = 0.002;
    mdi.ntt = 3;
    mdr.gamma_ln = 2.0;
    mdr.temp0 = 300.0;
    mdi.ig = 4711;
    mdi.ntp = 1;
    mdr.taup = 2.0;
    mdi.ntc = 2;
    mdi.ntf = 2;
    boxi.ntb = 2;
    // A value of 0 removes the lj1264 line from the potential function block, which is checked
    // below. The default of -1 would print it, as the minimisation report shows.
    mdi.lj1264 = 0;
    mdi.numwatkeep = 0; // the warning is given from 0 on
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    const std::string dynamics =
        "\nMolecular dynamics:\n"
        "     nstlim  =      5000, nscm    =      1000, nrespa  =         1\n"
        "     t       =   0.00000, dt      =   0.00200, vlimit  =  20.00000\n"
        "\nLangevin dynamics temperature regulation:\n"
        "     ig      =    4711\n"
        "     temp0   = 300.00000, tempi   =   0.00000, gamma_ln=   2.00000\n"
        "\nPressure regulation:\n"
        "     ntp     =       1\n"
        "     pres0   =   1.00000, comp    =  44.60000, taup    =   2.00000\n"
        "\nSHAKE:\n"
        "     ntc     =       2, jfastw  =       0\n"
        "     tol     =   0.00001\n";
    // Guards the subtraction in the next check. If the report were shorter than the expected
    // block, the unsigned difference would wrap and substr would throw instead of giving a
    // readable failure.
    ASSERT_GE(r.text.size(), dynamics.size());
    // Comparing the tail also proves that nothing follows the SHAKE block: control_data_report
    // itself adds no Ewald or method lines, even for a periodic run. Those come from
    // method_blocks.
    EXPECT_EQ(r.text.substr(r.text.size() - dynamics.size()), dynamics);
    EXPECT_NE(r.text.find("WARNING: numwatkeep >= 0 - for hybrid REMD run please recompile kestro "
                          "for parallel runs.\n"),
              std::string::npos);
    EXPECT_NE(r.text.find("     ntf     =       2, ntb     =       2, igb     =       0"),
              std::string::npos);
    EXPECT_EQ(r.text.find("lj1264"), std::string::npos);
    // igb is 0 in this run, and the salt concentration belongs to the GB lines, so the report goes
    // from the dielectric line straight to the frozen atoms.
    EXPECT_EQ(r.text.find("saltcon"), std::string::npos);
}

// Model 8 has separate alpha, beta and gamma values for each element and for the nucleic acid set,
// and so uses a different layout from model 5, where one triple is printed on the saltcon and
// gbbeta lines.
TEST(ControlData, GbModelEightWritesBlockB) {
    first_pass_defaults();
    mdi.igb = 8;
    // first_pass_defaults has already run gb_constants with igb 0. Putting the unset marker back
    // lets the second call choose the values that belong to model 8, such as the offset of 0.19514
    // expected below.
    mdr.offset = mdr.gbneckscale = -999999.0; // as the first pass leaves them before its GB step
    option_pass::gb_constants();
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    // 0.418365 is held as 0.41836499..., so f10.5 writes 0.41836.
    const std::string block_b =
        "     saltcon =   0.00000, offset  =   0.19514, surften =   0.00500\n"
        "     rdt     =   0.00000, rgbmax  =  25.00000  extdiel =  78.50000\n"
        "     alpb  =        0\n"
        "     gbalphaH  =   0.78844, gbbetaH   =   0.79870,  gbgammaH  =    0.43733\n"
        "     gbalphaC  =   0.73376, gbbetaC   =   0.50638,  gbgammaC  =    0.20584\n"
        "     gbalphaN  =   0.50336, gbbetaN   =   0.31683,  gbgammaN  =    0.19292\n"
        "     gbalphaOS =   0.86781, gbbetaOS  =   0.87664,  gbgammaOS =    0.38788\n"
        "     gbalphaP  =   0.41836, gbbetaP   =   0.29005,  gbgammaP  =    0.10642\n"
        "     gb_alpha_hnu  =   0.53705, gb_beta_hnu   =   0.36286,  gb_gamma_hnu  =    0.11670\n"
        "     gb_alpha_cnu  =   0.33167, gb_beta_cnu   =   0.19684,  gb_gamma_cnu  =    0.09342\n"
        "     gb_alpha_nnu  =   0.68631, gb_beta_nnu   =   0.46319,  gb_gamma_nnu  =    0.13872\n"
        "     gb_alpha_onu  =   0.60634, gb_beta_onu   =   0.46301,  gb_gamma_onu  =    0.14226\n"
        "     gb_alpha_pnu  =   0.41836, gb_beta_pnu   =   0.29005,  gb_gamma_pnu  =    0.10642\n"
        "\nFrozen or restrained atoms:\n";
    // The expected text runs on into the frozen atoms heading, so the match also shows that the
    // last nucleic acid line ends the GB part with nothing between them.
    EXPECT_NE(r.text.find(block_b), std::string::npos) << r.text;
    // The blank after the equals sign and the missing element letter make this pattern specific:
    // the single-triple layout writes the label gbalpha directly followed by the sign, while the
    // lines for model 8 have a letter such as H or C in between.
    EXPECT_EQ(r.text.find("gbalpha= "), std::string::npos); // block A stays out
}

// One row of the thermostat table. The block is compared with the rest of the report after the
// dynamics lines, so it must be complete to its last newline. irest makes a difference only in the
// two rows with ntt 0.
struct Thermostat {
    const char* name;
    int ntt;
    int irest;
    std::string block; // what follows the dynamics lines ("" : nothing)
};

// The seed line appears for the rows that draw random numbers in their block, and temp0 is the
// default of 300 while tempi is set to 100 by the test. With ntt 0 a new start prints the seed and
// tempi, but a restart prints nothing, since no velocities are generated. An ntt outside the known
// values, here 12, adds no block and does not stop the report.
const Thermostat thermostats[] = {
    {"tempi with a new start", 0, 0,
     "\nInitial temperature generation:\n     ig      =   71277\n     tempi   = 100.00000\n"},
    {"tempi with a restart", 0, 1, ""},
    {"Berendsen", 1, 0,
     "\nBerendsen (weak-coupling) temperature regulation:\n"
     "     temp0   = 300.00000, tempi   = 100.00000, tautp   =   1.00000\n"},
    {"Andersen", 2, 0,
     "\nAnderson (strong collision) temperature regulation:\n"
     "     ig      =   71277, vrand   =    1000\n"
     "     temp0   = 300.00000, tempi   = 100.00000\n"},
    {"Nose-Hoover chains", 4, 0,
     "\nNose-Hoover chains\n     gamma_ln=   0.00000\n     number of oscillators=       1\n"},
    {"Nose-Hoover chains Langevin", 5, 0,
     "\nNose-Hoover chains Langevin\n     ig      =   71277\n     gamma_ln=   0.00000\n"
     "     number of oscillators=       1\n"},
    {"adaptive Langevin", 6, 0,
     "\nAdaptive Langevin temperature regulation:\n     ig      =   71277\n"
     "     temp0   = 300.00000, tempi   = 100.00000, gamma_ln=   0.00000\n"},
    {"adaptive chains", 7, 0,
     "\nAdaptive Nose-Hoover chains\n     gamma_ln=   0.00000\n     number of oscillators=       "
     "1\n"},
    {"adaptive chains Langevin", 8, 0,
     "\nAdaptive Nose-Hoover chains Langevin\n     ig      =   71277\n     gamma_ln=   0.00000\n"
     "     number of oscillators=       1\n"},
    {"isokinetic", 9, 0,
     "\nCanonical-isokinetic ensemble regulation:\n"
     "     temp0   = 300.00000, tempi   = 100.00000, gamma_ln=   0.00000\n"
     "     nkija   =         1, idistr  =         0\n\n"},
    {"SINR", 10, 0,
     "\nStochastic Isokinetic Nose-Hoover RESPA (SINR) integration:\n"
     "     temp0   = 300.00000, tempi   = 100.00000, gamma_ln=   0.00000\n"
     "     nkija   =         1, sinrtau  =     1.00000\n\n"},
    {"Bussi", 11, 0,
     "\nBussi temperature regulation:\n"
     "     temp0   = 300.00000, tempi   = 100.00000, tautp   =   1.00000\n"},
    {"unknown ntt", 12, 0, ""},
};

class Thermostats : public ::testing::TestWithParam<Thermostat> {};

// Checks what control_data_report writes between the dynamics lines and the end. The defaults
// leave pressure coupling and SHAKE off, so no other block can follow and the remainder is the
// thermostat block alone.
TEST_P(Thermostats, Block) {
    first_pass_defaults();
    mdi.ntt = GetParam().ntt;
    mdi.irest = GetParam().irest;
    mdr.tempi = 100.0;
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    // Last line of the dynamics block, used as the anchor. The default time step of 0.001 is part
    // of it, so a changed default shows up at the ASSERT below and not as a confusing mismatch of
    // the thermostat text.
    const std::string dynamics_lines =
        "     t       =   0.00000, dt      =   0.00100, vlimit  =  20.00000\n";
    const std::size_t at = r.text.find(dynamics_lines);
    ASSERT_NE(at, std::string::npos) << r.text;
    std::string block = GetParam().block;
    // The LES build's weak-coupling block ends with its bath line, at the default of one bath.
    if (GetParam().ntt == 1 && kestro_build_is_les() == 1)
        block += "     temp0LES   =  -1.00000\n";
    EXPECT_EQ(r.text.substr(at + dynamics_lines.size()), block);
}

INSTANTIATE_TEST_SUITE_P(Table, Thermostats, ::testing::ValuesIn(thermostats),
                         kestro::testing::Case_name());

// One case for the centre-of-mass step. The function changes a single aspect of a base state with
// three atoms; ndfmin is the expected number of degrees of freedom taken out of the temperature
// count and nscm the expected removal interval.
struct Dof {
    const char* name;
    std::function<void()> set;
    int ndfmin;
    int nscm;
};

// In vacuum the overall motion has three translations plus the rotations: three for a general
// molecule, which gives 6, two for a pair of atoms, which gives 5, and none for one atom, which
// gives 3. A periodic system loses only the translations. Friction and chains give 0 but keep the
// interval of 1000, whereas restraints, a belly, path integrals and a negative nscm also turn the
// removal off.
const Dof dofs[] = {
    {"vacuum, three atoms", [] { boxi.ntb = 0; }, 6, 1000},
    {"vacuum, two atoms", [] { boxi.ntb = 0, mm::memory.natom = 2; }, 5, 1000},
    {"vacuum, one atom", [] { boxi.ntb = 0, mm::memory.natom = 1; }, 3, 1000},
    {"periodic", [] { boxi.ntb = 1; }, 3, 1000},
    {"positional restraints", [] { mdi.ntr = 1; }, 0, 0},
    {"belly", [] { mm::memory.ibelly = 1; }, 0, 0},
    {"Langevin friction", [] { mdr.gamma_ln = 1.0; }, 0, 1000},
    {"middle-scheme friction", [] { md_scheme::therm_par = 1.0; }, 0, 1000},
    {"Nose-Hoover chains", [] { mdi.ntt = 4; }, 0, 1000},
    {"path integrals", [] { pimd_vars::ipimd = 1; }, 0, 0},
    {"negative nscm", [] { mdi.nscm = -5; }, 0, 0},
};

class Degrees_of_freedom : public ::testing::TestWithParam<Dof> {};

TEST_P(Degrees_of_freedom, Case) {
    first_pass_defaults();
    // Base state for the case that follows. These variables lie outside what first_pass_defaults
    // visibly sets, so they are given here, and the case's own change has to come after them or it
    // would be overwritten.
    mm::memory.natom = 3;
    md_scheme::therm_par = 0.0;
    pimd_vars::ipimd = 0;
    mm::memory.ibelly = 0;
    GetParam().set();
    // The atom count step goes first, followed by the step that picks ndfmin and nscm. The checks
    // below cover both: natom_md must equal the topology's atom count, also in the rows that
    // change it to 2 or 1.
    second_pass::run_atom_count();
    second_pass::centre_of_mass_removal();
    EXPECT_EQ(mdi.ndfmin, GetParam().ndfmin);
    EXPECT_EQ(mdi.nscm, GetParam().nscm);
    EXPECT_EQ(mdi.natom_md, mm::memory.natom);
    // The globals outlive this test, so a case that switched on path integrals, friction or a
    // belly must not pass it on. The checks above are EXPECTs, which do not leave the function, so
    // these lines are reached even after a failed check.
    pimd_vars::ipimd = 0;
    md_scheme::therm_par = 0.0;
    mm::memory.ibelly = 0;
}

INSTANTIATE_TEST_SUITE_P(Table, Degrees_of_freedom, ::testing::ValuesIn(dofs),
                         kestro::testing::Case_name());

// Maps the user's ivcap to ifcap for a topology that has a cap. 0 keeps the topology's 1, 1 gives
// 2, 2 turns the cap off, and 3 to 5 are passed through. A value beyond these, here 6, leaves the
// flag as it was.
TEST(SetUpSteps, CapFlagFromIvcap) {
    const int expected[][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 3}, {4, 4}, {5, 5}, {6, 1}};
    for (const auto& [ivcap, ifcap] : expected) {
        // cap_flag overwrites ifcap, so it is set again on each pass. Otherwise the last case
        // would start from the 5 of the case before it, and the expected 1 for an unchanged flag
        // would not hold.
        boxi.ifcap = 1; // the topology has cap data
        mdi.ivcap = ivcap;
        mdread2_steps::cap_flag();
        EXPECT_EQ(boxi.ifcap, ifcap) << "ivcap " << ivcap;
    }
}

// Replacement values for settings that are not positive: dielc 0 becomes 1.0, while tautp -1 and
// taup 0 both become 0.2. The result is read from the report, so the test covers the defaulting
// steps and the printing together.
TEST(SetUpSteps, NonPositiveDefaultsAreReported) {
    first_pass_defaults();
    boxr.dielc = 0.0;
    mdr.tautp = -1.0;
    mdr.taup = 0.0;
    // Both coupling modes must be on, because tautp is printed only within a thermostat block that
    // uses it and taup only within the pressure block. Without them the searches below would find
    // nothing.
    mdi.ntt = 1;
    mdi.ntp = 1;
    second_pass::dielectric_default();
    mdread2_steps::coupling_time_defaults();
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    EXPECT_NE(r.text.find("     dielc   =   1.00000"), std::string::npos);
    EXPECT_NE(r.text.find("tautp   =   0.20000\n"), std::string::npos);
    EXPECT_NE(r.text.find("taup    =   0.20000\n"), std::string::npos);
}

// A fresh start gives start_mode 3 and a restart gives 4. The box line is written for ifbox 1, 2
// and 3; 0, a system without a box, and 4, a value with no name, both print nothing and do not
// stop.
TEST(SetUpSteps, StartModeAndBoxTypeLine) {
    mdi.irest = 0;
    second_pass::run_start_mode();
    EXPECT_EQ(mdi.start_mode, 3);
    mdi.irest = 1;
    second_pass::run_start_mode();
    EXPECT_EQ(mdi.start_mode, 4);
    const std::pair<int, std::string> boxes[] = {{0, ""},
                                                 {1, "\n     BOX TYPE: RECTILINEAR\n"},
                                                 {2, "\n     BOX TYPE: TRUNCATED OCTAHEDRON\n"},
                                                 {3, "\n     BOX TYPE: GENERAL\n"},
                                                 {4, ""}};
    for (const auto& [ifbox, text] : boxes) {
        boxi.ifbox = ifbox;
        EXPECT_EQ(report_of([] { mdread2_steps::box_type_line(); }).text, text) << ifbox;
    }
}

TEST(SetUpSteps, SeedFromTheClock) {
    // Replaces the local-time source with one that has a fixed microsecond count, so the seed
    // derived from it is known in advance. The other hooks are left empty, since this step is only
    // expected to ask for the time.
    process_env::install({{},
                          [] {
                              process_env::Local_time t;
                              t.microsecond = 654321;
                              return t;
                          },
                          {},
                          {}});
    mdi.ig = -1;
    mdi.ig_from_clock = 0;
    const Report r = report_of([] { second_pass::random_seed(); });
    // The real environment is restored before the checks, so later tests do not get the fixed
    // clock even if one of these fails.
    process_env::reset();
    EXPECT_EQ(mdi.ig, 654321);
    EXPECT_EQ(mdi.ig_from_clock, 1);
    // The requested value is kept apart from the seed in use: after this call ig is 654321, but
    // orig_ig still tells that the user asked for -1.
    EXPECT_EQ(trajenemod::orig_ig, -1);
    EXPECT_EQ(r.text, "Note: ig = -1. Setting random seed to   654321 based on wallclock time in "
                      "microseconds.\n");

    // A seed given by the user is used as it stands, with no note in the output, and orig_ig then
    // holds the same number as ig.
    mdi.ig = 5;
    EXPECT_EQ(report_of([] { second_pass::random_seed(); }).text, "");
    EXPECT_EQ(mdi.ig, 5);
    EXPECT_EQ(trajenemod::orig_ig, 5);
}

// imin 6 is reported as dynamics and not as minimisation, although it is not 0. The second half of
// the test concerns numbers that are too wide for their column.
TEST(ControlData, ImminSixGivesTheDynamicsBlockAndWideValuesAreWrittenInFull) {
    first_pass_defaults();
    mdi.imin = 6;
    // The field after this label is 7 columns wide, as the six blanks and a 0 in the other reports
    // show. Eight digits do not fit, and Fortran formatting would give asterisks; here the number
    // is written in full after one blank, and the line grows.
    mdi.rbornstat = 12345678;
    const Report r = report_of([] { mdread2_steps::control_data_report(); });
    EXPECT_NE(r.text.find("\nMolecular dynamics:\n"), std::string::npos);
    EXPECT_EQ(r.text.find("Energy minimization:"), std::string::npos);
    EXPECT_NE(r.text.find(", rbornstat= 12345678\n"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find('*'), std::string::npos) << r.text;
}

TEST(ControlData, StopsEndWithStatusOne) {
    first_pass_defaults();
    mdi.imin = 1;
    pimd_vars::ipimd = 1;
    Report r = report_of([] { mdread2_steps::control_data_report(); });
    // Put back straight after the captured call. The second half of this test needs path integrals
    // off, or it would stop at the same place again and never get to the ntmin check.
    pimd_vars::ipimd = 0;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.text.find("\npimd cannot be used in energy minimization (ipimd = 1 with imin = 1)\n"),
        std::string::npos);
    // The check for path integrals comes before the minimisation block is started, so its heading
    // must be absent.
    EXPECT_EQ(r.text.find("Energy minimization:"), std::string::npos);

    // imin is still 1 from above, so this run enters the minimisation block. Here the order is the
    // reverse of the first stop: the block is printed in full, with the bad value in it, and the
    // error line comes after it.
    mdi.ntmin = 5;
    r = report_of([] { mdread2_steps::control_data_report(); });
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\nEnergy minimization:\n"
                             "     maxcyc  =       1, ncyc    =      10, ntmin   =       5\n"
                             "     dx0     =   0.01000, drms    =   0.00010\n"
                             "\n  Error: Invalid NTMIN (  5).\n";
    EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail);
}

// Uses a child process and no capture, to prove that the stop ends a real process with status 1
// and is not just something exit_status_of reports. The report runs in the child, but ipimd was
// set in the parent and so has to be cleared there afterwards.
TEST(ControlData, PimdMinimisationStopIsTheProcessExitStatus) {
    first_pass_defaults();
    mdi.imin = 1;
    pimd_vars::ipimd = 2;
    EXPECT_EXIT(mdread2_steps::control_data_report(), ::testing::ExitedWithCode(1), "");
    pimd_vars::ipimd = 0;
}

// Covers two limits at once: the system has 60000 atoms while labels are checked up to atom 50000,
// and its residue numbers grow past the four columns a label has for them.
TEST(AtomLabels, FirstFiftyThousandAtomsAndWideResidueNumbers) {
    constexpr int natom = 60000, nres = 12000; // five atoms a residue
    std::vector<Word4> names(natom, Word4("CA")), labels(nres, Word4("AL"));
    // First atom of each residue, counted from 1, with one extra entry that closes the last
    // residue. Entry r is 5 r + 1, so the residues begin at atoms 1, 6, 11 and so on, and the
    // final entry is 60001, one past the last atom.
    std::vector<std::int32_t> pointers(nres + 1);
    for (int r = 0; r <= nres; ++r)
        pointers[static_cast<std::size_t>(r)] = 5 * r + 1;
    mm::memory.natom = natom;
    mm::memory.nres = nres;
    mm::atom_name = mm::Word_view(names.data(), natom);
    mm::residue_label = mm::Word_view(labels.data(), nres);
    mm::residue_pointer = mm::Int_view(pointers.data(), nres + 1);
    // Marks the last entry of the label table with a visible character, so a label that was never
    // written there could not pass for a blank or empty one.
    restraints::nmr2.name.back().fill('#');
    second_pass::atom_labels_and_close_topology();
    // Takes an atom number counted from 1 and returns the 13 printed characters, made up of a
    // 4-character atom name, a blank, a 4-character residue name and a 4-digit residue number. The
    // suffix shows whether the byte after them is the terminating zero.
    auto text = [](int i) {
        const auto& l = restraints::nmr2.name[static_cast<std::size_t>(i - 1)];
        return std::string(l.data(), 13) + (l[13] == '\0' ? "|0" : "|?");
    };
    EXPECT_EQ(text(1), "CA   AL     1|0");
    EXPECT_EQ(text(6), "CA   AL     2|0");
    // Atom 49995 is the last one of residue 9999, since 49994 / 5 is 9998 in whole numbers and
    // counting starts at 1. The next atom opens residue 10000, which needs five digits, so its
    // number is written as four asterisks, as a Fortran field would show it.
    EXPECT_EQ(text(49995), "CA   AL  9999|0");
    EXPECT_EQ(text(49996), "CA   AL  ****|0");
    EXPECT_EQ(text(50000), "CA   AL  ****|0");
    // The three views point into vectors that are local to this test. They are emptied before
    // those vectors are destroyed, because a later reader would otherwise follow pointers to freed
    // memory.
    mm::atom_name = {};
    mm::residue_label = {};
    mm::residue_pointer = {};
    // The counts must agree with the emptied views. The Poisson-Boltzmann case further down also
    // relies on an empty system, as its expected message names natom 0 and nres 0.
    mm::memory.natom = mm::memory.nres = 0;
}

// ---------------------------------------------------------------- method blocks

Report method_blocks_of() {
    // Captures method_blocks by itself, without the control data report before it, so a test can
    // compare the complete text of the blocks it has switched on.
    return report_of([] { mdread2_steps::method_blocks(nullptr, nullptr, nullptr); });
}

// A run without any method block: vacuum, no restraints, no method switch.
void no_methods() {
    // The defaults come first because they reset the option records; the lines after them clear
    // switches kept in other modules. ipimd is not among these, so tests that depend on path
    // integrals being off or on set it themselves.
    first_pass_defaults();
    boxi.ntb = 0;
    fr_ptr.numextra = 0;
    linear_response::ilrt = 0;
    pimd_vars::itimass = 0;
    commandline_module::cpein_specified = 0;
}

// Baseline for the tests below: with every switch of no_methods off nothing is printed, so text
// seen in another test comes from the options that test sets.
TEST(MethodBlocks, NoneForAPlainVacuumRun) {
    no_methods();
    EXPECT_EQ(method_blocks_of().text, "");
}

// Switches on four independent blocks together to fix their order as well as their layout: NMR
// restraints, extra points, polarizable dipoles and linear response.
TEST(MethodBlocks, RestraintsExtraPointsDipolesAndLinearResponse) {
    no_methods();
    restraints::nmr1.nmropt = 1;
    fr_ptr.numextra = 2;
    ewald::ewcntrl.frameon = 1;
    ewald::ewcntrl.chngmask = 1;
    ewald::ewcntrl.scaldip = 1;
    mdi.ipol = 2;
    // Cleared first so that fields left from an earlier Ewald set-up cannot show. irstdip is not
    // set afterwards and is expected as 0 in the report.
    ewald::inddipi = {};
    ewald::inddipi.indmeth = 3;
    ewald::inddipi.maxiter = 20;
    ewald::inddipr.diptau = 11.0;
    ewald::inddipr.dipmass = 0.33;
    ewald::inddipr.damping_default = 0.572;
    linear_response::ilrt = 1;
    linear_response::lrt_interval = 50;
    const std::string expected =
        "\nNMR refinement options:\n"
        "     iscale  =       0, noeskp  =       1, ipnlty  =       1, mxsub   =       1\n"
        "     scalm   = 100.00000, pencut  =   0.10000, tausw   =   0.10000\n"
        "\nExtra-points options:\n"
        "     frameon =       1, chngmask=       1\n"
        "\nPolarizable options:\n"
        "     indmeth =       3, maxiter =      20, irstdip =       0, scaldip =       1\n"
        "     diptau  =  11.00000, dipmass =   0.33000\n"
        "     Default Thole coefficient =    0.57200\n"
        "\n Linear Response Theory: ilrt =   1 lrt_interval =  50\n\n";
    EXPECT_EQ(method_blocks_of().text, expected);
    // The Thole coefficient belongs to the damped dipole models. Going from ipol 2 to ipol 1, with
    // everything else unchanged, must drop that line although damping_default still holds 0.572.
    mdi.ipol = 1;
    EXPECT_EQ(method_blocks_of().text.find("Thole"), std::string::npos);
    fr_ptr.numextra = 0;
    linear_response::ilrt = 0;
    restraints::nmr1.nmropt = 0;
}

// One failing setting and everything printed up to the stop. Because the text is compared in full,
// a row also fixes whether the block's heading comes before the error.
struct Stop {
    const char* name;
    std::function<void()> set;
    std::string text; // the whole output
};

// The order of the checks can be read from the rows. An itimass outside 0 to 2 is refused before
// the heading, while 1 and 2 print the block first. In the icfe row ipimd is 0 as well, yet the
// message is the one about both integrations, so that conflict is tested before the need for path
// integrals.
const Stop stops[] = {
    {"itimass 3", [] { pimd_vars::itimass = 3; }, "\n  Error: Invalid ITIMASS ( 3 ).\n"},
    {"itimass -1", [] { pimd_vars::itimass = -1; }, "\n  Error: Invalid ITIMASS (-1 ).\n"},
    {"itimass with icfe", [] { pimd_vars::itimass = 1, mdi.icfe = 1; },
     "\nIsotope effects (thermodynamic integration w.r.t. mass):\n"
     "     itimass =       1\n"
     "     clambda =   0.00000\n"
     "\n  Error: Cannot do TI w.r.t. both potential (icfe = 1) and mass (itimass = 1).\n"},
    {"itimass without path integrals", [] { pimd_vars::itimass = 2; },
     "\nIsotope effects (thermodynamic integration w.r.t. mass):\n"
     "     itimass =       2\n"
     "     clambda =   0.00000\n"
     "\n  Error (IPIMD=0): TI w.r.t. mass requires a PIMD run.\n"},
};

class Mass_integration_stops : public ::testing::TestWithParam<Stop> {};

TEST_P(Mass_integration_stops, Case) {
    no_methods();
    // no_methods leaves ipimd alone, and a value from elsewhere would let the last row of the
    // table pass without a stop. It is set before the case's function so that a case could still
    // change it.
    pimd_vars::ipimd = 0;
    GetParam().set();
    const Report r = method_blocks_of();
    pimd_vars::itimass = 0;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, Mass_integration_stops, ::testing::ValuesIn(stops),
                         kestro::testing::Case_name());

// The accepted counterpart of the stops above: with ipimd 2 the mass integration is reported and
// the run goes on to the next block. It also shows that targeted MD is printed for itgtmd 1 but
// not for 2.
TEST(MethodBlocks, MassIntegrationWithPathIntegralsAndTargetedMd) {
    no_methods();
    pimd_vars::itimass = 1;
    pimd_vars::ipimd = 2;
    mdr.clambda = 0.5;
    restraints::tmd_int.itgtmd = 1;
    restraints::tmd_real.tgtrmsd = 1.5;
    restraints::tmd_real.tgtmdfrc = 10.0;
    const Report r = method_blocks_of();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.text, "\nIsotope effects (thermodynamic integration w.r.t. mass):\n"
                      "     itimass =       1\n"
                      "     clambda =   0.50000\n"
                      "\nTargeted molecular dynamics:\n"
                      "     tgtrmsd =   1.50000, tgtmdfrc=  10.00000\n");
    restraints::tmd_int.itgtmd = 2;
    pimd_vars::itimass = 0;
    EXPECT_EQ(method_blocks_of().text, "");
    restraints::tmd_int.itgtmd = 0;
    pimd_vars::ipimd = 0;
}

// One titration case. combined says that a single cpein file drives both pH and redox, which
// merges the two blocks into one. The last two fields are checked after the call because
// method_blocks changes the relaxation lengths as well as printing them.
struct Titration {
    const char* name;
    int icnstph, icnste, combined;
    std::string text;
    int ntrelax, ntrelaxe; // left after the blocks (500 each before)
};

const std::string ph_heading = "\nConstant pH options:\n";
// These note strings must be defined before the table that appends them. This longer form goes
// with an explicit-solvent mode, 2, where relaxation steps matter; the shorter one below goes with
// mode 1 and does not mention ntrelax.
const std::string notes_relax = "| Note: when the cpein file is provided the flags\n"
                                "|       ntcnste and ntrelaxe are not considered,\n"
                                "|       only ntcnstph and ntrelax, which works for\n"
                                "|       both protonation or redox state changes.\n";
const std::string notes_plain = "| Note: when the cpein file is provided the flag\n"
                                "|       ntcnste is not considered, only ntcnstph,\n"
                                "|       which works for both protonation or redox\n"
                                "|       state changes.\n";

// A relaxation length survives only if its own mode is 2 and is set to 0 otherwise. In the
// combined row with icnstph 1 and icnste 2, ntrelax is printed as 0, so the zeroing comes before
// the report, while ntrelaxe keeps its 500. The combined layout leaves out ntcnste and ntrelaxe.
// With both modes off there is no text, but both lengths still become 0.
const Titration titrations[] = {
    {"pH mode 1", 1, 0, 0,
     ph_heading + "     icnstph =       1\n     ntcnstph =      10\n     solvph =   7.00000\n", 0,
     0},
    {"pH mode 2 keeps ntrelax", 2, 0, 0,
     ph_heading + "     icnstph =       2\n     ntcnstph =      10\n     solvph =   7.00000\n"
                  "     ntrelax =     500 mccycles =       1\n",
     500, 0},
    {"redox mode 2", 0, 2, 0,
     "\nConstant Redox potential options:\n     icnste =       2\n     ntcnste =      10\n"
     "     solve =  -0.22000\n     ntrelaxe =     500 mccycles_e =       1\n",
     0, 500},
    {"combined file, redox mode 2", 1, 2, 1,
     "\nConstant pH and Redox Potential options:\n     icnstph =       1\n     ntcnstph =      10\n"
     "     solvph =   7.00000\n     icnste =       2\n     solve =  -0.22000\n"
     "     ntrelax =       0 mccycles =       1\n" +
         notes_relax,
     0, 500},
    {"combined file, mode 1", 1, 1, 1,
     "\nConstant pH and Redox Potential options:\n     icnstph =       1\n     ntcnstph =      10\n"
     "     solvph =   7.00000\n     icnste =       1\n     solve =  -0.22000\n" +
         notes_plain,
     0, 0},
    {"combined file, both off", 0, 0, 1, "", 0, 0},
};

class Titrations : public ::testing::TestWithParam<Titration> {};

TEST_P(Titrations, Block) {
    no_methods();
    const Titration& t = GetParam();
    mdi.icnstph = t.icnstph;
    mdi.icnste = t.icnste;
    commandline_module::cpein_specified = t.combined;
    const Report r = method_blocks_of();
    // Cleared before the checks, as the flag lives outside the option records and would otherwise
    // merge the blocks of later tests.
    commandline_module::cpein_specified = 0;
    EXPECT_EQ(r.text, t.text);
    EXPECT_EQ(mdi.ntrelax, t.ntrelax);
    EXPECT_EQ(mdi.ntrelaxe, t.ntrelaxe);
}

INSTANTIATE_TEST_SUITE_P(Table, Titrations, ::testing::ValuesIn(titrations),
                         kestro::testing::Case_name());

TEST(MethodBlocks, ExternalLibrary) {
    namespace ext = external_module;
    // The options printed depend on the chosen program: tovk reports its json file, and zarku its
    // prefix, method, basis, charge and multiplicity. The block is called directly first, so these
    // layouts can be tested without the set-up that method_blocks performs.
    no_methods();
    mdi.iextpot = 1;
    ext::extprog = "tovk";
    ext::json = "control.js"; // written at its full 256 columns
    ext::outfprefix = "";
    ext::method = "";
    ext::basis = "";
    ext::keywords = "";
    ext::charge = -1;
    ext::mult = 2;
    Report r = report_of([] { mdread2_steps::external_library_block(); });
    EXPECT_EQ(r.text, "\nExternal library options:\n     iextpot =       1\n     extprog = tovk\n"
                      "     json = control.js" +
                          std::string(246, ' ') + "\n");
    // json is emptied and the zarku options are filled in for the second layout. charge and mult
    // still hold the -1 and 2 from above; they were not printed for tovk, but they are expected
    // here.
    ext::extprog = "zarku";
    ext::json = "";
    ext::method = "HF";
    ext::basis = "6-31G*";
    ext::outfprefix = "zarku";
    r = report_of([] { mdread2_steps::external_library_block(); });
    EXPECT_EQ(r.text, "\nExternal library options:\n     iextpot =       1\n     extprog = zarku\n"
                      "     outfprefix = zarku\n     method = HF\n     basis  = 6-31G*\n"
                      "     charge = -1\n     mult   = 2\n");
    // The set-up reads its group from the option file: without one the run stops there.
    {
        // Unit 5 holds an option file with only the cntrl group and is released at the end of this
        // scope. The captured text consists of the error alone, without the block's heading, which
        // shows that the set-up runs before the options are printed.
        kestro::testing::Unit_input mdin(5, "title\n &cntrl\n iextpot=1\n /\n");
        r = method_blocks_of();
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, "ERROR: Could not find the namelist extpot in the mdin file\n");
    mdi.iextpot = 0;
}

// The Ewald block prints what load_ewald_info worked out, so the set-up has to run before
// method_blocks. Box lengths and angles come from the coordinate file, the grid from the option
// text, and the coefficient from the cutoff and the tolerance.
TEST(MethodBlocks, EwaldParametersOfAFixedGrid) {
    no_methods();
    boxi.ntb = 2;
    mdi.ntp = 1;
    boxr.cut = 8.0;
    // Tells the set-up that the option file has an ewald group to read. It is turned off again
    // right after the call, so a later test does not look for a group its input lacks.
    fio::mdin_ewald = true;
    const kestro::testing::Unit_input mdin(
        5, "title\n &ewald\n  nfft1 = 30, nfft2 = 30, nfft3 = 30,\n /\n");
    // Run under the capture so that a failed set-up, for example an unreadable coordinate file,
    // shows its message in the ASSERT instead of ending the test program.
    const Report setup = report_of([] {
        ewald::load_ewald_info(std::string(KESTRO_TEST_DATA) + "/ala2_water/system.crd", 1, 0);
    });
    fio::mdin_ewald = false;
    ASSERT_EQ(setup.status, -1) << setup.text;
    const std::string expected =
        "\nEwald parameters:\n"
        "     verbose =       0, ew_type =       0, nbflag  =       1, use_pme =       1\n"
        "     vdwmeth =       1, eedmeth =       1, netfrc  =       1\n"
        "     Box X =   28.694   Box Y =   28.694   Box Z =   28.694\n"
        "     Alpha =   90.000   Beta  =   90.000   Gamma =   90.000\n"
        "     NFFT1 =   30       NFFT2 =   30       NFFT3 =   30\n"
        "     Cutoff=    8.000   Tol   =0.100E-04\n"
        "     Ewald Coefficient =  0.34864\n"
        "     Interpolation order =    4\n";
    EXPECT_EQ(method_blocks_of().text, expected);
    // erfc(beta cut) / cut is the tolerance at the coefficient found.
    const double beta = ewald::pme_pars_real.ew_coeff;
    // Checks the coefficient independently of the printed digits. With beta 0.34864 and a cutoff
    // of 8, beta times cut is about 2.789, its erfc is about 8.0e-5, and dividing by 8 gives the
    // tolerance of 1.0e-5.
    EXPECT_NEAR(std::erfc(beta * 8.0) / 8.0, 1.0e-5, 1.0e-9);
    boxi.ntb = 0;
    mdi.ntp = 0;
}

// ---------------------------------------------------------------- QM/MM block and hand-offs

std::string b(int n) {
    // A run of n blanks, which makes column widths countable in the expected text: b(7) before a
    // single digit, or b(6) before two digits, fills a field of eight columns.
    return std::string(static_cast<std::size_t>(n), ' ');
}

// Record for a PM3 run with link atoms, QM Ewald and PME. The braces value-initialise it first, so
// options not named here, such as qmgb, qmcharge, verbosity and printcharges, are reported as 0 or
// False. It is returned by value, so each test can change its own copy.
qmmm_nml_module::Qmmm_nml_type pm3_record() {
    qmmm_nml_module::Qmmm_nml_type q{};
    q.ifqnt = 1;
    q.adjust_q = 2;
    q.spin = 1;
    q.qmcut = 8.0;
    q.qmshake = 1;
    q.qmmm_int = 1;
    q.lnk_atomic_no = 1;
    q.lnk_dis = 1.09;
    q.lnk_method = 1;
    q.qmtheory.PM3 = 1;
    q.qmqm_analyt = 1;
    q.scfconv = 1.0e-8;
    q.itrmax = 1000;
    q.printdipole = 2;
    q.peptide_corr = 1;
    q.qmmmrij_incore = 1;
    q.qmqm_erep_incore = 1;
    q.allow_pseudo_diag = 1;
    q.pseudo_diag_criteria = 0.05;
    q.diag_routine = 1;
    q.qm_ewald = 1;
    q.qm_pme = 1;
    q.kmaxqx = q.kmaxqy = q.kmaxqz = 8;
    q.ksqmaxq = 100;
    return q;
}

// Lines common to the PM3 and DFTB+ reports. The 22 comes from nquant in qmmm_struct, not from the
// option record, so a test using this string has to set that field too.
const std::string qm_head =
    "\nQMMM options:\n" + b(5) + "        ifqnt = True       nquant = " + b(6) + "22\n" + b(5) +
    "         qmgb = " + b(7) + "0  qmcharge = " + b(7) + "0   adjust_q = " + b(7) + "2\n" + b(5) +
    "         spin = " + b(7) + "1     qmcut =   8.0000    qmshake = " + b(7) + "1\n" + b(5) +
    "     qmmm_int = " + b(7) + "1\n" + b(5) + "lnk_atomic_no = " + b(7) +
    "1   lnk_dis =   1.0900 lnk_method = " + b(7) + "1\n";

// Full report with the SCF block. printdipole 2 is shown as QM+MM and adds the closing INFO line
// about stripped water. scfconv 1.0e-8 appears as 0.100E-07, because this number format puts the
// leading digit after the decimal point.
TEST(QmmmReport, Pm3WithTheMmDipole) {
    qmmm_module::qmmm_nml = pm3_record();
    qmmm_module::qmmm_struct.nquant = 22;
    const std::string expected =
        qm_head + b(5) + "     qm_theory =     PM3 verbosity = " + b(7) + "0\n" + b(5) +
        "       qmqmdx = Analytical\n" + b(5) +
        " tight_p_conv = False (converge density to 0.05xSqrt[SCFCRT])\n" + b(5) +
        "      scfconv = 0.100E-07  itrmax = " + b(4) + "1000\n" + b(5) + " printcharges = False" +
        b(5) + " printdipole = QM+MM" + b(5) + " peptide_corr = True\n" + b(4) +
        "qmmmrij_incore = True \n" + b(2) + "qmqm_erep_incore = True \n" + b(7) +
        "pseudo_diag = True pseudo_diag_criteria =   0.0500\n" + b(6) + "diag_routine = " + b(7) +
        "1\n" + b(10) + "qm_ewald = " + b(7) + "1 qm_pme = True \n" + b(10) +
        "  kmaxqx =    8 kmaxqy =    8 kmaxqz =    8 ksqmaxq =  100\n" +
        "|  INFO: To compute MM dipole WAT residues will be stripped\n";
    EXPECT_EQ(report_of([] { mdread2_steps::qmmm_option_report(); }).text, expected);
    // The record is global, and ifqnt 0 is enough to make the report print nothing, so this keeps
    // the QM block out of later tests.
    qmmm_module::qmmm_nml.ifqnt = 0;
}

// The record still holds scfconv, itrmax and the pseudo-diagonalisation settings from PM3, but
// they must not be printed for this theory. The Fock prediction and switching lines, which are
// missing from the PM3 report, appear because their flags are on here.
TEST(QmmmReport, DftbPlusHasNoScfBlock) {
    auto q = pm3_record();
    // The theory is a set of separate flags, so PM3 has to be cleared before DFTBPLUS is set, or
    // two theories would be selected at once.
    q.qmtheory = {};
    q.qmtheory.DFTBPLUS = 1;
    q.qmqm_analyt = 0;
    q.qm_ewald = 0;
    q.printdipole = 0;
    q.fock_predict = 1;
    q.fockp_d1 = 0.4;
    q.fockp_d2 = 2.0;
    q.fockp_d3 = -1.4;
    q.fockp_d4 = 0.0;
    q.qmmm_switch = 1;
    q.r_switch_lo = 8.0;
    q.r_switch_hi = 9.0;
    qmmm_module::qmmm_nml = q;
    qmmm_module::qmmm_struct.nquant = 22;
    const std::string expected =
        qm_head + b(5) + "     qm_theory = DFTBPLUS verbosity = " + b(7) + "0\n" + b(5) +
        "       qmqmdx = Numerical\n" + b(10) + "qm_ewald = " + b(7) + "0 qm_pme = False \n" +
        b(6) + "fock_predict =    1\n" + b(6) + "    fockp_d1 =   0.4000 fockp_d2 =   2.0000\n" +
        b(6) + "    fockp_d3 =  -1.4000 fockp_d4 =   0.0000\n" + b(7) + "qmmm_switch = True" +
        b(3) + "r_switch_lo =  8.0000" + b(3) + "r_switch_hi =  9.0000\n";
    EXPECT_EQ(report_of([] { mdread2_steps::qmmm_option_report(); }).text, expected);
    qmmm_module::qmmm_nml.ifqnt = 0;
}

// With no theory flag set the report prints UNKNOWN! and carries on without stopping. The
// remaining checks cover the values the PM3 test does not reach, such as the dipole of the QM
// region alone and pseudo-diagonalisation off.
TEST(QmmmReport, UnknownTheoryAndQmEwaldOff) {
    auto q = pm3_record();
    q.qmtheory = {};
    q.qm_ewald = 0; // qm_pme on is not reported without qm_ewald
    q.printdipole = 1;
    q.printcharges = 1;
    q.peptide_corr = 0;
    q.allow_pseudo_diag = 0;
    qmmm_module::qmmm_nml = q;
    const std::string text = report_of([] { mdread2_steps::qmmm_option_report(); }).text;
    EXPECT_NE(text.find(b(5) + "     qm_theory = UNKNOWN! verbosity = "), std::string::npos);
    EXPECT_NE(text.find(b(5) + " printcharges = True " + b(5) + " printdipole = QM   " + b(5) +
                        " peptide_corr = False\n"),
              std::string::npos);
    EXPECT_NE(text.find(b(7) + "pseudo_diag = False\n"), std::string::npos);
    EXPECT_NE(text.find(b(10) + "qm_ewald = " + b(7) + "0 qm_pme = False \n"), std::string::npos);
    // The k-space limits are still 8 in the record, but their line is tied to qm_ewald. In the
    // same way the INFO line needs printdipole 2 and is absent for 1.
    EXPECT_EQ(text.find("kmaxqx"), std::string::npos);
    EXPECT_EQ(text.find("INFO"), std::string::npos);
    qmmm_module::qmmm_nml.ifqnt = 0;
    EXPECT_EQ(report_of([] { mdread2_steps::qmmm_option_report(); }).text, "");
}

// Covers the last step after the reports, where the options are passed to the methods. The cutoffs
// are replaced by their squares, 8 becoming 64, so code that runs afterwards reads them as squared
// distances, and the reports, which print the plain cutoff, have to come earlier.
TEST(MethodHandoffs, SquaredCutoffsAndStandInsThatStop) {
    first_pass_defaults();
    qmmm_module::qmmm_nml = {};
    boxr.cut = 8.0;
    mdr.cut_inner = 8.0;
    Report r = report_of([] { mdread2_steps::method_handoffs(); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(boxr.cut, 64.0);
    EXPECT_EQ(mdr.cut_inner, 64.0);

    // A switch that makes the set-up stop, with the action that undoes it. The message is the
    // complete expected output, so nothing else may be printed before the stop.
    struct Stand_in {
        std::function<void()> on, off;
        std::string message;
    };
    const Stand_in stand_ins[] = {
        {[] { mdi.ipb = 1; }, [] { mdi.ipb = 0; },
         // Reached with no topology read: the set-up refuses the empty system.
         " PB Bomb in pb_init(): bad counts: natom 0, nres 0, ntypes 0, nbonh 0, nbona 0\n"},
    };
    // The variable QM solvent reports its options and goes on.
    qmmm_module::qmmm_nml.vsolv = 1;
    r = report_of([] { mdread2_steps::method_handoffs(); });
    qmmm_module::qmmm_nml.vsolv = 0;
    EXPECT_EQ(r.status, -1);
    // rfind with position 0 can match only at the very start, so this tests that the output begins
    // with the heading while leaving the lines after it open.
    EXPECT_EQ(r.text.rfind("\nQMMM VSOLV options:\n", 0), 0u) << r.text;

    for (const Stand_in& s : stand_ins) {
        s.on();
        r = report_of([] {
            // Both steps run inside one capture, in the order hand-off and then Poisson-Boltzmann
            // set-up, so the stop is seen whichever of the two raises it. The switch is undone
            // before the checks, to keep it from reaching later tests.
            mdread2_steps::method_handoffs();
            mdread2_steps::poisson_boltzmann_setup();
        });
        s.off();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.text, s.message);
    }
}

// ipol 5 reads the bond polarizabilities; with no "fort.100" in the folder the set-up stops.
TEST(ControlData, BondPolarizabilitiesAreRead) {
    mdi.ipol = 5;
    const Report r = report_of([] { mdread2_steps::method_handoffs(); });
    mdi.ipol = 0;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.text.find(" ew_bndpol: cannot open the bond polarizabilities \"fort.100\""),
              std::string::npos)
        << r.text;
}

// Every stop of the report is the process's exit with status 1, after its line.
TEST(ControlData, EveryStopEndsTheProcessWithStatusOne) {
    // The first two rows stop inside control_data_report and the other three inside method_blocks.
    // The text labels a failing row in the test output; the exact messages are compared in the
    // tests above.
    const std::pair<std::function<void()>, const char*> stops[] = {
        {[] { mdi.imin = 1, pimd_vars::ipimd = 2; }, "pimd cannot be used"},
        {[] { mdi.imin = 1, mdi.ntmin = 7; }, "Invalid NTMIN"},
        {[] { pimd_vars::itimass = 4; }, "Invalid ITIMASS"},
        {[] { pimd_vars::itimass = 1, mdi.icfe = 1; }, "Cannot do TI"},
        {[] { pimd_vars::itimass = 1; }, "requires a PIMD run"},
    };
    for (const auto& [set, text] : stops) {
        // Each row prepares its state inside the child process, so nothing has to be restored in
        // the parent. ipimd is cleared before the row's own change, since no_methods does not do
        // it. The exit with 0 at the end makes a missing stop show up as the wrong status.
        EXPECT_EXIT(
            {
                no_methods();
                pimd_vars::ipimd = 0;
                set();
                mdread2_steps::control_data_report();
                mdread2_steps::method_blocks(nullptr, nullptr, nullptr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "")
            << text;
    }
}

// The complete report of a typical periodic run, from the heading to the Ewald block, to show that
// the pieces tested separately above join without extra or missing blank lines.
TEST(ControlData, PeriodicLangevinRunReportWithTheEwaldBlock) {
    no_methods();
    boxi.ntb = 2;
    mdi.ntp = 1;
    mdi.ntt = 3;
    mdr.gamma_ln = 1.0;
    mdi.ig = 12345;
    mdi.nstlim = 1000;
    mdr.dt = 0.002;
    mdi.ntc = mdi.ntf = 2;
    mdi.lj1264 = 0;
    boxr.cut = 8.0;
    fio::mdin_ewald = true;
    {
        // The input lives only in this scope and serves the Ewald set-up. The set-up needs the box
        // type, pressure mode and cutoff assigned above, so it cannot be moved ahead of them.
        const kestro::testing::Unit_input mdin(
            5, "title\n &ewald\n  nfft1 = 30, nfft2 = 30, nfft3 = 30,\n /\n");
        ASSERT_EQ(report_of([] {
                      ewald::load_ewald_info(
                          std::string(KESTRO_TEST_DATA) + "/ala2_water/system.crd", 1, 0);
                  }).status,
                  -1);
    }
    fio::mdin_ewald = false;
    // The three report steps write into one capture in the order in which the text is expected.
    // qmmm_option_report adds nothing here because ifqnt is 0, so the Ewald block ends the report.
    const Report r = report_of([] {
        mdread2_steps::control_data_report();
        mdread2_steps::method_blocks(nullptr, nullptr, nullptr);
        mdread2_steps::qmmm_option_report();
    });
    // Reuses the common heading up to the imin label and finishes the line with 0. Compared with
    // the minimisation report, the GB lines and the lj1264 line are gone, as igb and lj1264 are 0,
    // and the dynamics, thermostat, pressure and SHAKE blocks take the place of the minimisation
    // one.
    const std::string expected =
        report_head.substr(0, report_head.find("imin    =")) +
        "imin    =       0, nmropt  =       0\n" +
        "\nNature and format of input:\n"
        "     ntx     =       1, irest   =       0, ntrx    =       1\n"
        "\nNature and format of output:\n"
        "     ntxo    =       2, ntpr    =      50, ntrx    =       1, ntwr    =       1\n"
        "     iwrap   =       0, ntwx    =       0, ntwv    =       0, ntwe    =       0\n"
        "     ioutfm  =       1, ntwprt  =       0, idecomp =       0, rbornstat=      0\n"
        "\nPotential function:\n"
        "     ntf     =       2, ntb     =       2, igb     =       0, nsnb    =      25\n"
        "     ipol    =       0, gbsa    =       0, iesp    =       0\n"
        "     dielc   =   1.00000, cut     =   8.00000, intdiel =   1.00000\n"
        "\nFrozen or restrained atoms:\n"
        "     ibelly  =       0, ntr     =       0\n"
        "\nMolecular dynamics:\n"
        "     nstlim  =      1000, nscm    =      1000, nrespa  =         1\n"
        "     t       =   0.00000, dt      =   0.00200, vlimit  =  20.00000\n"
        "\nLangevin dynamics temperature regulation:\n"
        "     ig      =   12345\n"
        "     temp0   = 300.00000, tempi   =   0.00000, gamma_ln=   1.00000\n"
        "\nPressure regulation:\n"
        "     ntp     =       1\n"
        "     pres0   =   1.00000, comp    =  44.60000, taup    =   1.00000\n"
        "\nSHAKE:\n"
        "     ntc     =       2, jfastw  =       0\n"
        "     tol     =   0.00001\n"
        "\nEwald parameters:\n"
        "     verbose =       0, ew_type =       0, nbflag  =       1, use_pme =       1\n"
        "     vdwmeth =       1, eedmeth =       1, netfrc  =       1\n"
        "     Box X =   28.694   Box Y =   28.694   Box Z =   28.694\n"
        "     Alpha =   90.000   Beta  =   90.000   Gamma =   90.000\n"
        "     NFFT1 =   30       NFFT2 =   30       NFFT3 =   30\n"
        "     Cutoff=    8.000   Tol   =0.100E-04\n"
        "     Ewald Coefficient =  0.34864\n"
        "     Interpolation order =    4\n";
    EXPECT_EQ(r.text, expected);
    // Back to a system without a box or pressure coupling, so a test that does not set these
    // itself is not taken for a periodic run.
    boxi.ntb = 0;
    mdi.ntp = 0;
}

} // namespace
