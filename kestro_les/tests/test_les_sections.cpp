// When the LES part of a topology record is read: AMOEBA topologies leave the LES data as they
// were, path-integral runs read it but list no adjust pairs.
#include "kestro/input/les_sections.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/methods/method_switches.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using les::lesi;
using les::lesr;

// Three atoms of two types (1, 2, 2) with factor 0.5 between the types and no exclusions.
class Les_record_fields : public ::testing::Test {
protected:
    void SetUp() override {
        mm::memory = {};
        mm::memory.natom = 3;
        mm::memory.nparm = 1;
        mm::memory.ncopy = 2;
        numex = {1, 1, 1};
        natex = {0, 0, 0};
        // The views point into numex and natex, so those vectors must not be resized while a test
        // runs, and TearDown clears the views before the fixture's members go away. One entry of 0
        // per atom stands for no partner.
        mm::number_excluded_atoms = mm::Int_view(numex.data(), 3);
        mm::excluded_atoms_list = mm::Int_view(natex.data(), 3);
        record.les_ntyp = 2;
        fill(record.les_type, {1, 2, 2});
        record.les_fac.allocate(4);
        // Entries 1 and 4 are the diagonal of the 2 by 2 table.
        for (int k = 1; k <= 4; ++k)
            record.les_fac(k) = k == 1 || k == 4 ? 1.0 : 0.5;
        fill(record.les_cnum, {0, 1, 2});
        fill(record.les_id, {0, 1, 1});
        lesi = {};
        // Marker values that differ from the record's: 7 and 5 still being there shows that the
        // LES data were left alone.
        lesi.les_ntyp = 7;
        lesi.les_nadj = 5;
    }
    void TearDown() override {
        // These switches are global and outlive the fixture; left set, they would change the next
        // test.
        amoeba_mdin::iamoeba = 0;
        pimd_vars::ipimd = 0;
        mm::number_excluded_atoms = {};
        mm::excluded_atoms_list = {};
    }
    static void fill(Allocatable<std::int32_t>& a, std::vector<std::int32_t> v) {
        a.allocate(static_cast<std::int64_t>(v.size()));
        std::copy(v.begin(), v.end(), a.data());
    }

    std::vector<std::int32_t> numex, natex;
    prmtop_type::Prmtop_struct record;
};

TEST_F(Les_record_fields, ReadAndListed) {
    std::int32_t ierr = 0;
    EXPECT_TRUE(les_sections::copy_les_fields(record, ierr));
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(lesi.les_ntyp, 2);
    EXPECT_EQ(lesi.les_cnum, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(lesr.les_fac[1], 0.5);
    // Atoms 2 and 3 are both of type 2, whose factor of 1 leaves (2,3) out.
    EXPECT_EQ(lesi.les_nadj, 2); // (1,2) and (1,3)
}

TEST_F(Les_record_fields, AmoebaLeavesTheLesDataAlone) {
    amoeba_mdin::iamoeba = 1;
    // One type more than the limit of 500.
    record.les_ntyp = 501; // no limit applies either
    std::int32_t ierr = 0;
    EXPECT_TRUE(les_sections::copy_les_fields(record, ierr));
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(lesi.les_ntyp, 7);
    EXPECT_EQ(lesi.les_nadj, 5);
    EXPECT_TRUE(lesi.les_type.empty());
}

TEST_F(Les_record_fields, PathIntegralsListNoPairs) {
    pimd_vars::ipimd = 1;
    std::int32_t ierr = 0;
    EXPECT_TRUE(les_sections::copy_les_fields(record, ierr));
    EXPECT_EQ(lesi.les_ntyp, 2);
    EXPECT_EQ(lesi.les_type, (std::vector<std::int32_t>{1, 2, 2}));
    // The marker 5 has to be replaced by 0, so the count is reset and not merely left.
    EXPECT_EQ(lesi.les_nadj, 0);
}

} // namespace
} // namespace kestro
