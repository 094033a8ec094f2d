// The eigen-solver of the mass-weighted Hessian: Householder reduction of the lower triangle,
// implicit-shift QR eigenvalues, degeneracy groups and, on request, the lowest eigenvectors by
// inverse iteration with degenerate groups orthonormalised.
#pragma once

#include "lib/export.h"

namespace zarku {

// Eigenvalues (ascending, into d) and the lowest nvec eigenvectors (columns of v, unit length)
// of the symmetric n x n column-major matrix a, of which only the lower triangle and a(n-1, n)
// (in the norm estimate) are read; a is destroyed. tolp <= 0 means 1e-8. w holds 3n reals of
// work, ideg(k) the size of eigenvalue k's group of near-equal values. ierr: 0; 1 when a block
// needed more than 200 QR sweeps (d then unsorted, ideg and v not written); 2 when a degenerate
// group's vectors stayed dependent after 10 fresh starts. For n = 1, v(1, 1) = 1 is written
// whatever nvec is, and ierr is left alone.
KESTRO_EXPORT void hessdiag(int n, double* a, int nvec, double tolp, double* w, double* d,
                            int* ideg, double* v, int& ierr);

// The Householder reduction of hessdiag, reading and updating the lower triangle only. Step k
// (2 .. n-1) keeps its vector in row k-1, columns k .. n, and its scale in a(k+1, k-1); the
// tridiagonal matrix is the diagonal and the subdiagonal. w holds 2n reals of work.
void hesstridi(int n, double* w, double* a);

} // namespace zarku
