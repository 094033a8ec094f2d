// Targeted MD with several targets: each `tgt` group of the target file names a reference
// structure, an atom mask, a step window and schedules for its target RMSD and force constant.
// At every force evaluation each active target is superposed on the current coordinates over
// its masked atoms (mass-weighted) and adds (n/2) k (RMSD - target)^2 with its forces. The
// targets live in two blocks of the work arrays (mtmdstf) sized before the layout.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro {

// "READ" reads the targets (second option pass), "CALC" puts the energy of all active targets
// in e and adds their forces, "PRNT" writes the current and target RMSD of every target.
void mtmdcall(double& e, const double* x, double* f, const Word4* atom_name,
              const Word4* residue_label, const std::int32_t* residue_pointer,
              const Word4* atom_type, const double* mass, std::int32_t natom, std::int32_t nres,
              std::string_view action);

// Counts the targets of the target file and sets the block lengths in mtmdstf.
void mtmdlx(std::int32_t natom);

// Takes back one step of the target schedules (an evaluation that is no step).
void mtmdunstep();

} // namespace kestro

namespace kestro::multitmd {

inline constexpr int count_unit = 10;
inline constexpr int target_unit = 33;

// Targets, their block layout and the step counter.
struct Mtmdloci_rec {
    std::int32_t ntgt = 0;
    std::int32_t ntgt_read = 0;
    std::int32_t natom = 0;
    std::int64_t step = 0;
    bool started = false;
};
inline Mtmdloci_rec mtmdloci;

// Clean-up: the next set-up counts and reads its targets afresh.
void reset();

} // namespace kestro::multitmd
