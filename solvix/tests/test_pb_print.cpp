// The FDPB summary, written by hand from its formats, and the internal-error stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"
#include "solvix/pb_print.h"
#include "solvix/pb_read.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::run_options::mdi;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// pb_read on a single-point (imin 1) or dynamics road with `group`, then the 65^3 grid at -16.5.
void options(bool single_point, const std::string& group) {
    // These are globals that outlive a test, so every call sets them all again.
    mdi.imin = single_point ? 1 : 0;
    mdi.maxcyc = 1;
    mdi.igb = 10;
    mdi.ipb = 1;
    mdi.inp = 0;
    // Declared outside the if so that the input on unit 5 is still alive when pb_read runs below.
    std::unique_ptr<Unit_input> mdin;
    if (!group.empty())
        mdin = std::make_unique<Unit_input>(5, "title\n" + group + "\n");
    // Set only when a group was supplied; with an empty group pb_read runs without any &pb text.
    file_io_dat::mdin_pb = !group.empty();
    {
        // The inner scope ends this capture before print opens its own on the same unit. A status
        // of -1 means the call returned without stopping the program.
        Unit_capture log(6);
        ASSERT_EQ(exit_status_of([] { pb_read(); }), -1) << log.text();
    }
    file_io_dat::mdin_pb = false;
    // Set after pb_read, as pb_print reads the grid from these globals. The printed upper bound is
    // gox + h * (xm + 1) = -16.5 + 0.5 * 66 = 16.5.
    xm = ym = zm = 65;
    h = 0.5;
    gox = goy = goz = -16.5;
}

// Outcome of one pb_print call: status is -1 if it returned, otherwise the exit code, and lines
// holds its output without newlines.
struct Printed {
    int status;
    std::vector<std::string> lines;
};

// The text is collected after exit_status_of comes back, so whatever was written before a stop is
// kept too. Needs options to have run first, since pb_print takes only three values as arguments
// and the rest from globals.
Printed print(std::int32_t cap_kind, std::int32_t ipb, std::int32_t natom) {
    Unit_capture log(6);
    Printed p;
    p.status = exit_status_of([&] { pb_print(cap_kind, ipb, natom); });
    std::istringstream in(log.text());
    for (std::string l; std::getline(in, l);)
        p.lines.push_back(l);
    return p;
}

// Compares the whole summary in order, so an added, dropped or moved line fails. The entries
// @ionic and @kappa stand for two computed values that are compared by number instead of by text.
TEST(PbPrint, SinglePointSummaryLineByLine) {
    options(true, "&pb istrng=150 /");
    const Printed p = print(0, 1, 3);
    ASSERT_EQ(p.status, -1);
    const std::vector<std::string> want = {
        "",
        " ======== FDPB Summary ========",
        "",
        " Do FDPB every           1 steps",
        " Nonbonded Update",
        "   residue cutoff is set to   99.9000000000000",
        "   fdpb cutoff is set to    5.0000000000000",
        "   sas cutoff is set to    9.0000000000000",
        "   nonbonded cutoff is set to    0.0000000000000",
        " Grid Constants",
        "   Grid dimension      65      65      65",
        "   Grid spacing set to     0.500",
        "   Grid boundary",
        "       -16.500    16.500",
        "       -16.500    16.500",
        "       -16.500    16.500",
        "",
        " Dielectric Map",
        "   Use optimized cavity radii",
        "",
        "   Use probe-based SES definition",
        "     Compute SAS/SAR every           1 steps",
        "     Solvent probe radius   1.40000000000000",
        "     Surface dots per atom     400",
        "     Buried atom radii increment   0.79800000000000",
        "     Threshhold for exposed atom   0.08000000000000",
        "     Current SAS   0.00000000000000",
        "",
        " Boundary conditions",
        "   sum of grid charges as independent DH spheres",
        "",
        " Physical constants",
        "   Solute dielectric constant  :   1.00000000000000",
        "   Solvent dielectric constant :   80.0000000000000",
        "   Temperature (K)             :   300.000000000000",
        "@ionic",
        "@kappa",
        "",
        "FD Solver Option",
        "   Use Modified ICCG solver",
        "",
        " Iteration data",
        "   Maximum iterations  :         100",
        "   Convergence criteria:  1.000000000000000E-03",
    };
    // Stops on a different count, because the loop indexes both lists with the same i.
    ASSERT_EQ(p.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& got = p.lines[i];
        if (want[i] == "@ionic" || want[i] == "@kappa") {
            const std::string label = want[i] == "@ionic" ? "   Ionic strength (mM)         :"
                                                          : "   Debye-Huckel parameter (1/A):";
            // The value fills 19 columns: for 150 that is a blank, three digits, the point and 14
            // decimals.
            ASSERT_EQ(got.size(), label.size() + 19);
            EXPECT_EQ(got.substr(0, label.size()), label);
            // Parsing starts just past the label, so the 1 in (1/A) is not taken for the value.
            // The expected 0.12572 per angstrom corresponds to a screening length of about 7.95
            // angstrom at 150 mM, dielectric constant 80 and 300 K.
            const double v = std::atof(got.c_str() + label.size());
            if (want[i] == "@ionic")
                EXPECT_NEAR(v, 150.0, 1e-10);
            else
                EXPECT_NEAR(v, 0.12572, 1e-5);
            EXPECT_EQ(got.find('.', label.size()), got.size() - 15); // 14 decimals
        } else {
            EXPECT_EQ(got, want[i]);
        }
    }
}

// Each case runs pb_read on its own group, prints, and looks for given lines anywhere in the
// output. Entries must equal a whole line, so a longer line containing the text does not count.
TEST(PbPrint, CasesOfTheOptionalLines) {
    struct Case {
        const char* name;
        bool single_point;
        std::string group;
        std::int32_t cap_kind, ipb;
        std::vector<std::string> present, absent; // whole lines
        int status = -1;
    };
    // The ipb values 2 and 3 are passed to pb_print alone, while options leaves mdi.ipb at 1; the
    // surface line therefore follows the argument. No case sets status, so each one expects a
    // normal return.
    const Case cases[] = {
        {"bcopt 6 writes no boundary line",
         false,
         "&pb frcopt=0, bcopt=6 /",
         0,
         1,
         {" Boundary conditions", ""},
         {"   sum of grid charges as independent DH spheres"}},
        {"a cap with radiopt 7 prints the sphere line",
         true,
         "&pb radiopt=7 /",
         1,
         1,
         {"   A single spherical dielectric boundary is used"},
         {}},
        {"radiopt 0",
         true,
         "&pb radiopt=0 /",
         0,
         1,
         {"   Use cavity radii in the prmtop file"},
         {}},
        {"radiopt 2",
         true,
         "&pb radiopt=2 /",
         0,
         1,
         {"   Use Pymol radii definition for potential surface display"},
         {}},
        {"level-set surface",
         true,
         "",
         0,
         2,
         {"   Use level-set-based SES definition"},
         {"   Use probe-based SES definition"}},
        {"other ipb", true, "", 0, 3, {"   Use undocumented definition"}, {}},
        {"zero-potential boundary and CG",
         true,
         "&pb bcopt=1, solvopt=3, eneopt=2 /",
         0,
         1,
         {"   zero potential on boundary", "   Use CG solver"},
         {}},
        {"focus boundary and damped SOR",
         true,
         "&pb bcopt=0, solvopt=6, npbopt=1 /",
         0,
         1,
         {"   electrostatic focus boundary condition", "   Use Damped SOR solver"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.single_point, c.group);
        const Printed p = print(c.cap_kind, c.ipb, 0);
        EXPECT_EQ(p.status, c.status);
        for (const std::string& l : c.present)
            EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), l), p.lines.end()) << l;
        for (const std::string& l : c.absent)
            EXPECT_EQ(std::find(p.lines.begin(), p.lines.end(), l), p.lines.end()) << l;
    }
    // Boundary heading followed directly by the empty line of the constants block.
    options(false, "&pb frcopt=0, bcopt=6 /");
    const Printed p = print(0, 1, 0);
    const auto at = std::find(p.lines.begin(), p.lines.end(), " Boundary conditions");
    // Has to stop on failure, since the next lines dereference entries after at.
    ASSERT_NE(at, p.lines.end());
    EXPECT_EQ(*(at + 1), "");
    EXPECT_EQ(*(at + 2), " Physical constants");
}

// The same radiopt 7 is accepted in the table above with cap_kind 1; with cap_kind 0 it ends in
// exit code 1. The message must be the last line, so nothing is printed after it.
TEST(PbPrint, UnknownRadiusSetStops) {
    options(true, "&pb radiopt=7 /");
    const Printed p = print(0, 1, 0);
    EXPECT_EQ(p.status, 1);
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines.back(),
              " PB Bomb in pb_init(): Unknown radiopt for cavity radii           7");
}

TEST(PbPrint, DynamicRadiiRows) {
    options(true, "&pb sasopt=1, iprob=2.0 /");
    // These arrays are global and 1-based, and pb_print reads them for atoms 1 to natom, so they
    // must stay allocated until print returns.
    ASSERT_TRUE(sa::radi.allocate(2) && sa::radip3.allocate(2));
    sa::radi(1) = 1.5;
    sa::radi(2) = 1.2;
    // Only atom 2 gets a value; the row for atom 1 expects 0.0, the value its element has from
    // allocation.
    sa::radip3(2) = 2.25;
    const Printed p = print(0, 1, 2);
    // Released before the first assertion that can leave the test, so a failure does not leave
    // them allocated for later tests.
    sa::radi.release();
    sa::radip3.release();
    const auto at = std::find(p.lines.begin(), p.lines.end(),
                              "   The following dynamic PB radii are used at this step:");
    ASSERT_NE(at, p.lines.end());
    EXPECT_EQ(*(at + 1), ffmt::list_directed({1, 1.5, 0.0}));
    EXPECT_EQ(*(at + 2), ffmt::list_directed({2, 1.2, 2.25}));
    // With natom 2 there is no third row, and the blank line follows at once.
    EXPECT_EQ(*(at + 3), "");
}

// The message has to be written out before the stop, with the line number right-aligned, and the
// exit code is 1.
TEST(Croak, NamesThePlaceAndStops) {
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { croak("pb_p3m", 61); }), 1);
    EXPECT_EQ(log.text(), "Error at  pb_p3m , line     61\n");
}

} // namespace
