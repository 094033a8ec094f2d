// Adaptive buffered-force QM/MM dynamics: each MD step evaluates the extended system (QM region
// with the buffer) and then the core system, and moves the atoms with the combined forces. The
// engine program runs it in place of the plain MD loop; outside drivers may run it step by step.
#pragma once

#include <cstdint>

#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro {

// The MD loop's arrays and flags (see runmd), handed to every evaluation.
struct Adaptive_md_arrays {
    double* xx;
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
    double* x;
    const double* winv;
    const double* amass;
    double *f, *v, *vold, *xr, *xc;
    const double* conp;
    std::int32_t* skip;
    const std::int32_t* nsp;
    const double* tma;
};

// One adaptive step on the system set up for the step's extended evaluation: runmd on the
// extended system, the set-up pass and runmd on the core system (which makes the step and writes
// the reports, frames and restarts), the region PDB frame and atom-id file when due, the step
// count advanced, and, when the run has a further step, the set-up pass of its extended system.
// erstop is set when the constraints failed. False once the run's nstlim steps are done.
KESTRO_EXPORT bool abfqmmm_md_step(const Adaptive_md_arrays& a, std::int32_t& erstop,
                                   std::int32_t& qsetup);

// All nstlim steps (one zero-step evaluation of both systems when nstlim is 0), ending early
// when the constraints fail.
KESTRO_EXPORT void abfqmmm_runmd(const Adaptive_md_arrays& a, std::int32_t& erstop,
                                 std::int32_t& qsetup);

} // namespace kestro
