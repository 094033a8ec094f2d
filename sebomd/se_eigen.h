// SEBOMD's own dense symmetric eigensolver (Householder reduction, shifted QR on the
// tridiagonal matrix, inverse iteration with near-degenerate groups orthonormalised) and the
// pseudo-diagonalisation that improves the previous eigenvectors by occupied-virtual rotations.
// Matrices are dense, column-major, n x n with leading dimension n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zarku/src/modules/linear_algebra.h"

namespace kestro::sebomd {

// Restarts of a degenerate group's inverse iteration before the solver gives up.
inline constexpr int se_diag_group_restarts = 10;

// Eigenvalues ascending in eig and the first nvec eigenvectors in the columns of v of the
// symmetric matrix a (lower triangle read; destroyed). tol <= 0 means 1e-8. work holds 3 n
// reals, ideg n integers (the size of each eigenvalue's near-degenerate group). With the
// first-pass switch off the eigenvalues already in eig are used. ierr 0, 1 when the QR
// iteration needed a 21st sweep on one block, 2 when a degenerate group stayed dependent.
void se_diag(int n, double* a, int nvec, double tol, double* work, double* eig, int* ideg,
             double* v, int& ierr);

// Rotates the columns of v (in/out) towards eigenvectors of f (lower triangle read, copied onto
// the upper one) by 2 x 2 rotations between the nocc occupied and the virtual orbitals; eig are
// the previous eigenvalues (unchanged). work1 and work2 hold n x n reals each.
void se_diagp(int n, int nocc, double* f, const double* eig, double* work1, double* work2,
              double* v);

// One plane rotation of the columns j and k (0-based, held as reals so that a list of them fits
// a real work array): v(:, j) := c v(:, j) - s v(:, k), v(:, k) := c v(:, k) + s v(:, j).
struct Plane_rotation {
    double j, k, c, s;
};

// Applies the nrot rotations to the n x n matrix v in list order (rows on the threads).
void se_apply_rotations(int n, const Plane_rotation* rot, std::size_t nrot, double* v);

// All eigenvalues (ascending, in eig) and eigenvectors (the columns of v) of the symmetric n x n
// matrix f (lower triangle read, left unchanged), by dsyevd's steps with the back-transformation
// in fixed column blocks shared over the threads (the same bits on any thread count; dsyevd's to
// rounding). scratch and iscratch grow as needed. Returns LAPACK's info (0 on success).
int se_syevd(int n, const double* f, double* eig, double* v, std::vector<double>& scratch,
             std::vector<int>& iscratch);

// The eigenvector columns of a solve by se_syevd_columns still to be formed (n > 0 while any
// are held back).
using Se_pending_vectors = zarku::linear_algebra::Pending_vectors;

// se_syevd's eigenvalues, and its eigenvectors in the columns [c0, c1) of v only (the rest of
// the last step left in pending, for se_finish_vectors when they are needed): each formed column
// has the bits se_syevd gives it. A matrix dsyevd would scale is solved whole. Returns LAPACK's
// info.
int se_syevd_columns(int n, const double* f, double* eig, double* v, int c0, int c1,
                     Se_pending_vectors& pending, std::vector<double>& scratch,
                     std::vector<int>& iscratch);

// Forms the columns of v that pending still holds back (nothing when none); returns LAPACK's
// info.
int se_finish_vectors(Se_pending_vectors& pending, double* v, std::vector<double>& scratch);

} // namespace kestro::sebomd
