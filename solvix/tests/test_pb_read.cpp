// The pb option group: defaults on both roads, the derived settings, the refusals with their
// lines, and the group read from an option file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/pb_read.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
namespace np = kestro::dispersion_cavity;
using kestro::pb_module::pb_mdi;
using kestro::pb_module::pb_mdl;
using kestro::run_options::mdi;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// The cntrl settings pb_read reads.
struct Road {
    // The roads below are built by position in the order imin, maxcyc, igb, ipb, inp, so {0, 1,
    // 10, 1, 2} differs from the defaults in inp alone. A field added or moved here shifts the
    // meaning of every braced list in the tables.
    int imin = 0, maxcyc = 1, igb = 10, ipb = 1, inp = 0;
};
// With no group this road ends at eneopt 2, frcopt 2 and bcopt 7, so its cases usually carry the
// bcopt line in their expected log.
constexpr Road library{};              // dynamics defaults apply
// With no group this road ends at frcopt 0 and bcopt 5 and writes nothing, which makes it the
// quiet base for cases that vary one key.
constexpr Road single{1, 1, 10, 1, 0}; // single-point minimisation
constexpr Road single_ipb2{1, 1, 10, 2, 0};

// What one reading left behind outside the module globals. The globals themselves are inspected by
// the caller after run returns.
struct Outcome {
    int status = -1; // -1: pb_read returned
    // Everything written to unit 6 during the reading, including lines that came before a stop.
    std::string log;
};

// pb_read on `road`, with `group` (when not empty) as the option file's pb group.
Outcome run(const Road& road, const std::string& group = "") {
    // pb_read takes no arguments and finds the road in the global mdi. All five fields are written
    // for each run because a reading can change them: igb 1 comes back as 10, and inp 2 comes back
    // as 0 with phiout=1.
    mdi.imin = road.imin;
    mdi.maxcyc = road.maxcyc;
    mdi.igb = road.igb;
    mdi.ipb = road.ipb;
    mdi.inp = road.inp;
    // Declared outside the branch so that the input on unit 5 lives until run returns and is still
    // there while pb_read reads.
    std::unique_ptr<Unit_input> mdin;
    // The pb group comes after a title line and a cntrl group, so the reading has to find it past
    // both. The imin=0 in that text is the same for every road; the road's own values arrive
    // through mdi.
    if (!group.empty())
        mdin = std::make_unique<Unit_input>(5, "title\n &cntrl imin=0 /\n" + group + "\n");
    // Tells pb_read whether there is a pb group to look for. It has to agree with the presence of
    // the unit 5 input above.
    file_io_dat::mdin_pb = !group.empty();
    Outcome o;
    {
        // The capture opens before pb_read runs, so lines written ahead of a stop are kept. The
        // text must be copied out before the closing brace ends the capture.
        Unit_capture log(6);
        // A stop inside pb_read comes back as a status, 1 for the refusals below, instead of
        // ending the test program. This lets one test walk a whole table of refusals.
        o.status = exit_status_of([] { pb_read(); });
        o.log = log.text();
    }
    // Cleared again because the unit 5 input goes away on return; a later reading with the flag
    // still set would look for a group that is no longer there.
    file_io_dat::mdin_pb = false;
    return o;
}

// Factor between a dielectric constant as given in the group and as stored: epsin = 2.0 is checked
// further down as 2.0 * e0. Most checks compare exactly, so the digits matter to the last place.
constexpr double e0 = 5.727708488333222e-7;
// Expected when salt is present and eneopt ends at 2. The same road with istrng=150 and eneopt=1
// expects an empty log.
const std::string salt_on_road2 =
    " SOLVIX Warning in pb_read(): eneopt = 2 takes its energy from the dielectric boundary "
    "charges alone and leaves out the mobile-ion term of istrng\n";

// One accepted option set. The check reads globals left by pb_read, so it is valid only straight
// after the run of its own case.
struct Derivation {
    const char* name;
    Road road;
    // Empty means no option file at all, not an empty group.
    std::string group;
    std::string log; // every line pb_read writes
    std::function<void()> check;
};

// Shared by the cases whose forces end at frcopt 2 to 4 while bcopt still has another value. It
// comes after the lines about inp and dbfopt and before those about the nonlinear charge view, and
// the expected logs are joined in that order.
const std::string bcopt7 = " PB Info in pb_read(): bcopt has been reset to 7 for frcopt= 2 - 4\n";

// The log is compared whole, so an additional or missing line fails a case just as a wrong setting
// does.
TEST(PbRead, DerivedSettingsOfWholeOptionSets) {
    const Derivation cases[] = {
        {"library road: defaults with the dynamics adjustment", library, "", bcopt7,
         [] {
             // Dynamics gets a finer grid with a smaller focusing ratio: fscale is 4 here and 8
             // for the single point.
             EXPECT_EQ(nfocus, 2);
             EXPECT_EQ(fscale, 4);
             EXPECT_EQ(eneopt, 2);
             EXPECT_EQ(frcopt, 2);
             EXPECT_EQ(bcopt, 7);
             // Half the fine spacing, 0.25 / 2 = 0.125. The single-point road has spacing 0.5 and
             // so gets 0.25.
             EXPECT_EQ(sa::arcres, 0.125);
             // Halving the spacing from 0.5 to 0.25 doubles the dot limit from 3000 to 6000.
             EXPECT_EQ(sa::maxarcdot, 6000);
             EXPECT_EQ(fmiccg, -0.3);
             // Cut-offs are stored squared, ready for comparison with squared distances: 5 becomes
             // 25 and 9 becomes 81. A value taken from these globals must not be squared a second
             // time.
             EXPECT_EQ(cutfd, 25.0);
             EXPECT_EQ(cutsa, 81.0);
             EXPECT_EQ(cutnb, 0.0);
             // 99.9 has no exact binary form, so its square is compared within a few units in the
             // last place, while the whole-number squares above are compared exactly.
             EXPECT_DOUBLE_EQ(cutres, 99.9 * 99.9);
             // Odd, of the form 2 * 12 + 1, like the other buffers on two-level grids in this
             // table; the one-level cases give 6.
             EXPECT_EQ(nbuffer, 25);
             // Level 0 is the coarse grid and level 1 the fine one. The coarse spacing is the fine
             // one times fscale: 0.25 * 4 = 1.0.
             EXPECT_EQ(savh[0], 1.0);
             EXPECT_EQ(savh[1], 0.25);
             // The boundary option is stored per level, and the reset to 7 must reach both
             // entries, not just bcopt.
             EXPECT_EQ(savbcopt[0], 7);
             EXPECT_EQ(savbcopt[1], 7);
             // The limits lie 0.1 percent outside the two dielectric constants: just below epsin
             // here and just above epsout on the next line.
             EXPECT_EQ(epslow, 0.999 * e0);
             // The parentheses fix the order of the products. Floating-point multiplication is not
             // associative, and another order could differ in the last bit and fail the exact
             // comparison.
             EXPECT_EQ(epshigh, 1.001 * (80.0 * e0));
             EXPECT_EQ(epsin, e0);
             EXPECT_EQ(pbkappa, 0.0);
             // In the cases that check it, npopt ends equal to the final inp: 0 here, 1 with inp
             // 1, and 0 again once phiout has turned inp 2 into 0.
             EXPECT_EQ(np::npopt, 0);
             EXPECT_EQ(np::donpsa, 1);
             EXPECT_EQ(ligand, 0);
             EXPECT_EQ(mdi.igb, 10);
             EXPECT_FALSE(pb_mdl.verbose_on);
             // grid_due stays set because no grid was given; the case that reads a grid in expects
             // it cleared.
             EXPECT_TRUE(pb_mdl.print_due && pb_mdl.grid_due && pb_mdl.first_call);
             EXPECT_EQ(pb_mdi.pb_reserved, 100);
             // This counter starts from ndosas: the default gives 1, and ndosas = 3 in a later
             // test gives 3.
             EXPECT_EQ(pb_mdi.sas_counter, 1);
             EXPECT_EQ(pb_mdi.fd_counter, 1);
             // No grid size is known yet, so the node product of the level is still at its neutral
             // value 1.
             EXPECT_EQ(savxmymzm[1], 1);
         }},
        {"single point keeps the static defaults", single, "", "",
         [] {
             // The fine spacing is 0.5 and fscale is 8, so the coarse level above it gets 0.5 * 8
             // = 4.0.
             EXPECT_EQ(savh[1], 0.5);
             EXPECT_EQ(savh[0], 4.0);
             EXPECT_EQ(sa::arcres, 0.25);
             EXPECT_EQ(fscale, 8);
             EXPECT_EQ(bcopt, 5);
             EXPECT_EQ(frcopt, 0);
             EXPECT_EQ(eneopt, 2); // from dbfopt -1
             EXPECT_EQ(sa::maxarcdot, 3000);
             // 2 * 8 + 1, while the same spacing with focusing switched off gives 6 in the small
             // fscale case.
             EXPECT_EQ(nbuffer, 17);
             // The default depends on the road: 0.9 for the single point and -0.3 in dynamics.
             EXPECT_EQ(fmiccg, 0.9);
         }},
        {"inp 1 resets the nonpolar defaults",
         {0, 1, 10, 1, 1},
         "",
         " SOLVIX Warning in pb_read(): sprob=0.557 is optimized for inp=2 and  should not be used "
         "with inp=1. It has been reset to 1.4.\n"
         " SOLVIX Warning in pb_read(): cavity_surften=0.0378 is optimized for inp=2  and should "
         "not be used with inp=1. It has been reset to 0.005000.\n"
         " SOLVIX Warning in pb_read(): cavity_offset=-0.5692 is optimized for inp=2  and should "
         "not be used with inp=1. It has been reset to 0.000.\n"
         " SOLVIX Warning in pb_read(): radiopt should be set to 0 when inp = 1.\n" +
             bcopt7,
         [] {
             // The next three values are the ones announced in the warnings, so the text and the
             // stored numbers are checked against each other.
             EXPECT_EQ(sa::sprob, 1.4);
             // This is 0.005 rounded to single precision and widened to double. Writing 0.005 here
             // would fail the exact comparison.
             EXPECT_EQ(np::cavity_surften, 0.004999999888241291);
             EXPECT_EQ(np::cavity_offset, 0.0);
             EXPECT_EQ(np::use_sav, 0);
             EXPECT_EQ(np::use_rmin, 0);
             EXPECT_EQ(np::donpsa, 0);
             EXPECT_EQ(np::npopt, 1);
             // The line about radiopt is a warning alone; the value itself stays at 1.
             EXPECT_EQ(sa::radiopt, 1);
         }},
        {"150 mM salt", single, "&pb istrng=150 /", salt_on_road2,
         [] {
             // The screening parameter is given to five decimals, hence the tolerance. Its inverse
             // is a screening length of about 7.95 A, as expected for 150 mM of a 1:1 salt in
             // water.
             EXPECT_NEAR(pbkappa, 0.12572, 1e-5);
             // istrng is given in mM and stored as ions per cubic angstrom: 1 mM is 6.022e20 ions
             // per litre, or 6.022e-7 per cubic angstrom.
             EXPECT_DOUBLE_EQ(istrng, 150 * 6.022e-7);
         }},
        {"membrane slab", library,
         "&pb membraneopt=1, bcopt=10, nfocus=1, solvopt=3, space=0.5, cutfd=5 /",
         " PB Info in pb_read(): membrane setup is only compatible with eneopt=1 and frcopt=0\n"
         " PB Info in pb_read(): membrane setup requires a normal cutfd, cutnb\n",
         [] {
             // The membrane replaces the group's cutfd=5 by 7, stored squared as 49. cutnb
             // likewise becomes 99, stored as 9801.
             EXPECT_EQ(cutfd, 49.0);
             EXPECT_EQ(cutnb, 9801.0);
             // The road's defaults eneopt 2 and frcopt 2 do not fit a membrane and are replaced
             // with a line in the log instead of a refusal.
             EXPECT_EQ(eneopt, 1);
             EXPECT_EQ(frcopt, 0);
             EXPECT_EQ(bcopt, 10);
             EXPECT_EQ(solvopt, 3);
             EXPECT_EQ(epsmem, e0);
             // One level at spacing 0.5 gives the same 6 as the small fscale case.
             EXPECT_EQ(nbuffer, 6);
             EXPECT_EQ(savh[0], 0.5);
         }},
        {"membrane with the periodic solver reset", library,
         "&pb membraneopt=2, bcopt=10, nfocus=1, solvopt=5, eneopt=1, frcopt=0, cutfd=8, cutnb=8 /",
         " PB Info in pb_read(): membrane setup requires a periodic solver\n",
         [] {
             // solvopt 5 is replaced by 1 here because of the membrane. With bcopt=10 but no
             // membrane the same solver is refused, as the second table shows.
             EXPECT_EQ(solvopt, 1);
             // The dielectric limits are those of the run without a membrane.
             EXPECT_EQ(epslow, 0.999 * e0);
             EXPECT_EQ(epshigh, 1.001 * (80.0 * e0));
         }},
        {"ligand mask with focusing", single,
         "&pb ligandmask=':1-3', frcopt=0, eneopt=1, cutnb=8, nfocus=2 /", "",
         [] {
             // A mask sets the same flag as a box given by xmin to zmax, which is the next case.
             EXPECT_EQ(ligand, 1);
             EXPECT_EQ(cutnb, 64.0);
         }},
        {"ligand box", single,
         "&pb xmin=-1, xmax=1, ymin=-1, ymax=1, zmin=0, zmax=2, eneopt=1, cutnb=8 /", "",
         [] { EXPECT_EQ(ligand, 1); }},
        {"small fscale ends focusing", single, "&pb nfocus=3, fscale=1 /",
         " PB Info in pb_read(): nfocus reset to 1 due small fscale.\n",
         [] {
             // The reset comes before the level limit is tested: nfocus=3 passes here, while with
             // the default fscale it is refused as outside 1 to 2.
             EXPECT_EQ(nfocus, 1);
             EXPECT_EQ(nbuffer, 6);
             // With a single level, entry 0 holds the requested spacing itself and no longer the
             // coarse 4.0.
             EXPECT_EQ(savh[0], 0.5);
         }},
        {"cutfd above cutsa", single, "&pb cutfd=12 /",
         " PB Info in pb_read(): cutsa has been reset to be equal to cutfd\n",
         [] { EXPECT_EQ(cutsa, 144.0); }},
        {"cutfd above cutnb", single, "&pb cutfd=8, cutnb=6 /",
         " PB Info in pb_read(): cutnb has been reset to be equal to cutfd\n",
         [] { EXPECT_EQ(cutnb, 64.0); }},
        {"arcres above half the spacing", single, "&pb arcres=0.4 /",
         " SOLVIX Warning in pb_read(): arcres is too big and is reset to      0.2500\n",
         [] {
             // The limit is half the spacing, 0.5 / 2 = 0.25, so the requested 0.4 is cut down to
             // it.
             EXPECT_EQ(sa::arcres, 0.25);
             EXPECT_EQ(sa::maxarcdot, 3000);
         }},
        {"coarse grid with ipb 1", single, "&pb space=1.5 /",
         " SOLVIX Warning in pb_read(): setting grid spacing larger than solvent probe\n"
         "may cause numerical instability if ipb=1\n",
         [] { EXPECT_EQ(sa::arcres, 0.25); }},
        {"probe warnings", single, "&pb dprob=3.0, space=0.5 /",
         " SOLVIX Warning in pb_read(): membrane probe is smaller than solvent probe\n"
         " SOLVIX Warning in pb_read(): ion probe is smaller than solvent prob\n",
         [] { EXPECT_EQ(nbuffer, 2 * 13 + 1); }},
        {"salt takes the ion probe for the buffer", single, "&pb istrng=100, iprob=4.0 /",
         salt_on_road2, [] { EXPECT_EQ(nbuffer, 2 * 17 + 1); }},
        {"salt on road 1 says nothing", single, "&pb istrng=150, eneopt=1, cutnb=8 /", "",
         [] { EXPECT_EQ(eneopt, 1); }},
        {"grid read in", single,
         "&pb nfocus=1, rxm=65, rym=65, rzm=65, rgox=-16.5, rgoy=-16.5, rgoz=-16.5 /", "",
         [] {
             // A grid given by its dimensions and origins is final, so none has to be set up
             // later.
             EXPECT_FALSE(pb_mdl.grid_due);
             EXPECT_EQ(savxm[0], 65);
             // The products are running ones, first x by y and then x by y by z. They have to
             // follow the dimensions that were read in.
             EXPECT_EQ(savxmym[0], 65 * 65);
             EXPECT_EQ(savxmymzm[0], 65 * 65 * 65);
             EXPECT_EQ(savgoz[0], -16.5);
         }},
        {"potential map",
         {0, 1, 10, 1, 2},
         "&pb phiout=1 /",
         bcopt7 +
             " PB Info in pb_read(): radiopt is no longer enforced. Please make sure atomic radii "
             "and water probe are consistent with those in the visualization program.     1  "
             "1.40\n",
         [] {
             // phiout=1 turns on the map output and switches the nonpolar part off, which is why
             // inp goes from 2 to 0.
             EXPECT_EQ(outphi, 1);
             EXPECT_EQ(mdi.inp, 0);
             EXPECT_EQ(np::npopt, 0);
             // The library road also ends with inp 0 but has donpsa 1, so the final inp alone does
             // not decide this value.
             EXPECT_EQ(np::donpsa, 0);
         }},
        {"dbfopt 0 gives eneopt 1", single, "&pb dbfopt=0, cutnb=8 /", "",
         [] { EXPECT_EQ(eneopt, 1); }},
        {"dbfopt ignored when eneopt is set", single, "&pb eneopt=1, dbfopt=0, cutnb=8 /",
         " PB Info in pb_read(): dbfopt is ignored when eneopt is set\n",
         [] { EXPECT_EQ(eneopt, 1); }},
        {"dbfopt ignored in dynamics", library, "&pb dbfopt=1 /",
         " PB Info in pb_read(): dbfopt is ignored when eneopt is set\n" + bcopt7,
         [] { EXPECT_EQ(eneopt, 2); }},
        {"eneopt 1 with frcopt 1 takes bcopt 4", single,
         "&pb eneopt=1, frcopt=1, bcopt=6, cutnb=8 /",
         " PB Info in pb_read(): bcopt has been reset to 4 for eneopt/frcopt= 1\n",
         [] { EXPECT_EQ(bcopt, 4); }},
        {"saopt out of its set", single, "&pb saopt=3 /",
         " PB Info in pb_read(): saopt has been reset to 0 for surface area compuation\n",
         [] { EXPECT_EQ(saopt, 0); }},
        {"interface methods",
         {1, 1, 10, 5, 0},
         "",
         " PB Info in pb_read(): bcopt has been reset to 2 with ipb=4/5/6\n"
         " PB Info in pb_read(): nfocus has been reset to 1 with ipb=4/5/6\n",
         [] {
             // Both defaults of this road, bcopt 5 and nfocus 2, are replaced. The same methods
             // with salt or a ligand mask are refused in the second table.
             EXPECT_EQ(bcopt, 2);
             EXPECT_EQ(nfocus, 1);
         }},
        {"nonlinear charge view", single, "&pb npbopt=1 /",
         " PB Info in pb_read(): pure charge view method uses \n"
         " FD greens function for nonlinear PB equation\n",
         [] { EXPECT_EQ(npbopt, 1); }},
        {"igb other than 10 becomes 10", {1, 1, 1, 1, 0}, "", "", [] { EXPECT_EQ(mdi.igb, 10); }},
        {"verbose output and scalec", single, "&pb npbverb=1, scalec=1 /", "",
         [] {
             EXPECT_TRUE(pb_mdl.verbose_on);
             // The key scalec is stored under another name, scalerf.
             EXPECT_EQ(scalerf, 1);
         }},
    };
    // The cases run in one process on the same globals, so each relies on pb_read restoring the
    // defaults first.
    for (const Derivation& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.road, c.group);
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.log, c.log);
        // Runs after the status and log checks, and also when those fail, since they do not end
        // the test.
        c.check();
    }
}

// One refused option set. It has no settings check, because a stop can leave the globals partly
// derived.
struct Refusal {
    const char* name;
    Road road;
    std::string group;
    std::string log;
};

// Two kinds of refusal appear: those starting with "&pb:" name the key and quote the line of the
// group, and the others come from rules between settings. Lines logged before the stop belong to
// the expected text, so the order of pb_read's checks is fixed here too.
TEST(PbRead, RefusalsStopWithTheirLines) {
    // Joined in front of the messages that share it. The entries without it either quote the group
    // or carry their own wording.
    const std::string b = " PB Bomb in pb_read(): ";
    const Refusal cases[] = {
        {"membrane option 4", single, "&pb membraneopt=4 /",
         b + "membrane option not supported \n"},
        {"pore type 2", single, "&pb membraneopt=1, poretype=2 /",
         "&pb: poretype = 2 must be 0 or 1 (line 1 of the group: \"&pb membraneopt=1, poretype=2 "
         "/\")\n"},
        {"membrane eps above epsout", single, "&pb membraneopt=1, epsmem=90 /",
         b + "membrane eps is currently limited to values between 1.0 and epsout\n"},
        {"membrane with ipb 3",
         {1, 1, 10, 3, 0},
         "&pb membraneopt=1 /",
         b + "membrane setup is only compatible with ipb=1 or 2\n"},
        {"membrane with ipb 2 and the SES", single_ipb2, "&pb membraneopt=1 /",
         b + "membrane SAS and SES are only compatible with ipb=1\n"},
        {"membrane with focusing", single, "&pb membraneopt=1 /",
         b + "membrane setup is only compatible with nonfocussing FDPB\n"},
        {"membrane without the periodic boundary", single, "&pb membraneopt=1, nfocus=1 /",
         b + "membrane setup is only compatible with the periodic boundary\n"},
        {"smooth surface with ipb 1", single, "&pb sasopt=2 /",
         b + "the smooth density surface must be built with a level set funtion (ipb > 1)\n"},
        {"ion probe below the solvent probe with the SAS", single, "&pb sasopt=1, iprob=1.0 /",
         b + "ion probe cannot be smaller than solvent prob when the SAS is used (sasopt = 1)\n"},
        {"probe below the spacing with ipb 2", single_ipb2, "&pb space=1.5 /",
         b + "solvent probe cannot be smaller than grid spacing if ipb=2\n"},
        {"tiny probe", single, "&pb dprob=0.05 /",
         " SOLVIX Warning in pb_read(): setting grid spacing larger than solvent probe\n"
         "may cause numerical instability if ipb=1\n" +
             b +
             "solvent probe cannot be too small \n   for solvent excluded surface or density "
             "surface    0.050\n"},
        {"ipb 0", {1, 1, 10, 0, 0}, "", b + "ipb can only be larger than or equal to 1.\n"},
        {"interface method with salt",
         {1, 1, 10, 4, 0},
         "&pb istrng=10, bcopt=6, nfocus=1 /",
         " PB Info in pb_read(): ipb=4/5/6 cannot handle the salt solution\n"},
        {"interface method with a ligand mask",
         {1, 1, 10, 6, 0},
         "&pb ligandmask=':1', bcopt=2, nfocus=1 /",
         "IIM/AUG/ANAIIM doesn't work with ligandmask.\n"},
        {"dbfopt 2", single, "&pb dbfopt=2 /",
         " PB Info in pb_read(): only dbfopt = 0 or 1 are supported\n"
         " PB Info in pb_read(): dbfopt is replaced by eneopt\n"},
        {"eneopt 5", single, "&pb eneopt=5 /", b + "only eneopt= 1-4 are supported\n"},
        {"negative ionic strength", single, "&pb istrng=-150 /",
         "&pb: istrng = -150 must be at least 0 (line 1 of the group: \"&pb istrng=-150 /\")\n"},
        {"frcopt 6", single, "&pb frcopt=6 /", b + "only frcopt= 0-5 are supported\n"},
        {"dynamics eneopt 1 meets frcopt 2", library, "&pb eneopt=1 /",
         b + "combination of eneopt and frcopt is unsupported\n"},
        {"solvopt 7", single, "&pb solvopt=7 /",
         b + "solvopt=7 is no longer supported in 2017 and later release \n"},
        {"solvopt 6 for the linear equation", single, "&pb solvopt=6 /",
         b + "solvopt>5 cannot be used to solve linear PB equation\n"},
        {"solvopt 2 with bcopt 6", single, "&pb solvopt=2, bcopt=6 /",
         b + "bcopt=6 cannot be used with solvopt=2\n"},
        {"nonlinear with bcopt 10", single, "&pb npbopt=1, bcopt=10, eneopt=1, cutnb=8 /",
         b + "bcopt=10 can be used only with npbopt=0\n"},
        {"focusing with bcopt 10", single, "&pb bcopt=10, eneopt=1, cutnb=8 /",
         b + "bcopt=10 can be used only with nfocus=1\n"},
        {"solvopt 5 with bcopt 10", single,
         "&pb bcopt=10, nfocus=1, solvopt=5, eneopt=1, cutnb=8 /",
         b + "bcopt=10 can be used only with solvopt=1,2,3,4\n"},
        {"nonlinear solvopt 8", single, "&pb npbopt=1, solvopt=8, eneopt=1, cutnb=8 /",
         b + "unsupported solvopt (>6) for e nonlinear PB equation\n"},
        {"nonlinear forces without P3M", library, "&pb npbopt=1 /",
         bcopt7 +
             " PB Info in pb_read(): pure charge view method uses \n"
             " FD greens function for nonlinear PB equation\n" +
             b +
             "force computatoin is only supported for\n"
             " nonlinear PB equation with the new p3m method, eneopt = 4\n"},
        {"cutfd above cutres", single, "&pb cutfd=100 /",
         " PB Info in pb_read(): cutsa has been reset to be equal to cutfd\n" + b +
             "cutnb/cutfd must be <= cutres      0.0000    100.0000     99.9000\n" + b +
             "every cut-off must be <= cutres = 99.9 A; cutfd = 100, cutsa = 100\n"},
        {"cutsa above cutres", single, "&pb cutsa=1e30 /",
         b + "cutnb/cutfd must be <= cutres      0.0000      5.0000     99.9000\n" + b +
             "every cut-off must be <= cutres = 99.9 A; cutsa = 1e+30\n"},
        {"cutnb 0 with eneopt 1", single, "&pb eneopt=1 /",
         b + "cutnb=0 cannot be used with eneopt=1       0.0000     1     5\n"},
        {"cutnb 0 with eneopt 3", single, "&pb eneopt=3 /",
         b + "cutnb=0 cannot be used with eneopt=3,4      0.0000     3\n"},
        {"read-in dimensions with focusing", single, "&pb rxm=65, rym=65, rzm=65 /",
         b + "focus is invoked while attempting to read in grid parameters    65    65    65     "
             "2\n"},
        {"read-in origins with focusing", single, "&pb rgox=-16.5, rgoy=-16.5, rgoz=-16.5 /",
         b + "focus is invoked while attempting to read in grid parameters -16.500 -16.500 "
             "-16.500     2\n"},
        {"dimensions without origins", single, "&pb nfocus=1, rxm=65, rym=65, rzm=65 /",
         b + "both grid dimension and grid origins are required if read in\n"},
        {"origins without dimensions", single, "&pb nfocus=1, rgox=1, rgoy=1, rgoz=1 /",
         b + "both grid dimension and grid origins are required if read in\n"},
        {"ligand mask with forces", library, "&pb ligandmask=':1' /",
         bcopt7 + b + "Ligandmask is not compatible with frcopt /= 0.\n"},
        {"ligand mask with eneopt 2", single, "&pb ligandmask=':1' /",
         b + "Ligandmask is not compatible with eneopt == 2.\n"},
        {"ligand mask without focusing", single,
         "&pb ligandmask=':1', eneopt=1, cutnb=8, nfocus=1 /",
         b + "You cannot use ligandmask without focusing.\n"},
        // Values that size the per-level tables, select a method or divide.
        {"nfocus 3", single, "&pb nfocus=3 /", b + "nfocus = 3 is outside 1 to 2\n"},
        {"nfocus 0", single, "&pb nfocus=0 /",
         "&pb: nfocus = 0 must be at least 1 (line 1 of the group: \"&pb nfocus=0 /\")\n"},
        {"mpopt 3", single, "&pb mpopt=3 /",
         "&pb: mpopt = 3 must be between 0 and 1 (2 has no finite-difference force call) (line 1 "
         "of the group: \"&pb mpopt=3 /\")\n"},
        {"decompopt 0", single, "&pb decompopt=0 /",
         "&pb: decompopt = 0 must be between 1 and 3 (line 1 of the group: \"&pb decompopt=0 "
         "/\")\n"},
        {"sasopt 4", single, "&pb sasopt=4 /",
         "&pb: sasopt = 4 must be between 0 and 2 (3, the learned surface, is not built) (line 1 "
         "of the group: \"&pb sasopt=4 /\")\n"},
        {"npbgrid 0", single, "&pb npbgrid=0 /",
         "&pb: npbgrid = 0 must be at least 1 (line 1 of the group: \"&pb npbgrid=0 /\")\n"},
        {"pbtemp 0", single, "&pb pbtemp=0 /",
         "&pb: pbtemp = 0 must be above 0 and at most 100000 (line 1 of the group: \"&pb pbtemp=0 "
         "/\")\n"},
        {"epsin negative", single, "&pb epsin=-1 /",
         "&pb: epsin = -1 must be between 1 and 10000 (line 1 of the group: \"&pb epsin=-1 "
         "/\")\n"},
        {"epsout 0", single, "&pb epsout=0 /",
         "&pb: epsout = 0 must be between 1 and 10000 (line 1 of the group: \"&pb epsout=0 "
         "/\")\n"},
        {"space 0", single, "&pb space=0 /",
         "&pb: space = 0 must be at least 0.1 (a finer grid no longer changes the energies while "
         "its maps grow as 1/space^3) (line 1 of the group: \"&pb space=0 /\")\n"},
        {"ivalence 0", single, "&pb ivalence=0 /",
         "&pb: ivalence = 0 must be above 0 (line 1 of the group: \"&pb ivalence=0 /\")\n"},
        {"istrng not finite", single, "&pb istrng=nan /",
         "&pb: istrng = nan is not a finite number (line 1 of the group: \"&pb istrng=nan /\")\n"},
        {"cutfd infinite", single, "&pb cutfd=inf /",
         "&pb: cutfd = inf is not a finite number (line 1 of the group: \"&pb cutfd=inf /\")\n"},
        {"unknown key", single, "&pb bogus=1 /",
         "&pb: unknown key 'bogus' (line 1 of the group: \"&pb bogus=1 /\")\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.road, c.group);
        // A reading that wrongly returned would show -1, so a message printed without a stop fails
        // here.
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.log, c.log);
    }
}

// Ten pairs pass; every other pair of eneopt 1-4 and frcopt 0-5 is refused.
TEST(PbRead, EnergyAndForcePairs) {
    const std::string combination =
        " PB Bomb in pb_read(): combination of eneopt and frcopt is unsupported\n";
    // All 24 pairs are tried: two pass for eneopt 1, four for eneopt 2, and two each for eneopt 3
    // and 4.
    for (int e = 1; e <= 4; ++e)
        for (int f = 0; f <= 5; ++f) {
            SCOPED_TRACE("eneopt " + std::to_string(e) + " frcopt " + std::to_string(f));
            const bool allowed = (e == 1 && f <= 1) || (e == 2 && (f == 0 || (f >= 2 && f <= 4))) ||
                                 (e == 3 && (f == 0 || f == 2)) || (e == 4 && (f == 0 || f == 5));
            // cutnb=8 is needed because eneopt 1, 3 and 4 refuse cutnb=0, and that refusal has its
            // own message.
            const Outcome o = run(single, "&pb eneopt=" + std::to_string(e) +
                                              ", frcopt=" + std::to_string(f) + ", cutnb=8 /");
            if (allowed) {
                // The log is shown on failure but not compared, because pairs with frcopt 2 to 4
                // also write the bcopt line.
                EXPECT_EQ(o.status, -1) << o.log;
                EXPECT_EQ(eneopt, e);
                EXPECT_EQ(frcopt, f);
                // Forces 2 to 4 need 7; the others keep the default 5, including eneopt 1 with
                // frcopt 1, where only a bcopt of 6 is shown being reset to 4.
                EXPECT_EQ(bcopt, f >= 2 && f <= 4 ? 7 : 5);
            } else {
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.log, combination);
            }
        }
}

// One group spread over several lines, with reals, integers, quoted text and both spellings of a
// logical. The quoted mask contains a comma and a blank, which must not end the value.
TEST(PbRead, GroupSetsKeysOfEveryType) {
    const Outcome o =
        run(single, "&pb\n epsin = 2.0, maxsph = 200, nfocus = 2,\n"
                    " ligandmask = ':1-5, 7', radires = 'ALA', outlvlset = .true.,\n"
                    " outmlvlset = T, eneopt = 1, cutnb = 8, frcopt = 0, bench_opt = 4,\n"
                    " npbgrid = 5, ndosas = 3, prt_srfcrg = 2 /");
    // Fatal, because the settings below mean nothing if the reading stopped.
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(epsin, 2.0 * e0);
    EXPECT_EQ(sa::maxsph, 200);
    EXPECT_EQ(ligandmask.str(), ":1-5, 7");
    // str() gives the text without padding, while view() shows the whole fixed field of 256
    // characters.
    EXPECT_EQ(ligandmask.view().size(), 256u);
    // Three letters in a field of eight, filled up with blanks on the right. Code that compares
    // names has to allow for them.
    EXPECT_EQ(sa::radires.view(), "ALA     ");
    EXPECT_TRUE(outlvlset);
    EXPECT_TRUE(outmlvlset);
    EXPECT_EQ(density_surface::bench_opt, 4);
    EXPECT_EQ(pb_mdi.npbgrid, 5);
    // Set by ndosas = 3 in the group.
    EXPECT_EQ(pb_mdi.sas_counter, 3);
    EXPECT_EQ(prt_srfcrg, 2);
}

// Positions count from zero, so index 15 is the sixteenth key. Adding or removing a key shifts
// those behind it and changes the total, and both have to be updated here.
TEST(PbRead, GroupHoldsItsKeysInOrder) {
    Pb_reading_keys k;
    const option_group::Group g = pb_group(k);
    // Fatal, so that the indexed look-ups below cannot run past the end of a shorter list.
    ASSERT_EQ(g.bindings().size(), 103u);
    EXPECT_EQ(g.bindings().front().key, "epsin");
    EXPECT_EQ(g.bindings()[15].key, "space");
    EXPECT_EQ(g.bindings()[62].key, "ligandmask");
    EXPECT_EQ(g.bindings().back().key, "prt_srfcrg");
}

// A second reading starts again from the defaults: nothing of the first leaks into it.
TEST(PbRead, SecondReadingRestoresEveryDefault) {
    // Writes the whole group out as text and appends settings that are derived or counted outside
    // it. to_string keeps six decimals, enough to tell the default epslow (0.000001) from that of
    // epsin=4 (0.000002).
    auto snapshot = [] {
        Pb_reading_keys k;
        return option_group::write(pb_group(k)) + std::to_string(epslow) + std::to_string(ligand) +
               std::to_string(outphi) + std::to_string(scalerf) +
               std::to_string(pb_mdl.verbose_on) + std::to_string(pb_mdl.grid_due) +
               std::to_string(savxm[0]) + std::to_string(savgox[0]) + std::to_string(np::donpsa);
    };
    // The baseline is itself a fresh reading on the same road, so whatever earlier tests left in
    // the globals does not enter the comparison.
    ASSERT_EQ(run(single).status, -1);
    const std::string fresh = snapshot();
    // Moves keys of several types away from their defaults, along with derived state such as the
    // read-in grid, the salt and the map output.
    const Outcome first =
        run(single, "&pb epsin=4, istrng=100, npbverb=1, scalec=1, nfocus=1, rxm=9, rym=9, "
                    "rzm=9, rgox=1, rgoy=1, rgoz=1, xmax=1, ymax=1, zmax=1, cutnb=9, eneopt=1, "
                    "radires='GLY', maxarcdot=10, outlvlset=T, sprob=2.0, phiout=1 /");
    // The refusal comes after the group has been read, so the next reading also has to recover
    // from one that ended early.
    ASSERT_EQ(first.status, 1) << first.log; // a focusing region without focusing
    ASSERT_EQ(run(single).status, -1);
    // Equal text means that keys, grid tables and flags are all back where the baseline had them.
    EXPECT_EQ(snapshot(), fresh);
}

} // namespace
