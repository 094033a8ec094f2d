// The three process-wide work arrays (reals x, integers ix, 4-character words ih), the record
// `memory` of topology counts, option words, block offsets and totals, and the named views that
// window the arrays so code can say charge(i) or coordinate(k, i) instead of offset arithmetic.
// Offsets are 1-based positions; the layout assigns them, memory_init turns them into views.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"
#include "lib/view.h"

namespace kestro::memory_module {

struct Memory_rec {
    // topology counts
    std::int32_t natom = 0;
    std::int32_t nres = 0;
    std::int32_t nbonh = 0;
    std::int32_t nbona = 0;
    std::int32_t ntheth = 0;
    std::int32_t ntheta = 0;
    std::int32_t nphih = 0;
    std::int32_t nphia = 0;
    std::int32_t nnb = 0;
    std::int32_t ntypes = 0;
    // option of the cntrl group
    std::int32_t nconp = 0;
    std::int32_t nparm = 0;
    // counts filled by the second option pass
    std::int32_t natrest = 0;
    std::int32_t natfit = 0;
    std::int32_t natrms = 0;
    std::int32_t ibelly = 0;
    std::int32_t natbel = 0;
    std::int32_t nresmax = 0;
    std::int32_t mxsub = 0;
    std::int32_t nsolty = 0;
    std::int32_t ndecomp = 0;
    // offsets (1-based): in ix
    std::int32_t residue_pointer_off = 0;
    std::int32_t atom_type_index_off = 0;
    std::int32_t nonbonded_parm_index_off = 0;
    std::int32_t number_excluded_atoms_off = 0;
    std::int32_t excluded_atoms_list_off = 0;
    // bonded lists in ix; the without-hydrogen lists continue the with-hydrogen ones
    std::int32_t iibh = 0;
    std::int32_t ijbh = 0;
    std::int32_t icbh = 0;
    std::int32_t iiba = 0;
    std::int32_t ijba = 0;
    std::int32_t icba = 0;
    std::int32_t iith = 0;
    std::int32_t ijth = 0;
    std::int32_t ikth = 0;
    std::int32_t icth = 0;
    std::int32_t iita = 0;
    std::int32_t ijta = 0;
    std::int32_t ikta = 0;
    std::int32_t icta = 0;
    std::int32_t iiph = 0;
    std::int32_t ijph = 0;
    std::int32_t ikph = 0;
    std::int32_t ilph = 0;
    std::int32_t icph = 0;
    std::int32_t iipa = 0;
    std::int32_t ijpa = 0;
    std::int32_t ikpa = 0;
    std::int32_t ilpa = 0;
    std::int32_t icpa = 0;
    // in ix
    std::int32_t belly_group_off = 0;
    std::int32_t restraint_group_off = 0;
    std::int32_t tgt_fit_group_off = 0;
    std::int32_t tgt_rms_group_off = 0;
    std::int32_t join_array_off = 0;
    std::int32_t nmr_imet_off = 0;
    std::int32_t atoms_per_molecule_off = 0;
    std::int32_t num_bonds_off = 0;
    std::int32_t egb_neighbor_list_off = 0;
    std::int32_t atomicnumber_off = 0;
    // in x
    std::int32_t charge_off = 0;
    std::int32_t massinv_off = 0;
    std::int32_t polarizability_off = 0;
    std::int32_t coordinate_off = 0;
    std::int32_t frc_off = 0;
    std::int32_t velocity_off = 0;
    std::int32_t velocity_old_off = 0;
    std::int32_t coord_work_off = 0;
    std::int32_t conp_off = 0;
    std::int32_t ref_coordinate_off = 0;
    std::int32_t group_weight_off = 0;
    std::int32_t mass_off = 0;
    std::int32_t molecule_mass_off = 0;
    std::int32_t skip_off = 0;
    // generalized Born blocks in x
    std::int32_t screen_off = 0;
    std::int32_t radii_off = 0;
    std::int32_t reff_off = 0;
    std::int32_t onereff_off = 0;
    // NOE relaxation-matrix blocks in x
    std::int32_t nmr_xmet_off = 0;
    std::int32_t nmr_force_off = 0;
    std::int32_t nmr_ddep_off = 0;
    std::int32_t nmr_dddep_off = 0;
    std::int32_t nmr_dorat_off = 0;
    std::int32_t nmr_ddrat_off = 0;
    std::int32_t nmr_rate_off = 0;
    std::int32_t nmr_trp_off = 0;
    std::int32_t nmr_dint_off = 0;
    // surface-area and Born-statistics blocks in x
    std::int32_t gb_vdw_radii_off = 0;
    std::int32_t gb_p1_off = 0;
    std::int32_t gb_p2_off = 0;
    std::int32_t gb_p3_off = 0;
    std::int32_t gb_p4_off = 0;
    std::int32_t rborn_max_off = 0;
    std::int32_t rborn_min_off = 0;
    std::int32_t rborn_ave_off = 0;
    std::int32_t rborn_fluct_off = 0;
    std::int32_t cnstph_dcharge_off = 0;
    // in ih
    std::int32_t residue_label_off = 0;
    std::int32_t atom_name_off = 0;
    std::int32_t velmo_atom_type_off = 0;
    std::int32_t tree_chain_classification_off = 0;
    // in ix
    std::int32_t shake_work_off = 0;
    std::int32_t residue_work_off = 0;
    // first free slot of x, ix, ih = their allocation lengths; pair-list length
    std::int32_t x_end = 0;
    std::int32_t ix_end = 0;
    std::int32_t ih_end = 0;
    std::int32_t maxpr = 0;
    // perturbation counts, copy count
    std::int32_t nbond_pert = 0;
    std::int32_t nangle_pert = 0;
    std::int32_t ndihed_pert = 0;
    std::int32_t pert_flag = 0;
    std::int32_t ncopy = 0;
    // Ewald exclusion-adjustment lists (ix), their entry count and length
    std::int32_t ew_adj_list1_off = 0;
    std::int32_t ew_adj_list2_off = 0;
    std::int32_t ew_adj_count = 0;
    std::int32_t ew_adj_len = 0;
    // in ix
    std::int32_t atom_noshake_off = 0;
    // in x
    std::int32_t sebomd_hessian_off = 0;
    std::int32_t sebomd_work1_off = 0;
    std::int32_t sebomd_work2_off = 0;
    std::int32_t gb_alpha_off = 0;
    std::int32_t gb_beta_off = 0;
    std::int32_t gb_gamma_off = 0;
    std::int32_t dampfactor_off = 0;
    std::int32_t pol2_off = 0;
    std::int32_t polbnd_off = 0;
    // in x: SEBOMD's accumulated restraint forces and the charges handed to it
    std::int32_t sebomd_work3_off = 0;
    std::int32_t sebomd_charge_off = 0;
};
inline constexpr int memory_rec_count = 128;
static_assert(sizeof(Memory_rec) == memory_rec_count * 4);
static_assert(offsetof(Memory_rec, ndecomp) == 20 * 4);
static_assert(offsetof(Memory_rec, residue_pointer_off) == 21 * 4);
static_assert(offsetof(Memory_rec, iibh) == 26 * 4);
static_assert(offsetof(Memory_rec, icpa) == 49 * 4);
static_assert(offsetof(Memory_rec, atomicnumber_off) == 59 * 4);
static_assert(offsetof(Memory_rec, charge_off) == 60 * 4);
static_assert(offsetof(Memory_rec, skip_off) == 73 * 4);
static_assert(offsetof(Memory_rec, residue_label_off) == 97 * 4);
static_assert(offsetof(Memory_rec, x_end) == 103 * 4);
static_assert(offsetof(Memory_rec, ncopy) == 111 * 4);
static_assert(offsetof(Memory_rec, ew_adj_len) == 115 * 4);
static_assert(offsetof(Memory_rec, polbnd_off) == 125 * 4);

inline Memory_rec memory;

// Work arrays, allocated by the set-up with exactly x_end, ix_end and ih_end elements.
inline Allocatable<double> x;
inline Allocatable<std::int32_t> ix;
inline Allocatable<Word4> ih;

using Real_view = View1<double>;
using Int_view = View1<std::int32_t>;
using Word_view = View1<Word4>;
using Real_view2 = View2<double>;

// Named views, in the order memory_init builds them. A detached view is empty.
inline Word_view residue_label, atom_name, velmo_atom_type, tree_chain_classification;
inline Int_view atom_type_index, number_excluded_atoms, nonbonded_parm_index, residue_pointer;
// Starts one slot past atomicnumber_off; ix(atomicnumber_off) is the presence flag.
inline Int_view atomicnumber;
inline Int_view bonds_inc_hydrogen_1, bonds_inc_hydrogen_2, bonds_inc_hydrogen_type;
inline Int_view bonds_without_hydrogen_1, bonds_without_hydrogen_2, bonds_without_hydrogen_type;
inline Int_view angles_inc_hydrogen_1, angles_inc_hydrogen_2, angles_inc_hydrogen_3,
    angles_inc_hydrogen_type;
inline Int_view angles_without_hydrogen_1, angles_without_hydrogen_2, angles_without_hydrogen_3,
    angles_without_hydrogen_type;
inline Int_view dihedrals_inc_hydrogen_1, dihedrals_inc_hydrogen_2, dihedrals_inc_hydrogen_3,
    dihedrals_inc_hydrogen_4, dihedrals_inc_hydrogen_type;
inline Int_view dihedrals_without_hydrogen_1, dihedrals_without_hydrogen_2,
    dihedrals_without_hydrogen_3, dihedrals_without_hydrogen_4, dihedrals_without_hydrogen_type;
inline Int_view excluded_atoms_list, join_array, atoms_per_molecule, num_bonds, egb_neighbor_list;
inline Real_view charge, massinv, mass, radii, screen, polarizability, pol2, dampfactor;
inline Int_view restraint_group, tgt_fit_group, tgt_rms_group, belly_group, atom_noshake;
inline Real_view2 coordinate, ref_coordinate, velocity, velocity_old, frc, polbnd;
inline Real_view group_weight, nmr_work;
inline Int_view nmr_iwork;
inline Real_view reff, onereff;
inline Real_view gb_vdw_radii, gb_p1, gb_p2, gb_p3, gb_p4;
inline Real_view rborn_max, rborn_min, rborn_ave, rborn_fluct;
inline Real_view conp, skip;
// Built only when nmropt > 1.
inline Int_view nmr_imet;
inline Real_view nmr_xmet, nmr_force, nmr_ddep, nmr_rate, nmr_trp, nmr_dddep, nmr_dorat, nmr_ddrat,
    nmr_dint;
// Built only when icnstph or icnste is set.
inline Real_view cnstph_dcharge;

// Builds every view from memory, nmrstf, nmr1, mdi and the current storage of the arrays. Views of
// features the layout gave no block are empty. Calling it again with unchanged offsets rebuilds
// views over exactly the same elements.
void memory_init();

// Detaches every view and releases x, ix and ih; ends the run when an array is not allocated.
void memory_free();

// view := start(1:rows, 1:cols), first index fastest; a negative extent counts as 0.
void set_rank2_pointer(Real_view2& view, double* start, std::int32_t rows, std::int32_t cols);

// True when an implicit-solvent method is on (the generalized Born blocks are reserved).
bool implicit_solvent_blocks();

} // namespace kestro::memory_module

namespace kestro {

// Gives `member` the running offset and advances it by n. A negative n, or an array that would
// pass 32-bit offsets, ends the run with a message.
void adj_mem_ptr(std::int32_t& running, std::int32_t& member, std::int64_t n);

// Ends the run naming a work-array block of n slots at offset `at` that has a negative size or
// does not fit 32-bit offsets.
[[noreturn]] void bad_work_block(std::int64_t at, std::int64_t n);

} // namespace kestro
