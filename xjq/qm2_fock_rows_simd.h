// The two-centre Coulomb and exchange terms of the NDDO Fock matrix, atom row by atom row, over
// vectors of the run-time target (qm2_fock2_d's kernel).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro::qm2_fock_d {

// 0-based index of the orbital pair (m, n), either order, within one atom: n(n + 1)/2 + m for
// m <= n.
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
inline constexpr Pair_table pair_table;

constexpr int pidx(int m, int n) {
    return pair_table.idx[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)];
}

// Element (i, j) of a packed lower triangle, 1-based orbitals in either order (0-based offset).
constexpr std::size_t packed(std::int32_t i, std::int32_t j) {
    if (i < j)
        return static_cast<std::size_t>(std::int64_t{j} * (j - 1) / 2 + i - 1);
    return static_cast<std::size_t>(std::int64_t{i} * (i - 1) / 2 + j - 1);
}

// What the rows read: per atom (0-based) its first orbital (1-based), its orbital count (1, 4 or
// 9) and its diagonal density block as the pair blocks' columns take it (45 a slot, element
// pidx(l, s) = P(l, s), doubled off the diagonal); w_pos row i (n entries from (i - 1) n) the
// 1-based start of each pair block in w.
struct Fock_rows {
    std::int32_t n = 0;
    const std::int32_t* first = nullptr;
    const std::int32_t* norbs = nullptr;
    const double* weighted = nullptr;
    const std::int32_t* w_pos = nullptr;
    const double* w = nullptr;
    const double* p = nullptr;
    double* f = nullptr;
};

// Adds every atom's two-centre terms to its own rows of f, the atoms split among `team`
// threads; each element is summed as w2fock_atompair sums it, pair after pair in atom order.
void two_centre_rows(const Fock_rows& r, int team);

} // namespace kestro::qm2_fock_d
