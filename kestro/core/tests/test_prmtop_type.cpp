/*
 * Checks that a topology record starts empty, can be emptied repeatedly and copies deeply. The
 * cases share two helpers: filled builds a record with scalars and arrays set, and expect_empty
 * verifies that those same members are back at their defaults. An array that is allocated with no
 * elements counts as present, which differs from one that was never allocated, and both
 * destruction and copying are tested against that difference.
 */
#include "kestro/core/prmtop_type.h"

#include <gtest/gtest.h>

#include <string>

namespace pt = kestro::prmtop_type;

namespace {

// A record with every kind of field set: counts, flags, cap reals, title, required, optional,
// empty and CHARMM arrays.
pt::Prmtop_struct filled() {
    pt::Prmtop_struct r;
    r.natom = 2;
    r.ntypes = 3;
    r.nres = 1;
    r.c4pairwise = 1;
    r.solvent_pointers[1] = 1;
    r.natcap = 4;
    r.les_ntyp = 1;
    r.charmm_active = 1;
    r.ipol = 1;
    r.cutcap = 9.0;
    r.zcap = -1.5;
    r.cmap_term_count = 1;
    r.charmm_nimprtypes = 2;
    r.title = "two atoms";
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a record. Eight characters hold two names of four, blanks included.
    EXPECT_TRUE(r.atom_name.allocate(8));
    const std::string names = "C1  O   ";
    std::copy(names.begin(), names.end(), r.atom_name.begin());
    EXPECT_TRUE(r.charge.allocate(2));
    r.charge(1) = 0.5;
    r.charge(2) = -0.5;
    // With ntypes at 3, a 3 by 3 table takes 9 entries.
    EXPECT_TRUE(r.nonbonded_parm_index.allocate(9));
    EXPECT_TRUE(r.bonds_inc_hydrogen.allocate(0)); // no bonds: present and empty
    EXPECT_TRUE(r.lennard_jones_dvalue.allocate(1));
    EXPECT_TRUE(r.expvdwmodel_a.allocate(6));
    EXPECT_TRUE(r.les_fac.allocate(1));
    EXPECT_TRUE(r.cmap_grid.allocate(4));
    EXPECT_TRUE(r.charmm_urey_bradley_force_constant.allocate(0));
    return r;
}

// The label in when is printed on failure, since several calls share these checks. A member newly
// set in filled needs a matching check here, or its reset goes untested.
void expect_empty(const pt::Prmtop_struct& r, const char* when) {
    EXPECT_EQ(r.natom, 0) << when;
    EXPECT_EQ(r.ntypes, 0) << when;
    EXPECT_EQ(r.c4pairwise, 0) << when;
    EXPECT_EQ(r.solvent_pointers[1], 0) << when;
    EXPECT_EQ(r.natcap, 0) << when;
    EXPECT_EQ(r.les_ntyp, 0) << when;
    EXPECT_EQ(r.charmm_active, 0) << when;
    EXPECT_EQ(r.ipol, 0) << when;
    EXPECT_EQ(r.cutcap, 0.0) << when;
    EXPECT_EQ(r.zcap, 0.0) << when;
    EXPECT_EQ(r.cmap_term_count, 0) << when;
    EXPECT_EQ(r.charmm_nimprtypes, 0) << when;
    // An empty title is 80 blanks, not a string of length zero.
    EXPECT_EQ(r.title.view(), std::string(80, ' ')) << when;
    // Allocation is tested instead of size, because a present but empty array also has size 0.
    for (bool present :
         {r.atom_name.allocated(), r.charge.allocated(), r.nonbonded_parm_index.allocated(),
          r.bonds_inc_hydrogen.allocated(), r.lennard_jones_dvalue.allocated(),
          r.expvdwmodel_a.allocated(), r.les_fac.allocated(), r.cmap_grid.allocated(),
          r.charmm_urey_bradley_force_constant.allocated()})
        EXPECT_FALSE(present) << when;
}

TEST(PrmtopStruct, FreshRecordIsEmpty) {
    expect_empty(pt::Prmtop_struct{}, "fresh");
}

TEST(PrmtopStruct, DestroyEmptiesTheRecordAndCanBeRepeated) {
    pt::Prmtop_struct r = filled();
    pt::destroy_prmtop_struct(r);
    expect_empty(r, "after destroy");
    // The second call meets arrays that are already released and must leave the record just as
    // empty.
    pt::destroy_prmtop_struct(r);
    expect_empty(r, "after a second destroy");
    pt::Prmtop_struct fresh;
    pt::destroy_prmtop_struct(fresh);
    expect_empty(fresh, "fresh record destroyed");
    // Empty again means the reader may allocate every array anew.
    EXPECT_TRUE(r.charge.allocate(3));
}

TEST(PrmtopStruct, CopyIsDeepAndKeepsAbsentAndEmptyApart) {
    const pt::Prmtop_struct source = filled();
    pt::Prmtop_struct copy = source;
    // Different addresses show that the copy has storage of its own.
    EXPECT_NE(copy.charge.data(), source.charge.data());
    EXPECT_EQ(copy.charge.size(), 2);
    EXPECT_EQ(copy.charge(2), -0.5);
    EXPECT_TRUE(copy.bonds_inc_hydrogen.allocated());
    EXPECT_EQ(copy.bonds_inc_hydrogen.size(), 0);
    EXPECT_FALSE(copy.atomic_number.allocated());
    EXPECT_EQ(std::string(copy.atom_name.begin(), copy.atom_name.end()), "C1  O   ");
    EXPECT_EQ(copy.title, source.title);
    EXPECT_EQ(copy.zcap, -1.5);

    // The copy is changed and then destroyed before the source is read. With shared storage the
    // source's 0.5 would have become 7.0 or been released.
    copy.charge(1) = 7.0;
    pt::destroy_prmtop_struct(copy);
    EXPECT_EQ(source.charge(1), 0.5);
    EXPECT_TRUE(source.cmap_grid.allocated());

    // The declaration of copy above used the copy constructor; this goes through assignment, which
    // needs its own check.
    pt::Prmtop_struct assigned;
    assigned = source;
    EXPECT_EQ(assigned.nonbonded_parm_index.size(), 9);
    EXPECT_NE(assigned.nonbonded_parm_index.data(), source.nonbonded_parm_index.data());
}

} // namespace
