// First derivatives of the basis integrals with respect to the nuclei, as the response terms of
// the analytic Hessian use them: one-electron pair derivatives, the derivative of one
// two-electron integral, and the per-coordinate matrices every coordinate shares.
#include <algorithm>
#include <new>
#include <string>

#include "zarku/src/hessian_analytic.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/hessian_eri_second.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"

namespace zarku {

namespace calc = zarku_calculated_module;
namespace bas = zarku_basis_module;
namespace mol = zarku_molspec_module;

using hessian_detail::basis_function;
using hessian_detail::Function;

namespace hessian_detail {

// Assembles the undifferentiated two-electron table and, for every nuclear coordinate, the
// derivative matrices of overlap, core Hamiltonian and two-electron operator. hessian_integrals
// drives this. Its one-electron parts come from loops over function pairs, where moving a centre
// turns into integrals with one Cartesian power raised or lowered. Its two-electron parts come
// from a pass over the integral classes that contracts derivatives with the SCF densities at once,
// so they are not stored. The matrices in dH and dG lie one coordinate after another, N x N each,
// by columns. move1twoe stands apart and differentiates a single integral.
std::vector<double> eri_table() {
    const int n = bas::nbasis;
    const auto N = static_cast<std::size_t>(std::max(n, 0));
    std::vector<double> eri;
    // The full table without symmetry: 100 basis functions already take 800 million bytes.
    const std::size_t count = N * N * N * N;
    try {
        eri.assign(count, 0.0);
    } catch (const std::bad_alloc&) {
        zarku_exception_module::stop_with_error("Error allocating " + std::to_string(8 * count) +
                                                " bytes");
    }
    for_each_eri_class(false, [&](const Eri_class& c) {
        // The class is visited once, so its value is copied to all its distinct index orders;
        // unused slots of the list have o[0] = 0. The first index runs fastest.
        for (const auto& o : quartet_orders(c.i, c.j, c.k, c.l))
            if (o[0] != 0)
                eri[static_cast<std::size_t>(o[0] - 1) +
                    N * (static_cast<std::size_t>(o[1] - 1) +
                         N * (static_cast<std::size_t>(o[2] - 1) +
                              N * static_cast<std::size_t>(o[3] - 1)))] = c.v;
    });
    return eri;
}

// Derivative of the contracted overlap and kinetic integrals when the centre of one function moves
// along direction c (0 to 2). For a Gaussian x^l exp(-a x^2) this derivative is 2a times the
// function with power l + 1 minus l times the one with power l - 1; the two passes over `by` add
// these terms. S and T are overwritten.
void one_electron_derivative(const Function& I, const Function& J, bool on_I, int c, double& S,
                             double& T) {
    namespace ov = zarku_overlap_module;
    S = T = 0.0;
    const Function& moved = on_I ? I : J;
    const int l = moved.powers[static_cast<std::size_t>(c)];
    double powers[200];
    for (int by : {1, -1}) {
        // Power 0 has no lowered term, and going on would ask for an integral with power -1.
        if (by < 0 && l == 0)
            break;
        std::array<int, 3> lI = I.powers, lJ = J.powers;
        (on_I ? lI : lJ)[static_cast<std::size_t>(c)] += by;
        // The 2 is room for the kinetic operator, which raises a power by two. With the raised
        // function t reaches the power sum of the pair plus 3, the value check_power_table tests.
        const int t = 2 + lI[0] + lI[1] + lI[2] + lJ[0] + lJ[1] + lJ[2];
        for (int u = 0; u < I.nprim; ++u)
            for (int w = 0; w < J.nprim; ++w) {
                const double a = I.exps[u], b = J.exps[w];
                // The exponent is that of the moved primitive. The coefficients stay those of the
                // original function, because both terms are parts of its derivative and not basis
                // functions of their own.
                const double factor =
                    (by > 0 ? 2.0 * (on_I ? a : b) : -double(l)) * J.coefs[w] * I.coefs[u];
                const Point3 &A = I.centre, &Bc = J.centre;
                double P[3];
                // P and the power table belong to this exponent pair, so they are set up before
                // the two integrals that read them.
                ov::gpt(b, a, Bc[0], Bc[1], Bc[2], A[0], A[1], A[2], P[0], P[1], P[2], t, powers);
                S += factor * ov::overlap(b, a, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2], Bc[0],
                                          Bc[1], Bc[2], A[0], A[1], A[2], P[0], P[1], P[2], powers);
                T += factor * zarku_oei_module::ekinetic(b, a, lJ[0], lJ[1], lJ[2], lI[0], lI[1],
                                                         lI[2], Bc[0], Bc[1], Bc[2], A[0], A[1],
                                                         A[2], P[0], P[1], P[2], powers);
            }
    }
}

// Differentiates the attraction of a function pair to the charge at C for each of the three
// centres separately. Centres that coincide are not merged here; the caller adds their parts into
// the same coordinate.
Attraction_derivatives attraction_derivative(const Function& I, const Function& J, const Point3& C,
                                             double Z) {
    Attraction_derivatives d;
    const Point3 &A = I.centre, &Bc = J.centre;
    for (int u = 0; u < I.nprim; ++u)
        for (int w = 0; w < J.nprim; ++w) {
            const double a = I.exps[u], b = J.exps[w];
            const double cf = J.coefs[w] * I.coefs[u];
            auto pot = [&](const std::array<int, 3>& lJ, const std::array<int, 3>& lI) {
                return attraction(b, a, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2], Bc[0], Bc[1],
                                  Bc[2], A[0], A[1], A[2], C[0], C[1], C[2], Z);
            };
            for (std::size_t c = 0; c < 3; ++c) {
                auto lI = I.powers, lJ = J.powers;
                lI[c] += 1;
                d.on_i[c] += 2.0 * a * cf * pot(J.powers, lI);
                if (I.powers[c] > 0) {
                    // The power was raised just before, so taking off two leaves l - 1: a power of
                    // 2 goes to 3 and then to 1.
                    lI[c] -= 2;
                    d.on_i[c] -= I.powers[c] * cf * pot(J.powers, lI);
                }
                lJ[c] += 1;
                d.on_j[c] += 2.0 * b * cf * pot(lJ, I.powers);
                if (J.powers[c] > 0) {
                    lJ[c] -= 2;
                    d.on_j[c] -= J.powers[c] * cf * pot(lJ, I.powers);
                }
                std::array<int, 3> e{};
                e[c] = 1;
                // The nucleus sits in the operator and not in the Gaussians, so this part has no
                // raised and lowered terms; it is a first derivative along c with the original
                // powers.
                d.on_nucleus[c] +=
                    cf * electricfld(b, a, J.powers[0], J.powers[1], J.powers[2], I.powers[0],
                                     I.powers[1], I.powers[2], e[0], e[1], e[2], Bc[0], Bc[1],
                                     Bc[2], A[0], A[1], A[2], C[0], C[1], C[2], Z);
            }
        }
    return d;
}

void check_power_table(std::string_view who, const Function& I, const Function& J, int fi, int fj) {
    // One for the raised function and two for the kinetic operator: a power sum of 196 needs index
    // 199 and passes, 197 would need index 200 and stops.
    if (power_sum(I) + power_sum(J) + 3 >= 200)
        zarku_exception_module::stop_with_error(
            std::string(who) + ": power table of 200 entries too short for functions " +
            std::to_string(fi) + " and " + std::to_string(fj));
}

void check_attraction_order(const Function& I, const Function& J, int fi, int fj) {
    // The extra order comes from the raised function of a first derivative.
    const int order = power_sum(I) + power_sum(J) + 1;
    if (order > attraction_max_order)
        zarku_exception_module::stop_with_error("attraction: order " + std::to_string(order) +
                                                " above " + std::to_string(attraction_max_order) +
                                                " for functions " + std::to_string(fi) + " and " +
                                                std::to_string(fj));
}

} // namespace hessian_detail

// Derivative of the integral over functions i, j, k, l when atom iatom moves along direction m (1
// to 3). result is written only in the last line; on the two early returns it keeps the value the
// caller gave it.
void move1twoe(int i, int j, int k, int l, int iatom, int m, double& result) {
    hessian_detail::check_functions("move1twoe", {i, j, k, l});
    if (iatom < 1 || iatom > mol::natom || m < 1 || m > 3)
        zarku_exception_module::stop_with_error("move1twoe: atom " + std::to_string(iatom) +
                                                " direction " + std::to_string(m) +
                                                " outside the molecule");
    const std::array<Function, 4> f = {basis_function(i), basis_function(j), basis_function(k),
                                       basis_function(l)};
    // Four functions on one atom move rigidly together, which leaves the integral unchanged.
    if (f[0].atom == f[1].atom && f[1].atom == f[2].atom && f[2].atom == f[3].atom)
        return;
    std::array<bool, 4> moves{};
    Powers12 p{};
    int total = 0;
    for (std::size_t t = 0; t < 4; ++t) {
        // Several functions can sit on iatom; by the product rule each adds its own term,
        // collected in its own slot of acc.
        moves[t] = f[t].atom == iatom;
        for (std::size_t c = 0; c < 3; ++c) {
            p[3 * t + c] = f[t].powers[c];
            total += f[t].powers[c];
        }
    }
    if (!(moves[0] || moves[1] || moves[2] || moves[3]))
        return;
    if (total + 1 > repulsion_max_order)
        zarku_exception_module::stop_with_error("move1twoe: repulsion order " +
                                                std::to_string(total + 1) + " above " +
                                                std::to_string(repulsion_max_order));
    std::array<double, 4> acc{};
    const auto dir = static_cast<std::size_t>(m - 1);
    hessian_detail::for_each_primitive_quadruple(
        f, total + 1, [&](Repulsion_quadruple& prim, const std::array<double, 4>& e, double c) {
            for (std::size_t t = 0; t < 4; ++t) {
                if (!moves[t])
                    continue;
                const std::size_t q = 3 * t + dir;
                const int n = p[q];
                // p is shared by all functions and primitives, so the power is changed in place
                // and must be back at n before the next function. For n = 1 the terms are 2e times
                // the integral with power 2 minus the one with power 0.
                p[q] = n + 1;
                acc[t] += 2.0 * e[t] * c * prim(p);
                if (n > 0) {
                    p[q] = n - 1;
                    acc[t] -= n * c * prim(p);
                }
                p[q] = n;
            }
        });
    result = acc[0] + acc[1] + acc[2] + acc[3];
}

namespace {

// Adds the derivative-integral operators of every coordinate: for each class and each atom
// among its functions, d(pq|rs)/dy over the class's distinct index orders into
// J^y(p, q) += v P_T(r, s) and K_s^y(p, r) += v P_s(q, s).
void derivative_operators(Hessian_integrals& d, const std::vector<double>& PT,
                          const std::array<std::vector<double>, 2>& X) {
    const auto N = static_cast<std::size_t>(d.n);
    const std::size_t nn = N * N;
    // Basis indices count from 1, matrix storage from 0, by columns.
    auto ix = [N](int r, int c) {
        return static_cast<std::size_t>(r - 1) + N * static_cast<std::size_t>(c - 1);
    };
    for_each_eri_class(true, [&](const Eri_class& c) {
        if (c.atom[0] == c.atom[1] && c.atom[1] == c.atom[2] && c.atom[2] == c.atom[3])
            return;
        // The merge changes its arguments, so it works on copies of the class data. Afterwards
        // each atom of the class appears in one position that holds the sum over its functions.
        std::array<double, 12> g = c.g;
        std::array<int, 4> atoms = c.atom;
        hessian_detail::merge_by_atom(g, atoms);
        const Quartet_orders orders = quartet_orders(c.i, c.j, c.k, c.l);
        for (std::size_t t = 0; t < 4; ++t) {
            if (atoms[t] == 0)
                continue; // folded into an earlier position on the same atom
            for (std::size_t m = 0; m < 3; ++m) {
                const double v = g[4 * m + t];
                if (v == 0.0)
                    continue;
                // Coordinate counted from 0: atom 2 along y (m = 1) gives 3 * 1 + 1 = 4, the fifth
                // matrix.
                const auto y = static_cast<std::size_t>(3 * (atoms[t] - 1)) + m;
                double* G0 = d.dG[0].data() + nn * y;
                double* G1 = d.dG[1].data() + nn * y;
                // The derivative is the same for all permutations of the class. Running over the
                // distinct orders fills both triangles and counts repeated indices once; four
                // equal indices have a single order.
                for (const auto& o : orders) {
                    if (o[0] == 0)
                        continue;
                    const int p = o[0], q = o[1], r = o[2], s = o[3];
                    // The Coulomb part uses the total density and is the same for both spins,
                    // while exchange takes the density of its own spin.
                    const double coulomb = v * PT[ix(r, s)];
                    G0[ix(p, q)] += coulomb;
                    G1[ix(p, q)] += coulomb;
                    G0[ix(p, r)] -= v * X[0][ix(q, s)];
                    G1[ix(p, r)] -= v * X[1][ix(q, s)];
                }
            }
        }
    });
}

} // namespace

Hessian_integrals hessian_integrals() {
    auto& q = calc::zarku_qm_struct;
    bas::check_basis_indices(mol::natom);
    Hessian_integrals d;
    d.n = bas::nbasis;
    d.ncoord = 3 * mol::natom;
    const auto N = static_cast<std::size_t>(d.n);
    const std::size_t nn = N * N;
    const bool unrst = zarku_method_module::zarku_method.unrst;
    // The densities are read below as N x N arrays, so their sizes must match the present basis;
    // the second one is required only in an unrestricted run.
    if (q.dense.size() != static_cast<std::int64_t>(nn) ||
        (unrst && q.denseb.size() != static_cast<std::int64_t>(nn)))
        zarku_exception_module::stop_with_error("hessian_integrals: the SCF densities are not "
                                                "there");
    d.eri = hessian_detail::eri_table();
    d.dS = hessian_detail::overlap_derivatives();

    // Core Hamiltonian: kinetic over the pairs on different atoms, attraction over every pair
    // and QM nucleus with all three centres moving.
    const auto nc = static_cast<std::size_t>(d.ncoord);
    d.dH.assign(nn * nc, 0.0);
    // y counts coordinates from 1. The pair loop runs over r <= c, so the mirror element is
    // written here, and a diagonal element is added just once.
    auto add = [&](int y, int r, int c, double v) {
        double* M = d.dH.data() + nn * static_cast<std::size_t>(y - 1);
        M[static_cast<std::size_t>(r - 1) + N * static_cast<std::size_t>(c - 1)] += v;
        if (r != c)
            M[static_cast<std::size_t>(c - 1) + N * static_cast<std::size_t>(r - 1)] += v;
    };
    const auto& charge = mol::zarku_molspec.nuccharge;
    for (int fi = 1; fi <= d.n; ++fi) {
        const Function I = basis_function(fi);
        for (int fj = fi; fj <= d.n; ++fj) {
            const Function J = basis_function(fj);
            hessian_detail::check_attraction_order(I, J, fi, fj);
            // The kinetic integral depends on the two centres through their difference, so a pair
            // on one atom has no derivative. The overlap derivative that comes along in S is
            // dropped, as dS is already set.
            if (J.atom != I.atom) {
                hessian_detail::check_power_table("hessian_integrals", I, J, fi, fj);
                for (int c = 0; c < 3; ++c) {
                    double S, TI, TJ;
                    hessian_detail::one_electron_derivative(I, J, true, c, S, TI);
                    hessian_detail::one_electron_derivative(I, J, false, c, S, TJ);
                    add(3 * (I.atom - 1) + c + 1, fi, fj, TI);
                    add(3 * (J.atom - 1) + c + 1, fi, fj, TJ);
                }
            }
            for (int Q = 1; Q <= mol::natom; ++Q) {
                if (I.atom == Q && J.atom == Q)
                    continue;
                const auto q3 = static_cast<std::size_t>(3 * (Q - 1));
                const Point3 C = {mol::xyz[q3], mol::xyz[q3 + 1], mol::xyz[q3 + 2]};
                const auto a = hessian_detail::attraction_derivative(
                    I, J, C, charge[static_cast<std::size_t>(Q - 1)]);
                for (std::size_t c = 0; c < 3; ++c) {
                    const int ci = static_cast<int>(c) + 1;
                    add(3 * (I.atom - 1) + ci, fi, fj, a.on_i[c]);
                    add(3 * (J.atom - 1) + ci, fi, fj, a.on_j[c]);
                    add(3 * (Q - 1) + ci, fi, fj, a.on_nucleus[c]);
                }
            }
        }
    }

    // Two-electron derivative integrals with the SCF densities of both spins.
    std::vector<double> PT(q.dense.begin(), q.dense.end());
    // X holds the densities of the two spins. In an unrestricted run dense is the first spin
    // alone, so PT becomes the total only after denseb is added.
    std::array<std::vector<double>, 2> X{PT, PT};
    if (unrst) {
        X[1].assign(q.denseb.begin(), q.denseb.end());
        for (std::size_t k = 0; k < nn; ++k)
            PT[k] += X[1][k];
    } else {
        // Here dense is already the total density. Half of it per spin gives the closed-shell
        // form, Coulomb minus half the exchange, in both matrices.
        for (std::size_t k = 0; k < nn; ++k)
            X[0][k] = X[1][k] = 0.5 * PT[k];
    }
    // derivative_operators only adds to these matrices, so they must have their size and be zero
    // before it runs.
    for (auto& g : d.dG)
        g.assign(nn * nc, 0.0);
    derivative_operators(d, PT, X);
    return d;
}

} // namespace zarku
