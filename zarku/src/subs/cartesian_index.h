// The composite Cartesian component index of the integral code: every monomial x^lx y^ly z^lz
// with lx + ly + lz <= 7 has one fixed number 1 .. 120, grouped by total momentum (1 s, 2-4 p,
// 5-10 d, 11-20 f, 21-35 g, 36-56, 57-84, 85-120) in a fixed order within each momentum. The
// recurrences, the contracted stores and the pair expansions all address components by it.
#pragma once

#include <array>

namespace zarku::zarku_params_module {

inline constexpr int max_cartesian_momentum = 7;
inline constexpr int ncartesian = 120;

namespace detail {
// Exponent triples in index order, momentum by momentum (digits lx ly lz).
inline constexpr int order_digits[ncartesian] = {
    0,                                                                       // L = 0
    100, 10,  1,                                                             // L = 1
    110, 11,  101, 200, 20,  2,                                              // L = 2
    111, 210, 120, 201, 102, 21,  12,  300, 30,  3,                          // L = 3
    220, 202, 22,  211, 121, 112, 301, 103, 310, 130, 31,  13,  400, 40,  4, // L = 4
    122, 212, 221, 311, 131, 113, 23,  32,  203, 302, 230, 320, 14,  41,  104, 401, 140, 410,
    500, 50,  5, // L = 5
    411, 141, 114, 123, 132, 213, 312, 231, 321, 222, 15,  51,  105, 501, 150, 510, 24,  42,
    204, 402, 240, 420, 33,  303, 330, 600, 60,  6, // L = 6
    511, 151, 115, 124, 142, 214, 412, 241, 421, 133, 313, 331, 322, 232, 223, 16,  61,  106,
    601, 160, 610, 25,  52,  205, 502, 250, 520, 34,  43,  304, 403, 340, 430, 700, 70,  7, // L = 7
};

struct Tables {
    int mcal[3][ncartesian]{}; // exponents of index e at [k][e - 1]
    int trans[8][8][8]{};      // index of (lx, ly, lz); 0 beyond momentum 7
};

constexpr Tables make_tables() {
    Tables t{};
    for (int e = 0; e < ncartesian; ++e) {
        const int d = order_digits[e];
        const int lx = d / 100, ly = (d / 10) % 10, lz = d % 10;
        t.mcal[0][e] = lx;
        t.mcal[1][e] = ly;
        t.mcal[2][e] = lz;
        t.trans[lx][ly][lz] = e + 1;
    }
    return t;
}
inline constexpr Tables tables = make_tables();
} // namespace detail

// Index 1 .. 120 of (lx, ly, lz), each 0 .. 7; 0 for lx + ly + lz >= 8.
constexpr int trans(int lx, int ly, int lz) {
    return detail::tables.trans[lx][ly][lz];
}
// Exponent k (1 x, 2 y, 3 z) of index e (1 .. 120).
constexpr int mcal(int k, int e) {
    return detail::tables.mcal[k - 1][e - 1];
}
// Components of momentum up to and including L, for L = -2 .. 8 (0 for L < 0): those of
// momentum L are sumindex(L - 1) + 1 .. sumindex(L).
constexpr int sumindex(int L) {
    return L < 0 ? 0 : (L + 1) * (L + 2) * (L + 3) / 6;
}
// Components of momentum exactly L.
constexpr int ncomponents(int L) {
    return (L + 1) * (L + 2) / 2;
}

} // namespace zarku::zarku_params_module
