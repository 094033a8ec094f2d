// The restraint dispatcher: the one way the rest of the engine reaches the restraint tables.
// "READ" reads the restraint input at set-up, "WEIT" applies the weight cards at the start of a
// force evaluation, "CALC" adds the restraint energies and forces and advances the restraint
// step, "PRNT" and "DVPT" print the summary and the final analysis. The tables live in the work
// arrays (nmr_work, nmr_iwork) sized by restlx before the layout.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"

namespace kestro {

// The system's arrays, 3 values per atom for x and f.
void nmrcal(const double* x, double* f, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, const double* massinv, std::array<double, 6>& enmr,
            double* charge, std::int32_t natom, std::int32_t nres, std::string_view action);

// The restraint energy summary of the last evaluation on `unit`; nothing while nmropt is 0 or
// before the restraint input was read.
void nmrptx(std::int32_t unit);

// The final restraint analysis on `unit` (or the LISTOUT file).
void ndvptx(const double* x, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, std::int32_t nres, std::int32_t natom,
            const double* massinv, int unit);

// Takes back the restraint step of a force evaluation that must not count as a step.
void nmrdcp();

} // namespace kestro

namespace kestro::nmr {

// The deviation blocks of the last "CALC" (mean deviation, its rms, mean violation, its rms per
// kind) and whether the input of this set-up was read.
struct Dispatcher_state {
    bool started = false;
    std::array<std::array<double, 4>, n_kinds> deviation{};
};
inline Dispatcher_state dispatcher_state;

// Clean-up: the next set-up reads its input and starts its step counter and weights afresh.
void dispatcher_reset();

} // namespace kestro::nmr
