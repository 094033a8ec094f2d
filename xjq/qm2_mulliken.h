// Mulliken charges of the QM atoms from the density matrix, the dipole moment of the QM region
// from those charges and the s-p polarisation of each atom, and the per-step charge table.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// The Mulliken charge (electrons) of QM entry i (1-based): its core charge less the diagonal
// density of its orbitals.
void qm2_calc_mulliken(std::int32_t i, double& charge);

// Writes the dipole of the QM region (Debye) from coordinates (3, nquant_plus_nlink) in A, the
// Mulliken charges of the SCF and, for NDDO methods, the atoms' s-p polarisation; an NDDO region
// with an atom carrying d orbitals writes nothing.
void qm2_calc_dipole(std::span<const double> coords);

// Writes the charges of n QM entries for one step; dftb_chg 1 adds the CM3 charges.
void qm2_print_charges(std::int32_t nstep, std::int32_t dftb_chg, std::int32_t n,
                       std::span<const double> charges,
                       std::span<const std::int32_t> atomic_numbers);

} // namespace kestro
