// DIIS extrapolation of the SCF operator: the commutator error F D S - S D F in the orthonormal
// basis, the histories of errors and operators (oldest first, the oldest leaving once the
// subspace is full), the bordered system of their inner products updated by one row per cycle,
// its solution with the oldest vectors dropped one at a time on failure, and the extrapolated
// operator. The arrays live for one SCF; the closed-shell driver owns one set.
//
// Matrices are nbasis x nbasis, column-major; the history arrays hold maxdiis of them.
#pragma once

#include <cstdint>
#include <vector>

namespace zarku::zarku_scf_module {

// Work arrays of one SCF's DIIS (m = maxdiis, N = nbasis).
struct Diis_arrays {
    int nbasis = 0;
    int maxdiis = 0;
    std::vector<double> allerror;    // N x N x m: errors, orthonormal basis
    std::vector<double> alloperator; // N x N x m: operators as built
    std::vector<double> b;           // (m+1) x (m+1): bordered system, destroyed by the solver
    std::vector<double> bsave;       // (m+1) x (m+1): this cycle's bordered system
    std::vector<double> bcopy;       // (m+1) x (m+1): inner products kept for the next cycle
    std::vector<double> rhs;         // m+1
    std::vector<double> coeff;       // m+1: coefficients, then the multiplier
    std::vector<double> w;           // m+1: solver work
    std::vector<double> v2;          // 3 x N: used by the atomic SCF of the initial guess
    bool allocated = false;

    double* error(int slot) { return allerror.data() + matrix_offset(slot); }
    double* op(int slot) { return alloperator.data() + matrix_offset(slot); }
    double& bm(std::vector<double>& a, int i, int j) const {
        return a[static_cast<std::size_t>((i - 1) + (maxdiis + 1) * (j - 1))];
    }

private:
    std::size_t matrix_offset(int slot) const {
        return static_cast<std::size_t>(nbasis) * nbasis * static_cast<std::size_t>(slot - 1);
    }
};

// The closed-shell SCF's arrays.
extern Diis_arrays diis_arrays;

// Makes the arrays for `nbasis` and `maxdiis` unless they exist with that shape (arrays of
// another shape are made anew) and zero-fills all of them. ierr 0, 5020 when memory is short
// (nothing is kept), 5014 when the size overflows. maxdiis must be at least 1 and nbasis at least
// 0.
void allocate_diis(Diis_arrays& a, int nbasis, int maxdiis, int& ierr);
inline constexpr int diis_no_memory = 5020;
// Releases the arrays; ierr 0 when they existed, untouched otherwise.
void deallocate_diis(Diis_arrays& a, int& ierr);

// err = F D S - S D F (n x n) with its largest element, a signed maximum starting from 0;
// w1, w2 are n x n work matrices.
double commutator_error(int n, const double* F, const double* D, const double* S, double* err,
                        double* w1, double* w2);
// err := X err X in place (w an n x n work matrix).
void to_orthonormal(int n, const double* X, double* err, double* w);

// Slot of the new vector at DIIS step idiis: idiis while the subspace fills, then 1 (the
// oldest slot, before the histories move).
constexpr int diis_slot(int idiis, int maxdiis) {
    return idiis <= maxdiis ? idiis : 1;
}

// What one DIIS step did.
struct Diis_step {
    int slot = 0;        // slot k the new error was written to
    int size = 0;        // subspace size n
    int first = 0;       // first kept vector of the successful solve; 0 when every solve failed
    bool failed = false; // every solve failed: the operator was left unextrapolated
};

// Takes the cycle's operator F and its error e (orthonormal basis) as DIIS step `idiis`
// (1, 2, ...): stores both in the histories, updates the inner products, solves the bordered
// system with the relative pivot threshold `thresh` (written back as the solver does) and
// writes into `o` the extrapolated operator, or F when every solve fails. `e` may be any
// matrix, also a work matrix; `o` may be F itself (F is copied into the history first).
Diis_step diis_extrapolate(Diis_arrays& a, int idiis, const double* F, const double* e,
                           double& thresh, double* o);

// Matrix product c = a b (b transposed when transb), all n x n except for the inner dimension
// k of a (n x k) and b (k x n, or n x k transposed).
void gemm(int n, int k, const double* a, const double* b, double* c, bool transb = false);

} // namespace zarku::zarku_scf_module
