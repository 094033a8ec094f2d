// Refusals through the program that must name the file or the key they come from, on inputs
// that used to stop with an assertion, a message about something else, or late in the run: each
// ends with status 1 before the first step, its reason on standard error.
#include <gtest/gtest.h>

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

struct Outcome {
    // A process exits with 0 to 255, so the initial -1 can match neither status the tests expect.
    int status = -1;
    std::string err;
};

// The folder lives for one test, not for one run: files of an earlier run in the same test are
// still there when the next one starts.
class RefusalNames : public ::testing::Test {
protected:
    // Creating a folder that already exists is no error here, but its contents would stay.
    void SetUp() override {
        dir_ = kestro::testing::temp_path("refusal_names");
        std::filesystem::create_directories(dir_);
    }
    // This runs even when an ASSERT ends the test body early, so the folder does not outlive a
    // failed test. To look at the outputs of a failure, stop before this step.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The program with `args` in the run folder, `files` written there first.
    Outcome run(std::vector<std::string> args,
                const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // Names are taken relative to the run folder and may contain subfolders, which the caller
        // has to create first.
        for (const auto& [name, text] : files)
            spit(dir_ + "/" + name, text);
        // Flags, input and outputs are given by bare names, which works because the working
        // directory is the run folder. The two capture paths are relative as well, and standard
        // error is read back from that folder below.
        pr::Command c;
        c.argv = {KESTRO_PROGRAM};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.working_directory = dir_;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        // This check does not end the function: after a failed start the Outcome is still built,
        // and the caller's checks on it run too.
        EXPECT_TRUE(r.started) << r.error;
        return {r.exit_status, slurp(dir_ + "/stderr")};
    }

    // The option file `input` on a fixture (tests/data) or an example system.
    Outcome on(const std::string& top, const std::string& crd, const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& files = {}) {
        std::vector<std::pair<std::string, std::string>> all = files;
        // The option file goes last in the list, so it is written after the caller's own files.
        all.emplace_back("run.in", input);
        // The tests depend on these names: run.out is read for the log, and run.nc is looked for
        // to tell whether a trajectory was begun.
        return run({"-O", "-i", "run.in", "-o", "run.out", "-p", top, "-c", crd, "-r", "run.rst",
                    "-x", "run.nc"},
                   all);
    }

    std::string dir_;
};

std::string example(const std::string& name) {
    return std::string(KESTRO_SOURCE_DIR) + "/examples/" + name;
}

// Goes through a table of inputs that must be refused. A new refusal needs only a row with the
// system, the option text, any further files and the message.
TEST_F(RefusalNames, EachRefusalNamesItsKeyOrFile) {
    const std::string amoeba_top = example("amoeba_water64.top"),
                      amoeba_crd = example("amoeba_water64.crd");
    const std::string water_top = kestro::testing::topology_of("ala2_water"),
                      water_crd = kestro::testing::system_dir("ala2_water") + "/system.crd";
    // This system has 22 atoms, which is why rows below use 23 as the first number out of range.
    const std::string gas_top = kestro::testing::topology_of("ala2_gas"),
                      gas_crd = kestro::testing::system_dir("ala2_gas") + "/system.crd";
    // The &cntrl group is left open after a comma: each row using it must add its remaining keys
    // and the closing slash.
    const std::string amoeba_min = "amoeba\n &cntrl\n imin = 1, maxcyc = 1, ntpr = 1, iamoeba = 1,";
    // DISANG sends the program to rst.in in the run folder, so a row with this input must supply
    // that file. An rst.in from an earlier row would otherwise still be there and be read instead.
    const std::string restraints =
        "restraints\n &cntrl\n imin = 1, maxcyc = 1, igb = 6, cut = 999.0, ntb = 0, nmropt = 1,\n"
        " /\n &wt type='END' /\nDISANG=rst.in\n";
    struct Case {
        const char* name;
        std::string top, crd, input;
        std::vector<std::pair<std::string, std::string>> files;
        // Compared as a substring, spaces and line breaks included. It may be only a part of the
        // printed message.
        std::string message;
    };
    // Rows with a count limit sit just past it: 23 against 22 atoms, five characters against four.
    // The last row's k vector count follows from ksqmaxq, since the kmaxq limits lie far beyond
    // it: 3 * 25819^2 = 1999862283 is within 2000000000 and 3 * 25820^2 = 2000017200 is not. The
    // cube from -25819 to 25819 along each axis therefore fits, and half its vectors without the
    // zero one are (51639^3 - 1) / 2 = 68849925515059. The expected text stops after "needs",
    // leaving the amount that follows open.
    const Case cases[] = {
        {"AMOEBA multipoles without a box",
         amoeba_top,
         amoeba_crd,
         amoeba_min + " ntb = 0, cut = 99.0,\n /\n &amoeba\n do_amoeba_nonbond = 1,\n /\n"
                      " &ewald\n order = 5,\n /\n",
         {},
         "AMOEBA's multipole sum (do_recip = 1 in &amoeba) needs a periodic box, and ntb = 0 in "
         "&cntrl"},
        {"AMOEBA multipoles with generalised Born",
         amoeba_top,
         amoeba_crd,
         amoeba_min + " ntb = 0, igb = 1, cut = 99.0,\n /\n &amoeba\n do_amoeba_nonbond = 1,\n /\n",
         {},
         "AMOEBA's multipoles (do_amoeba_nonbond = 1 in &amoeba) have no implicit-solvent model: "
         "igb = 1 in &cntrl"},
        {"ntwprt above the atom count",
         gas_top,
         gas_crd,
         "frames\n &cntrl\n imin = 0, nstlim = 20, ntwx = 10, ntwprt = 23, igb = 6, cut = 999.0, "
         "ntb = 0,\n /\n",
         {},
         " &cntrl: ntwprt = 23 is above the 22 atoms of the system"},
        // Names one character past their field: cut, 'AAAAA' would name the waters 'AAAA'.
        {"watnam past its four characters",
         water_top,
         water_crd,
         "names\n &cntrl\n imin = 1, maxcyc = 1, ntb = 1, cut = 8.0, watnam = 'AAAAA',\n /\n",
         {},
         "the value of key 'watnam' is 5 characters long; it may have at most 4"},
        {"owtnm past its four characters",
         water_top,
         water_crd,
         "names\n &cntrl\n imin = 1, maxcyc = 1, ntb = 1, cut = 8.0, owtnm = 'AAAAA',\n /\n",
         {},
         "the value of key 'owtnm' is 5 characters long; it may have at most 4"},
        {"hwtnm1 past its four characters",
         water_top,
         water_crd,
         "names\n &cntrl\n imin = 1, maxcyc = 1, ntb = 1, cut = 8.0, hwtnm1 = 'AAAAA',\n /\n",
         {},
         "the value of key 'hwtnm1' is 5 characters long; it may have at most 4"},
        {"hwtnm2 past its four characters",
         water_top,
         water_crd,
         "names\n &cntrl\n imin = 1, maxcyc = 1, ntb = 1, cut = 8.0, hwtnm2 = 'AAAAA',\n /\n",
         {},
         "the value of key 'hwtnm2' is 5 characters long; it may have at most 4"},
        // Self-guided dynamics over a range of atoms the system does not have.
        {"isgend before isgsta",
         gas_top,
         gas_crd,
         "sgld\n &cntrl\n imin = 0, nstlim = 2, igb = 6, cut = 999.0, ntb = 0, isgld = 1,\n"
         " isgsta = 10, isgend = 5,\n /\n",
         {},
         "&cntrl: isgld = 1 with isgsta = 10 and isgend = 5: the guided range ends before it "
         "starts; set isgend to isgsta or more (0 the last atom)"},
        {"isgsta past the atom count",
         gas_top,
         gas_crd,
         "sgld\n &cntrl\n imin = 0, nstlim = 2, igb = 6, cut = 999.0, ntb = 0, isgld = 1,\n"
         " isgsta = 23,\n /\n",
         {},
         "&cntrl: isgld = 1 with isgsta = 23 and isgend = 0: the guided range starts past the 22 "
         "atoms of the system; set isgsta to 1 ... 22"},
        {"isgend past the atom count",
         gas_top,
         gas_crd,
         "sgld\n &cntrl\n imin = 0, nstlim = 2, igb = 6, cut = 999.0, ntb = 0, isgld = 1,\n"
         " isgend = 23,\n /\n",
         {},
         "the guided range ends past the 22 atoms of the system"},
        {"a DISANG text that does not parse",
         gas_top,
         gas_crd,
         restraints,
         {{"rst.in", " &rst iat=5,15, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"
                     " &rst restraint='distance(:1@C, :2@N', r1=1, r2=2, r3=3, r4=4, /\n"}},
         "Error: Unbalanced parentheses in restraint.\nrestraint = \"distance(:1@C, :2@N\"\n "
         "(restraint 2 of the DISANG file \"rst.in\")"},
        // An atom 0 would end the list there, dropping the angle after it; one atom twice would
        // restrain a constant.
        {"a DISANG restraint on atom 0",
         gas_top,
         gas_crd,
         restraints,
         {{"rst.in", " &rst iat=0,8, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"
                     " &rst iat=5,7,9, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"}},
         " Error: Restraint 1: iat = 0,8 has atom 0 at position 1, before atom 8; atoms are "
         "numbered from 1 (a 0 ends the list).\n (restraint 1 of the DISANG file \"rst.in\")"},
        {"a DISANG distance of one atom to itself",
         gas_top,
         gas_crd,
         restraints,
         {{"rst.in", " &rst iat=5,15, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"
                     " &rst iat=1,1, r1=1, r2=2, r3=3, r4=4, rk2=30, rk3=30, /\n"}},
         " Error: Restraint 2: iat = 1,1 names atom 1 twice (positions 1 and 2): a restraint on "
         "one atom twice is a constant with no force; name distinct atoms.\n (restraint 2 of the "
         "DISANG file \"rst.in\")"},
        {"both boosts with a total factor of 0",
         gas_top,
         gas_crd,
         "amd\n &cntrl\n imin = 0, nstlim = 2, igb = 6, cut = 999.0, ntb = 0, iamd = 3,\n"
         " ethreshp = -20.0, alphap = 0.0, ethreshd = 10.0, alphad = 5.0,\n /\n",
         {},
         "iamd = 3 needs alphad and alphap above 0 in &cntrl, but alphap = 0: a boost whose "
         "factor is not above 0 flattens the potential to its threshold or divides by zero. "
         "Give alphap > 0 (or iamd = 2 to boost one term alone)."},
        {"a PB grid finer than changes the energies",
         gas_top,
         gas_crd,
         "pb\n &cntrl\n imin = 1, maxcyc = 1, igb = 10, cut = 999.0, ntb = 0,\n /\n"
         " &pb space = 0.05 /\n",
         {},
         "&pb: space = 0.05 must be at least 0.1 (a finer grid no longer changes the energies "
         "while its maps grow as 1/space^3)"},
        {"PB arcs finer than change the surface",
         gas_top,
         gas_crd,
         "pb\n &cntrl\n imin = 1, maxcyc = 1, igb = 10, cut = 999.0, ntb = 0,\n /\n"
         " &pb arcres = 1e-6 /\n",
         {},
         "&pb: arcres = 1e-06 must be at least 0.001 (finer arcs leave the surface as it is "
         "while the work grows as 1/arcres)"},
        // The box of another system's file is read before the topology: its atom count, not
        // the size of its cell, says what is wrong.
        {"the coordinates of another periodic system",
         water_top,
         kestro::testing::system_dir("water64_box") + "/system.crd",
         "pme\n &cntrl\n imin = 1, maxcyc = 1, ntb = 1, cut = 8.0,\n /\n",
         {},
         "FATAL: NATOM mismatch in coord and topology files\n  the coordinate file holds 192 "
         "atoms"},
        {"a DISANG atom 0 alone before other restraints",
         gas_top,
         gas_crd,
         restraints,
         {{"rst.in", " &rst iat=5,15, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n &rst iat=0, /\n"
                     " &rst iat=5,9, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"}},
         "Restraint 2: iat = 0 names atom 0 alone, which would end the list here and drop the 1 "
         "&rst group after it"},
        {"QM Ewald tables past the machine",
         water_top,
         water_crd,
         "qm\n &cntrl\n imin = 0, nstlim = 0, ntb = 1, cut = 8.0, ifqnt = 1,\n /\n"
         " &qmmm qmmask = ':2', qm_theory = 'PM3', qmcharge = 0, qm_ewald = 1, kmaxqx = "
         "99999999,\n kmaxqy = 99999999, kmaxqz = 99999999, ksqmaxq = 2000000000 /\n",
         {},
         "QMMM: the Ewald tables of at least 68849925515059 k vectors (kmaxqx = 99999999, kmaxqy "
         "= 99999999, kmaxqz = 99999999, ksqmaxq = 2000000000) needs "},
    };
    // The checks are all EXPECT, so one failing row does not hide the results of the rows after
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = on(c.top, c.crd, c.input, c.files);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // No trajectory file may appear, which shows the refusal came before output began. Since
        // the rows share the folder, a run.nc made by one row would also fail the rows after it.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/run.nc"));
    }
    // Implicit solvent in a box: its own row alone, not the size of a box never read.
    const Outcome gb = on(water_top, water_crd,
                          "gb\n &cntrl\n imin = 1, maxcyc = 1, igb = 1, ntb = 1, cut = 9.0,\n /\n");
    EXPECT_EQ(gb.status, 1);
    EXPECT_NE(gb.err.find("igb>0 is only compatible with ntb=0"), std::string::npos) << gb.err;
    EXPECT_EQ(gb.err.find("BOX is too small"), std::string::npos) << gb.err;
}

// A run whose SCF never converges goes on as each step's warning says, to its last step, and
// then fails with the count of unconverged calls; one that converges succeeds.
TEST_F(RefusalNames, UnconvergedScfFailsTheRunAtItsEnd) {
    const std::string gas_top = kestro::testing::topology_of("ala2_gas"),
                      gas_crd = kestro::testing::system_dir("ala2_gas") + "/system.crd";
    // The group stays open so that each run can add its own itrmax; the two inputs then differ in
    // nothing else. The name hides the fixture's run() inside this test, but on() still calls the
    // method.
    const std::string run = "qm\n &cntrl\n imin = 0, nstlim = 2, ntpr = 1, ntb = 0, igb = 6, "
                            "cut = 999.0, ifqnt = 1,\n /\n &qmmm qmmask = ':2', "
                            "qm_theory = 'PM3', qmcharge = 0, ";
    const Outcome cut_short = on(gas_top, gas_crd, run + "itrmax = 1 /\n");
    EXPECT_EQ(cut_short.status, 1);
    // Three calls for nstlim = 2: one for the starting positions and one for each step. With a
    // single iteration allowed, none of them converges, so the count is 3 of 3.
    EXPECT_NE(cut_short.err.find("QMMM: the SCF did not converge in 3 of its 3 calls (itrmax = "
                                 "1): the energies and forces of those steps are not accurate"),
              std::string::npos)
        << cut_short.err;
    // The log must reach step 2, the last one: status 1 alone would also fit a run that stopped at
    // the first unconverged call.
    EXPECT_NE(slurp(dir_ + "/run.out").find(" NSTEP =        2"), std::string::npos);
    // The counterpart: with room for 1000 iterations the same system has to end with status 0, so
    // the failure above is due to itrmax and not to the rest of the input.
    const Outcome converged = on(gas_top, gas_crd, run + "itrmax = 1000 /\n");
    EXPECT_EQ(converged.status, 0) << converged.err;
}

// A DISANG file name past 80 characters is taken whole, as long as the system's path names.
TEST_F(RefusalNames, LongRestraintFileNamesAreTakenWhole) {
    const std::string gas_top = kestro::testing::topology_of("ala2_gas"),
                      gas_crd = kestro::testing::system_dir("ala2_gas") + "/system.crd";
    // Names of 81 and 200 characters, and one of 301 through two folders (a file name alone may
    // have at most 255).
    for (const std::size_t length : {81, 200, 301}) {
        SCOPED_TRACE(length);
        // The file name part is capped at 200 characters, four of them for ".rst". Length 81 gives
        // 77 letters plus 4; length 301 gives 196 plus 4, and the folders below supply the other
        // 101.
        std::string name = std::string(std::min<std::size_t>(length, 200) - 4, 'r') + ".rst";
        if (length > 200) {
            // 49 + 1 + 50 + 1 = 101 characters with both slashes, which brings the 200-character
            // name to 301.
            const std::string folders = std::string(49, 'a') + "/" + std::string(50, 'b') + "/";
            // The folders must exist before on() is called, because the restraint file is written
            // straight to its path.
            std::filesystem::create_directories(dir_ + "/" + folders);
            name = folders + name;
        }
        // Guards the arithmetic above: with a wrong length the run would test another case than
        // the one it names, so the test ends here.
        ASSERT_EQ(name.size(), length);
        const Outcome o =
            on(gas_top, gas_crd,
               "restraints\n &cntrl\n imin = 1, maxcyc = 1, igb = 6, cut = 999.0, ntb = 0, "
               "nmropt = 1,\n /\n &wt type='END' /\nDISANG=" +
                   name + "\n",
               {{name, " &rst iat=5,15, r1=1, r2=2, r3=3, r4=4, rk2=1, rk3=1, /\n"}});
        EXPECT_EQ(o.status, 0) << o.err;
        // Status 0 is not enough. The count of 1 shows that the file under the long name was
        // opened and its one restraint taken.
        EXPECT_NE(slurp(dir_ + "/run.out").find("Number of restraints read =     1"),
                  std::string::npos)
            << slurp(dir_ + "/run.out");
    }
    // Past the longest path name: refused naming the limit.
    const Outcome o = on(gas_top, gas_crd,
                         "restraints\n &cntrl\n imin = 1, maxcyc = 1, igb = 6, cut = 999.0, "
                         "ntb = 0, nmropt = 1,\n /\n &wt type='END' /\nDISANG=" +
                             std::string(5000, 'r') + "\n");
    EXPECT_EQ(o.status, 1);
    // The message is accepted in either place, standard error or the log, so this check does not
    // fix where it is printed.
    EXPECT_NE((o.err + slurp(dir_ + "/run.out")).find("Error: File name longer than 4095"),
              std::string::npos)
        << o.err;
}

TEST_F(RefusalNames, ABareRunSaysHowToRunTheProgram) {
    // With no arguments and no files the run folder holds no mdin, so the default option file is
    // bound to be absent.
    const Outcome o = run({});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no option file: \"mdin\", the default, is not in this folder. Run it as"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("--help lists the flags"), std::string::npos) << o.err;
    // The default log must not be created either: a bare start leaves no mdout behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/mdout"));
}

} // namespace

namespace {

// Constraints asked of a system without bonds (an argon lattice) hold nothing and are no error.
TEST_F(RefusalNames, ConstraintsOnASystemWithoutBondsRun) {
    const std::string argon = std::string(KESTRO_SOURCE_DIR) + "/tests/data/argon/argon256/";
    // ntc and ntf are set to the same value in each run, so both constraint settings are tried
    // together with their matching force setting.
    for (const char* ntc : {"2", "3"}) {
        SCOPED_TRACE(ntc);
        const Outcome o =
            on(argon + "system.top", argon + "system.crd",
               std::string("argon\n &cntrl\n imin = 0, nstlim = 5, dt = 0.002, ntb = 1, cut = 7.0, "
                           "tempi = 90.0, ig = 5, ntc = ") +
                   ntc + ", ntf = " + ntc + ",\n /\n");
        // The exit status is all that is checked; the energies of the argon run are not compared
        // with anything.
        EXPECT_EQ(o.status, 0) << o.err;
    }
}

// Values the pages allow that ran for minutes, crashed or wrote stars: each now runs as its
// everyday neighbour does, and its log holds no field of stars.
TEST_F(RefusalNames, DocumentedValuesRunAsTheirNeighbours) {
    const std::string water_top = kestro::testing::topology_of("ala2_water"),
                      water_crd = kestro::testing::system_dir("ala2_water") + "/system.crd";
    const std::string gas_top = kestro::testing::topology_of("ala2_gas"),
                      gas_crd = kestro::testing::system_dir("ala2_gas") + "/system.crd";
    // Runs one input, requires success and a log without stars, and returns the log by value, so
    // it stays valid when the next run replaces run.out. The checks are EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    const auto log_of = [&](const std::string& top, const std::string& crd,
                            const std::string& input) {
        const Outcome o = on(top, crd, input);
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string log = slurp(dir_ + "/run.out");
        EXPECT_EQ(log.find("*****"), std::string::npos) << log;
        return log;
    };
    // Collects the potential energies in the order they are printed. They are kept as text, so two
    // runs agree only if every printed digit does.
    const auto eptot = [](const std::string& log) {
        std::vector<std::string> v;
        for (std::size_t at = log.find("EPtot      ="); at != std::string::npos;
             at = log.find("EPtot      =", at + 1))
            v.push_back(log.substr(at + 12, 15));
        return v;
    };
    // same_as holds the option text of the neighbour run, on the same system. Left empty, it means
    // the input only has to run and print energies, with nothing to compare.
    struct Case {
        const char* name;
        std::string top, crd, input, same_as;
    };
    // Left open inside &pb, so a row adds only the key under test and the closing slash. With ntpr
    // = 1 and three steps, energies are compared along the run and not just at its start.
    const std::string pb = "pb\n &cntrl\n imin = 0, nstlim = 3, ntpr = 1, igb = 10, inp = 2, "
                           "cut = 999.0, ntb = 0,\n /\n &pb ";
    // Open inside &qmmm in the same way. With nstlim = 0 the comparison rests on the starting
    // positions, so no motion can blur a difference in the k vectors.
    const std::string qm = "qm\n &cntrl\n imin = 0, nstlim = 0, ntb = 1, cut = 8.0, ifqnt = 1,\n"
                           " /\n &qmmm qmmask = ':2', qm_theory = 'PM3', qmcharge = 0, "
                           "qm_ewald = 1, qm_pme = 0, ";
    // The checks after the loop pick rows 3 to 6 by index, so new rows belong at the end; one
    // inserted earlier would shift those checks to other inputs. For the Ewald rows, 10^2 = 100 is
    // still within ksqmaxq while 11^2 = 121 is not, hence the neighbour's limit of 10.
    const Case cases[] = {
        // Every force call releases its surface, so each rebuilds it.
        {"a surface interval of 2", gas_top, gas_crd, pb + "ndosas = 2 /\n", pb + "ndosas = 1 /\n"},
        {"a surface interval of 5", gas_top, gas_crd, pb + "ndosas = 5 /\n", pb + "ndosas = 1 /\n"},
        // ksqmaxq 100 keeps no k vector beyond 10 along an axis.
        {"a QM Ewald limit of 99999999 along x", water_top, water_crd, qm + "kmaxqx = 99999999 /\n",
         qm + "kmaxqx = 10 /\n"},
        {"QM Ewald limits of 99999999", water_top, water_crd,
         qm + "kmaxqx = 99999999, kmaxqy = 99999999, kmaxqz = 99999999 /\n",
         qm + "kmaxqx = 10, kmaxqy = 10, kmaxqz = 10 /\n"},
        // The largest documented values in the option echo.
        {"large GB options", gas_top, gas_crd,
         "gb\n &cntrl\n imin = 0, nstlim = 2, ntpr = 1, igb = 1, ntb = 0, cut = 1e30,\n"
         " rgbmax = 1e30, saltcon = 1e30, surften = 1e30, extdiel = 1e30, intdiel = 1e30,\n"
         " vlimit = 1e30, tol = 1e30, rdt = 1e30, t = 1e30,\n /\n",
         ""},
        // dielc acts on the plain Coulomb sums only (with GB it is refused).
        {"a large dielc with plain Coulomb", gas_top, gas_crd,
         "plain\n &cntrl\n imin = 0, nstlim = 2, ntpr = 1, igb = 0, ntb = 0, cut = 999.0,\n"
         " dielc = 1e30, vlimit = 1e100, t = 1e200,\n /\n",
         ""},
        {"a large QM cut-off in GB", gas_top, gas_crd,
         "qm\n &cntrl\n imin = 0, nstlim = 1, ntpr = 1, igb = 6, ntb = 0, cut = 999.0, ifqnt = 1,\n"
         " /\n &qmmm qmmask = ':2', qm_theory = 'PM3', qmcharge = 0, qmcut = 9999 /\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = log_of(c.top, c.crd, c.input);
        // Needed before the comparison: if neither log held an energy, two empty lists would
        // compare equal and the row would pass without testing anything.
        EXPECT_FALSE(eptot(log).empty()) << log;
        if (!c.same_as.empty())
            EXPECT_EQ(eptot(log), eptot(log_of(c.top, c.crd, c.same_as)));
    }
    // The echo writes the values in full.
    const std::string gb = log_of(gas_top, gas_crd, cases[4].input);
    // The unset dielc keeps its usual fixed form, 1.00000, next to values of 1e30 in exponent
    // form, so one line shows both ways of writing a number.
    EXPECT_NE(gb.find("     dielc   =   1.00000, cut     = 1.000E+30, intdiel = 1.000E+30\n"),
              std::string::npos)
        << gb;
    // Widened past their fields, three-digit exponents keep their letter.
    const std::string plain = log_of(gas_top, gas_crd, cases[5].input);
    // Row 5 sets dielc itself, so the same field now has to switch to the exponent form.
    EXPECT_NE(plain.find("     dielc   = 1.000E+30,"), std::string::npos) << plain;
    // 1e200 and 1e100 need three exponent digits and lose one decimal for it: 1.00E+200 where 1e30
    // gives 1.000E+30. The dt between them was not set and keeps its fixed form.
    EXPECT_NE(plain.find("t       = 1.00E+200, dt      =   0.00100, vlimit  = 1.00E+100"),
              std::string::npos)
        << plain;
    // Row 3 has to show the limit as the user gave it, even though its energies equal those for a
    // limit of 10.
    EXPECT_NE(log_of(water_top, water_crd, cases[3].input).find("kmaxqx = 99999999"),
              std::string::npos);
    // Row 6: qmcut = 9999 has to appear with all its digits and two decimals.
    EXPECT_NE(log_of(gas_top, gas_crd, cases[6].input).find("qmcut =  9999.00"), std::string::npos);
}

} // namespace
