#include "xjq/qm2_fock_d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "xjq/element_orbital_index.h"
#include "xjq/mndo_charge_separation.h"
#include "xjq/qm2_fock.h"

namespace kestro::qm2_fock_d {
namespace {

inline std::size_t packed(std::int32_t i, std::int32_t j) {
    if (i < j)
        std::swap(i, j);
    return static_cast<std::size_t>(std::int64_t{i} * (i - 1) / 2 + j - 1);
}

// Orbital pairs per atom of 1, 4 or 9 orbitals (other counts are refused by the set-up).
inline int pair_count(int n) {
    return n * (n + 1) / 2;
}

// 0-based pair index of local orbitals m, n (0-based, either order): the w_index of one atom.
struct Pair_table {
    std::array<std::array<std::uint8_t, 9>, 9> idx{};
    constexpr Pair_table() {
        for (int m = 0; m < 9; ++m)
            for (int n = 0; n < 9; ++n) {
                const int hi = m > n ? m : n, lo = m > n ? n : m;
                idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)] =
                    static_cast<std::uint8_t>(hi * (hi + 1) / 2 + lo);
            }
    }
};
constexpr Pair_table pairs;

inline int pidx(int m, int n) {
    return pairs.idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)];
}

// The one-centre d-atom integrals of the last type seen (0: none).
std::int32_t onec_type = 0;
std::array<double, 243> onec_w{};

void fill_onecentre(std::int32_t type) {
    using namespace elementorbitalindex;
    auto rep = [type](std::int32_t m) {
        return mndochargeseparation::getonecenter2electron(type, m);
    };
    for (std::size_t k = 0; k < 243; ++k) {
        double w = rep(intrep[k]);
        if (intrf1[k] > 0)
            w -= 0.25 * rep(intrf1[k]);
        if (intrf2[k] > 0)
            w -= 0.25 * rep(intrf2[k]);
        onec_w[k] = w;
    }
    onec_type = type;
}

int first_orbital(int a) {
    return qmmm_module::qm2_params.atom_orb_range(2 * std::int64_t{a - 1} + 1);
}

} // namespace

void initializewposition() {
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    const auto& prm = qmmm_module::qm2_params;
    w_position.release();
    if (!w_position.allocate(std::int64_t{n} * n))
        aass("w_position allocated", __FILE__, __LINE__);
    std::fill(w_position.begin(), w_position.end(), -1);
    std::int64_t f = 1;
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t j = 1; j < i; ++j) {
            if (f > std::numeric_limits<std::int32_t>::max())
                fatal_line(" initializewposition: the two-electron store is beyond 32-bit counts.");
            w_position(std::int64_t{j - 1} * n + i) = static_cast<std::int32_t>(f);
            w_position(std::int64_t{i - 1} * n + j) = static_cast<std::int32_t>(f);
            f += std::int64_t{pair_count(prm.atom_norbs(i))} * pair_count(prm.atom_norbs(j));
        }
    w_position_initialized = 1;
}

void qm2_fock1_d(std::span<double> f, std::span<const double> p, std::int32_t reset) {
    if (reset != 0) {
        onec_type = 0;
        w_position_initialized = 0;
        initializewposition();
    } else if (w_position_initialized == 0) {
        initializewposition();
    }
    qm2_fock1(f, p);
    const auto& prm = qmmm_module::qm2_params;
    const auto& rs = qmmm_module::qmmm_struct;
    for (std::int32_t a = 1; a <= rs.nquant_plus_nlink; ++a) {
        if (prm.atom_norbs(a) <= 8)
            continue;
        const std::int32_t type = rs.qm_atom_type_index(a);
        if (onec_type != type)
            fill_onecentre(type);
        const int fo = first_orbital(a);
        std::array<double, 45> d{}, g{};
        for (int m = 0; m < 9; ++m)
            for (int n = 0; n <= m; ++n)
                d[static_cast<std::size_t>(pidx(m, n))] =
                    (m == n ? 1.0 : 2.0) * p[packed(fo + m, fo + n)];
        using namespace elementorbitalindex;
        for (std::size_t k = 0; k < 243; ++k)
            g[static_cast<std::size_t>(intij[k] - 1)] +=
                onec_w[k] * d[static_cast<std::size_t>(intkl[k] - 1)];
        for (int m = 0; m < 9; ++m)
            for (int n = 0; n <= m; ++n)
                f[packed(fo + m, fo + n)] += g[static_cast<std::size_t>(pidx(m, n))];
    }
}

void w2fock_atompair(std::span<const double> wpair, std::span<double> f, std::span<const double> p,
                     std::int32_t na, std::int32_t nb, std::int32_t first_a, std::int32_t first_b) {
    const int npa = pair_count(na), npb = pair_count(nb);
    // Stride of A's and B's pair index in the block: the later atom's index is outer.
    const bool a_later = first_a > first_b;
    const int sa = a_later ? npb : 1, sb = a_later ? 1 : npa;
    double db[45];
    for (int l = 0; l < nb; ++l)
        for (int s = 0; s <= l; ++s)
            db[pidx(l, s)] = (l == s ? 1.0 : 2.0) * p[packed(first_b + l, first_b + s)];
    for (int m = 0; m < na; ++m)
        for (int n = 0; n <= m; ++n) {
            const double* row = wpair.data() + pidx(m, n) * sa;
            double sum = 0;
            for (int q = 0; q < npb; ++q)
                sum += row[q * sb] * db[q];
            f[packed(first_a + m, first_a + n)] += sum;
        }
    if (first_b >= first_a)
        return;
    double pab[81];
    for (int n = 0; n < na; ++n)
        for (int s = 0; s < nb; ++s)
            pab[n * nb + s] = p[packed(first_a + n, first_b + s)];
    for (int m = 0; m < na; ++m)
        for (int l = 0; l < nb; ++l) {
            double sum = 0;
            for (int n = 0; n < na; ++n) {
                const double* wa = wpair.data() + pidx(m, n) * sa;
                for (int s = 0; s < nb; ++s)
                    sum += wa[pidx(l, s) * sb] * pab[n * nb + s];
            }
            f[packed(first_a + m, first_b + l)] -= 0.5 * sum;
        }
}

namespace {

// The terms of one ordered pair (A the row atom, B the other) for every combination of 1 and 4
// orbitals with the counts fixed at compile time; any count (atoms with d orbitals) at run time.
// Each element is summed in the order of w2fock_atompair, so the bits are its bits.
//
// Coulomb: acc[pa] += sum_q W(pa, q) db[q], B's pair index q the inner one; W holds the later
// atom's pair index outer, so pa has stride npb when A is later, 1 when earlier.
template <int NPA, int NPB, bool ALater>
inline void coulomb(const double* w, const double* db, double* acc) {
    for (int pa = 0; pa < NPA; ++pa) {
        double sum = 0;
        for (int q = 0; q < NPB; ++q)
            sum += w[ALater ? pa * NPB + q : q * NPA + pa] * db[q];
        acc[pa] += sum;
    }
}

inline void coulomb_any(const double* w, const double* db, double* acc, int npa, int npb,
                        bool a_later) {
    const int sa = a_later ? npb : 1, sb = a_later ? 1 : npa;
    for (int pa = 0; pa < npa; ++pa) {
        double sum = 0;
        for (int q = 0; q < npb; ++q)
            sum += w[pa * sa + q * sb] * db[q];
        acc[pa] += sum;
    }
}

// Exchange of the A-B block when B's orbitals come first: F(a+m, b+l) -= 1/2 sum_{n,s}
// W((m,n), (l,s)) P(a+n, b+s); row[m] is the packed offset of element (a+m, b).
template <int NA, int NB>
inline void exchange(const double* w, const double* p, const std::size_t* row, double* f) {
    constexpr int npb = NB * (NB + 1) / 2;
    double pab[NA * NB];
    for (int n = 0; n < NA; ++n)
        for (int s = 0; s < NB; ++s)
            pab[n * NB + s] = p[row[n] + static_cast<std::size_t>(s)];
    for (int m = 0; m < NA; ++m)
        for (int l = 0; l < NB; ++l) {
            double sum = 0;
            for (int n = 0; n < NA; ++n) {
                const double* wa = w + pidx(m, n) * npb;
                for (int s = 0; s < NB; ++s)
                    sum += wa[pidx(l, s)] * pab[n * NB + s];
            }
            f[row[m] + static_cast<std::size_t>(l)] -= 0.5 * sum;
        }
}

inline void exchange_any(const double* w, const double* p, const std::size_t* row, double* f,
                         int na, int nb) {
    const int npb = pair_count(nb);
    double pab[81];
    for (int n = 0; n < na; ++n)
        for (int s = 0; s < nb; ++s)
            pab[n * nb + s] = p[row[n] + static_cast<std::size_t>(s)];
    for (int m = 0; m < na; ++m)
        for (int l = 0; l < nb; ++l) {
            double sum = 0;
            for (int n = 0; n < na; ++n) {
                const double* wa = w + pidx(m, n) * npb;
                for (int s = 0; s < nb; ++s)
                    sum += wa[pidx(l, s)] * pab[n * nb + s];
            }
            f[row[m] + static_cast<std::size_t>(l)] -= 0.5 * sum;
        }
}

template <int NA, int NB>
inline void pair_terms(const double* w, const double* db, double* acc, bool a_later,
                       const double* p, const std::size_t* row, double* f) {
    constexpr int npa = NA * (NA + 1) / 2, npb = NB * (NB + 1) / 2;
    if (a_later) {
        coulomb<npa, npb, true>(w, db, acc);
        exchange<NA, NB>(w, p, row, f);
    } else {
        coulomb<npa, npb, false>(w, db, acc);
    }
}

// Per atom, kept between calls: first orbital (1-based), orbital count, and the diagonal density
// block as W's columns take it (pair index pidx(l, s), off-diagonal elements doubled).
struct Atom_rows {
    std::vector<std::int32_t> first, norbs;
    std::vector<double> weighted;
};
Atom_rows atom_rows;

} // namespace

void qm2_fock2_d(std::span<double> f, std::span<const double> p, std::span<const double> w) {
    if (w_position_initialized == 0)
        initializewposition();
    const auto& prm = qmmm_module::qm2_params;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    auto& ar = atom_rows;
    if (ar.first.size() < un) {
        ar.first.resize(un);
        ar.norbs.resize(un);
        ar.weighted.resize(45 * un);
    }
    double* blocks = qmmm_module::qm2_struct.fock2_density_work.data();
    for (std::int32_t a = 1; a <= n; ++a) {
        const int na = prm.atom_norbs(a), fo = first_orbital(a);
        const auto k = static_cast<std::size_t>(a - 1);
        ar.first[k] = fo;
        ar.norbs[k] = na;
        double* b = blocks + 81 * std::int64_t{a - 1};
        for (int c = 0; c < na; ++c)
            for (int r = 0; r < na; ++r)
                b[c * na + r] = p[packed(fo + r, fo + c)];
        double* db = ar.weighted.data() + 45 * k;
        for (int l = 0; l < na; ++l)
            for (int s = 0; s <= l; ++s)
                db[pidx(l, s)] = (l == s ? 1.0 : 2.0) * p[packed(fo + l, fo + s)];
    }
    // Atom i's terms go to its own rows of the packed triangle only (its diagonal block and its
    // blocks with earlier atoms), summed over j in order: the rows are split among the threads
    // and every element keeps the one-thread sum, on any count. The diagonal block is summed in
    // registers of its own and stored once.
    const int team = std::int64_t{n} * n < 40000 ? 1 : threads::for_items(n, 8);
    const double* wd = w.data();
    const double* pd = p.data();
    double* fd = f.data();
#pragma omp parallel for num_threads(team) schedule(dynamic, 4)
    for (std::int32_t i = 1; i <= n; ++i) {
        const auto ki = static_cast<std::size_t>(i - 1);
        const int na = ar.norbs[ki], fa = ar.first[ki];
        double acc[45];
        for (int m = 0; m < na; ++m)
            for (int k = 0; k <= m; ++k)
                acc[pidx(m, k)] = fd[packed(fa + m, fa + k)];
        std::size_t row[9];
        const std::int32_t* wpos = &w_position(std::int64_t{i - 1} * n + 1);
        for (std::int32_t j = 1; j <= n; ++j) {
            if (i == j)
                continue;
            const auto kj = static_cast<std::size_t>(j - 1);
            const int nb = ar.norbs[kj], fb = ar.first[kj];
            const double* wp = wd + (wpos[kj] - 1);
            const double* db = ar.weighted.data() + 45 * kj;
            const bool a_later = fa > fb;
            if (a_later)
                for (int m = 0; m < na; ++m)
                    row[m] = packed(fa + m, fb);
            switch (na * 16 + nb) {
            case 1 * 16 + 1:
                pair_terms<1, 1>(wp, db, acc, a_later, pd, row, fd);
                break;
            case 1 * 16 + 4:
                pair_terms<1, 4>(wp, db, acc, a_later, pd, row, fd);
                break;
            case 4 * 16 + 1:
                pair_terms<4, 1>(wp, db, acc, a_later, pd, row, fd);
                break;
            case 4 * 16 + 4:
                pair_terms<4, 4>(wp, db, acc, a_later, pd, row, fd);
                break;
            default:
                coulomb_any(wp, db, acc, pair_count(na), pair_count(nb), a_later);
                if (a_later)
                    exchange_any(wp, pd, row, fd, na, nb);
            }
        }
        for (int m = 0; m < na; ++m)
            for (int k = 0; k <= m; ++k)
                fd[packed(fa + m, fa + k)] = acc[pidx(m, k)];
    }
}

} // namespace kestro::qm2_fock_d
