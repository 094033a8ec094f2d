// The Poisson-Boltzmann due flags that the run loops raise between force calls.
#pragma once

#include <cstdint>

namespace kestro {

// In runs with igb 10 or ipb set (nothing otherwise); the force call clears the flags after use.
// The minimiser calls it before the force call of each cycle (step = cycle, also stored as
// pb_step); the MD loop after each completed step (step = completed steps), where the run's last
// step only sets the print flag.
enum class Pb_loop { minimisation, dynamics };
void pb_loop_flags(Pb_loop loop, std::int32_t step, bool last_step);

// Before the first force call of a new trajectory frame (same condition): the frame gets its own
// partition, pair list and grids instead of the previous frame's, whatever the intervals.
void pb_new_frame();

} // namespace kestro
