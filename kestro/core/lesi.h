// LES types, copy numbers, subspace ids and the LES adjust pair list of the loaded system.
// Present in both engine builds; only the LES build's topology readers fill it. The per-atom
// arrays and the pair list grow at set-up to what the system needs and never shrink, so slots
// past the current system keep what an earlier set-up left; les_nadj bounds the list in use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kestro::les {

inline constexpr std::int32_t max_les_atoms = 500000;
inline constexpr std::int32_t max_les_adjust = 3000000;

struct Lesi_rec {
    std::int32_t les_ntyp = 0;
    // Atom i (1-based) at index i - 1.
    std::vector<std::int32_t> les_type; // 1 ... les_ntyp
    std::vector<std::int32_t> les_cnum; // 0: present once; otherwise copy 1 ... ncopy
    std::vector<std::int32_t> les_id;   // LES subspace id
    // Pair k (1-based) at index k - 1; first atom below second, ordered by first then second.
    std::vector<std::int32_t> les_adj_i;
    std::vector<std::int32_t> les_adj_j;
    std::int32_t les_nadj = 0;
};

inline Lesi_rec lesi;

// Atoms i and j (1-based) on different beads of a path integral over the copies: one LES type,
// different copy numbers (a plain atom and a copy of its type included).
inline bool bead_crossing(std::int32_t i, std::int32_t j) {
    const auto a = static_cast<std::size_t>(i - 1), b = static_cast<std::size_t>(j - 1);
    return lesi.les_type[a] == lesi.les_type[b] && lesi.les_cnum[a] != lesi.les_cnum[b];
}

// The first adjust pair (i, j) whose atoms lie in different molecules, the molecules holding
// nsp[0], nsp[1], ... consecutive atoms from atom 1 (atoms past them count as one more); {0, 0}
// when every pair stays within one. Wrapping molecules into the cell would pull such a pair
// apart, while the adjust correction takes the pair at its stored positions.
inline std::pair<std::int32_t, std::int32_t>
adjust_pair_across_molecules(std::span<const std::int32_t> nsp) {
    std::vector<std::int64_t> last(nsp.size()); // last atom of each molecule
    std::int64_t atoms = 0;
    for (std::size_t m = 0; m < nsp.size(); ++m)
        last[m] = atoms += std::max<std::int32_t>(nsp[m], 0);
    const auto molecule = [&](std::int32_t atom) {
        return std::lower_bound(last.begin(), last.end(), std::int64_t{atom}) - last.begin();
    };
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(lesi.les_nadj, 0)),
                                         std::min(lesi.les_adj_i.size(), lesi.les_adj_j.size()));
    for (std::size_t k = 0; k < n; ++k)
        if (molecule(lesi.les_adj_i[k]) != molecule(lesi.les_adj_j[k]))
            return {lesi.les_adj_i[k], lesi.les_adj_j[k]};
    return {0, 0};
}

} // namespace kestro::les
