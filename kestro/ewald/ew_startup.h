// First-call start-up of the periodic electrostatics, run whenever the pair list is called with
// its first-call flag: translation vectors, erfc table, per-type atom counts, exclusion
// adjustment and mask lists, B-spline moduli and FFT tables.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::ewald {

// numex and natex are the topology's exclusion counts and list; x and ix the real and integer
// work arrays (1-based offsets of the layout index them).
void ew_startup(int natom, std::span<const std::int32_t> numex, std::span<const std::int32_t> natex,
                std::span<double> x, std::span<std::int32_t> ix);

} // namespace kestro::ewald
