// First option pass of the option-file road: the run-log head and echo, the cntrl defaults and
// derivations, the checks of the pass and its failures.
#include "kestro/input/mdread1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/simd.h"
#include "kestro/input/cntrl_group.h"
#include "kestro/input/option_pass.h"
#include "kestro/input/tests/cntrl_defaults.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/commandline.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/process_env.h"
#include "lib/tests/case_name.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
namespace fio = file_io_dat;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

// Title, atom count, six coordinates, then the box line with three lengths and three angles. The
// default run is periodic and takes its box from here, which is why a test below expects 30.0 as
// the first length.
const std::string box_crd = "box\n    2\n"
                            "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   "
                            "6.0000000\n"
                            "  30.0000000  31.0000000  32.0000000  90.0000000  90.0000000  "
                            "90.0000000\n";

// Outcome of one pass: the exit status it stopped with, and the whole text of mdout, which is
// filled in for stopped runs too.
struct Pass {
    int status = -1; // -1: the pass returned
    std::string log;
};

// Runs in a directory of its own, so the run's files carry their short default names.
class Mdread1 : public ::testing::Test {
protected:
    // The move into the new directory has to come before inpcrd is written, because that name is
    // relative, as are the names of the files the pass opens itself. Program path, clock and
    // working directory are replaced by fixed values, so the head of the log can be compared
    // character by character.
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        dir_ = kestro::testing::temp_path("mdread1");
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        write("inpcrd", box_crd);
        process_env::install({[] { return std::vector<std::string>{"/opt/kestro/bin/kestro"}; },
                              [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                              [] { return std::string("/work/run"); },
                              [this](std::string_view name) -> std::optional<std::string> {
                                  // host_ is looked up when the pass asks for the name, not when
                                  // the hooks are installed, so a test may set it after SetUp.
                                  // Every other variable reads as unset, which keeps the machine's
                                  // real environment out of the results.
                                  if (name == "HOSTNAME" && host_)
                                      return *host_;
                                  return std::nullopt;
                              }});
        // The default run-file names, as the command-line reader sets them with no arguments.
        commandline_module::forget_given_names();
        // The file names live in process-wide records, so names that a previous test assigned are
        // forgotten first and then filled with the defaults.
        std::int32_t done = 0;
        commandline_module::mdfil(std::nullopt, done);
    }
    // The hooks go first because one of them holds a pointer to this fixture, which is about to be
    // destroyed. The old directory is restored before the removal, so that the process does not
    // stand in a directory that is gone.
    void TearDown() override {
        process_env::reset();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }

    // Writes the option file, runs the pass and collects the log. The records it fills are global
    // and stay as they are, so the tests inspect them after the call. A test may call it several
    // times.
    Pass run(const std::string& mdin) {
        write("mdin", mdin);
        // Takes away the log of a previous call, so the text read back below can only come from
        // this pass.
        std::filesystem::remove("mdout");
        Pass p;
        p.status = kestro::testing::exit_status_of([] { mdread1(); });
        // Both units are closed whether the pass returned or stopped. The log has to be complete
        // on disk before it is read, and the next call needs both units free again.
        units::close(5);
        units::close(6);
        std::ifstream in("mdout", std::ios::binary);
        p.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return p;
    }

    // Value of HOSTNAME for the pass. Without a value the variable is unset, which is a different
    // input from an empty string.
    std::optional<std::string> host_;

private:
    std::filesystem::path old_dir_;
    std::string dir_;
};

// Pads with blanks up to n but never cuts: a longer string comes back unchanged. The comparison in
// front of the subtraction matters because the sizes are unsigned and n - s.size() would wrap
// around to a huge count.
std::string padded(const std::string& s, std::size_t n) {
    return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
}

// The head as the formats lay it out, for the default file names.
std::string expected_head(const std::string& host_lines, bool overwriting,
                          const std::string& parm = "prmtop") {
    const std::string dashes55(55, '-');
    std::string h = "\n          " + dashes55 + "\n          Velmo 24 KESTRO" +
                    std::string(30, ' ') + "2024\n          " + dashes55 + "\n\n";
    // The fixed clock {2026, 3, 7, 9, 5, 1} printed with two digits for each part but the year.
    h += "| Run on 03/07/2026 at 09:05:01\n";
    h += "\n|   Executable path: /opt/kestro/bin/kestro\n";
    h += "| Working directory: /work/run\n";
    // The vector target depends on the build, so it is asked from the same function instead of
    // being written out here.
    h += "|     Vector target: " + simd::target_name() + "\n";
    // The caller passes the host line complete with its line ends, since the known and the unknown
    // host are followed by a different number of them.
    h += host_lines;
    if (overwriting)
        h += "  [-O]verwriting output\n";
    h += "\nFile Assignments:\n";
    const std::pair<const char*, std::string> files[] = {
        {"  MDIN", "mdin"},   {" MDOUT", "mdout"},  {"INPCRD", "inpcrd"}, {"  PARM", parm},
        {"RESTRT", "restrt"}, {"  REFC", "refc"},   {" MDVEL", "mdvel"},  {" MDFRC", "mdfrc"},
        {"  MDEN", "mden"},   {" MDCRD", "mdcrd"},  {"MDINFO", "mdinfo"}, {"  MTMD", "mtmd"},
        {"INPDIP", "inpdip"}, {"RSTDIP", "rstdip"}, {"INPTRA", "inptraj"}};
    // File names fill a field of exactly 70 characters: longer ones are cut, shorter ones padded.
    // A name of 75 letters keeps its first 70, and mdin gets 66 blanks.
    for (const auto& [label, name] : files)
        h += "|" + std::string(label) + ": " + padded(name.substr(0, 70), 70) + "\n";
    h += "\n";
    return h;
}

// Echoed lines are padded to at least 79 characters. Because padded() does not cut, a line longer
// than that is expected in full.
std::string expected_echo(const std::vector<std::string>& lines) {
    std::string e = "\n Here is the input file:\n\n";
    for (const std::string& l : lines)
        e += padded(l, 79) + "\n";
    return e;
}

// The smallest input that passes: a title line and a group without settings, so every value seen
// afterwards is a default or derived from one.
const std::string empty_cntrl = "a title\n &cntrl\n /\n";

TEST_F(Mdread1, HeadWithHostnameAndEcho) {
    // The trailing blanks must not reach the log: the expected line ends right behind node7.
    host_ = "node7   ";
    const Pass p = run(empty_cntrl);
    ASSERT_EQ(p.status, -1) << p.log;
    const std::string expected = expected_head("|          Hostname: node7\n\n", false) +
                                 expected_echo({"a title", " &cntrl", " /"});
    // Only the start of the log is compared, as the pass goes on writing after the echo.
    EXPECT_EQ(p.log.substr(0, expected.size()), expected);
    EXPECT_EQ(fio::title.str(), "a title");
}

TEST_F(Mdread1, HeadWithoutHostnameOverwritingAndLongName) {
    // An empty and an unset HOSTNAME must lead to the same line with Unknown.
    for (const char* host : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        host_ = host ? std::optional<std::string>(host) : std::nullopt;
        // Owrite and the long name are set here, after SetUp has assigned the default names, and
        // once more in each round. The value R is what brings the overwriting line into the head.
        fio::owrite = "R";
        fio::parm = std::string(75, 'p');
        const Pass p = run(empty_cntrl);
        ASSERT_EQ(p.status, -1) << p.log;
        const std::string expected =
            expected_head("|          Hostname: Unknown\n", true, std::string(75, 'p')) +
            expected_echo({"a title", " &cntrl", " /"});
        EXPECT_EQ(p.log.substr(0, expected.size()), expected) << (host ? "empty" : "unset");
    }
}

TEST_F(Mdread1, EchoKeepsLongLinesAndRemovesTrailingBlanks) {
    // The line has 119 characters, of which the last 3 are blanks. The 116 that remain are more
    // than the 79 of the padded width, so the echo may neither cut nor pad them; the 90 blanks in
    // the middle must survive.
    const std::string long_line = " &cntrl imin = 0, " + std::string(90, ' ') + "ntx = 1,   ";
    const Pass p = run("t\n" + long_line + "\n /\n");
    ASSERT_EQ(p.status, -1) << p.log;
    EXPECT_NE(p.log.find("\n" + long_line.substr(0, long_line.size() - 3) + "\n"),
              std::string::npos);
}

// Parsing both sides makes different spellings of one number equal. std::stod throws when the text
// does not begin with a number, so a value of the wrong kind fails the test.
double number(const std::string& s) {
    return std::stod(s);
}

// key -> value text of the group as the reader writes it back.
std::map<std::string, std::string> values_of(const option_group::Group& g) {
    std::map<std::string, std::string> out;
    const std::string text = option_group::write(g);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        // A last line without a line end is still taken.
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        // Lines without this separator, such as the group's opening and closing lines, carry no
        // value and are skipped.
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 3);
        if (!value.empty() && value.back() == ',')
            value.pop_back();
        // Skips the two characters of indentation. For "  imin = 0," the separator is found at 6,
        // so the key is the 4 characters from 2, imin, and the value is what follows from 9 with
        // its comma removed, 0.
        out[line.substr(2, eq - 2)] = value;
    }
    return out;
}

void expect_default(const std::string& key, const std::string& expected,
                    const std::string& actual) {
    // A leading quote marks a text default, which must match literally, quotes included. Other
    // values are compared as doubles, so their written form does not matter. The expected text
    // must not be empty, as its first character is read.
    if (expected.front() == '\'')
        EXPECT_EQ(actual, expected) << key;
    else
        EXPECT_DOUBLE_EQ(number(actual), number(expected)) << key;
}

// Works without running the pass: the defaults are put into the shared records and into the local
// ones, and the group that binds both is compared with the table entry by entry. Adding, removing
// or moving a key needs the same change in the table.
TEST(CntrlGroup, KeysInOrderAndTheirDefaults) {
    Cntrl_locals l;
    option_pass::run_option_defaults();
    cntrl_local_defaults(l);
    const option_group::Group g = cntrl_group(l);
    // Has to be an assertion that ends the test, because the loop below indexes the table by the
    // position in the group.
    ASSERT_EQ(g.bindings().size(), std::size(kestro::testing::cntrl_defaults));
    const auto values = values_of(g);
    for (std::size_t k = 0; k < g.bindings().size(); ++k) {
        const auto& d = kestro::testing::cntrl_defaults[k];
        EXPECT_EQ(g.bindings()[k].key, d.key);
        // An entry without a value only fixes the name and the position of its key.
        if (d.value != nullptr)
            expect_default(d.key, d.value, values.at(d.key));
    }
}

TEST_F(Mdread1, EmptyCntrlGivesTheDefaultsAndTheDerivedValues) {
    // A leftover from an imagined earlier run. The pass must not take it for a value given by the
    // user, so ntwr has to come out as 1.
    fio::ntwr = 77;
    const Pass p = run(empty_cntrl);
    ASSERT_EQ(p.status, -1) << p.log;
    EXPECT_EQ(fio::ntwr, 1);
    EXPECT_EQ(boxi.ntb, 1);
    EXPECT_EQ(mdi.ntxo, 2);
    EXPECT_EQ(boxr.cut, 8.0);
    EXPECT_EQ(mdr.offset, 0.09);
    EXPECT_EQ(mdr.gbneckscale, 0.361825);
    EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
    EXPECT_EQ(mdi.ipol, -10301);
    EXPECT_EQ(boxr.box[0], 30.0); // from the coordinate file
    EXPECT_EQ(ewald::ewcntrl.use_pme, 1);

    // The pass keeps its own local values, so these are fresh defaults; the keys bound to the
    // shared records show what the pass left there.
    Cntrl_locals l;
    cntrl_local_defaults(l);
    const auto values = values_of(cntrl_group(l));
    // The pass replaces these keys when the input does not give them, so they no longer hold the
    // table's defaults and are checked one by one above.
    const std::set<std::string> derived = {"ntwr", "ntb", "ntxo", "cut", "offset", "gbneckscale"};
    for (const auto& d : kestro::testing::cntrl_defaults)
        if (d.value != nullptr && !derived.count(d.key))
            expect_default(d.key, d.value, values.at(d.key));
    // This heading comes late enough in the log to show that the pass went on beyond reading the
    // groups.
    EXPECT_NE(p.log.find("   1.  RESOURCE   USE: "), std::string::npos);
}

// Runs the same settings with &cntrl first and then last, and compares the written group of both
// runs. Afterwards the written text is read into reset records and written again, which must
// reproduce it exactly.
TEST_F(Mdread1, GroupsInAnyOrderGiveTheSameRecordsAndTheGroupRoundTrips) {
    const std::string settings = "  nstlim = 20, ntpr = 5, watnam = 'TIP3', dt = 0.002,\n"
                                 "  restraintmask = ':1-3@CA', ntc = 2, ntf = 2, igb = 5,\n";
    const std::string others = " &ewald\n  order = 6,\n /\n &qmmm\n  qmcut = 9.0,\n /\n";
    ASSERT_EQ(run("t\n &cntrl\n" + settings + " /\n" + others).status, -1);
    Cntrl_locals l;
    cntrl_local_defaults(l);
    const std::string first = option_group::write(cntrl_group(l));
    // A copy, because the second run overwrites the shared names.
    const auto names = mds.water_names;

    ASSERT_EQ(run("t\n" + others + " &cntrl\n" + settings + " /\n").status, -1);
    EXPECT_EQ(option_group::write(cntrl_group(l)), first);
    EXPECT_EQ(mds.water_names, names);
    EXPECT_EQ(mds.water_names[0], "TIP3");
    // Not part of the settings: the oxygen name keeps its default although watnam is given.
    EXPECT_EQ(mds.water_names[1], "O");

    // Written back and read into fresh records.
    option_pass::run_option_defaults();
    // Shared and local values are both back at their defaults, so whatever matches below can only
    // have come from the text that is read in.
    Cntrl_locals fresh;
    cntrl_local_defaults(fresh);
    const option_group::Result back = option_group::read_text(first, cntrl_group(fresh));
    ASSERT_TRUE(back.ok()) << back.message;
    EXPECT_EQ(option_group::write(cntrl_group(fresh)), first);
    EXPECT_EQ(mdi.nstlim, 20);
    EXPECT_EQ(mds.restraintmask.str(), ":1-3@CA");
}

// One run of the pass with a few settings and what must follow from them. The defaults describe a
// run that returns, with nothing demanded of the log or the records.
struct Edge {
    const char* name;
    std::string cntrl;     // settings inside &cntrl
    std::string more = ""; // further groups
    int status = -1;
    // Searched anywhere in the log and not only at its end; an empty text skips the search.
    std::string message = ""; // a part of the log
    // Also called when the pass stopped, so a row can look at what had been set by then.
    std::function<void()> check = [] {};
};

// Three kinds of rows: values derived from other options, warnings where the run goes on (a
// message with status -1), and inputs that stop it (status 1). Some rows fix which rule wins:
// csurften=4 with ntb=1 must report the range of csurften and not the conflict with ntb. For ntwr
// the steps are multiplied by the exchanges, 5000 * 3 = 15000, or taken alone when no exchanges
// are given.
const Edge edges[] = {
    {"nstlim 0 makes ntwr 1", "nstlim=0, ntwr=100", "", -1, "", [] { EXPECT_EQ(fio::ntwr, 1); }},
    {"ntwr from nstlim and numexchg", "nstlim=5000, numexchg=3", "", -1, "",
     [] { EXPECT_EQ(fio::ntwr, 15000); }},
    {"ntwr from nstlim", "nstlim=5000", "", -1, "", [] { EXPECT_EQ(fio::ntwr, 5000); }},
    {"igb 10 asks for PB", "igb=10", "", -1, "", [] { EXPECT_EQ(mdi.ipb, 2); }},
    {"the pb group is read on the program road", "ipb=1", " &pb epsout=40, nfocus=1 /\n", -1, "",
     [] {
         // The record holds the given value already multiplied by eps0, not the plain 40 of the
         // input.
         EXPECT_EQ(kestro::poisson_boltzmann::epsout, 40 * kestro::poisson_boltzmann::eps0);
         EXPECT_EQ(kestro::poisson_boltzmann::nfocus, 1);
     }},
    {"a bad pb group stops", "ipb=1", " &pb epsout=40, nofocus=1 /\n", 1, "unknown key 'nofocus'"},
    {"ipb 1 makes igb 10, cut 9999, ntb 0", "ipb=1", "", -1, "",
     [] {
         // One setting pulls three others along: ipb selects igb 10, and a run without a periodic
         // box gets ntb 0 and the large cutoff in place of 8.0.
         EXPECT_EQ(mdi.igb, 10);
         EXPECT_EQ(boxr.cut, 9999.0);
         EXPECT_EQ(boxi.ntb, 0);
     }},
    {"ntp 1 without ntb gives ntb 2", "ntp=1", "", -1, "", [] { EXPECT_EQ(boxi.ntb, 2); }},
    {"igb 1 without ntb gives ntb 0", "igb=1", "", -1, "",
     [] {
         // The missing ntb is chosen from igb, and the missing cutoff from the result: 9999 for an
         // open system, 8.0 for a periodic one.
         EXPECT_EQ(boxi.ntb, 0);
         EXPECT_EQ(boxr.cut, 9999.0);
     }},
    {"a cut given as the marker counts as not given", "cut=12344321.0", "", -1, "",
     [] { EXPECT_EQ(boxr.cut, 8.0); }},
    {"3D-RISM without its group stops", "irism=1", "", 1,
     " error in reading namelist rism\n&rism: the option file has no &rism group",
     [] { EXPECT_EQ(velmo_rism_interface::rismprm.irism, 1); }},
    {"3D-RISM in open space forces igb 6", "irism=1", " &rism buffer=12 /\n", -1,
     "|non-periodic 3D-RISM Forcing igb=6",
     [] {
         // Choosing igb 6 here keeps the run non-periodic; the row with periodic='pme' gets igb 0
         // instead.
         EXPECT_EQ(mdi.igb, 6);
         EXPECT_EQ(velmo_rism_interface::rismprm.irism, 1);
     }},
    {"3D-RISM in a periodic cell forces igb 0", "irism=1", " &rism periodic='pme' /\n", -1,
     "|periodic 3D-RISM Forcing igb=0", [] { EXPECT_EQ(mdi.igb, 0); }},
    {"a bad rism group stops", "irism=1", " &rism buffr=12 /\n", 1,
     " error in reading namelist rism\n&rism: unknown key 'buffr'"},
    {"middle scheme passes", "ischeme=1, ithermostat=2, therm_par=0.0", "", -1},
    {"ischeme 2", "ischeme=2", "", 1,
     " error in reading namelist cntrl\n&cntrl: ischeme = 2 must be 0 or 1 (line 2"},
    {"middle scheme with ntt", "ischeme=1, ithermostat=1, ntt=3", "", 1,
     " Middle scheme: can not be used with ntt > 0\n"},
    {"ithermostat without a scheme", "ithermostat=1", "", 1,
     " ithermostat should be used with ischeme > 0)\n"},
    {"retired dtemp warns", "dtemp=5.0", "", -1,
     "\nWarning: dtemp has been retired.\n  Check the Retired Namelist Variables Appendix in "
     "the manual.\n\n"},
    {"other engine's timask1 warns", "timask1=':1'", "", -1,
     "\nWarning: timask1 is a zemtu variable.\n  It is not supported in kestro.\n  Check the "
     "Thermodynamic Integration section in the manual.\n\n"},
    {"surface tension passes", "csurften=1, ntb=2, ntp=2, ninterface=2", "", -1},
    {"surface tension ninterface 1", "csurften=1, ntb=2, ntp=2, ninterface=1", "", 1,
     "\n  ninterface must be greater than 2 for constant surface tension.\n"},
    {"surface tension range first", "csurften=4, ntb=1", "", 1,
     " error in reading namelist cntrl\n&cntrl: csurften = 4 must be between 0 and 3 (line 2"},
    {"baroscalingdir 0 runs", "baroscalingdir=0", "", -1},
    {"baroscalingdir -1", "baroscalingdir=-1", "", 1,
     "&cntrl: baroscalingdir = -1 must be between 0 and 3 (line 2"},
    {"baroscalingdir 4", "baroscalingdir=4", "", 1,
     "&cntrl: baroscalingdir = 4 must be between 0 and 3 (line 2"},
    {"MC barostat lists every incompatibility", "barostat=2, ntp=1, ipimd=1, icfe=1", "", 1,
     "\n  PIMD is not compatible with the MC Barostat\n\n  TI is not compatible with the MC "
     "Barostat\n"},
    {"ips 4 sets all four switches", "ips=4", "", -1, "",
     [] {
         // Each switch counts as 0 or 1, so a sum of 4 can be reached only with all of them set.
         // The particle-mesh sum is switched off at the same time.
         EXPECT_EQ(nbips::teips + nbips::tvips + nbips::teaips + nbips::tvaips, 4);
         EXPECT_EQ(ewald::ewcntrl.use_pme, 0);
         EXPECT_EQ(ewald::eedctab.eedmeth, 6);
         EXPECT_EQ(ewald::ewcntrl.vdwmeth, 2);
     }},
    {"ips 6: the vdW switches", "ips=6", "", -1, "",
     [] {
         // Only the two van der Waals switches are on. The grid size and order are then taken over
         // from the particle-mesh settings.
         EXPECT_EQ(nbips::tvaips, 1);
         EXPECT_EQ(nbips::tvips, 1);
         EXPECT_EQ(nbips::teips + nbips::teaips, 0);
         EXPECT_EQ(nbips::mipsx, ewald::pme_size.nfft1);
         EXPECT_EQ(nbips::mipso, ewald::pme_size.order);
     }},
    {"ips 2: teips only", "ips=2", "", -1, "",
     [] {
         // A sum of 0 shows that the three other switches stay off.
         EXPECT_EQ(nbips::teips, 1);
         EXPECT_EQ(nbips::tvips + nbips::teaips + nbips::tvaips, 0);
     }},
    {"AMD on the dihedral boost", "iamd=1, ethreshd=3.0, alphad=4.0, ethreshp=5.0, alphap=6.0", "",
     -1,
     "| Using Accelerated MD (AMD) RASING VALLEYS to enhance sampling iamd =  1\n"
     "| AMD boost to total energy: EthreshP,alphaP        5.000000000000        6.000000000000\n"
     "| AMD boost to dihedrals: EthreshD,alphaD        0.000000000000        0.000000000000\n",
     [] {
         // With iamd 1 only the boost to the total energy is active, so the given dihedral
         // threshold of 3.0 is set to zero, as the log lines above show too. With iamd 3 both are
         // kept.
         EXPECT_EQ(amd_mod::ethreshd, 0.0);
         EXPECT_EQ(amd_mod::ethreshp, 5.0);
     }},
    {"iamd 3 zeroes nothing", "iamd=3, ethreshd=3.0, ethreshp=5.0", "", -1, "",
     [] {
         EXPECT_EQ(amd_mod::ethreshd, 3.0);
         EXPECT_EQ(amd_mod::ethreshp, 5.0);
     }},
    {"igb 8 keeps a given offset", "igb=8, offset=0.1", "", -1, "",
     [] {
         // A value from the input wins over the one that igb would set, while gbneckscale, which
         // was not given, still changes from its usual 0.361825.
         EXPECT_EQ(mdr.offset, 0.1);
         EXPECT_EQ(mdr.gbneckscale, 0.826836);
     }},
    {"igb 2 sets the scaling constants", "igb=2", "", -1, "",
     [] {
         // None of the three is given in the input; all come from the choice of igb.
         EXPECT_EQ(mdr.gbalpha, 0.8);
         EXPECT_EQ(mdr.gbbeta, 0.0);
         EXPECT_EQ(mdr.gbgamma, 2.90912499999);
     }},
    {"water names", "watnam='TIP3', hwtnm2='HW2'", "", -1, "",
     [] {
         // view() includes the padding, so the shorter names are compared with their blanks up to
         // four characters. Names that are not given, such as the oxygen's, keep their default
         // next to the given ones.
         EXPECT_EQ(mds.water_names[0].view(), "TIP3");
         EXPECT_EQ(mds.water_names[1].view(), "O   ");
         EXPECT_EQ(mds.water_names[3].view(), "HW2 ");
     }},
    {"plumed", "plumed=1, plumedfile='p.dat'", "", -1,
     " PLUMED is on\n\n PLUMEDfile is p.dat" + std::string(251, ' ') + "\n\n"},
    {"qmmm group without ifqnt warns", "", " &qmmm\n qmcut=8.0,\n /\n", -1,
     " | WARNING qmmm namelist found, but ifqnt was not set! QMMM NOT active.\n\n",
     [] { EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0); }},
    {"QM/MM with PB", "ifqnt=1, igb=10", "", 1,
     " QMMM is not compatible with Poisson Boltzmann (igb=10 or ipb/=0).\n\n"},
    {"free-energy library with SHAKE", "zund_do_calc=1, ntc=2", "", 1,
     "| ERROR:   zund_do_calc == 1,\n      and ntc != 1.\n"},
    {"iamoeba without its group", "iamoeba=1", "", 1,
     "  iamoeba is set but the &amoeba namelist was not found\n"},
    {"iamoeba with its group: read", "iamoeba=1",
     " &amoeba\n  sor_coefficient=0.5, do_amoeba_nonbond=0,\n /\n", -1, "",
     [] {
         EXPECT_EQ(amoeba_mdin::sor_coefficient, 0.5);
         // The values of this group outlive the run, so the two that were changed are assigned
         // again and later rows do not inherit 0.5 and 0.
         amoeba_mdin::sor_coefficient = 0.75;
         amoeba_mdin::do_amoeba_nonbond = 1;
     }},
    {"iamoeba with a malformed group", "iamoeba=1", " &amoeba\n  do_bonds=1,\n /\n", 1, "do_bonds"},
    {"ipgm without its group", "ipgm=1", "", 1,
     "  ipgm is set but the &pol_gauss namelist was not found\n"},
    {"jar makes nmropt 1 and sizes the restraint tables", "jar=1", "", -1, "",
     [] {
         // jar alone is enough: nmropt was not given and is raised by the pass.
         EXPECT_EQ(restraints::nmr1.nmropt, 1);
         // No weight section: the tables keep spare rows for the reader to report it.
         EXPECT_EQ(nmr::nmcloci.mxrst, 6);
         EXPECT_EQ(nmr::nmcloci.mxwt, 6);
     }},
    {"lmod group: read, and its method text checked", "", " &lmod\n xmin_method='lbfgs'\n /\n", 1,
     "  Error: Invalid XMIN_METHOD (lbfgs)."},
    {"sebomd group read over the defaults", "", " &sebomd\n hamiltonian='AM1', ncore=4\n /\n", -1,
     "",
     [] {
         // Two keys are given and two are not: the latter must keep the defaults that were in
         // place before the group was read.
         const auto& o = sebomd_module::sebomd_obj;
         EXPECT_EQ(o.hamiltonian.str(), "AM1");
         EXPECT_EQ(o.ncore, 4);
         EXPECT_EQ(o.ipolyn, 1);
         EXPECT_EQ(o.bond_order_out.str(), "sebomd.bnd");
     }},
    {"dprc group with the correction on stops", "", " &dprc\n idprc=1\n /\n", 1,
     " Cannot use idprc>0 within &dprc because velmo was not\n"},
    // Read from where earlier cases left the low-mode settings: the method is given.
    {"a group name followed by a comma is read", "", " &lmod, xmin_method = 'LBFGS',\n /\n", -1},
};

// Joins the fixture with the table, so each row runs in its own directory with the default file
// names restored.
class Mdread1_edges : public Mdread1, public ::testing::WithParamInterface<Edge> {};

TEST_P(Mdread1_edges, Case) {
    const Edge& e = GetParam();
    const Pass p = run("title\n &cntrl\n  " + e.cntrl + "\n /\n" + e.more);
    // On a mismatch the last 600 characters of the log are shown, where the reason for a stop is
    // found.
    EXPECT_EQ(p.status, e.status) << p.log.substr(p.log.size() > 600 ? p.log.size() - 600 : 0);
    if (!e.message.empty()) {
        EXPECT_NE(p.log.find(e.message), std::string::npos)
            << p.log.substr(p.log.size() > 600 ? p.log.size() - 600 : 0);
    }
    // Comes last, since it may change records for the rows that follow.
    e.check();
}

INSTANTIATE_TEST_SUITE_P(Table, Mdread1_edges, ::testing::ValuesIn(edges),
                         kestro::testing::Case_name());

// Unlike an Edge, a row here brings the complete option file, so that the title, the group's
// opening or its end can be missing.
struct Failure {
    const char* name;
    std::string mdin;
    int status;
    std::string message;
};

// Lines that belong to no group; the reader has to pass over them while it looks for one.
std::string filler(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "x\n";
    return s;
}

const Failure failures[] = {
    {"missing cntrl", "t\n &ewald\n /\n", 1,
     "\n Could not find cntrl namelist: the option file holds no &cntrl group; it holds &ewald "
     "(line 2)\n\n"},
    {"unknown key", "t\n &cntrl\n  imin = 0, nosuch = 3,\n /\n", 1,
     " error in reading namelist cntrl\n&cntrl: unknown key 'nosuch' (line 2 of the group: \"  "
     "imin = 0, nosuch = 3,\")\n"},
    {"bad value", "t\n &cntrl\n  nstlim = 1.5,\n /\n", 1,
     " error in reading namelist cntrl\n&cntrl: bad integer value '1.5' for key 'nstlim'"},
    {"unclosed group", "t\n &cntrl\n  nstlim = 10,\n", 1,
     " error in reading namelist cntrl\n&cntrl: no closing '/' or &end"},
    {"no title line", "", 1,
     " error in reading namelist cntrl\nthe option file mdin ends before its title line\n"},
    {"a group after line 1000 is read", "t\n" + filler(1200) + " &cntrl\n nstlim = 7,\n /\n", -1,
     ""},
};

class Mdread1_failures : public Mdread1, public ::testing::WithParamInterface<Failure> {};

TEST_P(Mdread1_failures, Case) {
    const Failure& f = GetParam();
    const Pass p = run(f.mdin);
    EXPECT_EQ(p.status, f.status);
    if (!f.message.empty()) {
        EXPECT_NE(p.log.find(f.message), std::string::npos)
            << p.log.substr(p.log.size() > 600 ? p.log.size() - 600 : 0);
    }
    // Holds for the single passing row, which sets nstlim = 7. A further row with status -1 would
    // have to set the same value or this check would fail.
    if (f.status == -1)
        EXPECT_EQ(mdi.nstlim, 7);
}

INSTANTIATE_TEST_SUITE_P(Table, Mdread1_failures, ::testing::ValuesIn(failures),
                         kestro::testing::Case_name());

} // namespace
