// The closing phase of the second option pass on the option-file road: restraints, belly,
// no-SHAKE and wrap selections from masks and from group cards, the implicit-solvent belly order
// and the constraint lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/input/atom_groups.h"
#include "kestro/input/tests/file_road.h"
#include "kestro/output/decomp.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
using run_options::mdi;
using run_options::mdr;

// The prefix ends in a comma so that a test can add its own keys straight after it. mdin puts one
// more comma behind the options, so a run on the bare prefix reads two commas in a row, an empty
// item that sets nothing.
const std::string gas = "imin=1, maxcyc=1, igb=6, cut=99.0, ";

// Builds the input text: a title line, the &cntrl group, its closing slash, then the group cards.
// The cards have to follow the slash because they are read after the options.
std::string mdin(const std::string& options, const std::string& cards = "") {
    return "groups\n &cntrl\n " + options + ",\n /\n" + cards;
}

// Copies elements 1 to n, since the view counts from one while the vector counts from zero; n must
// not exceed the view's length.
std::vector<int> first(const mm::Int_view& v, int n) {
    std::vector<int> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(v(i));
    return out;
}

// Both ends are included, so range(1, 16) holds 16 numbers, the shape first() returns for a list
// of 16 atoms.
std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

class Groups : public kestro::testing::File_road {
protected:
    // Hands the reference coordinates over as a -ref argument. The name may be a data file's path
    // or a file the test wrote itself, such as shifted.crd.
    kestro::testing::Road_run run_ref(const std::string& text, const std::string& ref) {
        return run(text, "ala2_gas", {}, {}, {"-ref", ref});
    }
};

// The mask run takes its weight from restraint_wt, the card run from the number on the card. The
// card run therefore sets restraint_wt to 2.0 and the card to 5.0: finding 5.0 on each atom shows
// that the card's weight wins.
TEST_F(Groups, RestraintsByMaskAndByCardsGiveTheSameLists) {
    const std::string ref = kestro::testing::data_file("ala2_gas", "system.crd");
    const auto by_mask = run_ref(mdin(gas + "ntr=1, restraintmask=':1-2', restraint_wt=5.0"), ref);
    // The runs that get through here report -1, and the refused one reports 1.
    ASSERT_EQ(by_mask.status, -1) << by_mask.log;
    EXPECT_EQ(mm::memory.natrest, 16);
    EXPECT_EQ(mdi.nrc, 16);
    EXPECT_EQ(first(mm::restraint_group, 16), range(1, 16));
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(mm::group_weight(i), 5.0);
    // Matching the end of the log also checks that nothing is printed after the mask count.
    EXPECT_TRUE(by_mask.log.ends_with(
        "\n    LOADING THE CONSTRAINED ATOMS AS GROUPS\n\n     Mask :1-2 matches    16 atoms\n"))
        << by_mask.log;

    // The cards are a title, the weight, the residue range, one END that closes the group and one
    // that closes the list. Residues 1 and 2 have 6 and 10 atoms, hence the 16.
    const auto by_cards =
        run_ref(mdin(gas + "ntr=1, restraint_wt=2.0", "ends\n5.0\nRES 1 2\nEND\nEND\n"), ref);
    ASSERT_EQ(by_cards.status, -1) << by_cards.log;
    EXPECT_EQ(mm::memory.natrest, 16);
    EXPECT_EQ(mdi.nrc, 16);
    EXPECT_EQ(first(mm::restraint_group, 16), range(1, 16));
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(mm::group_weight(i), 5.0);
    EXPECT_NE(by_cards.log.find("     GROUP    1 HAS HARMONIC CONSTRAINTS     5.00000\n"),
              std::string::npos)
        << by_cards.log;
}

TEST_F(Groups, MaskFromTheReferenceMovesADistanceSelection) {
    // The reference: the input coordinates with atom 1 moved 50 A along x.
    std::ifstream in(kestro::testing::data_file("ala2_gas", "system.crd"));
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // The inner search finds the end of the first line, the outer one the end of the second, and
    // adding 1 gives the start of the third, where the coordinates begin.
    const std::size_t line3 = text.find('\n', text.find('\n') + 1) + 1;
    // The new x value is exactly 12 characters wide, like the field it replaces, so the columns
    // after it keep their places.
    text.replace(line3, 12, "  53.6438694");
    write("shifted.crd", text);
    const std::string options = gas + "ntr=1, restraintmask='@1 <@1.2', restraint_wt=1.0";
    // Both runs get the shifted file as reference. Without mask_from_ref the distance is measured
    // on the input coordinates, where atom 1 still has neighbours within 1.2 A.
    const auto on_input = run_ref(mdin(options), "shifted.crd");
    ASSERT_EQ(on_input.status, -1) << on_input.log;
    // Saved now because the next run overwrites the shared count.
    const int near_input = mm::memory.natrest;
    const auto on_ref = run_ref(mdin(options + ", mask_from_ref=1"), "shifted.crd");
    ASSERT_EQ(on_ref.status, -1) << on_ref.log;
    EXPECT_GT(near_input, 1);         // atom 1 and its bonded carbon
    EXPECT_EQ(mm::memory.natrest, 1); // alone, 50 A from the rest
    EXPECT_EQ(mm::restraint_group(1), 1);
}

TEST_F(Groups, BellyByMaskAndByCardsFilterTheListsAlike) {
    const auto by_mask = run(mdin(gas + "ibelly=1, bellymask=':1'"));
    ASSERT_EQ(by_mask.status, -1) << by_mask.log;
    // The lists are taken before the second run replaces the global topology, so that the two
    // selections can be compared afterwards.
    const kestro::testing::Lists mask_lists = kestro::testing::bonded_lists();
    EXPECT_EQ(mm::memory.natbel, 6);
    const auto by_cards = run(mdin(gas + "ibelly=1", "moving\nRES 1 1\nEND\nEND\n"));
    ASSERT_EQ(by_cards.status, -1) << by_cards.log;
    EXPECT_EQ(kestro::testing::bonded_lists(), mask_lists);
    EXPECT_NE(by_cards.log.find("\n    LOADING THE BELLY ATOMS AS GROUPS\n\n"), std::string::npos);
    // Without a belly every atom moves.
    const auto none = run(mdin(gas));
    ASSERT_EQ(none.status, -1);
    for (int i = 1; i <= mm::memory.natom; ++i)
        EXPECT_EQ(mm::belly_group(i), 1);
    EXPECT_EQ(none.log.find("LOADING"), std::string::npos);
}

// The options ask for ntf=2, but a mask that matches atoms makes the pass lower it to 1, both in
// the log and in the stored option.
TEST_F(Groups, NoShakeMaskSetsNtfToOne) {
    const auto r = run(mdin(gas + "ntc=2, ntf=2, noshakemask=':1'"));
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_TRUE(r.log.ends_with("\nNoshake mask :1 matches     6 atoms\n   Setting ntf to 1\n"))
        << r.log;
    EXPECT_EQ(mdi.ntf, 1);
    EXPECT_GT(mdi.num_noshake, 0);
}

// Twelve atoms are two more than a printed row holds, so the expected listing has a full row of
// ten and a short one with 11 and 12.
TEST_F(Groups, WrapMaskOfTwelveAtoms) {
    const auto r =
        run(mdin("imin=1, maxcyc=1, cut=8.0, iwrap=2, iwrap_mask='@1-12'"), "ala2_water");
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_TRUE(r.log.ends_with("\nWrap mask @1-12 matches    12 atoms:\n"
                                "    1    2    3    4    5    6    7    8    9   10\n"
                                "   11   12\n"))
        << r.log;
    EXPECT_EQ(molecule::n_iwrap_mask_atoms, 12);
    EXPECT_EQ(molecule::iwrap_mask_atoms(12), 12);
    // iwrap 1 ignores the mask.
    const auto one =
        run(mdin("imin=1, maxcyc=1, cut=8.0, iwrap=1, iwrap_mask='@1-12'"), "ala2_water");
    ASSERT_EQ(one.status, -1) << one.log;
    EXPECT_EQ(molecule::n_iwrap_mask_atoms, 0);
}

// The mask picks atoms 1 to 10 and 15, 11 in all. A belly at the start would be atoms 1 to 11, so
// atom 15 lies beyond the count and is still marked as moving; the last line prints just that: 11,
// 15, 1. The count is already stored when the run stops.
TEST_F(Groups, ImplicitSolventBellyMustStartTheMolecule) {
    const auto r = run(mdin("imin=1, maxcyc=1, igb=1, cut=99.0, ibelly=1, bellymask='@1-10,15'"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.log.ends_with(" When igb>0, the moving part must be at the\n"
                                "    start of the molecule.  This does not seem\n"
                                "    to be the case here.\n"
                                " natbel,i,igroup(i) =           11          15           1\n"))
        << r.log;
    EXPECT_EQ(mm::memory.natbel, 11);
}

// Receptor and ligand residues from the cards, a range beyond the residues skipped, and the
// printed residue in the belly groups. Only ALA is an amino acid of the backbone table (by name
// and type): the caps are side chain throughout.
TEST_F(Groups, DecompositionCardsChooseTheResidues) {
    // The atom and residue counts are read when run calls this, not where it is defined, so the
    // tables fit the system in place at that moment. Releasing first clears tables left by an
    // earlier layout.
    const auto lay_out = [] {
        decomp::release_tables();
        decomp::setup_int_tables(mm::memory.natom, mm::memory.nres);
    };
    // RES names the residue to print, RRES the receptor and LRES the ligand. The system has 3
    // residues, so RRES 5 6 is reported and left out, and the count of 3 comes from residue 1 plus
    // residues 2 and 3.
    const std::string cards = "split\nRES 2 2\nRRES 1 1\nLRES 2 3\nRRES 5 6\nEND\nEND\n";
    const auto r = run(mdin(gas + "idecomp=3", cards), "ala2_gas", {}, lay_out);
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_NE(r.log.find("    LOADING THE DECOMP ATOMS AS GROUPS\n"), std::string::npos);
    EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPRRES    5    6    0"), std::string::npos)
        << r.log;
    EXPECT_EQ(mm::memory.ndecomp, 3);
    const int nres = mm::memory.nres;
    ASSERT_EQ(nres, 3);
    for (int res = 1; res <= nres; ++res) {
        EXPECT_EQ(decomp::indx(res), res);
        // A residue ends one atom before the next one starts; the last residue ends at the atom
        // count.
        const int last = res < nres ? mm::residue_pointer(res + 1) - 1 : mm::memory.natom;
        for (int a = mm::residue_pointer(res); a <= last; ++a) {
            const std::string name(mm::atom_name(a).trimmed());
            const std::string type(mm::velmo_atom_type(a).trimmed());
            const bool backbone =
                res == 2 && ((name == "N" && type == "N") || (name == "H" && type == "H") ||
                             (name == "CA" && type == "CT") || (name == "HA" && type == "H1") ||
                             (name == "C" && type == "C") || (name == "O" && type == "O"));
            // Backbone atoms are numbered after all the residues and ligand atoms carry a minus
            // sign. With 3 residues, a backbone atom of residue 2 gets -(3 + 2) = -5 and a
            // side-chain atom -2, while residue 1 gives 1 and residue 3 gives -3.
            const int code = backbone ? nres + res : res;
            EXPECT_EQ(decomp::jgroup(a), res == 1 ? code : -code) << name << " of " << res;
            EXPECT_EQ(mm::belly_group(a), res == 2 ? 1 : 0) << a;
        }
    }
    // The tables were laid out for this test's system, so they are given back before another test
    // sets up its own.
    decomp::release_tables();
}

TEST_F(Groups, TargetedStops) {
    const std::string ref = kestro::testing::data_file("ala2_gas", "system.crd");
    const auto tmd =
        run_ref(mdin(gas + "ntr=1, restraintmask=':1', itgtmd=1, tgtrmsmask=':1'"), ref);
    // With restraints the fit atoms are the restrained ones: only the RMS mask is evaluated.
    ASSERT_EQ(tmd.status, -1) << tmd.log;
    EXPECT_EQ(mm::memory.natrest, 6);
    EXPECT_EQ(mm::memory.natfit, 0);
    EXPECT_EQ(mm::memory.natrms, 6);
    // Without ntr=1 there are no restrained atoms to fit on, so the fit mask is evaluated too and
    // both counts are the 10 atoms of residue 2.
    const auto targeted = run_ref(mdin(gas + "itgtmd=1, tgtfitmask=':2', tgtrmsmask=':2'"), ref);
    ASSERT_EQ(targeted.status, -1) << targeted.log;
    EXPECT_EQ(mm::memory.natfit, 10);
    EXPECT_EQ(mm::memory.natrms, 10);
    EXPECT_NE(targeted.log.find("     Mask \":2\" matches    10 atoms\n"), std::string::npos)
        << targeted.log;
}

TEST(ConstraintLengths, EveryTypedBondGetsItsSquaredLength) {
    // Checked on a loaded system: every typed bond gets its squared length.
    kestro::testing::reset_topology_state();
    // This test has no fixture, so it resets, loads and releases the topology itself. The load
    // must come before the lengths are computed, because they are built from the bond types and
    // equilibrium lengths it brings in.
    ASSERT_EQ(kestro::testing::load_topology(kestro::testing::data_file("ala2_gas", "system.top")),
              0);
    atom_groups::constraint_bond_lengths();
    const auto& m = mm::memory;
    for (int b = 1; b <= m.nbonh; ++b) {
        // The bond's type number picks the equilibrium length; conp must then hold exactly its
        // square, not the length itself.
        const double r = parms::req(mm::bonds_inc_hydrogen_type(b));
        EXPECT_EQ(mm::conp(b), r * r);
    }
    kestro::testing::release_topology();
}

} // namespace
