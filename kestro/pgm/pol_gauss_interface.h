// The entries of the pGM model: the topology gate and parameter reading of the set-up, the
// release, the set-up check of the erfc table, the three field sums of the induced dipoles and
// the force routine's nonbonded call.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/pgm/pol_gauss_direct.h"

namespace kestro::pol_gauss_interface {

// With ipgm 0 nothing happens. Otherwise the gate, then the multipole and polarizability
// sections; a reader that does not report success ends the run.
void pol_gauss_readparm(int unit, std::int32_t natom);

// Returns only when the topology (its POL_GAUSS_FORCEFIELD section) and ipgm agree.
void pgm_check_parm_legal(int unit);

// Releases the multipole data; harmless when nothing was read.
void pol_gauss_deallocate();

// With the model on: the erfc table must reach every argument the direct sums use below
// ee_dsum_cut (beta_ij r with the smallest Gaussian radii, and the Ewald argument with
// eedmeth 1); else the run ends naming the table's reach and the argument.
void pgm_check_erfc_reach();

// With the model on and no box (ntb 0), only eedmeth 4 is accepted; else the run ends naming both.
void pgm_check_box();

// Each sum clears `field` (3 per atom) and adds the gradient of the potential at every atom:
// of the permanent multipoles (recording the dipole pair tensors of this call), of the given
// dipoles, and of the given dipoles through the short Gaussian tensors only. The reciprocal and
// self parts take part unless eedmeth is 4.
void pgm_nonbond_perm_fields(std::int32_t natom, std::span<const std::int32_t> is_polarizable,
                             std::span<const double> crd, std::span<const double> x,
                             std::span<const std::uint32_t> ipairs, std::span<double> field);
void pgm_nonbond_dip_dip_fields(std::int32_t natom, std::span<const double> x,
                                std::span<const double> dipoles, std::span<double> field);
void pgm_nonbond_dip_dip_fields_short(std::int32_t natom, std::span<const double> unused,
                                      std::span<const double> dipoles, std::span<double> field);

// The force routine's pGM nonbonded call: refreshes the pair list's image coordinates and runs
// pgm_nonbond_run on the engine's pair list and work array. diprms and dipiter receive the
// solver's convergence and iteration count (unchanged when no solve was needed).
void pgm_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                      std::int32_t nspm, const std::int32_t* nsp, const double* mass,
                      std::int32_t* ipairs, std::int32_t ntypes, const std::int32_t* iac,
                      const std::int32_t* ico, const double* cn1, const double* cn2, double& e_vdw,
                      double& e_elec, double& diprms, std::int32_t& dipiter);

// kcal A / (mol e^2): applied once to the finished energy and forces, half of it to the virial.
inline constexpr double coulomb = 332.05382;

// What one evaluation reads. Molecules are consecutive atom ranges.
struct Nonbond_inputs {
    std::int32_t natom = 0;
    std::span<const double> crd;                      // 3 per atom, A
    std::span<const double> x;                        // the real work array
    std::span<const std::int32_t> atoms_per_molecule; // one count per molecule
    std::span<const double> mass;
    std::span<const std::uint32_t> ipairs; // the packed pair list, images current
    pol_gauss_direct::Lj_tables lj;
};

// One evaluation on a current pair list: energies set (kcal/mol), forces added to frc; with
// ntb > 0 vir(1:3) += the diagonal of the molecular virial and vir(4) = 0, else vir untouched.
void pgm_nonbond_run(const Nonbond_inputs& in, std::span<double> frc, std::span<double> vir,
                     double& e_vdw, double& e_elec, double& conv, double& iters);

// The energy step after the induced dipoles: e_elec (kcal/mol) added to, forces added to frc,
// the electrostatic and Lennard-Jones virials (3 x 3 by columns, before their constants) added to.
void pgm_nonbond_ene_frc(const Nonbond_inputs& in, double& e_elec, double& e_vdw,
                         std::span<double> frc, std::span<double> vir_elec,
                         std::span<double> vir_vdw);

// Each atom's position minus the mass-weighted centre of its molecule.
void pgm_relative_positions(const Nonbond_inputs& in, std::span<double> relative);

// From the total and reciprocal potential arrays (10 per atom, turned into fields here): the
// energy 1/2 q phi - 1/2 p.E (e^2/A) added to e_elec, the forces of the charges, total dipoles and
// bond directions (e^2/A^2) added to frc and, with ntb > 0, the reciprocal molecular correction
// added to vir_elec. A bond partner beyond 3 A ends the run.
void pgm_energy_force_virial(std::int32_t natom, std::span<const double> crd,
                             std::span<const double> relative, double& e_elec,
                             std::span<double> vir_elec, std::span<double> frc,
                             std::span<const double> induced, std::span<double> total,
                             std::span<double> recip);

} // namespace kestro::pol_gauss_interface
