/*
 * Checks the MPI state of zarku_mpi_module within one process, by setting its namespace-level
 * variables by hand instead of starting ranks. The tests share that state, so those that change it
 * put the load-time values back at the end, which the first test depends on.
 */
#include "zarku/src/modules/zarku_mpi.h"

#include <gtest/gtest.h>

#include <vector>

#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku::zarku_mpi_module {
namespace {

TEST(MpiState, SingleProcessLoadTimeValues) {
    EXPECT_TRUE(master);
    EXPECT_TRUE(bmpi);
    EXPECT_FALSE(libmpimode);
    EXPECT_EQ(mpisize, 0);
    EXPECT_FALSE(natomll.has_value());
    EXPECT_FALSE(mgpu_ids.has_value());
    check_zarku_mpi(); // mpisize 0 is not a single-rank parallel run
    EXPECT_TRUE(bmpi);
}

TEST(MpiState, OneRankIsNotAParallelRun) {
    mpisize = 1;
    check_zarku_mpi();
    EXPECT_FALSE(bmpi);
    bmpi = true;
    mpisize = 0;
}

TEST(MpiState, DistributesAtomsAndChargesPerRank) {
    mpisize = 4;
    mpi_distribute_atoms(10, 0);
    // Ten atoms over four ranks leave a remainder of two, so the first two ranks take three atoms
    // and the others two; bounds are 1-based and inclusive.
    EXPECT_EQ(*natomll, (std::vector<int>{1, 4, 7, 9}));
    EXPECT_EQ(*natomul, (std::vector<int>{3, 6, 8, 10}));
    // A count of 0 gives lower bound 1 above upper bound 0, an empty range.
    EXPECT_EQ(*nextatomll, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(*nextatomul, (std::vector<int>{0, 0, 0, 0}));
    mpi_delete_atoms();
    EXPECT_FALSE(natomll.has_value());
    EXPECT_FALSE(nextatomul.has_value());
    mpisize = 0;
}

TEST(MpiState, SecondDeviceAllocationKeepsTheArray) {
    mpisize = 2;
    allocate_mgpu();
    mpisize = 5;
    allocate_mgpu();
    ASSERT_TRUE(mgpu_ids.has_value());
    EXPECT_EQ(mgpu_ids->size(), 2u);
    deallocate_mgpu();
    EXPECT_FALSE(mgpu_ids.has_value());
    mpisize = 0;
}

TEST(MpiState, PrintsRanksAndMasterName) {
    mpisize = 12;
    pname = "node07";
    testing::Captured_unit out(2021);
    print_zarku_mpi(2021);
    EXPECT_EQ(out.text(),
              "\n| - MPI Enabled -\n| TOTAL RANKS     =    12\n| MASTER NAME     = node07" +
                  std::string(24, ' ') + "\n");
    mpisize = 0;
    pname = "";
}

} // namespace
} // namespace zarku::zarku_mpi_module
