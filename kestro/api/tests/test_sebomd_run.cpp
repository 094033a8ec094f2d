// SEBOMD switched on from the option file: the QM theory SEBOMD turns the QM region off and
// SEBOMD on, the sebomd group is defaulted, read, reported and checked, and the force routine's
// call runs SEBOMD's energy driver, whose heat of formation the energy reports print; the
// library road gives the same heat.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_python.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

const std::string gas = "imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, ntc=1, ifqnt=1";
const std::string sebomd_qmmm = " &qmmm\n  qm_theory = 'SEBOMD',\n /\n";
const std::string md0 = "imin=0, nstlim=0, ntb=0, igb=6, cut=999.0, ntc=1, ifqnt=1";

// The report line of the last heat, as both energy reports print it.
std::string heat_line() {
    char line[40];
    std::snprintf(line, sizeof line, " ESEBOMD =%14.4f\n", sebomd_module::sebomd_obj.esebomd);
    return line;
}

std::string group(const std::string& keys) {
    return keys.empty() ? "" : " &sebomd\n  " + keys + ",\n /\n";
}

// The library set-up of the dipeptide with SEBOMD as QM theory; its error flag.
std::int32_t library_setup(const std::vector<double>& x) {
    kestro_api::Kestro_input in = gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
    ext_qm_kestro_input_(options.get());
    options->qm_theory = "SEBOMD";
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    std::int32_t ierr = -1;
    ext_kestro_setup_guarded_(name_field(topology_of("ala2_gas")).c_str(), x.data(), &n,
                              std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in, options.get(),
                              &ierr);
    return ierr;
}

class Sebomd_run : public Engine_runs {};

TEST_F(Sebomd_run, DefaultsAreReportedAndTheMinimisationReportsTheHeat) {
    const Run r = run("ala2_gas", gas, "md", "", sebomd_qmmm);
    EXPECT_EQ(r.status, 0) << r.log;
    const std::string dashes(80, '-');
    const std::string block =
        "\n" + dashes + "\n   SEBOMD  DATA  FOR  THE  RUN\n" + dashes +
        "\n\n"
        "     hamiltonian =       PM3, modif =       none,  longrange   =         0,  method      "
        "=         0\n"
        "     charge      =         0,  dpmax       = 0.100E-06,  fullscf     =         0\n"
        "     ipolyn      =         1,  pdump       =         0,  guess       =         0\n"
        "     ntwc        =         0,  screen      =         0,  ntwh        =         0\n"
        "     ntwb        =         0,  bocut        =  0.0100,  bond_order_out =sebomd.bnd\n"
        "     peptcorr    =         0, peptk =    0.0000\n\n";
    EXPECT_NE(r.log.find(block), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ncore"), std::string::npos);
    EXPECT_EQ(r.log.find("iprec"), std::string::npos);
    EXPECT_NE(r.log.find(heat_line()), std::string::npos) << r.log;
    const auto& o = sebomd_module::sebomd_obj;
    EXPECT_LT(o.esebomd, -80.0); // the dipeptide's heat, not a classical energy
    EXPECT_EQ(o.do_sebomd, 1);
    EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
    EXPECT_EQ(o.dpmax, 1.0000000116860974e-7);
    EXPECT_EQ(o.hamiltonian.str(), "PM3");
}

// Each option file ends the run with the given status; the log holds the given lines in this
// order.
TEST_F(Sebomd_run, OptionChecksStopWithTheirLines) {
    struct Case {
        std::string name, cntrl, sebomd, lines;
        int status = 1;
    };
    const std::string ntp = "imin=0, nstlim=1, ntb=2, ntp=1, igb=0, cut=8.0, ntc=1, ifqnt=1";
    const Case cases[] = {
        {"small-letter modif", gas, "modif = 'pif2'",
         "ERROR: modif keyword 'pif2' IS NOT RECOGNIZED\n"},
        {"RM1 peptide correction without peptk", gas, "hamiltonian = 'RM1', peptcorr = 1",
         "ERROR: no default peptidic correction value for RM1 hamiltonian\n"
         "Please provide one with the peptk keyword\n"},
        {"PM3 peptide correction takes its default", gas, "peptcorr = 1",
         "     peptcorr    =         1, peptk =    9.8526\n", 0},
        {"RM1 with its own peptk", gas, "hamiltonian = 'RM1', peptcorr = 1, peptk = 3.0",
         "     peptcorr    =         1, peptk =    3.0000\n", 0},
        {"the dipeptide's two amides", gas, "peptcorr = 1",
         "\n Number of amide group(s) found for MM corection:         2\n\n", 0},
        {"PIF2 on a solute alone", gas, "modif = 'PIF2'",
         "\nSEBOMD: PIF info:     1 molecules found, including     0 solvent molecules\n", 0},
        {"MAIS1 on the dipeptide", gas, "modif = 'MAIS1'",
         "Error :: No MAIS parameters for interaction CT-HC\n"
         "         Please set let_pm3 = 1 to use PM3 parameters\n"},
        {"longrange 4 reports chewald", gas, "longrange = 4, chewald = 2",
         "     ntwc        =         0,  chewald     =         2,  screen      =         0,  "
         "ntwh        =         0\n"},
        {"longrange 5", gas, "longrange = 5", "&sebomd: longrange = 5 must be between 0 and 4 (line "},
        {"method 4", gas, "method = 4", "&sebomd: method = 4 must be between 0 and 3 (line "},
        {"method -1", gas, "method = -1", "&sebomd: method = -1 must be between 0 and 3 (line "},
        {"method 2 reports the subsystem line", gas, "method = 2, ncore = 3, dbuff2 = 1.5",
         "     ncore       =         3,  dbuff1      =    6.0000,  dbuff2      =    1.5000\n", 0},
        {"fullscf 2", gas, "fullscf = 2", "fullscf keyword in &sebomd can't be greater than 1\n"},
        {"screen 3", gas, "screen = 3", "screen keyword in &sebomd can't be greater than 2\n"},
        {"an unknown hamiltonian", gas, "hamiltonian = 'PM9'",
         "hamiltonian keyword in &sebomd 'PM9' is not one of MNDO, AM1, PM3, RM1, AM1/d-PhoT, "
         "AM1/d-CB1, PM3PDDG\n"},
        {"a small-letter hamiltonian", gas, "hamiltonian = 'pm3'",
         "hamiltonian keyword in &sebomd 'pm3' is not one of"},
        {"AM1/d-PhoT is a hamiltonian", gas, "hamiltonian = 'AM1/d-PhoT'", " ESEBOMD = ", 0},
        {"a bad value", gas, "ncore = 'x'",
         "Error reading &sebomd namelist\n&sebomd: bad integer value 'x' for key 'ncore' (line "},
        {"a non-finite real", gas, "dpmax = nan",
         "Error reading &sebomd namelist\n&sebomd: dpmax = nan is not a finite number (line "},
        {"ntp with barostat 1", ntp + ", barostat=1", "",
         " SEBOMD Error: ntp =            1  and barostat =            1\n"
         "only MC Barostat is allowed for NPT simulations\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.name == "ntp with barostat 1" ? "ala2_water" : "ala2_gas", c.cntrl,
                          "md", "", sebomd_qmmm + group(c.sebomd));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.log.find(c.lines), std::string::npos) << r.log;
    }
}

// Monte Carlo pressure coupling passes SEBOMD's check.
// 64 waters: a box SEBOMD runs in seconds (the solvated dipeptide's 2218 atoms, once refused at
// the atom capacity, now make a whole-system SCF of minutes).
TEST_F(Sebomd_run, MonteCarloBarostatPasses) {
    const Run r = run("water64_box",
                      "imin=0, nstlim=1, ntb=2, ntp=1, barostat=2, igb=0, cut=4.0, ntc=1, ifqnt=1",
                      "md", "", sebomd_qmmm);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("only MC Barostat"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("SEBOMD  DATA  FOR  THE  RUN"), std::string::npos) << r.log;
}

// The Hessian pass of a zero-step run displaces every coordinate twice; the heat reported is the
// evaluated geometry's, the one a run without the pass reports.
TEST_F(Sebomd_run, HessianPassReportsTheEvaluatedPointsHeat) {
    const Run plain = run("ala2_gas", md0, "md", "", sebomd_qmmm);
    ASSERT_EQ(plain.status, 0) << plain.log;
    const double heat = sebomd_module::sebomd_obj.esebomd;
    kestro_api::release_system();
    sebomd_module::sebomd_obj = {};
    const Run hess = run("ala2_gas", md0, "md", "", sebomd_qmmm + group("ntwh = 1"));
    ASSERT_EQ(hess.status, 0) << hess.log;
    EXPECT_NEAR(sebomd_module::sebomd_obj.esebomd, heat, 1e-6);
    EXPECT_NE(hess.log.find(heat_line()), std::string::npos) << hess.log;
}

// The library road: the same system with no SEBOMD option set holds the program road's record,
// and its energy call returns the heat that a zero-step dynamics run prints.
TEST_F(Sebomd_run, LibraryRoadHoldsTheProgramRoadsRecordAndHeat) {
    const Run md = run("ala2_gas", md0, "md", "", sebomd_qmmm);
    ASSERT_EQ(md.status, 0) << md.log;
    EXPECT_NE(md.log.find(heat_line()), std::string::npos) << md.log;
    const double program_heat = sebomd_module::sebomd_obj.esebomd;
    const sebomd_module::Sebomd_structure program = sebomd_module::sebomd_obj;
    kestro_api::release_system();
    sebomd_module::sebomd_obj = {};

    const std::vector<double> x = restart_coordinates("ala2_gas");
    std::int32_t ierr = library_setup(x);
    ASSERT_EQ(ierr, 0);
    const sebomd_module::Sebomd_structure& lib = sebomd_module::sebomd_obj;
    EXPECT_EQ(lib.do_sebomd, 1);
    EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
    // Every option field, hamiltonian to diag_routine, byte for byte.
    const auto bytes = [](const sebomd_module::Sebomd_structure& r) {
        const auto* b = reinterpret_cast<const char*>(&r);
        return std::string(b + offsetof(sebomd_module::Sebomd_structure, hamiltonian),
                           b + sizeof r);
    };
    EXPECT_EQ(bytes(lib), bytes(program));
    EXPECT_EQ(lib.hamiltonian.str(), "PM3");
    EXPECT_EQ(lib.ipolyn, 1);

    state::Potential_energy_rec e{};
    std::vector<double> f(x.size());
    ierr = 0;
    ext_energy_forces_guarded_(&e, f.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(sebomd_module::sebomd_obj.esebomd, program_heat, 1e-9);
    EXPECT_NEAR(e.tot, program_heat, 1e-9);
    std::int32_t cleanup = 0;
    ext_kestro_cleanup_guarded_(&cleanup);
}

// Every atom with orbitals is a core atom of some subsystem of the partition just built.
void expect_every_atom_core() {
    namespace se = kestro::sebomd;
    for (std::int32_t i = 1; i <= se::se_fulsys.natoms; ++i) {
        const std::int32_t z = se::se_fulsys.atnum[static_cast<std::size_t>(i - 1)];
        if (se::se_elemnt().natorb[static_cast<std::size_t>(z)] > 0) {
            ASSERT_GE(se::se_subsys.core_count_start(i + 1) - se::se_subsys.core_count_start(i), 1)
                << "atom " << i;
        }
    }
}

// The cluster summary of one-residue cores with a 6 Å inner buffer, counted from its definition:
// a residue's atoms and every other atom within 6 Å of one of them.
std::string cluster_summary() {
    namespace se = kestro::sebomd;
    const auto& x = se::se_xyzcrd.xyz;
    const std::int32_t nres = se::se_resdef.res_count, natoms = se::se_fulsys.natoms;
    std::int32_t sum = 0, largest = 0, largest_at = 0;
    for (std::int32_t r = 1; r <= nres; ++r) {
        const std::int32_t lo = se::residue_first(r), hi = se::residue_first(r + 1);
        std::int32_t size = hi - lo;
        for (std::int32_t a = 1; a <= natoms; ++a) {
            if (a >= lo && a < hi)
                continue;
            bool near = false;
            for (std::int32_t c = lo; c < hi && !near; ++c) {
                double d2 = 0;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double d = x[static_cast<std::size_t>(3 * (a - 1)) + k] -
                                     x[static_cast<std::size_t>(3 * (c - 1)) + k];
                    d2 += d * d;
                }
                near = d2 <= 36.0;
            }
            size += near ? 1 : 0;
        }
        sum += size;
        if (size > largest)
            largest = size, largest_at = r;
    }
    char lines[256];
    std::snprintf(
        lines, sizeof lines,
        "\n\n summary of cluster based subsetting:\n -----------------------------------\n\n"
        " number of subsystems   =  %4d\n average subsystem size =  %4d\n"
        " maximum subsystem size =  %4d\n largest subsystem      = #%4d\n",
        nres, sum / nres, largest, largest_at);
    return lines;
}

// The 582-atom villin headpiece under the two divide-and-conquer schemes: the partition and the
// pair data are built and the SCF starts; a diag_routine outside 1 to 4 ends it at its first
// diagonalisation.
TEST_F(Sebomd_run, VillinPartitionsReachTheScf) {
    struct Case {
        const char* name;
        std::string keys;
    };
    const std::string scf_stop = "Error in mosub.F\ndiag_routine should be <= 4\nExiting...\n";
    const Case cases[] = {
        {"residue cores of one residue", "method = 2, ncore = 1, charge = 2, diag_routine = 5"},
        {"residue cores of two residues", "method = 2, ncore = 2, charge = 2, diag_routine = 0"},
        {"cluster cores with the verbose report",
         "method = 1, screen = 2, charge = 2, diag_routine = 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run("villin_gas", gas, "md", "", sebomd_qmmm + group(c.keys));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(scf_stop), std::string::npos) << r.log.substr(r.log.size() - 2000);
        ASSERT_EQ(kestro::sebomd::se_fulsys.natoms, 582);
        expect_every_atom_core();
        if (c.keys.find("method = 1") != std::string::npos) {
            EXPECT_EQ(kestro::sebomd::se_subsys.subsys_count, 35);
            const std::string summary = cluster_summary();
            const std::size_t at = r.log.find(summary);
            ASSERT_NE(at, std::string::npos) << summary;
            // The first iteration's line, then the stop.
            EXPECT_EQ(r.log.find("SEBOMD: iter=    1    1", at), at + summary.size());
            EXPECT_NE(r.log.find(scf_stop, at), std::string::npos);
        }
    }
}

// Every value printed after "ESEBOMD =" in a text, in order.
std::vector<double> heats_in(const std::string& text, const std::string& label) {
    std::vector<double> v;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
        v.push_back(std::stod(text.substr(at + label.size(), 20)));
    return v;
}

std::string file_text(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Dynamics with ntwc and ntwb 10: the charges and bond-order files get their blocks at steps 10
// and 20, carrying the heats that the energy report prints at those steps.
TEST_F(Sebomd_run, DynamicsWritesChargesAndBondOrdersEveryTenSteps) {
    const Run r = run("ala2_gas",
                      "imin=0, nstlim=20, dt=0.0005, ntt=0, tempi=300.0, ig=5, ntb=0, igb=6, "
                      "cut=999.0, ntc=1, ifqnt=1, ntpr=10",
                      "md", "", sebomd_qmmm + group("ntwc = 10, ntwb = 10"));
    ASSERT_EQ(r.status, 0) << r.log;
    kestro_api::release_system(); // closes the two files
    const std::vector<double> reported = heats_in(r.log, " ESEBOMD =");
    ASSERT_GE(reported.size(), 3u); // steps 0, 10, 20, then the averages
    const std::string charges = file_text("sebomd.chg");
    const std::vector<double> written = heats_in(charges, "ESEBOMD = ");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NEAR(written[0], reported[1], 6e-5);
    EXPECT_NEAR(written[1], reported[2], 6e-5);
    EXPECT_EQ(std::count(charges.begin(), charges.end(), '\n'), 2 * (2 + 22));
    const std::string bonds = file_text("sebomd.bnd");
    EXPECT_EQ(heats_in(bonds, "BOND ORDER natoms =").size(), 2u);
}

// A minimisation lowers the heat; both of its reports carry the ESEBOMD line.
TEST_F(Sebomd_run, MinimisationLowersTheHeat) {
    const Run r = run("ala2_gas",
                      "imin=1, maxcyc=20, ncyc=10, ntpr=5, ntb=0, igb=6, cut=999.0, ntc=1, ifqnt=1",
                      "md", "", sebomd_qmmm);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<double> heats = heats_in(r.log, " ESEBOMD =");
    ASSERT_GE(heats.size(), 3u);
    EXPECT_LT(heats.back(), heats.front() - 0.1);
    EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos);
    EXPECT_GT(r.log.find(" ESEBOMD =", r.log.find("FINAL RESULTS")), r.log.find("FINAL RESULTS"));
}

// A record the caller filled is kept as it stands.
TEST_F(Sebomd_run, LibraryRoadKeepsASetRecord) {
    sebomd_module::sebomd_obj = {};
    sebomd_module::sebomd_obj.method = 2;
    const std::vector<double> x = restart_coordinates("ala2_gas");
    std::int32_t ierr = library_setup(x);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(sebomd_module::sebomd_obj.method, 2);
    EXPECT_EQ(sebomd_module::sebomd_obj.hamiltonian.str(), "");
    EXPECT_EQ(sebomd_module::sebomd_obj.ipolyn, 0);
    std::int32_t cleanup = 0;
    ext_kestro_cleanup_guarded_(&cleanup);
    sebomd_module::sebomd_obj = {};
}

} // namespace
