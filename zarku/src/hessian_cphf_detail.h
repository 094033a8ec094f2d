// What the coupled-perturbed routines share: the orbitals of one spin over its pair block, the
// checked views of the coupled-perturbed matrices, the walk over the quartet classes and the
// contracted integral of a quartet.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_cphf.h"
#include "zarku/src/modules/calculated.h"

namespace zarku::hessian_detail {

// The orbitals of one spin: C(mu, k) column-major n x n, orbitals 1..nocc occupied; its pairs
// (a, i) start after `offset` rows.
struct Spin {
    const double* C = nullptr;
    const double* e = nullptr;
    int n = 0;
    int nocc = 0;
    std::int64_t offset = 0;

    double c(int mu, int k) const {
        return C[static_cast<std::size_t>(mu - 1) + static_cast<std::size_t>(n) * (k - 1)];
    }
    std::int64_t pairs() const { return static_cast<std::int64_t>(n - nocc) * nocc; }
    // x(ai) = C(p, a) C(q, i) over this spin's pairs, into out (pairs() entries).
    void pair_products(int p, int q, double* out) const {
        const double* Cq = C + (q - 1);
        std::size_t k = 0;
        for (int a = nocc + 1; a <= n; ++a) {
            const double cpa = c(p, a);
            for (int i = 1; i <= nocc; ++i)
                out[k++] = cpa * Cq[static_cast<std::size_t>(n) * (i - 1)];
        }
    }
};

// Both spins of the record; stops naming `who` when the orbitals are not there.
inline std::array<Spin, 2> spins(const Cphf_spaces& s, std::string_view who) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const std::int64_t nn = static_cast<std::int64_t>(s.n) * s.n;
    if (q.co.size() < nn || q.cob.size() < nn || q.E.size() < s.n || q.Eb.size() < s.n)
        zarku_exception_module::stop_with_error(std::string(who) +
                                                ": the alpha and beta orbitals are not there");
    return {Spin{q.co.data(), q.E.data(), s.n, s.na, 0},
            Spin{q.cob.data(), q.Eb.data(), s.n, s.nb, s.G}};
}

// The record's matrix `m` as rows x cols, or a stop naming `who`.
inline kestro::View2<double> checked_matrix(zarku_calculated_module::Qm_array<double>& m,
                                            std::int64_t rows, std::int64_t cols,
                                            std::string_view who, std::string_view what) {
    // An empty array keeps no extents.
    const bool empty = rows == 0 || cols == 0;
    if (!m.allocated() || (empty ? m.size() != 0 : m.extent1() != rows || m.extent2() != cols))
        zarku_exception_module::stop_with_error(std::string(who) + ": " + std::string(what) +
                                                " is not made for " + std::to_string(rows) + " x " +
                                                std::to_string(cols));
    return m.view();
}

// visit(I, J, K, L) once for every class of quartets of n functions under the eight-fold
// permutation symmetry whose first index is I; over I = 1 .. n, every class once.
template <class Visit> void for_each_quartet_class_of(int I, int n, Visit&& visit) {
    visit(I, I, I, I);
    for (int J = I + 1; J <= n; ++J) {
        visit(I, I, J, J);
        visit(I, J, J, J);
        visit(I, I, I, J);
        visit(I, J, I, J);
        for (int K = J + 1; K <= n; ++K) {
            visit(I, J, I, K);
            visit(I, J, K, K);
            visit(I, K, J, J);
            visit(I, I, J, K);
        }
        for (int K = I + 1; K <= n - 1; ++K)
            for (int L = K + 1; L <= n; ++L)
                visit(I, J, K, L);
    }
}

template <class Visit> void for_each_quartet_class(int n, Visit&& visit) {
    for (int I = 1; I <= n; ++I)
        for_each_quartet_class_of(I, n, visit);
}

// The walk of first index I with the density weights of the two-electron energy: over all I the
// sum of w (ij|kl) is 1/2 D D (ij|kl) - 1/4 D D (ik|jl) over all index quadruples, D the total
// density. The one-centre class (II|II) is left out (no derivative).
template <class Visit>
void for_each_weighted_quartet_of(int I, int n, const kestro::View2<const double>& D,
                                  Visit&& visit) {
    for (int J = I + 1; J <= n; ++J) {
        visit(I, I, J, J, D(I, I) * D(J, J) - 0.5 * D(I, J) * D(I, J));
        visit(I, J, J, J, D(I, J) * D(J, J));
        visit(I, I, I, J, D(I, I) * D(I, J));
        visit(I, J, I, J, 1.5 * D(I, J) * D(I, J) - 0.5 * D(J, J) * D(I, I));
        for (int K = J + 1; K <= n; ++K) {
            visit(I, J, I, K, 3.0 * D(I, J) * D(I, K) - D(I, I) * D(J, K));
            visit(I, J, K, K, 2.0 * D(I, J) * D(K, K) - D(J, K) * D(I, K));
            visit(I, K, J, J, 2.0 * D(I, K) * D(J, J) - D(I, J) * D(J, K));
            visit(I, I, J, K, 2.0 * D(J, K) * D(I, I) - D(I, K) * D(I, J));
        }
        for (int K = I + 1; K <= n - 1; ++K)
            for (int L = K + 1; L <= n; ++L)
                visit(I, J, K, L, 4.0 * D(I, J) * D(K, L) - D(J, L) * D(I, K) - D(I, L) * D(J, K));
    }
}

template <class Visit>
void for_each_weighted_quartet(int n, const kestro::View2<const double>& D, Visit&& visit) {
    for (int I = 1; I <= n; ++I)
        for_each_weighted_quartet_of(I, n, D, visit);
}

// The contracted (IJ|KL) from the primitive integrals, I's primitives outermost.
inline double contracted_repulsion(const Function& i, const Function& j, const Function& k,
                                   const Function& l) {
    using zarku_gaussian_class_module::Gaussian;
    auto g = [](const Function& f) { return Gaussian{f.nprim, f.powers, f.exps, f.coefs}; };
    return repulsion(g(i), g(j), g(k), g(l), i.centre, j.centre, k.centre, l.centre);
}

// Stops naming `who` unless c is a nuclear coordinate (1 .. 3 natom) and the solution has d
// entries.
void check_coordinate_and_solution(std::string_view who, int c, std::size_t entries,
                                   std::int64_t d);

// Stops naming both orbitals when an occupied and a virtual orbital of one spin are closer in
// energy than 1e-8 hartree (the response equations divide by the difference).
void check_orbital_gaps(const Cphf_spaces& s, const std::array<Spin, 2>& sp, std::string_view who);

// The derivative of the overlap matrix with respect to coordinate x (1 .. 3 natom), n x n; and
// that of every coordinate, x slowest.
std::vector<double> overlap_derivative(int x);
std::vector<double> overlap_derivatives();

// Every pair row (a, i) of M (d rows) divided by e_i - e_a of its spin.
void scale_pair_rows(const Cphf_spaces& s, const std::array<Spin, 2>& sp,
                     const kestro::View2<double>& M);

// s(i, j) = C(:, i)^T dS C(:, j) for the occupied orbitals of a spin, nocc x nocc per coordinate.
std::vector<double> occupied_overlap_derivatives(const Spin& spin, const std::vector<double>& dS,
                                                 int ncoord);

// Every contracted (ij|kl) of the basis, i fastest (n^4 entries), each class evaluated once.
std::vector<double> eri_table();

// Folds the derivatives g[4 c + t] of the functions that share an atom with an earlier one
// into that one's and marks their atom 0: each atom of the quartet once.
void merge_by_atom(std::array<double, 12>& g, std::array<int, 4>& at);

// The derivatives of the overlap S and kinetic integral T of (J, I) with respect to direction c
// (0-based) of the centre of I (on_I) or of J.
void one_electron_derivative(const Function& I, const Function& J, bool on_I, int c, double& S,
                             double& T);

// The derivatives of -Z <J|1/|r - C||I> with respect to the centre of I, of J and to C itself.
struct Attraction_derivatives {
    std::array<double, 3> on_i{}, on_j{}, on_nucleus{};
};
Attraction_derivatives attraction_derivative(const Function& I, const Function& J, const Point3& C,
                                             double Z);

// Stops naming `who` and the functions fi, fj when their powers overflow the primitive power
// table of the one-electron derivatives, or the attraction integrals' Boys orders.
void check_power_table(std::string_view who, const Function& I, const Function& J, int fi, int fj);
void check_attraction_order(const Function& I, const Function& J, int fi, int fj);

} // namespace zarku::hessian_detail
