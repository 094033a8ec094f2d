// The dprc option group of the deep-potential correction.
#pragma once

namespace kestro::dprcmod {

// Reads the dprc group from `unit`. The correction is not in the engine yet: a run whose option
// file holds the group stops here, naming it.
void dprc_read_mdin(int unit);

} // namespace kestro::dprcmod
