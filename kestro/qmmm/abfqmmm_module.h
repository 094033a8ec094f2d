// Adaptive buffered-force QM/MM: the process-wide record of options and region state, the store
// of the topology terms as read, the bond-connection, breakable-bond and oxidation-number tables
// and the region labelling. Region ids: 1 core, 2 extended core, 3 quantum, 4 extended quantum,
// 5 buffer, 6 extended buffer, 7 MM; a lower id is a more inner region.
//
// Arrays are 1-based and owned by the record; nothing here frees them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"
#include "kestro/core/charmm_mod.h"
#include "lib/fixed_text.h"

namespace kestro::abfqmmm_module {

using Ints = Allocatable<std::int32_t>;
using Reals = Allocatable<double>;
using Words = Allocatable<Word4>;
using Name256 = Fixed_text<256>;

struct Abfqmmm_parameters {
    std::int32_t abfqmmm = 0;
    std::int32_t hot_spot = 0;
    std::int32_t natom = 0;
    std::int32_t nres = 0;
    Ints id;
    Ints user_id;
    Ints qm_mask;
    std::int32_t ncore = 0;
    Ints core_list;
    std::int32_t nqm = 0;
    Ints qm_list;
    std::int32_t nbuffer = 0;
    Ints buffer_list;
    std::int32_t ncore_ext = 0;
    Ints core_ext_list;
    std::int32_t nqm_ext = 0;
    Ints qm_ext_list;
    std::int32_t nbuffer_ext = 0;
    Ints buffer_ext_list;
    std::int32_t ncore_subset = 0;
    Ints core_subset;
    std::int32_t nqm_subset = 0;
    Ints qm_subset;
    std::int32_t nbuffer_subset = 0;
    Ints buffer_subset;
    std::int32_t ncenter = 0;
    Ints center_list;
    std::int32_t selection_type = 0;
    std::int32_t center_type = 0;
    std::int32_t initial_selection_type = 0;
    std::int32_t system = 0;
    std::int32_t qmstep = 0;
    std::int32_t nstlim = 0;
    std::int32_t system_charge = 0;
    std::int32_t corecharge = 0;
    std::int32_t qmcharge = 0;
    std::int32_t buffercharge = 0;
    Name256 cut_bond_list_file;
    Name256 oxidation_number_list_file;
    std::int32_t max_bonds_per_atom = 0;
    std::int32_t n_max_recursive = 0;
    std::int32_t n_recursive = 0;
    std::int32_t mom_cons_type = 0;
    std::int32_t mom_cons_region = 0;
    std::int32_t fix_atom_list = 0;
    std::int32_t solvent_atom_number = 0;
    Name256 read_idrst_file;
    Name256 write_idrst_file;
    std::int32_t ntwidrst = 0;
    Name256 pdb_file;
    std::int32_t ntwpdb = 0;
    Reals coord;        // 3 natom, the update's copy of the coordinates before wrapping
    Reals md_saved;     // owned by the MD loop
    Reals frc_combined; // 3 natom + iscale each
    Reals frc_ext;
    Reals frc_core;
    double r_core_in = 0, r_core_out = 0;
    double r_qm_in = 0, r_qm_out = 0;
    double r_buffer_in = 0, r_buffer_out = 0;
    double hot_spot_r_in = 0, hot_spot_r_out = 0;
    Reals residue_distance; // nres
    Ints residue_pointer;   // nres + 1, the last natom + 1
    Ints residue_natom;     // nres
    Words atom_name;        // natom
    Words residue_label;    // natom: the residue name of each atom
    Ints residue_number;    // natom
    Ints nconnect;          // natom
    Ints connect_list;      // natom x max_bonds_per_atom, atom index fastest
    Ints ncut;              // natom
    Ints cut_list;          // natom x max_bonds_per_atom
    Ints oxidation_number;  // natom
    double min_heavy_mass = 0;
    Reals mass; // natom
    double gamma_ln_qm = 0;

    // Solvent diffusion statistics across the quantum boundary (abfqmmm_combine.cpp).
    std::int32_t ndiff = 0;
    Ints diff_atom, diff_inside, diff_count; // ndiff
    Reals diff_coord, diff_disp;             // 3 natom
    Ints diff_n_qm, diff_n_mm;               // nstlim
    Reals diff_msd_qm, diff_msd_mm;          // nstlim
    double diff_force = 0;
    double diff_r_qm = 0, diff_r_buffer = 0;
    std::int32_t diff_flag = 0;

    // The topology terms as read (abfqmmm_store.cpp).
    std::int32_t saved_numbnd = 0;
    Reals saved_rk, saved_req;
    std::int32_t saved_nbonh = 0;
    std::array<Ints, 3> saved_bonds_inc_hydrogen;
    std::int32_t saved_nbona = 0;
    std::array<Ints, 3> saved_bonds_without_hydrogen;
    std::int32_t saved_ntheth = 0;
    std::array<Ints, 4> saved_angles_inc_hydrogen;
    std::int32_t saved_ntheta = 0;
    std::array<Ints, 4> saved_angles_without_hydrogen;
    std::int32_t saved_nphih = 0;
    std::array<Ints, 5> saved_dihedrals_inc_hydrogen;
    std::int32_t saved_nphia = 0;
    std::array<Ints, 5> saved_dihedrals_without_hydrogen;
    Reals saved_charge;
    std::int32_t saved_nub = 0;
    Allocatable<charmm_mod::Chm_ang_ub_struct> saved_ang_ub;
    std::int32_t saved_nimphi = 0;
    Allocatable<charmm_mod::Chm_imp_struct> saved_imp;
    std::int32_t saved_ncmap = 0;
    Ints saved_cmap_index; // 6 x saved_ncmap

    // Slot k of atom a's bonded and breakable partners.
    std::int32_t& connect(std::int32_t a, std::int32_t k) {
        return connect_list(a + std::int64_t{k - 1} * natom);
    }
    std::int32_t& cut(std::int32_t a, std::int32_t k) {
        return cut_list(a + std::int64_t{k - 1} * natom);
    }
};

inline Abfqmmm_parameters abfqmmm_param;

// Start state of a library set-up: adaptive mode off, system 1, step 1, one MD step; the rest of
// the record keeps what it holds.
void abfqmmm_init_param();

// ncore, nqm, nbuffer and their lists from `id`: label 1 into core_list and qm_list, 3 into
// qm_list, 5 into buffer_list, in ascending atom order. A list is allocated only when its count
// is not 0; an earlier list is released first.
void abfqmmm_region_lists();

// ---- store of the topology terms ----

// The 24 bonded columns (bonds with and without hydrogen: two atoms and the type; angles: three
// atoms and the type; dihedrals: four atoms and the type), the natom charges and the bond force
// constants and lengths by type.
template <class Int, class Real> struct Topology_terms {
    std::array<std::span<Int>, 3> bonds_inc_hydrogen, bonds_without_hydrogen;
    std::array<std::span<Int>, 4> angles_inc_hydrogen, angles_without_hydrogen;
    std::array<std::span<Int>, 5> dihedrals_inc_hydrogen, dihedrals_without_hydrogen;
    std::span<Real> charge, rk, req;
};
using Topology_terms_in = Topology_terms<const std::int32_t, const double>;
using Topology_terms_out = Topology_terms<std::int32_t, double>;

struct Topology_counts {
    std::int32_t numbnd = 0, nbonh = 0, nbona = 0, ntheth = 0, ntheta = 0, nphih = 0, nphia = 0;
};

// Records the seven counts (and, for a CHARMM topology, the three CHARMM counts) and sizes the
// store for them: a store array shorter than its count is allocated anew.
void abfqmmm_allocate_arrays_of_parameters(const Topology_counts& counts);
// Copies the recorded counts' worth of each list, natom charges and numbnd bond parameters (and
// the whole CHARMM term lists) into the store. Arrays shorter than a recorded count are refused.
void abfqmmm_store_parameters(const Topology_terms_in& terms);
// Hands the store back: the seven counts, the lists, charges and bond parameters into the
// caller's arrays, and the CHARMM term lists reallocated to their stored lengths.
void abfqmmm_set_parameters(Topology_counts& counts, const Topology_terms_out& terms);

// ---- bond tables and oxidation numbers ----

// Connection table from the topology's bond columns (entries 3 (atom - 1)): partners in bond
// order, bonds without hydrogen first. The breakable-bond tables start empty.
void abfqmmm_connection_list(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona,
                             std::span<const std::int32_t> bonh_1,
                             std::span<const std::int32_t> bonh_2,
                             std::span<const std::int32_t> bona_1,
                             std::span<const std::int32_t> bona_2);
// Reads cut_bond_list_file (unit 1983) and takes its bonds out of the connection table.
void abfqmmm_cut_bond_list();
// Reads oxidation_number_list_file (unit 1985) and assigns every atom's oxidation number.
void abfqmmm_oxidation_number_list();

// ---- region labelling ----

using Vec = std::array<double, 3>;

bool abfqmmm_heavy(std::int32_t atom);
double abfqmmm_point_point_dist(const Vec& p, const Vec& q);
double abfqmmm_point_atom_dist(const Vec& p, std::int32_t atom, std::span<const double> x);
double abfqmmm_atom_atom_dist(std::int32_t a, std::int32_t b, std::span<const double> x);
// Smallest distance from atom a to the heavy atoms of `list`; 0 when it holds none.
double abfqmmm_atom_group_min_distance(std::int32_t atom, std::span<const std::int32_t> list,
                                       std::span<const double> x);
// -1 when the residue is not solvent or its first atom's id is below `bound`; else the smallest
// distance between its heavy atoms and those of `list` (0 without such a pair).
double abfqmmm_residue_group_min_distance(std::int32_t residue, std::int32_t bound,
                                          std::span<const std::int32_t> list,
                                          std::span<const double> x);
// -1 as above; else the smallest distance of its heavy atoms from `point` (0 without any).
double abfqmmm_point_res_dist(const Vec& point, std::int32_t residue, std::int32_t bound,
                              std::span<const double> x);
// Centre of the heavy atoms of list A (mass-weighted for center_type 1, plain for 2) and the
// largest distance from it of a heavy atom of list B. A list A without heavy atoms, or another
// center_type, stops the run naming `what` or the value.
void abfqmmm_center_and_radius_of_atom_list(std::int32_t center_type,
                                            std::span<const std::int32_t> list_a,
                                            std::span<const std::int32_t> list_b,
                                            std::span<const double> x, Vec& centre, double& radius,
                                            std::string_view what);
void abfqmmm_atom_labelling_by_cutoff(std::int32_t atom, std::int32_t id, double distance,
                                      double r_in, double r_out);
void abfqmmm_res_labelling_by_cutoff(std::int32_t residue, std::int32_t id, double distance,
                                     double r_in, double r_out);
// Passes `id` along the connection table from `atom` to every atom with a higher id.
void abfqmmm_recursive_labelling(std::int32_t atom, std::int32_t id);
// The id of the first heavy atom found from a light atom along bonds; `id` is left as it is
// when none is reached.
void abfqmmm_recursive_find_label_heavy_atom(std::int32_t atom, std::int32_t& id);
void abfqmmm_residue_labelling(std::int32_t residue, std::int32_t id);
// The three stages of the region update on coordinates `x` (already wrapped when periodic): ids,
// extended lists and the hot-spot state.
void abfqmmm_label_regions(std::span<const double> x);
// qm_mask, system_charge and the QM/MM switch for the evaluation of `system`.
void abfqmmm_select_system_qmatoms(std::int32_t natom);

// ---- force combination and integration ----

// frc_combined from frc_ext (ids below 5) and frc_core (the others), mixed across the buffer in
// hot-spot mode, then corrected by mom_cons_type over the region mom_cons_region bounds. A zero
// denominator of a correction skips it.
void abfqmmm_combine_forces();
// system 1 becomes 2; any other value becomes 1 and counts the step.
void abfqmmm_next_step();
// First half-kick with frc_combined and the drift (nothing on step 1); `inverse_mass` per atom.
void abfqmmm_vel_verlet1(std::span<double> x, std::span<double> v,
                         std::span<const double> inverse_mass);
// frc_combined from frc_ext (ids up to 2) and frc_core, then the second half-kick (not on step 1).
void abfqmmm_vel_verlet2(std::span<double> v, std::span<const double> inverse_mass);
// Mean squared displacement sums of the tracked solvent atoms inside and outside the quantum
// region; the first step chooses the atoms.
void abfqmmm_calc_diff_coeff(std::span<const double> x);
// Adds the restraint on buffer and MM solvent residues inside the buffer radius to frc_combined.
void abfqmmm_diffusion_restraint(std::span<const double> x);
double abfqmmm_diffusion_force(double a, double b);

} // namespace kestro::abfqmmm_module
