// DIIS extrapolation of the semi-empirical SCF: a ring of stored Fock matrices with their
// commutators with the density, and the combination of the stored Fock matrices whose combined
// commutator is smallest (or the average of the last two when that combination is unreliable).
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Files the packed Fock matrix f and the commutator F P - P F (p the packed density) in the DIIS
// slot of the current SCF cycle; size is the packed size of the working state.
void pack_diis(std::int32_t size, std::span<const double> f, std::span<const double> p);

// The largest commutator element of the current slot in hartree (eV / 27.21).
double diis_slot_error();

// Replaces f by the DIIS combination of the stored Fock matrices (mark 'D'), by the average of
// the last two (mark 'M') when a coefficient reaches 1000, or leaves it as filed (mark ' ') when
// no extrapolation is possible this cycle.
void diis_extrap(std::int32_t size, std::span<double> f, char& mark);

// Pseudo-inverse of the symmetric n x n matrix a (column-major, unchanged) into ainv: singular
// values at or below tol are dropped.
void svdinvert_symmat(int n, std::span<const double> a, std::span<double> ainv, double tol);

// Test seam: the next singular value decomposition reports info (nonzero).
void force_svd_info(int info);

} // namespace kestro
