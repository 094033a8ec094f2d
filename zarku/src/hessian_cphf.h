// The coupled-perturbed Hartree-Fock response of the analytic Hessian: the orbital-Hessian
// matrix A, the right-hand sides B for every nuclear coordinate, their solution by the power
// series U = X + A' X + A'^2 X + ..., and the density-matrix derivatives built from U.
//
// Always in unrestricted form. The occupied-virtual pairs of both spins form one sequence, alpha
// block first: (a - n_alpha - 1) n_alpha + i for virtual a = n_alpha + 1 .. n and occupied
// i = 1 .. n_alpha (i fastest), then the beta block from G = (n - n_alpha) n_alpha on, so
// d = G + (n - n_beta) n_beta. Restricted: n_alpha = n_beta = nelec / 2, and the beta orbitals
// and energies must be copies of the alpha ones (Closed_shell_beta). Bohr, hartree.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/export.h"
#include "lib/view.h"

namespace zarku {

// Occupations and pair blocks of the SCF record under the job card.
struct Cphf_spaces {
    int n = 0;          // basis functions
    int na = 0;         // occupied alpha
    int nb = 0;         // occupied beta
    std::int64_t G = 0; // alpha pairs
    std::int64_t d = 0; // all pairs
    // Index (1-based) of the pair (a, i) of spin 0 (alpha) or 1 (beta).
    std::int64_t pair(int spin, int a, int i) const {
        return spin == 0 ? static_cast<std::int64_t>(a - na - 1) * na + i
                         : G + static_cast<std::int64_t>(a - nb - 1) * nb + i;
    }
};
KESTRO_EXPORT Cphf_spaces cphf_spaces();

// The eight index orders of (IJ|KL) (I J K L, J I K L, I J L K, J I L K, K L I J, L K I J,
// K L J I, L K J I), each later copy of an earlier order zeroed: the live entries (first index
// nonzero) are the distinct orders under which the integral occurs in a full index sum.
using Quartet_orders = std::array<std::array<int, 4>, 8>;
KESTRO_EXPORT Quartet_orders quartet_orders(int I, int J, int K, int L);

// For a closed-shell job, while alive: cob, Eb, ob, ob_prev and denseb made where missing
// (removed again at the end), and cob, Eb copies of co, E. Nothing for an unrestricted job.
class KESTRO_EXPORT Closed_shell_beta {
public:
    Closed_shell_beta();
    ~Closed_shell_beta();
    Closed_shell_beta(const Closed_shell_beta&) = delete;
    Closed_shell_beta& operator=(const Closed_shell_beta&) = delete;

private:
    std::array<bool, 5> made_{};
};

// Adds the contributions of the quartet class (IJ|KL) to zarku_qm_struct.cphfa: over its live
// orders, same spin 2 (ai|bj) - (aj|bi) - (ab|ij), opposite spin 2 (ai|bj) once every class has
// been added.
KESTRO_EXPORT void formcphfa(int I, int J, int K, int L);

// zarku_qm_struct.cphfa as formcphfa makes it over every quartet class from zero, but from the
// n^4 basis integrals (each class evaluated once) carried to the orbital pairs, without the d^2
// work per class.
KESTRO_EXPORT void build_cphfa();

// The derivatives of the contracted (IJ|KL) with respect to its centres: g(t, c), t = 1..4 the
// position (I, J, K, L), c the direction, stored t fastest; at(t) the atom of position t, or 0
// where its value was merged into the nearest earlier position on the same atom.
KESTRO_EXPORT void cphfb2egrad(int I, int J, int K, int L, std::array<double, 12>& g,
                               std::array<int, 4>& at);

// Adds the two-electron terms of the quartet class (IJ|KL) to zarku_qm_struct.cphfb: the
// response to the occupied-occupied overlap derivatives and, unless all four functions are on
// one atom, the derivative integrals contracted with the SCF densities.
KESTRO_EXPORT void cphfb4cnt(int I, int J, int K, int L);

// Adds every right-hand side to zarku_qm_struct.cphfb (zeroed by the caller): the core
// Hamiltonian and overlap derivatives, the nuclear-attraction terms with the moving nuclei, the
// four-centre terms of every quartet class, and divides each row (a, i) by e_i - e_a.
KESTRO_EXPORT void formcphfb();

// Divides every row (a, i) of zarku_qm_struct.cphfa by e_i - e_a, making A'.
KESTRO_EXPORT void scalecphfa();

// What one series solve did.
struct Cphf_series_result {
    int terms = 0;             // powers of A' added
    bool direct_solve = false; // cannot converge in the term limit: (I - A') U = X solved
};

// The power series U = X + A' X + ... for a d x d column-major A', until the largest component
// of the newest term is not above 1e-10, at most 100 powers; (I - A') U = X by LU instead once
// the terms, at the rate they shrank over the last four, cannot reach 1e-10 by the 100th (judged
// from the 8th term on) or at the 100th. `power` is d x d work and holds the last power formed
// (A' itself when only one was needed).
KESTRO_EXPORT Cphf_series_result cphf_series(std::int64_t d, std::span<const double> aprime,
                                             std::span<const double> x, std::span<double> u,
                                             std::span<double> power);

// U for coordinate c (1 .. 3 natom) from A' = zarku_qm_struct.cphfa and column c of
// zarku_qm_struct.cphfb. When a second power was formed the CPHF file holds the last one, d^2
// records "(E30.20)", element (i, j) at record (i - 1) d + j; a direct solve is reported on the
// output with the coordinate.
KESTRO_EXPORT void cphfsolve(int c, std::span<double> u);
// The same with the caller's d x d work matrix for the powers.
KESTRO_EXPORT void cphfsolve(int c, std::span<double> u, std::span<double> power);

// U (d x 3 natom, column c for coordinate c) for every coordinate at once, each column the
// sum of its own series as cphfsolve forms it (or its direct solve, reported the same way); the
// CPHF file ends as the coordinates' solves in order would leave it. power is d x d work.
KESTRO_EXPORT void cphf_solve_all(std::span<double> U, std::span<double> power);

// The alpha and beta density-matrix derivatives with respect to coordinate icoord from the CPHF
// solution u, into zarku_scratch.wmat1 and wmat2.
KESTRO_EXPORT void dmxderiv(int icoord, std::span<const double> u);

} // namespace zarku
