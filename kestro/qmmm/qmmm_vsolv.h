// Variable QM solvent: the record that holds the fixed QM atoms, the solvent residues that join
// them and a copy of the topology's bonded lists, its option group `vsolv`, and its report.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

struct Qmmm_vsolv_type {
    using List = Allocatable<std::int32_t>;

    bool debug = false;
    std::int32_t verbosity = 0;
    std::int32_t keep_region = 0;
    std::int32_t nearest_qm_solvent = 0;
    std::int32_t nearest_qm_solvent_fq = 1;
    Fixed_text<4> nearest_qm_solvent_resname = "WAT ";
    std::int32_t nearest_qm_solvent_center_id = 0;
    std::int32_t qm_center_atom_id = 0;
    std::int32_t fixed_nquant = 0;
    std::int32_t nsolv_res = 0;
    std::int32_t natom_solv_res = 0;
    List fixed_iqmatoms;
    List solvent_pointers;
    List nearest_solvent_pointers;
    List nearest_solvent_pointers_old;
    Allocatable<double> nearest_solvent_distances;

    // The topology's bonded lists as saved at set-up (atom entries as the work array holds them).
    std::int32_t prmtop_numbnd = 0;
    std::int32_t nbonh = 0;
    List iibh, ijbh, icbh;
    std::int32_t nbona = 0;
    List iiba, ijba, icba;
    std::int32_t ntheth = 0;
    List iith, ijth, ikth, icth;
    std::int32_t ntheta = 0;
    List iita, ijta, ikta, icta;
    std::int32_t nphih = 0;
    List iiph, ijph, ikph, ilph, icph;
    std::int32_t nphia = 0;
    List iipa, ijpa, ikpa, ilpa, icpa;
};

inline Qmmm_vsolv_type qmmm_vsolv;

} // namespace kestro::qmmm_module

namespace kestro::qmmm_vsolv_module {

using qmmm_module::Qmmm_vsolv_type;

// The `vsolv` group of the option file on unit 5 into `record` (fresh: every list released);
// `nres` bounds nearest_qm_solvent. No group keeps the defaults. Unit 5 still on the host's
// standard input, a group that cannot be read or a value out of range ends the run.
void read_vsolv_nml(Qmmm_vsolv_type& record, std::int32_t nres);

// The centre ids: qm_center_atom_id must be 0, -1 or an atom (1..natom) and
// nearest_qm_solvent_center_id at least -1; anything else ends the run naming the key and value.
void check_vsolv_centres(const Qmmm_vsolv_type& record, std::int32_t natom);

// Stores the six bonded counts and allocates each saved list not yet allocated to its count.
void new_qmmm_vsolv_type(Qmmm_vsolv_type& record, std::int32_t nbonh, std::int32_t nbona,
                         std::int32_t ntheth, std::int32_t ntheta, std::int32_t nphih,
                         std::int32_t nphia);

// Stores numbnd and copies the topology's 24 bonded lists into the saved lists of the same
// names, as many entries as the counts in the record (a group whose count is 0 or less is
// skipped). A list shorter than its count ends the run.
void qmmm_vsolv_store_parameters(
    Qmmm_vsolv_type& record, std::int32_t numbnd,
    std::span<const std::int32_t> iibh,
    std::span<const std::int32_t> ijbh,
    std::span<const std::int32_t> icbh,
    std::span<const std::int32_t> iiba,
    std::span<const std::int32_t> ijba,
    std::span<const std::int32_t> icba,
    std::span<const std::int32_t> iith,
    std::span<const std::int32_t> ijth,
    std::span<const std::int32_t> ikth,
    std::span<const std::int32_t> icth,
    std::span<const std::int32_t> iita,
    std::span<const std::int32_t> ijta,
    std::span<const std::int32_t> ikta,
    std::span<const std::int32_t> icta,
    std::span<const std::int32_t> iiph,
    std::span<const std::int32_t> ijph,
    std::span<const std::int32_t> ikph,
    std::span<const std::int32_t> ilph,
    std::span<const std::int32_t> icph,
    std::span<const std::int32_t> iipa,
    std::span<const std::int32_t> ijpa,
    std::span<const std::int32_t> ikpa,
    std::span<const std::int32_t> ilpa,
    std::span<const std::int32_t> icpa);

// Releases every allocated list of the record.
void delete_qmmm_vsolv_type(Qmmm_vsolv_type& record);

// Writes the record on unit 6 ("QMMM VSOLV options:"; the lists only with debug).
void print_qmmm_vsolv_type(const Qmmm_vsolv_type& record);

// The name and ":" then the entries ten to a line (i8); floor(n/10) + 1 lines.
void print_integer_array(std::string_view name, const Allocatable<std::int32_t>& list);

} // namespace kestro::qmmm_vsolv_module
