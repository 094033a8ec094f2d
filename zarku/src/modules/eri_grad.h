// Two-electron part of the SCF energy gradient: for every shell quartet that passes the one-atom,
// Schwarz and density screens, the derivatives of its contracted integrals with respect to the
// first three centres (the fourth follows from translational invariance) weighted with density
// products and added to the nuclear gradient. The weights make the sum the derivative of
//   closed shell: E2 = 1/2 sum P_ij P_kl (ij|kl) - c/4 sum P_ik P_jl (ij|kl)
//   open shell:   E2 = 1/2 sum P_ij P_kl (ij|kl) - c/2 sum_s sum Ps_ik Ps_jl (ij|kl)
// over all index quadruples (P = Pa + Pb, c the exact-exchange share). Each distinct integral is
// visited once, as in the operator build.
#pragma once

#include <vector>

#include "lib/view.h"
#include "zarku/src/modules/quartet_schedule.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku {

// The derivative expansions of every function pair of one shell pair, per part combination
// c = part of s + (parts of s) part of t, first function fastest; a bra's with the shifts of
// both functions (second_too), a ket's with its first function's.
struct Side_tables {
    Hrr_terms terms[4];
    std::vector<Hrr_grad_pair> pairs[4];
};
void make_side_tables(const Eri_shell_pair& p, bool second_too, Side_tables& out);

// What one gradient evaluation works on.
struct Eri_grad_build {
    const Eri_pair_list* pairs = nullptr;
    Eri_quartet_work* work = nullptr;
    kestro::View2<const double> P;     // total density
    kestro::View2<const double> alpha; // open shell only
    kestro::View2<const double> beta;  // open shell only
    bool open_shell = false;
    double c = 1.0;             // exact-exchange share
    double grad_cutoff = 0.0;   // quartet screen
    double prim_cutoff = 0.0;   // primitive-quartet screen
    double* gradient = nullptr; // 3 natom, entry 3 (a - 1) + x counted from 0
};

// The SCF record's densities into b (P, and alpha and beta for an open shell, whose total is kept
// in `total`), with b.open_shell set.
void set_record_densities(Eri_grad_build& b, bool open_shell, std::vector<double>& total);

// The density weight of the distinct integral (ij|kl) (i <= j, k <= l, i <= k, j <= l when
// i = k): (N/8) [4 P_ij P_kl - exchange], N the number of distinct index quadruples among its
// eight permutational images.
double eri_grad_weight(int i, int j, int k, int l, const Eri_grad_build& b);

// Every quartet (S1 S2|S3 S4), S2 >= S1, S3 >= S1, S4 >= S3, whose shells do not all sit on one
// atom and whose Schwarz product and Schwarz product times density bound (cutmatrix) exceed the
// gradient cutoff, added to b.gradient.
void eri_gradient_quartets(const Eri_grad_build& b);

// The same quartets on `threads` threads: each block of `schedule` adds its tasks into a
// gradient of its own (block 0 into b.gradient), the others added to b.gradient in block
// order. b.work is not used.
void eri_gradient_all(const Eri_grad_build& b, Quartet_schedule& schedule, int threads);

// The quartet's contribution by its function quartets, for the build's density kind.
void eri_grad_quartet(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
                      const Eri_grad_build& b);

// The two-electron gradient of the SCF record's densities under the job card, added to the
// record's gradient; cutmatrix must be current (cshell_density_cutoff or oshell_density_cutoff)
// and the pair tables and Schwarz bounds those of the current geometry.
void scf_eri_gradient(bool open_shell);

} // namespace zarku

namespace zarku::zarku_cshell_eri_grad_module {
// One quartet with the closed-shell weights of the record's total density.
void cshell_eri_grad(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
                     const Eri_grad_build& b);
} // namespace zarku::zarku_cshell_eri_grad_module

namespace zarku::zarku_oshell_eri_grad_module {
// One quartet with the open-shell weights (b.alpha, b.beta and their sum b.P).
void oshell_eri_grad(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
                     const Eri_grad_build& b);
} // namespace zarku::zarku_oshell_eri_grad_module
