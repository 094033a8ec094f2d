// The engine program over the LES build on the 3-copy dipeptide: its flags line, the refusal of
// the Monte-Carlo barostat, the LES bath line of the weak-coupling report, the announcement of the
// generalized-Born set-up, and every refused option reported before one input-error stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/input/tests/crd_files.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace pr = kestro::process_runner;
using kestro::testing::slurp;

const std::string les3 = "les/ala2_gas_les3";
const std::string announcement = " igb=1,5,7 are working with LES, no SA term included\n";
const std::string input_errors = "\n *** input error(s)\n";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The region temperatures of the step reports of a run log after `skip` ps (the averages and
// fluctuations left out).
struct Region_temperatures {
    std::vector<double> plain, copies;
};

Region_temperatures region_temperatures(const std::string& log, double skip) {
    Region_temperatures t;
    const std::size_t end = log.find(" A V E R A G E S");
    for (std::size_t at = log.find(" NSTEP ="); at < end; at = log.find(" NSTEP =", at + 1)) {
        const double time = std::stod(log.substr(log.find("TIME(PS) =", at) + 10, 12));
        const std::size_t line = log.find(" T_non-LES =", at);
        if (line == std::string::npos || line > end)
            break;
        if (time <= skip)
            continue;
        t.plain.push_back(std::stod(log.substr(line + 12, 14)));
        t.copies.push_back(std::stod(log.substr(line + 40, 14)));
    }
    return t;
}

double mean_of(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

double variance_of(const std::vector<double>& v) {
    const double m = mean_of(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

const double half_kb = 0.000993595841300191; // kcal/(mol K)

struct Program_run {
    int status = -1;
    std::string log; // the run log (none when the run was refused before its first step)
    std::string err; // standard error
    bool logged = false;
};

class Les_program : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kestro::testing::temp_path("les_program");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A run of `program` in the test's folder on a topology and coordinate file, with a cntrl
    // group of `options` (a one-step gas-phase run besides); its exit status and run log.
    // Option groups after the cntrl group may follow in `groups`.
    Program_run run(const std::string& options, const std::string& program = KESTRO_LES_PROGRAM,
                    const std::string& system = les3, std::string topology = "",
                    std::string coordinates = "", const std::string& groups = "") {
        if (topology.empty())
            topology = kestro::testing::topology_of(system);
        if (coordinates.empty())
            coordinates = kestro::testing::system_dir(system) + "/system.crd";
        // A key is given once: the run's own defaults make way for the options' values.
        std::string defaults;
        for (const char* d : {"nstlim = 1", "ntpr = 1", "cut = 999.0", "ntb = 0"}) {
            const std::string key = std::string(d).substr(0, std::string(d).find(' '));
            if (!std::regex_search(options, std::regex("\\b" + key + "\\s*=")))
                defaults += std::string(d) + ", ";
        }
        kestro::testing::spit(dir_ + "/run.in", "LES options\n &cntrl\n  " + defaults + "\n  " +
                                                    options + "\n /\n" + groups);
        // A log left by an earlier case would pass for this one's.
        std::filesystem::remove(dir_ + "/run.out");
        pr::Command c;
        c.argv = {program, "-O",     "-i", "run.in",    "-o", log_to_stdout_ ? "stdout" : "run.out",
                  "-p",    topology, "-c", coordinates, "-r", "run.rst"};
        c.working_directory = dir_;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        if (log_to_stdout_)
            return {r.exit_status, slurp(dir_ + "/stdout"), slurp(dir_ + "/stderr"), true};
        return {r.exit_status, slurp(dir_ + "/run.out"), slurp(dir_ + "/stderr"),
                std::filesystem::exists(dir_ + "/run.out")};
    }

    std::string dir_;
    // A log on standard output is written as it goes, a run refused at set-up too.
    bool log_to_stdout_ = false;
};

TEST_F(Les_program, FlagsLineAndMonteCarloBarostat) {
    struct Case {
        const char* options;
        std::string refusal; // empty: none, and the flags line follows
    };
    const std::string les = "  LES is not compatible with the MC Barostat\n";
    const Case cases[] = {
        {"igb = 1, barostat = 2, ntp = 0", ""},
        {"igb = 1, barostat = 1, ntp = 1", ""},
        {"igb = 1, barostat = 2, ntp = 1", les},
        {"igb = 1, barostat = 2, ntp = 1, ipimd = 1",
         "  PIMD is not compatible with the MC Barostat\n" + les},
    };
    const std::string flags = "| Flags: LES" + std::string(68, ' ') + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // A run refused at set-up writes no log file: the log goes to standard output.
        log_to_stdout_ = c.refusal.empty();
        const Program_run r = run(c.options);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.log.find("MC Barostat"), std::string::npos) << r.log;
            EXPECT_NE(r.log.find("\n" + flags), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.refusal);
            EXPECT_FALSE(r.logged);
        }
    }
    // The standard program names no build.
    log_to_stdout_ = false;
    const Program_run standard = run("igb = 6", KESTRO_PROGRAM, "ala2_gas");
    EXPECT_NE(standard.log.find("\n| Flags:" + std::string(72, ' ') + "\n"), std::string::npos)
        << standard.log;
}

TEST_F(Les_program, EveryRefusedOptionBeforeOneInputErrorStop) {
    // ipol comes from the topology: a copy with induced dipoles (of zero polarizability).
    kestro::testing::Topology_text polarisable(kestro::testing::topology_of(les3));
    polarisable.set("IPOL", "1I8", {"       1"});
    std::string zeros;
    for (int k = 0; k < 5; ++k)
        zeros += "  0.00000000E+00";
    polarisable.set("POLARIZABILITY", "5E16.8", std::vector<std::string>(6, zeros));
    const std::string polarisable_top = polarisable.write("les3_polarisable");
    struct Case {
        const char* options;
        std::vector<std::string> messages; // in this order
        std::string topology;
    };
    const Case cases[] = {
        {"igb = 2, alpb = 1, gbsa = 1",
         {announcement, "\nError: LES is only compatible with IGB > 0,1,5,7\n",
          "\nError: LES is not compatible with ALPB\n",
          "\nError: LES is not compatible with GBSA > 0\n"},
         {}},
        // The topology reader refuses a polarisable topology with GB, so without it.
        {"igb = 0, ntt = 6, gamma_ln = 1.0",
         {"\nError: LES is not compatible with IPOL > 0\n",
          " Error: LES is not compatible with ntt 5 to 8\n"},
         polarisable_top},
        {"igb = 1, temp0les = 0.0, iscale = 1",
         {"\nError: iscale cannot be used with temp0les\n"},
         {}},
        {"igb = 10, ipb = 1", {"\nError: LES is only compatible with IGB > 0,1,5,7\n"}, {}},
        // The PB options make igb 10 before the checks.
        {"igb = 7, ipb = 1", {"\nError: LES is only compatible with IGB > 0,1,5,7\n"}, {}},
        {"igb = 0, ntt = 6, gamma_ln = 1.0",
         {" Error: LES is not compatible with ntt 5 to 8\n"},
         {}},
        {"igb = 0, fswitch = 0.0", {" Error: LES is not compatible with fswitch\n"}, {}},
        {"igb = 1, infe = 1", {" Error: LES is not compatible with infe\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Program_run r = run(c.options, KESTRO_LES_PROGRAM, les3, c.topology);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.logged);
        // The refusals reach standard error, without the blank lines between them; the
        // announcement before them is no refusal.
        std::size_t at = 0;
        for (std::string m : c.messages) {
            if (m == announcement)
                continue;
            m.erase(0, m.find_first_not_of('\n'));
            at = r.err.find(m, at);
            ASSERT_NE(at, std::string::npos) << m << " in order in\n" << r.err;
            EXPECT_EQ(count_of(r.err, m), 1u) << m;
        }
        EXPECT_NE(r.err.find(input_errors.substr(1), at), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, input_errors.substr(1)), 1u);
    }
}

// Copies of one atom (copy numbers 1, 2, 3 of CB: atoms 11 to 13) may start at one point where
// they never meet: without a periodic cell, or in one where their pair factor is 0, but not on
// each other's periodic images; copies whose factor is not 0 in a periodic cell (the beads of
// the path-integral fixture run without path integrals), two atoms present once, a copy on an
// atom present once, or two atoms of one copy may not, directly or on a periodic image, as the
// standard build refuses two atoms at one point.
TEST_F(Les_program, OnlyCopiesOfOneAtomShareAPoint) {
    struct Case {
        const char* name;
        std::string system;
        int atom, on;            // atom (1-based) put on atom `on`
        std::array<int, 3> cell; // plus these multiples of the cell's edges
        std::string message;     // "" when the run goes on
    };
    const std::string water = "les/ala2_water_les3";
    const std::vector<Case> cases = {
        {"copies of one atom", les3, 12, 11, {0, 0, 0}, ""},
        {"two atoms present once",
         les3,
         2,
         1,
         {0, 0, 0},
         "Error: atoms 1 and 2 are at the same point ("},
        {"a copy on an atom present once",
         les3,
         11,
         9,
         {0, 0, 0},
         "Error: atoms 9 and 11 are at the same point ("},
        {"two atoms of one copy",
         les3,
         14,
         11,
         {0, 0, 0},
         "Error: atoms 11 and 14 are at the same point ("},
        {"copies of one atom in a periodic cell", water, 13, 11, {0, 0, 0}, ""},
        // The adjust sum pairs the stored positions, a cell edge apart.
        {"copies of one atom on images",
         water,
         13,
         11,
         {0, 1, 0},
         "Error: atoms 11 and 13 are at the same point of the periodic cell: ("},
        {"copies that interact in a periodic cell",
         "les/ala2_water_pimd4",
         13,
         12,
         {0, 0, 0},
         "Error: atoms 12 and 13 are at the same point ("},
        {"two atoms present once on images",
         water,
         2,
         1,
         {0, 1, 0},
         "Error: atoms 1 and 2 are at the same point of the periodic cell: ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = kestro::testing::restart_coordinates(c.system);
        const bool periodic = c.system.find("water") != std::string::npos;
        const std::array<double, 6> box =
            periodic ? kestro::testing::restart_box(c.system) : std::array<double, 6>{};
        for (int k = 0; k < 3; ++k)
            x[3 * (c.atom - 1) + k] = x[3 * (c.on - 1) + k] + c.cell[k] * box[k];
        const std::string crd = dir_ + "/on_one_point.crd";
        std::string text = "LES system with two atoms at one point\n" +
                           kestro::testing::count_line(static_cast<int>(x.size() / 3), 6, 0.0) +
                           kestro::testing::crd_lines(x);
        if (periodic)
            text += kestro::testing::crd_lines({box.begin(), box.end()});
        kestro::testing::spit(crd, text);
        const Program_run r = run(periodic ? "ntb = 1, cut = 8.0, nstlim = 1" : "igb = 1",
                                  KESTRO_LES_PROGRAM, c.system, "", crd);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0)
                << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((r.log + r.err).find(c.message), std::string::npos) << r.log << r.err;
    }
}

TEST_F(Les_program, BathLineOfTheWeakCouplingReport) {
    struct Case {
        const char* options;
        const char* line; // empty: no LES bath line
    };
    const Case cases[] = {
        {"igb = 1, ntt = 1", "     temp0LES   =  -1.00000\n"},
        {"igb = 1, ntt = 1, temp0les = 300.0", "     temp0LES   = 300.00000\n"},
        {"igb = 1, ntt = 3, gamma_ln = 1.0", ""},
        {"igb = 1, ntt = 11", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Program_run r = run(c.options);
        if (c.line[0] == 0) {
            EXPECT_EQ(r.log.find("temp0LES"), std::string::npos) << r.log;
            continue;
        }
        const std::string block = "temperature regulation:\n     temp0   = 300.00000, tempi   = "
                                  "  0.00000, tautp   =   1.00000\n";
        EXPECT_NE(r.log.find(block + c.line), std::string::npos) << r.log;
    }
}

TEST_F(Les_program, AnnouncementOnceBeforeTheGeneralizedBornSetUp) {
    log_to_stdout_ = true;
    struct Case {
        const char* options;
        bool announced;
    };
    const Case cases[] = {
        {"igb = 1", true},
        {"igb = 2", true},
        {"igb = 5", true},
        {"igb = 0", false},
        {"igb = 10, ipb = 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Program_run r = run(c.options);
        EXPECT_EQ(count_of(r.log, announcement), c.announced ? 1u : 0u) << r.log;
        if (c.announced) // before the checks of the pass
            EXPECT_LT(r.log.find(announcement), r.log.find("Error: LES") == std::string::npos
                                                    ? r.log.size()
                                                    : r.log.find("Error: LES"));
    }
}

TEST_F(Les_program, RestraintCoordinatesOfAnySortGoToThePlainReader) {
    // A sectioned coordinate file is no coordinate file for this build: the plain reader refuses
    // it, and no other reader is tried.
    kestro::testing::spit(dir_ + "/sectioned.crd",
                          "%VERSION  VERSION_STAMP = V0001.000\n%FLAG TITLE\n%FORMAT(a80)\nx\n");
    const Program_run r = run("igb = 1, ntr = 1, restraint_wt = 1.0, restraintmask = '@1'",
                              KESTRO_LES_PROGRAM, les3, "", "sectioned.crd");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Bad INPCRD file!"), std::string::npos) << r.err;
    EXPECT_FALSE(r.logged);
}

// One minimisation step reports the energy terms of the library's energy call on the same
// coordinates, to the report's four decimals.
TEST_F(Les_program, MinimisationStepReportsTheLibraryEnergies) {
    const Program_run r = run("imin = 1, maxcyc = 1, igb = 5");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<double> x = kestro::testing::restart_coordinates(les3);
    const std::int32_t igb = 5;
    const kestro::testing::Setup_result s = kestro::testing::setup_captured(
        kestro::testing::name_field(kestro::testing::topology_of(les3)), x,
        kestro::testing::gas_input(&igb));
    ASSERT_EQ(s.ierr, 0) << s.out;
    const kestro::testing::Energy e = kestro::testing::energy(static_cast<int>(x.size() / 3));
    ext_kestro_cleanup_();
    const auto& p = e.pot;
    const std::pair<const char*, double> terms[] = {
        {"BOND    =", p.bond},   {"ANGLE   =", p.angle},  {"DIHED      =", p.dihedral},
        {"VDWAALS =", p.vdw},    {"EEL     =", p.elec},   {"EGB        =", p.gb},
        {"1-4 VDW =", p.vdw_14}, {"1-4 EEL =", p.elec_14}};
    for (const auto& [label, value] : terms) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%14.4f", label, value);
        EXPECT_NE(r.log.find(text), std::string::npos) << text << "\n" << r.log;
    }
}

// J-coupling of the torsion a-b-c-d (1-based atoms) with the coefficients 6.51, -1.76, 1.6.
double karplus_j(const std::vector<double>& x, int a, int b, int c, int d) {
    using V = std::array<double, 3>;
    const auto p = [&](int i) { return V{x[3 * i - 3], x[3 * i - 2], x[3 * i - 1]}; };
    const auto sub = [](const V& u, const V& v) {
        return V{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
    };
    const auto cross = [](const V& u, const V& v) {
        return V{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    const auto dot = [](const V& u, const V& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const V n1 = cross(sub(p(b), p(a)), sub(p(c), p(b)));
    const V n2 = cross(sub(p(c), p(b)), sub(p(d), p(c)));
    const double cphi = dot(n1, n2) / std::sqrt(dot(n1, n1) * dot(n2, n2));
    return 6.51 * cphi * cphi - 1.76 * cphi + 1.6;
}

// Two J-couplings in a row, the first a member of the second's group: the restraint energy of
// the first report is the penalty at their mean J, and the final analysis holds a J line for each.
// An r**-6 average whose every pair joins two copies is refused when the restraints are read.
TEST_F(Les_program, JcouplingGroupAndRefusedR6Average) {
    kestro::testing::spit(
        dir_ + "/jc.rst",
        " &rst iat=8,7,9,10, rjcoef=6.51,-1.76,1.6, r1=0.0, r2=0.5, r3=0.5, r4=30.0, "
        "rk2=-1.0, rk3=1.0, /\n"
        " &rst iat=7,9,11,14, rjcoef=6.51,-1.76,1.6, r1=0.0, r2=0.5, r3=0.5, r4=30.0, "
        "rk2=2.0, rk3=3.0, /\n");
    const std::string groups = " &wt type='END' /\nLISTOUT=POUT\nDISANG=jc.rst\n";
    const Program_run r =
        run("imin = 1, maxcyc = 1, igb = 1, nmropt = 1", KESTRO_LES_PROGRAM, les3, "", "", groups);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<double> x = kestro::testing::restart_coordinates(les3);
    const double jbar = 0.5 * (karplus_j(x, 8, 7, 9, 10) + karplus_j(x, 7, 9, 11, 14));
    const std::size_t at = r.log.find("RESTRAINT  =");
    ASSERT_NE(at, std::string::npos) << r.log;
    EXPECT_NEAR(std::stod(r.log.substr(at + 12, 14)), 3 * (jbar - 0.5) * (jbar - 0.5), 5e-4);
    const std::size_t table = r.log.find(" Final Restraint Analysis for coords: ");
    ASSERT_NE(table, std::string::npos) << r.log;
    std::size_t lines = 0;
    std::istringstream rest(r.log.substr(table));
    for (std::string line; std::getline(rest, line);)
        if (line.size() == 56 && line.find_first_not_of(' ') >= 35 && line[45] == '(' &&
            line.back() == ')')
            ++lines;
    EXPECT_EQ(lines, 2u) << r.log.substr(table);

    kestro::testing::spit(dir_ + "/r6.rst",
                          " &rst iat=-1,-1, igr1=11, igr2=15, ir6=1, r1=0.5, r2=2.5, r3=2.5, "
                          "r4=9.0, rk2=5.0, rk3=5.0, /\n");
    const Program_run refused =
        run("imin = 1, maxcyc = 1, igb = 1, nmropt = 1", KESTRO_LES_PROGRAM, les3, "", "",
            " &wt type='END' /\nLISTOUT=POUT\nDISANG=r6.rst\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(" Error: Restraint 1: every atom pair of its r**-6 average joins "
                               "two copies of one LES subspace"),
              std::string::npos)
        << refused.err;
}

// Dynamics of the 3-copy dipeptide (18 plain atoms, 12 copies) with the copies in a bath of their
// own: the two degree-of-freedom lines (the plain count before the 6 of the centre-of-mass
// motion), the bath lines, and at every report the region temperatures, whose weighted mean is
// the system's. In one bath the copies count in the plain region and no region line is written.
TEST_F(Les_program, SeparateBathOfTheCopies) {
    const std::string dynamics = "nstlim = 20, ntpr = 5, dt = 0.001, ntt = 1, temp0 = 300.0, "
                                 "tempi = 300.0, igb = 1, ig = 71, ";
    Program_run r = run(dynamics + "temp0les = 100.0");
    ASSERT_EQ(r.status, 0) << r.log;
    char bath[512];
    std::snprintf(bath, sizeof bath,
                  "# degrees of freedom in non-LES region:      54.\n"
                  "# degrees of freedom in     LES region:      36.\n"
                  " LES particles coupled to separate bath\n"
                  "    LES target temperature:      100.00\n"
                  "    LES target kinetic energy: %8.2f\n"
                  "non-LES target temperature:      300.00\n"
                  "non-LES target kinetic energy: %8.2f\n",
                  half_kb * 36 * 100.0, half_kb * 48 * 300.0);
    EXPECT_NE(r.log.find(bath), std::string::npos) << bath << r.log;
    EXPECT_EQ(r.log.find("RNDF"), std::string::npos);
    // Each block: TEMP(K) on its first line, the region line after it.
    std::size_t blocks = 0;
    for (std::size_t at = r.log.find(" NSTEP ="); at != std::string::npos;
         at = r.log.find(" NSTEP =", at + 1)) {
        const std::size_t line = r.log.find(" T_non-LES =", at);
        ASSERT_NE(line, std::string::npos) << r.log.substr(at);
        const double temp = std::stod(r.log.substr(r.log.find("TEMP(K) =", at) + 9, 9));
        const double plain = std::stod(r.log.substr(line + 12, 14));
        const double copies = std::stod(r.log.substr(line + 40, 14));
        EXPECT_EQ(r.log.substr(line + 26, 14), "  T_LES     = ");
        if (blocks < 5) // the steps and the averages; the fluctuations are no temperatures
            EXPECT_NEAR(plain * 48 + copies * 36, temp * 84, 0.006 * 84) << r.log.substr(at, 600);
        ++blocks;
    }
    EXPECT_EQ(blocks, 7u); // step 0, four reports, averages, fluctuations

    r = run(dynamics + "temp0les = -1.0");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("# degrees of freedom in non-LES region:      90.\n"
                         "# degrees of freedom in     LES region:       0.\n"
                         " Single temperature bath for LES and non-LES\n"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("T_non-LES"), std::string::npos);
}

// Langevin dynamics of the regions at 300 K and 100 K. The plain atoms pass heat to the copies
// through the bonds, angles and pairs that join them, and a bath holds its region only as far as
// its friction outruns that flow. At 500/ps each region sits at its own target. At 5/ps the hot
// region runs below its bath and the cold one above it, while the count-weighted mean of the two
// stays at the weighted target: what one bath draws out the other puts back. The counts are 54
// and 36 less the 9 bonds to hydrogen held in each region.
TEST_F(Les_program, LangevinBathsOfTheTwoRegions) {
    const std::string common = "ntc = 2, ntf = 2, ntt = 3, temp0 = 300.0, tempi = 300.0, "
                               "temp0les = 100.0, igb = 1, ig = 71, ";
    Program_run r = run(common + "nstlim = 22000, ntpr = 10, dt = 0.001, gamma_ln = 500.0");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("# degrees of freedom in non-LES region:      45.\n"
                         "# degrees of freedom in     LES region:      27.\n"),
              std::string::npos)
        << r.log;
    Region_temperatures t = region_temperatures(r.log, 2.0);
    ASSERT_EQ(t.plain.size(), 2000u);
    EXPECT_NEAR(mean_of(t.plain), 300.0, 0.02 * 300.0);
    EXPECT_NEAR(mean_of(t.copies), 100.0, 0.02 * 100.0);

    r = run(common + "nstlim = 55000, ntpr = 25, dt = 0.002, gamma_ln = 5.0");
    ASSERT_EQ(r.status, 0) << r.log;
    t = region_temperatures(r.log, 10.0);
    ASSERT_EQ(t.plain.size(), 2000u);
    const double plain = mean_of(t.plain), copies = mean_of(t.copies);
    EXPECT_LT(plain, 0.98 * 300.0);
    EXPECT_GT(copies, 1.02 * 100.0);
    EXPECT_NEAR((45.0 * plain + 27.0 * copies) / 72.0, 225.0, 0.02 * 225.0)
        << plain << " " << copies;
}

// A TEMP0LES weight card moves the copies' bath as TEMP0 moves the other: under strong friction
// (each region at its own bath, as above) the copies go to the card's 300 K from the option
// file's 100 K and the plain atoms stay at 300 K. About 150 samples of a 27-degree region after
// 0.5 ps: the mean is good to some 7 K.
TEST_F(Les_program, ATemp0lesCardMovesTheCopiesBath) {
    const Program_run r = run("ntc = 2, ntf = 2, ntt = 3, temp0 = 300.0, tempi = 300.0, "
                              "temp0les = 100.0, igb = 1, ig = 71, nmropt = 1, nstlim = 2000, "
                              "ntpr = 10, dt = 0.001, gamma_ln = 500.0",
                              KESTRO_LES_PROGRAM, les3, "", "",
                              " &wt type='TEMP0LES', istep1=0, istep2=2000, value1=300.0, "
                              "value2=300.0 /\n &wt type='END' /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const Region_temperatures t = region_temperatures(r.log, 0.5);
    ASSERT_EQ(t.copies.size(), 150u);
    EXPECT_NEAR(mean_of(t.copies), 300.0, 30.0);
    EXPECT_NEAR(mean_of(t.plain), 300.0, 30.0);
}

// Stochastic rescaling every 50 steps with both regions at 300 K, a canonical state: a region's
// kinetic energy (N kB/2) T spreads with the variance (N/2) (kB T)^2, so N var(T) / (2 T^2) is 1.
// Resampling each region by the count of the whole system (66) draws its energies 39/66 and 27/66
// as wide, which the dynamics between the draws widens again only to ratios near 0.85 and 0.77.
// The plain count is 45 less the 6 of the centre-of-mass motion.
TEST_F(Les_program, ResamplingGivesEachRegionTheCanonicalSpread) {
    const Program_run r =
        run("nstlim = 110000, ntpr = 10, dt = 0.002, ntc = 2, ntf = 2, ntt = 11, tautp = 0.1, "
            "temp0 = 300.0, tempi = 300.0, temp0les = 300.0, igb = 1, ig = 71");
    ASSERT_EQ(r.status, 0) << r.log;
    const Region_temperatures t = region_temperatures(r.log, 20.0);
    ASSERT_EQ(t.plain.size(), 10000u);
    const struct {
        const char* name;
        const std::vector<double>& series;
        double count;
    } regions[] = {{"plain", t.plain, 39.0}, {"copies", t.copies, 27.0}};
    for (const auto& region : regions) {
        SCOPED_TRACE(region.name);
        EXPECT_NEAR(mean_of(region.series), 300.0, 0.03 * 300.0);
        EXPECT_NEAR(region.count * variance_of(region.series) / (2.0 * 300.0 * 300.0), 1.0, 0.1);
    }
}

// The 3-copy dipeptide at its restart positions with velocities drawn for hot plain atoms (600 K)
// and cold copies (20 K), written as a formatted restart to the 7 decimals it holds; the masses,
// copy numbers and the library's forces on those positions.
struct Hot_cold_start {
    std::vector<double> x, v, mass, cnum, f;
    std::size_t natom = 0;
};

Hot_cold_start hot_cold_start(const std::string& restart_path) {
    Hot_cold_start h;
    const std::string top = kestro::testing::topology_of(les3);
    h.x = kestro::testing::restart_coordinates(les3);
    h.natom = h.x.size() / 3;
    const std::string top_text = slurp(top);
    h.mass = kestro::testing::numbers(top_text, "MASS");
    h.cnum = kestro::testing::numbers(top_text, "LES_CNUM");
    EXPECT_EQ(h.mass.size(), h.natom);
    EXPECT_EQ(h.cnum.size(), h.natom);

    const std::int32_t igb = 1;
    const kestro::testing::Setup_result s = kestro::testing::setup_captured(
        kestro::testing::name_field(top), h.x, kestro::testing::gas_input(&igb));
    EXPECT_EQ(s.ierr, 0) << s.out;
    h.f = kestro::testing::energy(static_cast<int>(h.natom)).f;
    ext_kestro_cleanup_();

    std::mt19937 engine(5);
    std::normal_distribution<double> normal;
    h.v.resize(3 * h.natom);
    std::string restart = "hot and cold regions\n";
    char field[64];
    std::snprintf(field, sizeof field, "%6zu%15.7e\n", h.natom, 0.0);
    restart += field;
    const auto put = [&](const std::vector<double>& values) {
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::snprintf(field, sizeof field, "%12.7f", values[k]);
            restart += field;
            if (k % 6 == 5 || k + 1 == values.size())
                restart += "\n";
        }
    };
    for (std::size_t i = 0; i < h.natom; ++i)
        for (int c = 0; c < 3; ++c) {
            const double temp = h.cnum[i] == 0 ? 600.0 : 20.0;
            std::snprintf(field, sizeof field, "%.7f",
                          std::sqrt(2.0 * half_kb * temp / h.mass[i]) * normal(engine));
            h.v[3 * i + c] = std::stod(field);
        }
    put(h.x);
    put(h.v);
    kestro::testing::spit(restart_path, restart);
    return h;
}

// Positions and velocities of a formatted restart of natom atoms.
std::vector<double> restart_values(const std::string& path, std::size_t natom) {
    const std::string out = slurp(path);
    std::vector<double> values;
    std::size_t at = out.find('\n', out.find('\n') + 1) + 1;
    for (; values.size() < 6 * natom && at != 0 && at < out.size(); at = out.find('\n', at) + 1)
        for (std::size_t col = 0; col + 12 <= out.find('\n', at) - at; col += 12)
            values.push_back(std::stod(out.substr(at + col, 12)));
    return values;
}

// One weak-coupling step from a restart whose plain atoms are hot (600 K) and copies cold (20 K),
// done by hand from the library's forces on the same positions: v' = v + dtx f/m, x' = x + dtx v',
// then each region's factor sqrt(1 + 2 (dt/tautp) (E0 - K) / (K+ + K-)) from its kinetic energies
// at t (mean of the half steps), t + dt/2 and t - dt/2 scales v'. The report shows the regions'
// temperatures at t and their sum as EKtot. With temp0les 0 the plain factor scales every atom;
// in one bath a single factor of the whole system does.
TEST_F(Les_program, WeakCouplingStepByHand) {
    const Hot_cold_start h = hot_cold_start(dir_ + "/hot_cold.rst");
    ASSERT_FALSE(HasFailure());
    const std::size_t natom = h.natom;
    const std::vector<double>&x0 = h.x, &v0 = h.v, &mass = h.mass, &cnum = h.cnum, &f = h.f;

    // The step: kick, drift, the three kinetic energies of each region.
    const double dt = 0.001, dtx = 20.455 * dt, rate = dt / 0.002;
    std::vector<double> v1(3 * natom), x1(3 * natom);
    double ke[2] = {}, ke_new[2] = {}, ke_old[2] = {};
    for (std::size_t i = 0; i < natom; ++i) {
        const int region = cnum[i] == 0 ? 0 : 1;
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = 3 * i + c;
            v1[k] = v0[k] + dtx * f[k] / mass[i];
            x1[k] = x0[k] + dtx * v1[k];
            ke[region] += 0.125 * mass[i] * (v1[k] + v0[k]) * (v1[k] + v0[k]);
            ke_new[region] += 0.5 * mass[i] * v1[k] * v1[k];
            ke_old[region] += 0.5 * mass[i] * v0[k] * v0[k];
        }
    }
    const auto factor = [&](double target, double k, double k_new, double k_old) {
        return std::sqrt(1.0 + 2.0 * rate * (target - k) / (k_new + k_old));
    };
    const double plain = factor(half_kb * 54 * 300.0, ke[0], ke_new[0], ke_old[0]);
    const double copies = factor(half_kb * 36 * 100.0, ke[1], ke_new[1], ke_old[1]);
    const double one =
        factor(half_kb * 90 * 300.0, ke[0] + ke[1], ke_new[0] + ke_new[1], ke_old[0] + ke_old[1]);
    ASSERT_LT(plain, 0.95);
    ASSERT_GT(copies, 1.2);

    struct Case {
        const char* temp0les;
        double plain_factor, copy_factor;
        bool region_line;
    };
    const Case cases[] = {
        {"100.0", plain, copies, true}, {"0.0", plain, plain, true}, {"-1.0", one, one, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temp0les);
        const Program_run r = run(std::string("irest = 1, ntx = 5, ntxo = 1, dt = 0.001, ntt = 1, "
                                              "tautp = 0.002, temp0 = 300.0, ntc = 1, nscm = 0, "
                                              "igb = 1, temp0les = ") +
                                      c.temp0les,
                                  KESTRO_LES_PROGRAM, les3, "", dir_ + "/hot_cold.rst");
        ASSERT_EQ(r.status, 0) << r.log;
        const std::vector<double> values = restart_values(dir_ + "/run.rst", natom);
        ASSERT_GE(values.size(), 6 * natom);
        double worst_x = 0, worst_v = 0;
        for (std::size_t i = 0; i < natom; ++i)
            for (int c3 = 0; c3 < 3; ++c3) {
                const std::size_t k = 3 * i + c3;
                const double scale = cnum[i] == 0 ? c.plain_factor : c.copy_factor;
                worst_x = std::max(worst_x, std::abs(values[k] - x1[k]));
                worst_v = std::max(worst_v, std::abs(values[3 * natom + k] - scale * v1[k]));
            }
        EXPECT_LT(worst_x, 2e-7);
        EXPECT_LT(worst_v, 2e-7);

        const std::size_t block = r.log.find(" NSTEP =        1");
        ASSERT_NE(block, std::string::npos) << r.log;
        EXPECT_NEAR(std::stod(r.log.substr(r.log.find("EKtot   = ", block) + 10, 14)),
                    ke[0] + ke[1], 6e-5);
        EXPECT_NEAR(std::stod(r.log.substr(r.log.find("TEMP(K) =", block) + 9, 9)),
                    (ke[0] + ke[1]) / (half_kb * 90), 0.006);
        const std::size_t line = r.log.find(" T_non-LES =", block);
        ASSERT_EQ(line != std::string::npos, c.region_line);
        if (c.region_line) {
            EXPECT_NEAR(std::stod(r.log.substr(line + 12, 14)), ke[0] / (half_kb * 54), 6e-5);
            EXPECT_NEAR(std::stod(r.log.substr(line + 40, 14)), ke[1] / (half_kb * 36), 6e-5);
        }
    }
}

// Velocity reassignment at the first step from the same restart: new velocities d at temp0 from
// the random stream, the half step back and the kick give v' = s d + (dtx/2) f/m, where a split
// bath puts s = sqrt(temp0les/temp0) on the copies (so 0 at temp0les 0) and 1 on the plain
// atoms. Against the run at temp0les = temp0, whose copies take s = 1 from the same draws.
TEST_F(Les_program, ReassignmentScalesTheCopiesByHand) {
    const Hot_cold_start h = hot_cold_start(dir_ + "/hot_cold.rst");
    ASSERT_FALSE(HasFailure());
    const auto velocities = [&](const char* temp0les) {
        const Program_run r = run(std::string("irest = 1, ntx = 5, ntxo = 1, dt = 0.001, ntt = 2, "
                                              "vrand = 1, temp0 = 300.0, ntc = 1, nscm = 0, "
                                              "igb = 1, ig = 71, temp0les = ") +
                                      temp0les,
                                  KESTRO_LES_PROGRAM, les3, "", dir_ + "/hot_cold.rst");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find("Setting new random velocities at step        1"), std::string::npos)
            << r.log;
        std::vector<double> v = restart_values(dir_ + "/run.rst", h.natom);
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(3 * h.natom));
        v.resize(3 * h.natom);
        return v;
    };
    const double half_dtx = 0.5 * 20.455 * 0.001;
    const std::vector<double> reference = velocities("300.0");
    ASSERT_FALSE(HasFailure());
    const std::pair<const char*, double> cases[] = {
        {"100.0", std::sqrt(100.0 / 300.0)}, {"0.0", 0.0}, {"-1.0", 1.0}};
    for (const auto& [temp0les, scale] : cases) {
        SCOPED_TRACE(temp0les);
        const std::vector<double> v = velocities(temp0les);
        double worst = 0;
        for (std::size_t k = 0; k < 3 * h.natom; ++k) {
            const double kick = half_dtx * h.f[k] / h.mass[k / 3];
            const double s = h.cnum[k / 3] == 0 ? 1.0 : scale;
            worst = std::max(worst, std::abs(v[k] - (s * (reference[k] - kick) + kick)));
        }
        EXPECT_LT(worst, 3e-7);
    }
}

// The Ewald report of a minimisation step of the solvated 3-copy dipeptide: verbose 2 closes the
// electrostatic breakdown with the adjust-list energy, verbose 3 puts its virial between the self
// and 1-4 virials. Without the excluded-pair step (eedmeth 4) the adjust step still runs, on the
// same positions to the same value; without PME it does not run.
TEST_F(Les_program, EwaldReportShowsTheAdjustCorrection) {
    const std::string water = "les/ala2_water_les3";
    const std::string periodic = "imin = 1, maxcyc = 1, ntb = 1, cut = 8.0, igb = 0";
    const auto minimise = [&](const std::string& ewald) {
        const Program_run r =
            run(periodic, KESTRO_LES_PROGRAM, water, "", "", " &ewald\n  " + ewald + "\n /\n");
        EXPECT_EQ(r.status, 0) << r.log;
        return r.log;
    };
    const std::string block = "\n\n     E electrostatic (self) = ";
    const std::string labels[] = {"                (rec)  = ", "                (dir)  = ",
                                  "                (adj)  = ", "             (LESadj)  = "};
    // The value of the fifth line of the first block, after checking the block's layout: one
    // empty line, five lines of a label and a 24-column value, one empty line.
    const auto adjust = [&](const std::string& log) {
        std::size_t at = log.find(block);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no electrostatic breakdown\n" << log;
            return 0.0;
        }
        at += block.size() + 24;
        for (const std::string& label : labels) {
            EXPECT_EQ(log.substr(at, 6 + label.size()), "\n     " + label) << log.substr(at, 200);
            at += 6 + label.size() + 24;
        }
        EXPECT_EQ(log.substr(at, 2), "\n\n");
        return std::stod(log.substr(at - 24, 24));
    };
    const std::string two = minimise("verbose = 2");
    const double e_adj = adjust(two);
    EXPECT_NE(e_adj, 0.0);
    EXPECT_EQ(two.find("LES VIRIAL:"), std::string::npos);

    const std::string three = minimise("verbose = 3");
    EXPECT_EQ(adjust(three), e_adj);
    const std::size_t self = three.find("\n     Self VIRIAL: ");
    const std::size_t les = three.find("\n     LES VIRIAL: ");
    const std::size_t e14 = three.find("\n     E14 VIRIAL: ");
    ASSERT_NE(les, std::string::npos) << three;
    EXPECT_LT(self, les);
    EXPECT_LT(les, e14);
    EXPECT_EQ(count_of(three.substr(les, e14 - les), "LES VIRIAL: "), 3u);
    EXPECT_NE(three.find(" ..................\n     LES VIRIAL: "), std::string::npos);

    EXPECT_EQ(adjust(minimise("verbose = 2, eedmeth = 4")), e_adj);
    EXPECT_EQ(adjust(minimise("verbose = 2, use_pme = 0")), 0.0);
}

// The integers of a topology section of 10I8 lines.
std::vector<int> topology_ints(const std::string& top, const std::string& flag) {
    std::vector<int> v;
    std::size_t at = top.find("%FLAG " + flag + "\n");
    if (at == std::string::npos)
        return v;
    at = top.find('\n', top.find("%FORMAT", at)) + 1;
    for (std::size_t end = top.find('\n', at); end != std::string::npos && top[at] != '%';
         at = end + 1, end = top.find('\n', at))
        for (std::size_t c = at; c + 8 <= end; c += 8)
            v.push_back(std::stoi(top.substr(c, 8)));
    return v;
}

// The value after `label` in the first energy report of a run log.
double report_value(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label);
    return at == std::string::npos ? std::nan("") : std::stod(log.substr(at + label.size(), 15));
}

// The isotropic periodic sums of the 3-copy solvated dipeptide with its copies at one point give
// the energies of the dipeptide itself (the copies' coefficients are scaled on the understanding
// that every Lennard-Jones pair, its IPS terms, excluded pairs and self terms take the pair
// factor), and the forces with the copies apart are the central differences of the energy.
TEST_F(Les_program, IsotropicPeriodicSumsTakeThePairFactors) {
    const std::string system = "les/ala2_water_les3";
    const std::string top = kestro::testing::topology_of(system);
    const std::vector<int> cnum = topology_ints(slurp(top), "LES_CNUM");
    std::vector<double> x = kestro::testing::restart_coordinates(system);
    ASSERT_EQ(cnum.size() * 3, x.size());
    const std::array<double, 6> box = kestro::testing::restart_box(system);
    const auto write = [&](const std::vector<double>& p, const std::string& name) {
        kestro::testing::spit(
            dir_ + "/" + name,
            "LES copies\n" + kestro::testing::count_line(static_cast<int>(p.size() / 3), 6, 0.0) +
                kestro::testing::crd_lines(p) +
                kestro::testing::crd_lines({box.begin(), box.end()}));
        return dir_ + "/" + name;
    };
    // Copy s sits 0.1 (s - 1) A along x from copy 1.
    std::vector<double> one_point = x;
    for (std::size_t a = 0; a < cnum.size(); ++a)
        if (cnum[a] > 1)
            one_point[3 * a] -= 0.1 * (cnum[a] - 1);
    const std::string collapsed = write(one_point, "one_point.crd");
    const std::string plain = "ala2_water";
    for (const int ips : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE("ips = " + std::to_string(ips));
        const std::string options = "ntb = 1, cut = 8.0, nstlim = 0, ips = " + std::to_string(ips);
        const Program_run les = run(options, KESTRO_LES_PROGRAM, system, "", collapsed);
        const Program_run std_run = run(options, KESTRO_PROGRAM, plain);
        ASSERT_EQ(les.status, 0) << les.log << les.err;
        ASSERT_EQ(std_run.status, 0) << std_run.log << std_run.err;
        for (const char* label : {"EPtot      = ", "VDWAALS    = ", "EELEC  = "})
            EXPECT_NEAR(report_value(les.log, label), report_value(std_run.log, label), 2e-4)
                << label;
    }

    // Copies 0.1 A apart, factor 0 between them: the energy stays that of a sound structure and
    // its central differences (of the 4-decimal report, step 5e-3 A) meet the written forces.
    const std::string apart = write(x, "apart.crd");
    const auto energy_at = [&](const std::vector<double>& p) {
        const Program_run r = run("ntb = 1, cut = 8.0, nstlim = 0, ips = 1", KESTRO_LES_PROGRAM,
                                  system, "", write(p, "moved.crd"));
        EXPECT_EQ(r.status, 0) << r.log << r.err;
        return report_value(r.log, "EPtot      = ");
    };
    const Program_run r = run("ntb = 1, cut = 8.0, nstlim = 0, ips = 1, ntwf = 1, ioutfm = 0",
                              KESTRO_LES_PROGRAM, system, "", apart);
    ASSERT_EQ(r.status, 0) << r.log << r.err;
    EXPECT_LT(std::abs(report_value(r.log, "EPtot      = ")), 1e5);
    // The force file: a title, then 10F8.3.
    std::vector<double> f;
    {
        std::istringstream in(slurp(dir_ + "/mdfrc"));
        std::string line;
        std::getline(in, line);
        double v;
        while (in >> v)
            f.push_back(v);
    }
    ASSERT_EQ(f.size(), x.size());
    const double h = 5e-3;
    for (const int atom : {11, 12, 13, 14, 40}) {
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = 3 * static_cast<std::size_t>(atom - 1) + c;
            std::vector<double> p = x, m = x;
            p[k] += h;
            m[k] -= h;
            const double fd = -(energy_at(p) - energy_at(m)) / (2 * h);
            EXPECT_NEAR(fd, f[k], 0.03 + 2e-3 * std::abs(f[k])) << "atom " << atom << " axis " << c;
        }
    }
}

// Copies of one atom (factor 0 both ways) a hair apart in a periodic cell: the forces and the
// dynamics are those of the copies at one point (the pair's Ewald terms take no rounding from
// the small distance). The three copies of CB are atoms 11 to 13.
TEST_F(Les_program, CopiesAHairApartInAPeriodicCell) {
    const std::string system = "les/ala2_water_les3";
    const std::vector<double> x0 = kestro::testing::restart_coordinates(system);
    const std::array<double, 6> box = kestro::testing::restart_box(system);
    struct Outcome {
        std::vector<double> f;
        std::string temperatures;
    };
    const auto run_apart = [&](double d) {
        std::vector<double> x = x0;
        for (const int atom : {12, 13})
            std::copy_n(x.begin() + 30, 3, x.begin() + 3 * (atom - 1));
        x[3 * 11] += d;
        x[3 * 12 + 1] += d;
        kestro::testing::spit(
            dir_ + "/apart.crd",
            "LES copies a hair apart\n" +
                kestro::testing::count_line(static_cast<int>(x.size() / 3), 6, 0.0) +
                kestro::testing::crd_lines(x) +
                kestro::testing::crd_lines({box.begin(), box.end()}));
        Outcome o;
        const Program_run f = run("ntb = 1, cut = 8.0, nstlim = 0, ntwf = 1, ioutfm = 0",
                                  KESTRO_LES_PROGRAM, system, "", dir_ + "/apart.crd");
        EXPECT_EQ(f.status, 0) << f.log << f.err;
        std::istringstream in(slurp(dir_ + "/mdfrc"));
        std::string line;
        std::getline(in, line);
        for (double v; in >> v;)
            o.f.push_back(v);
        const Program_run md = run("ntb = 1, cut = 8.0, nstlim = 20, ntpr = 5, tempi = 300.0, "
                                   "ig = 5, ntt = 0, dt = 0.001",
                                   KESTRO_LES_PROGRAM, system, "", dir_ + "/apart.crd");
        EXPECT_EQ(md.status, 0) << md.log << md.err;
        for (std::size_t at = md.log.find("TEMP(K) ="); at != std::string::npos;
             at = md.log.find("TEMP(K) =", at + 1))
            o.temperatures += md.log.substr(at + 9, 9);
        return o;
    };
    const Outcome together = run_apart(0.0);
    ASSERT_EQ(together.f.size(), x0.size());
    for (const double d : {3e-7, 5e-7, 1e-6, 2e-6, 1e-5}) {
        SCOPED_TRACE("copies " + std::to_string(d) + " A apart");
        const Outcome apart = run_apart(d);
        ASSERT_EQ(apart.f.size(), x0.size());
        // The bonds of the copies move the forces by some 300 kcal/mol/A^2 times d.
        for (std::size_t k = 30; k < 39; ++k)
            EXPECT_NEAR(apart.f[k], together.f[k], 2e-3 + 1e3 * d) << "force entry " << k;
        EXPECT_EQ(apart.temperatures, together.temperatures);
    }
}

// The largest temperatures the ranges allow are echoed in full, never as stars.
TEST_F(Les_program, LargestTemperaturesAreEchoedInFull) {
    struct Case {
        const char* options;
        const char* line;
    };
    const Case cases[] = {
        {"igb = 1, tempi = 1e5", "     tempi   = 100000.00\n"},
        {"igb = 1, ntt = 1, temp0 = 300.0, tempi = 1e5, temp0les = 1e5",
         "     temp0LES   = 100000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Program_run r = run(c.options);
        EXPECT_EQ(r.status, 0) << r.log << r.err;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("*****"), std::string::npos) << r.log;
    }
}

} // namespace
