// The QM region of a QM/MM run and its per-step state: which atoms are QM atoms and link
// partners, their elements, the QM-MM pair list, the first-call flags and the adaptive QM/MM
// settings the option reader stores. Arrays are 1-based and know whether they are allocated;
// (3, n) and (2, n) arrays are held column by column.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_struct_module {

// Logicals are 32-bit flags (0 false, 1 true).
struct Qmmm_struct_type {
    double core_energy_qmqm = 0;    // eV
    double core_energy_qmmm = 0;    // eV
    double elec_energy = 0;         // eV
    double ewald_charge_energy = 0; // eV
    double dispersion_correction = 0;
    double hbond_energy = 0;
    Allocatable<double> qm_topology_charges; // nquant, internal charge units
    double qm_topology_charge_sum = 0;
    Allocatable<double> link_partner_charges;      // nlink
    Allocatable<double> link_partner_saved_coords; // (3, nlink)
    Allocatable<double> qm_positions;              // (3, nquant_plus_nlink)
    Allocatable<double> mm_charges_scaled;         // natom, electron units
    Allocatable<double> qm_gradient;               // (3, nquant_plus_nlink)
    Allocatable<double> mm_gradient;               // (3, natom)
    Allocatable<double> pair_mm_xyzq;              // (4, natom)
    Allocatable<double> switch_factors;            // nquant_plus_nlink
    std::int32_t natom = 0;
    std::int32_t nquant = 0;
    std::int32_t ncore = 0;
    std::int32_t nbuffer = 0;
    std::int32_t nlink = 0;
    std::int32_t nquant_plus_nlink = 0;
    std::int32_t qm_type_count = 0;
    std::int32_t qm_noshake_count = 0;
    std::array<std::int32_t, 86> qm_type_atomic_numbers{};
    Allocatable<std::int32_t> qm_atom_type_index; // nquant_plus_nlink
    Allocatable<std::int32_t> link_atom_pairs;    // (2, nlink): MM atom, QM atom
    // Topology indices of the QM atoms (ascending), then of the MM link partners.
    Allocatable<std::int32_t> qm_atom_number_list;
    // Adaptive QM/MM regions.
    Allocatable<std::int32_t> core_iqmatoms;
    Allocatable<std::int32_t> buffer_iqmatoms;
    std::int32_t nqm_subset = 0;
    std::int32_t ncore_subset = 0;
    std::int32_t nbuffer_subset = 0;
    Allocatable<std::int32_t> qm_subset_iqmatoms;
    Allocatable<std::int32_t> core_subset_iqmatoms;
    Allocatable<std::int32_t> buffer_subset_iqmatoms;
    std::int32_t ncenter = 0;
    Allocatable<std::int32_t> center_iqmatoms;
    Allocatable<std::int32_t> qm_atomic_number_list; // nquant_plus_nlink
    std::int32_t qm_mm_pair_count = 0;
    Allocatable<std::int32_t> qm_mm_pair_list; // natom - nquant + 1
    // Atomic number of each pair-list MM atom (0 for a massless site), for the modified
    // QM-MM interface.
    Allocatable<std::int32_t> pair_mm_atomic_numbers;
    Allocatable<std::int32_t> pair_type_list;
    std::int32_t num_qmmm_calls = 0;
    Allocatable<std::int32_t> qm_atom_mask;      // natom logicals
    Allocatable<std::int32_t> link_partner_mask; // natom logicals
    std::int32_t qm_mm_first_call = 1;
    std::int32_t fock2_first_call = 1;
    std::int32_t fock2_2atm_first_call = 1;
    std::int32_t setup_first_call = 1;
    std::int32_t rij_eqns_first_call = 1;
    std::int32_t scf_first_call = 1;
    std::int32_t link_charge_first_call = 1;
    std::int32_t link_coords_first_call = 1;
    std::int32_t core_core_switch_1 = 0;
    std::int32_t core_core_switch_2 = 0;
    std::int32_t link_coords_adjusted = 0;
    std::int32_t pair_types_in_use = 0;
    std::int32_t qm_report_switch = 0;
    // Adaptive QM/MM settings as read; abfqmmm and hot_spot 1 only when asked in adaptive mode.
    std::int32_t abfqmmm = 0;
    std::int32_t hot_spot = 0;
    double r_core_in = 0, r_core_out = 0;
    double r_qm_in = 0, r_qm_out = 0;
    double r_buffer_in = 0, r_buffer_out = 0;
    Fixed_text<256> cut_bond_list_file;
    Fixed_text<256> oxidation_number_list_file;
    std::int32_t mom_cons_type = 0;
    std::int32_t mom_cons_region = 0;
    std::int32_t fix_atom_list = 0;
    std::int32_t solvent_atom_number = 0;
    std::int32_t selection_type = 0;
    std::int32_t center_type = 0;
    std::int32_t initial_selection_type = 0;
    std::int32_t max_bonds_per_atom = 0;
    std::int32_t n_max_recursive = 0;
    double min_heavy_mass = 0;
    double gamma_ln_qm = 0;
    Fixed_text<256> read_idrst_file;
    Fixed_text<256> write_idrst_file;
    std::int32_t ntwidrst = 0;
    Fixed_text<256> pdb_file;
    std::int32_t ntwpdb = 0;
};

// Calls f on every array of the record.
template <class R, class F> void for_each_array(R& r, F f) {
    for (auto* a : {&r.qm_topology_charges, &r.link_partner_charges, &r.link_partner_saved_coords,
                    &r.qm_positions, &r.mm_charges_scaled, &r.qm_gradient, &r.mm_gradient,
                    &r.pair_mm_xyzq, &r.switch_factors})
        f(*a);
    for (auto* a : {&r.qm_atom_type_index, &r.link_atom_pairs, &r.qm_atom_number_list,
                    &r.core_iqmatoms, &r.buffer_iqmatoms, &r.qm_subset_iqmatoms,
                    &r.core_subset_iqmatoms, &r.buffer_subset_iqmatoms, &r.center_iqmatoms,
                    &r.qm_atomic_number_list, &r.qm_mm_pair_list, &r.pair_mm_atomic_numbers,
                    &r.pair_type_list, &r.qm_atom_mask, &r.link_partner_mask})
        f(*a);
}

// Creates the per-atom arrays from natom, nquant and nlink; a second call after nlink grew keeps
// the QM list and the atomic numbers and extends them with zeros.
void new_qmmm_struct_type(Qmmm_struct_type& record, std::int32_t qmmm_int,
                          std::int32_t qmmm_switch);
// Frees what new_qmmm_struct_type and the later steps allocated (each only when allocated).
void delete_qmmm_struct_type(Qmmm_struct_type& record, std::int32_t qmmm_int, std::int32_t idc,
                             std::int32_t qmmm_switch);
// Sets the eight first-call flags (a new system starts every QM/MM step afresh).
void set_first_call_flags(Qmmm_struct_type& record);
// Grows an allocated list to n entries, keeping its entries and zeroing the new ones; a list of
// n or more entries is left as it is.
void extend_integer_array(Allocatable<std::int32_t>& array, std::int32_t n);

} // namespace kestro::qmmm_struct_module

namespace kestro::qmmm_module {

using qmmm_struct_module::Qmmm_struct_type;
inline Qmmm_struct_type qmmm_struct;

// The first nquant entries of the QM list (the QM atoms without the link partners).
std::span<const std::int32_t> qm_atoms();

// 1 for the QM atoms of the QM region, 0 for the others; a QM atom outside 1..natom ends the run.
std::vector<std::int32_t> qm_atom_flags(int natom);

} // namespace kestro::qmmm_module
