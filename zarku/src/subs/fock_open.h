// Two-electron part of the open-shell (unrestricted) Fock operators, integral-direct: the shell
// quartets of the closed-shell build, each canonical integral (ij|kl) added to both operators
// as Coulomb from the total density and exchange from the operator's own spin density, so that
// after both lower triangles are mirrored
//   O_s(mu, nu) += sum over lambda, sigma of
//                  Dtot(lambda, sigma) (mu nu|lambda sigma) - c D_s(lambda, sigma) (mu lambda|nu
//                  sigma)
// for s = alpha, beta, Dtot = D_alpha + D_beta and c = hf_exchange_share. Only the lower
// triangles are authoritative until the caller mirrors.
#pragma once

#include "lib/view.h"

namespace zarku::zarku_oshell_eri_module {

// Densities and operators of one open-shell build.
struct Oshell_matrices {
    kestro::View2<const double> Da;
    kestro::View2<const double> Db;
    kestro::View2<double> Oa;
    kestro::View2<double> Ob;
};

// Adds the contributions of the canonical integral Y = (ij|kl) to both operators.
inline void add_oshell_integral(int i, int j, int k, int l, double Y, double c,
                                const Oshell_matrices& m) {
    const auto& Da = m.Da;
    const auto& Db = m.Db;
    const auto& Oa = m.Oa;
    const auto& Ob = m.Ob;
    auto Dt = [&](int a, int b) { return Da(a, b) + Db(a, b); };
    // Coulomb terms go to both operators alike.
    auto both = [&](int a, int b, double v) {
        Oa(a, b) += v;
        Ob(a, b) += v;
    };
    // Exchange terms: minus f times each operator's own density element.
    auto exch = [&](int a, int b, int p, int q, double f) {
        Oa(a, b) -= f * Da(p, q);
        Ob(a, b) -= f * Db(p, q);
    };
    const double cy = c * Y;
    if (i < k) {
        if (i < j) {
            if (k < l) { // A; j = k or j = l meet on the diagonal
                both(j, i, 2.0 * Dt(l, k) * Y);
                both(l, k, 2.0 * Dt(j, i) * Y);
                exch(k, i, l, j, cy);
                exch(l, i, k, j, cy);
                exch(j, k, l, i, cy);
                exch(k, j, l, i, cy);
                exch(j, l, k, i, cy);
                exch(l, j, k, i, cy);
            } else if (j == k) { // D1: i < j = k = l
                both(j, i, Dt(j, j) * Y);
                exch(j, i, j, j, cy);
                both(j, j, 2.0 * Dt(j, i) * Y);
                exch(j, j, j, i, 2.0 * cy);
            } else { // D2: i < j, k = l != j
                both(j, i, Dt(k, k) * Y);
                both(k, k, 2.0 * Dt(j, i) * Y);
                exch(k, i, k, j, cy);
                exch(k, j, k, i, cy);
                exch(j, k, k, i, cy);
            }
        } else if (k == l) { // B: i = j, k = l
            both(i, i, Dt(k, k) * Y);
            both(k, k, Dt(i, i) * Y);
            exch(k, i, k, i, cy);
        } else { // C: i = j, k < l
            both(i, i, 2.0 * Dt(l, k) * Y);
            both(l, k, Dt(i, i) * Y);
            exch(k, i, l, i, cy);
            exch(l, i, k, i, cy);
        }
    } else if (i == j) {
        if (k == l) { // E: i = j = k = l
            both(i, i, Dt(i, i) * Y);
            exch(i, i, i, i, cy);
        } else { // F: i = j = k < l
            both(l, i, Dt(i, i) * Y);
            exch(l, i, i, i, cy);
            both(i, i, 2.0 * Dt(l, i) * Y);
            exch(i, i, l, i, 2.0 * cy);
        }
    } else if (j == l) { // G: i = k < j = l
        both(j, i, 2.0 * Dt(j, i) * Y);
        exch(j, i, j, i, cy);
        exch(i, i, j, j, cy);
        exch(j, j, i, i, cy);
    } else { // H: i = k < j < l
        both(j, i, 2.0 * Dt(l, i) * Y);
        exch(j, i, l, i, cy);
        both(l, i, 2.0 * Dt(j, i) * Y);
        exch(l, i, j, i, cy);
        exch(i, i, l, j, 2.0 * cy);
        exch(l, j, i, i, cy);
    }
}

// Adds the contributions of every surviving quartet with first shell II to the SCF record's
// alpha and beta operators, from its alpha and beta densities and the screening tables of the
// current geometry and densities.
void get_oshell_eri(int II);

// get_oshell_eri for II = 1 .. jshell at once on the job's threads: fixed blocks of the work,
// each adding into operators of its own that are then added in block order.
void get_oshell_eri_all();

// Eelec = (Eelec + sum D_alpha O_alpha + sum D_beta O_beta) / 2 over all elements: with Eelec
// the one-electron energy of both spins and the operators mirrored, the open-shell electronic
// energy.
void get_oshell_eri_energy();

} // namespace zarku::zarku_oshell_eri_module
