// Q-Chem through its stand-in (platform/extqm/qchem): the input file with its method completion,
// the parallel options, the guess from the second step on, energies against the model (the
// charge-charge energy taken off), gradients against central differences of the returned
// energy, the field at the charges turned into their gradients, bead directories and the stops.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_qc_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace qc = kestro::qm2_extern_qc_module;
namespace fs = std::filesystem;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using kestro::testing::spit;
using qm2_extern_module::A_TO_BOHRS;
using qm2_extern_module::AU_TO_KCAL;

// Text options come out at their full width of 20 characters, in the input file as well as in the
// echo. resize also cuts, so a name longer than n would lose its end.
std::string padded(std::string s, std::size_t n = 20) {
    s.resize(n, ' ');
    return s;
}

// Here the charge comes last, in the order the region stores it. Four fields of 21 characters make
// 84, which fits the buffer for values of ordinary size.
std::string charge_line(double x, double y, double z, double q) {
    char text[100];
    std::snprintf(text, sizeof text, "%21.16f%21.16f%21.16f%21.16f", x, y, z, q);
    return text;
}

// The lines between "QM_MM true" and the closing "$end" of an input file.
std::vector<std::string> method_lines(const std::string& file) {
    const auto lines = lines_of(slurp(file));
    const auto from = std::find(lines.begin(), lines.end(), "QM_MM true");
    // An input without the expected frame returns a marker that no expected list holds, so the
    // comparison fails with a readable text. It also protects the slice below, because from + 1 is
    // valid only if the line was found.
    if (from == lines.end() || lines.empty() || lines.back() != "$end")
        return {"<no $rem section>"};
    // Works because "QM_MM true" is the last fixed line of $rem and $rem is the last section, so
    // what remains is exactly the lines that depend on the options.
    return std::vector<std::string>(from + 1, lines.end() - 1);
}

class Qchem : public Program_test<&qc::get_qc_forces> {
protected:
    // A program of our own named qchem that leaves the given log and efield.dat.
    void fixed_program(const std::string& log, const std::string& field) {
        fs::create_directories("bin");
        spit("bin/log.txt", log);
        spit("bin/field.txt", field);
        {
            // The inner block closes the script before it is run: its text must be on disk, and
            // Linux refuses to execute a file that is still open for writing.
            std::ofstream s("bin/qchem");
            // "$2" is the log name only while the arguments are input, log and save name. With -np
            // or -nt in front the position shifts, so this program fits just the default serial
            // options.
            s << "#!/bin/sh\nd=$(dirname \"$0\")\ncp \"$d/log.txt\" \"$2\"\n"
                 "cp \"$d/field.txt\" efield.dat\n";
        }
        fs::permissions("bin/qchem", fs::perms::owner_all);
        const std::string path = scratch_.path() + "/bin";
        // Puts the test's own directory first, so its qchem is found before any other. The system
        // directories stay on the path because the script itself needs cp and dirname. Every other
        // variable reads as unset.
        process_env::install(
            {{}, {}, {}, [path](std::string_view name) -> std::optional<std::string> {
                 if (name == "PATH")
                     return path + ":/usr/bin:/bin";
                 return std::nullopt;
             }});
    }
};

TEST_F(Qchem, DefaultInputWithPointCharges) {
    options(" &qc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // The whole file is compared, so the order of sections and the blank lines between them count.
    // The completed names BECKE and LYP are written without padding while the basis option keeps
    // its full width, and a first step has no SCF_GUESS line.
    const std::vector<std::string> expected = {"$molecule",
                                               "0 1",
                                               atom_line("O", 0.0, 0.0, 0.1173),
                                               atom_line("H", 0.0, 0.7572, -0.4692),
                                               atom_line("H", 0.0, -0.7572, -0.4692),
                                               "$end",
                                               "",
                                               "$external_charges",
                                               charge_line(2.5, 0.3, -0.4, -0.8),
                                               charge_line(-1.9, 1.2, 2.2, 0.4),
                                               "$end",
                                               "",
                                               "$rem",
                                               "SYMMETRY false",
                                               "SYM_IGNORE true",
                                               "JOBTYPE force",
                                               "QM_MM true",
                                               "EXCHANGE BECKE",
                                               "CORRELATION LYP",
                                               "BASIS " + padded("6-31G*"),
                                               "SCF_CONVERGENCE 6",
                                               "$end"};
    EXPECT_EQ(lines_of(slurp("old.qc_job.inp")), expected);
    for (const char* name : {"old.qc_job.log", "old.efield.dat", "qc_job.sav"})
        EXPECT_TRUE(fs::exists(name)) << name;
    // The charge-charge energy that the program adds is not part of the QM energy.
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-6);
    // The echo shows BLYP and 6-31G* although the namelist was empty: it is printed after the
    // defaults have been filled in.
    const std::string echo = log();
    EXPECT_NE(echo.find("| &qc\n|   method       = " + padded("BLYP") +
                        "\n|   basis        = " + padded("6-31G*") + "\n"),
              std::string::npos)
        << echo;
    EXPECT_NE(echo.find("|   scf_conv     =  6\n|   ntpr         = 50\n"), std::string::npos);
    EXPECT_NE(echo.find("|   dipole       = F\n|   use_template = F\n| /\n"), std::string::npos);
}

TEST_F(Qchem, MethodCompletion) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> lines;
        std::string method, basis;
        // Added to the model's energy before conversion, so a reader that took the SCF energy in
        // place of the MP2 total would be off by about 75 kcal/mol (0.120 times 627.5).
        double energy_shift; // the stand-in's correlation energy
    };
    const std::string conv = "SCF_CONVERGENCE 6";
    // A method fills in what was left blank: MP2 and RI-MP2 bring HF exchange and the basis
    // cc-pVDZ, and RI-MP2 also an auxiliary basis named "rimp2-" plus the basis. Small letters and
    // the hyphen make no difference. Once exchange is given, the method stays blank, so no BLYP is
    // filled in. With a template neither the method lines nor SCF_CONVERGENCE are written, yet the
    // echo still shows the default basis.
    const std::vector<Case> cases = {
        {"all blank: BLYP",
         "",
         {"EXCHANGE BECKE", "CORRELATION LYP", "BASIS " + padded("6-31G*"), conv},
         "BLYP",
         "6-31G*",
         0},
        {"rimp2 in small letters",
         "method = 'rimp2'",
         {"EXCHANGE HF", "CORRELATION RIMP2", "BASIS " + padded("cc-pVDZ"),
          "AUX_BASIS " + padded("rimp2-cc-pVDZ"), conv},
         "rimp2",
         "cc-pVDZ",
         -0.120},
        {"RI-MP2 with its own auxiliary basis",
         "method = 'RI-MP2', aux_basis = 'rimp2-aug-cc-pVDZ', basis = 'aug-cc-pVDZ'",
         {"EXCHANGE HF", "CORRELATION RIMP2", "BASIS " + padded("aug-cc-pVDZ"),
          "AUX_BASIS " + padded("rimp2-aug-cc-pVDZ"), conv},
         "RI-MP2",
         "aug-cc-pVDZ",
         -0.120},
        {"mp2",
         "method = 'Mp2', scf_conv = 8",
         {"EXCHANGE HF", "CORRELATION MP2", "BASIS " + padded("cc-pVDZ"), "SCF_CONVERGENCE 8"},
         "Mp2",
         "cc-pVDZ",
         -0.125},
        {"another method as written",
         "method = 'b3lyp'",
         {"EXCHANGE " + padded("b3lyp"), "BASIS " + padded("6-31G*"), conv},
         "b3lyp",
         "6-31G*",
         0},
        {"B3LYP exchange alone",
         "exchange = 'B3LYP'",
         {"EXCHANGE " + padded("B3LYP"), "BASIS " + padded("6-31G*"), conv},
         "",
         "6-31G*",
         0},
        {"exchange and correlation",
         "exchange = 'gill', correlation = 'pbe'",
         {"EXCHANGE " + padded("gill"), "CORRELATION " + padded("pbe"), "BASIS " + padded("6-31G*"),
          conv},
         "",
         "6-31G*",
         0},
        {"template only", "use_template = 1", {"METHOD b3lyp", "BASIS sto-3g"}, "", "6-31G*", 0},
    };
    // Stays in place for every case, which also shows that it is left alone unless use_template is
    // set.
    spit("qc_job.tpl", "METHOD b3lyp\nBASIS sto-3g\n");
    for (const Case& c : cases) {
        reset_modules();
        options(" &qc\n  " + c.options + "\n /\n");
        // Throws away the log of the cases before, so that the echo found below is this case's
        // own.
        take_log();
        Region r;
        ASSERT_EQ(step(r), -1) << c.name << "\n" << log();
        EXPECT_EQ(method_lines("old.qc_job.inp"), c.lines) << c.name;
        const std::string echo = log();
        EXPECT_NE(echo.find("|   method       = " + padded(c.method) +
                            "\n|   basis        = " + padded(c.basis) + "\n"),
                  std::string::npos)
            << c.name << "\n"
            << echo;
        EXPECT_NEAR(r.escf, (model_energy(r) + c.energy_shift) * AU_TO_KCAL, 1e-6) << c.name;
    }
}

TEST_F(Qchem, ParallelOptionsAfterTheProgramName) {
    struct Case {
        std::int32_t mpi, threads;
        std::string arguments;
    };
    const std::string files = "qc_job.inp qc_job.log qc_job.sav";
    // A count of 1 adds no option; above 1, processes give -np and threads -nt, in that order and
    // before the file names. The last case shows the plain call with neither.
    for (const Case& c : {Case{4, 1, "-np 4 " + files}, Case{1, 8, "-nt 8 " + files},
                          Case{2, 2, "-np 2 -nt 2 " + files}, Case{1, 1, files}}) {
        reset_modules();
        options(" &qc\n num_mpi_prcs = " + std::to_string(c.mpi) +
                ", num_threads = " + std::to_string(c.threads) + "\n /\n");
        Region r;
        ASSERT_EQ(step(r), -1) << log();
        const auto lines = lines_of(slurp("old.qc_job.log"));
        ASSERT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[1], " arguments: " + c.arguments) << c.mpi << " " << c.threads;
    }
}

// Step 1 has no earlier orbitals to read, so the guess line is left out and SCF_CONVERGENCE closes
// the section; from step 2 on, SCF_GUESS follows it.
TEST_F(Qchem, GuessFromTheSecondStepOn) {
    options(" &qc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_EQ(method_lines("old.qc_job.inp").back(), "SCF_CONVERGENCE 6");
    ASSERT_EQ(step(r, true, 2), -1) << log();
    EXPECT_EQ(method_lines("old.qc_job.inp").back(), "SCF_GUESS " + padded("read"));
    // The same save name on every step: the program finds the last step's.
    EXPECT_NE(slurp("old.qc_job.log").find(" SCF guess read from qc_job.sav: found"),
              std::string::npos);

    // The options were read at the first step, so new ones take effect only after a reset.
    reset_modules();
    options(" &qc\n guess = 'sad'\n /\n");
    for (const std::int32_t nstep : {1, 2})
        ASSERT_EQ(step(r, true, nstep), -1) << log();
    // The file is step 2's, so a guess other than 'read' adds no line even when saved orbitals
    // exist.
    EXPECT_EQ(method_lines("old.qc_job.inp").back(), "SCF_CONVERGENCE 6");
}

TEST_F(Qchem, GradientsAreDerivativesOfTheEnergy) {
    options(" &qc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // The log gives the charge-charge energy to 10 decimals: a step that keeps its rounding well
    // below the tolerance.
    const double worst = expect_central_differences(r, r.gqm, r.gcl, 1e-3, 5e-4, [&](Region s) {
        EXPECT_EQ(step(s), -1) << log();
        return s.escf;
    });
    // Goes into the test report, so a slow loss of accuracy can be seen before it reaches the
    // tolerance.
    RecordProperty("largest_difference", std::to_string(worst));
}

// A program of our own leaves a fixed log and field file: the charge-charge energy comes off the
// last energy line, read from its fixed columns, and a +1 charge in the field (0.01, 0, 0) gets
// the gradient (-0.01, 0, 0); without gradients the file is read and both arrays come back zero.
TEST_F(Qchem, FieldBecomesTheChargesGradient) {
    // Each quantity appears twice with different values, and the last of each must win: -76.25 -
    // 0.5 = -76.75. Taking the first charge-charge line would give -76.5, and the SCF line -75.5.
    // The words after the last number check that text behind the column is not read.
    const std::string log_text = " Charge-charge energy     =     0.2500000000\n"
                                 " SCF   energy in the final basis set =  -75.0\n"
                                 "RI-MP2 TOTAL ENERGY =             -76.2500000000 au\n"
                                 " Charge-charge energy     =     0.5000000000  ignored text\n";
    char field[200];
    std::snprintf(field, sizeof field, "%22.16f%22.16f%22.16f\n", 0.01, 0.0, 0.0);
    std::string text = field;
    // Signs and positions differ from row to row so that swapped indexes show: the second row,
    // with g = -0.1, puts +0.1 in its z column, which is gqm[5].
    for (const double g : {0.1, -0.1, 0.0}) {
        char row[100];
        std::snprintf(row, sizeof row, "%25.20f%25.20f%25.20f\n", g, 0.0, -g);
        text += row;
    }
    fixed_program(log_text, text);
    options(" &qc\n /\n");
    Region r;
    // A single charge of +1 matches the single field row, and the gradient is then just the field
    // with its sign turned.
    r.cl = {2.5, 0.3, -0.4, 1.0};
    ASSERT_EQ(step(r), -1) << log();
    // The program's gradients are in hartree per bohr; one factor converts the energy, the other
    // the length, giving kcal/mol per Angstrom.
    const double to_kcal_a = AU_TO_KCAL * A_TO_BOHRS;
    EXPECT_DOUBLE_EQ(r.escf, -76.75 * AU_TO_KCAL);
    EXPECT_DOUBLE_EQ(r.gcl[0], -0.01 * to_kcal_a);
    EXPECT_DOUBLE_EQ(r.gcl[1], 0.0);
    EXPECT_DOUBLE_EQ(r.gqm[0], 0.1 * to_kcal_a);
    EXPECT_DOUBLE_EQ(r.gqm[5], 0.1 * to_kcal_a);
    ASSERT_EQ(step(r, false, 2), -1) << log();
    // Index 14 holds for one charge: six lines of molecule, a blank, three of charges, a blank,
    // "$rem" and the two symmetry lines come before it. A second charge would move it to 15.
    EXPECT_EQ(lines_of(slurp("old.qc_job.inp"))[14], "JOBTYPE sp");
    EXPECT_DOUBLE_EQ(r.escf, -76.75 * AU_TO_KCAL);
    // The step before left non-zero gradients in these arrays, so zeros here prove that an
    // energy-only step clears them and doesn't merely leave them alone.
    for (const double g : r.gqm)
        EXPECT_EQ(g, 0.0);
    for (const double g : r.gcl)
        EXPECT_EQ(g, 0.0);
}

TEST_F(Qchem, BeadRunsInItsDirectory) {
    options(" &qc\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    // Unlike ORCA's, these files stay in the bead's directory. efield.dat carries no id in its
    // name, so the separate directories are what keeps one bead's field apart from another's.
    for (const char* name : {"001/old.qc_job001.inp", "001/old.qc_job001.log", "001/old.efield.dat",
                             "001/qc_job001.sav"})
        EXPECT_TRUE(fs::exists(name)) << name;
    // The input must not appear in the parent directory under its own name either.
    EXPECT_FALSE(fs::exists("qc_job001.inp"));
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-6);
}

TEST_F(Qchem, ThroughTheDispatcher) {
    options(" &qc\n basis = 'sto-3g'\n /\n");
    Region r;
    // Calls the common entry point instead of the Q-Chem one, so the program has to be chosen from
    // the &qc group alone. The id of three blanks means a run without beads.
    ASSERT_EQ(kestro::testing::exit_status_of(
                  [&] { qm2_extern_module::qm2_extern_get_qm_forces(1, r.call(), {}, {}, "   "); }),
              -1)
        << log();
    // Checked after the call, since the choice is made while it runs.
    EXPECT_EQ(qm2_extern_module::extern_program(), "qc");
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-6);
}

TEST_F(Qchem, Stops) {
    const std::string names = "get_namelist (qm2_extern_qc_module)";
    const std::string forces = "get_qc_forces (qm2_extern_qc_module)";
    const std::string results = "read_results (qm2_extern_qc_module)";
    std::vector<Stop_case> cases = shared_group_stops("qc", "qm2_extern_qc_module");
    // Messages are compared letter for letter, which is why the dipole case spells out its
    // location, with a blank before "module", instead of using names. The "no template" case
    // relies on there being no qc_job.tpl. An energy-only step stops on a missing efield.dat too,
    // because the file is read whether or not gradients are wanted.
    const std::vector<Stop_case> own = {
        {"method with exchange", "method = 'hf', exchange = 'b3lyp'", "", true, 8,
         bomb(names,
              "You cannot specify \"method\" and \"exchange\", \"correlation\" at the same time.",
              "Will quit now.")},
        {"method with correlation", "method = 'hf', correlation = 'mp2'", "", true, 8,
         bomb(names,
              "You cannot specify \"method\" and \"exchange\", \"correlation\" at the same time.",
              "Will quit now.")},
        {"dipole 1", "dipole = 1", "", true, 8,
         bomb("get_namelist (qm2_extern_qc module)", "&qc dipole value not allowed",
              "Q-Chem interface does not currently support reading dipole.")},
        {"a control character in the basis", "basis = '6-31G\tx'", "", true, 8,
         bomb(names, "&qc basis holds a control character", "Please check your input.")},
        {"no template", "use_template = 1", "", true, 8,
         bomb("write_inpfile (qm2_extern_qc_module)", "Error with system call (cat-ing files)",
              "Will quit now.")},
        {"program fails", "", "status", true, 8,
         "/qchem ended with status 1\n" +
             bomb(forces, "Error with system call (executing Q-Chem)", "Will quit now.")},
        {"no log", "", "nothing", true, 8,
         bomb(results,
              "Error opening Q-Chem log file qc_job.log (expected in same dir as input file).",
              "Will quit now")},
        {"no energy", "", "no_energy", true, 8,
         bomb(results,
              "Q-Chem log file qc_job.log holds no energy line (\" SCF   energy\", \"RI-MP2 "
              "TOTAL ENERGY\" or \"MP2 total energy\")",
              "Will quit now")},
        {"missing efield.dat", "", "no_field", true, 8,
         bomb(results,
              "Error opening Q-Chem log file \"efield.dat\" (expected in same dir as input file).",
              "Will quit now")},
        {"missing efield.dat, energy only", "", "no_field", false, 8,
         bomb(results,
              "Error opening Q-Chem log file \"efield.dat\" (expected in same dir as input file).",
              "Will quit now")},
        {"field lines short", "", "short_field", true, 8,
         bomb(results, "Error reading e-field at point charge positions.", "Will quit now")},
        {"gradient lines short", "", "short_gradient", true, 8,
         bomb(results, "Error reading QM gradients.", "Will quit now")},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    expect_stops("qc", cases, [&](Region& r, bool gradient) { return step(r, gradient); });
    // A machine without the program.
    use_path(false);
    Region r;
    expect_stop(
        "no qchem on PATH", " &qc\n /\n", "", [&] { return step(r); },
        bomb("check_installation (qm2_extern_util_module)", "Executable \"qchem\" not found",
             "Please check that \"qchem\" is in your path"));
}

TEST_F(Qchem, UnreadableFieldLineStops) {
    // The log holds a good energy line, so the stop for a missing energy can't be the one that
    // ends this step.
    fixed_program(" SCF   energy in the final basis set =  -75.0\n", "  not a number at all\n");
    options(" &qc\n /\n");
    Region r;
    r.cl = {2.5, 0.3, -0.4, 1.0};
    EXPECT_EQ(step(r), 1);
    EXPECT_TRUE(log().ends_with(bomb("read_results (qm2_extern_qc_module)",
                                     "Q-Chem field file efield.dat line 1: three numbers expected",
                                     "Will quit now")))
        << log();
}

} // namespace
