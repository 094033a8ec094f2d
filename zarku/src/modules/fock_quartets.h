// The quartet walks shared by the integral-direct operator builds (closed and open shell) and
// the integral gradient: the screened shell quartets of one first shell, and the canonical
// function quartets of one shell quartet with their integrals formed by the horizontal
// recurrence. What a build does with each integral is its own functor, so every build runs the
// same inlined loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "zarku/src/modules/basis.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku {

// The density factor dnmax of (II JJ|KK LL) when the quartet passes the Schwarz and density
// tests at `cutoff`, else nothing.
inline std::optional<double> screened_dnmax(int II, int JJ, int KK, int LL, double cutoff) {
    namespace cut = zarku_cutoff_module;
    const double S = cut::schwarz_product(II, JJ, KK, LL);
    if (!cut::schwarz_passes(S, cutoff))
        return std::nullopt;
    const double dnmax = cut::quartet_dnmax(II, JJ, KK, LL);
    if (!cut::quartet_passes(S, dnmax, cutoff))
        return std::nullopt;
    return dnmax;
}

// visit(JJ, KK, LL, dnmax) for the quartets (II JJ|KK LL), JJ >= II, KK >= II, LL >= KK, that
// pass the screens at `cutoff`.
template <class Visit> void for_each_screened_quartet(int II, double cutoff, Visit&& visit) {
    const int ns = zarku_basis_module::jshell;
    for (int JJ = II; JJ <= ns; ++JJ)
        for (int KK = II; KK <= ns; ++KK)
            for (int LL = KK; LL <= ns; ++LL)
                if (const auto dnmax = screened_dnmax(II, JJ, KK, LL, cutoff))
                    visit(JJ, KK, LL, *dnmax);
}

// visit(JJ, LL, dnmax) for the quartets (II JJ|KK LL) of one task, JJ >= II and LL >= KK (with
// KK >= II), that pass the screens at `cutoff`.
// A bra pair whose bound times the largest ket bound of the row fails the Schwarz test skips
// the row: no ket of it could pass.
template <class Visit> void for_each_task_quartet(int II, int KK, double cutoff, Visit&& visit) {
    namespace bas = zarku_basis_module;
    const int ns = bas::jshell;
    const auto y = [](int s, int t) {
        return bas::ycutoff[static_cast<std::size_t>(
            (s - 1) + static_cast<std::int64_t>(bas::nshell) * (t - 1))];
    };
    double ket_max = 0.0;
    for (int LL = KK; LL <= ns; ++LL)
        ket_max = std::max(ket_max, y(KK, LL));
    for (int JJ = II; JJ <= ns; ++JJ) {
        if (!zarku_cutoff_module::schwarz_passes(y(II, JJ) * ket_max, cutoff))
            continue;
        for (int LL = KK; LL <= ns; ++LL)
            if (const auto dnmax = screened_dnmax(II, JJ, KK, LL, cutoff))
                visit(JJ, LL, *dnmax);
    }
}

// First and last function of one momentum part of a shell.
struct Function_range {
    int first = 0;
    int last = 0;
};

// visit(i, j, k, l) for the function quartets of one part combination that are canonical:
// i <= j, k <= l, i <= k, and j <= l when i = k. `distinct` shells (II < JJ, II < KK,
// KK < LL) make every combination canonical with i < j, k < l, i < k.
template <class Visit>
void canonical_function_quartets(Function_range ri, Function_range rj, Function_range rk,
                                 Function_range rl, bool distinct, Visit&& visit) {
    if (distinct) {
        for (int i = ri.first; i <= ri.last; ++i)
            for (int j = rj.first; j <= rj.last; ++j)
                for (int k = rk.first; k <= rk.last; ++k)
                    for (int l = rl.first; l <= rl.last; ++l)
                        visit(i, j, k, l);
        return;
    }
    for (int i = ri.first; i <= ri.last; ++i)
        for (int j = i > rj.first ? i : rj.first; j <= rj.last; ++j)
            for (int k = i > rk.first ? i : rk.first; k <= rk.last; ++k)
                for (int l = k > rl.first ? k : rl.first; l <= rl.last; ++l)
                    if (i < k || j <= l)
                        visit(i, j, k, l);
}

// The integrals of the shell quartet (bra.s bra.t|ket.s ket.t) with density factor dnmax over
// the whole function blocks b of its shells, into w.integrals in quartet_integrals order;
// nullptr when no primitive quartet passes (every integral is zero) or with `nodirect`.
inline const double* quartet_block(const Eri_pair_list& pairs, Eri_quartet_work& w,
                                   const Eri_shell_pair& bra, const Eri_shell_pair& ket,
                                   double dnmax, double prim_cutoff, bool nodirect,
                                   Shell_block (&b)[4]) {
    if (contract_quartet(pairs, bra, ket, dnmax, prim_cutoff, true, false, w) == 0 || nodirect)
        return nullptr;
    b[0] = bra.block_s;
    b[1] = bra.block_t;
    b[2] = ket.block_s;
    b[3] = ket.block_t;
    w.integrals.resize(static_cast<std::size_t>(b[0].count * b[1].count * b[2].count * b[3].count));
    quartet_integrals(pairs, bra, ket, w, w.integrals.data());
    return w.integrals.data();
}

// The whole function block of a shell as a function range.
inline Function_range whole_block(const Shell_block& s) {
    return Function_range{s.first, s.first + s.count - 1};
}

// One shell quartet (bra.s bra.t|ket.s ket.t) with density factor dnmax: contracted into `w`,
// then, unless `nodirect`, add(i, j, k, l, Y) for every canonical integral Y = (ij|kl). The
// horizontal recurrence runs once over the whole quartet (quartet_integrals), each function
// pair's expansion formed once instead of once per function quartet.
template <class Add>
void for_each_canonical_integral(const Eri_pair_list& pairs, Eri_quartet_work& w,
                                 const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
                                 double prim_cutoff, bool nodirect, Add&& add) {
    Shell_block b[4];
    const double* Y = quartet_block(pairs, w, bra, ket, dnmax, prim_cutoff, nodirect, b);
    if (!Y)
        return;
    const int ni = b[0].count, nj = b[1].count, nk = b[2].count;
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    canonical_function_quartets(
        whole_block(b[0]), whole_block(b[1]), whole_block(b[2]), whole_block(b[3]), distinct,
        [&](int i, int j, int k, int l) {
            add(i, j, k, l,
                Y[(i - b[0].first) +
                  ni * ((j - b[1].first) + nj * ((k - b[2].first) + nk * (l - b[3].first)))]);
        });
}

} // namespace zarku
