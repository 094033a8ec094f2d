// The QM-MM pair store of one step: per (QM atom, pair-list MM atom) the distance, its inverse,
// the two core-core exponentials and the inverse square roots of the multipole model, computed
// once and read by the QM-MM core Hamiltonian, its gradient and the QM Ewald terms.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_params.h"

namespace kestro {

// Rows of one column.
constexpr int rij_rows = 11;

// Rows 6-11 of a 4-orbital atom at rb bohr from the charge: the inverse distances (1/bohr) of
// its dipole (d1, rho1) and quadrupole (d2, rho2) charges.
void multipole_rows(double rb, double d1, double d2, double rho1, double rho2, double* rows);

// Columns the store needs for npairs pair-list entries of nq QM atoms (one QM atom's worth of
// padding, capped at every MM atom of every QM atom); n_mm = natom - the QM atoms.
std::int64_t rij_capacity(std::int64_t npairs, std::int64_t nq, std::int64_t n_mm);

// Fills columns (i - first) * npairs + j for QM atoms first..last and entries j = 1..npairs:
// rows 1-5 for every atom, 6-11 for atoms with 4 orbitals. store holds 11 x columns.
void fill_rij_eqns(const qm2_params_module::Qm2_params_type& params, int first, int last,
                   std::span<const double> qm_coords, std::span<const double> mm_xyzq, int npairs,
                   std::span<double> store);

// Creates the store (qmmmrij_incore on) for the step's pair count.
void qm2_allocate_qm2_qmmm_rij_eqns(std::int32_t natom, std::int32_t npairs);

// Grows the store when the padded need exceeds it (rebuilds it on the first call of a run and
// in adaptive QM/MM) and fills it; does nothing with qmmmrij_incore off.
void qm2_calc_rij_and_eqns(std::span<const double> qm_coords, std::int32_t n_qml,
                           std::span<const double> mm_xyzq, std::int32_t natom,
                           std::int32_t npairs);

// The range of QM atoms this task computes per-atom terms for (every atom in a serial run).
struct Qm_atom_range {
    int first, last;
};
Qm_atom_range qm_atom_range(int natoms);

} // namespace kestro
