// The QM engine run as a program: the keyword line and the job file, the engine's output read
// back (its blocks, an energy-only step, the dipole cadence), the template's extra input, the
// launcher and the program search, and the stops, with a program of our own that leaves a fixed
// output; then the test build's engine program on water HF/STO-3G among two point charges: its
// results equal the in-process job interface's, and its gradients are central differences of
// the energy it returns.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_zarku_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/tests/temp_files.h"
#include "zarku/src/modules/zarku_api.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace zk = kestro::qm2_extern_zarku_module;
namespace za = ::zarku::zarku_api_module;
namespace fs = std::filesystem;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using kestro::testing::spit;
using qm2_extern_module::A_TO_BOHRS;
using qm2_extern_module::AU_TO_KCAL;

// The line that untouched options give for charge 0 and multiplicity 1. DENSERMS fills 15 columns
// with 10 decimals, hence the blanks after its equals sign. Tests append GRADIENT, DIPOLE and
// EXTCHARGES to it as the step requires.
const std::string default_line =
    "BLYP BASIS=6-31G SCF=200 DENSERMS=   0.0000010000 CHARGE=0 MULT=1";

// An output in the engine's layout: energy, gradient blocks (when given) and the dipole block.
struct Output {
    double energy = -76.25;
    // Three numbers per centre: nine for the three atoms here and six for the two point charges
    // below. The sizes must match the region that the tests pass, and the mostly different values
    // make a swapped component show.
    std::vector<double> gqm = {0.01, 0.02, 0.03, -0.01, 0.0, 0.5, 0.0, -0.02, -0.53};
    std::vector<double> gcl = {0.001, -0.002, 0.003, 0.004, 0.005, -0.006};
    // x, y, z and the total, in Debye. The total is stored rather than computed, so change it
    // along with the components.
    std::array<double, 4> dipole = {0.1, -0.2, 2.0, 2.0124};
    bool with_dipole = true;

    // Lays out one gradient block, with one row per component. The coordinate column is filled
    // with 1.5 throughout; just the last column carries data.
    static std::string rows(const std::vector<double>& g) {
        std::string t = std::string(40, '-') + "\n COORDINATE    XYZ            GRADIENT\n" +
                        std::string(40, '-') + "\n";
        for (std::size_t k = 0; k < g.size(); ++k) {
            char row[80];
            // The label comes from the flat index: k = 5 gives atom 5 / 3 + 1 = 2 and letter 5 % 3
            // = 2, so the row starts with "    2Z". The Stops test cuts the text at exactly that
            // label.
            std::snprintf(row, sizeof row, "%5zu%c   %14.10f   %14.10f\n", k / 3 + 1, "XYZ"[k % 3],
                          1.5, g[k]);
            t += row;
        }
        return t + std::string(40, '-') + "\n";
    }
    std::string text() const {
        char e[80];
        std::snprintf(e, sizeof e, " TOTAL ENERGY         = %16.9f\n", energy);
        std::string t = " @ Begin Energy Calculation\n" + std::string(e);
        // An empty vector leaves out the whole block with its title, which is how the tests make
        // an energy-only output or one that lacks a block.
        if (!gqm.empty())
            t += " @ Begin Gradient Calculation\n\n ANALYTICAL GRADIENT: \n" + rows(gqm);
        if (!gcl.empty())
            t += "\n POINT CHARGE GRADIENT: \n" + rows(gcl);
        if (with_dipole) {
            char d[80];
            std::snprintf(d, sizeof d, "%10.4f%10.4f%10.4f%10.4f\n", dipole[0], dipole[1],
                          dipole[2], dipole[3]);
            t +=
                "\n    DIPOLE (DEBYE)\n      X         Y         Z        TOTAL\n" + std::string(d);
        }
        return t + " Normal terminated.\n";
    }
};

// PATH for the program look-up: `dir` first.
void path_with(const std::string& dir) {
    // Replaces the environment look-up for the modules under test; names other than PATH count as
    // unset, so settings of the machine running the tests do not leak in.
    process_env::install({{}, {}, {}, [dir](std::string_view name) -> std::optional<std::string> {
                              if (name == "PATH")
                                  return dir + ":/usr/bin:/bin";
                              return std::nullopt;
                          }});
}

class Zarku_program : public Program_test<&zk::get_zarku_forces> {
protected:
    // A program of our own named `name` in bin/ that writes bin/<fault>.txt (bin/out.txt
    // without a fault) as the output beside its input, or ends with status 1 for "status".
    void fixed_program(const Output& o, const std::string& name = "zarku") {
        // May be called again within a test: the output text and the script are then replaced. A
        // script of another name stays in bin/ until the test removes it.
        fs::create_directories("bin");
        spit("bin/out.txt", o.text());
        const std::string script = "bin/" + name;
        // The script finds its outputs through its own path, so it works from any working
        // directory. Its first argument names the job file: ZARKU_job.in gives ZARKU_job.out. The
        // word "nothing" ends it with status 0 and no output, which tells a missing file apart
        // from a failed program.
        spit(script, "#!/bin/sh\nd=$(dirname \"$0\")\nf=${KESTRO_STANDIN_FAULT:-out}\n"
                     "[ \"$f\" = status ] && exit 1\n[ \"$f\" = nothing ] && exit 0\n"
                     "cp \"$d/$f.txt\" \"${1%.in}.out\"\n");
        // Without the execute permission the script could not be started as a program.
        fs::permissions(script, fs::perms::owner_all);
        path_with(scratch_.path() + "/bin");
    }
};

TEST_F(Zarku_program, KeywordLines) {
    // A blank identifier gives the plain names, such as ZARKU_job.tpl; the bead test further down
    // passes "002" and gets ZARKU_job002.
    const zk::File_names f = zk::file_names("   ");
    zk::Zarku_nml_type o;
    struct Case {
        const char* name;
        bool gradient;
        std::int32_t ncharges, charge, mult;
        std::string line;
    };
    // Two independent choices are covered: the gradient flag adds GRADIENT DIPOLE, and a charge
    // count above 0 adds EXTCHARGES, also on an energy-only step.
    const Case cases[] = {
        {"defaults, gradients and charges", true, 2, 0, 1,
         default_line + " GRADIENT DIPOLE EXTCHARGES"},
        {"energy only, no charges", false, 0, 0, 1, default_line},
        {"energy only among charges", false, 3, -1, 2,
         "BLYP BASIS=6-31G SCF=200 DENSERMS=   0.0000010000 CHARGE=-1 MULT=2 EXTCHARGES"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zk::keyword_line(f, o, c.gradient, c.ncharges, c.charge, c.mult), c.line)
            << c.name;
    // Only the first template line enters the keyword line. Its trailing blanks go, one blank is
    // put in front, and the words for gradients and charges still follow. Method, basis, CHARGE
    // and MULT are not added, so the template has to give them.
    spit("ZARKU_job.tpl", "HF BASIS=STO-3G SCF=50   \nsecond line\n");
    o.use_template = true;
    EXPECT_EQ(zk::keyword_line(f, o, true, 2, 0, 1),
              " HF BASIS=STO-3G SCF=50 GRADIENT DIPOLE EXTCHARGES");
    EXPECT_EQ(zk::keyword_line(f, o, false, 0, 0, 1), " HF BASIS=STO-3G SCF=50");

    // The basis is cut to 20 characters; the rest of the options as the echo shows them.
    options(" &zarku\n basis = '1234567890123456789012345', method = 'HF', scf_cyc = 30,\n"
            " denserms = 1e-8, do_parallel = 'mpirun -np 4'\n /\n");
    zk::Zarku_nml_type read;
    // The group sets no ntpr, so the 7 passed here becomes its value, as the echo below shows.
    zk::get_namelist(7, read);
    // 25 characters were given; the last five are dropped without a stop.
    EXPECT_EQ(read.basis.str(), "12345678901234567890");
    EXPECT_EQ(zk::keyword_line(f, read, false, 0, 0, 1),
              "HF BASIS=12345678901234567890 SCF=30 DENSERMS=   0.0000000100 CHARGE=0 MULT=1");
    // The launcher is split at blanks into separate words, each one an argument of the command.
    EXPECT_EQ(zk::launcher_words(read), (std::vector<std::string>{"mpirun", "-np", "4"}));
    zk::print_namelist(read);
    const std::string echo = log();
    // The echo pads the launcher to 100 columns: 12 characters of text and 88 blanks.
    EXPECT_NE(echo.find("|   do_parallel  = mpirun -np 4" + std::string(88, ' ') + "\n"),
              std::string::npos);
    EXPECT_NE(echo.find("|   scf_cyc      = 30\n|   denserms     =    0.0000000100\n"
                        "|   ntpr         = 7\n|   debug        =  0\n"),
              std::string::npos)
        << echo;
}

TEST_F(Zarku_program, JobFileAndOutputOfAStep) {
    const Output o;
    fixed_program(o);
    options(" &zarku\n /\n");
    Region r;
    // A step that runs to its end gives -1; one that stops the run gives the exit status, 1 in the
    // lock test below.
    ASSERT_EQ(step(r), -1) << log();
    char c1[100], c2[100];
    // The job file puts the coordinates first and the charge last, in fields of 21 columns. The
    // point-charge file of the shared utilities has the charge first, so the two layouts cannot be
    // exchanged.
    std::snprintf(c1, sizeof c1, "%21.16f%21.16f%21.16f%21.16f", 2.5, 0.3, -0.4, -0.8);
    std::snprintf(c2, sizeof c2, "%21.16f%21.16f%21.16f%21.16f", -1.9, 1.2, 2.2, 0.4);
    // After the step the job file is found under the prefix "old.". Empty lines separate the
    // keyword line, the atoms and the charges, and one more closes the file.
    EXPECT_EQ(lines_of(slurp("old.ZARKU_job.in")),
              (std::vector<std::string>{default_line + " GRADIENT DIPOLE EXTCHARGES", "",
                                        atom_line("O", 0.0, 0.0, 0.1173),
                                        atom_line("H", 0.0, 0.7572, -0.4692),
                                        atom_line("H", 0.0, -0.7572, -0.4692), "", c1, c2, ""}));
    EXPECT_TRUE(fs::exists("old.ZARKU_job.out"));
    // The gradients are taken as the output gives them (no change of sign), converted.
    const double to_kcal_a = AU_TO_KCAL * A_TO_BOHRS;
    EXPECT_DOUBLE_EQ(r.escf, o.energy * AU_TO_KCAL);
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(r.gqm[k], o.gqm[k] * to_kcal_a, 1e-12) << k;
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(r.gcl[k], o.gcl[k] * to_kcal_a, 1e-12) << k;
    EXPECT_FALSE(fs::exists("ZARKU_job.dip")) << "dipole 0 writes no file";

    // Energy only: no gradient block read, and the output may end after the energy.
    Output energy_only;
    // Both vectors and the dipole flag must be cleared; what remains of the text is the energy and
    // the closing line.
    energy_only.gqm.clear();
    energy_only.gcl.clear();
    energy_only.with_dipole = false;
    energy_only.energy = -75.5;
    fixed_program(energy_only);
    // The region is the same one as before and keeps its two charges, so EXTCHARGES stays on the
    // line while GRADIENT DIPOLE goes.
    ASSERT_EQ(step(r, false, 2), -1) << log();
    EXPECT_EQ(lines_of(slurp("old.ZARKU_job.in"))[0], default_line + " EXTCHARGES");
    EXPECT_DOUBLE_EQ(r.escf, -75.5 * AU_TO_KCAL);
    // The same region held the gradients of the first step, so zeros here show that no old values
    // are left for the caller.
    for (const double g : r.gqm)
        EXPECT_EQ(g, 0.0);
    for (const double g : r.gcl)
        EXPECT_EQ(g, 0.0);
}

TEST_F(Zarku_program, TemplateExtraInput) {
    fixed_program(Output{});
    struct Case {
        const char* name;
        std::string tpl;
        std::vector<std::string> extra;
    };
    // Copying starts at the third template line and ends at two empty lines in a row or at the end
    // of the file. Trailing blanks are cut, and one empty line closes the copied part. In the
    // first case "more" lies behind the double empty line and is left out; with an empty third
    // line nothing is copied at all.
    const Case cases[] = {
        {"two extra lines, then two empty lines",
         "HF BASIS=STO-3G\n\nextra one  \nextra two\n\n\nmore\n",
         {"extra one", "extra two", ""}},
        {"extra input to the end", "HF BASIS=STO-3G\n\nextra one\n", {"extra one", ""}},
        {"single empty lines are copied", "HF BASIS=STO-3G\n\na\n\nb\n", {"a", "", "b", ""}},
        {"empty third line", "HF BASIS=STO-3G\n\n\nnot copied\n", {}},
        {"two lines only", "HF BASIS=STO-3G\n\n", {}},
    };
    for (const Case& c : cases) {
        // Each case needs fresh module state, so that it runs as a first step with its own options
        // and template.
        reset_modules();
        options(" &zarku\n use_template = 1\n /\n");
        spit("ZARKU_job.tpl", c.tpl);
        Region r;
        // Without charges the job file has a fixed head of six lines: keywords, an empty line,
        // three atoms, an empty line. Extra input therefore starts at index 6.
        r.cl.clear();
        ASSERT_EQ(step(r), -1) << c.name << "\n" << log();
        const auto lines = lines_of(slurp("old.ZARKU_job.in"));
        EXPECT_EQ(lines[0], " HF BASIS=STO-3G GRADIENT DIPOLE") << c.name;
        // Must stop the test here if lines are missing, since begin() + 6 below would otherwise
        // point past the end.
        ASSERT_GE(lines.size(), 6u) << c.name;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), c.extra) << c.name;
    }
}

TEST_F(Zarku_program, DipoleCadence) {
    fixed_program(Output{});
    options(" &zarku\n dipole = 1, ntpr = 10\n /\n");
    Region r;
    // With ntpr = 10 the steps 5 and 25 are skipped because they are no multiples of it. Step 0 is
    // run twice but gives one row, so three rows and the title make four lines.
    for (const std::int32_t nstep : {0, 0, 5, 10, 20, 25})
        ASSERT_EQ(step(r, true, nstep), -1) << log();
    const auto dip = lines_of(slurp("ZARKU_job.dip"));
    ASSERT_EQ(dip.size(), 4u) << "steps 0, 10 and 20";
    EXPECT_EQ(dip[0], "| Dipole moment in Debye: {x, y, z}, |D|");
    // The four values of the output's dipole line, still in Debye, rewritten in the 15-column rows
    // of the shared dipole history.
    EXPECT_EQ(dip[1], "       0.100000      -0.200000       2.000000       2.012400");

    reset_modules();
    fs::remove("ZARKU_job.dip");
    // An interval of 0 means no dipole output, even at step 0. It needs its own handling because a
    // remainder by zero is undefined in C++.
    options(" &zarku\n dipole = 1, ntpr = 0\n /\n");
    ASSERT_EQ(step(r, true, 0), -1) << log();
    EXPECT_FALSE(fs::exists("ZARKU_job.dip"));
}

TEST_F(Zarku_program, LauncherAndProgramSearch) {
    fixed_program(Output{});
    // env starts the program named after its settings, so it serves as a launcher without any MPI
    // installation. With debug = 1 the full command appears in the log, where the order of
    // launcher, program path and job file can be compared.
    options(" &zarku\n do_parallel = 'env OMP_NUM_THREADS=1', debug = 1\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // The program's closing line is kept off the run's standard output.
    EXPECT_NE(log().find(" env OMP_NUM_THREADS=1 " + scratch_.path() +
                         "/bin/zarku ZARKU_job.in > /dev/null\n"),
              std::string::npos)
        << log();
    EXPECT_DOUBLE_EQ(r.escf, Output{}.energy * AU_TO_KCAL);

    // A blank executable: zarku first, its absence only reported, then zarku.cuda.
    fs::remove_all("bin");
    fixed_program(Output{}, "zarku.cuda");
    reset_modules();
    options(" &zarku\n executable = ''\n /\n");
    // Empties the log, so that the text searched below comes from this step alone.
    take_log();
    ASSERT_EQ(step(r), -1) << log();
    const std::string text = log();
    const std::size_t missing = text.find("| Program zarku not found!\n");
    EXPECT_NE(missing, std::string::npos) << text;
    // Searching from the position of the first message also proves the order: zarku is tried
    // before zarku.cuda.
    EXPECT_NE(text.find("| Program zarku.cuda found!\n", missing), std::string::npos) << text;
    // With both programs gone the search ends in a stop that names the last one tried, zarku.cuda.
    fs::remove("bin/zarku.cuda");
    expect_stop(
        "neither program", " &zarku\n executable = ''\n /\n", "", [&] { return step(r); },
        bomb("check_installation (qm2_extern_util_module)", "Executable \"zarku.cuda\" not found",
             "Please check that \"zarku.cuda\" is in your path"));
}

TEST_F(Zarku_program, Stops) {
    Output short_gradient;
    short_gradient.gcl.clear();
    short_gradient.with_dipole = false;
    std::string cut = short_gradient.text();
    // Cuts before the sixth gradient row: 1X, 1Y, 1Z, 2X and 2Y remain of the nine that a region
    // of three atoms needs.
    cut = cut.substr(0, cut.find("    2Z"));
    Output no_dipole;
    no_dipole.with_dipole = false;
    Output no_charge_block;
    no_charge_block.gcl.clear();
    std::string short_dipole = Output{}.text();
    // Keeps the dipole title but not the column heads or numbers, so the reader finds the block
    // and then runs out of lines. The no_dipole text lacks the title too and gets a different
    // message.
    short_dipole = short_dipole.substr(0, short_dipole.find("      X         Y"));
    // Comes before the other files are written because it creates bin/. Their base names are the
    // fault words that the script turns into file names.
    fixed_program(Output{});
    spit("bin/short_gradient.txt", cut);
    spit("bin/no_dipole.txt", no_dipole.text());
    spit("bin/no_charge_block.txt", no_charge_block.text());
    spit("bin/short_dipole.txt", short_dipole);
    spit("bin/bad_energy.txt", " TOTAL ENERGY         =  not a number\n");
    spit("bin/no_energy.txt", " Normal terminated.\n");
    const std::string names = "get_namelist (qm2_extern_zarku_module)";
    const std::string forces = "get_zarku_forces (qm2_extern_zarku_module)";
    const std::string results = "read_results (qm2_extern_zarku_module)";
    const std::string file = "Error reading Zarku output from file ZARKU_job.out";
    const std::string missing = "(Current total energy or gradient not found.)";
    // The stops common to the outside programs come first; those peculiar to this engine are
    // appended below.
    std::vector<Stop_case> cases = shared_group_stops("zarku", "qm2_extern_zarku_module");
    // Each case gives a name, the option text, the fault word for the script, whether gradients
    // are asked for, and the expected message. The last two ask for the energy only, so that the
    // energy line alone decides: one that is no number is reported just like a missing one.
    const std::vector<Stop_case> own = {
        {"a key of the in-process road", "keywords = 'HF BASIS=STO-3G'", "", true, 8,
         bomb(names, "&zarku namelist read error", "Please check your input.")},
        {"a launcher word with a semicolon", "do_parallel = 'env ; rm'", "", true, 8,
         bomb(names, "&zarku do_parallel word ';' is not plain",
              "Use letters, digits and the characters ._+-/ (and = in values) only.")},
        {"an executable that is not a word", "executable = 'zarku -x'", "", true, 8,
         bomb(names, "&zarku executable = 'zarku -x' is not a plain program name",
              "Use letters, digits and the characters ._+-/ only.")},
        {"denserms not positive", "denserms = -1.0", "", true, 8,
         " &zarku: denserms = -1 must be above 0 and below 10000 (line 2 of the group: \"  "
         "denserms = -1.0\")\n" +
             bomb(names, "&zarku namelist read error", "Please check your input.")},
        {"no template", "use_template = 1", "", true, 8,
         bomb("write_inpfile (qm2_extern_zarku_module)",
              "Error reading ZARKU template file ZARKU_job.tpl", "Will quit now.")},
        {"program fails", "", "status", true, 8,
         "/zarku ended with status 1\n" +
             bomb(forces, "Error with system call (executing ZARKU)", "Will quit now.")},
        {"no output", "", "nothing", true, 8,
         bomb(results,
              "Error opening ZARKU formatted checkpoint file ZARKU_job.out (expected in same dir "
              "as input file).",
              "Will quit now")},
        {"output ends inside the gradient block", "", "short_gradient", true, 8,
         bomb(results, file, "(Problem reading QM gradient.)")},
        {"output ends before the dipole", "", "no_dipole", true, 8, bomb(results, file, missing)},
        {"no point-charge block", "", "no_charge_block", true, 8, bomb(results, file, missing)},
        {"output ends inside the dipole block", "", "short_dipole", true, 8,
         bomb(results, file, "(Current dipole not found.)")},
        {"energy only without an energy line", "", "no_energy", false, 8,
         bomb(results, file, missing)},
        {"an energy that is no number", "", "bad_energy", false, 8, bomb(results, file, missing)},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    expect_stops("zarku", cases, [&](Region& r, bool gradient) { return step(r, gradient); });
}

// A second run in the folder of a running job stops before it removes or writes any of the
// job's files: the first run holds the job file's lock.
TEST_F(Zarku_program, ASecondRunInTheJobsFolderIsRefused) {
    fixed_program(Output{});
    options(" &zarku\n /\n");
    const std::string first = "the first run's job\n";
    // A job file with known text already lies there, so any removal or rewriting by the refused
    // run would show.
    spit("ZARKU_job.in", first);
    // An flock lock belongs to the open file description, not to the process. A second opening of
    // the same file therefore conflicts even within this process, and the test can play the other
    // run itself.
    const int held = ::open("ZARKU_job.in.lock", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // As another run (the parent process's id) holds it.
    const std::string pid = std::to_string(::getppid()) + "\n";
    // The holder's process number stands in the lock file as text with a newline; the refusal
    // quotes it without the newline, hence the shortened string in the expected message.
    ASSERT_EQ(::write(held, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    // LOCK_NB makes the test fail at once if the lock is taken, where a plain request would wait.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Region r;
    EXPECT_EQ(step(r), 1);
    ::close(held);
    EXPECT_NE(log().find(bomb("get_zarku_forces (qm2_extern_zarku_module)",
                              "Error: the QM job file \"ZARKU_job.in\" is being written by another "
                              "run: process " +
                                  pid.substr(0, pid.size() - 1) +
                                  " holds its lock file \"ZARKU_job.in.lock\"",
                              "")),
              std::string::npos)
        << log();
    EXPECT_EQ(slurp("ZARKU_job.in"), first);
    // The step stopped at the job file's lock and did not go on to create one for the dipole file.
    EXPECT_FALSE(fs::exists("ZARKU_job.dip.lock"));
}

TEST_F(Zarku_program, OneGroupTwoRoads) {
    // The in-process road refuses this road's keys by name, and this road the in-process ones.
    options(" &zarku\n method = 'HF', executable = 'zarku'\n /\n");
    zarku_module::Zarku_nml_type in_process;
    // Both readers share the group name &zarku but accept different keys. A key that belongs to
    // the other reader ends the run with status 1 instead of being ignored.
    EXPECT_EQ(kestro::testing::exit_status_of([&] { zarku_module::read_zarku_nml(in_process); }),
              1);
    EXPECT_NE(log().find("unknown key 'executable'"), std::string::npos) << log();
    // Drops the first refusal, so the next search cannot match text left from it.
    take_log();
    options(" &zarku\n method = 'HF', outfprefix = 'qm'\n /\n");
    zk::Zarku_nml_type program_road;
    EXPECT_EQ(kestro::testing::exit_status_of([&] { zk::get_namelist(1, program_road); }), 1);
    EXPECT_NE(log().find("unknown key 'outfprefix'"), std::string::npos) << log();
}

// The QM engine's program on water HF/STO-3G among two point charges.
class Zarku_engine : public Zarku_program {
protected:
    void SetUp() override {
        // Has to run first: the relative copy below goes into the working directory that the base
        // set-up leaves.
        Zarku_program::SetUp();
        // The engine finds its basis sets through ZARKU_BASIS. The variable is given an absolute
        // path, which stays valid when a bead runs its job inside a subdirectory.
        fs::copy(fs::path(KESTRO_TEST_DATA) / "basis", "basis", fs::copy_options::recursive);
        ::setenv("ZARKU_BASIS", (fs::current_path() / "basis").c_str(), 1);
        path_with(ZARKU_TEST_PROGRAM_DIR);
    }
    void TearDown() override {
        // A test may end with an in-process job still open, and that job would outlast the
        // fixture; it is closed before the environment is taken down.
        if (za::job_is_open()) {
            int ierr = 0;
            za::delete_zarku_job(ierr);
        }
        ::unsetenv("ZARKU_BASIS");
        Zarku_program::TearDown();
    }
    // The density threshold is far below the default of 1e-6, so that convergence noise stays
    // small against the close comparisons made with these options.
    static constexpr const char* hf =
        " &zarku\n method = 'HF', basis = 'STO-3G', denserms = 1e-9\n /\n";

    // The in-process job interface on the program road's keyword line gives the program's step
    // `r` to the printed precision (9 decimals of the energy, 10 of the gradients); its energy.
    static double expect_interface_agrees(const std::string& keywords, const Region& r) {
        // Takes the keyword text as the program road wrote it, so any difference in the results
        // comes from the road and not from the options.
        za::Host_keywords line(keywords);
        int ierr = 0;
        za::set_zarku_job("inproc", line, 3, r.z, false, ierr);
        EXPECT_EQ(ierr, 0);
        double e = 0;
        std::vector<double> g(9), gc(6);
        // Called with the region's own coordinates and charges. The results come back in hartree
        // and bohr, so the region's converted values are divided back before they are compared.
        za::get_zarku_energy_gradients(r.qm, 2, r.cl, e, g, gc, ierr);
        EXPECT_EQ(ierr, 0);
        za::delete_zarku_job(ierr);
        // Printing to nine decimals rounds by at most 5e-10, which leaves room within 1e-9. The
        // gradients have ten decimals and a tolerance of 1e-10 on the same ground.
        EXPECT_NEAR(r.escf / AU_TO_KCAL, e, 1e-9);
        const double to_kcal_a = AU_TO_KCAL * A_TO_BOHRS;
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(r.gqm[k] / to_kcal_a, g[k], 1e-10) << "QM " << k;
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(r.gcl[k] / to_kcal_a, gc[k], 1e-10) << "charge " << k;
        return e;
    }
};

TEST_F(Zarku_engine, EqualsTheInProcessJobInterface) {
    options(hf);
    Region r;
    ASSERT_EQ(step(r), -1) << log() << slurp("ZARKU_job.out");
    // Read back from the file that the program was given, not put together again in the test.
    const std::string keywords = lines_of(slurp("old.ZARKU_job.in"))[0];
    EXPECT_EQ(keywords,
              "HF BASIS=STO-3G SCF=200 DENSERMS=   0.0000000010 CHARGE=0 MULT=1 GRADIENT DIPOLE "
              "EXTCHARGES");
    ASSERT_NE(slurp("old.ZARKU_job.out").find("    DIPOLE (DEBYE)"), std::string::npos);

    // Agreement alone would also hold if both roads were wrong in the same way; the wide window
    // around -75 hartree checks that the energy is that of water in this basis.
    EXPECT_NEAR(expect_interface_agrees(keywords, r), -75.0, 1.0);

    // An energy-only step: the same energy, no gradients.
    const double with_gradient = r.escf;
    ASSERT_EQ(step(r, false, 2), -1) << log();
    // Both energies were rounded to nine decimals when printed, so they may differ slightly even
    // if the engine repeats itself exactly; 2e-9 hartree, converted to kcal/mol, allows for that.
    EXPECT_NEAR(r.escf, with_gradient, 2e-9 * AU_TO_KCAL);
    for (const double v : r.gqm)
        EXPECT_EQ(v, 0.0);
}

TEST_F(Zarku_engine, GradientsAreDerivativesOfTheEnergy) {
    options(hf);
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // Energy-only steps at the displaced points; the energy is printed to 9 decimals.
    const double worst = expect_central_differences(r, r.gqm, r.gcl, 1e-3, 1e-3, [&](Region s) {
        EXPECT_EQ(step(s, false), -1) << log();
        return s.escf;
    });
    // Puts the largest deviation in the test report, where a slow loss of accuracy can be seen
    // before the check fails.
    RecordProperty("largest_difference", std::to_string(worst));
}

TEST_F(Zarku_engine, BeadRunsInItsDirectory) {
    options(hf);
    Region r;
    // The last argument names the bead: its files go into directory 002 and carry the same digits
    // in their names.
    ASSERT_EQ(step(r, true, 1, "002"), -1) << log();
    for (const char* name : {"002/old.ZARKU_job002.in", "002/old.ZARKU_job002.out"})
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_NEAR(r.escf / AU_TO_KCAL, -75.0, 1.0);
}

} // namespace

namespace {

// A basis whose name holds an asterisk goes through the job file as it stands, and the program
// road and the in-process job interface, given the same keyword line, agree.
TEST_F(Zarku_engine, BasisWithAnAsteriskRunsOnBothRoads) {
    options(" &zarku\n method = 'HF', basis = '6-31G*', denserms = 1e-9\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log() << slurp("ZARKU_job.out");
    const std::string keywords = lines_of(slurp("old.ZARKU_job.in"))[0];
    // The first 20 characters end just after "SCF=", which shows the asterisk kept in place and
    // the next keyword following it.
    EXPECT_EQ(keywords.substr(0, 20), "HF BASIS=6-31G* SCF=") << keywords;
    // The name must also turn up in the engine's output, so it was neither shortened nor changed
    // on its way through the job file.
    EXPECT_NE(slurp("old.ZARKU_job.out").find("6-31G*"), std::string::npos);
    // HF/6-31G* of water.
    EXPECT_NEAR(expect_interface_agrees(keywords, r), -76.0, 0.1);
}

} // namespace
