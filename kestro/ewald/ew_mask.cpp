/*
 * Turns the topology's exclusion blocks into two forms: a mask list that puts each excluded pair
 * under both of its atoms, and a flat list of pairs to adjust. The input is checked first, because
 * its entries serve as indices from then on; the pairs are then counted and held against the
 * caller's capacity before the lists are written. load_adj_mask starts the pair list afresh and
 * load_adj_mask_qmqm appends to it, so they must run in that order. A separate routine counts
 * atoms by van der Waals type.
 */
#include "kestro/ewald/ew_mask.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/lesi.h"
#include "kestro/ewald/nblist.h"
#include "kestro/methods/method_switches.h"
#include "lib/mexit.h"

#include "kestro_build_config.h"

namespace kestro::ewald {

namespace {

void need(bool ok, const std::string& what, const char* routine = "load_mask") {
    if (!ok)
        fatal_line(std::string(" ") + routine + ": " + what);
}

// The exclusion blocks must fit natex and name atoms 1..natom before they index anything. Every
// atom's block is walked, the last one's too: after the extra-point rebuild a pair can stand
// under the last atom.
void check_exclusions(std::span<const int> numex, std::span<const int> natex, int natom) {
    need(natom >= 0 && static_cast<std::size_t>(natom) <= numex.size(),
         "atom count " + std::to_string(natom) + " exceeds the exclusion counts");
    // The messages are built only for a failure: the loops run over every atom's exclusions.
    std::size_t at = 0;
    for (int i = 0; i < natom; ++i) {
        // Has to come before the cast below, where a negative count would wrap to a huge one.
        if (numex[i] < 0)
            need(false, "negative exclusion count of atom " + std::to_string(i + 1));
        if (at + static_cast<std::size_t>(numex[i]) > natex.size())
            need(false,
                 "exclusion counts exceed the exclusion list at atom " + std::to_string(i + 1));
        // Only the upper bound is tested; zero and negative entries pass, and for_each_exclusion
        // skips them.
        for (int k = 0; k < numex[i]; ++k)
            if (natex[at + k] > natom)
                need(false, "excluded atom " + std::to_string(natex[at + k]) + " of atom " +
                                std::to_string(i + 1) + " out of range");
        at += static_cast<std::size_t>(numex[i]);
    }
}

// Calls f(i, j) for every listed partner j > 0 of atom i (both from 1), in topology order.
template <class F>
void for_each_exclusion(std::span<const int> numex, std::span<const int> natex, int natom, F f) {
    std::size_t at = 0;
    for (int i = 1; i <= natom; ++i) {
        for (int k = 0; k < numex[i - 1]; ++k) {
            const int j = natex[at + k];
            if (j > 0)
                f(i, j);
        }
        // Moves on by the full count, skipped entries included, or the next atom's block would
        // start in the wrong place.
        at += static_cast<std::size_t>(numex[i - 1]);
    }
}

// Under path integrals over LES copies the pairs that cross beads stay out of the stored list
// (the capacity test counts them all the same).
bool bead_filtered(int i, int j) {
    return build::les && pimd_vars::ipimd != 0 && les::bead_crossing(i, j);
}

void check_verbose(int verbose) {
    if (verbose != 0)
        aass("verbose == 0", "ew_mask.cpp", __LINE__);
}

void check_room(std::size_t have, int capacity, const char* what) {
    need(capacity >= 0 && static_cast<std::size_t>(capacity) <= have,
         std::string(what) + " capacity exceeds its array");
}

} // namespace

void load_list_mask(std::span<const int> numex, std::span<const int> natex, int natom, int capacity,
                    int verbose, std::span<int> nummask, std::span<int> maskptr,
                    std::span<int> lstmask) {
    check_exclusions(numex, natex, natom);
    need(nummask.size() >= static_cast<std::size_t>(natom) &&
             maskptr.size() >= static_cast<std::size_t>(natom),
         "mask count arrays shorter than the atoms");
    check_room(lstmask.size(), capacity, "mask list");
    for (int i = 0; i < natom; ++i)
        nummask[i] = 0;
    for_each_exclusion(numex, natex, natom, [&](int i, int j) {
        ++nummask[i - 1];
        ++nummask[j - 1];
    });
    // Summed as long and compared with the int capacity first, so that start can then count in
    // int.
    long total = 0;
    for (int i = 0; i < natom; ++i)
        total += nummask[i];
    check_verbose(verbose);
    if (capacity < total)
        kestro_bomb("load_mask", "MXLSTMSK not big enough!!", " ");
    int start = 0;
    // The running sum gives each atom its start, and nummask goes back to zero to serve as the
    // fill position, reaching its old count again. Pairs 1-2, 1-3 and 2-3 give counts 2, 2, 2,
    // maskptr 0, 2, 4 and lstmask 2, 3, 1, 3, 1, 2: offsets run from 0, partners from 1.
    for (int i = 0; i < natom; ++i) {
        maskptr[i] = start;
        start += nummask[i];
        nummask[i] = 0;
    }
    auto append = [&](int owner, int partner) {
        lstmask[maskptr[owner - 1] + nummask[owner - 1]] = partner;
        ++nummask[owner - 1];
    };
    for_each_exclusion(numex, natex, natom, [&](int i, int j) {
        append(j, i);
        append(i, j);
    });
}

void load_list_mask(std::span<const int> numex, std::span<const int> natex, int natom,
                    int capacity) {
    // Negative sizes are raised to 0 because the cast would wrap them. The original values still
    // go to the checks in the other overload, which refuse them.
    nblist::nummask.assign(static_cast<std::size_t>(std::max(natom, 0)), 0);
    nblist::maskptr.assign(static_cast<std::size_t>(std::max(natom, 0)), 0);
    nblist::lstmask.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0);
    load_list_mask(numex, natex, natom, capacity, 0, nblist::nummask, nblist::maskptr,
                   nblist::lstmask);
}

void load_adj_mask(std::span<const int> numex, std::span<const int> natex, int natom, int capacity,
                   int verbose, std::span<int> list_i, std::span<int> list_j, int& count) {
    check_exclusions(numex, natex, natom);
    check_room(std::min(list_i.size(), list_j.size()), capacity, "adjustment list");
    long pairs = 0;
    // Self entries are left out but bead-crossing pairs are counted, so the final count can be
    // lower than the number tested here.
    for_each_exclusion(numex, natex, natom, [&](int i, int j) { pairs += j != i ? 1 : 0; });
    check_verbose(verbose);
    if (capacity < pairs)
        kestro_bomb("load_mask", "MXADJMSK not big enough!!", " ");
    count = 0;
    // A pair listed under its higher atom (an extra point before its parent) is kept too, as
    // (lower, higher): the mask list excludes it from the direct sum, so it must be adjusted.
    for_each_exclusion(numex, natex, natom, [&](int i, int j) {
        if (j == i || bead_filtered(i, j))
            return;
        list_i[count] = std::min(i, j);
        list_j[count] = std::max(i, j);
        ++count;
    });
}

void load_adj_mask_qmqm(std::span<const int> numex, std::span<const int> natex, int natom,
                        int capacity, int verbose, std::span<int> list_i, std::span<int> list_j,
                        int& count, std::span<const int> qm_flags) {
    check_exclusions(numex, natex, natom);
    check_room(std::min(list_i.size(), list_j.size()), capacity, "adjustment list");
    need(qm_flags.size() >= static_cast<std::size_t>(natom), "QM flags shorter than the atoms");
    // Entries already in the list stay; new pairs go in from position count onwards.
    need(count >= 0 && count <= capacity, "adjustment count out of range");
    // Block bounds, with one entry more than there are atoms, so that any atom's block can be
    // searched directly: counts 2, 0, 1 give 0, 2, 2, 3.
    std::vector<std::size_t> first(static_cast<std::size_t>(natom) + 1, 0);
    for (int i = 0; i < natom; ++i)
        first[i + 1] = first[i] + static_cast<std::size_t>(numex[i]);
    auto listed_under = [&](int owner, int partner) {
        for (std::size_t k = first[owner - 1]; k < first[owner]; ++k)
            if (natex[k] == partner)
                return true;
        return false;
    };
    // A pair may stand under either atom, so both blocks are searched. Listed pairs are left to
    // load_adj_mask; adding them here would enter them twice.
    auto listed = [&](int i, int j) { return listed_under(i, j) || listed_under(j, i); };
    // Visits each unlisted pair of QM atoms once, with i < j. It runs once to count and once to
    // store, and tests the flags before the costlier block search.
    auto for_each_pair = [&](auto f) {
        for (int i = 1; i <= natom; ++i) {
            if (qm_flags[i - 1] == 0)
                continue;
            for (int j = i + 1; j <= natom; ++j)
                if (qm_flags[j - 1] != 0 && !listed(i, j))
                    f(i, j);
        }
    };
    long extra = 0;
    for_each_pair([&](int, int) { ++extra; });
    check_verbose(verbose);
    if (count + extra > capacity)
        kestro_bomb("load_mask", "MXADJMSK not big enough!!", " ");
    for_each_pair([&](int i, int j) {
        if (bead_filtered(i, j))
            return;
        list_i[count] = i;
        list_j[count] = j;
        ++count;
    });
}

// Types count from 1 and land at index type - 1: atoms of types 1, 2, 2 with ntypes 3 give 1, 2,
// 0. Entries of counts past ntypes are left as they were.
void vdw_correct_setup(int natom, std::span<const int> type_index, int ntypes,
                       std::span<int> counts) {
    need(ntypes >= 0 && static_cast<std::size_t>(ntypes) <= counts.size(),
         "type count exceeds the count array", "vdw_correct_setup");
    need(natom >= 0 && static_cast<std::size_t>(natom) <= type_index.size(),
         "atom count exceeds the type indices", "vdw_correct_setup");
    for (int t = 0; t < ntypes; ++t)
        counts[t] = 0;
    for (int i = 0; i < natom; ++i) {
        const int t = type_index[i];
        if (t < 1 || t > ntypes)
            need(false,
                 "type index " + std::to_string(t) + " of atom " + std::to_string(i + 1) +
                     " out of range",
                 "vdw_correct_setup");
        ++counts[t - 1];
    }
}

} // namespace kestro::ewald
