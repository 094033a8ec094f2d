/*
 * Checks how the parameter tables are sized, refused a second allocation, released and extended
 * with extra bond types. The fixture releases the tables and resets the shared counts before its
 * cases, so a case can change a count and then call allocate_parms, which sizes the tables from
 * the values it finds. Fatal paths run through fatal_output, which turns the exit into an
 * exception and returns the printed text and status; the death test lets a child process exit for
 * real.
 */
#include "kestro/core/parms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "lib/mexit.h"

namespace pm = kestro::parms;

namespace {

class Parms_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Tables left allocated would make the next allocate_parms fatal, so they go before the
        // counts are set.
        pm::clean_parms();
        // The nonzero counts all differ, so a table sized from the wrong one fails its size check.
        pm::numbnd = 3;
        pm::numang = 4;
        pm::nptra = 5;
        pm::nphb = 0;
        pm::nttyp = 6;
        pm::c4pairwise = 0;
        kestro::memory_module::memory.nsolty = 2;
    }
    void TearDown() override { pm::clean_parms(); }

    // Runs f with the exit routine turned into an exception; returns what unit 6 got.
    template <class F> static std::string fatal_output(F f, int* status) {
        // Capture brackets the whole guarded call, so text printed before the exception is kept. A
        // status of 0 afterwards means f returned normally.
        testing::internal::CaptureStdout();
        *status = 0;
        {
            kestro::Mexit_guard guard;
            try {
                f();
            } catch (const kestro::Fatal_exit& e) {
                *status = e.status;
            }
        }
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Parms_test, TablesTakeTheirCounts) {
    pm::allocate_parms();
    struct Case {
        const char* name;
        std::int64_t size;
        std::int64_t expected;
    };
    // hbcut, cn7 and cn8 expect 0 because nphb and c4pairwise are 0 in the fixture.
    const Case cases[] = {
        {"rk", pm::rk.size(), 3},   {"teq", pm::teq.size(), 4},     {"gamc", pm::gamc.size(), 5},
        {"ipn", pm::ipn.size(), 5}, {"cn6", pm::cn6.size(), 6},     {"cn7", pm::cn7.size(), 0},
        {"cn8", pm::cn8.size(), 0}, {"solty", pm::solty.size(), 2}, {"hbcut", pm::hbcut.size(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.size, c.expected) << c.name;
    // Empty tables are still allocated.
    EXPECT_TRUE(pm::cn7.allocated());
    EXPECT_TRUE(pm::asol.allocated());
}

TEST_F(Parms_test, PairwiseC4TypePairsAreTriples) {
    pm::c4pairwise = 2;
    pm::allocate_parms();
    // Three values for each of the 2 pairs make 6, while cn8 holds one per pair.
    EXPECT_EQ(pm::cn7.size(), 6);
    EXPECT_EQ(pm::cn8.size(), 2);
}

TEST_F(Parms_test, NegativeCountGivesEmptyTable) {
    pm::nphb = -3;
    pm::c4pairwise = -1;
    pm::allocate_parms();
    EXPECT_EQ(pm::asol.size(), 0);
    EXPECT_EQ(pm::cn7.size(), 0);
    EXPECT_EQ(pm::cn8.size(), 0);
}

TEST_F(Parms_test, SecondAllocationWithoutCleanIsFatal) {
    pm::allocate_parms();
    int status = 0;
    // The first allocation stays outside the capture, so the text compared belongs to the refused
    // call alone.
    const std::string out = fatal_output([] { pm::allocate_parms(); }, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, " ERROR allocating parameter arrays!\n");
}

TEST(Parms_death, SecondAllocationExitsWithStatusOne) {
    // The block runs in a child process, so this process's tables stay untouched. The empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
            pm::allocate_parms();
            pm::allocate_parms();
        },
        testing::ExitedWithCode(1), "");
}

TEST_F(Parms_test, CleanTwiceIsHarmless) {
    pm::allocate_parms();
    pm::clean_parms();
    pm::clean_parms();
    EXPECT_FALSE(pm::rk.allocated());
    EXPECT_FALSE(pm::ipn.allocated());
    pm::allocate_parms(); // a new set-up after clean-up works
    EXPECT_TRUE(pm::rk.allocated());
}

TEST_F(Parms_test, AddQmmmBondsAppendsAfterTheOriginalTypes) {
    pm::allocate_parms();
    for (int i = 1; i <= 3; ++i) {
        pm::rk(i) = 100.0 * i;
        pm::req(i) = 1.0 + 0.1 * i;
    }
    // Types 1 to 3 are old and numbnd is now 5, so two values are needed from each vector;
    // new_req[0] lands at position 4.
    pm::orig_numbnd = 3;
    pm::numbnd = 5;
    const std::vector<double> new_rk = {0.0, 0.0};
    const std::vector<double> new_req = {1.09, 1.01};
    pm::add_qmmm_bonds(new_rk, new_req);
    ASSERT_EQ(pm::rk.size(), 5);
    ASSERT_EQ(pm::req.size(), 5);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(pm::rk(i), 100.0 * i);
        EXPECT_EQ(pm::req(i), 1.0 + 0.1 * i);
    }
    EXPECT_EQ(pm::rk(4), 0.0);
    EXPECT_EQ(pm::req(4), 1.09);
    EXPECT_EQ(pm::req(5), 1.01);

    // With both counts at 5 no value is needed, so empty vectors are accepted.
    pm::orig_numbnd = 5; // nothing more to add
    pm::add_qmmm_bonds({}, {});
    EXPECT_EQ(pm::rk.size(), 5);
}

TEST_F(Parms_test, AddQmmmBondsRefusesTooFewValuesAndMissingTables) {
    int status = 0;
    pm::orig_numbnd = 3;
    pm::numbnd = 5;
    // No table exists yet and the vectors are too short as well; the missing table is what gets
    // reported.
    std::string out = fatal_output([] { pm::add_qmmm_bonds({}, {}); }, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("rk is not allocated"), std::string::npos) << out;

    // The tables are built with 3 entries before the count rises to 5, so two values are needed
    // and one is given.
    pm::numbnd = 3;
    pm::allocate_parms();
    pm::numbnd = 5;
    const std::vector<double> one = {0.0};
    out = fatal_output([&] { pm::add_qmmm_bonds(one, one); }, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("fewer new values"), std::string::npos) << out;
    EXPECT_EQ(pm::rk.size(), 3); // left as it was
}

} // namespace
