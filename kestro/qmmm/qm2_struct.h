// The working records of the QM region besides the region itself: the semi-empirical matrices,
// the QM/MM Ewald tables, scratch space, the OPNQ term, the stored QM-MM pair terms, the task
// ranges and the per-atom list of the divide-and-conquer road. Arrays are 1-based and know
// whether they are allocated; 2-D arrays are held column by column.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"

namespace kestro::qmmm_module {

struct Qm2_structure {
    Allocatable<double> density_matrix;
    Allocatable<double> density_copy_1;
    Allocatable<double> density_copy_2;
    Allocatable<double> density_history_1;
    Allocatable<double> density_history_2;
    Allocatable<double> fock_history_4;
    Allocatable<double> fock_history_3;
    Allocatable<double> fock_history_2;
    Allocatable<double> fock_history_1;
    Allocatable<double> fock_matrix;
    Allocatable<double> two_electron_integrals;
    Allocatable<double> one_electron_matrix;
    Allocatable<double> qmqm_erep_store;
    Allocatable<double> fock2_density_work;
    Allocatable<double> mo_coefficients; // (norbs, norbs)
    Allocatable<double> mo_energies;
    Allocatable<double> scf_mchg; // nquant_plus_nlink
    Allocatable<double> diis_fock_store;
    Allocatable<double> diis_error_store;
    Allocatable<double> diis_matrix;
    std::int32_t packed_size = 0;
    std::int32_t two_electron_count = 0;
    std::int32_t norbs = 0;
    std::int32_t closed_count = 0;
    std::int32_t occupied_count = 0;
    std::int32_t peptide_link_count = 0;
    Allocatable<std::int32_t> peptide_link_atoms;
    std::int32_t mulliken_in_scf = 0;
};

struct Qm_ewald_structure {
    Allocatable<double> k_prefac;             // n
    Allocatable<double> k_grad_prefac;        // (3, n)
    Allocatable<double> k_vec;                // (3, n)
    Allocatable<double> ktable;               // (6, natom, n)
    Allocatable<double> qm_ktable;            // (6, nquant_plus_nlink, n)
    Allocatable<double> mm_potential;         // nquant_plus_nlink
    Allocatable<double> qm_potential;         // nquant_plus_nlink
    Allocatable<double> mm_coulomb_potential; // nquant_plus_nlink
    Allocatable<double> mm_recip_grad;        // (3, natom)
    double core_energy = 0;
    double pme_saved_energy = 0;
    double kappa = 0;
    std::int32_t totkq = 0;
    std::int32_t natom = 0;
    std::int32_t first_step = 0;
};

struct Qmmm_scratch_structure {
    Allocatable<double> diag_workspace;
    Allocatable<double> lapack_real_work;
    Allocatable<std::int32_t> lapack_int_work;
    std::int32_t lapack_real_size = 0;
    std::int32_t lapack_int_size = 0;
    // The full norbs x norbs work matrix (the dsyevr copy, F.C of the pseudo-diagonaliser), then
    // the pseudo-diagonaliser's occupied x norbs block, its three vectors and its pair list.
    Allocatable<double> pseudo_matrix_1;
    Allocatable<double> pseudo_matrix_2;
    Allocatable<double> pseudo_vector_1;
    Allocatable<double> pseudo_vector_2;
    Allocatable<double> pseudo_vector_3;
    Allocatable<std::int32_t> pseudo_pair_list;
    Allocatable<double> pme_gradient;       // per atom, QM Ewald on the PME road
    Allocatable<double> real_per_atom;      // 4 x natom
    Allocatable<std::int32_t> int_per_atom; // 3 x natom
    Allocatable<double> lyd_forces;         // 3 x natom, the Ewald library's per-atom forces
};

// The OPNQ term replaces the Lennard-Jones interaction of QM-MM pairs by exchange repulsion and
// damped dispersion; the driver fills the per-atom and per-type tables on its first call.
struct Qmmm_opnq_structure {
    std::int32_t useopnq = 0;
    double opnq_energy = 0;         // eV, exchange repulsion plus dispersion
    double opnq_vdw_correction = 0; // eV, minus the Lennard-Jones energy of the same pairs
    std::int32_t switch_on = 1;
    double qmcut = 0;                    // A
    double switch_lo = 0, switch_hi = 0; // r_on, r_off (A)
    Allocatable<std::int32_t> atom_type; // natom: the Lennard-Jones type of every atom
    // Per Lennard-Jones type: covered (0 when both self coefficients vanish), atomic number (0
    // without an element), radius (A) and well depth (kcal/mol).
    Allocatable<std::int32_t> type_flag, type_atomic_number;
    Allocatable<double> type_radius, type_depth;
};

struct Qm2_rij_eqns_structure {
    Allocatable<double> qmmmrijdata; // 11 terms per (QM entry, pair-list atom)
    std::int32_t qmmmrij_allocated = 0;
};

struct Qmmm_mpi_structure {
    std::int32_t task_count = 1;
    std::int32_t task_index = 0;
    std::int32_t atom_first = 0, atom_last = 0;
    std::int32_t qm_first = 0, qm_last = 0;
    std::int32_t kvec_count = 0, kvec_first = 0, kvec_last = 0;
    std::int32_t is_master = 1;
};

struct Qmmm_div_structure {
    Allocatable<std::int32_t> all_atom_numbers; // natom + 100; 1..natom every atom's element
};

inline Qm2_structure qm2_struct;
inline Qm_ewald_structure qmewald;
inline Qmmm_scratch_structure qmmm_scratch;
inline Qmmm_opnq_structure qmmm_opnq;
inline Qm2_rij_eqns_structure qm2_rij_eqns;
inline Qmmm_mpi_structure qmmm_mpi;
inline Qmmm_div_structure qmmm_div;

} // namespace kestro::qmmm_module
