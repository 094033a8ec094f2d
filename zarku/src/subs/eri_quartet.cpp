/*
 * Prepares the shell pairs of the basis and turns two of them, a bra and a ket, into contracted (e
 * 0\|f 0) stores and then into (ij\|kl) blocks. The pair list is filled first, holding
 * primitive-pair data in parallel arrays and one run of function-pair expansions per part
 * combination. A contraction then sizes the caller's work space, runs the vertical recurrence for
 * the primitive quartets and adds the weighted results to one store per slice and part
 * combination. quartet_integrals reads those stores, so it has to follow a contraction of the same
 * bra and ket in the same work space. Shells, functions and primitives are numbered from 1,
 * positions in the list from 0.
 */
#include "zarku/src/subs/eri_quartet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_quartet_lanes.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/eri_vrr.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;

// Fewer primitive quartets than this stay on the one-at-a-time path.
constexpr int lane_min_quartets = 2;

// 2 pi^(5/2), the factor of the primitive (ss|ss) integral the recurrence leaves out.
constexpr double two_pi_52 = 34.986836655249725;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

// Position of primitives P, Q in the column-major pair tables with jbasis rows. The product is
// formed in 64 bits so a large basis does not overflow int. With jbasis = 100, P = 3 and Q = 2
// give 2 + 100 = 102.
std::size_t pair_index(int P, int Q) {
    return static_cast<std::size_t>((P - 1) + static_cast<std::int64_t>(bas::jbasis) * (Q - 1));
}

// The momentum is the sum of the three Cartesian exponents of function f, so exponents (1, 1, 0)
// give 2.
int momentum_of(int f) {
    auto klmn = bas::zarku_basis.klmn_view();
    return klmn(1, f) + klmn(2, f) + klmn(3, f);
}

// The function-pair expansions of every part combination of the pair, formed once per geometry
// for every quartet that uses the pair.
void append_pair_expansions(Eri_pair_list& list, Eri_shell_pair& p) {
    // Appends to list.expansions and records in p where each run starts and how long it is. The
    // caller therefore has to run this before it copies p into list.pairs.
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    const int shells[2] = {p.s, p.t};
    const int qs[2] = {p.qstart_s, p.qstart_t}, qf[2] = {p.qfinal_s, p.qfinal_t};
    int block_first[2] = {0, 0}, ni = 0;
    for (int n = 0; n < 2; ++n) {
        const int s = shells[n];
        const int base = rec.ksumtype[sidx(s)];
        block_first[n] = base + rec.qsbasis(s, qs[n]);
        // Only the first shell's function count is kept: its index runs fastest in pos, so it is
        // the stride of the second.
        if (n == 0)
            ni = base + rec.qfbasis(s, qf[n]) - block_first[n] + 1;
    }
    // Combinations that the shells do not have keep a length of 0, so a reader indexing all four
    // finds an empty run.
    for (int c = 0; c < 4; ++c) {
        p.pair_at[c] = static_cast<int>(list.expansions.size());
        p.pair_n[c] = 0;
    }
    for (int lI = qs[0]; lI <= qf[0]; ++lI)
        for (int lJ = qs[1]; lJ <= qf[1]; ++lJ) {
            // The first shell's part counts 1 and the second's counts 2, the numbering that also
            // orders list.coef and gives kb and kk in the contractions. It holds at most two parts
            // per shell.
            const int c = (lI - qs[0]) + 2 * (lJ - qs[1]);
            p.pair_at[c] = static_cast<int>(list.expansions.size());
            const int i0 = rec.ksumtype[sidx(p.s)] + rec.qsbasis(p.s, lI);
            const int i1 = rec.ksumtype[sidx(p.s)] + rec.qfbasis(p.s, lI);
            const int j0 = rec.ksumtype[sidx(p.t)] + rec.qsbasis(p.t, lJ);
            const int j1 = rec.ksumtype[sidx(p.t)] + rec.qfbasis(p.t, lJ);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    // hrr_pair writes every field, cons and pos included, so the real factors and
                    // offset are set only after the call.
                    Hrr_pair h;
                    hrr_pair(p.A.data(), p.B.data(), {klmn(1, i), klmn(2, i), klmn(3, i)},
                             {klmn(1, j), klmn(2, j), klmn(3, j)}, true, h);
                    h.cons[0] = rec.cons[static_cast<std::size_t>(i - 1)];
                    h.cons[1] = rec.cons[static_cast<std::size_t>(j - 1)];
                    // Offset inside the block of the whole shell pair, not of this part
                    // combination. With ni = 4, the second function i and the third function j
                    // give 1 + 4 * 2 = 9.
                    h.pos = (i - block_first[0]) +
                            static_cast<std::ptrdiff_t>(ni) * (j - block_first[1]);
                    list.expansions.push_back(h);
                }
            p.pair_n[c] = static_cast<int>(list.expansions.size()) - p.pair_at[c];
        }
}

} // namespace

// Appends the ordered pair (s t\| at the end of every array. The primitive pairs go in with the
// primitive of s fastest, so primitives pp, q of the pair sit at first + (pp - 1) + kprim(s) (q -
// 1).
void append_eri_shell_pair(Eri_pair_list& list, int s, int t) {
    auto& rec = bas::zarku_basis;
    const int ns = bas::nshell;
    // An entry of -1 means that the pair is not in the list. A list already set up for this shell
    // count skips this, which keeps the entries of earlier appends.
    if (list.nshell != ns || list.lookup.size() != static_cast<std::size_t>(ns) * ns) {
        list.nshell = ns;
        list.lookup.assign(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns), -1);
    }
    Eri_shell_pair p;
    p.s = s;
    p.t = t;
    // Taken before anything is appended. The same position serves every per-primitive array:
    // directly in zeta, alpha, beta, cutprim and sides, times 3 in centre and times 4 in coef.
    p.first = static_cast<int>(list.zeta.size());
    p.count = rec.kprim[sidx(s)] * rec.kprim[sidx(t)];
    p.qstart_s = rec.qstart[sidx(s)];
    p.qfinal_s = rec.qfinal[sidx(s)];
    p.qstart_t = rec.qstart[sidx(t)];
    p.qfinal_t = rec.qfinal[sidx(t)];
    const auto& xyz = zarku_molspec_module::xyz;
    for (int k = 0; k < 3; ++k) {
        p.A[static_cast<std::size_t>(k)] =
            xyz[static_cast<std::size_t>(3 * (rec.katom[sidx(s)] - 1) + k)];
        p.B[static_cast<std::size_t>(k)] =
            xyz[static_cast<std::size_t>(3 * (rec.katom[sidx(t)] - 1) + k)];
    }
    p.bound = bas::ycutoff[static_cast<std::size_t>((s - 1) + ns * (t - 1))];
    p.block_s = shell_block(s);
    p.block_t = shell_block(t);
    auto expo = rec.prim_expo_view();
    for (int q = 1; q <= rec.kprim[sidx(t)]; ++q)
        for (int pp = 1; pp <= rec.kprim[sidx(s)]; ++pp) {
            const int P = rec.kstart[sidx(s)] + pp - 1;
            const int Q = rec.kstart[sidx(t)] + q - 1;
            const std::size_t pq = pair_index(P, Q);
            list.zeta.push_back(bas::apri[pq]);
            for (int k = 0; k < 3; ++k)
                list.centre.push_back(bas::ppri[static_cast<std::size_t>(k) + 3 * pq]);
            list.alpha.push_back(expo(pp, rec.ksumtype[sidx(s)]));
            list.beta.push_back(expo(q, rec.ksumtype[sidx(t)]));
            // The bounds are kept for the first shell not after the second.
            list.cutprim.push_back(s <= t ? bas::cutprim[pq] : bas::cutprim[pair_index(Q, P)]);
            // The recurrence input of this primitive pair is formed once here, so the contraction
            // loops copy it instead of dividing by zeta for every quartet. d is measured from the
            // centre of the first shell.
            Eri_pair_side side;
            side.zeta = bas::apri[pq];
            for (int k = 0; k < 3; ++k) {
                side.P[k] = bas::ppri[static_cast<std::size_t>(k) + 3 * pq];
                side.d[k] = side.P[k] - p.A[static_cast<std::size_t>(k)];
            }
            side.half = 0.5 / side.zeta;
            list.sides.push_back(side);
            // Four weights per primitive pair whatever the shells hold, so the stride of 4 is
            // fixed. If s has parts 0 and 1 and t only part 0, k = 2 and 3 ask for lp = 1 and
            // store 0.
            for (int k = 0; k < 4; ++k) {
                const int l = p.qstart_s + k % 2, lp = p.qstart_t + k / 2;
                list.coef.push_back(
                    l <= p.qfinal_s && lp <= p.qfinal_t ? rec.pair_factor(P, Q, l, lp) : 0.0);
            }
        }
    // The extremes cover only the entries appended above, from p.first to the end, and need at
    // least one primitive pair. contract_quartet uses them to accept or reject a whole row of ket
    // primitives.
    const auto cuts = std::minmax_element(list.cutprim.begin() + p.first, list.cutprim.end());
    p.cut_min = *cuts.first;
    p.cut_max = *cuts.second;
    append_pair_expansions(list, p);
    // The size before push_back is the position the pair is about to take.
    list.lookup[static_cast<std::size_t>((s - 1) + ns * (t - 1))] =
        static_cast<int>(list.pairs.size());
    list.pairs.push_back(p);
}

// Replaces the list by all ordered pairs that can matter, (s, t) and (t, s) being tested
// separately. A negative threshold keeps every pair.
void build_eri_pair_list(Eri_pair_list& list, double threshold) {
    list = Eri_pair_list{};
    const int ns = bas::nshell;
    double ymax = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(ns) * ns; ++k)
        ymax = std::max(ymax, bas::ycutoff[k]);
    // The bound times the largest bound is the most the pair can reach with any partner. With ymax
    // = 10 and threshold 1e-9, a bound of 1e-11 gives 1e-10 and is dropped, while 1e-9 gives 1e-8
    // and is kept. The comparison is strict, so equality drops the pair.
    const auto kept = [&](int s, int t) {
        return threshold < 0.0 ||
               bas::ycutoff[static_cast<std::size_t>((s - 1) + ns * (t - 1))] * ymax > threshold;
    };
    // Counted first, so a list the machine cannot hold is refused with its size, and the arrays
    // are taken once at their size rather than grown by doubling.
    const auto& rec = bas::zarku_basis;
    std::vector<double> functions(static_cast<std::size_t>(ns), 0.0);
    for (int s = 1; s <= ns; ++s)
        for (int l = rec.qstart[sidx(s)]; l <= rec.qfinal[sidx(s)]; ++l)
            functions[sidx(s)] += rec.qfbasis(s, l) - rec.qsbasis(s, l) + 1;
    // The totals are doubles so that the products of a very large basis cannot overflow an integer
    // before the size is checked.
    double pairs = 0.0, primitive_pairs = 0.0, function_pairs = 0.0;
    for (int t = 1; t <= ns; ++t)
        for (int s = 1; s <= ns; ++s)
            if (kept(s, t)) {
                pairs += 1.0;
                primitive_pairs += static_cast<double>(rec.kprim[sidx(s)]) * rec.kprim[sidx(t)];
                function_pairs += functions[sidx(s)] * functions[sidx(t)];
            }
    // Seven doubles are zeta, alpha, beta, cutprim and the three centre coordinates; four more are
    // the coef entries. A new per-primitive array has to be added here as well as to the reserves
    // below.
    const double per_primitive_pair =
        7.0 * sizeof(double) + 4.0 * sizeof(double) + static_cast<double>(sizeof(Eri_pair_side));
    const double bytes = pairs * static_cast<double>(sizeof(Eri_shell_pair)) +
                         primitive_pairs * per_primitive_pair +
                         function_pairs * static_cast<double>(sizeof(Hrr_pair)) +
                         static_cast<double>(ns) * ns * sizeof(int);
    // The check comes before the first reserve, so a list that is too large is refused before its
    // arrays are allocated.
    zarku_memory_module::refuse_beyond_memory(
        "The shell-pair list of the two-electron integrals (" +
            std::to_string(static_cast<long long>(pairs)) + " pairs)",
        kestro::memory_bounds::bytes_of(bytes, 1));
    const auto n = [](double v) { return static_cast<std::size_t>(v); };
    list.pairs.reserve(n(pairs));
    for (auto* v : {&list.zeta, &list.alpha, &list.beta, &list.cutprim})
        v->reserve(n(primitive_pairs));
    list.centre.reserve(3 * n(primitive_pairs));
    list.coef.reserve(4 * n(primitive_pairs));
    list.sides.reserve(n(primitive_pairs));
    list.expansions.reserve(n(function_pairs));
    // Setting the lookup to its final size here keeps append_eri_shell_pair from resetting it.
    list.nshell = ns;
    list.lookup.assign(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns), -1);
    // The same test as in the counting loop, so what is appended matches what was counted and
    // reserved.
    for (int t = 1; t <= ns; ++t)
        for (int s = 1; s <= ns; ++s)
            if (kept(s, t))
                append_eri_shell_pair(list, s, t);
}

namespace {

using Pair_side = Eri_pair_side;

// s[k] += x v[k], k < n, two lanes at a time (each lane the same product and sum as the scalar
// loop).
inline void accumulate(int n, double x, const double* __restrict v, double* __restrict s) {
    // A two-double vector of the GCC and Clang extension. The arrays may start at any double, so
    // values are loaded and stored through memcpy, which needs no 16-byte alignment. v and s must
    // not overlap.
    typedef double v2 __attribute__((vector_size(16)));
    const v2 xx = {x, x};
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        v2 a, b;
        __builtin_memcpy(&a, v + k, sizeof a);
        __builtin_memcpy(&b, s + k, sizeof b);
        b += xx * a;
        __builtin_memcpy(s + k, &b, sizeof b);
    }
    // An odd length leaves one element: n = 5 takes two vector steps and then k = 4 here.
    if (k < n)
        s[k] += x * v[k];
}

// Rebuilds from zeta and centre what the list also keeps in sides, but with d measured from the A
// that is passed in.
inline Pair_side pair_side(const Eri_pair_list& list, std::size_t p, const double* A) {
    Pair_side s;
    s.zeta = list.zeta[p];
    for (int k = 0; k < 3; ++k) {
        s.P[k] = list.centre[3 * p + static_cast<std::size_t>(k)];
        s.d[k] = s.P[k] - A[k];
    }
    s.half = 0.5 / s.zeta;
    return s;
}

// The recurrence geometry, the Boys seed and the vertical recurrence of one primitive quartet.
inline void classes_of(const Pair_side& b, const Pair_side& k, int code, const Vrr_work& vw) {
    const double zeta = b.zeta;
    const double eta = k.zeta;
    const double* P = b.P;
    const double* Q = k.P;
    const double sum = zeta + eta;
    const double inv = 1.0 / sum;
    Vrr_geometry g;
    double pq2 = 0.0;
    for (int n = 0; n < 3; ++n) {
        // W is the mean of P and Q weighted by zeta and eta. With zeta = 1, eta = 3, P = 0 and Q =
        // 4 it is 3, so wq = -1 and wp = 3.
        const double W = (zeta * P[n] + eta * Q[n]) * inv;
        g.qc[n] = k.d[n];
        g.wq[n] = W - Q[n];
        g.pa[n] = b.d[n];
        g.wp[n] = W - P[n];
        pq2 += (P[n] - Q[n]) * (P[n] - Q[n]);
    }
    g.half_eta = k.half;
    g.zeta_frac = zeta * inv;
    g.half_zeta = b.half;
    g.eta_frac = eta * inv;
    g.half_sum = 0.5 / sum;
    // The highest Boys order is the sum of both sides' momenta, so code 21 needs orders 0 to 3.
    // The ket momentum is a single decimal digit of the code.
    const int M = code / 10 + code % 10;
    double F[2 * prm::max_cartesian_momentum + 1];
    // The Boys argument is zeta eta / (zeta + eta) times the squared distance of P and Q; zeta =
    // 1, eta = 3 and a squared distance of 16 give 12.
    fmt(M, zeta * eta / sum * pq2, F);
    // Every order from 0 to M has to be seeded before vertical runs. The constant two_pi_52 is not
    // included here; it enters with the contraction weights.
    const double rs = 1.0 / std::sqrt(sum);
    for (int m = 0; m <= M; ++m)
        vw(1, 1, m) = F[m] * rs;
    vertical(code, g, vw);
}

// The work space's extents for the quartet with the momenta raised by `raise` on each side and
// `nslice` stores per part combination, the arrays grown to fit.
struct Work_extents {
    // code is 10 lb + lk with the raised momenta, ncombo the number of part combinations and block
    // the number of doubles in one store.
    int code, ncombo;
    std::size_t block;
};
// Has to run before any pointer into w.vrr or w.store is taken, since growing them may move them.
// The arrays never shrink, so their size says nothing about the current quartet; only the extents
// set here do.
Work_extents set_extents(const Eri_shell_pair& bra, const Eri_shell_pair& ket, int raise,
                         int nslice, Eri_quartet_work& w) {
    w.qs[0] = bra.qstart_s;
    w.qs[1] = bra.qstart_t;
    w.qs[2] = ket.qstart_s;
    w.qs[3] = ket.qstart_t;
    // The fixed arrays, four weights per primitive pair and 16 combinations per quartet, hold as
    // long as no shell has more than two parts.
    w.nparts[0] = bra.qfinal_s - bra.qstart_s + 1;
    w.nparts[1] = bra.qfinal_t - bra.qstart_t + 1;
    w.nparts[2] = ket.qfinal_s - ket.qstart_s + 1;
    w.nparts[3] = ket.qfinal_t - ket.qstart_t + 1;
    // The final parts carry the highest momenta, so two shells ending in p with raise = 1 give 3.
    // All part combinations share this one size, even those that need less.
    w.lb = bra.qfinal_s + bra.qfinal_t + raise;
    w.lk = ket.qfinal_s + ket.qfinal_t + raise;
    w.ne = prm::sumindex(w.lb);
    w.nf = prm::sumindex(w.lk);
    w.nslice = nslice;
    Work_extents x;
    x.code = 10 * w.lb + w.lk;
    const std::size_t nvrr = vrr_work_size(x.code);
    if (w.vrr.size() < nvrr)
        w.vrr.resize(nvrr);
    x.ncombo = w.nparts[0] * w.nparts[1] * w.nparts[2] * w.nparts[3];
    x.block = static_cast<std::size_t>(w.ne) * static_cast<std::size_t>(w.nf);
    // Stores are laid out with the slice slowest, then the part combination, then f, with e
    // fastest. part_store relies on the same order.
    const std::size_t nstore = x.block * static_cast<std::size_t>(x.ncombo * nslice);
    if (w.store.size() < nstore)
        w.store.resize(nstore);
    return x;
}

// The parts (from 0) of the four shells in part combination c, the first fastest.
std::array<int, 4> combo_parts(int c, const Eri_quartet_work& w) {
    // Mixed-radix digits of c. With nparts 2, 1, 2, 1, c = 3 gives parts 1, 0, 1, 0.
    return {c % w.nparts[0], (c / w.nparts[0]) % w.nparts[1],
            (c / (w.nparts[0] * w.nparts[1])) % w.nparts[2],
            c / (w.nparts[0] * w.nparts[1] * w.nparts[2])};
}

} // namespace

// Takes positions in the list and measures the displacements from the given A and C, whereas
// side_classes uses the displacements already in its arguments.
void primitive_classes(const Eri_pair_list& list, std::size_t pb, std::size_t pk, const double* A,
                       const double* C, int code, const Vrr_work& vw) {
    classes_of(pair_side(list, pb, A), pair_side(list, pk, C), code, vw);
}

void side_classes(const Eri_pair_side& bra, const Eri_pair_side& ket, int code,
                  const Vrr_work& vw) {
    classes_of(bra, ket, code, vw);
}

// The inverse of combo_parts, taking the shells' part numbers themselves rather than offsets from
// 0. The result points into w.store with leading dimension ne, so it is valid only until the next
// contraction in this work space.
Hrr_store Eri_quartet_work::part_store(int lI, int lJ, int lK, int lL, int slice) const {
    const int c =
        (lI - qs[0]) +
        nparts[0] * ((lJ - qs[1]) + nparts[1] * ((lK - qs[2]) + nparts[2] * (lL - qs[3])));
    const int ncombo = nparts[0] * nparts[1] * nparts[2] * nparts[3];
    const std::size_t block = static_cast<std::size_t>(ne) * static_cast<std::size_t>(nf);
    return {store.data() + block * static_cast<std::size_t>(slice * ncombo + c), ne};
}

// Returns the number of primitive quartets summed. With derivatives both sides are raised by one
// and four slices are formed: plain and weighted by 2 alpha, 2 beta and 2 gamma. When the screen
// rejects everything the result is 0 and the entries the combinations read are zero.
int contract_quartet(const Eri_pair_list& list, const Eri_shell_pair& bra,
                     const Eri_shell_pair& ket, double dnmax, double primcut, bool screen,
                     bool derivatives, Eri_quartet_work& w) {
    const int d = derivatives ? 1 : 0;
    const Work_extents x = set_extents(bra, ket, d, derivatives ? 4 : 1, w);
    const int code = x.code, ncombo = x.ncombo;
    const std::size_t block = x.block;
    const Vrr_work vw = vrr_extents(code, w.vrr.data());

    // Component ranges and weight positions per part combination.
    // The rows of a combination that spans every bra component are contiguous and run as one.
    Eri_combo combos[16];
    for (int c = 0; c < ncombo; ++c) {
        const auto [cI, cJ, cK, cL] = combo_parts(c, w);
        const int lI = w.qs[0] + cI, lJ = w.qs[1] + cJ, lK = w.qs[2] + cK, lL = w.qs[3] + cL;
        Eri_combo& cb = combos[c];
        for (int sl = 0; sl < w.nslice; ++sl)
            cb.r[sl] = combo_range(lI, lJ, lK, lL, sl, derivatives, w.ne);
        // kb and kk pick the weight among the four of a primitive pair, in the order
        // append_eri_shell_pair stored them.
        cb.kb = cI + 2 * cJ;
        cb.kk = cK + 2 * cL;
        for (int sl = 0; sl < w.nslice; ++sl)
            cb.s[sl] = w.store.data() + block * static_cast<std::size_t>(sl * ncombo + c);
    }

    // Shell quartets with several primitive quartets run them side by side on the vector unit.
    if (w.lanes && w.lb <= lane_momentum && w.lk <= lane_momentum) {
        // Every primitive quartet is written and kept by advancing the count: the screen's
        // outcome varies too much for a branch.
        const std::size_t most = static_cast<std::size_t>(bra.count) * ket.count;
        // The loop below writes a slot before it knows whether the quartet is kept, so there has
        // to be room for every one. count never exceeds the number of quartets already tried,
        // which keeps the write inside.
        if (w.lane_bra.size() < most) {
            w.lane_bra.resize(most);
            w.lane_ket.resize(most);
        }
        int* const qb = w.lane_bra.data();
        int* const qk = w.lane_ket.data();
        int count = 0;
        for (int ib = 0; ib < bra.count; ++ib) {
            const int pb = bra.first + ib;
            const double cut_bra = list.cutprim[static_cast<std::size_t>(pb)];
            // Rounded products keep the order of their factors, so the ket pair's smallest and
            // largest bounds decide the whole row when they agree.
            if (screen) {
                // If even the largest ket bound fails, every quartet of this row fails.
                if (!zarku_cutoff_module::prim_quartet_passes(cut_bra, dnmax, ket.cut_max, primcut))
                    continue;
                // If the smallest ket bound passes, the whole row passes and is copied without
                // further tests.
                if (zarku_cutoff_module::prim_quartet_passes(cut_bra, dnmax, ket.cut_min,
                                                             primcut)) {
                    for (int ik = 0; ik < ket.count; ++ik) {
                        qb[count + ik] = pb;
                        qk[count + ik] = ket.first + ik;
                    }
                    count += ket.count;
                    continue;
                }
            }
            for (int ik = 0; ik < ket.count; ++ik) {
                const int pk = ket.first + ik;
                // A rejected quartet leaves count unchanged, so the next one overwrites it.
                // Outcomes pass, fail, pass leave the first and third in slots 0 and 1.
                qb[count] = pb;
                qk[count] = pk;
                count += !screen ||
                         zarku_cutoff_module::prim_quartet_passes(
                             cut_bra, dnmax, list.cutprim[static_cast<std::size_t>(pk)], primcut);
            }
        }
        // With one quartet or none left, control falls through to the scalar path, which clears
        // the stores and applies the screen again itself.
        if (count >= lane_min_quartets) {
            Eri_lane_job job;
            job.list = &list;
            job.code = code;
            job.ne = w.ne;
            job.nf = w.nf;
            job.nslice = w.nslice;
            job.ncombo = ncombo;
            // The job only points at this local array and at the index arrays in w, so it must not
            // outlive the call.
            job.combos = combos;
            job.bra = qb;
            job.ket = qk;
            job.count = count;
            contract_lanes(job, w);
            return count;
        }
    }

    // Only the entries the combinations read are summed, so only they are cleared.
    for (int c = 0; c < ncombo; ++c) {
        const Eri_combo& cb = combos[c];
        for (int sl = 0; sl < w.nslice; ++sl) {
            const Eri_range& r = cb.r[sl];
            for (int row = 0; row < r.rows; ++row)
                std::fill_n(cb.s[sl] + r.first + static_cast<std::ptrdiff_t>(w.ne) * row, r.len,
                            0.0);
        }
    }

    const Pair_side* kside = list.sides.data() + ket.first;

    // The derivative classes with several ket primitives sum in two stages: over the ket
    // primitives of one bra primitive into a plain and a 2 gamma weighted partial sum per ket
    // part, then each part combination takes its bra weights (and 2 alpha, 2 beta) once per bra
    // primitive: two sums per primitive quartet instead of four. The plain classes sum every
    // primitive quartet directly, so the SCF operators keep their bits.
    const int nket_parts = w.nparts[2] * w.nparts[3];
    // With a single ket primitive the partial sums would save nothing, so that case is summed
    // directly.
    const bool staged = derivatives && ket.count > 1;
    struct Ket_part {
        // Ket components f0 to f1, the weight index kk, and the partial sums: t[0] plain and t[1]
        // weighted by 2 gamma.
        int f0, f1, kk;
        double* t[2];
    };
    Ket_part kparts[4];
    // The partial sums cover every bra component the combinations read.
    const int E0 = prm::sumindex(w.qs[0] - 1 - d) + 1;
    const int elen = w.ne - E0 + 1;
    // Starting at component 1 the range fills all ne entries of each row, so neighbouring rows
    // join into one run.
    const bool erows_whole = E0 == 1;
    if (staged) {
        // Each partial sum gets a full block, so one offset addresses the recurrence output, the
        // partial sum and the store alike.
        const std::size_t need = block * static_cast<std::size_t>(nket_parts * 2);
        if (w.ket_sums.size() < need)
            w.ket_sums.resize(need);
        for (int cL = 0; cL < w.nparts[3]; ++cL)
            for (int cK = 0; cK < w.nparts[2]; ++cK) {
                const int lK = w.qs[2] + cK, lL = w.qs[3] + cL;
                Ket_part& kp = kparts[cK + w.nparts[2] * cL];
                // From momentum lK - d up to lK + lL + d. For lK = 1, lL = 0 and d = 1 that is
                // momenta 0 to 2, components 1 to 10.
                kp.f0 = prm::sumindex(lK - 1 - d) + 1;
                kp.f1 = prm::sumindex(lK + lL + d);
                kp.kk = cK + 2 * cL;
                for (int sl = 0; sl < 2; ++sl)
                    kp.t[sl] =
                        w.ket_sums.data() +
                        block * static_cast<std::size_t>(sl * nket_parts + (cK + w.nparts[2] * cL));
            }
    }
    // The partial sums of the combination's ket part.
    auto part_of = [&](const Eri_combo& cb) -> const Ket_part& {
        // kk always counts the second ket shell by 2, while kparts is packed by the real part
        // count. With one part in the first ket shell, kk = 2 is entry 1.
        const int cK = cb.kk % 2, cL = cb.kk / 2;
        return kparts[cK + w.nparts[2] * cL];
    };

    int used = 0;
    for (int ib = 0; ib < bra.count; ++ib) {
        const std::size_t pb = static_cast<std::size_t>(bra.first + ib);
        const double cut_bra = list.cutprim[pb];
        bool bra_done = false;
        Pair_side bside;
        const double* kbra = &list.coef[4 * pb];
        const double two_a = 2.0 * list.alpha[pb];
        const double two_b = 2.0 * list.beta[pb];
        for (int ik = 0; ik < ket.count; ++ik) {
            const std::size_t pk = static_cast<std::size_t>(ket.first + ik);
            if (screen && !zarku_cutoff_module::prim_quartet_passes(cut_bra, dnmax,
                                                                    list.cutprim[pk], primcut))
                continue;
            ++used;
            // Done at the first ket primitive that passes, so a fully screened bra primitive costs
            // no clearing. The partial sums start from zero for each bra primitive because its
            // weights are applied to them afterwards.
            if (!bra_done) {
                bside = list.sides[pb];
                bra_done = true;
                for (int p = 0; staged && p < nket_parts; ++p)
                    for (int sl = 0; sl < 2; ++sl)
                        for (int f = kparts[p].f0; f <= kparts[p].f1; ++f)
                            std::fill_n(kparts[p].t[sl] + static_cast<std::size_t>(w.ne) * (f - 1) +
                                            (E0 - 1),
                                        elen, 0.0);
            }
            // Overwrites the recurrence work space, so its values have to be added up before the
            // next ket primitive.
            classes_of(bside, kside[ik], code, vw);

            const double* kket = &list.coef[4 * pk];
            const double two_c = 2.0 * list.alpha[pk];
            if (staged) {
                for (int p = 0; p < nket_parts; ++p) {
                    const Ket_part& kp = kparts[p];
                    const double y = kket[kp.kk];
                    const double yc = y * two_c;
                    const int rows = erows_whole ? 1 : kp.f1 - kp.f0 + 1;
                    const int len = erows_whole ? w.ne * (kp.f1 - kp.f0 + 1) : elen;
                    const std::ptrdiff_t first = w.ne * (kp.f0 - 1) + (E0 - 1);
                    for (int r = 0; r < rows; ++r) {
                        const std::ptrdiff_t o = first + w.ne * r;
                        accumulate(len, y, vw.w + o, kp.t[0] + o);
                        accumulate(len, yc, vw.w + o, kp.t[1] + o);
                    }
                }
                continue;
            }
            for (int c = 0; c < ncombo; ++c) {
                const Eri_combo& cmb = combos[c];
                // X holds both pairs' weights and two_pi_52; the slices differ only by the
                // exponent factor. Without derivatives nslice is 1 and only x[0] is used.
                const double X = (kbra[cmb.kb] * two_pi_52) * kket[cmb.kk];
                const double x[4] = {X, X * two_a, X * two_b, X * two_c};
                for (int sl = 0; sl < w.nslice; ++sl) {
                    const Eri_range& rg = cmb.r[sl];
                    for (int r = 0; r < rg.rows; ++r) {
                        const std::ptrdiff_t o = rg.first + w.ne * r;
                        accumulate(rg.len, x[sl], vw.w + o, cmb.s[sl] + o);
                    }
                }
            }
        }
        // When no ket primitive passed, the partial sums were not cleared and still hold the
        // previous bra primitive's values, so they must not be added.
        if (!staged || !bra_done)
            continue;
        for (int c = 0; c < ncombo; ++c) {
            const Eri_combo& cmb = combos[c];
            const Ket_part& kp = part_of(cmb);
            const double X = kbra[cmb.kb] * two_pi_52;
            // The last weight is plain X because the factor 2 gamma is already inside the partial
            // sum t[1] that slice 3 reads.
            const double x[4] = {X, X * two_a, X * two_b, X};
            for (int sl = 0; sl < 4; ++sl) {
                const Eri_range& rg = cmb.r[sl];
                const double* t = kp.t[sl == 3 ? 1 : 0];
                for (int r = 0; r < rg.rows; ++r) {
                    const std::ptrdiff_t o = rg.first + w.ne * r;
                    accumulate(rg.len, x[sl], t + o, cmb.s[sl] + o);
                }
            }
        }
    }
    return used;
}

// Sums the stores for second derivatives: momenta raised by two on each side and second_slices
// weighted stores per part combination. There is no screen here, so every primitive quartet
// contributes.
void contract_quartet_second(const Eri_pair_list& list, const Eri_shell_pair& bra,
                             const Eri_shell_pair& ket, Eri_quartet_work& w) {
    const Work_extents x = set_extents(bra, ket, 2, second_slices, w);
    const int code = x.code, ncombo = x.ncombo;
    const std::size_t block = x.block;
    const Vrr_work vw = vrr_extents(code, w.vrr.data());

    // Each slice's entries: the momenta its terms read, as shifts of (lI, lI + lJ) on the bra
    // and of (lK, lK + lL) on the ket: a raised centre moves its function up by one, the other
    // derivative of a term lowers one.
    static constexpr int shift[second_slices][4] = {{-2, 0, -2, 0}, // plain: two lowered
                                                    {0, 1, -1, 0},  // A raised, one lowered
                                                    {-1, 1, -1, 0}, // B
                                                    {-1, 0, 0, 1},  // C
                                                    {2, 2, 0, 0},   // AA
                                                    {1, 2, 0, 0},   // AB
                                                    {1, 1, 1, 1},   // AC
                                                    {0, 2, 0, 0},   // BB
                                                    {0, 1, 1, 1},   // BC
                                                    {0, 0, 2, 2}};  // CC
    struct Combo {
        int kb, kk;
        int rows[second_slices], len[second_slices];
        std::ptrdiff_t first[second_slices];
        double* s[second_slices];
    };
    Combo combos[16];
    for (int c = 0; c < ncombo; ++c) {
        const auto [cI, cJ, cK, cL] = combo_parts(c, w);
        const int lI = w.qs[0] + cI, lJ = w.qs[1] + cJ, lK = w.qs[2] + cK, lL = w.qs[3] + cL;
        Combo& cb = combos[c];
        cb.kb = cI + 2 * cJ;
        cb.kk = cK + 2 * cL;
        for (int sl = 0; sl < second_slices; ++sl) {
            const int* d = shift[sl];
            // A lowered momentum is cut off at 0, so an s function with shift -2 starts at
            // component 1. In the AA slice lI = 1 and lJ = 0 give momentum 3 alone, components 11
            // to 20.
            const int e0 = prm::sumindex(std::max(lI + d[0], 0) - 1) + 1;
            const int e1 = prm::sumindex(lI + lJ + d[1]);
            const int f0 = prm::sumindex(std::max(lK + d[2], 0) - 1) + 1;
            const int f1 = prm::sumindex(lK + lL + d[3]);
            cb.rows[sl] = f1 - f0 + 1;
            cb.len[sl] = e1 - e0 + 1;
            cb.first[sl] = static_cast<std::ptrdiff_t>(w.ne) * (f0 - 1) + (e0 - 1);
            cb.s[sl] = w.store.data() + block * static_cast<std::size_t>(sl * ncombo + c);
            // Clears exactly the rows that are summed below; other entries of the store keep old
            // values and must not be read.
            for (int r = 0; r < cb.rows[sl]; ++r)
                std::fill_n(cb.s[sl] + cb.first[sl] + static_cast<std::ptrdiff_t>(w.ne) * r,
                            cb.len[sl], 0.0);
        }
    }
    const Pair_side* kside = list.sides.data() + ket.first;
    for (int ib = 0; ib < bra.count; ++ib) {
        const std::size_t pb = static_cast<std::size_t>(bra.first + ib);
        const Pair_side bside = list.sides[pb];
        const double* kbra = &list.coef[4 * pb];
        const double a2 = 2.0 * list.alpha[pb];
        const double b2 = 2.0 * list.beta[pb];
        for (int ik = 0; ik < ket.count; ++ik) {
            const std::size_t pk = static_cast<std::size_t>(ket.first + ik);
            classes_of(bside, kside[ik], code, vw);
            const double* kket = &list.coef[4 * pk];
            const double c2 = 2.0 * list.alpha[pk];
            for (int c = 0; c < ncombo; ++c) {
                const Combo& cmb = combos[c];
                const double X = (kbra[cmb.kb] * two_pi_52) * kket[cmb.kk];
                // The order has to match the rows of shift, because entry sl is summed over the
                // range worked out for slice sl.
                const double x[second_slices] = {X,
                                                 X * a2,
                                                 X * b2,
                                                 X * c2,
                                                 X * (a2 * a2),
                                                 X * (a2 * b2),
                                                 X * (a2 * c2),
                                                 X * (b2 * b2),
                                                 X * (b2 * c2),
                                                 X * (c2 * c2)};
                for (int sl = 0; sl < second_slices; ++sl)
                    for (int r = 0; r < cmb.rows[sl]; ++r) {
                        const std::ptrdiff_t o = cmb.first[sl] + w.ne * r;
                        accumulate(cmb.len[sl], x[sl], vw.w + o, cmb.s[sl] + o);
                    }
            }
        }
    }
}

// The first function of the shell and the number of functions over all its parts, which are taken
// to be consecutive. With base 5 and offsets 0 to 3 the block starts at 5 and has 4 functions.
Shell_block shell_block(int s) {
    const auto& rec = bas::zarku_basis;
    const int base = rec.ksumtype[sidx(s)];
    const int first = base + rec.qsbasis(s, rec.qstart[sidx(s)]);
    const int last = base + rec.qfbasis(s, rec.qfinal[sidx(s)]);
    return {first, last - first + 1};
}

// Gathers what hrrwhole needs for one quartet of functions, numbered from 1. i and j have to
// belong to the bra's shells and k and l to the ket's, since the centres are taken from the pairs.
Hrr_quartet hrr_quartet(int i, int j, int k, int l, const Eri_shell_pair& bra,
                        const Eri_shell_pair& ket) {
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    Hrr_quartet q;
    const int f[4] = {i, j, k, l};
    int L[4];
    for (int n = 0; n < 4; ++n) {
        const auto un = static_cast<std::size_t>(n);
        for (int d = 0; d < 3; ++d)
            q.klmn[un][static_cast<std::size_t>(d)] = klmn(d + 1, f[n]);
        q.cons[un] = rec.cons[static_cast<std::size_t>(f[n] - 1)];
        L[n] = momentum_of(f[n]);
    }
    // Pair codes put the first momentum in the tens, so a d and a p function give 21.
    q.ijtype = 10 * L[0] + L[1];
    q.kltype = 10 * L[2] + L[3];
    q.ijkltype = ijkl_type_code(L[0], L[1], L[2], L[3]);
    for (int d = 0; d < 3; ++d) {
        const auto ud = static_cast<std::size_t>(d);
        q.com1[ud] = bra.A[ud];
        q.com1[3 + ud] = bra.B[ud];
        q.com1[6 + ud] = ket.A[ud];
        q.com1[9 + ud] = ket.B[ud];
    }
    return q;
}

// Writes the block of the whole shell quartet with i fastest, then j, k and l. bra and ket must
// come from this list, because their pair_at values are positions in its expansions.
void quartet_integrals(const Eri_pair_list& list, const Eri_shell_pair& bra,
                       const Eri_shell_pair& ket, const Eri_quartet_work& w, double* out) {
    // The ket pairs' offsets are in their own blocks: one ket step is a whole bra block.
    const std::ptrdiff_t ket_stride =
        static_cast<std::ptrdiff_t>(bra.block_s.count) * bra.block_t.count;
    // With a bra block of 4 functions, bra offset 1 and ket offset 2 land at 1 + 4 * 2 = 9 in out.
    // The part combinations have distinct offsets, so each fills its own entries.
    const Hrr_pair* pool = list.expansions.data();
    for (int cL = 0; cL < w.nparts[3]; ++cL)
        for (int cK = 0; cK < w.nparts[2]; ++cK)
            for (int cJ = 0; cJ < w.nparts[1]; ++cJ)
                for (int cI = 0; cI < w.nparts[0]; ++cI) {
                    const int lI = w.qs[0] + cI, lJ = w.qs[1] + cJ;
                    const int lK = w.qs[2] + cK, lL = w.qs[3] + cL;
                    const int b = cI + 2 * cJ, k = cK + 2 * cL;
                    hrr_block(ijkl_type_code(lI, lJ, lK, lL), pool + bra.pair_at[b], bra.pair_n[b],
                              pool + ket.pair_at[k], ket.pair_n[k], ket_stride,
                              w.part_store(lI, lJ, lK, lL), out);
                }
}

} // namespace zarku
