// The axes along which the DFT grid lays its Lebedev directions: the principal axes of the
// nuclear charges, so that the grid turns with the molecule and turning or moving a molecule
// leaves its exchange-correlation energy as it is.
//
// For atoms at R_A with weights w_A (atomic numbers; all 1 when they sum to zero) about their
// weighted centre C, M = sum w_A (R_A - C)(R_A - C)^T. Its eigenvectors are the axes. Moments
// within 1e-6 of the largest are taken as equal, and their axes follow a fixed rule that depends
// on the atoms alone: in a plane of two equal moments the first axis points to the first atom (in
// input order) off the third axis; with three equal moments the first axis points to the first
// atom off the centre and the second lies towards the next atom off the first axis; a linear
// molecule takes the perpendicular axes from the lab axis least along it (any choice gives the
// same energy). Signs and order of the axes do not matter: the Lebedev rules are unchanged by the
// cube's reflections and axis swaps. Positions in bohr, 3 per atom.
#pragma once

#include <array>
#include <span>

namespace zarku::zarku_gridpoints_module {

struct Grid_frame {
    // Axis k (lab components) at 3k .. 3k + 2; the three form a right-handed set.
    std::array<double, 9> axis{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::array<double, 3> moment{0.0, 0.0, 0.0};
    // Whether the frame turns about axis k as the eigenvectors of the other two moments do (false
    // for a pair of equal moments, and everywhere for a frame that does not follow the atoms).
    std::array<bool, 3> turns{false, false, false};
};

// The principal-axes frame of the atoms at xyz with the given weights (one per atom).
Grid_frame principal_frame(std::span<const double> xyz, std::span<const double> weight);

// Adds to `gradient` (3 per atom) the energy's change through the frame: for a torque t (the
// energy's derivative with respect to turning the grid about the lab axes, the atoms held),
// sum over k of (t . e_k) d(theta_k)/dR, where theta_k is the frame's turn about its axis k.
void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        std::span<const double> xyz, std::span<const double> weight,
                        std::span<double> gradient);

} // namespace zarku::zarku_gridpoints_module
