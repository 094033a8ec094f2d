// The engine program's command line: defaults, every kind of flag, the suffix rules and errors.
#include "kestro/output/commandline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/qmmm/ipimod.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/restraint_switches.h"
#include "lib/process_env.h"
#include "lib/tests/case_name.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "rism/rism_file_names.h"

namespace {

using namespace kestro;
namespace fio = file_io_dat;
using commandline_module::mdfil;

struct Outcome {
    int status = -1; // -1: mdfil returned
    // Stays 0 when mdfil ends the run, because the copy in run is made only after mdfil returns.
    int done = 0;
    std::string log;    // unit 6
    std::string stderr; // unit 0
};

// Plays one command line through mdfil. The Outcome holds only the status, the done value and the
// captured text; the parsed names stay in the global variables, which the checks read afterwards.
Outcome run(std::vector<std::string> args, bool with_version = true) {
    // Argument 0 is the program itself, so the cases list only what follows it.
    args.insert(args.begin(), "/opt/kestro/bin/kestro");
    // The lambda owns a copy of the list, so it doesn't depend on the lifetime of this function's
    // parameter. The other three hooks are left empty.
    process_env::install({[args] { return args; }, {}, {}, {}});
    // The -suffix rules treat given names and defaults differently, and all cases share one set of
    // globals, so this comes before each parse.
    commandline_module::forget_given_names();
    Outcome r;
    kestro::testing::Unit_capture log(6);
    ::testing::internal::CaptureStderr();
    r.status = kestro::testing::exit_status_of([&] {
        std::int32_t done = 0;
        // Without a version text mdfil gets nullopt, which is the situation
        // VersionWithoutVersionTextIsReportedAndSkipped exercises.
        mdfil(with_version ? std::optional<std::string_view>("24.0") : std::nullopt, done);
        r.done = done;
    });
    // Unit 0 has to be flushed before the capture is closed, or text still buffered would be
    // missing from r.stderr.
    units::flush(0);
    r.stderr = ::testing::internal::GetCapturedStderr();
    r.log = log.text();
    // Takes the made-up arguments away again, so that code running after this call does not see
    // them.
    process_env::reset();
    return r;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    // Receives the Outcome, but many rows leave the parameter unnamed because they look only at
    // the globals mdfil filled.
    std::function<void(const Outcome&)> check;
};

// Used after an empty command line and again after one that changed several settings, so it covers
// both the initial values and their restoration.
void expect_defaults() {
    EXPECT_EQ(fio::mdin.str(), "mdin");
    EXPECT_EQ(fio::mdout.str(), "mdout");
    EXPECT_EQ(fio::parm.str(), "prmtop");
    EXPECT_EQ(fio::inpcrd.str(), "inpcrd");
    EXPECT_EQ(fio::restrt.str(), "restrt");
    EXPECT_EQ(fio::refc.str(), "refc");
    EXPECT_EQ(fio::mdcrd.str(), "mdcrd");
    EXPECT_EQ(fio::freqe.str(), "dummy");
    EXPECT_EQ(fio::cph_dump.str(), "explicit_titration.dat");
    EXPECT_EQ(fio::cphe_dump.str(), "explicit_phredox_titration.dat");
    EXPECT_EQ(fio::amdlog.str(), "amd.log");
    EXPECT_EQ(fio::scaledmdlog.str(), "scaledMD.log");
    EXPECT_EQ(fio::pimdout.str(), "pimdout");
    // Unlike the names above, these start out blank. In particular crdfile is blank although
    // inpcrd has a default: the copy is made when -c is given.
    EXPECT_TRUE(fio::rismcrdfil.blank());
    EXPECT_TRUE(velmo_rism_interface::guvfile.blank());
    EXPECT_TRUE(velmo_rism_interface::crdfile.blank());
    EXPECT_EQ(fio::owrite.str(), "N");
    EXPECT_EQ(fio::facc.str(), "W");
    EXPECT_FALSE(cns_xref::is_xref_on);
}

// A command-line error: status 1, one trimmed line on standard error, nothing on the log unit.
void expect_refusal(const Outcome& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    // Compares the whole text, so a second line or a missing line end fails as well as a wrong
    // message.
    EXPECT_EQ(r.stderr, " kestro: " + message + "\n");
    EXPECT_EQ(r.log, "");
}

// The rows work on the same globals, one after another in a process. They can stand in any order
// only because mdfil puts the defaults back at the start of each parse, which the second row
// checks.
const Case cases[] = {
    {"no arguments: every default",
     {},
     [](const Outcome& r) {
         EXPECT_EQ(r.status, -1);
         expect_defaults();
     }},
    {"defaults are put back on a second call",
     {"-O", "-o", "x", "-cns"},
     [](const Outcome&) {
         // The row's own arguments have already been parsed at this point and changed mdout,
         // owrite and the xref switch; the nested call with no arguments must undo all of it.
         EXPECT_EQ(run({}).status, -1);
         expect_defaults();
     }},
    {"-O -A",
     {"-O", "-A"},
     [](const Outcome&) {
         // Order matters for owrite: -O alone gives R, and an -A behind it turns that into U.
         EXPECT_EQ(fio::owrite.str(), "U");
         EXPECT_EQ(fio::facc.str(), "A");
     }},
    {"-A -O",
     {"-A", "-O"},
     [](const Outcome&) {
         // With -O last, owrite ends as R, while facc keeps the A set by the earlier flag.
         EXPECT_EQ(fio::owrite.str(), "R");
         EXPECT_EQ(fio::facc.str(), "A");
     }},
    {"file names and the RISM copy of -c",
     {"-i", "in.mdin", "-p", "sys.top", "-c", "sys.crd", "-guv", "g", "-rismfrc", "rf", "-cns"},
     [](const Outcome&) {
         EXPECT_EQ(fio::mdin.str(), "in.mdin");
         EXPECT_EQ(fio::parm.str(), "sys.top");
         EXPECT_EQ(fio::inpcrd.str(), "sys.crd");
         // One -c value fills two names, inpcrd and the RISM coordinate file.
         EXPECT_EQ(velmo_rism_interface::crdfile.str(), "sys.crd");
         EXPECT_EQ(velmo_rism_interface::guvfile.str(), "g");
         EXPECT_EQ(fio::rismfrcfil.str(), "rf");
         EXPECT_TRUE(cns_xref::is_xref_on);
     }},
    {"a value that looks like a flag",
     {"-o", "-O"},
     [](const Outcome&) {
         // The argument after -o is taken as its value without looking at it, so this "-O" names a
         // file and owrite keeps its default N.
         EXPECT_EQ(fio::mdout.str(), "-O");
         EXPECT_EQ(fio::owrite.str(), "N");
     }},
    {"flags are exact: -o and -O differ, no prefixes",
     {"-ref2", "x"},
     [](const Outcome& r) {
         // "-ref" is a valid flag, but "-ref2" must not be taken for it.
         expect_refusal(r, "unknown flag -ref2 (kestro --help lists the flags)");
     }},
    {"blank arguments are skipped",
     {"", "   ", "-O"},
     [](const Outcome& r) {
         // Blank arguments are skipped only where a flag is expected; behind -suffix a blank is a
         // value, as a later row shows.
         EXPECT_EQ(r.status, -1);
         EXPECT_EQ(fio::owrite.str(), "R");
     }},
    {"-suffix once: only default names",
     {"-o", "run1.out", "-suffix", "x"},
     [](const Outcome&) {
         // A name given on the command line is left alone by a single -suffix, while the default
         // restrt gets ".x".
         EXPECT_EQ(fio::mdout.str(), "run1.out");
         EXPECT_EQ(fio::restrt.str(), "restrt.x");
         EXPECT_EQ(fio::ce_dump.str(), "explicit_redox_titration.dat.x");
         // Not every default takes a suffix: this dump name, evbout and the input name mdin stay
         // as they are, although ce_dump changes.
         EXPECT_EQ(fio::cphe_dump.str(), "explicit_phredox_titration.dat");
         EXPECT_EQ(fio::evbout.str(), "evbout");
         EXPECT_EQ(fio::mdin.str(), "mdin");
     }},
    {"-suffix twice: every suffixable name, the second text",
     {"-o", "run1.out", "-suffix", "x", "-suffix", "y"},
     [](const Outcome&) {
         // The second -suffix widens the rule to given names and replaces the text: the result is
         // "run1.out.y", not "run1.out.x.y".
         EXPECT_EQ(fio::mdout.str(), "run1.out.y");
         EXPECT_EQ(fio::restrt.str(), "restrt.y");
         EXPECT_EQ(fio::scaledmdlog.str(), "scaledMD.log.y");
     }},
    {"a blank suffix leaves a trailing dot",
     {"-suffix", ""},
     [](const Outcome&) {
         // The dot is joined on whatever the value is, so "mdout" with an empty suffix becomes
         // "mdout.".
         EXPECT_EQ(fio::mdout.str(), "mdout.");
         EXPECT_EQ(fio::mdinfo.str(), "mdinfo.");
     }},
    {"-suffix last is refused",
     {"-O", "-suffix"},
     [](const Outcome& r) {
         // A missing value is an error, in contrast to the empty value of the row before.
         expect_refusal(r, "flag -suffix needs a value: it is the last argument");
     }},
    {"-o last is refused",
     {"-o"},
     [](const Outcome& r) { expect_refusal(r, "flag -o needs a value: it is the last argument"); }},
    {"-x then -t: the later wins",
     {"-x", "a.crd", "-t", "b.crd"},
     [](const Outcome&) { EXPECT_EQ(fio::mdcrd.str(), "b.crd"); }},
    {"-t then -x",
     {"-t", "b.crd", "-x", "a.crd"},
     [](const Outcome&) { EXPECT_EQ(fio::mdcrd.str(), "a.crd"); }},
    {"-ref then -z",
     {"-ref", "r1", "-z", "r2"},
     [](const Outcome&) { EXPECT_EQ(fio::refc.str(), "r2"); }},
    {"-port 8080 and -host",
     {"-port", "8080", "-host", "server.example"},
     [](const Outcome&) {
         // The value becomes an integer. The rows after this one pin how it is read: at most 7
         // characters, with blanks dropped, so " 80 81" gives 8081.
         EXPECT_EQ(ipimod::ipi_port, 8080);
         EXPECT_EQ(ipimod::ipi_hostname.str(), "server.example");
     }},
    {"-port reads 7 characters",
     {"-port", "123456789"},
     [](const Outcome&) { EXPECT_EQ(ipimod::ipi_port, 1234567); }},
    {"-port with inner blanks",
     {"-port", " 80 81"},
     [](const Outcome&) { EXPECT_EQ(ipimod::ipi_port, 8081); }},
    {"-port abc",
     {"-port", "abc"},
     [](const Outcome& r) { expect_refusal(r, "flag -port needs an integer, not \"abc\""); }},
    {"-Z: one trimmed line on standard error, status 1",
     {"-Z"},
     [](const Outcome& r) {
         expect_refusal(r, "unknown flag -Z (kestro --help lists the flags)");
     }},
    {"-cpein with -cpin",
     {"-cpein", "a", "-cpin", "b", "-cein", "c"},
     [](const Outcome& r) {
         // Both -cpin and -cein clash with -cpein here; the cpin clash is the one reported.
         expect_refusal(
             r, "the cpein file cannot be given together with the cpin file (-cpein and -cpin)");
     }},
    {"-cpein with -cein",
     {"-cein", "c", "-cpein", "a"},
     [](const Outcome& r) {
         // The order on the command line doesn't matter: -cein comes first here, yet the message
         // still starts with the cpein file.
         expect_refusal(
             r, "the cpein file cannot be given together with the cein file (-cpein and -cein)");
     }},
    {"-cpein alone and the dump flags",
     {"-cpein", "a", "-cphe-data", "d", "-ce-data", "e"},
     [](const Outcome& r) {
         EXPECT_EQ(r.status, -1);
         EXPECT_EQ(commandline_module::cpein_specified, 1);
         EXPECT_EQ(fio::cpein.str(), "a");
         // The test body clears both switches before parsing, so true can only come from this
         // command line.
         EXPECT_TRUE(fio::write_dump_ph);
         EXPECT_TRUE(fio::write_dump_e);
     }},
    {"--version answers before a later unknown flag",
     {"-O", "--version", "-Z"},
     [](const Outcome& r) {
         // A parsed -Z would give status 1. Getting -1 with done set shows that parsing stopped at
         // --version.
         EXPECT_EQ(r.status, -1);
         EXPECT_EQ(r.done, 1);
         EXPECT_EQ(r.log, "kestro: Version 24.0\n");
     }},
    {"--help names the guide and every flag",
     {"--help", "-Z"},
     [](const Outcome& r) {
         EXPECT_EQ(r.status, -1);
         EXPECT_EQ(r.done, 1);
         EXPECT_NE(r.log.find("docs/program.md"), std::string::npos);
         // Written out by hand, so a flag added to mdfil has to be added here too; the loop
         // notices a flag missing from the help, not one missing from this list.
         for (const char* flag : {"-O",
                                  "-A",
                                  "-V",
                                  "--version",
                                  "-h",
                                  "--help",
                                  "-i",
                                  "-o",
                                  "-p",
                                  "-c",
                                  "-vecs",
                                  "-radii",
                                  "-f",
                                  "-r",
                                  "-ref",
                                  "-z",
                                  "-e",
                                  "-v",
                                  "-x",
                                  "-t",
                                  "-frc",
                                  "-y",
                                  "-inf",
                                  "-mtmd",
                                  "-idip",
                                  "-rdip",
                                  "-mdip",
                                  "-cpin",
                                  "-cpout",
                                  "-cprestrt",
                                  "-cph-data",
                                  "-cein",
                                  "-ceout",
                                  "-cerestrt",
                                  "-ce-data",
                                  "-cpein",
                                  "-cpeout",
                                  "-cperestrt",
                                  "-cphe-data",
                                  "-evbin",
                                  "-evbout",
                                  "-amd",
                                  "-scaledMD",
                                  "-host",
                                  "-port",
                                  "-xvv",
                                  "-guv",
                                  "-huv",
                                  "-cuv",
                                  "-uuv",
                                  "-asymp",
                                  "-quv",
                                  "-chgdist",
                                  "-exchem",
                                  "-solvene",
                                  "-entropy",
                                  "-exchemGF",
                                  "-solveneGF",
                                  "-entropyGF",
                                  "-exchemPCPLUS",
                                  "-solvenePCPLUS",
                                  "-entropyPCPLUS",
                                  "-exchemUC",
                                  "-solveneUC",
                                  "-entropyUC",
                                  "-potUV",
                                  "-electronMap",
                                  "-rismcrd",
                                  "-rismfrc",
                                  "-rismcrdrst",
                                  "-rismfrcrst",
                                  "-pimdout",
                                  "-suffix",
                                  "-cns"}) {
             const std::string f(flag);
             // Three layouts count as listed: alone, first of a pair, or second of a pair. The
             // separators around the name keep "-exchem" from being found inside "-exchemGF".
             const bool listed = r.log.find("  " + f + " ") != std::string::npos ||
                                 r.log.find("  " + f + ",") != std::string::npos ||
                                 r.log.find(", " + f + " ") != std::string::npos;
             EXPECT_TRUE(listed) << f << " is not listed:\n" << r.log;
         }
     }},
    {"-V",
     {"-V"},
     [](const Outcome& r) {
         EXPECT_EQ(r.done, 1);
         EXPECT_EQ(r.log, "kestro: Version 24.0\n");
     }},
    {"a too-long suffix",
     {"-suffix", std::string(4090, 's')},
     [](const Outcome& r) {
         // One character too many: "mdout" (5), the dot (1) and 4090 make 4096. The message names
         // mdout and quotes the suffix in full.
         expect_refusal(r, "file name mdout with suffix " + std::string(4090, 's') +
                               " is longer than 4095 characters");
     }},
    {"a name longer than 256 characters is kept whole",
     {"-p", std::string(300, 'p')},
     [](const Outcome&) { EXPECT_EQ(fio::parm.str(), std::string(300, 'p')); }},
    {"a name longer than the longest path is refused",
     {"-p", std::string(4096, 'p')},
     [](const Outcome& r) {
         // 4096 is the first refused length. Here the message quotes only the first 60 characters
         // of the value, followed by "...".
         expect_refusal(r, "the value of flag -p is 4096 characters long; it may have at most "
                           "4095 (the longest path the system takes): \"" +
                               std::string(60, 'p') + "...\"");
     }},
};

class Mdfil : public ::testing::TestWithParam<Case> {};

TEST_P(Mdfil, Case) {
    // Cleared by hand so that a row that set them can't influence a later one.
    fio::write_dump_ph = fio::write_dump_e = false;
    const Outcome r = run(GetParam().args);
    // The check must follow its run directly, since another parse would replace the globals it
    // reads.
    GetParam().check(r);
}

// The prefix registers these as Table/Mdfil, apart from the plain Mdfil tests below.
INSTANTIATE_TEST_SUITE_P(Table, Mdfil, ::testing::ValuesIn(cases), kestro::testing::Case_name());

// Without a version text --version only leaves a message on standard error; done stays 0 and the
// -O behind it still takes effect.
TEST(Mdfil, VersionWithoutVersionTextIsReportedAndSkipped) {
    const Outcome r = run({"--version", "-O"}, false);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.stderr, "--version is a command-line flag! Not for use in the groupfile\n");
    EXPECT_EQ(fio::owrite.str(), "R");
}

TEST(Mdfil, ArgumentHelpers) {
    process_env::install({[] { return std::vector<std::string>{"/a/b/prog", "x"}; }, {}, {}, {}});
    // The count leaves out the program name: two entries give 1.
    EXPECT_EQ(commandline_module::iargc_wrap(), 1);
    Fixed_text<3> t;
    // Index 0 is the program name, cut to the length of the target: "/a/b/prog" in 3 characters is
    // "/a/".
    commandline_module::getarg_wrap(0, t);
    EXPECT_EQ(t.view(), "/a/");
    // An index past the last argument gives blanks instead of an error.
    commandline_module::getarg_wrap(5, t);
    EXPECT_TRUE(t.blank());
    process_env::reset();

    Fixed_text<12> p("/usr/bin/md");
    // Works in place and keeps what follows the last slash. view() shows the blank fill up to 12
    // characters, where str() gives the bare text.
    commandline_module::basename(p);
    EXPECT_EQ(p.view(), "md          ");
    Fixed_text<12> q("plain");
    commandline_module::basename(q);
    EXPECT_EQ(q.str(), "plain");

    fio::File_name name("mdout"), sfx("7");
    commandline_module::add_suffix(name, sfx);
    EXPECT_EQ(name.str(), "mdout.7");
    // The longest path the system takes fits; names are not cut at 256 characters.
    const std::size_t longest_name = commandline_module::longest_name;
    // Lands exactly on the limit: longest_name - 2 characters, the dot and one suffix character.
    // The row with the 4090-character suffix covers the length just above it.
    fio::File_name longest(std::string(longest_name - 2, 'n')), one("s");
    commandline_module::add_suffix(longest, one);
    EXPECT_EQ(longest.trimmed().size(), longest_name);
}

} // namespace
