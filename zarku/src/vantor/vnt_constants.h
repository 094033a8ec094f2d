// Physical constants of the optimiser (CODATA 2006 and values derived from them), by tag.
#pragma once

#include <string_view>

namespace zarku::vnt_constants {

// Atomic mass unit in electron masses (fixed: the record's mass conversion needs it before
// vnt_constants_init has run).
inline constexpr double amu_au_value = 1822.888484264545;

// Module values: zero until vnt_constants_init.
extern double pi;
extern double amu_au;
extern double mu0;
extern double one_over_4piep0;
extern double epsilon0;
extern double hartree;
extern double bohr;
extern double planck;
extern double second_au;

void vnt_constants_init();
// The constant named `tag` (exact, case kept, trailing blanks ignored). An unknown tag lists the
// available constants on standard output and ends the run.
void vnt_constants_get(std::string_view tag, double& value);
// Convenience form of vnt_constants_get.
double constant(std::string_view tag);

// Back to load values (all zero).
void vnt_constants_reset();

} // namespace zarku::vnt_constants
