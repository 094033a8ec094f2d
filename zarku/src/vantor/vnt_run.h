// One optimisation run: set-up, the cycle of evaluation, transformation, acceptance,
// convergence test and step, and the closing summary.
#pragma once

#include <cstdint>

namespace zarku {

// ierr is the engine's error variable, handed to the gradient callback. The run's outcome is
// in the run record, the counters and the engine's geometry.
void vnt_run(int& ierr);
// False when the last vnt_run ended without converging (its not-optimised summary); true after a
// converged run and after a task that does not optimise (Hessian analyses).
bool vnt_last_run_converged();
// Which task farm evaluates the point of a cycle: sets the run record's do_task for a path run
// over several farms, and takes the image from the instanton code when it shares out images.
void vnt_run_assign_task(std::int32_t& image);

} // namespace zarku
