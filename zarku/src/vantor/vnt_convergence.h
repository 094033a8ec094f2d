// The convergence test of an optimisation (or of a nested iteration): largest and RMS gradient
// and step components and the energy change, against five tolerances derived from the gradient
// and energy tolerances, with the statistics block on the report stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarku::vnt_convergence {

extern double tolg, tole, tolrmsg, tols, tolrmss;
extern double valg, vale, valrmsg, vals, valrmss;
extern std::int32_t locg, locs;
extern bool texternal;
extern std::string message; // 30 characters

// Measures the vectors (n entries) for the next convergence_test instead of the optimiser's.
void convergence_set_info(std::string_view caption, std::int32_t n, double energy,
                          std::span<const double> gradient, std::span<const double> step);
// cycle is not consulted. testene: the energy change counts and the reference moves. A NaN
// never meets its criterion.
void convergence_test(std::int32_t cycle, bool testene, bool& converged);
// "TOLG" the gradient tolerance, "VALE" the last measured energy; other names end the run.
void convergence_get(std::string_view name, double& value);

// Load values.
void convergence_reset();

} // namespace zarku::vnt_convergence
