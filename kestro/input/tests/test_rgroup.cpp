// Atom group cards: the cases of the card reader on the dipeptide and on a 100-residue system
// built here, in every mode, with their report lines and stops.
#include "kestro/input/rgroup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "kestro/input/tests/topology_setup.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

// A system of 100 residues: residue 4 is ALA (N, CA, CB, C of types N, CT, CT, C), the others GLY
// (N, CA, C).
struct Built_system {
    // First atom of each residue, 1-based, with one closing entry past the last residue.
    std::vector<std::int32_t> pointers;
    std::vector<Word4> labels, names, types, tree;
    // The result refers to this object's vectors, so the system has to outlive its use.
    Group_topology top() const {
        return {static_cast<std::int32_t>(names.size()),
                static_cast<std::int32_t>(labels.size()),
                pointers,
                labels,
                names,
                types,
                tree};
    }
};

Built_system hundred_residues() {
    Built_system s;
    for (int r = 1; r <= 100; ++r) {
        // Taken before the residue's atoms are added, so it is the 1-based number of its first
        // atom: 1, 4, 7, 10, then 14 because residue 4 has four atoms.
        s.pointers.push_back(static_cast<std::int32_t>(s.names.size()) + 1);
        const bool ala = r == 4;
        s.labels.emplace_back(ala ? "ALA" : "GLY");
        const std::vector<std::pair<const char*, const char*>> atoms =
            ala ? std::vector<std::pair<const char*, const char*>>{{"N", "N"},
                                                                   {"CA", "CT"},
                                                                   {"CB", "CT"},
                                                                   {"C", "C"}}
                : std::vector<std::pair<const char*, const char*>>{
                      {"N", "N"}, {"CA", "CT"}, {"C", "C"}};
        for (const auto& [name, type] : atoms) {
            s.names.emplace_back(name);
            s.types.emplace_back(type);
            s.tree.emplace_back("M");
        }
    }
    // The closing entry lets the end of residue 100 be found like any other, as the next pointer
    // minus one. With 99 * 3 + 4 = 301 atoms it is 302.
    s.pointers.push_back(static_cast<std::int32_t>(s.names.size()) + 1);
    return s;
}

// Result of one run of the card reader. The vectors own the storage that the tables refer to, so
// the tests read the arrays from the vectors and only the counts from tables.
struct Read {
    int status = -1;
    std::string log;
    Group_tables tables;
    // The meaning of igroup depends on the mode: a group number per atom in the plain and belly
    // cases, but a packed list of selected atom numbers when weights are read.
    std::vector<std::int32_t> igroup, jgroup, indx, irespw;
    std::vector<double> weight;
};

// Runs rgroup on the card text as unit 5 with unit 6 captured. A status of -1 means that it
// returned normally; a stop gives its exit status, 1 in the tests here.
Read read_cards(const Group_topology& top, const std::string& cards, Group_modes modes) {
    Read r;
    // The -7 marks entries that rgroup never set, which cannot be mistaken for group 0 or for a
    // real group number.
    r.igroup.assign(static_cast<std::size_t>(top.natom), -7);
    r.weight.assign(static_cast<std::size_t>(top.natom), -7.0);
    r.jgroup.assign(static_cast<std::size_t>(top.natom), 0);
    r.indx.assign(static_cast<std::size_t>(top.nres), 0);
    r.irespw.assign(static_cast<std::size_t>(top.nres), 0);
    // The tables are attached only after the vectors have their final size, since a later
    // reallocation would leave them pointing at freed storage.
    r.tables.igroup = r.igroup;
    r.tables.weight = r.weight;
    r.tables.jgroup = r.jgroup;
    r.tables.indx = r.indx;
    r.tables.irespw = r.irespw;
    kestro::testing::Unit_input in(5, cards);
    kestro::testing::Unit_capture log(6);
    modes.in_unit = 5;
    r.status = kestro::testing::exit_status_of([&] { rgroup(top, modes, r.tables); });
    r.log = log.text();
    // Returning the local moves or elides it, which keeps the vector buffers in place; a copy
    // would have tables still referring to the source's buffers.
    return r;
}

// Atoms (1-based) whose entry is g.
std::vector<int> atoms_in(const std::vector<std::int32_t>& groups, int g) {
    std::vector<int> a;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i] == g)
            a.push_back(static_cast<int>(i) + 1);
    return a;
}

// Both ends are included, and a last below first gives an empty list.
std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// In this mode atoms that no card names are collected in one more group at the end.
Group_modes plain() {
    return {};
}
// In belly mode atoms that no card names keep group 0 and no further group is added.
Group_modes belly() {
    Group_modes m;
    m.belly = true;
    return m;
}

// Writes n identical specification cards and deliberately no SEARCH card after them.
std::string spec_cards(int n) {
    std::string s;
    for (int k = 0; k < n; ++k)
        s += "CA * * *\n";
    return s;
}

// Shared by the tests and const, so no case can change the system for the next one.
const Built_system big = hundred_residues();
// Residues 1-3 hold atoms 1-9, residue 4 atoms 10-13 (CA 11, CB 12), residue 5 atoms 14-16.

struct Card_case {
    const char* name;
    std::string cards;
    Group_modes modes;
    // Expected count after the read, including the group that plain mode adds for the remaining
    // atoms.
    int ngroups;
    // Checks special to the case; it runs only once the read is known to have returned normally.
    std::function<void(const Read&)> check;
};

// A group is a title line, its cards and END; one more END in place of a title closes the input.
// That is why most card texts finish with two END lines.
const Card_case card_cases[] = {
    {"only an END title", "END\n", plain(), 1,
     [](const Read& r) { EXPECT_EQ(atoms_in(r.igroup, 1).size(), big.names.size()); }},
    {"only an END title, belly", "END\n", belly(), 0,
     [](const Read& r) { EXPECT_EQ(atoms_in(r.igroup, 0).size(), big.names.size()); }},
    {"RES 1 10 and the rest", "first ten\nRES 1 10\nEND\nEND\n", plain(), 2,
     [](const Read& r) {
         // Residues 1 to 10 are nine GLY of three atoms and one ALA of four, 31 atoms in all; the
         // other 270 form group 2.
         EXPECT_EQ(atoms_in(r.igroup, 1), range(1, 31));
         EXPECT_EQ(atoms_in(r.igroup, 2).size(), big.names.size() - 31);
         EXPECT_NE(r.log.find(" GRP    1 RES    1 TO    10\n"), std::string::npos) << r.log;
     }},
    {"RES -1 5 one group per residue", "each\nRES -1 5\nEND\nEND\n", plain(), 6,
     [](const Read& r) {
         // The negative first number makes each residue from 1 to 5 a group of its own. They cover
         // 16 atoms, and the remaining 285 become group 6.
         EXPECT_EQ(atoms_in(r.igroup, 1), range(1, 3));
         EXPECT_EQ(atoms_in(r.igroup, 4), range(10, 13));
         EXPECT_EQ(atoms_in(r.igroup, 5), range(14, 16));
         EXPECT_EQ(atoms_in(r.igroup, 6).size(), big.names.size() - 16);
         EXPECT_NE(r.log.find("      GROUP    4   CONSISTS OF RESIDUE    4\n\n"), std::string::npos)
             << r.log;
     }},
    {"FIND CA, SEARCH, RES 1 3", "alpha carbons\nFIND\nCA * * *\nSEARCH\nRES 1 3\nEND\nEND\n",
     belly(), 1,
     [](const Read& r) {
         // The range covers atoms 1 to 9, but only those that match the specification are kept:
         // one CA in each of three residues.
         EXPECT_EQ(atoms_in(r.igroup, 1), (std::vector<int>{2, 5, 8}));
         EXPECT_NE(r.log.find("      GRAPH NAME  = CA    SYMBOL  = *     TREE SYMBOL  = *     "
                              "RESIDUE TYPE  = *   \n\n"),
                   std::string::npos)
             << r.log;
         EXPECT_EQ(propf.nspec, 1);
     }},
    {"ATOM 5 0 and ATOM 7 3", "atoms\nATOM 5 0\nATOM 7 3\nEND\nEND\n", belly(), 1,
     [](const Read& r) {
         // An end of 0 selects the start atom alone, while an end below the start, as in 7 to 3,
         // selects nothing.
         EXPECT_EQ(atoms_in(r.igroup, 1), (std::vector<int>{5}));
         EXPECT_NE(r.log.find("                                       5  TO    5\n"),
                   std::string::npos)
             << r.log;
     }},
    {"problems lines", "bad\nRES 1 2 -3 4\nATOM -1 3\nRES 200 300\nATOM 400 0\nEND\nEND\n", belly(),
     1,
     [](const Read& r) {
         EXPECT_EQ(atoms_in(r.igroup, 1), range(1, 6)); // the range before the faulty one stays
         const std::string zeros = "    0    0    0    0    0    0    0    0    0    0";
         // The message repeats the card as 14 numbers, the four given and ten zeros for the fields
         // left blank. None of the faulty cards stops the read.
         EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPRES     1    2   -3    4" + zeros +
                              "*******\n\n"),
                   std::string::npos)
             << r.log;
         EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPATOM   -1    3    0    0"),
                   std::string::npos);
         EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPRES   200  300    0"),
                   std::string::npos);
         EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPATOM  400    0    0"),
                   std::string::npos);
     }},
    {"100 specifications without an end card",
     "spec\nFIND\n" + spec_cards(100) + "RES 1 3\nEND\nEND\n", belly(), 1,
     [](const Read& r) {
         // The hundredth specification closes the list without SEARCH, so the next card is already
         // taken as a range, filtered by CA.
         EXPECT_EQ(propf.nspec, 100);
         EXPECT_EQ(atoms_in(r.igroup, 1), (std::vector<int>{2, 5, 8}));
     }},
    {"NFIND switches the filter off",
     "spec\nFIND\nCA * * *\nSEARCH\nRES 1 1\nNFIND\nRES 2 2\nEND\nEND\n", belly(), 1,
     [](const Read& r) {
         // Residue 1 gives only its CA, atom 2; after NFIND residue 2 is taken whole, atoms 4 to
         // 6.
         EXPECT_EQ(atoms_in(r.igroup, 1), (std::vector<int>{2, 4, 5, 6}));
     }},
    {"a group without ranges does not count", "empty\nEND\nsecond\nRES 2 2\nEND\nEND\n", belly(), 1,
     [](const Read& r) { EXPECT_EQ(atoms_in(r.igroup, 1), range(4, 6)); }},
};

class Cards : public ::testing::TestWithParam<Card_case> {};

TEST_P(Cards, Case) {
    const Card_case& c = GetParam();
    // The specifications are kept in a global, so those of an earlier case have to be cleared
    // before nspec is checked.
    propf = {};
    const Read r = read_cards(big.top(), c.cards, c.modes);
    // A fatal assertion, so the checks below never look at the results of a read that stopped.
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(r.tables.ngroups, c.ngroups) << r.log;
    EXPECT_NE(r.log.find("    ----- END OF GROUP READ -----\n"), std::string::npos);
    c.check(r);
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: "RES -1 5" turns into "RES__1_5". Names that differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Table, Cards, ::testing::ValuesIn(card_cases), [](const auto& info) {
    std::string n;
    // The cast is needed because isalnum is undefined for negative char values other than EOF.
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(CardsDecomposition, BackboneAndSideChainGroupsOfAnAlaResidue) {
    Group_modes m;
    m.idecomp = 1;
    const Read r = read_cards(big.top(), "END\n", m);
    ASSERT_EQ(r.status, -1) << r.log;
    // A backbone atom gets its residue number plus 100 in this 100-residue system, a side chain
    // atom the bare residue number. CA and CB share the type CT, so the type alone cannot tell
    // them apart.
    EXPECT_EQ(r.jgroup[11 - 1], 104); // CA, type CT of an amino acid: backbone
    EXPECT_EQ(r.jgroup[12 - 1], 4);   // CB
    EXPECT_EQ(r.jgroup[10 - 1], 104); // N
    // GLY is an amino acid too; its CA of type CT is backbone.
    EXPECT_EQ(r.jgroup[2 - 1], 101);
    EXPECT_EQ(atoms_in(r.igroup, 1).size(), big.names.size());
    // The report line shows the atom, its residue, its jgroup entry and its igroup entry.
    EXPECT_NE(r.log.find("Atom    11 (    4) :   104    1\n"), std::string::npos) << r.log;
}

TEST(CardsDecomposition, ReceptorAndLigandRangesWithPairTables) {
    Group_modes m;
    m.idecomp = 3;
    // Builds one card with 20 single-residue ranges, "10 10" up to "29 29", to show that a long
    // card is read to its end.
    std::string all20 = "RRES";
    for (int k = 0; k < 20; ++k)
        all20 += " " + std::to_string(k + 10) + " " + std::to_string(k + 10);
    // Residue 4 named again keeps its pair index.
    const Read r = read_cards(
        big.top(), "d\nRRES 4 4\nLRES 5 0\nATOM 1 2\n" + all20 + "\nRRES 4 4\nEND\nEND\n", m);
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(r.jgroup[11 - 1], 104);
    EXPECT_EQ(r.jgroup[12 - 1], 4);
    // Ligand residues carry a negative sign, so backbone atoms of residue 5 hold -(100 + 5).
    EXPECT_EQ(r.jgroup[14 - 1], -105); // residue 5 alone: an end below 1 takes the start
    EXPECT_EQ(r.jgroup[15 - 1], -105);
    // Residues 4 and 5 and the twenty from 10 to 29 make 22; the second RRES 4 4 adds nothing.
    EXPECT_EQ(r.tables.npairs, 22);
    // The two tables are inverses: indx leads from a residue to its pair index, irespw from a pair
    // index back to the residue. Indices follow the order of the cards, so the last one, 22,
    // belongs to residue 29.
    EXPECT_EQ(r.indx[4 - 1], 1);
    EXPECT_EQ(r.indx[5 - 1], 2);
    EXPECT_EQ(r.irespw[1 - 1], 4);
    EXPECT_EQ(r.irespw[22 - 1], 29);
    EXPECT_EQ(r.tables.ngroups, 1); // the card with 20 ranges leaves the count alone
    // Atoms 1 and 2 exist, yet the ATOM card is reported as a problem in this mode, and the cards
    // after it are still read.
    EXPECT_NE(r.log.find("      ***PROBLEMS WITH GROUPATOM    1    2"), std::string::npos);
}

TEST(CardsWeights, RestrainedResiduesOfTheDipeptide) {
    kestro::testing::reset_topology_state();
    ASSERT_EQ(
        kestro::testing::load_topology(std::string(KESTRO_TEST_DATA) + "/ala2_gas/system.top"), 0);
    namespace mm = memory_module;
    // Views a whole module array without copying it, so the topology must stay loaded until the
    // cards have been read.
    auto whole = [](auto& v) { return std::span(v.data(), static_cast<std::size_t>(v.size())); };
    const Group_topology top{mm::memory.natom,
                             mm::memory.nres,
                             whole(mm::residue_pointer),
                             whole(mm::residue_label),
                             whole(mm::atom_name),
                             whole(mm::velmo_atom_type),
                             whole(mm::tree_chain_classification)};
    Group_modes m;
    m.weight = true;
    // With weights on, each title is followed by a line with the group's weight, before its range
    // cards.
    const Read r =
        read_cards(top, "restrained\n5.0\nRES 1 2\nEND\nfree\n1.5\nATOM 20 22\nEND\nEND\n", m);
    // Released after the last use of top but before the assertion, which would otherwise leave the
    // topology loaded when it fails.
    kestro::testing::release_topology();
    ASSERT_EQ(r.status, -1) << r.log;
    // Residues 1 and 2 hold 16 atoms, and atoms 20 to 22 add three.
    EXPECT_EQ(r.tables.nselected, 19);
    EXPECT_EQ(std::vector<int>(r.igroup.begin(), r.igroup.begin() + 19), [] {
        std::vector<int> v = range(1, 16);
        for (int a : {20, 21, 22})
            v.push_back(a);
        return v;
    }());
    // Weights run parallel to the packed atom list, not to atom numbers: entry 16 is the first
    // atom of the second group, atom 20.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(r.weight[k], 5.0);
    EXPECT_EQ(r.weight[16], 1.5);
    EXPECT_NE(r.log.find("\n     GROUP    1 HAS HARMONIC CONSTRAINTS     5.00000\n"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("    ----- READING GROUP     2; TITLE:\n free"), std::string::npos);
    EXPECT_NE(r.log.find("      Number of atoms in this group  =    16\n"), std::string::npos);
}

TEST(CardsStops, TargetedMdWithTwoGroupsAndAMissingEndTitle) {
    Group_modes t;
    t.targeted = true;
    const Read two = read_cards(big.top(), "a\nRES 1 1\nEND\nb\nRES 2 2\nEND\nEND\n", t);
    // A second group is a fatal stop in this mode, even though both groups are well formed.
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.log.find("ERROR IN TARGETED MD GROUP INPUT (ITGTMD=1)\nONLY 1 GROUP ALLOWED\n"),
              std::string::npos)
        << two.log;
    const Read one = read_cards(big.top(), "a\nRES 1 2\nEND\nEND\n", t);
    EXPECT_EQ(one.status, -1);
    // Residues 1 and 2 of the built system, three atoms each.
    EXPECT_EQ(one.tables.nselected, 6);
}

// Input that ends inside the cards names the file and the option that asked for them, wherever
// it ends: before any card, after a group, inside a group, inside specifications or weights.
TEST(CardsStops, InputEndingInsideTheCardsNamesFileAndOption) {
    Group_modes belly = plain();
    // This text is repeated in the error message, so that it names the option that made the cards
    // necessary; the last case leaves it unset and gets "the atom groups".
    belly.asked_by = "ibelly = 1 (bellymask is blank)";
    Group_modes weighted = plain();
    weighted.weight = true;
    weighted.asked_by = "ntr = 1 (restraintmask is blank)";
    struct Case {
        const char* name;
        const char* cards;
        Group_modes modes;
        const char* asked_by;
    };
    const Case cases[] = {
        {"no cards at all", "", belly, "ibelly = 1 (bellymask is blank)"},
        {"no closing END", "a\nRES 1 1\nEND\n", belly, "ibelly = 1 (bellymask is blank)"},
        {"inside a group", "a\nRES 1 1\n", belly, "ibelly = 1 (bellymask is blank)"},
        {"inside the specifications", "a\nFIND\nCA * * *\n", belly,
         "ibelly = 1 (bellymask is blank)"},
        {"before a weight", "a\n", weighted, "ntr = 1 (restraintmask is blank)"},
        {"no caller named", "a\n", plain(), "the atom groups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_cards(big.top(), c.cards, c.modes);
        EXPECT_EQ(r.status, 1);
        // The file name comes before this part and is left out of the comparison. Since the log
        // has to end with the text, nothing may be printed after it.
        const std::string tail = "' ends before the END of the group cards of " +
                                 std::string(c.asked_by) +
                                 "\n        (each group: a title line, RES or ATOM range cards and "
                                 "END; one more END closes the cards)\n";
        EXPECT_TRUE(r.log.ends_with(tail)) << r.log;
        EXPECT_NE(r.log.find("\n Error: the input file '"), std::string::npos) << r.log;
    }
}

TEST(FindResidue, ByPointerAndBelowTheFirstAtom) {
    const Built_system s = big;
    EXPECT_EQ(findrs(1, 100, s.pointers), 1);
    // Residue 4 starts at atom 10 and residue 5 at atom 14, so atom 11 lies in residue 4.
    EXPECT_EQ(findrs(11, 100, s.pointers), 4);
    EXPECT_EQ(findrs(static_cast<int>(s.names.size()), 100, s.pointers), 100);
    // A number beyond the last atom is given the last residue and is not an error, whereas atom 0
    // below lies before the first pointer and stops the run.
    EXPECT_EQ(findrs(99999, 100, s.pointers), 100);
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { findrs(0, 100, s.pointers); }), 1);
    EXPECT_EQ(log.text(), "\n  PROBLEMS FINDING RESIDUE OF ATOM     0\n");
}

} // namespace
