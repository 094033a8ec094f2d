// Density-map restraints made ready for the run (maps read or built, atoms selected, the
// optional fit) and, at the end of a run, each body's moved map and fitted atoms written.
#pragma once

#include "kestro/restraints/emap_records.h"

namespace kestro::emap {

// Set-up over the engine's atoms: dt the time step (ps), temp0 the reference temperature (K).
// Reports on unit 6. A mask that selects no atom, or a map without spread, stops naming the body.
void pemap(double dt, double temp0);

// The output files of one body: its map moved by its transform (mapfit) and its atoms moved
// back into the map (molfit); names without a known extension are skipped with a message.
void rigmap(const Emaprigid& body, int unit);

// rigmap for every body on unit 6, then the bodies and maps released.
void qemap();

} // namespace kestro::emap
