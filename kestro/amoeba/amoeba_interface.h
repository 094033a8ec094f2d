// The door between the engine and the AMOEBA force field: the topology check against `iamoeba`,
// the terms' parameter reading and switches, the valence and nonbonded evaluations the force
// routine calls, and the release of the terms' storage.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Returns when the topology on `unit` and `iamoeba` agree (the section "AMOEBA_FORCEFIELD" marks
// an AMOEBA topology); otherwise writes the mismatch to unit 6 and ends the run with status 1.
void amoeba_check_parm_legal(int unit);

// Each switch to its term, in the option group's order.
void am_val_set_user_bit(int do_bond, int do_ureyb, int do_reg_angle, int do_trig_angle,
                         int do_opbend, int do_torsion, int do_str_torsion, int do_pi_torsion,
                         int do_strbend, int do_torsion_torsion);
void am_nonbond_set_user_bit(int do_recip, int do_adjust, int do_direct, int do_self, int do_vdw,
                             int do_induced);

// Subtracts the mean force (over natom atoms, 3 reals each) from every atom's force.
void am_nonbond_remove_net_force(std::int32_t natom, double* frc);

// The energy and force pass of the nonbonded modules (3 x 3 virial column-major). Only the mean
// of the forces the reciprocal sum adds is removed: forces already in frc stay as they are.
void am_nonbond_ene_frc(std::int32_t natom, const double* crd, double* x, std::int32_t* pairs,
                        double& e_perm, double& e_ind, double& e_vdw, double& e_adj_vdw,
                        double* frc, double* vir3);

// The permanent field of both dipole sets (3 per atom, potential gradients without the Coulomb
// constant): the reciprocal (unless the isotropic periodic sum is on) and pair-list parts into the
// shared field, the masked-pair parts of each set into field_d and field_p, the self part into
// both, then the shared field added to both on polarizable atoms. All three arrays are zeroed
// first. Refreshes the tensor caches that the dipole fields read.
void am_nonbond_perm_fields(std::int32_t natom, std::span<const std::int32_t> is_pol,
                            std::span<const double> crd, std::span<const double> x,
                            std::span<const std::uint32_t> pairs, std::span<double> field_d,
                            std::span<double> field_p, std::span<double> shared);
// The field of each dipole set into its own array (zeroed first), from the last permanent pass's
// caches.
void am_nonbond_dip_dip_fields(std::int32_t natom, std::span<const double> x,
                               std::span<const double> dip_d, std::span<const double> dip_p,
                               std::span<double> field_d, std::span<double> field_p);

// a(i) += b(i).
void array_add(std::span<double> a, std::span<const double> b);
// One line "(3f20.12)" per site, then the unit is flushed.
void dump_dipoles(std::span<const double> dip, std::int32_t n, int unit);

namespace amoeba_interface {

// The topology check; with iamoeba 1 every term reads its sections. A topology with valence data
// makes ntf 8 and ntc 1 (the ordinary bonded terms and SHAKE step aside).
void amoeba_readparm(int unit, std::int32_t& ntf, std::int32_t& ntc, std::int32_t natom,
                     const double* masses);
void am_val_readparm(int unit, std::int32_t& ntf, std::int32_t& ntc);
// Refuses data of nonbonded modules the engine cannot evaluate yet while their switches are on.
void am_nonbond_readparm(int unit, std::int32_t natom, const double* masses);

// Valence energies (Urey-Bradley, bends and stretch-bend in eangle; the torsion terms in edihed),
// forces, and the virial's diagonal and trace added to vir(1..4).
void am_val_eval(const double* crd, double* frc, double* vir, double& ebond, double& eangle,
                 double& edihed);
// The nonbonded pipeline; diprms and dipiter are written only by the induced-dipole solver.
void am_nonbond_eval(std::int32_t natom, const double* crd, double* frc, double* vir, double* x,
                     std::int32_t* pairs, double& evdw, double& eelt, double& epolar,
                     double& evdw14, double& eelt14, double& diprms, std::int32_t& dipiter);

// Every term's storage released and its data bit cleared: a new set-up may follow.
void amoeba_deallocate();
void am_val_deallocate();
void am_nonbond_deallocate();

} // namespace amoeba_interface

} // namespace kestro
