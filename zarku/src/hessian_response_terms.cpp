// The per-coordinate terms of the analytic Hessian that involve the density derivative P^x: the
// derivative operators F^x, the first-derivative integrals contracted with P^x, and the
// energy-weighted density derivative W^x with the overlap derivatives.
#include <algorithm>
#include <string>

#include "lib/lapack.h"
#include "zarku/src/hessian_analytic.h"
#include "zarku/src/hessian_basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/subs/fock_open_operator.h"

namespace zarku {

namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;

namespace {

// The density derivatives of one coordinate, as dmxderiv left them, after the checks that the
// shared matrices belong to this molecule and icoord is one of its coordinates.
struct Derivative_densities {
    // One matrix per spin, pointing into the shared scratch matrices wmat1 and wmat2. They hold
    // only until the scratch is refilled or reallocated.
    const double* P[2];
    std::size_t nn;
};

Derivative_densities derivative_densities(std::string_view who, int icoord,
                                          const Hessian_integrals& d) {
    const auto& scratch = zarku_scratch_module::zarku_scratch;
    const std::size_t nn = static_cast<std::size_t>(d.n) * static_cast<std::size_t>(d.n);
    if (d.n != zarku_basis_module::nbasis || d.ncoord != 3 * mol::natom ||
        d.dS.size() != nn * d.ncoord)
        zarku_exception_module::stop_with_error(std::string(who) +
                                                ": the derivative integrals belong to another "
                                                "molecule");
    if (icoord < 1 || icoord > d.ncoord)
        zarku_exception_module::stop_with_error(std::string(who) + ": coordinate " +
                                                std::to_string(icoord) + " outside 1 .. " +
                                                std::to_string(d.ncoord));
    // These tests show only that the matrices have the right size. That they belong to icoord is
    // up to the caller, who must have run dmxderiv for this coordinate.
    if (scratch.nbasis_extent != d.n || scratch.wmat1.size() < nn || scratch.wmat2.size() < nn)
        zarku_exception_module::stop_with_error(std::string(who) +
                                                ": the density derivatives are not there");
    return {{scratch.wmat1.data(), scratch.wmat2.data()}, nn};
}

// C = op(A) B + beta C for n x n column-major matrices.
void product(char transa, const double* A, const double* B, double beta, double* C, int n) {
    // BLAS requires leading dimensions of at least 1, so an empty matrix must not reach dgemm. C
    // must not overlap A or B.
    if (n == 0)
        return;
    const double one = 1.0;
    dgemm_(&transa, "N", &n, &n, &n, &one, A, &n, B, &n, &beta, C, &n, 1, 1);
}

// sum over all elements of A .* B.
double contract(const double* A, const double* B, std::size_t nn) {
    double s = 0.0;
    for (std::size_t k = 0; k < nn; ++k)
        s += A[k] * B[k];
    return s;
}

} // namespace

// Builds F^x of one spin, 0 or 1, as the derivative integrals plus the response of the
// two-electron part to P^x. The result replaces whatever q.o held.
void duhfoperator(int spin, int icoord, const Hessian_integrals& d) {
    const Derivative_densities x = derivative_densities("duhfoperator", icoord, d);
    auto& q = calc::zarku_qm_struct;
    const int n = d.n;
    const auto N = static_cast<std::size_t>(n);
    if (q.o.size() != static_cast<std::int64_t>(x.nn))
        zarku_exception_module::stop_with_error("duhfoperator: the operator matrix is not there");
    const auto s = static_cast<std::size_t>(spin);
    // The Coulomb part sees the density of both spins, the exchange part only that of its own
    // spin.
    std::vector<double> T(x.nn);
    for (std::size_t k = 0; k < x.nn; ++k)
        T[k] = x.P[0][k] + x.P[1][k];
    double* F = q.o.data();
    const double* h = d.at(d.dH, icoord);
    const double* g = d.at(d.dG[s], icoord);
    for (std::size_t k = 0; k < x.nn; ++k)
        F[k] = h[k] + g[k];
    // Response of the two-electron operator: J(T) - K(P^x_s) over the integral table.
    const double* X = x.P[s];
    const double* eri = d.eri.data();
    // The table is addressed as (k | l1 l2), with k running over all n x n elements of F, so each
    // density element scales one contiguous column.
    for (std::size_t l2 = 0; l2 < N; ++l2)
        for (std::size_t l1 = 0; l1 < N; ++l1) {
            const double t = T[l1 + N * l2];
            const double* col = eri + x.nn * (l1 + N * l2);
            for (std::size_t k = 0; k < x.nn; ++k)
                F[k] += col[k] * t;
        }
    // F(r, c) loses (r l | c s2) X(l, s2). The loop order keeps r innermost, where both the table
    // and F are contiguous.
    for (std::size_t s2 = 0; s2 < N; ++s2)
        for (std::size_t c = 0; c < N; ++c)
            for (std::size_t l = 0; l < N; ++l) {
                const double p = X[l + N * s2];
                const double* e = eri + N * (l + N * (c + N * s2));
                double* out = F + N * c;
                for (std::size_t r = 0; r < N; ++r)
                    out[r] -= e[r] * p;
            }
    // Copies the lower triangle to the upper one, so F is exactly symmetric despite rounding.
    for (std::size_t c = 0; c < N; ++c)
        for (std::size_t r = c + 1; r < N; ++r)
            F[c + N * r] = F[r + N * c];
}

void duhfoperatora(int icoord, const Hessian_integrals& d) {
    duhfoperator(0, icoord, d);
}

// The second spin's operator also lands in q.o, not in q.ob.
void duhfoperatorb(int icoord, const Hessian_integrals& d) {
    duhfoperator(1, icoord, d);
}

// Adds the first-derivative integrals contracted with P^x to column icoord, for every row y and
// not just the lower triangle. The one-electron part takes the sum of both spins, the two-electron
// part each spin with its own dG.
void hfdmxderuse(int icoord, const Hessian_integrals& d) {
    const Derivative_densities x = derivative_densities("hfdmxderuse", icoord, d);
    const auto h = hessian_detail::checked_hessian("hfdmxderuse");
    std::vector<double> W(x.nn);
    for (std::size_t k = 0; k < x.nn; ++k)
        W[k] = x.P[0][k] + x.P[1][k];
    for (int y = 1; y <= d.ncoord; ++y)
        h(y, icoord) += contract(W.data(), d.at(d.dH, y), x.nn) +
                        contract(x.P[0], d.at(d.dG[0], y), x.nn) +
                        contract(x.P[1], d.at(d.dG[1], y), x.nn);
}

// Returns W^x, the sum over both spins of P^x F P + P F P^x + P F^x P. On return q.o holds the
// second spin's F^x, and for a closed shell denseb keeps half the density.
std::vector<double> ewtdmx_derivative(int icoord, const Hessian_integrals& d) {
    const Derivative_densities x = derivative_densities("ewtdmxder", icoord, d);
    auto& q = calc::zarku_qm_struct;
    const bool unrst = zarku_method_module::zarku_method.unrst;
    const int n = d.n;
    // Both spins' matrices are needed even for a closed shell, which is treated below as two equal
    // spins.
    for (auto* m : {&q.dense, &q.denseb, &q.o, &q.ob, &q.o_prev, &q.ob_prev})
        if (m->size() != static_cast<std::int64_t>(x.nn))
            zarku_exception_module::stop_with_error(
                "ewtdmxder: the densities and operators of both spins are not there");
    // A closed shell as two spins of half the density; halving and doubling are exact.
    if (!unrst) {
        for (double& v : q.dense)
            v *= 0.5;
        std::copy(q.dense.begin(), q.dense.end(), q.denseb.begin());
    }
    // The operator build is only wanted for F, so the energy is put back afterwards.
    const double energy = q.electronic_energy;
    zarku_uscf_operator_module::uscf_operator(false);
    q.electronic_energy = energy;
    const double* P[2] = {q.dense.data(), q.denseb.data()};
    // Copies, because duhfoperator later writes F^x into q.o.
    const std::vector<double> F[2] = {{q.o.begin(), q.o.end()}, {q.ob.begin(), q.ob.end()}};
    std::vector<double> Wx(x.nn, 0.0), T(x.nn);
    for (int s = 0; s < 2; ++s) {
        // P^x F P + P F P^x = P^x (F P) + (F P)^T P^x
        product('N', F[s].data(), P[s], 0.0, T.data(), n);
        // T = F P serves both terms: F and P are symmetric, so its transpose is P F.
        product('N', x.P[s], T.data(), 1.0, Wx.data(), n);
        product('T', T.data(), x.P[s], 1.0, Wx.data(), n);
    }
    for (int s = 0; s < 2; ++s) {
        // The operator has to be used before the next pass, which overwrites q.o with the other
        // spin's.
        duhfoperator(s, icoord, d);
        product('N', q.o.data(), P[s], 0.0, T.data(), n);
        product('N', P[s], T.data(), 1.0, Wx.data(), n);
    }
    // Undoes the halving, so that dense is the total density again for later callers.
    if (!unrst)
        for (double& v : q.dense)
            v *= 2.0;
    return Wx;
}

// The overlap term enters with a minus sign, as in hess1elec, and again fills the whole column
// icoord.
void ewtdmxder(int icoord, const Hessian_integrals& d) {
    const auto h = hessian_detail::checked_hessian("ewtdmxder");
    const std::vector<double> Wx = ewtdmx_derivative(icoord, d);
    for (int y = 1; y <= d.ncoord; ++y)
        h(y, icoord) -= contract(Wx.data(), d.at(d.dS, y), Wx.size());
}

} // namespace zarku
