// The option groups of density-map restraints: one &emap group per rigid body.
#pragma once

namespace kestro::emap {

// Reads every &emap group from `unit` (counting pass, then reading pass), creates emrigs with
// one body per group and emaps with one empty map per distinct map file (blank files never
// shared). A read error or a non-finite real stops the run, naming the group and the key.
void emap_options(int unit);

} // namespace kestro::emap
