#include "sebomd/se_repulsion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sebomd/se_records.h"
#include "xjq/qm2_deriv_qm_analyt.h"
#include "xjq/qm2_repp.h"

namespace kestro::sebomd {
namespace {

// Our pair order (ss, s px, s py, s pz, px px, px py, px pz, py py, py pz, pz pz) in the NDDO
// engine's (ss, xs, xx, ys, yx, yy, zs, zx, zy, zz).
constexpr int engine_pair[10] = {0, 1, 3, 6, 2, 4, 7, 5, 8, 9};

// Elements copied from their mirror, (to, from) in our order from 1.
constexpr int mirrors[6][2][2] = {{{3, 2}, {2, 3}}, {{4, 2}, {2, 4}}, {{4, 3}, {3, 4}},
                                  {{7, 6}, {6, 7}}, {{9, 6}, {6, 9}}, {{9, 7}, {7, 9}}};

inline std::size_t at(int p, int q) { // from 1
    return static_cast<std::size_t>(10 * (q - 1) + p - 1);
}

// The pair coefficients couple only pairs of one kind (ss, the p-s pairs, the p-p pairs): the
// sums below run over the members of a kind, skipping the terms that vanish exactly, so that they
// keep the order and bits of the sums over every pair. Entries across kinds are never read.
// Rows of the pair coefficients the block reads: every local pair, or those that meet B's ss
// in the local table (ss, sigma s, sigma sigma, pi pi, pi' pi') when B has s alone.
constexpr int all_rows[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int ss_rows[5] = {0, 1, 2, 5, 9};

struct Frame4 {
    double t[4][4] = {};
};
Frame4 frame4(const double t3[3][3]) {
    Frame4 f;
    f.t[0][0] = 1.0;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            f.t[c + 1][k + 1] = t3[k][c];
    return f;
}

// put(q, m, a, b, mu, nu) for each coefficient of the rows within its kind: local pair q of the
// frame orbitals a, b and molecular pair m of the orbitals mu, nu.
template <class Put> void each_kind_coefficient(const int* rows, int nrows, const Put& put) {
    for (int r = 0; r < nrows; ++r) {
        const int q = rows[r];
        const Pair_kind& kind = pair_kinds[kind_of[q]];
        for (int i = 0; i < kind.count; ++i) {
            const int m = kind.members[i];
            put(q, m, pair_first[q], pair_second[q], pair_first[m], pair_second[m]);
        }
    }
}

void kind_coefficients(const double t3[3][3], const int* rows, int nrows, double ct[10][10]) {
    const Frame4 f = frame4(t3);
    const auto& t = f.t;
    each_kind_coefficient(rows, nrows, [&](int q, int m, int a, int b, int mu, int nu) {
        ct[q][m] = a == b ? t[mu][a] * t[nu][a] : t[mu][a] * t[nu][b] + t[mu][b] * t[nu][a];
    });
}

// Their derivatives for the frame derivative dt3, in the NDDO engine's arithmetic.
void kind_coefficient_derivatives(const double t3[3][3], const double dt3[3][3], const int* rows,
                                  int nrows, double dct[10][10]) {
    const Frame4 f = frame4(t3), df = frame4(dt3);
    const auto& t = f.t;
    double d[4][4];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            d[x][y] = df.t[x][y];
    d[0][0] = 0.0;
    each_kind_coefficient(rows, nrows, [&](int q, int m, int a, int b, int mu, int nu) {
        dct[q][m] = d[mu][a] * t[nu][b] + t[mu][a] * d[nu][b];
        if (a != b)
            dct[q][m] += d[mu][b] * t[nu][a] + t[mu][b] * d[nu][a];
    });
}

// The local entries of the table by the pair of B, so that an atom with s orbitals only takes
// the ss entries alone.
constexpr int ss_entries = [] {
    int n = 0;
    for (const Local_entry& e : local_entries)
        n += e.qb == 0 ? 1 : 0;
    return n;
}();
static_assert(local_entries[0].qb == 0 && local_entries[ss_entries].qb != 0,
              "the local entries start with those of B's ss pair");

// The block (and, when dw is given, its derivatives) written in the elements the orbital
// counts select; one path for both so the values agree bit for bit.
void rotate(int norbs_i, int norbs_j, const double* xi, const double* xj,
            std::span<const double, 22> ri, std::span<double, 100> w, std::span<double, 100>* dw,
            std::span<const double, 22>* dri) {
    const bool hi = norbs_i > 1, hj = norbs_j > 1;
    const int np = hi ? 10 : 1, nq = hj ? 10 : 1;
    // Local pairs of B that reach the block: all of them, or only ss when B has s alone (the
    // coefficients of the others on molecular ss vanish).
    const std::size_t entries = hj ? local_entries.size() : static_cast<std::size_t>(ss_entries);
    const int* rows = hj ? all_rows : ss_rows;
    const int nrows = hj ? 10 : 5;
    const int nqb = hj ? 10 : 1; // rows of half that reach the block
    const double v[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
    const Pair_frame f = pair_frame(v);
    double ct[10][10];
    kind_coefficients(f.t, rows, nrows, ct);
    // Local pairs of i through the non-zero local entries, then the pairs of j.
    double half[10][10]; // half[local pair of j][molecular pair of i]
    for (int r = 0; r < nqb; ++r)
        std::fill_n(half[r], 10, 0.0);
    for (std::size_t k = 0; k < entries; ++k) {
        const Local_entry& e = local_entries[k];
        if (!hi && e.qa != 0)
            continue; // reaches only molecular pairs of i beyond its ss
        const double x = ri[static_cast<std::size_t>(e.k - 1)];
        const Pair_kind& kind = pair_kinds[kind_of[e.qa]];
        for (int i = 0; i < kind.count; ++i) {
            const int m = kind.members[i];
            half[e.qb][m] += ct[e.qa][m] * x;
        }
    }
    for (int q = 1; q <= nq; ++q) {
        const int mb = engine_pair[q - 1];
        const Pair_kind& kind = pair_kinds[kind_of[mb]];
        for (int p = 1; p <= np; ++p) {
            const int ma = engine_pair[p - 1];
            double s = 0;
            for (int i = 0; i < kind.count; ++i) {
                const int qb = kind.members[i];
                s += half[qb][ma] * ct[qb][mb];
            }
            w[at(p, q)] = s;
        }
    }
    if (dw != nullptr)
        for (int c = 0; c < 3; ++c) {
            double dct[10][10];
            kind_coefficient_derivatives(f.t, f.dt[c], rows, nrows, dct);
            double dhalf[10][10];
            for (int r = 0; r < nqb; ++r)
                std::fill_n(dhalf[r], 10, 0.0);
            for (std::size_t k = 0; k < entries; ++k) {
                const Local_entry& e = local_entries[k];
                if (!hi && e.qa != 0)
                    continue;
                const auto r = static_cast<std::size_t>(e.k - 1);
                const double x = ri[r], dx = dri[c][r];
                const Pair_kind& kind = pair_kinds[kind_of[e.qa]];
                for (int i = 0; i < kind.count; ++i) {
                    const int m = kind.members[i];
                    dhalf[e.qb][m] += dct[e.qa][m] * x + ct[e.qa][m] * dx;
                }
            }
            for (int q = 1; q <= nq; ++q) {
                const int mb = engine_pair[q - 1];
                const Pair_kind& kind = pair_kinds[kind_of[mb]];
                for (int p = 1; p <= np; ++p) {
                    const int ma = engine_pair[p - 1];
                    double s = 0;
                    for (int i = 0; i < kind.count; ++i) {
                        const int qb = kind.members[i];
                        s += dhalf[qb][ma] * ct[qb][mb] + half[qb][ma] * dct[qb][mb];
                    }
                    dw[c][at(p, q)] = s;
                }
            }
        }
    if (hi && hj)
        for (const auto& m : mirrors) {
            w[at(m[0][0], m[0][1])] = w[at(m[1][0], m[1][1])];
            if (dw != nullptr)
                for (int c = 0; c < 3; ++c)
                    dw[c][at(m[0][0], m[0][1])] = dw[c][at(m[1][0], m[1][1])];
        }
}

struct Local {
    double rb;
    Pair_multipoles m;
    bool hi, hj;
    std::array<double, 22> ri{};
};

Local local_block(const Multipole_atom& i, const Multipole_atom& j, double R) {
    Local l;
    l.rb = R / se_bohr;
    l.hi = i.norbs > 1;
    l.hj = j.norbs > 1;
    l.m = {i.dd[0], i.dd[1], 0.5 / i.addterm[0], 0.5 / i.addterm[1], 0.5 / i.addterm[2],
           j.dd[0], j.dd[1], 0.5 / j.addterm[0], 0.5 / j.addterm[1], 0.5 / j.addterm[2]};
    const double a = l.m.rho0_a + l.m.rho0_b;
    local_integrals(l.m, l.hi, l.hj, l.rb, 1.0 / std::sqrt(l.rb * l.rb + a * a), l.ri);
    return l;
}

} // namespace

void se_rrep(int norbs_i, int norbs_j, const double* xi, const double* xj, double,
             std::span<const double, 22> ri, std::span<double, 100> w) {
    rotate(norbs_i, norbs_j, xi, xj, ri, w, nullptr, nullptr);
}

void se_grrep(int norbs_i, int norbs_j, const double* xi, const double* xj, double,
              std::span<const double, 22> ri, std::span<double, 100> w, std::span<double, 100> dwx,
              std::span<double, 100> dwy, std::span<double, 100> dwz,
              std::span<const double, 22> dri_x, std::span<const double, 22> dri_y,
              std::span<const double, 22> dri_z) {
    std::span<double, 100> dw[3] = {dwx, dwy, dwz};
    std::span<const double, 22> dri[3] = {dri_x, dri_y, dri_z};
    rotate(norbs_i, norbs_j, xi, xj, ri, w, dw, dri);
}

void se_repul_used(const Multipole_atom& i, const Multipole_atom& j, double R,
                   std::span<double, 100> w) {
    const Local l = local_block(i, j, R);
    if (!l.hi && !l.hj) {
        w[0] = l.ri[0];
        return;
    }
    se_rrep(i.norbs, j.norbs, i.xyz, j.xyz, R, l.ri, w);
}

void se_grepul_used(const Multipole_atom& i, const Multipole_atom& j, double R,
                    std::span<double, 100> w, std::span<double, 100> dwx,
                    std::span<double, 100> dwy, std::span<double, 100> dwz) {
    const Local l = local_block(i, j, R);
    std::array<double, 22> d{}, dri[3] = {};
    local_integral_derivatives(l.rb, l.hi ? 4 : 1, l.hj ? 4 : 1, l.m, d);
    for (int c = 0; c < 3; ++c) {
        const double u = (i.xyz[c] - j.xyz[c]) / R / se_bohr;
        for (int k = 0; k < 22; ++k)
            dri[c][static_cast<std::size_t>(k)] = d[static_cast<std::size_t>(k)] * u;
    }
    if (!l.hi && !l.hj) {
        w[0] = l.ri[0];
        dwx[0] = dri[0][0];
        dwy[0] = dri[1][0];
        dwz[0] = dri[2][0];
        return;
    }
    se_grrep(i.norbs, j.norbs, i.xyz, j.xyz, R, l.ri, w, dwx, dwy, dwz, dri[0], dri[1], dri[2]);
}

void se_repul(const Multipole_atom& i, const Multipole_atom& j, double R,
              std::span<double, 100> w) {
    std::fill(w.begin(), w.end(), 0.0);
    se_repul_used(i, j, R, w);
}

void se_grepul(const Multipole_atom& i, const Multipole_atom& j, double R, std::span<double, 100> w,
               std::span<double, 100> dwx, std::span<double, 100> dwy, std::span<double, 100> dwz) {
    for (auto* x : {&w, &dwx, &dwy, &dwz})
        std::fill(x->begin(), x->end(), 0.0);
    se_grepul_used(i, j, R, w, dwx, dwy, dwz);
}

} // namespace kestro::sebomd
