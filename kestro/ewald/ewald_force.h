// The Ewald force: every nonbonded term of a periodic run for one set of positions (self energy,
// reciprocal sum, dispersion correction, direct sum over the pair list, excluded-pair adjustment,
// 1-4 pairs, extra points, net-force removal, virials), with the small routines of the unit.
// Results and pieces go to ew_comm3. Charges are scaled (q * 18.2223); virials 3x3 column by
// column.
#pragma once

#include <cstdint>

#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/output/decomp.h"

namespace kestro::ewald {

// x: 3 natom positions (extra points are placed in it); f: forces, added to; xx, ix: the work
// arrays (erfc tables, reciprocal tables, adjustment list, extra-point frames, 1-4 list); the
// pair list is the one of the pair-list module. relative: positions relative to each atom's
// molecule centre for the molecular virial, may be null (no correction). qm_pot_only is handed
// to the reciprocal sum.
// False while the caller of the force evaluation reads no virial (a run at constant volume): the
// direct sum may then leave the virial of its pairs out. Its trace, which the error estimate
// takes, stays; with the Ewald report on (verbose) every virial is made.
inline bool virial_read = true;

void ewald_force(double* x, std::int32_t natom, const std::int32_t* iac, const std::int32_t* ico,
                 const double* charge, const double* cn1, const double* cn2, double& e_elec,
                 double& e_polar, double* f, double* xx, std::int32_t* ix,
                 const double* polarizability, double& ewald_error, std::int32_t qm_pot_only,
                 const double* relative = nullptr);

// The reciprocal block with a QM region (QM atoms carry no charge in `charge`): the particle-mesh
// sum with the link atoms in place of their MM partners and their forces split onto the cut
// bonds. On the QM PME road a pre-pass (`prepass`, or the first call of a set-up) only fills the
// QM Ewald record's mm_potential and pme_saved_energy and returns true: the caller stops there.
// Other calls add the forces of the MM charges and the QM Mulliken charges on each other, and
// leave e_recip at the MM charges' own energy of the pre-pass.
bool qmmm_recip_sum(double* x, std::int32_t natom, const double* charge, double* f, double* xx,
                    bool prepass);
// Makes the next QM PME call a pre-pass (a new system).
void ewald_qm_pme_reset();

// Self energy and its (diagonal) virial; the charge sums are kept after the first call until
// ewald_self_reset (with charge relocation on they are summed at every call, and every atom's
// dE/dq is reported). `share` takes each atom's part, q_i^2 (-beta/sqrt(pi)) and its 1/N of the
// net-charge term, as a pair of the atom with itself.
void self(const double* charge, std::int32_t natom, double& e_self, double ew_coeff, double volume,
          double* virial, const decomp::Pair_share& share = {});
void ewald_self_reset();

// The erfc tables of one call of the adjustment.
struct Adjust_tables {
    std::int32_t eedmeth = 1;
    std::int32_t ee_type = 1;
    double eedtbdns = 0;
    const double* cubic = nullptr;
    const double* linear = nullptr;
    std::int32_t knots = 0; // knots of either table; a pair beyond them takes the exact function
};

// Subtracts the reciprocal-space share of the excluded pairs (list_i, list_j: count pairs, 1-based
// atoms), each weighted by the build's pair policy. energy is zeroed and the virial overwritten,
// even for an empty list. `share` takes every pair's energy; with charge relocation on, both
// atoms of every pair report dE/dq.
template <class Policy = Standard_direct_policy>
void nb_adjust(const double* charge, double& energy, const double* x, const std::int32_t* list_i,
               const std::int32_t* list_j, std::int32_t count, double ew_coeff,
               const Adjust_tables& t, double* frc, double* virial,
               const decomp::Pair_share& share = {});

// The same with point dipoles (3 per atom): also the charge-dipole and dipole-dipole share of
// the excluded pairs into dipole_energy, and their field added to field. Both energies are zeroed
// and the virial overwritten.
void nb_adjust_dipole(const double* charge, double& energy, const double* x,
                      const std::int32_t* list_i, const std::int32_t* list_j, std::int32_t count,
                      double ew_coeff, const Adjust_tables& t, double* frc, double* virial,
                      const double* dipole, double* field, double& dipole_energy);

// The dipoles' self term: field += 4 beta^3 / (3 sqrt(pi)) mu and energy -= half that times
// |mu|^2, over the atoms i (1-based) with i mod task_count == task_index.
void self_dipole(std::int32_t natom, double& energy, double ew_coeff, double* field,
                 const double* dipole, std::int32_t task_index, std::int32_t task_count);

// virial(a, b) += sum_i first_i,a second_i,b (the field-dipole share of a virial).
void dip_field_corr(const double* first, const double* second, double* virial, std::int32_t natom);

// frc(1 : 3 natom) *= nrespa.
void respa_scale(std::int32_t natom, double* frc, std::int32_t nrespa);

// The particle-mesh reciprocal sum of the run into e_recip and vir_recip: charges for induced 0,
// charges and dipoles (the field added to) for induced > 0, nothing below 0; then the net
// reciprocal force times nrespa.
void do_pme_recip(std::int32_t induced, std::int32_t natom, const double* x, const double* charge,
                  double* frc, const double* dipole, double* field, const double* prefac1,
                  const double* prefac2, const double* prefac3, double* fftable, bool qm_pot_only);

// vir_atomic: the sum of the seven component virials, then les_adjust (the LES adjust-list
// virial, 9 reals; null for none); vir_molecular: plus sum_i f_i (x) s_i.
void get_nonbond_virial(Ew_comm3_rec& ew, const double* frc, const double* relative,
                        std::int32_t natom, const double* les_adjust = nullptr);

// The energy and virial report of one evaluation on unit 6, when extra_logical is set and
// verbose >= 1: the van der Waals, hydrogen-bond and Coulomb energies, the isotropic virial and
// the virial check; at verbose >= 2 the electrostatic breakdown (the LES build adds its adjust
// energy) and the molecular virial; at verbose 3 each virial piece (the LES build adds its
// adjust virial after the self virial).
void force_info(const Ew_comm3_rec& ew, double e_elec, double ewald_error, double les_adj_ene,
                const double* les_adj_vir, std::int32_t verbose);

// The LES adjust-list correction, in the LES build only (kestro_les/nb_adjust_les.cpp): for
// every pair of the LES adjust list the bare Coulomb term times (pair factor - 1) at the stored
// positions (no image, no cut-off), forces added to frc, the energy and the symmetric 3x3 virial
// written (0 for an empty list). The entry runs it only when the adjust term is on and use_pme
// is nonzero, and otherwise writes nothing.
void nb_adjust_les_body(const double* charge, double& energy, const double* x, double* frc,
                        double* virial);
void nb_adjust_les(const double* charge, double& energy, const double* x, double* frc,
                   std::int32_t natom, double* virial, std::int32_t use_pme);

} // namespace kestro::ewald
