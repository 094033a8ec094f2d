// Soft-core thermodynamic integration: two end-state systems, V0 and V1, run side by side in two
// processes and share every atom outside a soft-core region. This module keeps the running
// process's side of the bookkeeping: which atoms are soft-core, the index masks that map the
// shared atoms' force components of both systems onto each other, the lambda mixing of forces and
// dV/dlambda, the soft-core energy report, a dV/dlambda log, a Langevin step that draws the
// soft-core atoms' deviates apart, the soft-core Lennard-Jones table and the restraint test.
//
// Outside drivers set the control values (counts, flags, weights, accumulators) before calling.
// Atom and force-component numbers are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"
#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro::softcore {

inline Allocatable<std::int32_t> nsc;         // 1 for a soft-core atom of this system
inline Allocatable<std::int32_t> nsc_partner; // the same for the partner system
inline std::int32_t nsoftcore = 0;
inline std::int32_t natom_partner = 0;
inline std::int32_t nmixed = 0;
inline Allocatable<std::int32_t> frcmask;         // 3 * nmixed components of this system
inline Allocatable<std::int32_t> frcmask_sc;      // 3 * nsoftcore components of this system
inline Allocatable<std::int32_t> frcmask_partner; // 3 * nmixed components of the partner
inline std::int32_t isprocessv1 = 0;
inline double weight0 = 0, weight1 = 0;
inline double sc_tot_dvdl = 0, sc_tot_dvdl_ee = 0;
inline double sc_tot_dvdl_partner = 0, sc_tot_dvdl_partner_ee = 0;
// By position from 1: bond, angle, dihedral, 1-4 vdW, 1-4 elec, kinetic, vdW, vdW dV/dl, elec,
// elec dV/dl, total dV/dl, potential, total, the six restraint kinds, unused.
inline std::array<double, 20> sc_ener{};
inline double sc_temp = 0;
inline double boltzmann_factor = 0;
inline Allocatable<double> foureps, sigma6;
inline std::int32_t logdvdl = 0;
inline Allocatable<double> dvdl_values;
inline std::int32_t dvdl_pnt = 0;
inline std::int32_t extra_atoms = 0;
inline std::int32_t res_ti_region = 0;
inline double jarzynski_work = 0;
inline std::int32_t jarzynski_cnt = 0;
inline Allocatable<std::int32_t> molecule_type, molecule_type_partner;
inline std::int32_t ier_alloc = 0;

// Allocates nsc (natom), foureps and sigma6 (ntypes^2 each) and, when logdvdl is 1, the dV/dl
// log (nvalues, grown as needed) with dvdl_pnt = 0.
void sc_allocate_arrays(std::int32_t natom, std::int32_t ntypes, std::int32_t nvalues);

// 4 eps and 1 / sigma^6 of every type pair from the Lennard-Jones tables cn1, cn2.
void calc_softcore_parameters(std::int32_t ntypes);

// The three masks from nsc and nsc_partner.
void build_force_masks(std::int32_t natom);

// Mixes dV/dl and the forces of the two systems: f_a holds the V1 system's forces, f_b the V0
// system's, in both processes; the own system's result is written.
void mix_frc_sc(double& dvdl, double w0, double w1, std::span<double> f_a, std::span<double> f_b);

// Single-system use: forces and record scaled by weight0, dV/dl set.
void sc_nomix_frc(std::span<double> frc, std::int32_t n, state::State_rec& ener);

// Adds the mixed soft-core dV/dl to both records.
void adj_dvdl_stat(state::State_rec& ener_a, state::State_rec& ener_b);

// Langevin velocity step of atoms istart..iend; deviates of width sqrt(mass) * sd_fac, those of
// the soft-core atoms drawn first, then the extra atoms', then the others' in atom order.
void sc_lngdyn(std::span<const double> winv, std::span<const double> mass, std::span<double> vel,
               std::span<const double> frc, double sd_fac, double c_implicit, double c_explicit,
               std::int32_t istart, std::int32_t iend, std::int32_t natom, double dt_int);

// Sets sc_temp from the kinetic energy ene(6) and writes the soft-core energy block (ene in the
// sc_ener layout) when there are soft-core atoms.
void sc_print_energies(int unit, std::span<const double> ene);

// Lists the soft-core atoms with their 14-character labels on the run log.
void summarize_ti_changes(std::int32_t natom, std::span<const Fixed_text<14>> labels);

void log_dvdl(double value);
void sc_print_dvdl_values();
void reset_jarzynski_work();

// Restraint tables as the restraint code keeps them: atoms(1..16, k) (entries 1-8 coordinate
// indices from 0 or minus a first group, 9-16 minus the last group), groups(1..2, g) the first
// and last atom of group g, kinds(k). Sets res_ti_region to 1 when restraint k touches a
// soft-core atom.
struct Restraint_tables {
    std::span<const std::int32_t> atoms;  // 16 per restraint, column by column
    std::span<const std::int32_t> groups; // 2 per group
    std::span<const std::int32_t> kinds;  // one per restraint
};
void ti_check_res(const Restraint_tables& tables, std::int32_t k);

// Releases every array of the module that is allocated.
void cleanup_sc();

} // namespace kestro::softcore
