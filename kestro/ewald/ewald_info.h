// Ewald option set-up called by the run-option readers: the defaults of the ewald options, the
// periodic box copy and the pair-list cut-offs.
#pragma once

namespace kestro::ewald {

// Gives the Ewald options their defaults from the run options (boxi ntb, mdi igb, ipb and imin,
// mdr fswitch, boxr cut), copies the unit cell's lengths into boxr and sets cutoffnb, cutlist,
// filter_cut and the erfc argument scale. With ntp > 1 a non-orthorhombic cell is a fatal input
// error unless csurften < 0.
void load_ewald_info(int ntp, int csurften);

} // namespace kestro::ewald
