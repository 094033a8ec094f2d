// The bond tables of adaptive QM/MM: the connection table in bond order, the breakable-bond
// file that takes bonds out of it from their quantum side, and the oxidation-number rules with
// their order of precedence; every refusal of both files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/tests/abfqmmm_peptide.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
using testing::exit_status_of;
using testing::Unit_capture;
// Runs the bond and oxidation set-up of adaptive QM/MM on a 15-atom peptide with water and
// compares both the resulting tables and the exact text written to unit 6. The code under test
// works on one global record, reached here as rec, so the fixture loads it before each test and
// clears it afterwards. A typical case writes a small rule file, stores its name in rec, starts
// the capture and then calls the routine. Cases expected to end the run go through exit_status_of,
// which hands back the status for comparison.
auto& rec = abfqmmm_module::abfqmmm_param;

class Abfqmmm_bond_tables : public ::testing::Test {
protected:
    // Loading also builds the connection table, so each test starts with all bonds in place and
    // none breakable.
    void SetUp() override { load(peptide()); }
    // The record is global and would otherwise carry lists and file names into the next test.
    void TearDown() override { rec = {}; }
    // Writes `text` as the named rule file of the scratch folder.
    static void write(const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the routine opens the file.
        std::ofstream(name) << text;
    }
    // As a member it is built before SetUp runs and outlives TearDown, so it is there for the
    // whole test body.
    testing::Scratch_folder folder{"abfqmmm"};
};

TEST_F(Abfqmmm_bond_tables, PartnersInBondOrderHeavyBondsFirst) {
    // Atom 1 has the heavy bond 1-3 and the hydrogen bond 1-2. Partner 3 comes first because bonds
    // without hydrogen are entered first, even though load passes the hydrogen lists ahead of
    // them.
    EXPECT_EQ(partners(1), (Ints{3, 2}));
    EXPECT_EQ(partners(3), (Ints{1, 5, 6, 4}));
    EXPECT_EQ(partners(6), (Ints{3, 7, 8}));
    EXPECT_EQ(partners(13), (Ints{14, 15}));
    EXPECT_EQ(partners(14), (Ints{13, 15}));
    // No rule file has been read yet, so the breakable table is empty.
    EXPECT_EQ(rec.ncut(3), 0);
    // The second index is the place in the partner list, counted from 1: the fourth partner of
    // atom 3 is atom 4.
    EXPECT_EQ(rec.connect(3, 4), 4);
    // Atom 1 has two partners, and the unused third place reads 0.
    EXPECT_EQ(rec.connect(1, 3), 0);

    // A bond listed twice gives the partner twice.
    System s = peptide();
    s.heavy_bonds.push_back({1, 3});
    // Room for five is needed: with the repeated bond, atom 3 holds 1, 5, 6, 1 and 4, which the
    // default limit of 4 would refuse.
    load(s, 5);
    EXPECT_EQ(partners(1), (Ints{3, 3, 2}));
}

TEST_F(Abfqmmm_bond_tables, ConnectionTableRefusals) {
    struct Case {
        const char* name;
        int max_bonds;
        std::vector<Bond> extra;
        std::string out;
    };
    // Bond entries are coordinate offsets, 3 * (atom - 1). Atom 16 gives 45, past the last valid
    // entry 42 of atom 15, and atom 0 gives -3. With a limit of 3, atom 3 is the one that
    // overflows, having four partners.
    const Case cases[] = {
        {"more bonds than max_bonds_per_atom",
         3,
         {},
         "ERROR: atom 3 has more than max_bonds_per_atom = 3 bonded partners\n"},
        {"bond entry past the last atom",
         4,
         {{2, 16}},
         "ERROR: abfqmmm_connection_list: bond 9 without hydrogen names atom entry 45, outside "
         "the system\n"},
        {"negative bond entry",
         4,
         {{0, 2}},
         "ERROR: abfqmmm_connection_list: bond 9 without hydrogen names atom entry -3, outside "
         "the system\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System s = peptide();
        // Appended after the eight heavy bonds of the peptide, which is why the messages speak of
        // bond 9.
        s.heavy_bonds.insert(s.heavy_bonds.end(), c.extra.begin(), c.extra.end());
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { load(s, c.max_bonds); }), 1);
        EXPECT_EQ(log.text(), c.out);
    }
}

// Written ahead of the echoed rules in each successful case, even when a rule matches no atom.
const std::string echo_head = "\nBreakable bonds\nQM atom type/index  =>  MM atom type/index\n"
                              "------------------      ------------------\n";

// A cut bond leaves the connection list of the quantum side only, unless the rule is <=>, but it
// enters the breakable list of both atoms. For CA => C, atom 3 loses partner 6 and its list 1, 5,
// 6, 4 closes up to 1, 5, 4, while atom 6 still lists 3. The same rule also cuts 10-11 in the
// second residue, whereas 3 => 6 leaves that bond alone.
TEST_F(Abfqmmm_bond_tables, BreakableBonds) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::pair<std::int32_t, Ints>> connect, cut;
        std::string echo;
    };
    // The echo shows <=> as two lines, one for each direction, although each breakable list holds
    // the partner once. In the last case CAXY9 is kept as CAXY, which names no atom, so the rule
    // is echoed and nothing is cut.
    const Case cases[] = {
        {"=> cuts every matching pair from the quantum side only",
         "CA => C\n",
         {{3, {1, 5, 4}}, {6, {3, 7, 8}}, {10, {8}}, {11, {10, 12}}},
         {{3, {6}}, {6, {3}}, {10, {11}}, {11, {10}}},
         "        CA                       C\n"},
        {"<= names the quantum side on the right",
         "C <= CA\n",
         {{3, {1, 5, 4}}, {6, {3, 7, 8}}},
         {{3, {6}}, {6, {3}}},
         "        CA                       C\n"},
        {"<=> cuts both sides and records the pair once",
         "  CA <=> C\n",
         {{3, {1, 5, 4}}, {6, {7, 8}}, {10, {8}}, {11, {12}}},
         {{3, {6}}, {6, {3}}, {10, {11}}, {11, {10}}},
         "        CA                       C\n         C                      CA\n"},
        {"an atom-number rule cuts one bond",
         "3 => 6\n",
         {{3, {1, 5, 4}}, {6, {3, 7, 8}}, {10, {8, 11}}},
         {{3, {6}}, {6, {3}}, {10, {}}},
         "         3                       6\n"},
        {"comments anywhere, an unknown separator ignored",
         "! breakable bonds\n   # of the backbone\nCA -> C\n6 , => , 8\n# end\n",
         {{3, {1, 5, 6, 4}}, {6, {3, 7}}, {8, {6, 10, 9}}},
         {{6, {8}}, {8, {6}}},
         "         6                       8\n"},
        {"a name longer than its field keeps its first characters",
         "CAXY9 => CBZ\n",
         {{3, {1, 5, 6, 4}}},
         {{3, {}}},
         "      CAXY                     CBZ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case took bonds out of the connection table, so it has to be built again.
        load(peptide());
        write("cut.txt", c.file);
        // Must follow load, which resets the whole record and with it the file name.
        rec.cut_bond_list_file = "cut.txt";
        Unit_capture log(6);
        abfqmmm_module::abfqmmm_cut_bond_list();
        EXPECT_EQ(log.text(), echo_head + c.echo);
        for (const auto& [atom, list] : c.connect)
            EXPECT_EQ(partners(atom), list) << "connections of " << atom;
        // The true argument makes partners read the breakable table instead of the connections.
        for (const auto& [atom, list] : c.cut)
            EXPECT_EQ(partners(atom, true), list) << "breakable partners of " << atom;
    }
}

TEST_F(Abfqmmm_bond_tables, BreakableBondRefusals) {
    // The message repeats the offending line padded to 256 characters: a blank line gives 256
    // blanks, and the five characters of "CA =>" are followed by 251.
    const std::string line_of_blanks(256, ' ');
    struct Case {
        const char* name;
        std::string file_name;
        std::string file;
        int status;
        std::string out;
    };
    // A missing name gives just a warning and the expected status -1; the other cases are errors
    // with status 1. Atom numbers are checked on either side of the arrow, against the range 1 to
    // 15.
    const Case cases[] = {
        {"no file named", "", "", -1, "WARNING: cut_bond_list_file is not specified!\n\n"},
        {"missing file", "missing.txt", "", 1,
         "ERROR: cannot open cut_bond_list_file: missing.txt\n"},
        {"a blank line", "cut.txt", "CA => C\n\nN => CA\n", 1,
         "ERROR: wrong definition of cut bond: " + line_of_blanks + "\n"},
        {"two items", "cut.txt", "CA =>\n", 1,
         "ERROR: wrong definition of cut bond: CA =>" + std::string(251, ' ') + "\n"},
        {"atom number outside the system", "cut.txt", "3 => 16\n", 1,
         "ERROR: breakable bond atom 16 is not an atom of the system (1 to 15): 3 => 16\n"},
        {"atom number zero", "cut.txt", "0 <= 4\n", 1,
         "ERROR: breakable bond atom 0 is not an atom of the system (1 to 15): 0 <= 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(peptide());
        // An empty text means that no file is created, which is what the missing-file case needs.
        if (!c.file.empty())
            write(c.file_name, c.file);
        rec.cut_bond_list_file = c.file_name;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { abfqmmm_module::abfqmmm_cut_bond_list(); }), c.status);
        EXPECT_EQ(log.text(), c.out);
        // Connections must be untouched after a refusal. In the blank-line case the valid rule CA
        // => C comes first, yet atom 3 still has partner 6, so rules are not applied before a
        // later bad line is found.
        EXPECT_EQ(partners(3), (Ints{1, 5, 6, 4}));
    }
}

Ints oxidation_numbers() {
    return contents(rec.oxidation_number);
}

const std::string ox_head =
    "\nOxidation numbers\nResidue type/id      Atom type/id       Ox. number \n"
    "---------------      ------------      ------------\n";

// C* matches the names starting with C, which are atoms 3, 5, 6, 10 and 11. The rule for CA in ALA
// then puts atom 3 back to 0, leaving four atoms at -1 and the total at -4.
TEST_F(Abfqmmm_bond_tables, OxidationPrefixRuleAndResidueException) {
    write("ox.txt", "all C* -1\nALA CA 0\n");
    rec.oxidation_number_list_file = "ox.txt";
    Unit_capture log(6);
    abfqmmm_module::abfqmmm_oxidation_number_list();
    EXPECT_EQ(oxidation_numbers(), (Ints{0, 0, 0, 0, -1, -1, 0, 0, 0, -1, -1, 0, 0, 0, 0}));
    EXPECT_EQ(log.text(), ox_head +
                              "       all               C*                  -1\n"
                              "       ALA               CA                   0\n"
                              "Total charge of system according to oxidation numbers:   -4\n");
}

// The narrower rule wins, not the last one. Atom 6 fits all C*, ALA C*, 1 C* and atom 6, and takes
// -5 from the atom rule. Atom 5 takes -4 from 1 C* although all CB gives its exact name. Atom 7
// keeps -2 from all O despite the later all O*, and H1 takes 8 from the longer prefix H1*. The two
// rules with a lone * have no effect: no atom ends with 6.
TEST_F(Abfqmmm_bond_tables, OxidationOrderOfPrecedence) {
    write("ox.txt", "# precedence\n"
                    "all C* -1\n"
                    "all CB -2\n"
                    "ALA C* -3\n"
                    "1 C* -4\n"
                    "atom 6 -5\n"
                    "GLY CA 2\n"
                    "2 C 3\n"
                    "  all O -2\n"
                    "all O* 9\n"
                    "all N* 4\n"
                    "all N 5\n"
                    "all H* 1\n"
                    "all H1* 8\n"
                    "all * 6\n"
                    "WAT * 6\n"
                    "! done\n");
    rec.oxidation_number_list_file = "ox.txt";
    Unit_capture log(6);
    abfqmmm_module::abfqmmm_oxidation_number_list();
    //                              N  H  CA HA  CB  C   O  N  H CA C   O   O H1 H2
    EXPECT_EQ(oxidation_numbers(), (Ints{5, 1, -4, 1, -4, -5, -2, 5, 1, 2, 3, -2, -2, 8, 1}));
    const std::string text = log.text();
    // Spot checks of the echo: a residue number appears in the residue column, and an atom rule
    // shows the word atom with the number in the next column. The total 8 is the sum of the
    // fifteen values above.
    EXPECT_NE(text.find("         1               C*                  -4\n"), std::string::npos);
    EXPECT_NE(text.find("      atom                  6                -5\n"), std::string::npos);
    EXPECT_NE(text.find("Total charge of system according to oxidation numbers:    8\n"),
              std::string::npos);
}

TEST_F(Abfqmmm_bond_tables, OxidationRefusals) {
    const std::string cannot = "ERROR: oxidation number cannot be identified from this line:\n";
    struct Case {
        const char* name;
        std::string file_name;
        std::string file;
        int status;
        std::string out;
    };
    // The last number in the cannot-be-identified messages is the read status: 0 when the line was
    // read but its content refused, -1 when items ran out, 1 when the value was not a number. An
    // oxidation number that could not be read shows as 0. A repeated rule is refused even with
    // another rule between the two and a different value, as with ALA C*.
    const Case cases[] = {
        {"missing file", "missing.txt", "", 1,
         "ERROR: cannot open oxidation_number_list_file: missing.txt\n"},
        {"residue number past the last residue", "ox.txt", "4 CA 1\n", 1,
         cannot + "    resid, atomtype, oxnum, ios: 4 CA 1 0\n4 CA 1\n"},
        {"negative residue number", "ox.txt", "-1 CA 1\n", 1,
         cannot + "    resid, atomtype, oxnum, ios: -1 CA 1 0\n-1 CA 1\n"},
        {"atom rule without the word atom", "ox.txt", "ALA 5 1\n", 1,
         cannot + "    resname, atomid, oxnum, ios: ALA 5 1 0\nALA 5 1\n"},
        {"atom number past the last atom", "ox.txt", "atom 16 1\n", 1,
         cannot + "    resname, atomid, oxnum, ios: atom 16 1 0\natom 16 1\n"},
        {"two items", "ox.txt", "ALA CA\n", 1,
         cannot + "ALA CA\n    resname, atomtype, oxnum, ios: ALA CA 0 -1\n"},
        {"oxidation number not a number", "ox.txt", "ALA CA x\n", 1,
         cannot + "ALA CA x\n    resname, atomtype, oxnum, ios: ALA CA 0 1\n"},
        {"a blank line", "ox.txt", "all C* -1\n\n", 1,
         cannot + "\n    resname, atomtype, oxnum, ios:   0 -1\n"},
        {"residue number and name twice", "ox.txt", "1 CA 1\n1 CA 2\n", 1,
         "ERROR: oxidation number of atomtype CA in residue 1 is defined more than once!\n"},
        {"atom twice", "ox.txt", "atom 3 1\natom 3 1\n", 1,
         "ERROR: oxidation number of atom 3 is defined more than once!\n"},
        {"residue name and atom twice", "ox.txt", "ALA C* 1\nGLY C* 1\nALA C* 0\n", 1,
         "ERROR: oxidation number of atomtype C* in residue type ALA is defined more than "
         "once!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file_name, c.file);
        // Every case writes its file first, so the one meant to be missing is removed again here.
        if (c.file.empty())
            std::remove(c.file_name.c_str());
        rec.oxidation_number_list_file = c.file_name;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { abfqmmm_module::abfqmmm_oxidation_number_list(); }),
                  c.status);
        // The comparison is exact, so it also proves that no table heading is written before a
        // refusal, not even for duplicates.
        EXPECT_EQ(log.text(), c.out);
    }
}

// Without a file name the routine returns normally and still fills the list for all 15 atoms.
TEST_F(Abfqmmm_bond_tables, NoOxidationFileMeansZeros) {
    rec.oxidation_number_list_file = "";
    Unit_capture log(6);
    abfqmmm_module::abfqmmm_oxidation_number_list();
    // The parentheses matter: Ints(15, 0) is fifteen zeros, while braces would make a list of the
    // two values 15 and 0.
    EXPECT_EQ(oxidation_numbers(), Ints(15, 0));
    EXPECT_EQ(log.text(), "WARNING: oxidation_number_list_file is not specified!\n"
                          "WARNING: all atom oxidation numbers are assumed to be 0\n"
                          "         and only region specified charges are applied!\n\n");
}

} // namespace
} // namespace kestro
