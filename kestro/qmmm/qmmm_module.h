// Creation and release of the QM/MM state, the checks and sort of the QM atom list, and the guess
// of an atom's element from its name and mass.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/qmmm_vsolv.h"

namespace kestro::qmmm_module {

// new_qmmm_nml_type, new_qmmm_struct_type, then the two per-atom scratch arrays.
void allocate_qmmm(qmmm_nml_module::Qmmm_nml_type& nml, Qmmm_struct_type& record,
                   std::int32_t natom);

// Frees every QM/MM array: the region record, the option list, the Ewald, GB, semi-empirical,
// scratch, pair-term and per-atom element records and the parameters.
void deallocate_qmmm(qmmm_nml_module::Qmmm_nml_type& nml, Qmmm_struct_type& record,
                     Qmmm_vsolv_type& vsolv, qm2_params_module::Qm2_params_type& params);

// Number of QM/MM arrays allocated now (all records above).
std::int64_t allocated_qmmm_arrays();

// Returns when 0 < nquant <= natom and the first nquant entries are distinct atoms 1..natom;
// otherwise writes the validation line and stops the run.
void validate_qm_atoms(std::span<const std::int32_t> iqmatoms, std::int32_t nquant,
                       std::int32_t natom);

// Sorts the first n entries ascending (qmsort(list) takes n from qmmm_struct.nquant).
void qmsort(std::span<std::int32_t> iqmatoms, std::int32_t n);
void qmsort(std::span<std::int32_t> iqmatoms);

// The element of an atom from the first letter of its name and its mass (amu). No match: with
// `error` given it is set to 1 and atomic_number kept; without it the run stops. Names starting
// with B or U that match nothing stop the run either way.
void get_atomic_number(std::string_view name, double mass, std::int32_t& atomic_number,
                       std::int32_t* error = nullptr);

} // namespace kestro::qmmm_module
