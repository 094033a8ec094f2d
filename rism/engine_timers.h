// The engine's numbered timers as the 3D-RISM code brackets its stretches with them (155 Coulomb,
// 154 Lennard-Jones, ...). Engine timing is switched off: these return at once and record nothing.
#pragma once

#include <cstdint>

namespace kestro::rism_engine {

inline void timer_start(std::int32_t /*number*/) {}
inline void timer_stop(std::int32_t /*number*/) {}

} // namespace kestro::rism_engine
