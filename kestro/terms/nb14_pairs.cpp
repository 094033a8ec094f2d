/*
 * Builds the pair lists and the per-atom exclusion blocks that the nonbonded terms rely on. Pairs
 * of real atoms are expanded with the extra points at both ends, and one stable counting sort
 * orders and deduplicates both two- and three-integer records. Two routines then fold four pair
 * lists into exclusion blocks, one from scratch and one by extending what is there. For 1-4 pairs,
 * build_14nb drives the whole path: it expands both dihedral lists into one array, sorts it and
 * trims it. The expanders only raise a flag when room runs out, and build_14nb turns that flag
 * into the end of the run.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/terms/nb14.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// The extra-point count is the third of the three neighbour counts of an atom.
std::int32_t ep_count(const Ep_attach& ep, std::int32_t atom) {
    return ep.numnghbr[3 * (atom - 1) + 2];
}
// Here k counts from 0 and must stay below ep_count, as the atom may use fewer than its five
// slots.
std::int32_t ep_of(const Ep_attach& ep, std::int32_t atom, std::int32_t k) {
    return ep.enghbrs[max_nghbrs * (atom - 1) + k];
}

// Room for the pair and every combination with the extra points of its two atoms.
bool fits(std::int32_t count, std::int32_t f, std::int32_t g, std::int32_t capacity) {
    // The demand is (1 + f)(1 + g) entries: with f = 2 and g = 1 that is 1 + 2 + 1 + 2 = 6.
    // Testing the full demand beforehand means an expansion is stored whole or not at all, and
    // 64-bit arithmetic keeps the sum from wrapping.
    return std::int64_t{count} + 1 + f + g + std::int64_t{f} * g <= capacity;
}

// Calls put(a, b) for (a, b) and the extra-point combinations, in the fixed order.
template <class Put> void expand(const Ep_attach& ep, std::int32_t a, std::int32_t b, Put put) {
    // The order of the calls becomes list order, which later decides which of several duplicates
    // survives the sort.
    const std::int32_t f = ep_count(ep, a), g = ep_count(ep, b);
    put(a, b);
    for (std::int32_t k = 0; k < f; ++k)
        put(ep_of(ep, a, k), b);
    for (std::int32_t k = 0; k < g; ++k)
        put(a, ep_of(ep, b, k));
    for (std::int32_t k = 0; k < f; ++k)
        for (std::int32_t l = 0; l < g; ++l)
            put(ep_of(ep, a, k), ep_of(ep, b, l));
}

// Stable counting sort of `n` records of `width` integers by their first integer (1..natom),
// keeping per first atom only the first record of each second atom.
void sort_dedup(std::int32_t* rec, std::int32_t& n, std::int32_t natom, int width) {
    for (std::int32_t k = 0; k < n; ++k) {
        std::int32_t* r = rec + width * k;
        // After the swap (7, 3) and (3, 7) are the same record. It also leaves the smaller atom in
        // front, so one lower and one upper test check both atoms.
        if (r[0] > r[1])
            std::swap(r[0], r[1]);
        if (r[0] < 1 || r[1] > natom)
            fatal_line(" sort_pairs: atom " + std::to_string(r[0] < 1 ? r[0] : r[1]) +
                       " out of range");
    }
    // Counts for atom a go to slot a + 1, which is why natom + 2 slots are needed. After the
    // running sum, start[a] is the number of records with a smaller first atom. For first atoms 2,
    // 1, 2 and natom 2, start[1] is 0, start[2] is 1 and start[3] is 3.
    std::vector<std::int32_t> start(static_cast<std::size_t>(natom) + 2, 0);
    for (std::int32_t k = 0; k < n; ++k)
        ++start[rec[width * k] + 1];
    for (std::int32_t a = 1; a <= natom + 1; ++a)
        start[a] += start[a - 1];
    // The result is written back over rec, so the records are read from a copy.
    const std::vector<std::int32_t> copy(rec, rec + width * std::int64_t{n});
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    // Slots are handed out in input order, which makes the sort stable: first atoms 2, 1, 2 give
    // the order 1, 0, 2.
    for (std::int32_t k = 0; k < n; ++k)
        order[start[copy[width * k]]++] = k;
    std::vector<std::int32_t> seen(static_cast<std::size_t>(natom) + 1, 0);
    std::int32_t kept = 0;
    for (std::int32_t k : order) {
        const std::int32_t* r = copy.data() + width * std::int64_t{k};
        // seen[b] holds the last first atom that b was kept with. Records arrive grouped by first
        // atom, so the table needs no reset between groups, and its initial 0 matches no atom
        // number.
        if (seen[r[1]] == r[0])
            continue;
        seen[r[1]] = r[0];
        for (int w = 0; w < width; ++w)
            rec[width * kept + w] = r[w];
        ++kept;
    }
    n = kept;
}

} // namespace

// New pairs go behind the npairs already stored, so successive calls can fill one list. On
// overflow the pairs stored so far remain.
void do_pairs(const std::int32_t* first, const std::int32_t* second, std::int32_t count,
              std::int32_t* pairs, std::int32_t& npairs, std::int32_t capacity, const Ep_attach& ep,
              bool& overflow) {
    overflow = false;
    for (std::int32_t t = 0; t < count; ++t) {
        const std::int32_t a = first[t], b = std::abs(second[t]);
        // Terms that name an extra point are dropped, since extra points enter through their
        // parent atoms in expand.
        if (ep.epowner[a - 1] != 0 || ep.epowner[b - 1] != 0)
            continue;
        if (!fits(npairs, ep_count(ep, a), ep_count(ep, b), capacity)) {
            overflow = true;
            return;
        }
        expand(ep, a, b, [&](std::int32_t i, std::int32_t j) {
            pairs[2 * npairs] = i;
            pairs[2 * npairs + 1] = j;
            ++npairs;
        });
    }
}

void sort_pairs(std::int32_t* pairs, std::int32_t& npairs, std::int32_t natom) {
    sort_dedup(pairs, npairs, natom, 2);
}

// The third integer, the dihedral type, travels with its pair but takes no part in the comparison.
void sort_pairs_14_nb(std::int32_t* list, std::int32_t& nentries, std::int32_t natom) {
    sort_dedup(list, nentries, natom, 3);
}

// Works in two passes, counting partners per first atom and then filling. The counts fix where
// each block starts, so the total can be checked before natex is written.
void redo_masked(std::int32_t natom, std::int32_t* numex, std::int32_t* natex, std::int32_t nnb,
                 const std::int32_t* const lists[4], const std::int32_t counts[4]) {
    std::vector<std::int64_t> start(static_cast<std::size_t>(natom) + 1, 0);
    std::fill(numex, numex + natom, 0);
    for (int l = 0; l < 4; ++l)
        for (std::int32_t k = 0; k < counts[l]; ++k) {
            const std::int32_t a = lists[l][2 * k];
            if (a < 1 || a > natom)
                fatal_line(" redo_masked: atom " + std::to_string(a) + " out of range");
            ++numex[a - 1];
        }
    for (std::int32_t a = 1; a <= natom; ++a)
        start[a] = start[a - 1] + numex[a - 1];
    const std::int64_t total = start[natom];
    if (total > 2 * std::int64_t{nnb}) {
        units::write_line(6, "EXTRA POINTS: nnb too small! ");
        units::write_list(6, {"nnb,ntot = ", nnb, total});
        mexit(6, 1);
    }
    // One write position per atom, advanced as its partners are stored; start stays intact for the
    // duplicate search.
    std::vector<std::int64_t> next(start.begin(), start.end() - 1);
    for (int l = 0; l < 4; ++l)
        for (std::int32_t k = 0; k < counts[l]; ++k)
            natex[next[lists[l][2 * k] - 1]++] = lists[l][2 * k + 1];
    // Every atom's block, the last atom's included: a partner listed twice becomes 0.
    std::vector<std::int32_t> seen(static_cast<std::size_t>(natom) + 1, 0);
    for (std::int32_t a = 1; a <= natom; ++a)
        for (std::int64_t e = start[a - 1]; e < start[a]; ++e) {
            const std::int32_t j = natex[e];
            if (j < 1 || j > natom)
                continue;
            // The repeat is blanked instead of removed, so the block lengths in numex stay valid:
            // partners 2, 5, 2 become 2, 5, 0.
            if (seen[j] == a)
                natex[e] = 0;
            else
                seen[j] = a;
        }
}

// Collects the new pairs first, checks the enlarged total, and only then moves anything, so numex
// and natex are unchanged up to that point.
void add_extra_point_exclusions(std::int32_t natom, std::int32_t* numex, std::int32_t* natex,
                                std::int32_t nnb, const std::int32_t* const lists[4],
                                const std::int32_t counts[4], const std::int32_t* epowner) {
    const auto n = static_cast<std::size_t>(natom);
    // The smaller atom fills the upper 32 bits and the larger the lower, so (3, 7) and (7, 3)
    // share one key.
    const auto key = [](std::int32_t a, std::int32_t b) {
        return std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint32_t(std::max(a, b));
    };
    std::vector<std::int64_t> start(n + 1, 0);
    for (std::size_t a = 0; a < n; ++a)
        start[a + 1] = start[a] + numex[a];
    std::unordered_set<std::uint64_t> excluded;
    // Zero entries name no partner and stay out of the set, but they still count in the block
    // length and move along with the block.
    for (std::int32_t a = 1; a <= natom; ++a)
        for (std::int64_t e = start[a - 1]; e < start[a]; ++e)
            if (natex[e] > 0)
                excluded.insert(key(a, natex[e]));
    // The new pairs under their first atom, in list order.
    std::vector<std::int32_t> added(n, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (int l = 0; l < 4; ++l)
        for (std::int32_t k = 0; k < counts[l]; ++k) {
            const std::int32_t a = lists[l][2 * k], b = lists[l][2 * k + 1];
            if (a < 1 || a > natom || b < 1 || b > natom)
                fatal_line(" add_extra_point_exclusions: pair " + std::to_string(a) + ", " +
                           std::to_string(b) + " out of range");
            // The insertion comes last so that only pairs with an extra point reach it. It fails
            // for pairs the topology excludes and for repeats within the four lists alike.
            if (a == b || (epowner[a - 1] == 0 && epowner[b - 1] == 0) ||
                !excluded.insert(key(a, b)).second)
                continue;
            ++added[a - 1];
            pairs.emplace_back(a, b);
        }
    const std::int64_t total = start[n] + static_cast<std::int64_t>(pairs.size());
    if (total > 2 * std::int64_t{nnb}) {
        units::write_line(6, "EXTRA POINTS: nnb too small! ");
        units::write_list(6, {"nnb,ntot = ", nnb, total});
        mexit(6, 1);
    }
    if (pairs.empty())
        return;
    // Each block grows by its new pairs: blocks move from the last one back, in place.
    std::vector<std::int64_t> next(n + 1, 0);
    // These are the block starts after growth. With numex 2, 1 and added 1, 0, the old starts 0,
    // 2, 3 become 0, 3, 4.
    for (std::size_t a = 0; a < n; ++a)
        next[a + 1] = next[a] + numex[a] + added[a];
    std::vector<std::int64_t> fill(n);
    // Going from the last block down matters: a block only moves towards higher positions, so it
    // cannot overwrite a lower block still waiting. Copying backward covers the overlap of a block
    // with its own old place.
    for (std::size_t a = n; a-- > 0;) {
        std::copy_backward(natex + start[a], natex + start[a + 1],
                           natex + next[a] + (start[a + 1] - start[a]));
        // The new partners go directly behind the old ones. The old length is taken from start, so
        // raising numex afterwards does not disturb it.
        fill[a] = next[a] + (start[a + 1] - start[a]);
        numex[a] += added[a];
    }
    for (const auto& [a, b] : pairs)
        natex[fill[a - 1]++] = b;
}

void do_14pairs(const std::int32_t* ip, const std::int32_t* kp, const std::int32_t* lp,
                const std::int32_t* type, std::int32_t count, std::int32_t* list,
                std::int32_t& nentries, std::int32_t capacity, const Ep_attach& ep, bool& overflow,
                std::int32_t frameon, const std::int32_t* qm_flag) {
    overflow = false;
    for (std::int32_t n = 0; n < count; ++n) {
        // Coordinate offsets run 0, 3, 6 for atoms 1, 2, 3, so an entry of 12 or -12 in lp means
        // atom 5. The sign is a marker and must be removed before the conversion.
        const std::int32_t a = ip[n] / 3 + 1, b = std::abs(lp[n]) / 3 + 1, t = type[n];
        if (qm_flag != nullptr && qm_flag[a - 1] != 0 && qm_flag[b - 1] != 0)
            continue;
        // A negative third or fourth entry marks a dihedral that contributes no 1-4 pair.
        if (kp[n] < 0 || lp[n] < 0)
            continue;
        const auto put = [&](std::int32_t i, std::int32_t j) {
            list[3 * nentries] = i;
            list[3 * nentries + 1] = j;
            list[3 * nentries + 2] = t;
            ++nentries;
        };
        // With frameon 0 just the end atoms are stored, and the extra-point tables are not read.
        if (frameon == 0) {
            if (nentries >= capacity) {
                overflow = true;
                return;
            }
            put(a, b);
            continue;
        }
        if (ep.epowner[a - 1] != 0 || ep.epowner[b - 1] != 0)
            continue;
        if (!fits(nentries, ep_count(ep, a), ep_count(ep, b), capacity)) {
            overflow = true;
            return;
        }
        expand(ep, a, b, put);
    }
}

std::vector<std::int32_t> build_14nb(const Dihedral_ends& with_h, const Dihedral_ends& without_h,
                                     const Ep_attach& ep, std::int32_t natom,
                                     std::int32_t frameon) {
    // The allowance is twelve entries per dihedral, pooled over both lists. A dihedral whose end
    // atoms carry 2 extra points each uses 3 * 3 = 9.
    const std::int32_t capacity = 12 * (with_h.count + without_h.count);
    std::vector<std::int32_t> list(3 * static_cast<std::size_t>(capacity));
    std::vector<std::int32_t> qm_flag;
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        qm_flag = qmmm_module::qm_atom_flags(natom);
    const std::int32_t* qm = qm_flag.empty() ? nullptr : qm_flag.data();
    std::int32_t n = 0;
    bool overflow = false;
    // Both passes share n, so the second list continues behind the first. The order matters: a
    // pair found in both keeps the type from the dihedrals with hydrogen.
    for (const Dihedral_ends* d : {&with_h, &without_h}) {
        do_14pairs(d->ip, d->kp, d->lp, d->type, d->count, list.data(), n, capacity, ep, overflow,
                   frameon, qm);
        if (overflow) {
            units::write_line(6, "exceeded maxnb14 in build14: check extra_pts");
            mexit(6, 1);
        }
    }
    sort_pairs_14_nb(list.data(), n, natom);
    // Duplicates are gone by now, so this cuts the array to the entries in use.
    list.resize(3 * static_cast<std::size_t>(n));
    const std::int32_t verbose = ewald::ewcntrl.verbose;
    if (verbose >= 1)
        units::write(6, "(a,i6)", {"| EXTRA_PTS, build_14: num of 14 terms = ", n});
    if (verbose >= 4) {
        units::write_line(6, "$$$$$$$$$$$$$$$$$$$$$$$  1-4 nb list $$$$$$$$$$");
        for (std::int32_t k = 0; k < n; ++k)
            units::write(6, "(1x,i5,':',3x,'i,j = ',i5,1x,i5)",
                         {k + 1, list[3 * k], list[3 * k + 1]});
        units::write_line(6, std::string(47, '$'));
    }
    return list;
}

} // namespace kestro
