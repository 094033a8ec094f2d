// One optimisation run: set-up, the cycle of evaluation, transformation, acceptance,
// convergence test and step, and the closing summary.
#pragma once

namespace zarku {

// ierr is the engine's error variable, handed to the gradient callback. The run's outcome is
// in the run record, the counters and the engine's geometry.
void vnt_run(int& ierr);

} // namespace zarku
