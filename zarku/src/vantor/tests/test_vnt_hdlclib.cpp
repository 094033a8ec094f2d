// The residue list of the internal coordinates: taking residues down and saving their failure
// gauges, shared and owned residue arrays, Cartesian and connection check-in, and the
// linear-dependence report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"

namespace zarku {
namespace {

using namespace vnthdlc_hdlclib;
using testing::contains;
using testing::run_guarded;
using vnthdlc_matrixlib::Matrix;

// The residue list lives in the global hdlc record, so each test starts from an empty record and
// must leave no array or matrix storage behind. Objects local to a test body are destroyed before
// TearDown runs, so copies made there have already dropped their share of the storage.
class Residues : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        hdlc = Hdlc_ctrl{};
    }
    void TearDown() override {
        hdlc = Hdlc_ctrl{};
        // The count is taken after the record is emptied; taken earlier, it would include storage
        // the slots still hold.
        EXPECT_EQ(vnt_allocate::counters().storage, 0);
        // Tests here change the print level, and the reset keeps that from reaching the next test.
        vnt_global::vnt_global_reset();
    }

    // n live residues in slots 1..n, linked in slot order, as the interface and creation leave
    // them; each with a few by-reference arrays and a matrix.
    static void make_list(std::int32_t n) {
        // Replacing all slots lets a test call this again with another n, whatever the earlier
        // list was left as.
        hdlc.res.assign(static_cast<std::size_t>(n), Residue_type{});
        for (std::int32_t j = 1; j <= n; ++j) {
            Residue_type& r = slot(j);
            r.id = j;
            // -1 marks the end in both directions. With n = 4, slot 1 gets prev -1 and next 2,
            // slot 4 gets prev 3 and next -1.
            r.prev = j > 1 ? j - 1 : -1;
            r.next = j < n ? j + 1 : -1;
            r.x.allocate(2);
            r.iconn.allocate(2, 1);
            r.at.allocate(2);
            r.ut = vnthdlc_matrixlib::matrix_create(2, 2, "Ut matrix");
        }
        hdlc.ngroups = n;
        // An empty list has -1 at both ends, the same state that taking down the last live residue
        // must produce.
        hdlc.first = n > 0 ? 1 : -1;
        hdlc.last = n > 0 ? n : -1;
    }
};

TEST_F(Residues, DestroyUnlinksFromEveryPosition) {
    make_list(1);
    // A lone residue is both first and last, so both ends have to be cleared.
    hdlc_destroy(slot(1));
    EXPECT_EQ(hdlc.first, -1);
    EXPECT_EQ(hdlc.last, -1);
    EXPECT_EQ(hdlc.ngroups, 0);
    // The slot stays in the array after removal, and id -1 marks it as vacant.
    EXPECT_EQ(slot(1).id, -1);

    make_list(4);
    hdlc_destroy(slot(1)); // the first: first moves on
    EXPECT_EQ(hdlc.first, 2);
    EXPECT_EQ(slot(2).prev, -1);
    // The list is now 2, 3, 4; removing 3 must link 2 directly to 4.
    hdlc_destroy(slot(3)); // a middle one: neighbours join
    EXPECT_EQ(slot(2).next, 4);
    EXPECT_EQ(slot(4).prev, 2);
    hdlc_destroy(slot(4)); // the last: last moves back
    EXPECT_EQ(hdlc.last, 2);
    EXPECT_EQ(slot(2).next, -1);
    EXPECT_EQ(hdlc.first, 2);
    EXPECT_EQ(hdlc.ngroups, 1);

    // Released arrays and matrices; the interface's atom list stays.
    const Residue_type& gone = slot(3);
    EXPECT_FALSE(gone.x.present());
    EXPECT_FALSE(gone.iconn.present());
    EXPECT_FALSE(gone.ut.has_storage());
    EXPECT_TRUE(gone.at.present());
}

TEST_F(Residues, DestroyReportsAtHighPrintLevel) {
    make_list(1);
    // The id is made to differ from slot number 1, so the 7 in the report shows that the id is
    // printed.
    slot(1).id = 7;
    vnt_global::printl = 5;
    const auto o = run_guarded("destroy", [] { hdlc_destroy(slot(1)); });
    EXPECT_EQ(o.report, "Destroying HDLC residue    7\n\n");
}

TEST_F(Residues, GaugesAreSavedBySlot) {
    // Entry j - 1 of each vector belongs to slot j.
    struct Case {
        const char* what;
        std::vector<std::int32_t> gauge, ncons, saved;
    };
    // A gauge of 2000 or more is saved as 0 unless the residue has constraints: 2500 with ncons 0
    // gives 0, with ncons 1 it stays 2500.
    const std::vector<Case> cases = {
        {"unconstrained high gauge gives 0, constrained keeps it",
         {0, 2500, 2500},
         {0, 0, 1},
         {0, 0, 2500}},
        {"a skipped residue does not shift later gauges",
         {1500, 2500, 700},
         {0, 0, 0},
         {1500, 0, 700}},
        {"1999 kept, 2000 given up", {1999, 2000}, {0, 0}, {1999, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<std::int32_t>(c.gauge.size());
        make_list(n);
        for (std::int32_t j = 1; j <= n; ++j) {
            slot(j).gauge = c.gauge[static_cast<std::size_t>(j - 1)];
            slot(j).ncons = c.ncons[static_cast<std::size_t>(j - 1)];
        }
        // No case expects -9, so an entry left unwritten would show up in the comparison.
        std::vector<std::int32_t> saved(c.gauge.size(), -9);
        hdlc_destroy_all(true, n, saved);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(hdlc.ngroups, 0);
        EXPECT_EQ(hdlc.first, -1);
    }
    // Without saving nothing is written.
    make_list(2);
    std::vector<std::int32_t> saved(2, -9);
    hdlc_destroy_all(false, 2, saved);
    EXPECT_EQ(saved, (std::vector<std::int32_t>{-9, -9}));
}

TEST_F(Residues, CopiesShareArraysAndDuplicateMatrices) {
    make_list(1);
    slot(1).x(1) = 1.0;
    slot(1).ut(1, 1) = 1.0;
    // Assigning a residue shares its by-reference arrays but gives it matrices of its own. The
    // write of 2.0 to x(1) therefore appears in the slot, while the slot's ut(1, 1) keeps 1.0.
    Residue_type work = slot(1);
    work.x(1) = 2.0;
    work.ut(1, 1) = 2.0;
    EXPECT_EQ(slot(1).x(1), 2.0);
    EXPECT_EQ(slot(1).ut(1, 1), 1.0);
    // A copy of the whole record duplicates its slots' matrices but still shares their arrays.
    Hdlc_ctrl copy = hdlc;
    // Index 0 of res is slot 1, since slot numbers start at 1.
    copy.res[0].ut(1, 1) = 3.0;
    copy.res[0].x(2) = 3.0;
    EXPECT_EQ(slot(1).ut(1, 1), 1.0);
    EXPECT_EQ(slot(1).x(2), 3.0);
}

TEST_F(Residues, LinearCheckin) {
    struct Case {
        const char* what;
        std::int32_t nrow, ncol, natom;
        std::vector<double> x, y, z; // expected; 9 marks an untouched entry
        const char* error;           // nullptr: returns
    };
    // A single column holds x, y, z triples, and otherwise each column is one atom. Seven rows
    // give 7 / 3 = 2 whole atoms with the seventh value ignored, and two rows give none, which is
    // not an error. Nine rows make 3 atoms, more than natom = 2, and are refused.
    const std::vector<Case> cases = {
        {"one column of two atoms", 6, 1, 3, {1, 4, 9}, {2, 5, 9}, {3, 6, 9}, nullptr},
        {"one column of 7 rows reads two atoms", 7, 1, 3, {1, 4, 9}, {2, 5, 9}, {3, 6, 9}, nullptr},
        {"one column of two rows", 2, 1, 3, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}, nullptr},
        {"columns are atoms", 3, 2, 3, {1, 4, 9}, {2, 5, 9}, {3, 6, 9}, nullptr},
        {"one column of more atoms", 9, 1, 2, {}, {}, {}, "Error in hdlc_linear_checkin A"},
        {"more atom columns", 3, 3, 2, {}, {}, {}, "Error in hdlc_linear_checkin B"},
        {"atom columns without three rows", 2, 2, 3, {}, {}, {}, "Error in hdlc_linear_checkin B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix xyz = vnthdlc_matrixlib::matrix_create(c.nrow, c.ncol, "xyz");
        // The linear index runs down the columns, so a 3 x 2 matrix has 1, 2, 3 for the first atom
        // and 4, 5, 6 for the second, giving x = 1, 4.
        for (std::int32_t k = 1; k <= c.nrow * c.ncol; ++k)
            xyz.data(k) = k;
        std::vector<double> x(3, 9.0), y(3, 9.0), z(3, 9.0);
        const auto o = run_guarded("checkin", [&] { hdlc_linear_checkin(xyz, c.natom, x, y, z); });
        if (c.error) {
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(contains(o.log, "HDLC-errflag, action: stop\n")) << o.log;
            EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.error + "\n"))
                << o.report;
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
            EXPECT_EQ(z, c.z);
        }
    }
    // natom larger than the arrays can take is refused, not written past them.
    Matrix xyz = vnthdlc_matrixlib::matrix_create(6, 1, "xyz");
    // Six rows match natom = 2, so the matrix shape is acceptable and it is the one-element
    // outputs that cause the refusal.
    std::vector<double> x(1), y(1), z(1);
    const auto o = run_guarded("short", [&] { hdlc_linear_checkin(xyz, 2, x, y, z); });
    EXPECT_EQ(o.status, 1);
}

TEST_F(Residues, ConnectionCheckin) {
    vnthdlc_matrixlib::Int_matrix con = vnthdlc_matrixlib::int_matrix_create(2, 2, "con");
    // Each column is one connection, here the pairs (2, 1) and (3, 2), and the list must keep that
    // column order.
    con(1, 1) = 2, con(2, 1) = 1, con(1, 2) = 3, con(2, 2) = 2;
    Int_list iconn;
    iconn.allocate(2, 2);
    hdlc_con_checkin(con, 2, iconn);
    EXPECT_EQ(std::vector<std::int32_t>(iconn.flat().begin(), iconn.flat().end()),
              (std::vector<std::int32_t>{2, 1, 3, 2}));
    // The count must equal the two columns exactly: 1 is refused although it would fit.
    for (std::int32_t nconn : {1, 3}) {
        const auto o = run_guarded("con", [&] { hdlc_con_checkin(con, nconn, iconn); });
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nError in hdlc_con_checkin\n"));
    }
}

TEST_F(Residues, LinearDependenceReport) {
    // The residue stands outside the list, as the report works on the record it is given.
    Residue_type r;
    r.id = 3;
    vnt_global::printl = 2;
    auto o = run_guarded("fail", [&] { hdlc_report_failure(r, true, "getcrt"); });
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(o.report, "\nG matrix linear dependent in residue   3, routine: getcrt\n\n");
    // Success sets the flag back to true after the earlier failure and prints nothing, even at the
    // level that reports failures.
    o = run_guarded("ok", [&] { hdlc_report_failure(r, false, "getcrt"); });
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(o.report, "");
    // Below print level 2 the message is dropped but the residue is still marked invalid, so the
    // flag does not depend on printing.
    vnt_global::printl = 1;
    o = run_guarded("quiet", [&] { hdlc_report_failure(r, true, "create"); });
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(o.report, "");
}

} // namespace
} // namespace zarku
