// The adaptive QM/MM record: the start state of a library set-up and the user region lists.
#include "kestro/qmmm/abfqmmm_module.h"

#include <gtest/gtest.h>

#include "kestro/qmmm/tests/abfqmmm_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
// There is no fixture in this file, so each test clears this shared record itself, at its start
// and again at its end.
auto& rec = abfqmmm_module::abfqmmm_param;

TEST(Abfqmmm_record, StartStateResetsOnlyTheRunCounters) {
    rec = {};
    EXPECT_EQ(rec.abfqmmm, 0);
    EXPECT_EQ(rec.system, 0);
    EXPECT_FALSE(rec.id.allocated());
    EXPECT_FALSE(rec.saved_charge.allocated());

    // The values differ from both the empty record and the start state, so a reset field and a
    // kept one can be told apart.
    rec.abfqmmm = 1;
    rec.system = 2;
    rec.qmstep = 40;
    rec.nstlim = 100;
    rec.natom = 5;
    rec.ncore = 2;
    rec.r_qm_out = 3.5;
    // Sets the switch to 0 and system, qmstep and nstlim to 1. An empty record has system 0, so
    // this call is needed for a valid start, and it leaves sizes and radii alone.
    abfqmmm_module::abfqmmm_init_param();
    EXPECT_EQ(rec.abfqmmm, 0);
    EXPECT_EQ(rec.system, 1);
    EXPECT_EQ(rec.qmstep, 1);
    EXPECT_EQ(rec.nstlim, 1);
    EXPECT_EQ(rec.natom, 5);
    EXPECT_EQ(rec.ncore, 2);
    EXPECT_EQ(rec.r_qm_out, 3.5);
    rec = {};
}

TEST(Abfqmmm_record, UserRegionListsFromTheLabels) {
    struct Case {
        const char* name;
        Ints id;
        Ints core, qm, buffer;
    };
    // Id 1 goes into both the core and the quantum list, ids 3 and 5 into one list each. In the
    // first case atom 4 is the core atom and thus also appears among the quantum atoms 2, 4, 6.
    const Case cases[] = {
        {"all three regions", {7, 3, 5, 1, 7, 3, 5}, {4}, {2, 4, 6}, {3, 7}},
        {"no core: core list unallocated", {3, 7, 5}, {}, {1}, {3}},
        {"no buffer: buffer list unallocated", {1, 3, 7}, {1}, {1, 2}, {}},
        {"extended labels count in no user list", {2, 4, 6, 7}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec = {};
        rec.natom = static_cast<std::int32_t>(c.id.size());
        // Lists of an earlier set-up are replaced, an empty one released.
        fill(rec.buffer_list, Ints{9, 9});
        fill(rec.core_list, Ints{9});
        fill(rec.id, c.id);
        abfqmmm_module::abfqmmm_region_lists();
        EXPECT_EQ(rec.ncore, static_cast<std::int32_t>(c.core.size()));
        EXPECT_EQ(rec.nqm, static_cast<std::int32_t>(c.qm.size()));
        EXPECT_EQ(rec.nbuffer, static_cast<std::int32_t>(c.buffer.size()));
        EXPECT_EQ(contents(rec.core_list), c.core);
        EXPECT_EQ(contents(rec.qm_list), c.qm);
        EXPECT_EQ(contents(rec.buffer_list), c.buffer);
        // An empty region is marked by an unallocated list, not by one of length zero, so the
        // allocation is checked as well as the contents.
        EXPECT_EQ(rec.core_list.allocated(), !c.core.empty());
        EXPECT_EQ(rec.qm_list.allocated(), !c.qm.empty());
        EXPECT_EQ(rec.buffer_list.allocated(), !c.buffer.empty());
    }
    rec = {};
}

TEST(Abfqmmm_record, RegionListsNeedAnIdPerAtom) {
    rec = {};
    rec.natom = 3;
    // Two ids for three atoms: the lists must be refused before the missing third id is read.
    fill(rec.id, Ints{1, 3});
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([] { abfqmmm_module::abfqmmm_region_lists(); }), 1);
    EXPECT_EQ(log.text(), "ERROR: adaptive QM/MM region ids are not set for every atom\n");
    rec = {};
}

} // namespace
} // namespace kestro
