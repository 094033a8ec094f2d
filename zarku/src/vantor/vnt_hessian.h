// The Hessian of the second-order optimisers in the optimiser's variables (glob.ihessian):
// built from the engine, by finite differences of gradients over several cycles of the main
// loop, or as the unit matrix; updated from each step (Powell, Bofill, BFGS); and the test of
// the finite-difference step sizes. The shared state is vnt_hessian (vnt_formstep.h).
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Once per cycle after the forward transformation. recompute_energy: the geometry now in
// glob.xcoords is a displaced point that needs an energy and gradient before anything else;
// converged: the geometry was found converged where a new Hessian would have been built. Both
// are preset false by the caller.
void vnt_makehessian(bool& recompute_energy, bool& converged);

// Quasi-Newton update of hessian (n x n, by columns) over the step coords - oldcoords.
// hashessian false (in or out) asks the caller for a new Hessian; updated tells whether the
// matrix changed.
void vnt_hessian_update(std::int32_t n, std::span<const double> coords,
                        std::span<const double> oldcoords, std::span<const double> gradient,
                        std::span<const double> oldgradient, std::span<double> hessian,
                        bool& hashessian, bool& fracrec, bool& updated);

// One call per displaced gradient: the first starts the construction and displaces coords,
// each later one takes the energy and gradient of the displaced point. At the end (hashessian
// true) coords, energy and gradient are back at the midpoint. fracrec: only the lowest
// eigenmodes of the complete Hessian passed in are recomputed.
void vnt_fdhessian(std::int32_t n, bool fracrec, double& energy, std::span<double> coords,
                   std::span<double> gradient, std::span<double> hessian, bool& hashessian);
// A diagonal Hessian from one extra gradient, one downhill step along every variable.
void vnt_diaghessian(std::int32_t n, double& energy, std::span<double> coords,
                     std::span<double> gradient, std::span<double> hessian, bool& hashessian);

// The first diagonal element of the Hessian by central differences with nine step sizes, over
// 18 displaced gradients; recompute_energy false once the table is printed.
void vnt_test_delta(bool& recompute_energy);

} // namespace zarku
