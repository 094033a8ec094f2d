// Small numeric and timing services: the table-driven binomial coefficient, the wall clock with
// its call counter, and the root-mean-square gradient the minimiser reports.
#pragma once

#include <cstdint>

namespace kestro::constants {

// Entry (n, k) of the 30 x 30 table, C(n - 1, k - 1) (0 when k > n), for n and k in 1..30. Other
// arguments are outside the table and end the run.
double binomialcoefficient(std::int32_t n, std::int32_t k);

} // namespace kestro::constants

namespace kestro {

// Seconds since 2000-05-31 19:06:40 UTC with microsecond resolution; counts the call.
double wallclock();
// Microseconds part (0..999999) of the current time of day.
std::int32_t microsec();
// Number of wallclock() calls so far.
std::int32_t nwallclock();

// Root-mean-square gradient over the moving degrees of freedom. `gradient` holds 3 * natom_md
// reals (natom_md of mdi); the divisor counts only belly atoms when ibelly > 0 and leaves out the
// Poisson-Boltzmann outside solvent and ions in the cap modes (ifcap 2 or 5). 0 when the divisor
// is 0.
double rmsgrd(const double* gradient);

} // namespace kestro
