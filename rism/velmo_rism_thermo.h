// Solvation thermodynamics of the engine's 3D-RISM solution: the calculation that fills the
// three thermodynamics records after a full solution (with the energy/entropy and the
// polar/apolar decompositions and the solver's self-test), and the block of the energy reports
// that prints them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::kestro_rism_interface {

// Fills rismthermo (and rismthermo_pol / rismthermo_apol with polardecomp 1) from the solution
// the solver holds; `writedist` with `step` >= 0 adds the volumetric output of that step.
void rism_solvdist_thermo_calc(bool writedist, std::int32_t step);

// The block of the energy report: the legend (`description`) or the values, for the 27
// potential-energy terms of the step.
void rism_thermo_print(bool description, std::span<const double> energies);

// "|", the label in 40 columns, the unit in 10, then the total head and prefix + name for each
// of the first `count` names, each right-justified in 21 columns.
void thermo_print_descr_line(std::string_view label, std::string_view unit,
                             std::string_view total_head, std::string_view prefix,
                             std::span<const std::string_view> names, std::int32_t count);
// The label in 40 columns, the total (26 blanks for the sentinel) and the first `count` values,
// each in 26 columns; nothing when a value (or, with count 0, the total) is the sentinel.
void thermo_print_results_line(std::string_view label, const double& total,
                               std::span<const double> values, std::int32_t count);

} // namespace kestro::kestro_rism_interface
