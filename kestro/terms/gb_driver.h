// The generalized Born terms as the force routine calls them: they gather the run's options,
// the system's per-atom tables and the module's scratch, then run the kernels (gb_kernels.h).
// The radii (gb_radii.cpp) and the energy (gb_energy.cpp) have files of their own, which the LES
// build replaces whole.
#pragma once

#include <cstdint>

#include "kestro/terms/gb_kernels.h"

namespace kestro::genborn {

// The plumbing the radii and energy routines of both builds share (gb_driver.cpp): the run's
// options (nrespa or nrespai below 1 end the run) and the system's tables, checked to be laid out
// for natom atoms.
Gb_options run_gb_options(std::int32_t igb);
Gb_system run_gb_system(std::int32_t natom, const double* x, const double* screen,
                        const double* radii, const double* charge);

// Effective Born radii into reff and onereff for positions x (3 natom reals), from the intrinsic
// radii and screening factors; with rbornstat 1 the radius statistics are updated.
void egb_calc_radii(std::int32_t igb, std::int32_t natom, const double* x, const double* screen,
                    double* reff, double* onereff, const double* radii);

// GB energy, Coulomb and Lennard-Jones energies (e_vdw, the van der Waals field of the Ewald
// record on this road) and surface energy of the positions x; forces added to f. Follows
// egb_calc_radii with the same positions (igb 6 needs no radii). dvdl is the GB and Coulomb
// energy with the titration trial charges minus that with the charges when a titration move's
// difference is due (terms::cph_trial_due), else 0.
void egb(const double* x, double* f, const double* radii, const double* screen, const double* reff,
         const double* onereff, const double* charge, std::int32_t natom, double& e_gb,
         double& e_elec, double& e_vdw, double& e_surf, double& dvdl);

} // namespace kestro::genborn
