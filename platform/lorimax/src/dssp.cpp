/*
 * Assigns one secondary-structure letter to each residue from backbone geometry. The entry
 * function copies the backbone atoms into the scratch arrays, marks chain breaks, places amide
 * hydrogens, and passes CA pairs within the cutoff to the energy step, which keeps two best
 * partners per residue. Strands and helices are then read from those kept bonds alone. Sheets must
 * be written before helices, because alpha helices overwrite strand letters while the later rules
 * look at the letters already present.
 */
#include "dssp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lorimax::dssp {

namespace {

using V = std::array<double, 3>;

constexpr double coupling = 27.888;  // 0.42 e x 0.20 e x 332 kcal Å / (mol e²)
constexpr double max_bond = -0.5;    // a bond: energy below this, kcal/mol
constexpr double min_energy = -9.9;  // the floor of the energy
constexpr double min_distance = 0.5; // closer atoms give the floor
constexpr double ca_cutoff = 9.0;    // residues farther apart form no bond
constexpr double peptide_bond = 2.5; // a longer C-N is a chain break
constexpr int few_residues = 100;    // fewer: CA pairs without the grid

double dist(const V& a, const V& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

V at(std::span<const double> xyz, int i) {
    const auto k = 3 * static_cast<std::size_t>(i);
    return {xyz[k], xyz[k + 1], xyz[k + 2]};
}

// Stored per residue and stride in w.helix; one residue can close one turn and open the next,
// hence the combined value.
enum Flag : char { none = 0, start, end, start_and_end, middle };

struct Assigner {
    Work& w;
    int n;
    std::span<char> ss;

    // Energy of the bond of donor d's N-H to acceptor a's C=O, kept among the two best of each.
    void bond_energy(int d, int a) {
        // A donor without a hydrogen keeps energy 0, which never beats the empty slots' 0, so
        // nothing is recorded for it.
        double e = 0.0;
        if (w.has_h[d]) {
            const double ho = dist(w.h[d], w.o[a]), hc = dist(w.h[d], w.c[a]);
            const double nc = dist(w.n[d], w.c[a]), no = dist(w.n[d], w.o[a]);
            if (ho < min_distance || hc < min_distance || nc < min_distance || no < min_distance)
                e = min_energy;
            else
                e = coupling * (1.0 / no + 1.0 / hc - 1.0 / ho - 1.0 / nc);
            // Rounding to 0.001 decides borderline bonds: -0.5004 becomes -0.5, which is not below
            // max_bond and so is no bond.
            e = std::round(e * 1000.0) / 1000.0;
            e = std::max(e, min_energy);
        }
        // Slot 0 holds the lowest energy and slot 1 the next. With -1.2 and -0.8 kept, a new -1.0
        // replaces only the -0.8. The comparisons are strict, so on a tie the partner offered
        // first stays and the order of calls matters.
        auto keep = [&](std::array<Work::Bond, 2>& best, int partner) {
            if (e < best[0].energy) {
                best[1] = best[0];
                best[0] = {partner, e};
            } else if (e < best[1].energy) {
                best[1] = {partner, e};
            }
        };
        keep(w.acceptor[d], a);
        keep(w.donor[a], d);
    }

    // Residue d's N-H bonds to residue a's C=O.
    bool bond(int d, int a) const {
        if (d < 0 || a < 0 || d >= n || a >= n)
            return false;
        // Only the donor's two best acceptors are consulted, so a pair below the threshold still
        // counts as unbonded when two others ranked ahead of it.
        for (const Work::Bond& b : w.acceptor[d])
            if (b.partner == a && b.energy < max_bond)
                return true;
        return false;
    }

    // Each flag describes the link to the residue before, so residues 3 and 6 need the flags of 4,
    // 5 and 6 but not that of 3. Both indices must lie within 0 .. n - 1.
    bool no_break(int a, int b) const {
        if (a > b)
            std::swap(a, b);
        for (int k = a + 1; k <= b; ++k)
            if (w.break_before[k])
                return false;
        return true;
    }

    // 1 parallel, 2 antiparallel, 0 none.
    int bridge(int i, int j) const {
        const int a = i - 1, c = i + 1, d = j - 1, f = j + 1;
        if (a < 0 || d < 0 || c >= n || f >= n || !no_break(a, c) || !no_break(d, f))
            return 0;
        // For i = 10 and j = 20, parallel means 11 to 20 with 20 to 9, or 21 to 10 with 10 to 19,
        // each written donor to acceptor.
        if ((bond(c, j) && bond(j, a)) || (bond(f, i) && bond(i, d)))
            return 1;
        // For the same pair, antiparallel means 11 to 19 with 21 to 9, or 10 and 20 bonded to each
        // other both ways. It is reached only when the parallel test fails.
        if ((bond(c, d) && bond(f, a)) || (bond(j, i) && bond(i, j)))
            return 2;
        return 0;
    }

    // The j that may bridge with i, ascending: every bridge pattern holds a bond from the N-H of
    // a residue of i - 1 .. i + 1 to the C=O of one of j - 1 .. j + 1.
    void bridge_candidates(int i) {
        auto& out = w.candidates;
        out.clear();
        if (w.all_pairs) {
            for (int j = i + 3; j + 1 < n; ++j)
                out.push_back(j);
            return;
        }
        // An acceptor y may stand at j - 1, j or j + 1 in a pattern, so all three values of j are
        // proposed, within the limits the all-pairs loop uses.
        auto add = [&](int y) {
            for (int j = y - 1; j <= y + 1; ++j)
                if (j >= i + 3 && j + 1 < n)
                    out.push_back(j);
        };
        for (int x = i - 1; x <= i + 1; ++x) {
            for (const Work::Bond& b : w.acceptor[x])
                if (b.partner >= 0 && b.energy < max_bond)
                    add(b.partner);
        }
        // Partners 20 and 21 propose 20 and 21 twice. A repeated j would make the caller record
        // the same bridge again as a separate ladder.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    void sheets() {
        auto& ladders = w.ladders;
        ladders.clear();
        // The bound leaves room for the nearest allowed partner, i + 3, and its own following
        // neighbour.
        for (int i = 1; i + 4 < n; ++i) {
            bridge_candidates(i);
            for (const int j : w.candidates) {
                const int type = bridge(i, j);
                if (type == 0)
                    continue;
                bool found = false;
                for (auto& l : ladders) {
                    // A ladder grows only by a bridge of its own type at the very next i.
                    if ((type == 1) != l.parallel || i != l.i.back() + 1)
                        continue;
                    if (type == 1 && l.j.back() + 1 == j) {
                        l.i.push_back(i);
                        l.j.push_back(j);
                        found = true;
                        break;
                    }
                    // Antiparallel partners run downwards, so they go in at the front: bridges
                    // 10-30, 11-29, 12-28 leave j as 28, 29, 30. Both strands thus stay ascending,
                    // and front and back remain their ends.
                    if (type == 2 && l.j.front() - 1 == j) {
                        l.i.push_back(i);
                        l.j.insert(l.j.begin(), j);
                        found = true;
                        break;
                    }
                }
                if (!found)
                    ladders.push_back({type == 1, {i}, {j}});
            }
        }
        std::sort(ladders.begin(), ladders.end(), [](const Work::Ladder& x, const Work::Ladder& y) {
            return x.i.front() < y.i.front();
        });
        // Ladders joined across a bulge (a gap of up to 4 on one strand and 1 on the other).
        for (std::size_t a = 0; a < ladders.size(); ++a)
            for (std::size_t b = a + 1; b < ladders.size(); ++b) {
                auto& x = ladders[a];
                auto& y = ladders[b];
                const int ibi = x.i.front(), iei = x.i.back(), jbi = x.j.front(), jei = x.j.back();
                const int ibj = y.i.front(), iej = y.i.back(), jbj = y.j.front(), jej = y.j.back();
                // Joining needs the same direction, no chain break over the combined span of
                // either strand, and i ranges that are close but do not overlap.
                if (x.parallel != y.parallel || !no_break(std::min(ibi, ibj), std::max(iei, iej)) ||
                    !no_break(std::min(jbi, jbj), std::max(jei, jej)) || ibj - iei >= 6 ||
                    (iei >= ibj && ibi <= iej))
                    continue;
                // A difference of d leaves d - 1 residues between the ends. Parallel ladders
                // ending at 12 and 32 and resuming at 14 and 37 differ by 2 and 5, so they join.
                // In the antiparallel case the later ladder lies lower in j, which swaps the ends
                // compared.
                const bool bulge = x.parallel ? ((jbj - jei < 6 && ibj - iei < 3) || jbj - jei < 3)
                                              : ((jbi - jej < 6 && ibj - iei < 3) || jbi - jej < 3);
                if (!bulge)
                    continue;
                x.i.insert(x.i.end(), y.i.begin(), y.i.end());
                if (x.parallel)
                    x.j.insert(x.j.end(), y.j.begin(), y.j.end());
                else
                    x.j.insert(x.j.begin(), y.j.begin(), y.j.end());
                ladders.erase(ladders.begin() + static_cast<std::ptrdiff_t>(b));
                // The erase moved the next ladder into slot b; stepping back lets the loop test it
                // against the lengthened x.
                --b;
            }
        for (const auto& l : ladders) {
            const char code = l.i.size() > 1 ? 'E' : 'B';
            for (const auto* strand : {&l.i, &l.j})
                for (int k = strand->front(); k <= strand->back(); ++k)
                    if (ss[static_cast<std::size_t>(k)] != 'E')
                        ss[static_cast<std::size_t>(k)] = code;
        }
    }

    bool helix_start(int i, int stride) const {
        const char f = w.helix[i][stride];
        return f == start || f == start_and_end;
    }

    void helices() {
        for (int stride = 3; stride <= 5; ++stride)
            for (int i = 0; i + stride < n; ++i)
                if (no_break(i, i + stride) && bond(i + stride, i)) {
                    w.helix[i + stride][stride] = end;
                    for (int j = i + 1; j < i + stride; ++j)
                        if (w.helix[j][stride] == none)
                            w.helix[j][stride] = middle;
                    // Since i ascends, an end found here came from an earlier turn: with stride 4,
                    // turns at 5 and 9 leave residue 9 as start_and_end.
                    w.helix[i][stride] = w.helix[i][stride] == end ? start_and_end : start;
                }
        auto set = [&](int i) -> char& { return ss[static_cast<std::size_t>(i)]; };
        // Two consecutive turns make a helix that begins at the second: starts at 4 and 5 mark
        // residues 5 to 8, whatever letter they had.
        for (int i = 1; i + 4 < n; ++i)
            if (helix_start(i, 4) && helix_start(i - 1, 4))
                for (int j = i; j <= i + 3; ++j)
                    set(j) = 'H';
        for (int i = 1; i + 3 < n; ++i)
            if (helix_start(i, 3) && helix_start(i - 1, 3)) {
                // All three residues must be free or already G; one H, E or B among them rejects
                // the whole stretch.
                bool empty = true;
                for (int j = i; j <= i + 2; ++j)
                    empty = empty && (set(j) == 'C' || set(j) == 'G');
                if (empty)
                    for (int j = i; j <= i + 2; ++j)
                        set(j) = 'G';
            }
        // Pi helices take the residues of alpha helices they overlap (the rule of current
        // DSSP, from 2.1 on), not those of 3-10 helices.
        for (int i = 1; i + 5 < n; ++i)
            if (helix_start(i, 5) && helix_start(i - 1, 5)) {
                bool empty = true;
                for (int j = i; j <= i + 4; ++j)
                    empty = empty && (set(j) == 'C' || set(j) == 'I' || set(j) == 'H');
                if (empty)
                    for (int j = i; j <= i + 4; ++j)
                        set(j) = 'I';
            }
        for (int i = 1; i + 1 < n; ++i) {
            if (set(i) != 'C')
                continue;
            bool turn = false;
            // Only residues strictly inside a turn qualify: a stride 3 turn starting at 7 covers 8
            // and 9. The test i >= k keeps the index from going negative.
            for (int stride = 3; stride <= 5 && !turn; ++stride)
                for (int k = 1; k < stride && !turn; ++k)
                    turn = i >= k && helix_start(i - k, stride);
            if (turn)
                set(i) = 'T';
            else if (bend(i))
                set(i) = 'S';
        }
    }

    // The CA trace turns by more than 70 degrees at i.
    bool bend(int i) const {
        if (i < 2 || i + 2 >= n || !no_break(i - 2, i + 2))
            return false;
        const V& p = w.ca[i - 2];
        const V& q = w.ca[i];
        const V& r = w.ca[i + 2];
        double dot = 0.0, a2 = 0.0, b2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double a = q[k] - p[k], b = r[k] - q[k];
            dot += a * b;
            a2 += a * a;
            b2 += b * b;
        }
        // Coinciding CA atoms give no direction, and the division below would fail.
        if (a2 == 0.0 || b2 == 0.0)
            return false;
        // Rounding can push the cosine slightly past 1, where acos returns NaN. A straight trace
        // gives 0 degrees and a right-angled one 90, which counts as a bend.
        const double kappa =
            std::acos(std::clamp(dot / std::sqrt(a2 * b2), -1.0, 1.0)) * 180.0 / std::numbers::pi;
        return kappa > 70.0;
    }
};

} // namespace

void assign(std::span<const double> xyz, std::span<const Residue_atoms> residues, Work& w,
            std::span<char> ss) {
    const int n = static_cast<int>(residues.size());
    const auto un = static_cast<std::size_t>(n);
    // These need no clearing, as the residue loop overwrites every element; the arrays below are
    // reset so that no bond or flag survives from an earlier call.
    for (auto* v : {&w.n, &w.ca, &w.c, &w.o, &w.h})
        v->resize(un);
    w.has_h.assign(un, 0);
    w.break_before.assign(un, 0);
    w.acceptor.assign(un, {});
    w.donor.assign(un, {});
    w.helix.assign(un, {});
    for (int i = 0; i < n; ++i) {
        const Residue_atoms& r = residues[static_cast<std::size_t>(i)];
        w.n[i] = at(xyz, r.n);
        w.ca[i] = at(xyz, r.ca);
        w.c[i] = at(xyz, r.c);
        w.o[i] = at(xyz, r.o);
        // The first residue counts as following a break, which also keeps index i - 1 from being
        // read.
        w.break_before[i] = i == 0 || dist(w.c[i - 1], w.n[i]) > peptide_bond;
        w.h[i] = w.n[i];
        // The amide hydrogen: 1 Å from N along the previous residue's O -> C.
        if (!r.proline && !w.break_before[i]) {
            const double co = dist(w.c[i - 1], w.o[i - 1]);
            if (co > 0.0) {
                for (int k = 0; k < 3; ++k)
                    w.h[i][k] += (w.c[i - 1][k] - w.o[i - 1][k]) / co;
                w.has_h[i] = 1;
            }
        }
    }
    Assigner a{w, n, ss};
    // Pairs of CA atoms within the cutoff (plain distances) through a grid; each residue's later
    // partners in ascending order, as a loop over all pairs meets them.
    // A small protein's pairs are fewer than a grid's cells: every pair is tried.
    const bool every_pair = w.all_pairs || n < few_residues;
    if (!every_pair) {
        w.ca_xyz.resize(3 * un);
        for (std::size_t i = 0; i < un; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                w.ca_xyz[3 * i + k] = w.ca[i][k];
        w.grid.build(w.ca_xyz, ca_cutoff, Box());
    }
    for (int i = 0; i + 1 < n; ++i) {
        w.near.clear();
        if (every_pair) {
            for (int j = i + 1; j < n; ++j)
                if (dist(w.ca[i], w.ca[j]) < ca_cutoff)
                    w.near.push_back(j);
        } else {
            w.grid.near(&w.ca_xyz[3 * static_cast<std::size_t>(i)],
                        [&](int j, double, double, double, double) {
                            if (j > i && dist(w.ca[i], w.ca[j]) < ca_cutoff)
                                w.near.push_back(j);
                        });
        }
        // Ascending order makes ties between equal energies fall the same way with the grid as
        // with the plain loop.
        std::sort(w.near.begin(), w.near.end());
        for (const int j : w.near) {
            a.bond_energy(i, j);
            // The N-H of residue i + 1 is not tested against the C=O of residue i, its direct
            // predecessor.
            if (j != i + 1)
                a.bond_energy(j, i);
        }
    }
    // C marks a residue as still free, which the helix, turn and bend rules test for.
    std::fill(ss.begin(), ss.end(), 'C');
    a.sheets();
    a.helices();
}

} // namespace lorimax::dssp
