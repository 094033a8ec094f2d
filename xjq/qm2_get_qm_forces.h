// The QM-QM part of the QM gradient: every pair's derivative at the SCF density, analytic or by
// central differences of the pair energy, then the gradients of the geometry-only corrections
// (the peptide-linkage torsion term).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_deriv_qm_analyt.h"

namespace kestro {

// The region and the state the pair derivatives read.
struct Qmqm_gradient_region {
    int natoms = 0;
    std::span<const double> coords;              // 3 x natoms, A
    std::span<const std::int32_t> type_index;    // natoms
    std::span<const std::int32_t> atomic_number; // natoms
    std::span<const double> density;             // packed over all orbitals
    std::span<const double> local_integrals;     // 22 per pair in pair order; empty: recomputed
    Qmqm_method method;
};

// The density block of atoms i and j into block: j's orbitals, then i's; returns its size.
int gather_pair_density(const qm2_params_module::Qm2_params_type& params,
                        std::span<const double> density, int i, int j, double* block);

// Adds every pair's derivative (kcal/(mol A)) to gradient (3 x natoms): analytic or central
// differences of 1e-6 A of the pair energy; pairs with d orbitals always take the differences.
void qm2_qmqm_pair_gradients(const qm2_params_module::Qm2_params_type& params,
                             const Qmqm_gradient_region& region, bool analytic,
                             std::span<double> gradient);

// The same from the records (the QM region, the SCF density, the integral store and the
// options), then the correction gradients.
void qm2_get_qm_forces(std::span<double> gradient);

} // namespace kestro
