// The engine program's sign of life on long runs: while standard error is a terminal, one line
// rewritten in place (dynamics: step, simulated time, ns/day and time left; minimisation: cycle
// and energy), and at the end of the run one summary line on standard error whatever it is (a
// periodic run's dynamics add a line of its pair-list builds and prunes). The run log is not
// touched. Off unless the program turns it on, so library callers see nothing.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::progress {

// The program's run reports its progress from here on (a terminal is looked for now).
void enable();

// Dynamics from step `first` (steps done before this call) to `last`, `dt` ps a step.
void dynamics_start(std::int32_t first, std::int32_t last, double dt);
// After step `step` is done.
void dynamics_step(std::int32_t step);
// After cycle `cycle` of at most `maxcyc`, at total energy `energy` (kcal/mol).
void minimisation_cycle(std::int32_t cycle, std::int32_t maxcyc, double energy);

// Clears the progress line, writes the summary line of the run (nothing when none was run or
// the reports are off) and turns the reports off.
void finish();

// The texts of the two lines, for their tests: a duration ("3.2 s", "4m 05s", "2h 03m").
std::string duration_text(double seconds);
// Simulated nanoseconds per day of wall time.
double ns_per_day(double simulated_ps, double wall_seconds);

} // namespace kestro::progress
