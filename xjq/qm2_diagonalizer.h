// The eigensolvers of the semi-empirical SCF: the internal tridiagonal QR solver with inverse
// iteration, six LAPACK symmetric solvers behind one dispatcher with a fall-back to the internal
// one, and the occupied-virtual 2 x 2 rotation sweep that stands in for a full diagonalisation
// near convergence. Matrices are packed symmetric (lower triangle by rows, which LAPACK reads as
// the upper triangle by columns); eigenvectors are column-major, one per column, in ascending
// order of eigenvalue.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_diagonalizer_module {

// The internal solver: a packed (n(n+1)/2, overwritten by the Householder vectors), nvec
// eigenvectors wanted (callers pass n) into c (n x nvec), all eigenvalues into w (n); work holds
// five vectors of n reals.
void qm2_mat_diag(std::span<double> a, int n, int nvec, std::span<double> c, std::span<double> w,
                  std::span<double> work);

// The scratch of the rotation sweep: fc (n x n, only the virtual columns are used), fmo
// (nocc x n), three vectors and a pair list (2 per pair) of nocc(n - nocc) entries each.
struct Pseudo_diag_work {
    std::span<double> fc, fmo, fmo_list, gaps, work;
    std::span<std::int32_t> pairs;
};

// Rotates the columns of c (n x n) so that the occupied-virtual block of f (packed, unchanged)
// vanishes to first order; w holds the orbital energies of the last full diagonalisation (not
// updated); crit the rotation threshold. A pair with no gap and no coupling is left alone.
void qm2_pseudo_diag(std::span<const double> f, std::span<double> c, int nocc,
                     std::span<const double> w, int n, double crit, const Pseudo_diag_work& work);

// Full diagonalisation with routine 1..7 (1 internal, 2 dspev, 3 dspevd, 4 dspevx, 5 dsyev,
// 6 dsyevd, 7 dsyevr) on the scratch of the QM/MM scratch record (made here when missing or
// too small). Routines 1 to 4 overwrite a. A LAPACK failure writes its two lines, sets routine
// to 1 and returns the internal solver's result for the matrix as it was given.
void qm2_full_diagonalize(std::int32_t& routine, std::span<double> a, int n, std::span<double> c,
                          std::span<double> w, double abstol);

// One SCF diagonalisation of the Fock matrix f of the working state: the rotation sweep when
// permitted and the density change dp is within pseudo_diag_criteria (used is set), else the
// full solver chosen by the option diag_routine. Routine 6 there forms the virtual orbitals
// (columns closed_count + 1 .. norbs, all the density reads) and may hold the others back
// until qm2_finish_vectors.
void qm2_diag(std::int32_t size, std::span<double> f, std::int32_t permitted, double dp,
              std::int32_t& used, double crit, double abstol);

// Forms the eigenvector columns the last qm2_diag held back (nothing when none).
void qm2_finish_vectors();

// Test seam: the next call of routine (2..7) reports info (nonzero) after LAPACK returns.
void force_lapack_info(int routine, int info);

} // namespace kestro::qm2_diagonalizer_module
