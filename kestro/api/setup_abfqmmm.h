// The adaptive QM/MM steps of a set-up: after the first QM/MM option pass, the adaptive set-up,
// the region update of the extended system (or the region PDB file of a PDB-only run), the QM
// atoms of the system to evaluate with the second option pass, the force arrays of the step, and
// the store of the topology terms the QM/MM part filters.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kestro/md/abfqmmm_setup.h"

namespace kestro::kestro_api::setup_steps {

// Reads the QM/MM options again with the QM atoms given by `qm_mask` (natom flags) and `charge`
// as the QM charge.
using Qmmm_second_pass =
    std::function<void(std::span<const std::int32_t> qm_mask, std::int32_t charge)>;

// The engine's topology as the adaptive set-up reads it; `residue_pointer` holds the pointers
// with natom + 1 appended.
abfqmmm_module::Setup_topology engine_topology(std::vector<std::int32_t>& residue_pointer);

// Nothing unless the QM/MM state asks for adaptive QM/MM. A PDB-only run (ntwpdb < 0) writes its
// frame and ends through mexit(6, 1).
void abfqmmm_after_first_pass(const Qmmm_second_pass& read_again);

// The topology terms as read kept for the later systems (system 1, first step) or put back (any
// other evaluation), before the QM/MM part filters them; nothing outside adaptive QM/MM.
void abfqmmm_terms();

} // namespace kestro::kestro_api::setup_steps
