// ORCA through its stand-in (platform/extqm/orca): the files as written, the keyword line and
// blocks each option gives, the command shown in the log, energies and gradients against central
// differences of the returned energy, the dipole history, bead directories and the stops.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_orc_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace orc = kestro::qm2_extern_orc_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;

// The tests compare energies with EXPECT_EQ, which is exact on doubles, so this literal must give
// the same double as the factor the interface uses; a value that agrees to ten digits would still
// fail.
constexpr double au_to_kcal = 627.509469433585;

// Binds the shared fixture to ORCA's entry point and adds just the directory lookup, which the
// tests need because the logged command holds the program's full path.
class Orca : public Program_test<&orc::get_orc_forces> {
protected:
    // The directory the interface found the program in.
    static std::string standin() {
        // The fallback keeps a slash in the string, so a missing program gives "?" and a readable
        // mismatch in the comparisons instead of a throw. The result has no trailing slash:
        // "/x/bin/orca" gives "/x/bin", and callers add "/orca" themselves.
        const std::string p = process_runner::find_program("orca").value_or("?/orca");
        return p.substr(0, p.rfind('/'));
    }
};

// The energy of the last "FINAL SINGLE POINT" line of a saved output, in hartree.
double logged_energy(const std::string& path) {
    // A file that can't be opened simply yields no lines, so it ends as NaN like a file without
    // the energy line. NaN equals nothing, itself included, so the callers' EXPECT_EQ then fails.
    std::ifstream in(path);
    double e = std::nan("");
    // Each match overwrites e, which is how the last energy wins. The number is read from column
    // 28 on, past the label, and strtod skips the blanks before it; a matching line must reach
    // that far.
    for (std::string l; std::getline(in, l);)
        if (l.starts_with("FINAL SINGLE POINT"))
            e = std::strtod(l.c_str() + 28, nullptr);
    return e;
}

// Compared as one string, so order, indentation and the final newline all count. The keyword line
// is at index 3 and "%method" at index 4, positions that KeywordLineAndMethodBlock relies on. "!
// ENGRAD" belongs to a gradient step and the %pointcharges line to a region with charges; the
// template test shows the file without either.
const std::string default_input = "# Run using KESTRO file-based interface for Orca\n"
                                  "#\n"
                                  "%pal nprocs 1 end\n"
                                  "!blyp SV(P) verytightscf\n"
                                  "%method\n"
                                  "  grid 4\n"
                                  "  finalgrid 6\n"
                                  "end\n"
                                  "%scf\n"
                                  "  maxiter 100\n"
                                  "end\n"
                                  "%MaxCore 1024\n"
                                  "! ENGRAD\n"
                                  "! Angs NoUseSym\n"
                                  "%pointcharges \"ptchrg.xyz\"\n"
                                  "*xyzfile 0 1 inpfile.xyz\n";

// Follows one gradient step with no options set. step() gives -1 when the call returns normally
// and 1 when the interface stops the program, so every later check depends on the -1.
TEST_F(Orca, DefaultFilesNamesAndEnergy) {
    options(" &orc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // By the time the step returns, the run's own files carry the prefix "old.", so the input has
    // to be read back under that name.
    EXPECT_EQ(slurp("old.orc_job.inp"), default_input);
    EXPECT_EQ(slurp("old.inpfile.xyz"),
              "    3\n"
              "\n"
              "O     0.0000000000000000   0.0000000000000000   0.1173000000000000\n"
              "H     0.0000000000000000   0.7572000000000000  -0.4692000000000000\n"
              "H     0.0000000000000000  -0.7572000000000000  -0.4692000000000000\n");
    // The charge comes first and x, y, z follow, whereas the region stores x, y, z, q. The last
    // digits are what 16 decimals show of the nearest doubles: -1.9 prints as -1.8999999999999999.
    EXPECT_EQ(slurp("old.ptchrg.xyz"),
              "     2\n"
              "\n"
              "  -0.8000000000000000   2.5000000000000000   0.3000000000000000  "
              "-0.4000000000000000\n"
              "   0.4000000000000000  -1.8999999999999999   1.2000000000000000   "
              "2.2000000000000002\n");
    // The orbitals must keep their plain name, because the next step with guess = 'read' starts
    // from orc_job.gbw.
    for (const char* f : {"orc_job.gbw", "orc_job.engrad", "orc_job.pcgrad", "old.orc_job.dat"})
        EXPECT_TRUE(fs::exists(f)) << f;
    for (const char* f : {"orc_job.inp", "orc_job.dat", "inpfile.xyz", "ptchrg.xyz"})
        EXPECT_FALSE(fs::exists(f)) << f;
    // Exact on purpose: the returned energy must be the printed number times the factor, with no
    // rounding in between.
    EXPECT_EQ(r.escf, logged_energy("old.orc_job.dat") * au_to_kcal);
}

// The template replaces everything down to the %MaxCore line, the "# Run using" header included;
// the interface then adds only the run type, the units and the geometry. An energy-only step
// without charges is used, so the run type is ENERGY and no %pointcharges line appears.
TEST_F(Orca, TemplateGivesTheHeadOfTheInput) {
    options(" &orc\n  use_template = 1,\n /\n");
    // The stream is a temporary, so it is closed at the end of the statement and the template is
    // on disk before the step reads it.
    std::ofstream("orc_job.tpl") << "! HF def2-SVP\n%maxcore 500\n";
    Region r;
    r.cl.clear();
    ASSERT_EQ(step(r, false), -1) << log();
    EXPECT_EQ(slurp("old.orc_job.inp"), "! HF def2-SVP\n%maxcore 500\n"
                                        "! ENERGY\n"
                                        "! Angs NoUseSym\n"
                                        "*xyzfile 0 1 inpfile.xyz\n");
    EXPECT_FALSE(fs::exists("old.ptchrg.xyz"));
    EXPECT_FALSE(fs::exists("orc_job.pcgrad"));
}

// The keyword line and the method block for each option; the writer alone, as one step's input.
TEST_F(Orca, KeywordLineAndMethodBlock) {
    struct Case {
        std::string options;
        std::string keywords;
        bool method_block;
    };
    // The pairs mark where the rules change. Setting grid = 0 alone keeps the block because
    // finalgrid is still 6; both at 0 drop it. An scfconv of 4 adds no keyword, 7 adds SCFCONV7.
    // Basis names are put in capitals, so cbasis = 'none' counts as unset, while convkey is
    // compared as written: 'NONE' leaves the keyword out and 'none' is written to the line.
    const Case cases[] = {
        {"method = 'hf'", "!hf SV(P) verytightscf", false},
        {"method = 'ri-mp2', cbasis = 'def2-svp/c'", "!ri-mp2 SV(P) DEF2-SVP/C verytightscf",
         false},
        {"method = 'b3lyp', grid = 0, finalgrid = 0", "!b3lyp SV(P) verytightscf", false},
        {"method = 'b3lyp', grid = 0", "!b3lyp SV(P) verytightscf", true},
        {"cbasis = 'none', jbasis = 'def2/j'", "!blyp SV(P) DEF2/J verytightscf", true},
        {"convkey = 'none'", "!blyp SV(P) none", true},
        {"convkey = 'NONE', basis = 'def2-tzvp'", "!blyp DEF2-TZVP", true},
        {"scfconv = 4", "!blyp SV(P) verytightscf", true},
        {"scfconv = 7", "!blyp SV(P) verytightscf SCFCONV7", true},
        {"scfconv = 10", "!blyp SV(P) verytightscf SCFCONV10", true},
    };
    for (const Case& c : cases) {
        // Options and first-call state live in the modules, so each case has to start from a reset
        // or it would run with what the case before it left behind.
        reset_modules();
        options(" &orc\n  " + c.options + ",\n /\n");
        orc::Orc_nml_type nml;
        orc::get_namelist(0, nml);
        Region r;
        // Without this, a writer that produced nothing would be judged on the previous case's
        // file.
        fs::remove("orc_job.inp");
        orc::write_inpfile(orc::file_names(""), r.call(), nml, true, 0, 1);
        const auto lines = kestro::testing::lines_of(slurp("orc_job.inp"));
        // Guards the fixed indexes below; a shorter file ends the test here instead of reading
        // past the vector.
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], c.keywords) << c.options;
        // When no method block is due, the block after it moves up to index 4, so this comparison
        // tests for absence as well as presence.
        EXPECT_EQ(lines[4] == "%method", c.method_block) << c.options;
    }
    // The file on disk is still the last case's, with scfconv = 10 and the default grid, so the
    // line after "%method" shows the default 4.
    const auto grid_only = kestro::testing::lines_of(slurp("orc_job.inp"));
    EXPECT_EQ(grid_only[5], "  grid 4");
}

TEST_F(Orca, OrbitalsKeptOnlyWhenGuessIsRead) {
    for (const char* guess : {"read", "none"}) {
        reset_modules();
        options(" &orc\n  guess = '" + std::string(guess) + "', debug = 1,\n /\n");
        // A file that is no orbital file at all: if the first call did not remove it, the run
        // would find it and the "model guess" line would be missing from the output.
        std::ofstream("orc_job.gbw") << "left by an earlier run\n";
        Region r;
        ASSERT_EQ(step(r), -1) << log();
        EXPECT_NE(slurp("old.orc_job.dat").find("Starting from a model guess"), std::string::npos)
            << guess << ": the first call removes old orbitals";
        ASSERT_EQ(step(r), -1) << log();
        // Only the second step tells the two settings apart, since the first starts from a model
        // guess in both.
        const bool read = std::string(guess) == "read";
        EXPECT_EQ(slurp("old.orc_job.dat").find("Restarting from the orbitals in orc_job.gbw") !=
                      std::string::npos,
                  read)
            << guess;
        // This covers the log of both steps. With 'read', the first call's removal of old orbitals
        // must therefore not show up as this command. Taking the log also empties it for the next
        // guess.
        EXPECT_EQ(take_log().find(" rm -f orc_job.gbw;") != std::string::npos, !read) << guess;
    }
}

TEST_F(Orca, CommandShownInTheLog) {
    options(" &orc\n  debug = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // The three blanks before the semicolon fill the room that a bead's three-character id takes:
    // compare "orc_job001.dat;" in the bead test, where none are left.
    EXPECT_NE(log().find("\ncall_buffer= rm -f orc_job.dat   ;" + standin() +
                         "/orca orc_job.inp > orc_job.dat\n"),
              std::string::npos)
        << log();
}

TEST_F(Orca, BeadRunsInItsDirectoryFromItsOwnOrbitals) {
    options(" &orc\n  debug = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    // The inputs are written in the parent directory and moved into the bead's own, where the
    // program runs. The two blanks after ptchrg001.xyz are part of the expected text.
    const std::string carried = " mkdir -p ./001/; cd ./001/; mv ../orc_job001.inp .; mv "
                                "../inpfile001.xyz .; mv ../ptchrg001.xyz  .;";
    const std::string run =
        " rm -f orc_job001.dat;" + standin() + "/orca orc_job001.inp > orc_job001.dat\n";
    EXPECT_NE(take_log().find("\ncall_buffer=" + carried + run), std::string::npos);
    // These checks look in the parent directory: after the run, results and orbitals are brought
    // back from ./001/, which is left empty.
    for (const char* f : {"old.orc_job001.inp", "old.orc_job001.dat", "old.inpfile001.xyz",
                          "old.ptchrg001.xyz", "orc_job001.gbw", "orc_job001.engrad"})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_empty("001"));
    // Kept for the exact comparison after step 2, because the steps below overwrite r.escf.
    const double first = r.escf;
    EXPECT_EQ(first, logged_energy("old.orc_job001.dat") * au_to_kcal);

    // Another bead's orbitals stay its own.
    ASSERT_EQ(step(r, true, 1, "002"), -1) << log();
    EXPECT_NE(slurp("old.orc_job002.dat").find("Starting from a model guess"), std::string::npos);
    // The log was emptied after bead 001's first step, so the command searched for below can only
    // come from this one; bead 002's command carries other file names.
    ASSERT_EQ(step(r, true, 2, "001"), -1) << log();
    EXPECT_NE(take_log().find("\ncall_buffer=" + carried + " mv ../orc_job001.gbw .;" + run),
              std::string::npos)
        << "from the second step on the orbitals go along";
    EXPECT_NE(slurp("old.orc_job001.dat").find("Restarting from the orbitals in orc_job001.gbw"),
              std::string::npos);
    // The geometry has not changed, so restarting from the bead's own orbitals has to return the
    // identical energy.
    EXPECT_EQ(r.escf, first);
}

// Gradients on atoms and charges equal central differences of the energy that energy-only steps
// return, with and without point charges; both kinds of step return one energy.
TEST_F(Orca, GradientsAreDerivativesOfTheEnergy) {
    options(" &orc\n /\n");
    // The order matters: the run with charges leaves an orc_job.pcgrad behind, and the pass
    // without charges then checks that the file is gone.
    for (const bool charges : {true, false}) {
        Region r;
        if (!charges)
            r.cl.clear();
        ASSERT_EQ(step(r), -1) << log();
        // An exact comparison, so the energy-only path may not differ from the gradient path even
        // in the last bit; the differences below stand in for the gradient step's energy on that
        // ground.
        EXPECT_EQ(energy(r), r.escf) << "energy-only step, charges " << charges;
        // Three coordinates for each of the three atoms, then three for each of the two charges.
        const int n = 9 + (charges ? 6 : 0);
        const double h = 1e-4;
        for (int k = 0; k < n; ++k) {
            // Displacing copies leaves r with its geometry and the analytic gradients that are
            // being checked.
            Region p = r, m = r;
            // Charges take four numbers each in cl (x, y, z, q) but three in gcl. For k = 13 the
            // charge is (13 - 9) / 3 = 1 and the component 1, so cl[5] is moved and gcl[4] is
            // compared.
            double* xp = k < 9 ? &p.qm[k] : &p.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
            double* xm = k < 9 ? &m.qm[k] : &m.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
            *xp += h;
            *xm -= h;
            const double fd = (energy(p) - energy(m)) / (2 * h);
            const double g = k < 9 ? r.gqm[k] : r.gcl[k - 9];
            EXPECT_NEAR(g, fd, 1e-5) << "charges " << charges << ", coordinate " << k;
        }
        // Absolute values are summed so that opposite forces can't cancel; if gradients and
        // differences were all zero, the loop above would pass without proving anything.
        double net = 0;
        for (int k = 0; k < 9; ++k)
            net += std::abs(r.gqm[k]);
        EXPECT_GT(net, 1.0) << "the gradients are not trivially zero";
        EXPECT_FALSE(fs::exists("orc_job.pcgrad") && !charges);
    }
}

TEST_F(Orca, DipoleHistoryEveryNtprSteps) {
    for (const int ntpr : {5, 0}) {
        reset_modules();
        // The pass with ntpr = 5 leaves this file, which would make the check for ntpr = 0 fail.
        fs::remove("orc_job.dip");
        options(" &orc\n  dipole = 1, ntpr = " + std::to_string(ntpr) + ",\n /\n");
        Region r;
        // Step 3 is no multiple of 5 and the second call for step 5 must not write again, so the
        // header and steps 0, 5 and 10 make four lines.
        for (const int s : {0, 3, 5, 5, 10})
            ASSERT_EQ(step(r, true, s), -1) << log();
        // An ntpr of 0 must switch the history off; the steps themselves still have to run
        // through.
        if (ntpr == 0) {
            EXPECT_FALSE(fs::exists("orc_job.dip"));
            continue;
        }
        const auto lines = kestro::testing::lines_of(slurp("orc_job.dip"));
        ASSERT_EQ(lines.size(), 4u) << "steps 0, 5 and 10";
        EXPECT_EQ(lines[0], "| Dipole moment in Debye: {x, y, z}, |D|");
        // Fixed columns: z is read from column 30 and the total from column 45, so a change of
        // field width in the history file shows up here.
        double dz = std::strtod(lines[1].c_str() + 30, nullptr);
        EXPECT_NEAR(dz, model_dipole_z, 2e-6);
        // The length equals |z| only if x and y are zero, so this checks those two components as
        // well.
        EXPECT_NEAR(std::strtod(lines[1].c_str() + 45, nullptr), std::abs(dz), 2e-6);
    }
}

TEST_F(Orca, OptionEcho) {
    options(" &orc\n  basis = 'def2-svp', dipole = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_NE(log().find("\n   >>> Running QM calculation with Orca <<<\n\n"
                         "| Program orca found!\n"),
              std::string::npos)
        << log();
    // The basis is echoed in capitals although given in small letters, while the method stays as
    // written. The text runs on into the results heading, so nothing may be printed between the
    // closing "/" and that heading.
    EXPECT_NE(log().find("\n| \"NONE\" or \"-1\" indicates ORCA default values\n\n| &orc\n"
                         "|   basis        = DEF2-SVP            \n"
                         "|   cbasis       = NONE                \n"
                         "|   jbasis       = NONE                \n"
                         "|   method       = blyp                \n"
                         "|   convkey      = verytightscf        \n"
                         "|   guess        = read                \n"
                         "|   scfconv      =   -1\n"
                         "|   grid         =    4\n"
                         "|   finalgrid    =    6\n"
                         "|   maxiter      =  100\n"
                         "|   maxcore      = 1024\n"
                         "|   ntpr         = 50\n"
                         "|   num_threads  = 1\n"
                         "|   debug        =  0\n"
                         "|   dipole       = T\n"
                         "|   use_template = F\n"
                         "| /\n" +
                         std::string(80, '-') + "\n   4.  RESULTS\n" + std::string(80, '-') + "\n"),
              std::string::npos)
        << log();
}

TEST_F(Orca, Stops) {
    const std::string names = "get_namelist (qm2_extern_orc_module)";
    const std::string results = "read_results (qm2_extern_orc_module)";
    const std::string forces = "get_orc_forces (qm2_extern_orc_module)";
    // The stops common to the programs come first; the ones added below belong to ORCA. The fifth
    // member of a case is the atomic number given to the first QM atom, 8 except where 0 is meant
    // to be refused. An energy-only step needs the dipole block even with the dipole option off,
    // as "energy only without dipole block" shows.
    std::vector<Stop_case> cases = shared_group_stops("orc", "qm2_extern_orc_module");
    cases.insert(
        cases.end(),
        {
            {"grid 10", "grid = 10", "", true, 8,
             bomb(names, "&orc grid = 10 does not fit its field", "Use a value of at most 9.")},
            {"finalgrid 12", "finalgrid = 12", "", true, 8,
             bomb(names, "&orc finalgrid = 12 does not fit its field",
                  "Use a value of at most 9.")},
            {"scfconv 100", "scfconv = 100", "", true, 8,
             bomb(names, "&orc scfconv = 100 does not fit its field",
                  "Use a value of at most 99.")},
            {"atomic number 0", "", "", true, 0,
             bomb(forces, "QM atom 1 has atomic number 0 (1 to 86 are known)", "Will quit now.")},
            {"program exits 1", "", "status", true, 8,
             " " + standin() + "/orca ended with status 1\n" +
                 bomb(forces, "Error with system call (executing Orca)", "Will quit now.")},
            {"program writes nothing", "", "nothing", true, 8,
             bomb(results, "Error opening Orca output file orc_job.engrad for reading",
                  "Will quit now")},
            {"no dipole block", "dipole = 1", "no_dipole", true, 8,
             bomb(results, "Error reading Orca output from file orc_job.dat",
                  "(Dipole moment not found.)")},
            {"energy only without dipole block", "", "no_dipole", false, 8,
             bomb(results, "Error reading Orca output from file orc_job.dat",
                  "(Dipole moment not found.)")},
            {"short point-charge gradients", "", "short_pcgrad", true, 8,
             bomb(results, "Error reading Orca output from file orc_job.pcgrad",
                  "(The gradient on point charge 2 of 2 is missing or not a number.)")},
        });
    expect_stops("orc", cases, [&](Region& r, bool gradient) { return step(r, gradient); });

    // A step whose run writes no gradient file does not read the previous step's.
    reset_modules();
    options(" &orc\n /\n");
    Region r;
    // This good step leaves a valid orc_job.engrad. If the interface did not get rid of it before
    // the next run, step 2 would return step 1's gradients without any sign of trouble.
    ASSERT_EQ(step(r, true, 1), -1) << log();
    fault("no_engrad");
    EXPECT_EQ(step(r, true, 2), 1);
    EXPECT_TRUE(take_log().ends_with(bomb(
        results, "Error opening Orca output file orc_job.engrad for reading", "Will quit now")));
    // Clears the fault, so that the missing program is the only thing wrong in the part that
    // follows.
    fault("");

    reset_modules();
    use_path(false);
    options(" &orc\n /\n");
    EXPECT_EQ(step(r), 1);
    EXPECT_TRUE(take_log().ends_with(bomb("check_installation (qm2_extern_util_module)",
                                          "Executable \"orca\" not found",
                                          "Please check that \"orca\" is in your path")));
}

// Broken result files stop naming the file and the item.
TEST_F(Orca, ResultsReaderRefusesBrokenFiles) {
    const std::string results = "read_results (qm2_extern_orc_module)";
    struct Case {
        const char* name;
        std::string engrad;
        std::string stop;
    };
    const std::string energy = "#\n# The current total energy in Eh\n#\n";
    const std::string head = "#\n# The current gradient in Eh/bohr\n#\n";
    // Each file breaks one thing. In the last one the blank second line must count as component 2
    // rather than be skipped, or 0.3 would move up into its place and the message would name
    // component 3.
    const Case cases[] = {
        {"no gradient header", energy + "   -1.000000000000\n",
         bomb(results, "Error reading Orca output from file job.engrad",
              "(Current total energy or gradient not found or unsupported units.)")},
        {"no energy", head + "    0.1000000000\n    0.2000000000\n    0.3000000000\n",
         bomb(results, "Error reading Orca output from file job.engrad",
              "(Current total energy not found.)")},
        {"energy not a number", energy + "   nan\n" + head,
         bomb(results, "Error reading Orca output from file job.engrad",
              "(The total energy after line 2 is missing or not a number.)")},
        {"blank gradient line",
         energy + "   -1.000000000000\n" + head + "    0.1000000000\n\n    0.3000000000\n",
         bomb(results, "Error reading Orca output from file job.engrad",
              "(Gradient component 2 of 3 is missing or not a number.)")},
    };
    for (const Case& c : cases) {
        std::ofstream("job.engrad") << c.engrad;
        double e = 0, dip = 0;
        std::vector<double> g(3);
        // One atom and no charges, so the reader expects exactly three components.
        std::array<double, 3> d{};
        // No job.dat is ever written here, so each stop has to come from job.engrad, the file that
        // the expected messages name.
        EXPECT_EQ(exit_status_of([&] {
                      orc::read_results("job.dat", "job", 1, 0, e, g, {}, d, dip, true, false, 0);
                  }),
                  1)
            << c.name;
        const std::string text = take_log();
        EXPECT_TRUE(text.ends_with(c.stop)) << c.name << "\n" << text;
    }
}

} // namespace
