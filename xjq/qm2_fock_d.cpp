/*
 * Adds the two-electron Fock terms for regions whose atoms may carry nine orbitals. A position
 * table, built once and rebuilt on reset, tells where each pair's integral block starts. The
 * one-centre routine lets qm2_fock1 do the s and p part, then contracts a fixed list of integrals
 * cached for one atom type. The two-centre routine gathers per-atom density data in buffers kept
 * between calls and hands raw pointers to the row code, while w2fock_atompair treats a single
 * ordered pair directly.
 */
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
#include "xjq/qm2_fock_rows_simd.h"

namespace kestro::qm2_fock_d {
namespace {

// Orbital pairs per atom of 1, 4 or 9 orbitals (other counts are refused by the set-up).
inline int pair_count(int n) {
    // Gives 1, 10 and 45 pairs for 1, 4 and 9 orbitals.
    return n * (n + 1) / 2;
}

// The one-centre d-atom integrals of the last type seen (0: none).
std::int32_t onec_type = 0;
std::array<double, 243> onec_w{};

// Folds Coulomb and exchange into one coefficient per term; an index of 0 means no such exchange
// integral. The quarter fits the density in qm2_fock1_d, where off-diagonal elements are doubled:
// half the exchange, split over the two orders of the pair.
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

// Positions are 1-based and entered for both orders of a pair; the diagonal stays at -1, as an
// atom has no block with itself. With 9, 4 and 1 orbitals, pair (2, 1) starts at 1 and takes 10 *
// 45 = 450 integrals, (3, 1) starts at 451 and takes 45, and (3, 2) starts at 496.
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
            // f is kept in 64 bits so that this test runs before the narrowing casts below.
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
        // A reset also drops the cached integrals, because the type number alone would not show
        // that the values behind it have changed.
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
        // The cache holds one type, so neighbouring atoms of the same type share a fill, while
        // alternating types refill it each time.
        if (onec_type != type)
            fill_onecentre(type);
        const int fo = first_orbital(a);
        // Doubling the off-diagonal elements lets each unordered pair appear once in the
        // contraction. The result is collected in g by pair index first, then spread over the
        // packed matrix.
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

// Adds the Coulomb term on atom A, and the exchange term just when A is the later atom. Calling it
// for both orders of a pair therefore gives both Coulomb blocks and the exchange once.
void w2fock_atompair(std::span<const double> wpair, std::span<double> f, std::span<const double> p,
                     std::int32_t na, std::int32_t nb, std::int32_t first_a, std::int32_t first_b) {
    const int npa = pair_count(na), npb = pair_count(nb);
    // Stride of A's and B's pair index in the block: the later atom's index is outer.
    const bool a_later = first_a > first_b;
    // With A later, 9 orbitals on A and 4 on B, pair 2 of A and pair 3 of B meet at 2 * 10 + 3 =
    // 23. With the roles exchanged the strides are 1 and 10, and 3 * 1 + 2 * 10 finds the same
    // integral.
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
    // Exchange needs the full rectangle of density between the atoms, copied once so that the
    // inner loop avoids the packed index.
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

// Per atom, kept between calls: first orbital (1-based), orbital count, and the diagonal density
// block as the pair blocks' columns take it (pair index pidx(l, s), off-diagonal elements
// doubled).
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
    // The buffers grow but never shrink, so contents beyond n may be left from a larger region.
    // Resizing comes before the pointers are taken below, since it may move the storage.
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
    // A lone atom has no pairs, and w_position(1) would be its -1 diagonal entry.
    if (n < 2)
        return;
    Fock_rows rows;
    rows.n = n;
    rows.first = ar.first.data();
    rows.norbs = ar.norbs.data();
    rows.weighted = ar.weighted.data();
    rows.w_pos = &w_position(1);
    rows.w = w.data();
    rows.p = p.data();
    rows.f = f.data();
    // Regions below 200 atoms run on one thread: 199 * 199 = 39601 is under the limit, 200 * 200 =
    // 40000 is not.
    two_centre_rows(rows, std::int64_t{n} * n < 40000 ? 1 : threads::for_items(n, 8));
}

} // namespace kestro::qm2_fock_d
