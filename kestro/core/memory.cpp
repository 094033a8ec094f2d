/*
 * Turns the block offsets held in memory into named views over the three work arrays, and takes
 * those views down again. memory_init works out each block's length from the counts and option
 * switches, then builds every view through helpers that end in one bounds check. The offsets must
 * be assigned and the arrays allocated before it runs. adj_mem_ptr is the step that hands out
 * consecutive offsets, and memory_free empties the views before it releases the storage under
 * them.
 */
#include "kestro/core/memory.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/fatal.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::memory_module {

namespace {

// A window of n elements from 1-based offset off. A block that does not lie inside its array is
// a layout fault; stop before any view can reach past the storage.
template <class T>
View1<T> window(Allocatable<T>& array, std::string_view array_name, std::string_view view_name,
                std::int64_t off, std::int64_t n) {
    // Tested before the offset, so a block that is switched off may keep an unassigned offset of 0
    // and still yield an empty view.
    if (n <= 0)
        return View1<T>();
    // For an array of 15, offset 11 with length 5 ends exactly at the last element and passes,
    // while offset 12 fails. The test sees only the array's ends: a length greater than the layout
    // reserved can still run into the next block unnoticed, so lengths here must agree with the
    // layout.
    if (off < 1 || off - 1 + n > array.size()) {
        fatal_line(" memory_init: view " + std::string(view_name) + " (offset " +
                   std::to_string(off) + ", length " + std::to_string(n) +
                   ") lies outside work array " + std::string(array_name) + " of length " +
                   std::to_string(array.size()));
    }
    // Offset 1 is the first element, hence the shift by one.
    return View1<T>(array.data() + (off - 1), n);
}

View1<double> xv(std::string_view name, std::int64_t off, std::int64_t n) {
    return window(x, "x", name, off, n);
}
View1<std::int32_t> ixv(std::string_view name, std::int64_t off, std::int64_t n) {
    return window(ix, "ix", name, off, n);
}
View1<Word4> ihv(std::string_view name, std::int64_t off, std::int64_t n) {
    return window(ih, "ih", name, off, n);
}

// The check covers the flat block of 3 * cols reals, 300 for 100 atoms, because set_rank2_pointer
// takes a bare start address and cannot check it.
void rank2(Real_view2& view, std::string_view name, std::int64_t off, std::int64_t cols) {
    const View1<double> block = xv(name, off, 3 * std::max<std::int64_t>(cols, 0));
    set_rank2_pointer(view, block.data(), 3, static_cast<std::int32_t>(cols));
}

// Assigns an empty view to each argument, whatever its element type; the elements viewed are not
// touched. A newly added view needs a place in one of the detach calls of memory_free.
template <class... V> void detach(V&... views) {
    ((views = V()), ...);
}

} // namespace

// The constant-pH and constant-redox switches count only above 1. At 1 they still get
// cnstph_dcharge from memory_init, but no Born blocks on their own account.
bool implicit_solvent_blocks() {
    const auto& o = run_options::mdi;
    return o.igb != 0 || o.ipb != 0 || o.hybridgb > 0 || o.icnstph > 1 || o.icnste > 1;
}

// The caller vouches that rows * cols elements exist from start on.
void set_rank2_pointer(Real_view2& view, double* start, std::int32_t rows, std::int32_t cols) {
    view = Real_view2(start, std::max(rows, 0), std::max(cols, 0));
}

// Most views are reassigned on each call, so one whose feature has been turned off becomes empty
// through its zero length. The NMR and cnstph views at the end are assigned only under their
// switches and otherwise keep their previous state until memory_free.
void memory_init() {
    const Memory_rec& m = memory;
    const auto& o = run_options::mdi;
    const auto& stf = restraints::nmrstf;
    // Held in 64 bits so that the products below cannot wrap: 80 * n passes the 32-bit limit at
    // about 27 million atoms.
    const std::int64_t n = m.natom;
    // Positions, forces, velocities and masses hold every AMOEBA bead.
    const std::int64_t nb = n * amoeba_mdin::am_nbead;
    const std::int64_t nbond = std::int64_t{m.nbonh} + m.nbona;

    // Views of optional blocks are as long as the block the layout reserved: empty when the
    // feature is off.
    const bool g = implicit_solvent_blocks();
    const bool reference = o.ntr > 0 || restraints::tmd_int.itgtmd == 1;
    // gbsa counts only together with an implicit solvent, whereas linear response asks for the
    // surface blocks by itself.
    const bool surface = (g && o.gbsa > 0) || linear_response::ilrt != 0;
    const std::int64_t n_pol = o.ipol > 0 ? n : 0;
    const std::int64_t n_pol2 = o.ipol > 1 ? n : 0;
    const std::int64_t n_gb = g ? n : 0;
    const std::int64_t n_surf = surface ? n : 0;
    const std::int64_t n_rborn = g && o.rbornstat == 1 ? n : 0;
    // Unlike the surface blocks, these two lengths depend on gbsa alone and need exactly 1 or 2.
    // For 1000 atoms the neighbor list has 40000 entries with gbsa 1 and 80000 with gbsa 2.
    const std::int64_t n_gbsa = o.gbsa == 1 || o.gbsa == 2 ? n : 0;
    const std::int64_t n_egb = o.gbsa == 2 ? 80 * n : (o.gbsa == 1 ? 40 * n : 0);

    residue_label = ihv("residue_label", m.residue_label_off, m.nres);
    atom_name = ihv("atom_name", m.atom_name_off, n);
    velmo_atom_type = ihv("velmo_atom_type", m.velmo_atom_type_off, n);
    tree_chain_classification =
        ihv("tree_chain_classification", m.tree_chain_classification_off, n);
    atom_type_index = ixv("atom_type_index", m.atom_type_index_off, n);
    number_excluded_atoms = ixv("number_excluded_atoms", m.number_excluded_atoms_off, n);
    // A full square table over the types: 12 types give 144 entries.
    nonbonded_parm_index =
        ixv("nonbonded_parm_index", m.nonbonded_parm_index_off, std::int64_t{m.ntypes} * m.ntypes);
    // One entry more than there are residues, the shape atommask expects for its first-atom
    // numbers.
    residue_pointer = ixv("residue_pointer", m.residue_pointer_off, std::int64_t{m.nres} + 1);
    // Skips the presence flag in the block's first slot, so the block takes n + 1 slots: with an
    // offset of 500 the view starts at 501.
    atomicnumber = ixv("atomicnumber", std::int64_t{m.atomicnumber_off} + 1, n);

    // The columns of a bonded list are parallel, so all columns of one list take their length from
    // the same count; a count of 0 empties them together.
    bonds_inc_hydrogen_1 = ixv("bonds_inc_hydrogen_1", m.iibh, m.nbonh);
    bonds_inc_hydrogen_2 = ixv("bonds_inc_hydrogen_2", m.ijbh, m.nbonh);
    bonds_inc_hydrogen_type = ixv("bonds_inc_hydrogen_type", m.icbh, m.nbonh);
    bonds_without_hydrogen_1 = ixv("bonds_without_hydrogen_1", m.iiba, m.nbona);
    bonds_without_hydrogen_2 = ixv("bonds_without_hydrogen_2", m.ijba, m.nbona);
    bonds_without_hydrogen_type = ixv("bonds_without_hydrogen_type", m.icba, m.nbona);
    angles_inc_hydrogen_1 = ixv("angles_inc_hydrogen_1", m.iith, m.ntheth);
    angles_inc_hydrogen_2 = ixv("angles_inc_hydrogen_2", m.ijth, m.ntheth);
    angles_inc_hydrogen_3 = ixv("angles_inc_hydrogen_3", m.ikth, m.ntheth);
    angles_inc_hydrogen_type = ixv("angles_inc_hydrogen_type", m.icth, m.ntheth);
    angles_without_hydrogen_1 = ixv("angles_without_hydrogen_1", m.iita, m.ntheta);
    angles_without_hydrogen_2 = ixv("angles_without_hydrogen_2", m.ijta, m.ntheta);
    angles_without_hydrogen_3 = ixv("angles_without_hydrogen_3", m.ikta, m.ntheta);
    angles_without_hydrogen_type = ixv("angles_without_hydrogen_type", m.icta, m.ntheta);
    dihedrals_inc_hydrogen_1 = ixv("dihedrals_inc_hydrogen_1", m.iiph, m.nphih);
    dihedrals_inc_hydrogen_2 = ixv("dihedrals_inc_hydrogen_2", m.ijph, m.nphih);
    dihedrals_inc_hydrogen_3 = ixv("dihedrals_inc_hydrogen_3", m.ikph, m.nphih);
    dihedrals_inc_hydrogen_4 = ixv("dihedrals_inc_hydrogen_4", m.ilph, m.nphih);
    dihedrals_inc_hydrogen_type = ixv("dihedrals_inc_hydrogen_type", m.icph, m.nphih);
    dihedrals_without_hydrogen_1 = ixv("dihedrals_without_hydrogen_1", m.iipa, m.nphia);
    dihedrals_without_hydrogen_2 = ixv("dihedrals_without_hydrogen_2", m.ijpa, m.nphia);
    dihedrals_without_hydrogen_3 = ixv("dihedrals_without_hydrogen_3", m.ikpa, m.nphia);
    dihedrals_without_hydrogen_4 = ixv("dihedrals_without_hydrogen_4", m.ilpa, m.nphia);
    dihedrals_without_hydrogen_type = ixv("dihedrals_without_hydrogen_type", m.icpa, m.nphia);

    excluded_atoms_list = ixv("excluded_atoms_list", m.excluded_atoms_list_off, m.nnb);
    join_array = ixv("join_array", m.join_array_off, n);
    // The molecule count comes from the run options, not from the memory record.
    atoms_per_molecule = ixv("atoms_per_molecule", m.atoms_per_molecule_off, o.nspm);
    num_bonds = ixv("num_bonds", m.num_bonds_off, n_gbsa);
    egb_neighbor_list = ixv("egb_neighbor_list", m.egb_neighbor_list_off, n_egb);

    charge = xv("charge", m.charge_off, n);
    massinv = xv("massinv", m.massinv_off, nb);
    mass = xv("mass", m.mass_off, nb);
    radii = xv("radii", m.radii_off, n_gb);
    screen = xv("screen", m.screen_off, n_gb);
    // The polarization views open in steps: ipol 1 gives only polarizability, ipol above 1 adds
    // pol2 and dampfactor, and polbnd further down needs exactly 5.
    polarizability = xv("polarizability", m.polarizability_off, n_pol);
    pol2 = xv("pol2", m.pol2_off, n_pol2);
    dampfactor = xv("dampfactor", m.dampfactor_off, n_pol2);
    restraint_group = ixv("restraint_group", m.restraint_group_off, n);
    tgt_fit_group = ixv("tgt_fit_group", m.tgt_fit_group_off, n);
    tgt_rms_group = ixv("tgt_rms_group", m.tgt_rms_group_off, n);
    belly_group = ixv("belly_group", m.belly_group_off, n);
    // One entry per bond, not per atom, despite the name; conp and skip below have the same
    // length.
    atom_noshake = ixv("atom_noshake", m.atom_noshake_off, nbond);

    rank2(coordinate, "coordinate", m.coordinate_off, nb);
    // Reference coordinates cover the n atoms only, not the beads, so with several beads this view
    // has fewer columns than coordinate.
    rank2(ref_coordinate, "ref_coordinate", m.ref_coordinate_off, reference ? n : 0);
    rank2(velocity, "velocity", m.velocity_off, nb);
    // Old velocities exist only when imin is 0.
    rank2(velocity_old, "velocity_old", m.velocity_old_off, o.imin == 0 ? nb : 0);
    rank2(frc, "frc", m.frc_off, nb);
    rank2(polbnd, "polbnd", m.polbnd_off, o.ipol == 5 ? n : 0);
    group_weight = xv("group_weight", m.group_weight_off, reference ? n : 0);
    // Offsets and lengths of both NMR work views come from nmrstf, so no switch is tested here.
    nmr_work = xv("nmr_work", stf.nmr_real_off, stf.nmr_real_len);
    nmr_iwork = ixv("nmr_iwork", stf.nmr_int_off, stf.nmr_int_len);
    // The layout reserves natom reals for each of these two, whatever the copy count.
    reff = xv("reff", m.reff_off, n_gb);
    onereff = xv("onereff", m.onereff_off, n_gb);
    gb_vdw_radii = xv("gb_vdw_radii", m.gb_vdw_radii_off, n_surf);
    gb_p1 = xv("gb_p1", m.gb_p1_off, n_surf);
    gb_p2 = xv("gb_p2", m.gb_p2_off, n_surf);
    gb_p3 = xv("gb_p3", m.gb_p3_off, n_surf);
    gb_p4 = xv("gb_p4", m.gb_p4_off, n_surf);
    rborn_max = xv("rborn_max", m.rborn_max_off, n_rborn);
    rborn_min = xv("rborn_min", m.rborn_min_off, n_rborn);
    rborn_ave = xv("rborn_ave", m.rborn_ave_off, n_rborn);
    rborn_fluct = xv("rborn_fluct", m.rborn_fluct_off, n_rborn);
    conp = xv("conp", m.conp_off, nbond);
    skip = xv("skip", m.skip_off, nbond);

    if (restraints::nmr1.nmropt > 1) {
        // mxsub is widened before the product, which would pass 32 bits from an mxsub of 21176 on.
        nmr_imet = ixv("nmr_imet", m.nmr_imet_off, std::int64_t{m.mxsub} * 101413);
        nmr_xmet = xv("nmr_xmet", m.nmr_xmet_off, std::int64_t{m.mxsub} * 1809);
        nmr_force = xv("nmr_force", m.nmr_force_off, 3 * n + 50000);
        nmr_ddep = xv("nmr_ddep", m.nmr_ddep_off, 10000);
        nmr_rate = xv("nmr_rate", m.nmr_rate_off, 10000);
        nmr_trp = xv("nmr_trp", m.nmr_trp_off, 10000);
        nmr_dddep = xv("nmr_dddep", m.nmr_dddep_off, 30000);
        nmr_dorat = xv("nmr_dorat", m.nmr_dorat_off, 30000);
        nmr_ddrat = xv("nmr_ddrat", m.nmr_ddrat_off, 30000);
        nmr_dint = xv("nmr_dint", m.nmr_dint_off, 50300);
    }
    // Any non-zero value is enough here, a looser test than the one in implicit_solvent_blocks.
    if (o.icnstph != 0 || o.icnste != 0) {
        cnstph_dcharge = xv("cnstph_dcharge", m.cnstph_dcharge_off, n);
    }
}

// The order matters: views are emptied first, so none is left pointing at released elements.
void memory_free() {
    detach(residue_label, atom_name, velmo_atom_type, tree_chain_classification);
    detach(atom_type_index, number_excluded_atoms, nonbonded_parm_index, residue_pointer);
    detach(bonds_inc_hydrogen_1, bonds_inc_hydrogen_2, bonds_inc_hydrogen_type,
           bonds_without_hydrogen_1, bonds_without_hydrogen_2, bonds_without_hydrogen_type);
    detach(angles_inc_hydrogen_1, angles_inc_hydrogen_2, angles_inc_hydrogen_3,
           angles_inc_hydrogen_type, angles_without_hydrogen_1, angles_without_hydrogen_2,
           angles_without_hydrogen_3, angles_without_hydrogen_type);
    detach(dihedrals_inc_hydrogen_1, dihedrals_inc_hydrogen_2, dihedrals_inc_hydrogen_3,
           dihedrals_inc_hydrogen_4, dihedrals_inc_hydrogen_type, dihedrals_without_hydrogen_1,
           dihedrals_without_hydrogen_2, dihedrals_without_hydrogen_3, dihedrals_without_hydrogen_4,
           dihedrals_without_hydrogen_type);
    detach(excluded_atoms_list, join_array, atoms_per_molecule, num_bonds, egb_neighbor_list);
    detach(charge, massinv, mass, radii, screen, polarizability, pol2, dampfactor);
    detach(restraint_group, tgt_fit_group, tgt_rms_group, belly_group, atom_noshake);
    detach(coordinate, ref_coordinate, velocity, velocity_old, frc, polbnd);
    detach(group_weight, nmr_work, nmr_iwork, reff, onereff);
    detach(gb_vdw_radii, gb_p1, gb_p2, gb_p3, gb_p4, rborn_max, rborn_min, rborn_ave, rborn_fluct);
    detach(atomicnumber, conp, skip);
    // Detached whatever the current switches say: a view left over from an earlier set-up must
    // not point into released storage.
    detach(nmr_imet, nmr_xmet, nmr_force, nmr_ddep, nmr_rate, nmr_trp, nmr_dddep, nmr_dorat,
           nmr_ddrat, nmr_dint, cnstph_dcharge);

    // release reports false for an array that was not allocated, so a second memory_free without a
    // new set-up in between ends the run here.
    if (!x.release())
        fatal_line(" memory_free: work array x is not allocated");
    if (!ix.release())
        fatal_line(" memory_free: work array ix is not allocated");
    if (!ih.release())
        fatal_line(" memory_free: work array ih is not allocated");
}

} // namespace kestro::memory_module

namespace kestro {

// The sign of n alone picks the wording, so a caller with a non-negative size is reported as an
// offset overflow.
void bad_work_block(std::int64_t at, std::int64_t n) {
    units::write_line(6, "ERROR: work-array block of " + std::to_string(n) + " slots at offset " +
                             std::to_string(at) +
                             (n < 0 ? " has a negative size" : " does not fit 32-bit offsets"));
    mexit(6, 1);
}

void adj_mem_ptr(std::int32_t& running, std::int32_t& member, std::int64_t n) {
    // The sum is formed in 64 bits because n is, and it is checked before anything is stored: from
    // 2147483600 a block of 47 still fits, one of 48 ends the run.
    if (n < 0 || running + n > std::numeric_limits<std::int32_t>::max())
        bad_work_block(running, n);
    // The member takes the offset before it advances: from 1, a block of 300 starts at 1 and
    // leaves 301 as the next free slot. A block of size 0 shares its offset with the block after
    // it, which does no harm as its view is empty.
    member = running;
    running = static_cast<std::int32_t>(running + n);
}

} // namespace kestro
