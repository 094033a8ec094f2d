// The axes along which the DFT grid lays its Lebedev directions. They turn with the molecule, so
// that turning or moving it leaves its exchange-correlation energy as it is, and they turn
// smoothly and no faster than the atoms do, so that the energy stays a smooth function of the
// positions.
//
// The axes are the eigenvectors of T = (1 - eta) M + eta s L:
// - M = sum w_A (R_A - C)(R_A - C)^T, the second moments of the atoms at R_A with weights w_A
//   (atomic numbers; all 1 when they sum to zero) about their weighted centre C. Its eigenvectors,
//   the principal axes, serve a molecule whose moments are well apart.
// - L = e1 e1^T - e3 e3^T, from a frame of atoms chosen by where they lie, not by their place
//   in the list: p nearest C, q nearest p, s nearest q of the atoms at least a quarter of the
//   largest distance off the p-q line; f1 from p towards q, f2 towards s across that line,
//   f3 = f1 x f2. Distances within 3 percent of the molecule's size count as equal (then the
//   heavier atom, then the first listed): on a symmetric molecule the ties are between equivalent
//   atoms. Where just three atoms like q lie within 25 percent of q's distance from p (ammonia),
//   f1 lies on the axis through p and their centre and f2 towards q. e1, e2, e3 are f1, f2, f3,
//   or, where f1 is such a three-fold axis or three atoms like s lie about as near q (methane),
//   the axes that put f1 on the cube's diagonal (1, 1, 1) and f2 on
//   (2, -1, -1): the molecule's turns and mirrors that swap tied atoms then give the same grid,
//   so energy and gradient do not follow the order of the atoms. Unlike the principal axes this
//   frame does not turn fast where two or three moments meet. s = trace(M) / 3 gives it M's scale.
// - eta = 1 / (1 + (D / d0)^2), with D = prod_{i<j} (m_i - m_j)^2 / trace(M)^6 over M's
//   moments m_i, which vanishes when two moments are equal: 1 on symmetric and spherical tops and
//   near them, below 1e-4 on a molecule whose moments are far apart (acetaldehyde, water).
//
// On an exactly linear molecule f2 comes from the lab axis least along it; any choice gives the
// same energy there. Signs and order of the axes do not matter: the Lebedev rules are unchanged
// by the cube's reflections and axis swaps. Positions in bohr, 3 per atom.
#pragma once

#include <array>
#include <span>

namespace zarku::zarku_gridpoints_module {

struct Grid_frame {
    // Axis k (lab components) at 3k .. 3k + 2; the three form a right-handed set.
    std::array<double, 9> axis{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    // T's eigenvalue on each axis; all 0 for a frame that does not follow the atoms.
    std::array<double, 3> moment{0.0, 0.0, 0.0};
};

// The frame of the atoms at xyz with the given weights (one per atom).
Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight);

// Adds to `gradient` (3 per atom) the energy's change through the frame: for a torque t (the
// energy's derivative with respect to turning the grid about the lab axes, the atoms held),
// sum over k of (t . e_k) d(theta_k)/dR, where theta_k is the frame's turn about its axis k.
void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        std::span<const double> xyz, std::span<const double> weight,
                        std::span<double> gradient);

} // namespace zarku::zarku_gridpoints_module
