// Option values outside their ranges, through both programs: each ends the run with status 1
// before the first step, naming the group, the key, the value and the allowed values; a value
// at the edge of its range runs. Also the reader's refusals that name what they found: a key
// given twice, a misspelt cntrl group, a group on the title line, and CR LF line ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace pr = kestro::process_runner;
using kestro::testing::slurp;
using kestro::testing::spit;

// One executable under test with the test system it runs on. The name shows in failure traces, and
// run() turns the system into the -p and -c files.
struct Program {
    const char* name;
    const char* path;
    const char* system;
};

// The order matters: tests reach the standard build as programs[0] and the LES build as
// programs[1], while loops over the array run their cases through both.
const Program programs[] = {{"kestro", KESTRO_PROGRAM, "ala2_gas"},
                            {"kestro-les", KESTRO_LES_PROGRAM, "les/ala2_gas_les3"}};

// What one run leaves behind: its exit status, the text of run.out and the text of standard error.
// Standard output goes to a file in the run folder and is not kept here.
struct Outcome {
    // Stays -1 until a run fills it, so an Outcome that was never filled matches neither the 0 nor
    // the 1 that the tests ask for.
    int status = -1;
    std::string log, err;
};

// Fixture that gives a test its own run folder and starts the programs in it. Within one test the
// folder is reused from run to run, so files written by one case are still there for the next
// unless they are removed or overwritten.
class OptionRanges : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body and TearDown after it. The folder name is the
    // same for every test here, so removing it at the end keeps files from passing from one test
    // to the next.
    void SetUp() override {
        dir_ = kestro::testing::temp_path("option_ranges");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The program on the option file `input`; `files` are written into the run folder first.
    // `crd`, when given, names a file of the run folder that takes the system's coordinates' place.
    Outcome run(const Program& p, const std::string& input,
                const std::vector<std::pair<std::string, std::string>>& files = {},
                const std::string& crd = "") {
        // The input must be in the folder under this name before the start, because the command
        // line passes -i run.in.
        spit(dir_ + "/run.in", input);
        // A log left by an earlier case would pass for this one's.
        std::filesystem::remove(dir_ + "/run.out");
        // Extra files go in under bare names, which is how the option text refers to them, for
        // example cv_file = 'c.cv' or DISANG=r.rst.
        for (const auto& [name, text] : files)
            spit(dir_ + "/" + name, text);
        // The command names its own files without a folder, so they resolve against
        // working_directory. A bare crd such as kind3.crd works for the same reason, and a full
        // path works as well.
        pr::Command c;
        // The topology belongs to the program's system even when crd replaces the coordinates, so
        // a substitute file has to describe the same atoms unless the mismatch is what the case
        // tests.
        c.argv = {p.path, "-O",
                  "-i",   "run.in",
                  "-o",   "run.out",
                  "-p",   kestro::testing::topology_of(p.system),
                  "-c",   crd.empty() ? kestro::testing::system_dir(p.system) + "/system.crd" : crd,
                  "-r",   "run.rst"};
        // The solvent of a 3D-RISM run.
        if (input.find("irism = 1") != std::string::npos)
            c.argv.insert(c.argv.end(), {"-xvv", std::string(RISM_XVV_DIR) + "/lj_kh.xvv"});
        // Without this the relative names above would be looked up in the folder the test was
        // started from, where run.in does not exist.
        c.working_directory = dir_;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        // Blocks until the program ends, since the exit status and the finished files are read
        // straight after.
        const pr::Result r = pr::run(c);
        // An EXPECT rather than an ASSERT: the ASSERT macros return without a value, which a
        // function returning an Outcome cannot do. If the program did not start, this failure
        // explains the mismatches that follow in the caller.
        EXPECT_TRUE(r.started) << r.error;
        return {r.exit_status, slurp(dir_ + "/run.out"), slurp(dir_ + "/stderr")};
    }

    // Path of the run folder, set in SetUp. Tests also use it to place or remove files themselves,
    // as for kind3.crd and the umbrella file.
    std::string dir_;
};

// A few steps of generalized Born dynamics, with `options` added to the cntrl group and `groups`
// after it.
std::string dynamics(const std::string& options, const std::string& groups = "") {
    // The options land after keys that are already set, so naming one of those again makes a
    // duplicate: "cut = 12" yields both cut = 999.0 and cut = 12. The slash closing &cntrl is
    // added here, so options must not carry one, while groups must be complete, each with its own
    // slash.
    return "ranges\n &cntrl\n  imin = 0, nstlim = 3, ntpr = 1, ntb = 0, cut = 999.0, igb = 1,\n"
           "  ntt = 3, gamma_ln = 1.0, " +
           options + "\n /\n" + groups;
}

// One row of a test table: a label for the trace, the whole option file, and the text the refusal
// must contain. The message is matched as a substring, so a row may give just the part of the line
// that matters.
struct Case {
    const char* name;
    std::string input;
    std::string message; // empty: the run goes through its steps
};

// A run refused before its first step writes no log: its reason is on standard error.
void expect_refused_before_the_first_step(const Outcome& r, const std::string& message) {
    // The status must be exactly 1. A crash or a kill by a signal would give another value and so
    // would not pass for a refusal.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // A step report starts with this text, so its absence shows that the value was caught before
    // any dynamics, not by a run that went wrong later.
    EXPECT_EQ(r.log.find(" NSTEP ="), std::string::npos) << r.log;
}

// Ranges, non-finite values and repeated keys in &cntrl, each tried with both executables,
// followed by values at the edge of their ranges that must run.
TEST_F(OptionRanges, CntrlKeysOfBothPrograms) {
    // Shared tail of the temperature messages. The upper edge, 100000, is itself allowed and is
    // used in the last row.
    const std::string t = "must be between 0 and 100000";
    // The messages show how values are echoed. A range refusal prints the parsed number, so 1e8
    // comes back as 100000000 and 1e308 as 1e+308, while a duplicate refusal prints the text as
    // typed, 999.0 and not 999. With nstlim given three times, 3 from the base input and then 20
    // and 30, the first two are named. 1e-320 is nonzero but below the smallest normal double,
    // about 2.2e-308, and is refused for that.
    const Case cases[] = {
        {"temp0 -300", dynamics("temp0 = -300"), "&cntrl: temp0 = -300 " + t},
        {"temp0 NaN", dynamics("temp0 = NaN"), "&cntrl: temp0 = nan is not a finite number"},
        {"temp0 1e308", dynamics("temp0 = 1e308"), "&cntrl: temp0 = 1e+308 " + t},
        {"tempi 1e8", dynamics("tempi = 1e8"), "&cntrl: tempi = 100000000 " + t},
        {"gamma_ln -1", dynamics("temp0 = 300, gamma_ln = -1"),
         "&cntrl: gamma_ln = -1 must be at least 0"},
        {"gamma_ln -5", dynamics("gamma_ln = -5"), "&cntrl: gamma_ln = -5 must be at least 0"},
        {"gamma_ln inf", dynamics("gamma_ln = inf"), "&cntrl: gamma_ln = inf is not a finite"},
        {"saltcon -0.5", dynamics("saltcon = -0.5"), "&cntrl: saltcon = -0.5 must be at least 0"},
        {"saltcon NaN", dynamics("saltcon = nan"), "&cntrl: saltcon = nan is not a finite number"},
        {"temp0les NaN", dynamics("temp0les = NaN"), "&cntrl: temp0les = nan is not a finite"},
        {"temp0les -5", dynamics("temp0les = -5"),
         "&cntrl: temp0les = -5 must be -1, or between 0 and 100000"},
        {"rdt inf", dynamics("rdt = inf"), "&cntrl: rdt = inf is not a finite number"},
        {"dt 0", dynamics("dt = 0"), "&cntrl: dt = 0 must be above 0"},
        {"dt 1e-320", dynamics("dt = 1e-320"),
         " is too small to be a setting (below 2.2e-308 in size)"},
        {"cut given twice", dynamics("cut = 12"), "&cntrl: key 'cut' given twice: 999.0 and 12"},
        {"a key without a row, not finite", dynamics("pres0 = -inf"),
         "&cntrl: pres0 = -inf is not a finite number"},
        {"nstlim twice", dynamics("nstlim = 20, nstlim = 30"),
         "&cntrl: key 'nstlim' given twice: 3 and 20"},
        {"temp0 0 runs", dynamics("temp0 = 0, tempi = 0"), ""},
        {"the edges run", dynamics("temp0 = 100000, saltcon = 0, temp0les = -1, rdt = 0"), ""},
    };
    // Both builds must give the same wording, so a row is written once and no message mentions the
    // program.
    for (const Program& p : programs)
        for (const Case& c : cases) {
            // The rows share one pair of checks, so a failure would not tell which row caused it
            // without this trace of program and label.
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            const Outcome r = run(p, c.input);
            if (c.message.empty()) {
                EXPECT_EQ(r.status, 0) << r.log;
                // The base input asks for three steps with a report at each, so a report numbered
                // 3 shows the run reached its end. The number is padded to a fixed width, and the
                // spaces are part of the match.
                EXPECT_NE(r.log.find(" NSTEP =        3"), std::string::npos) << r.log;
            } else {
                expect_refused_before_the_first_step(r, c.message);
            }
        }
}

// The same kind of refusal for keys outside &cntrl, including values that sit in separate files
// named by the input. These rows go through the standard build.
TEST_F(OptionRanges, OtherGroups) {
    // Leaves &cntrl open on purpose: the strings built from it add their own switches and then the
    // closing slash. One minimisation cycle keeps a run short should a value be let through.
    const std::string gas = "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, ";
    // This prefix and those below stop inside the group under test, so a row adds its key and the
    // closing slash. A row that leaves the slash out tests the unclosed group.
    const std::string pb = gas + "igb = 10,\n /\n &pb\n  ";
    const std::string qm = gas + "igb = 6, ifqnt = 1,\n /\n &qmmm\n  qmmask = ':1', ";
    // Needs two groups: &qmmm selects SEBOMD and is closed at once, and &sebomd is left open for
    // the key under test.
    const std::string se =
        gas + "igb = 6, ifqnt = 1,\n /\n &qmmm qm_theory = 'SEBOMD' /\n &sebomd ";
    const std::string vacuum = gas + "igb = 0,\n /\n &ewald ";
    // Complete as it stands, because the bad value is not in this text: it is in r.rst, which the
    // DISANG line after the weight group names.
    const std::string rst = gas + "igb = 6, nmropt = 1,\n /\n &wt type = 'END' /\nDISANG=r.rst\n";
    // Gives cv_file but not output_file, which a row adds where it needs one. The colvar values
    // come from c.cv, written for every row.
    const std::string pmd =
        "ranges\n &cntrl\n  imin = 0, nstlim = 3, ntb = 0, cut = 999.0, igb = 6, "
        "infe = 1,\n /\n &pmd\n  cv_file = 'c.cv', ";
    // Keep the spelling "irism = 1" with these spaces: run() searches the input for exactly that
    // text to decide whether to pass the -xvv solvent file.
    const std::string rism = gas + "igb = 6, irism = 1,\n /\n &rism ";
    // Where a range has a reason that the number does not show, the message carries it in
    // brackets, and those rows match the bracket too. For arrays the key is followed by an index
    // counted from one, so grdspc(1) is the 1e30 in "1e30, 0.5, 0.5".
    const Case cases[] = {
        {"&pb cavity_surften", pb + "cavity_surften = -1e308 /\n",
         "&pb: cavity_surften = -1e+308 must be at least 0"},
        {"&pb cutnb", pb + "cutnb = -5 /\n", "&pb: cutnb = -5 must be at least 0"},
        {"&pb epsin", pb + "epsin = 9999999999 /\n",
         "&pb: epsin = 9999999999 must be between 1 and 10000"},
        {"&pb triopt", pb + "triopt = 5 /\n", "&pb: triopt = 5 must be between 0 and 1"},
        {"&pb triopt below", pb + "triopt = -1 /\n", "&pb: triopt = -1 must be between 0 and 1"},
        {"&pb maxitn 0", pb + "maxitn = 0 /\n", "&pb: maxitn = 0 must be at least 1"},
        {"&pb maxitn -5", pb + "maxitn = -5 /\n", "&pb: maxitn = -5 must be at least 1"},
        {"&pb arcres 0", pb + "arcres = 0 /\n", "&pb: arcres = 0 must be at least 0.001"},
        {"&pb maxsph 0", pb + "maxsph = 0 /\n", "&pb: maxsph = 0 must be at least 50"},
        // Documented once, these stop the run or give no surface: refused up front.
        {"&pb maxsph 1", pb + "maxsph = 1 /\n", "&pb: maxsph = 1 must be at least 50"},
        {"&pb mpopt 2", pb + "mpopt = 2 /\n",
         "&pb: mpopt = 2 must be between 0 and 1 (2 has no finite-difference force call)"},
        {"&pb sasopt 3", pb + "sasopt = 3 /\n",
         "&pb: sasopt = 3 must be between 0 and 2 (3, the learned surface, is not built)"},
        {"&pb sprob -1", pb + "sprob = -1 /\n", "&pb: sprob = -1 must be at least 0"},
        {"&pb npbopt 2", pb + "npbopt = 2 /\n", "&pb: npbopt = 2 must be 0 or 1"},
        {"&qmmm qmcut", qm + "qm_theory = 'PM3', qmcut = 1e10 /\n",
         "&qmmm: qmcut = 1e+10 must be between 0.1 and 1000000 (shorter, it holds no MM atom)"},
        {"&qmmm qmcut 0", qm + "qm_theory = 'PM3', qmcut = 0 /\n",
         "&qmmm: qmcut = 0 must be between 0.1 and 1000000 (shorter, it holds no MM atom)"},
        {"&qmmm qm_theory blank", qm + "qm_theory = '' /\n",
         "&qmmm: qm_theory = '' must not be blank (leave the key out for its default)"},
        {"&sebomd method", se + "method = -5 /\n", "&sebomd: method = -5 must be between 0 and 3"},
        {"&sebomd dbuff1", se + "dbuff1 = -1e308 /\n",
         "&sebomd: dbuff1 = -1e+308 must be between 0 and 1000"},
        {"&sebomd peptk", se + "peptk = 1e10 /\n",
         "&sebomd: peptk = 1e+10 must be between -1000 and 1000"},
        {"&ewald skinnb", vacuum + "skinnb = NaN /\n", "&ewald: skinnb = nan is not a finite"},
        {"&ewald nfft1", vacuum + "nfft1 = 4000 /\n",
         "&ewald: nfft1 = 4000 must be 0, or between 6 and 500"},
        {"&colvar anchor_strength", pmd + "output_file = 'c.dat' /\n",
         "&colvar: anchor_strength(2) = 2147483648 must be between -1000000 and 1000000"},
        {"&pmd given twice", pmd + "output_freq = 5, output_freq = 6 /\n",
         "Cannot read pmd namelist: &pmd: key 'output_freq' given twice: 5 and 6"},
        {"&pmd not closed", pmd + "output_freq = 5,\n",
         "Cannot read pmd namelist: &pmd: no closing '/' or &end"},
        {"&rism grdspc", rism + "buffer = 8, grdspc = 1e30, 0.5, 0.5 /\n",
         "&rism: grdspc(1) = 1e+30 must be above 0 and at most 10"},
        {"&rst rk3", rst, "&rst: rk3 = 1e+10 must be between -1000000 and 1000000"},
    };
    // Content of r.rst. rk2 = 10 lies inside the range and rk3 = 1e10 outside, so the expected
    // message names rk3 alone.
    const std::string restraint = " &rst iat = 5, 7, r1 = 0, r2 = 1.4, r3 = 1.6, r4 = 3, "
                                  "rk2 = 10, rk3 = 1e10 /\n";
    // Content of c.cv. The first strength, 10, is in range. The second, 2147483648, is one more
    // than a 32-bit signed integer holds, and must be echoed unchanged as anchor_strength(2). The
    // malformed &pmd rows get this file as well, yet look for the &pmd message.
    const std::string colvar = " &colvar\n  cv_type = 'DISTANCE', cv_i = 5, 7, cv_ni = 2,\n"
                               "  anchor_position = 1, 1.4, 1.6, 3, anchor_strength = 10, "
                               "2147483648 /\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written for every row, but they matter just to the rows whose input names
        // them, so the table needs no column for files.
        expect_refused_before_the_first_step(
            run(programs[0], c.input, {{"r.rst", restraint}, {"c.cv", colvar}}), c.message);
    }
}

// A group whose switch is off is not read: the log names it, and its values are held to their
// rows all the same (a word for a number too), through both programs. A value inside its row
// runs, the group named.
TEST_F(OptionRanges, GroupsTheRunDoesNotReadAreNamedAndChecked) {
    // Last part of the notice for a group that is not read. The whole line is pieced together
    // below from the group name, the switch and this text.
    const std::string tail = ": it is not read";
    // In each row the group's switch is off, so the refusal has to come from checking a group that
    // the run would otherwise pass over. The &qmmm row also writes ifqnt = 0 out, where the others
    // leave their switch at its default.
    const Case cases[] = {
        {"&amoeba word", dynamics("", " &amoeba do_bond = abc /\n"),
         "&amoeba: bad real value 'abc' for key 'do_bond'"},
        {"&amoeba switch 2", dynamics("", " &amoeba do_vdw = 2 /\n"),
         "&amoeba: do_vdw = 2 must be 0 or 1"},
        {"&pol_gauss", dynamics("", " &pol_gauss erfc_tol = 1 /\n"),
         "&pol_gauss: erfc_tol = 1 must be above 0 and below 0.5641895835"},
        {"&zarku without QM", dynamics("", " &zarku method = 'HF', scf_cyc = 0 /\n"),
         "&zarku: scf_cyc = 0 must be at least 1"},
        {"&gau", dynamics("", " &gau ntpr = -1 /\n"), "&gau: ntpr = -1 must be at least 0"},
        {"&orc", dynamics("", " &orc maxiter = 0 /\n"), "&orc: maxiter = 0 must be at least 1"},
        {"&vsolv", dynamics("", " &vsolv nearest_qm_solvent = -3 /\n"),
         "&vsolv: nearest_qm_solvent = -3 must be at least 0"},
        {"&extpot in vacuum", dynamics("", " &extpot extprog = 'ZARKU', mult = 0 /\n"),
         "&extpot: mult = 0 must be between 1 and 100"},
        {"&abmd", dynamics("", " &abmd mode = 'FLOODING', timescale = 0 /\n"),
         "&abmd: timescale = 0 must be above 0"},
        {"&stsm", dynamics("", " &stsm image = -1 /\n"), "&stsm: image = -1 must be at least 0"},
        {"&emap", dynamics("", " &emap fcons = 1e9 /\n"),
         "&emap: fcons = 1000000000 must be between -1000000 and 1000000"},
        {"&rism array element", dynamics("", " &rism tolerance = 1e-5, -1 /\n"),
         "&rism: tolerance(2) = -1 must be above 0"},
        {"&qmmm with ifqnt 0", dynamics("ifqnt = 0", " &qmmm qmcut = 0 /\n"),
         "&qmmm: qmcut = 0 must be between 0.1 and 1000000 (shorter, it holds no MM atom)"},
    };
    // Runs parallel to the group array below, not to the cases, where &amoeba has two rows. Entry
    // k is the switch that turns group k off: for k = 1 the log must hold " &pol_gauss is given
    // but ipgm = 0: it is not read".
    const std::string why[] = {"iamoeba = 0", "ipgm = 0",  "ifqnt = 0",   "ifqnt = 0",
                               "ifqnt = 0",   "ifqnt = 0", "iextpot = 0", "infe = 0",
                               "infe = 0",    "iemap = 0", "irism = 0",   "ifqnt = 0"};
    // A group added here needs its switch at the same place in the array above and an entry in the
    // accepted input below, or the final loop looks for a notice that the run has no cause to
    // print.
    const std::string group[] = {"amoeba", "pol_gauss", "zarku", "gau",  "orc",  "vsolv",
                                 "extpot", "abmd",      "stsm",  "emap", "rism", "qmmm"};
    for (const Program& p : programs)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            const Outcome r = run(p, c.input);
            expect_refused_before_the_first_step(r, c.message);
            // Besides the bad value, the refusal must say that the group is not in use, so the
            // user learns both facts from one run.
            EXPECT_NE(r.err.find(" is given but "), std::string::npos) << r.err;
        }
    // Values inside their rows: the run goes on, each group named with the switch that is off.
    const std::string good = " &amoeba do_bond = 1 /\n &pol_gauss erfc_tol = 0.1 /\n"
                             " &zarku scf_cyc = 5 /\n &gau ntpr = 1 /\n &orc maxiter = 4 /\n"
                             " &vsolv nearest_qm_solvent = 3 /\n &extpot mult = 2 /\n"
                             " &abmd timescale = 1 /\n &stsm image = 0 /\n &emap fcons = 1 /\n"
                             " &rism tolerance = 1e-5, 1e-6 /\n &qmmm qmcut = 8 /\n";
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        // One run carries all the groups together, which also shows that a notice for one does not
        // stop the reader from reaching the next.
        const Outcome r = run(p, dynamics("", good));
        EXPECT_EQ(r.status, 0) << r.err;
        // Checked group by group, with the name in the failure text, so a single missing notice
        // can be told from a log that has none.
        for (std::size_t k = 0; k < std::size(group); ++k)
            EXPECT_NE(r.log.find(" &" + group[k] + " is given but " + why[k] + tail),
                      std::string::npos)
                << group[k] << "\n"
                << r.log;
        // Naming the unread groups must not end the run: it still has to report steps.
        EXPECT_NE(r.log.find(" NSTEP ="), std::string::npos) << r.log;
    }
}

// Values inside a row that the methods could not run are refused on the read, naming the key,
// the value and what runs; the values next to them run.
TEST_F(OptionRanges, ValuesTheMethodsCannotRunAreRefusedUpFront) {
    // The standard build on a periodic system. It is kept out of the programs array because the
    // loops over that array use inputs with ntb = 0.
    const Program water{"kestro", KESTRO_PROGRAM, "ala2_water"};
    // Periodic base input, with the &ewald group left open for the key under test. The vacuum
    // string below is its counterpart without a box, so one key can be tried in both settings.
    const std::string pme =
        "ranges\n &cntrl\n  imin = 0, nstlim = 2, ntpr = 1, ntb = 1, cut = 8.0, "
        "ntc = 2, ntf = 2,\n /\n &ewald ";
    const std::string vacuum = "ranges\n &cntrl\n  imin = 0, nstlim = 2, ntpr = 1, ntb = 0, "
                               "cut = 99.0, igb = 0,\n /\n &ewald ";
    const std::string pb = "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, "
                           "igb = 10,\n /\n &pb ";
    // Six steps of QM/MM dynamics, so that an accepted link distance such as 0.7 is used in
    // several force calls and not merely read.
    const std::string qm = "ranges\n &cntrl\n  imin = 0, nstlim = 6, ntpr = 1, ntb = 0, "
                           "cut = 999.0, igb = 6, ifqnt = 1,\n /\n &qmmm qmmask = ':1', ";
    // Like Case, with the choice of system added, since some values are refused in a box and
    // accepted without one, or the reverse.
    struct Stop {
        const char* name;
        // Chooses the water system when true and the gas system when false. It must agree with the
        // ntb in the input, because nothing derives one from the other.
        bool periodic;
        std::string input;
        std::string message; // empty: the run goes through
    };
    // Refused values stand beside accepted neighbours. For grid sizes, 45 = 3 x 3 x 5 has allowed
    // factors but is odd, so nfft1 refuses it, offering 40 or 48, while nfft2 takes it. 499 has no
    // such factors, and the sizes offered are 486 = 2 x 3^5 and 500 = 2^2 x 5^3. nbuffer takes 0
    // or at least 3, so 1 and 2 are refused and 3 runs. eedmeth = 5 and gridpointers = 0 are
    // refused in the box and run in vacuum.
    const Stop cases[] = {
        {"eedmeth 6", true, pme + "eedmeth = 6 /\n",
         "&ewald: eedmeth = 6 must be 1, 2, 3, 4, 5 or 7"},
        {"eedmeth 5 in a box", true, pme + "eedmeth = 5 /\n",
         "&ewald: eedmeth = 5 (a distance-dependent dielectric) runs only without a periodic box"},
        {"eedmeth 5 in vacuum", false, vacuum + "eedmeth = 5 /\n", ""},
        {"gridpointers 0 in a box", true, pme + "gridpointers = 0 /\n",
         "&ewald: gridpointers = 0 runs only without a periodic box (ntb = 0); with ntb = 1 give "
         "gridpointers = 1"},
        {"gridpointers 0 in vacuum", false, vacuum + "gridpointers = 0 /\n", ""},
        {"nfft1 7", true, pme + "nfft1 = 7 /\n",
         "&ewald: nfft1 = 7 must be an even product of 2s, 3s and 5s between 6 and 500 (6 or 8 "
         "are near)"},
        {"nfft1 45", true, pme + "nfft1 = 45 /\n",
         "&ewald: nfft1 = 45 must be an even product of 2s, 3s and 5s between 6 and 500 (40 or 48 "
         "are near)"},
        {"nfft2 45", true, pme + "nfft2 = 45 /\n", ""},
        {"nfft3 499", true, pme + "nfft3 = 499 /\n",
         "&ewald: nfft3 = 499 must be a product of 2s, 3s and 5s between 6 and 500 (486 or 500"},
        {"order 21", true, pme + "order = 21 /\n", "order: (interpolation order) "},
        {"order 20", true, pme + "order = 20 /\n", ""},
        {"GB cut 7", false,
         "ranges\n &cntrl\n  imin = 0, nstlim = 2, ntpr = 1, ntb = 0, cut = 7.0, igb = 1,\n /\n",
         "&cntrl: cut = 7 must be above 8.05 without a periodic box (ntb = 0)"},
        {"rgbmax 1", false, dynamics("rgbmax = 1"),
         "&cntrl: rgbmax = 1 must be at least five times the largest screened radius"},
        {"lnk_dis 0", false, qm + "qm_theory = 'PM3', lnk_dis = 0 /\n",
         "&qmmm: lnk_dis = 0 must be between 0.7 and 4"},
        {"lnk_dis -1", false, qm + "qm_theory = 'PM3', lnk_dis = -1 /\n",
         "&qmmm: lnk_dis = -1 must be between 0.7 and 4"},
        {"lnk_dis 0.7", false, qm + "qm_theory = 'PM3', lnk_dis = 0.7 /\n", ""},
        {"dftb_chg under PM3", false, qm + "qm_theory = 'PM3', dftb_chg = 1 /\n",
         "QMMM: dftb_chg = 1 asks for the CM3 charges of a DFTB run; qm_theory = 'PM3' has none."},
        {"dftb_chg under AM1", false, qm + "qm_theory = 'AM1', dftb_chg = 1 /\n",
         "QMMM: dftb_chg = 1 asks for the CM3 charges of a DFTB run; qm_theory = 'AM1' has none."},
        {"rhow_effect 0", false, pb + "rhow_effect = 0 /\n",
         "&pb: rhow_effect = 0 must be above 0"},
        {"rhow_effect 1e-3", false, pb + "rhow_effect = 1e-3 /\n", ""},
        {"nbuffer 1", false, pb + "nbuffer = 1 /\n", "&pb: nbuffer = 1 must be 0, or at least 3"},
        {"nbuffer 2", false, pb + "nbuffer = 2 /\n", "&pb: nbuffer = 2 must be 0, or at least 3"},
        {"nbuffer 3", false, pb + "nbuffer = 3 /\n", ""},
        {"maxarcdot 1", false, pb + "maxarcdot = 1 /\n",
         "&pb: maxarcdot = 1 holds too few arc dots for this surface"},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.name);
        // The system follows the periodic flag. The LES build is not used in this test.
        const Outcome r = run(c.periodic ? water : programs[0], c.input);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            // Exit status 0 alone does not show that a value at the edge works, because a run can
            // finish with meaningless energies. The log must therefore hold no "nan" and, below,
            // no run of asterisks, the customary print of a number too wide for its field.
            EXPECT_EQ(r.log.find("nan"), std::string::npos) << r.log;
            EXPECT_EQ(r.log.find("****"), std::string::npos) << r.log;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.log.find(" NSTEP ="), std::string::npos) << r.log;
    }
}

// Stops that name the file, the item, the value and what to do; and a mode that reads no
// umbrella runs without one.
TEST_F(OptionRanges, StopsNameTheItemAndTheRemedy) {
    // Same periodic setup as in the test above, here for the row that needs bonds to hydrogen in
    // water and a box.
    const Program water{"kestro", KESTRO_PROGRAM, "ala2_water"};
    // The intact coordinate text, from which the first row cuts its broken file. The system on
    // disk is left untouched.
    const std::string crd = slurp(kestro::testing::system_dir("ala2_gas") + "/system.crd");
    // Ends inside &cntrl after a comma, so a row may add keys or close the group straight away.
    const std::string gb = "ranges\n &cntrl\n  imin = 0, nstlim = 3, ntpr = 1, ntb = 0, "
                           "cut = 999.0, igb = 1, ";
    // Adds two things to a row: files to write into the run folder, and the name of one of them to
    // use as coordinates.
    struct Stop {
        const char* name;
        bool periodic;
        std::string input;
        std::vector<std::pair<std::string, std::string>> files;
        // A bare name from files, joined to the run folder in the loop. Empty means the system's
        // own coordinates.
        std::string crd;
        std::string message; // empty: the run goes through
    };
    // Keeping 700 characters leaves 52 whole numbers: 52 / 3 gives 17 atoms with one number over,
    // against 22 x 3 = 66 expected on 66 / 6 = 11 lines. The 52 depends on where character 700
    // falls, so a new title or layout in system.crd changes this text. The resume row relies on
    // that same file having no velocities. The 4 fs row is different in kind, as it must start,
    // run and blow up before it stops.
    const Stop cases[] = {
        {"coordinates cut short",
         false,
         gb + "\n /\n",
         {{"cut.crd", crd.substr(0, 700)}},
         "cut.crd",
         "cut.crd: the second line gives 22 atoms, whose 66 coordinates take 11 lines of 6; the "
         "file holds 52 of them (17 atoms whole): it is cut short."},
        {"a resume from a file without velocities",
         false,
         gb + "irest = 1, ntx = 5,\n /\n",
         {},
         "",
         "; the file holds none of them: it has no velocities, which ntx = 5 and irest = 1 read. "
         "To start from its coordinates with new velocities give irest = 0, ntx = 1"},
        {"4 fs without SHAKE",
         true,
         "ranges\n &cntrl\n  imin = 0, nstlim = 300, ntpr = 50, ntb = 1, cut = 8.0, dt = 0.004, "
         "ntt = 3, gamma_ln = 1.0, temp0 = 300.0, tempi = 300.0, ig = 3,\n /\n",
         {},
         "",
         ": the run has blown up. The time step dt = 0.004 ps is too long for the bonds to "
         "hydrogen without constraints (ntc = 1): give ntc = 2, ntf = 2 (SHAKE on those bonds) "
         "or dt <= 0.002"},
        {"mechanical embedding with igb 6",
         false,
         "ranges\n &cntrl\n  imin = 0, nstlim = 3, ntpr = 1, ntb = 0, cut = 999.0, igb = 6, "
         "ifqnt = 1,\n /\n &qmmm qmmask = ':1', qm_theory = 'PM3', qmmm_int = 5 /\n",
         {},
         "",
         "Mechanical embedding (qmmm_int = 5) in vacuum runs with igb = 0 and ntb = 0; igb = 6 "
         "computes vacuum through the generalized Born code"},
        {"an analysis without an umbrella file",
         false,
         gb + "infe = 1,\n /\n &abmd mode = 'ANALYSIS', cv_file = 'c.cv', monitor_file = "
              "'m.dat', monitor_freq = 1 /\n",
         {{"c.cv",
           " &colvar\n  cv_type = 'DISTANCE', cv_i = 5, 7, cv_ni = 2, resolution = 0.1 /\n"}},
         "",
         ""},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.name);
        // The analysis row must find no umbrella file, and the folder is shared by the rows, so
        // one left by an earlier run would hide what is tested. Removing a file that is absent
        // does nothing.
        std::filesystem::remove(dir_ + "/nfe-abmd-umbrella");
        // The coordinates are passed here with their full path. The expected text starts at
        // "cut.crd:", which matches the end of that path as a substring.
        const Outcome r = run(c.periodic ? water : programs[0], c.input, c.files,
                              c.crd.empty() ? "" : dir_ + "/" + c.crd);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.log.find(" NSTEP ="), std::string::npos) << r.log;
            continue;
        }
        // The absence of step reports is not checked here, unlike in the other tables, because the
        // row that blows up may print some before it stops.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The switches take only the values their pages list, and the keys that set a length, a time, a
// dielectric or a weight only values that give a physical energy; the combinations the table
// cannot hold are refused in its words. A value at the edge runs.
TEST_F(OptionRanges, SwitchValuesCombinationsAndPhysicalBounds) {
    // Open &cntrl group for one minimisation cycle without an igb, which the strings and rows
    // below add as they need.
    const std::string gas = "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, ";
    const std::string vacuum = gas + "igb = 6, ";
    const std::string pb = gas + "ipb = 1, ";
    // Within this test the name hides the function dynamics() above. nstlim and cut are left out
    // so that the rows which test them can supply their own, and md adds the usual values for the
    // rest.
    const std::string dynamics =
        "ranges\n &cntrl\n  imin = 0, ntpr = 1, ntb = 0, igb = 6, ig = 5, ";
    const std::string md = dynamics + "nstlim = 3, cut = 999.0, tempi = 300, ";
    // Stops before value2, the weight under test. The rows supply it, close the group and add the
    // END group that finishes the list.
    const std::string wt = " &wt type = 'REST', istep1 = 0, istep2 = 3, value1 = 1, ";
    const std::string qm = " &qmmm qmmask = ':1', qm_theory = 'PM3' /\n";
    const std::string rism = gas + "igb = 6, irism = 1,\n /\n &rism ";
    // Prefix of most messages in the table. As it takes the name c, the loop below calls its row
    // k.
    const std::string c = "&cntrl: ";
    // Many rows come in pairs that place the limit. maxcyc = 0 is refused with imin = 1 but runs
    // in dynamics, where it is not used. dielc = 0.5 runs with igb = 0 and is refused with igb =
    // 6, where it would have no effect. A weight of 1e6 runs and 1e300 does not. The row with ntf
    // = 8 gives no ntc, and the message shows that the default of 1 is what it is checked against.
    const Case cases[] = {
        {"ipb 3", pb + "ipb = 3 /\n", c + "ipb = 3 must be 0, 1 or 2"},
        {"ipb 4", pb + "ipb = 4 /\n",
         c + "ipb = 4 must be 0, 1 or 2 (4, the immersed-interface solver, is not built"},
        {"inp 3", pb + "inp = 3 /\n", c + "inp = 3 must be between 0 and 2"},
        {"ivcap 2", pb + "ivcap = 2 /\n", c + "ivcap = 2 must be 0, 1 or 5"},
        {"ntpr 0", vacuum + "ntpr = 0 /\n", c + "ntpr = 0 must be at least 1"},
        {"nstlim -1", dynamics + "cut = 999.0, nstlim = -1 /\n",
         c + "nstlim = -1 must be at least 0"},
        {"igb 3", gas + "igb = 3 /\n", c + "igb = 3 must be 0, 1, 2, 5, 6, 7, 8 or 10"},
        {"imin 3, with the meaning of each mode", "ranges\n &cntrl\n  imin = 3, igb = 6 /\n",
         c + "imin = 3 must be 0, 1 or 5 (0 runs dynamics, 1 minimises, 5 minimises every frame "
             "of the -y trajectory)"},
        {"ntc 4", vacuum + "ntc = 4 /\n", c + "ntc = 4 must be 1, 2 or 3"},
        {"ievb 1, with its reason", vacuum + "ievb = 1 /\n",
         c + "ievb = 1 must be 0 (it needs several processes)"},
        {"dt 2^32", md + "dt = 4294967296 /\n",
         c + "dt = 4294967296 must be above 0 and at most 0.05"},
        {"cut 1e-6", "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, igb = 6, cut = 1e-6 /\n",
         c + "cut = 1e-06 must be at least 1"},
        {"intdiel 1e-300", gas + "igb = 1, intdiel = 1e-300 /\n",
         c + "intdiel = 1e-300 must be at least 1"},
        {"dielc -1", vacuum + "dielc = -1 /\n", c + "dielc = -1 must be at least 0"},
        {"maxcyc 0 in minimisation",
         "ranges\n &cntrl\n  imin = 1, maxcyc = 0, ntb = 0, igb = 6, cut = 999.0 /\n",
         c + "maxcyc = 0 must be at least 1 with imin = 1"},
        {"&pb epsin 1e-300", pb + "/\n &pb epsin = 1e-300 /\n",
         "&pb: epsin = 1e-300 must be between 1 and 10000"},
        {"&rism buffer 0.5", rism + "buffer = 0.5 /\n",
         "&rism: buffer = 0.5 must be at most 0, or at least 6"},
        {"&sebomd lambda 1e9",
         vacuum + "ifqnt = 1,\n /\n &qmmm qm_theory = 'SEBOMD' /\n &sebomd lambda = 1e9 /\n",
         "&sebomd: lambda = 1000000000 must be between 0 and 1"},
        {"&wt weight 1e300", md + "nmropt = 1 /\n" + wt + "value2 = 1e300 /\n &wt type = 'END' /\n",
         "&wt: value2 = 1e+300 must be between -1000000 and 1000000"},
        {"ntc 1 with ntf 2 in dynamics", md + "ntc = 1, ntf = 2 /\n",
         c + "ntf = 2 must be 1 with ntc = 1 (the bond forces it leaves out are held by no "
             "constraint)"},
        {"ntc 1 with ntf 8 in minimisation", vacuum + "ntf = 8 /\n",
         c + "ntf = 8 must be 1 with ntc = 1"},
        {"ntc 3 with QM/MM in minimisation", vacuum + "ifqnt = 1, ntc = 3, ntf = 3 /\n" + qm,
         c + "ntc = 3 must be 1 or 2 with QM/MM (ifqnt = 1)"},
        {"the edges run",
         dynamics + "nstlim = 3, tempi = 300, dt = 0.002, cut = 1, dielc = 1, ntc = 2, ntf = 2 /\n",
         ""},
        {"1e5 K asked for runs",
         dynamics + "nstlim = 3, cut = 999.0, tempi = 100000, temp0 = 100000, ntt = 3, "
                    "gamma_ln = 5 /\n",
         ""},
        {"nscm -1, jfastw 2 and maxcyc 0 run in dynamics",
         md + "nscm = -1, jfastw = 2, maxcyc = 0 /\n", ""},
        // dielc divides the charges of the plain Coulomb sums only.
        {"dielc 0.5 runs with plain Coulomb",
         "ranges\n &cntrl\n  imin = 0, ntpr = 1, ntb = 0, igb = 0, ig = 5, nstlim = 3, "
         "cut = 999.0, tempi = 300, dielc = 0.5 /\n",
         ""},
        // The scaled coefficients are the option's doing, not the topology's.
        {"vdwscale past any coefficient", md + "vdwscale = 1e30 /\n",
         "ERROR: vdwscale = 1e+30 in &cntrl scales LENNARD_JONES_ACOEF entry 1 = "},
        {"dielc 0.5 in vacuum changes nothing", md + "dielc = 0.5 /\n",
         "dielc = 0.5 would change nothing: the charges are divided by its square root only with "
         "igb = 0, ipb = 0 and no pGM, and this run has igb = 6 (vacuum)"},
        {"jfastw 1 runs", md + "jfastw = 1 /\n", ""},
        {"jfastw 3 runs", md + "jfastw = 3 /\n", ""},
        {"a weight of 1e6 runs",
         md + "nmropt = 1 /\n" + wt + "value2 = 1e6 /\n &wt type = 'END' /\n", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome r = run(programs[0], k.input);
        if (k.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err << r.log;
            // Holds for every accepted row because each sets nstlim = 3 with ntpr = 1. A new
            // accepted row has to do the same or this check fails.
            EXPECT_NE(r.log.find(" NSTEP =        3"), std::string::npos) << r.log;
        } else {
            expect_refused_before_the_first_step(r, k.message);
        }
    }
    // The LES build has no polarizable model: ipol above 0 is refused, not replaced by the
    // topology's value.
    const Outcome les = run(programs[1], vacuum + "ipol = 1 /\n");
    // The bracket is matched too, since it tells the user that the cause is the build and not the
    // number.
    expect_refused_before_the_first_step(
        les, "&cntrl: ipol = 1 must be 0 (the LES build has no polarizable model)");
    // Nor does it run elastic bands: the reader refuses them as in the standard build.
    expect_refused_before_the_first_step(run(programs[1], gas + "igb = 1, ineb = 1 /\n"),
                                         c + "ineb = 1 must be 0 (it needs several processes)");
}

// The reader names what it found when the cntrl group is not there, and reads CR LF files.
TEST_F(OptionRanges, GroupsFoundAndLineEnds) {
    const std::string group = " &cntrl imin = 1, maxcyc = 1, igb = 6, ntb = 0, cut = 999.0 /\n";
    const Case cases[] = {
        {"a misspelt group", "title\n &cntr imin = 1 /\n &ewald /\n",
         "Could not find cntrl namelist: the option file holds no &cntrl group; it holds &cntr "
         "(line 2), &ewald (line 3)"},
        {"no title line", group,
         "Could not find cntrl namelist: the first line of the option file is its title, so the "
         "&cntrl group on line 1 is not read; put a title line before it"},
        {"no group", "title\n imin = 1\n",
         "Could not find cntrl namelist: the option file holds no option group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(programs[0], c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A complete input with CR LF on every line, the title included, and with a value right before
    // a line end: a carriage return left on "999.0" would become part of the number.
    std::string crlf =
        "title\r\n &cntrl imin = 1, maxcyc = 1,\r\n igb = 6, ntb = 0, cut = 999.0\r\n /\r\n";
    const Outcome r = run(programs[0], crlf);
    EXPECT_EQ(r.status, 0) << r.log;
    // Printed at the end of a minimisation, so the values were read and used, not just accepted.
    EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos) << r.log;
    // Text copied from the input into the log must have lost its carriage returns as well.
    EXPECT_EQ(r.log.find('\r'), std::string::npos) << r.log;
}

// The report of the last step, from its NSTEP line to the blank line that ends it.
std::string last_step(const std::string& log, const std::string& nstep) {
    // Takes the first place where the text occurs, so a later block with the same step number is
    // ignored.
    const std::size_t at = log.find(nstep);
    if (at == std::string::npos)
        return "<no " + nstep + ">";
    // If no blank line follows, find returns npos and the length becomes very large. substr then
    // stops at the end of the log, so a report at the very end is still returned whole.
    return log.substr(at, log.find("\n\n", at) - at);
}

// A tab stands for a blank around every group's name, and a comma may follow the name as in the
// group reader: the groups are read, not skipped.
TEST_F(OptionRanges, TabsAndCommasAroundGroupNames) {
    // Holds the keys and the closing slash but not the group name, which each head below supplies.
    const std::string gas = "imin = 1, maxcyc = 1, igb = 6, ntb = 0, cut = 999.0 /\n";
    // The last head also writes the name in capitals after a dollar sign, which must be taken the
    // same way as &cntrl.
    for (const std::string& head : {std::string("\t&cntrl\t"), std::string(" \t&cntrl "),
                                    std::string("&cntrl\t"), std::string("\t$CNTRL\t")}) {
        SCOPED_TRACE(head);
        const Outcome r = run(programs[0], "title\n" + head + gas);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos) << r.log;
    }
    // A window far from the atoms' distance: its force changes the third step.
    const std::string md = "ranges\n &cntrl\n  imin = 0, nstlim = 3, ntpr = 1, ntb = 0, "
                           "cut = 999.0, igb = 6, tempi = 0, infe = 1,\n /\n";
    // The two middle positions are equal, so the bias vanishes at 3.5 alone and pulls on either
    // side of it. That makes even a short run differ from an unbiased one.
    const std::string window = "  cv_type = 'DISTANCE', cv_i = 5, 7, cv_ni = 2,\n  anchor_position "
                               "= 0, 3.5, 3.5, 9, anchor_strength = 500, 500 /\n";
    // The plain spelling, with a line end after the name. It gives the reference run and serves
    // the rows that vary &pmd instead of &colvar.
    const std::string blank_cv = " &colvar\n" + window;
    const std::string nstep = " NSTEP =        3";
    // Run without a &pmd group: this is what a skipped group would look like.
    const Outcome plain = run(programs[0], md);
    const Outcome biased =
        run(programs[0], md + " &pmd cv_file = 'c.cv', output_file = 'c.dat' /\n",
            {{"c.cv", blank_cv}});
    // These are assertions because the loop below depends on them. If the biased report equalled
    // the plain one, matching it would not show that a group had been read.
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(biased.status, 0) << biased.err;
    ASSERT_NE(last_step(plain.log, nstep), last_step(biased.log, nstep));
    const struct {
        const char* name;
        std::string group, cv;
    } cases[] = {
        {"tab after &pmd", " &pmd\tcv_file = 'c.cv', output_file = 'c.dat' /\n", blank_cv},
        {"tabs around &pmd", "\t&pmd\t\n cv_file = 'c.cv', output_file = 'c.dat' /\n", blank_cv},
        {"tab after &colvar", " &pmd cv_file = 'c.cv', output_file = 'c.dat' /\n",
         " &colvar\t" + window},
        {"comma after &colvar", " &pmd cv_file = 'c.cv', output_file = 'c.dat' /\n",
         " &colvar,\n" + window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(programs[0], md + c.group, {{"c.cv", c.cv}});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole report of step 3 must match the reference as text. A group that was skipped
        // would instead give the unbiased numbers, with exit status 0 all the same.
        EXPECT_EQ(last_step(r.log, nstep), last_step(biased.log, nstep));
    }
    // A CV file without a variable is refused by its name.
    const Outcome none = run(programs[0], md + " &pmd cv_file = 'c.cv', output_file = 'c.dat' /\n",
                             {{"c.cv", "nothing here\n"}});
    EXPECT_EQ(none.status, 1);
    // Log and standard error are searched together, so the check does not depend on which of them
    // takes the message.
    EXPECT_NE((none.log + none.err).find("no variable(s) in the CV file c.cv"), std::string::npos)
        << none.log << none.err;
}

// One record of an unformatted sequential file: its length, its bytes and its length again.
template <class T> std::string record(const T* v, std::size_t n) {
    // The marker counts bytes, not elements, in four bytes of the machine's own byte order. The
    // 80-character title gets 80, the single atom count gets 4, and 66 doubles get 528.
    const auto length = static_cast<std::uint32_t>(n * sizeof(T));
    std::string r(reinterpret_cast<const char*>(&length), 4);
    // Copies the raw memory of the elements, so T must be a plain type such as char, int32_t or
    // double.
    r.append(reinterpret_cast<const char*>(v), length);
    // The closing marker repeats the first, which lets a reader check that it consumed the record
    // exactly.
    return r.append(reinterpret_cast<const char*>(&length), 4);
}

// ntx takes 1 to 7. Kind 3 reads an unformatted file of title, atom count, positions and a record
// of forces, which the first evaluation replaces: the run is the one from the same positions as
// text, whatever the record holds.
TEST_F(OptionRanges, NtxOneToSeven) {
    // Open group shared by all the runs of this test, so the compared runs differ just in ntx and
    // in the coordinate file.
    const std::string gb = "ntx\n &cntrl\n  imin = 0, nstlim = 3, ntpr = 1, ntb = 0, igb = 1, "
                           "cut = 999.0, irest = 0, tempi = 300, ig = 5, ntt = 0, ";
    // The nearest values outside the range on each side.
    for (const int ntx : {0, 8})
        expect_refused_before_the_first_step(
            run(programs[0], gb + "ntx = " + std::to_string(ntx) + " /\n"),
            "&cntrl: ntx = " + std::to_string(ntx) + " must be between 1 and 7");

    const std::vector<double> x = kestro::testing::restart_coordinates("ala2_gas");
    // Values so large that using them in even one step would wreck the run, so agreement with the
    // text run shows that they were dropped. There is one per coordinate, because the record must
    // have the full length.
    const std::vector<double> forces(x.size(), 1e30);
    const std::string title(80, 'u');
    // Three coordinates per atom. The count is written as a 32-bit integer, which gives it a
    // record of four bytes.
    const auto natom = static_cast<std::int32_t>(x.size() / 3);
    // The order of the records is the format: title, atom count, positions, forces. The records
    // carry no names, so a reader can tell them apart by their place alone.
    spit(dir_ + "/kind3.crd", record(title.data(), title.size()) + record(&natom, 1) +
                                  record(x.data(), x.size()) +
                                  record(forces.data(), forces.size()));
    // The reference run takes the same positions from the system's own coordinate file.
    const Outcome text = run(programs[0], gb + "ntx = 1 /\n");
    const Outcome kind3 = run(programs[0], gb + "ntx = 3 /\n", {}, "kind3.crd");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(kind3.status, 0) << kind3.err;
    // Step 0 shows that the positions were read alike, and step 3 that nothing from the forces
    // record reached the motion. The reports are compared as text, so the printed digits must
    // agree exactly.
    for (const char* nstep : {" NSTEP =        0", " NSTEP =        3"})
        EXPECT_EQ(last_step(kind3.log, nstep), last_step(text.log, nstep)) << nstep;
}

} // namespace
