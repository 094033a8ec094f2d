// The one-electron explicit Hessian terms: overlap and kinetic integrals weighted with the
// energy-weighted and the total density, and the attraction of every function pair to every QM
// nucleus with all three centres moving.
#include <algorithm>
#include <array>
#include <string>

#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/scratch.h"

namespace zarku {
namespace {

using hessian_detail::add_lower;
using hessian_detail::basis_function;
using hessian_detail::Function;
using Powers = std::array<int, 3>;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
namespace ov = zarku_overlap_module;

// Entries of the (a + b) power table gpt fills.
constexpr int power_table = 200;

// l is a copy, so the caller's powers stay as they are. Nothing here stops a power from going
// below zero; the callers test it before they lower it.
Powers shifted(Powers l, int direction, int by) {
    l[static_cast<std::size_t>(direction)] += by;
    return l;
}

Powers shifted(Powers l, int d1, int by1, int d2, int by2) {
    return shifted(shifted(l, d1, by1), d2, by2);
}

// The total density D(J, I).
double total_density(int J, int I) {
    // For a closed shell dense already holds the whole density. In an unrestricted run it is one
    // spin part, and denseb has to be added.
    const auto& q = calc::zarku_qm_struct;
    double d = q.dense(J, I);
    if (zarku_method_module::zarku_method.unrst)
        d += q.denseb(J, I);
    return d;
}

// Sums of sign x coefficient(a, b) x c x overlap and x kinetic integral over the primitive
// pairs of (I, J) with the powers lI, lJ.
struct One_electron_pair {
    // References, not copies: both functions must outlive the pair, as the loop locals of
    // hess1elec do.
    const Function& I;
    const Function& J;
    // batch adds to S and T and nothing resets them, so every Hessian element needs a freshly
    // built pair; reusing one would carry the previous derivative into the next.
    double S = 0.0;
    double T = 0.0;

    template <class Coefficient>
    void batch(const Powers& lI, const Powers& lJ, double sign, Coefficient&& coefficient) {
        const Point3 &A = I.centre, &B = J.centre;
        // The last 2 leaves room for the kinetic operator, which raises a power by up to two. For
        // a d and a p function with the d raised twice, t = 4 + 1 + 2 = 7.
        const int t = lI[0] + lI[1] + lI[2] + lJ[0] + lJ[1] + lJ[2] + 2;
        double powers[power_table];
        for (int p = 0; p < I.nprim; ++p)
            for (int q = 0; q < J.nprim; ++q) {
                const double a = I.exps[p], b = J.exps[q];
                const double c = sign * coefficient(a, b) * I.coefs[p] * J.coefs[q];
                double P[3];
                // P and the power table depend on both exponents and both centres, so they are
                // refilled for each primitive pair before the two integrals read them.
                ov::gpt(b, a, B[0], B[1], B[2], A[0], A[1], A[2], P[0], P[1], P[2], t, powers);
                S += c * ov::overlap(b, a, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2], B[0], B[1],
                                     B[2], A[0], A[1], A[2], P[0], P[1], P[2], powers);
                T += c * zarku_oei_module::ekinetic(b, a, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2],
                                                    B[0], B[1], B[2], A[0], A[1], A[2], P[0], P[1],
                                                    P[2], powers);
            }
    }
};

// The second derivative of the pair along directions x, y (0..2) of the centre of one of its
// functions: the batches that change the powers of I (on_I) or of J.
void one_centre(One_electron_pair& pair, bool on_I, int x, int y) {
    // With [l] for x^l exp(-e x^2) about a centre, the derivative along that centre is 2e [l+1] -
    // l [l-1]. The batches below are this rule applied twice to one function, while the other
    // keeps its powers.
    const Powers& own = on_I ? pair.I.powers : pair.J.powers;
    // run puts the changed powers on the chosen side and passes on that side's exponent, so the
    // formulas below are written once for both functions.
    auto run = [&](const Powers& changed, double sign, auto&& coefficient) {
        auto e = [&](double a, double b) { return coefficient(on_I ? a : b); };
        if (on_I)
            pair.batch(changed, pair.J.powers, sign, e);
        else
            pair.batch(pair.I.powers, changed, sign, e);
    };
    const int lx = own[static_cast<std::size_t>(x)], ly = own[static_cast<std::size_t>(y)];
    // The same direction twice gives 4e^2 [l+2] - 2e(2l+1) [l] + l(l-1) [l-2]. For l = 2 the
    // factors are 4e^2, -10e and 2; for l = 0 or 1 the last one is zero, and skipping it keeps
    // negative powers out of the integrals.
    if (x == y) {
        run(shifted(own, x, 2), 1.0, [](double e) { return 4.0 * e * e; });
        run(own, -1.0, [&](double e) { return 2.0 * e * (2 * lx + 1); });
        if (lx >= 2)
            run(shifted(own, x, -2), 1.0, [&](double) { return double(lx * (lx - 1)); });
        return;
    }
    // Two directions give the product of two first derivatives, (2e [lx+1] - lx [lx-1]) (2e [ly+1]
    // - ly [ly-1]). A term that lowers a power is run only if that power is at least 1.
    run(shifted(own, x, 1, y, 1), 1.0, [](double e) { return 4.0 * e * e; });
    if (lx >= 1)
        run(shifted(own, x, -1, y, 1), -1.0, [&](double e) { return 2.0 * e * lx; });
    if (ly >= 1)
        run(shifted(own, x, 1, y, -1), -1.0, [&](double e) { return 2.0 * e * ly; });
    if (lx >= 1 && ly >= 1)
        run(shifted(own, x, -1, y, -1), 1.0, [&](double) { return double(lx * ly); });
}

// The centre of I along x and that of J along y.
void two_centres(One_electron_pair& pair, int x, int y) {
    // The product of one first derivative on each function, hence 4ab in place of 4e^2. The powers
    // belong to different functions, so x == y needs no case of its own.
    const Powers &l = pair.I.powers, &m = pair.J.powers;
    const int lx = l[static_cast<std::size_t>(x)], my = m[static_cast<std::size_t>(y)];
    pair.batch(shifted(l, x, 1), shifted(m, y, 1), 1.0,
               [](double a, double b) { return 4.0 * a * b; });
    if (my >= 1)
        pair.batch(shifted(l, x, 1), shifted(m, y, -1), -1.0,
                   [&](double a, double) { return 2.0 * a * my; });
    if (lx >= 1)
        pair.batch(shifted(l, x, -1), shifted(m, y, 1), -1.0,
                   [&](double, double b) { return 2.0 * b * lx; });
    if (lx >= 1 && my >= 1)
        pair.batch(shifted(l, x, -1), shifted(m, y, -1), 1.0,
                   [&](double, double) { return double(lx * my); });
}

// Leaves W in wmat1. The response terms read a density derivative from the same matrix, so a call
// between filling that derivative and using it would destroy it.
void energy_weighted_density_into_scratch() {
    namespace bas = zarku_basis_module;
    namespace grad = zarku_cshell_gradient_module;
    auto& q = calc::zarku_qm_struct;
    auto& scratch = zarku_scratch_module::zarku_scratch;
    zarku_scratch_module::allocate_zarku_scratch(scratch, bas::nbasis);
    // The two spin calls below go into the same matrix, so it has to start from zero.
    std::fill(scratch.wmat1.begin(), scratch.wmat1.end(), 0.0);
    const auto& m = mol::zarku_molspec;
    if (zarku_method_module::zarku_method.unrst) {
        // Here nelec counts the orbitals of the first spin only, each with one electron and so
        // weight 1.0; the second call brings in the other spin.
        grad::energy_weighted_density(m.nelec, q.co.data(), q.E.data(), 1.0, scratch.wmat1.data());
        grad::energy_weighted_density(m.nelecb, q.cob.data(), q.Eb.data(), 1.0,
                                      scratch.wmat1.data());
    } else {
        // Here nelec counts all electrons: 10 of them fill 5 orbitals, each with weight 2.0.
        grad::energy_weighted_density(m.nelec / 2, q.co.data(), q.E.data(), 2.0,
                                      scratch.wmat1.data());
    }
}

} // namespace

// Adds the overlap and kinetic terms to the Hessian, lower triangle only. W must be built before
// the loops read it, and wmat1 is overwritten on the way.
void hess1elec() {
    namespace bas = zarku_basis_module;
    const auto h = hessian_detail::checked_hessian("hess1elec");
    energy_weighted_density_into_scratch();
    const auto W = zarku_scratch_module::zarku_scratch.wmat1_view();
    const int n = bas::nbasis;
    for (int fi = 1; fi <= n; ++fi) {
        const Function I = basis_function(fi);
        const int A = I.atom;
        // Starts after the last function of atom A, so B is always a later atom. Two functions on
        // one atom move together and their overlap and kinetic integrals do not change, so those
        // pairs contribute nothing.
        for (int fj = bas::zarku_basis.last_basis[static_cast<std::size_t>(A - 1)] + 1; fj <= n;
             ++fj) {
            const Function J = basis_function(fj);
            const int B = J.atom;
            // The largest t in batch is the two power sums plus 2 for the second derivative plus 2
            // for the kinetic operator. It has to stay below the table length, because batch
            // itself does not check it.
            if (hessian_detail::power_sum(I) + hessian_detail::power_sum(J) + 4 >= power_table)
                zarku_exception_module::stop_with_error(
                    "hess1elec: power table of " + std::to_string(power_table) +
                    " entries too short for functions " + std::to_string(fi) + " and " +
                    std::to_string(fj));
            const double D = total_density(fj, fi), Wij = W(fj, fi);
            // The factor 2 stands for the pair (J, I), which the loops never visit. The overlap
            // enters with a minus sign and the energy-weighted density, the kinetic integral with
            // the total density.
            auto add = [&](const One_electron_pair& s, int r, int c) {
                h(r, c) += 2.0 * (s.T * D - s.S * Wij);
            };
            // These integrals depend only on the difference of the two centres, so the A-A and B-B
            // blocks come out equal and the A-B block is their negative. This is a handy check
            // after a change to the batches.
            for (int x = 0; x < 3; ++x) {
                const int ax = 3 * (A - 1) + x + 1, bx = 3 * (B - 1) + x + 1;
                One_electron_pair aa{I, J}, bb{I, J};
                one_centre(aa, true, x, x);
                add(aa, ax, ax);
                one_centre(bb, false, x, x);
                add(bb, bx, bx);
                // y > x makes the row the larger index, which keeps both same-atom blocks in the
                // lower triangle.
                for (int y = x + 1; y < 3; ++y) {
                    One_electron_pair aay{I, J}, bby{I, J};
                    one_centre(aay, true, x, y);
                    one_centre(bby, false, x, y);
                    add(aay, 3 * (A - 1) + y + 1, ax);
                    add(bby, 3 * (B - 1) + y + 1, bx);
                }
                // All nine elements are needed here: with B after A, the whole block lies below
                // the diagonal.
                for (int y = 0; y < 3; ++y) {
                    One_electron_pair ab{I, J};
                    two_centres(ab, x, y);
                    add(ab, 3 * (B - 1) + y + 1, ax);
                }
            }
        }
    }
}

namespace {

// The primitive double sums of one pair and one nucleus: J's primitive inner, J first in every
// integral.
struct Attraction_pair {
    // References again, C included: the pair must not outlive the functions and the point it was
    // built from.
    const Function& I;
    const Function& J;
    const Point3& C;
    double Z;

    // Sum over the primitive pairs of c coefficient(alpha, beta) integral(alpha, beta).
    template <class Coefficient, class Integral>
    double sum(Coefficient&& coefficient, Integral&& integral) const {
        double s = 0.0;
        for (int p = 0; p < I.nprim; ++p)
            for (int q = 0; q < J.nprim; ++q) {
                const double al = I.exps[p], be = J.exps[q];
                s += J.coefs[q] * I.coefs[p] * coefficient(al, be) * integral(al, be);
            }
        return s;
    }
    // d holds the derivative orders along x, y and z of the nucleus; the derivatives of the
    // function centres come in through the shifted powers and the coefficient.
    template <class Coefficient>
    double field(const Powers& lJ, const Powers& lI, const std::array<int, 3>& d,
                 Coefficient&& coefficient) const {
        const Point3 &A = I.centre, &B = J.centre;
        return sum(coefficient, [&](double al, double be) {
            return electricfld(be, al, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2], d[0], d[1], d[2],
                               B[0], B[1], B[2], A[0], A[1], A[2], C[0], C[1], C[2], Z);
        });
    }
    // The undifferentiated attraction to the nucleus, for the terms in which only the function
    // centres move.
    template <class Coefficient>
    double potential(const Powers& lJ, const Powers& lI, Coefficient&& coefficient) const {
        const Point3 &A = I.centre, &B = J.centre;
        return sum(coefficient, [&](double al, double be) {
            return attraction(be, al, lJ[0], lJ[1], lJ[2], lI[0], lI[1], lI[2], B[0], B[1], B[2],
                              A[0], A[1], A[2], C[0], C[1], C[2], Z);
        });
    }
};

std::array<int, 3> unit(int i) {
    std::array<int, 3> d{};
    d[static_cast<std::size_t>(i)] = 1;
    return d;
}

} // namespace

// Adds, for each function pair and nucleus K, the blocks K-K, K-A, K-B, A-A, B-B and A-B. Two of
// the three centres may be the same atom; their blocks then add up in the same elements, which is
// what the doublings below take care of.
void hessnucattr() {
    namespace bas = zarku_basis_module;
    const auto h = hessian_detail::checked_hessian("hessnucattr");
    const int n = bas::nbasis, natom = mol::natom;
    const auto& charge = mol::zarku_molspec.nuccharge;
    for (int fi = 1; fi <= n; ++fi) {
        const Function I = basis_function(fi);
        const int A = I.atom;
        const Powers& l = I.powers;
        // Unlike in hess1elec, pairs on one atom count too, since the nucleus can still move
        // against them.
        for (int fj = fi; fj <= n; ++fj) {
            const Function J = basis_function(fj);
            const int B = J.atom;
            const Powers& m = J.powers;
            // Two derivatives raise the summed powers by at most 2, so one test per pair covers
            // every integral below.
            const int order = hessian_detail::power_sum(I) + hessian_detail::power_sum(J) + 2;
            if (order > attraction_max_order)
                zarku_exception_module::stop_with_error(
                    "attraction: order " + std::to_string(order) + " above " +
                    std::to_string(attraction_max_order) + " for functions " + std::to_string(fi) +
                    " and " + std::to_string(fj));
            // An off-diagonal pair also stands for its mirror image (J, I); the diagonal pair fi
            // == fj occurs once.
            const double D = total_density(fj, fi) * (fj != fi ? 2.0 : 1.0);
            for (int K = 1; K <= natom; ++K) {
                // With all three centres on one atom the integral does not change when the atom
                // moves, so its second derivatives add up to zero.
                if (A == K && B == K)
                    continue;
                const auto k3 = static_cast<std::size_t>(3 * (K - 1));
                const Point3 C = {mol::xyz[k3], mol::xyz[k3 + 1], mol::xyz[k3 + 2]};
                const Attraction_pair pair{I, J, C, charge[static_cast<std::size_t>(K - 1)]};
                auto one = [](double, double) { return 1.0; };
                // K may come before or after A and B, so the index pairs arrive in either order
                // and go through add_lower instead of straight into h.
                auto add = [&](int r, int s, double x) { add_lower(h, r, s, D * x); };
                auto ai = [&](int i) { return 3 * (A - 1) + i + 1; };
                auto bi = [&](int i) { return 3 * (B - 1) + i + 1; };
                auto ki = [&](int i) { return 3 * (K - 1) + i + 1; };
                // The nucleus moving.
                for (int i = 0; i < 3; ++i) {
                    for (int j = i; j < 3; ++j) {
                        // For i = j = 0 this gives d = (2, 0, 0), for i = 0 and j = 2 it gives (1,
                        // 0, 1).
                        std::array<int, 3> d = unit(i);
                        d[static_cast<std::size_t>(j)] += 1;
                        add(ki(j), ki(i), pair.field(m, l, d, one));
                    }
                    for (int k = 0; k < 3; ++k) {
                        const int lk = l[static_cast<std::size_t>(k)];
                        double x = pair.field(m, shifted(l, k, 1), unit(i),
                                              [](double al, double) { return 2.0 * al; });
                        if (lk > 0)
                            x -= pair.field(m, shifted(l, k, -1), unit(i),
                                            [&](double, double) { return double(lk); });
                        // If A is the moving nucleus, ki(i) and ai(i) are one coordinate, and its
                        // second derivative holds the mixed term twice, as KA and AK. For k != i
                        // no factor is needed, because the loops reach the element a second time
                        // with i and k exchanged.
                        if (k == i && A == K)
                            x *= 2.0;
                        add(ki(i), ai(k), x);
                    }
                    for (int k = 0; k < 3; ++k) {
                        const int mk = m[static_cast<std::size_t>(k)];
                        double x = pair.field(shifted(m, k, 1), l, unit(i),
                                              [](double, double be) { return 2.0 * be; });
                        if (mk > 0)
                            x -= pair.field(shifted(m, k, -1), l, unit(i),
                                            [&](double, double) { return double(mk); });
                        if (k == i && B == K)
                            x *= 2.0;
                        add(ki(i), bi(k), x);
                    }
                }
                // The function centres moving.
                for (int i = 0; i < 3; ++i) {
                    const int li = l[static_cast<std::size_t>(i)];
                    const int mi = m[static_cast<std::size_t>(i)];
                    double x = pair.potential(m, shifted(l, i, 2),
                                              [](double al, double) { return 4.0 * al * al; });
                    x -= pair.potential(m, l,
                                        [&](double al, double) { return 2.0 * al * (2 * li + 1); });
                    if (li > 1)
                        x += pair.potential(m, shifted(l, i, -2),
                                            [&](double, double) { return double(li * (li - 1)); });
                    add(ai(i), ai(i), x);
                    x = pair.potential(shifted(m, i, 2), l,
                                       [](double, double be) { return 4.0 * be * be; });
                    x -= pair.potential(m, l,
                                        [&](double, double be) { return 2.0 * be * (2 * mi + 1); });
                    if (mi > 1)
                        x += pair.potential(shifted(m, i, -2), l,
                                            [&](double, double) { return double(mi * (mi - 1)); });
                    add(bi(i), bi(i), x);
                    for (int j = i + 1; j < 3; ++j) {
                        const int lj = l[static_cast<std::size_t>(j)];
                        const int mj = m[static_cast<std::size_t>(j)];
                        x = pair.potential(m, shifted(l, i, 1, j, 1),
                                           [](double al, double) { return 4.0 * al * al; });
                        if (li > 0)
                            x -= pair.potential(m, shifted(l, i, -1, j, 1),
                                                [&](double al, double) { return 2.0 * al * li; });
                        if (lj > 0)
                            x -= pair.potential(m, shifted(l, i, 1, j, -1),
                                                [&](double al, double) { return 2.0 * al * lj; });
                        if (li > 0 && lj > 0)
                            x += pair.potential(m, shifted(l, i, -1, j, -1),
                                                [&](double, double) { return double(li * lj); });
                        add(ai(j), ai(i), x);
                        x = pair.potential(shifted(m, i, 1, j, 1), l,
                                           [](double, double be) { return 4.0 * be * be; });
                        if (mi > 0)
                            x -= pair.potential(shifted(m, i, -1, j, 1), l,
                                                [&](double, double be) { return 2.0 * be * mi; });
                        if (mj > 0)
                            x -= pair.potential(shifted(m, i, 1, j, -1), l,
                                                [&](double, double be) { return 2.0 * be * mj; });
                        if (mi > 0 && mj > 0)
                            x += pair.potential(shifted(m, i, -1, j, -1), l,
                                                [&](double, double) { return double(mi * mj); });
                        add(bi(j), bi(i), x);
                    }
                    // j runs over all three directions, because A_i with B_j and A_j with B_i are
                    // different derivatives.
                    for (int j = 0; j < 3; ++j) {
                        const int mj = m[static_cast<std::size_t>(j)];
                        x = pair.potential(shifted(m, j, 1), shifted(l, i, 1),
                                           [](double al, double be) { return 4.0 * al * be; });
                        if (mj > 0)
                            x -= pair.potential(shifted(m, j, -1), shifted(l, i, 1),
                                                [&](double al, double) { return 2.0 * al * mj; });
                        if (li > 0)
                            x -= pair.potential(shifted(m, j, 1), shifted(l, i, -1),
                                                [&](double, double be) { return 2.0 * be * li; });
                        if (li > 0 && mj > 0)
                            x += pair.potential(shifted(m, j, -1), shifted(l, i, -1),
                                                [&](double, double) { return double(li * mj); });
                        // On a shared atom the A_i B_i term stands for both orders of
                        // differentiation, as in the nucleus case above.
                        if (A == B && j == i)
                            x *= 2.0;
                        add(ai(i), bi(j), x);
                    }
                }
            }
        }
    }
}

} // namespace zarku
