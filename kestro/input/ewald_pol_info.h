// Per-atom dipole damping factors of the polarisable models.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::ewald {

// Without a polarisable reciprocal sum the dipole method and the dipole restart are switched
// off. For ipol 2, 3 and 4: the default damping constant of inddipr is set when not positive,
// damping inputs `damp` of at most 1e-6 take that constant, and `factor` receives each atom's
// factor from its polarizability `pol` and damping input. All three hold at least natom entries
// then (checked).
void load_ewald_pol_info(std::int32_t ipol, std::span<const double> pol, std::span<double> factor,
                         std::span<double> damp, std::int32_t natom);

} // namespace kestro::ewald
