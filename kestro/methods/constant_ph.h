// Input of constant-pH and constant-redox runs as the option pass sees it: the limits and tables
// read from the titration file, and the GB model that file names for the energy evaluations of
// explicit-solvent runs (0 in a file made for implicit solvent). The constant-pH module itself
// lives in kestro/sampling (constant_ph.h there); the redox readers are not built yet and stop
// naming the method, so a run that asks for them never goes on without its tables.
#pragma once

#include <cstdint>

#include "kestro/methods/method_options.h"

namespace kestro::constantph {
inline std::int32_t cph_igb = 0;
// Capacities from the cnstphe_limits group of the input file (defaults without it).
void cnstphreadlimits();
// Allocates the tables for those capacities and sets them to their start values.
void cnstph_zero();
// Reads the cnstph (combined: cnstphe) group, checks it and puts each residue's charges of its
// current state into charge (atom a at charge[a - 1]).
void cnstphread(double* charge);
} // namespace kestro::constantph

namespace kestro::constante {
inline std::int32_t ce_igb = 0;
[[noreturn]] void cnstereadlimits();
[[noreturn]] void cnste_zero();
[[noreturn]] void cnsteread(double* charge);
} // namespace kestro::constante
