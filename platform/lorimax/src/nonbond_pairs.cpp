/*
 * Sums Coulomb and Lennard-Jones energies over atom pairs, from tables prepared beforehand.
 * lj_table spreads a topology's coefficients into a dense matrix, and bonded_within lists, for
 * each atom of the first group, the positions in the second that bonds put too near. energies then
 * walks both with plain indexing and no checks, so the exclusions must come from the same groups
 * in the same order.
 */
#include "nonbond_pairs.h"

#include <algorithm>
#include <cmath>

namespace lorimax::nonbond {

void energies(const Input& in, double& vdw, double& elec, std::span<double> vdw_atom,
              std::span<double> elec_atom) {
    const std::size_t na = in.first.charge.size();
    const std::size_t nb = in.second.charge.size();
    // vdw_atom alone decides for both spans, so elec_atom must be given whenever vdw_atom is.
    const bool per_atom = !vdw_atom.empty();
    const int nt = in.lj->ntypes;
    const double* a_tab = in.lj->a.data();
    const double* b_tab = in.lj->b.data();
    double ev = 0.0, ee = 0.0;
    for (std::size_t i = 0; i < na; ++i) {
        const double* xi = &in.first.xyz[3 * i];
        const double qi = in.first.charge[i] * coulomb;
        const std::size_t row =
            static_cast<std::size_t>(in.first.type[i]) * static_cast<std::size_t>(nt);
        const int* ex = in.excluded->excl.data() + in.excluded->start[i];
        const int* ex_end = in.excluded->excl.data() + in.excluded->start[i + 1];
        double vi = 0.0, ei = 0.0;
        // Within one group j starts past i, so each pair is met once and no atom meets itself.
        for (std::size_t j = in.same ? i + 1 : 0; j < nb; ++j) {
            // j and the excluded positions both ascend, so the cursor never moves back: with 2 and
            // 5 excluded and j starting at 4, 2 is passed over and j = 5 is left out.
            while (ex != ex_end && static_cast<std::size_t>(*ex) < j)
                ++ex;
            if (ex != ex_end && static_cast<std::size_t>(*ex) == j)
                continue;
            const double* xj = &in.second.xyz[3 * j];
            const double dx = xj[0] - xi[0], dy = xj[1] - xi[1], dz = xj[2] - xi[2];
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double inv2 = 1.0 / r2;
            if (r2 < in.cut_elec2) {
                const double e = qi * in.second.charge[j] * std::sqrt(inv2);
                ei += e;
                if (per_atom && in.same)
                    elec_atom[j] += 0.5 * e;
            }
            if (r2 < in.cut_vdw2) {
                const std::size_t k = row + static_cast<std::size_t>(in.second.type[j]);
                const double inv6 = inv2 * inv2 * inv2;
                // A/r^12 - B/r^6 in factored form: r2 = 2 gives inv6 = 0.125, and A = 64, B = 4
                // give (8 - 4) * 0.125 = 0.5.
                const double v = (a_tab[k] * inv6 - b_tab[k]) * inv6;
                vi += v;
                if (per_atom && in.same)
                    vdw_atom[j] += 0.5 * v;
            }
        }
        ev += vi;
        ee += ei;
        if (per_atom) {
            // Atom i's share; within one group the other half went to j in the loop. The spans are
            // added to, not cleared, unlike the totals.
            vdw_atom[i] += in.same ? 0.5 * vi : vi;
            elec_atom[i] += in.same ? 0.5 * ei : ei;
        }
    }
    vdw = ev;
    elec = ee;
}

bool lj_table(const Topology& top, Lj_table& out) {
    const NonbondParmType& nb = top.Nonbond();
    const int nt = nb.Ntypes();
    if (nt <= 0 ||
        nb.NBindex().size() != static_cast<std::size_t>(nt) * static_cast<std::size_t>(nt))
        return false;
    // energies indexes the table by type unchecked, so a type out of range is refused here.
    for (const Atom& a : top.Atoms())
        if (a.TypeIndex() < 0 || a.TypeIndex() >= nt)
            return false;
    out.ntypes = nt;
    const std::size_t n = static_cast<std::size_t>(nt) * static_cast<std::size_t>(nt);
    out.a.assign(n, 0.0);
    out.b.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        // Indices count from 1 (3 reads entry 2); one that is zero, negative or past the array
        // leaves the pair's coefficients at 0.
        const int idx = nb.NBindex()[k];
        if (idx > 0 && static_cast<std::size_t>(idx) <= nb.NBarray().size()) {
            out.a[k] = nb.NBarray()[static_cast<std::size_t>(idx - 1)].A();
            out.b[k] = nb.NBarray()[static_cast<std::size_t>(idx - 1)].B();
        }
    }
    return true;
}

Exclusions bonded_within(const Topology& top, std::span<const int> first,
                         std::span<const int> second, int depth) {
    std::vector<int> pos(static_cast<std::size_t>(top.Natom()), -1);
    for (std::size_t k = 0; k < second.size(); ++k)
        pos[static_cast<std::size_t>(second[k])] = static_cast<int>(k);
    Exclusions out;
    out.start.push_back(0);
    std::vector<int> seen, frontier, next, found;
    for (int a : first) {
        seen.assign(1, a);
        frontier.assign(1, a);
        // Each pass goes one bond further out: in a chain 0-1-2-3-4, depth 3 from atom 0 collects
        // 0, 1, 2 and 3. The starting atom counts as found.
        for (int d = 0; d < depth; ++d) {
            next.clear();
            for (int f : frontier)
                for (auto it = top[f].bondbegin(); it != top[f].bondend(); ++it)
                    if (std::find(seen.begin(), seen.end(), *it) == seen.end()) {
                        seen.push_back(*it);
                        next.push_back(*it);
                    }
            frontier.swap(next);
        }
        found.clear();
        for (int s : seen)
            if (pos[static_cast<std::size_t>(s)] >= 0)
                found.push_back(pos[static_cast<std::size_t>(s)]);
        // seen is in order of discovery, but the cursor in energies needs ascending positions.
        std::sort(found.begin(), found.end());
        out.excl.insert(out.excl.end(), found.begin(), found.end());
        out.start.push_back(static_cast<int>(out.excl.size()));
    }
    return out;
}

} // namespace lorimax::nonbond
