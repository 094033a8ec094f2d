// The pol_gauss option group of the polarizable Gaussian multipole model.
#pragma once

namespace kestro::pol_gauss_mdin {

// Reads the pol_gauss group from `unit`. The model is not in the engine yet: a run that asks for
// it stops here, naming the group.
void pol_gauss_read_mdin(int unit);

} // namespace kestro::pol_gauss_mdin
