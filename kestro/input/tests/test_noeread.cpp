// The NOESY volume reader over a small ALA-TYR-SER chain: the comment echo, the mixing-time
// count, the D2O filter, the methyl and ring classes with their rows and groups, sub-spectra that
// keep their predecessor's protons or options, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/input/noeread.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/tests/noesy_work.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
using restraints::methyli;
using restraints::methylr;

// A three-residue chain with atoms and residues numbered from one, although the vectors count from
// zero. The fixture's views point into these vectors, so they must stay in place while the reader
// works. The last entry of pointers, 43, is one past the last atom and closes residue 3.
struct Chain {
    std::vector<Word4> names, residues{"ALA", "TYR", "SER"}, types, tree;
    std::vector<std::int32_t> pointers{1, 11, 32, 43};
    Chain() {
        // The order fixes the atom numbers used in the inputs: 4 is the alanine HA, 6 to 8 are its
        // methyl protons and 25 is the tyrosine HO.
        for (const char* n :
             {"N",   "H",   "CA",  "HA",  "CB",  "HB1", "HB2", "HB3", "C",   "O",   // ALA 1-10
              "N",   "H",   "CA",  "HA",  "CB",  "HB2", "HB3", "CG",  "CD1", "HD1", // TYR 11-
              "CE1", "HE1", "CZ",  "OH",  "HO",  "CE2", "HE2", "CD2", "HD2", "C",   "O",
              "N",   "H",   "CA",  "HA",  "CB",  "HB2", "HB3", "OG",  "HOG", "C",   "O"}) // SER 32-42
            names.emplace_back(n);
        // Types and tree marks carry the same filler for each atom; they are sized from the names,
        // so the names must be complete first.
        types.assign(names.size(), Word4("XX"));
        tree.assign(names.size(), Word4("M"));
    }
    int natom() const { return static_cast<int>(names.size()); }
    // Entry r of pointers is the first atom of residue r + 1, so the walk goes on while that start
    // is not past the atom. For atom 12 it passes 11, stops at 32 and gives residue 2. The atom
    // must lie between 1 and 42, where the closing 43 ends the walk.
    int residue_of(int a) const {
        int r = 1;
        while (pointers[static_cast<std::size_t>(r)] <= a)
            ++r;
        return r;
    }
    // Searches one residue only, since names such as HB2 occur in all three. Gives the one-based
    // atom number, for example 29 for HD2 of residue 2, or 0 if the name is not there.
    int atom(const std::string& name, int residue) const {
        for (int a = pointers[static_cast<std::size_t>(residue - 1)];
             a < pointers[static_cast<std::size_t>(residue)]; ++a)
            if (names[static_cast<std::size_t>(a - 1)] == name)
                return a;
        return 0;
    }
};

struct Read {
    int status;
    std::string log;
};

class Noesy_input : public ::testing::Test {
protected:
    // Points the global views at the chain's own storage, so a test that swaps the chain has to
    // set the views again. nmropt is 2 because the reader refuses a volume file below that, and
    // omega and taumet get positive values because the inputs here leave them out.
    void SetUp() override {
        auto& m = mm::memory;
        m.natom = chain_.natom();
        m.nres = 3;
        mm::atom_name = mm::Word_view(chain_.names.data(), chain_.natom());
        mm::residue_label = mm::Word_view(chain_.residues.data(), 3);
        mm::residue_pointer = mm::Int_view(chain_.pointers.data(), 4);
        mm::velmo_atom_type = mm::Word_view(chain_.types.data(), chain_.natom());
        mm::tree_chain_classification = mm::Word_view(chain_.tree.data(), chain_.natom());
        for (int a = 1; a <= chain_.natom(); ++a)
            restraint_test::set_label(a, chain_.names[static_cast<std::size_t>(a - 1)].view(),
                                      chain_.residues[static_cast<std::size_t>(chain_.residue_of(a) - 1)].view(),
                                      chain_.residue_of(a));
        restraints::nmr1 = {};
        restraints::nmr1.nmropt = 2;
        methylr = {};
        methyli = {};
        methylr.omega = 500.0;
        methylr.taumet = 1.0e-4;
    }
    // Clears the views while the chain still exists, so none is left pointing at freed storage.
    // The redirection lengths go back to zero so that a later test does not find a volume file,
    // and the input unit is closed in case a refusal left it open.
    void TearDown() override {
        mm::atom_name = {};
        mm::residue_label = {};
        mm::residue_pointer = {};
        mm::velmo_atom_type = {};
        mm::tree_chain_classification = {};
        mm::memory = {};
        restraints::nmr2 = {};
        file_io_dat::iredir.fill(0);
        if (units::is_open(relax_mat::noesy_input_unit))
            units::close(relax_mat::noesy_input_unit);
    }
    // Writes the text to the scratch folder and runs the reader on it, with room for mxsub
    // sub-spectra. Each call builds new work arrays, so restore afterwards sees the latest read
    // alone.
    Read read(const std::string& text, int mxsub = 2) {
        std::ofstream("noesy.in") << text;
        file_io_dat::redir[3] = "noesy.in";
        // The length of the name noesy.in; a zero here would mean no redirection.
        file_io_dat::iredir[3] = 8;
        work_ = std::make_unique<restraint_test::Work_arrays>(chain_.natom(), mxsub);
        // Set after the work arrays are built, so the reader starts with three residues whatever
        // building them left in the count.
        mm::memory.nres = 3;
        // Collects what is written to unit 6 from here on, so the capture has to exist before the
        // reader runs.
        kestro::testing::Unit_capture out(6);
        const int status = kestro::testing::exit_status_of(
            [&] { relax_mat::noeread(work_->xx.data(), work_->ix.data(), nullptr); });
        return {status, out.text()};
    }
    // Brings sub-spectrum m, counted from one, back from the work arrays into methyli and methylr.
    // A read must come first, since work_ is empty until then, and values checked after a read of
    // several groups depend on which one was restored last.
    void restore(int m) { relax_mat::restore_subspectrum(work_->xx.data(), work_->ix.data(), m); }
    int count() const { return restraints::nmr1.noesy_subspectra; }
    // Gives the zero-based place of an atom among the selected protons, or -1 if it was not
    // selected, which is how the tests show that a proton was dropped.
    int position(int atom) const {
        for (int i = 0; i < methyli.nath; ++i)
            if (methyli.proton_atom[i] == atom)
                return i;
        return -1;
    }
    Chain chain_;
    std::unique_ptr<restraint_test::Work_arrays> work_;
    kestro::testing::Scratch_folder dir_{"noeread"};
};

// A title, the residue range for the whole chain, and two END cards: one for the group, one for
// the list.
const std::string all_residues = "protons\nRES 1 3\nEND\nEND\n";

TEST_F(Noesy_input, CommentsAndMixingTimeCounts) {
    struct Case {
        const char* name;
        std::string text;
        int subspectra;
        std::string line; // the mixing-time line, or a line of the comment echo
    };
    // An entry left unset still counts as a mixing time without peaks: npeak=3,2 gives five times
    // and 3 + 2 = 5 peaks, while npeak=3,-1 stops after one time with 3 peaks. In the last case
    // the second group begins with -1, so the third is not read and one sub-spectrum remains.
    const Case cases[] = {
        {"comments only", "# first\n# second\n", 0, " # second"},
        {"unset entries count",
         " &noeexp npeak=3,2, emix=0.1,0.2, ihp(1,1)=4, ihp(1,2)=6, ihp(1,3)=8, jhp(1,1)=6,\n"
         "  jhp(1,2)=8, jhp(1,3)=4, ihp(2,1)=4, ihp(2,2)=8, jhp(2,1)=8, jhp(2,2)=25 /\n" +
             all_residues,
         1, " Read     5 mixing times with     5 total peaks."},
        {"a negative entry ends the walk",
         " &noeexp npeak=3,-1, emix=0.1, ihp(1,1)=4, ihp(1,2)=6, ihp(1,3)=8, jhp(1,1)=6,\n"
         "  jhp(1,2)=8, jhp(1,3)=4 /\n" + all_residues,
         1, " Read     1 mixing times with     3 total peaks."},
        {"a negative first entry ends the input",
         " &noeexp npeak=2, emix=0.1, ihp(1,1)=4, ihp(1,2)=6, jhp(1,1)=6, jhp(1,2)=8 /\n" +
             all_residues +
             " &noeexp npeak=-1 /\n &noeexp npeak=1, ihp(1,1)=4, jhp(1,1)=6 /\n" + all_residues,
         1, " Read     0 mixing times with     0 total peaks."},
    };
    for (const Case& c : cases) {
        const Read r = read(c.text);
        ASSERT_EQ(r.status, -1) << c.name << "\n" << r.log;
        EXPECT_NE(r.log.find(" Noesy volumes will be read from file: noesy.in\n"), std::string::npos)
            << c.name;
        EXPECT_NE(r.log.find(" Here are comments from the NOEsy input file:\n"), std::string::npos)
            << c.name;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_EQ(count(), c.subspectra) << c.name;
    }
    // The arrays of the last case are the ones still held, so this looks at its first group.
    restore(1);
    EXPECT_EQ(methyli.nmix, 5); // npeak = 2 and four unset entries
}

TEST_F(Noesy_input, ClassesRowsAndGroupsOfTheSelectedProtons) {
    const Read r = read(" &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=25, id2o=1 /\n" +
                        all_residues);
    ASSERT_EQ(r.status, -1) << r.log;
    restore(1);
    const auto& c = chain_;
    // D2O: the amide protons and the serine hydroxyl go, the tyrosine hydroxyl stays.
    for (int res : {1, 2, 3})
        EXPECT_EQ(position(c.atom("H", res)), -1) << res;
    // The serine hydroxyl is dropped while the tyrosine one is kept, so the filter does not treat
    // all hydroxyl protons alike.
    EXPECT_EQ(position(c.atom("HOG", 3)), -1);
    ASSERT_GE(position(c.atom("HO", 2)), 0);
    // The alanine methyl: two weightless members and the standing proton, one row.
    const int hb1 = position(c.atom("HB1", 1)), hb2 = position(c.atom("HB2", 1)),
              hb3 = position(c.atom("HB3", 1));
    // The three methyl protons must sit side by side, the one that stands for the group last.
    ASSERT_EQ(hb2, hb1 + 1);
    ASSERT_EQ(hb3, hb1 + 2);
    EXPECT_EQ(methyli.proton_class[hb1], 1);
    EXPECT_EQ(methyli.proton_class[hb2], 1);
    EXPECT_EQ(methyli.proton_class[hb3], 3);
    EXPECT_EQ(methylr.proton_weight[hb1], 0.0);
    // The standing proton carries the square root of 3 for the three protons it represents, and
    // the other two carry zero.
    EXPECT_EQ(methylr.proton_weight[hb3], std::sqrt(3.0));
    EXPECT_EQ(methyli.matrix_row[hb1], methyli.matrix_row[hb3]);
    EXPECT_EQ(methyli.matrix_row[hb2], methyli.matrix_row[hb3]);
    // The table is indexed by atom number less one but holds group numbers from one, so the weight
    // lookup below subtracts one again.
    const int g_methyl = methyli.group_of_atom[c.atom("HB3", 1) - 1];
    EXPECT_EQ(methyli.group_of_atom[c.atom("HB1", 1) - 1], g_methyl - 1); // the group before
    EXPECT_EQ(methylr.group_weight[static_cast<std::size_t>(g_methyl - 1)], std::sqrt(3.0));
    // The tyrosine ring: HD1, HE1, HO, HE2, HD2 become HO, HE1, HE2, HD1, HD2 as single, pair,
    // pair.
    const int hd2 = position(c.atom("HD2", 2));
    const std::vector<std::pair<std::string, int>> ring = {
        {"HO", 2}, {"HE1", 4}, {"HE2", 5}, {"HD1", 4}, {"HD2", 5}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(methyli.proton_atom[hd2 - 4 + k], c.atom(ring[static_cast<std::size_t>(k)].first, 2)) << k;
        EXPECT_EQ(methyli.proton_class[hd2 - 4 + k], ring[static_cast<std::size_t>(k)].second) << k;
    }
    // Place hd2 - 1 is HD1, the first of its pair, with no weight; hd2 - 2 is HE2, the second of
    // the other pair, with the square root of 2 for two protons. Each pair shares one matrix row.
    EXPECT_EQ(methylr.proton_weight[hd2 - 1], 0.0);
    EXPECT_EQ(methylr.proton_weight[hd2 - 2], std::sqrt(2.0));
    EXPECT_EQ(methyli.matrix_row[hd2 - 3], methyli.matrix_row[hd2 - 2]);
    EXPECT_EQ(methyli.matrix_row[hd2 - 1], methyli.matrix_row[hd2]);
    // Rows run 1 ... group count.
    EXPECT_EQ(methyli.matrix_row[methyli.nath - 1], methyli.ngroups);
    // Correlation times of the record are the term's; the weights are the reader's.
    EXPECT_EQ(methylr.taurot, 1.0);
    EXPECT_EQ(methyli.id2o, 1);
}

// The second group is followed directly by another &noeexp instead of cards, so it reuses the
// protons of residue 1. The third has cards for residues 1 and 2 and so gets more protons, yet
// leaves taurot out and keeps the 2.5 set by the first.
TEST_F(Noesy_input, LaterSubSpectraKeepTheirPredecessorsProtonsAndOptions) {
    const Read r = read(
        " &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=25, taurot=2.5 /\n"
        "protons\nRES 1 1\nEND\nEND\n"
        " &noeexp npeak=1, emix=0.2, ihp(1,1)=8, jhp(1,1)=8, hetero=.true., invwt1=0.2, invwt2=7.0 /\n"
        " &noeexp npeak=1, emix=0.3, ihp(1,1)=8, jhp(1,1)=4, hetero=.false. /\n"
        "protons\nRES 1 2\nEND\nEND\n",
        3);
    ASSERT_EQ(r.status, -1) << r.log;
    ASSERT_EQ(count(), 3);
    restore(1);
    // Kept in a local because the next restore overwrites methyli.
    const int first_nath = methyli.nath;
    EXPECT_EQ(methyli.hetero, 0);
    restore(2);
    EXPECT_EQ(methyli.hetero, 1);
    EXPECT_EQ(methyli.nath, first_nath); // no cards read: the protons of the first
    EXPECT_EQ(methylr.taurot, 2.5);
    restore(3);
    EXPECT_GT(methyli.nath, first_nath);
    EXPECT_EQ(methylr.taurot, 2.5);
    EXPECT_EQ(methylr.emix[0], 0.3);
    // The weight bounds are global.
    EXPECT_EQ(methylr.invwt1, 0.2);
    EXPECT_EQ(methylr.invwt2, 7.0);
}

// Each input must end the run with status 1 and a message that names the fault.
TEST_F(Noesy_input, BadInputStopsNamingTheFault) {
    struct Case {
        const char* name;
        std::string text;
        int mxsub;
        std::string message;
    };
    const std::string one = " &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=4 /\n" + all_residues;
    // Most faults sit one step past a limit: two groups with room for one, a mixing-time index of
    // 6 where five exist, and atom 43 in a system of 42. The methyl case selects atoms 4 and 8, so
    // the standing proton HB3 comes without HB1 and HB2, atoms 6 and 7.
    const Case cases[] = {
        {"too many peaks", " &noeexp npeak=101 /\n", 2, "Npeak is too big."},
        {"too many sub-spectra", one + one, 1, "Too many sub-molecules!"},
        {"a key the group does not have", " &noeexp npeak=1, nosuch=3 /\n", 2,
         "Namelist reports error in reading noeexp\n -- Subscript out of range implies "
         "dimensioning problem\n -- (see nmr)\n"},
        {"an index past its dimension", " &noeexp npeak=1, ihp(6,1)=3 /\n", 2,
         "Namelist reports error in reading noeexp"},
        {"a peak atom outside the system",
         " &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=43 /\n" + all_residues, 2,
         " noeread: jhp(1,1) = 43 is not an atom of the system (1 to 42)"},
        {"a correlation time of zero",
         " &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=4, taurot=0.0 /\n" + all_residues, 2,
         "&noeexp: taurot = 0 must be above 0"},
        {"a methyl without its members",
         " &noeexp npeak=1, emix=0.1, ihp(1,1)=8, jhp(1,1)=4 /\nprotons\nATOM 4 4 8 8\nEND\nEND\n",
         2, "stands for a methyl group whose other protons are not selected just before it"},
    };
    for (const Case& c : cases) {
        const Read r = read(c.text, c.mxsub);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << "\n" << r.log;
    }
}

TEST_F(Noesy_input, TheSizeLimits) {
    // 101 protons in one residue: the matrix holds 100.
    Chain big;
    big.names.assign(101, Word4("HX"));
    big.residues = {"LIG"};
    // One residue of 101 atoms, closed by the entry one past the last atom.
    big.pointers = {1, 102};
    big.types.assign(101, Word4("XX"));
    big.tree.assign(101, Word4("M"));
    // The assignment can replace the storage of the vectors, so all the views are set again below,
    // with the new lengths.
    chain_ = big;
    mm::memory.natom = 101;
    mm::atom_name = mm::Word_view(chain_.names.data(), 101);
    mm::residue_label = mm::Word_view(chain_.residues.data(), 1);
    mm::residue_pointer = mm::Int_view(chain_.pointers.data(), 2);
    mm::velmo_atom_type = mm::Word_view(chain_.types.data(), 101);
    mm::tree_chain_classification = mm::Word_view(chain_.tree.data(), 101);
    for (int a = 1; a <= 101; ++a)
        restraint_test::set_label(a, "HX", "LIG", 1);
    // The steps of read are repeated here because read sets the residue count to 3, which does not
    // fit this one-residue system.
    std::ofstream("noesy.in") << " &noeexp npeak=1, emix=0.1, ihp(1,1)=1, jhp(1,1)=2 /\n"
                                 "all\nRES 1 1\nEND\nEND\n";
    file_io_dat::redir[3] = "noesy.in";
    file_io_dat::iredir[3] = 8;
    restraint_test::Work_arrays w(101);
    mm::memory.nres = 1;
    kestro::testing::Unit_capture out(6);
    EXPECT_EQ(kestro::testing::exit_status_of(
                  [&] { relax_mat::noeread(w.xx.data(), w.ix.data(), nullptr); }),
              1);
    const std::string log = out.text();
    const std::size_t at = log.find("Maximum allowed value for nath is ");
    ASSERT_NE(at, std::string::npos) << log;
    // The first digit after the message text must be where 100 starts, so the limit is checked as
    // the number printed first, not as one found further along the log.
    EXPECT_EQ(log.substr(at).find("100"), log.substr(at).find_first_of("0123456789")) << log;
}

// The call without a file has to come first, because read sets up the redirection. The 9.0 is a
// marker: finding 1.0 afterwards shows that the reader puts its defaults in place even with no
// file to read.
TEST_F(Noesy_input, WithoutAFileOrBelowNmroptTwo) {
    restraint_test::Work_arrays w(chain_.natom());
    methylr.taurot = 9.0;
    relax_mat::noeread(w.xx.data(), w.ix.data(), nullptr); // no redirection: defaults only
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(methylr.taurot, 1.0);
    // With a file named, the same reader now refuses the run, and the message repeats the nmropt
    // value it found.
    restraints::nmr1.nmropt = 1;
    const Read r = read(" &noeexp npeak=1 /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" noeread: NOESY volumes need nmropt = 2 or more (nmropt = 1)"),
              std::string::npos)
        << r.log;
}

} // namespace
