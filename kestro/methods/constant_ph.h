// Input of constant-pH and constant-redox runs: the limits and tables read from the titration
// file, and the GB model that file names for the energy evaluations of explicit-solvent runs (0
// in a file made for implicit solvent). The readers are not built yet: each stops naming the
// method, so a run that asks for titration never goes on without its tables.
#pragma once

#include <cstdint>

#include "kestro/methods/method_options.h"

namespace kestro::constantph {
inline std::int32_t cph_igb = 0;
[[noreturn]] void cnstphreadlimits();
[[noreturn]] void cnstph_zero();
[[noreturn]] void cnstphread(double* charge);
} // namespace kestro::constantph

namespace kestro::constante {
inline std::int32_t ce_igb = 0;
[[noreturn]] void cnstereadlimits();
[[noreturn]] void cnste_zero();
[[noreturn]] void cnsteread(double* charge);
} // namespace kestro::constante
