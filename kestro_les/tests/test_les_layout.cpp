// The LES build's work-array layout (Born radii per copy, the pair-list room) and its refusal of
// extra points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/locmem.h"
#include "kestro/input/tests/layout_fixture.h"
#include "kestro/terms/extra_pts.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using mm::memory;
using run_options::mdi;
using testing::exit_status_of;
using testing::Unit_capture;

// Every test follows the same order: reset, then its own changes, then locmem, then reads of the
// offsets and ends left in the global memory record. Changes made before reset would be lost to
// it.
class Les_layout : public ::testing::Test {
protected:
    // The layout fixture's system with natom atoms and ncopy copies.
    void reset(std::int32_t natom, std::int32_t ncopy) {
        // The layout state is global and outlives a test, so it is cleared first and the sizes are
        // written afterwards, where the clearing cannot undo them.
        testing::reset_layout_state();
        memory.natom = natom;
        memory.ncopy = ncopy;
        // Cutoff and skin add up to a list radius of 10, whose cube, 1000, enters the pair
        // estimates below.
        ewald::unitcell.cutoffnb = 8.0;
        ewald::unitcell.skinnb = 2.0;
    }
};

TEST_F(Les_layout, BornRadiiHoldOneSlotPerAtomAndCopy) {
    struct Layout {
        std::int32_t reff, onereff, after, x_end;
    };
    // Hands the offsets back by value, because the next locmem call overwrites them in memory. igb
    // is set between reset and locmem so that the layout includes the radii.
    auto layout = [&](std::int32_t ncopy) {
        reset(100, ncopy);
        mdi.igb = 1;
        locmem();
        return Layout{memory.reff_off, memory.onereff_off, memory.gb_vdw_radii_off, memory.x_end};
    };
    // One copy is the standard layout: natom radii each.
    const Layout one = layout(1);
    EXPECT_EQ(one.onereff - one.reff, 100);
    EXPECT_EQ(one.after - one.onereff, 100);
    const Layout three = layout(3);
    // The start of the radii does not depend on the copy count, so nothing placed before them may
    // grow with ncopy.
    EXPECT_EQ(three.reff, one.reff);
    EXPECT_EQ(three.onereff - three.reff, 300);
    EXPECT_EQ(three.after - three.onereff, 300);
    // Everything after the radii moves by 2 natom (ncopy - 1).
    EXPECT_EQ(three.after - one.after, 400);
    // The two arrays grow from 100 to 300 slots each, which is 400 together. The end moves by the
    // same 400, so nothing behind the radii grows with the copies.
    EXPECT_EQ(three.x_end - one.x_end, 400);
    // With igb = 1 the pair list gets a single slot. The estimate for 100 atoms, 2 (10^3) 100 / 3
    // = 66667, and its cap of 4950 pairs are both left unused.
    EXPECT_EQ(memory.maxpr, 1);
}

TEST_F(Les_layout, PairListRoomDoublesBelowTheCap) {
    struct Case {
        const char* name;
        std::int32_t natom;
        double cut;
        std::int32_t expected;
    };
    // Fractions are cut off: 2 (10^3) 5000 / 3 = 3333333.3 gives 3333333. The cap is natom (natom
    // - 1) / 2, which is 0 for one atom.
    const Case cases[] = {
        // (8 + 2)^3 5000 / 3 = 1666666.7 in the standard build, below the 12497500 pairs.
        {"twice the estimate", 5000, 8.0, 3333333},
        // 2 (10^3) 1000 / 3 = 666667 is above the 499500 pairs of 1000 atoms (the standard
        // build's 333333 is below).
        {"all pairs above the cap", 1000, 8.0, 499500},
        {"one atom", 1, 8.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.natom, 1);
        // This has to follow reset, which puts the cutoff back to 8.
        ewald::unitcell.cutoffnb = c.cut;
        locmem();
        EXPECT_EQ(memory.maxpr, c.expected);
    }
}

TEST_F(Les_layout, DoubledEstimateAtTheLimitStops) {
    // (18 + 2)^3 500000 / 3 = 1.33e9 would pass; doubled it is 2.67e9.
    reset(500000, 1);
    // The cap does not help here, since 500000 atoms have about 1.25e11 pairs. The doubled
    // estimate is more than a signed 32-bit count can hold, 2147483647, and so the run has to
    // stop.
    ewald::unitcell.cutoffnb = 18.0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of(locmem), 1);
    EXPECT_EQ(log.text(), "Unreasonably large value for MAXPR:     0.27E+10\n");
}

TEST_F(Les_layout, NoRoomForExtraPointTables) {
    reset(10, 1);
    locmem();
    // Kept from before init_extra_pts1, to show that the call claims no integer room of its own.
    const std::int32_t ix_end = memory.ix_end;
    EXPECT_EQ(fr_ptr.nb14_off, 0);
    EXPECT_EQ(fr_ptr.frtype_off, 0);
    EXPECT_EQ(fr_ptr.local_coords_off, 0);
    init_extra_pts1();
    EXPECT_EQ(memory.ix_end, ix_end);
}

TEST(Les_extra_points, RefusedByAtomType) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::string atom_name; // of every atom
        std::int32_t numextra;
        const char* message; // empty: passes
    };
    // The type is compared as a whole padded word, so "EPW " does not count. The count is checked
    // against the types first: only when both agree on 2 does the LES refusal appear.
    const Case cases[] = {
        {"none", {"CT  ", "HC  ", "HC  "}, "C   ", 0, ""},
        {"an atom named EP is no extra point", {"CT  ", "HC  "}, "EP  ", 0, ""},
        {"two extra points", {"CT  ", "EP  ", "EP  "}, "C   ", 2, " LES requires numextra=0\n"},
        {"count without the atoms",
         {"CT  ", "HC  "},
         "C   ",
         1,
         " Error in numextra_test: POINTERS NUMEXTRA is 1, but 0 atoms have the type EP (extra "
         "points)\n"},
        {"atoms without the count",
         {"CT  ", "EP  "},
         "C   ",
         0,
         " Error in numextra_test: POINTERS NUMEXTRA is 0, but 1 atoms have the type EP (extra "
         "points)\n"},
        {"no atoms with a count",
         {},
         "C   ",
         1,
         " Error in numextra_test: POINTERS NUMEXTRA is 1, but 0 atoms have the type EP (extra "
         "points)\n"},
        {"EP with a trailing letter", {"EPW ", "CT  "}, "C   ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Word4> types(c.types.begin(), c.types.end());
        std::vector<Word4> names(c.types.size(), Word4(c.atom_name));
        memory = {};
        memory.natom = static_cast<std::int32_t>(types.size());
        // Both views are built on vectors local to this pass, so they are set anew for each case.
        mm::velmo_atom_type = mm::Word_view(types.data(), memory.natom);
        mm::atom_name = mm::Word_view(names.data(), memory.natom);
        fr_ptr = {};
        fr_ptr.numextra = c.numextra;
        ewald::ewcntrl = {};
        // Starts at 1, so the 0 expected below has to come from the call.
        ewald::ewcntrl.frameon = 1;
        Unit_capture log(6);
        if (c.message[0] == 0) {
            // Repeated calls give the same result.
            init_extra_pts_engine();
            init_extra_pts_engine();
            EXPECT_EQ(ewald::ewcntrl.frameon, 0);
            EXPECT_EQ(fr_ptr.number_of_frames, 0);
        } else {
            EXPECT_EQ(exit_status_of(init_extra_pts_engine), 1);
        }
        // For a passing case the message is empty, so this also requires that nothing was printed.
        EXPECT_EQ(log.text(), c.message);
    }
    // The vectors behind the views are gone after the loop, so the globals are emptied before
    // another test can read them.
    mm::velmo_atom_type = {};
    mm::atom_name = {};
}

} // namespace
} // namespace kestro
