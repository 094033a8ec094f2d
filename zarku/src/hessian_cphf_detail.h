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
    if (!m.allocated() || m.extent1() != rows || m.extent2() != cols)
        zarku_exception_module::stop_with_error(std::string(who) + ": " + std::string(what) +
                                                " is not made for " + std::to_string(rows) + " x " +
                                                std::to_string(cols));
    return m.view();
}

// visit(I, J, K, L) once for every class of quartets of n functions under the eight-fold
// permutation symmetry.
template <class Visit> void for_each_quartet_class(int n, Visit&& visit) {
    for (int I = 1; I <= n; ++I) {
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

} // namespace zarku::hessian_detail
