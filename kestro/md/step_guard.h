// The check every integrator and the minimiser make once per step: a potential energy, a term of
// it, a force, a position or a velocity that is not finite ends the run with status 1, naming the
// step, the quantity and the first atom, before anything of the step reaches a restart.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/state.h"

namespace kestro::step_guard {

// Index of the first atom (0-based) with a component of `v` (3 per atom) that is not finite;
// -1 when every component is finite.
std::int64_t first_nonfinite_atom(std::span<const double> v);

// After a force evaluation: the potential energy, each of its terms and the forces.
// `run` names the loop ("dynamics", "minimisation").
void check_evaluation(std::string_view run, std::int64_t step,
                      const state::Potential_energy_rec& pot, std::span<const double> forces);

// At the end of a step, before its output: the total and kinetic energy, the positions and the
// velocities (empty when the loop has none).
void check_state(std::string_view run, std::int64_t step, double etot, double ekin,
                 std::span<const double> positions, std::span<const double> velocities);

} // namespace kestro::step_guard
