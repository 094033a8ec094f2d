// The part of a Cartesian Hessian that the gradient makes through the curvature of the
// molecule's internal coordinates: a straight Cartesian line bends every stretch, bend and
// torsion it crosses, so away from a stationary point its curvature carries the gradient along
// them as well as the curvature of the surface.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarku {

// K = sum over the primitive internals q (stretches of the covalent bonds, their bends and
// torsions) of (dE/dq) d2q/dx2 at the Cartesians xyz (3 nat, bohr) with the Cartesian gradient
// g, as a symmetric 3 nat x 3 nat matrix; H - K is the Hessian the internal coordinates see,
// written in Cartesians. Empty when the molecule has a straight bend or no internal
// coordinates, where the primitives are not smooth.
std::vector<double> vnt_internal_gradient_curvature(std::span<const double> xyz,
                                                    std::span<const std::int32_t> znum,
                                                    std::span<const double> g);

} // namespace zarku
