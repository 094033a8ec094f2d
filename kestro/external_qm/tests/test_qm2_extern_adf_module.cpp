// ADF and its DFTB module through their stand-ins (platform/extqm/adf and dftb): the input files
// of the first and later steps, the lines each option gives, the template, the command text and
// bead directories, energies against the model and gradients against central differences of
// the returned energy, the dipole history, the option echo and the stops.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_adf_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace adf = kestro::qm2_extern_adf_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::lines_of;
using kestro::testing::slurp;

// Kilocalories per mole in one hartree. It brings the hartree energy of the fixture's model to the
// unit in which a step returns escf.
constexpr double au_to_kcal = 627.509469433585;

// The lines of `text` joined with line ends.
std::string joined(const std::vector<std::string>& lines) {
    // A line end follows the last line too, so the result can be compared with a whole file, where
    // one extra or lost line then fails the test. An element "" becomes an empty line, and an
    // empty list gives an empty text.
    std::string t;
    for (const std::string& l : lines)
        t += l + "\n";
    return t;
}

// True when `run` stands in `lines` as consecutive lines.
bool has_run(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
    // Lines match in full and without gaps, so a run also proves that nothing stands between its
    // lines. An empty run would be found in any non-empty input and prove nothing; a case that
    // requires no lines therefore leaves its list of runs empty.
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

// Compares whole lines, trailing blanks included: "Basis" does not match "Basis set", and "SCF"
// would not match the "SCF " that the writer gives.
bool has_line(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// The atom block for the atoms of an unchanged Region, so its coordinates must follow those of the
// fixture. The closing "" is the blank line after End; with it the blocks can be put one behind
// the other and still give the exact file.
const std::vector<std::string> water_atoms = {"Atoms",
                                              atom_line("O", 0.0, 0.0, 0.1173),
                                              atom_line("H", 0.0, 0.7572, -0.4692),
                                              atom_line("H", 0.0, -0.7572, -0.4692),
                                              "End",
                                              ""};

// What every default ADF input holds after its Atoms, Basis, Restart and Fragments lines.
const std::vector<std::string> default_tail = {"XC",
                                               "GGA BLYP",
                                               "END",
                                               "",
                                               "SCF ",
                                               "iterations 50",
                                               "converge 0.1000000000000000E-05",
                                               "END",
                                               "",
                                               "BECKEGRID",
                                               " quality good",
                                               "END",
                                               "",
                                               "ZLMFIT",
                                               " quality good",
                                               "END",
                                               "",
                                               "GRADIENT",
                                               "SYMMETRY NOSYM",
                                               "CHARGE  0 0",
                                               "",
                                               "SAVE TAPE21",
                                               ""};

// Adds no separator between the parts, so each block has to bring its own closing blank line. The
// order of the arguments is the order in the file.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Two kinds of test share this fixture. Some run whole steps, with program call, results and file
// handling; others take the inputs straight from the writer, which is quicker and lets them choose
// charge, multiplicity and number of steps.
class Adf : public Program_test<&adf::get_adf_forces> {
protected:
    // The inputs that `steps` writer calls make with these options, on `r`'s atoms.
    std::vector<std::vector<std::string>> inputs_of(const std::string& option_lines,
                                                    std::int32_t charge = 0, std::int32_t spin = 1,
                                                    bool gradient = true, int steps = 1,
                                                    Region r = Region()) {
        // The writer remembers between calls that a first input has been written and then gives
        // restart and fragment lines in place of the basis. Without the reset a second use within
        // one test would begin with a later-step input.
        reset_modules();
        // The option text goes into the group as it is, so callers bring their own commas. An
        // empty text leaves a blank line and all defaults.
        options(" &adf\n  " + option_lines + "\n /\n");
        adf::Adf_nml_type nml;
        adf::get_namelist(0, nml);
        std::vector<std::vector<std::string>> inputs;
        for (int s = 0; s < steps; ++s) {
            // With the former input gone, the lines read below can only come from this call of the
            // writer.
            fs::remove("adf_job.inp");
            // The empty bead name gives the plain adf_job names. The names also depend on
            // use_dftb, so they are formed after the options have been read.
            adf::write_inpfile(adf::file_names("", nml.use_dftb), r.call(), nml, gradient, charge,
                               spin);
            inputs.push_back(lines_of(slurp("adf_job.inp")));
        }
        return inputs;
    }
    std::vector<std::string> input_of(const std::string& option_lines, std::int32_t charge = 0,
                                      std::int32_t spin = 1, bool gradient = true) {
        // Takes the input of a first step. The number of steps stays at its default of 1, so
        // front() has an element, and the result is copied out before the temporary list goes
        // away.
        return inputs_of(option_lines, charge, spin, gradient).front();
    }
};

TEST_F(Adf, DefaultInputsOfTheFirstAndSecondStep) {
    options(" &adf\n /\n");
    Region r;
    Region bare = r;
    bare.cl.clear();
    const double bare_energy = model_energy(bare) * au_to_kcal; // the program gets no charges
    // A step that returns gives -1, one that stops gives its exit status, 1 in the tests of the
    // stops. ASSERT is used because the checks below read files that exist only after a completed
    // step.
    ASSERT_EQ(step(r, true, 1), -1) << log();
    // Stands between the atoms and the XC block in the first input only. A named fit set puts its
    // FitType line and one more blank line between the empty line here and createoutput.
    const std::vector<std::string> basis = {
        "Basis", " type DZP", " core None", "", " createoutput None", "End", ""};
    // The step renames its input to the old. name after the run, so that is where the text written
    // for this step is found.
    EXPECT_EQ(slurp("old.adf_job.inp"), joined(cat({water_atoms, basis, default_tail})));
    EXPECT_NEAR(r.escf, bare_energy, 1e-7);
    // What a finished step leaves: input and output under their old. names, and the result file as
    // adf.t21, the name that the Restart line of the next input gives.
    for (const char* f : {"old.adf_job.inp", "old.adf_job.out", "adf.t21"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // The working names must be free again. A TAPE21 left behind could be read as the result of a
    // later run that wrote none.
    for (const char* f : {"adf_job.inp", "adf_job.out", "TAPE21"})
        EXPECT_FALSE(fs::exists(f)) << f;

    // The second step restarts from the kept result (the stand-in refuses a missing one) and
    // names the fragment files instead of the basis.
    ASSERT_EQ(step(r, true, 2), -1) << log();
    // Takes the place of the basis block. Water has two hydrogens but gets one H line, since
    // fragments are listed by element and not by atom.
    const std::vector<std::string> later = {
        "Restart adf.t21 &", "nogeo", "END", "", "Fragments", "O  t21.O ", "H  t21.H ", "End", ""};
    EXPECT_EQ(slurp("old.adf_job.inp"), joined(cat({water_atoms, later, default_tail})));
    // The atoms have not moved, so a restarted run has to return the energy of the first step.
    EXPECT_NEAR(r.escf, bare_energy, 1e-7);
    // Default options hold 0 threads, which leaves the -n part out of the command; the bead test
    // below shows it with 4 threads.
    EXPECT_EQ(adf::command_text(adf::file_names("", false), adf::Adf_nml_type{}),
              "adf < ./adf_job.inp > adf_job.out");
}

// The lines each option gives in the ADF input, and the ones it takes away.
TEST_F(Adf, OptionLines) {
    // One row per option setting. The gradient flag comes last and has a default, so that just the
    // energy-only row needs to name it.
    struct Case {
        const char* name;
        std::string options;
        // spin is the multiplicity, while the CHARGE line holds the multiplicity less one: charge
        // -1 with spin 2 gives "CHARGE -1 1", and charge 1 with spin 3 gives "CHARGE  1 2". Both
        // rows also expect UNRESTRICTED, which the default singlet must not have.
        std::int32_t charge, spin;
        std::vector<std::vector<std::string>> present;
        // These are beginnings of lines, not whole lines: "INTEGRATION" rules out that keyword
        // with whatever value follows it.
        std::vector<std::string> absent;
        bool gradient = true;
    };
    // Reals are written with a mantissa below one and 16 digits, so 4.0 becomes
    // 0.4000000000000000E+01 and 1.0e-8 becomes 0.1000000000000000E-07. linear_scaling is
    // right-aligned, hence the three blanks before the 8. An integration of 4.0 replaces the Becke
    // grid, and a value of 0 removes that block as well.
    const Case cases[] = {
        {"defaults",
         "",
         0,
         1,
         {{"CHARGE  0 0", "", "SAVE TAPE21"}},
         {"STOFIT", "INTEGRATION", "UNRESTRICTED", "OLDGRADIENTS", "EXACTDENSITY"}},
        {"integration 4",
         "integration = 4.0,",
         0,
         1,
         {{"INTEGRATION 0.4000000000000000E+01", "", "ZLMFIT"}},
         {"BECKEGRID"}},
        {"integration 0 sets no grid", "integration = 0.0,", 0, 1, {}, {"BECKEGRID"}},
        {"Becke grid quality",
         "beckegrid = 'verygood',",
         0,
         1,
         {{"BECKEGRID", " quality verygood"}},
         {}},
        {"standard fit set",
         "fit_type = 'standard',",
         0,
         1,
         {{"STOFIT", "", "XC"}, {" createoutput None"}},
         {"ZLMFIT"}},
        {"named fit set",
         "fit_type = 'QZ4P',",
         0,
         1,
         {{" core None", "", " FitType QZ4P                ", "", " createoutput None"},
          {"STOFIT"}},
         {"ZLMFIT"}},
        {"Zlm fit quality",
         "zlmfit = 'excellent',",
         0,
         1,
         {{"ZLMFIT", " quality excellent"}},
         {"STOFIT"}},
        {"anion doublet", "", -1, 2, {{"CHARGE -1 1", "", "UNRESTRICTED", "", "SAVE TAPE21"}}, {}},
        {"cation triplet", "", 1, 3, {{"CHARGE  1 2", "", "UNRESTRICTED"}}, {}},
        {"switches and linear scaling",
         "oldgradients = 1, exactdensity = 1, linear_scaling = 8,",
         0,
         1,
         {{"OLDGRADIENTS", "GRADIENT", "SYMMETRY NOSYM", "EXACTDENSITY", "LINEARSCALING   8"}},
         {}},
        {"functional, basis and core",
         "xc = 'LDA', basis = 'TZP', core = 'Small',",
         0,
         1,
         {{"XC", "LDA", "END"}, {"Basis", " type TZP", " core Small"}},
         {}},
        {"SCF settings",
         "scf_iter = 120, scf_conv = 1.0e-8,",
         0,
         1,
         {{"SCF ", "iterations 120", "converge 0.1000000000000000E-07", "END"}},
         {}},
        {"energy only", "", 0, 1, {{"SYMMETRY NOSYM"}}, {"GRADIENT"}, false},
    };
    for (const Case& c : cases) {
        // Every row starts from reset modules, so its lines are those of a first input and do not
        // depend on the rows before it.
        const auto lines = input_of(c.options, c.charge, c.spin, c.gradient);
        for (const auto& run : c.present)
            EXPECT_TRUE(has_run(lines, run)) << c.name << ": " << run.front() << "\n"
                                             << joined(lines);
        // Matching from the start of the line keeps similar keywords apart: OLDGRADIENTS does not
        // count as GRADIENT.
        for (const std::string& l : c.absent)
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                     [&](const std::string& x) { return x.starts_with(l); }))
                << c.name << ": " << l;
    }
}

// Fragments from the second step on, one line per element in order of first appearance;
// restart lines only when the guess is read.
TEST_F(Adf, FragmentsAndRestartFromTheSecondStep) {
    Region r;
    // Carbon and hydrogen come back after one another on purpose. A writer that only compared
    // neighbouring atoms would give the lines C, H, C, H, where one C and one H are expected. Five
    // atoms need the fifteen coordinates set below.
    r.z = {6, 1, 6, 6, 1};
    r.qm = {0, 0, 0, 1.1, 0, 0, 1.5, 0, 0, 3.0, 0, 0, 3.4, 1.0, 0};
    for (const char* guess : {"read", "scratch"}) {
        // Three steps, so that the third input is checked too: the fragment lines must stay and
        // not appear in the second input alone.
        const auto in = inputs_of("guess = '" + std::string(guess) + "',", 0, 1, true, 3, r);
        const bool read = std::string(guess) == "read";
        EXPECT_FALSE(has_line(in[0], "Fragments")) << guess;
        EXPECT_TRUE(has_line(in[0], "Basis")) << guess;
        for (int s = 1; s < 3; ++s) {
            // The first form is for a scratch guess, where the fragments follow the End of the
            // atoms directly; the second is for a read guess, where the restart lines come
            // between. Both run on to XC, so a surplus fragment line would break the match.
            EXPECT_TRUE(has_run(in[s], {"End", "", "Fragments", "C  t21.C ", "H  t21.H ", "End", "",
                                        "XC"}) ||
                        has_run(in[s], {"nogeo", "END", "", "Fragments", "C  t21.C ", "H  t21.H ",
                                        "End", "", "XC"}))
                << guess << "\n"
                << joined(in[s]);
            EXPECT_FALSE(has_line(in[s], "Basis")) << guess;
            // Compared with read instead of just tested for presence: the restart block has to be
            // there for 'read' and must not be there for 'scratch'.
            EXPECT_EQ(has_run(in[s], {"Restart adf.t21 &", "nogeo", "END", "", "Fragments"}), read)
                << guess;
        }
    }
}

// The template loses its BASIS block; the first input copies it as it stands, later ones the
// processed copy, each with the atoms and, from the second on, restart and fragments.
TEST_F(Adf, TemplateWithoutItsBasisBlock) {
    // The case of the letters varies to show that it does not matter. The block from "Basis" to
    // the first "End" is dropped, while the End of XC and SCF stays. "basis set end" opens and
    // closes a block on one line, so that line goes alone and SCF after it is kept.
    const std::vector<std::string> tpl = {"TITLE water",   "Basis", " Type TZP",      " core None",
                                          "End",           "XC",    " LDA",           "End",
                                          "basis set end", "SCF",   " iterations 30", "End"};
    // The temporary stream is closed at the end of this statement, so the template is complete on
    // disk before the writer opens it.
    std::ofstream("adf_job.tpl") << joined(tpl);
    const auto in = inputs_of("use_template = 1,", 0, 1, true, 2);
    // The first input still has the basis block, because the fragment files that replace it come
    // from the first run. GRADIENT is added after the atoms here.
    EXPECT_EQ(joined(in[0]), joined(cat({tpl, water_atoms, {"GRADIENT"}})));
    // The processed copy holds its template lines filled with blanks to 256 characters. The
    // GRADIENT line is added without this filling.
    const auto pad = [](std::string l) {
        l.resize(256, ' ');
        return l;
    };
    const std::vector<std::string> kept = {pad("TITLE water"), pad("XC"),  pad(" LDA"),
                                           pad("End"),         pad("SCF"), pad(" iterations 30"),
                                           pad("End"),         "GRADIENT"};
    EXPECT_EQ(slurp("adf_job.tpl.bak"), joined(kept));
    // GRADIENT stands before the atoms in this input, since it is already part of the processed
    // copy, and is not added a second time at the end.
    EXPECT_EQ(joined(in[1]), joined(cat({kept,
                                         water_atoms,
                                         {"Restart adf.t21 &", "nogeo", "END", "", "Fragments",
                                          "O  t21.O ", "H  t21.H ", "End", ""}})));

    // Without an END after BASIS every following line is lost.
    std::ofstream("adf_job.tpl") << "TITLE cut\nBASIS\n type DZ\nXC\n LDA\n";
    // Energy only, so no GRADIENT line joins the copy, and one padded title line is the whole
    // expected file. A single step is enough, as the first one already writes the copy.
    inputs_of("use_template = 1,", 0, 1, false);
    EXPECT_EQ(slurp("adf_job.tpl.bak"), pad("TITLE cut") + "\n");
}

TEST_F(Adf, DftbInputs) {
    Region r;
    // Asks for a doublet and for gradients to show that neither leaves a line in the DFTB input:
    // it holds the charge alone and runType SP.
    const auto in = inputs_of("use_dftb = 1,", -1, 2, true, 2);
    // Atoms and CHARGE lie inside the System block, which explains the second End after the
    // charge. The resources folder is a macro that the compiler joins to the text before and after
    // it, so it must be a string literal.
    const std::vector<std::string> first = {"System",
                                            "Atoms",
                                            atom_line("O", 0.0, 0.0, 0.1173),
                                            atom_line("H", 0.0, 0.7572, -0.4692),
                                            atom_line("H", 0.0, -0.7572, -0.4692),
                                            "End",
                                            "",
                                            "CHARGE -1",
                                            "",
                                            "End",
                                            "",
                                            "DFTB",
                                            "",
                                            "ResourcesDir " KESTRO_DFTB_RESOURCES_DIR "/mio-1-1",
                                            "",
                                            "End",
                                            "",
                                            "Task",
                                            "runType SP",
                                            "End",
                                            ""};
    EXPECT_EQ(joined(in[0]), joined(first));
    // Unlike in the ADF input, the restart lines come last and the rest of the file is the same in
    // both steps.
    EXPECT_EQ(joined(in[1]), joined(cat({first, {"Restart", "RestartFile kf.DFTB", "End", ""}})));
    EXPECT_TRUE(adf::dftb_resources().ends_with("/mio-1-1"));
    // Searches the second input, the one that would restart, and the whole text of it, so a
    // RestartFile line would be found as well.
    EXPECT_EQ(joined(inputs_of("use_dftb = 1, guess = 'none',", 0, 1, true, 2)[1]).find("Restart"),
              std::string::npos);
}

// Gradients equal central differences of the energy of energy-only steps, in the caller's atom
// order (the ADF stand-in stores them in its own order); the point charges change nothing.
TEST_F(Adf, GradientsAreDerivativesOfTheEnergy) {
    for (const char* group : {" &adf\n /\n", " &adf\n  use_dftb = 1,\n /\n"}) {
        // Forgets the options and the step history of the first program before the group of the
        // second is put in place.
        reset_modules();
        options(group);
        Region r;
        // Bent away from the symmetric shape, in which the x parts vanish and the two hydrogens
        // mirror each other. Swapped atoms or axes would then be hard to see in the gradients.
        r.qm = {0.05, -0.02, 0.1173, 0.0, 0.80, -0.40, 0.03, -0.70, -0.52};
        ASSERT_EQ(step(r), -1) << log();
        Region bare = r;
        bare.cl.clear();
        // Compares a step without charges and gradients with one that had both, so neither may
        // change the energy.
        EXPECT_NEAR(energy(bare), r.escf, 1e-8) << group;
        for (const double g : r.gcl)
            EXPECT_EQ(g, 0) << group << "no gradient on the point charges";
        // Large enough for the rounding of the energies: an error of 1e-9 in both of them gives
        // 2e-9 / 2e-4 = 1e-5 in the difference, which is the whole tolerance used below.
        const double h = 1e-4;
        double net = 0;
        for (int k = 0; k < 9; ++k) {
            // Both start from r, so one coordinate alone differs between them, by 2h in all.
            Region p = r, m = r;
            p.qm[k] += h;
            m.qm[k] -= h;
            EXPECT_NEAR(r.gqm[k], (energy(p) - energy(m)) / (2 * h), 1e-5)
                << group << "coordinate " << k;
            // Adds magnitudes, since the signed sum is close to zero for a correct result, as the
            // last loop checks.
            net += std::abs(r.gqm[k]);
        }
        EXPECT_GT(net, 1.0) << "the gradients are not trivially zero";
        // Moving the whole molecule must not change its energy, so the parts along one axis
        // cancel; for y these are entries 1, 4 and 7.
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(r.gqm[d] + r.gqm[3 + d] + r.gqm[6 + d], 0.0, 1e-8) << "no net force";
    }
}

TEST_F(Adf, BeadRunsInItsDirectory) {
    options(" &adf\n  num_threads = 4, dipole = 1, ntpr = 1,\n /\n");
    Region r;
    // Two steps of one bead, since the second has to find the restart file that the first left
    // inside the directory of the bead.
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    ASSERT_EQ(step(r, true, 2, "001"), -1) << log();
    adf::Adf_nml_type nml;
    nml.num_threads = 4;
    // The writer puts the input into the directory of the caller. The command creates that of the
    // bead, changes into it and fetches the input from one level up before it starts the program.
    EXPECT_EQ(adf::command_text(adf::file_names("001", false), nml),
              " mkdir -p ./001/; cd ./001/; mv ../adf_job001.inp .;adf -n 4 < ./adf_job001.inp > "
              "adf_job001.out");
    nml.use_dftb = true;
    nml.num_threads = 0;
    EXPECT_EQ(adf::command_text(adf::file_names("", true), nml),
              "dftb < ./adf_job.inp > adf_job.out");
    // adf.t21 and logfile carry no bead number, so the directory alone keeps the files of
    // different beads apart.
    for (const char* name : {"old.adf_job001.inp", "old.adf_job001.out", "adf.t21", "logfile"})
        EXPECT_TRUE(fs::exists(fs::path("001") / name)) << name;
    EXPECT_FALSE(fs::exists("001/TAPE21"));
    EXPECT_TRUE(has_line(lines_of(slurp("001/old.adf_job001.inp")), "Restart adf.t21 &"));
    // The dipole history stays in the directory of the caller and is told apart by the bead number
    // in its name.
    EXPECT_EQ(lines_of(slurp("adf_job001.dip")).size(), 3u) << "two steps after the heading";
    for (const char* name : {"adf_job001.inp", "adf_job001.out", "adf.t21", "TAPE21"})
        EXPECT_FALSE(fs::exists(name)) << name;
}

TEST_F(Adf, DipoleEveryNtprSteps) {
    for (const int ntpr : {5, 0}) {
        reset_modules();
        // A history left by the pass with ntpr 5 would make the check for no file fail in the pass
        // with ntpr 0.
        fs::remove("adf_job.dip");
        options(" &adf\n  dipole = 1, ntpr = " + std::to_string(ntpr) + ",\n /\n");
        Region r;
        // With ntpr 5, step 3 is passed over and the repeated step 5 is written once, which leaves
        // 0, 5 and 10 below the heading. With ntpr 0 not even step 0 is written.
        for (const int s : {0, 3, 5, 5, 10})
            ASSERT_EQ(step(r, true, s), -1) << log();
        if (ntpr == 0) {
            EXPECT_FALSE(fs::exists("adf_job.dip"));
            continue;
        }
        const auto dip = lines_of(slurp("adf_job.dip"));
        ASSERT_EQ(dip.size(), 4u) << "steps 0, 5 and 10";
        // dip[0] is the heading and dip[1] the line of step 0. Reading starts at column 30, past
        // the earlier fields, and the tolerance allows for the rounding of the printed value.
        EXPECT_NEAR(std::strtod(dip[1].c_str() + 30, nullptr), model_dipole_z, 2e-6);
    }
    // DFTB results hold no dipole: one warning, no file.
    reset_modules();
    fs::remove("adf_job.dip");
    options(" &adf\n  use_dftb = 1, dipole = 1, ntpr = 1,\n /\n");
    Region r;
    // Two steps, both due for a dipole line, so that a warning given at each step would show up
    // twice.
    for (const int s : {1, 2})
        ASSERT_EQ(step(r, true, s), -1) << log();
    EXPECT_FALSE(fs::exists("adf_job.dip"));
    const std::string warning = "| &adf dipole = 1 is ignored with use_dftb = 1: the DFTB result "
                                "file holds no dipole, no dipole file is written\n";
    const std::string text = log();
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // The first and the last place found are the same exactly when the text stands there once.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "once";
}

TEST_F(Adf, OptionEcho) {
    options(" &adf\n  dipole = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // Text options are echoed 20 characters wide: "GGA BLYP" has 8 and needs 12 blanks, "None" 4
    // and 16, "DZP" 3 and 17. The empty fit_type gives 20 blanks.
    const std::string pad12(12, ' '), pad16(16, ' '), pad17(17, ' ');
    // The default integration of -1 prints as -.1000000000000000E+01: the sign takes the place of
    // the leading zero, and the field keeps the 22 characters of a positive number. Switches given
    // as 0 or 1 are echoed as F or T.
    EXPECT_NE(log().find("\n  >>> Running QM calculation with ADF <<<\n\n"
                         "| &adf\n"
                         "|   xc             = GGA BLYP" +
                         pad12 +
                         "\n"
                         "|   basis          = DZP" +
                         pad17 +
                         "\n"
                         "|   core           = None" +
                         pad16 +
                         "\n"
                         "|   fit_type       = " +
                         std::string(20, ' ') +
                         "\n"
                         "|   guess          = read" +
                         pad16 +
                         "\n"
                         "|   integration    = -.1000000000000000E+01\n"
                         "|   scf_conv       =   1.00E-06\n"
                         "|   scf_iter       =    50\n"
                         "|   ntpr           = 50\n"
                         "|   num_threads    =   0\n"
                         "|   linear_scaling =  -1\n"
                         "|   use_dftb       = F\n"
                         "|   oldgradients   = F\n"
                         "|   dipole         = T\n"
                         "|   exactdensity   = F\n"
                         "|   use_template   = F\n"
                         "|   beckegrid   = good" +
                         pad16 +
                         "\n"
                         "|   zlmfit   = good" +
                         pad16 +
                         "\n"
                         "| /\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("| Program adf found!\n"), std::string::npos) << log();
    EXPECT_NE(log().find("   4.  RESULTS\n"), std::string::npos);

    reset_modules();
    // Empties the log, so that the search below cannot find text from the ADF run.
    take_log();
    options(" &adf\n  use_dftb = 1,\n /\n");
    ASSERT_EQ(step(r), -1) << log();
    // scf_conv directly follows the group name here, which shows that the ADF settings, such as
    // functional, basis and grid, are left out for DFTB.
    EXPECT_NE(log().find("| &adf\n"
                         "|   scf_conv       =   1.00E-06\n"
                         "|   scf_iter       =    50\n"
                         "|   ntpr           = 50\n"
                         "|   num_threads    =   0\n"
                         "|   linear_scaling =  -1\n"
                         "|   use_dftb       = T\n"
                         "|   use_template   = F\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("| Program dftb found!\n"), std::string::npos) << log();
}

TEST_F(Adf, Stops) {
    const std::string names = "get_namelist (qm2_extern_adf_module)";
    const std::string forces = "get_adf_forces (qm2_extern_adf_module)";
    const std::string deprecated =
        "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm namelist.";
    // The line before the stop names the program with its path, so the test looks the path up in
    // the same way. If nothing is found, "?" lets the table be built and the case then fails on
    // its text.
    const std::string adf_path = process_runner::find_program("adf").value_or("?");
    const std::string dftb_path = process_runner::find_program("dftb").value_or("?");
    // The switches share one wording. Both lines of the message name the key, so a row only has to
    // give that.
    const auto switch_stop = [&](const std::string& key) {
        return bomb(names, "&adf " + key + " value not allowed",
                    "Please check your input. " + key + " can only be 0 or 1.");
    };
    // After the name come the options, the fault of the program, whether gradients are asked for,
    // the atomic number of the first atom and the expected end of the log. charge = 0 and spin = 1
    // ask for nothing unusual, yet stop the run: giving the keyword is enough.
    const std::vector<Stop_case> cases = {
        {"charge given", "charge = 0", "", true, 8,
         bomb(names, "The charge and spin keywords are deprecated", deprecated)},
        {"spin given", "spin = 1", "", true, 8,
         bomb(names, "The charge and spin keywords are deprecated", deprecated)},
        {"spinmult is no key", "spinmult = 1", "", true, 8,
         bomb(names, "&adf namelist read error", "Please check your input.")},
        {"pair fit and Zlm fit", "fit_type = 'TZP', zlmfit = 'good'", "", true, 8,
         bomb(names, "&adf: you cannot use pair fit and Zlm fit at the same time.",
              "Please check your input (fit_type, zlmfit).")},
        {"both grids", "integration = 4.0, beckegrid = 'good'", "", true, 8,
         bomb(names, "&adf: you cannot use the teVelde Baerends and Becke grid at the same time.",
              "Please check your input (integration, beckegrid).")},
        {"oldgradients 2", "oldgradients = 2", "", true, 8, switch_stop("oldgradients")},
        {"dipole -1", "dipole = -1", "", true, 8, switch_stop("dipole")},
        {"exactdensity 5", "exactdensity = 5", "", true, 8, switch_stop("exactdensity")},
        {"use_template 3", "use_template = 3", "", true, 8, switch_stop("use_template")},
        {"linear_scaling 1000", "linear_scaling = 1000", "", true, 8,
         bomb(names, "&adf linear_scaling = 1000 does not fit its field",
              "Use a value from -99 to 999.")},
        {"three-digit exponent", "scf_conv = 1.0e-120", "", true, 8,
         bomb(names, "&adf scf_conv = 1.00E-120 does not fit its field",
              "Use a value with an exponent of two digits.")},
        {"atomic number 87", "", "", true, 87,
         bomb(forces, "QM atom 1 has atomic number 87 (1 to 86 are known)", "Will quit now.")},
        {"atomic number 0", "use_dftb = 1", "", true, 0,
         bomb(forces, "QM atom 1 has atomic number 0 (1 to 86 are known)", "Will quit now.")},
        {"adf exits 1", "", "status", true, 8,
         " " + adf_path + " ended with status 1\n" +
             bomb(forces, "Error with system call (executing ADF)", "Will quit now.")},
        {"dftb exits 1", "use_dftb = 1", "status", true, 8,
         " " + dftb_path + " ended with status 1\n" +
             bomb(forces, "Error with system call (executing DFTB)", "Will quit now.")},
        {"template missing", "use_template = 1", "", true, 8,
         bomb("copy_template (qm2_extern_adf_module)",
              "Error opening ADF template file adf_job.tpl for reading", "Will quit now.")},
    };
    expect_stops("adf", cases, [&](Region& r, bool gradient) { return step(r, gradient); });

    // Charges and multiplicities that do not fit their 2-character fields.
    struct Field_case {
        const char* name;
        std::string options;
        // The limits follow from two characters and, for the spin, from writing the multiplicity
        // less one: 100 is written as 99 and still fits, 101 would need 100; -8 is written as -9,
        // and -9 would need -10.
        std::int32_t charge, spin;
        std::string stop;
    };
    const Field_case fields[] = {
        {"charge -10", "", -10, 1,
         bomb(forces, "The QM charge -10 does not fit its field", "Use a qmcharge from -9 to 99.")},
        {"charge 100 in DFTB", "use_dftb = 1,", 100, 1,
         bomb(forces, "The QM charge 100 does not fit its field", "Use a qmcharge from -9 to 99.")},
        {"multiplicity 101", "", 0, 101,
         bomb(forces, "The spin multiplicity 101 does not fit its field",
              "Use a spin from -8 to 100.")},
        {"multiplicity -9", "", 0, -9,
         bomb(forces, "The spin multiplicity -9 does not fit its field",
              "Use a spin from -8 to 100.")},
    };
    for (const Field_case& c : fields) {
        Region r;
        expect_stop(
            c.name, " &adf\n  " + c.options + "\n /\n", "",
            [&] {
                // Calls the module directly, because the usual step helper is given no charge or
                // multiplicity by these tests.
                return exit_status_of(
                    [&] { adf::get_adf_forces(true, 1, 0, "   ", r.call(), c.charge, c.spin); });
            },
            c.stop);
    }

    // Result files that lack what the step needs: the reader stops naming file and variable,
    // and no earlier step's result passes for this step's.
    struct Result_case {
        const char* name;
        std::string options;
        const char* fault;
        // The row without an energy asks for no gradient, so the energy alone decides whether the
        // step stops.
        bool gradient;
        std::string message;
    };
    const Result_case results[] = {
        {"no gradient", "", "no_grad", true, "TAPE21: GeoOpt%Gradients_CART is missing\n"},
        {"no energy", "", "no_energy", false, "TAPE21: Energy%Bond Energy is missing\n"},
        {"no DFTB gradient", "use_dftb = 1,", "no_grad", true,
         "dftb.rkf: Properties%Value(2) is missing\n"},
        {"no result file", "", "nothing", true, "TAPE21: No such file or directory\n"},
    };
    for (const Result_case& c : results) {
        reset_modules();
        options(" &adf\n  " + c.options + "\n /\n");
        Region r;
        // A good first step comes first, so that kept results exist which a faulty second step
        // could wrongly pick up.
        ASSERT_EQ(step(r, true, 1), -1) << c.name << log();
        // Set after the good step; set earlier, it would spoil that one too.
        fault(c.fault);
        ::testing::internal::CaptureStderr();
        // EXPECT and not ASSERT: leaving the test here would keep the capture of stderr open, and
        // Google Test allows one at a time.
        EXPECT_EQ(step(r, c.gradient, 2), 1) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.ends_with(c.message)) << c.name << "\n" << err;
        // The next row begins with a step that has to succeed, so the fault must be gone by then.
        fault("");
        take_log();
    }

    for (const char* group : {" &adf\n /\n", " &adf\n  use_dftb = 1,\n /\n"}) {
        reset_modules();
        use_path(false);
        options(group);
        Region r;
        EXPECT_EQ(step(r), 1);
        // The name expected in the message follows from the group, as use_dftb is the only text
        // there that holds "dftb".
        const std::string p = std::string(group).find("dftb") == std::string::npos ? "adf" : "dftb";
        EXPECT_TRUE(take_log().ends_with(bomb("check_installation (qm2_extern_util_module)",
                                              "Executable \"" + p + "\" not found",
                                              "Please check that \"" + p + "\" is in your path")));
    }
}

} // namespace
