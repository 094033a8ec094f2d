/*
 * Adds two-electron terms to a packed Fock matrix on top of what it already holds. The one-centre
 * part works atom by atom from five stored values. The two-centre part copies the atoms' diagonal
 * density blocks into square form, then visits the pairs in the order of the integral store and
 * updates three places per pair: the blocks of both atoms (Coulomb) and the rectangle between them
 * (exchange). Pairs of four-orbital atoms go through position tables, the rest through general
 * loops. The tables are built on first use, guarded by flags in qmmm_struct.
 */
#include "xjq/qm2_fock.h"

#include <algorithm>

#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm2_calc_rij_and_eqns.h"

namespace kestro {
namespace {

// Position of packed element (i, j) (1-based orbitals, either order), 0-based.
inline std::size_t packed(std::int32_t i, std::int32_t j) {
    // Only the lower triangle is stored, so (2, 3) is read as (3, 2) and lands at 3 * 2 / 2 + 2 -
    // 1 = 4. The product is formed in 64 bits because i * (i - 1) leaves the 32-bit range from i =
    // 46342.
    if (i < j)
        std::swap(i, j);
    return static_cast<std::size_t>(std::int64_t{i} * (i - 1) / 2 + j - 1);
}

// Pair number of local orbitals m, n (0-based, either order), 1-based: 1 = ss, 2 = xs, 3 = xx..
constexpr std::int32_t pair_number(int m, int n) {
    // Locals 2 and 1 give 2 * 3 / 2 + 1 + 1 = 5, and 3 and 3 give 10, the highest number for four
    // orbitals.
    const int hi = m > n ? m : n, lo = m > n ? n : m;
    return hi * (hi + 1) / 2 + lo + 1;
}

// Position tables of (mu nu|lambda sigma) in a 100-integral block, 0-based, indexed
// 64 mu + 16 nu + 4 lambda + sigma over 0-based local orbitals; built on first use.
std::array<std::int32_t, 256> jindex_fock2, jindex_2atm;

// The entries depend on the local orbital numbers alone, so a table serves every four-four pair.
// For m, n, l, s = 1, 0, 2, 1 index 73 receives (2 - 1) * 10 + 5 - 1 = 14.
void build_jindex(std::array<std::int32_t, 256>& t) {
    for (int m = 0; m < 4; ++m)
        for (int n = 0; n < 4; ++n)
            for (int l = 0; l < 4; ++l)
                for (int s = 0; s < 4; ++s)
                    t[static_cast<std::size_t>(64 * m + 16 * n + 4 * l + s)] =
                        (pair_number(m, n) - 1) * 10 + pair_number(l, s) - 1;
}

// Copies the square density block of orbitals first..first+n-1 into block (n x n).
void density_block(std::span<const double> p, std::int32_t first, int n, double* block) {
    for (int m = 0; m < n; ++m)
        for (int k = 0; k < n; ++k)
            block[m * n + k] = p[packed(first + m, first + k)];
}

// Coulomb and exchange terms of one pair other than four-four: a (na orbitals) is the pair's
// later atom, wp its block of (na == 4 ? 10 : 1) x (nb == 4 ? 10 : 1) integrals.
void pair_small(std::int32_t fa, int na, const double* pa, std::int32_t fb, int nb,
                const double* pb, const double* wp, std::span<const double> p,
                std::span<double> f) {
    // An atom with one orbital has a single pair, so the row length shrinks to 1 when b is that
    // atom. With na = 4 and nb = 1 the integral for m = n = 3 is at (10 - 1) * 1 + 1 - 1 = 9.
    const int nkl = nb == 4 ? 10 : 1;
    auto w = [&](int m, int n, int l, int s) {
        return wp[(pair_number(m, n) - 1) * nkl + pair_number(l, s) - 1];
    };
    // The inner loops run over b's whole square density block, which counts off-diagonal elements
    // twice as the Coulomb sum requires. The outer loops write just the lower triangle; covering
    // the full square would add those terms twice.
    for (int m = 0; m < na; ++m)
        for (int n = 0; n <= m; ++n) {
            double sum = 0;
            for (int l = 0; l < nb; ++l)
                for (int s = 0; s < nb; ++s)
                    sum += pb[l * nb + s] * w(m, n, l, s);
            f[packed(fa + m, fa + n)] += sum;
        }
    for (int l = 0; l < nb; ++l)
        for (int s = 0; s <= l; ++s) {
            double sum = 0;
            for (int m = 0; m < na; ++m)
                for (int n = 0; n < na; ++n)
                    sum += pa[m * na + n] * w(m, n, l, s);
            f[packed(fb + l, fb + s)] += sum;
        }
    // Exchange fills the full rectangle between the atoms, as its elements are all distinct in the
    // packed matrix. The closed-shell half is applied here because p is read directly.
    for (int m = 0; m < na; ++m)
        for (int l = 0; l < nb; ++l) {
            double sum = 0;
            for (int n = 0; n < na; ++n)
                for (int s = 0; s < nb; ++s)
                    sum += p[packed(fa + n, fb + s)] * w(m, n, l, s);
            f[packed(fa + m, fb + l)] -= 0.5 * sum;
        }
}

void jab(const std::array<std::int32_t, 256>& jx, std::int32_t fa, std::int32_t fb,
         const double* pa, const double* pb, const double* wp, std::span<double> f) {
    for (int m = 0; m < 4; ++m)
        for (int n = 0; n <= m; ++n) {
            // The 16 entries for l and s lie side by side, so k stands for 4 l + s, matching the
            // layout of pb.
            const std::int32_t* row = jx.data() + 64 * m + 16 * n;
            double sum = 0;
            for (int k = 0; k < 16; ++k)
                sum += pb[k] * wp[row[k]];
            f[packed(fa + m, fa + n)] += sum;
        }
    for (int l = 0; l < 4; ++l)
        for (int s = 0; s <= l; ++s) {
            // Here l and s are fixed and k stands for 4 m + n. A step in k moves 64 m + 16 n by
            // 16, hence the stride.
            const std::int32_t* col = jx.data() + 4 * l + s;
            double sum = 0;
            for (int k = 0; k < 16; ++k)
                sum += pa[k] * wp[col[16 * k]];
            f[packed(fb + l, fb + s)] += sum;
        }
}

// Subtracts the sum with no factor, since pk must already hold half the density. Passing the plain
// density would double the exchange.
void kab(const std::array<std::int32_t, 256>& jx, std::int32_t fa, std::int32_t fb,
         const double* pk, const double* wp, std::span<double> f) {
    for (int m = 0; m < 4; ++m)
        for (int l = 0; l < 4; ++l) {
            double sum = 0;
            for (int n = 0; n < 4; ++n)
                for (int s = 0; s < 4; ++s)
                    sum += pk[4 * n + s] *
                           wp[jx[static_cast<std::size_t>(64 * m + 16 * n + 4 * l + s)]];
            f[packed(fa + m, fb + l)] -= sum;
        }
}

// One pair: a the later atom; pa, pb its square density blocks.
void pair_terms(const std::array<std::int32_t, 256>& jx, std::int32_t fa, int na, const double* pa,
                std::int32_t fb, int nb, const double* pb, const double* wp,
                std::span<const double> p, std::span<double> f) {
    if (na == 4 && nb == 4) {
        jab(jx, fa, fb, pa, pb, wp, f);
        double pk[16];
        for (int n = 0; n < 4; ++n)
            for (int s = 0; s < 4; ++s)
                pk[4 * n + s] = 0.5 * p[packed(fa + n, fb + s)];
        kab(jx, fa, fb, pk, wp, f);
    } else {
        pair_small(fa, na, pa, fb, nb, pb, wp, p, f);
    }
}

} // namespace

// Shares its table and first-call flag with qm2_kab and qm2_fock2, so whichever runs first builds
// it. Setting the flag again merely causes a rebuild with the same entries.
void qm2_jab(std::int32_t first_a, std::int32_t first_b, const double* pa, const double* pb,
             const double* wp, std::span<double> f) {
    if (qmmm_module::qmmm_struct.fock2_first_call != 0) {
        build_jindex(jindex_fock2);
        qmmm_module::qmmm_struct.fock2_first_call = 0;
    }
    jab(jindex_fock2, first_a, first_b, pa, pb, wp, f);
}

void qm2_kab(std::int32_t first_a, std::int32_t first_b, const double* pk, const double* wp,
             std::span<double> f) {
    if (qmmm_module::qmmm_struct.fock2_first_call != 0) {
        build_jindex(jindex_fock2);
        qmmm_module::qmmm_struct.fock2_first_call = 0;
    }
    kab(jindex_fock2, first_a, first_b, pk, wp, f);
}

void qm2_fock1(std::span<double> f, std::span<const double> p) {
    const auto& prm = qmmm_module::qm2_params;
    const Qm_atom_range range = qm_atom_range(qmmm_module::qmmm_struct.nquant_plus_nlink);
    for (int a = range.first; a <= range.last; ++a) {
        // The orbital range is stored as first, last for each atom and the one-centre values in
        // groups of five: atom 3 reads element 5 of the range and starts at value 11.
        const std::int32_t fo = prm.atom_orb_range(2 * std::int64_t{a - 1} + 1);
        const double* g = &prm.atom_onec_2e(5 * std::int64_t{a - 1} + 1);
        const double g1 = g[0], g2 = g[1], g3 = g[2], g4 = g[3], g5 = g[4];
        const std::size_t s = static_cast<std::size_t>(prm.tri_diag(fo) - 1);
        f[s] += g1 * p[s];
        // A single-orbital atom ends here. Atoms with more get just their first four orbitals
        // treated, which is why qm2_fock1_d can call this before adding its own terms.
        if (prm.atom_norbs(a) == 1)
            continue;
        std::size_t e[3], o[3];
        for (int k = 0; k < 3; ++k) {
            e[k] = static_cast<std::size_t>(prm.tri_diag(fo + k + 1) - 1);
            o[k] = static_cast<std::size_t>(prm.tri_offset(fo + k + 1) + fo - 1);
        }
        // t is the p population. With diagonal elements 0.5, 0.7 and 0.9 it is 2.1, and t -
        // p[e[0]] = 1.6 is what the other two p orbitals contribute to the first.
        const double t = p[e[0]] + p[e[1]] + p[e[2]];
        f[s] += (g2 - g5) * t;
        for (int k = 0; k < 3; ++k) {
            f[e[k]] += p[s] * (g2 - g5) + g3 * p[e[k]] + (t - p[e[k]]) * (g4 - 0.5 * g3);
            f[o[k]] += 0.5 * p[o[k]] * (6 * g5 - g2);
        }
        for (const auto& [k, l] : {std::pair{2, 1}, std::pair{3, 1}, std::pair{3, 2}}) {
            const auto kl = static_cast<std::size_t>(prm.tri_offset(fo + k) + fo + l - 1);
            f[kl] += p[kl] * (1.5 * g3 - g4);
        }
    }
}

void qm2_fock2(std::span<double> f, std::span<const double> p, std::span<const double> w,
               std::span<const std::int32_t> orb_range) {
    auto& rs = qmmm_module::qmmm_struct;
    if (rs.fock2_first_call != 0) {
        build_jindex(jindex_fock2);
        rs.fock2_first_call = 0;
    }
    const std::int32_t n = rs.nquant_plus_nlink;
    // Blocks are 81 elements apart whatever the orbital count, so the work array needs 81 n
    // elements; a four-orbital atom fills the first 16 of its block.
    double* blocks = qmmm_module::qm2_struct.fock2_density_work.data();
    auto first = [&](int a) { return orb_range[static_cast<std::size_t>(2 * (a - 1))]; };
    auto norbs = [&](int a) {
        return orb_range[static_cast<std::size_t>(2 * (a - 1) + 1)] - first(a) + 1;
    };
    for (int a = 1; a <= n; ++a)
        density_block(p, first(a), norbs(a), blocks + 81 * std::int64_t{a - 1});
    // pos carries no lookup table, so the loop order must be that of the store. Atoms with 4, 1
    // and 1 orbitals have blocks of 10, 10 and 1 integrals, starting at 0, 10 and 20.
    std::size_t pos = 0;
    for (int i = 2; i <= n; ++i) {
        const int na = norbs(i);
        for (int j = 1; j < i; ++j) {
            const int nb = norbs(j);
            pair_terms(jindex_fock2, first(i), na, blocks + 81 * std::int64_t{i - 1}, first(j), nb,
                       blocks + 81 * std::int64_t{j - 1}, w.data() + pos, p, f);
            pos += static_cast<std::size_t>((na == 4 ? 10 : 1) * (nb == 4 ? 10 : 1));
        }
    }
}

void qm2_fock2_2atm(std::span<double> f, std::span<const double> p, std::span<const double> w,
                    const std::array<std::int32_t, 4>& ranges) {
    auto& rs = qmmm_module::qmmm_struct;
    if (rs.fock2_2atm_first_call != 0) {
        build_jindex(jindex_2atm);
        rs.fock2_2atm_first_call = 0;
    }
    // Atom 2 takes the role of the later atom a, so its range is the second half of ranges. The
    // local blocks have room for four orbitals per atom.
    const int nb = ranges[1] - ranges[0] + 1, na = ranges[3] - ranges[2] + 1;
    double pa[16], pb[16];
    density_block(p, ranges[2], na, pa);
    density_block(p, ranges[0], nb, pb);
    pair_terms(jindex_2atm, ranges[2], na, pa, ranges[0], nb, pb, w.data(), p, f);
}

} // namespace kestro
