// The rotation of a pair's local-frame quantities into the molecular frame: the pair rotation
// table from the inter-atomic vector (p and, on request, d orbitals) and the electron-core
// attractions added into the core Hamiltonian, the resonance blocks and the two-electron blocks.
#pragma once

#include <array>
#include <span>

namespace kestro::rotation {

// T(r, ij) at (ij - 1) * 15 + r - 1: local orbital pair ij (1..45), r-th molecular pair of its
// type.
using Rotation_table = std::array<double, 15 * 45>;
inline double& at(Rotation_table& t, int r, int ij) {
    return t[static_cast<std::size_t>((ij - 1) * 15 + r - 1)];
}
inline double at(const Rotation_table& t, int r, int ij) {
    return t[static_cast<std::size_t>((ij - 1) * 15 + r - 1)];
}

// vec runs from the first atom to the second (its length does not matter); want_d != 0 fills
// the d columns 11-45 too.
void generaterotationmatrix(const double* vec, Rotation_table& t, int want_d);
void getrotationmatrix(const double* vec, Rotation_table& t, int want_d);

// Adds core_local(., 1) into the diagonal block of atom i and core_local(., 2) into that of atom
// j of the packed matrix h; first_k the atom's first orbital (from 1), diag_k the packed position
// of its diagonal element, an orbital count of 0 or less skips the atom.
void rotatecore(int first_i, int first_j, int norb_i, int norb_j, int diag_i, int diag_j,
                std::span<const double, 20> core_local, const Rotation_table& t,
                std::span<double> h);

// Writes (assigns) the block of the packed matrix h between atom i's orbitals (rows; first_i >
// first_j) and atom j's from the local resonance integrals (14: s s, s p-sigma, p-sigma s,
// sigma-sigma, pi-pi, d-sigma s, s d-sigma, d-sigma p-sigma, p-sigma d-sigma, d-pi p-pi,
// p-pi d-pi, d-sigma d-sigma, d-pi d-pi, d-delta d-delta).
void rotate1elec(int first_i, int first_j, int norb_i, int norb_j, std::span<const double, 14> hl,
                 const Rotation_table& t, int norbs, std::span<double> h, int ntri);

// Rotates in place a pair's block of two-centre two-electron integrals, n_a x n_b values for the
// n_a orbital pairs of the first atom and the n_b of the second (1, 10 or 45 each), (ij|kl) at
// (ij - 1) * n_b + kl - 1: local pairs in, molecular pairs out. Only the local integrals the
// two-centre mask allows are read; the others must be zero on entry.
void rotate2center2electron(std::span<double> w, int n_a, int n_b, const Rotation_table& t);

} // namespace kestro::rotation
