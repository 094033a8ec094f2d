#include "symmetry_groups.h"

#include "fit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>

namespace lorimax::symmetry {

namespace {
// Mask position of the atom named `name` in residue r, -1 when absent or outside the mask.
int named(const Topology& top, const std::vector<int>& pos, int r, const char* name) {
    const Residue& res = top.Res(r);
    for (int a = res.FirstAtom(); a < res.LastAtom(); ++a)
        if (top[a].Name().Truncated() == name)
            return pos[static_cast<std::size_t>(a)];
    return -1;
}

double d2(std::span<const double> a, int i, std::span<const double> b, int j) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = a[3 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)] -
                         b[3 * static_cast<std::size_t>(j) + static_cast<std::size_t>(k)];
        s += d * d;
    }
    return s;
}

// Cost of matching reference unit `ref_unit` with frame atoms `img` (the other unit's images),
// children permuted within their element when allowed; the chosen order into `order`.
double unit_cost(std::span<const double> ref, std::span<const double> moved, const Group& g, int a,
                 const std::vector<int>& img, std::vector<int>& order) {
    const auto& u = g.units[static_cast<std::size_t>(a)];
    const auto& e = g.elements[static_cast<std::size_t>(a)];
    const std::size_t n = u.size();
    std::vector<int> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    do {
        double c = 0.0;
        for (std::size_t i = 0; i < n && c < best; ++i) {
            const int j = perm[i];
            if (e[i] != e[static_cast<std::size_t>(j)]) {
                c = std::numeric_limits<double>::infinity();
                break;
            }
            c += d2(moved, img[static_cast<std::size_t>(j)], ref, u[i]);
        }
        if (c < best) {
            best = c;
            order.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i)
                order[i] = img[static_cast<std::size_t>(perm[i])];
        }
    } while (g.permute_children && n > 1 && std::next_permutation(perm.begin() + 1, perm.end()));
    return best;
}
} // namespace

Groups find_groups(const Topology& top, std::span<const int> atoms) {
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
            std::vector<int> sig{top[j].AtomicNumber()}, kids;
            bool ok = true;
            for (auto k = top[j].bondbegin(); k != top[j].bondend(); ++k) {
                if (*k == c)
                    continue;
                ok = ok && pos[static_cast<std::size_t>(*k)] >= 0 && top[*k].Nbonds() == 1;
                kids.push_back(*k);
            }
            if (!ok)
                continue;
            std::sort(kids.begin(), kids.end(), [&](int p, int q) {
                return top[p].AtomicNumber() < top[q].AtomicNumber() ||
                       (top[p].AtomicNumber() == top[q].AtomicNumber() && p < q);
            });
            for (int k : kids)
                sig.push_back(top[k].AtomicNumber());
            by_signature[sig].push_back(j);
        }
        for (auto& [sig, heads] : by_signature) {
            if (heads.size() < 2 || heads.size() > 6)
                continue;
            Group g;
            for (int h : heads) {
                std::vector<int> unit{pos[static_cast<std::size_t>(h)]}, el{top[h].AtomicNumber()};
                for (auto k = top[h].bondbegin(); k != top[h].bondend(); ++k)
                    if (*k != c)
                        unit.push_back(pos[static_cast<std::size_t>(*k)]);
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
        static const std::array<std::array<const char*, 2>, 4> sides = {
            {{"CD1", "CD2"}, {"CE1", "CE2"}, {"HD1", "HD2"}, {"HE1", "HE2"}}};
        Group g;
        g.permute_children = false;
        g.units.resize(2);
        g.elements.resize(2);
        bool ok = true;
        for (const auto& pair : sides) {
            const int a = named(top, pos, r, pair[0]), b = named(top, pos, r, pair[1]);
            if (a < 0 && b < 0 && pair[0][0] == 'H')
                continue; // hydrogens left out of the mask
            ok = ok && a >= 0 && b >= 0;
            if (!ok)
                break;
            g.units[0].push_back(a);
            g.units[1].push_back(b);
            g.elements[0].push_back(0);
            g.elements[1].push_back(0);
        }
        if (ok && !g.units[0].empty())
            branched.push_back(std::move(g));
    }
    branched.insert(branched.end(), std::make_move_iterator(terminal.begin()),
                    std::make_move_iterator(terminal.end()));
    return branched;
}

double best_rmsd(std::span<const double> ref, std::span<const double> x, const Groups& groups,
                 bool fit, Work& w) {
    const std::size_t n = x.size() / 3;
    w.map.resize(n);
    std::iota(w.map.begin(), w.map.end(), 0);
    w.mapped.resize(3 * n);
    w.moved.resize(3 * n);
    auto gather_mapped = [&] {
        for (std::size_t k = 0; k < n; ++k)
            std::memcpy(&w.mapped[3 * k], &x[3 * static_cast<std::size_t>(w.map[k])],
                        3 * sizeof(double));
    };
    std::vector<int> order, img;
    std::vector<std::vector<int>> orders;
    std::vector<double> cost;
    for (int pass = 0; pass < 50 && !groups.empty(); ++pass) {
        gather_mapped();
        if (fit) {
            const Fit f = superpose(ref, w.mapped, {});
            for (std::size_t k = 0; k < n; ++k) {
                const Vec3 v = f.rot * (Vec3(&x[3 * k]) - f.cmoving) + f.cref;
                for (int i = 0; i < 3; ++i)
                    w.moved[3 * k + static_cast<std::size_t>(i)] = v[i];
            }
        } else {
            std::copy(x.begin(), x.end(), w.moved.begin());
        }
        w.best = w.map;
        for (const Group& g : groups) {
            const std::size_t nu = g.units.size();
            // Cost of each reference unit against each unit's present images.
            cost.assign(nu * nu, 0.0);
            orders.assign(nu * nu, {});
            for (std::size_t b = 0; b < nu; ++b) {
                img.clear();
                for (int p : g.units[b])
                    img.push_back(w.best[static_cast<std::size_t>(p)]);
                for (std::size_t a = 0; a < nu; ++a)
                    cost[a * nu + b] =
                        unit_cost(ref, w.moved, g, static_cast<int>(a), img, orders[a * nu + b]);
            }
            std::vector<int> perm(nu), choice;
            std::iota(perm.begin(), perm.end(), 0);
            double best = std::numeric_limits<double>::infinity();
            do {
                double c = 0.0;
                for (std::size_t a = 0; a < nu; ++a)
                    c += cost[a * nu + static_cast<std::size_t>(perm[a])];
                if (c < best) {
                    best = c;
                    choice = perm;
                }
            } while (std::next_permutation(perm.begin(), perm.end()));
            if (choice.empty())
                continue;
            for (std::size_t a = 0; a < nu; ++a) {
                const auto& o = orders[a * nu + static_cast<std::size_t>(choice[a])];
                for (std::size_t i = 0; i < o.size(); ++i)
                    w.best[static_cast<std::size_t>(g.units[a][i])] = o[i];
            }
        }
        if (w.best == w.map)
            break;
        w.map.swap(w.best);
    }
    gather_mapped();
    return fit ? superpose(ref, w.mapped, {}).rmsd : rmsd_nofit(ref, w.mapped, {});
}

} // namespace lorimax::symmetry
