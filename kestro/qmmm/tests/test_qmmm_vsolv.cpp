// The variable-QM-solvent record: its option group, the centre checks, the saved bonded lists,
// the release and the report.
#include "kestro/qmmm/qmmm_vsolv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

using qmmm_module::Qmmm_vsolv_type;
using namespace qmmm_vsolv_module;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// Holds all that one read leaves behind. The record is passed by reference to the reader, so it
// shows what was stored up to a return or a stop.
struct Outcome {
    int status = -1; // -1: returned
    std::string out;
    Qmmm_vsolv_type record;
};

// Reads `text` as the option file on unit 5 (no unit 5 binding when nullopt).
Outcome read(std::optional<std::string> text, std::int32_t nres = 5) {
    Outcome o;
    // The input object lives until this function returns, which keeps unit 5 bound during the
    // read. Left unset, it leaves the unit unbound, and that is itself one of the stops tested
    // below.
    std::optional<Unit_input> mdin;
    if (text)
        mdin.emplace(5, *text);
    Unit_capture log(6);
    o.status = exit_status_of([&] { read_vsolv_nml(o.record, nres); });
    o.out = log.text();
    return o;
}

std::string bomb(const std::string& l1) {
    return " KESTRO BOMB in subroutine read_vsolv_nml (qmmm_vsolv_module)\n " + l1 +
           "\n Please check your input.\n";
}

// The numbers are right-justified in eight columns, as in \"       6\" for 6, and the expected
// text is built with the same formatter that does such layouts elsewhere.
std::string int_report(const char* label, int value, int lo, int hi) {
    return "\n PARAMETER RANGE CHECKING: \n parameter " + std::string(label) + " has value " +
           ffmt::format("(i8)", {value}) +
           "\n This is outside the legal range\n Lower limit: " + ffmt::format("(i8)", {lo}) +
           " Upper limit: " + ffmt::format("(i8)", {hi}) +
           "\n The limits may be adjustable; search in the .h files \n";
}

// The length is compared first because the subtraction is unsigned and would wrap for a tail
// longer than the text. Only the tail is compared where the lines before it are not fixed by the
// test.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Vsolv_group, DefaultsWithoutAGroupAndEveryKeyStored) {
    // The file has other groups but no &vsolv, which is no error: the call returns silently and
    // the defaults stay.
    const Outcome none = read("title\n &cntrl\n /\n &qmmm\n vsolv = 1,\n /\n");
    ASSERT_EQ(none.status, -1) << none.out;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.record.nearest_qm_solvent, 0);
    EXPECT_EQ(none.record.nearest_qm_solvent_fq, 1);
    // Residue names are held in four characters padded with blanks, so three-letter names compare
    // with a trailing blank.
    EXPECT_EQ(none.record.nearest_qm_solvent_resname.view(), "WAT ");
    EXPECT_FALSE(none.record.debug);

    const Outcome all = read("title\n &vsolv nearest_qm_solvent = 5, nearest_qm_solvent_fq = 20,\n"
                             "  nearest_qm_solvent_center_id = -1, qm_center_atom_id = 7,\n"
                             "  nearest_qm_solvent_resname = 'HOH', verbosity = 3, debug = 2 /\n");
    ASSERT_EQ(all.status, -1) << all.out;
    const Qmmm_vsolv_type& r = all.record;
    EXPECT_EQ(r.nearest_qm_solvent, 5); // equal to nres passes
    EXPECT_EQ(r.nearest_qm_solvent_fq, 20);
    EXPECT_EQ(r.nearest_qm_solvent_center_id, -1);
    EXPECT_EQ(r.qm_center_atom_id, 7);
    EXPECT_EQ(r.nearest_qm_solvent_resname.view(), "HOH ");
    EXPECT_EQ(r.verbosity, 3);
    // debug is given as an integer and stored as a logical: 2 turns it on, while the -1 tried
    // below leaves it off, so this is not a plain test for non-zero.
    EXPECT_TRUE(r.debug);

    EXPECT_FALSE(read("t\n &vsolv debug = -1 /\n").record.debug);
}

TEST(Vsolv_group, ReadingReleasesWhatTheRecordHeld) {
    // The record starts with arrays from an earlier use. The option file has only a title line, so
    // the release has to happen even when no group is found.
    Qmmm_vsolv_type r;
    ASSERT_TRUE(r.solvent_pointers.allocate(3));
    ASSERT_TRUE(r.iibh.allocate(2));
    Unit_input mdin(5, "t\n");
    Unit_capture log(6);
    ASSERT_EQ(exit_status_of([&] { read_vsolv_nml(r, 4); }), -1);
    EXPECT_FALSE(r.solvent_pointers.allocated());
    EXPECT_FALSE(r.iibh.allocated());
}

// A value past its range, refused as the group is read: the reader's line, then the stop.
std::string read_refusal(const std::string& why, const std::string& keys) {
    // The reader echoes the offending line of the group, so `keys` must repeat the text of the
    // case's input exactly, blanks included.
    return "&vsolv: " + why + " (line 1 of the group: \" &vsolv " + keys + " /\")\n" +
           bomb("&vsolv namelist read error");
}

TEST(Vsolv_group, StopsEndWithTheirLines) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::string tail;
    };
    // Bounds known in advance are refused while the group is read. The solvent count has an upper
    // limit that depends on the residue count, 5 by default here, so 6 goes through the separate
    // range report. For a bad number or an unknown key only the final stop is compared.
    const Case cases[] = {
        {"solvent count above the residues", "t\n &vsolv nearest_qm_solvent = 6 /\n",
         int_report("QMMM: (QM-MM nearest_qm_solvent) ", 6, 0, 5)},
        {"negative solvent count", "t\n &vsolv nearest_qm_solvent = -1 /\n",
         read_refusal("nearest_qm_solvent = -1 must be at least 0", "nearest_qm_solvent = -1")},
        {"update interval 0", "t\n &vsolv nearest_qm_solvent_fq = 0 /\n",
         read_refusal("nearest_qm_solvent_fq = 0 must be between 1 and 99999999",
                      "nearest_qm_solvent_fq = 0")},
        {"update interval too large", "t\n &vsolv nearest_qm_solvent_fq = 100000000 /\n",
         read_refusal("nearest_qm_solvent_fq = 100000000 must be between 1 and 99999999",
                      "nearest_qm_solvent_fq = 100000000")},
        {"a value that is not a number", "t\n &vsolv nearest_qm_solvent = two /\n",
         bomb("&vsolv namelist read error")},
        {"an unknown key", "t\n &vsolv nearest_solvent = 2 /\n",
         bomb("&vsolv namelist read error")},
        {"no option file on unit 5", std::nullopt, "mdin file not connected to unit 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = read(c.text);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(ends_with(o.out, c.tail)) << o.out;
    }
}

TEST(Vsolv_group, CentreIdsOutsideTheirRangesAreRefused) {
    struct Case {
        std::int32_t atom, solvent_atom;
        const char* line; // nullptr: accepted
    };
    // With 10 atoms the centre atom may be 0, -1 or 1 to 10, so 10 passes and 11 is refused. The
    // solvent atom has only its lower bound of -1 checked here, since this call is given no
    // residue size; qmmm_vsolv_setup compares it with the residue.
    const Case cases[] = {
        {0, 0, nullptr},
        {-1, -1, nullptr},
        {1, 3, nullptr},
        {10, 0, nullptr},
        {11, 0, "qm_center_atom_id = 11 is neither 0, -1 nor an atom number (1 to 10)."},
        {-2, 0, "qm_center_atom_id = -2 is neither 0, -1 nor an atom number (1 to 10)."},
        {0, -2, "nearest_qm_solvent_center_id = -2 is below -1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atom) + " " + std::to_string(c.solvent_atom));
        Qmmm_vsolv_type r;
        r.qm_center_atom_id = c.atom;
        r.nearest_qm_solvent_center_id = c.solvent_atom;
        Unit_capture log(6);
        const int status = exit_status_of([&] { check_vsolv_centres(r, 10); });
        if (!c.line) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(status, 1);
            // The whole output is compared, so the check must write nothing besides its stop
            // message.
            EXPECT_EQ(log.text(), bomb(c.line));
        }
    }
}

// 24 lists: each entry tells its list (hundreds) and its position.
struct Topology_lists {
    std::vector<std::vector<std::int32_t>> l;
    Topology_lists(std::int32_t nbonh, std::int32_t nbona, std::int32_t ntheth,
                   std::int32_t ntheta, std::int32_t nphih, std::int32_t nphia) {
        // Six groups share six counts: three lists for each kind of bond, four for each kind of
        // angle and five for each kind of dihedral, which makes 24.
        const std::int32_t counts[] = {nbonh, nbona, ntheth, ntheta, nphih, nphia};
        const int per[] = {3, 3, 4, 4, 5, 5};
        for (int g = 0; g < 6; ++g)
            for (int j = 0; j < per[g]; ++j) {
                std::vector<std::int32_t> v;
                // l.size() is the number of lists already finished, so the value names the list
                // being built. The fourth list, iiba, gets 401 and 402 for a count of 2, and two
                // lists swapped in the store would show even when their lengths agree.
                for (std::int32_t i = 1; i <= counts[g]; ++i)
                    v.push_back(100 * static_cast<std::int32_t>(l.size() + 1) + i);
                l.push_back(v);
            }
    }
    // The lists are handed over as views in the order they were built, the same order as the
    // `saved` table in the test below. Adding or moving a list means changing all three places
    // together.
    void store(Qmmm_vsolv_type& r, std::int32_t numbnd) const {
        auto s = [&](int i) { return std::span<const std::int32_t>(l[i]); };
        qmmm_vsolv_store_parameters(r, numbnd, s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7),
                                    s(8), s(9), s(10), s(11), s(12), s(13), s(14), s(15), s(16),
                                    s(17), s(18), s(19), s(20), s(21), s(22), s(23));
    }
};

TEST(Vsolv_record, SavedBondedListsAreCopiesOfTheTopologyLists) {
    Qmmm_vsolv_type r;
    // The six counts differ in part and one is 0, so a list sized by the wrong count is likely to
    // show. A count of 0 still allocates, giving a list of size 0.
    new_qmmm_vsolv_type(r, 0, 2, 3, 1, 4, 2);
    EXPECT_TRUE(r.iibh.allocated());
    EXPECT_EQ(r.iibh.size(), 0);
    const Topology_lists t(0, 2, 3, 1, 4, 2);
    t.store(r, 9);
    EXPECT_EQ(r.prmtop_numbnd, 9);
    EXPECT_EQ(r.iibh.size(), 0); // count 0: untouched
    const Qmmm_vsolv_type::List* saved[] = {
        &r.iibh, &r.ijbh, &r.icbh, &r.iiba, &r.ijba, &r.icba, &r.iith, &r.ijth,
        &r.ikth, &r.icth, &r.iita, &r.ijta, &r.ikta, &r.icta, &r.iiph, &r.ijph,
        &r.ikph, &r.ilph, &r.icph, &r.iipa, &r.ijpa, &r.ikpa, &r.ilpa, &r.icpa};
    for (int i = 0; i < 24; ++i) {
        // The index in a failure message points straight at the list in the table above.
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<std::int32_t>(saved[i]->begin(), saved[i]->end()), t.l[i]);
    }
    delete_qmmm_vsolv_type(r);
    for (const auto* l : saved)
        EXPECT_FALSE(l->allocated());
}

TEST(Vsolv_record, ATopologyListShorterThanItsCountIsRefused) {
    Qmmm_vsolv_type r;
    new_qmmm_vsolv_type(r, 3, 0, 0, 0, 0, 0);
    Topology_lists t(3, 0, 0, 0, 0, 0);
    // ijbh now has two entries against a count of 3. The store has to refuse it, since copying
    // three would read past the end of the view.
    t.l[1].pop_back(); // ijbh
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { t.store(r, 1); }), 1);
    EXPECT_NE(log.text().find("ijbh is shorter than its count 3"), std::string::npos);
}

TEST(Vsolv_report, IntegerListsTenToALine) {
    struct Case {
        int n;
        std::string out;
    };
    // Values take eight columns each, ten to a line. A full tenth value ends its line and the list
    // then ends once more, so 10 entries leave a blank line behind them, as does an empty list.
    const Case cases[] = {
        {0, "empty:\n\n"},
        {3, "list:\n       1       2       3\n"},
        {10, "list:\n       1       2       3       4       5       6       7       8       9"
             "      10\n\n"},
        {12, "list:\n       1       2       3       4       5       6       7       8       9"
             "      10\n      11      12\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Allocatable<std::int32_t> l;
        ASSERT_TRUE(l.allocate(c.n));
        for (int i = 1; i <= c.n; ++i)
            l(i) = i;
        Unit_capture log(6);
        // The label is passed with trailing blanks for the empty list and must be printed without
        // them.
        print_integer_array(c.n == 0 ? "empty   " : "list", l);
        EXPECT_EQ(log.text(), c.out);
    }
    Unit_capture log(6);
    // A list that was never allocated prints just like an allocated one of size 0, so the report
    // can be asked for at any stage of set-up.
    print_integer_array("never made", Allocatable<std::int32_t>());
    EXPECT_EQ(log.text(), "never made:\n\n");
}

TEST(Vsolv_report, OptionsAndWithDebugTheListsAndTraces) {
    Qmmm_vsolv_type r;
    r.nearest_qm_solvent = 3;
    r.nearest_qm_solvent_fq = 10;
    r.qm_center_atom_id = 12;
    {
        Unit_capture log(6);
        print_qmmm_vsolv_type(r);
        // With debug off the options are the whole output: no trace lines and no lists.
        EXPECT_EQ(log.text(), "\nQMMM VSOLV options:\n"
                              "   debug                        =     F\n"
                              "   verbosity                    =     0\n"
                              "   nearest_qm_solvent           =     3\n"
                              "   nearest_qm_solvent_fq        =    10\n"
                              "   nearest_qm_solvent_resname   = WAT\n"
                              "   nearest_qm_solvent_center_id =     0\n"
                              "   qm_center_atom_id            =    12\n");
    }
    r.debug = true;
    r.fixed_nquant = 2;
    // Debug output prints this list, so it is allocated to match fixed_nquant and filled before
    // the call. The solvent lists stay unallocated and appear as a label and a blank line.
    ASSERT_TRUE(r.fixed_iqmatoms.allocate(2));
    r.fixed_iqmatoms(1) = 4;
    r.fixed_iqmatoms(2) = 5;
    Unit_capture log(6);
    print_qmmm_vsolv_type(r);
    const std::string text = log.text();
    // The entry trace must be the very first thing written, ahead of the option block.
    EXPECT_EQ(text.rfind(">>>>> entered print_qmmm_vsolv_type\n\nQMMM VSOLV options:\n", 0), 0u);
    EXPECT_NE(text.find("   debug                        =     T\n"), std::string::npos);
    EXPECT_NE(text.find("qm_center_atom_id            =    12\n"
                        "fixed_nquant                 =     2\n"
                        "nsolv_res                    =     0\n"
                        "natom_solv_res               =     0\n"
                        "fixed_iqmatoms:\n       4       5\n"
                        "solvent_pointers:\n\n"
                        "nearest_solvent_pointers:\n\n"
                        "<<<<< leavng print_qmmm_vsolv_type\n"),
              std::string::npos)
        << text;
    // With the saved lists the counts and all 24 lists follow.
    new_qmmm_vsolv_type(r, 1, 0, 0, 0, 0, 0);
    Unit_capture log2(6);
    print_qmmm_vsolv_type(r);
    const std::string more = log2.text();
    // The first of the six counts passed on creation is printed as nbonh, while prmtop_numbnd is
    // still 0 because nothing has been stored yet.
    EXPECT_NE(more.find("prmtop_numbnd     =     0\nnbonh             =     1\n"),
              std::string::npos);
    // icpa is the last of the 24 lists, so finding it empty and directly before the closing trace
    // shows that the report ran to its end.
    EXPECT_NE(more.find("icpa:\n\n<<<<< leavng"), std::string::npos) << more;
}

} // namespace
} // namespace kestro
