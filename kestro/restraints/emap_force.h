// The density-map restraint: each body's constrained atoms sample its map, seen through the
// map's rotation and translation, with order-`border` B-splines; the mass-weighted density gives
// the energy, the atom forces, and the force and torque the restraint puts on the map.
#pragma once

#include <cstdint>

#include "kestro/restraints/emap_records.h"

namespace kestro::emap {

// Total map energy of all bodies in e; adds the restraint forces to f (3 per atom) and sets
// scemap, the mass-weighted mean density at the constrained atoms (0 when no body has mass).
void emapforce(std::int32_t natom, double& e, const double* mass, const double* x, double* f);

// One body: its energy e and raw mass-weighted density sum s; adds its forces to f and sets the
// body's energy, frc and trq. A moving map (tmove) takes up part of the reaction.
void rigidforce(std::int32_t natom, double& e, double& s, const double* mass, const double* x,
                double* f, Emaprigid& body);

// The same energy and sum without forces; sets only the body's energy.
void rigideng(std::int32_t natom, double& e, double& s, const double* mass, const double* x,
              Emaprigid& body);

// Kept for callers of the guided variant; it does nothing.
void emapguid();

} // namespace kestro::emap
