// The lmod option group of the low-mode search and its minimiser.
#pragma once

namespace kestro::lmod_driver {

// Reads the lmod group from unit 5. Low-mode search is not in the engine yet: a run whose
// option file holds the group stops here, naming it.
void read_lmod_namelist();

} // namespace kestro::lmod_driver

namespace kestro::lmod_driver {

// The settings block of the low-mode search and its minimiser (ntmin 3 or 4); not in the engine
// yet: a run that asks for it stops here, naming it.
void write_lmod_namelist();

} // namespace kestro::lmod_driver
