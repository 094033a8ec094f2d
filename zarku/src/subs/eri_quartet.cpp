#include "zarku/src/subs/eri_quartet.h"

#include <algorithm>
#include <cmath>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/eri_vrr.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;

// 2 pi^(5/2), the factor of the primitive (ss|ss) integral the recurrence leaves out.
constexpr double two_pi_52 = 34.986836655249725;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

std::size_t pair_index(int P, int Q) {
    return static_cast<std::size_t>((P - 1) + static_cast<std::int64_t>(bas::jbasis) * (Q - 1));
}

int momentum_of(int f) {
    auto klmn = bas::zarku_basis.klmn_view();
    return klmn(1, f) + klmn(2, f) + klmn(3, f);
}

} // namespace

void append_eri_shell_pair(Eri_pair_list& list, int s, int t) {
    auto& rec = bas::zarku_basis;
    const int ns = bas::nshell;
    if (list.nshell != ns || list.lookup.size() != static_cast<std::size_t>(ns) * ns) {
        list.nshell = ns;
        list.lookup.assign(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns), -1);
    }
    Eri_shell_pair p;
    p.s = s;
    p.t = t;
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
            for (int k = 0; k < 4; ++k) {
                const int l = p.qstart_s + k % 2, lp = p.qstart_t + k / 2;
                list.coef.push_back(
                    l <= p.qfinal_s && lp <= p.qfinal_t ? rec.pair_factor(P, Q, l, lp) : 0.0);
            }
        }
    list.lookup[static_cast<std::size_t>((s - 1) + ns * (t - 1))] =
        static_cast<int>(list.pairs.size());
    list.pairs.push_back(p);
}

void build_eri_pair_list(Eri_pair_list& list, double threshold) {
    list = Eri_pair_list{};
    const int ns = bas::nshell;
    double ymax = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(ns) * ns; ++k)
        ymax = std::max(ymax, bas::ycutoff[k]);
    list.nshell = ns;
    list.lookup.assign(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns), -1);
    for (int t = 1; t <= ns; ++t)
        for (int s = 1; s <= ns; ++s)
            if (threshold < 0.0 ||
                bas::ycutoff[static_cast<std::size_t>((s - 1) + ns * (t - 1))] * ymax > threshold)
                append_eri_shell_pair(list, s, t);
}

namespace {

using Pair_side = Eri_pair_side;

// s[k] += x v[k], k < n, two lanes at a time (each lane the same product and sum as the scalar
// loop).
inline void accumulate(int n, double x, const double* __restrict v, double* __restrict s) {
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
    if (k < n)
        s[k] += x * v[k];
}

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
    const int M = code / 10 + code % 10;
    double F[2 * prm::max_cartesian_momentum + 1];
    fmt(M, zeta * eta / sum * pq2, F);
    const double rs = 1.0 / std::sqrt(sum);
    for (int m = 0; m <= M; ++m)
        vw(1, 1, m) = F[m] * rs;
    vertical(code, g, vw);
}

} // namespace

void primitive_classes(const Eri_pair_list& list, std::size_t pb, std::size_t pk, const double* A,
                       const double* C, int code, const Vrr_work& vw) {
    classes_of(pair_side(list, pb, A), pair_side(list, pk, C), code, vw);
}

void side_classes(const Eri_pair_side& bra, const Eri_pair_side& ket, int code,
                  const Vrr_work& vw) {
    classes_of(bra, ket, code, vw);
}

Hrr_store Eri_quartet_work::part_store(int lI, int lJ, int lK, int lL, int slice) const {
    const int c =
        (lI - qs[0]) +
        nparts[0] * ((lJ - qs[1]) + nparts[1] * ((lK - qs[2]) + nparts[2] * (lL - qs[3])));
    const int ncombo = nparts[0] * nparts[1] * nparts[2] * nparts[3];
    const std::size_t block = static_cast<std::size_t>(ne) * static_cast<std::size_t>(nf);
    return {store.data() + block * static_cast<std::size_t>(slice * ncombo + c), ne};
}

int contract_quartet(const Eri_pair_list& list, const Eri_shell_pair& bra,
                     const Eri_shell_pair& ket, double dnmax, double primcut, bool screen,
                     bool derivatives, Eri_quartet_work& w) {
    const int d = derivatives ? 1 : 0;
    w.qs[0] = bra.qstart_s;
    w.qs[1] = bra.qstart_t;
    w.qs[2] = ket.qstart_s;
    w.qs[3] = ket.qstart_t;
    w.nparts[0] = bra.qfinal_s - bra.qstart_s + 1;
    w.nparts[1] = bra.qfinal_t - bra.qstart_t + 1;
    w.nparts[2] = ket.qfinal_s - ket.qstart_s + 1;
    w.nparts[3] = ket.qfinal_t - ket.qstart_t + 1;
    w.lb = bra.qfinal_s + bra.qfinal_t + d;
    w.lk = ket.qfinal_s + ket.qfinal_t + d;
    w.ne = prm::sumindex(w.lb);
    w.nf = prm::sumindex(w.lk);
    w.nslice = derivatives ? 4 : 1;
    const int code = 10 * w.lb + w.lk;
    const std::size_t nvrr = vrr_work_size(code);
    if (w.vrr.size() < nvrr)
        w.vrr.resize(nvrr);
    const int ncombo = w.nparts[0] * w.nparts[1] * w.nparts[2] * w.nparts[3];
    const std::size_t block = static_cast<std::size_t>(w.ne) * static_cast<std::size_t>(w.nf);
    const std::size_t nstore = block * static_cast<std::size_t>(ncombo * w.nslice);
    if (w.store.size() < nstore)
        w.store.resize(nstore);
    const Vrr_work vw = vrr_extents(code, w.vrr.data());

    // Component ranges and weight positions per part combination.
    // The rows of a combination that spans every bra component are contiguous and run as one.
    struct Combo {
        int e0, e1, f0, f1;
        int kb, kk;
        int rows, len;
        double* s[4];
    };
    Combo combos[16];
    for (int c = 0; c < ncombo; ++c) {
        const int cI = c % w.nparts[0];
        const int cJ = (c / w.nparts[0]) % w.nparts[1];
        const int cK = (c / (w.nparts[0] * w.nparts[1])) % w.nparts[2];
        const int cL = c / (w.nparts[0] * w.nparts[1] * w.nparts[2]);
        const int lI = w.qs[0] + cI, lJ = w.qs[1] + cJ, lK = w.qs[2] + cK, lL = w.qs[3] + cL;
        Combo& cb = combos[c];
        // The derivatives also read the functions on A and C lowered by one.
        cb.e0 = prm::sumindex(lI - 1 - d) + 1;
        cb.e1 = prm::sumindex(lI + lJ + d);
        cb.f0 = prm::sumindex(lK - 1 - d) + 1;
        cb.f1 = prm::sumindex(lK + lL + d);
        const bool whole = cb.e0 == 1 && cb.e1 == w.ne;
        cb.rows = whole ? 1 : cb.f1 - cb.f0 + 1;
        cb.len = whole ? w.ne * (cb.f1 - cb.f0 + 1) : cb.e1 - cb.e0 + 1;
        cb.kb = cI + 2 * cJ;
        cb.kk = cK + 2 * cL;
        for (int sl = 0; sl < w.nslice; ++sl) {
            cb.s[sl] = w.store.data() + block * static_cast<std::size_t>(sl * ncombo + c);
            // Only the entries the combination reads are summed, so only they are cleared.
            for (int f = cb.f0; f <= cb.f1; ++f)
                std::fill_n(cb.s[sl] + static_cast<std::size_t>(w.ne) * (f - 1) + (cb.e0 - 1),
                            cb.e1 - cb.e0 + 1, 0.0);
        }
    }

    const double* A = bra.A.data();
    const double* C = ket.A.data();
    if (w.ket_side.size() < static_cast<std::size_t>(ket.count))
        w.ket_side.resize(static_cast<std::size_t>(ket.count));
    Pair_side* kside = w.ket_side.data();
    for (int ik = 0; ik < ket.count; ++ik)
        kside[ik] = pair_side(list, static_cast<std::size_t>(ket.first + ik), C);
    int used = 0;
    for (int ib = 0; ib < bra.count; ++ib) {
        const std::size_t pb = static_cast<std::size_t>(bra.first + ib);
        const double cut_bra = list.cutprim[pb];
        bool bra_done = false;
        Pair_side bside;
        for (int ik = 0; ik < ket.count; ++ik) {
            const std::size_t pk = static_cast<std::size_t>(ket.first + ik);
            if (screen && !zarku_cutoff_module::prim_quartet_passes(cut_bra, dnmax,
                                                                    list.cutprim[pk], primcut))
                continue;
            ++used;
            if (!bra_done) {
                bside = pair_side(list, pb, A);
                bra_done = true;
            }
            classes_of(bside, kside[ik], code, vw);

            const double* kbra = &list.coef[4 * pb];
            const double* kket = &list.coef[4 * pk];
            const double two_a = 2.0 * list.alpha[pb];
            const double two_b = 2.0 * list.beta[pb];
            const double two_c = 2.0 * list.alpha[pk];
            for (int c = 0; c < ncombo; ++c) {
                const Combo& cmb = combos[c];
                const double X = (kbra[cmb.kb] * two_pi_52) * kket[cmb.kk];
                const std::ptrdiff_t first = w.ne * (cmb.f0 - 1) + (cmb.e0 - 1);
                const double* v = vw.w + first;
                if (!derivatives) {
                    for (int r = 0; r < cmb.rows; ++r)
                        accumulate(cmb.len, X, v + w.ne * r, cmb.s[0] + first + w.ne * r);
                } else {
                    const double xa = X * two_a, xb = X * two_b, xc = X * two_c;
                    for (int r = 0; r < cmb.rows; ++r) {
                        const std::ptrdiff_t o = first + w.ne * r;
                        accumulate(cmb.len, X, v + w.ne * r, cmb.s[0] + o);
                        accumulate(cmb.len, xa, v + w.ne * r, cmb.s[1] + o);
                        accumulate(cmb.len, xb, v + w.ne * r, cmb.s[2] + o);
                        accumulate(cmb.len, xc, v + w.ne * r, cmb.s[3] + o);
                    }
                }
            }
        }
    }
    return used;
}

Shell_block shell_block(int s) {
    const auto& rec = bas::zarku_basis;
    const int base = rec.ksumtype[sidx(s)];
    const int first = base + rec.qsbasis(s, rec.qstart[sidx(s)]);
    const int last = base + rec.qfbasis(s, rec.qfinal[sidx(s)]);
    return {first, last - first + 1};
}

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

void quartet_integrals(const Eri_shell_pair& bra, const Eri_shell_pair& ket,
                       const Eri_quartet_work& w, double* out) {
    const int shells[4] = {bra.s, bra.t, ket.s, ket.t};
    const Shell_block b[4] = {shell_block(bra.s), shell_block(bra.t), shell_block(ket.s),
                              shell_block(ket.t)};
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    // Exponents, factors and block positions of the functions of each part of the four shells.
    struct Fn {
        std::array<int, 3> klmn;
        double cons;
        int pos;
    };
    struct Part {
        Fn fn[10];
        int count = 0;
    };
    Part parts[4][2];
    for (int n = 0; n < 4; ++n) {
        const int s = shells[n];
        const int base = rec.ksumtype[sidx(s)];
        for (int l = w.qs[n]; l < w.qs[n] + w.nparts[n]; ++l) {
            Part& pt = parts[n][l - w.qs[n]];
            const int f0 = base + rec.qsbasis(s, l), f1 = base + rec.qfbasis(s, l);
            pt.count = f1 - f0 + 1;
            for (int k = 0; k < pt.count; ++k) {
                const int f = f0 + k;
                Fn& x = pt.fn[k];
                x.klmn = {klmn(1, f), klmn(2, f), klmn(3, f)};
                x.cons = rec.cons[static_cast<std::size_t>(f - 1)];
                x.pos = f - b[n].first;
            }
        }
    }
    const int ni = b[0].count, nj = b[1].count, nk = b[2].count;
    // The function pairs of each part combination of the bra (i fastest) and of the ket (k
    // fastest), with their expansions and output offsets; a side has at most 10 x 10 pairs.
    struct Pairs {
        Hrr_pair* p = nullptr;
        int n = 0;
    };
    Hrr_pair bp[100], kp[100];
    auto make_pairs = [](const double* A, const double* B, const Part& P1, const Part& P2,
                         std::ptrdiff_t s1, std::ptrdiff_t s2, Hrr_pair*& next, Pairs& out) {
        out.p = next;
        out.n = 0;
        for (int j = 0; j < P2.count; ++j)
            for (int i = 0; i < P1.count; ++i) {
                Hrr_pair& h = out.p[out.n++];
                hrr_pair(A, B, P1.fn[i].klmn, P2.fn[j].klmn, true, h);
                h.cons[0] = P1.fn[i].cons;
                h.cons[1] = P2.fn[j].cons;
                h.pos = s1 * P1.fn[i].pos + s2 * P2.fn[j].pos;
            }
        next += out.n;
    };
    Pairs bras[4], kets[4];
    Hrr_pair* next = bp;
    for (int cI = 0; cI < w.nparts[0]; ++cI)
        for (int cJ = 0; cJ < w.nparts[1]; ++cJ)
            make_pairs(bra.A.data(), bra.B.data(), parts[0][cI], parts[1][cJ], 1, ni, next,
                       bras[cI + 2 * cJ]);
    next = kp;
    for (int cK = 0; cK < w.nparts[2]; ++cK)
        for (int cL = 0; cL < w.nparts[3]; ++cL)
            make_pairs(ket.A.data(), ket.B.data(), parts[2][cK], parts[3][cL], ni * nj,
                       ni * nj * nk, next, kets[cK + 2 * cL]);
    for (int cL = 0; cL < w.nparts[3]; ++cL)
        for (int cK = 0; cK < w.nparts[2]; ++cK)
            for (int cJ = 0; cJ < w.nparts[1]; ++cJ)
                for (int cI = 0; cI < w.nparts[0]; ++cI) {
                    const int lI = w.qs[0] + cI, lJ = w.qs[1] + cJ;
                    const int lK = w.qs[2] + cK, lL = w.qs[3] + cL;
                    const Pairs& B = bras[cI + 2 * cJ];
                    const Pairs& K = kets[cK + 2 * cL];
                    hrr_block(ijkl_type_code(lI, lJ, lK, lL), B.p, B.n, K.p, K.n,
                              w.part_store(lI, lJ, lK, lL), out);
                }
}

} // namespace zarku
