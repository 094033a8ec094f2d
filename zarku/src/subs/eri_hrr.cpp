/*
 * Moves angular momentum between centres in electron repulsion integrals: stored values indexed by
 * one bra and one ket function become values over four functions. The code from ijkl_type_code
 * picks the route: direct transfer for s and p, a plain lookup for d with s on j and l, a binomial
 * expansion for 999. hrrwhole does one quartet from raw data, while hrr_pair prepares reusable
 * halves for hrr_value and hrr_block. The gradient routines collect raised and lowered expansions
 * in a pool and contract those. A separate helper shares out weighted items over bins.
 */
#include "zarku/src/subs/eri_hrr.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "zarku/src/subs/cartesian_index.h"

namespace zarku {
namespace {

namespace prm = zarku_params_module;

constexpr int binomial[5][5] = {
    {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};

// Terms of the expansion of one tj (momentum at most 4), in lefthrr's order: the binomial
// product, the powers of (A - B) per direction and the shift t added to ti.
struct Expansion_term {
    double c = 0.0;
    int pw[3] = {0, 0, 0};
    int t[3] = {0, 0, 0};
};
constexpr int n_expanded = prm::sumindex(4);
struct Expansion {
    Expansion_term term[hrr_max_terms]{};
    int n = 0;
};

// Uses x - B = (x - A) + (A - B): a power on the second centre becomes a sum over powers on the
// first. For tj = (2,0,0) the terms are 1 with t = 2, 2 (A - B) with t = 1 and (A - B)^2 with t =
// 0. mcal and trans must number the functions alike, because expand() finds its entry through
// trans.
constexpr std::array<Expansion, n_expanded> make_expansions() {
    std::array<Expansion, n_expanded> out{};
    for (int e = 1; e <= n_expanded; ++e) {
        const int tj[3] = {prm::mcal(1, e), prm::mcal(2, e), prm::mcal(3, e)};
        Expansion& x = out[static_cast<std::size_t>(e - 1)];
        for (int tx = tj[0]; tx >= 0; --tx)
            for (int ty = tj[1]; ty >= 0; --ty)
                for (int tz = tj[2]; tz >= 0; --tz) {
                    Expansion_term& k = x.term[x.n++];
                    k.c = static_cast<double>(binomial[tj[0]][tx] * binomial[tj[1]][ty] *
                                              binomial[tj[2]][tz]);
                    k.pw[0] = tj[0] - tx;
                    k.pw[1] = tj[1] - ty;
                    k.pw[2] = tj[2] - tz;
                    k.t[0] = tx;
                    k.t[1] = ty;
                    k.t[2] = tz;
                }
    }
    return out;
}
// Evaluated at compile time, so a hrr_max_terms too small for the longest entry fails to compile;
// (2,1,1) needs 3 * 2 * 2 = 12 terms.
constexpr std::array<Expansion, n_expanded> expansions = make_expansions();

int index_of(const std::array<int, 3>& t) {
    return prm::trans(t[0], t[1], t[2]);
}
int index_of_sum(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return prm::trans(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}
int momentum(const std::array<int, 3>& t) {
    return t[0] + t[1] + t[2];
}
// Direction of a p function.
int p_direction(const std::array<int, 3>& t) {
    // An s function falls through to 2; the shift taken from it is then not used, as the p route
    // tests the momenta first.
    return t[0] > 0 ? 0 : (t[1] > 0 ? 1 : 2);
}

struct Pair_list {
    double coef[hrr_max_terms];
    int idx[hrr_max_terms];
    int n = 0;
};

Pair_list pair_list(const double* A, const double* B, const std::array<int, 3>& ti,
                    const std::array<int, 3>& tj) {
    Pair_list l;
    lefthrr(A, B, ti.data(), tj.data(), 10 * momentum(ti) + momentum(tj), l.coef, l.idx, l.n);
    return l;
}

std::array<int, 3> shifted(std::array<int, 3> t, int d, int by) {
    t[static_cast<std::size_t>(d)] += by;
    return t;
}

} // namespace

// The digits are the four momenta, so (d s | p s) gives 2010. An f function or higher, or a d
// quartet with momentum on j or l, gives 999, which cannot clash because digits never exceed 2.
int ijkl_type_code(int li, int lj, int lk, int ll) {
    const int top = std::max({li, lj, lk, ll});
    if (top > 2 || (top == 2 && (lj != 0 || ll != 0)))
        return 999;
    return 1000 * li + 100 * lj + 10 * lk + ll;
}

namespace {

// lefthrr's expansion of a tj of momentum at most 4 (ej its index): n terms into coef, idx.
// The powers of exponent 0 are exactly 1, so the products are those of the closed form.
inline int expand(const double* A, const double* B, const int* ti, const int* tj, int ej,
                  double* coef, int* idx) {
    // With ti = tj = (1,0,0) and A - B = 0.5 in x, the result is coefficient 1 for (2,0,0), then
    // 0.5 for (1,0,0).
    const Expansion& x = expansions[static_cast<std::size_t>(ej - 1)];
    double pw[3][5];
    for (int d = 0; d < 3; ++d) {
        const double ab = A[d] - B[d];
        pw[d][0] = 1.0;
        for (int k = 1; k <= tj[d]; ++k)
            pw[d][k] = pw[d][k - 1] * ab;
    }
    for (int k = 0; k < x.n; ++k) {
        const Expansion_term& t = x.term[k];
        coef[k] = ((t.c * pw[0][t.pw[0]]) * pw[1][t.pw[1]]) * pw[2][t.pw[2]];
        idx[k] = prm::trans(ti[0] + t.t[0], ti[1] + t.t[1], ti[2] + t.t[2]);
    }
    return x.n;
}

// Zero means no table entry; it is free for that since indices start at 1, and it lets callers
// test the result directly.
inline int expansion_index(const int* tj) {
    const int ej = prm::trans(tj[0], tj[1], tj[2]);
    return ej >= 1 && ej <= n_expanded ? ej : 0;
}

// Sum over bra terms (outer) and ket terms (inner) of (coef_b coef_a) S(idx_a, idx_b).
inline double contract_terms(const double* bc, const int* bi, int nb, const double* kc,
                             const int* ki, int nk, const Hrr_store& S) {
    const std::ptrdiff_t ld = S.ld;
    std::ptrdiff_t koff[hrr_max_terms];
    // Both indices count from 1. The row's - 1 is folded in here, so with ld = 10, row 4 and
    // column 3 read element 4 + 19 = 23.
    for (int b = 0; b < nk; ++b)
        koff[b] = ld * (ki[b] - 1) - 1;
    double v = 0.0;
    for (int a = 0; a < nb; ++a) {
        const double ca = bc[a];
        const double* col = S.s + bi[a];
        for (int b = 0; b < nk; ++b)
            v += (kc[b] * ca) * col[koff[b]];
    }
    return v;
}

// The s and p paths: at most one one-term transfer per side (d2, d4 the momenta of j and l).
inline double p_path(int d2, int d4, int ei, int eij, double ab, int fk, int fkl, double cd,
                     const Hrr_store& S) {
    if (d4) {
        auto kv = [&](int e) { return S(e, fkl) + cd * S(e, fk); };
        return d2 ? kv(eij) + ab * kv(ei) : kv(ei);
    }
    return d2 ? S(eij, fk) + ab * S(ei, fk) : S(ei, fk);
}

// Checks each digit, so 999 is rejected although it lies below 1111.
inline bool is_p_code(int code) {
    return code >= 0 && code <= 1111 && code / 1000 <= 1 && (code / 100) % 10 <= 1 &&
           (code / 10) % 10 <= 1 && code % 10 <= 1;
}
// These are the five codes with a 2 that ijkl_type_code can give; j and l are s there, so nothing
// has to be transferred.
inline bool is_d_code(int code) {
    return code == 20 || code == 1020 || code == 2000 || code == 2010 || code == 2020;
}

} // namespace

// Outputs, n included, stay untouched when the code or tj is out of range; callers must set n
// beforehand.
void lefthrr(const double* A, const double* B, const int* ti, const int* tj, int code, double* coef,
             int* idx, int& n) {
    if (code < 0 || code > 44 || code % 10 > 4)
        return;
    if (const int ej = expansion_index(tj))
        n = expand(A, B, ti, tj, ej, coef, idx);
}

// Prepares one half for any route: first, sum and shift serve the p codes, the term list serves
// 999. cons and pos are reset to neutral values, so callers have to set theirs afterwards.
void hrr_pair(const double* A, const double* B, const std::array<int, 3>& ti,
              const std::array<int, 3>& tj, bool expansion, Hrr_pair& out) {
    out.first = index_of(ti);
    out.sum = momentum(ti) + momentum(tj) <= prm::max_cartesian_momentum ? index_of_sum(ti, tj) : 0;
    const int u = p_direction(tj);
    out.shift = A[u] - B[u];
    out.cons[0] = out.cons[1] = 1.0;
    out.pos = 0;
    out.n = 0;
    if (expansion && momentum(ti) <= 4)
        if (const int ej = expansion_index(tj.data()))
            out.n = expand(A, B, ti.data(), tj.data(), ej, out.coef, out.idx);
}

bool hrr_value(int code, const Hrr_pair& bra, const Hrr_pair& ket,
               const std::array<double, 4>& cons, const Hrr_store& S, double& y) {
    if (is_p_code(code)) {
        y = p_path((code / 100) % 10, code % 10, bra.first, bra.sum, bra.shift, ket.first, ket.sum,
                   ket.shift, S);
        return true;
    }
    if (is_d_code(code)) {
        y = S(bra.first, ket.first) * cons[0] * cons[1] * cons[2] * cons[3];
        return true;
    }
    if (code == 999) {
        y = contract_terms(bra.coef, bra.idx, bra.n, ket.coef, ket.idx, ket.n, S) * cons[0] *
            cons[1] * cons[2] * cons[3];
        return true;
    }
    return false;
}

// The result for a bra and a ket pair goes to ket_stride * ket.pos + bra.pos, so the pos values
// decide the layout and entries without a pair stay untouched. It follows the same three routes as
// hrr_value; cons does not enter for p codes. An unknown code returns false with nothing written.
bool hrr_block(int code, const Hrr_pair* bra, int nb, const Hrr_pair* ket, int nk,
               std::ptrdiff_t ket_stride, const Hrr_store& S, double* out) {
    if (is_p_code(code)) {
        const int d2 = (code / 100) % 10, d4 = code % 10;
        for (int c = 0; c < nk; ++c) {
            const Hrr_pair& k = ket[c];
            double* o = out + ket_stride * k.pos;
            for (int a = 0; a < nb; ++a) {
                const Hrr_pair& b = bra[a];
                o[b.pos] = p_path(d2, d4, b.first, b.sum, b.shift, k.first, k.sum, k.shift, S);
            }
        }
        return true;
    }
    if (is_d_code(code)) {
        for (int c = 0; c < nk; ++c) {
            const Hrr_pair& k = ket[c];
            for (int a = 0; a < nb; ++a) {
                const Hrr_pair& b = bra[a];
                out[ket_stride * k.pos + b.pos] =
                    S(b.first, k.first) * b.cons[0] * b.cons[1] * k.cons[0] * k.cons[1];
            }
        }
        return true;
    }
    if (code == 999) {
        // Each ket pair's terms are summed first for every bra row the bra terms read, then each
        // bra pair takes its terms from those sums: one pass over the ket terms per ket pair
        // instead of one per function quartet.
        int e_lo = std::numeric_limits<int>::max(), e_hi = 0;
        for (int a = 0; a < nb; ++a)
            for (int t = 0; t < bra[a].n; ++t) {
                e_lo = std::min(e_lo, bra[a].idx[t]);
                e_hi = std::max(e_hi, bra[a].idx[t]);
            }
        constexpr int max_rows = prm::sumindex(2 * prm::max_cartesian_momentum);
        double h[max_rows];
        const int rows = e_hi - e_lo + 1;
        for (int c = 0; c < nk; ++c) {
            const Hrr_pair& k = ket[c];
            double* o = out + ket_stride * k.pos;
            // The buffer h has a fixed size; a wider span of rows falls back to the direct double
            // sum, which needs no buffer.
            if (rows > max_rows) {
                for (int a = 0; a < nb; ++a) {
                    const Hrr_pair& b = bra[a];
                    o[b.pos] = contract_terms(b.coef, b.idx, b.n, k.coef, k.idx, k.n, S) *
                               b.cons[0] * b.cons[1] * k.cons[0] * k.cons[1];
                }
                continue;
            }
            if (rows > 0) {
                std::fill_n(h, rows, 0.0);
                for (int t = 0; t < k.n; ++t) {
                    const double kc = k.coef[t];
                    // Points at row e_lo, so h[0] belongs to that row and a bra term reads h[idx -
                    // e_lo].
                    const double* col =
                        S.s + static_cast<std::ptrdiff_t>(S.ld) * (k.idx[t] - 1) + (e_lo - 1);
                    for (int e = 0; e < rows; ++e)
                        h[e] += kc * col[e];
                }
            }
            for (int a = 0; a < nb; ++a) {
                const Hrr_pair& b = bra[a];
                double v = 0.0;
                for (int t = 0; t < b.n; ++t)
                    v += b.coef[t] * h[b.idx[t] - e_lo];
                o[b.pos] = v * b.cons[0] * b.cons[1] * k.cons[0] * k.cons[1];
            }
        }
        return true;
    }
    return false;
}

bool hrrwhole(const Hrr_quartet& q, const Hrr_store& S, double& y) {
    const auto& [ti, tj, tk, tl] = q.klmn;
    const int code = q.ijkltype;
    if (is_p_code(code)) {
        const int d2 = (code / 100) % 10, d4 = code % 10;
        const int u = p_direction(tj), v = p_direction(tl);
        y = p_path(d2, d4, index_of(ti), d2 ? index_of_sum(ti, tj) : 0,
                   d2 ? q.com1[u] - q.com1[3 + u] : 0.0, index_of(tk),
                   d4 ? index_of_sum(tk, tl) : 0, d4 ? q.com1[6 + v] - q.com1[9 + v] : 0.0, S);
        return true;
    }
    if (is_d_code(code)) {
        y = S(index_of(ti), index_of(tk)) * q.cons[0] * q.cons[1] * q.cons[2] * q.cons[3];
        return true;
    }
    if (code == 999) {
        double bc[hrr_max_terms], kc[hrr_max_terms];
        int bi[hrr_max_terms], ki[hrr_max_terms];
        int nb = 0, nk = 0;
        // A momentum above 4 leaves the count at zero, and y then comes out as zero.
        if (momentum(ti) <= 4)
            if (const int ej = expansion_index(tj.data()))
                nb = expand(&q.com1[0], &q.com1[3], ti.data(), tj.data(), ej, bc, bi);
        if (momentum(tk) <= 4)
            if (const int el = expansion_index(tl.data()))
                nk = expand(&q.com1[6], &q.com1[9], tk.data(), tl.data(), el, kc, ki);
        y = contract_terms(bc, bi, nb, kc, ki, nk, S) * q.cons[0] * q.cons[1] * q.cons[2] *
            q.cons[3];
        return true;
    }
    return false;
}

namespace {

Hrr_list add_list(const double* A, const double* B, const std::array<int, 3>& ti,
                  const std::array<int, 3>& tj, Hrr_terms& pool) {
    const Pair_list l = pair_list(A, B, ti, tj);
    // A list is an offset and a length, not a pointer, so earlier lists stay valid when the pool
    // grows. coef and idx must grow in step because one offset serves both.
    Hrr_list out{static_cast<int>(pool.coef.size()), l.n};
    pool.coef.insert(pool.coef.end(), l.coef, l.coef + l.n);
    pool.idx.insert(pool.idx.end(), l.idx, l.idx + l.n);
    return out;
}

// Sum over bra terms a (outer) and ket terms b (inner) of (coef_b (f coef_a)) S(idx_a, idx_b);
// without a factor f the product is coef_b coef_a.
double contract_pooled(const Hrr_terms& bp, Hrr_list bra, const Hrr_terms& kp, Hrr_list ket,
                       const Hrr_store& S) {
    const double* bc = bp.coef.data() + bra.at;
    const int* bi = bp.idx.data() + bra.at;
    const double* kc = kp.coef.data() + ket.at;
    const int* ki = kp.idx.data() + ket.at;
    double y = 0.0;
    for (int a = 0; a < bra.n; ++a)
        for (int b = 0; b < ket.n; ++b)
            y += (kc[b] * bc[a]) * S(bi[a], ki[b]);
    return y;
}
double contract_pooled(const Hrr_terms& bp, Hrr_list bra, const Hrr_terms& kp, Hrr_list ket,
                       const Hrr_store& S, double f) {
    const double* bc = bp.coef.data() + bra.at;
    const int* bi = bp.idx.data() + bra.at;
    const double* kc = kp.coef.data() + ket.at;
    const int* ki = kp.idx.data() + ket.at;
    double y = 0.0;
    for (int a = 0; a < bra.n; ++a)
        for (int b = 0; b < ket.n; ++b)
            y += (kc[b] * (f * bc[a])) * S(bi[a], ki[b]);
    return y;
}

} // namespace

Hrr_list hrr_expansion(const double* A, const double* B, const std::array<int, 3>& ti,
                       const std::array<int, 3>& tj, Hrr_terms& pool) {
    return add_list(A, B, ti, tj, pool);
}

// Collects the lists for derivatives: a Gaussian with power n gives a term raised to n + 1 less n
// times a term lowered to n - 1. Lowered lists are built only where the power is above zero. The
// first function's raised momentum must not exceed 4, or lefthrr refuses it. second_too adds the
// shifts of the second function.
void hrr_grad_pair(const double* A, const double* B, const std::array<int, 3>& ti,
                   const std::array<int, 3>& tj, bool second_too, Hrr_terms& pool,
                   Hrr_grad_pair& out) {
    out.t[0] = ti;
    out.t[1] = tj;
    out.base = add_list(A, B, ti, tj, pool);
    for (int d = 0; d < 3; ++d) {
        const auto ud = static_cast<std::size_t>(d);
        out.up[0][d] = add_list(A, B, shifted(ti, d, 1), tj, pool);
        out.down[0][d] = ti[ud] > 0 ? add_list(A, B, shifted(ti, d, -1), tj, pool) : Hrr_list{};
        out.up[1][d] = second_too ? add_list(A, B, ti, shifted(tj, d, 1), pool) : Hrr_list{};
        out.down[1][d] =
            second_too && tj[ud] > 0 ? add_list(A, B, ti, shifted(tj, d, -1), pool) : Hrr_list{};
    }
}

// Gives derivatives for the centres of i, j and k; the fourth is minus their sum, by translational
// invariance. S[1], S[2] and S[3] must already contain twice the exponent of i, j and k, as no
// exponent is applied here. For power 2 in x, yaa[0] = P * (raised - 2 * lowered). The bra must
// have been built with second_too, otherwise ybb lacks its terms.
void hrr_grad_derivatives(const Hrr_grad_pair& bra, const Hrr_terms& bp, const Hrr_grad_pair& ket,
                          const Hrr_terms& kp, double P, const std::array<Hrr_store, 4>& S,
                          double* yaa, double* ybb, double* ycc) {
    for (int d = 0; d < 3; ++d) {
        const auto ud = static_cast<std::size_t>(d);
        double v = contract_pooled(bp, bra.up[0][d], kp, ket.base, S[1]);
        if (bra.t[0][ud] > 0)
            v -= contract_pooled(bp, bra.down[0][d], kp, ket.base, S[0],
                                 static_cast<double>(bra.t[0][ud]));
        yaa[d] = P * v;
        v = contract_pooled(bp, bra.up[1][d], kp, ket.base, S[2]);
        if (bra.t[1][ud] > 0)
            v -= contract_pooled(bp, bra.down[1][d], kp, ket.base, S[0],
                                 static_cast<double>(bra.t[1][ud]));
        ybb[d] = P * v;
        v = contract_pooled(bp, bra.base, kp, ket.up[0][d], S[3]);
        if (ket.t[0][ud] > 0)
            v -= contract_pooled(bp, bra.base, kp, ket.down[0][d], S[0],
                                 static_cast<double>(ket.t[0][ud]));
        ycc[d] = P * v;
    }
}

void hrrwholeopt(const Hrr_quartet& q, const std::array<Hrr_store, 4>& S, double* yaa, double* ybb,
                 double* ycc) {
    const auto& [ti, tj, tk, tl] = q.klmn;
    const double P = ((q.cons[0] * q.cons[1]) * q.cons[2]) * q.cons[3];
    Hrr_terms bp, kp;
    Hrr_grad_pair bra, ket;
    hrr_grad_pair(&q.com1[0], &q.com1[3], ti, tj, true, bp, bra);
    hrr_grad_pair(&q.com1[6], &q.com1[9], tk, tl, false, kp, ket);
    hrr_grad_derivatives(bra, bp, ket, kp, P, S, yaa, ybb, ycc);
}

// Gives the heaviest remaining item to the least loaded bin. For w = 5, 3, 3, 2 and two bins,
// items 1 and 4 land in the first (load 7), 3 and 2 in the second (load 6). list needs room for np
// * n entries, because items of zero weight can all go to one bin.
void greedy_distrubute(const int* w, int n, int np, int* count, int* list) {
    std::vector<long long> load(static_cast<std::size_t>(std::max(np, 0)), 0);
    std::vector<char> taken(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (int q = 0; q < np; ++q)
        count[q] = 0;
    if (np <= 0)
        return;
    int current = 0;
    for (int step = 0; step < n; ++step) {
        int best = -1;
        for (int k = 0; k < n; ++k)
            if (!taken[static_cast<std::size_t>(k)] && (best < 0 || w[k] >= w[best]))
                best = k;
        taken[static_cast<std::size_t>(best)] = 1;
        // Bins are interleaved: entry m of bin b sits at b + np * m, and items are numbered from
        // 1.
        list[current + np * count[current]] = best + 1;
        ++count[current];
        load[static_cast<std::size_t>(current)] += w[best];
        for (int q = 0; q < np; ++q)
            if (load[static_cast<std::size_t>(q)] < load[static_cast<std::size_t>(current)])
                current = q;
    }
}

} // namespace zarku
