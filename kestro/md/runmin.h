// The minimiser: a few steepest-descent steps, then conjugate gradients with line searches
// (Beale's three-term restarts with Powell's test) and a fall-back to steepest descent after a
// failed line search. Every energy and gradient comes from the force routine; progress and the
// final result go through the minimisation energy report, restarts and trajectory frames through
// the output writers.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro {

// The engine's work arrays and pair list, handed on to the force routine.
struct Min_work {
    double* xx;
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
};

// The constraint data handed on unchanged to SHAKE.
struct Min_constraints {
    const std::int32_t* ib;
    const std::int32_t* jb;
    const double* conp;
    const double* winv;
    const std::int32_t* belly_group;
    std::int32_t* skip;
};

enum class Min_end {
    converged,      // rms at or below drms
    max_cycles,     // maxcyc reached
    shake_failure,  // the constraints could not be met
    linmin_failure, // repeated line-search failure
};

// x: the n = 3 natom (+ iscale) variables, updated in place; f: n reals (forces after each
// evaluation); w: the 6 n reals of the search (callers pass the velocity block); ener is zeroed
// and holds the last evaluation; rms receives the rms gradient of the last cycle. Before the first
// cycle the work array size and the degrees of freedom are checked (a refusal ends the run with
// status 1).
Min_end runmin(const Min_work& work, std::span<double> x, std::span<double> f, std::span<double> w,
               const Min_constraints& constraints, state::State_rec& ener, double& rms,
               bool& qsetup);

} // namespace kestro
