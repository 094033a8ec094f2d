/*
 * Turns the polarisation charges of the boundary grid points into lists grouped by owning atom,
 * then evaluates reaction energies from those lists. pb_crgview must run first, because it fills
 * the Surface_charges that both energy functions read. Each charge is stored with its grid indices
 * and with a position projected onto the surface. pb_fdreaction uses the indices with the lattice
 * Green's function and corner charges, while pb_direct_reaction uses the projected positions with
 * plain distances and atomic point charges. Both cover the same terms, an atom with itself and
 * with its listed partners, so their results can be compared.
 */
#include "solvix/pb_crgview.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/blk_green.h"

namespace kestro::poisson_boltzmann {
namespace {

// Shared by both reaction sums, which keeps their results in one unit.
constexpr double coulomb = 332.05221729;

// The listed partners of atom i (1-based) up to `last`, as 1-based atom numbers.
template <class F> void for_partners(const Pb_pairs& p, std::int32_t i, std::int32_t last, F&& f) {
    // Column a + 1 is read below, so a + 2 columns of four entries must exist.
    const auto a = static_cast<std::size_t>(i - 1);
    if (p.iar1pb.size() < 4 * (a + 2))
        fatal_line("PB Bomb in pb_fdreaction(): the pair list is shorter than the atom range");
    const std::int64_t from = p.iar1pb[4 * a + 3] + 1, to = p.iar1pb[4 * (a + 1) + 1];
    if (from < 1 || to > static_cast<std::int64_t>(p.iprshrt.size()))
        fatal_line("PB Bomb in pb_fdreaction(): pair list of atom " + std::to_string(i) +
                   " runs outside its array");
    for (std::int64_t q = from; q <= to; ++q) {
        const std::int32_t j = p.iprshrt[static_cast<std::size_t>(q - 1)];
        // Partners outside 1..last are skipped here, whereas pb_fdcoulomb treats them as fatal.
        if (j >= 1 && j <= last)
            f(j);
    }
}

// The charges of atom a lie between start[a - 1] and start[a], so last atoms need last + 1
// entries.
void check(const Surface_charges& sc, std::int32_t last) {
    if (last >= 0 && sc.start.size() < static_cast<std::size_t>(last) + 1)
        fatal_line("PB Bomb in pb_fdreaction(): the surface charges do not cover the atoms");
}

} // namespace

// Works in three passes: find the owner and sphere of each boundary point, count points per owner
// to lay out the lists, then fill them. The contents of out are replaced.
void pb_crgview(const Db_grid& grid, std::span<const std::int32_t> insas, const Pb_atoms& at,
                const Surface_owners& s, Surface_charges& out) {
    const auto natom = static_cast<std::size_t>(std::max(at.natom, 0));
    const auto nb = static_cast<std::size_t>(std::max(grid.nbnd, 0));
    std::vector<double> pol(nb);
    double total = 0;
    get_charge_pol(grid.nbnd, grid.iepsav, grid.g, grid.h, grid.epsin, grid.phi, grid.cphi,
                   grid.chgrd, pol, total);
    if (static_cast<std::int64_t>(insas.size()) < grid.g.extended_count() ||
        s.radi.size() < natom || s.acrd.size() < 3 * natom)
        fatal_line("PB Bomb in pb_crgview(): map or atom arrays are too short");
    // Owner atom, centre and radius of each point; atom 0 stores nothing.
    std::vector<std::int32_t> owner(nb, 0);
    std::vector<double> centre(3 * nb), radius(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        const std::int64_t i = grid.iepsav[4 * b], j = grid.iepsav[4 * b + 1],
                           k = grid.iepsav[4 * b + 2];
        // The sign tells what the point projects onto: positive is an atom number, negative an arc
        // dot number. Either is used only if the insas value agrees, 2 for atoms and 1 for dots;
        // otherwise the owner stays 0 and the charge is left out.
        const std::int32_t t = grid.iepsav[4 * b + 3];
        if (t == 0)
            fatal_line("PB Bomb in pb_crgview(): can not find projection atom/probe");
        const std::int32_t v = std::abs(insas[static_cast<std::size_t>(grid.g.extended(i, j, k))]);
        if (v == 2 && t > 0 && t <= at.natom) {
            owner[b] = t;
            for (int c = 0; c < 3; ++c)
                centre[3 * b + c] = s.acrd[static_cast<std::size_t>(3 * (t - 1) + c)];
            radius[b] = s.radi[static_cast<std::size_t>(t - 1)];
        } else if (v == 1 && t < 0 && -t <= s.narcdot) {
            const std::int32_t d = -t;
            // With triopt 1 the last ntri dots are trimer dots. For narcdot 100 and ntri 10, dot
            // 91 is the first and reads triatm[0]. Other dots go through dotarc to their arc and
            // take the first of its two atoms.
            const bool trimer = s.triopt == 1 && d > s.narcdot - s.ntri;
            owner[b] = trimer ? s.triatm[static_cast<std::size_t>(3 * (d - s.narcdot + s.ntri - 1))]
                              : s.arcatm[static_cast<std::size_t>(
                                    2 * (s.dotarc[static_cast<std::size_t>(d - 1)] - 1))];
            for (int c = 0; c < 3; ++c)
                centre[3 * b + c] = s.arccrd[static_cast<std::size_t>(3 * (d - 1) + c)];
            radius[b] = s.dprob;
        }
        // The owner becomes an index into out.start below, so a bad number has to stop here.
        if (owner[b] < 0 || owner[b] > at.natom)
            fatal_line("PB Bomb in pb_crgview(): boundary point " + std::to_string(b + 1) +
                       " names atom " + std::to_string(owner[b]) + ", which does not exist");
    }
    // Counting sort: counts go in one place up, so the running sum turns them into start offsets.
    // Owners 2, 1, 2 with two atoms give 0, 1, 2 and then 0, 1, 3: atom 1 has slot 0, atom 2 slots
    // 1 and 2.
    out.start.assign(natom + 1, 0);
    for (std::size_t b = 0; b < nb; ++b)
        if (owner[b] > 0)
            ++out.start[static_cast<std::size_t>(owner[b])];
    for (std::size_t a = 0; a < natom; ++a)
        out.start[a + 1] += out.start[a];
    const auto n = static_cast<std::size_t>(out.start[natom]);
    out.surf_crg.assign(n, 0.0);
    out.pos_crg.assign(3 * n, 0.0);
    out.ipos_crg.assign(3 * n, 0);
    // A separate cursor per atom leaves out.start intact while filling; the last entry is dropped
    // because it is only an end mark.
    std::vector<std::int64_t> next(out.start.begin(), out.start.end() - 1);
    for (std::size_t b = 0; b < nb; ++b) {
        if (owner[b] == 0)
            continue;
        const auto p = static_cast<std::size_t>(next[static_cast<std::size_t>(owner[b] - 1)]++);
        out.surf_crg[p] = pol[b];
        const double G[3] = {grid.gox + grid.h * grid.iepsav[4 * b],
                             grid.goy + grid.h * grid.iepsav[4 * b + 1],
                             grid.goz + grid.h * grid.iepsav[4 * b + 2]};
        double u[3], ul = 0;
        for (int c = 0; c < 3; ++c) {
            u[c] = G[c] - centre[3 * b + c];
            ul += u[c] * u[c];
        }
        ul = std::sqrt(ul);
        for (std::size_t c = 0; c < 3; ++c) {
            // Moves the grid point along the ray from the centre onto the sphere: at distance 1.5
            // with radius 2 it ends at distance 2. A point on the centre has no direction and
            // stays where it is.
            out.pos_crg[3 * p + c] = ul > 0 ? centre[3 * b + c] + radius[b] * u[c] / ul : G[c];
            out.ipos_crg[3 * p + c] = grid.iepsav[4 * b + c];
        }
    }
}

// The pair list should name a pair under one atom only, since both cross terms are added at once
// and a second listing would count them twice.
double pb_fdreaction(const Grid_atoms& at, const Pb_pairs& pairs, const Surface_charges& sc,
                     double h) {
    check(sc, at.last);
    // Charges of atom a with the corner charges of atom j.
    auto with = [&](std::int32_t a, std::int32_t j) {
        const auto ja = static_cast<std::size_t>(j - 1);
        const std::int32_t* c0 = &at.icrd[3 * ja];
        const double* w = &at.gcrg[8 * ja];
        double s = 0;
        for (std::int64_t p = sc.start[static_cast<std::size_t>(a - 1)];
             p < sc.start[static_cast<std::size_t>(a)]; ++p) {
            const std::int32_t* P = &sc.ipos_crg[static_cast<std::size_t>(3 * p)];
            double v = 0;
            // The corner offsets use the same bit order as cx, cy and cz in pb_coulomb.cpp, x
            // fastest, so w[c] meets its own node.
            for (int c = 0; c < 8; ++c)
                v += w[c] * l_green(std::abs(P[0] - c0[0] - (c & 1)),
                                    std::abs(P[1] - c0[1] - ((c >> 1) & 1)),
                                    std::abs(P[2] - c0[2] - ((c >> 2) & 1)));
            s += sc.surf_crg[static_cast<std::size_t>(p)] * v;
        }
        return s;
    };
    double sum = 0;
    for (std::int32_t i = at.first; i <= at.last; ++i) {
        sum += with(i, i);
        for_partners(pairs, i, at.last, [&](std::int32_t j) { sum += with(i, j) + with(j, i); });
    }
    // l_green works in grid steps, hence the division by h; the half is the usual factor for
    // charges in a potential they induce.
    return coulomb * 0.5 * sum / h;
}

// Continuum counterpart of pb_fdreaction with the same pairing of terms. Distances come from real
// coordinates, so no division by h follows.
double pb_direct_reaction(const Pb_atoms& at, std::int32_t first, std::int32_t last,
                          const Pb_pairs& pairs, const Surface_charges& sc) {
    check(sc, last);
    auto with = [&](std::int32_t a, std::int32_t j) {
        const auto o = static_cast<std::size_t>(3 * (j - 1));
        double s = 0;
        for (std::int64_t p = sc.start[static_cast<std::size_t>(a - 1)];
             p < sc.start[static_cast<std::size_t>(a)]; ++p) {
            const double* P = &sc.pos_crg[static_cast<std::size_t>(3 * p)];
            s += sc.surf_crg[static_cast<std::size_t>(p)] /
                 std::hypot(P[0] - at.acrd[o], P[1] - at.acrd[o + 1], P[2] - at.acrd[o + 2]);
        }
        // The atom's charge is common to all terms and multiplies the finished sum once.
        return at.acrg[static_cast<std::size_t>(j - 1)] * s;
    };
    double sum = 0;
    for (std::int32_t i = first; i <= last; ++i) {
        sum += with(i, i);
        for_partners(pairs, i, last, [&](std::int32_t j) { sum += with(i, j) + with(j, i); });
    }
    return coulomb * 0.5 * sum;
}

} // namespace kestro::poisson_boltzmann
