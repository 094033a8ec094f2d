// The axes along which the DFT grid lays its Lebedev directions. They turn with the molecule, so
// that turning or moving it leaves its exchange-correlation energy as it is, and they turn
// smoothly and no faster than the atoms do, so that the energy stays a smooth function of the
// positions.
//
// The axes are the eigenvectors of T = (1 - eta) M + eta s L:
// - M = sum w_A (R_A - C)(R_A - C)^T, the second moments of the atoms at R_A with weights w_A
//   (atomic numbers; all 1 when they sum to zero) about their weighted centre C. Its eigenvectors,
//   the principal axes, serve a molecule whose moments are well apart.
// - L = f1 f1^T - f3 f3^T, from the frame of three atoms chosen by where they lie, not by their
//   place in the list: p nearest the centre C, q nearest p, s nearest q of the atoms at least a
//   quarter of the largest distance off the p-q line; f1 from p towards q, f2 towards s across
//   that line, f3 = f1 x f2. Distances within 3 percent of the molecule's size count as equal
//   (then the heavier atom, then the first listed): on a symmetric molecule the ties are between
//   equivalent atoms, which give the same energy, so the energy does not follow the order of the
//   atoms. Unlike the principal axes this frame does not turn fast where two or three moments
//   meet. s = trace(M) / 3 gives it M's scale.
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
