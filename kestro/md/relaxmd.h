// A short leap-frog run in which only flagged atoms move: the solvent relaxing around new charges
// after an accepted titration move. One force call per step, with the run's thermostat, velocity
// limit, bond constraints and pressure control; no energies, frames or restarts are written, and
// the velocity-limit warning is its only text.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro {

// The MD loop's arrays as runmd receives them (3 natom + iscale reals for positions, forces,
// velocities and previous velocities; natom for the masses).
struct Md_run_arrays {
    double* xx;
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
    double* x;
    const double* winv;
    const double* amass;
    double* f; // after a step's force call it holds the positions before the move
    double* v;
    double* vold;
    double* xr; // scratch for the molecular kinetic energy
    double* xc; // restraint references, rescaled with the box (may be null)
    const double* conp;
    std::int32_t* skip;
    const std::int32_t* nsp;
    const double* tma;
    std::int32_t* erstop; // 1 when the constraints fail
    std::int32_t* qsetup;
};

// Runs max(nsteps, 1) steps moving the atoms whose flag in `mobile` (natom) is 1. With
// keep_restraint_steps 0 every force call is taken back in the restraint bookkeeping.
void relaxmd(const Md_run_arrays& a, std::int32_t nsteps, std::span<const std::int32_t> mobile,
             std::int32_t keep_restraint_steps);

} // namespace kestro
