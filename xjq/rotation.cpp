/*
 * Carries integrals from the local axes of an atom pair, sigma along the connecting vector, to the
 * molecular axes for s, p and d orbitals. generaterotationmatrix must fill the table first, with
 * want_d nonzero if a d orbital is to be rotated; the other routines only read it. A table column
 * is a local orbital pair, a row a molecular pair of the same kind. rotatecore adds to the packed
 * matrix h, rotate1elec overwrites a block of it, and rotate2center2electron transforms its
 * integral block in place. Each atom's orbitals run s, three p, five d.
 */
#include "xjq/rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/fatal.h"
#include "xjq/element_orbital_index.h"

namespace kestro::rotation {
namespace {

// A pair (a, b) with a >= b has number indx[a] + b: orbitals 7 and 4 give 21 + 4 = 25.
constexpr int indx[10] = {0, 0, 1, 3, 6, 10, 15, 21, 28, 36}; // indx[i] for orbital i (1-based)

// Kind of each orbital pair (1-based): 1 ss, 2 ps, 3 pp, 4 ds, 5 dp, 6 dd.
constexpr int met[46] = {0, 1, 2, 3, 2, 3, 3, 2, 3, 3, 3, 4, 5, 5, 5, 6, 4, 5, 5, 5, 6, 6, 4,
                         5, 5, 5, 6, 6, 6, 4, 5, 5, 5, 6, 6, 6, 6, 4, 5, 5, 5, 6, 6, 6, 6, 6};
// Row count of the rotation table and the molecular pairs of each kind, in row order.
constexpr int met_rows[7] = {0, 1, 3, 6, 5, 15, 15};
// The order within a kind must match the rows written by generaterotationmatrix. For dp, row 4 is
// the second d with the first p, orbitals 6 and 2, hence pair 15 + 2 = 17.
constexpr int meti[7][15] = {
    {},
    {1},
    {2, 4, 7},
    {3, 5, 6, 8, 9, 10},
    {11, 16, 22, 29, 37},
    {12, 13, 14, 17, 18, 19, 23, 24, 25, 30, 31, 32, 38, 39, 40},
    {15, 20, 21, 26, 27, 28, 33, 34, 35, 36, 41, 42, 43, 44, 45},
};

// The (first-atom pair, second-atom pair) entries the two-centre mask keeps, first pair slowest.
const std::vector<std::pair<int, int>>& kept_entries() {
    // Built on the first call and reused afterwards; a true mask entry means the integral is kept.
    static const std::vector<std::pair<int, int>> kept = [] {
        const auto m = elementorbitalindex::is2centerintegralzero();
        std::vector<std::pair<int, int>> v;
        // The first pair must stay the outer loop: rotate2center2electron stops at the first entry
        // whose first pair exceeds its count.
        for (int a = 1; a <= 45; ++a)
            for (int b = 1; b <= 45; ++b)
                if (elementorbitalindex::mask_entry(m, a, b))
                    v.emplace_back(a, b);
        return v;
    }();
    return kept;
}

} // namespace

// Needs no unit vector, since lengths divide out: v = (3, 0, 4) gives r = 5, st = 0.6, ct = 0.8,
// cp = 1, so sigma is (0.6, 0, 0.8), pi is (0.8, 0, -0.6) and pi' is (0, 1, 0). With want_d zero,
// columns 11 to 45 keep their earlier contents.
void generaterotationmatrix(const double* v, Rotation_table& t, int want_d) {
    const double x = v[0], y = v[1], z = v[2];
    const double rho2 = x * x + y * y, r = std::sqrt(rho2 + z * z), rho = std::sqrt(rho2);
    double st = rho / r, cp = 0, sp = 0, ct = 0;
    if (st > 1e-7) {
        cp = x / rho;
        sp = y / rho;
        ct = z / r;
    } else {
        // On the z axis the azimuth is undefined, so dividing by rho is avoided and a fixed one is
        // chosen. A zero vector also lands here, because its NaN st fails the test; every column
        // but ss then becomes zero.
        st = 0;
        sp = 0;
        cp = ct = z > 0 ? 1.0 : z < 0 ? -1.0 : 0.0;
    }
    // P[n][l]: component n of local axis l (sigma, pi, pi').
    const double P[3][3] = {{cp * st, cp * ct, -sp}, {sp * st, sp * ct, cp}, {ct, -st, 0.0}};
    at(t, 1, 1) = 1.0;
    const int ps[3] = {2, 4, 7};
    for (int l = 0; l < 3; ++l)
        for (int n = 0; n < 3; ++n)
            at(t, n + 1, ps[l]) = P[n][l];
    const int pp_same[3] = {3, 6, 10};
    // Packed lower triangle of molecular p pairs: xx, yx, yy, zx, zy, zz.
    const int pairs[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
    for (int l = 0; l < 3; ++l)
        for (int q = 0; q < 6; ++q)
            at(t, q + 1, pp_same[l]) = P[pairs[q][0]][l] * P[pairs[q][1]][l];
    const int pp_mixed[3][3] = {{1, 0, 5}, {2, 0, 8}, {2, 1, 9}}; // l, l', column
    for (const auto& m : pp_mixed)
        for (int q = 0; q < 6; ++q) {
            // A mixed local pair is stored once, so both assignments of its two orbitals are
            // summed; for a == b this gives twice the product.
            const int a = pairs[q][0], b = pairs[q][1], l = m[0], l2 = m[1];
            at(t, q + 1, m[2]) = P[a][l] * P[b][l2] + P[b][l] * P[a][l2];
        }
    if (want_d == 0)
        return;
    const double c2p = 2 * cp * cp - 1, s2p = 2 * sp * cp, c2t = 2 * ct * ct - 1, s2t = 2 * st * ct;
    constexpr double k = 0.8660254037841;
    // Rows are molecular d orbitals, columns the local sigma, pi, pi', delta and delta', built
    // from the same angles as P so that the signs of both sets agree.
    const double D[5][5] = {
        {k * c2p * st * st, 0.5 * c2p * s2t, -s2p * st, c2p * (0.5 * st * st + ct * ct), -s2p * ct},
        {k * cp * s2t, cp * c2t, -sp * ct, -0.5 * cp * s2t, sp * st},
        {ct * ct - 0.5 * st * st, -k * s2t, 0.0, k * st * st, 0.0},
        {k * sp * s2t, sp * c2t, cp * ct, -0.5 * sp * s2t, -cp * st},
        {k * s2p * st * st, 0.5 * s2p * s2t, c2p * st, s2p * (0.5 * st * st + ct * ct), c2p * ct},
    };
    for (int l = 1; l <= 5; ++l) {
        // Local d orbital l is orbital l + 4, so its columns follow indx[l + 4]: one for s, three
        // for p, then l for d. For l = 3 that is 22, 23 to 25 and 26 to 28.
        const int row = indx[l + 4];
        for (int m = 0; m < 5; ++m)
            at(t, m + 1, row + 1) = D[m][l - 1];
        for (int l2 = 1; l2 <= 3; ++l2)
            for (int m = 0; m < 5; ++m)
                for (int n = 0; n < 3; ++n)
                    at(t, 3 * m + n + 1, row + l2 + 1) = D[m][l - 1] * P[n][l2 - 1];
        for (int l2 = 1; l2 <= l; ++l2) {
            int r = 0;
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b <= a; ++b) {
                    ++r;
                    at(t, r, row + l2 + 4) =
                        l2 == l ? D[a][l - 1] * D[b][l - 1]
                                : D[a][l - 1] * D[b][l2 - 1] + D[b][l - 1] * D[a][l2 - 1];
                }
        }
    }
}

void getrotationmatrix(const double* vec, Rotation_table& t, int want_d) {
    generaterotationmatrix(vec, t, want_d);
}

// Adds each atom's own-block terms to h. An atom with norb 0 or less is skipped; 1 stops after s,
// 4 after p, and a larger count goes on through five d orbitals. diag gives the 1-based packed
// position of the ss element.
void rotatecore(int first_i, int first_j, int norb_i, int norb_j, int diag_i, int diag_j,
                std::span<const double, 20> core_local, const Rotation_table& t,
                std::span<double> h) {
    const auto packed = [&](int a, int b) -> double& {
        // The product is formed in 64 bits because a 32-bit one would overflow from a = 46342.
        return h[static_cast<std::size_t>(std::int64_t{a} * (a - 1) / 2 + b - 1)];
    };
    const int first[2] = {first_i, first_j}, norb[2] = {norb_i, norb_j}, diag[2] = {diag_i, diag_j};
    for (int k = 0; k < 2; ++k) {
        if (norb[k] <= 0)
            continue;
        // Ten local values per atom: c(1) is core_local[0] for atom i and core_local[10] for atom
        // j.
        const auto c = [&](int row) {
            return core_local[static_cast<std::size_t>(k * 10 + row - 1)];
        };
        const int f = first[k];
        h[static_cast<std::size_t>(diag[k] - 1)] += c(1);
        if (norb[k] == 1)
            continue;
        for (int n = 1; n <= 3; ++n)
            packed(f + n, f) += at(t, n, 2) * c(2);
        int r = 0;
        for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= a; ++b) {
                ++r;
                // pi and pi' share one value by symmetry about the axis, so their columns 6 and 10
                // are added before scaling.
                packed(f + a, f + b) += c(4) * (at(t, r, 6) + at(t, r, 10)) + c(3) * at(t, r, 3);
            }
        if (norb[k] == 4)
            continue;
        for (int m = 1; m <= 5; ++m) {
            packed(f + 3 + m, f) += at(t, m, 11) * c(5);
            for (int n = 1; n <= 3; ++n) {
                const int q = 3 * (m - 1) + n;
                // Sigma uses column 12; the pi part joins the pi-pi column 18 and the pi'-pi'
                // column 25.
                packed(f + 3 + m, f + n) +=
                    c(8) * (at(t, q, 25) + at(t, q, 18)) + c(6) * at(t, q, 12);
            }
        }
        r = 0;
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= a; ++b) {
                ++r;
                // Sigma is column 15, pi is 21 and 28, delta is 36 and 45.
                packed(f + 3 + a, f + 3 + b) += c(10) * (at(t, r, 45) + at(t, r, 36)) +
                                                c(7) * at(t, r, 15) +
                                                c(9) * (at(t, r, 28) + at(t, r, 21));
            }
    }
}

// Assigns rather than adds, so earlier contents of the block are lost. The packed index holds only
// if every orbital of atom i comes after those of atom j.
void rotate1elec(int fi, int fj, int ni, int nj, std::span<const double, 14> hl,
                 const Rotation_table& t, int norbs, std::span<double> h, int ntri) {
    (void)norbs;
    (void)ntri;
    const auto H = [&](int a, int b) -> double& {
        return h[static_cast<std::size_t>(std::int64_t{a} * (a - 1) / 2 + b - 1)];
    };
    const auto c = [&](int k) { return hl[static_cast<std::size_t>(k - 1)]; };
    // Rows are atom i's orbitals (the later ones), columns atom j's.
    H(fi, fj) = c(1);
    if (ni == 1 && nj == 1)
        return;
    const bool pi = ni > 3, pj = nj > 3, di = ni > 8, dj = nj > 8;
    if (pj)
        for (int n = 1; n <= 3; ++n)
            H(fi, fj + n) = at(t, n, 2) * c(2);
    if (pi) {
        for (int n = 1; n <= 3; ++n)
            H(fi + n, fj) = at(t, n, 2) * c(3);
        if (pj) {
            // Since the three local axes are orthonormal, the pi and pi' products sum to the unit
            // matrix minus the sigma product. The block is therefore c(5) on the diagonal plus
            // (c(4) - c(5)) times sigma-sigma, without reading the pi columns.
            const double delta = c(4) - c(5);
            for (int a = 1; a <= 3; ++a)
                for (int b = 1; b <= 3; ++b) {
                    // The rotated block is symmetric in a and b, so both orders read one row: (1,
                    // 3) and (3, 1) give 3 + 1 = 4.
                    const int hi = std::max(a, b), lo = std::min(a, b);
                    const int r = hi * (hi - 1) / 2 + lo;
                    H(fi + a, fj + b) = a == b ? c(5) + at(t, r, 3) * delta : at(t, r, 3) * delta;
                }
        }
    }
    if (di) {
        for (int m = 1; m <= 5; ++m)
            H(fi + 3 + m, fj) = at(t, m, 11) * c(6);
        if (pj)
            for (int m = 1; m <= 5; ++m)
                for (int n = 1; n <= 3; ++n) {
                    const int r = 3 * (m - 1) + n;
                    H(fi + 3 + m, fj + n) =
                        c(10) * (at(t, r, 25) + at(t, r, 18)) + c(8) * at(t, r, 12);
                }
    }
    if (dj) {
        for (int m = 1; m <= 5; ++m)
            H(fi, fj + 3 + m) = at(t, m, 11) * c(7);
        if (pi)
            for (int m = 1; m <= 5; ++m)
                for (int n = 1; n <= 3; ++n) {
                    const int r = 3 * (m - 1) + n;
                    H(fi + n, fj + 3 + m) =
                        c(11) * (at(t, r, 25) + at(t, r, 18)) + c(9) * at(t, r, 12);
                }
        if (di)
            for (int a = 1; a <= 5; ++a)
                for (int b = 1; b <= 5; ++b) {
                    const int hi = std::max(a, b), lo = std::min(a, b);
                    const int r = hi * (hi - 1) / 2 + lo;
                    H(fi + 3 + a, fj + 3 + b) = c(14) * (at(t, r, 45) + at(t, r, 36)) +
                                                c(12) * at(t, r, 15) +
                                                c(13) * (at(t, r, 28) + at(t, r, 21));
                }
    }
}

// Rotates the second atom's pairs from w into s, then the first atom's from s back into w. w is
// stored by rows, n_b integrals for each first pair.
void rotate2center2electron(std::span<double> w, int n_a, int n_b, const Rotation_table& t) {
    // The counts size the work block and index the caller's array: refuse any other.
    const auto valid = [](int n) { return n == 1 || n == 10 || n == 45; };
    if (!valid(n_a) || !valid(n_b) ||
        w.size() < static_cast<std::size_t>(n_a) * static_cast<std::size_t>(n_b))
        fatal_line(" rotate2center2electron: orbital pair counts " + std::to_string(n_a) + " and " +
                   std::to_string(n_b) + " (each 1, 10 or 45) for a block of " +
                   std::to_string(w.size()) + " integrals");
    // s(kl, ij) at (ij - 1) * 45 + kl - 1: the block with the second atom's pairs rotated.
    double s[45 * 45];
    // Clearing n_b entries per column is enough because 1, 10 and 45 are complete s, sp and spd
    // sets: a pair never rotates into one beyond its set.
    for (int ij = 0; ij < n_a; ++ij)
        std::fill_n(s + ij * 45, n_b, 0.0);
    const auto W = [&](int ij, int kl) -> double& {
        return w[static_cast<std::size_t>((ij - 1) * n_b + kl - 1)];
    };
    for (const auto& [ij, kl] : kept_entries()) {
        if (ij > n_a)
            break;
        if (kl > n_b)
            continue;
        const double v = W(ij, kl);
        // Clearing while reading lets w serve as the accumulator of the second pass. Entries
        // outside the mask are not cleared, so for first pairs above 1 they must arrive as zero or
        // they stay in the result.
        W(ij, kl) = 0.0;
        double* col = s + (ij - 1) * 45 - 1;
        const int kind = met[kl];
        if (kind == 1) {
            col[1] = v;
            continue;
        }
        for (int r = 1; r <= met_rows[kind]; ++r)
            col[meti[kind][r - 1]] += at(t, r, kl) * v;
    }
    // Intermediates of 1e-10 or less are not carried into the first index.
    for (int ij = 1; ij <= n_a; ++ij) {
        double* col = s + (ij - 1) * 45;
        // The negated test also turns NaN into zero.
        for (int kl = 0; kl < n_b; ++kl)
            if (!(std::abs(col[kl]) > 1e-10))
                col[kl] = 0.0;
    }
    // The first atom's ss pair does not change under rotation, so its row is copied.
    for (int kl = 1; kl <= n_b; ++kl)
        W(1, kl) = s[kl - 1];
    for (int ij = 2; ij <= n_a; ++ij) {
        const int kind = met[ij];
        const double* col = s + (ij - 1) * 45;
        for (int r = 1; r <= met_rows[kind]; ++r) {
            const double c = at(t, r, ij);
            // Targets of one first pair are whole rows of w, so the inner loop runs over
            // contiguous second pairs.
            double* row = &W(meti[kind][r - 1], 1);
            for (int kl = 0; kl < n_b; ++kl)
                row[kl] += c * col[kl];
        }
    }
}

} // namespace kestro::rotation
