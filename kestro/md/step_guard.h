// The check every integrator and the minimiser make once per step: a potential energy, a term of
// it, a force, a position or a velocity that is not finite ends the run with status 1, naming the
// step, the quantity and the first atom, before anything of the step reaches a restart. So does a
// run that has blown up: a position beyond the coordinate limit the readers apply, a speed beyond
// that of light, or a temperature far above every temperature the options ask for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/state.h"
#include "kestro/core/value_checks.h"

namespace kestro::step_guard {

// Index of the first atom (0-based) with a component of `v` (3 per atom) that is not finite;
// -1 when every component is finite.
std::int64_t first_nonfinite_atom(std::span<const double> v);

using value_checks::light_speed_a_per_ps;
using value_checks::light_speed_internal;

// Index of the first atom (0-based) whose speed (3 components per atom) is above `limit`; -1 when
// none is.
std::int64_t first_atom_faster_than(std::span<const double> v, double limit);

// Index of the first atom (0-based) with a coordinate beyond the coordinate limit in size; -1 when
// none has.
std::int64_t first_atom_beyond_limit(std::span<const double> x);

// The highest temperature (K) a run may reach before it counts as blown up: 1e5 K, or ten times
// the highest temperature the options ask for (tempi, temp0, temp0les) when that is higher.
double temperature_ceiling();

// The motion of a dynamics step: its temperature (K) and the speed of light in the unit of the
// loop's velocities.
struct Motion {
    double temperature = 0;
    double light_speed = light_speed_internal;
};

// After a force evaluation: the potential energy, each of its terms and the forces.
// `run` names the loop ("dynamics", "minimisation").
void check_evaluation(std::string_view run, std::int64_t step,
                      const state::Potential_energy_rec& pot, std::span<const double> forces);
// What check_evaluation stops on, in its words ("the energy term EELEC is nan; ..."); empty when
// the evaluation passes. Roads that refuse rather than stop (the library's) report it.
std::string evaluation_problem(const state::Potential_energy_rec& pot,
                               std::span<const double> forces);
// The same with the forces' copy_measured bits known.
std::string evaluation_problem(const state::Potential_energy_rec& pot,
                               std::span<const double> forces, std::uint64_t force_bits);

// Copies `from` into `to` (as many values) and returns the largest magnitude among them as its
// bits (inf and NaN above every finite value): one pass for a copy the check then reads.
std::uint64_t copy_measured(std::span<const double> from, double* to);

// At the end of a step, before its output: the total and kinetic energy, the positions, the
// velocities (empty when the loop has none) and the step's temperature.
void check_state(std::string_view run, std::int64_t step, double etot, double ekin,
                 std::span<const double> positions, std::span<const double> velocities,
                 const Motion& motion = {});

// At the last report of a run that has no dynamics step after it (an energy evaluation, a
// minimisation's last cycle): the potential energy and each of its terms within the blown-up
// limit (1e8 kcal/mol, or 1000 an atom), else status 1 naming it. A minimisation may start from a
// clash, but not end in one.
void check_last_energy(std::string_view run, std::int64_t step,
                       const state::Potential_energy_rec& pot, std::size_t natom);
// What check_last_energy stops on, in its words; empty when every energy is within the limit.
std::string last_energy_problem(const state::Potential_energy_rec& pot, std::size_t natom);

// Before the averages and fluctuations over `steps` steps are printed: each energy of the report
// (Etot, EKtot, EPtot and every term) finite in both, else status 1 naming the term.
void check_averages(std::string_view run, std::int64_t step, std::int64_t steps,
                    const state::State_rec& mean, const state::State_rec& fluctuation);

} // namespace kestro::step_guard
