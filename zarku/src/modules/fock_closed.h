// Two-electron part of the closed-shell Fock operator, integral-direct: every shell quartet
// that passes the Schwarz and density screens is contracted, its integrals formed by the
// horizontal recurrence and added at once to the operator as Coulomb minus c/2 exchange
// (c = hf_exchange_share), so that after the lower triangle is mirrored
//   O(mu, nu) += sum over lambda, sigma of D(lambda, sigma) [(mu nu|lambda sigma) - c/2 (mu
//   lambda|nu sigma)].
// Each distinct integral is formed once, as its canonical (ij|kl): i <= j, k <= l, i <= k and
// j <= l when i = k. Only the lower triangle of O is authoritative afterwards; some upper
// elements hold partial sums until the caller mirrors.
#pragma once

#include <algorithm>
#include <vector>

#include "lib/view.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/quartet_schedule.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku::zarku_cshell_eri_module {

// Adds the contributions of the canonical integral Y = (ij|kl) to O for density D.
inline void add_cshell_integral(int i, int j, int k, int l, double Y, double c,
                                const kestro::View2<const double>& D,
                                const kestro::View2<double>& O) {
    const double h = 0.5 * c;
    if (i < k) {
        if (i < j) {
            if (k < l) { // A; j = k or j = l meet on the diagonal with factor c
                O(j, i) += 2.0 * D(l, k) * Y;
                O(l, k) += 2.0 * D(j, i) * Y;
                O(k, i) -= h * D(l, j) * Y;
                O(l, i) -= h * D(k, j) * Y;
                O(j, k) -= h * D(l, i) * Y;
                O(k, j) -= h * D(l, i) * Y;
                O(j, l) -= h * D(k, i) * Y;
                O(l, j) -= h * D(k, i) * Y;
            } else if (j == k) { // D1: i < j = k = l
                O(j, i) += (1.0 - h) * D(j, j) * Y;
                O(j, j) += (2.0 - c) * D(j, i) * Y;
            } else { // D2: i < j, k = l != j
                O(j, i) += D(k, k) * Y;
                O(k, k) += 2.0 * D(j, i) * Y;
                O(k, i) -= h * D(k, j) * Y;
                O(k, j) -= h * D(k, i) * Y;
                O(j, k) -= h * D(k, i) * Y;
            }
        } else if (k == l) { // B: i = j, k = l
            O(i, i) += D(k, k) * Y;
            O(k, k) += D(i, i) * Y;
            O(k, i) -= h * D(k, i) * Y;
        } else { // C: i = j, k < l
            O(i, i) += 2.0 * D(l, k) * Y;
            O(l, k) += D(i, i) * Y;
            O(k, i) -= h * D(l, i) * Y;
            O(l, i) -= h * D(k, i) * Y;
        }
    } else if (i == j) {
        if (k == l) { // E: i = j = k = l
            O(i, i) += (1.0 - h) * D(i, i) * Y;
        } else { // F: i = j = k < l
            O(l, i) += (1.0 - h) * D(i, i) * Y;
            O(i, i) += (2.0 - c) * D(l, i) * Y;
        }
    } else if (j == l) { // G: i = k < j = l
        O(j, i) += (2.0 - h) * D(j, i) * Y;
        O(i, i) -= h * D(j, j) * Y;
        O(j, j) -= h * D(i, i) * Y;
    } else { // H: i = k < j < l
        O(j, i) += (2.0 - h) * D(l, i) * Y;
        O(l, i) += (2.0 - h) * D(j, i) * Y;
        O(i, i) -= c * D(l, j) * Y;
        O(l, j) -= h * D(i, i) * Y;
    }
}

// Adds the integrals Y[i + ni (j + nj (k + nk l))] (i, j, k, l counted from 0 in their ranges)
// of a shell quartet of distinct shells (every function quartet canonical with i < j, k < l,
// i < k) to O as add_cshell_integral would, each of the eight sums of the quartet gathered over
// the block first and added to O once.
// NI: the functions of the first shell when fixed at compile time (the innermost loop then
// unrolled), 0 for any count.
template <int NI>
void add_distinct_cshell_block_of(Function_range ri, Function_range rj, Function_range rk,
                                  Function_range rl, const double* Y, double c,
                                  const kestro::View2<const double>& D,
                                  const kestro::View2<double>& O) {
    constexpr int m = 10; // functions of the largest shell
    const int ni = NI > 0 ? NI : ri.last - ri.first + 1, nj = rj.last - rj.first + 1;
    const int nk = rk.last - rk.first + 1, nl = rl.last - rl.first + 1;
    // The density blocks the sums read, the bra function fastest: D(j, i), D(l, i), D(k, i).
    double dji[m * m], dli[m * m], dki[m * m];
    for (int j = 0; j < nj; ++j)
        for (int i = 0; i < ni; ++i)
            dji[i + ni * j] = D(rj.first + j, ri.first + i);
    for (int l = 0; l < nl; ++l)
        for (int i = 0; i < ni; ++i)
            dli[i + ni * l] = D(rl.first + l, ri.first + i);
    for (int k = 0; k < nk; ++k)
        for (int i = 0; i < ni; ++i)
            dki[i + ni * k] = D(rk.first + k, ri.first + i);
    // Sums over the block: Coulomb (ij) and (kl), exchange (ik), (il), (jk) and (jl).
    double jij[m * m], jkl[m * m], kik[m * m], kil[m * m], kjk[m * m], kjl[m * m];
    std::fill_n(jij, ni * nj, 0.0);
    std::fill_n(jkl, nk * nl, 0.0);
    std::fill_n(kik, ni * nk, 0.0);
    std::fill_n(kil, ni * nl, 0.0);
    std::fill_n(kjk, nj * nk, 0.0);
    std::fill_n(kjl, nj * nl, 0.0);
    for (int l = 0; l < nl; ++l)
        for (int k = 0; k < nk; ++k) {
            const double dkl = D(rl.first + l, rk.first + k);
            double skl = 0.0;
            for (int j = 0; j < nj; ++j) {
                const double dlj = D(rl.first + l, rj.first + j);
                const double dkj = D(rk.first + k, rj.first + j);
                const double* y = Y + ni * (j + nj * (k + nk * l));
                double* jj = jij + ni * j;
                double* ik = kik + ni * k;
                double* il = kil + ni * l;
                const double* dj = dji + ni * j;
                const double* dl = dli + ni * l;
                const double* dk = dki + ni * k;
                double sjk = 0.0, sjl = 0.0;
                for (int i = 0; i < ni; ++i) {
                    const double v = y[i];
                    jj[i] += dkl * v;
                    skl += dj[i] * v;
                    ik[i] += dlj * v;
                    il[i] += dkj * v;
                    sjk += dl[i] * v;
                    sjl += dk[i] * v;
                }
                kjk[j + nj * k] += sjk;
                kjl[j + nj * l] += sjl;
            }
            jkl[k + nk * l] += skl;
        }
    const double h = 0.5 * c;
    for (int j = 0; j < nj; ++j)
        for (int i = 0; i < ni; ++i)
            O(rj.first + j, ri.first + i) += 2.0 * jij[i + ni * j];
    for (int l = 0; l < nl; ++l)
        for (int k = 0; k < nk; ++k)
            O(rl.first + l, rk.first + k) += 2.0 * jkl[k + nk * l];
    for (int k = 0; k < nk; ++k)
        for (int i = 0; i < ni; ++i)
            O(rk.first + k, ri.first + i) -= h * kik[i + ni * k];
    for (int l = 0; l < nl; ++l)
        for (int i = 0; i < ni; ++i)
            O(rl.first + l, ri.first + i) -= h * kil[i + ni * l];
    for (int k = 0; k < nk; ++k)
        for (int j = 0; j < nj; ++j) {
            O(rj.first + j, rk.first + k) -= h * kjk[j + nj * k];
            O(rk.first + k, rj.first + j) -= h * kjk[j + nj * k];
        }
    for (int l = 0; l < nl; ++l)
        for (int j = 0; j < nj; ++j) {
            O(rj.first + j, rl.first + l) -= h * kjl[j + nj * l];
            O(rl.first + l, rj.first + j) -= h * kjl[j + nj * l];
        }
}

inline void add_distinct_cshell_block(Function_range ri, Function_range rj, Function_range rk,
                                      Function_range rl, const double* Y, double c,
                                      const kestro::View2<const double>& D,
                                      const kestro::View2<double>& O) {
    switch (ri.last - ri.first + 1) {
    case 1:
        return add_distinct_cshell_block_of<1>(ri, rj, rk, rl, Y, c, D, O);
    case 3:
        return add_distinct_cshell_block_of<3>(ri, rj, rk, rl, Y, c, D, O);
    case 4:
        return add_distinct_cshell_block_of<4>(ri, rj, rk, rl, Y, c, D, O);
    case 6:
        return add_distinct_cshell_block_of<6>(ri, rj, rk, rl, Y, c, D, O);
    default:
        return add_distinct_cshell_block_of<0>(ri, rj, rk, rl, Y, c, D, O);
    }
}

// The function quartets of one part combination of the shell quartet (II JJ|KK LL) that are
// canonical, with Y = integral(i, j, k, l). `distinct` (II < JJ, II < KK and KK < LL) makes
// every combination canonical with i < j, k < l, i < k.
template <class Integral>
void cshell_function_quartets(Function_range ri, Function_range rj, Function_range rk,
                              Function_range rl, bool distinct, Integral&& integral, double c,
                              const kestro::View2<const double>& D,
                              const kestro::View2<double>& O) {
    if (distinct) {
        const int ni = ri.last - ri.first + 1, nj = rj.last - rj.first + 1;
        const int nk = rk.last - rk.first + 1;
        std::vector<double> y(static_cast<std::size_t>(ni * nj * nk * (rl.last - rl.first + 1)));
        for (int l = rl.first; l <= rl.last; ++l)
            for (int k = rk.first; k <= rk.last; ++k)
                for (int j = rj.first; j <= rj.last; ++j)
                    for (int i = ri.first; i <= ri.last; ++i)
                        y[static_cast<std::size_t>(
                            (i - ri.first) +
                            ni * ((j - rj.first) + nj * ((k - rk.first) + nk * (l - rl.first))))] =
                            integral(i, j, k, l);
        add_distinct_cshell_block(ri, rj, rk, rl, y.data(), c, D, O);
        return;
    }
    canonical_function_quartets(ri, rj, rk, rl, distinct, [&](int i, int j, int k, int l) {
        add_cshell_integral(i, j, k, l, integral(i, j, k, l), c, D, O);
    });
}

// What one build works on: the primitive-pair list of the geometry, the density D, the operator
// O, the exchange share c, the integral and primitive cutoffs, and whether integrals are only
// formed (no-direct mode adds nothing).
struct Cshell_build {
    const Eri_pair_list* pairs = nullptr;
    Eri_quartet_work* work = nullptr;
    kestro::View2<const double> D;
    kestro::View2<double> O;
    double c = 1.0;
    double int_cutoff = 0.0;
    double prim_cutoff = 0.0;
    bool nodirect = false;
};

// The quartets (II JJ|KK LL), JJ >= II, KK >= II, LL >= KK, that pass the Schwarz and density
// tests (ycutoff, cutmatrix), added to b.O.
void cshell_first_shell(int II, const Cshell_build& b);

// One shell quartet (bra.s bra.t|ket.s ket.t) with density factor dnmax.
void cshell(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
            const Cshell_build& b);

// Every first shell at once on `threads` threads: each block of `schedule` adds its tasks into
// an operator of its own (block 0 into b.O), and the others are added to b.O in block order.
// b.work is not used.
void cshell_all_shells(const Cshell_build& b, Quartet_schedule& schedule, int threads);

// cshell_first_shell on the SCF record's density and operator under the job card. The pair
// list is rebuilt from the tables of the current geometry when II is 1 (a build runs II = 1 ..
// jshell, after get_eri_precomputables and schwarzoff of the geometry).
void get_cshell_eri(int II);

// get_cshell_eri for II = 1 .. jshell at once, on the job's threads.
void get_cshell_eri_all();

// Eelec = (Eelec + sum D O) / 2 over all elements: with Eelec the one-electron energy and O =
// H + G mirrored, the closed-shell electronic energy.
void get_cshell_eri_energy();

} // namespace zarku::zarku_cshell_eri_module
