// The run-log energy block, its run-information copy and the path-integral block: lines written
// out by hand from the column layouts, and which lines each run option and method switch adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/lesr.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/energy_report.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/dprc.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "rism/velmo_rism_interface.h"

namespace kestro {
namespace {

// Asks the linked build at run time, so the same tests hold for both builds and choose their
// expected lines from the answer.
bool les_build() {
    return kestro_build_is_les() != 0;
}

using run_options::mdi;
using testing::lines_of;
using testing::Unit_capture;

// One blank and 78 dashes make 79 columns, the same width as a full three-column energy line.
const std::string rule = " " + std::string(78, '-');

// Fixed-point field as printf writes it, the independent check of the writer's F edits.
std::string f(double v, int w, int d) {
    // snprintf cuts at the buffer size instead of running over it. The width is a minimum, so
    // f(10.1, 14, 4) is padded with seven blanks to 14 columns.
    std::array<char, 64> buf;
    std::snprintf(buf.data(), buf.size(), "%*.*f", w, d, v);
    return buf.data();
}

// Labels carry their own padding and equals sign. With labels of 9, 10 and 13 characters the line
// is 79 columns long and its third label starts after 52 characters, which is why the Density line
// is indented by 52 blanks.
std::string three(const char* l1, double v1, const char* l2, double v2, const char* l3, double v3) {
    return std::string(" ") + l1 + f(v1, 14, 4) + "  " + l2 + f(v2, 14, 4) + "  " + l3 +
           f(v3, 14, 4);
}

// Compares whole lines, so a shifted column, a trailing blank or extra text makes the match fail.
bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text))
        if (l == line)
            return true;
    return false;
}

// rfind with position 0 can match only at the start of the line, which makes this a plain
// starts-with test.
bool has_prefix(const std::string& text, const std::string& prefix) {
    for (const auto& l : lines_of(text))
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Shared base for the report tests: one energy record with known values and all the method
// switches the tests touch put back to a plain PME run, so a test turns on just the lines it is
// about.
class EnergyReport : public ::testing::Test {
protected:
    void SetUp() override {
        mdi = {};
        run_options::mdr = {};
        ewald::ewcntrl = {};
        ewald::inddipi = {};
        // Has to follow the reset of ewcntrl, which would clear it again. The Ewald error estimate
        // in the basic block depends on it.
        ewald::ewcntrl.use_pme = 1;
        nbips::ips = 0;
        charmm_mod::charmm_active = 0;
        ff11_mod::cmap_active = 0;
        qmmm_module::qmmm_nml = {};
        qmmm_module::qmmm_struct.nquant = 0;
        abfqmmm_module::abfqmmm_param.abfqmmm = 0;
        sgld::isgld = 0;
        emap::temap = false;
        crg_reloc::ifcr = 0;
        amd_mod::iamd = 0;
        restraints::tmd_int.itgtmd = 0;
        restraints::nmr1.nmropt = 0;
        velmo_rism_interface::rismprm = {};
        dprcmod::dprc_nml = {};
        sebomd_module::sebomd_obj.do_sebomd = 0;
        pimd_vars::ipimd = 0;
        pimd_vars::nbead = 1;
        pimd_vars::itimass = 0;
        neb_vars::ineb = 0;
        les::lesr.temp0les = -1.0; // one bath, as the option reader leaves it

        // The total is the potential energy plus the kinetic energy in the next element:
        // -1384.5678 + 150 = -1234.5678.
        e(0) = -1234.5678;
        e(1) = 150.0;
        e(15) = 1.5;
        e(58) = 1.234e-4;
        auto& p = ener.pot;
        p.tot = -1384.5678;
        p.bond = 10.1;
        p.angle = 20.2;
        p.dihedral = 30.3;
        p.vdw_14 = 4.4;
        p.elec_14 = 5.5;
        p.vdw = 100.25;
        p.elec = -1555.3178;
    }
    // Position k of the record, counted from 0.
    double& e(int k) { return ener(k + 1); }

    // The unit-6 and unit-7 texts of one report at step 100, 0.2 ps.
    std::array<std::string, 2> report(bool rms = false, int iout7 = 1) {
        // Both units are captured before the call. With iout7 at 0 the second text comes back
        // empty.
        Unit_capture log(6), info(7);
        prntmd(100, 0.2, ener, onefac, iout7, rms);
        return {log.text(), info.text()};
    }

    state::State_rec ener;
    // Factors that turn kinetic energies into temperatures. The first gives the 300 K of the basic
    // block, 150.0 times 2.0; the other two are for separate LES regions.
    std::array<double, 3> onefac{2.0, 1.0, 1.0};
};

const std::string nstep_line =
    " NSTEP =      100   TIME(PS) =       0.200  TEMP(K) =   300.00  PRESS =     1.5";

// Fixes the order and columns of the whole block, including the leading blank line. Cutting the
// length of the rule plus 2 from the log removes the rule, its newline and the empty line after
// it, which leaves exactly the copy.
TEST_F(EnergyReport, PmeBlockWithoutVolume) {
    const auto [log, info] = report();
    EXPECT_EQ(log, "\n" + nstep_line + "\n" +
                       " Etot   =     -1234.5678  EKtot   =       150.0000  EPtot      =     "
                       "-1384.5678\n"
                       " BOND   =        10.1000  ANGLE   =        20.2000  DIHED      =        "
                       "30.3000\n"
                       " 1-4 NB =         4.4000  1-4 EEL =         5.5000  VDWAALS    =       "
                       "100.2500\n"
                       " EELEC  =     -1555.3178  EHBOND  =         0.0000  RESTRAINT  =         "
                       "0.0000\n"
                       " Ewald error estimate:   0.1234E-03\n" +
                       rule + "\n\n");
    // The copy: the same lines without the closing rule.
    EXPECT_EQ(info, log.substr(0, log.size() - rule.size() - 2));
    // The report also leaves the printed temperature in a global, so a call changes state beyond
    // the two units.
    EXPECT_DOUBLE_EQ(run_options::mdr.report_value, 300.0);
}

TEST_F(EnergyReport, VolumeLinesWithAVolumeAtConstantVolume) {
    e(11) = 27000.0;
    e(19) = -55.5;
    e(23) = 12.25;
    e(57) = 0.9876;
    const auto [log, info] = report();
    const std::string volume =
        three("EKCMT  = ", 12.25, "VIRIAL  = ", -55.5, "VOLUME     = ", 27000.0);
    const std::string density = std::string(52, ' ') + "Density    = " + f(0.9876, 14, 4);
    for (const auto& text : {log, info}) {
        EXPECT_TRUE(has_line(text, volume)) << text;
        EXPECT_TRUE(has_line(text, density)) << text;
    }
    // Volume 0 and ntp 0: neither line.
    e(11) = 0;
    EXPECT_FALSE(has_prefix(report()[0], " EKCMT"));
    // Either condition is enough: with ntp set the lines appear even though the volume is still 0.
    mdi.ntp = 1;
    EXPECT_TRUE(has_prefix(report()[0], " EKCMT"));
}

TEST_F(EnergyReport, SolventModelChoosesTheSecondEelecTerm) {
    // All the solvent terms get different values at once, so a term taken from the wrong field
    // shows up as a wrong number.
    ener.pot.gb = -321.5;
    ener.pot.pb = -222.25;
    ener.pot.surf = 3.5;
    ener.pot.disp = -7.75;
    ewald::ewcntrl.use_pme = 0;
    mdi.igb = 5;
    auto log = report()[0];
    EXPECT_TRUE(
        has_line(log, three("EELEC  = ", -1555.3178, "EGB     = ", -321.5, "RESTRAINT  = ", 0.0)));
    EXPECT_FALSE(has_prefix(log, " ECAVITY"));
    EXPECT_FALSE(has_prefix(log, " Ewald"));

    mdi.igb = 10;
    log = report()[0];
    EXPECT_TRUE(
        has_line(log, three("EELEC  = ", -1555.3178, "EPB     = ", -222.25, "RESTRAINT  = ", 0.0)));
    // The surf value is printed under two names: as ECAVITY beside EDISPER when igb is 10, and as
    // ESURF when igb is 1 and gbsa is set.
    EXPECT_TRUE(has_line(log, " ECAVITY= " + f(3.5, 14, 4) + "  EDISPER = " + f(-7.75, 14, 4)));

    mdi.igb = 1;
    mdi.gbsa = 1;
    log = report()[0];
    EXPECT_TRUE(has_line(log, " ESURF= " + f(3.5, 14, 4)));
}

// The line needs both the rms flag and ntt at 0. Each is switched off in turn to show that the
// other is not enough.
TEST_F(EnergyReport, FluctuationLineOnlyWithoutThermostat) {
    e(3) = 4.125;
    const auto [log, info] = report(true);
    // The LES build keeps the LES region's kinetic energy in that place: never the line.
    EXPECT_EQ(has_line(log, "|E(PBS) =         4.1250"), !les_build());
    EXPECT_EQ(has_line(info, "|E(PBS) =         4.1250"), !les_build());
    mdi.ntt = 3;
    EXPECT_FALSE(has_prefix(report(true)[0], "|E(PBS)"));
    mdi.ntt = 0;
    EXPECT_FALSE(has_prefix(report(false)[0], "|E(PBS)"));
}

// A separate LES bath adds the two regions' temperatures (element 3 times factor 2, element 4
// times factor 3) after the EKCMT line and before SURFTEN, in both copies; one factor, or one
// bath, gives no such line, and the standard build never writes it. Under path integrals over
// the copies EKtot is element 4.
TEST_F(EnergyReport, LesBathLineAndPathIntegralKineticEnergy) {
    e(2) = 100.0;
    e(3) = 25.0;
    e(11) = 27000.0;
    e(23) = 12.25;
    mdi.csurften = 1;
    e(62) = 7.0;
    // The expected line follows from these factors: 100.0 times 1.5 is 150 K for the non-LES
    // region and 25.0 times 4.0 is 100 K for the LES region.
    onefac = {2.0, 1.5, 4.0};
    const std::string les_line = " T_non-LES =      150.0000  T_LES     =       100.0000";
    const auto& temp0les = les::lesr.temp0les;
    // A copy, while temp0les above is a reference to the global, so the original setting can be
    // put back after the loop has changed it.
    const double keep = temp0les;
    // A bath at 0 K still counts as separate; of the three values, only the negative one means a
    // single bath.
    for (const double t : {300.0, 0.0, -1.0}) {
        les::lesr.temp0les = t;
        const auto [log, info] = report();
        for (const auto& text : {log, info}) {
            const auto lines = lines_of(text);
            const auto at = std::find(lines.begin(), lines.end(), les_line);
            if (!les_build() || t < 0) {
                EXPECT_EQ(at, lines.end()) << text;
                continue;
            }
            // Must stop the test when the line is missing, because the next two checks read the
            // lines before and after it through the iterator.
            ASSERT_NE(at, lines.end()) << text;
            EXPECT_EQ(at[-1].rfind(" EKCMT", 0), 0u) << text;
            EXPECT_EQ(at[1].rfind(std::string(52, ' ') + "SURFTEN", 0), 0u) << text;
        }
    }
    // A region hotter than 1e5 K, which the blown-up stop lets pass, is written in full.
    if (les_build()) {
        // 5.0e5 times 1.5 is 750000 and 2.4e6 times 4.0 is 9600000.
        les::lesr.temp0les = 300.0;
        e(2) = 5.0e5;
        e(3) = 2.4e6;
        const auto [log, info] = report();
        const auto lines = lines_of(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            " T_non-LES =   750000.0000  T_LES     =   9600000.0000"),
                  lines.end())
            << log;
        e(2) = 100.0;
        e(3) = 25.0;
    }
    les::lesr.temp0les = 300.0;
    Unit_capture log(6);
    // The bath is set to 300 K here, so it is the span of one factor that keeps the line out.
    prntmd(100, 0.2, ener, std::span(onefac.data(), 1), 0, false);
    EXPECT_FALSE(has_prefix(log.text(), " T_non-LES")) << log.text();
    les::lesr.temp0les = keep;

    pimd_vars::ipimd = 1;
    const std::string ektot = les_build() ? f(25.0, 14, 4) : f(150.0, 14, 4);
    EXPECT_TRUE(has_prefix(report()[0], " Etot   =     -1234.5678  EKtot   = " + ektot));
    EXPECT_DOUBLE_EQ(run_options::mdr.report_value, 300.0); // still element 2 times factor 1
    pimd_vars::ipimd = 0;
}

// The restraint energy is subtracted from the potential: -1384.5678 - (-2.5) = -1382.0678. A
// negative restraint energy brings the line too; zero does not.
TEST_F(EnergyReport, RestraintEnergyAddsTheNonRestraintLine) {
    ener.pot.constraint = -2.5;
    const auto log = report()[0];
    EXPECT_TRUE(has_line(log, " EVELMO (non-restraint)  = " + f(-1384.5678 + 2.5, 14, 4)));
    ener.pot.constraint = 0.0;
    EXPECT_FALSE(has_prefix(report()[0], " EVELMO"));
}

TEST_F(EnergyReport, ValuesTooWideForTheirFieldsAreWrittenInFull) {
    e(0) = 1.0e12;
    e(1) = 5.0e9; // temperature 1e10 does not fit f9.2
    const auto log = report()[0];
    // 1.0e12 cannot fit 14 columns in fixed form and switches to an exponent. 5.0e9 needs 15
    // columns with four decimals but 13 with two, so it just loses decimals.
    EXPECT_TRUE(has_prefix(log, " Etot   =  1.0000000E+12  EKtot   =  5000000000.00")) << log;
    EXPECT_TRUE(
        has_prefix(log, " NSTEP =      100   TIME(PS) =       0.200  TEMP(K) = 1.00E+10  PRESS"))
        << log;
    EXPECT_EQ(log.find('*'), std::string::npos) << log;
}

TEST_F(EnergyReport, RunInformationCopyDiffers) {
    crg_reloc::ifcr = 1;
    ener.pot.ct = 1.25;
    amd_mod::iamd = 1;
    ener.pot.amd_boost = 2.5;
    emap::temap = true;
    ener.pot.emap = 3.75;
    nbips::ips = 1;
    restraints::tmd_int.itgtmd = 1;
    restraints::tmd_real2.current_rmsd = 1.5;
    restraints::tmd_real.tgtrmsd = 0.75;
    sgld::isgld = 1;
    sgld::sglabel = "SGLD:   ";
    const auto [log, info] = report();
    const auto log_lines = lines_of(log), info_lines = lines_of(info);

    const std::string ecrg = " ECRG   =         1.2500";
    const std::string amd = " EAMD_BOOST  =         2.5000";
    const std::string emap_line = " EMAP   =         3.7500";
    const std::string ewald = " Ewald error estimate:   0.1234E-03";
    const std::string rmsd = "Current RMSD from reference:    1.500";
    const std::string target = "Current target RMSD:            0.750";
    // Each row refers to one of the strings above instead of copying it, so those must be named
    // variables that outlive the table.
    struct Row {
        const char* what;
        const std::string& line;
        bool on_log, on_info;
    };
    const Row rows[] = {
        {"charge relocation", ecrg, true, false}, {"boost", amd, true, true},
        {"density map", emap_line, true, true},   {"Ewald estimate with IPS", ewald, true, false},
        {"targeted MD", rmsd, true, false},       {"targeted MD target", target, true, false},
        {"closing rule", rule, true, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(has_line(log, r.line), r.on_log) << r.what;
        EXPECT_EQ(has_line(info, r.line), r.on_info) << r.what;
    }
    // EMAP closes the log block after the SGLD line and follows the boost line in the copy.
    ASSERT_GE(log_lines.size(), 4u);
    // The log ends with the rule and an empty line, and both count as lines. EMAP is therefore
    // third from the end and the SGLD line fourth.
    EXPECT_EQ(log_lines[log_lines.size() - 3], emap_line);
    EXPECT_EQ(log_lines[log_lines.size() - 4].substr(0, 7), " SGLD: ");
    // Stops one short of the end so that the line after the boost line can be read. The table
    // above checks that the boost line is in the copy.
    for (std::size_t i = 0; i + 1 < info_lines.size(); ++i)
        if (info_lines[i] == amd)
            EXPECT_EQ(info_lines[i + 1], emap_line);
    EXPECT_EQ(info_lines.back().substr(0, 7), " SGLD: ");
}

TEST_F(EnergyReport, NoCopyWithoutTheInformationUnit) {
    restraints::nmr1.nmropt = 1; // the restraint summary would stop the run if it were called
    // With the copy turned off, the restraint summary must not be reached either, even though
    // nmropt asks for it.
    const auto [log, info] = report(false, 0);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(info, "");
}

TEST_F(EnergyReport, SelfGuidedLineLayout) {
    sgld::isgld = 1;
    // Fills the seven elements with 1.5, 3.0 and so on up to 10.5. As all of them differ, a
    // swapped column cannot pass unnoticed.
    sgld::sglabel = "SGMD:   ";
    for (int k = 63; k < 70; ++k)
        e(k) = 1.5 * (k - 62);
    const auto log = report()[0];
    EXPECT_TRUE(has_line(log, " SGMD: " + f(1.5, 9, 4) + f(3.0, 8, 2) + f(4.5, 8, 2) + " " +
                                  f(6.0, 12, 2) + f(7.5, 12, 2) + f(9.0, 12, 2) + f(10.5, 10, 4)));
}

TEST_F(EnergyReport, QmLineFollowsTheTheoryFlags) {
    auto& nml = qmmm_module::qmmm_nml;
    nml.ifqnt = 1;
    ener.pot.scf = -12.5;
    struct Case {
        const char* name;
        // A pointer to member lets each row name the theory flag it sets, so one loop can serve
        // all the theories.
        std::int32_t qmmm_qmtheorymodule::Qmtheorytype::*flag;
        int qmmm_int;
        std::string line;
    };
    using T = qmmm_qmtheorymodule::Qmtheorytype;
    const Case cases[] = {
        {"PM3", &T::PM3, 1, " PM3ESCF= " + f(-12.5, 14, 4)},
        {"PM3 MMX", &T::PM3, 3, " PM3MMXESCF= " + f(-12.5, 14, 4)},
        {"PM3 MMX2", &T::PM3, 4, " PM3MMX2ESCF= " + f(-12.5, 14, 4)},
        {"MNDO", &T::MNDO, 1, " MNDOESCF= " + f(-12.5, 13, 4)},
        {"PDDG/MNDO", &T::PDDG_MNDO, 1, " PDDGMNDO-ESCF= " + f(-12.5, 11, 4)},
        {"in-process QM engine", &T::ZARKU, 1, " ZARKUESCF= " + f(-12.5, 14, 4)},
    };
    for (const Case& c : cases) {
        // Clears the flag of the previous case, so that exactly one theory is set when the label
        // is chosen. For PM3 the label also depends on qmmm_int: 1, 3 and 4 give three different
        // names.
        nml.qmtheory = {};
        nml.qmtheory.*c.flag = 1;
        nml.qmmm_int = c.qmmm_int;
        EXPECT_TRUE(has_line(report()[0], c.line)) << c.name;
    }
    // With QM on but no theory flag set, the report writes an error line to both units and still
    // returns.
    nml.qmtheory = {};
    const auto [log, info] = report();
    EXPECT_TRUE(has_line(log, " ERROR - UNKNOWN QM THEORY"));
    EXPECT_TRUE(has_line(info, " ERROR - UNKNOWN QM THEORY"));
}

TEST_F(EnergyReport, AdaptiveHeaderForBothSystems) {
    auto& abf = abfqmmm_module::abfqmmm_param;
    abf.abfqmmm = 1;
    abf.system = 1;
    abf.ncore_ext = 3;
    // This count includes the core atoms, so the header prints 10 - 3 = 7 for N(qm).
    abf.nqm_ext = 10;
    abf.nbuffer_ext = 20;
    qmmm_module::qmmm_struct.nquant = 10;
    qmmm_module::qmmm_nml.qmcharge = -1;
    qmmm_module::qmmm_nml.ifqnt = 1;
    qmmm_module::qmmm_nml.qmtheory.PM3 = 1;
    const std::string system = " System = Extended    N(QM atoms) =  10     QM Charge = -1";
    const std::string counts = " N(core) =    3       N(qm) =    7      N(buffer) =   20";
    auto [log, info] = report();
    auto l = lines_of(log);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], rule);
    EXPECT_EQ(l[1], system);
    EXPECT_EQ(l[2], counts);
    EXPECT_EQ(lines_of(info)[0], system);

    abf.system = 2;
    qmmm_module::qmmm_nml.ifqnt = 0;
    l = lines_of(report()[0]);
    EXPECT_EQ(l[1], " System = Reduced     N(QM atoms) =   0     QM Charge =  0");
    // The report itself zeroes these globals when the reduced system has no QM part. They held 10
    // and -1 before the call, so code that runs afterwards sees the new values.
    EXPECT_EQ(qmmm_module::qmmm_struct.nquant, 0);
    EXPECT_EQ(qmmm_module::qmmm_nml.qmcharge, 0);
}

// CMAP appears twice when both switches are on, once on the CHARMM line and once beside EPOLZ.
// Induced dipoles replace the Ewald estimate with the convergence line, although PME is still on.
TEST_F(EnergyReport, MethodLinesOfCharmmCmapAndDipoles) {
    charmm_mod::charmm_active = 1;
    ff11_mod::cmap_active = 1;
    ener.pot.angle_ub = 1.0;
    ener.pot.imp = 2.0;
    ener.pot.cmap = 3.0;
    ener.pot.polar = -4.0;
    ewald::ewcntrl.induced = 1;
    ewald::inddipi.indmeth = 1;
    e(59) = 2.5e-5;
    e(60) = 7.0;
    const auto log = report()[0];
    EXPECT_TRUE(has_line(log, three("UB     = ", 1.0, "IMP     = ", 2.0, "CMAP       = ", 3.0)));
    EXPECT_TRUE(has_line(log, " EPOLZ  = " + f(-4.0, 14, 4) + "  CMAP    = " + f(3.0, 14, 4)));
    EXPECT_TRUE(has_line(log, " Dipole convergence: rms =  0.250E-04 iters =   7.00"));
    EXPECT_FALSE(has_prefix(log, " Ewald")); // induced dipoles
}

TEST_F(EnergyReport, TheReplicaEnergiesFollowTheBlockOfANebRun) {
    neb_vars::ineb = 1;
    neb_vars::neb_nrg_all = {-1.5, 2.25};
    Unit_capture log(6), info(7);
    prntmd(1, 0.0, ener, onefac, 1, false);
    // SetUp turns ineb off but leaves this list alone, so the test empties it itself. The total it
    // checked is the sum of the replicas, -1.5 + 2.25 = 0.75.
    neb_vars::neb_nrg_all.clear();
    EXPECT_NE(log.text().find("NEB replicate breakdown:\nEnergy for replicate   1 =       -1.5000\n"
                              "Energy for replicate   2 =        2.2500\n"
                              "Total Energy of replicates =        0.7500\n"),
              std::string::npos)
        << log.text();
}

// Reuses the record and switches of the base fixture for the path-integral block, which is written
// to the unit passed in. The capture and the call must name the same unit.
class PimdReport : public EnergyReport {
protected:
    std::string pimd(double time = 0.002) {
        Unit_capture out(277);
        pimd_report(1, time, 277, ener, onefac);
        return out.text();
    }
};

// 1200.0 times 2.0 is 2400 K, and divided by the 8 beads it is 300 K. EKtot comes from position 3,
// so it shows 77.25 and not 1200.
TEST_F(PimdReport, TemperaturePerBeadAndKineticEnergyOfPositionThree) {
    pimd_vars::nbead = 8;
    e(1) = 1200.0; // 2400 K before the division by the beads
    e(3) = 77.25;
    std::string text = pimd();
    auto l = lines_of(text);
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], rule);
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3],
              " NSTEP =        1   TIME(PS) =     0.00200  TEMP(K) =   300.00  PRESS =     1.5");
    EXPECT_EQ(l[4],
              three("Etot   = ", -1234.5678, "EKtot   = ", 77.25, "EPtot      = ", -1384.5678));
    EXPECT_DOUBLE_EQ(run_options::mdr.report_value, 300.0);

    // In this mode the temperature is not divided by the number of beads, so the same record gives
    // 2400 K.
    pimd_vars::ipimd = pimd_vars::cmd;
    l = lines_of(pimd());
    EXPECT_EQ(l[3],
              " NSTEP =        1   TIME(PS) =     0.00200  TEMP(K) =  2400.00  PRESS =     1.5");
}

TEST_F(PimdReport, SolventTermsAndVolume) {
    ener.pot.gb = -9.5;
    mdi.igb = 5;
    std::string text = pimd();
    EXPECT_TRUE(
        has_line(text, three("EELEC  = ", -1555.3178, "EGB     = ", -9.5, "RESTRAINT  = ", 0.0)));
    mdi.igb = 10;
    // A nonzero volume is enough to bring the EKCMT and Density lines here, with ntp still 0.
    e(11) = 1000.0;
    text = pimd();
    EXPECT_TRUE(has_prefix(text, " EELEC  =     -1555.3178  EPB     = "));
    EXPECT_TRUE(has_prefix(text, " ECAVITY= "));
    EXPECT_TRUE(has_prefix(text, " EKCMT  = "));
    EXPECT_TRUE(has_prefix(text, std::string(52, ' ') + "Density    = "));
    EXPECT_NE(lines_of(text).back(), rule); // the rule opens the block and never closes it
}

} // namespace
} // namespace kestro
