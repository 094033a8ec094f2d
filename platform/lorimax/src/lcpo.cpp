/*
 * Estimates the surface area each atom offers to a probe sphere from the overlaps between pairs of
 * spheres, without tracing the surface itself. params_of picks a radius and four coefficients by
 * element, bonds, heavy neighbours and, for oxygen and nitrogen, the type name. areas takes one
 * such entry per atom, widens the radii by the probe, lists the overlapping neighbours of each
 * atom and combines the full sphere with three sums over the overlaps. Work carries the grid and
 * the lists, so calls running at the same time need one each.
 */
#include "lcpo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace lorimax::lcpo {

namespace {
// Radius, P1, P2, P3, P4 of the published table.
constexpr Params c_sp3[4] = {{1.70, 0.77887, -0.28063, -0.0012968, 0.00039328},
                             {1.70, 0.56482, -0.19608, -0.0010219, 0.0002658},
                             {1.70, 0.23348, -0.072627, -0.00020079, 0.00007967},
                             {1.70, 0.0, 0.0, 0.0, 0.0}};
// The rows here begin at two heavy neighbours, whereas the sp3 carbon table begins at one.
constexpr Params c_sp2[2] = {{1.70, 0.51245, -0.15966, -0.00019781, 0.00016392},
                             {1.70, 0.070344, -0.019015, -0.000022009, 0.000016875}};
constexpr Params o_sp3[2] = {{1.60, 0.77914, -0.25262, -0.0016056, 0.00035071},
                             {1.60, 0.49392, -0.16038, -0.00015512, 0.00016453}};
constexpr Params o_sp2 = {1.60, 0.68563, -0.1868, -0.00135573, 0.00023743};
constexpr Params o_carboxylate = {1.60, 0.88857, -0.33421, -0.0018683, 0.00049372};
constexpr Params n_sp3[3] = {{1.65, 0.078602, -0.29198, -0.0006537, 0.00036247},
                             {1.65, 0.22599, -0.036648, -0.0012297, 0.000080038},
                             {1.65, 0.051481, -0.012603, -0.00032006, 0.000024774}};
constexpr Params n_sp2[3] = {{1.65, 0.73511, -0.22116, -0.00089148, 0.0002523},
                             {1.65, 0.41102, -0.12254, -0.000075448, 0.00011804},
                             {1.65, 0.062577, -0.017874, -0.00008312, 0.000019849}};
constexpr Params s_row[2] = {{1.90, 0.7722, -0.26393, 0.0010629, 0.0002179},
                             {1.90, 0.54581, -0.19477, -0.0012873, 0.00029247}};
constexpr Params p_row[2] = {{1.90, 0.3865, -0.18249, -0.0036598, 0.0004264},
                             {1.90, 0.03873, -0.0089339, 0.0000083582, 0.0000030381}};

// Keeps a neighbour count inside its table: the carbon of methane has 0 heavy neighbours and takes
// the row for 1.
int clamp(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}
} // namespace

Params params_of(const Topology& top, int atom) {
    const Atom& a = top[atom];
    int heavy = 0;
    for (auto it = a.bondbegin(); it != a.bondend(); ++it)
        if (top[*it].Element() != Atom::HYDROGEN)
            ++heavy;
    const int bonds = a.Nbonds();
    std::string type = a.Type().Truncated();
    // Types are matched on two characters at most, so a longer name that begins with N3 still
    // counts as N3.
    if (type.size() > 2)
        type.resize(2);
    switch (a.Element()) {
    case Atom::HYDROGEN:
        return {};
    case Atom::CARBON:
        // With four heavy neighbours the last row applies: the atom's own area is 0, but its
        // radius still lets it cut area off others.
        if (bonds == 4)
            return c_sp3[clamp(heavy, 1, 4) - 1];
        // Below four bonds only the heavy counts 2 and 3 have sp2 rows; any other count falls back
        // to the first sp3 row.
        if (heavy == 2 || heavy == 3)
            return c_sp2[heavy - 2];
        return c_sp3[0];
    case Atom::OXYGEN:
        // The force field's types name carbonyl (O) and carboxylate (O2) oxygens; without them
        // an oxygen bonded once is carbonyl unless its carbon holds a second such oxygen.
        if (type == "O")
            return o_sp2;
        if (type == "O2")
            return o_carboxylate;
        // In an untyped carboxylate each oxygen finds the other through the atom they share, so
        // both get o_carboxylate. The oxygen of an amide finds no partner and gets o_sp2.
        if (bonds == 1 && type.empty()) {
            const int c = *a.bondbegin();
            for (auto it = top[c].bondbegin(); it != top[c].bondend(); ++it)
                if (*it != atom && top[*it].Element() == Atom::OXYGEN && top[*it].Nbonds() == 1)
                    return o_carboxylate;
            return o_sp2;
        }
        // An oxygen with some other type, such as OH, ends here whatever its bond count.
        return o_sp3[clamp(heavy, 1, 2) - 1];
    case Atom::NITROGEN:
        // sp3: the type N3, or four bonds without types.
        if (type == "N3" || (type.empty() && bonds >= 4))
            return n_sp3[clamp(heavy, 1, 3) - 1];
        return n_sp2[clamp(heavy, 1, 3) - 1];
    case Atom::SULFUR:
        return s_row[clamp(heavy, 1, 2) - 1];
    case Atom::PHOSPHORUS:
        return p_row[clamp(heavy, 3, 4) - 3];
    default:
        // No published numbers: the whole sphere less what neighbours cut off.
        return {1.80, 1.0, -1.0, 0.0, 0.0};
    }
}

void areas(std::span<const double> xyz, std::span<const Params> params, double probe,
           const Box& box, Work& w, std::span<double> area) {
    const std::size_t n = params.size();
    // Atoms left out below, those whose radius is not above 0, keep this 0 as their result.
    std::fill(area.begin(), area.end(), 0.0);
    // Only atoms with a surface take part; big holds them, their index in `index`.
    std::vector<int> index;
    w.big.clear();
    double rmax = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (params[i].radius > 0.0) {
            index.push_back(static_cast<int>(i));
            w.big.insert(w.big.end(), &xyz[3 * i], &xyz[3 * i] + 3);
            rmax = std::max(rmax, params[i].radius + probe);
        }
    const std::size_t m = index.size();
    if (m == 0)
        return;
    // No two widened radii add up to more than 2 * rmax, so every overlapping pair lies within
    // this distance.
    w.grid.build(w.big, 2.0 * rmax, box);
    // k is a place in big, not an atom number. The neighbour list holds such places too, so
    // `index` must translate them before params or area is used.
    auto radius = [&](std::size_t k) {
        return params[static_cast<std::size_t>(index[k])].radius + probe;
    };
    // Neighbours j of each i whose spheres overlap i's, with the area each cuts off i.
    w.start.assign(1, 0);
    w.nb.clear();
    w.dxyz.clear();
    w.a.clear();
    for (std::size_t i = 0; i < m; ++i) {
        const double ri = radius(i);
        w.grid.near(&w.big[3 * i], [&](int j, double dx, double dy, double dz, double r2) {
            const double rj = radius(static_cast<std::size_t>(j));
            // This drops i itself, spheres that at most touch, and atoms on the same spot, for
            // which d = 0 would be divided by below.
            if (static_cast<std::size_t>(j) == i || r2 >= (ri + rj) * (ri + rj) || r2 == 0.0)
                return;
            // The part of i's sphere inside j's is a cap of area 2 pi ri h. With ri = rj = 3.1 and
            // d = 4, h is 3.1 - 2 = 1.1 and the cap about 21.4 of the sphere's 120.8.
            const double d = std::sqrt(r2);
            w.nb.push_back(j);
            w.dxyz.insert(w.dxyz.end(), {dx, dy, dz});
            w.a.push_back(2.0 * std::numbers::pi * ri *
                          (ri - 0.5 * d - (ri * ri - rj * rj) / (2.0 * d)));
        });
        w.start.push_back(static_cast<int>(w.nb.size()));
    }
    for (std::size_t i = 0; i < m; ++i) {
        const Params& p = params[static_cast<std::size_t>(index[i])];
        const double ri = radius(i);
        double sum_ij = 0.0, sum_jk = 0.0, sum_ij_jk = 0.0;
        for (int x = w.start[i]; x < w.start[i + 1]; ++x) {
            const std::size_t j = static_cast<std::size_t>(w.nb[static_cast<std::size_t>(x)]);
            const double rj = radius(j);
            const double* vij = &w.dxyz[3 * static_cast<std::size_t>(x)];
            double inner = 0.0;
            // k overlapping both i and j: the area k cuts off j.
            for (int y = w.start[i]; y < w.start[i + 1]; ++y) {
                if (y == x)
                    continue;
                const std::size_t k = static_cast<std::size_t>(w.nb[static_cast<std::size_t>(y)]);
                const double rk = radius(k);
                const double* vik = &w.dxyz[3 * static_cast<std::size_t>(y)];
                // Subtracting the two separations from i gives the one between j and k for the
                // very images the grid reported, with no second search.
                const double dx = vik[0] - vij[0], dy = vik[1] - vij[1], dz = vik[2] - vij[2];
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (r2 >= (rj + rk) * (rj + rk) || r2 == 0.0)
                    continue;
                const double d = std::sqrt(r2);
                inner +=
                    2.0 * std::numbers::pi * rj * (rj - 0.5 * d - (rj * rj - rk * rk) / (2.0 * d));
            }
            const double aij = w.a[static_cast<std::size_t>(x)];
            sum_ij += aij;
            // An overlapping pair j, k comes up twice for i, once as the area k cuts off j and
            // once as the area j cuts off k.
            sum_jk += inner;
            sum_ij_jk += aij * inner;
        }
        // An atom without neighbours keeps only the first term: the first sp3 carbon row with a
        // probe of 1.4 gives 0.77887 * 4 pi * 3.1^2, about 94.1. One neighbour with the cap of
        // 21.4 then takes off 0.28063 * 21.4, about 6.0; the last two sums stay 0 until two
        // neighbours overlap each other.
        area[static_cast<std::size_t>(index[i])] = p.p1 * 4.0 * std::numbers::pi * ri * ri +
                                                   p.p2 * sum_ij + p.p3 * sum_jk + p.p4 * sum_ij_jk;
    }
}

} // namespace lorimax::lcpo
