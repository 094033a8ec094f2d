// The QM-QM part of the core Hamiltonian of one geometry: the one-centre orbital energies, the
// resonance blocks of pairs within 10 A, the electron-core attractions, the rotated two-centre
// two-electron integrals (the store the Fock build reads) and the core-core repulsion energy.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"
#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_core_core.h"

namespace kestro {

// Creates the two-electron store of twoe_count values and, when qmqm_erep_incore is on, the
// per-pair store of the 22 local integrals (n(n-1)/2 pairs of the region's n atoms).
void qm2_allocate_qmqm_e_repul(std::int32_t twoe_count);

// What the kernel reads besides the parameter record: the region's atoms and the method.
struct Qmqm_region {
    std::int32_t natoms = 0, ntypes = 0;
    std::span<const double> coords;              // 3 x natoms, A
    std::span<const std::int32_t> type_index;    // natoms
    std::span<const std::int32_t> atomic_number; // natoms
    std::int32_t first_atom = 1, last_atom = 0;  // atoms whose one-centre terms this task sets
    Core_core_method method;
    bool d_method = false;
};

// Sets the one-centre diagonal of h (packed, zeroed by the caller) and adds the pair terms;
// w receives every pair's rotated block in pair order (i = 2..n, j < i), local (22 per pair,
// optional) the unrotated integrals; e_core the core-core energy (eV).
void qm2_hcore_qmqm(const qm2_params_module::Qm2_params_type& params, const Qmqm_region& region,
                    std::span<double> h, std::span<double> w, double& e_core,
                    std::span<double> local);

// The same from the records of the QM region, the options and the parameter record.
void qm2_hcore_qmqm(std::span<const double> coords, std::span<double> h, std::span<double> w,
                    double& e_core);

} // namespace kestro
