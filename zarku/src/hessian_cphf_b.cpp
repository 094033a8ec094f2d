// The right-hand sides of the coupled-perturbed equations: one-electron derivative terms, the
// centre derivatives of one two-electron integral, and the four-centre terms of each quartet
// class.
#include <algorithm>
#include <string>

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
using hessian_detail::Spin;

// Differentiates (IJ|KL) with respect to the four centres by raising and lowering one Cartesian
// power at a time in each primitive integral. On return g[4 c + t] holds direction c of function t
// and at[t] its atom, both overwritten, with functions on a shared atom already folded together,
// so a caller must skip the slots whose atom is 0.
void cphfb2egrad(int I, int J, int K, int L, std::array<double, 12>& g, std::array<int, 4>& at) {
    hessian_detail::check_functions("cphfb2egrad", {I, J, K, L});
    const std::array<Function, 4> f = {basis_function(I), basis_function(J), basis_function(K),
                                       basis_function(L)};
    Powers12 own{};
    int total = 0;
    for (std::size_t t = 0; t < 4; ++t) {
        at[t] = f[t].atom;
        for (std::size_t c = 0; c < 3; ++c) {
            own[3 * t + c] = f[t].powers[c];
            total += f[t].powers[c];
        }
    }
    // Differentiation raises one power by one, so the recursion must reach one order above the sum
    // of the powers. Four p functions sum to 4 and need order 5.
    if (total + 1 > repulsion_max_order)
        zarku_exception_module::stop_with_error("cphfb2egrad: repulsion order " +
                                                std::to_string(total + 1) + " above " +
                                                std::to_string(repulsion_max_order));
    // All 24 shifted integrals of one primitive quadruple share its recursion.
    std::array<double, 12> D{}; // D[4 c + t]
    // Working copy of the powers: one entry is shifted at a time and put back before the next, so
    // each integral differs from the undifferentiated one in a single power.
    Powers12 p = own;
    hessian_detail::for_each_primitive_quadruple(
        f, total + 1, [&](Repulsion_quadruple& prim, const std::array<double, 4>& e, double cf) {
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t t = 0; t < 4; ++t) {
                    const std::size_t k = 3 * t + c;
                    const int l = own[k];
                    p[k] = l + 1;
                    // The derivative of x^l exp(-e x^2) with respect to its centre is 2 e x^(l+1)
                    // - l x^(l-1), both times the exponential. For l = 1 that is 2 e times the l =
                    // 2 integral minus the l = 0 one. The exponent varies by primitive, so the
                    // factor must go in here and not after contraction.
                    D[4 * c + t] += 2.0 * e[t] * cf * prim(p);
                    // An s-type power has no lowered term, and the guard keeps a power of -1 out
                    // of the recursion.
                    if (l > 0) {
                        p[k] = l - 1;
                        D[4 * c + t] -= l * cf * prim(p);
                    }
                    p[k] = l;
                }
        });
    g = D;
    hessian_detail::merge_by_atom(g, at);
}

void hessian_detail::merge_by_atom(std::array<double, 12>& g, std::array<int, 4>& at) {
    // Going from the last function down lets a chain of shared atoms collapse fully. With atoms
    // {2, 5, 2, 2}, slot 3 goes into slot 2, then slot 2 with that sum into slot 0, leaving {2, 5,
    // 0, 0}. Going upwards, slot 2 would be emptied before slot 3 was handled.
    for (int t = 3; t >= 1; --t)
        for (int e = t - 1; e >= 0; --e)
            if (at[static_cast<std::size_t>(t)] > 0 &&
                at[static_cast<std::size_t>(e)] == at[static_cast<std::size_t>(t)]) {
                for (std::size_t c = 0; c < 3; ++c)
                    g[4 * c + static_cast<std::size_t>(e)] +=
                        g[4 * c + static_cast<std::size_t>(t)];
                // The folded slot keeps its old numbers in g; only the zero atom tells readers not
                // to count them again.
                at[static_cast<std::size_t>(t)] = 0;
                break;
            }
}

namespace {

// What the four-centre terms of every quartet read: the spaces and orbitals, the densities
// (total P_T and same-spin X), and per spin and coordinate the occupied overlap derivatives
// carried back to the basis, T(r, s) = sum_ij s_ij C(r, j) C(s, i).
struct Four_centre {
    // Declared before sp because members are initialised in declaration order and sp is built from
    // s.
    Cphf_spaces s;
    std::array<Spin, 2> sp;
    // A view of the record's own matrix, so whatever is added through it lands in the record
    // directly, even by way of a const Four_centre.
    kestro::View2<double> B;
    int ncoord = 0;
    std::vector<double> PT;
    std::array<std::vector<double>, 2> X;
    std::array<std::vector<double>, 2> T; // n x n per coordinate
    std::array<std::vector<double>, 2> M; // n x n per coordinate, see add_class
    // Scratch for one index order, stored as 2 x + spin. It belongs to the object, so two
    // add_class calls must not run on the same object at once.
    std::vector<double> a_pq, a_ps;

    // Element (r, c) of the x-th column-major n x n block; r and c count from 1, x from 0.
    double at(const std::vector<double>& m, int r, int c, int x = 0) const {
        const auto n = static_cast<std::size_t>(s.n);
        return m[n * n * static_cast<std::size_t>(x) + static_cast<std::size_t>(r - 1) +
                 n * static_cast<std::size_t>(c - 1)];
    }

    // Checks the matrix and densities, then prepares everything that does not depend on the
    // quartet. The T matrices cost about ncoord n^2 nocc^2 operations per spin, so build one
    // object and feed it many classes.
    explicit Four_centre(std::string_view who)
        : s(cphf_spaces()), sp(hessian_detail::spins(s, who)) {
        auto& q = calc::zarku_qm_struct;
        ncoord = 3 * mol::natom;
        B = hessian_detail::checked_matrix(q.cphfb, s.d, ncoord, who, "the CPHF right-hand sides");
        const auto nn = static_cast<std::size_t>(s.n) * s.n;
        const bool unrst = zarku_method_module::zarku_method.unrst;
        if (q.dense.size() != static_cast<std::int64_t>(nn) ||
            (unrst && q.denseb.size() != static_cast<std::int64_t>(nn)))
            zarku_exception_module::stop_with_error(std::string(who) +
                                                    ": the SCF densities are not there");
        PT.assign(q.dense.begin(), q.dense.end());
        // For an unrestricted run dense is the alpha density, and it must be copied here before
        // the beta part is added to PT below.
        X[0] = PT;
        if (unrst) {
            X[1].assign(q.denseb.begin(), q.denseb.end());
            for (std::size_t k = 0; k < nn; ++k)
                PT[k] += X[1][k];
        } else {
            // In the restricted case dense is already the total density, so each spin takes half:
            // an element of 2 gives 1 for alpha and 1 for beta.
            for (double& x : X[0])
                x *= 0.5;
            X[1] = X[0];
        }
        const std::vector<double> dS = hessian_detail::overlap_derivatives();
        for (std::size_t spin = 0; spin < 2; ++spin) {
            const Spin& o = sp[spin];
            const std::vector<double> sij =
                hessian_detail::occupied_overlap_derivatives(o, dS, ncoord);
            T[spin].assign(nn * static_cast<std::size_t>(ncoord), 0.0);
            const auto no = static_cast<std::size_t>(o.nocc);
            for (int x = 0; x < ncoord; ++x)
                for (int c = 1; c <= s.n; ++c)
                    for (int r = 1; r <= s.n; ++r) {
                        double sum = 0.0;
                        for (int j = 1; j <= o.nocc; ++j)
                            for (int i = 1; i <= o.nocc; ++i)
                                sum += sij[no * no * static_cast<std::size_t>(x) +
                                           static_cast<std::size_t>(i - 1) +
                                           no * static_cast<std::size_t>(j - 1)] *
                                       o.c(r, j) * o.c(c, i);
                        T[spin][nn * static_cast<std::size_t>(x) + static_cast<std::size_t>(r - 1) +
                                static_cast<std::size_t>(s.n) * (c - 1)] = sum;
                    }
        }
        for (auto& m : M)
            m.assign(nn * static_cast<std::size_t>(ncoord), 0.0);
        a_pq.resize(2 * static_cast<std::size_t>(ncoord));
        a_ps.resize(a_pq.size());
    }

    // One class from the reference integrals.
    void add(int I, int J, int K, int L) {
        if (s.d == 0)
            return;
        const std::array<Function, 4> f = {basis_function(I), basis_function(J), basis_function(K),
                                           basis_function(L)};
        const double v = hessian_detail::contracted_repulsion(f[0], f[1], f[2], f[3]);
        std::array<double, 12> g{};
        std::array<int, 4> atoms{};
        // With all four functions on one atom the integral does not change as that atom moves, so
        // its derivatives are skipped. The integral itself is still needed, because the
        // overlap-derivative terms multiply it by T for every coordinate.
        const bool one_atom =
            f[0].atom == f[1].atom && f[1].atom == f[2].atom && f[2].atom == f[3].atom;
        if (!one_atom)
            cphfb2egrad(I, J, K, L, g, atoms);
        add_class(I, J, K, L, v, g, atoms, one_atom);
    }

    // The class's terms of every column in the basis: M_s^x(p, q) multiplies C(p, a) C(q, i).
    // g and atoms as cphfb2egrad leaves them.
    void add_class(int I, int J, int K, int L, double v, const std::array<double, 12>& g,
                   const std::array<int, 4>& atoms, bool one_atom) {
        const auto nc = static_cast<std::size_t>(ncoord);
        const auto n = static_cast<std::size_t>(s.n);
        const std::size_t nn = n * n;
        // Each order (p, q, r, t) stands for the integral (pq|rt). Its Coulomb part goes to M(p,
        // q) with the density of (r, t), its exchange part to M(p, t) with the same-spin density
        // of (r, q). For order (1, 2, 3, 4), M(1, 2) takes PT(3, 4) and M(1, 4) takes X(3, 2).
        for (const auto& o : quartet_orders(I, J, K, L)) {
            if (o[0] == 0)
                continue;
            const int p = o[0], q = o[1], r = o[2], t = o[3];
            // Column x of spin sigma gets a_pq x_pq + a_ps x_ps.
            for (std::size_t spin = 0; spin < 2; ++spin)
                for (std::size_t x = 0; x < nc; ++x) {
                    // Plain assignment restarts the scratch for this order; the derivative terms
                    // are added afterwards. T enters with the opposite sign to the densities, and
                    // the Coulomb part sums both spins where the exchange part keeps to one.
                    a_pq[2 * x + spin] = -v * (at(T[0], r, t, static_cast<int>(x)) +
                                               at(T[1], r, t, static_cast<int>(x)));
                    a_ps[2 * x + spin] = v * at(T[spin], r, q, static_cast<int>(x));
                }
            if (!one_atom)
                for (std::size_t u = 0; u < 4; ++u) {
                    if (atoms[u] == 0)
                        continue;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double gv = g[4 * c + u];
                        // Zero-based coordinate: atom 2 in direction c = 1 gives 3 * 1 + 1 = 4.
                        const std::size_t x = 3 * static_cast<std::size_t>(atoms[u] - 1) + c;
                        for (std::size_t spin = 0; spin < 2; ++spin) {
                            a_pq[2 * x + spin] += gv * at(PT, r, t);
                            a_ps[2 * x + spin] -= gv * at(X[spin], r, q);
                        }
                    }
                }
            // Offsets of (p, q) and (p, t) inside one block. The two coincide when q = t, which is
            // harmless since both updates add.
            const std::size_t at_pq = static_cast<std::size_t>(p - 1) + n * (q - 1);
            const std::size_t at_ps = static_cast<std::size_t>(p - 1) + n * (t - 1);
            for (std::size_t spin = 0; spin < 2; ++spin) {
                double* Ms = M[spin].data();
                for (std::size_t x = 0; x < nc; ++x) {
                    Ms[nn * x + at_pq] += a_pq[2 * x + spin];
                    Ms[nn * x + at_ps] += a_ps[2 * x + spin];
                }
            }
        }
    }

    // Adds C_virt^T M_s^x C_occ into the columns and clears M.
    void finish() {
        const auto n = static_cast<std::size_t>(s.n);
        const std::size_t nn = n * n;
        for (std::size_t spin = 0; spin < 2; ++spin) {
            const Spin& o = sp[spin];
            const auto no = static_cast<std::size_t>(o.nocc);
            // The occupied index is transformed first: half(p, i) = sum_q M(p, q) C(q, i). Two
            // steps cost n^2 nocc + n nocc nvirt per coordinate instead of a product of all four
            // ranges.
            std::vector<double> half(n * no);
            for (int x = 0; x < ncoord; ++x) {
                const double* Mx = M[spin].data() + nn * static_cast<std::size_t>(x);
                std::fill(half.begin(), half.end(), 0.0);
                for (std::size_t i = 0; i < no; ++i)
                    for (std::size_t q = 0; q < n; ++q) {
                        const double cqi = o.C[q + n * i];
                        for (std::size_t p = 0; p < n; ++p)
                            half[p + n * i] += Mx[p + n * q] * cqi;
                    }
                // Rows of this spin start after its offset and run with i fastest inside a, the
                // same order add_pairs uses; the two must stay in step.
                double* col = &B(1, x + 1) + o.offset;
                std::size_t k = 0;
                for (std::size_t a = no; a < n; ++a)
                    for (std::size_t i = 0; i < no; ++i) {
                        double sum = 0.0;
                        for (std::size_t p = 0; p < n; ++p)
                            sum += o.C[p + n * a] * half[p + n * i];
                        col[k++] += sum;
                    }
            }
            // Without clearing, classes added after this call would bring the earlier ones into
            // the columns a second time.
            std::fill(M[spin].begin(), M[spin].end(), 0.0);
        }
    }
};

// Over the pairs (a, i) of a spin: column col += weight(a, i) at row (ai).
template <class Weight>
void add_pairs(const kestro::View2<double>& B, const Spin& o, int col, Weight&& weight) {
    // Orbitals a and i are passed to weight counting from 1, so it must subtract 1 when it indexes
    // the energies directly.
    double* out = &B(1, col) + o.offset;
    std::size_t k = 0;
    for (int a = o.nocc + 1; a <= o.n; ++a)
        for (int i = 1; i <= o.nocc; ++i)
            out[k++] += weight(a, i);
}

// Adds the derivatives of the kinetic and overlap matrices, T - e_i S, for pairs of functions on
// different atoms.
void overlap_kinetic_terms(const Four_centre& fc) {
    const int n = fc.s.n;
    for (int fi = 1; fi <= n; ++fi) {
        const Function I = basis_function(fi);
        // Overlap and kinetic integrals depend only on the distance vector between the centres, so
        // a pair on one atom contributes nothing. Starting past that atom's last function relies
        // on the basis being grouped by atom in ascending order, and visits each remaining pair
        // once.
        for (int fj = bas::zarku_basis.last_basis[static_cast<std::size_t>(I.atom - 1)] + 1;
             fj <= n; ++fj) {
            const Function J = basis_function(fj);
            hessian_detail::check_power_table("formcphfb", I, J, fi, fj);
            for (int c = 0; c < 3; ++c) {
                double SI, TI, SJ, TJ;
                hessian_detail::one_electron_derivative(I, J, true, c, SI, TI);
                hessian_detail::one_electron_derivative(I, J, false, c, SJ, TJ);
                const int cI = 3 * (I.atom - 1) + c + 1, cJ = 3 * (J.atom - 1) + c + 1;
                for (const Spin& o : fc.sp) {
                    // Since a pair is visited once and fi differs from fj, both (fi, fj) and (fj,
                    // fi) are added here.
                    auto f = [&](int a, int i) {
                        return o.c(fi, i) * o.c(fj, a) + o.c(fj, i) * o.c(fi, a);
                    };
                    add_pairs(fc.B, o, cI,
                              [&](int a, int i) { return (TI - SI * o.e[i - 1]) * f(a, i); });
                    add_pairs(fc.B, o, cJ,
                              [&](int a, int i) { return (TJ - SJ * o.e[i - 1]) * f(a, i); });
                }
            }
        }
    }
}

void attraction_terms(const Four_centre& fc) {
    const int n = fc.s.n, natom = mol::natom;
    const auto& charge = mol::zarku_molspec.nuccharge;
    for (int fi = 1; fi <= n; ++fi) {
        const Function I = basis_function(fi);
        for (int fj = fi; fj <= n; ++fj) {
            const Function J = basis_function(fj);
            hessian_detail::check_attraction_order(I, J, fi, fj);
            for (int Q = 1; Q <= natom; ++Q) {
                // When both functions sit on nucleus Q, all three centres move together and the
                // derivatives cancel.
                if (I.atom == Q && J.atom == Q)
                    continue;
                const auto q3 = static_cast<std::size_t>(3 * (Q - 1));
                const Point3 C = {mol::xyz[q3], mol::xyz[q3 + 1], mol::xyz[q3 + 2]};
                const double Z = charge[static_cast<std::size_t>(Q - 1)];
                const hessian_detail::Attraction_derivatives d =
                    hessian_detail::attraction_derivative(I, J, C, Z);
                const auto &DI = d.on_i, &DJ = d.on_j, &DQ = d.on_nucleus;
                for (const Spin& o : fc.sp) {
                    auto f = [&](int a, int i) {
                        // Pairs run over fi <= fj, so an off-diagonal pair needs its mirror term,
                        // while for fi = fj that term would count the diagonal twice.
                        double x = o.c(fj, i) * o.c(fi, a);
                        if (fj != fi)
                            x += o.c(fj, a) * o.c(fi, i);
                        return x;
                    };
                    for (std::size_t c = 0; c < 3; ++c) {
                        const int ci = static_cast<int>(c) + 1;
                        add_pairs(fc.B, o, 3 * (I.atom - 1) + ci,
                                  [&](int a, int i) { return DI[c] * f(a, i); });
                        add_pairs(fc.B, o, 3 * (J.atom - 1) + ci,
                                  [&](int a, int i) { return DJ[c] * f(a, i); });
                        add_pairs(fc.B, o, 3 * (Q - 1) + ci,
                                  [&](int a, int i) { return DQ[c] * f(a, i); });
                    }
                }
            }
        }
    }
}

} // namespace

// Adds the four-centre terms of a single class to the record's columns. The rows are left
// undivided by the orbital energy differences, and all the shared matrices are rebuilt on every
// call.
void cphfb4cnt(int I, int J, int K, int L) {
    hessian_detail::check_functions("cphfb4cnt", {I, J, K, L});
    Four_centre fc("cphfb4cnt");
    fc.add(I, J, K, L);
    if (fc.s.d > 0)
        fc.finish();
}

// Builds the complete right-hand sides. Every term is added to what the matrix already holds, and
// the closing division covers those earlier contents as well.
void formcphfb() {
    Four_centre fc("formcphfb");
    if (fc.s.d == 0)
        return;
    // Done before any term is added, so a near-zero energy difference stops the run before the
    // work starts and before it can be divided by.
    hessian_detail::check_orbital_gaps(fc.s, fc.sp, "formcphfb");
    overlap_kinetic_terms(fc);
    attraction_terms(fc);
    for_each_eri_class(true, [&](const Eri_class& c) {
        const bool one_atom =
            c.atom[0] == c.atom[1] && c.atom[1] == c.atom[2] && c.atom[2] == c.atom[3];
        // The class is const and merging changes its arguments, so copies are folded. Merging
        // spares add_class a separate pass for each function that shares an atom.
        std::array<double, 12> g = c.g;
        std::array<int, 4> atoms = c.atom;
        if (!one_atom)
            hessian_detail::merge_by_atom(g, atoms);
        fc.add_class(c.i, c.j, c.k, c.l, c.v, g, atoms, one_atom);
    });
    fc.finish();
    // Must come last: it divides whole rows by e_i - e_a, so the one-electron and four-centre
    // terms all have to be in place.
    hessian_detail::scale_pair_rows(fc.s, fc.sp, fc.B);
}

} // namespace zarku
