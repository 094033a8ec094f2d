// CHARMM topologies: the switch, the Urey-Bradley, improper, 1-4 Lennard-Jones and CMAP tables
// of the one system of the process, the three CHARMM terms, the QM/MM filter, the release and
// the reference dump.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"
#include "kestro/core/state.h"
#include "kestro/core/cmap_grid.h"
#include "lib/fixed_text.h"

namespace kestro::charmm_mod {

struct Chm_ang_ub_struct {
    std::int32_t atom_i = 0; // atoms from 1
    std::int32_t atom_k = 0;
    double r0 = 0;             // Angstrom
    double force_constant = 0; // energy K (r - r0)^2
};

struct Chm_imp_struct {
    std::int32_t atom_i = 0, atom_j = 0, atom_k = 0, atom_l = 0;
    double force_constant = 0; // energy K (psi - phase)^2
    double phase = 0;          // radians
};

using ff11_mod::bicubic_interpolation;
using ff11_mod::Cmapparameter;

inline std::int32_t charmm_active = 0;       // 1 for a CHARMM topology
inline std::int32_t do_charmm_dump_gold = 0; // 1: every force call writes "charmm_gold"
inline std::int32_t charmm_nub = 0;
inline std::int32_t charmm_nubtypes = 0;
inline Allocatable<Chm_ang_ub_struct> charmm_ang_ub;
inline std::int32_t charmm_nimphi = 0;
inline Allocatable<Chm_imp_struct> charmm_imp;
inline Allocatable<double> charmm_cn114; // nttyp values each, like parms::cn1 and cn2
inline Allocatable<double> charmm_cn214;
inline std::int32_t cmap_term_count = 0;
inline std::int32_t cmap_type_count = 0;
inline Allocatable<Cmapparameter> cmap_types;
inline Allocatable<std::int32_t> cmap_index; // 6 x cmap_term_count

// Sets charmm_active when one of the first `count` lines contains "CHARMM" (and then turns the
// Ewald mask change off); clears it otherwise.
void check_for_charmm(std::int32_t count, std::span<const Fixed_text<80>> lines);

// Reads the CHARMM sections of the open topology on `unit` (kestro/input/cmap_read.cpp). False
// with ierr 1 and a message for tables the engine refuses.
bool read_charmm_params(int unit, std::int32_t& ierr);

// The torsion geometry with cosine and sine clamped to [-1, 1]; false for an undefined angle.
bool am_val_geom_torsion(const double* crd, double* grad, double& cos_phi, double& sin_phi);

// Each adds its energy to the slot and its forces to f (3 natom values, like x).
void charmm_calc_urey_bradley(const double* x, double& eub, double* f);
void charmm_calc_impropers(const double* x, double& eimp, double* f);
void charmm_calc_cmap(const double* x, double& ecmap, double* f);

// The kernels: energy of the terms, forces added.
double urey_bradley_energy(std::span<const Chm_ang_ub_struct> terms, const double* x, double* f);
double improper_energy(std::span<const Chm_imp_struct> terms, const double* x, double* f);

// Drops the terms whose atoms are all QM atoms (QM/MM set-up).
void charmm_filter_out_qm_atoms();

// Releases the CHARMM and CMAP tables (the CHARMM ones must exist).
void charmm_deallocate_arrays();
// Releases whatever tables exist and clears the switch: a new system starts from none.
void release_tables();

// Writes "charmm_gold": the energies of `ener` and the gradient -f of natom atoms.
void charmm_dump_gold(const double* f, std::int32_t natom, const state::State_rec& ener);

} // namespace kestro::charmm_mod
