// The axes along which the DFT grid lays its Lebedev directions, and how much of the grid lies on
// them.
//
// The principal axes of M = sum w_A (R_A - C)(R_A - C)^T (the atoms at R_A with weights w_A, their
// atomic numbers, all 1 when they sum to zero, about their weighted centre C) turn with the
// molecule, so a grid laid on them keeps the energy under turns and moves. Where two moments meet
// they are not defined and turn as fast as 1/gap under small moves, and no frame can be continued
// smoothly from them into every such geometry (one that could would make the rigid full turn of a
// molecule, a loop the positions can shrink to a point, a loop that the axes cannot shrink). So the
// grid is two grids in one: the atoms' standard grids on the principal axes with weights times
// 1 - s, and on the lab axes with weights times s. The lab share s is 1 where the moments'
// gap measure G = (sum_{i<j} (m_i - m_j)^-2)^-1/2, about the smallest gap, is below 1 % of
// trace(M), 0 above 3 %, and between them 1 - S(x) for x = ln(G / (0.01 trace)) / ln 3 and
// S(x) = x^4 (35 - 84 x + 70 x^2 - 20 x^3), whose first three derivatives vanish at both ends.
// Every weight is then a smooth function of the positions, the principal axes count only where
// their gaps keep them from turning fast, and nothing depends on the order of the atoms.
// Molecules whose moments are 3 % apart keep their energy under turns exactly; those nearer a
// symmetric top keep it to the grid's orientation error, times s.
//
// Signs and order of the axes do not matter: the Lebedev rules are unchanged by the cube's
// reflections and axis swaps. Positions in bohr, 3 per atom.
#pragma once

#include <array>
#include <span>

namespace zarku::zarku_gridpoints_module {

struct Grid_frame {
    // Principal axis k (lab components) at 3k .. 3k + 2, a right-handed set; the lab axes when
    // the molecule's grid lies on them alone.
    std::array<double, 9> axis{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    // M's eigenvalue on each axis; all 0 when the axes do not follow the atoms.
    std::array<double, 3> moment{0.0, 0.0, 0.0};
    // s: the share of the grid on the lab axes.
    double lab_share = 1.0;
};

// The frame of the atoms at xyz with the given weights (one per atom). A frame of less than
// three atoms off one line, or of the QM/MM-Ewald coupling, is the lab axes alone.
Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight);

// Adds to `gradient` (3 per atom) the energy's change through the frame. `torque` is the energy's
// derivative with respect to turning the principal-axes grid about the lab axes, the atoms held:
// it adds sum over k of (t . e_k) d(theta_k)/dR, theta_k being the axes' turn about axis k.
// `share_slope` is dE/ds (the lab grid's energy over s less the principal one's over 1 - s, the
// density held): it adds share_slope ds/dR.
void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        double share_slope, std::span<const double> xyz,
                        std::span<const double> weight, std::span<double> gradient);

} // namespace zarku::zarku_gridpoints_module
