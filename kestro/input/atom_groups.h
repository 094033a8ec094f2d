// Atom selections of the second option pass shared by the option-file and library roads: masks
// evaluated into per-atom flags, in-place compaction of a selection into an atom list, the
// implicit-solvent belly-order rule, and the squared bond lengths of the constraint code.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/run_options.h"

namespace kestro::atom_groups {

// Evaluates `mask` on the system's atoms into one 0/1 flag per atom. `crd` holds x, y, z of each
// atom (distance selections measure on it). A bad mask ends the run (the mask evaluator's
// message).
void evaluate_mask(const run_options::Mask_text& mask, std::span<const double> crd,
                   std::span<std::int32_t> flags);

// Compacts the selection in place: the numbers of the atoms with a flag > 0 move to the front of
// `flags` in increasing order, and `weights` at each new position gets `weight` (when weights is
// not empty). Returns the count.
std::int32_t compact_selection(std::span<std::int32_t> flags, std::span<double> weights,
                               double weight);

// Sum of the flags (the number of moving atoms of a belly mask).
std::int32_t count_selected(std::span<const std::int32_t> flags);

// With implicit solvent the moving atoms must be atoms 1..natbel: the first moving atom after
// them writes the four-line report and ends the run. Does nothing without a belly or with
// explicit solvent.
void check_belly_order(std::int32_t ibelly, std::int32_t igb, std::int32_t ipb);

// conp(b) = req(type of b)^2 for the hydrogen bonds, then the heavy-atom ones (one type column of
// the work array); the perturbed-bond slots after them get 0.
void constraint_bond_lengths();

} // namespace kestro::atom_groups
