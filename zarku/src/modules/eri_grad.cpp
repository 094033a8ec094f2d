#include "zarku/src/modules/eri_grad.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;
namespace cut = zarku_cutoff_module;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

// Eight over the size of the index quadruple's stabiliser under i<->j, k<->l, ij<->kl.
double images_over_eight(int i, int j, int k, int l) {
    double n = 1.0;
    if (i == j)
        n *= 0.5;
    if (k == l)
        n *= 0.5;
    if (i == k && j == l)
        n *= 0.5;
    return n;
}

template <bool Open> double weight(int i, int j, int k, int l, const Eri_grad_build& b) {
    const auto& P = b.P;
    double x;
    if constexpr (Open) {
        const auto& a = b.alpha;
        const auto& e = b.beta;
        x = 2.0 * b.c *
            (a(i, k) * a(j, l) + a(i, l) * a(j, k) + e(i, k) * e(j, l) + e(i, l) * e(j, k));
    } else {
        x = b.c * (P(i, k) * P(j, l) + P(i, l) * P(j, k));
    }
    return images_over_eight(i, j, k, l) * (4.0 * P(i, j) * P(k, l) - x);
}

struct Function_data {
    std::array<int, 3> klmn;
    double cons;
};

} // namespace

namespace {

// Terms of the expansion of (ti tj| over the (e 0| components: each direction's power of B
// splits into as many terms as it has powers, so at most prod (tj_d + 1) of them (terms of
// a coefficient 0 may be left out).
std::size_t expansion_terms(const std::array<int, 3>& tj) {
    return static_cast<std::size_t>((tj[0] + 1) * (tj[1] + 1) * (tj[2] + 1));
}

// The terms hrr_grad_pair adds to its pool for the function pair ti, tj, at most.
std::size_t grad_pair_terms(const std::array<int, 3>& ti, const std::array<int, 3>& tj,
                            bool second_too) {
    std::size_t n = expansion_terms(tj);
    for (std::size_t d = 0; d < 3; ++d) {
        std::array<int, 3> up = tj, down = tj;
        ++up[d];
        --down[d];
        n += expansion_terms(tj);
        if (ti[d] > 0)
            n += expansion_terms(tj);
        if (second_too)
            n += expansion_terms(up) + (tj[d] > 0 ? expansion_terms(down) : 0);
    }
    return n;
}

// Each part combination's functions pairs and its pool's terms at most, at c = (lI - qstart_s)
// + nparts (lJ - qstart_t).
struct Side_size {
    std::array<std::size_t, 4> pairs{}, terms{};
};

Side_size side_size(const Eri_shell_pair& p, bool second_too) {
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    const int nparts = p.qfinal_s - p.qstart_s + 1;
    auto exps = [&](int f) { return std::array<int, 3>{klmn(1, f), klmn(2, f), klmn(3, f)}; };
    Side_size out;
    for (int lI = p.qstart_s; lI <= p.qfinal_s; ++lI)
        for (int lJ = p.qstart_t; lJ <= p.qfinal_t; ++lJ) {
            const auto c = static_cast<std::size_t>((lI - p.qstart_s) + nparts * (lJ - p.qstart_t));
            const int i0 = rec.ksumtype[sidx(p.s)] + rec.qsbasis(p.s, lI);
            const int i1 = rec.ksumtype[sidx(p.s)] + rec.qfbasis(p.s, lI);
            const int j0 = rec.ksumtype[sidx(p.t)] + rec.qsbasis(p.t, lJ);
            const int j1 = rec.ksumtype[sidx(p.t)] + rec.qfbasis(p.t, lJ);
            out.pairs[c] = static_cast<std::size_t>((i1 - i0 + 1) * (j1 - j0 + 1));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i)
                    out.terms[c] += grad_pair_terms(exps(i), exps(j), second_too);
        }
    return out;
}

// Bytes of the tables make_side_tables makes of p (it reserves no more).
std::uint64_t side_table_bytes(const Eri_shell_pair& p, bool second_too) {
    const Side_size z = side_size(p, second_too);
    std::uint64_t bytes = 0;
    for (std::size_t c = 0; c < 4; ++c)
        bytes += z.pairs[c] * sizeof(Hrr_grad_pair) + z.terms[c] * (sizeof(double) + sizeof(int));
    return bytes;
}

// Bytes the tables hold now.
std::uint64_t held_bytes(const Side_tables& t) {
    std::uint64_t bytes = 0;
    for (std::size_t c = 0; c < 4; ++c)
        bytes += t.pairs[c].capacity() * sizeof(Hrr_grad_pair) +
                 t.terms[c].coef.capacity() * sizeof(double) +
                 t.terms[c].idx.capacity() * sizeof(int);
    return bytes;
}

} // namespace

void make_side_tables(const Eri_shell_pair& p, bool second_too, Side_tables& out) {
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    const int nparts = p.qfinal_s - p.qstart_s + 1;
    auto exps = [&](int f) { return std::array<int, 3>{klmn(1, f), klmn(2, f), klmn(3, f)}; };
    // Each pool's whole size at once: grown term by term it would hold up to twice its terms.
    const Side_size size = side_size(p, second_too);
    for (std::size_t c = 0; c < 4; ++c) {
        out.terms[c].coef.reserve(size.terms[c]);
        out.terms[c].idx.reserve(size.terms[c]);
    }
    for (int lI = p.qstart_s; lI <= p.qfinal_s; ++lI)
        for (int lJ = p.qstart_t; lJ <= p.qfinal_t; ++lJ) {
            const int c = (lI - p.qstart_s) + nparts * (lJ - p.qstart_t);
            const int i0 = rec.ksumtype[sidx(p.s)] + rec.qsbasis(p.s, lI);
            const int i1 = rec.ksumtype[sidx(p.s)] + rec.qfbasis(p.s, lI);
            const int j0 = rec.ksumtype[sidx(p.t)] + rec.qsbasis(p.t, lJ);
            const int j1 = rec.ksumtype[sidx(p.t)] + rec.qfbasis(p.t, lJ);
            Hrr_terms& pool = out.terms[c];
            std::vector<Hrr_grad_pair>& v = out.pairs[c];
            pool.clear();
            v.resize(static_cast<std::size_t>((i1 - i0 + 1) * (j1 - j0 + 1)));
            std::size_t k = 0;
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i)
                    hrr_grad_pair(p.A.data(), p.B.data(), exps(i), exps(j), second_too, pool,
                                  v[k++]);
        }
}

namespace {

// A thread's tables of the quartet at hand when no build-wide tables are given, and its
// half-transformed stores.
struct Pair_tables {
    Side_tables bra, ket;
    std::vector<double> ket_rows, bra_columns;
};

// Sum of coef[k] x[idx[k]] over one term list.
inline double dot_terms(const Hrr_terms& pool, Hrr_list l, const double* x) {
    const double* c = pool.coef.data() + l.at;
    const int* i = pool.idx.data() + l.at;
    double y = 0.0;
    for (int k = 0; k < l.n; ++k)
        y += c[k] * x[i[k]];
    return y;
}

// Component ranges, first and last, of the momenta lo .. hi (empty when hi < lo or hi < 0).
struct Component_range {
    int first, last;
};
Component_range components(int lo, int hi) {
    return {prm::sumindex(lo - 1) + 1, prm::sumindex(hi)};
}

// Half-transformed stores of one part combination (lI, lJ, lK, lL). For every ket pair q, its
// plain expansion summed against the stores 0, 1, 2 over the bra components the A and B
// derivatives read of them (ket rows: store 0 the lowered functions, momenta lI - 1 .. lI + lJ
// - 1; store 1 the raised function on A, lI + 1 .. lI + lJ + 1; store 2 the raised function on
// B, lI .. lI + lJ + 1); for every bra pair p, its plain expansion summed against stores 0 and
// 3 over the ket components of the lowered and raised function on C (bra columns: lK - 1 .. lK
// + lL - 1 and lK + 1 .. lK + lL + 1). Entry e of row (q, s) at rows[(3 q + s) ne + e - 1],
// entry f of column (p, s) at columns[(2 p + s) nf + f - 1]; other entries are not written.
void half_transform(const std::array<Hrr_store, 4>& S, int lI, int lJ, int lK, int lL, int ne,
                    int nf, const std::vector<Hrr_grad_pair>& bra, const Hrr_terms& bp,
                    const std::vector<Hrr_grad_pair>& ket, const Hrr_terms& kp,
                    std::vector<double>& rows, std::vector<double>& columns) {
    const Component_range er[3] = {components(lI - 1, lI + lJ - 1), components(lI + 1, lI + lJ + 1),
                                   components(lI, lI + lJ + 1)};
    const Component_range fr[2] = {components(lK - 1, lK + lL - 1),
                                   components(lK + 1, lK + lL + 1)};
    rows.resize(3 * ket.size() * static_cast<std::size_t>(ne));
    columns.resize(2 * bra.size() * static_cast<std::size_t>(nf));
    for (std::size_t q = 0; q < ket.size(); ++q) {
        const Hrr_list l = ket[q].base;
        const double* c = kp.coef.data() + l.at;
        const int* f = kp.idx.data() + l.at;
        for (int s = 0; s < 3; ++s) {
            double* r = rows.data() + (3 * q + static_cast<std::size_t>(s)) * ne - 1;
            const int e0 = er[s].first, e1 = er[s].last;
            for (int e = e0; e <= e1; ++e)
                r[e] = 0.0;
            for (int k = 0; k < l.n; ++k) {
                const double* col = S[static_cast<std::size_t>(s)].s +
                                    static_cast<std::size_t>(S[0].ld) * (f[k] - 1) - 1;
                for (int e = e0; e <= e1; ++e)
                    r[e] += c[k] * col[e];
            }
        }
    }
    for (std::size_t p = 0; p < bra.size(); ++p) {
        const Hrr_list l = bra[p].base;
        const double* c = bp.coef.data() + l.at;
        const int* e = bp.idx.data() + l.at;
        for (int s = 0; s < 2; ++s) {
            const Hrr_store& St = S[s == 0 ? 0 : 3];
            double* x = columns.data() + (2 * p + static_cast<std::size_t>(s)) * nf - 1;
            for (int f = fr[s].first; f <= fr[s].last; ++f) {
                double y = 0.0;
                for (int k = 0; k < l.n; ++k)
                    y += c[k] * St(e[k], f);
                x[f] = y;
            }
        }
    }
}
thread_local Pair_tables pair_tables;

// The tables of the bra and ket when given (a build's), else the thread makes them.
template <bool Open>
void quartet(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
             const Eri_grad_build& b, const Side_tables* bra_tables,
             const Side_tables* ket_tables) {
    Eri_quartet_work& w = *b.work;
    if (contract_quartet(*b.pairs, bra, ket, dnmax, b.prim_cutoff, true, true, w) == 0)
        return;
    auto& rec = bas::zarku_basis;
    const int shells[4] = {bra.s, bra.t, ket.s, ket.t};
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    // Exponents and factors of the four shells' functions, formed once (at most 10 per shell).
    Function_data fn[4][10];
    int base[4];
    auto klmn = rec.klmn_view();
    const Shell_block blocks[4] = {bra.block_s, bra.block_t, ket.block_s, ket.block_t};
    for (int n = 0; n < 4; ++n) {
        const Shell_block& blk = blocks[n];
        base[n] = blk.first;
        for (int k = 0; k < blk.count; ++k) {
            const int f = blk.first + k;
            fn[n][k] = {{klmn(1, f), klmn(2, f), klmn(3, f)},
                        rec.cons[static_cast<std::size_t>(f - 1)]};
        }
    }
    auto range = [&](int n, int l) {
        const int first = rec.ksumtype[sidx(shells[n])];
        return Function_range{first + rec.qsbasis(shells[n], l), first + rec.qfbasis(shells[n], l)};
    };
    Pair_tables& tab = pair_tables;
    if (!bra_tables) {
        make_side_tables(bra, true, tab.bra);
        bra_tables = &tab.bra;
    }
    if (!ket_tables) {
        make_side_tables(ket, false, tab.ket);
        ket_tables = &tab.ket;
    }
    const int nbra = bra.qfinal_s - bra.qstart_s + 1, nket = ket.qfinal_s - ket.qstart_s + 1;
    double G[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    for (int lI = bra.qstart_s; lI <= bra.qfinal_s; ++lI)
        for (int lJ = bra.qstart_t; lJ <= bra.qfinal_t; ++lJ) {
            const Function_range ri = range(0, lI), rj = range(1, lJ);
            const int cb = (lI - bra.qstart_s) + nbra * (lJ - bra.qstart_t);
            const int ni = ri.last - ri.first + 1;
            for (int lK = ket.qstart_s; lK <= ket.qfinal_s; ++lK)
                for (int lL = ket.qstart_t; lL <= ket.qfinal_t; ++lL) {
                    const Function_range rk = range(2, lK), rl = range(3, lL);
                    const int ck = (lK - ket.qstart_s) + nket * (lL - ket.qstart_t);
                    const int nk = rk.last - rk.first + 1;
                    const std::array<Hrr_store, 4> S = {
                        w.part_store(lI, lJ, lK, lL, 0), w.part_store(lI, lJ, lK, lL, 1),
                        w.part_store(lI, lJ, lK, lL, 2), w.part_store(lI, lJ, lK, lL, 3)};
                    const int ne = w.ne, nf = w.nf;
                    const std::vector<Hrr_grad_pair>& bpairs = bra_tables->pairs[cb];
                    const std::vector<Hrr_grad_pair>& kpairs = ket_tables->pairs[ck];
                    const Hrr_terms& bt = bra_tables->terms[cb];
                    const Hrr_terms& kt = ket_tables->terms[ck];
                    half_transform(S, lI, lJ, lK, lL, ne, nf, bpairs, bt, kpairs, kt, tab.ket_rows,
                                   tab.bra_columns);
                    auto add = [&](int i, int j, int k, int l) {
                        const double W = weight<Open>(i, j, k, l, b);
                        if (W == 0.0)
                            return;
                        const double P = ((fn[0][i - base[0]].cons * fn[1][j - base[1]].cons) *
                                          fn[2][k - base[2]].cons) *
                                         fn[3][l - base[3]].cons;
                        const std::size_t pb =
                            static_cast<std::size_t>((i - ri.first) + ni * (j - rj.first));
                        const std::size_t pk =
                            static_cast<std::size_t>((k - rk.first) + nk * (l - rl.first));
                        const Hrr_grad_pair& bp = bpairs[pb];
                        const Hrr_grad_pair& kp = kpairs[pk];
                        const double* r = tab.ket_rows.data() + 3 * pk * ne - 1;
                        const double* x = tab.bra_columns.data() + 2 * pb * nf - 1;
                        for (int d = 0; d < 3; ++d) {
                            const auto ud = static_cast<std::size_t>(d);
                            double ya = dot_terms(bt, bp.up[0][d], r + ne);
                            if (bp.t[0][ud] > 0)
                                ya -= bp.t[0][ud] * dot_terms(bt, bp.down[0][d], r);
                            double yb = dot_terms(bt, bp.up[1][d], r + 2 * ne);
                            if (bp.t[1][ud] > 0)
                                yb -= bp.t[1][ud] * dot_terms(bt, bp.down[1][d], r);
                            double yc = dot_terms(kt, kp.up[0][d], x + nf);
                            if (kp.t[0][ud] > 0)
                                yc -= kp.t[0][ud] * dot_terms(kt, kp.down[0][d], x);
                            G[0][d] += W * (P * ya);
                            G[1][d] += W * (P * yb);
                            G[2][d] += W * (P * yc);
                        }
                    };
                    canonical_function_quartets(ri, rj, rk, rl, distinct,
                                                [&](int i, int j, int k, int l) {
                                                    // (ii|ii) has no gradient
                                                    if (i == j && i == k && i == l)
                                                        return;
                                                    add(i, j, k, l);
                                                });
                }
        }
    int atom[4];
    for (int n = 0; n < 4; ++n)
        atom[n] = rec.katom[sidx(shells[n])];
    for (int d = 0; d < 3; ++d) {
        b.gradient[3 * (atom[0] - 1) + d] += G[0][d];
        b.gradient[3 * (atom[1] - 1) + d] += G[1][d];
        b.gradient[3 * (atom[2] - 1) + d] += G[2][d];
        b.gradient[3 * (atom[3] - 1) + d] -= G[0][d] + G[1][d] + G[2][d];
    }
}

// The pair list and work space of the gradient.
Eri_pair_list grad_pairs;
Eri_quartet_work grad_work;
Quartet_schedule grad_schedule;

// What each block owns past block 0 (which adds into the build's gradient): a gradient; and
// each thread's work space (one per thread, not per block: a work space grows to the largest
// quartet it met, and a block each would hold one for every block).
struct Block_space {
    std::vector<double> gradient;
};
std::vector<Block_space> block_spaces;
std::vector<Eri_quartet_work> thread_work;
// The build's expansions of every pair of its list as bra and as ket.
std::vector<Side_tables> bra_side, ket_side;

bool on_one_atom(int S1, int S2, int S3, int S4) {
    const auto& katom = bas::zarku_basis.katom;
    const int a = katom[sidx(S1)];
    return katom[sidx(S2)] == a && katom[sidx(S3)] == a && katom[sidx(S4)] == a;
}

} // namespace

double eri_grad_weight(int i, int j, int k, int l, const Eri_grad_build& b) {
    return b.open_shell ? weight<true>(i, j, k, l, b) : weight<false>(i, j, k, l, b);
}

void eri_grad_quartet(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
                      const Eri_grad_build& b) {
    if (b.open_shell)
        quartet<true>(bra, ket, dnmax, b, nullptr, nullptr);
    else
        quartet<false>(bra, ket, dnmax, b, nullptr, nullptr);
}

void eri_gradient_quartets(const Eri_grad_build& b) {
    const int ns = bas::jshell;
    for (int S1 = 1; S1 <= ns; ++S1)
        for (int S2 = S1; S2 <= ns; ++S2)
            for (int S3 = S1; S3 <= ns; ++S3)
                for (int S4 = S3; S4 <= ns; ++S4) {
                    if (on_one_atom(S1, S2, S3, S4))
                        continue;
                    if (const auto dnmax = screened_dnmax(S1, S2, S3, S4, b.grad_cutoff))
                        eri_grad_quartet(*b.pairs->find(S1, S2), *b.pairs->find(S3, S4), *dnmax, b);
                }
}

void eri_gradient_all(const Eri_grad_build& b, Quartet_schedule& schedule, int threads) {
    namespace th = zarku_threads_module;
    const std::size_t ng = 3 * static_cast<std::size_t>(zarku_molspec_module::natom);
    schedule.plan(th::work_blocks(ng), threads, *b.pairs, b.grad_cutoff, true);
    const int blocks = schedule.blocks();
    // The expansions of every shell pair that can pass the Schwarz screen with some other,
    // once for the build instead of once per quartet.
    const std::vector<Eri_shell_pair>& all = b.pairs->pairs;
    double ymax = 0.0;
    for (const Eri_shell_pair& p : all)
        ymax = std::max(ymax, p.bound);
    // What the tables and the blocks' gradients will take beyond what an earlier build of them
    // holds, before any of it is allocated.
    const auto held = [](const std::vector<Side_tables>& v, std::size_t k) -> std::uint64_t {
        return k < v.size() ? held_bytes(v[k]) : 0;
    };
    const auto more = [](std::uint64_t need, std::uint64_t have) {
        return need > have ? need - have : 0;
    };
    std::uint64_t bytes =
        2 * sizeof(Side_tables) * (all.size() - std::min(all.size(), bra_side.size()));
    std::size_t kept = 0;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (cut::schwarz_passes(all[k].bound * ymax, b.grad_cutoff)) {
            bytes += more(side_table_bytes(all[k], true), held(bra_side, k)) +
                     more(side_table_bytes(all[k], false), held(ket_side, k));
            ++kept;
        }
    for (int k = 1; k < blocks; ++k) {
        const std::size_t have = static_cast<std::size_t>(k) < block_spaces.size()
                                     ? block_spaces[static_cast<std::size_t>(k)].gradient.capacity()
                                     : 0;
        bytes += sizeof(double) * (ng - std::min(ng, have));
    }
    zarku_memory_module::refuse_beyond_memory(
        "The two-electron gradient (the expansions of " + std::to_string(kept) +
            " shell pairs and " + std::to_string(std::max(blocks - 1, 0)) + " block gradients)",
        bytes);
    bra_side.resize(all.size());
    ket_side.resize(all.size());
    th::run_blocks(static_cast<int>(all.size()), threads, [&](int k) {
        const Eri_shell_pair& p = all[static_cast<std::size_t>(k)];
        Side_tables& bs = bra_side[static_cast<std::size_t>(k)];
        Side_tables& ks = ket_side[static_cast<std::size_t>(k)];
        if (!cut::schwarz_passes(p.bound * ymax, b.grad_cutoff)) {
            bs = Side_tables{};
            ks = Side_tables{};
            return;
        }
        make_side_tables(p, true, bs);
        make_side_tables(p, false, ks);
    });
    auto pair_at = [&](const Eri_shell_pair& p) {
        return static_cast<std::size_t>(&p - all.data());
    };
    block_spaces.resize(static_cast<std::size_t>(blocks));
    thread_work.resize(static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<const double*> parts;
    for (int k = 1; k < blocks; ++k) {
        auto& g = block_spaces[static_cast<std::size_t>(k)].gradient;
        g.assign(ng, 0.0);
        if (!schedule.tasks_of(k).empty())
            parts.push_back(g.data());
    }
    th::run_blocks(blocks, threads, [&](int block) {
        Block_space& space = block_spaces[static_cast<std::size_t>(block)];
        Eri_grad_build mine = b;
        int t = 0;
#ifdef _OPENMP
        t = omp_get_thread_num();
#endif
        mine.work = &thread_work[static_cast<std::size_t>(t)];
        if (block > 0)
            mine.gradient = space.gradient.data();
        for (const int t : schedule.tasks_of(block)) {
            const Quartet_schedule::Task& task = schedule.task(t);
            for_each_task_quartet(task.II, task.KK, mine.grad_cutoff,
                                  [&](int JJ, int LL, double dnmax) {
                                      if (on_one_atom(task.II, JJ, task.KK, LL))
                                          return;
                                      const Eri_shell_pair& bra = *mine.pairs->find(task.II, JJ);
                                      const Eri_shell_pair& ket = *mine.pairs->find(task.KK, LL);
                                      const Side_tables* bt = &bra_side[pair_at(bra)];
                                      const Side_tables* kt = &ket_side[pair_at(ket)];
                                      if (mine.open_shell)
                                          quartet<true>(bra, ket, dnmax, mine, bt, kt);
                                      else
                                          quartet<false>(bra, ket, dnmax, mine, bt, kt);
                                  });
        }
    });
    th::sum_in_order(b.gradient, parts, ng, threads);
}

void set_record_densities(Eri_grad_build& b, bool open_shell, std::vector<double>& total) {
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    const int n = bas::nbasis;
    if (open_shell) {
        total.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (std::size_t p = 0; p < total.size(); ++p)
            total[p] = q.dense.data()[p] + q.denseb.data()[p];
        b.P = kestro::View2<const double>(total.data(), n, n);
        b.alpha = kestro::View2<const double>(q.dense.data(), n, n);
        b.beta = kestro::View2<const double>(q.denseb.data(), n, n);
    } else {
        b.P = kestro::View2<const double>(q.dense.data(), n, n);
    }
    b.open_shell = open_shell;
}

void scf_eri_gradient(bool open_shell) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& m = zarku_method_module::zarku_method;
    build_eri_pair_list(grad_pairs, -1.0);
    Eri_grad_build b;
    b.pairs = &grad_pairs;
    b.work = &grad_work;
    std::vector<double> total;
    set_record_densities(b, open_shell, total);
    b.c = m.exxfraction;
    b.grad_cutoff = m.gradcutoff;
    b.prim_cutoff = m.primitivecutoff;
    b.gradient = q.gradient.data();
    try {
        eri_gradient_all(b, grad_schedule, zarku_threads_module::job_threads());
    } catch (const std::bad_alloc&) {
        // The tables go first, so that the job has the room to say that it ran out.
        std::vector<Side_tables>().swap(bra_side);
        std::vector<Side_tables>().swap(ket_side);
        std::vector<Block_space>().swap(block_spaces);
        std::vector<Eri_quartet_work>().swap(thread_work);
        throw;
    }
}

void zarku_cshell_eri_grad_module::cshell_eri_grad(const Eri_shell_pair& bra,
                                                   const Eri_shell_pair& ket, double dnmax,
                                                   const Eri_grad_build& b) {
    quartet<false>(bra, ket, dnmax, b, nullptr, nullptr);
}

void zarku_oshell_eri_grad_module::oshell_eri_grad(const Eri_shell_pair& bra,
                                                   const Eri_shell_pair& ket, double dnmax,
                                                   const Eri_grad_build& b) {
    quartet<true>(bra, ket, dnmax, b, nullptr, nullptr);
}

} // namespace zarku
