// The task manager: one optimisation, or a fixed sequence of them chosen by glob.task, and the
// flags the sequence reads between its runs.
#pragma once

#include <string_view>

namespace zarku::vnt_task_module {

// The last run's convergence verdict.
extern bool tconverged;

// "CONVERGED" sets tconverged; any other label ends the run.
void vnt_task_set_l(std::string_view label, bool value);

} // namespace zarku::vnt_task_module

namespace zarku {

// Runs the task of glob.task; ierr is the engine's error variable, handed to every run.
void vnt_task(int& ierr);

} // namespace zarku
