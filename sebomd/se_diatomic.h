// Every two-centre quantity of the NDDO Hamiltonian for one atom pair: resonance block,
// repulsion block, electron-core attractions and core-core energy, and the twin that adds their
// derivatives with respect to the first atom's position.
#pragma once

#include <functional>
#include <span>

#include "sebomd/se_overlap.h"

namespace kestro::sebomd {

// The parameter group of one atom of the pair (eV, A, bohr as noted).
struct Diatomic_atom {
    int z = 0;              // atomic number (0: an atom without orbitals)
    int norbs = 0;          // valence orbitals: 0, 1 or 4
    int nqn = 0;            // principal quantum number of the valence shell
    double zeta[3] = {};    // s, p, d Slater exponents (1/bohr)
    double addterm[3] = {}; // monopole, dipole, quadrupole additive terms
    double dd[2] = {};      // charge separations D1, D2 (bohr)
    double beta[3] = {};    // resonance parameters s, p, d (eV)
    double alpha = 0;       // core-core exponent (1/A)
    double gauss_k[4] = {}, gauss_l[4] = {}, gauss_m[4] = {}; // Gaussian terms (eV A, 1/A2, A)
    double xyz[3] = {};                                       // A
    double core = 0;                                          // core charge
    int index = 0;                                            // the atom's number, for messages
};

// Ends the run, naming the atom, when its orbital count is outside 0..4 or its atomic number
// outside 0..83: what se_diat refuses, checked ahead of a threaded pass.
void se_diat_check(const Diatomic_atom& a);

// The group of an atom of atomic number z (0..83; 0: without orbitals) at xyz from the working
// parameters and the element data.
Diatomic_atom diatomic_atom(int z, const double* xyz);

// What se_diat forms, by mode: 0 all; 1 no resonance; 2 no electron-core terms; 3 neither;
// 4 the repulsion block only (ecore 0).
struct Diatomic_block {
    double ecore = 0;            // eV
    std::span<double, 81> hres;  // (mu of A, nu of B) at 9 (nu - 1) + mu - 1, eV
    std::span<double, 100> wrep; // (pair of A, pair of B) at 10 (q - 1) + p - 1, eV
    std::span<double, 20> venuc; // (atom, packed position) at 2 (k - 1) + a - 1, eV
};

// The block's derivatives with respect to A's x, y, z: repulsion and resonance per A, the
// core-core energy per bohr (0.529177249 times its derivative per A).
struct Diatomic_derivatives {
    std::span<double, 100> dwrep[3];
    std::span<double, 81> dhres[3];
    double decore[3] = {};
};

// R is the distance of the two positions (A). hres, wrep and their derivatives are left as they
// were beyond the atoms' orbital and orbital-pair counts (wrep: element (1, 1), the first row or
// column, or all 100 for two atoms with p orbitals), venuc beyond the pair counts and in modes 2
// to 4. An orbital count outside 0..4 or an atomic number outside 0..83
// ends the run, naming the atom.
void se_diat(const Diatomic_atom& a, const Diatomic_atom& b, double R, int mode,
             Diatomic_block& out);
void se_gdiat(const Diatomic_atom& a, const Diatomic_atom& b, double R, int mode,
              Diatomic_block& out, Diatomic_derivatives& d);

// The overlap block se_diat forms its resonance terms from: se_overlp unless another block of
// the same contract is installed (a test compares with a program that fits its overlaps by
// Gaussians); an empty function restores se_overlp. The derivatives always use se_goverlp.
using Overlap_block_fn =
    std::function<void(const Sto_atom&, const Sto_atom&, double, std::span<double, 81>)>;
void set_overlap_block(Overlap_block_fn fn);

} // namespace kestro::sebomd
