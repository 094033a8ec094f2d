// The atomic polarizabilities of the pGM model, read once from the topology.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::pol_gauss_induced {

inline std::vector<double> polarizability; // A^3, per atom
// Per atom: polarizability above 1e-6 (1) or not (0).
inline std::vector<std::int32_t> is_polarizable;

// Reads POL_GAUSS_POLARIZABILITY_LIST for natom atoms and sets the flags; returns 1, or 0 after a
// line on unit 6 naming an atom whose value is not finite.
std::int32_t pgm_induced_readparm(int unit, std::int32_t natom);

} // namespace kestro::pol_gauss_induced
