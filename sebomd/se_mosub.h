// One SCF iteration's diagonalisation step: every subsystem's Fock matrix cut from the global
// one and diagonalised, one Fermi level with Fermi-Dirac smearing over all subsystems, and the
// global density matrix assembled from the subsystems (or, with the whole system as one
// subsystem, from its lowest orbitals).
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// ireuse 0 runs two passes (weights and Fermi level first, then densities) when several
// subsystems share one level; otherwise one pass with the previous level. iter the SCF's
// iteration count; ipseudo non-zero pseudo-diagonalises (whole system only). ierr non-zero
// after a solver or Fermi-level failure, whose message has been written.
void se_mosub(std::int32_t ireuse, std::int32_t iter, std::int32_t ipseudo, std::int32_t& ierr);

// Subsystem s's Fock matrix F_s (m orbitals) into fs, column-major, cut from the global one; at
// least its lower triangle (the whole system's holds zeros above the diagonal blocks).
void se_subsystem_fock(std::int32_t s, std::int32_t m, double* fs);

// The Fermi energy and the occupations of every subsystem orbital; ierr 1 when the search fails.
void se_doferm(std::int32_t& ierr);
// After a divide-and-conquer SCF: true when the common Fermi level lies in a gap, the partly
// filled orbitals holding less than 0.005 electrons of the cores; otherwise false, with two lines
// in the log naming the level, those electrons and the subsystem and orbital of largest core
// weight among them.
bool se_fermi_check();
// The line that divide-and-conquer failures and warnings end with.
inline constexpr const char* se_dc_advice = " -- divide and conquer: try method = 0 (the whole "
                                            "system, faster below about 1000 atoms) or a larger "
                                            "dbuff1";
// Core weight of each of subsystem isub's n orbitals (eigenvectors v, n x n).
void se_esqr(std::int32_t isub, std::int32_t n, const double* v);

// Adds subsystem s's share of the density (eigenvectors c, m x m); s = 1 resets P first.
void se_densub(std::int32_t s, std::int32_t m, const double* c);
// P of the single subsystem (m orbitals) from its lowest nelec / 2 orbitals.
void se_denful(std::int32_t m, const double* c);

// The occupation of an orbital of energy e (eV) at Fermi energy ef and beta = 1/(k T) (1/eV):
// exactly 0 or 1 beyond 50 / beta.
double se_fermi_occupation(double e, double ef, double beta);
// beta (1/eV) at the electronic temperature of the run.
double se_fermi_beta();

} // namespace kestro::sebomd
