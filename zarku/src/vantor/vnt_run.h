// One optimisation run: set-up, the cycle of evaluation, transformation, acceptance,
// convergence test and step, and the closing summary.
#pragma once

namespace zarku {

// ierr is the engine's error variable, handed to the gradient callback. The run's outcome is
// in the run record, the counters and the engine's geometry.
void vnt_run(int& ierr);
// False when the last vnt_run ended without converging (its not-optimised summary); true after a
// converged run and after a task that does not optimise (Hessian analyses).
bool vnt_last_run_converged();

} // namespace zarku
