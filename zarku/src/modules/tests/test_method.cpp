/*
 * Checks how a job's keyword line becomes a method record, and how that record is then corrected
 * and its cutoffs tightened. Most tests are tables: a row holds a card and either a predicate,
 * expected values or an error text, and one loop runs the rows. Cards go through init_zarku_method
 * and read_zarku_method, and some go on to check_zarku_method, which may change fields and writes
 * its warnings to unit 2021. Cards that must be refused run under failure_of, which gives back the
 * exit status and the output. One setting, write_molden, lives outside the record as a global, so
 * the tests that touch it have to put it back.
 */
#include "zarku/src/modules/method.h"

#include <gtest/gtest.h>
#include <xc.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/threads.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_method_module {
namespace {

using zarku::testing::failure_of;

// Initialises a new record before reading the card, so a field the card does not mention holds its
// default and nothing carries over between calls. A bad card ends the job inside the reader, so
// cards that may be refused are run under failure_of.
Zarku_method_type read(const std::string& keywords) {
    Zarku_method_type rec;
    int ierr = 0;
    init_zarku_method(rec, ierr);
    Keyword_line line = keywords;
    read_zarku_method(rec, line, ierr);
    EXPECT_EQ(ierr, 0) << keywords;
    return rec;
}

// Takes the card through the second stage as well, so the result holds the values after the
// fix-ups rather than those written. The unit is captured before the check runs because the check
// writes its warnings there; their text is dropped here, and tests that care about it capture the
// unit themselves.
Zarku_method_type read_and_check(const std::string& keywords) {
    Zarku_method_type rec = read(keywords);
    int ierr = 0;
    zarku::testing::Captured_unit warnings(2021, "warnings");
    check_zarku_method(rec, 2021, ierr);
    return rec;
}

// Asks libxc for the number of a functional, so the tables below name functionals instead of
// hard-coding numbers. Libxc answers -1 for a name it does not know, so a misspelt name in a table
// shows up as a mismatch.
int id(const char* name) {
    return xc_functional_get_number(name);
}

// The values are compared exactly, so changing a default, even in its last bit, fails here. The
// primitive cutoff starts at a tenth of the integral cutoff, the same ratio that CUTOFF= sets.
TEST(JobCardKeywords, EmptyLineGivesTheJobDefaults) {
    const Zarku_method_type r = read("");
    EXPECT_TRUE(r.usediis && r.printenergy && r.sadguess && r.rdsad && r.analyticalgrad);
    EXPECT_FALSE(r.hf || r.dft || r.mp2 || r.unrst || r.opt || r.grad || r.libxc || r.disp);
    EXPECT_EQ(r.sggrid, 1);
    EXPECT_EQ(r.maxscf, 200);
    EXPECT_EQ(r.maxdiis, 10);
    EXPECT_EQ(r.integralcutoff, 1e-7);
    EXPECT_EQ(r.primitivecutoff, 1e-8);
    EXPECT_EQ(r.maxgradchange, 0.001);
    EXPECT_EQ(r.gradnormtol, 0.0003);
    // This is 0.1 in single precision widened to double; comparing with a plain 0.1 would fail.
    EXPECT_EQ(r.densitymapspacing, 0.10000000149011612);
    EXPECT_EQ(r.exxfraction, 1.0);
}

// The message is the bare sentence; expect_failures adds the frame around it. The members are
// plain pointers, so text built at run time must outlive the call that uses the row.
struct Failure_case {
    const char* name;
    const char* line;
    const char* message;
};

// Each line ends the job with exit status 1 and its message.
void expect_failures(const std::vector<Failure_case>& cases) {
    for (const auto& c : cases) {
        // The record is not initialised here, since only the reader's message matters and no field
        // is looked at afterwards.
        const auto f = failure_of([&] {
            Zarku_method_type rec;
            int ierr = 0;
            Keyword_line line = c.line;
            read_zarku_method(rec, line, ierr);
        });
        EXPECT_EQ(f.status, 1) << c.name;
        // The whole output is compared, not searched, so a stray line before or after the message
        // fails the row as well.
        EXPECT_EQ(f.output, std::string("\n| Error: ") + c.message + "\n\n") << c.name;
    }
}

// Switches and values, with the keywords that set more than one field.
struct Switch_case {
    // The predicate gets the finished record and can test several fields at once, including those
    // that must stay unset. A failing row reports only its name, so the name has to say what was
    // expected.
    const char* name;
    const char* line;
    std::function<bool(const Zarku_method_type&)> holds;
};

TEST(JobCardKeywords, SwitchesAndValues) {
    // Several rows pin side effects: UHF also sets hf, DIIS-OPTIMIZE also sets opt and grad, and
    // SG0 takes effect only with DFT, leaving sggrid at 1 for HF. OPTIMIZE without a number leaves
    // maxopt at 0, while OPTIMIZE=50 stores 50.
    const std::vector<Switch_case> cases = {
        {"uhf is hf and unrestricted", "uhf basis=sto-3g",
         [](auto& r) { return r.hf && r.unrst && !r.dft; }},
        {"usedft is sedft, dft and unrestricted", "USEDFT",
         [](auto& r) { return r.sedft && r.dft && r.unrst; }},
        {"diis-optimize asks for an optimisation", "DIIS-OPTIMIZE",
         [](auto& r) { return r.diisoptimize && r.opt && r.grad && r.maxopt == 0; }},
        {"gradient", "GRADIENT", [](auto& r) { return r.grad && !r.opt; }},
        {"force", "FORCE", [](auto& r) { return r.grad && !r.opt; }},
        {"optimize without value", "OPTIMIZE", [](auto& r) { return r.opt && r.maxopt == 0; }},
        {"optimize=50", "OPTIMIZE=50", [](auto& r) { return r.opt && r.maxopt == 50; }},
        {"wrsad", "WRSAD", [](auto& r) { return !r.rdsad && r.wrsad; }},
        {"d3bj alone", "D3BJ", [](auto& r) { return r.dftd3bj && !r.dftd3 && r.disp; }},
        {"d2 before d3", "D2 D3", [](auto& r) { return r.dftd2 && !r.dftd3 && r.disp; }},
        {"d3mbj", "D3MBJ", [](auto& r) { return r.dftd3mbj && !r.dftd3m && !r.dftd3bj; }},
        {"divcon residues", "DIVCON RESIDUEBASIS",
         [](auto& r) { return r.divcon && r.divconbasis == 2; }},
        {"divcon alone", "DIVCON", [](auto& r) { return r.divcon && r.divconbasis == 1; }},
        {"sg0 on dft", "DFT SG0", [](auto& r) { return r.sggrid == 0; }},
        {"sg0 off dft", "HF SG0", [](auto& r) { return r.sggrid == 1; }},
        {"ecp custom", "ECP=CUSTOM", [](auto& r) { return r.ecp && r.customecp; }},
        {"ecp other", "ECP=LANL2DZ", [](auto& r) { return r.ecp && !r.customecp; }},
        {"gtol", "GTOL=0.0003",
         [](auto& r) {
             // One GTOL value sets four thresholds: 0.0003 gives a largest gradient change of
             // 0.0003, a gradient norm of 0.0002, an RMS geometry change of 0.0008 and a largest
             // geometry change of 0.0012. The comparison is exact, so regrouping the arithmetic on
             // either side can break it by the last bit.
             return r.maxgradchange == 0.0003 && r.gradnormtol == 0.0003 / 1.5 &&
                    r.rmsgeochange == 0.0003 * 8.0 / 3.0 && r.maxgeochange == 4 * 0.0003;
         }},
        {"scf with blanks", "SCF = 50 DENSERMS=1.0E-8",
         [](auto& r) { return r.maxscf == 50 && r.denserms == 1.0e-8; }},
        {"diffuse basis", "BASIS=6-31+G*", [](auto& r) { return r.diffusebasis; }},
        {"plain basis", "BASIS=6-31G*", [](auto& r) { return !r.diffusebasis; }},
        {"vantor and icoord", "VANTOR=2 ICOORD=1",
         [](auto& r) { return r.vantor && r.vantoriopt == 2 && r.vantoricoord == 1; }},
        {"density maps", "DENSITYMAP=0.2 DENSITYLAPMAP=0.3",
         [](auto& r) {
             return r.densitymap && r.densitymapspacing == 0.2 && r.densitylapmap &&
                    r.densitylapmapspacing == 0.3;
         }},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds(read(c.line))) << c.name;
}

// A keyword is a whole word or the key of a key=value word: none is found inside a longer
// word. Each line reads without a failure.
TEST(JobCardKeywords, WholeWordsOnly) {
    // The rows pair a keyword with a shorter one spelt inside it: THREADS contains READ,
    // GRADCUTOFF ends in CUTOFF and MPW91LYP contains PW91. A plain substring search would set the
    // second field too, or take its value from the wrong word.
    const std::vector<Switch_case> cases = {
        {"threads holds no read", "HF THREADS=2",
         [](auto& r) { return r.threads == 2 && !r.readdm; }},
        {"allow_bad_scf holds no scf", "HF ALLOW_BAD_SCF",
         [](auto& r) { return r.allowbadscf && r.maxscf == 200; }},
        {"scf after allow_bad_scf", "HF ALLOW_BAD_SCF SCF=30",
         [](auto& r) { return r.allowbadscf && r.maxscf == 30; }},
        {"cutoff apart from gradcutoff", "GRADCUTOFF=1.0E-8 CUTOFF=1.0E-9",
         [](auto& r) {
             // CUTOFF sets the integral cutoff and a primitive cutoff of a tenth of it, here
             // 1.0E-9 and 1.0E-10. GRADCUTOFF stands first on the card, so a search for CUTOFF
             // inside words would pick up 1.0E-8 instead.
             return r.integralcutoff == 1.0e-9 && r.primitivecutoff == 0.1 * 1.0e-9 &&
                    r.gradcutoff == 1.0e-8;
         }},
        {"xccutoff holds no cutoff", "XCCUTOFF=1.0E-8",
         [](auto& r) {
             // Giving the value also clears xccutoffdefault. The number alone could not show that
             // it was given, since a card may spell out the default 1.0E-7.
             return r.integralcutoff == 1.0e-7 && r.xccutoff == 1.0e-8 && !r.xccutoffdefault;
         }},
        {"bpw91 holds no pw91", "BPW91", [](auto& r) { return r.bpw91 && r.dft && !r.libxc; }},
        {"mpw91lyp holds no pw91", "MPW91LYP",
         [](auto& r) { return r.mpw91lyp && r.dft && !r.libxc; }},
        {"tol_ecpint holds no ecp", "HF TOL_ECPINT=10", [](auto& r) { return !r.ecp; }},
        {"a value is no keyword", "HF BASIS=DEF2-SVP EXPORT=MOLDEN",
         [](auto& r) { return !r.dftd2 && !r.mp2; }},
        {"blanks around =", "HF SCF = 30 NCYC =5 MAXDIIS= 7 GTOL = 0.0003",
         [](auto& r) {
             return r.maxscf == 30 && r.ncyc == 5 && r.maxdiis == 7 && r.maxgradchange == 0.0003;
         }},
    };
    for (const auto& c : cases) {
        Zarku_method_type r;
        // The record is filled inside the callable and examined after it, so this relies on
        // failure_of running the callable in this process; in a forked child the assignment would
        // be lost.
        const auto f = failure_of([&] { r = read(c.line); });
        // The EXPORT=MOLDEN row sets this global. It is cleared before the ASSERT, which leaves
        // the test at once on failure and would otherwise let the setting leak into later tests.
        zarku_files_module::write_molden = false;
        ASSERT_EQ(f.status, 0) << c.name << "\n" << f.output;
        EXPECT_TRUE(c.holds(r)) << c.name;
    }
}

TEST(JobCardKeywords, ThreadsChangesOnlyTheThreadCount) {
    Zarku_method_type with = read("HF BASIS=6-31G* OPT LOPT THREADS=2");
    const Zarku_method_type without = read("HF BASIS=6-31G* OPT LOPT");
    EXPECT_EQ(with.threads, 2);
    // With the thread counts made equal, the record's own comparison covers the rest, so any other
    // compared field that THREADS touched would show up.
    with.threads = without.threads;
    EXPECT_TRUE(with == without);
}

// A word that is no keyword, or a switch given a value, ends the job: nothing runs on a card
// the job would read otherwise than written.
TEST(JobCardKeywords, UnknownWordsEndTheJobNamingTheNearestKeyword) {
    // The word is reported in capitals however it was typed, so optt comes back as OPTT. A
    // suggestion is given even for a word as far off as FROBNICATE. OPT=3 is refused although
    // OPTIMIZE=50 is accepted, because only the longer spelling takes a value.
    const std::vector<Failure_case> cases = {
        {"no keyword at all", "HF FROBNICATE",
         "Unknown keyword FROBNICATE on the keyword line; the nearest keyword is ANNIHILATE."},
        {"two letters swapped", "HF OTP",
         "Unknown keyword OTP on the keyword line; the nearest keyword is OPT."},
        {"a value keyword misspelt", "HF OPT GTOLL=1.0E-5",
         "Unknown keyword GTOLL on the keyword line; the nearest keyword is GTOL."},
        {"the basis misspelt", "HF BASSIS=6-31G*",
         "Unknown keyword BASSIS on the keyword line; the nearest keyword is BASIS."},
        {"a letter too many", "HF GRADIENTT",
         "Unknown keyword GRADIENTT on the keyword line; the nearest keyword is GRADIENT."},
        {"small letters", "hf basis=sto-3g optt",
         "Unknown keyword OPTT on the keyword line; the nearest keyword is OPT."},
        {"a value without its keyword", "= 3 HF",
         "A value without its keyword (=3) on the keyword line."},
        {"a switch with a value", "HF OPT=3", "Keyword OPT takes no value (OPT=3)."},
    };
    expect_failures(cases);
}

TEST(JobCardKeywords, ExportMoldenSwitchesTheMoldenFile) {
    // Cleared first so that a value left by another test cannot make this one pass.
    zarku_files_module::write_molden = false;
    read("HF EXPORT=MOLDEN");
    EXPECT_TRUE(zarku_files_module::write_molden);
    zarku_files_module::write_molden = false;
}

TEST(JobCardKeywords, KeptFieldsSurviveTheNextJobsInitialisation) {
    Zarku_method_type rec = read("HF SCF=100 LOPT ALLOW_BAD_SCF ICOORD=1");
    int ierr = 0;
    // Initialising a used record is not the same as starting with a new one: hf and vantor go back
    // to false, while allowbadscf and vantoricoord keep what the last card set. Code that needs
    // the plain defaults must start from a new record.
    init_zarku_method(rec, ierr);
    EXPECT_FALSE(rec.vantor);
    EXPECT_TRUE(rec.allowbadscf);
    EXPECT_EQ(rec.vantoricoord, 1);
    EXPECT_FALSE(rec.hf);
}

// The ids are listed in the order the record must store them, and their number must equal
// libxccount; an empty list means no library functional is used. The exchange fraction is 1.0 by
// default, so the 0.0 rows prove that the functional has reset it.
struct Functional_case {
    const char* name;
    const char* line;
    bool b3lyp, libxc, polarized;
    std::vector<int> ids;
    double exx;
};

TEST(JobCardFunctionals, BuiltInAndLibraryFunctionals) {
    // Restricted B3LYP uses the built-in code, while the unrestricted one goes to libxc with
    // polarisation on. Library ids are stored in ascending order: GGA_C_LYP,GGA_X_B88 is kept as
    // 106, 131, though written the other way round. An unknown name beside a known one is dropped
    // and leaves a count of 1, whereas an unknown name alone ends the job. PBE0 and REVPBE guard
    // against also being taken for PBE.
    const std::vector<Functional_case> cases = {
        {"restricted b3lyp is built in", "B3LYP", true, false, false, {}, 0.2},
        {"unrestricted b3lyp from the library",
         "UHF B3LYP",
         false,
         true,
         true,
         {id("hyb_gga_xc_b3lyp")},
         0.2},
        {"blyp pair in id order",
         "BLYP",
         false,
         true,
         false,
         {id("gga_x_b88"), id("gga_c_lyp")},
         0.0},
        {"udft blyp is polarised",
         "UDFT BLYP",
         false,
         true,
         true,
         {id("gga_x_b88"), id("gga_c_lyp")},
         0.0},
        {"pbe0 before pbe", "PBE0", false, true, false, {id("hyb_gga_xc_pbeh")}, 0.25},
        {"b97-gga1 before b97", "B97-GGA1", false, true, false, {id("gga_xc_b97_gga1")}, 0.0},
        {"revpbe before pbe",
         "REVPBE",
         false,
         true,
         false,
         {id("gga_x_pbe_r"), id("gga_c_pbe")},
         0.0},
        {"libxc one name, small letters",
         "libxc=gga_x_b88",
         false,
         true,
         false,
         {id("gga_x_b88")},
         0.0},
        {"libxc names in written order are stored by id",
         "LIBXC=GGA_C_LYP,GGA_X_B88",
         false,
         true,
         false,
         {id("gga_x_b88"), id("gga_c_lyp")},
         0.0},
        // A tab is a blank: the second name is not glued to the next keyword.
        {"libxc pair before a tab",
         "LIBXC=GGA_X_B88,GGA_C_LYP\tBASIS=STO-3G",
         false,
         true,
         false,
         {id("gga_x_b88"), id("gga_c_lyp")},
         0.0},
        {"libxc with one unknown name",
         "LIBXC=GGA_X_B88,GGA_X_NOPE",
         false,
         true,
         false,
         {id("gga_x_b88")},
         0.0},
    };
    for (const auto& c : cases) {
        const Zarku_method_type r = read(c.line);
        EXPECT_TRUE(r.dft) << c.name;
        EXPECT_EQ(r.b3lyp, c.b3lyp) << c.name;
        EXPECT_EQ(r.libxc, c.libxc) << c.name;
        EXPECT_EQ(r.libxcpolarized, c.polarized) << c.name;
        // This holds for the BLYP rows too: BLYP is carried by its two library ids, not by this
        // flag.
        EXPECT_FALSE(r.blyp) << c.name;
        EXPECT_EQ(r.libxccount, static_cast<int>(c.ids.size())) << c.name;
        for (std::size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(r.libxcids[i], c.ids[i]) << c.name << " entry " << i;
        EXPECT_DOUBLE_EQ(r.exxfraction, c.exx) << c.name;
    }
}

TEST(JobCardKeywords, FailuresEndTheJobWithTheirMessage) {
    // A conflict message does not follow the order on the card: B3LYP MP2 names MP2 first, and
    // PBE0 BLYP names BLYP first. A specific functional is named in preference to the general DFT
    // switch, so MP2 DFT B3LYP reports B3LYP, and DFT is named only when nothing more specific is
    // there.
    const std::vector<Failure_case> cases = {
        {"libxc without =", "DFT LIBXC", "LIBXC keyword must be followed by a functional name."},
        {"unknown library name", "LIBXC=GGA_X_NOPE", "Requested LIBXC functional does not exist."},
        {"meta-GGA is not offered", "LIBXC=MGGA_X_TPSS",
         "Requested LIBXC functional does not exist."},
        {"export without molden", "HF EXPORT=XYZ",
         "Requested export file format is not available."},
        {"a value keyword without its value", "HF GTOL", "Keyword GTOL needs an input value."},
        {"basis without its value", "HF BASIS", "Keyword BASIS needs an input value."},
        {"unreadable integer", "HF MAXDIIS=abc", "Keyword MAXDIIS needs a whole number, not ABC."},
        // Each would run one of the two without a word.
        {"hf and a functional", "HF B3LYP",
         "The keyword line names two methods, HF and B3LYP; keep one (HF for Hartree-Fock, "
         "B3LYP for DFT)."},
        {"hf and dft", "DFT BLYP HF",
         "The keyword line names two methods, HF and BLYP; keep one (HF for Hartree-Fock, BLYP "
         "for DFT)."},
        {"hf and udft", "UDFT HF",
         "The keyword line names two methods, HF and UDFT; keep one (HF for Hartree-Fock, UDFT "
         "for DFT)."},
        {"hf and a library functional", "hf libxc=gga_x_b88",
         "The keyword line names two methods, HF and LIBXC; keep one (HF for Hartree-Fock, LIBXC "
         "for DFT)."},
        // MP2 beside a functional ran a Hartree-Fock SCF on the functional's exchange fraction.
        {"mp2 and b3lyp", "MP2 B3LYP",
         "The keyword line names two methods, MP2 and B3LYP; keep one (MP2 for MP2 on "
         "Hartree-Fock, B3LYP for DFT)."},
        {"mp2 and pbe", "MP2 PBE",
         "The keyword line names two methods, MP2 and PBE; keep one (MP2 for MP2 on Hartree-Fock, "
         "PBE for DFT)."},
        {"mp2 and blyp", "MP2 BLYP",
         "The keyword line names two methods, MP2 and BLYP; keep one (MP2 for MP2 on "
         "Hartree-Fock, BLYP for DFT)."},
        {"mp2, dft and b3lyp", "MP2 DFT B3LYP",
         "The keyword line names two methods, MP2 and B3LYP; keep one (MP2 for MP2 on "
         "Hartree-Fock, B3LYP for DFT)."},
        {"b3lyp, mp2 and opt", "B3LYP MP2 OPT",
         "The keyword line names two methods, MP2 and B3LYP; keep one (MP2 for MP2 on "
         "Hartree-Fock, B3LYP for DFT)."},
        {"mp2 and dft", "MP2 DFT",
         "The keyword line names two methods, MP2 and DFT; keep one (MP2 for MP2 on Hartree-Fock, "
         "DFT for DFT)."},
        // The HF damping set would be added to the MP2 energy.
        {"mp2 and d3", "MP2 BASIS=6-31G* D3",
         "MP2 with D3: the dispersion correction has damping parameters for HF and the density "
         "functionals, none for MP2; remove D3 from the MP2 job."},
        {"mp2 and d3bj", "D3BJ MP2",
         "MP2 with D3BJ: the dispersion correction has damping parameters for HF and the density "
         "functionals, none for MP2; remove D3BJ from the MP2 job."},
        {"two functionals", "B3LYP PBE",
         "The keyword line names two functionals, B3LYP and PBE; keep one."},
        {"two library functionals", "PBE0 BLYP",
         "The keyword line names two functionals, BLYP and PBE0; keep one."},
    };
    expect_failures(cases);
}

// Past a few threads per hardware thread the threads no longer start; the limit is named.
TEST(JobCardKeywords, ThreadsBeyondTheMachineAreRefused) {
    const int hardware = kestro::threads::available();
    // The bound depends on the machine, so it is computed rather than fixed: with 8 hardware
    // threads 32 is accepted and 33 is refused. The accepted side is read directly and the refused
    // side goes through expect_failures.
    const int most = 4 * hardware;
    EXPECT_EQ(read("HF THREADS=" + std::to_string(most)).threads, most);
    const std::string limit = " is more threads than this machine runs: at most " +
                              std::to_string(most) + " (4 for each of the " +
                              std::to_string(hardware) +
                              " hardware threads of its CPU affinity mask).";
    // The c_str() pointers refer to temporary strings, which live until the end of this full
    // expression and so outlast the call. Moving the rows into a named vector first would leave
    // the pointers dangling.
    expect_failures({{"one past the limit", ("HF THREADS=" + std::to_string(most + 1)).c_str(),
                      ("THREADS=" + std::to_string(most + 1) + limit).c_str()},
                     {"a million", "HF THREADS=1000000", ("THREADS=1000000" + limit).c_str()}});
}

TEST(JobCardCheck, FixUpsAndWarnings) {
    {
        zarku::testing::Captured_unit out(2021, "mp2_opt");
        Zarku_method_type r = read("MP2 OPT");
        int ierr = 0;
        check_zarku_method(r, 2021, ierr);
        // OPT also asks for the gradient. The check takes away the optimisation but leaves the
        // gradient on, which is why this one card draws both warnings, in this order.
        EXPECT_TRUE(r.hf && !r.dft && !r.opt && r.grad);
        EXPECT_EQ(out.text(), "\n| WARNING: GEOMETRY OPTIMIZAION IS NOT AVAILABLE WITH MP2, WILL "
                              "DO MP2 SINGLE POINT ONLY\n\n"
                              "\n| WARNING: THE GRADIENT OF AN MP2 JOB IS THE HARTREE-FOCK "
                              "GRADIENT; NO MP2 GRADIENT IS COMPUTED\n\n");
    }
    // The gradient an MP2 job prints is the SCF's, and the job says so.
    for (const char* keywords : {"MP2 GRADIENT", "MP2 FORCE"}) {
        // A new capture for each card keeps the text of one from running into the next.
        zarku::testing::Captured_unit out(2021, "mp2_gradient");
        Zarku_method_type r = read(keywords);
        int ierr = 0;
        check_zarku_method(r, 2021, ierr);
        EXPECT_TRUE(r.hf && r.mp2 && r.grad) << keywords;
        EXPECT_EQ(out.text(), "\n| WARNING: THE GRADIENT OF AN MP2 JOB IS THE HARTREE-FOCK "
                              "GRADIENT; NO MP2 GRADIENT IS COMPUTED\n\n")
            << keywords;
    }
    // Neither half of the condition warns by itself: MP2 without a gradient and a gradient without
    // MP2 both leave the unit empty.
    for (const char* keywords : {"MP2", "HF GRADIENT"}) {
        zarku::testing::Captured_unit out(2021, "no_warning");
        Zarku_method_type r = read(keywords);
        int ierr = 0;
        check_zarku_method(r, 2021, ierr);
        EXPECT_EQ(out.text(), "") << keywords;
    }
    {
        zarku::testing::Captured_unit out(2021, "dft_opt");
        // DFT without a functional loses its optimisation, while the B3LYP and BLYP cards below
        // keep theirs.
        Zarku_method_type r = read("DFT OPT");
        int ierr = 0;
        check_zarku_method(r, 2021, ierr);
        EXPECT_FALSE(r.opt);
        EXPECT_EQ(out.text(), "\n| WARNING: GEOMETRY OPTIMIZATION is only available with HF, "
                              "DFT/BLYP, DFT/B3LYP\n\n");
    }
    EXPECT_TRUE(read_and_check("B3LYP OPT").opt);
    EXPECT_TRUE(read_and_check("BLYP OPT").opt);

    // COARSEINT is applied in the check, after the card is read, so it replaces even the explicit
    // CUTOFF=1.0E-9. The expected cutoffs are 1e-6 and 1e-5 in single precision widened to double,
    // while denserms is a plain double 1e-5.
    const Zarku_method_type coarse = read_and_check("HF CUTOFF=1.0E-9 COARSEINT");
    EXPECT_EQ(coarse.integralcutoff, 9.999999974752427e-07);
    EXPECT_EQ(coarse.primitivecutoff, 0.1 * 9.999999974752427e-07);
    EXPECT_EQ(coarse.basiscutoff, 9.999999747378752e-06);
    EXPECT_EQ(coarse.denserms, 1e-5);
    // With both words on the card the tight set wins, and no coarse value is left in the fields
    // tested.
    const Zarku_method_type tight = read_and_check("HF COARSEINT TIGHTINT");
    EXPECT_EQ(tight.integralcutoff, 9.99999993922529e-09);
    EXPECT_EQ(tight.gradcutoff, 9.99999993922529e-09);
    EXPECT_EQ(tight.basiscutoff, 1.0000000116860974e-07);
    EXPECT_EQ(tight.denserms, 1e-7);

    // Diffuse functions in a DFT job tighten the default from 1e-7 to 1e-8. A value given on the
    // card stands, even when it equals the default, and an HF job is left alone.
    EXPECT_DOUBLE_EQ(read_and_check("B3LYP BASIS=6-31+G*").xccutoff, 1e-8);
    EXPECT_EQ(read_and_check("B3LYP BASIS=6-31+G* XCCUTOFF=1.0E-7").xccutoff, 1e-7);
    EXPECT_EQ(read_and_check("HF BASIS=6-31+G*").xccutoff, 1e-7);
}

// The cutoff steps down one decade per stage of the density change and never rises.
TEST(JobCardCutoffs, AdjustCutoffLadder) {
    struct Case {
        const char* name;
        double start, prms, cutoff, primitive;
    };
    // One call can jump several stages: from 1e-7, a change of 5e-8 goes straight to 1e-11. After
    // a step the primitive cutoff here equals the integral cutoff; without one it keeps its tenth.
    // The last row shows that the rule is not a plain minimum: at 5e-7 a start of 1e-7 drops to
    // 1e-10, yet 2e-10 stays as it is.
    const std::vector<Case> cases = {
        {"large change keeps", 1e-7, 2e-5, 1e-7, 1e-8},
        {"below 1e-5", 1e-7, 5e-6, 1e-9, 1e-9},
        {"below 1e-6", 1e-7, 5e-7, 1e-10, 1e-10},
        {"below 1e-7", 1e-7, 5e-8, 1e-11, 1e-11},
        {"already 1e-9, p 5e-6", 1e-9, 5e-6, 1e-9, 1e-10},
        {"given 1e-12 stays", 1e-12, 5e-8, 1e-12, 1e-13},
        {"given 2e-10 at p 5e-7 stays", 2e-10, 5e-7, 2e-10, 2e-11},
    };
    for (const auto& c : cases) {
        Zarku_method_type r;
        r.integralcutoff = c.start;
        r.primitivecutoff = 0.1 * c.start;
        int ierr = 0;
        // The second argument is 0.0 in every row, so only the first drives the steps here.
        adjust_cutoff(c.prms, 0.0, r, ierr);
        EXPECT_DOUBLE_EQ(r.integralcutoff, c.cutoff) << c.name;
        EXPECT_DOUBLE_EQ(r.primitivecutoff, c.primitive) << c.name;
    }
}

TEST(JobCardCutoffs, LeastIntegralCutoffFollowsTheDensityTarget) {
    struct Case {
        double denserms, rms, least;
    };
    // Only denserms is set, and both results follow from it. The least cutoff lies one or two
    // decades below the target: 1e-8 gives 1e-9, while 1e-10 gives 1e-12. The steps are uneven, so
    // a single scale factor would not reproduce them.
    for (const Case c : {Case{1e-10, 1e-9, 1e-12}, Case{1e-9, 1e-5, 1e-10}, Case{1e-8, 1e-4, 1e-9},
                         Case{1e-6, 0.001, 1e-8}}) {
        Zarku_method_type r;
        r.denserms = c.denserms;
        obtain_leastintcutoff(r);
        EXPECT_EQ(r.rmsintcutoff, c.rms) << c.denserms;
        EXPECT_EQ(r.leastintcutoff, c.least) << c.denserms;
    }
}

} // namespace
} // namespace zarku::zarku_method_module
