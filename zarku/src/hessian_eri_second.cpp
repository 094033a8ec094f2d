/*
 * Differentiates the two-electron energy twice with respect to the nuclei and, separately, hands
 * single integrals with their first derivatives to a callback. Both entries build the shared pair
 * list and run over shells S1 <= S2 and S1 <= S3 <= S4, spread over threads by the first shell.
 * eri_hessian contracts a shell quartet once, forms second derivatives for the first three centres
 * of its functions, gets the fourth centre from translational invariance and adds the weighted
 * result to its block's Hessian. for_each_eri_class gathers the classes per first shell and calls
 * the visitor afterwards, outside the threaded part.
 */
#include "zarku/src/hessian_eri_second.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

using Powers9 = std::array<int, 9>;

// The store slice of the raised centres r1, r2 (0 A, 1 B, 2 C; -1 none).
int slice_of(int r1, int r2) {
    // Moving a raised centre into r1 leaves three cases: none, one or two raised. The single case
    // adds r1 to second_a, so the slices of A, B and C must be numbered consecutively. The order
    // of two raised centres does not matter: (2, 0) and (0, 2) both give second_ac.
    if (r1 < 0)
        std::swap(r1, r2);
    if (r1 < 0)
        return second_plain;
    if (r2 < 0)
        return second_a + r1;
    if (r1 > r2)
        std::swap(r1, r2);
    static constexpr int pair[3][3] = {{second_aa, second_ab, second_ac},
                                       {second_ab, second_bb, second_bc},
                                       {second_ac, second_bc, second_cc}};
    return pair[r1][r2];
}

// One term of a second derivative: the integral over the shifted powers from the store of
// slice `slice`, times f.
struct Term {
    // The x, y and z powers on A, then B, then C. The fourth function's powers do not change and
    // are not kept here.
    Powers9 p;
    // The factors 2a belong to the slice's store, so f carries only the signs and powers brought
    // down by lowering.
    double f;
    int slice;
};

// d/dP_x of a primitive is 2a times the primitive with power x raised minus n times the one
// with it lowered; applied along v, then along u, to the powers p.
int derivative_terms(const Powers9& p, int u, int v, Term* out) {
    struct Half {
        Powers9 p;
        double f;
        int raised;
    };
    Half first[2];
    int nfirst = 0;
    // Directions run from 0 to 8, three to a centre, so v / 3 is the centre that is raised. The
    // lowered term carries no exponent factor and is marked -1.
    first[nfirst] = {p, 1.0, v / 3};
    first[nfirst++].p[static_cast<std::size_t>(v)] += 1;
    if (p[static_cast<std::size_t>(v)] > 0) {
        first[nfirst] = {p, -double(p[static_cast<std::size_t>(v)]), -1};
        first[nfirst++].p[static_cast<std::size_t>(v)] -= 1;
    }
    int n = 0;
    for (int k = 0; k < nfirst; ++k) {
        const Half& h = first[k];
        out[n] = {h.p, h.f, slice_of(h.raised, u / 3)};
        out[n++].p[static_cast<std::size_t>(u)] += 1;
        // The factor is the power after the first step, not the one in the argument. With p[v] = 1
        // and u = v the first step leaves powers 2 (f = 1) and 0 (f = -1); the second gives power
        // 3 with f = 1, power 1 with f = -2 and power 1 with f = -1. There are at most four terms,
        // which is the room out needs.
        const int m = h.p[static_cast<std::size_t>(u)];
        if (m > 0) {
            out[n] = {h.p, -double(m) * h.f, slice_of(h.raised, -1)};
            out[n++].p[static_cast<std::size_t>(u)] -= 1;
        }
    }
    return n;
}

// A function quartet's expansions, each formed once: the bra pairs by the shifts of their two
// functions and the ket pairs by the shift of their first, every shift in -2 .. 2 per
// direction (index 5-ary over the shifted directions).
struct Expansion_cache {
    // Five shifts in six bra directions make 5^6 = 15625 slots, and in three ket directions 5^3 =
    // 125.
    static constexpr int nbra = 15625, nket = 125;
    Hrr_terms pool;
    // A slot counts as filled only while its stamp equals the current one, which spares clearing
    // the tables for each function quartet. Stamps and counter both start at 0, so next() must run
    // before the first lookup, or an empty slot would pass as filled.
    std::vector<int> bra_stamp = std::vector<int>(nbra, 0), ket_stamp = std::vector<int>(nket, 0);
    std::vector<Hrr_list> bra = std::vector<Hrr_list>(nbra), ket = std::vector<Hrr_list>(nket);
    int stamp = 0;
    void next() {
        // The lists refer to the pool by offset, so emptying the pool and advancing the stamp
        // belong together; a list that survived would read another quartet's terms.
        pool.clear();
        if (++stamp == 0) {
            std::fill(bra_stamp.begin(), bra_stamp.end(), 0);
            std::fill(ket_stamp.begin(), ket_stamp.end(), 0);
            stamp = 1;
        }
    }
};

// Everything a block of the walk owns.
struct Block_space {
    Eri_quartet_work work;
    Expansion_cache cache;
    std::vector<double> hessian;
};

// The second derivatives of one shell quartet's function quartets, each weighted by its
// share of the two-electron energy, into h.
void shell_quartet(const Eri_pair_list& list, const Eri_shell_pair& bra, const Eri_shell_pair& ket,
                   const Eri_grad_build& b, Block_space& space, const kestro::View2<double>& h) {
    Eri_quartet_work& w = space.work;
    Expansion_cache& cache = space.cache;
    // One contraction serves all slices and type combinations below. The part stores are read out
    // of w, so they are taken after this call and used up before w is contracted again.
    contract_quartet_second(list, bra, ket, w);
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    const int shells[4] = {bra.s, bra.t, ket.s, ket.t};
    const std::array<int, 4> atom = {rec.katom[sidx(bra.s)], rec.katom[sidx(bra.t)],
                                     rec.katom[sidx(ket.s)], rec.katom[sidx(ket.t)]};
    // True when no exchange of indices maps the shell quartet onto itself: swapping within the bra
    // needs s = t, within the ket likewise, and swapping the pairs needs equal first shells. When
    // bra.s = ket.s the shell walk also meets the quartet with its pairs exchanged, so duplicates
    // have to be settled function by function.
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    auto range = [&](int n, int l) {
        const int first = rec.ksumtype[sidx(shells[n])];
        return Function_range{first + rec.qsbasis(shells[n], l), first + rec.qfbasis(shells[n], l)};
    };
    auto powers = [&](int f) { return std::array<int, 3>{klmn(1, f), klmn(2, f), klmn(3, f)}; };
    for (int lI = bra.qstart_s; lI <= bra.qfinal_s; ++lI)
        for (int lJ = bra.qstart_t; lJ <= bra.qfinal_t; ++lJ)
            for (int lK = ket.qstart_s; lK <= ket.qfinal_s; ++lK)
                for (int lL = ket.qstart_t; lL <= ket.qfinal_t; ++lL) {
                    Hrr_store S[second_slices];
                    for (int sl = 0; sl < second_slices; ++sl)
                        S[sl] = w.part_store(lI, lJ, lK, lL, sl);
                    canonical_function_quartets(
                        range(0, lI), range(1, lJ), range(2, lK), range(3, lL), distinct,
                        [&](int i, int j, int k, int l) {
                            if (i == j && i == k && i == l)
                                return;
                            // The weight is tested before any derivative is formed, so a function
                            // quartet that adds nothing to the energy costs no expansions.
                            const double W = eri_grad_weight(i, j, k, l, b);
                            if (W == 0.0)
                                return;
                            const double P = rec.cons[static_cast<std::size_t>(i - 1)] *
                                             rec.cons[static_cast<std::size_t>(j - 1)] *
                                             rec.cons[static_cast<std::size_t>(k - 1)] *
                                             rec.cons[static_cast<std::size_t>(l - 1)];
                            const std::array<int, 3> ti = powers(i), tj = powers(j), tk = powers(k),
                                                     tl = powers(l);
                            Powers9 own;
                            for (std::size_t x = 0; x < 3; ++x) {
                                own[x] = ti[x];
                                own[3 + x] = tj[x];
                                own[6 + x] = tk[x];
                            }
                            // The cache keys are shifts relative to own, and the ket lists also
                            // depend on tl. The same key means different powers for the next
                            // function quartet, so the old lists must be dropped here.
                            cache.next();
                            auto value = [&](const Term& t) {
                                // The key writes the shifts as base-5 digits after adding 2; two
                                // derivatives move a power by at most 2, so the digits stay in 0
                                // .. 4. The unshifted bra has six digits 2, which is 7812, and
                                // raising A's x power by one makes the first digit 3, which is
                                // 10937.
                                int kb = 0, kk = 0;
                                for (std::size_t x = 0; x < 6; ++x)
                                    kb = 5 * kb + (t.p[x] - own[x] + 2);
                                for (std::size_t x = 6; x < 9; ++x)
                                    kk = 5 * kk + (t.p[x] - own[x] + 2);
                                const auto ukb = static_cast<std::size_t>(kb);
                                const auto ukk = static_cast<std::size_t>(kk);
                                if (cache.bra_stamp[ukb] != cache.stamp) {
                                    cache.bra_stamp[ukb] = cache.stamp;
                                    cache.bra[ukb] = hrr_expansion(
                                        bra.A.data(), bra.B.data(), {t.p[0], t.p[1], t.p[2]},
                                        {t.p[3], t.p[4], t.p[5]}, cache.pool);
                                }
                                if (cache.ket_stamp[ukk] != cache.stamp) {
                                    cache.ket_stamp[ukk] = cache.stamp;
                                    cache.ket[ukk] =
                                        hrr_expansion(ket.A.data(), ket.B.data(),
                                                      {t.p[6], t.p[7], t.p[8]}, tl, cache.pool);
                                }
                                // The pointers into the pool are taken only after both expansions
                                // exist, since forming one may grow the pool and move its arrays.
                                const Hrr_list lb = cache.bra[ukb], lk = cache.ket[ukk];
                                const double* bc = cache.pool.coef.data() + lb.at;
                                const int* bi = cache.pool.idx.data() + lb.at;
                                const double* kc = cache.pool.coef.data() + lk.at;
                                const int* ki = cache.pool.idx.data() + lk.at;
                                const Hrr_store& St = S[t.slice];
                                double y = 0.0;
                                // Sums kc[c] * bc[a] * S(bi[a], ki[c]) over both lists. The stored
                                // indices are one-based, hence ki[c] - 1 and the trailing - 1 that
                                // lets bi[a] index col directly: with ld = 10, ki = 3 and bi = 4
                                // the element read is 20 - 1 + 4 = 23.
                                for (int c = 0; c < lk.n; ++c) {
                                    const double* col =
                                        St.s + static_cast<std::ptrdiff_t>(St.ld) * (ki[c] - 1) - 1;
                                    double x = 0.0;
                                    for (int a = 0; a < lb.n; ++a)
                                        x += bc[a] * col[bi[a]];
                                    y += kc[c] * x;
                                }
                                return y;
                            };
                            std::array<double, 144> D{};
                            Term terms[4];
                            // Mixed derivatives do not depend on their order, so u <= v is enough:
                            // 45 of the 81 entries for the first three centres.
                            for (int v = 0; v < 9; ++v)
                                for (int u = 0; u <= v; ++u) {
                                    const int nt = derivative_terms(own, u, v, terms);
                                    double d = 0.0;
                                    for (int t = 0; t < nt; ++t)
                                        d += terms[t].f * value(terms[t]);
                                    D[static_cast<std::size_t>(u + 12 * v)] = P * d;
                                }
                            // Moving all four centres together leaves the integral unchanged, so
                            // the fourth centre's derivatives follow from the other three. This
                            // has to come before the block is added, because add_quartet_hessian
                            // is given all four atoms.
                            hessian_detail::complete_by_invariance(D);
                            hessian_detail::add_quartet_hessian(atom, D, W, h);
                        });
                }
}

// Both entry functions rebuild this list, and the work spaces below also persist between calls.
// Two walks must therefore not overlap, and a visitor must not start another walk while its own is
// running.
Eri_pair_list hessian_pairs;
std::vector<Block_space> block_spaces;

// The pair tables of every shell pair of the list as bra and as ket.
std::vector<Side_tables> bra_side, ket_side;
// A thread's work space of the class walk and the classes of its first shell.
struct Class_space {
    // The work space and values are overwritten at each shell quartet, whereas classes grows over
    // a whole first shell and is read after the threads have finished.
    Eri_quartet_work work;
    std::vector<double> values;
    std::vector<Eri_class> classes;
};
std::vector<Class_space> class_spaces;

// The classes whose first shell is S1, in the walk's order, into out.
void classes_of_shell(int S1, bool derivatives, Eri_quartet_work& w, std::vector<double>& values,
                      std::vector<Eri_class>& out) {
    const Eri_pair_list& list = hessian_pairs;
    auto& rec = bas::zarku_basis;
    const int ns = bas::jshell;
    Eri_class c;
    for (int S2 = S1; S2 <= ns; ++S2)
        for (int S3 = S1; S3 <= ns; ++S3)
            for (int S4 = S3; S4 <= ns; ++S4) {
                const Eri_shell_pair& bra = *list.find(S1, S2);
                const Eri_shell_pair& ket = *list.find(S3, S4);
                c.atom = {rec.katom[sidx(S1)], rec.katom[sidx(S2)], rec.katom[sidx(S3)],
                          rec.katom[sidx(S4)]};
                // Four functions on one atom move together and leave their integral unchanged, so
                // the derivatives are zero without any stores or tables. The class is still
                // recorded, with its integral.
                const bool one_atom =
                    c.atom[1] == c.atom[0] && c.atom[2] == c.atom[0] && c.atom[3] == c.atom[0];
                const bool moved = derivatives && !one_atom;
                contract_quartet(list, bra, ket, 1.0, 0.0, false, moved, w);
                const Shell_block blocks[4] = {bra.block_s, bra.block_t, ket.block_s, ket.block_t};
                values.resize(static_cast<std::size_t>(blocks[0].count) * blocks[1].count *
                              blocks[2].count * blocks[3].count);
                quartet_integrals(list, bra, ket, w, values.data());
                const bool distinct = S1 < S2 && S1 < S3 && S3 < S4;
                // The side tables run parallel to list.pairs, so a pair's distance from the start
                // of that array is its table index. This relies on find returning an element of
                // list.pairs itself, not a copy.
                const Side_tables* bt =
                    moved ? &bra_side[static_cast<std::size_t>(&bra - list.pairs.data())] : nullptr;
                const Side_tables* kt =
                    moved ? &ket_side[static_cast<std::size_t>(&ket - list.pairs.data())] : nullptr;
                const int shells[4] = {S1, S2, S3, S4};
                auto range = [&](int n, int l) {
                    const int first = rec.ksumtype[sidx(shells[n])];
                    return Function_range{first + rec.qsbasis(shells[n], l),
                                          first + rec.qfbasis(shells[n], l)};
                };
                const int nbra = bra.qfinal_s - bra.qstart_s + 1;
                const int nket = ket.qfinal_s - ket.qstart_s + 1;
                for (int lI = bra.qstart_s; lI <= bra.qfinal_s; ++lI)
                    for (int lJ = bra.qstart_t; lJ <= bra.qfinal_t; ++lJ)
                        for (int lK = ket.qstart_s; lK <= ket.qfinal_s; ++lK)
                            for (int lL = ket.qstart_t; lL <= ket.qfinal_t; ++lL) {
                                const Function_range ri = range(0, lI), rj = range(1, lJ),
                                                     rk = range(2, lK), rl = range(3, lL);
                                // Type combinations are numbered with the first shell's type
                                // running fastest, which is how the side tables are looked up.
                                // With two types in each shell, the second of both has number 1 +
                                // 2 * 1 = 3.
                                const int cb = (lI - bra.qstart_s) + nbra * (lJ - bra.qstart_t);
                                const int ck = (lK - ket.qstart_s) + nket * (lL - ket.qstart_t);
                                std::array<Hrr_store, 4> S{};
                                if (moved)
                                    for (int sl = 0; sl < 4; ++sl)
                                        S[static_cast<std::size_t>(sl)] =
                                            w.part_store(lI, lJ, lK, lL, sl);
                                const int ni = ri.last - ri.first + 1;
                                const int nk = rk.last - rk.first + 1;
                                canonical_function_quartets(
                                    ri, rj, rk, rl, distinct, [&](int i, int j, int k, int l) {
                                        c.i = i;
                                        c.j = j;
                                        c.k = k;
                                        c.l = l;
                                        // The values cover whole shells, not just the current
                                        // types, with i running fastest, then j, k and l. For
                                        // blocks of 3, 3, 1 and 1 functions, offsets (1, 2, 0, 0)
                                        // give 1 + 3 * 2 = 7.
                                        c.v = values[static_cast<std::size_t>(
                                            (i - blocks[0].first) +
                                            blocks[0].count *
                                                ((j - blocks[1].first) +
                                                 blocks[1].count *
                                                     ((k - blocks[2].first) +
                                                      blocks[2].count * (l - blocks[3].first))))];
                                        // The same c serves the whole walk, so without this a
                                        // class that has no derivatives would carry those of an
                                        // earlier one.
                                        c.g.fill(0.0);
                                        if (moved) {
                                            const double P =
                                                rec.cons[static_cast<std::size_t>(i - 1)] *
                                                rec.cons[static_cast<std::size_t>(j - 1)] *
                                                rec.cons[static_cast<std::size_t>(k - 1)] *
                                                rec.cons[static_cast<std::size_t>(l - 1)];
                                            const auto pb = static_cast<std::size_t>(
                                                (i - ri.first) + ni * (j - rj.first));
                                            const auto pk = static_cast<std::size_t>(
                                                (k - rk.first) + nk * (l - rl.first));
                                            double ya[3], yb[3], yc[3];
                                            hrr_grad_derivatives(bt->pairs[cb][pb], bt->terms[cb],
                                                                 kt->pairs[ck][pk], kt->terms[ck],
                                                                 P, S, ya, yb, yc);
                                            for (std::size_t d = 0; d < 3; ++d) {
                                                c.g[4 * d] = ya[d];
                                                c.g[4 * d + 1] = yb[d];
                                                c.g[4 * d + 2] = yc[d];
                                                // For each direction g holds the four centres in a
                                                // row, and the last follows because the four must
                                                // sum to zero. Derivatives 0.3, -0.1 and 0.05 give
                                                // -0.25 for the fourth centre.
                                                c.g[4 * d + 3] = -(ya[d] + yb[d] + yc[d]);
                                            }
                                        }
                                        out.push_back(c);
                                    });
                            }
            }
}

} // namespace

void for_each_eri_class(bool derivatives, const std::function<void(const Eri_class&)>& visit) {
    namespace threads = zarku_threads_module;
    // The walk dereferences find for every pair S1 <= S2 without a check, so the list built here
    // must hold all of them, however small their contribution.
    build_eri_pair_list(hessian_pairs, -1.0);
    const Eri_pair_list& list = hessian_pairs;
    const int nthreads = threads::job_threads();
    if (derivatives) {
        // The tables get their full size before the threads start, so each task writes only its
        // own element and no array moves underneath another.
        bra_side.resize(list.pairs.size());
        ket_side.resize(list.pairs.size());
        threads::run_blocks(static_cast<int>(list.pairs.size()), nthreads, [&](int p) {
            make_side_tables(list.pairs[static_cast<std::size_t>(p)], true,
                             bra_side[static_cast<std::size_t>(p)]);
            make_side_tables(list.pairs[static_cast<std::size_t>(p)], false,
                             ket_side[static_cast<std::size_t>(p)]);
        });
    }
    // Waves of consecutive first shells on the threads, each shell's classes gathered on its
    // own and visited in the walk's order: the same visits on any count of threads.
    const int ns = bas::jshell;
    class_spaces.resize(static_cast<std::size_t>(nthreads));
    for (int S0 = 1; S0 <= ns; S0 += nthreads) {
        const int m = std::min(nthreads, ns - S0 + 1);
        threads::run_blocks(m, nthreads, [&](int b) {
            Class_space& space = class_spaces[static_cast<std::size_t>(b)];
            space.classes.clear();
            classes_of_shell(S0 + b, derivatives, space.work, space.values, space.classes);
        });
        // The loop stops at m, not at the number of spaces. With 10 shells and 4 threads the waves
        // start at 1, 5 and 9; the last has m = 2, and the other two spaces still hold classes of
        // the wave before, which must not be visited twice.
        for (int b = 0; b < m; ++b)
            for (const Eri_class& c : class_spaces[static_cast<std::size_t>(b)].classes)
                visit(c);
    }
}

void eri_hessian(const kestro::View2<double>& h) {
    namespace threads = zarku_threads_module;
    const bool open = zarku_method_module::zarku_method.unrst;
    build_eri_pair_list(hessian_pairs, -1.0);
    std::vector<double> total;
    Eri_grad_build b;
    b.pairs = &hessian_pairs;
    set_record_densities(b, open, total);
    b.c = 1.0; // Hartree-Fock exchange

    // Tasks by the first shell, (ns - S1 + 1)^3 quartets each; fixed blocks, longest first,
    // each adding into a Hessian of its own, summed in block order.
    const int ns = bas::jshell;
    const int ncoord = 3 * zarku_molspec_module::natom;
    const auto size = static_cast<std::size_t>(ncoord) * static_cast<std::size_t>(ncoord);
    std::vector<double> cost(static_cast<std::size_t>(std::max(ns, 0)));
    for (int s = 1; s <= ns; ++s) {
        // The cube is a relative weight for sharing out the tasks. With r shells left, the loops
        // below run over r * r (r + 1) / 2 quartets: r = 4 gives 40 against a weight of 64, and r
        // = 2 gives 6 against 8.
        const double rest = ns - s + 1;
        cost[sidx(s)] = rest * rest * rest;
    }
    const int blocks = std::min(threads::work_blocks(size), std::max(ns, 1));
    const auto owned = threads::longest_first(cost, blocks);
    // The spaces outlive the call so that their work arrays can be used again, but the Hessians
    // must start from zero or the previous call's sums would be counted once more.
    block_spaces.resize(owned.size());
    for (auto& space : block_spaces)
        space.hessian.assign(size, 0.0);
    const auto& katom = bas::zarku_basis.katom;
    threads::run_blocks(static_cast<int>(owned.size()), threads::job_threads(), [&](int blk) {
        Block_space& space = block_spaces[static_cast<std::size_t>(blk)];
        const kestro::View2<double> hb(space.hessian.data(), ncoord, ncoord);
        for (const int task : owned[static_cast<std::size_t>(blk)]) {
            const int S1 = task + 1;
            for (int S2 = S1; S2 <= ns; ++S2)
                for (int S3 = S1; S3 <= ns; ++S3)
                    for (int S4 = S3; S4 <= ns; ++S4) {
                        const int a = katom[sidx(S1)];
                        // With all four shells on one atom, any displacement moves the whole
                        // integral rigidly, so its second derivatives vanish and the quartet can
                        // be left out.
                        if (katom[sidx(S2)] == a && katom[sidx(S3)] == a && katom[sidx(S4)] == a)
                            continue;
                        shell_quartet(hessian_pairs, *hessian_pairs.find(S1, S2),
                                      *hessian_pairs.find(S3, S4), b, space, hb);
                    }
        }
    });
    std::vector<const double*> parts;
    for (const auto& space : block_spaces)
        parts.push_back(space.hessian.data());
    // Floating-point sums depend on their order, so adding the parts by block number keeps the
    // result independent of which thread finished first. The matrix is passed as one run of
    // numbers, so h must be contiguous, with ncoord rows to a column.
    threads::sum_in_order(h.data(), parts, size, threads::job_threads());
}

} // namespace zarku
