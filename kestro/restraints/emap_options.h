// The option groups of density-map restraints.
#pragma once

namespace kestro::emap {

// Reads the density-map groups from `unit` and sets up the maps; not in the engine yet: a run that
// asks for density maps (iemap > 0) stops here, naming them.
void emap_options(int unit);

} // namespace kestro::emap
