// The entries of the pGM model: the topology gate and parameter reading of the set-up, the
// release, the set-up check of the erfc table, the three field sums of the induced dipoles and
// the force routine's nonbonded call.
#pragma once

#include <cstdint>
#include <span>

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

// The force routine's pGM nonbonded call; the driver is not built yet, so a run that reaches it
// stops here naming the missing part.
void pgm_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                      std::int32_t nspm, const std::int32_t* nsp, const double* mass,
                      std::int32_t* ipairs, std::int32_t ntypes, const std::int32_t* iac,
                      const std::int32_t* ico, const double* cn1, const double* cn2, double& e_vdw,
                      double& e_elec, double& diprms, std::int32_t& dipiter);

} // namespace kestro::pol_gauss_interface

namespace kestro::pol_gauss_recip {

// The reciprocal fields; not built yet: a call stops naming them.
void pgm_recip_perm_field(std::int32_t natom, std::span<const double> crd, std::span<double> field,
                          std::span<const double> x);
void pgm_recip_dipole_field(std::int32_t natom, std::span<const double> x,
                            std::span<const double> dipoles, std::span<double> field);

} // namespace kestro::pol_gauss_recip
