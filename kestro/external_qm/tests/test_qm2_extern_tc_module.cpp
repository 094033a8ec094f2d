// TeraChem through its stand-in (platform/extqm/terachem): the input file as written, the lines
// each option gives, the command text, energies and gradients against central differences of
// the returned energy, the dipole and Mulliken histories, bead directories, the results reader's
// columns and the stops.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestro/external_qm/qm2_extern_tc_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace tc = kestro::qm2_extern_tc_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::lines_of;
using kestro::testing::slurp;

// Hartree to kcal/mol. model_energy gives atomic units while escf comes back in kcal/mol, so each
// comparison of the two multiplies the model value by this factor.
constexpr double au_to_kcal = 627.509469433585;

// Text options are written at a fixed width with trailing blanks, so expected lines need the
// blanks too: padded("no", 20) is "no" and 18 blanks. resize also cuts, so a string longer than n
// would lose its end.
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The charges and dipole that the model molecule yields; the history test compares the written
// .chg and .dip columns with them.
constexpr double q_h = model_q_h, q_o = model_q_o;
constexpr double dipole_z = model_dipole_z;

// Fixture for the tests below. Most tests go through step(), which drives get_tc_forces and the
// program; input_of() calls the input writer alone, so option and template cases need no program
// run.
class Terachem : public Program_test<&tc::get_tc_forces> {
protected:
    // The input file that the first (or, with `second`, the second) input of a run would get.
    std::vector<std::string> input_of(const std::string& option_lines, bool charges = false,
                                      std::int32_t nstep = 1, bool second = false) {
        // Whether a guess line is written depends on the inputs written earlier in the run. The
        // reset makes the first write below count as the first input, whatever an earlier case
        // left behind.
        reset_modules();
        options(" &tc\n  " + option_lines + "\n /\n");
        tc::Tc_nml_type nml;
        tc::get_namelist(0, nml);
        Region r;
        // A Region starts with point charges; emptying cl removes them, and with them the
        // pointcharges lines of the input.
        if (!charges)
            r.cl.clear();
        // With `second` the writer runs twice on the same state, and the lines returned are those
        // of the second call.
        for (int k = 0; k < (second ? 2 : 1); ++k) {
            // Removing the file before each write ensures that the text read back comes from the
            // last call and not from an earlier round.
            fs::remove("tc_job.inp");
            // With these arguments the file asks for a gradient run with charge 0 and spinmult 1,
            // which is what tail_lines and default_input expect.
            tc::write_inpfile(tc::file_names(""), r.call(), nml, true, 0, 1, nstep);
        }
        return lines_of(slurp("tc_job.inp"));
    }
    // Compares whole lines, trailing blanks included. A padded option such as the guess line must
    // therefore be looked up with its padding, and "cis          yes" does not match "cis
    // YES".
    static bool has(const std::vector<std::string>& lines, const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    }
};

// The part of the input that follows the method options. It is kept apart because a template
// replaces the options before it but not these lines. default_input is built from it during
// initialisation, so it must stay defined above default_input.
const std::string tail_lines = "charge         0\n"
                               "spinmult       1\n"
                               "scrdir      " +
                               padded("scr", 150) +
                               "\n"
                               "keep_scr    " +
                               padded("yes", 20) +
                               "\n"
                               "scf         " +
                               padded("diis", 20) +
                               "\n"
                               "watcheindiis " +
                               padded("no", 20) + "\n";

// The complete first input of a run without charges, compared byte for byte. It has no guess line,
// no gpus line and, as cis is "no", no cisnumstates or cistarget line. Integers are right-aligned:
// the 100 of maxit ends in the same column as a 9999 would.
const std::string default_input = "# Run using KESTRO file-based interface for TeraChem\n"
                                  "#\n"
                                  "basis        6-31G\n"
                                  "method       blyp\n"
                                  "precision    mixed\n"
                                  // 1e-11 is 9.999999999999999394e-12 in binary
                                  "threall      0.9999999999999999E-11\n"
                                  "convthre     0.3000000000000000E-04\n"
                                  "dftd         no\n"
                                  "maxit         100\n"
                                  "dftgrid        1\n"
                                  "cis          no\n" +
                                  tail_lines +
                                  "run         gradient\n"
                                  "coordinates inpfile.xyz\n"
                                  "end\n";

// step() gives -1 when the call returns normally and the exit status when it stops, so the -1
// checks here and below mean that the run went through; the log is shown if it did not.
TEST_F(Terachem, DefaultInputFilesAndEnergy) {
    options(" &tc\n /\n");
    Region r;
    r.cl.clear();
    ASSERT_EQ(step(r), -1) << log();
    // After a successful step the input and output carry the prefix "old.", so the text that the
    // program was given is read from there.
    EXPECT_EQ(slurp("old.tc_job.inp"), default_input);
    // XYZ layout: the atom count, an empty title line, then one line per atom with 16 decimals.
    EXPECT_EQ(slurp("inpfile.xyz"),
              "    3\n\n"
              "O     0.0000000000000000   0.0000000000000000   0.1173000000000000\n"
              "H     0.0000000000000000   0.7572000000000000  -0.4692000000000000\n"
              "H     0.0000000000000000  -0.7572000000000000  -0.4692000000000000\n");
    for (const char* f : {"old.tc_job.inp", "old.tc_job.dat", "inpfile.xyz"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // The first two are gone because they were renamed after the run; ptchrg.xyz is not written
    // for a region without charges.
    for (const char* f : {"tc_job.inp", "tc_job.dat", "ptchrg.xyz"})
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_NEAR(r.escf, model_energy(r) * au_to_kcal, 1e-8);
    EXPECT_EQ(tc::command_text(tc::file_names(""), tc::Tc_nml_type{}, false),
              "terachem tc_job.inp > tc_job.dat");

    // With point charges: their file, its two input lines and their energy.
    reset_modules();
    options(" &tc\n /\n");
    Region c;
    ASSERT_EQ(step(c), -1) << log();
    const std::string input = slurp("old.tc_job.inp");
    // The two charge lines belong between the coordinates line and the closing "end", which is why
    // the end of the file is compared and not just the presence of the lines.
    EXPECT_TRUE(input.ends_with("coordinates inpfile.xyz\npointcharges ptchrg.xyz\n"
                                "pointcharges_self_interaction false\nend\n"))
        << input;
    EXPECT_EQ(lines_of(slurp("ptchrg.xyz")).size(), 4u);
    EXPECT_NEAR(c.escf, model_energy(c) * au_to_kcal, 1e-8);
    // Guards the check above: if the charges had no effect on the model energy, that comparison
    // would pass without showing that they reach the program. The two regions must differ by more
    // than 1 kcal/mol.
    EXPECT_GT(std::abs(c.escf - r.escf), 1.0) << "the charges count";
}

// The first input of a run has no guess line; later ones do at a positive step unless
// recycleinitguess is 0.
TEST_F(Terachem, GuessOnlyFromTheSecondInputOn) {
    // The path is relative to the directory in which the program runs, and the field is 150
    // characters wide like that of scrdir.
    const std::string guess = "guess       " + padded("scr/c0", 150);
    // `second` asks for the second input of the run instead of the first; `expected` tells whether
    // that input holds the guess line.
    struct Case {
        std::string options;
        std::int32_t nstep;
        bool second, expected;
    };
    // Both conditions are needed: the second input at step 0 has no guess, nor has the first input
    // at step 1. A recycleinitguess of 5 acts like the default, so a positive value other than 1
    // also switches the guess on.
    const Case cases[] = {
        {"", 1, false, false},
        {"", 1, true, true},
        {"", 0, true, false},
        {"recycleinitguess = 5,", 1, true, true},
        {"recycleinitguess = 0,", 1, true, false},
    };
    for (const Case& c : cases) {
        const auto lines = input_of(c.options, false, c.nstep, c.second);
        EXPECT_EQ(has(lines, guess), c.expected) << c.options << " step " << c.nstep;
    }
    // the second input: the guess line between the method tail and the run line
    std::string text;
    // lines_of drops the line ends, so they are put back to compare the text as a whole. The
    // vector returned by input_of lives until the loop ends.
    for (const std::string& l : input_of("", false, 1, true))
        text += l + "\n";
    // The search is case-sensitive, so "# Run using" in the first line does not match and "run "
    // is first found at the run line. The guess line is spliced in just before it.
    EXPECT_EQ(text, default_input.substr(0, default_input.find("run ")) + guess + "\n" +
                        default_input.substr(default_input.find("run ")));
    // and the stand-in finds the orbitals of the step before
    reset_modules();
    // Starts a new run, so that step 1 writes its input without a guess and step 2 is the first
    // that may ask for the orbitals.
    options(" &tc\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1), -1) << log();
    ASSERT_EQ(step(r, true, 2), -1) << log();
    // Step 2 has replaced the file kept from step 1, so this is the input of the later step.
    EXPECT_NE(slurp("old.tc_job.inp").find(guess), std::string::npos);
}

// Each case gives lines that must be in the input and lines that must not be, compared whole, so
// the column layout is tested together with the values.
TEST_F(Terachem, OptionLines) {
    struct Case {
        std::string options;
        std::vector<std::string> present, absent;
    };
    // The value of cis is written as given, but the two state lines follow for lower-case "yes"
    // and not for "YES". The basis name is put in upper case while the method keeps its case. GPU
    // ids take three columns each after the count, and ngpus = 0 leaves out the gpus line.
    // Choosing a charge analysis does not turn cis on.
    const Case cases[] = {
        {"cis = 'yes',", {"cis          yes", "cisnumstates   1", "cistarget      1"}, {}},
        {"cis = 'YES',", {"cis          YES"}, {"cisnumstates   1", "cistarget      1"}},
        {"ngpus = 2, gpuids = 0, 1,", {"gpus        2  0  1"}, {}},
        {"ngpus = 0,", {}, {"gpus        0"}},
        {"basis = 'sto-3g', method = 'b3lyp', maxit = 9999, dftgrid = 3,",
         {"basis        STO-3G", "method       b3lyp", "maxit        9999", "dftgrid        3"},
         {}},
        {"charge_analysis = 'mulliken',", {"cis          no"}, {}},
    };
    for (const Case& c : cases) {
        const auto lines = input_of(c.options);
        for (const std::string& l : c.present)
            EXPECT_TRUE(has(lines, l)) << c.options << ": " << l;
        for (const std::string& l : c.absent)
            EXPECT_FALSE(has(lines, l)) << c.options << ": " << l;
    }
    reset_modules();
    options(" &tc\n  charge_analysis = 'mulliken', ngpus = 10,\n /\n");
    tc::Tc_nml_type nml;
    tc::get_namelist(0, nml);
    // The name is stored in upper case, so 'mulliken' and 'MULLIKEN' select the same analysis.
    EXPECT_EQ(nml.charge_analysis.trimmed(), "MULLIKEN");
    // The ids are joined without separators. No gpuids are given here, so the default list, which
    // counts up from 0, supplies the ten digits.
    EXPECT_EQ(tc::gpu_option(nml), " --gpus=0123456789");
    reset_modules();
    options(" &tc\n  ngpus = 2, gpuids = 0, 1,\n /\n");
    // The same nml is filled again; the expected "01" shows that the values of the reading before
    // do not linger.
    tc::get_namelist(0, nml);
    EXPECT_EQ(tc::gpu_option(nml), " --gpus=01");
    EXPECT_EQ(tc::command_text(tc::file_names(""), nml, false),
              "terachem --gpus=01 tc_job.inp > tc_job.dat");
    // the stand-in runs with the GPU argument
    Region r;
    ASSERT_EQ(step(r), -1) << log();
}

TEST_F(Terachem, TemplateCutAtItsFirstEndLine) {
    // The "$end of a group" line has "end" inside it and is kept, whereas "Weekend" finishes with
    // "end" and cuts the template there. "coordinates other.xyz" lies after the cut and must not
    // reach the input. The temporary stream closes at the end of the statement, so the file is
    // complete before input_of reads it.
    std::ofstream("tc_job.tpl") << "basis  sto-3g   \nmethod hf\n$end of a group\n"
                                   "Weekend\ncoordinates other.xyz\nend\n";
    std::string text;
    for (const std::string& l : input_of("use_template = 1,"))
        text += l + "\n";
    // Trailing blanks of the basis line are gone, and the template takes the place of the heading
    // and the method options. The charge, scratch and scf lines still come from the namelist side,
    // followed by the module's own run and coordinates lines.
    EXPECT_EQ(text, "basis  sto-3g\nmethod hf\n$end of a group\n" + tail_lines +
                        "run         gradient\ncoordinates inpfile.xyz\nend\n");
    // The backup holds the template as cut, without the lines that the module adds.
    EXPECT_EQ(slurp("tc_job.tpl.bak"), "basis  sto-3g\nmethod hf\n$end of a group\n");
}

// Gradients on the QM atoms and on the point charges equal central differences of the energy
// that energy-only steps return, with and without point charges.
TEST_F(Terachem, GradientsAreDerivativesOfTheEnergy) {
    // Both settings are needed: with charges the QM gradient also contains their pull on the
    // atoms, and without them the reader must manage with no MM section.
    for (const bool charges : {true, false}) {
        reset_modules();
        options(" &tc\n /\n");
        Region r;
        if (!charges)
            r.cl.clear();
        ASSERT_EQ(step(r), -1) << log();
        // The error of a central difference falls with h squared, while a smaller h lets rounding
        // in the printed energies weigh more. Both have to stay within the tolerance of 1e-5
        // below.
        const double h = 1e-4;
        double net = 0;
        for (std::size_t k = 0; k < r.qm.size(); ++k) {
            // The displaced copies leave r and its stored gradient untouched while the energy
            // steps run.
            Region p = r, m = r;
            p.qm[k] += h;
            m.qm[k] -= h;
            EXPECT_NEAR(r.gqm[k], (energy(p) - energy(m)) / (2 * h), 1e-5) << "QM " << k;
            // Absolute values are summed because the signed components of a gradient can cancel.
            net += std::abs(r.gqm[k]);
        }
        for (std::size_t k = 0; k < r.gcl.size(); ++k) {
            Region p = r, m = r;
            // gcl holds three components per charge but cl holds four values, the position and
            // then one more. For k = 5 the index is 4 * 1 + 2 = 6, the z coordinate of the second
            // charge; the fourth value is never displaced.
            p.cl[4 * (k / 3) + k % 3] += h;
            m.cl[4 * (k / 3) + k % 3] -= h;
            EXPECT_NEAR(r.gcl[k], (energy(p) - energy(m)) / (2 * h), 1e-5) << "charge " << k;
            net += std::abs(r.gcl[k]);
        }
        EXPECT_GT(net, 1.0) << "the gradients are not trivially zero";
        // The last input written came from energy(), so this confirms that the differences were
        // taken from energy-only runs and not from gradient runs.
        EXPECT_NE(slurp("old.tc_job.inp").find("run         energy\n"), std::string::npos);
    }
}

TEST_F(Terachem, BeadRunsInItsDirectory) {
    // ntpr = 1 makes every step write its histories, so a single step is enough to see where the
    // .dip and .chg files go.
    options(" &tc\n  dipole = 1, charge_analysis = 'mulliken', ntpr = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    // The files are written in the parent directory under names that carry the bead number, and
    // the command moves them into the bead's directory before the program starts there. The blanks
    // are part of the expected text.
    EXPECT_EQ(tc::command_text(tc::file_names("001"), tc::Tc_nml_type{}, true),
              " mkdir -p ./001/; cd ./001/; mv ../tc_job001.inp  .; mv ../inpfile001.xyz .; "
              "mv ../ptchrg001.xyz  .;terachem tc_job001.inp > tc_job001.dat");
    for (const char* name :
         {"old.tc_job001.inp", "old.tc_job001.dat", "inpfile001.xyz", "ptchrg001.xyz"})
        EXPECT_TRUE(fs::exists(fs::path("001") / name)) << name;
    // scrdir is relative, so the scratch files land inside the bead's directory and beads do not
    // overwrite one another's orbitals.
    EXPECT_TRUE(fs::exists("001/scr/charge_mull.xls"));
    // Nothing of the run may stay behind in the parent directory.
    for (const char* name : {"tc_job001.inp", "tc_job001.dat", "inpfile001.xyz", "scr"})
        EXPECT_FALSE(fs::exists(name)) << name;
    // The histories are the exception: they are kept in the parent directory, under the bead's
    // name.
    EXPECT_TRUE(fs::exists("tc_job001.dip"));
    EXPECT_TRUE(fs::exists("tc_job001.chg"));
    // the bead's second step restarts from its own orbitals
    ASSERT_EQ(step(r, true, 2, "001"), -1) << log();
    // The guess path has no 001 in it because the program already runs inside that directory. The
    // leading line break makes sure that the option starts a line.
    EXPECT_NE(slurp("001/old.tc_job001.inp").find("\nguess       scr/c0"), std::string::npos);
}

TEST_F(Terachem, DipoleAndChargeHistoriesEveryNtprSteps) {
    for (const int ntpr : {5, 0}) {
        reset_modules();
        // Histories outlast a step, so those of the round before must go; otherwise the ntpr = 0
        // round would find the files that the ntpr = 5 round wrote.
        fs::remove("tc_job.dip");
        fs::remove("tc_job.chg");
        options(" &tc\n  dipole = 1, charge_analysis = 'MULLIKEN', ntpr = " + std::to_string(ntpr) +
                ",\n /\n");
        Region r;
        // With ntpr = 5, steps 0, 5 and 10 are multiples and step 3 is not. Step 5 comes twice and
        // must still give a single line.
        for (const int s : {0, 3, 5, 5, 10})
            ASSERT_EQ(step(r, true, s), -1) << log();
        // An interval of 0 turns the histories off, even for step 0.
        if (ntpr == 0) {
            EXPECT_FALSE(fs::exists("tc_job.dip"));
            EXPECT_FALSE(fs::exists("tc_job.chg"));
            continue;
        }
        const auto dip = lines_of(slurp("tc_job.dip"));
        // Four lines are one heading and three data lines, so dip[1] belongs to step 0.
        ASSERT_EQ(dip.size(), 4u) << "steps 0, 5 and 10";
        // Skips the first 30 columns of the row; strtod passes over blanks and must then read the
        // z component.
        EXPECT_NEAR(std::strtod(dip[1].c_str() + 30, nullptr), dipole_z, 2e-6);
        const auto chg = lines_of(slurp("tc_job.chg"));
        ASSERT_EQ(chg.size(), 4u);
        // Row 0 is the heading and row 1 is step 0, so row 2 must be step 5. The charges follow in
        // the order of the atoms: oxygen first, then the hydrogens.
        std::istringstream row(chg[2]);
        int stepno = -1;
        std::vector<double> q(3);
        row >> stepno >> q[0] >> q[1] >> q[2];
        EXPECT_EQ(stepno, 5);
        EXPECT_NEAR(q[0], q_o, 1e-4);
        EXPECT_NEAR(q[2], q_h, 1e-4);
    }
    // An output without a dipole line: no history line, one warning.
    reset_modules();
    fs::remove("tc_job.dip");
    options(" &tc\n  dipole = 1, ntpr = 1,\n /\n");
    // The fault stays in force for the following runs until it is set back to the empty string, so
    // both steps see an output without the dipole line.
    fault("no_dipole");
    Region r;
    for (const int s : {1, 2})
        ASSERT_EQ(step(r, true, s), -1) << log();
    fault("");
    EXPECT_FALSE(fs::exists("tc_job.dip"));
    const std::string warning = "| Warning: the TeraChem output of step 1 holds no dipole moment "
                                "line; no dipole is written to tc_job.dip\n";
    EXPECT_NE(log().find(warning), std::string::npos) << log();
    // The first and the last match are at the same place, so the log holds exactly one warning;
    // the check above has already ruled out that there is none.
    EXPECT_EQ(log().find("| Warning"), log().rfind("| Warning"));
}

// The reader's columns and sections, one result file per row.
TEST_F(Terachem, ResultFileColumns) {
    const std::string energy = "FINAL ENERGY: -76.0123456789 a.u.\n";
    // Eight blanks put "dE/dX" in columns 9 to 13, where the reader looks for it. One blank fewer,
    // as in a case below, and the section is not found.
    const std::string header = "        dE/dX            dE/dY            dE/dZ\n";
    const std::string qm_line = "    0.0100000000     -0.0200000000      0.0300000000\n";
    // "MM / Point charge part" fills columns 9 to 30 and is followed by a blank in column 31.
    const std::string mm_header = "------- MM / Point charge part -------\n";
    const std::string mm_line = "   -0.0010000000      0.0020000000     -0.0030000000\n";
    // One message serves every scan that reaches the end of the file before all the sections it
    // needs have been found.
    const std::string eof_stop = bomb(
        "read_results (qm2_extern_tc_module)", "Error reading TeraChem output from file job.dat",
        "(\"FINAL ENERGY\" or \"dE/dX\" or \"MM / Point charge part\" not found)");
    const std::string dip = "QM  DIPOLE MOMENT: {1.5, -2.5, 3.0} (|D| = 4.18330013) DEBYE\n";
    // None of the result files contains this value, so an output that still holds 7 after the call
    // was not written by the reader.
    constexpr double u = 7; // what the reader found on entry
    // A case with a `stop` text must end the run with that text last in the log, and its result
    // vectors are never compared. The others list the full contents expected after the call, with
    // 7 where nothing may be written.
    struct Case {
        const char* name;
        std::string text;
        std::int32_t ncl;
        bool gradient;
        const char* analysis;
        std::string stop; // empty: read through
        std::vector<double> gqm{}, gcl{}, dipole{}, charges{};
        double escf = -76.0123456789;
    };
    const std::vector<double> qm = {0.01, -0.02, 0.03}, mm = {-0.001, 0.002, -0.003};
    const std::vector<double> untouched12(12, u), untouched3(3, u), untouched1(1, u);
    const std::vector<double> dip4 = {1.5, -2.5, 3.0, 4.18330013};
    // Joins the three groups of four values, x, y, z and |D|, that make up the dipole array. The
    // QM form and the plain form fill the first group and the TOT form the third; no case here
    // fills the middle one.
    const auto dipole = [&](std::vector<double> a, std::vector<double> b, std::vector<double> c) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"energy and QM gradients", energy + header + qm_line, 0, true, "NONE", "", qm, untouched3,
         untouched12, untouched1},
        {"energy only", energy + "garbage\n", 1, false, "NONE", "", untouched3, untouched3,
         untouched12, untouched1},
        {"both blocks", dip + energy + header + qm_line + mm_header + mm_line, 1, true, "NONE", "",
         qm, mm, dipole(dip4, {u, u, u, u}, {u, u, u, u}), untouched1},
        {"dE/dX outside columns 9-13", energy + "       dE/dX\n" + qm_line, 0, true, "NONE",
         eof_stop},
        {"a letter in column 31",
         energy + header + qm_line + "--------MM / Point charge parts\n" + mm_line, 1, true, "NONE",
         eof_stop},
        {"no MM / Point charge part", energy + header + qm_line, 1, true, "NONE", eof_stop},
        {"no MM part needed without charges", energy + header + qm_line + "--------MM / Point\n", 0,
         true, "NONE", "", qm, untouched3, untouched12, untouched1},
        {"implied decimals",
         energy + header + "     12345678901    -20000000000               0\n",
         0,
         true,
         "NONE",
         "",
         {1.2345678901, -2.0, 0.0},
         untouched3,
         untouched12,
         untouched1},
        {"a blank field", energy + header + "    0.0100000000                       0.0300000000\n",
         0, true, "NONE",
         bomb("read_results (qm2_extern_tc_module)",
              "Error reading TeraChem output from file job.dat",
              "(TeraChem file job.dat line 3: the gradient of QM atom 1 is missing or not a "
              "number.)")},
        {"a line cut before its third field",
         energy + header + "    0.0100000000     -0.0200000000\n", 0, true, "NONE",
         bomb("read_results (qm2_extern_tc_module)",
              "Error reading TeraChem output from file job.dat",
              "(TeraChem file job.dat line 3: the gradient of QM atom 1 is missing or not a "
              "number.)")},
        {"both dipole forms on one line",
         "QM  DIPOLE MOMENT: TOT DIPOLE MOMENT: {1.5, -2.5, 3.0} (|D| = 4.18330013) DEBYE\n" +
             energy + header + qm_line,
         0, true, "NONE", "", qm, untouched3, dipole(dip4, {u, u, u, u}, dip4), untouched1},
        {"the plain dipole form from column 1",
         "DIPOLE MOMENT: {1.5,-2.5,3.0} (|D| = 4.18330013) DEBYE\n" + energy + header + qm_line, 0,
         true, "NONE", "", qm, untouched3, dipole(dip4, {u, u, u, u}, {u, u, u, u}), untouched1},
        {"a dipole after the end of the scan", energy + header + qm_line + dip, 0, true, "NONE", "",
         qm, untouched3, untouched12, untouched1},
        {"NONE with a Mulliken file present", energy + header + qm_line, 0, true, "NONE", "", qm,
         untouched3, untouched12, untouched1},
        {"MULLIKEN",
         energy + header + qm_line,
         0,
         true,
         "MULLIKEN",
         "",
         qm,
         untouched3,
         untouched12,
         {-0.25}},
        {"gradients before any energy", header + qm_line, 0, true, "NONE",
         bomb("read_results (qm2_extern_tc_module)",
              "Error reading TeraChem output from file job.dat",
              "(\"FINAL ENERGY\" not found before the gradient section)")},
        {"MM part before dE/dX", energy + mm_header + mm_line + header + qm_line, 1, true, "NONE",
         bomb("read_results (qm2_extern_tc_module)",
              "Error reading TeraChem output from file job.dat",
              "(\"dE/dX\" not found before \"MM / Point charge part\" in TeraChem file job.dat "
              "line 2)")},
        {"an empty output", "", 0, true, "NONE", eof_stop},
    };
    // The file is there for every case, so the NONE case shows that it is ignored unless MULLIKEN
    // is chosen. Tabs separate the columns, and the charge is the third.
    fs::create_directory("scr");
    std::ofstream("scr/charge_mull.xls") << "     1  O\t   -0.250000\t0.0\n";
    for (const Case& c : cases) {
        std::ofstream("job.dat") << c.text;
        double e = u;
        // One QM atom, three gradient components per point charge and one Mulliken charge, all
        // preset so that untouched entries can be recognised.
        std::vector<double> gqm(3, u), gcl(3 * static_cast<std::size_t>(c.ncl), u), q(1, u);
        tc::Dipoles d;
        d.dipole.fill(u);
        // The results are inspected after the call, through the references captured here; they
        // count only if the call returned, which is status -1.
        const int status = exit_status_of([&] {
            tc::read_results("job.dat", "scr/charge_mull.xls", 1, c.ncl, e, gqm, gcl, d, q,
                             Fixed_text<20>(c.analysis), c.gradient, 0);
        });
        // Taken once per case, so that the messages of one case cannot satisfy the check of the
        // next.
        const std::string text = take_log();
        if (!c.stop.empty()) {
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_TRUE(text.ends_with(c.stop)) << c.name << "\n" << text;
            continue;
        }
        ASSERT_EQ(status, -1) << c.name << "\n" << text;
        // Exact equality is intended: the values read from text must be the same doubles as the
        // literals, without rounding on the way.
        EXPECT_EQ(e, c.escf) << c.name;
        EXPECT_EQ(gqm, c.gqm) << c.name;
        // Without charges gcl is empty, while such cases still list three untouched values, so the
        // comparison is skipped.
        if (c.ncl > 0) {
            EXPECT_EQ(gcl, c.gcl) << c.name;
        }
        EXPECT_EQ(std::vector<double>(d.dipole.begin(), d.dipole.end()), c.dipole) << c.name;
        // `found` must be set exactly when the first group was filled, which shows in its first
        // value no longer being 7.
        EXPECT_EQ(d.found, c.dipole[0] != u) << c.name;
        EXPECT_EQ(q, c.charges) << c.name;
    }

    // The Mulliken file: too few lines, and not there at all.
    std::ofstream("job.dat") << energy + header + qm_line;
    // Asks for two atoms, while the file written above holds a single line. The gradient flag is
    // false, so only the energy has to be found before the charges are read.
    const auto mulliken = [&](const std::string& path) {
        double e = 0;
        std::vector<double> g(6), cl, q(2);
        tc::Dipoles d;
        return exit_status_of([&] {
            tc::read_results("job.dat", path, 2, 0, e, g, cl, d, q, Fixed_text<20>("MULLIKEN"),
                             false, 0);
        });
    };
    EXPECT_EQ(mulliken("scr/charge_mull.xls"), 1);
    EXPECT_TRUE(take_log().ends_with(
        bomb("read_results (qm2_extern_tc_module)",
             "Error reading TeraChem output from Mulliken charge file scr/charge_mull.xls",
             "(not enough entries)")));
    // A file that cannot be opened gets its own message, distinct from that of a file that is too
    // short.
    EXPECT_EQ(mulliken("noscr/charge_mull.xls"), 1);
    EXPECT_TRUE(take_log().ends_with(
        bomb("read_results (qm2_extern_tc_module)",
             "Error opening TeraChem Mulliken charge file noscr/charge_mull.xls for reading",
             "Will quit now")));
}

TEST_F(Terachem, OptionEcho) {
    // Twelve GPUs are one list line of ten ids and a second with the remaining two, which shows
    // how the echo continues.
    options(" &tc\n  dipole = 1, ngpus = 12,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_NE(log().find("\n   >>> Running QM calculation with TeraChem <<<\n\n"
                         "| Program terachem found!\n"),
              std::string::npos)
        << log();
    // Each id is right-aligned in five columns: four blanks and a digit here, three blanks before
    // 10 and 11 in the second line.
    std::string ids;
    for (int k = 0; k < 10; ++k)
        ids += "    " + std::to_string(k);
    // The block is matched as one piece, from its heading to the RESULTS banner, so the order of
    // the options counts as well. Thresholds are echoed with two decimals although the input file
    // gets 16 digits, and recycleinitguess is read as an integer but shown as T. The second line
    // of ids is indented by 30 blanks to stand under the first.
    EXPECT_NE(
        log().find("\n| &tc\n"
                   "|   basis           = " +
                   padded("6-31G", 20) + "\n|   method          = " + padded("blyp", 20) +
                   "\n|   dftd            = " + padded("no", 20) + "\n|   precision       = " +
                   padded("mixed", 20) + "\n|   executable      = " + padded("terachem", 20) +
                   "\n|   guess           = " + padded("scr/c0", 150) + "\n|   scrdir          = " +
                   padded("scr", 150) + "\n|   keep_scr        = " + padded("yes", 20) +
                   "\n|   scf             = " + padded("diis", 20) + "\n|   watcheindiis    = " +
                   padded("no", 20) + "\n|   cis             = " + padded("no", 20) +
                   "\n|   charge_analysis = " + padded("NONE", 20) +
                   "\n"
                   "|   threall         =   1.00E-11\n"
                   "|   convthre        =   3.00E-05\n"
                   "|   maxit           =  100\n"
                   "|   dftgrid         =    1\n"
                   "|   ngpus           =   12\n"
                   "|   cisnumstates    =    1\n"
                   "|   cistarget       =    1\n" +
                   padded("|   gpuids          = ", 30) + ids + "\n" + std::string(30, ' ') +
                   "   10   11\n"
                   "|   ntpr            = 50\n"
                   "|   recycleinitguess= T\n"
                   "|   debug           =  0\n"
                   "|   dipole          = T\n"
                   "|   use_template    = F\n"
                   "| /\n" +
                   std::string(80, '-') + "\n   4.  RESULTS\n" + std::string(80, '-') + "\n"),
        std::string::npos)
        << log();
    // ten ids fill one line and no empty line follows
    reset_modules();
    // Empties the log, so that the search below sees the second echo and not the one from the step
    // above.
    take_log();
    options(" &tc\n  ngpus = 10,\n /\n");
    tc::Tc_nml_type nml;
    tc::get_namelist(0, nml);
    tc::print_namelist(nml);
    // The ntpr line must follow the tenth id directly; ten is the count at which a wrapped list
    // could leave an empty line.
    EXPECT_NE(log().find(padded("|   gpuids          = ", 30) + ids + "\n|   ntpr"),
              std::string::npos)
        << log();
}

TEST_F(Terachem, Stops) {
    const std::string names = "get_namelist (qm2_extern_tc_module)";
    const std::string results = "read_results (qm2_extern_tc_module)";
    const std::string forces = "get_tc_forces (qm2_extern_tc_module)";
    // The message for a failed program quotes its full path, so the expected text is built from
    // the same lookup. It has to be done before use_path(false) further down. If nothing is found,
    // "?" keeps value_or from failing here and the comparison reports it.
    const std::string program =
        fs::absolute(process_runner::find_program("terachem").value_or("?")).string();
    const std::string read_error = "Error reading TeraChem output from file tc_job.dat";
    // 65 values for the 64 GPU ids
    std::string ids;
    for (int k = 0; k < 65; ++k)
        ids += std::to_string(k) + ",";
    // Starts from the stops shared with the other program modules and adds the TeraChem ones, so
    // that a single expect_stops call runs them all.
    std::vector<Stop_case> cases = shared_group_stops("tc", "qm2_extern_tc_module");
    // Each case gives its options, the fault for the program and the text that must end the log.
    // The option cases sit just past a limit: 65 ids for 64 places, 10000 where four columns hold
    // -999 to 9999, and 1.0e-100 where the exponent has two digits.
    cases.insert(
        cases.end(),
        {
            {"charge_analysis Lowdin", "charge_analysis = 'Lowdin'", "", true, 8,
             bomb(names, "Only Mulliken charge analysis is supported.",
                  "Please set charge_analysis to NONE or MULLIKEN in the &tc namelist.")},
            {"recycleinitguess -1", "recycleinitguess = -1", "", true, 8,
             bomb(names, "&tc recycleinitguess read error", "Please check your input.")},
            {"ngpus 65", "ngpus = 65", "", true, 8,
             bomb(names, "&tc ngpus = 65 is more than the 64 GPU ids gpuids can hold",
                  "Please check your input.")},
            {"65 GPU ids", "gpuids = " + ids, "", true, 8,
             bomb(names, "&tc namelist read error", "Please check your input.")},
            {"executable of two words", "executable = 'tera chem'", "", true, 8,
             bomb(names, "&tc executable = 'tera chem' is not a plain program name",
                  "Use letters, digits and the characters ._+-/ only.")},
            {"threall of a three-digit exponent", "threall = 1.0e-100", "", true, 8,
             bomb(names, "&tc threall = 1.00E-100 does not fit its field",
                  "Use a value with an exponent of two digits.")},
            {"maxit 10000", "maxit = 10000", "", true, 8,
             bomb(names, "&tc maxit = 10000 does not fit its field",
                  "Use a value from -999 to 9999.")},
            {"program exits 1", "", "status", true, 8,
             " " + program + " ended with status 1\n" +
                 bomb(forces, "Error with system call (executing TeraChem)", "Will quit now.")},
            {"program prints nothing", "", "nothing", true, 8,
             bomb(results, read_error,
                  "(\"FINAL ENERGY\" or \"dE/dX\" or \"MM / Point charge part\" not found)")},
            {"no MM / Point charge part", "", "no_mm", true, 8,
             bomb(results, read_error,
                  "(\"FINAL ENERGY\" or \"dE/dX\" or \"MM / Point charge part\" not found)")},
            {"blank gradient field", "", "blank_gradient", true, 8,
             bomb(results, read_error,
                  "(TeraChem file tc_job.dat line 8: the gradient of QM atom 2 is missing or not "
                  "a number.)")},
            {"no Mulliken file", "charge_analysis = 'mulliken'", "no_mulliken", true, 8,
             bomb(results,
                  "Error reading TeraChem output from Mulliken charge file scr/charge_mull.xls",
                  "(not enough entries)")},
        });
    // The lambda passes on the gradient flag of each case, so that a stop can be tested for the
    // kind of run it belongs to.
    expect_stops("tc", cases, [&](Region& r, bool gradient) { return step(r, gradient); });

    // A step whose run prints nothing does not read the previous step's output.
    reset_modules();
    options(" &tc\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1), -1) << log();
    // Set after a good step, so an output from step 1 exists when step 2 prints nothing. The step
    // must stop on the missing sections and not return the earlier energy.
    fault("nothing");
    EXPECT_EQ(step(r, true, 2), 1);
    EXPECT_TRUE(take_log().ends_with(
        bomb(results, read_error,
             "(\"FINAL ENERGY\" or \"dE/dX\" or \"MM / Point charge part\" not found)")));
    // Cleared so that the next stop comes from the missing program and not from this fault.
    fault("");

    reset_modules();
    // From here on the program cannot be found through the path, so this comes after every check
    // that has to run it.
    use_path(false);
    options(" &tc\n /\n");
    EXPECT_EQ(step(r), 1);
    EXPECT_TRUE(take_log().ends_with(bomb("check_installation (qm2_extern_util_module)",
                                          "Executable \"terachem\" not found",
                                          "Please check that \"terachem\" is in your path")));
}

} // namespace
