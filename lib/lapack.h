// LAPACK and BLAS through their Fortran ABI (gfortran calling convention): every argument by
// address, column-major arrays, and one hidden length argument (size_t) per character argument,
// appended after the visible arguments in their order. Declared once here for the whole suite.
#pragma once

#include <cstddef>

extern "C" {

// ---- LAPACK: symmetric eigenproblems
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
// An lwork or liwork of -1 only asks for sizes, returned in work[0] and iwork[0]. With jobz 'V'
// the eigenvectors replace a, and the work space grows with the square of n: n = 100 needs 1 + 6n
// + 2n² = 20601 doubles and 3 + 5n = 503 integers.
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobz_len, std::size_t uplo_len);
// The steps of dsyevd: the Householder reduction to tridiagonal form, its eigenvectors by divide
// and conquer, and the back-transformation (the product of the reflections with a matrix).
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e,
             double* tau, double* work, const int* lwork, int* info, std::size_t uplo_len);
// compz 'I' starts from the identity and gives the eigenvectors of the tridiagonal matrix itself,
// the form to hand to dormtr_; 'V' expects z to hold the reduction's orthogonal matrix already.
// The eigenvalues replace d, and e is destroyed.
void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t compz_len);
// a, tau and uplo must be as dsytrd_ left or had them. Side 'L' with trans 'N' turns eigenvectors
// of the tridiagonal matrix into those of the original one.
void dormtr_(const char* side, const char* uplo, const char* trans, const int* m, const int* n,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info, std::size_t side_len, std::size_t uplo_len,
             std::size_t trans_len);
// work is used for the one and infinity norms only (n doubles); 'M', the largest absolute element,
// and 'F' leave it alone.
double dlansy_(const char* norm, const char* uplo, const int* n, const double* a, const int* lda,
               double* work, std::size_t norm_len, std::size_t uplo_len);
// Range 'V' takes eigenvalues in (vl, vu], range 'I' those numbered il to iu from 1. The number
// found comes back in m, so with 'V' z needs room for n columns unless a smaller bound is known. a
// is destroyed.
void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, int* isuppz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);
// A positive info counts the eigenvectors that did not converge, and ifail holds their indices.
// iwork has no length argument: it must have 5n entries.
void dsyevx_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, int* ifail, int* info, std::size_t jobz_len,
             std::size_t range_len, std::size_t uplo_len);
// b must be positive definite and is overwritten by its Cholesky factor, so keep a copy if it is
// needed again. An info above n points at b: n = 10 and info = 13 mean that its leading minor of
// order 3 failed.
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a,
            const int* lda, double* b, const int* ldb, double* w, double* work, const int* lwork,
            int* info, std::size_t jobz_len, std::size_t uplo_len);
// ap holds one triangle packed by columns, n(n + 1)/2 numbers, and is destroyed. For uplo 'U'
// element (i, j), i <= j from 1, is number i + j(j - 1)/2: (2, 3) is the fifth, ap[4].
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
            const int* ldz, double* work, int* info, std::size_t jobz_len, std::size_t uplo_len);
void dspevd_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
             const int* ldz, double* work, const int* lwork, int* iwork, const int* liwork,
             int* info, std::size_t jobz_len, std::size_t uplo_len);
// No lwork, so no size query: work must have 8n doubles and iwork 5n integers.
void dspevx_(const char* jobz, const char* range, const char* uplo, const int* n, double* ap,
             const double* vl, const double* vu, const int* il, const int* iu, const double* abstol,
             int* m, double* w, double* z, const int* ldz, double* work, int* iwork, int* ifail,
             int* info, std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);

// ---- LAPACK: linear systems, factorisations, inverses
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
// ipiv is a sequence of row swaps counted from 1, not a permutation: row i was swapped with row
// ipiv[i - 1], in order. A positive info marks an exact zero on the diagonal of U, with which
// dgetrs_ would divide by zero.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Takes a and ipiv from dgetrf_ and overwrites b with the solution. Trans 'T' solves the
// transposed system from the same factors.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t trans_len);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
// Touches only the uplo triangle; the other keeps its old contents, so a is not a clean triangular
// factor. A positive info is the order of the first leading minor that is not positive definite.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_len);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info, std::size_t uplo_len);
// Starts from the factor of dpotrf_, not from the matrix, and fills only the uplo triangle of the
// inverse; a caller that wants the full matrix mirrors it.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_len);
void dsysv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
            double* b, const int* ldb, double* work, const int* lwork, int* info,
            std::size_t uplo_len);
// For symmetric matrices that need not be positive definite. Negative ipiv entries mark 2 by 2
// pivot blocks, so this ipiv fits dsytrs_ and dsytri_ but not dgetrs_.
void dsytrf_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work,
             const int* lwork, int* info, std::size_t uplo_len);
void dsytrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t uplo_len);
void dsytri_(const char* uplo, const int* n, double* a, const int* lda, const int* ipiv,
             double* work, int* info, std::size_t uplo_len);
// vt is V transposed: the right singular vectors are its rows. s has min(m, n) values, largest
// first. jobu and jobvt cannot both be 'O', as both would write into a.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobu_len,
             std::size_t jobvt_len);
// Expects a of full rank. b carries the right-hand sides in and the solutions out, so ldb must be
// at least max(m, n): m = 3 and n = 5 need 5 rows.
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info,
            std::size_t trans_len);
// Minimum-norm least squares by complete orthogonal factorisation; nonzero jpvt entries mark
// columns moved to the front, and jpvt returns the column order used.
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
// Singular values up to rcond times the largest count as zero, which sets rank; a negative rcond
// means machine precision.
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
void dspsv_(const char* uplo, const int* n, const int* nrhs, double* ap, int* ipiv, double* b,
            const int* ldb, int* info, std::size_t uplo_len);
double dlamch_(const char* cmach, std::size_t cmach_len);
// name and opts are read by their hidden lengths, not up to a null: "DSYTRD" goes with a name_len
// of 6.
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, std::size_t name_len, std::size_t opts_len);
// n random numbers of distribution idist (1 uniform (0, 1), 2 uniform (-1, 1), 3 normal) from
// the four-integer seed iseed (entries 0 to 4095, the last odd), which it advances.
void dlarnv_(const int* idist, int* iseed, const int* n, double* x);

// ---- BLAS level 3 and 2
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
// Side 'L' needs a of order m, side 'R' of order n. With beta zero c is not read, so it may be
// uninitialised.
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta,
            double* c, const int* ldc, std::size_t side_len, std::size_t uplo_len);
// Updates only the uplo triangle of c; code that reads the full matrix must mirror it.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc,
            std::size_t uplo_len, std::size_t trans_len);
// trans swaps the lengths of the vectors: for m = 3 and n = 5, 'N' takes 5 from x and gives 3 in
// y, 'T' the reverse.
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t trans_len);
void dsymv_(const char* uplo, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy,
            std::size_t uplo_len);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx,
           const double* y, const int* incy, double* a, const int* lda);

// ---- BLAS level 1
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
// The increments reach matrix rows too: in a column-major array a row is read with incx equal to
// lda.
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
double dasum_(const int* n, const double* x, const int* incx);
// Counts from 1, so C code subtracts 1: {1, -7, 3} gives 2. It is 0 when n is below 1.
int idamax_(const int* n, const double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
// Both vectors change: x becomes c*x + s*y and y becomes c*y - s*x, each from the old values.
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);

} // extern "C"
