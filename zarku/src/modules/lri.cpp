/*
 * Adds the potential of one Gaussian charge to a one-electron matrix, treating it as a
 * two-electron integral whose ket is a single s function. build_lri_pairs lists the shell pairs,
 * then add_lri screens them, has contract_pair sum the primitives into the caller's work space,
 * and turns the sums into function pairs by the horizontal recurrence. contract_pair and
 * pair_value also serve the gradient. Shells and functions count from 1 throughout. The pair list
 * describes one geometry, so it has to be built again after a centre moves.
 */
#include "zarku/src/modules/lri.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lib/ffmt.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/lri_internal.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_hrr.h"

namespace zarku {

namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;

// 2 pi^(5/2), the factor the recurrence leaves out, and pi.
constexpr double two_pi_52 = 34.986836655249725;
constexpr double pi = 3.141592653589793;

} // namespace

namespace lri_detail {

// The tables hold offsets from the shell's base: with base 5 and offsets 1 and 3 the part is
// functions 6 .. 8, both ends included.
Functions shell_part(int s, int l) {
    const auto& rec = bas::zarku_basis;
    const int base = rec.ksumtype[static_cast<std::size_t>(s - 1)];
    return {base + rec.qsbasis(s, l), base + rec.qfbasis(s, l)};
}

std::array<int, 3> powers(int f) {
    auto klmn = bas::zarku_basis.klmn_view();
    return {klmn(1, f), klmn(2, f), klmn(3, f)};
}

double cons(int f) {
    return bas::zarku_basis.cons[static_cast<std::size_t>(f - 1)];
}

// The result points into w.store and owns nothing, so it holds only until the next call with the
// same work space; callers use up one pair before contracting the next.
Pair_stores contract_pair(const Eri_pair_list& list, const Eri_shell_pair& p,
                          const Gaussian_charge& g, bool derivatives, Lri_work& w) {
    Pair_stores s;
    s.qs_s = p.qstart_s;
    s.qs_t = p.qstart_t;
    s.nparts_s = p.qfinal_s - p.qstart_s + 1;
    s.nparts_t = p.qfinal_t - p.qstart_t + 1;
    s.nslice = derivatives ? 3 : 1;
    // A derivative raises one function by one power, so the bra needs one more level: a d-d pair
    // has lb 4, or 5 with derivatives. The zero units digit of the code is the s ket.
    const int lb = p.qfinal_s + p.qfinal_t + (derivatives ? 1 : 0);
    const int code = 10 * lb;
    s.ne = prm::sumindex(lb);
    const int ncombo = s.nparts_s * s.nparts_t;
    const std::size_t nstore = static_cast<std::size_t>(s.ne) * ncombo * s.nslice;
    if (w.store.size() < nstore)
        w.store.resize(nstore);
    const std::size_t nvrr = vrr_work_size(code);
    if (w.vrr.size() < nvrr)
        w.vrr.resize(nvrr);
    // The buffer only grows and keeps the sums of the pair before, so the part used now is cleared
    // before anything is added.
    std::fill_n(w.store.begin(), nstore, 0.0);
    double* base = w.store.data();
    s.base = base;
    const Vrr_work vw = vrr_extents(code, w.vrr.data());

    Eri_pair_side ket;
    ket.zeta = g.zeta;
    for (int k = 0; k < 3; ++k)
        ket.P[k] = g.C[static_cast<std::size_t>(k)];
    ket.half = 0.5 / g.zeta;
    // The ket's share of the prefactor, with the normalisation of the charge, is the same for all
    // bra primitives and is formed once.
    const double weight = two_pi_52 * (g.Q * std::pow(g.zeta / pi, 1.5) / g.zeta);

    for (int ib = 0; ib < p.count; ++ib) {
        const std::size_t pb = static_cast<std::size_t>(p.first + ib);
        Eri_pair_side bra;
        bra.zeta = list.zeta[pb];
        for (int k = 0; k < 3; ++k) {
            bra.P[k] = list.centre[3 * pb + static_cast<std::size_t>(k)];
            // The offset is taken from A, so the recurrence builds all momentum on A; the
            // horizontal step later moves part of it to B.
            bra.d[k] = bra.P[k] - p.A[static_cast<std::size_t>(k)];
        }
        bra.half = 0.5 / bra.zeta;
        side_classes(bra, ket, code, vw);
        const double* v = vw.w;
        const double two_a = 2.0 * list.alpha[pb], two_b = 2.0 * list.beta[pb];
        for (int cJ = 0; cJ < s.nparts_t; ++cJ)
            for (int cI = 0; cI < s.nparts_s; ++cI) {
                // The coefficients keep four slots per primitive pair with a fixed stride of 2,
                // while the store is packed by nparts_s. With one part on s and two on t, cJ = 1
                // reads slot 2 but writes block 1.
                const double X = list.coef[4 * pb + static_cast<std::size_t>(cI + 2 * cJ)] * weight;
                double* out = base + static_cast<std::size_t>(s.ne) * (cI + s.nparts_s * cJ);
                for (int e = 0; e < s.ne; ++e)
                    out[e] += X * v[e];
                if (derivatives) {
                    const std::size_t slice = static_cast<std::size_t>(s.ne) * ncombo;
                    // The exponents differ from primitive to primitive, so the factors 2 alpha and
                    // 2 beta have to go in here; they cannot be recovered from the contracted sum.
                    const double xa = X * two_a, xb = X * two_b;
                    for (int e = 0; e < s.ne; ++e) {
                        out[slice + e] += xa * v[e];
                        out[2 * slice + e] += xb * v[e];
                    }
                }
            }
    }
    return s;
}

// Uses (a, b+1| = (a+1, b| + (A - B)(a, b| repeatedly, which leaves a weighted sum over classes on
// A alone. The indices in h count from 1, hence the shift. S must reach the summed momentum of ti
// and tj.
double pair_value(const double* A, const double* B, const std::array<int, 3>& ti,
                  const std::array<int, 3>& tj, const double* S) {
    Hrr_pair h;
    hrr_pair(A, B, ti, tj, true, h);
    double y = 0.0;
    for (int k = 0; k < h.n; ++k)
        y += h.coef[k] * S[h.idx[k] - 1];
    return y;
}

} // namespace lri_detail

// Starting JJ at II lists each pair once, which add_lri relies on to fill one triangle and the
// gradient on for its factor of 2.
void build_lri_pairs(Lri_pairs& pairs) {
    pairs.list = Eri_pair_list{};
    const int ns = bas::jshell;
    pairs.list.nshell = bas::nshell;
    pairs.list.lookup.assign(static_cast<std::size_t>(bas::nshell) * bas::nshell, -1);
    for (int II = 1; II <= ns; ++II)
        for (int JJ = II; JJ <= ns; ++JJ)
            append_eri_shell_pair(pairs.list, II, JJ);
}

// The absolute value lets a negative charge pass through the square root taken by the callers. For
// zeta = 1 and Q = -1 it gives pi sqrt(2), about 4.443. zeta must be positive.
double lri_self_bound(double zeta, double Q) {
    return std::abs(two_pi_52 / (zeta * zeta * std::sqrt(2.0 * zeta)) * Q *
                    std::pow(zeta / pi, 1.5));
}

void add_lri(const Lri_pairs& pairs, const Gaussian_charge& g, double threshold,
             kestro::View2<double> o, Lri_work& w) {
    using namespace lri_detail;
    const double root_s0 = std::sqrt(lri_self_bound(g.zeta, g.Q));
    Hrr_pair ket;
    // Both ket centres are C and both momenta zero, so this expansion does not depend on the shell
    // pair and is made once.
    hrr_pair(g.C.data(), g.C.data(), {0, 0, 0}, {0, 0, 0}, true, ket);
    for (const Eri_shell_pair& p : pairs.list.pairs) {
        // Written as a negated comparison so that a product equal to the threshold, or a NaN, is
        // skipped too.
        if (!(root_s0 * p.bound > threshold))
            continue;
        const Pair_stores st = contract_pair(pairs.list, p, g, false, w);
        for (int lJ = p.qstart_t; lJ <= p.qfinal_t; ++lJ)
            for (int lI = p.qstart_s; lI <= p.qfinal_s; ++lI) {
                const int code = ijkl_type_code(lI, lJ, 0, 0);
                const Hrr_store S{st.at(lI, lJ, 0), st.ne};
                const Functions fi = shell_part(p.s, lI), fj = shell_part(p.t, lJ);
                for (int i = fi.first; i <= fi.last; ++i) {
                    const auto ti = powers(i);
                    for (int j = fj.first; j <= fj.last; ++j) {
                        Hrr_pair bra;
                        hrr_pair(p.A.data(), p.B.data(), ti, powers(j), code == 999, bra);
                        double y = 0.0;
                        // The ket factors are 1 because contract_pair has already put the charge's
                        // normalisation into the store.
                        hrr_value(code, bra, ket, {cons(i), cons(j), 1.0, 1.0}, S, y);
                        o(j, i) += y;
                    }
                }
            }
    }
}

namespace zarku_lri_module {

void compute_lri(const double* C, double zeta, double Q) {
    const Gaussian_charge g = gaussian_charge(C, zeta, Q);
    Lri_pairs pairs;
    build_lri_pairs(pairs);
    Lri_work w;
    add_lri(pairs, g, zarku_method_module::zarku_method.attractioncutoff,
            zarku_calculated_module::zarku_qm_struct.o.view(), w);
}

void compute_c0c0(const double*, double zeta, double Q, double& s0) {
    s0 = lri_self_bound(zeta, Q);
}

void calcangrenorm(int n, std::span<double> renorm) {
    namespace f = kestro::ffmt;
    double table[8];
    table[0] = 1.0;
    double odd = 1.0;
    // Multiplying by 1, 3, 5, ... gives 1, 1, 3, 15, 105 and so on; eight entries cover a total
    // momentum up to 7.
    for (int k = 1; k < 8; ++k) {
        table[k] = table[k - 1] * odd;
        odd += 2.0;
    }
    std::fputs(f::format("(' (2k-1)!! for k = 0 .. 7:')", {}).c_str(), stdout);
    std::fputc('\n', stdout);
    for (int k = 0; k < 8; ++k) {
        std::fputs(f::format("(i4,f12.1)", {k, table[k]}).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    // The smallest of the three keeps both the basis tables and renorm within bounds when n is too
    // large.
    const int count = std::min({n, bas::nbasis, static_cast<int>(renorm.size())});
    for (int i = 1; i <= count; ++i) {
        const auto l = lri_detail::powers(i);
        const int L = l[0] + l[1] + l[2];
        // For powers (1,1,0) this is sqrt(3 / (1·1·1)) = 1.732, for (2,0,0) it is sqrt(3 / 3) = 1.
        renorm[static_cast<std::size_t>(i - 1)] =
            std::sqrt(table[L] / (table[l[0]] * table[l[1]] * table[l[2]]));
        std::fputs(
            f::format("(' function',i6,':',3i3,'  n =',i6)", {i, l[0], l[1], l[2], n}).c_str(),
            stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

} // namespace zarku_lri_module

} // namespace zarku
