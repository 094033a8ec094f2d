// The Fock matrix of the whole system from the current density, over the diagonal and
// diatomic block stores: one-centre terms, the two-centre Coulomb terms of every atom pair,
// exchange for the pairs that carry density, and, on an SCF's first iteration, the core
// Hamiltonian and the core-core energy. Also the level shift of the SCF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro::sebomd {

// iter 1 rebuilds H and sets eecore (eV) to the core-core energy; later iterations reuse H and
// leave eecore alone.
void se_fock(std::int32_t iter, double& eecore);
// The same with the Ewald term of the atomic charges (the charge set of the switches) in
// se_glbmat1.xdiag and xdiat, held apart from F; ends the run when no charge set is chosen.
void se_fockpme(std::int32_t iter, double& eecore);

// F += shift (P - 2 I) in place. ifirst 1 only remembers shift; with stand on the shift used
// (and passed back) is the mean of the requested and the previous one.
void se_fshift(std::int32_t ifirst, double& shift);

// Rows of atoms i (each with its pairs j < i) in a fixed number of contiguous blocks of about
// equal work, for the all-pairs passes on threads: each block adds into its own buffer and the
// buffers are summed in block order, so any thread count gives the same bits. row_start(i) is
// where row i's repulsion blocks start in the pair-ordered store (npi times the orbital pairs of
// the atoms before i; rows of atoms without orbitals hold none).
struct Se_row_blocks {
    static constexpr int count = 24;
    std::array<std::int32_t, count + 1> first{}; // block b holds rows first[b] .. first[b + 1] - 1
    std::vector<std::size_t> row_start;          // 1-based, n + 2 entries
    std::size_t total = 0;                       // reals of every row's blocks
};
void se_row_blocks(Se_row_blocks& r);

// The orbital pair number (1..10: ss, s-px, s-py, s-pz, px-px, px-py, px-pz, py-py, py-pz,
// pz-pz) of orbitals mu, nu (1..4) of one atom.
inline int orbital_pair(int mu, int nu) {
    static constexpr int table[4][4] = {{1, 2, 3, 4}, {2, 5, 6, 7}, {3, 6, 8, 9}, {4, 7, 9, 10}};
    return table[mu - 1][nu - 1];
}

} // namespace kestro::sebomd
