/*
 * Drives the allocation pair of one global molecule record, whose array sizes come from the atom
 * and residue counts set just before each call. As the tests share that record, each leaves it
 * deallocated for the next. Allocating twice or freeing twice ends in a fatal exit, which the
 * guard turns into an exception.
 */
#include "kestro/core/molecule.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/mexit.h"

namespace mol = kestro::molecule;

namespace {

TEST(Molecule, AllocateTakesTheCountsOfTheRecord) {
    mol::mol_info.natom = 5;
    mol::mol_info.nres = 0;
    mol::allocate_molecule();
    EXPECT_EQ(mol::mol_info.atom_residue.size(), 5);
    EXPECT_EQ(mol::mol_info.atom_massinv.size(), 5);
    // Zero residues still give an allocated array, only of size 0.
    EXPECT_EQ(mol::mol_info.molecule_atom_count.size(), 0);
    EXPECT_TRUE(mol::mol_info.molecule_atom_count.allocated());
    mol::deallocate_molecule();
    EXPECT_FALSE(mol::mol_info.atom_residue.allocated());
    EXPECT_FALSE(mol::mol_info.atom_massinv.allocated());
    EXPECT_FALSE(mol::mol_info.molecule_atom_count.allocated());
}

TEST(Molecule, SecondDeallocationFailsItsAssertion) {
    mol::mol_info.natom = 2;
    mol::mol_info.nres = 1;
    mol::allocate_molecule();
    mol::deallocate_molecule();
    testing::internal::CaptureStdout();
    int status = 0;
    {
        kestro::Mexit_guard guard;
        try {
            mol::deallocate_molecule();
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    // Only the start of the text is compared, so the reported number may change freely.
    EXPECT_EQ(out.rfind("ASSERTion ' ier == 0 ' failed in molecule at line", 0), 0u) << out;
}

TEST(Molecule, SecondAllocationFailsItsAssertion) {
    mol::mol_info.natom = 2;
    mol::mol_info.nres = 1;
    mol::allocate_molecule();
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        EXPECT_THROW(mol::allocate_molecule(), kestro::Fatal_exit);
    }
    testing::internal::GetCapturedStdout();
    // The refused call left the first allocation in place, so this one succeeds.
    mol::deallocate_molecule();
}

} // namespace
