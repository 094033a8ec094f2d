// Per-residue energy decomposition: where each accumulator puts a term (per residue and per
// residue pair), its refusals, the check sums and the report layouts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/decomp.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace dc = kestro::decomp;
namespace ro = kestro::run_options;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Also the distance between a residue's side-chain code and its backbone code, so the codes below
// depend on it.
constexpr int nres = 6;

// Atoms of the tests and their group codes: side chain r / backbone nrs + r, negative for the
// ligand set, 0 for the rest.
enum Atom { rec3_side = 1, rec3_back, lig5_back, lig5_side, rest_atom, rec2_side, natoms = 6 };
// Entry a - 1 belongs to atom a. With nres = 6 the values are 3, 9, -11, -5, 0 and 2.
const std::vector<std::int32_t> codes = {3, nres + 3, -(nres + 5), -5, 0, 2};

// Builds fresh tables for one of the two layouts: one entry per residue, or one per ordered
// residue pair. It can be called repeatedly within a test.
void lay_out(bool pairwise) {
    // The tables are global and a second allocation ends the run, so whatever an earlier layout
    // left is released first.
    if (dc::dec.allocated())
        dc::deallocate_real_decomp();
    if (dc::jgroup.allocated())
        dc::deallocate_int_decomp();
    dc::nat = natoms;
    dc::nrs = nres;
    dc::allocate_int_decomp(natoms);
    // The module's arrays count from 1, the vector from 0.
    for (int a = 1; a <= natoms; ++a)
        dc::jgroup(a) = codes[a - 1];
    if (pairwise) {
        // Residues 2, 3 and 5 take pair indices 1, 2 and 3.
        kestro::memory_module::memory.ndecomp = 3;
        dc::indx(2) = 1;
        dc::indx(3) = 2;
        dc::indx(5) = 3;
        // Three decomposed residues give 3 * 3 ordered pairs; the pair (i, j) of pair indices sits
        // at entry (i - 1) * 3 + j.
        dc::allocate_real_decomp(9);
    } else {
        kestro::memory_module::memory.ndecomp = 0;
        dc::allocate_real_decomp(nres);
    }
}

// Every nonzero entry as (slice, entry) -> value.
std::map<std::pair<int, int>, double> nonzero() {
    std::map<std::pair<int, int>, double> m;
    // Walks all slices, including the extra entry behind the regular ones that collects the rest.
    // A term put in the wrong place therefore appears in the map instead of going unnoticed.
    for (int s = 1; s <= dc::nslices; ++s)
        for (int x = 1; x <= dc::ndecno + 1; ++x) {
            // dec is one flat array: ndecind gives the position of a slice's first entry, and x
            // counts from 1.
            const double v = dc::dec(dc::ndecind[s - 1] + x - 1);
            if (v != 0)
                m[{s, x}] = v;
        }
    return m;
}

class Decomp : public ::testing::Test {
protected:
    // Also runs after a failed expectation, so the next test starts without tables. The guards are
    // needed because releasing an unallocated table ends the run, and some tests release theirs
    // themselves.
    void TearDown() override {
        if (dc::dec.allocated())
            dc::deallocate_real_decomp();
        if (dc::jgroup.allocated())
            dc::deallocate_int_decomp();
        // SoftCoreMapOfZeroKeepsTheAtom switches this on, and a leftover 1 would send later tests
        // through the atom map.
        kestro::softcore::ifsc = 0;
        kestro::memory_module::memory.ndecomp = 0;
    }
};

TEST_F(Decomp, WhereEachTermGoes) {
    // The rest entry follows the regular ones: 7 here, and 10 in the pairwise layout.
    const int rest_r = nres + 1; // rest entry of the per-residue layout
    const int rest_p = 9 + 1;    // and of the pairwise one
    struct Case {
        const char* name;
        bool pairwise;
        // In decpair and decsasa a negative code selects the pairwise layout, so its sign has to
        // agree with the row's pairwise value.
        std::function<void()> call;
        // The complete set of nonzero entries; the maps are compared whole, so an extra entry
        // fails like a missing one.
        std::map<std::pair<int, int>, double> expected;
    };
    // Side-chain terms land in slices 1 to 14 and the matching backbone terms 14 higher, as with 8
    // and 22 in the first row. In the per-residue rows each atom of a pair gets half the energy,
    // an angle is split in thirds and a torsion in quarters.
    const Case cases[] = {
        {"electrostatic, receptor side chain with ligand backbone",
         false,
         [] { dc::decpair(2, rec3_side, lig5_back, 2.0); },
         {{{8, 3}, 1.0}, {{22, 5}, 1.0}}},
        {"electrostatic inside one residue",
         false,
         [] { dc::decpair(2, rec3_side, rec3_back, 2.0); },
         {{{6, 3}, 1.0}, {{20, 3}, 1.0}}},
        {"van der Waals with the rest",
         false,
         [] { dc::decpair(3, rec3_side, rest_atom, 2.0); },
         {{{4, 3}, 1.0}, {{4, rest_r}, 1.0}}},
        {"polarization between receptor residues",
         false,
         [] { dc::decpair(1, rec2_side, rec3_back, 2.0); },
         {{{10, 2}, 1.0}, {{24, 3}, 1.0}}},
        {"internal pair across the sets",
         false,
         [] { dc::decpair(4, rec3_side, lig5_back, 2.0); },
         {{{2, 3}, 1.0}, {{16, 5}, 1.0}}},
        {"pairwise, both orders",
         true,
         [] { dc::decpair(-2, rec3_side, lig5_back, 2.0); },
         {{{8, (2 - 1) * 3 + 3}, 1.0}, {{22, (3 - 1) * 3 + 2}, 1.0}}},
        {"pairwise with the rest",
         true,
         [] { dc::decpair(-3, rest_atom, lig5_side, 2.0); },
         {{{5, rest_p}, 2.0}}},
        {"angle inside one residue",
         false,
         [] { dc::decangle(rec3_side, rec3_back, rec3_side, 3.0); },
         {{{1, 3}, 2.0}, {{15, 3}, 1.0}}},
        {"torsion over two residues",
         false,
         [] { dc::decphi(rec3_side, rec3_back, rec2_side, rest_atom, 4.0); },
         {{{2, 3}, 1.0}, {{16, 3}, 1.0}, {{2, 2}, 1.0}, {{2, rest_r}, 1.0}}},
        {"surface of one atom",
         false,
         [] { dc::decsasa(1, lig5_back, 0, 0, 2.0); },
         {{{26, 5}, 2.0}}},
        {"surface of a pair",
         false,
         [] { dc::decsasa(2, rec3_side, lig5_back, 0, 2.0); },
         {{{14, 3}, 2.0}}},
        {"surface of a triplet",
         false,
         [] { dc::decsasa(3, rec3_back, lig5_side, rec2_side, 2.0); },
         {{{28, 3}, 1.0}, {{27, 3}, 1.0}}},
        {"pairwise surface of one atom",
         true,
         [] { dc::decsasa(-1, rec3_side, 0, 0, 2.0); },
         {{{12, (2 - 1) * 3 + 2}, 2.0}}},
        {"pairwise surface of a pair with the rest",
         true,
         [] { dc::decsasa(-2, rec3_side, rest_atom, 0, 2.0); },
         {{{13, rest_p}, 2.0}}},
        {"icosahedral surface shared by two burying atoms",
         false,
         [] {
             // The two burying atoms share the 2.0 equally, and both parts are booked on the
             // exposed atom's residue 3: slice 14 for the ligand atom, slice 12 for the one in its
             // own residue.
             const std::vector<std::int32_t> list = {lig5_side, rec3_back};
             dc::decsasa_icosa(rec3_side, 2, list, 2.0, 1);
         },
         {{{14, 3}, 1.0}, {{12, 3}, 1.0}}},
        {"pairwise icosahedral surface skips the rest",
         true,
         [] {
             // The share of the rest atom, 1.0, is dropped and not handed to the other atom. What
             // remains goes to pair (2, 3), entry (2 - 1) * 3 + 3 = 6.
             const std::vector<std::int32_t> list = {rest_atom, lig5_side};
             dc::decsasa_icosa(rec3_side, 2, list, 2.0, 3);
         },
         {{{14, (2 - 1) * 3 + 3}, 1.0}}},
    };
    for (const Case& c : cases) {
        // New tables for each row, because the accumulators add to what is already there.
        lay_out(c.pairwise);
        c.call();
        EXPECT_EQ(nonzero(), c.expected) << c.name;
    }
}

TEST_F(Decomp, SoftCoreMapOfZeroKeepsTheAtom) {
    lay_out(false);
    kestro::softcore::ifsc = 1;
    // Energy of this atom is booked on residue 2 from here on, although its own group code says
    // residue 3.
    dc::decmask(rec3_side) = rec2_side; // mapped
    dc::decpair(2, rec3_side, lig5_back, 2.0);
    dc::decpair(2, rec3_back, lig5_back, 2.0); // map entry 0: the atom itself
    // The mapped atom's half is in slice 8 of residue 2, the unmapped backbone atom's in slice 22
    // of residue 3. The ligand atom took part in both calls and so holds 1.0 + 1.0.
    EXPECT_EQ(nonzero(), (std::map<std::pair<int, int>, double>{
                             {{8, 2}, 1.0}, {{22, 3}, 1.0}, {{22, 5}, 2.0}}));
}

TEST_F(Decomp, Refusals) {
    struct Case {
        const char* name;
        // False leaves the group codes in place but releases the energy table, the state that the
        // "before the tables" rows need.
        bool laid_out;
        std::function<void()> call;
        std::string text;
    };
    // Integers are printed right-aligned in 12 columns: 11 blanks before one digit, and 10 before
    // "-4".
    const std::string pad(11, ' ');
    const Case cases[] = {
        {"pair code 5", true, [] { dc::decpair(5, 1, 2, 1.0); },
         " Wrong input for ntype: " + pad + "5\n"},
        {"pair code 0", true, [] { dc::decpair(0, 1, 2, 1.0); },
         " Wrong input for ntype: " + pad + "0\n"},
        {"surface code -4", true, [] { dc::decsasa(-4, 1, 0, 0, 1.0); },
         " Wrong input for NTYPE: " + std::string(10, ' ') + "-4\n"},
        {"icosahedral idecomp 5", true,
         [] {
             const std::vector<std::int32_t> list = {2};
             dc::decsasa_icosa(1, 1, list, 1.0, 5);
         },
         " Wrong input for IDECOMP: " + pad + "5\n"},
        {"pair before the tables", false, [] { dc::decpair(2, rec3_side, lig5_back, 1.0); },
         " NIND1 or NIND2 wrong in DECPAIR.\n NTYPE = " + pad + "2\n" + pad + "1" + pad + "3 T T" +
             pad + "3" + pad + "5 F F\n"},
        {"angle before the tables", false, [] { dc::decangle(1, 2, 3, 1.0); },
         " NIND1 or NIND2 or NIND3 wrong in DECANGLE.\n" + pad + "1" + pad + "3 T\n" + pad + "2" +
             pad + "3 F\n" + pad + "3" + pad + "5 F\n"},
        {"pair element outside the slice", true,
         [] {
             // The loop has set up the per-residue layout, so this row switches to the pairwise
             // one itself.
             lay_out(true);
             // With pair index 0 the entry for ligand to receptor becomes (0 - 1) * 3 + 2 = -1,
             // which is outside the 10 entries of a slice.
             dc::indx(5) = 0; // a decomposed residue without a pair index
             dc::decpair(-2, rec3_side, lig5_back, 1.0);
         },
         ""},
        {"atom outside the tables", true, [] { dc::decpair(2, 1, natoms + 1, 1.0); },
         " decpair: atom 7 is outside the tables of 6\n"},
    };
    for (const Case& c : cases) {
        if (c.laid_out) {
            lay_out(false);
        } else {
            dc::nat = natoms;
            dc::nrs = nres;
            // An earlier row may have left the integer tables in place, and a second allocation
            // would end the run before the call under test.
            if (!dc::jgroup.allocated())
                dc::allocate_int_decomp(natoms);
            for (int a = 1; a <= natoms; ++a)
                dc::jgroup(a) = codes[a - 1];
            if (dc::dec.allocated())
                dc::deallocate_real_decomp();
        }
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1) << c.name;
        // An empty text marks the row whose message is checked only in part.
        if (!c.text.empty()) {
            EXPECT_EQ(log.text(), c.text) << c.name;
        } else {
            EXPECT_NE(log.text().find("outside 1 to 10"), std::string::npos) << log.text();
        }
    }
    // Allocation twice, release of what is not allocated.
    lay_out(false);
    {
        Unit_capture log(6);
        // lay_out has already allocated the table, so this is the second allocation.
        EXPECT_EQ(exit_status_of([] { dc::allocate_real_decomp(nres); }), 1);
        EXPECT_NE(log.text().find(" ier == 0 "), std::string::npos) << log.text();
    }
    dc::deallocate_real_decomp();
    Unit_capture log(6);
    // The line above released the table; the second release is the one that must be refused.
    // TearDown then skips it because allocated() is false.
    EXPECT_EQ(exit_status_of([] { dc::deallocate_real_decomp(); }), 1);
    EXPECT_NE(log.text().find(" .false. "), std::string::npos) << log.text();
}

// Residues 1 and 3 printed (their first atoms have group entries above 0), residue 2 not.
const std::vector<std::int32_t> first_atoms = {1, 2, 3, 4, 5, 6};
const std::vector<std::int32_t> printed = {1, 0, 1, 0, 0, 0};

const std::string blank_title(const std::string& t) {
    return "\n\n" + std::string(20, ' ') + t + "\n\n";
}

// Residue 3 collects half of the internal term (0.5), both halves of its own electrostatic pair
// (1.0 + 1.0) and the whole surface term (0.25). The other internal half belongs to residue 5,
// which is not printed.
TEST_F(Decomp, ResidueTables) {
    lay_out(false);
    dc::decpair(2, rec3_side, rec3_back, 2.0); // eel self, residue 3
    dc::decpair(4, rec3_side, lig5_back, 1.0); // internal, residues 3 and 5
    dc::decsasa(1, rec3_back, 0, 0, 0.25);     // surface of the backbone of residue 3
    const std::string total_header =
        "    resid |internal |vdw      |eel      |pol      |sas\n" + std::string(60, '=') + "\n";
    // Residue 1 took part in no term but is printed all the same. The tag in front (TDC, SDC or
    // BDC) is added by each table.
    const std::string r1 = "      1     0.000     0.000     0.000     0.000     0.000\n";
    struct Case {
        const char* name;
        int dec_verbose, icfe;
        std::string text;
    };
    // Level 1 adds the side-chain and backbone tables, whose rows sum to the totals: 1.000 + 1.000
    // for electrostatics. The icfe layout has three columns with nine decimals and leaves out
    // residue 1, which is all zero.
    const Case cases[] = {
        {"totals only", 0, 0,
         blank_title("PRINT DECOMP - TOTAL ENERGIES") + total_header + "TDC" + r1 +
             "TDC      3     0.500     0.000     2.000     0.000     0.250\n\n\n"},
        {"side chain and backbone", 1, 0,
         blank_title("PRINT DECOMP - TOTAL ENERGIES") + total_header + "TDC" + r1 +
             "TDC      3     0.500     0.000     2.000     0.000     0.250\n" +
             blank_title("PRINT DECOMP - SIDECHAIN ENERGIES") + total_header + "SDC" + r1 +
             "SDC      3     0.500     0.000     1.000     0.000     0.000\n" +
             blank_title("PRINT DECOMP - BACKBONE ENERGIES") + total_header + "BDC" + r1 +
             "BDC      3     0.000     0.000     1.000     0.000     0.250\n\n\n"},
        {"free-energy columns skip zero residues", 2, 1,
         blank_title("PRINT DECOMP - TOTAL ENERGIES") +
             "    resid |internal          |vdw               |eel               \n" +
             std::string(67, '=') + "\n" +
             "TDC      3        0.500000000        0.000000000        2.000000000\n\n\n"},
    };
    for (const Case& c : cases) {
        ro::mdi.dec_verbose = c.dec_verbose;
        ro::mdi.icfe = c.icfe;
        Unit_capture log(6);
        dc::printdec(first_atoms, printed);
        EXPECT_EQ(log.text(), c.text) << c.name;
    }
    // Level 3 brings the backbone table too, whereas level 2 in the table above stopped at the
    // totals.
    ro::mdi.dec_verbose = 3;
    ro::mdi.icfe = 0;
    Unit_capture log(6);
    dc::printdec(first_atoms, printed);
    EXPECT_NE(log.text().find("BACKBONE"), std::string::npos);
    // The option is global; PairTablesWriteBothOrders expects the totals alone.
    ro::mdi.dec_verbose = 0;
}

TEST_F(Decomp, PairTablesWriteBothOrders) {
    lay_out(true);
    dc::decpair(-2, rec3_side, rec2_side, 2.0); // residues 3 (pair 2) and 2 (pair 1)
    // Every residue is marked for printing, yet only 2, 3 and 5 appear, the ones lay_out gave a
    // pair index. That makes nine rows.
    const std::vector<std::int32_t> all = {1, 1, 1, 1, 1, 1};
    Unit_capture log(6);
    dc::printpdec(first_atoms, all);
    const std::string zeros = "     0.000000     0.000000     0.000000     0.000000     0.000000\n";
    // The 2.0 is split over the two directions: 1.0 under 2->3 and 1.0 under 3->2.
    EXPECT_EQ(log.text(),
              blank_title("PRINT PAIR DECOMP - TOTAL ENERGIES") +
                  "    resid1 ->resid2 |internal    |vdw         |eel         |pol         |sas\n" +
                  std::string(77, '=') + "\n" + "TDC       2->      2" + zeros +
                  "TDC       2->      3     0.000000     0.000000     1.000000     0.000000     "
                  "0.000000\n" +
                  "TDC       2->      5" + zeros +
                  "TDC       3->      2     0.000000     0.000000     1.000000     0.000000     "
                  "0.000000\n" +
                  "TDC       3->      3" + zeros + "TDC       3->      5" + zeros +
                  "TDC       5->      2" + zeros + "TDC       5->      3" + zeros +
                  "TDC       5->      5" + zeros + "\n\n");
}

// Each call aims at a different kind of sum with its own power of two (0.5 for the surface), so
// the number in a block tells which call it came from.
TEST_F(Decomp, CheckSums) {
    lay_out(false);
    dc::decpair(4, rec3_side, rec3_back, 1.0);  // internal self
    dc::decpair(4, rec3_side, lig5_back, 2.0);  // internal across the sets: indirect slices
    dc::decpair(3, rec3_side, lig5_side, 4.0);  // vdw direct
    dc::decpair(2, rec3_side, rest_atom, 8.0);  // eel indirect, half to the rest
    dc::decpair(1, rec2_side, rec2_side, 16.0); // pol self
    dc::decsasa(1, rest_atom, 0, 0, 0.5);       // surface to the rest
    Unit_capture log(6);
    dc::checkdec(1);
    // Builds the text of one block; the numbers are passed in already padded to 13 columns.
    const auto block = [](const std::string& t, const char* in, const char* vdw, const char* eel,
                          const char* pol, const char* sas) {
        return blank_title(t) + " INTERNAL= " + in + "\n VDWAALS = " + vdw + "  EEL     = " + eel +
               "\n EGB     = " + pol + "  ESURF   = " + sas + "\n";
    };
    // For each term, self, indirect, direct and rest add up to the total. Electrostatics gives 0 +
    // 4 + 0 + 4 = 8, since half of that pair went to the rest; internal gives 1 + 2 = 3.
    EXPECT_EQ(log.text(),
              block("CHECK DECOMP - TOTAL ENERGIES (w/ REST)", "       3.0000", "       4.0000",
                    "       8.0000", "      16.0000", "       0.5000") +
                  block("CHECK DECOMP - SELF ENERGIES (w/o REST)", "       1.0000", "       0.0000",
                        "       0.0000", "      16.0000", "       0.0000") +
                  block("CHECK DECOMP - INDIRECT ENERGIES (w/o REST)", "       2.0000",
                        "       0.0000", "       4.0000", "       0.0000", "       0.0000") +
                  block("CHECK DECOMP - DIRECT ENERGIES (w/o REST)", "       0.0000",
                        "       4.0000", "       0.0000", "       0.0000", "       0.0000") +
                  block("CHECK DECOMP - REST ENERGIES", "       0.0000", "       0.0000",
                        "       4.0000", "       0.0000", "       0.5000") +
                  "\n\n");
    // init_dec clears the tables.
    dc::init_dec();
    // The table must still be allocated after init_dec, because nonzero reads it.
    EXPECT_TRUE(nonzero().empty());
}

} // namespace
