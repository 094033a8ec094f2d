// NWChem through its stand-in (platform/extqm/nwchem): the input file as written, energies and
// gradients against central differences of the returned energy, the energy-only and DFT roads,
// orbital reuse, bead directories and the stops.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace ext = kestro::qm2_extern_module;
namespace nw = kestro::qm2_extern_nw_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;

// The tight scf_conv = 10 appears in the input as "thresh 1e-10". It matters for the difference
// quotients, where an error in the energy is divided by the small step 2h.
const std::string hf_options = " &nw\n  method = 'hf', basis = 'STO-3G', scf_conv = 10,\n /\n";

// Unlike the MRCC fixture, step() goes through the dispatcher, so each run also passes the program
// selection and the gradient switch. energy() works on its own copy of the region, so the caller's
// gradients survive, and a stop is recorded as a failure without ending the test.
class Nwchem : public Extqm_test {
protected:
    int step(Region& r, std::string_view id = "   ") {
        return exit_status_of([&] { ext::qm2_extern_get_qm_forces(1, r.call(), {}, {}, id); });
    }
    double energy(Region r) {
        const int status = step(r);
        EXPECT_EQ(status, -1) << log();
        return r.escf;
    }
};

// The energy value of the log's last "Total ... energy =" line.
double logged_energy(const std::string& path, std::string_view tag) {
    std::ifstream in(path);
    // Stays NaN when no line matches or the file cannot be read. NaN equals nothing, so the
    // EXPECT_EQ in the callers then fails and a missing energy cannot pass as a value. With
    // several matching lines the last one wins, as in the module's own reader.
    double e = std::nan("");
    for (std::string l; std::getline(in, l);)
        if (l.starts_with(std::string(9, ' ') + std::string(tag)))
            e = std::strtod(l.c_str() + l.find('=') + 1, nullptr);
    return e;
}

// First the input file is compared as a whole, then the energy with the log, then all 15 gradient
// components with central differences. The files are read under their "old." names, since the run
// renames its input and log once the results are taken.
TEST_F(Nwchem, HartreeFockInputEnergyAndGradients) {
    options(hf_options);
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_EQ(slurp("old.nwchem.nw"),
              "title \"NWChem run using KESTRO external interface.\"\n"
              "charge 0\n"
              "\n"
              "geometry units an noautoz nocenter noautosym noprint\n"
              "O         0.0000000000000000       0.0000000000000000       0.1173000000000000\n"
              "H         0.0000000000000000       0.7572000000000000      -0.4692000000000000\n"
              "H         0.0000000000000000      -0.7572000000000000      -0.4692000000000000\n"
              "end\n"
              "\n"
              "bq\n"
              "force\n"
              "         2.500000000         0.300000000        -0.400000000        -0.800000000\n"
              "        -1.900000000         1.200000000         2.200000000         0.400000000\n"
              "end\n"
              "\n"
              "basis\n"
              "  * library STO-3G\n"
              "end\n"
              "\n"
              "scf\n"
              "  thresh 1e-10\n"
              "  direct \n"
              "  noprint \"final vectors analysis\"\n"
              "end\n"
              "\n"
              "task scf gradient\n");
    // Read before the loop below, whose 30 further runs each replace old.nwchem.log.
    const double logged = logged_energy("old.nwchem.log", "Total SCF energy");
    // Exact equality on purpose of the check: the same printed number times the same factor must
    // give the same double, so a factor with other digits would be noticed.
    EXPECT_EQ(r.escf, logged * 627.509469433585);
    EXPECT_TRUE(fs::exists("old.nwchem.bqforce.dat"));
    EXPECT_FALSE(fs::exists("nwchem.nw"));
    EXPECT_FALSE(fs::exists("nwchem.log"));

    // The gradients are those of the energy returned, in kcal/(mol·Å), on atoms and charges.
    const double h = 1e-3;
    // k = 0 to 8 are the QM coordinates, 9 to 14 those of the two charges. A charge takes four
    // values in cl (x, y, z, charge) but three in gcl: k = 13 is charge (13 - 9) / 3 = 1,
    // direction 4 % 3 = 1, so cl[5] is moved and gcl[4] compared.
    for (int k = 0; k < 15; ++k) {
        // Two full copies, so each run has one coordinate moved and r keeps the unmoved geometry
        // with the gradients of the first step.
        Region p = r, m = r;
        double* xp = k < 9 ? &p.qm[k] : &p.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
        double* xm = k < 9 ? &m.qm[k] : &m.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
        *xp += h;
        *xm -= h;
        const double fd = (energy(p) - energy(m)) / (2 * h);
        const double g = k < 9 ? r.gqm[k] : r.gcl[k - 9];
        EXPECT_NEAR(g, fd, 2e-3) << (k < 9 ? "QM coordinate " : "charge coordinate ")
                                 << (k < 9 ? k : k - 9);
    }
    double net = 0;
    for (int k = 0; k < 9; ++k)
        net += std::abs(r.gqm[k]);
    // Without this the test could pass with zero gradients next to an energy that does not change
    // with the coordinates.
    EXPECT_GT(net, 1.0) << "the gradients are not trivially zero";
}

// No method is given, so the default BLYP applies and the input gets a dft block in place of scf.
// The default scf_conv of 8 turns into "1e-8", and the spin of 3 from the &qmmm options into "mult
// 3".
TEST_F(Nwchem, DensityFunctionalInputAndEnergy) {
    options(" &nw\n  basis = 'STO-3G',\n /\n");
    qmmm_module::qmmm_nml.spin = 3;
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    const std::string input = slurp("old.nwchem.nw");
    EXPECT_NE(input.find("dft\n"
                         "  convergence energy 1e-8\n"
                         "  grid fine\n"
                         "  xc becke88 lyp\n"
                         "  mult 3\n"
                         "  noio \n"
                         "  direct \n"
                         "  noprint \"final vectors analysis\"\n"
                         "end\n"
                         "\n"
                         "task dft gradient\n"),
              std::string::npos)
        << input;
    // Searches for the heading of an scf block: the word followed directly by a line end.
    EXPECT_EQ(input.find("scf\n"), std::string::npos);
    EXPECT_EQ(r.escf, logged_energy("old.nwchem.log", "Total DFT energy") * 627.509469433585);
}

TEST_F(Nwchem, EnergyOnly) {
    options(hf_options);
    // Has to be set before the first step, because the gradient switch is read once and then kept.
    run_options::mdi.nstlim = 0;
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    const std::string input = slurp("old.nwchem.nw");
    // The first charge must follow "bq" at once, where an input with gradients has "force" in
    // between. No point-charge gradient file may then appear under either of its names.
    EXPECT_NE(input.find("bq\n         2.5"), std::string::npos) << "charges without force line";
    EXPECT_TRUE(input.ends_with("task scf energy\n"));
    EXPECT_FALSE(fs::exists("nwchem.bqforce.dat") || fs::exists("old.nwchem.bqforce.dat"));
    EXPECT_EQ(r.escf, logged_energy("old.nwchem.log", "Total SCF energy") * 627.509469433585);
    for (const double g : r.gqm)
        EXPECT_EQ(g, 0.0);
    for (const double g : r.gcl)
        EXPECT_EQ(g, 0.0);
}

// With an empty charge list the letters "bq" may not occur anywhere in the input, so neither the
// block nor an empty shell of it is written. Energy and gradients must still come back as finite
// numbers.
TEST_F(Nwchem, NoPointCharges) {
    options(hf_options);
    Region r;
    r.cl.clear();
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_EQ(slurp("old.nwchem.nw").find("bq"), std::string::npos);
    EXPECT_TRUE(std::isfinite(r.escf));
    EXPECT_TRUE(std::isfinite(r.gqm[0]));
}

// Each case makes two calls after a reset. The first must ignore vectors lying in the directory,
// the second may use those of the first. Only the lower-case 'read' does so; 'READ' is accepted as
// an option but starts from the atomic guess again.
TEST_F(Nwchem, OrbitalReuseFollowsGuess) {
    struct Case {
        const char* guess;
        const char* second_start;
    };
    for (const Case c : {Case{"read", "Restarting from the vectors in nwchem.movecs"},
                         Case{"READ", "Starting from an atomic guess"}}) {
        reset_modules();
        options(" &nw\n  method = 'hf', guess = '" + std::string(c.guess) + "',\n /\n");
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the step runs. In the second case it overwrites the vectors of the first.
        std::ofstream("nwchem.movecs") << "left by an earlier run\n";
        Region r;
        ASSERT_EQ(step(r), -1) << log();
        EXPECT_NE(slurp("old.nwchem.log").find("Starting from an atomic guess"), std::string::npos)
            << c.guess << ": the first call removes old vectors";
        ASSERT_EQ(step(r), -1) << log();
        EXPECT_NE(slurp("old.nwchem.log").find(c.second_start), std::string::npos) << c.guess;
        // The vectors and the database stay behind in both cases, so reuse depends on the option
        // and not on whether the files exist.
        EXPECT_TRUE(fs::exists("nwchem.movecs") && fs::exists("nwchem.db")) << c.guess;
    }
}

TEST_F(Nwchem, BeadRunsInItsDirectory) {
    options(hf_options);
    Region r;
    ASSERT_EQ(step(r, "001"), -1) << log();
    for (const char* f : {"001/old.nwchem001.nw", "001/old.nwchem001.log",
                          "001/old.nwchem001.bqforce.dat", "001/nwchem001.movecs"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // Contrast with MRCC: here no input may be left in the starting directory, and inside the bead
    // directory the log exists only under its "old." name.
    EXPECT_FALSE(fs::exists("nwchem001.nw"));
    EXPECT_FALSE(fs::exists("001/nwchem001.log"));
    EXPECT_EQ(r.escf,
              logged_energy("001/old.nwchem001.log", "Total SCF energy") * 627.509469433585);
}

TEST_F(Nwchem, OptionEcho) {
    options(" &nw\n  method = 'hf', ntpr = 5, debug = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    const std::string text = log();
    // One unbroken piece of text, so it also fixes the order: the heading, the echo of the options
    // with defaults filled in, then the search for the program. Padding inside the lines counts.
    EXPECT_NE(text.find("\n  >>> Running calculations with NWChem <<<\n\n"
                        "| &nw\n"
                        "|   method       = hf                  \n"
                        "|   basis        = 6-31G*              \n"
                        "|   guess        = read                \n"
                        "|   scf_conv     =  8\n"
                        "|   ntpr         = 5\n"
                        "|   num_threads  =  1\n"
                        "|   debug        =  1\n"
                        "| /\n"
                        ">>>>> Entered check_installation (qm2_extern_util_module)\n"
                        "| Program nwchem found!\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" nwchem nwchem.nw > nwchem.log\n"), std::string::npos);
    EXPECT_NE(text.find(" NWChem execution success; Processing NWChem results...\n"),
              std::string::npos);

    units::close(5); // the library road: no option file
    nw::Nw_nml_type o;
    // With no option file the read ends in a message and not in a stop, and the defaults stand.
    // The 7 passed in comes back as ntpr, which shows that this default is the caller's; 5 was the
    // value in the file read before.
    nw::get_namelist(7, o);
    EXPECT_EQ(o.method, std::string_view("BLYP"));
    EXPECT_EQ(o.ntpr, 7);
    EXPECT_NE(log().find("&nw namelist read encountered end of file\n"
                         "Please check your input if the calculation encounters a problem\n"),
              std::string::npos);
}

TEST_F(Nwchem, Stops) {
    const std::string forces = "get_nw_forces (qm2_extern_nw_module)";
    const std::string names = "get_namelist (qm2_extern_nw_module)";
    const std::string results = "read_results (qm2_extern_nw_module)";
    struct Case {
        const char* name;
        std::string options;
        const char* fault;
        // False hides nwchem from the search path, which must stop the call at the installation
        // check.
        bool path;
        // The input takes a single digit, so 10 is the first multiplicity refused.
        int spin;
        // Put into the first atom. 8 is the oxygen of the default water, and 87 is one above the
        // last atomic number known.
        std::int32_t z;
        // Matched against the end of the log, since the option echo and other text come before it.
        // Method names are compared with case, so 'blyp' is refused although 'BLYP' is the
        // default.
        std::string stop;
    };
    const Case cases[] = {
        {"nwchem missing", hf_options, "", false, 1, 8,
         bomb("check_installation (qm2_extern_util_module)", "Executable \"nwchem\" not found",
              "Please check that \"nwchem\" is in your path")},
        {"charge given", " &nw\n  charge = 0,\n /\n", "", true, 1, 8,
         bomb(names, "The charge and spin keywords are deprecated",
              "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm "
              "namelist.")},
        {"spinmult given", " &nw\n  spinmult = 2,\n /\n", "", true, 1, 8,
         bomb(names, "The charge and spin keywords are deprecated",
              "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm "
              "namelist.")},
        {"unknown key", " &nw\n  methd = 'hf',\n /\n", "", true, 1, 8,
         bomb(names, "&nw namelist read error", "Please check your input.")},
        {"unknown method", " &nw\n  method = 'blyp',\n /\n", "", true, 1, 8,
         bomb(names, "&nw method = 'blyp' is not supported",
              "Use method = 'hf' or method = 'BLYP'.")},
        {"scf_conv too wide", " &nw\n  scf_conv = 100,\n /\n", "", true, 1, 8,
         bomb(names, "&nw scf_conv = 100 does not fit its field", "Use a value from 0 to 99.")},
        {"multiplicity 10", " &nw\n /\n", "", true, 10, 8,
         bomb(forces, "Spin multiplicity 10 does not fit the NWChem input (1 to 9)",
              "Please check spin in the &qmmm namelist.")},
        {"atomic number 87", hf_options, "", true, 1, 87,
         bomb(forces, "QM atom 1 has atomic number 87 (1 to 86 are known)", "Will quit now.")},
        {"log without energy", hf_options, "no_energy", true, 1, 8,
         bomb(results, "NWChem log file nwchem.log holds no line \"Total SCF energy\"",
              "Will quit now")},
        {"log without gradients", hf_options, "no_gradient", true, 1, 8,
         bomb(results, "NWChem log file nwchem.log holds no gradient block", "Will quit now")},
        {"short point-charge file", hf_options, "short_bqforce", true, 1, 8,
         bomb(results,
              "NWChem bqforce file nwchem.bqforce.dat holds fewer lines than the 2 point charges",
              "Will quit now")},
        {"program fails", hf_options, "status", true, 1, 8,
         " nwchem ended with status 3\n" +
             bomb(forces, "Error with system call (executing NWChem)", "Will quit now.")},
    };
    for (const Case& c : cases) {
        reset_modules();
        use_path(c.path);
        options(c.options);
        qmmm_module::qmmm_nml.spin = c.spin;
        // The variable lives in the process environment, so a case without a fault has to remove
        // it, or the fault of the case before would act again.
        if (*c.fault)
            ::setenv("KESTRO_STANDIN_FAULT", c.fault, 1);
        else
            ::unsetenv("KESTRO_STANDIN_FAULT");
        Region r;
        r.z[0] = c.z;
        EXPECT_EQ(step(r), 1) << c.name;
        const std::string text = take_log();
        EXPECT_TRUE(text.ends_with(c.stop)) << c.name << "\n" << text;
    }
}

// Calls read_results directly on small hand-written logs, with no program run. The method "hf"
// makes it look for the "Total SCF energy" line.
TEST_F(Nwchem, ResultsReaderRefusesBrokenLogs) {
    nw::Nw_nml_type o;
    o.method = "hf";
    struct Case {
        const char* name;
        std::string log;
        std::string line;
    };
    const std::string head = "    atom               coordinates                        gradient\n"
                             "                 x          y          z           x          y"
                             "          z\n";
    const Case cases[] = {
        {"energy not a number", "         Total SCF energy =  abc\n", "NWChem log file run.log: "},
        {"energy without =", "         Total SCF energy  -1.0\n",
         "NWChem log file run.log line 1: no \"=\" before the energy"},
        {"one atom line short",
         "         Total SCF energy = -1.0\n" + head +
             "   1 O       0.000000   0.000000   0.000000    0.100000   0.200000   0.300000\n",
         "NWChem log file run.log: the gradient block of line 2 holds fewer than 2 atom lines"},
    };
    for (const Case& c : cases) {
        // The file is written anew for each case and closed at the end of the statement, before
        // the reader opens it.
        std::ofstream("run.log") << c.log;
        double e = 0;
        std::vector<double> g(6);
        EXPECT_EQ(
            exit_status_of([&] { nw::read_results(o, "run.log", "", 2, e, g, 0, {}, true, 0); }), 1)
            << c.name;
        const std::string text = take_log();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;
    }
    // Later lines override earlier ones.
    std::ofstream("run.log") << "         Total SCF energy = -1.0\n"
                             << "         Total SCF energy = -2.5\n";
    double e = 0;
    // Called without gradients, so the empty arrays are enough and the file needs no gradient
    // block. The result is the second energy as printed, -2.5: the reader returns hartree, and the
    // conversion to kcal/mol seen in escf comes after it.
    nw::read_results(o, "run.log", "", 1, e, {}, 0, {}, false, 0);
    EXPECT_EQ(e, -2.5);
}

// A log and point-charge file written by NWChem 7.0.2 itself (tests/data/nwchem_water/
// PROVENANCE.md): the reader takes the energy and the gradients of atoms and charges, which equal
// central differences of that program's own energies (recorded there, hartree/bohr).
TEST_F(Nwchem, ReadsTheProgramsOwnFiles) {
    // The data directory comes from a macro set for the build, so the test does not depend on the
    // working directory.
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/nwchem_water/";
    nw::Nw_nml_type o;
    o.method = "hf";
    double e = 0;
    std::vector<double> gq(9), gc(6);
    nw::read_results(o, dir + "water_hf_sto3g.log", dir + "water_hf_sto3g.bqforce.dat", 3, e, gq, 2,
                     gc, true, 0);
    // Exact, because the reader only has to turn the printed digits into a double, with no unit
    // change.
    EXPECT_EQ(e, -74.966572577254);
    const double atom2[3] = {-0.013043426807147587, -0.02025975025540893, 0.03019143435968422};
    const double charge1[3] = {-0.0011736033901561741, -0.0007211970961365504,
                               0.005038651809264404};
    for (int k = 0; k < 3; ++k) {
        // gq holds three values per atom, so 3 + k is the second atom, and gc[k] is the first
        // charge. The tolerance of 2e-6 hartree/bohr leaves room for the rounding of printed
        // gradients and for the error of the differences, but a wrong sign or a swapped direction
        // would exceed it.
        EXPECT_NEAR(gq[3 + k], atom2[k], 2e-6) << "atom 2, direction " << k;
        EXPECT_NEAR(gc[k], charge1[k], 2e-6) << "charge 1, direction " << k;
    }
}

} // namespace
