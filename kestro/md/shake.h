// SHAKE: restores the lengths of constrained bonds after an unconstrained coordinate update,
// bond by bond and sweep after sweep, to the relative tolerance tol of the run options. Which
// bonds are constrained follows ntc (1 none, 2 bonds with hydrogen, 3 all); rigid-water bonds
// and bonds excluded by noshakemask are left alone.
#pragma once

#include <cstdint>

namespace kestro {

// Bond lists hold coordinate offsets 3*(atom - 1), the bonds with hydrogen first, then those
// without, then the perturbed ones; conp is the squared target length per bond. skip is 2*natom
// words of scratch. xref are the positions before the update, x the updated positions (corrected
// in place). niter receives the number of sweeps made (never 0). With bypass true the bond limit
// found by the first call is reused as it stands. A failure writes its report to unit 6 and
// ends the run with status 1.
void shake(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
           const std::int32_t* ib, const std::int32_t* jb, const std::int32_t* belly_group,
           const double* winv, const double* conp, std::int32_t* skip, const double* xref,
           double* x, std::int32_t& niter, bool belly, const std::int32_t* rigid_water_bond,
           const std::int32_t* noshake, bool bypass);

// Forget the bond limit of the first call: the next call scans the bonds again.
void shake_reset();

// The closing note of a failed position or velocity constraint (with the minimisation hint when
// imin is 1) on unit 6, then the end of the run with status 1.
[[noreturn]] void constraint_failure_end();

} // namespace kestro
