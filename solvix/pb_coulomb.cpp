/*
 * Computes the electrostatic terms that the grid charges produce by themselves, so that a caller
 * can separate them from the finite-difference potential. Both entry points run check_atoms first,
 * then walk the selected atoms through their eight corner charges. pb_qefrc reads the potential at
 * an atom's own corners and overwrites its force, whereas pb_fdcoulomb needs no potential: it sums
 * lattice Green's function values over listed pairs and subtracts from what the force array
 * already holds. If both work on one force array, pb_qefrc therefore has to run first.
 */
#include "solvix/pb_coulomb.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/blk_green.h"
#include "solvix/pb_fddrv.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {
namespace {

constexpr double fourpi = 12.566370614359172;

// Corner c (0..7, x fastest) as offsets.
constexpr int cx(int c) {
    // Corner 5 is binary 101, so cx, cy and cz give 1, 0 and 1: one step up in x and in z.
    return c & 1;
}
constexpr int cy(int c) {
    return (c >> 1) & 1;
}
constexpr int cz(int c) {
    return (c >> 2) & 1;
}

// An empty range is written last = first - 1, so first 1 with last 0 passes. Lengths are tested
// against last, not against the size of the range, because the arrays are indexed by absolute atom
// number. An empty outflag is accepted since selected() then takes the atom; liveflag has no such
// exemption.
void check_atoms(const char* routine, const Grid_atoms& at, std::size_t force_size) {
    const auto need = static_cast<std::size_t>(at.last < 0 ? 0 : at.last);
    if (at.first < 1 || at.last < at.first - 1 || at.icrd.size() < 3 * need ||
        at.gcrg.size() < 8 * need || force_size < 3 * need ||
        (at.ligand ? at.liveflag.size() < need : !at.outflag.empty() && at.outflag.size() < need))
        fatal_line(std::string("PB Bomb in ") + routine +
                   "(): atom range or array lengths are invalid");
}

} // namespace

// Offsets count grid steps, not lengths, so callers take absolute values first and apply the
// spacing h themselves.
double l_green(std::int64_t a, std::int64_t b, std::int64_t c) {
    return green_eff(a, b, c);
}

void pb_qefrc(const Grid_atoms& at, const Grid_dims& g, double h, double epsin,
              std::int32_t idecomp, std::int32_t frcopt, std::span<const double> phi, double& eelrf,
              double& eelself, std::span<double> force, Pb_decpair_fn decpair) {
    check_atoms("pb_qefrc", at, force.size());
    // The form !(h > 0) also refuses a NaN, which h <= 0 would let through.
    if (static_cast<std::int64_t>(phi.size()) < g.interior_count() || !(h > 0) || !(epsin > 0))
        fatal_line("PB Bomb in pb_qefrc(): grid, spacing or epsin is invalid");
    // Two corners of one cell differ in zero to three axes, so four values cover all pairs: same
    // node, edge, face diagonal and body diagonal.
    const double g0 = blk_green(0, 0, 0) / fourpi, g1 = blk_green(1, 0, 0) / fourpi,
                 g2 = blk_green(1, 1, 0) / fourpi, g3 = blk_green(1, 1, 1) / fourpi;
    // Each unordered corner pair is visited once and a corner with itself at half weight, which
    // equals half the full 8 by 8 sum. Two charges of 0.5 on one edge give 0.25 * g0 + 0.25 * g1.
    const double gg[4] = {0.5 * g0, g1, g2, g3};
    const std::int64_t sx = 1, sy = g.xm, sz = g.xm * g.ym;
    double erf = 0, eself = 0;
    for (std::int32_t i = at.first; i <= at.last; ++i) {
        if (!at.selected(i))
            continue;
        const auto a = static_cast<std::size_t>(i - 1);
        const std::int64_t ix = at.icrd[3 * a], iy = at.icrd[3 * a + 1], iz = at.icrd[3 * a + 2];
        // The stencil reaches one node beyond the cell on each side for the field.
        if (ix < 1 + (frcopt != 0) || iy < 1 + (frcopt != 0) || iz < 1 + (frcopt != 0) ||
            ix + 1 + (frcopt != 0) > g.xm || iy + 1 + (frcopt != 0) > g.ym ||
            iz + 1 + (frcopt != 0) > g.zm)
            fatal_line("PB Bomb in pb_qefrc(): atom " + std::to_string(i) +
                       " lies outside the grid");
        const double* q = &at.gcrg[8 * a];
        const std::int64_t base = g.interior(ix, iy, iz);
        double e = 0, s = 0, f[3] = {0, 0, 0};
        for (int c = 0; c < 8; ++c) {
            const std::int64_t p = base + cx(c) * sx + cy(c) * sy + cz(c) * sz;
            e += q[c] * phi[static_cast<std::size_t>(p)];
            for (int d = c; d < 8; ++d) {
                // Counts the axes in which the corners differ: 1 and 6 differ in all three and
                // pick g3.
                const int steps = (cx(c) ^ cx(d)) + (cy(c) ^ cy(d)) + (cz(c) ^ cz(d));
                s += gg[steps] * q[c] * q[d];
            }
            if (frcopt != 0) {
                // Lower neighbour minus upper one points along the field, down the potential; the
                // division by 2h waits until the force is stored.
                const std::int64_t st[3] = {sx, sy, sz};
                for (int k = 0; k < 3; ++k)
                    f[k] += q[c] * (phi[static_cast<std::size_t>(p - st[k])] -
                                    phi[static_cast<std::size_t>(p + st[k])]);
            }
        }
        erf += e;
        eself += s;
        // Same combination as eelrf - eelself, restricted to this atom, so the reported values add
        // up to that difference times frcfac.
        if ((idecomp == 1 || idecomp == 2) && decpair)
            decpair(1, i, i, (0.5 * e - s / (h * epsin)) * frcfac);
        if (frcopt != 0)
            for (int k = 0; k < 3; ++k)
                force[3 * a + static_cast<std::size_t>(k)] = f[k] / (2 * h);
    }
    eelrf = 0.5 * erf;
    eelself = eself / (h * epsin);
}

void pb_fdcoulomb(const Grid_atoms& at, const Pb_pairs& pairs, double h, double epsin,
                  std::int32_t idecomp, double& eelcoul, std::span<double> force,
                  Pb_decpair_fn decpair) {
    check_atoms("pb_fdcoulomb", at, force.size());
    if (!(h > 0) || !(epsin > 0))
        fatal_line("PB Bomb in pb_fdcoulomb(): spacing or epsin is invalid");
    const auto natom = static_cast<std::size_t>(at.last);
    if (pairs.iar1pb.size() < 4 * (natom + 1))
        fatal_line("PB Bomb in pb_fdcoulomb(): the pair list is shorter than the atom range");
    const double scale = 1.0 / (fourpi * epsin * h);
    // The energy scale times 0.5 / h, since the differences in d span two grid steps.
    const double fscale = 0.5 / (h * fourpi * epsin * h);
    double e = 0;
    for (std::int32_t i = at.first; i <= at.last; ++i) {
        if (!at.selected(i))
            continue;
        const auto a = static_cast<std::size_t>(i - 1);
        // Atom 1 reads entries iar1pb[3] + 1 to iar1pb[5]; an end below the start means no
        // partners.
        const std::int64_t from = pairs.iar1pb[4 * a + 3] + 1, to = pairs.iar1pb[4 * (a + 1) + 1];
        if (from < 1 || to > static_cast<std::int64_t>(pairs.iprshrt.size()))
            fatal_line("PB Bomb in pb_fdcoulomb(): pair list of atom " + std::to_string(i) +
                       " runs outside its array");
        const std::int32_t* qi = at.icrd.data() + 3 * a;
        const double* wi = &at.gcrg[8 * a];
        for (std::int64_t p = from; p <= to; ++p) {
            const std::int32_t j = pairs.iprshrt[static_cast<std::size_t>(p - 1)];
            if (j < 1 || j > at.last)
                fatal_line("PB Bomb in pb_fdcoulomb(): partner " + std::to_string(j) + " of atom " +
                           std::to_string(i) + " is out of range");
            const auto b = static_cast<std::size_t>(j - 1);
            const std::int32_t* qj = at.icrd.data() + 3 * b;
            const double* wj = &at.gcrg[8 * b];
            const std::int64_t dx = qi[0] - qj[0], dy = qi[1] - qj[1], dz = qi[2] - qj[2];
            // G over the offsets -2..2 around the pair's cell offset: every corner pair and its
            // one-step neighbours.
            double t[5][5][5];
            // Corner offsets run from -1 to 1, or 1 to 3 after adding 2, and their neighbours
            // reach 0 to 4. Tabulating takes 125 calls per pair instead of 7 for each of 64 corner
            // pairs.
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    for (int z = 0; z < 5; ++z)
                        t[x][y][z] = l_green(std::abs(dx + x - 2), std::abs(dy + y - 2),
                                             std::abs(dz + z - 2));
            double eij = 0, d[3] = {0, 0, 0};
            for (int c = 0; c < 8; ++c)
                for (int cc = 0; cc < 8; ++cc) {
                    const double qq = wi[c] * wj[cc];
                    const int ox = cx(c) - cx(cc) + 2, oy = cy(c) - cy(cc) + 2,
                              oz = cz(c) - cz(cc) + 2;
                    eij += qq * t[ox][oy][oz];
                    d[0] += qq * (t[ox - 1][oy][oz] - t[ox + 1][oy][oz]);
                    d[1] += qq * (t[ox][oy - 1][oz] - t[ox][oy + 1][oz]);
                    d[2] += qq * (t[ox][oy][oz - 1] - t[ox][oy][oz + 1]);
                }
            e += eij;
            // The minus sign reports the pair energy as something to be removed, while eelcoul
            // keeps its positive sign.
            if ((idecomp == 1 || idecomp == 2) && decpair)
                decpair(1, i, j, -eij * frcfac * scale);
            for (int k = 0; k < 3; ++k) {
                // Equal and opposite changes keep the pair's net force at zero, and partners below
                // first are changed too.
                force[3 * a + static_cast<std::size_t>(k)] -= d[k] * fscale;
                force[3 * b + static_cast<std::size_t>(k)] += d[k] * fscale;
            }
        }
    }
    eelcoul = e * scale;
}

} // namespace kestro::poisson_boltzmann
