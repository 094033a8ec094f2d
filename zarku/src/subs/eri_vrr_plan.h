// The fixed plan of the vertical recurrence, shared by the one-quartet kernels and those that
// run several primitive quartets side by side: what each raising step reads of a component, and
// the order and highest order of the blocks of a class.
#pragma once

#include <array>
#include <cstddef>

#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_vrr.h"

namespace zarku::vrr_plan {

namespace prm = zarku_params_module;
inline constexpr int lmax = prm::max_cartesian_momentum;

// What a recurrence needs of one component: its index, the reduction direction and exponent,
// the indices one and two steps down along it, and the indices one step down along each axis
// (0 where the exponent is 0).
struct Comp {
    int idx = 0;
    int dir = 0;
    int n = 0;
    int minus = 0;
    int minus2 = 0;
    int exps[3] = {0, 0, 0};
    int lower[3] = {0, 0, 0};
};

// Component data of index idx; the block kernels have it at compile time, the general kernels
// form it at run time, so both run the same arithmetic.
constexpr Comp component(int idx) {
    Comp c{};
    c.idx = idx;
    int e[3];
    for (int d = 0; d < 3; ++d)
        e[d] = c.exps[d] = prm::mcal(d + 1, idx);
    for (int d = 0; d < 3; ++d)
        if (e[d] > 0) {
            int f[3] = {e[0], e[1], e[2]};
            --f[d];
            c.lower[d] = prm::trans(f[0], f[1], f[2]);
        }
    for (int d = 0; d < 3; ++d)
        if (e[d] > 0) {
            c.dir = d;
            c.n = e[d];
            c.minus = c.lower[d];
            if (e[d] >= 2) {
                int f[3] = {e[0], e[1], e[2]};
                f[d] -= 2;
                c.minus2 = prm::trans(f[0], f[1], f[2]);
            }
            break;
        }
    return c;
}

template <int L> constexpr std::array<Comp, prm::ncomponents(L)> components() {
    std::array<Comp, prm::ncomponents(L)> out{};
    for (int k = 0; k < prm::ncomponents(L); ++k)
        out[static_cast<std::size_t>(k)] = component(prm::sumindex(L - 1) + 1 + k);
    return out;
}

template <int L> inline constexpr auto comps = components<L>();

// Highest order each block of a class is needed at (-1: not needed), and the blocks in an order
// that forms every block's inputs before it.
struct Schedule {
    static constexpr int nmax = (lmax + 1) * (lmax + 1);
    int a[nmax]{};
    int c[nmax]{};
    int order[nmax]{};
    int count = 0;
};

constexpr Schedule schedule(int Lb, int Lk) {
    int need[lmax + 1][lmax + 1]{};
    for (int a = 0; a <= lmax; ++a)
        for (int c = 0; c <= lmax; ++c)
            need[a][c] = (a <= Lb && c <= Lk) ? 0 : -1;
    auto lift = [&](int a, int c, int m) {
        if (a >= 0 && c >= 0 && need[a][c] < m)
            need[a][c] = m;
    };
    for (int s = Lb + Lk; s >= 1; --s)
        for (int a = 0; a <= s; ++a) {
            const int c = s - a;
            if (a > Lb || c > Lk || need[a][c] < 0)
                continue;
            const int M = need[a][c];
            if (vrr_raises_bra(a, c)) {
                lift(a - 1, c, M + 1);
                if (a >= 2)
                    lift(a - 2, c, M + 1);
                if (c >= 1)
                    lift(a - 1, c - 1, M + 1);
            } else {
                lift(a, c - 1, M + 1);
                if (c >= 2)
                    lift(a, c - 2, M + 1);
                if (a >= 1)
                    lift(a - 1, c - 1, M + 1);
            }
        }
    Schedule out{};
    for (int s = 1; s <= Lb + Lk; ++s)
        for (int a = 0; a <= s; ++a) {
            const int c = s - a;
            if (a <= Lb && c <= Lk && need[a][c] >= 0) {
                out.a[out.count] = a;
                out.c[out.count] = c;
                out.order[out.count] = need[a][c];
                ++out.count;
            }
        }
    return out;
}

template <int Lb, int Lk> inline constexpr Schedule schedule_of = schedule(Lb, Lk);

} // namespace zarku::vrr_plan
