// Steps of the second option pass that both roads take: the option-file road (mdread2) and the
// library road (kestro_api::api_mdread2). Each road calls them in its own order; none writes a
// report line except the clock-seed note, which a library run never reaches (its seed is fixed).
#pragma once

#include <cstdint>

namespace kestro::second_pass {

// The atom labels of the restraint reports, then the topology file (unit 8) closed.
void atom_labels_and_close_topology();
// natom_md and natom_dof from the topology's atom count.
void run_atom_count();
// Degrees of freedom removed with the centre-of-mass motion (before a belly clears them): none
// without removal, 3 in a periodic box, else 6 (3 for one atom, 5 for two).
std::int32_t com_degrees_of_freedom(std::int32_t nscm, std::int32_t ntb, std::int32_t natom);
// nscm and ndfmin from the run's thermostat, restraints, belly and box.
void centre_of_mass_removal();
// 3 for a new start, 4 for a restart (irest > 0).
void run_start_mode();
// A dielectric constant that is not positive becomes 1.
void dielectric_default();
// orig_ig keeps the seed as read; a seed of -1 is replaced by the clock's microseconds (with a
// note on unit 6) and ig_from_clock set.
void random_seed();
// cut and cut_inner are held as squares from here on.
void square_cutoffs();

} // namespace kestro::second_pass
