// The two-electron part of the NDDO Fock matrix for atoms with s and p orbitals: the one-centre
// terms from each atom's repulsion and exchange values, and the two-centre Coulomb and exchange
// terms from the rotated pair blocks of the two-electron store. F and P are packed lower
// triangles (element (I, J), I >= J, at I(I-1)/2 + J, 1-based); every operation adds to F.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro {

// Adds the one-centre terms of the QM atoms of this task (qmmm_mpi's range; unset: all).
void qm2_fock1(std::span<double> f, std::span<const double> p);

// Adds the two-centre terms of every pair of the region's atoms from the store w (pair blocks
// i = 2..n, j < i); orb_range holds each atom's first and last orbital.
void qm2_fock2(std::span<double> f, std::span<const double> p, std::span<const double> w,
               std::span<const std::int32_t> orb_range);

// The same for a region of exactly two atoms: ranges = first, last orbital of atom 1, then of
// atom 2; w holds the single pair block (atom 2 first).
void qm2_fock2_2atm(std::span<double> f, std::span<const double> p, std::span<const double> w,
                    const std::array<std::int32_t, 4>& ranges);

// Coulomb terms of a pair of four-orbital atoms: a is the pair's later atom, pa and pb the
// atoms' 4 x 4 density blocks, wp the pair's 100 integrals; first_a, first_b 1-based orbitals.
void qm2_jab(std::int32_t first_a, std::int32_t first_b, const double* pa, const double* pb,
             const double* wp, std::span<double> f);

// Exchange terms of the same pair; pk(4(nu-1) + sigma) = P(nu of a, sigma of b) / 2.
void qm2_kab(std::int32_t first_a, std::int32_t first_b, const double* pk, const double* wp,
             std::span<double> f);

} // namespace kestro
