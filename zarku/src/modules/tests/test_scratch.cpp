#include "zarku/src/modules/scratch.h"

#include <gtest/gtest.h>

#include <vector>

#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_scratch_module {
namespace {

TEST(ScratchRecord, FullxArraysStartAsIdentityOnEveryCall) {
    Zarku_scratch_type rec;
    allocate_fullx_scratch(rec, 3);
    rec.fx_dinv.assign(9, 5.0);
    rec.fx_prod.assign(9, 5.0);
    rec.fx_eigval.assign(3, 5.0);
    allocate_fullx_scratch(rec, 3);
    EXPECT_EQ(rec.fx_dinv, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(rec.fx_prod, std::vector<double>(9, 0.0));
    EXPECT_EQ(rec.fx_eigval, std::vector<double>(3, 0.0));
    deallocate_fullx_scratch(rec);
    EXPECT_TRUE(rec.fx_dinv.empty());
    EXPECT_TRUE(rec.fx_eigval.empty());
}

TEST(ScratchRecord, SizesFollowTheirCounts) {
    Zarku_scratch_type rec;
    allocate_shellopt_scratch(rec, 6);
    for (const auto* v : {&rec.quartet_w1, &rec.quartet_w2, &rec.quartet_w3, &rec.quartet_w4})
        EXPECT_EQ(v->size(), 1296u);
    deallocate_shellopt_scratch(rec);
    EXPECT_TRUE(rec.quartet_w4.empty());

    allocate_zarku_scratch(rec, 2);
    rec.wmat1[0] = 3.0;
    allocate_zarku_scratch(rec, 2);
    EXPECT_EQ(rec.wmat1[0], 3.0); // kept for the same size
    // A larger basis gets larger matrices: nothing writes past the first ones.
    allocate_zarku_scratch(rec, 4);
    EXPECT_EQ(rec.wmat2.size(), 16u);
    EXPECT_EQ(rec.wmat1_view().extent1(), 4);
    deallocate_zarku_scratch(rec);
    EXPECT_TRUE(rec.wmat1.empty());
}

TEST(ScratchRecord, OverflowingSizeIsRefused) {
    Zarku_scratch_type rec;
    const auto f = zarku::testing::failure_of([&] { allocate_shellopt_scratch(rec, 1 << 20); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: Integer overflow when calculating the amount of memory to "
                            "allocate"),
              std::string::npos);
}

TEST(PoissonBoltzmannVariables, SetUpAndRelease) {
    initialize_divpbvars();
    EXPECT_EQ(divpb_private::gnradatomnum, 83);
    EXPECT_EQ(divpb_private::gsaradatomname[0].view(), "H ");
    EXPECT_EQ(divpb_private::gsaradatomname[82].view(), "BI");
    for (const float r : divpb_private::graradatomradii)
        EXPECT_GT(r, 1.0f);
    EXPECT_TRUE(divpb_private::bfirst);
    EXPECT_FALSE(divpb_private::busems1);
    EXPECT_EQ(divpb_interface::gnusrgridnum, 12345);
    int ierr = 7;
    deallocate_divpbvars(ierr);
    EXPECT_EQ(ierr, 0);
    divpb_interface::grpschrg.assign(4, 1.0f);
    deallocate_divpbvars(ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(divpb_interface::grpschrg.empty());
}

} // namespace
} // namespace zarku::zarku_scratch_module
