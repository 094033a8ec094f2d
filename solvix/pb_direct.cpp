/*
 * Adds up pair energies and forces of a solute and its waters, either from a prepared pair list or
 * over all pairs with the water block handled in bulk. Both routes check the array sizes first,
 * add g times the separation to the partner and collect the opposite force for atom i, so forces
 * accumulate in the caller's array while energies are overwritten. The all-pairs route depends on
 * its order: the tables are checked, the water block is located and trimmed, the cached fast-path
 * answer is read, and only then do the loops run. Fast-path water forces stay in a separate buffer
 * until the end.
 */
#include "solvix/pb_direct.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"

namespace kestro::poisson_boltzmann {
namespace {

// A negative value wraps to a huge index here, so signs have to be tested before converting.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

bool capped(std::int32_t cap_mode) {
    return cap_mode == 2 || cap_mode == 5;
}

// The decomposition calls of one pair (raw pair energies, before any division by epsin).
struct Decomposer {
    Pb_decpair_fn fn = nullptr;
    std::int32_t idecomp = 0;
    bool polar = false; // eneopt 1: the polar term gets -e_el first

    // coulomb() and both() call fn without testing it, so callers must ask this first.
    bool active() const { return fn != nullptr && idecomp >= 1 && idecomp <= 4; }
    void coulomb(int i, int j, double e) const {
        // Modes 1 and 2 report under positive codes, modes 3 and 4 under negative ones and without
        // the polar call. In mode 1 with polar set, e = 5 reaches the sink as code 1 with -5, then
        // as code 2 with 5.
        if (idecomp <= 2) {
            if (polar)
                fn(1, i, j, -e);
            fn(2, i, j, e);
        } else {
            fn(-2, i, j, e);
        }
    }
    void both(int i, int j, double e_el, double e_vdw) const {
        coulomb(i, j, e_el);
        fn(idecomp <= 2 ? 3 : -3, i, j, e_vdw);
    }
};

struct Sums {
    double el = 0, vdw = 0;
};

void check_direct_arrays(const char* routine, std::int32_t natom, std::span<const double> x,
                         std::span<double> force, const Direct_context& c) {
    // Clamped so that a negative count does not turn into a huge size; the count itself is
    // rejected in the next test.
    const auto n = at(std::max(natom, 0));
    // The flags are measured only under a capping mode, so outflag may stay empty otherwise.
    if (natom < 0 || x.size() < 3 * n || force.size() < 3 * n ||
        (capped(c.cap_mode) && c.outflag.size() < n))
        fatal_line(std::string("PB Bomb in ") + routine + "(): atom count " +
                   std::to_string(natom) + " does not match the coordinate, force or flag arrays");
}

} // namespace

void pb_directwtcut(const Direct_context& c, std::int32_t natom, std::int32_t limit,
                    std::span<const std::int32_t> iprshrt, std::span<const std::int32_t> iar1pb,
                    std::span<const double> cn1pb, std::span<const double> cn2pb,
                    std::span<const double> cn3pb, std::span<const double> x,
                    std::span<double> force, double& eelt, double& evdw) {
    if (!c.on)
        return;
    check_direct_arrays("pb_directwtcut", natom, x, force, c);
    // Zeroed before the early return: a limit of 0 or 1 leaves no pair, and the caller then gets
    // zero energies and unchanged forces.
    eelt = evdw = 0;
    if (limit < 2)
        return;
    if (limit > natom || iar1pb.size() < 4 * at(limit + 1))
        fatal_line("PB Bomb in pb_directwtcut(): atom limit " + std::to_string(limit) +
                   " is outside the pair list of " + std::to_string(natom) + " atoms");
    const bool cap = capped(c.cap_mode);
    const Decomposer dec{c.decpair, c.idecomp, false};
    const bool decomp = dec.active();
    // cap is tested first because outflag may be shorter than the atom count when no cap is in
    // use.
    const auto out = [&](std::int32_t a) { return cap && c.outflag[at(a - 1)] == 1; };
    // The shortest of the four parallel tables bounds the entries, so one check per atom covers
    // them all.
    const std::int64_t entries = static_cast<std::int64_t>(
        std::min({iprshrt.size(), cn1pb.size(), cn2pb.size(), cn3pb.size()}));
    Sums sum;
    for (std::int32_t i = 1; i < limit; ++i) {
        if (out(i))
            continue;
        // Column i holds 1-based section ends: entries col[0]+1 to col[1] get both terms, col[1]+1
        // to col[3] Lennard-Jones only. With col[0] = 10, col[1] = 14 and col[3] = 20, entries 11
        // to 14 are full pairs and 15 to 20 are not.
        const std::int32_t* col = &iar1pb[4 * at(i)];
        const std::int32_t start = iar1pb[4 * at(i - 1) + 3];
        // The section ends must not decrease and the last must lie within the tables, since the
        // loop below indexes by k without further checks.
        if (start < 0 || col[1] < col[0] || col[3] < col[1] || col[3] > entries)
            fatal_line("PB Bomb in pb_directwtcut(): the pair list of atom " + std::to_string(i) +
                       " is outside its " + std::to_string(entries) + " entries");
        const double xi = x[3 * at(i - 1)], yi = x[3 * at(i - 1) + 1], zi = x[3 * at(i - 1) + 2];
        double fx = 0, fy = 0, fz = 0;
        for (std::int32_t k = col[0] + 1; k <= col[3]; ++k) {
            const std::int32_t j = iprshrt[at(k - 1)];
            if (j < 1 || j > natom)
                fatal_line("PB Bomb in pb_directwtcut(): pair entry " + std::to_string(k) +
                           " names atom " + std::to_string(j));
            // Pairs reaching past limit are dropped whole, with neither energy nor force on either
            // atom.
            if (j > limit || out(j))
                continue;
            const double dx = xi - x[3 * at(j - 1)], dy = yi - x[3 * at(j - 1) + 1],
                         dz = zi - x[3 * at(j - 1) + 2];
            const double s = 1.0 / (dx * dx + dy * dy + dz * dz);
            const double s6 = s * s * s;
            const double b6 = cn2pb[at(k - 1)] * s6, a12 = cn1pb[at(k - 1)] * s6 * s6;
            // g is (dE/dr)/r, so multiplying it by dx gives the x derivative directly. With A =
            // 4096, B = 64 and r = 2, s is 0.25, b6 and a12 are both 1, the energy is 0 and g = (6
            // - 12) x 0.25 = -1.5, which is repulsive.
            double g = (6.0 * b6 - 12.0 * a12) * s;
            sum.vdw += a12 - b6;
            if (k <= col[1]) {
                // cn3pb is stored with the opposite sign of the charge product, hence the minus:
                // an entry of -10 at r = 2 gives +5.
                const double e_el = -cn3pb[at(k - 1)] * std::sqrt(s);
                sum.el += e_el;
                g -= e_el * s;
                if (decomp)
                    dec.both(i, j, e_el, a12 - b6);
            } else if (decomp) {
                // Outside the first section there is no Coulomb term to report, so the sink gets
                // the van der Waals call alone.
                dec.fn(c.idecomp <= 2 ? 3 : -3, i, j, a12 - b6);
            }
            // The partner takes +g*d and atom i the opposite. With g = -1.5 and dx = 2 the partner
            // gets -3 and atom i gets +3, pushing them apart.
            force[3 * at(j - 1)] += g * dx;
            force[3 * at(j - 1) + 1] += g * dy;
            force[3 * at(j - 1) + 2] += g * dz;
            fx += g * dx;
            fy += g * dy;
            fz += g * dz;
        }
        force[3 * at(i - 1)] -= fx;
        force[3 * at(i - 1) + 1] -= fy;
        force[3 * at(i - 1) + 2] -= fz;
    }
    eelt = sum.el;
    evdw = sum.vdw;
}

namespace {

// First atom (1-based) of residue r.
std::int32_t first_atom(const Direct_topology& t, std::int32_t r, std::string_view what) {
    // r is tested below 1 before at(), and the table is 1-based, so r may equal its size.
    if (r < 1 || at(r) > t.residue_pointer.size())
        fatal_line("PB Bomb in pb_directnocut(): " + std::string(what) + " residue " +
                   std::to_string(r) + " is outside the residue table");
    return t.residue_pointer[at(r - 1)];
}

// Lennard-Jones A and B of two atom types; 0 when the pair has no term.
void lj_pair(const Direct_topology& t, std::int32_t ti, std::int32_t tj, double& a, double& b) {
    // The index table is a square laid out by rows of the first type: with 3 types, types 2 and 3
    // read element 1 x 3 + 2 = 5. Its entries are 1-based, and anything not positive means no
    // term.
    const std::int32_t p = t.nonbonded_parm_index[at((ti - 1) * t.ntypes + tj - 1)];
    if (p > 0) {
        a = t.cn1[at(p - 1)];
        b = t.cn2[at(p - 1)];
    } else {
        a = b = 0;
    }
}

// Runs once ahead of the loops, so that lj_pair and the pair loops can index by type, exclusion
// count and parameter number without tests of their own. It relies on check_direct_arrays having
// rejected a negative natom.
void check_topology(const Direct_topology& t, std::span<const double> charge) {
    const auto n = at(t.natom);
    const auto nt = at(std::max(t.ntypes, 0));
    if (t.ntypes < 1 || charge.size() < n || t.atom_type_index.size() < n ||
        t.nonbonded_parm_index.size() < nt * nt || t.nex.size() < n ||
        t.iex.size() < max_exclusions * n || t.residue_pointer.empty())
        fatal_line("PB Bomb in pb_directnocut(): the topology tables are shorter than " +
                   std::to_string(t.natom) + " atoms and " + std::to_string(t.ntypes) + " types");
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t ty = t.atom_type_index[i];
        if (ty < 1 || ty > t.ntypes)
            fatal_line("PB Bomb in pb_directnocut(): atom " + std::to_string(i + 1) + " has type " +
                       std::to_string(ty));
        if (t.nex[i] < 0 || t.nex[i] > max_exclusions)
            fatal_line("PB Bomb in pb_directnocut(): atom " + std::to_string(i + 1) + " has " +
                       std::to_string(t.nex[i]) + " exclusions");
    }
    for (std::size_t p = 0; p < nt * nt; ++p) {
        const std::int32_t q = t.nonbonded_parm_index[p];
        // Only positive indices are held against the tables, because lj_pair never looks up the
        // others.
        if (q > 0 && (at(q) > t.cn1.size() || at(q) > t.cn2.size()))
            fatal_line("PB Bomb in pb_directnocut(): type-pair index " + std::to_string(q) +
                       " is past the Lennard-Jones tables");
    }
}

// The water block as the fast path sees it.
struct Water_block {
    std::int32_t proatm = 0, first = 0, count = 0, ion_start = 0;
};

// Atom numbers are 1-based and count is in molecules. If the first water starts at atom 101 and
// there are 50, proatm is 100, first is 101 and the last atom of the block is 250.
Water_block water_block(const Direct_topology& t) {
    Water_block w;
    // Without a block, or with waters that are not contiguous (no last residue), all is solute.
    if (t.first_water == 0 || t.last_water == 0) {
        w.proatm = t.natom;
    } else {
        if (t.last_water < t.first_water)
            fatal_line("PB Bomb in pb_directnocut(): water residues " +
                       std::to_string(t.first_water) + " to " + std::to_string(t.last_water) +
                       " are out of order");
        w.first = first_atom(t, t.first_water, "first water");
        w.proatm = w.first - 1;
        // The last water is taken to have three atoms, so its final atom is two past its first.
        const std::int32_t end = first_atom(t, t.last_water, "last water") + 2;
        if (end > t.natom)
            fatal_line("PB Bomb in pb_directnocut(): the water block ends past atom " +
                       std::to_string(t.natom));
        w.count = t.last_water - t.first_water + 1;
    }
    // ion_start stays 0 without ions, which the pair loop reads as no split.
    if (t.first_ion != 0)
        w.ion_start = first_atom(t, t.first_ion, "first ion");
    return w;
}

} // namespace

// Works on the whole block, not on a count trimmed by a cap. It reads charges and types without
// checking their lengths, so the tables must already satisfy check_topology.
bool water_fast_path_usable(const Direct_topology& t, std::span<const double> charge) {
    const Water_block w = water_block(t);
    if (w.count == 0)
        return true;
    const auto o = at(w.first - 1);
    const double qo = charge[o], qh = charge[o + 1];
    const std::int32_t to = t.atom_type_index[o], th = t.atom_type_index[o + 1];
    for (std::int32_t r = t.first_water; r <= t.last_water; ++r) {
        const std::int32_t a = first_atom(t, r, "water");
        // The residue after the last water must have a table entry too, as its start closes that
        // water. With first = 101, the third water has to start at 107 and the next residue at
        // 110.
        if (first_atom(t, r + 1, "water") - a != 3 || a != w.first + 3 * (r - t.first_water))
            return false;
        const auto k = at(a - 1);
        // Exact comparison is intended to be strict here: a charge that differs in the last digit
        // sends the block to the generic loop.
        if (charge[k] != qo || charge[k + 1] != qh || charge[k + 2] != qh ||
            t.atom_type_index[k] != to || t.atom_type_index[k + 1] != th ||
            t.atom_type_index[k + 2] != th)
            return false;
    }
    // The fast loops set Lennard-Jones to zero on both hydrogen sites, which is right only if the
    // hydrogen type has no term with any type, including the solute's.
    for (std::int32_t ty = 1; ty <= t.ntypes; ++ty) {
        double a = 0, b = 0;
        lj_pair(t, th, ty, a, b);
        if (a != 0 || b != 0)
            return false;
    }
    return true;
}

void pb_directnocut(const Direct_context& c, const Direct_topology& t, std::int32_t& proatm,
                    std::span<const double> charge, std::span<const double> x,
                    std::span<double> force, double& eelt, double& evdw) {
    // With the sum switched off, proatm keeps its old value as well.
    if (!c.on)
        return;
    check_direct_arrays("pb_directnocut", t.natom, x, force, c);
    check_topology(t, charge);
    const bool cap = capped(c.cap_mode);
    Water_block w = water_block(t);
    proatm = w.proatm;
    // Under a cap inatm limits the atoms taking part, and it may cut into the waters but not into
    // the solute.
    if (cap && t.inatm < w.proatm) {
        units::write_line(6, "PB bomb in pb_directnocut(): proatm must not be larger than inatm "
                             "here");
        mexit(6, 1);
    }
    // Keeps only whole waters up to inatm: with proatm = 100, inatm = 130 gives 10 and inatm = 131
    // still gives 10.
    if (w.count > 0 && cap)
        w.count = (t.inatm - w.proatm) / 3;
    // Evaluated once and then reused by later calls, so a changed topology or charge set needs the
    // value put back to -1 first.
    if (water_fast_path < 0)
        water_fast_path = water_fast_path_usable(t, charge) ? 1 : 0;
    // Without the fast path the waters join the generic loop, the block still bounding the atoms.
    const bool fast = water_fast_path == 1 || w.count == 0;
    // On the fast path the generic loop stops at the solute; otherwise it also runs over the
    // waters kept above. Having no waters counts as fast, whatever the cached answer.
    const std::int32_t generic_end = fast ? w.proatm : w.proatm + 3 * w.count;

    const Decomposer dec{c.decpair, c.idecomp, t.eneopt == 1};
    const bool decomp = dec.active();
    const auto out = [&](std::int32_t a) { return cap && c.outflag[at(a - 1)] == 1; };
    Sums solute, ps, ww;
    // Holds, for each atom, the last atom i that excluded it, so nothing has to be cleared between
    // atoms. If atom 5 stamps atom 7, the stamp 5 no longer matches when i is 6. The initial 0
    // matches no atom.
    std::vector<std::int32_t> excluded(at(t.natom) + 1, 0);
    // Lennard-Jones A and B by type pair, 0 for pairs without a term.
    const auto nt = at(t.ntypes);
    std::vector<double> lj_a(nt * nt), lj_b(nt * nt);
    for (std::int32_t a = 1; a <= t.ntypes; ++a)
        for (std::int32_t b = 1; b <= t.ntypes; ++b)
            lj_pair(t, a, b, lj_a[at(a - 1) * nt + at(b - 1)], lj_b[at(a - 1) * nt + at(b - 1)]);

    // Water coordinates by site and axis, and their force buffers.
    const auto nw = at(fast ? w.count : 0);
    // Nine runs of nw values, one per site and axis, so the inner loops walk adjacent memory. With
    // nw = 10, the y coordinate of site 1 in water 4 is at (3 x 1 + 1) x 10 + 4 = 44. d and s are
    // scratch, refilled for each solute atom.
    std::vector<double> wx(9 * nw), wf(9 * nw, 0.0), d(9 * nw), s(3 * nw);
    for (std::size_t k = 0; k < nw; ++k)
        for (std::size_t site = 0; site < 3; ++site)
            for (std::size_t a = 0; a < 3; ++a)
                wx[(3 * site + a) * nw + k] = x[3 * (at(w.first - 1) + 3 * k + site) + a];
    double qo = 0, qh = 0;
    std::int32_t to = 0;
    // w.first is 0 when there is no block, so these reads must be skipped then.
    if (nw > 0) {
        qo = charge[at(w.first - 1)];
        qh = charge[at(w.first)];
        to = t.atom_type_index[at(w.first - 1)];
    }

    for (std::int32_t i = 1; i <= generic_end; ++i) {
        if (out(i))
            continue;
        const auto ia = at(i - 1);
        // Only partners above i are visited later, so an exclusion has an effect only in the list
        // of the lower-numbered atom. Entries outside 1 to natom are passed over.
        for (std::int32_t k = 1; k <= t.nex[ia]; ++k) {
            const std::int32_t j = t.iex[ia * max_exclusions + at(k - 1)];
            if (j >= 1 && j <= t.natom)
                excluded[at(j)] = i;
        }
        const double xi = x[3 * ia], yi = x[3 * ia + 1], zi = x[3 * ia + 2];
        const double qi = charge[ia];
        const std::int32_t ti = t.atom_type_index[ia];
        const double* row_a = &lj_a[at(ti - 1) * at(t.ntypes)];
        const double* row_b = &lj_b[at(ti - 1) * at(t.ntypes)];
        double fx = 0, fy = 0, fz = 0;
        // Partners jlo..jhi whose sums all go to `into`.
        const auto pairs = [&](std::int32_t jlo, std::int32_t jhi, Sums& into) {
            // A range with jlo above jhi is empty and adds nothing, which the calls below rely on.
            double el = 0, ev = 0;
            for (std::int32_t j = jlo; j <= jhi; ++j) {
                if (excluded[at(j)] == i || out(j))
                    continue;
                const auto ja = at(j - 1);
                const double dx = xi - x[3 * ja], dy = yi - x[3 * ja + 1], dz = zi - x[3 * ja + 2];
                const double sij = 1.0 / (dx * dx + dy * dy + dz * dz);
                const auto tj = at(t.atom_type_index[ja] - 1);
                const double e_el = qi * charge[ja] * std::sqrt(sij);
                const double s6 = sij * sij * sij, b6 = row_b[tj] * s6, a12 = row_a[tj] * s6 * s6;
                const double g = (6.0 * b6 - 12.0 * a12 - e_el) * sij;
                el += e_el;
                ev += a12 - b6;
                if (decomp)
                    dec.both(i, j, e_el, a12 - b6);
                force[3 * ja] += g * dx;
                force[3 * ja + 1] += g * dy;
                force[3 * ja + 2] += g * dz;
                fx += g * dx;
                fy += g * dy;
                fz += g * dz;
            }
            into.el += el;
            into.vdw += ev;
        };
        if (i <= w.proatm) {
            // Solute partners, those from the ion run on with an atom before it, then waters.
            const bool split = w.ion_start > 0 && i < w.ion_start;
            // With proatm = 100 and ions from atom 97, atom 10 adds partners 11 to 96 to solute
            // and 97 to 100 to ps. Atom 98 is itself in the ion run, so its partners 99 and 100 go
            // to solute.
            pairs(i + 1, split ? std::min(w.proatm, w.ion_start - 1) : w.proatm, solute);
            if (split)
                pairs(w.ion_start, w.proatm, ps);
            // Empty on the fast path, where generic_end equals proatm; the block below handles
            // those waters instead.
            pairs(w.proatm + 1, generic_end, ps);
        } else {
            // Reached only on the generic path. The pairs inside one water are kept out here by
            // the exclusion table alone.
            pairs(i + 1, generic_end, ww);
        }
        // This branch reads neither exclusion stamps nor outside flags; under a cap, the trimmed
        // water count decides which waters take part.
        if (i <= w.proatm && nw > 0) {
            double a = 0, b = 0;
            lj_pair(t, ti, to, a, b);
            const double qio = qi * qo, qih = qi * qh;
            for (std::size_t site = 0; site < 3; ++site) {
                const double* px = &wx[3 * site * nw];
                double* dd = &d[3 * site * nw];
                double* ss = &s[site * nw];
                // Separations and inverse squares are stored first, then used by both the energy
                // loop and the decomposition loop.
                for (std::size_t k = 0; k < nw; ++k) {
                    const double dx = xi - px[k], dy = yi - px[nw + k], dz = zi - px[2 * nw + k];
                    dd[k] = dx;
                    dd[nw + k] = dy;
                    dd[2 * nw + k] = dz;
                    ss[k] = 1.0 / (dx * dx + dy * dy + dz * dz);
                }
            }
            for (std::size_t site = 0; site < 3; ++site) {
                const double* dd = &d[3 * site * nw];
                const double* ss = &s[site * nw];
                double* ff = &wf[3 * site * nw];
                const double q = site == 0 ? qio : qih;
                // Zero coefficients for the hydrogens let one loop body serve all three sites.
                const double aa = site == 0 ? a : 0.0, bb = site == 0 ? b : 0.0;
                double el = 0, vdw = 0;
                for (std::size_t k = 0; k < nw; ++k) {
                    const double e_el = q * std::sqrt(ss[k]);
                    const double s6 = ss[k] * ss[k] * ss[k], b6 = bb * s6, a12 = aa * s6 * s6;
                    const double g = (6.0 * b6 - 12.0 * a12 - e_el) * ss[k];
                    el += e_el;
                    vdw += a12 - b6;
                    ff[k] += g * dd[k];
                    ff[nw + k] += g * dd[nw + k];
                    ff[2 * nw + k] += g * dd[2 * nw + k];
                    fx += g * dd[k];
                    fy += g * dd[nw + k];
                    fz += g * dd[2 * nw + k];
                }
                ps.el += el;
                ps.vdw += vdw;
                // Energies are worked out again in a loop of their own, which keeps the sink's
                // calls out of the summing loop.
                if (decomp)
                    for (std::size_t k = 0; k < nw; ++k) {
                        // Back to a 1-based atom number: with first = 101, water 2 and site 1 give
                        // 101 + 6 + 1 = 108.
                        const int j = static_cast<int>(w.first + 3 * k + site);
                        const double e_el = q * std::sqrt(ss[k]);
                        if (site == 0) {
                            const double s6 = ss[k] * ss[k] * ss[k];
                            dec.both(i, j, e_el, a * s6 * s6 - b * s6);
                        } else {
                            dec.coulomb(i, j, e_el);
                        }
                    }
            }
        }
        force[3 * ia] -= fx;
        force[3 * ia + 1] -= fy;
        force[3 * ia + 2] -= fz;
    }
    // Has to follow the atom loop, since ps is complete only then; water-water pairs do not enter
    // it.
    if (cap)
        units::write(6, "(a,2f10.3)", {" Protein-solvent interactions: ", ps.el, ps.vdw});

    // A single water has no partner, and pairs within a molecule are never formed because k starts
    // at v + 1.
    if (nw >= 2) {
        double a = 0, b = 0;
        lj_pair(t, to, to, a, b);
        // Charge products by site pair, with index 0 for the oxygen and 1 and 2 for the hydrogens.
        const double qq[3][3] = {
            {qo * qo, qo * qh, qo * qh}, {qo * qh, qh * qh, qh * qh}, {qo * qh, qh * qh, qh * qh}};
        for (std::size_t v = 0; v + 1 < nw; ++v) {
            // Collects the force on water v over all its partners; the inner loop writes only to
            // waters after v, so v's buffer is updated once at the end.
            double own[9] = {};
            for (std::size_t p = 0; p < 3; ++p) {
                const double px = wx[3 * p * nw + v], py = wx[(3 * p + 1) * nw + v],
                             pz = wx[(3 * p + 2) * nw + v];
                for (std::size_t site = 0; site < 3; ++site) {
                    const double* sx = &wx[3 * site * nw];
                    double* ff = &wf[3 * site * nw];
                    const double q = qq[p][site];
                    const bool lj = p == 0 && site == 0;
                    const double aa = lj ? a : 0.0, bb = lj ? b : 0.0;
                    double el = 0, vdw = 0, fx = 0, fy = 0, fz = 0;
                    for (std::size_t k = v + 1; k < nw; ++k) {
                        const double dx = px - sx[k], dy = py - sx[nw + k],
                                     dz = pz - sx[2 * nw + k];
                        const double sk = 1.0 / (dx * dx + dy * dy + dz * dz);
                        const double e_el = q * std::sqrt(sk);
                        const double s6 = sk * sk * sk, b6 = bb * s6, a12 = aa * s6 * s6;
                        const double g = (6.0 * b6 - 12.0 * a12 - e_el) * sk;
                        el += e_el;
                        vdw += a12 - b6;
                        ff[k] += g * dx;
                        ff[nw + k] += g * dy;
                        ff[2 * nw + k] += g * dz;
                        fx += g * dx;
                        fy += g * dy;
                        fz += g * dz;
                    }
                    ww.el += el;
                    ww.vdw += vdw;
                    own[3 * p] += fx;
                    own[3 * p + 1] += fy;
                    own[3 * p + 2] += fz;
                }
            }
            for (std::size_t p = 0; p < 3; ++p)
                for (std::size_t a3 = 0; a3 < 3; ++a3)
                    wf[(3 * p + a3) * nw + v] -= own[3 * p + a3];
        }
    }
    // Adds the buffered forces to the caller's array, undoing the layout by site and axis. It must
    // come after both the solute-water and the water-water loops.
    for (std::size_t k = 0; k < nw; ++k)
        for (std::size_t site = 0; site < 3; ++site)
            for (std::size_t a = 0; a < 3; ++a)
                force[3 * (at(w.first - 1) + 3 * k + site) + a] += wf[(3 * site + a) * nw + k];
    eelt = solute.el + ps.el + ww.el;
    evdw = solute.vdw + ps.vdw + ww.vdw;
}

} // namespace kestro::poisson_boltzmann
