// Dense linear algebra of the QM engine: the engine's own symmetric eigensolver (Householder
// tridiagonalisation, implicit QR with Wilkinson shifts, inverse iteration with degenerate groups
// orthonormalised), a wrapper over LAPACK's divide-and-conquer eigensolver, the small pivoting
// solver of the DIIS step and the square-matrix helpers.
//
// Matrices are dense, column-major, N x N with leading dimension N unless stated; integers are
// 32-bit. Every routine works in place on caller-owned arrays and allocates nothing, except
// diagmkl (LAPACK scratch for the length of one call).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/export.h"

namespace zarku::linear_algebra {

// Eigenvalues (ascending) and the lowest `nevec` eigenvectors of the symmetric matrix `a`
// (both triangles filled; destroyed). `tolera` <= 0 means 1e-8. `v` is a 3 x n work array.
// idegen(k) is the size of the group of near-equal eigenvalues holding eigenvalue k.
// ierror: 0 success, 1 an eigenvalue did not converge within 200 QR steps (no eigenvectors),
// 2 a degenerate group of eigenvectors could not be made independent (see eigvec).
void diag(int n, double* a, int nevec, double tolera, double* v, double* eigval, int* idegen,
          double* eigvec, int& ierror);

// A group of degenerate eigenvectors still dependent after this many fresh random starts is
// given up (diag's limit).
inline constexpr int max_group_retries = 100;

// QR steps allowed on one block of the tridiagonal matrix before eigval gives up.
inline constexpr int default_qr_steps = 200;

// diag after the reduction (n >= 2): `a` as tridi leaves it. Eigenvalues, degeneracy groups and
// the lowest nevec eigenvectors, a degenerate group given up after max_retries restarts and a
// block after max_qr_steps QR steps. With eigenvalues_given the values already in eigval are
// taken as they stand (a second pass over the same matrix).
// Exported with tridi: SEBOMD's built-in solver is this one.
KESTRO_EXPORT void diag_reduced(int n, double* a, int nevec, double tolera, double* v,
                                double* eigval, int* idegen, double* eigvec, int max_retries,
                                int& ierror, int max_qr_steps = default_qr_steps,
                                bool eigenvalues_given = false);

// Householder reduction of `a` to tridiagonal form in place (nothing for n < 3). Step k
// (2 .. n-1) keeps its vector u (entries k .. n) in row k-1, columns k .. n, and its scale factor
// h in a(k+1, k-1); the tridiagonal matrix is the diagonal and the sub-diagonal.
KESTRO_EXPORT void tridi(int n, double* v, double* a);

// Eigenvalues, ascending, of the tridiagonal matrix held in `a` (diagonal and sub-diagonal);
// row 1 of `v` holds the off-diagonal while it works. ierror 1 after max_qr_steps QR steps on
// one block.
void eigval(int n, const double* a, double* v, double toler, double anorm, double* eigval,
            int& ierror, int max_qr_steps = default_qr_steps);

// Sizes of the groups of sorted eigenvalues whose neighbour gaps are within
// max(sqrt(toler) * anorm, 1e-8). Nothing is written for n < 2.
void degen(int n, const double* eigval, double toler, double anorm, int* idegen);

// Eigenvectors 1 .. nevec of the tridiagonal matrix in `a` by one step of inverse iteration
// from a seeded random start; groups of degenerate eigenvalues are orthonormalised. Returns
// false when a group still failed after max_retries restarts.
bool eigvec(int n, int nevec, const double* a, double* v, double toler, double anorm,
            const double* eigval, const int* idegen, double* eigvec,
            int max_retries = max_group_retries);

// Modified Gram-Schmidt over columns istart .. istart+nvec-1 of the n x * matrix `eigvec`.
// iok 1 on success, 0 when a column's norm fell below 1e-8 (or n < 1).
void orthog(int n, int nvec, int istart, double* eigvec, int& iok);

// All eigenvalues (ascending) and orthonormal eigenvectors (columns of evec) of the symmetric
// matrix `a` (upper triangle used, `a` unchanged) through LAPACK dsyevd. info is LAPACK's.
void diagmkl(int n, const double* a, double* eval, double* evec, int& info);

// ---- dsyevd's result in steps, for the semi-empirical SCF solvers.
// The symmetric matrix f (n x n, the triangle uplo 'L' or 'U' read) is reduced and its
// tridiagonal form solved by dsyevd's own calls (so the eigenvalues are dsyevd's), and the
// eigenvectors formed in the columns of v by its back-transformation in fixed blocks of columns:
// each column has the same bits whatever the thread count and whichever columns are asked for,
// under any BLAS kernel, and differs from dsyevd's only by the rounding of another order of the
// same products. lwork is the workspace that dsyevd call would get (0 for its least,
// 1 + 6 n + 2 n^2), which fixes the reflector blocks of its last step. f may be v itself. Each
// returns LAPACK's info (0 success).

// The eigenvector columns a syevd_columns solve still has to form: while n > 0 the columns
// outside [done_first, done_end) of its v hold the tridiagonal matrix's eigenvectors, and
// `reduced` the reflectors (n x n) and their factors (n) that turn them into the matrix's.
struct Pending_vectors {
    int n = 0;
    char uplo = 'L';
    int block = 1;
    int done_first = 0, done_end = 0;
    std::vector<double> reduced;
};

// Every eigenpair, the back-transformation's column blocks shared over the threads (each on one
// BLAS thread); a matrix that dsyevd scales first goes to dsyevd itself.
KESTRO_EXPORT int syevd_whole(char uplo, int n, const double* f, double* eig, double* v,
                              std::vector<double>& scratch, std::vector<int>& iscratch,
                              long long lwork = 0);

// Every eigenvalue, and the eigenvectors in the columns [c0, c1) of v only; the rest of the last
// step is left in pending, for finish_vectors when they are needed. A matrix dsyevd would scale
// is solved whole.
KESTRO_EXPORT int syevd_columns(char uplo, int n, const double* f, double* eig, double* v, int c0,
                                int c1, Pending_vectors& pending, std::vector<double>& scratch,
                                std::vector<int>& iscratch, long long lwork = 0);

// Forms the columns of v that pending still holds back (nothing when none).
KESTRO_EXPORT int finish_vectors(Pending_vectors& pending, double* v, std::vector<double>& scratch);

// Solves a x = b by elimination with partial pivoting against the relative threshold `thresh`
// (<= 0 becomes 1e-12, written back). `a` (lda x n) and `b` are destroyed; `work` holds n.
// ierr 1 when a pivot falls below the threshold. A matrix of only zeros returns with ierr 0 and
// x untouched.
void lsolve(int n, int lda, double* a, double* b, double* work, double& thresh, double* x,
            int& ierr);

// ---- Square-matrix helpers; all do nothing for n < 1 (the functions then return 0).
void copydmat(const double* a, double* b, int n);
void copyimat(const std::int32_t* a, std::int32_t* b, int n);
// a(j, i) := a(i, j) for every i > j: the lower triangle is copied onto the upper one.
void copysym(double* a, int n);
void transpose(const double* a, double* b, int n);
void dmatmul(int n, const double* a, const double* b, double* c);
void imatmul(int n, const std::int32_t* a, const std::int32_t* b, std::int32_t* c);
// Scales a(1..m, j) by s for j = 1 .. n, leading dimension n.
void scalarmatmul(double* a, int n, int m, double s);
// Trace of a b: sum over i, j of a(i, j) b(j, i).
double sum2mat(const double* a, const double* b, int n);
// sqrt(sum (a - b)^2 / n^2).
double rms(const double* a, const double* b, int n);
double maxdiff(const double* a, const double* b, int n);
// Euclidean distance of two vectors of length n.
double rootsquare(const double* a, const double* b, int n);
// Sorts ia(1..n) ascending in place.
void iorder(int n, std::int32_t* ia);
void zeromatrix(double* a, int n);
// Zeroes a(1..n, 1..m), leading dimension n.
void zeromatrix2(double* a, int n, int m);
void zeroimatrix(std::int32_t* a, int n);
void zerovec(double* a, int n);
void zeroivec(std::int32_t* a, int n);
// Triangular offset table kvett(i) := i (i - 1) / 2 for i = 1 .. nbf12.
void vett(std::int32_t* kvett, int nbf12);

} // namespace zarku::linear_algebra
