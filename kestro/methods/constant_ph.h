// Input of constant-pH and constant-redox runs as the option pass sees it: the limits and tables
// read from the titration file, and the GB model that file names for the energy evaluations of
// explicit-solvent runs (0 in a file made for implicit solvent). The modules themselves live in
// kestro/sampling (constant_ph.h and constant_e.h there).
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
// Capacities from the cnstphe_limits group of the redox input (maxh is read and ignored).
void cnstereadlimits();
// Allocates the tables for those capacities and sets them to their start values.
void cnste_zero();
// Reads the cnste group, checks it and puts each residue's charges of its current state into
// charge (atom a at charge[a - 1]).
void cnsteread(double* charge);
} // namespace kestro::constante
