// The PB code's own wall-clock timer table: 43 numbered, named slots. The force routine clears it
// before each PB energy call and prints it after, so a printed table holds the times of one call.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::pbtimer_module {

inline constexpr int solvixmaxtime = 43;

// Slot names (slot s at s-1), seconds accumulated (or, while running, start time minus the
// seconds accumulated before), and 1 while a slot runs.
inline std::array<Fixed_text<25>, solvixmaxtime> pbtime_desc;
inline std::array<double, solvixmaxtime> pbtime_bulletin{};
inline std::array<std::int32_t, solvixmaxtime> pbtimerswitch{};

// Stops every slot, clears every time and names slots 1 to 37.
void pbtimer_init();
// Start and stop slot 1..43; a slot out of range, starting a running slot or stopping a stopped
// one ends the run through mexit(6, 1).
void pbtimer_start(std::int32_t slot);
void pbtimer_stop(std::int32_t slot);
// Writes the slots with time (and a warning for running slots) to unit 6; changes nothing.
void pbtimer_summary();

} // namespace kestro::pbtimer_module
