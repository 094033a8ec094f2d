// Region files of adaptive QM/MM: the atom-id file written and read back, its refusals, and the
// region PDB frames by interval, box and breakable bond.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/abfqmmm_files.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/tests/abfqmmm_peptide.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
using testing::exit_status_of;
using testing::Unit_capture;
// An alias, not a copy: what a test writes through rec is the record the abfqmmm_module routines
// work on, so settings left in it would reach the next test.
auto& rec = abfqmmm_module::abfqmmm_param;

// Gives one entry per line without its newline; a file that cannot be opened gives an empty
// vector, so the size checks in the tests catch a missing file too.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// An empty line stays as an empty entry, which is how the blank line that opens the id file's log
// shows up in the comparison.
std::vector<std::string> lines_of_text(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Every test starts from the 15-atom peptide system with a 12-step run and no periodic box. The
// engine's state is global, so SetUp fills it and TearDown clears the record and the box settings
// again.
class Abfqmmm_files : public ::testing::Test {
protected:
    void SetUp() override {
        load(peptide());
        rec.nstlim = 12;
        rec.write_idrst_file = "ids.out";
        rec.pdb_file = "regions.pdb";
        x.resize(3 * 15);
        // Each coordinate has its own value, so a misplaced one shows in the output: atom 6 starts
        // at k = 15 and is at 4.25, 4.75, 5.25.
        for (std::size_t k = 0; k < x.size(); ++k)
            x[k] = 0.5 * static_cast<double>(k) - 3.25;
        run_options::boxi = {};
        run_options::boxr = {};
        // TearDown does not touch iwrap, so the 1 set by the wrapping test has to be undone here.
        run_options::mdi.iwrap = 0;
    }
    void TearDown() override {
        rec = {};
        run_options::boxi = {};
        run_options::boxr = {};
    }
    std::vector<double> x;
    testing::Scratch_folder folder{"abfqmmm_files"};
};

TEST_F(Abfqmmm_files, IdFileRoundTrip) {
    label({1, 2}, 1);
    label({3, 4}, 3);
    label({5}, 5);
    rec.id(6) = 2;
    // Only the current id changes, not the user's: atom 13 is written with 7 and then 6, so a swap
    // of the last two columns would fail the test.
    rec.id(13) = 6;
    // The file keeps three characters of the label: WATR is written as WAT and read back padded
    // with a blank.
    rec.residue_label(13) = "WATR";
    rec.residue_number(13) = 1234567;
    const auto ids_before = ids();
    const auto user_before = contents(rec.user_id);
    rec.qmstep = 12; // the last step is always due
    abfqmmm_module::abfqmmm_write_idrst();
    const auto text = lines_of("ids.out");
    ASSERT_EQ(text.size(), 15u);
    EXPECT_EQ(text[0], "     1   N    ALA       1      1      1");
    EXPECT_EQ(text[12], "    13   O    WAT 1234567      7      6");

    // With the peptide loaded afresh, the labels compared below have to come from ids.out.
    load(peptide());
    rec.read_idrst_file = "ids.out";
    Unit_capture log(6);
    EXPECT_TRUE(abfqmmm_module::abfqmmm_read_idrst());
    EXPECT_EQ(ids(), ids_before);
    EXPECT_EQ(contents(rec.user_id), user_before);
    EXPECT_EQ(rec.residue_label(13).view(), "WAT ");
    EXPECT_EQ(rec.residue_label(1).view(), "ALA ");
    EXPECT_EQ(rec.atom_name(14).view(), "H1  ");
    EXPECT_EQ(rec.residue_number(13), 1234567);
    EXPECT_EQ(lines_of_text(log.text()),
              (std::vector<std::string>{
                  "",
                  "IDRST FILE WAS SPECIFIED - USER QM/CORE/BUFFER ID SPECIFICATIONS IN INPUT "
                  "FILE ARE IGNORED",
                  "WARNING: PARAMETERS OTHER THAN USED IN PREVIOUS RUN CAN CAUSE SIGNIFICANT "
                  "PROBLEMS!",
                  "INITIAL ATOM ASSIGNMENT IS READ FROM IDRST FILE"}));
}

TEST_F(Abfqmmm_files, IdFileWrittenWhenDue) {
    struct Case {
        int ntwidrst, qmstep;
        bool written;
    };
    // A step is due when it is a multiple of a positive interval (8 for 4, but not 9) or the last
    // of the run: 12 is written with interval 0, and with 5, which does not divide it.
    for (const Case c : {Case{0, 5, false}, Case{0, 12, true}, Case{4, 8, true},
                         Case{4, 9, false}, Case{5, 12, true}}) {
        // A file left by an earlier case would open just as well and hide a write that did not
        // happen.
        std::remove("ids.out");
        rec.ntwidrst = c.ntwidrst;
        rec.qmstep = c.qmstep;
        abfqmmm_module::abfqmmm_write_idrst();
        EXPECT_EQ(std::ifstream("ids.out").good(), c.written) << c.ntwidrst << " " << c.qmstep;
    }
}

TEST_F(Abfqmmm_files, NoIdFileNamed) {
    Unit_capture log(6);
    EXPECT_FALSE(abfqmmm_module::abfqmmm_read_idrst());
    EXPECT_EQ(log.text(),
              "\nNO IDRST FILE WAS SPECIFIED\nATOM SELECTION IS BASED ON USER SPECIFICATION\n");
    // 7 is the id atoms hold when nothing has labelled them, the one the PDB frames print as MM.
    EXPECT_EQ(ids(), Ints(15, 7));
}

TEST_F(Abfqmmm_files, IdFileRefusals) {
    rec.qmstep = 12;
    abfqmmm_module::abfqmmm_write_idrst();
    const auto good = lines_of("ids.out");
    struct Case {
        const char* what;
        int line;          // 0-based line changed (or the file cut before it)
        const char* text;  // nullptr: the file ends before this line
        std::string out;
    };
    const Case cases[] = {
        {"short file", 9, nullptr, "ERROR: cannot read id info for atom: 10"},
        {"id 8", 3, "     4     HA ALA       1      7      8", "ERROR: cannot read id info for atom: 4"},
        {"id 0", 0, "     1      N ALA       1      7      0", "ERROR: cannot read id info for atom: 1"},
        {"user id -1", 1, "     2      H ALA       1     -1      7",
         "ERROR: cannot read id info for atom: 2"},
        {"not a number", 5, "     6      C ALA       1      7     x7",
         "ERROR: cannot read id info for atom: 6"},
    };
    for (const Case& c : cases) {
        {
            // The enclosing block closes the stream, so the whole file is on disk before it is
            // read.
            std::ofstream out("ids.in");
            for (int k = 0; k < static_cast<int>(good.size()); ++k) {
                if (k == c.line && !c.text)
                    break;
                out << (k == c.line ? std::string(c.text) : good[k]) << "\n";
            }
        }
        load(peptide());
        rec.read_idrst_file = "ids.in";
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { abfqmmm_module::abfqmmm_read_idrst(); }), 1) << c.what;
        EXPECT_NE(log.text().find(c.out + "\n"), std::string::npos) << c.what << log.text();
    }
    load(peptide());
    rec.read_idrst_file = "missing.ids";
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { abfqmmm_module::abfqmmm_read_idrst(); }), 1);
    EXPECT_NE(log.text().find("ERROR: cannot open read_idrst_file: missing.ids"),
              std::string::npos);
}

TEST_F(Abfqmmm_files, PdbFramesByInterval) {
    rec.ntwpdb = 5;
    label({1, 2, 3, 4, 5, 6, 7}, 3);
    rec.id(8) = 7;
    // Atom 8 is MM, so atom 6's line ends with 8; atom 7's partner, atom 3, has id 3, so that
    // column stays blank.
    rec.cut(6, 1) = 8; // a breakable bond C-N from the quantum side
    rec.ncut(6) = 1;
    rec.cut(7, 1) = 3; // a partner that is not MM is not listed
    rec.ncut(7) = 1;
    fill(rec.oxidation_number, Ints(15, 0));
    rec.oxidation_number(7) = -2;
    for (int step = 1; step <= 12; ++step) {
        rec.qmstep = step;
        abfqmmm_module::abfqmmm_write_pdb(x, {});
        // The unit stays open between frames and is closed by step 12, the last one.
        if (step == 5)
            EXPECT_TRUE(units::is_open(1987));
    }
    EXPECT_FALSE(units::is_open(1987));
    const auto text = lines_of("regions.pdb");
    // Frames come at steps 5 and 10 only, each with 15 atom lines and END; unlike the id file, the
    // last step adds none of its own.
    ASSERT_EQ(text.size(), 2u * 16);
    EXPECT_EQ(text[15], "END");
    EXPECT_EQ(text[31], "END");
    EXPECT_EQ(text[0].substr(0, 6), "ATOM  ");
    EXPECT_EQ(text[5], "ATOM      6 C    ALA     1       4.250   4.750   5.250     0    3  "
                       "QM_USER          8");
    EXPECT_EQ(text[6], "ATOM      7 O    ALA     1       5.750   6.250   6.750    -2    3  "
                       "QM_USER    ");
    EXPECT_EQ(text[7].substr(60), "    7  MM         ");
    EXPECT_EQ(text[14].substr(12, 14), "H2   WAT     3");
}

TEST_F(Abfqmmm_files, PdbBoxRecordOnlyWhenPeriodic) {
    rec.ntwpdb = 1;
    rec.nstlim = 1;
    rec.qmstep = 1;
    abfqmmm_module::abfqmmm_write_pdb(x, {});
    EXPECT_EQ(lines_of("regions.pdb")[0].substr(0, 4), "ATOM");

    run_options::boxi.ntb = 1;
    run_options::boxr.box = {30.0, 31.5, 32.25};
    // The first call was already the last step and closed the file, so this one starts it anew and
    // CRYST1 is its first line.
    abfqmmm_module::abfqmmm_write_pdb(x, {});
    const auto text = lines_of("regions.pdb");
    EXPECT_EQ(text[0], "CRYST1   30.000   31.500   32.250  90.00  90.00  90.00 P   1");
    EXPECT_EQ(text[1].substr(30, 8), "  -3.250"); // iwrap 0 leaves the copy as given
    EXPECT_EQ(x[0], -3.25);
}

TEST_F(Abfqmmm_files, PdbCopyWrappedByMolecule) {
    // A molecule moved by whole box vectors is written where the unmoved one is.
    run_options::boxi.ntb = 1;
    run_options::boxi.ifbox = 1;
    run_options::boxr.box = {10.0, 12.0, 14.0};
    run_options::mdi.iwrap = 1;
    ewald::fill_ucell(10.0, 12.0, 14.0, 90.0, 90.0, 90.0);
    rec.ntwpdb = -1;
    // Atoms per molecule: the 12 of the peptide, then the 3 of the water.
    const std::vector<std::int32_t> molecules{12, 3};
    Unit_capture log(6);
    abfqmmm_module::abfqmmm_write_pdb(x, molecules);
    const auto plain = lines_of("regions.pdb");
    EXPECT_EQ(plain[15].substr(30, 8), "   7.750"); // the water's centre folded into the cell
    std::vector<double> moved = x;
    for (std::size_t a = 0; a < 15; ++a) {
        // Whole multiples of the box lengths 10 and 14: the peptide moves by +2 and -1 boxes in x
        // and z, the water by -1 and +2.
        moved[3 * a] += a < 12 ? 20.0 : -10.0;
        moved[3 * a + 2] += a < 12 ? -14.0 : 28.0;
    }
    const std::vector<double> given = moved;
    abfqmmm_module::abfqmmm_write_pdb(moved, molecules);
    EXPECT_EQ(lines_of("regions.pdb"), plain);
    // Wrapping works on a copy; the caller's coordinates must come back unchanged.
    EXPECT_EQ(moved, given);
}

TEST_F(Abfqmmm_files, NegativeIntervalWritesOneFrameAndSaysSo) {
    rec.ntwpdb = -1;
    rec.qmstep = 1;
    Unit_capture log(6);
    abfqmmm_module::abfqmmm_write_pdb(x, {});
    // A negative interval closes the file after its single frame, although step 1 is far from the
    // last.
    EXPECT_FALSE(units::is_open(1987));
    EXPECT_EQ(lines_of("regions.pdb").size(), 16u);
    EXPECT_EQ(log.text(), "INFO: ntwpdb < 0 so this run was used only for generating pdb file!\n"
                          "INFO: printing is done, job has finished.\n");

    rec.pdb_file = "no/such/folder/r.pdb";
    EXPECT_EQ(exit_status_of([&] { abfqmmm_module::abfqmmm_write_pdb(x, {}); }), 1);
    // The log still holds the two INFO lines from the first call, hence a search rather than an
    // exact comparison.
    EXPECT_NE(log.text().find("ERROR: cannot open pdb_file: no/such/folder/r.pdb"),
              std::string::npos);
}

} // namespace
} // namespace kestro
