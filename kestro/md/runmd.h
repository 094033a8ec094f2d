// Molecular dynamics on the system the engine holds: nstlim steps of dt with the force routine,
// leap-frog or the middle scheme, bond constraints and rigid waters, centre-of-mass motion,
// the run-log reports, trajectories, energy file, restarts and running averages.
#pragma once

#include <cstdint>

#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro {

// xx, ix, ih: the engine's work arrays; ipairs: the pair list; x, f, v, vold: 3 natom (+ iscale)
// positions, forces, velocities and previous half-step velocities; winv, amass: natom inverse
// masses and masses; xr: 3 natom scratch for molecular kinetic energies; xc: the positional
// restraints' reference positions; conp: squared constraint lengths; skip: 2 natom words of
// constraint scratch; nsp, tma: atoms and mass per molecule. erstop is set to 1 when the
// constraints fail (the loop then ends with its closing reports). qsetup goes to the pair list.
// Positions, velocities, box, energy records, step counters and mdr.t are left as at the end of
// the last step; f holds the positions before the last drift, not forces.
KESTRO_EXPORT void runmd(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                         const double* winv, const double* amass, double* f, double* v,
                         double* vold, double* xr, double* xc, const double* conp,
                         std::int32_t* skip, const std::int32_t* nsp, const double* tma,
                         std::int32_t& erstop, std::int32_t& qsetup);

// The refusals of runmd that need no arrays: the options and what the set-up left. Callers that
// open output files before runmd call it first, so that a bad option truncates no file.
KESTRO_EXPORT void check_md_options();

// The degrees of freedom the loop starts from (for callers' temperature bookkeeping): solute
// (atoms 1..boundary) and solvent, before the centre-of-mass and extra-point corrections.
// Without solvent pointers in the topology the loop counts every atom as solute.
// les_regions (the LES build's loop): with temp0les >= 0 the two counts are those of the atoms of
// copy number 0 and of the copies.
void md_degrees_of_freedom(double& rndfp, double& rndfs, std::int32_t boundary,
                           bool les_regions = false);
void md_degrees_of_freedom(double& rndfp, double& rndfs);

} // namespace kestro
