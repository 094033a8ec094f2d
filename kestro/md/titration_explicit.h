// Titration attempts in explicit solvent: on each titration step the engine is switched to a
// generalized-Born model of the solute alone (no box, 99 A cut-off), every residue gets one
// Monte Carlo attempt per sweep with its own energy call, the engine's switches are put back, the
// output record is written and, when a move was accepted, the solvent relaxes around the new
// charges in a short run in which only solvent atoms move.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/md/relaxmd.h"

namespace kestro {

// The MD loop's side of an attempt: its arrays, the energy call's list-update flag, the step
// and time of the output record and the record's annotation (selector 0: none).
struct Titration_call {
    const Md_run_arrays& arrays;
    bool& do_list_update;
    std::int32_t step;
    double time;
    std::int32_t selector = 0;
    std::span<const std::int32_t> kinds = {};
    std::span<const std::int32_t> replica_indexes = {};
};

namespace constantph {
void cnstph_explicitmd(const Titration_call& c);
}
namespace constante {
void cnste_explicitmd(const Titration_call& c);
}

} // namespace kestro
