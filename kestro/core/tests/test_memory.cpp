#include "kestro/core/memory.h"

#include <gtest/gtest.h>

#include <string>

#include "kestro/core/run_options.h"
#include "kestro/core/nmr_records.h"
#include "lib/mexit.h"

namespace mm = kestro::memory_module;
namespace ro = kestro::run_options;
namespace rs = kestro::restraints;

namespace {

// A small hand-made layout: 4 atoms, 2 residues, a few bonded terms; every block laid out one
// after another as the layout would, with room to spare at the end of each array.
class Memory_test : public ::testing::Test {
protected:
    void SetUp() override {
        mm::memory = {};
        ro::mdi = {};
        rs::nmrstf = {};
        rs::nmr1 = {};
        auto& m = mm::memory;
        m.natom = 4;
        m.nres = 2;
        m.nbonh = 2;
        m.nbona = 1;
        m.ntheth = 1;
        m.ntheta = 1;
        m.nphih = 1;
        m.nphia = 1;
        m.nnb = 3;
        m.ntypes = 2;
        ro::mdi.nspm = 1;

        int xo = 1, io = 1, ho = 1;
        auto take = [](int& run, int n) {
            const int off = run;
            run += n;
            return off;
        };
        m.charge_off = take(xo, 4);
        m.massinv_off = take(xo, 4);
        m.coordinate_off = take(xo, 12);
        m.frc_off = take(xo, 12);
        m.velocity_off = take(xo, 12);
        m.velocity_old_off = take(xo, 12);
        m.conp_off = take(xo, 3);
        m.mass_off = take(xo, 4);
        m.skip_off = take(xo, 6);
        // Optional blocks off: zero length at the running offset.
        for (int* off : {&m.polarizability_off, &m.dampfactor_off,     &m.pol2_off,
                         &m.polbnd_off,         &m.ref_coordinate_off, &m.group_weight_off,
                         &m.screen_off,         &m.radii_off,          &m.reff_off,
                         &m.onereff_off,        &m.gb_vdw_radii_off,   &m.gb_p1_off,
                         &m.gb_p2_off,          &m.gb_p3_off,          &m.gb_p4_off,
                         &m.rborn_max_off,      &m.rborn_min_off,      &m.rborn_ave_off,
                         &m.rborn_fluct_off,    &m.cnstph_dcharge_off})
            *off = xo;
        rs::nmrstf.nmr_real_off = xo;
        m.x_end = xo + 5;

        m.residue_label_off = take(ho, 3);
        m.atom_name_off = take(ho, 4);
        m.velmo_atom_type_off = take(ho, 4);
        m.tree_chain_classification_off = take(ho, 4);
        m.ih_end = ho;

        m.residue_pointer_off = take(io, 3);
        m.atom_type_index_off = take(io, 4);
        m.nonbonded_parm_index_off = take(io, 4);
        m.number_excluded_atoms_off = take(io, 4);
        m.excluded_atoms_list_off = take(io, 6);
        m.atomicnumber_off = take(io, 5);
        m.iibh = io;
        m.ijbh = m.iibh + 3;
        m.icbh = m.ijbh + 3;
        m.iiba = m.iibh + 2;
        m.ijba = m.ijbh + 2;
        m.icba = m.icbh + 2;
        m.iith = m.icbh + 3;
        m.ijth = m.iith + 2;
        m.ikth = m.ijth + 2;
        m.icth = m.ikth + 2;
        m.iita = m.iith + 1;
        m.ijta = m.ijth + 1;
        m.ikta = m.ikth + 1;
        m.icta = m.icth + 1;
        m.iiph = m.icth + 2;
        m.ijph = m.iiph + 2;
        m.ikph = m.ijph + 2;
        m.ilph = m.ikph + 2;
        m.icph = m.ilph + 2;
        m.iipa = m.iiph + 1;
        m.ijpa = m.ijph + 1;
        m.ikpa = m.ikph + 1;
        m.ilpa = m.ilph + 1;
        m.icpa = m.icph + 1;
        io = m.icph + 2;
        m.restraint_group_off = take(io, 4);
        m.tgt_fit_group_off = take(io, 4);
        m.tgt_rms_group_off = take(io, 4);
        m.belly_group_off = take(io, 4);
        m.atom_noshake_off = take(io, 3);
        m.join_array_off = take(io, 4);
        m.atoms_per_molecule_off = take(io, 5);
        rs::nmrstf.nmr_int_off = io;
        m.num_bonds_off = io;
        m.egb_neighbor_list_off = io;
        m.nmr_imet_off = io;
        m.ix_end = io;

        ASSERT_TRUE(mm::x.allocate(m.x_end));
        ASSERT_TRUE(mm::ix.allocate(m.ix_end));
        ASSERT_TRUE(mm::ih.allocate(m.ih_end));
        for (int i = 1; i <= m.x_end; ++i)
            mm::x(i) = i;
        for (int i = 1; i <= m.ix_end; ++i)
            mm::ix(i) = i;
    }
    void TearDown() override {
        if (mm::x.allocated())
            mm::memory_free();
    }
};

TEST_F(Memory_test, CoordinateViewAddressesItsBlockAtomMajor) {
    mm::memory_init();
    const int off = mm::memory.coordinate_off;
    ASSERT_EQ(mm::coordinate.extent1(), 3);
    ASSERT_EQ(mm::coordinate.extent2(), 4);
    for (int i = 1; i <= 4; ++i)
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(&mm::coordinate(k, i), &mm::x(off + 3 * (i - 1) + k - 1)) << k << "," << i;
}

TEST_F(Memory_test, AtomicNumbersStartPastThePresenceFlag) {
    mm::memory_init();
    const int off = mm::memory.atomicnumber_off;
    EXPECT_EQ(&mm::atomicnumber(1), &mm::ix(off + 1));
    EXPECT_EQ(mm::atomicnumber.size(), 4);
    EXPECT_EQ(&mm::atomicnumber(4), &mm::ix(off + 4));
}

TEST_F(Memory_test, RankOneViewsCoverTheirBlocks) {
    mm::memory_init();
    const auto& m = mm::memory;
    struct Case {
        const char* name;
        const void* first;
        std::int64_t size;
        const void* expected_first;
        std::int64_t expected_size;
    };
    const Case cases[] = {
        {"residue_label", mm::residue_label.data(), mm::residue_label.size(),
         &mm::ih(m.residue_label_off), 2},
        {"residue_pointer", mm::residue_pointer.data(), mm::residue_pointer.size(),
         &mm::ix(m.residue_pointer_off), 3},
        {"nonbonded_parm_index", mm::nonbonded_parm_index.data(), mm::nonbonded_parm_index.size(),
         &mm::ix(m.nonbonded_parm_index_off), 4},
        {"bonds_without_hydrogen_1", mm::bonds_without_hydrogen_1.data(),
         mm::bonds_without_hydrogen_1.size(), &mm::ix(m.iibh + m.nbonh), 1},
        {"dihedrals_without_hydrogen_type", mm::dihedrals_without_hydrogen_type.data(),
         mm::dihedrals_without_hydrogen_type.size(), &mm::ix(m.icpa), 1},
        {"excluded_atoms_list", mm::excluded_atoms_list.data(), mm::excluded_atoms_list.size(),
         &mm::ix(m.excluded_atoms_list_off), 3},
        {"atom_noshake", mm::atom_noshake.data(), mm::atom_noshake.size(),
         &mm::ix(m.atom_noshake_off), 3},
        {"atoms_per_molecule", mm::atoms_per_molecule.data(), mm::atoms_per_molecule.size(),
         &mm::ix(m.atoms_per_molecule_off), 1},
        {"charge", mm::charge.data(), mm::charge.size(), &mm::x(m.charge_off), 4},
        {"skip", mm::skip.data(), mm::skip.size(), &mm::x(m.skip_off), 3},
        {"conp", mm::conp.data(), mm::conp.size(), &mm::x(m.conp_off), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.first, c.expected_first) << c.name;
        EXPECT_EQ(c.size, c.expected_size) << c.name;
    }
}

TEST_F(Memory_test, ViewsOfBlocksTheLayoutLeftOutAreEmpty) {
    mm::memory_init();
    EXPECT_TRUE(mm::polarizability.empty());
    EXPECT_TRUE(mm::pol2.empty());
    EXPECT_EQ(mm::polbnd.size(), 0);
    EXPECT_EQ(mm::ref_coordinate.size(), 0);
    EXPECT_TRUE(mm::reff.empty());
    EXPECT_TRUE(mm::onereff.empty());
    EXPECT_TRUE(mm::gb_p1.empty());
    EXPECT_TRUE(mm::num_bonds.empty());
    EXPECT_TRUE(mm::egb_neighbor_list.empty());
    EXPECT_TRUE(mm::nmr_work.empty());
    EXPECT_TRUE(mm::nmr_dint.empty());
    EXPECT_TRUE(mm::cnstph_dcharge.empty());
}

TEST_F(Memory_test, GeneralizedBornViewsFollowTheSurfaceAreaMode) {
    auto& m = mm::memory;
    // Append the implicit-solvent blocks at the end of the arrays.
    mm::memory_free();
    ro::mdi.igb = 1;
    int xo = m.x_end;
    for (int* off : {&m.screen_off, &m.radii_off, &m.reff_off, &m.onereff_off, &m.gb_vdw_radii_off,
                     &m.gb_p1_off, &m.gb_p2_off, &m.gb_p3_off, &m.gb_p4_off}) {
        *off = xo;
        xo += 4;
    }
    m.x_end = xo;
    m.num_bonds_off = m.ix_end + 4; // gbsa = 1 reserves the count block twice
    m.egb_neighbor_list_off = m.ix_end + 8;
    m.ix_end += 8 + 80 * 4;
    ASSERT_TRUE(mm::x.allocate(m.x_end));
    ASSERT_TRUE(mm::ix.allocate(m.ix_end));
    ASSERT_TRUE(mm::ih.allocate(m.ih_end));

    struct Case {
        const char* name;
        int gbsa;
        std::int64_t egb;
        std::int64_t surface;
    };
    for (const Case& c :
         {Case{"gbsa 1", 1, 40 * 4, 4}, Case{"gbsa 2", 2, 80 * 4, 4}, Case{"gbsa 0", 0, 0, 0}}) {
        ro::mdi.gbsa = c.gbsa;
        mm::memory_init();
        EXPECT_EQ(mm::egb_neighbor_list.size(), c.egb) << c.name;
        EXPECT_EQ(mm::gb_p4.size(), c.surface) << c.name;
        EXPECT_EQ(mm::reff.size(), 4) << c.name;
        EXPECT_EQ(mm::reff.data(), &mm::x(m.reff_off)) << c.name;
    }
}

TEST_F(Memory_test, ReffStaysInsideItsBlockWhateverTheCopyCount) {
    auto& m = mm::memory;
    ro::mdi.igb = 1;
    m.ncopy = 3;
    m.screen_off = m.x_end - 5; // screen, radii, reff, onereff would need 4 reals each
    m.radii_off = m.screen_off;
    m.reff_off = m.screen_off;
    m.onereff_off = m.screen_off;
    mm::memory_init();
    EXPECT_EQ(mm::reff.size(), 4);
    EXPECT_EQ(mm::onereff.size(), 4);
}

TEST_F(Memory_test, SecondInitAliasesTheSameCells) {
    mm::memory_init();
    double* coord = mm::coordinate.data();
    std::int32_t* types = mm::atom_type_index.data();
    kestro::Word4* names = mm::atom_name.data();
    double* charges = mm::charge.data();
    mm::charge(2) = -0.5;
    mm::memory_init();
    EXPECT_EQ(mm::coordinate.data(), coord);
    EXPECT_EQ(mm::atom_type_index.data(), types);
    EXPECT_EQ(mm::atom_name.data(), names);
    EXPECT_EQ(mm::charge.data(), charges);
    EXPECT_EQ(mm::charge(2), -0.5);
}

TEST_F(Memory_test, NoeViewsOnlyWithRelaxationMatrix) {
    auto& m = mm::memory;
    mm::memory_free();
    rs::nmr1.nmropt = 2;
    m.mxsub = 1;
    int xo = m.x_end;
    auto take = [&xo](int n) {
        const int off = xo;
        xo += n;
        return off;
    };
    m.nmr_xmet_off = take(1809);
    m.nmr_force_off = take(3 * 4 + 50000);
    m.nmr_ddep_off = take(10000);
    m.nmr_dddep_off = take(30000);
    m.nmr_dorat_off = take(30000);
    m.nmr_ddrat_off = take(30000);
    m.nmr_rate_off = take(10000);
    m.nmr_trp_off = take(10000);
    m.nmr_dint_off = take(50300);
    m.x_end = xo;
    m.nmr_imet_off = m.ix_end;
    m.ix_end += 101413;
    ASSERT_TRUE(mm::x.allocate(m.x_end));
    ASSERT_TRUE(mm::ix.allocate(m.ix_end));
    ASSERT_TRUE(mm::ih.allocate(m.ih_end));
    mm::memory_init();
    EXPECT_EQ(mm::nmr_imet.size(), 101413);
    EXPECT_EQ(mm::nmr_force.size(), 50012);
    EXPECT_EQ(mm::nmr_dint.data(), &mm::x(m.nmr_dint_off));
    mm::memory_free();
    EXPECT_TRUE(mm::nmr_dint.empty());
    EXPECT_TRUE(mm::coordinate.size() == 0);
}

TEST_F(Memory_test, SetRank2PointerCountsNegativeRowsAsZero) {
    mm::Real_view2 v;
    mm::set_rank2_pointer(v, &mm::x(5), 2, 3);
    EXPECT_EQ(&v(2, 3), &mm::x(5 + 1 + 2 * 2));
    mm::set_rank2_pointer(v, &mm::x(5), -1, 3);
    EXPECT_EQ(v.size(), 0);
}

TEST_F(Memory_test, FreeDetachesAndReleases) {
    mm::memory_init();
    mm::memory_free();
    EXPECT_FALSE(mm::x.allocated());
    EXPECT_FALSE(mm::ix.allocated());
    EXPECT_FALSE(mm::ih.allocated());
    EXPECT_EQ(mm::coordinate.size(), 0);
    EXPECT_TRUE(mm::charge.empty());
    EXPECT_TRUE(mm::atomicnumber.empty());
}

TEST_F(Memory_test, FreeOfUnallocatedArraysIsFatal) {
    mm::memory_free();
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        try {
            mm::memory_free();
            ADD_FAILURE() << "memory_free returned";
        } catch (const kestro::Fatal_exit& e) {
            EXPECT_EQ(e.status, 1);
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " memory_free: work array x is not allocated\n");
}

TEST_F(Memory_test, ABlockOutsideItsArrayIsRefused) {
    mm::memory.charge_off = mm::memory.x_end - 2;
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        EXPECT_THROW(mm::memory_init(), kestro::Fatal_exit);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("view charge"), std::string::npos) << out;
}

} // namespace
