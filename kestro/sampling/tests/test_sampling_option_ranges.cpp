// The ranges of the sampling groups' keys through their own readers: the biasing methods' groups
// and their CV files (&pmd, &abmd, &stsm, &colvar), the string method's CV set, the titration
// inputs (&cnstph, &cnstphe, &cnste, &cnstphe_limits) and the charge-relocation groups (&crset).
// Each value one step outside its key's range stops the set-up naming the group, the key, the
// value and what is allowed; the values users write (and the restarts write back) still read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "kestro/sampling/asm_cv_utilities.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/sampling/nfe_abmd_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/nfe_stsm_hooks.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace fio = file_io_dat;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
using run_options::mdi;
using run_options::mdr;

// What one reader run left behind. The default status of 0 matches neither the 1 expected of a
// refusal nor the -1 expected of an accepted input, so an Outcome whose status was never set fails
// both kinds of check.
struct Outcome {
    int status = 0; // -1: the reader returned
    std::string log;
};

// A refused setting: where it is given, what the stop must say.
struct Refused {
    const char* name;
    std::string group, file, message;
};

// A setting that must read.
struct Accepted {
    const char* name;
    std::string group, file;
};

// The readers keep their settings and tables in namespace variables that outlast a call, so each
// helper that runs one starts with off(). That lets a single test go through dozens of inputs in
// one process without a case depending on those before it.
class SamplingOptionRanges : public ::testing::Test {
protected:
    // These options hold for the whole test, because off() leaves mdi and mdr alone. A helper that
    // needs other values sets them itself, as titration() does with icnstph and icnste.
    void SetUp() override {
        mdi = {};
        mdr = {};
        mdi.nstlim = 100;
        mdr.dt = 0.002;
        mdr.temp0 = 300.0;
        mdr.solvph = 7.0;
        mdr.solve = -0.22;
        fio::owrite = "R";
        commandline_module::cpein_specified = 0;
    }
    // off() goes first, so the exit hooks still see the options the test ran with. natom is
    // cleared here and not in off(), because the string method test sets it once and then calls
    // off() before each read.
    void TearDown() override {
        off();
        mdi = {};
        mdr = {};
        commandline_module::cpein_specified = 0;
        memory_module::memory.natom = 0;
    }

    // Every method and table back to its state at load.
    void off() {
        {
            // The capture lasts only for this block: what the exit hooks write to unit 6 stays out
            // of the log of the case that follows.
            Unit_capture quiet(6);
            // The hooks of all three methods are called whichever one ran last, so a caller need
            // not say what has to be undone, and they must cope with a method that was never set
            // up or was stopped partway.
            nfe_pmd_hooks::on_kestro_exit();
            nfe_pmd_hooks::on_multikestro_exit();
            nfe_abmd_hooks::on_kestro_exit();
            nfe_abmd_hooks::on_multikestro_exit();
            nfe_stsm_hooks::on_kestro_exit();
            nfe_stsm_hooks::on_multikestro_exit();
        }
        // A value read in one case could otherwise reach the next. The accepted analysis case
        // gives timescale = 2.5, for example, and the flooding case after it names no timescale at
        // all.
        nfe_abmd_hooks::mode = Fixed_text<256>("NONE");
        nfe_abmd_hooks::timescale = 1.0;
        nfe_abmd_hooks::wt_temperature = 0;
        // The three names must stay equal to those the test passes to method() as cv_name. No
        // group in the tests names a CV file, so these are the files the set-up goes to.
        nfe_abmd_hooks::cv_file = Fixed_text<256>("nfe-abmd-cv");
        nfe_pmd_hooks::cv_file = Fixed_text<256>("nfe-pmd-cv");
        nfe_stsm_hooks::cv_file = Fixed_text<256>("nfe-stsm-cv");
        nfe_kestro_proxy::nfe_real_mdstep = false;
        asm_cv_utilities::forget_cvs();
        constantph::cnstph_finalize();
        constante::cnste_finalize();
        crg_reloc::cr_cleanup();
        // A reader stopped by a refused value may not reach its own close, and a unit left open
        // could disturb the next case. The test for being open lets the loop run after any case,
        // including one that opened none of these.
        for (const int u : {18, 19, 20, 21, 22, 23, 80, 81, 83, 93, 94, 96})
            if (units::is_open(u))
                units::close(u);
    }

    // A biasing method's set-up with `group` in the option file and `cv` as its CV file.
    Outcome method(void (*init)(int, std::span<const double>), const std::string& cv_name,
                   const std::string& group, const std::string& cv) {
        // The clean-up comes before the run and not after it, so that a test can still look at
        // what the reader stored once the helper has returned.
        off();
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the set-up opens it; a named stream would still be holding the
        // text in its buffer.
        std::ofstream(cv_name) << cv;
        // The method's group follows a title line and an empty &cntrl group, as it would in a
        // user's option file. The unit, 5, must be the one handed to init below.
        Unit_input options(5, "title\n &cntrl\n /\n" + group);
        Unit_capture out(6);
        // One mass for each of the four atoms that atoms_ provides.
        const std::vector<double> mass(4, 12.0);
        Outcome o;
        o.status = exit_status_of([&] { init(5, mass); });
        o.log = out.text();
        return o;
    }

    // The titration readers on `text`: constant pH, the combined input, constant redox.
    enum class Titration { ph, combined, redox };
    Outcome titration(Titration kind, const std::string& text) {
        off();
        // Five atoms cover both test inputs, whose highest atom is 4. The charges go to the
        // readers as a bare pointer without a length, so the vector must keep as many entries as
        // natom says.
        memory_module::memory.natom = 5;
        std::vector<double> charge(5, 0.0);
        std::ofstream("input") << text;
        // All three file names point to the same text, so the flags set below, and not the file,
        // decide which input is read.
        fio::cpin = "input";
        fio::cpein = "input";
        fio::cein = "input";
        // The flags as cpein_specified, icnstph, icnste: ph gives 0, 1, 0; combined gives 1, 1, 1;
        // redox gives 0, 0, 1. Constant pH and the combined input then share the constantph calls
        // below, told apart by these flags alone.
        commandline_module::cpein_specified = kind == Titration::combined ? 1 : 0;
        mdi.icnstph = kind == Titration::redox ? 0 : 1;
        mdi.icnste = kind == Titration::ph ? 0 : 1;
        Unit_capture out(6);
        Outcome o;
        o.status = exit_status_of([&] {
            if (kind == Titration::redox) {
                // The limits are read first, then the tables are zeroed, then the main group is
                // read. Most texts have no &cnstphe_limits group, so the first call must also
                // return normally when there is none.
                constante::cnstereadlimits();
                constante::cnste_zero();
                constante::cnsteread(charge.data());
            } else {
                constantph::cnstphreadlimits();
                constantph::cnstph_zero();
                constantph::cnstphread(charge.data());
            }
        });
        o.log = out.text();
        return o;
    }

    // Members are built before SetUp() and destroyed after TearDown(), so both are still there
    // when the exit hooks run for the last time.
    kestro::testing::Scratch_folder scratch_{"sampling_ranges"};
    kestro::testing::Nfe_atoms atoms_{4};
};

// The message may stand anywhere in the log, which is why some cases give the full "Cannot read"
// line and others only the part from the group name on. Both checks are EXPECTs, so a wrong status
// does not hide a wrong message.
void expect_refused(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_NE(o.log.find(message), std::string::npos) << o.log;
}

const std::string distance = " cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2";

// Gives one whole &colvar group on the distance between atoms 1 and 2. The closing newline lets
// two results be joined into a file of two variables. The text in `more` follows a comma, so it
// should hold at least one setting.
std::string colvar(const std::string& more) {
    return " &colvar\n" + distance + ", " + more + " /\n";
}

TEST_F(SamplingOptionRanges, BiasingGroupsAndTheirVariables) {
    const auto pmd = [&](const std::string& group, const std::string& cv) {
        return method(nfe_pmd_hooks::on_kestro_init, "nfe-pmd-cv", group, cv);
    };
    const auto abmd = [&](const std::string& group, const std::string& cv) {
        return method(nfe_abmd_hooks::on_kestro_init, "nfe-abmd-cv", group, cv);
    };
    const auto stsm = [&](const std::string& group, const std::string& cv) {
        return method(nfe_stsm_hooks::on_kestro_init, "nfe-stsm-cv", group, cv);
    };
    // The settings that the &pmd and &stsm cases need from a variable; the &abmd cases use the
    // grid below instead. Both are valid, so a refusal can come only from the value a case adds.
    const std::string window = "anchor_position = 1, 2, 3, 4, anchor_strength = 10, 10";
    const std::string grid = "cv_min = 0, cv_max = 5, resolution = 0.5";
    // Each case holds a function, not an Outcome, so the set-up runs inside the loop, under the
    // SCOPED_TRACE that names it. Stored outcomes would all have been computed while the table was
    // being built.
    const struct {
        const char* name;
        std::function<Outcome()> run;
        std::string message;
    } refused[] = {
        // a negative resolution ran in analysis and umbrella modes
        {"&colvar resolution",
         [&] { return pmd(" &pmd /\n", colvar(window + ", resolution = -0.001")); },
         "Cannot read &colvar namelist: &colvar: resolution = -0.001 must be at least 0"},
        {"&abmd timescale 0 in analysis",
         [&] { return abmd(" &abmd mode = 'ANALYSIS', timescale = 0 /\n", colvar(grid)); },
         "Cannot read &abmd namelist: &abmd: timescale = 0 must be above 0"},
        {"&abmd wt_temperature below 0",
         [&] { return abmd(" &abmd mode = 'ANALYSIS', wt_temperature = -1 /\n", colvar(grid)); },
         "&abmd: wt_temperature = -1 must be between 0 and 100000"},
        {"&abmd wt_temperature above 1e5",
         [&] {
             return abmd(" &abmd mode = 'ANALYSIS', wt_temperature = 100001 /\n", colvar(grid));
         },
         "&abmd: wt_temperature = 100001 must be between 0 and 100000"},
        {"&stsm image", [&] { return stsm(" &stsm image = -1 /\n", colvar(window)); },
         "Cannot read &stsm namelist: &stsm: image = -1 must be at least 0"},
        {"&stsm equilibration below 0",
         [&] { return stsm(" &stsm equilibration = -1 /\n", colvar(window)); },
         "&stsm: equilibration = -1 must be between 0 and 1000000000"},
        {"&stsm equilibration beyond a step count",
         [&] { return stsm(" &stsm equilibration = 1000000001 /\n", colvar(window)); },
         "&stsm: equilibration = 1000000001 must be between 0 and 1000000000"},
        {"&stsm release", [&] { return stsm(" &stsm release = -1 /\n", colvar(window)); },
         "&stsm: release = -1 must be between 0 and 1000000000"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused(c.run(), c.message);
    }
    const struct {
        const char* name;
        std::function<Outcome()> run;
    } accepted[] = {
        {"&pmd at the edges",
         [&] {
             // The first variable has resolution = 0, the lowest value allowed, where -0.001 is
             // refused above. The second carries anchors and a grid together. A negative
             // output_freq is accepted.
             return pmd(" &pmd output_freq = -5 /\n",
                        colvar(window + ", resolution = 0") + colvar(window + ", " + grid));
         }},
        {"&abmd analysis",
         [&] {
             return abmd(" &abmd mode = 'ANALYSIS', monitor_freq = 0, timescale = 2.5, "
                         "wt_temperature = 0, snapshots_freq = -7 /\n",
                         colvar(grid));
         }},
        {"&abmd flooding, well tempered",
         [&] {
             // The top of the range is itself allowed: 100000 reads, 100001 is refused above.
             return abmd(" &abmd mode = 'FLOODING', wt_temperature = 100000 /\n", colvar(grid));
         }},
        {"&stsm cycle",
         [&] {
             return stsm(" &stsm image = 0, repeats = 1, equilibration = 0, release = 0, "
                         "output_freq = 0 /\n",
                         colvar(window));
         }},
        {"&stsm cycle of the page",
         [&] {
             // The largest equilibration that reads. The refused 1000000001 would still fit a
             // 32-bit integer, so it is the range check that stops it and not an overflow.
             return stsm(" &stsm image = 2, repeats = 3, equilibration = 1000000000, "
                         "release = 20 /\n",
                         colvar(window));
         }},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        const Outcome o = c.run();
        EXPECT_EQ(o.status, -1) << o.log;
    }
}

TEST_F(SamplingOptionRanges, StringMethodVariableSet) {
    memory_module::memory.natom = 4;
    const auto prepare = [&](const std::string& text) {
        off();
        std::ofstream("cvs") << text;
        Unit_capture out(6);
        Outcome o;
        o.status = exit_status_of([] { asm_cv_utilities::prepare_cvs("cvs"); });
        o.log = out.text();
        return o;
    };
    // An unused place of a bond held -1 without a word.
    expect_refused(prepare("1\n&colvar colvar_type = 'BOND', atoms = 1, 2, -1, 0 /\n"),
                   "prepare_cvs: cvs: variable 1: &colvar: atoms(3) = -1 must be at least 0");
    // The leading number is the count of groups that follow. This BOND gives just its two atoms,
    // so places left out must pass the check that refuses an explicit -1 in the third. The
    // DIHEDRAL uses all four atoms of natom.
    const Outcome o = prepare("2\n&colvar colvar_type = 'BOND', atoms = 1, 2 /\n"
                              "&colvar colvar_type = 'DIHEDRAL', atoms = 1, 2, 3, 4 /\n");
    EXPECT_EQ(o.status, -1) << o.log;
    EXPECT_EQ(asm_cv_utilities::ncv, 2);
}

// One residue of atoms 2-4 (constant pH) and one site of atoms 2-3 (redox), each of two states.
const std::string residue = " stateinf(0)%num_states=2, stateinf(0)%first_atom=2,\n"
                            " stateinf(0)%num_atoms=3, stateinf(0)%first_state=0,\n"
                            " stateinf(0)%first_charge=0, resstate=1,\n"
                            " chrgdat=0.1,0.2,-0.3, 0.05,0.0,-0.3,\n"
                            " statene=0.5,0.0, trescnt=1, resname='System: t','Residue: AS4 2',\n";
// Charges are listed state by state: two states of two atoms make 4 values here, and two states of
// three atoms make 6 in the residue above. The limits cases below depend on these products.
const std::string site = " stateinf(0)%num_states=2, stateinf(0)%first_atom=2,\n"
                         " stateinf(0)%num_atoms=2, stateinf(0)%first_state=0,\n"
                         " stateinf(0)%first_charge=0, resstate=0, eleccnt=0,1,\n"
                         " chrgdat=0.25,-0.5, -0.25,-0.75, statene=0.0,0.0, eo_corr=0.0,0.1,\n"
                         " trescnt=1, resname='System: t','Residue: HEH 2',\n";

TEST_F(SamplingOptionRanges, TitrationInputs) {
    using T = Titration;
    // The text in `more` comes last so that it can override a key already given: trescnt=-1
    // replaces the residue's trescnt=1. When it is empty the group ends in a comma, which the
    // reader accepts.
    const auto ph = [](const std::string& more) {
        return "&cnstph\n" + residue + " protcnt=1,0, pka_corr=4.0,0.0, " + more + "\n/\n";
    };
    const auto combined = [](const std::string& more) {
        return "&cnstphe\n" + residue + " protcnt=1,0, eleccnt=0,0, pka_corr=4.0,0.0, " + more +
               "\n/\n";
    };
    const auto redox = [](const std::string& more) { return "&cnste\n" + site + more + "\n/\n"; };
    // The inputs hold one residue or site, in stateinf(0), with two states. Indices such as
    // stateinf(3), resstate(2) or protcnt(3) therefore lie beyond what is in use, and show that
    // the check covers whole arrays. Limits cases put their group before a valid main group, so
    // only the limit can be at fault.
    const struct {
        const char* name;
        T kind;
        std::string text, message;
    } refused[] = {
        {"num_states", T::ph, ph("stateinf(1)%num_states=-1"),
         "&cnstph: stateinf(1)%num_states = -1 must be at least 0"},
        {"first_atom of a record not in use", T::ph, ph("stateinf(3)%first_atom=-2"),
         "&cnstph: stateinf(3)%first_atom = -2 must be at least 0"},
        {"a record's field as a whole", T::ph, ph("stateinf(7)=-1"),
         "&cnstph: stateinf(7) = -1 must be at least 0"},
        {"resstate", T::ph, ph("resstate(2)=-1"), "&cnstph: resstate(2) = -1 must be at least 0"},
        {"protcnt", T::ph, ph("protcnt(3)=-1"), "&cnstph: protcnt(3) = -1 must be at least 0"},
        {"trescnt", T::ph, ph("trescnt=-1"), "&cnstph: trescnt = -1 must be at least 0"},
        {"cphfirst_sol", T::ph, ph("cphfirst_sol=-1"),
         "&cnstph: cphfirst_sol = -1 must be at least 0"},
        {"cph_igb 3", T::ph, ph("cph_igb=3"), "&cnstph: cph_igb = 3 must be 0, 1, 2, 5, 6, 7 or 8"},
        // the attempts' solute energy is a generalized Born one: no PB
        {"cph_igb 10", T::ph, ph("cph_igb=10"),
         "&cnstph: cph_igb = 10 must be 0, 1, 2, 5, 6, 7 or 8"},
        {"cph_intdiel", T::ph, ph("cph_intdiel=0"), "&cnstph: cph_intdiel = 0 must be above 0"},
        {"combined eleccnt", T::combined, combined("eleccnt(4)=-1"),
         "&cnstphe: eleccnt(4) = -1 must be at least 0"},
        {"combined cphe_igb", T::combined, combined("cphe_igb=4"),
         "&cnstphe: cphe_igb = 4 must be 0, 1, 2, 5, 6, 7 or 8"},
        {"combined cphefirst_sol", T::combined, combined("cphefirst_sol=-1"),
         "&cnstphe: cphefirst_sol = -1 must be at least 0"},
        {"combined first_charge", T::combined, combined("stateinf(2)%first_charge=-1"),
         "&cnstphe: stateinf(2)%first_charge = -1 must be at least 0"},
        {"redox eleccnt", T::redox, redox("eleccnt(5)=-1"),
         "&cnste: eleccnt(5) = -1 must be at least 0"},
        {"redox ce_igb", T::redox, redox("ce_igb=9"),
         "&cnste: ce_igb = 9 must be 0, 1, 2, 5, 6, 7 or 8"},
        {"redox cefirst_sol", T::redox, redox("cefirst_sol=-1"),
         "&cnste: cefirst_sol = -1 must be at least 0"},
        {"redox ce_intdiel", T::redox, redox("ce_intdiel=-2"),
         "&cnste: ce_intdiel = -2 must be above 0"},
        {"redox num_atoms", T::redox, redox("stateinf(4)%num_atoms=-1"),
         "&cnste: stateinf(4)%num_atoms = -1 must be at least 0"},
        {"limits natchrg 0", T::ph, "&cnstphe_limits natchrg=0 /\n" + ph(""),
         "&cnstphe_limits: natchrg = 0 must be between 1 and 10000000"},
        {"limits natchrg above", T::redox, "&cnstphe_limits natchrg=10000001 /\n" + redox(""),
         "&cnstphe_limits: natchrg = 10000001 must be between 1 and 10000000"},
        {"limits ntstates 0", T::ph, "&cnstphe_limits ntstates=0 /\n" + ph(""),
         "&cnstphe_limits: ntstates = 0 must be between 1 and 1000000"},
        {"limits maxh", T::ph, "&cnstphe_limits maxh=-1 /\n" + ph(""),
         "&cnstphe_limits: maxh = -1 must be at least 0"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused(titration(c.kind, c.text), c.message);
    }
    // In the limits cases ntstates and natchrg are exactly what the input fills: 2 states and 2 x
    // 3 = 6 charges for the residue, 2 states and 2 x 2 = 4 for the site. A reader that demanded a
    // spare entry would fail here.
    const struct {
        const char* name;
        T kind;
        std::string text;
    } accepted[] = {
        {"implicit solvent", T::ph, ph("cph_igb=0, cphfirst_sol=0, cph_intdiel=1.0")},
        {"explicit-solvent models", T::ph, ph("cph_igb=2, cph_intdiel=0.5, stateinf(9)=0")},
        {"the other GB models", T::ph, ph("cph_igb=8")},
        {"limits at their edges", T::ph,
         "&cnstphe_limits ntres=2, ntstates=2, natchrg=6, maxh=1 /\n" + ph("")},
        {"combined", T::combined, combined("cphe_igb=5, cphe_intdiel=2.0")},
        {"redox", T::redox, redox("ce_igb=7, ce_intdiel=4.0")},
        {"redox limits", T::redox,
         "&cnstphe_limits ntres=1, ntstates=2, natchrg=4 /\n" + redox("")},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        const Outcome o = titration(c.kind, c.text);
        EXPECT_EQ(o.status, -1) << o.log;
    }
}

TEST_F(SamplingOptionRanges, ChargeRelocationGroups) {
    const auto read = [&](const std::string& text) {
        off();
        std::ofstream("crin.txt") << text;
        crg_reloc::crin = "crin.txt";
        Unit_capture out(6);
        Outcome o;
        o.status = exit_status_of([] { crg_reloc::cr_read_input(10); });
        o.log = out.text();
        return o;
    };
    // npts must agree with the lists: six r values, evenly spaced by 0.8 from 1.0 to 5.0, and six
    // c values.
    const std::string curve = " &crset mode=1, type=1, npts=6, r=1.0,1.8,2.6,3.4,4.2,5.0,\n"
                              "        c=0.9,1.2,0.8,1.1,1.3,1.0 /\n";
    // No mode is given here, so this group also tests the default, which has to read as a
    // definition.
    const std::string def = " &crset at1=4, at2=9, at3=2, at4=0 /\n";
    // A mode other than 0 or 1 dropped its group (a definition or a curve) without a word.
    for (const std::string mode : {"2", "-1"}) {
        SCOPED_TRACE(mode);
        // The curve is group 1, so the bad group is reported as group 2. Its number in the message
        // shows that the groups are counted in file order, whatever their kind.
        expect_refused(read(curve + " &crset mode=" + mode + ", at1=1, at2=2, at3=3 /\n"),
                       "CRGRELOC: group 2 of crin.txt cannot be read: &crset: mode = " + mode +
                           " must be 0 or 1");
    }
    const Outcome o = read(curve + def + " &crset mode=0, at1=1, at2=2, at3=3 /\n");
    EXPECT_EQ(o.status, -1) << o.log;
    // Of the three groups two are definitions, the one without a mode and the one with mode=0. The
    // mode=1 curve is read but must not add an entry here.
    EXPECT_EQ(crg_reloc::cr_info.size(), 2u);
}

} // namespace
