// The engine's own geometry optimiser: per cycle the energy and analytic gradient at the current
// positions, an L-BFGS proposal, a move limited per coordinate, the gradient table and the
// convergence statistics on the job output; on return the molecule holds the final geometry.
// Also the step of a job: energy, gradient or optimisation by the job card.
#pragma once

namespace zarku::zarku_optimizer_module {

// Optimises zarku_molspec_module::xyz. ierr 33 when an SCF does not converge and
// "ALLOW_BAD_SCF" is off (no report then); otherwise as the energy evaluations left it.
void optimize(int& ierr);
// Whether the last optimize ended converged (a single atom counts as converged).
bool last_optimisation_converged();

} // namespace zarku::zarku_optimizer_module

namespace zarku {

// One step of a job at the current geometry (pair tables and Schwarz bounds are formed here for
// the energy and gradient steps; the optimiser forms its own): the optimisation of an "OPT" job
// with "LOPT", the gradient of a gradient job, else the energy; a nonzero status afterwards ends
// the job with its message. An "OPT" job without "LOPT" asks for the larger optimiser, which is
// not built, and is refused. With "DIPOLE" the charges and dipole follow. An optimisation that
// ends without converging prints its not-optimised report and then ends the job with status 1.
void run_job_step();

} // namespace zarku
