/*
 * Finds atoms that can trade places without changing the molecule, and the lowest RMSD over the
 * mappings those trades allow. find_groups reads the bonds, elements and ring names into groups,
 * build_blocks expands the groups into disjoint blocks with their mappings listed, and best_rmsd
 * picks one mapping a block. Without a fit the blocks are settled independently; with one,
 * combinations are ranked by kabsch_trace on sums of 3x3 matrices. Groups hold positions in the
 * mask, not topology indices, so the coordinates given to best_rmsd must be in the order of
 * `atoms`. The blocks are kept in Work between calls.
 */
#include "symmetry_groups.h"

#include "fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <string>

namespace lorimax::symmetry {

namespace {
// Mask position of the atom named `name` in residue r, -1 when absent or outside the mask.
int named(const Topology& top, const std::vector<int>& pos, int r, const char* name) {
    // The first atom of that name decides, even when it is outside the mask and gives -1.
    const Residue& res = top.Res(r);
    for (int a = res.FirstAtom(); a < res.LastAtom(); ++a)
        if (top[a].Name().Truncated() == name)
            return pos[static_cast<std::size_t>(a)];
    return -1;
}

} // namespace

Groups find_groups(const Topology& top, std::span<const int> atoms) {
    // Inverse of `atoms`: topology index to mask position, with -1 marking an atom outside the
    // mask.
    std::vector<int> pos(static_cast<std::size_t>(top.Natom()), -1);
    for (std::size_t k = 0; k < atoms.size(); ++k)
        pos[static_cast<std::size_t>(atoms[k])] = static_cast<int>(k);
    Groups branched, terminal;
    for (int c : atoms) {
        // Neighbours of c whose other neighbours are all terminal atoms of the mask, by the
        // elements of the neighbour and of those atoms.
        std::map<std::vector<int>, std::vector<int>> by_signature;
        for (auto it = top[c].bondbegin(); it != top[c].bondend(); ++it) {
            const int j = *it;
            if (pos[static_cast<std::size_t>(j)] < 0)
                continue;
            // The signature is the neighbour's element followed by its children's: a methyl carbon
            // gives {6, 1, 1, 1}, a lone oxygen {8}. Neighbours of c with equal signatures are
            // interchangeable.
            std::vector<int> sig{top[j].AtomicNumber()}, kids;
            bool ok = true;
            for (auto k = top[j].bondbegin(); k != top[j].bondend(); ++k) {
                if (*k == c)
                    continue;
                // A child that is outside the mask or bonded to anything further rules the whole
                // neighbour out, because moving the neighbour would have to move what hangs on
                // that child too.
                ok = ok && pos[static_cast<std::size_t>(*k)] >= 0 && top[*k].Nbonds() == 1;
                kids.push_back(*k);
            }
            if (!ok)
                continue;
            // Sorted by element so that the order in which bonds are stored cannot give like
            // neighbours different signatures.
            std::sort(kids.begin(), kids.end(), [&](int p, int q) {
                return top[p].AtomicNumber() < top[q].AtomicNumber() ||
                       (top[p].AtomicNumber() == top[q].AtomicNumber() && p < q);
            });
            for (int k : kids)
                sig.push_back(top[k].AtomicNumber());
            by_signature[sig].push_back(j);
        }
        for (auto& [sig, heads] : by_signature) {
            // One head has nothing to trade with, and the mappings grow as a factorial: six single
            // atoms already have 720.
            if (heads.size() < 2 || heads.size() > 6)
                continue;
            Group g;
            for (int h : heads) {
                // A unit is the head first, then its children, as mask positions; `el` runs
                // parallel to it with the elements.
                std::vector<int> unit{pos[static_cast<std::size_t>(h)]}, el{top[h].AtomicNumber()};
                for (auto k = top[h].bondbegin(); k != top[h].bondend(); ++k)
                    if (*k != c)
                        unit.push_back(pos[static_cast<std::size_t>(*k)]);
                // The head stays at index 0. Sorting the children by element makes entry i the
                // same element in each unit of the group, which build_blocks relies on when it
                // checks one unit's elements while taking atoms from another.
                std::sort(unit.begin() + 1, unit.end(), [&](int p, int q) {
                    const int zp = top[atoms[static_cast<std::size_t>(p)]].AtomicNumber();
                    const int zq = top[atoms[static_cast<std::size_t>(q)]].AtomicNumber();
                    return zp < zq || (zp == zq && p < q);
                });
                for (std::size_t i = 1; i < unit.size(); ++i)
                    el.push_back(top[atoms[static_cast<std::size_t>(unit[i])]].AtomicNumber());
                g.units.push_back(std::move(unit));
                g.elements.push_back(std::move(el));
            }
            (sig.size() > 1 ? branched : terminal).push_back(std::move(g));
        }
    }
    // Ring flips: the two sides of the ring swap as wholes.
    for (int r = 0; r < top.Nres(); ++r) {
        const std::string name = top.Res(r).Name().Truncated();
        if (name != "PHE" && name != "TYR")
            continue;
        // Each pair puts one atom on either side, so entry i of one unit answers entry i of the
        // other. The pairs must move together: swapping CD1 and CD2 without CE1 and CE2 would tear
        // the ring's bonds.
        static const std::array<std::array<const char*, 2>, 4> sides = {
            {{"CD1", "CD2"}, {"CE1", "CE2"}, {"HD1", "HD2"}, {"HE1", "HE2"}}};
        Group g;
        // These units are sides of a ring, not a head with children, so their atoms keep their
        // order when the sides swap.
        g.permute_children = false;
        g.units.resize(2);
        g.elements.resize(2);
        bool ok = true;
        for (const auto& pair : sides) {
            const int a = named(top, pos, r, pair[0]), b = named(top, pos, r, pair[1]);
            if (a < 0 && b < 0 && pair[0][0] == 'H')
                continue; // hydrogens left out of the mask
            // Half a pair, or a missing carbon pair, drops the flip for this residue.
            ok = ok && a >= 0 && b >= 0;
            if (!ok)
                break;
            g.units[0].push_back(a);
            g.units[1].push_back(b);
            // Zero serves because the elements are never compared between different entries when
            // children are not permuted; the array must still be as long as the unit.
            g.elements[0].push_back(0);
            g.elements[1].push_back(0);
        }
        if (ok && !g.units[0].empty())
            branched.push_back(std::move(g));
    }
    // Branched groups and ring flips go first, since build_blocks gives an atom to the first group
    // that claims it.
    branched.insert(branched.end(), std::make_move_iterator(terminal.begin()),
                    std::make_move_iterator(terminal.end()));
    return branched;
}

namespace {
// The blocks of interchangeable atoms, each with every mapping it allows: a group's units
// permuted, and with children their children permuted within their element (which covers the
// groups of a head's own terminal atoms, then left out). Blocks share no atom.
void build_blocks(const Groups& groups, std::size_t n, std::vector<Block>& blocks) {
    blocks.clear();
    // `child` marks atoms that a branched unit already permutes under its head; `used` marks atoms
    // that belong to a block.
    std::vector<char> used(n, 0), child(n, 0);
    for (const Group& g : groups)
        if (g.permute_children)
            for (const auto& u : g.units)
                for (std::size_t i = 1; i < u.size(); ++i)
                    child[static_cast<std::size_t>(u[i])] = 1;
    for (const Group& g : groups) {
        const bool terminal = std::all_of(g.units.begin(), g.units.end(),
                                          [](const std::vector<int>& u) { return u.size() == 1; });
        if (terminal && std::all_of(g.units.begin(), g.units.end(), [&](const std::vector<int>& u) {
                return child[static_cast<std::size_t>(u[0])] != 0;
            }))
            continue; // the head's unit permutes them
        Block b;
        for (const auto& u : g.units)
            b.at.insert(b.at.end(), u.begin(), u.end());
        // One shared atom drops the whole later group. Otherwise two blocks could each assign that
        // atom, and the choices would no longer be independent.
        if (std::any_of(b.at.begin(), b.at.end(),
                        [&](int a) { return used[static_cast<std::size_t>(a)] != 0; }))
            continue;
        for (int a : b.at)
            used[static_cast<std::size_t>(a)] = 1;
        const std::size_t nu = g.units.size();
        std::vector<int> perm(nu);
        // Starts in ascending order, which next_permutation needs to visit all of them. It also
        // makes option 0 of each block the identity, so a tie in the searches below leaves the
        // atoms as they are.
        std::iota(perm.begin(), perm.end(), 0);
        do {
            // Reference unit a takes frame unit perm[a]; its children each order within element.
            std::vector<std::vector<int>> partial{{}};
            // Each unit multiplies the partial mappings by its own child orders: two methyls give
            // 2 x 6 x 6 = 72 mappings of 8 atoms.
            for (std::size_t a = 0; a < nu; ++a) {
                const auto& from = g.units[static_cast<std::size_t>(perm[a])];
                const auto& el = g.elements[a];
                std::vector<int> order(from.size());
                std::iota(order.begin(), order.end(), 0);
                std::vector<std::vector<int>> next;
                do {
                    // An order passes when each slot receives its own element: children {1, 1, 8}
                    // keep 2 of their 6 orders.
                    bool same = true;
                    for (std::size_t i = 0; i < order.size(); ++i)
                        same = same && el[i] == el[static_cast<std::size_t>(order[i])];
                    // In a do-while, `continue` goes to the condition, so the next order is still
                    // generated.
                    if (!same)
                        continue;
                    for (const auto& head : partial) {
                        std::vector<int> o = head;
                        for (int i : order)
                            o.push_back(from[static_cast<std::size_t>(i)]);
                        next.push_back(std::move(o));
                    }
                } while (g.permute_children && order.size() > 2 &&
                         std::next_permutation(order.begin() + 1, order.end()));
                partial.swap(next);
            }
            for (const auto& o : partial)
                b.options.insert(b.options.end(), o.begin(), o.end());
        } while (std::next_permutation(perm.begin(), perm.end()));
        // The options lie end to end: entry o * at.size() + i is the frame atom that stands for
        // reference atom at[i] under mapping o.
        b.count = b.options.size() / b.at.size();
        blocks.push_back(std::move(b));
    }
}

// The sum of the squared singular values' signed sum for the fit: sigma1 + sigma2 +
// sign(det R) sigma3 of the correlation matrix R, from the eigenvalues of R^T R.
double kabsch_trace(const double* r) {
    double s[6]; // R^T R: 00 01 02 11 12 22
    const int ij[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int m = 0; m < 6; ++m) {
        const int i = ij[m][0], j = ij[m][1];
        s[m] = r[i] * r[j] + r[3 + i] * r[3 + j] + r[6 + i] * r[6 + j];
    }
    // Closed trigonometric solution for a symmetric 3x3 matrix: q is the mean eigenvalue and p the
    // spread about it. With p = 0 the three are equal and stay at q.
    const double q = (s[0] + s[3] + s[5]) / 3.0;
    const double p1 = s[1] * s[1] + s[2] * s[2] + s[4] * s[4];
    const double a = s[0] - q, b = s[3] - q, c = s[5] - q;
    const double p = std::sqrt((a * a + b * b + c * c + 2.0 * p1) / 6.0);
    double e[3] = {q, q, q};
    if (p > 0.0) {
        const double d = (a * (b * c - s[4] * s[4]) - s[1] * (s[1] * c - s[4] * s[2]) +
                          s[2] * (s[1] * s[4] - b * s[2])) /
                         (p * p * p);
        // Rounding can push d / 2 just past 1, where acos would return NaN. phi lies between 0 and
        // pi/3, which makes e[0] the largest and e[2] the smallest; e[1] follows from the trace.
        const double phi = std::acos(std::clamp(d / 2.0, -1.0, 1.0)) / 3.0;
        e[0] = q + 2.0 * p * std::cos(phi);
        e[2] = q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
        e[1] = 3.0 * q - e[0] - e[2];
    }
    // A negative determinant means the best match would be a mirror image, which a rotation cannot
    // reach, so the smallest singular value counts against the fit: R = diag(3, 2, 1) gives 6,
    // diag(3, 2, -1) gives 4.
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    // A zero eigenvalue, as from flat or linear atoms, may round below zero; the clamp keeps the
    // root from being NaN.
    const double smallest = std::sqrt(std::max(e[2], 0.0));
    return std::sqrt(std::max(e[0], 0.0)) + std::sqrt(std::max(e[1], 0.0)) +
           (det < 0.0 ? -smallest : smallest);
}
} // namespace

double best_rmsd(std::span<const double> ref, std::span<const double> x, const Groups& groups,
                 bool fit, Work& w) {
    const std::size_t n = x.size() / 3;
    // The identity to begin with; atoms in no block keep it.
    w.map.resize(n);
    std::iota(w.map.begin(), w.map.end(), 0);
    // Listing the mappings is costly and depends only on the groups and the atom count, so
    // successive frames with the same groups reuse the blocks.
    if (!w.blocks_built || w.blocks_atoms != n || w.blocks_of != groups) {
        build_blocks(groups, n, w.blocks);
        w.in_block.assign(n, 0);
        for (const Block& b : w.blocks)
            for (int a : b.at)
                w.in_block[static_cast<std::size_t>(a)] = 1;
        w.blocks_of = groups;
        w.blocks_atoms = n;
        w.blocks_built = true;
    }
    const auto pt = [](std::span<const double> v, int k) {
        return &v[3 * static_cast<std::size_t>(k)];
    };
    if (!fit) {
        // Each block's deviation is its own: its best mapping is the best overall.
        for (const Block& b : w.blocks) {
            double best = std::numeric_limits<double>::infinity();
            std::size_t choice = 0;
            for (std::size_t o = 0; o < b.count; ++o) {
                double c = 0.0;
                for (std::size_t i = 0; i < b.at.size(); ++i)
                    for (int k = 0; k < 3; ++k) {
                        const double d =
                            pt(ref, b.at[i])[k] - pt(x, b.options[o * b.at.size() + i])[k];
                        c += d * d;
                    }
                // Strictly less, so the earliest of equal mappings wins.
                if (c < best) {
                    best = c;
                    choice = o;
                }
            }
            for (std::size_t i = 0; i < b.at.size(); ++i)
                w.map[static_cast<std::size_t>(b.at[i])] = b.options[choice * b.at.size() + i];
        }
    } else if (!w.blocks.empty()) {
        // The centres do not move under a mapping; the correlation matrix R of the fit is the
        // sum of each block's part, so a mapping's fit costs one 3x3 matrix.
        const Vec3 cr = weighted_centre(ref, {}), cx = weighted_centre(x, {});
        // Adds to m the outer product of frame atom b and reference atom a, each taken from its
        // centre.
        auto outer = [&](int a, int b, double* m) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[3 * i + j] += (pt(x, b)[i] - cx[i]) * (pt(ref, a)[j] - cr[j]);
        };
        // Atoms in no block contribute the same matrix to each combination, so it is summed once.
        double fixed[9] = {};
        for (std::size_t k = 0; k < n; ++k)
            if (!w.in_block[k])
                outer(static_cast<int>(k), static_cast<int>(k), fixed);
        std::size_t total = 1;
        bool few = true;
        for (Block& b : w.blocks) {
            b.parts.assign(9 * b.count, 0.0);
            for (std::size_t o = 0; o < b.count; ++o)
                for (std::size_t i = 0; i < b.at.size(); ++i)
                    outer(b.at[i], b.options[o * b.at.size() + i], &b.parts[9 * o]);
            // Dividing before multiplying tests the product without overflowing it. Once the limit
            // is passed `few` stays false and `total` stops growing.
            few = few && total <= max_tried / b.count;
            total *= few ? b.count : 1;
        }
        const std::size_t nb = w.blocks.size();
        w.choice.assign(nb, 0);
        // Builds R for one choice of mapping a block: the fixed part plus each block's chosen
        // part.
        auto sum = [&](const std::vector<std::size_t>& choice, double* r) {
            std::copy(fixed, fixed + 9, r);
            for (std::size_t k = 0; k < nb; ++k)
                for (int m = 0; m < 9; ++m)
                    r[m] += w.blocks[k].parts[9 * choice[k] + static_cast<std::size_t>(m)];
        };
        double r[9];
        if (few) {
            // Every combination, as a counter of mixed radix.
            std::vector<std::size_t> at(nb, 0);
            double best = -std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < total; ++c) {
                sum(at, r);
                // Reordering atoms leaves the summed squared lengths unchanged, so the largest
                // trace is the smallest fitted RMSD, with no need to fit each combination.
                const double v = kabsch_trace(r);
                if (v > best) {
                    best = v;
                    w.choice = at;
                }
                // Advances the first digit and carries on overflow: counts 2 and 3 run (0,0),
                // (1,0), (0,1), (1,1), (0,2), (1,2).
                for (std::size_t k = 0; k < nb && ++at[k] == w.blocks[k].count; ++k)
                    at[k] = 0;
            }
        } else {
            // Too many to try: each block's best mapping against the others' in turn until
            // none changes, from the mappings nearest the frame fitted as it is.
            const Fit f0 = superpose(ref, x, {});
            // Applies the fit of the unmapped frame and, block by block, takes the mapping that
            // lands nearest the reference. This is just a starting point, as the fit itself shifts
            // with the mapping.
            for (std::size_t k = 0; k < nb; ++k) {
                const Block& b = w.blocks[k];
                double best = std::numeric_limits<double>::infinity();
                for (std::size_t o = 0; o < b.count; ++o) {
                    double c = 0.0;
                    for (std::size_t i = 0; i < b.at.size(); ++i) {
                        const Vec3 v =
                            f0.rot * (Vec3(pt(x, b.options[o * b.at.size() + i])) - f0.cmoving) +
                            f0.cref - Vec3(pt(ref, b.at[i]));
                        c += v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                    }
                    if (c < best) {
                        best = c;
                        w.choice[k] = o;
                    }
                }
            }
            // Ends where no change to a single block gains; a better combination that needs
            // several blocks to change at once can remain unfound.
            for (bool changed = true; changed;) {
                changed = false;
                for (std::size_t k = 0; k < nb; ++k) {
                    // Summed afresh for each block, so changes made earlier in the turn count and
                    // rounding does not build up.
                    sum(w.choice, r);
                    const Block& b = w.blocks[k];
                    const double* now = &b.parts[9 * w.choice[k]];
                    const double v0 = kabsch_trace(r);
                    double best = v0;
                    std::size_t pick = w.choice[k];
                    for (std::size_t o = 0; o < b.count; ++o) {
                        if (o == w.choice[k])
                            continue;
                        // Trades this block's present part for option o's, leaving the other
                        // blocks as chosen.
                        double t[9];
                        for (int m = 0; m < 9; ++m)
                            t[m] = r[m] - now[m] + b.parts[9 * o + static_cast<std::size_t>(m)];
                        // Better by more than rounding: each change gains, so the turns end.
                        const double v = kabsch_trace(t);
                        if (v > best + 1e-12 * std::abs(v0)) {
                            best = v;
                            pick = o;
                        }
                    }
                    if (pick != w.choice[k]) {
                        w.choice[k] = pick;
                        changed = true;
                    }
                }
            }
        }
        for (std::size_t k = 0; k < nb; ++k) {
            const Block& b = w.blocks[k];
            for (std::size_t i = 0; i < b.at.size(); ++i)
                w.map[static_cast<std::size_t>(b.at[i])] = b.options[w.choice[k] * b.at.size() + i];
        }
    }
    // Puts the chosen frame atom in each reference atom's place. The search values served to rank
    // mappings; the RMSD returned is measured on these coordinates.
    w.mapped.resize(3 * n);
    for (std::size_t k = 0; k < n; ++k)
        std::memcpy(&w.mapped[3 * k], pt(x, w.map[k]), 3 * sizeof(double));
    return fit ? superpose(ref, w.mapped, {}).rmsd : rmsd_nofit(ref, w.mapped, {});
}

} // namespace lorimax::symmetry
