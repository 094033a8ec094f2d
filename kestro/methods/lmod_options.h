// The lmod option group of the low-mode search and its minimiser.
#pragma once

namespace kestro::lmod_driver {

// Reads the lmod group from unit 5. Low-mode search is not in the engine yet: a run whose
// option file holds the group stops here, naming it.
void read_lmod_namelist();

} // namespace kestro::lmod_driver
