// The dielectric model of a solvent cap: the cap sphere itself is the boundary, everything
// inside at epsin, outside at epsout.
#include "solvix/pb_exmol_cap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_fdfrc.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

// Paints a sphere onto the grid maps of one level and derives the dielectric edge values from it.
// Control runs from the module arrays through pb_exmol_cap, which packs them into a Cap_model and
// spans, to exmol_cap, which does the work on those spans alone. The node flags come first: the
// boundary list and the edge values are both read back from insas, so neither can be built before
// the ball is filled.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// The span owns nothing, so the array must not be reallocated while the span is in use.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

bool inside(std::int32_t f) {
    return f == 1 || f == 2;
}
bool outside(std::int32_t f) {
    return f == -1 || f == -2;
}

} // namespace

// Compares each grid node with its six neighbours and lists it when the pair lies on opposite
// sides. Both sides of a crossing are listed: a row flagged -2, -2, 2, 2, -2 yields nodes 2 to 5.
// Neighbours of nodes at the rim have index 0 or xm + 1, so insas must cover the extended grid.
std::int32_t epsbnd_cap(const Grid_dims& d, std::span<const std::int32_t> insas,
                        std::span<std::int32_t> iepsav) {
    std::int32_t nbnd = 0;
    auto f = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return insas[at(d.extended(i, j, k))];
    };
    for (std::int64_t k = 1; k <= d.zm; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i <= d.xm; ++i) {
                const std::int32_t c = f(i, j, k);
                const std::int32_t nb[6] = {f(i - 1, j, k), f(i + 1, j, k), f(i, j - 1, k),
                                            f(i, j + 1, k), f(i, j, k - 1), f(i, j, k + 1)};
                bool edge = false;
                for (std::int32_t v : nb)
                    edge = edge || (inside(c) && outside(v)) || (outside(c) && inside(v));
                if (!edge)
                    continue;
                // Tested before each write, in std::size_t: a list of 8 values takes two points,
                // and the third needs 12 and stops the run.
                if (4 * at(nbnd) + 4 > iepsav.size())
                    fatal_line(" PB Bomb in epsbnd_cap(): the boundary list is full");
                std::int32_t* e = iepsav.data() + 4 * at(nbnd);
                e[0] = static_cast<std::int32_t>(i);
                e[1] = static_cast<std::int32_t>(j);
                e[2] = static_cast<std::int32_t>(k);
                e[3] = -1;
                ++nbnd;
            }
    return nbnd;
}

void exmol_cap(const Cap_model& c, const Cap_maps& m, std::int32_t& nbnd) {
    const Grid_dims& d = c.d;
    const std::size_t nodes = at(d.extended_count());
    // The negated comparisons also reject NaN. Positive permittivities keep the denominators of
    // both mixing rules above zero.
    if (d.xm < 1 || d.ym < 1 || d.zm < 1 || !std::isfinite(c.R) || !(c.R >= 0) ||
        !std::isfinite(c.C[0]) || !std::isfinite(c.C[1]) || !std::isfinite(c.C[2]) ||
        !(c.epsin > 0) || !(c.epsout > 0))
        fatal_line(
            " PB Bomb in pb_exmol_cap(): the cap sphere, grid or permittivities are invalid");
    // iepsav is not measured here because its needed length is known only as points are found;
    // epsbnd_cap checks it.
    if (m.insas.size() < nodes || m.atmsas.size() < nodes || m.zv.size() < nodes ||
        m.epsx.size() < at(d.x_edge_count()) || m.epsy.size() < at(d.y_edge_count()) ||
        m.epsz.size() < at(d.z_edge_count()))
        fatal_line(" PB Bomb in pb_exmol_cap(): grid maps shorter than the level");
    std::fill_n(m.epsx.begin(), d.x_edge_count(), c.epsout);
    std::fill_n(m.epsy.begin(), d.y_edge_count(), c.epsout);
    std::fill_n(m.epsz.begin(), d.z_edge_count(), c.epsout);
    // Resetting the flags before the ball is drawn keeps a previous sphere from leaving inside
    // nodes behind.
    std::fill_n(m.insas.begin(), nodes, -2);
    std::fill_n(m.zv.begin(), nodes, 9999.0);
    for_each_in_ball(d, c.C[0], c.C[1], c.C[2], c.R,
                     [&](std::int64_t i, std::int64_t j, std::int64_t k) {
                         const std::size_t p = at(d.extended(i, j, k));
                         const double dx = i - c.C[0], dy = j - c.C[1], dz = k - c.C[2];
                         m.insas[p] = 2;
                         m.atmsas[p] = 1;
                         m.zv[p] = dx * dx + dy * dy + dz * dz;
                     });
    nbnd = epsbnd_cap(d, m.insas, m.iepsav);

    const double harmonic = 2 * c.epsin * c.epsout / (c.epsin + c.epsout);
    auto flag = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return m.insas[at(d.extended(i, j, k))];
    };
    // ax 0, 1, 2: the edge from (i, j, k) along x, y or z; its node coordinates l (lower end).
    auto edge_value = [&](int ax, std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::int64_t l[3] = {i, j, k};
        std::int64_t u[3] = {i, j, k};
        ++u[ax];
        const std::int32_t a = flag(i, j, k), b = flag(u[0], u[1], u[2]);
        // Ends on the same side take that side's permittivity unmixed.
        if ((a > 0) == (b > 0))
            return a > 0 ? c.epsin : c.epsout;
        if (c.smoothopt != 1)
            return harmonic;
        if (a != 2 && b != 2) {
            static const char* const name[3] = {"epsfracx_cap", "epsfracy_cap", "epsfracz_cap"};
            fatal_line(std::string("PB Bomb in ") + name[ax] + "(): iatm not initialized.");
        }
        // The two axes across the edge, cyclically: ax 1 gives 2 and 0.
        const int o1 = (ax + 1) % 3, o2 = (ax + 2) % 3;
        // Squared half-length of the chord that the edge's line cuts through the sphere. When it
        // is not positive the line has no length inside, and the edge counts as solvent.
        const double t = c.R * c.R - (c.C[o1] - l[o1]) * (c.C[o1] - l[o1]) -
                         (c.C[o2] - l[o2]) * (c.C[o2] - l[o2]);
        const double dd = t > 0 ? std::sqrt(t) : 0;
        if (!(dd > 0))
            return c.epsout;
        // f is the part of the unit edge inside the sphere, measured from the inside end to the
        // crossing. With centre 5, R 2.25 and an edge through the centre line from 7 to 8, the
        // crossing is 7.25 and f is 0.25; epsin 1 and epsout 80 then give 80 / 20.75, about 3.86.
        // At f = 0.5 the result equals the harmonic mean.
        const double f = a == 2 ? (c.C[ax] + dd) - static_cast<double>(l[ax])
                                : static_cast<double>(l[ax] + 1) - (c.C[ax] - dd);
        return c.epsin * c.epsout / ((1 - f) * c.epsin + f * c.epsout);
    };
    // Indices start at 0 because an edge is named by its lower end: xm = 4 has five x edges per
    // row, from 0-1 to 4-5. The tests keep the two cross indices at 1 or above.
    for (std::int64_t k = 0; k <= d.zm; ++k)
        for (std::int64_t j = 0; j <= d.ym; ++j)
            for (std::int64_t i = 0; i <= d.xm; ++i) {
                if (j >= 1 && k >= 1)
                    m.epsx[at(d.x_edge(i, j, k))] = edge_value(0, i, j, k);
                if (i >= 1 && k >= 1)
                    m.epsy[at(d.y_edge(i, j, k))] = edge_value(1, i, j, k);
                if (i >= 1 && j >= 1)
                    m.epsz[at(d.z_edge(i, j, k))] = edge_value(2, i, j, k);
            }
}

void pb_exmol_cap(bool verbose_flag, std::int32_t cap_mode) {
    (void)verbose_flag;
    (void)cap_mode;
    if (gcrd.size() < 3 || solvent_accessibility::radi.size() < 1)
        fatal_line(" PB Bomb in pb_exmol_cap(): the cap entry of the atom tables is missing");
    Cap_model c;
    c.d = {xm, ym, zm};
    c.C[0] = gcrd.data()[0];
    c.C[1] = gcrd.data()[1];
    c.C[2] = gcrd.data()[2];
    // The radius is divided by the spacing to match the centre, which is used as it stands: radius
    // 20 at h 0.5 becomes 40.
    c.R = solvent_accessibility::radi.data()[0] / h;
    c.epsin = epsin;
    c.epsout = epsout;
    c.smoothopt = smoothopt;
    // Positional, so the order must follow Cap_maps; insas and atmsas share a type, and swapping
    // them would still compile.
    Cap_maps m{whole(insas), whole(atmsas), whole(zv),    whole(epsx),
               whole(epsy),  whole(epsz),   whole(iepsav)};
    exmol_cap(c, m, nbnd);
}

} // namespace kestro::poisson_boltzmann
