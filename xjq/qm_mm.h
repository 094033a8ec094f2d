// The QM/MM step of one force evaluation: the QM coordinates and pair list, the link atoms, one
// QM engine (the built-in semi-empirical one here) and the QM, QM-MM and link-atom gradients
// turned into forces on the engine's force array.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

// x (3 natom, A); scaled_mm_charges (natom, e); f (3 natom) receives the QM/MM forces; e_scf the
// QM energy (kcal/mol); intdiel, extdiel, arad and cut (the squared cut-off, A^2) feed the QM GB
// terms; qm_charges: nquant_plus_nlink charges the engine writes (null: the working state's
// Mulliken array).
void qm_mm(const double* x, std::int32_t natom, const double* scaled_mm_charges, double* f,
           double& e_scf, std::int32_t periodic, const double* reff, const double* onereff,
           double intdiel, double extdiel, double arad, double cut, double* qm_charges,
           std::int32_t ntypes, const Word4* atom_name, const Word4* atom_type, const double* mass,
           const std::int32_t* iac, std::int32_t nstep);

} // namespace kestro::qmmm_module

namespace kestro {

// The built-in semi-empirical step: parameters on the first call, the pair terms, the SCF
// energy, the QM-QM and QM-MM gradients and the report.
void get_qm2_forces(bool master, bool skip_mulliken, std::int32_t natom, const double* reff,
                    const double* onereff, const double* x, const double* scaled_mm_charges,
                    double* qm_charges, double& escf);
// Re-arms the first-call set-up of get_qm2_forces.
void get_qm2_forces_reset();

} // namespace kestro
