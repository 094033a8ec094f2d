// SEBOMD's own dense symmetric eigensolver (Householder reduction, shifted QR on the
// tridiagonal matrix, inverse iteration with near-degenerate groups orthonormalised) and the
// pseudo-diagonalisation that improves the previous eigenvectors by occupied-virtual rotations.
// Matrices are dense, column-major, n x n with leading dimension n.
#pragma once

#include <cstdint>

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

} // namespace kestro::sebomd
