// The energy report of a minimisation: the largest force component, the fixed-column block of
// one configuration (on the run log and, unless re-evaluating frames, again on the
// run-information file, rewound first so it holds the latest block only), and the two report
// entries of the minimiser.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro {

// Largest |f(i)| over the 3 natom components (the first of equal ones) and the atom that owns it;
// all-zero forces give 0 and atom 1.
void grdmax(std::span<const double> f, double& gmax, std::int32_t& gmax_atom);

// The block for one configuration on unit 6, and on unit 7 unless imin is 5.
void printe(std::int32_t nstep, double rms, double gmax, const state::State_rec& ener,
            std::int32_t gmax_atom, const Word4& name);

// A progress block: forces f of 3 natom components.
void report_min_progress(std::int32_t nstep, double rms, std::span<const double> f,
                         const state::State_rec& ener, std::span<const Word4> atom_name,
                         std::span<const double> charge);

// "FINAL RESULTS" and the block of the last configuration, then the closing reports of the
// methods on.
void report_min_results(std::int32_t nstep, double rms, std::span<const double> x,
                        std::span<const double> f, const state::State_rec& ener,
                        std::span<const Word4> atom_name);

} // namespace kestro
