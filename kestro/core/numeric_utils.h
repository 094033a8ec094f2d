// Small numeric services: the table-driven binomial coefficient and the root-mean-square gradient
// the minimiser reports. The wall clock lives in lib/wallclock.h.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::constants {

// fc(i) = (i - 1)! and logfc(i) = ln((i - 1)!) at entry i - 1, i = 1..25.
extern const std::array<double, 25> fc;
extern const std::array<double, 25> logfc;

// Angular coefficients of the Slater overlaps: row iad(l) + |m| (iad = 1, 2, 4, 7, 11, 16 for
// l = 0..5), column c, at cc[row - 1][c - 1]. Row 5 (l = 2, |m| = 1) holds a third of the value
// of its rule; the d-orbital resonance terms scale those overlaps back.
extern const std::array<std::array<double, 3>, 21> cc;

// Entry (n, k) of the 30 x 30 table, C(n - 1, k - 1) (0 when k > n), for n and k in 1..30. Other
// arguments are outside the table and end the run.
double binomialcoefficient(std::int32_t n, std::int32_t k);

} // namespace kestro::constants

namespace kestro {

// Root-mean-square gradient over the moving degrees of freedom. `gradient` holds 3 * natom_md
// reals (natom_md of mdi); the divisor counts only belly atoms when ibelly > 0 and leaves out the
// Poisson-Boltzmann outside solvent and ions in the cap modes (ifcap 2 or 5). 0 when the divisor
// is 0; a cap that leaves fewer than none ends the run.
double rmsgrd(const double* gradient);

// d moving degrees of freedom less 3 per water and ion atom that the Poisson-Boltzmann partition
// leaves outside the cap (ifcap 2 or 5; d itself otherwise). A result below `least` ends the run
// with a message naming `who` and both counts.
std::int64_t cap_degrees_of_freedom(std::int64_t d, std::int64_t least, const char* who);

} // namespace kestro
