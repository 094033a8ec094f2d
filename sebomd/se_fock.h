// The Fock matrix of the whole system from the current density, over the diagonal and
// diatomic block stores: one-centre terms, the two-centre Coulomb terms of every atom pair,
// exchange for the pairs that carry density, and, on an SCF's first iteration, the core
// Hamiltonian and the core-core energy. Also the level shift of the SCF.
#pragma once

#include <cstdint>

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

// The orbital pair number (1..10: ss, s-px, s-py, s-pz, px-px, px-py, px-pz, py-py, py-pz,
// pz-pz) of orbitals mu, nu (1..4) of one atom.
inline int orbital_pair(int mu, int nu) {
    static constexpr int table[4][4] = {{1, 2, 3, 4}, {2, 5, 6, 7}, {3, 6, 8, 9}, {4, 7, 9, 10}};
    return table[mu - 1][nu - 1];
}

} // namespace kestro::sebomd
