/*
 * Checks locmem(), which turns the sizes and options in the global records into offsets of blocks
 * inside three work arrays: x for reals, ih for names and ix for integers. The layout tests reset
 * those records, change a few inputs, call locmem() and read the offsets back from the same
 * records. Offsets start at 1, so the gap between two neighbouring offsets is the size of the
 * first block, and two equal offsets mean that the first block is empty. Further tests cover the
 * pair-list length, the layouts that stop the run, and adj_mem_ptr(), the reservation step, on its
 * own.
 */
#include "kestro/input/locmem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/tests/layout_fixture.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/extra_pts.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using memory_module::memory;
using run_options::mdi;
using testing::exit_status_of;
using testing::Unit_capture;

// Since locmem() reads and writes process-wide records, every test has to start from this reset;
// otherwise offsets and options of the previous test would leak into the sums.
class Locmem : public ::testing::Test {
protected:
    // The formyl-methylamine fragment of the topology fixtures in a periodic box.
    void SetUp() override { testing::reset_layout_state(); }
};

// Pins the complete layout in absolute numbers for 6 atoms, 3 residues and 5 bonds. A change in
// the size or order of one block shifts all the offsets behind it, so the first failing line
// points at the block that moved.
TEST_F(Locmem, GasPhaseGeneralizedBorn) {
    // With igb 6 the generalized Born blocks from screen to onereff are still laid out, while the
    // pair list shrinks to its minimum of 1 and the Ewald lists get no place.
    mdi.igb = 6;
    locmem();
    const auto& m = memory;
    EXPECT_EQ(mdi.maxdup, 2000);
    // x: per-atom blocks of 6, coordinate-sized blocks of 3*6 + 50000 = 50018.
    EXPECT_EQ(m.charge_off, 1);
    EXPECT_EQ(m.massinv_off, 7);
    EXPECT_EQ(m.polarizability_off, 13);
    // The polarizability blocks are empty without ipol, so three offsets coincide at 13 and the
    // coordinates start there.
    EXPECT_EQ(m.polbnd_off, 13);
    EXPECT_EQ(m.coordinate_off, 13);
    EXPECT_EQ(m.frc_off, 50031);
    EXPECT_EQ(m.velocity_off, 100089); // force block is 50058
    EXPECT_EQ(m.velocity_old_off, 150107);
    EXPECT_EQ(m.coord_work_off, 200125);
    EXPECT_EQ(m.conp_off, 250143);
    EXPECT_EQ(m.ref_coordinate_off, 250148); // after 5 bonds
    // Without restraints the reference coordinates and their weights take no room, so the masses
    // share their offset.
    EXPECT_EQ(m.mass_off, 250148);
    EXPECT_EQ(restraints::nmrstf.nmr_real_off, 250154);
    EXPECT_EQ(m.molecule_mass_off, 250154);
    EXPECT_EQ(m.skip_off, 250160);
    EXPECT_EQ(m.screen_off, 250170); // skip is 2 * 5 bonds
    EXPECT_EQ(m.radii_off, 250176);
    EXPECT_EQ(m.gb_alpha_off, 250182);
    // gb_alpha up to onereff spans 24 reals, four per atom.
    EXPECT_EQ(m.onereff_off, 250206);
    EXPECT_EQ(m.gb_vdw_radii_off, 250212);
    EXPECT_EQ(m.nmr_dint_off, 250212);
    EXPECT_EQ(m.sebomd_work1_off, 250212);
    // Each of the two SEBOMD work blocks is 50058 long, the size of the force block: 50018 + 40.
    EXPECT_EQ(m.sebomd_work2_off, 300270);
    EXPECT_EQ(m.sebomd_hessian_off, 350328);
    EXPECT_EQ(sebomd_module::sebomd_obj.hessian_ncoord, 18);
    // SEBOMD's restraint forces (3 per atom) and charges follow the 18 * 19 / 2 Hessian.
    EXPECT_EQ(m.sebomd_work3_off, 350499);
    EXPECT_EQ(m.sebomd_charge_off, 350517);
    // Debugging scratch follows: 26 * 6 + 2 * 10 reals.
    EXPECT_EQ(deb_heap.saved_charges, 350523);
    EXPECT_EQ(m.x_end, 350699);

    EXPECT_EQ(m.residue_label_off, 1);
    EXPECT_EQ(m.atom_name_off, 4);
    EXPECT_EQ(m.velmo_atom_type_off, 10);
    EXPECT_EQ(m.tree_chain_classification_off, 16);
    EXPECT_EQ(m.ih_end, 22);

    EXPECT_EQ(m.residue_pointer_off, 1);
    EXPECT_EQ(m.atom_type_index_off, 4);
    EXPECT_EQ(m.nonbonded_parm_index_off, 10);
    EXPECT_EQ(m.number_excluded_atoms_off, 26);
    EXPECT_EQ(m.excluded_atoms_list_off, 32);
    EXPECT_EQ(m.atomicnumber_off, 64);
    // Bond lists of 5, angle lists of 6, dihedral lists of 3 + 1 + 2 * 2000 = 4004.
    EXPECT_EQ(m.iibh, 71);
    EXPECT_EQ(m.ijbh, 76);
    EXPECT_EQ(m.icbh, 81);
    // Terms with and without hydrogen share one list. The second kind starts behind the first: 71
    // + 2 = 73 leaves 2 bonds with hydrogen and 3 without in a list of 5.
    EXPECT_EQ(m.iiba, 73);
    EXPECT_EQ(m.ijba, 78);
    EXPECT_EQ(m.icba, 83);
    EXPECT_EQ(m.iith, 86);
    EXPECT_EQ(m.ijth, 92);
    EXPECT_EQ(m.ikth, 98);
    EXPECT_EQ(m.icth, 104);
    // The same split for angles: 86 + 4 = 90, so 4 angles with hydrogen come before 2 without.
    EXPECT_EQ(m.iita, 90);
    EXPECT_EQ(m.icta, 108);
    EXPECT_EQ(m.iiph, 110);
    EXPECT_EQ(m.ijph, 4114);
    EXPECT_EQ(m.ikph, 8118);
    EXPECT_EQ(m.ilph, 12122);
    EXPECT_EQ(m.icph, 16126);
    // The gap is 3 + 2000 = 2003: the dihedrals with hydrogen keep maxdup spare places before the
    // others begin, and the others have 1 + 2000 places behind them.
    EXPECT_EQ(m.iipa, 2113); // iiph + nphih + maxdup
    EXPECT_EQ(m.ijpa, 6117);
    EXPECT_EQ(m.icpa, 18129);
    EXPECT_EQ(m.restraint_group_off, 20130);
    EXPECT_EQ(m.tgt_fit_group_off, 20136);
    EXPECT_EQ(m.tgt_rms_group_off, 20142);
    EXPECT_EQ(m.belly_group_off, 20148);
    EXPECT_EQ(m.atom_noshake_off, 20154);
    EXPECT_EQ(m.join_array_off, 20159);
    EXPECT_EQ(m.nmr_imet_off, 20165);
    EXPECT_EQ(m.atoms_per_molecule_off, 20165);
    // The molecule sizes get one slot more than there are atoms: 20165 + 7 = 20172.
    EXPECT_EQ(restraints::nmrstf.nmr_int_off, 20172);
    EXPECT_EQ(m.shake_work_off, 20172);
    EXPECT_EQ(m.residue_work_off, 20177);
    EXPECT_EQ(m.num_bonds_off, 20180);
    EXPECT_EQ(m.egb_neighbor_list_off, 20180);
    EXPECT_EQ(m.ix_end, 20180);
    EXPECT_EQ(m.maxpr, 1);
    // No Ewald or extra-point blocks.
    EXPECT_EQ(m.ew_adj_list1_off, 0);
    // Zero lies outside the offsets that start at 1, so it tells a block that was not laid out
    // from an empty one, which still gets an offset.
    EXPECT_EQ(fr_ptr.nb14_off, 0);
}

TEST_F(Locmem, OptionDependentBlocks) {
    // A row changes inputs in set and reads the result in check; locmem() runs between the two.
    // Most checks use differences of offsets, so they hold even if blocks further ahead change
    // size.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void()> check;
    };
    // A reference and not a copy: the check functions capture it and must see the offsets of the
    // latest locmem() call.
    const auto& m = memory;
    const Case cases[] = {
        {"tiny periodic system", [] {},
         [&] {
             // No generalized Born blocks: SEBOMD blocks follow skip directly.
             EXPECT_EQ(m.screen_off, 250170);
             EXPECT_EQ(m.onereff_off, 250170);
             EXPECT_EQ(m.sebomd_work1_off, 250170);
             EXPECT_EQ(m.sebomd_hessian_off, 350286);
             EXPECT_EQ(m.iipa, 2113);
             // 10^3 * 6 / 3 = 2000 estimated pairs, but 6 atoms have only 15.
             EXPECT_EQ(m.maxpr, 15);
             // Ewald: the two exclusion-adjustment lists of 2 * 16 after the layout's own ix
             // blocks.
             EXPECT_EQ(m.ew_adj_len, 32);
             EXPECT_EQ(m.ew_adj_list1_off, 20180);
             EXPECT_EQ(m.ew_adj_list2_off, 20212);
             // After the Hessian: the Ewald reals (285), the SEBOMD blocks (24), debugging scratch
             // (171 reals), then the extra-point tables.
             EXPECT_EQ(deb_heap.saved_charges, 350457 + 285 + 24);
             EXPECT_EQ(fr_ptr.frtype_off, 20244);
             EXPECT_EQ(fr_ptr.frame_atom3_off, 20244);
             // The scratch between saved_charges and this table is 350633 - 350457 = 176 reals,
             // again 26 * 6 + 2 * 10.
             EXPECT_EQ(fr_ptr.local_coords_off, 350633 + 285 + 24);
             EXPECT_EQ(fr_ptr.nb14_off, 20244);
             EXPECT_EQ(m.ix_end, 20244 + 36 * 4);
             EXPECT_EQ(m.x_end, 350633 + 285 + 24);
         }},
        {"extra-point tables", [] { fr_ptr.numextra = 2; },
         [&] {
             const auto& f = fr_ptr;
             EXPECT_EQ(f.frtype_off, 20244);
             EXPECT_EQ(f.parent_off, 20246);
             EXPECT_EQ(f.numep_off, 20248);
             // The list of extra points takes two slots per point, 4 in all, while its neighbours
             // take one per point.
             EXPECT_EQ(f.extra_points_off, 20250);
             EXPECT_EQ(f.frame_atom1_off, 20254);
             EXPECT_EQ(f.frame_atom2_off, 20256);
             EXPECT_EQ(f.frame_atom3_off, 20258);
             EXPECT_EQ(f.nb14_off, 20260);
             EXPECT_EQ(m.ix_end, 20260 + 144);
             // Local coordinates close the x array with 6 reals per extra point, 12 for two.
             EXPECT_EQ(m.x_end, f.local_coords_off + 12);
         }},
        {"minimisation: six coordinate blocks of velocity", [] { mdi.imin = 1; },
         [&] {
             EXPECT_EQ(m.velocity_old_off - m.velocity_off, 6 * 50018);
             // The old velocities become empty here, because the enlarged velocity block is
             // followed directly by the coordinate work block.
             EXPECT_EQ(m.coord_work_off, m.velocity_old_off);
         }},
        {"ipol 2: damping and pol2, no bond polarizability", [] { mdi.ipol = 2; },
         [&] {
             EXPECT_EQ(m.dampfactor_off - m.polarizability_off, 6);
             EXPECT_EQ(m.polbnd_off - m.pol2_off, 6);
             EXPECT_EQ(m.coordinate_off, m.polbnd_off);
             EXPECT_EQ(m.ref_coordinate_off - m.conp_off, 5);
             EXPECT_EQ(m.screen_off - m.skip_off, 18); // max(3 * 6, 2 * 5)
         }},
        {"ipol 5: bond polarizability", [] { mdi.ipol = 5; },
         [&] { EXPECT_EQ(m.coordinate_off - m.polbnd_off, 18); }},
        {"nmropt 1: skip of max(natom, 2 bonds)", [] { restraints::nmr1.nmropt = 1; },
         [&] {
             EXPECT_EQ(m.screen_off - m.skip_off, 10);
             // Equal offsets show that nmropt 1 reserves none of the relaxation-matrix blocks,
             // which need nmropt 2.
             EXPECT_EQ(m.cnstph_dcharge_off, m.nmr_xmet_off);
         }},
        {"nmropt 2: relaxation-matrix blocks",
         [] {
             restraints::nmr1.nmropt = 2;
             memory.mxsub = 2;
         },
         [&] {
             // This block and the integer one checked last scale with mxsub, hence the factor 2 in
             // both.
             EXPECT_EQ(m.nmr_force_off - m.nmr_xmet_off, 2 * 1809);
             EXPECT_EQ(m.nmr_ddep_off - m.nmr_force_off, 50018);
             EXPECT_EQ(m.cnstph_dcharge_off - m.nmr_dint_off, 50300);
             EXPECT_EQ(m.atoms_per_molecule_off - m.nmr_imet_off, 2 * 101413);
         }},
        {"positional restraints: reference blocks", [] { mdi.ntr = 1; },
         [&] {
             EXPECT_EQ(m.group_weight_off - m.ref_coordinate_off, 50018);
             EXPECT_EQ(m.mass_off - m.group_weight_off, 6);
         }},
        {"multiple targets: their own work blocks",
         [] {
             restraints::tmd_int.itgtmd = 2;
             restraints::mtmdstf.nmr_real_len = 7;
             restraints::mtmdstf.nmr_int_len = 9;
             restraints::nmrstf.nmr_int_len = 4;
         },
         [&] {
             EXPECT_EQ(m.mass_off - restraints::mtmdstf.nmr_real_off, 7);
             // The restraint reference stays empty with multiple targets; the space comes from the
             // mtmdstf lengths, 7 reals and 9 integers.
             EXPECT_EQ(m.ref_coordinate_off, m.group_weight_off);
             EXPECT_EQ(restraints::mtmdstf.nmr_int_off - restraints::nmrstf.nmr_int_off, 4);
             EXPECT_EQ(m.shake_work_off - restraints::mtmdstf.nmr_int_off, 9);
         }},
        {"gbsa 1: bond counts twice, 40 neighbours",
         [] {
             mdi.igb = 1;
             mdi.gbsa = 1;
         },
         [&] {
             // The 3 is the residue work block; the further 6, one per atom, appear only with gbsa
             // 1 and make up the first of the two bond-count blocks.
             EXPECT_EQ(m.num_bonds_off - m.residue_work_off, 3 + 6);
             EXPECT_EQ(m.egb_neighbor_list_off - m.num_bonds_off, 6);
             // 40 neighbours for each of 6 atoms make 240 slots; gbsa 2 doubles this to 480.
             EXPECT_EQ(m.ix_end - m.egb_neighbor_list_off, 240);
             EXPECT_EQ(m.gb_p4_off - m.gb_vdw_radii_off, 24);
         }},
        {"gbsa 2: bond counts once, 80 neighbours",
         [] {
             mdi.igb = 1;
             mdi.gbsa = 2;
         },
         [&] {
             EXPECT_EQ(m.num_bonds_off - m.residue_work_off, 3);
             EXPECT_EQ(m.ix_end - m.egb_neighbor_list_off, 480);
         }},
        {"linear response without implicit solvent: surface-area blocks",
         [] { linear_response::ilrt = 1; },
         [&] { EXPECT_EQ(m.rborn_max_off - m.gb_vdw_radii_off, 30); }},
        {"Born statistics",
         [] {
             mdi.igb = 1;
             mdi.rbornstat = 1;
         },
         [&] { EXPECT_EQ(m.nmr_xmet_off - m.rborn_max_off, 24); }},
        {"constant pH: charge-derivative block", [] { mdi.icnstph = 1; },
         [&] { EXPECT_EQ(m.sebomd_work1_off - m.cnstph_dcharge_off, 6); }},
        {"constant pH with implicit-solvent energies", [] { mdi.icnstph = 2; },
         [&] {
             EXPECT_EQ(m.radii_off - m.screen_off, 6);
             EXPECT_EQ(m.maxpr, 15); // the pair list is still periodic
         }},
        {"two beads", [] { amoeba_mdin::am_nbead = 2; },
         [&] {
             // Only the 3 * 6 coordinates are multiplied by the beads, giving 36; the 50000 spare
             // reals are added once.
             EXPECT_EQ(m.frc_off - m.coordinate_off, 36 + 50000);
             EXPECT_EQ(m.molecule_mass_off - m.mass_off, 12);
         }},
        {"no hydrogen dihedrals", [] { memory.nphih = 0; },
         [&] { EXPECT_EQ(m.iipa - m.iiph, 2000); }},
        {"30 atoms: SEBOMD Hessian of 66 coordinates",
         [] {
             memory.natom = 30;
             memory.nres = 2;
         },
         [&] {
             // The Hessian covers fewer coordinates than the 3 * 30 = 90 of the system. Its packed
             // triangle takes 66 * 67 / 2 = 2211 reals, whereas forces and charges still count all
             // 30 atoms, 4 reals each.
             EXPECT_EQ(sebomd_module::sebomd_obj.hessian_ncoord, 66);
             EXPECT_EQ(deb_heap.saved_charges - m.sebomd_hessian_off, 2211 + 4 * 30 + 285);
         }},
        {"5 atoms: SEBOMD Hessian of 15 coordinates", [] { memory.natom = 5; },
         [&] {
             EXPECT_EQ(sebomd_module::sebomd_obj.hessian_ncoord, 15);
             EXPECT_EQ(deb_heap.saved_charges - m.sebomd_hessian_off, 120 + 4 * 5 + 285);
         }},
        {"perturbed terms widen the lists and add gaps",
         [] {
             memory.nbond_pert = 1;
             memory.nangle_pert = 2;
             memory.ndihed_pert = 3;
         },
         [&] {
             EXPECT_EQ(m.ijbh - m.iibh, 6);
             // The perturbed count enters twice: the list grows from 5 to 6, and one more slot is
             // left behind the last bond list. Angles follow the same pattern with 6 + 2 and a gap
             // of 2, dihedrals with 4004 + 3 and a gap of 3.
             EXPECT_EQ(m.iith - m.icbh, 6 + 1);
             EXPECT_EQ(m.ijth - m.iith, 8);
             EXPECT_EQ(m.iiph - m.icth, 8 + 2);
             EXPECT_EQ(m.ijph - m.iiph, 4007);
             EXPECT_EQ(m.restraint_group_off - m.icph, 4007 + 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before the cutoffs and the row's own settings, since it would wipe
        // them, and it keeps one row's options from reaching the next.
        SetUp();
        ewald::unitcell.cutoffnb = 8.0;
        ewald::unitcell.skinnb = 2.0;
        c.set();
        locmem();
        c.check();
    }
}

// The estimate is (cut + skin)^3 * natom / 3, bounded by natom * (natom - 1) / 2. For 1000 atoms
// and a reach of 10 that is 10^6 / 3 = 333333, below the bound of 499500. For 20 atoms it is 6666,
// so the bound of 190 wins. Born and Poisson-Boltzmann runs skip the estimate and get 1.
TEST_F(Locmem, PairListLength) {
    struct Case {
        const char* name;
        int natom;
        double cut, skin;
        int numextra, igb, ipb;
        int expected;
    };
    const Case cases[] = {
        {"periodic estimate", 1000, 8.0, 2.0, 0, 0, 0, 333333},
        {"extra points divide by 2.5", 1000, 8.0, 2.0, 3, 0, 0, 400000},
        {"bounded by all pairs", 20, 8.0, 2.0, 0, 0, 0, 190},
        {"one atom", 1, 8.0, 2.0, 0, 0, 0, 0},
        {"generalized Born", 1000, 8.0, 2.0, 0, 1, 0, 1},
        {"Poisson-Boltzmann", 1000, 8.0, 2.0, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Only natom changes, the other counts stay those of the small fixture; that is enough
        // because only maxpr is compared.
        memory.natom = c.natom;
        ewald::unitcell.cutoffnb = c.cut;
        ewald::unitcell.skinnb = c.skin;
        fr_ptr.numextra = c.numextra;
        mdi.igb = c.igb;
        mdi.ipb = c.ipb;
        locmem();
        EXPECT_EQ(memory.maxpr, c.expected);
    }
}

TEST_F(Locmem, OversizedLayoutsStopTheRun) {
    {
        Unit_capture log(6);
        // The bound by all pairs, about 5 * 10^11, does not help at this size, so the estimate
        // itself passes the largest 32-bit integer, 2147483647.
        memory.natom = 1000000;
        ewald::unitcell.cutoffnb = 18.0;
        ewald::unitcell.skinnb = 2.0;
        // 20^3 * 10^6 / 3 = 2.67e9 pairs.
        EXPECT_EQ(exit_status_of(locmem), 1);
        EXPECT_EQ(log.text(), "Unreasonably large value for MAXPR:     0.27E+10\n");
    }
    {
        Unit_capture log(6);
        // Undoes the million atoms of the first part. With igb 1 the pair list is 1 long, so the
        // pair limit cannot stop the run before the block sizes do.
        SetUp();
        mdi.igb = 1;
        amoeba_mdin::am_nbead = 100000000; // 3 * 6 * 10^8 coordinates
        EXPECT_EQ(exit_status_of(locmem), 1);
        // Only the start of the message is compared, which leaves open which block is refused and
        // at what offset.
        EXPECT_EQ(log.text().rfind("ERROR: work-array block of ", 0), 0u) << log.text();
    }
}

TEST(Adj_mem_ptr, ReservesAndAdvances) {
    std::int32_t running = 5;
    std::int32_t member = 0;
    // The member receives the running offset from before the advance: 5 is handed out, then 5 + 7
    // = 12 becomes the next free slot.
    adj_mem_ptr(running, member, 7);
    EXPECT_EQ(member, 5);
    EXPECT_EQ(running, 12);
    // A block of length 0 is allowed and gets the offset that the next block will share.
    adj_mem_ptr(running, member, 0);
    EXPECT_EQ(member, 12);
    EXPECT_EQ(running, 12);
    const struct {
        std::int64_t n;
        const char* message;
    } refused[] = {
        {-1, "ERROR: work-array block of -1 slots at offset 12 has a negative size\n"},
        {2147483647 - 11,
         "ERROR: work-array block of 2147483636 slots at offset 12 does not fit 32-bit offsets\n"},
    };
    // Blocks of -1 and 2147483636 slots are refused; the latter would end at 12 + 2147483636 =
    // 2147483648, one past the 32-bit range. The running offset must still be 12 afterwards, so
    // the size is checked before anything is advanced.
    for (const auto& r : refused) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { adj_mem_ptr(running, member, r.n); }), 1);
        EXPECT_EQ(log.text(), r.message);
        EXPECT_EQ(running, 12);
    }
    // The last slot that a 32-bit offset can reach.
    adj_mem_ptr(running, member, 2147483647 - 12);
    EXPECT_EQ(running, 2147483647);
}

} // namespace
} // namespace kestro
