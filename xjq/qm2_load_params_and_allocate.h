// The first-call set-up of the built-in semi-empirical methods for the QM region: orbital and
// electron bookkeeping with the charge and spin checks, the working matrices with the first
// density guess, the method's parameters and the closing steps (peptide links, Gaussian
// expansions, run header, eigensolver).
#pragma once

#include <cstdint>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"

namespace kestro {

// Atoms of the region with 1, 4 and 9 atomic orbitals.
struct Orbital_counts {
    std::int64_t n1 = 0, n4 = 0, n9 = 0;
};

// Two-centre two-electron integrals of the region: the sum over unordered atom pairs of the
// products of their orbital-pair counts (1, 10, 45).
std::int64_t two_electron_count(const Orbital_counts& c);

// Runs the whole set-up from the QM/MM option and region records; silence != 0 keeps the run
// header and the eigensolver report off the log. Refusals end the run with their messages.
void qm2_load_params_and_allocate(std::int32_t silence);

// The triangle index tables of the parameter record and the packed matrices, prediction and DIIS
// stores of the working state for qm2.norbs orbitals and natoms atoms, with the first density
// guess from the atoms' core charges and the region's charge.
struct Working_matrix_options {
    std::int32_t qmcharge = 0;
    std::int32_t density_predict = 0;
    std::int32_t fock_predict = 0;
    std::int32_t ndiis_matrices = 0;
};
void allocate_working_matrices(qm2_params_module::Qm2_params_type& params,
                               qmmm_module::Qm2_structure& qm2, std::int32_t natoms,
                               const Working_matrix_options& options);

} // namespace kestro
