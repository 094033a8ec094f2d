// Contraction of the two-electron integrals of one shell quartet: the primitive quartets of a
// bra and a ket shell pair run through the vertical recurrence once for the union of the
// shells' momentum parts, and their order-0 classes are summed with the pair weights into one
// contracted store (e 0|f 0) per combination of parts (an sp shell is s once and p once); the
// horizontal recurrence then gives the function integrals.
//
// The primitive-pair data of the shell pairs in use are kept contiguous, one record per ordered
// shell pair that can pass the Schwarz test, built once per geometry from the primitive-pair
// tables. The caller owns the work space; nothing here keeps state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_vrr.h"

namespace zarku {

// Function extents of a shell's whole block and its first function.
struct Shell_block {
    int first = 0;
    int count = 0;
};
Shell_block shell_block(int s);

// The primitive pairs of one ordered shell pair (s, t), primitive q of t outer and p of s inner.
struct Eri_shell_pair {
    int s = 0, t = 0; // shells
    int first = 0;    // first primitive pair in the list arrays
    int count = 0;    // kprim(s) kprim(t)
    int qstart_s = 0, qfinal_s = 0, qstart_t = 0, qfinal_t = 0;
    std::array<double, 3> A{}, B{};      // centres of s and t
    double bound = 0.0;                  // Schwarz bound ycutoff(s, t)
    double cut_min = 0.0, cut_max = 0.0; // smallest and largest primitive-pair bound cutprim
    Shell_block block_s, block_t;        // shell_block(s), shell_block(t)
    // Horizontal-recurrence expansions of the function pairs of each part combination
    // (c = part of s + 2 part of t) in the list's pool: pair_at[c] .. pair_at[c] + pair_n[c].
    int pair_at[4] = {0, 0, 0, 0};
    int pair_n[4] = {0, 0, 0, 0};
};

// What the recurrence set-up needs of one primitive pair: the exponent sum, the product centre,
// its offset from the pair's first centre and 0.5 over the exponent sum.
struct Eri_pair_side {
    double zeta = 0.0;
    double P[3] = {0.0, 0.0, 0.0};
    double d[3] = {0.0, 0.0, 0.0};
    double half = 0.0;
};

// Contiguous primitive-pair data; entry k of a pair is primitive pair first + k.
struct Eri_pair_list {
    std::vector<Eri_shell_pair> pairs;
    std::vector<int> lookup; // nshell x nshell: position of (s, t) in pairs, -1 when absent
    int nshell = 0;
    std::vector<double> zeta;         // a_p + a_q
    std::vector<double> centre;       // 3 per pair: product centre
    std::vector<double> alpha;        // a_p (primitive on s)
    std::vector<double> beta;         // a_q (primitive on t)
    std::vector<double> cutprim;      // primitive-pair bound
    std::vector<Eri_pair_side> sides; // recurrence set-up, offsets from the pair's first centre
    // 4 per pair: kpri c_p(l) c_q(l') for l = qstart_s + (k % 2), l' = qstart_t + k / 2.
    std::vector<double> coef;
    // Function-pair expansions of every shell pair, first function fastest; pos is the pair's
    // offset in its own two blocks, i + n(s) j.
    std::vector<Hrr_pair> expansions;
    const Eri_shell_pair* find(int s, int t) const {
        const int k = lookup[static_cast<std::size_t>((s - 1) + nshell * (t - 1))];
        return k < 0 ? nullptr : &pairs[static_cast<std::size_t>(k)];
    }
};

// Appends the ordered shell pair (s, t) from the primitive-pair tables (apri, ppri, kpri,
// paircoef) of the current geometry, with the primitive bounds cutprim of (min, max) order and
// the Schwarz bound ycutoff(s, t).
void append_eri_shell_pair(Eri_pair_list& list, int s, int t);

// Every ordered shell pair whose Schwarz bound times the largest bound of the basis exceeds
// `threshold` (every pair when threshold < 0), from the tables of the current geometry
// (get_eri_precomputables and schwarzoff).
void build_eri_pair_list(Eri_pair_list& list, double threshold);

// The primitive classes [e|f]^(0) of class code 10 Lb + Lk for the primitive quartet of pair
// entries pb (bra, centre A of its first shell) and pk (ket, centre C) into vw: the recurrence
// geometry, the Boys seed F_m(T)/sqrt(zeta + eta) and the vertical recurrence.
void primitive_classes(const Eri_pair_list& list, std::size_t pb, std::size_t pk, const double* A,
                       const double* C, int code, const Vrr_work& vw);

// The primitive classes of code 10 Lb + Lk for one bra and one ket primitive pair given
// directly (a ket that is no basis shell pair, such as one Gaussian charge distribution).
void side_classes(const Eri_pair_side& bra, const Eri_pair_side& ket, int code, const Vrr_work& vw);

// The entries of one store of a part combination: bra components e0 .. e1 and ket components
// f0 .. f1, rows of len entries from `first` (one row when it spans every bra component).
struct Eri_range {
    int e0, e1, f0, f1;
    int rows, len;
    std::ptrdiff_t first;
};

// One part combination (lI, lJ, lK, lL) of a contracted quartet: the entries of each of its
// stores, the positions kb, kk of its pair weights and the stores (plain, then 2 alpha, 2 beta,
// 2 gamma). A store holds only what the horizontal recurrence of its terms reads (bra momenta,
// ket momenta): plain lI .. lI + lJ, lK .. lK + lL; with derivatives plain lI - 1 .. lI + lJ,
// lK - 1 .. lK + lL (the lowered terms), 2 alpha lI + 1 .. lI + lJ + 1, lK .. lK + lL; 2 beta
// lI .. lI + lJ + 1, lK .. lK + lL; 2 gamma lI .. lI + lJ, lK + 1 .. lK + lL + 1.
struct Eri_combo {
    Eri_range r[4];
    int kb, kk;
    double* s[4];
};

// The store entries of combination (lI, lJ, lK, lL), slice 0 .. 3 (plain, 2 alpha, 2 beta,
// 2 gamma; slice 0 alone without derivatives), in a store of ne bra components.
inline Eri_range combo_range(int lI, int lJ, int lK, int lL, int slice, bool derivatives, int ne) {
    // Momenta of the bra and ket components the slice's terms read.
    int b0 = lI, b1 = lI + lJ, k0 = lK, k1 = lK + lL;
    if (derivatives) {
        switch (slice) {
        case 0: // the lowered terms of every centre
            b0 = lI - 1;
            k0 = lK - 1;
            break;
        case 1: // the raised function on A
            b0 = lI + 1;
            b1 = lI + lJ + 1;
            break;
        case 2: // the raised function on B
            b1 = lI + lJ + 1;
            break;
        default: // the raised function on C
            k0 = lK + 1;
            k1 = lK + lL + 1;
            break;
        }
    }
    Eri_range r;
    r.e0 = zarku_params_module::sumindex(b0 - 1) + 1;
    r.e1 = zarku_params_module::sumindex(b1);
    r.f0 = zarku_params_module::sumindex(k0 - 1) + 1;
    r.f1 = zarku_params_module::sumindex(k1);
    const bool whole = r.e0 == 1 && r.e1 == ne;
    r.rows = whole ? 1 : r.f1 - r.f0 + 1;
    r.len = whole ? ne * (r.f1 - r.f0 + 1) : r.e1 - r.e0 + 1;
    r.first = static_cast<std::ptrdiff_t>(ne) * (r.f0 - 1) + (r.e0 - 1);
    return r;
}

// Work space of the quartet contraction, grown on demand and reused.
struct Eri_quartet_work {
    // Several primitive quartets at once on the processor's vector unit where the class allows;
    // false keeps every quartet on the one-at-a-time path (comparisons).
    bool lanes = true;
    std::vector<double> vrr;
    std::vector<double> store;
    int lb = 0, lk = 0;       // summed momenta of the contracted classes
    int ne = 0, nf = 0;       // store extents: sumindex(lb), sumindex(lk)
    int nslice = 1;           // 1, or 4 with derivative weights
    int qs[4] = {0, 0, 0, 0}; // lowest momentum of the four shells
    int nparts[4] = {1, 1, 1, 1};
    std::vector<double> ket_sums;  // partial sums over the ket primitives of one bra primitive
    std::vector<double> integrals; // the function integrals of a quartet, for its caller
    // The lane path's recurrence work, lane sums and primitive quartets (bra and ket entries).
    std::vector<double> lane_vrr, lane_sums;
    std::vector<int> lane_bra, lane_ket;
    // Store of the part combination (lI, lJ, lK, lL); slice 0 plain, 1 .. 3 weighted by 2 alpha,
    // 2 beta, 2 gamma.
    Hrr_store part_store(int lI, int lJ, int lK, int lL, int slice = 0) const;
};

// Contracts the quartet (bra.s bra.t | ket.s ket.t): every part combination's stores over the
// entries of combo_range. Store entries outside those ranges are not defined. A primitive quartet
// is used only when cutprim(bra) dnmax cutprim(ket) > primcut, unless `screen` is false. Returns
// the number of primitive quartets used.
int contract_quartet(const Eri_pair_list& list, const Eri_shell_pair& bra,
                     const Eri_shell_pair& ket, double dnmax, double primcut, bool screen,
                     bool derivatives, Eri_quartet_work& w);

// Slices of the second-derivative stores: the primitive classes weighted by the product of
// 2 x exponent of the raised centres (A the bra's first shell, B its second, C the ket's first).
enum Eri_second_slice {
    second_plain = 0,
    second_a = 1,
    second_b = 2,
    second_c = 3,
    second_aa = 4,
    second_ab = 5,
    second_ac = 6,
    second_bb = 7,
    second_bc = 8,
    second_cc = 9,
    second_slices = 10
};

// Contracts the quartet (bra.s bra.t | ket.s ket.t) for the second derivatives with respect to
// A, B and C, unscreened: every part combination (lI, lJ, lK, lL) holds the ten slices
// (part_store(.., slice)), each over the bra and ket momenta its terms read: two lowered
// functions for the plain slice, one raised and one lowered for a single centre, two raised for
// a pair. Store entries outside those are not defined.
void contract_quartet_second(const Eri_pair_list& list, const Eri_shell_pair& bra,
                             const Eri_shell_pair& ket, Eri_quartet_work& w);

// Every integral (ij|kl) of the contracted quartet over the whole function blocks of the four
// shells, out[i + ni (j + nj (k + nk l))] with i, j, k, l counted from 0 in their blocks; bra
// and ket are pairs of `list`.
void quartet_integrals(const Eri_pair_list& list, const Eri_shell_pair& bra,
                       const Eri_shell_pair& ket, const Eri_quartet_work& w, double* out);

// The function quartet (i j|k l) of the basis with the pair and quartet codes and centres
// filled for the horizontal recurrence.
Hrr_quartet hrr_quartet(int i, int j, int k, int l, const Eri_shell_pair& bra,
                        const Eri_shell_pair& ket);

} // namespace zarku
