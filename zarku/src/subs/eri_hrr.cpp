#include "zarku/src/subs/eri_hrr.h"

#include <algorithm>
#include <vector>

#include "zarku/src/subs/cartesian_index.h"

namespace zarku {
namespace {

namespace prm = zarku_params_module;

constexpr int binomial[5][5] = {
    {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};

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

// Sum over bra terms a (outer) and ket terms b (inner) of (coef_b (f coef_a)) S(idx_a, idx_b);
// without a factor f the product is coef_b coef_a.
double contract_lists(const Pair_list& bra, const Pair_list& ket, const Hrr_store& S) {
    double y = 0.0;
    for (int a = 0; a < bra.n; ++a)
        for (int b = 0; b < ket.n; ++b)
            y += (ket.coef[b] * bra.coef[a]) * S(bra.idx[a], ket.idx[b]);
    return y;
}
double contract_lists(const Pair_list& bra, const Pair_list& ket, const Hrr_store& S, double f) {
    double y = 0.0;
    for (int a = 0; a < bra.n; ++a)
        for (int b = 0; b < ket.n; ++b)
            y += (ket.coef[b] * (f * bra.coef[a])) * S(bra.idx[a], ket.idx[b]);
    return y;
}

std::array<int, 3> shifted(std::array<int, 3> t, int d, int by) {
    t[static_cast<std::size_t>(d)] += by;
    return t;
}

} // namespace

int ijkl_type_code(int li, int lj, int lk, int ll) {
    const int top = std::max({li, lj, lk, ll});
    if (top > 2 || (top == 2 && (lj != 0 || ll != 0)))
        return 999;
    return 1000 * li + 100 * lj + 10 * lk + ll;
}

void lefthrr(const double* A, const double* B, const int* ti, const int* tj, int code, double* coef,
             int* idx, int& n) {
    if (code < 0 || code > 44 || code % 10 > 4)
        return;
    const double ab[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    // Powers of (A - B) per direction, 0 .. 4.
    double pw[3][5];
    for (int d = 0; d < 3; ++d) {
        pw[d][0] = 1.0;
        for (int k = 1; k < 5; ++k)
            pw[d][k] = pw[d][k - 1] * ab[d];
    }
    int count = 0;
    for (int tx = tj[0]; tx >= 0; --tx)
        for (int ty = tj[1]; ty >= 0; --ty)
            for (int tz = tj[2]; tz >= 0; --tz) {
                const double c = static_cast<double>(binomial[tj[0]][tx] * binomial[tj[1]][ty] *
                                                     binomial[tj[2]][tz]);
                coef[count] = ((c * pw[0][tj[0] - tx]) * pw[1][tj[1] - ty]) * pw[2][tj[2] - tz];
                idx[count] = prm::trans(ti[0] + tx, ti[1] + ty, ti[2] + tz);
                ++count;
            }
    n = count;
}

bool hrrwhole(const Hrr_quartet& q, const Hrr_store& S, double& y) {
    const auto& [ti, tj, tk, tl] = q.klmn;
    const int code = q.ijkltype;
    const int d1 = code / 1000, d2 = (code / 100) % 10, d3 = (code / 10) % 10, d4 = code % 10;
    if (code >= 0 && code <= 1111 && d1 <= 1 && d2 <= 1 && d3 <= 1 && d4 <= 1) {
        // s and p functions: at most one one-term transfer per side.
        const int fk = index_of(tk);
        const int fkl = d4 ? index_of_sum(tk, tl) : fk;
        const double cd = d4 ? q.com1[6 + p_direction(tl)] - q.com1[9 + p_direction(tl)] : 0.0;
        auto ket = [&](int e) { return d4 ? S(e, fkl) + cd * S(e, fk) : S(e, fk); };
        const int ei = index_of(ti);
        if (d2) {
            const int u = p_direction(tj);
            const double ab = q.com1[u] - q.com1[3 + u];
            y = ket(index_of_sum(ti, tj)) + ab * ket(ei);
        } else {
            y = ket(ei);
        }
        return true;
    }
    if (code == 20 || code == 1020 || code == 2000 || code == 2010 || code == 2020) {
        y = S(index_of(ti), index_of(tk)) * q.cons[0] * q.cons[1] * q.cons[2] * q.cons[3];
        return true;
    }
    if (code == 999) {
        const Pair_list bra = pair_list(&q.com1[0], &q.com1[3], ti, tj);
        const Pair_list ket = pair_list(&q.com1[6], &q.com1[9], tk, tl);
        y = contract_lists(bra, ket, S) * q.cons[0] * q.cons[1] * q.cons[2] * q.cons[3];
        return true;
    }
    return false;
}

void hrrwholeopt(const Hrr_quartet& q, const std::array<Hrr_store, 4>& S, double* yaa, double* ybb,
                 double* ycc) {
    const auto& [ti, tj, tk, tl] = q.klmn;
    const double P = ((q.cons[0] * q.cons[1]) * q.cons[2]) * q.cons[3];
    const double* A = &q.com1[0];
    const double* B = &q.com1[3];
    const double* C = &q.com1[6];
    const double* D = &q.com1[9];
    const Pair_list bra = pair_list(A, B, ti, tj);
    const Pair_list ket = pair_list(C, D, tk, tl);
    for (int d = 0; d < 3; ++d) {
        const auto ud = static_cast<std::size_t>(d);
        double v = contract_lists(pair_list(A, B, shifted(ti, d, 1), tj), ket, S[1]);
        if (ti[ud] > 0)
            v -= contract_lists(pair_list(A, B, shifted(ti, d, -1), tj), ket, S[0],
                                static_cast<double>(ti[ud]));
        yaa[d] = P * v;
        v = contract_lists(pair_list(A, B, ti, shifted(tj, d, 1)), ket, S[2]);
        if (tj[ud] > 0)
            v -= contract_lists(pair_list(A, B, ti, shifted(tj, d, -1)), ket, S[0],
                                static_cast<double>(tj[ud]));
        ybb[d] = P * v;
        v = contract_lists(bra, pair_list(C, D, shifted(tk, d, 1), tl), S[3]);
        if (tk[ud] > 0)
            v -= contract_lists(bra, pair_list(C, D, shifted(tk, d, -1), tl), S[0],
                                static_cast<double>(tk[ud]));
        ycc[d] = P * v;
    }
}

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
        list[current + np * count[current]] = best + 1;
        ++count[current];
        load[static_cast<std::size_t>(current)] += w[best];
        for (int q = 0; q < np; ++q)
            if (load[static_cast<std::size_t>(q)] < load[static_cast<std::size_t>(current)])
                current = q;
    }
}

} // namespace zarku
