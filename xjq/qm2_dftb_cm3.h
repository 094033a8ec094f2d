// CM3 charges of SCC-DFTB: each Mulliken charge corrected over its bond partners by a quadratic
// in the Mayer bond order, with coefficients D and C per ordered element pair read once from the
// parameter directory's CM3_PARAMETERS.DAT. Reported only; the energy does not use them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::qm2_dftb_cm3 {

// Fills cm3_d and cm3_c of the ntypes types from path and writes the parameter table.
void read_cm3(std::int32_t ntypes, std::string_view path);

// The CM3 charges qout (n) from the Mulliken charges qmull (n) and the orbitals the SCC step
// left.
void qm2_dftb_cm3(std::span<const double> qmull, std::span<double> qout);

} // namespace kestro::qm2_dftb_cm3
