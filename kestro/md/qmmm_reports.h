// The QM/MM lines of a step report, shared by dynamics and minimisation.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// With QM/MM on: the QM charges (printcharges, master task) and the QM/MM dipole (printdipole)
// for positions x (3 * natom).
void qmmm_step_reports(std::int32_t step, std::span<const double> x);

} // namespace kestro
