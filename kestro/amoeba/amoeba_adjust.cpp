/*
 * Loads the masked pairs and their weight tables, checks them against the topology, and supplies
 * the separation vector that the pair kernels start from. The reader fills the shared module state
 * in a fixed order: count, list, weights, range check, comparison with the exclusions, and last
 * the tensor storage and bit 1 of do_flag. A set bit 1 therefore means that list, weights and
 * tensors are all in place, which is why the multipole kernels test it before touching them.
 * Releasing clears the bit and the count again but leaves the weights as read.
 */
#include "kestro/amoeba/amoeba_adjust.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"

namespace kestro::amoeba_adjust {

namespace {

constexpr const char* prefix = "AMOEBA_ADJUST_";

template <class T> void create(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier==0", "amoeba_adjust.cpp", __LINE__);
}

// True when j is among i's excluded partners or i among j's (the topology lists each pair once,
// under its lower atom, but a hand-made file may not).
bool excluded(std::span<const std::int32_t> numex, std::span<const std::int32_t> natex,
              std::span<const std::int64_t> start, std::int32_t i, std::int32_t j) {
    const auto listed = [&](std::int32_t a, std::int32_t b) {
        // Atoms are numbered from 1 and the partner lists lie end to end. With numex = {2, 1},
        // start is {0, 2}, so the one partner of atom 2 is natex[2].
        const auto k = static_cast<std::size_t>(a - 1);
        const auto first = natex.begin() + start[k];
        return std::find(first, first + numex[k], b) != first + numex[k];
    };
    return listed(i, j) || listed(j, i);
}

} // namespace

int am_adjust_readparm(int unit, std::int32_t natom, std::span<const std::int32_t> numex,
                       std::span<const std::int32_t> natex) {
    num_adjust_list = amoeba_get_numlist(prefix, unit);
    if (num_adjust_list <= 0) {
        // A negative count is stored as 0, so loops over the list see it as empty. Only bit 1 is
        // cleared; the bits for fields and energies keep their setting.
        num_adjust_list = 0;
        do_flag &= ~1;
        return 0;
    }
    const std::string list_name = amoeba_section_name(prefix, "LIST");
    amoeba_check_count(amoeba_section_name(prefix, "NUM_LIST"), num_adjust_list, 3, unit);
    create(adjust_list, 3 * std::int64_t{num_adjust_list});
    amoeba_read_list_data(prefix, unit, 3, num_adjust_list, all(adjust_list));
    const char* weights[] = {"AMOEBA_ADJUST_VDW_WEIGHTS_", "AMOEBA_ADJUST_MPOLE_WEIGHTS_",
                             "AMOEBA_ADJUST_DIRECT_WEIGHTS_", "AMOEBA_ADJUST_POLAR_WEIGHTS_",
                             "AMOEBA_ADJUST_MUTUAL_WEIGHTS_"};
    // Position t ties a section name to its table, so both arrays must be reordered together.
    std::array<double, num_classes>* const in_order[] = {&vdw_weight, &mpole_weight, &direct_weight,
                                                         &polar_weight, &mutual_weight};
    for (int t = 0; t < 5; ++t) {
        amoeba_read_real_list_data(weights[t], unit, 1, num_classes, *in_order[t]);
        amoeba_check_finite(amoeba_section_name(weights[t], "LIST"), *in_order[t]);
    }
    // This has to come before the exclusion loop, which uses the atom numbers as indices into
    // numex and start without testing them.
    amoeba_check_list(list_name, all(adjust_list), 3, 2, natom, num_classes);

    // Every masked pair must be excluded from the pair list, else the direct sum has it too.
    if (numex.size() < static_cast<std::size_t>(natom))
        fatal_line(" am_adjust_readparm: the topology's exclusion counts cover " +
                   std::to_string(numex.size()) + " of " + std::to_string(natom) + " atoms");
    std::vector<std::int64_t> start(static_cast<std::size_t>(natom));
    std::int64_t at = 0;
    for (std::size_t a = 0; a < start.size(); ++a) {
        start[a] = at;
        at += std::max(numex[a], 0);
    }
    // excluded() reads natex through these offsets with no bound of its own, so the total is
    // compared with the list's length first.
    if (at > static_cast<std::int64_t>(natex.size()))
        fatal_line(" am_adjust_readparm: the topology's exclusion counts add up to " +
                   std::to_string(at) + " partners, its list holds " +
                   std::to_string(natex.size()));
    for (std::int32_t n = 0; n < num_adjust_list; ++n) {
        const std::int32_t i = adjust_list(3 * n + 1), j = adjust_list(3 * n + 2);
        if (i == j || !excluded(numex, natex, start, i, j))
            fatal_line(" am_adjust_readparm: " + list_name.substr(0, list_name.find(' ')) +
                       " entry " + std::to_string(n + 1) + ": atoms " + std::to_string(i) +
                       " and " + std::to_string(j) + " are not an excluded pair of the topology");
    }
    create(dipole_dipole_tensor, 6 * std::int64_t{num_adjust_list});
    do_flag |= 1;
    return 1;
}

std::array<double, 3> am_adjust_separation(std::span<const double> crd, std::int32_t i,
                                           std::int32_t j) {
    const double* a = &crd[3 * static_cast<std::size_t>(i - 1)];
    const double* b = &crd[3 * static_cast<std::size_t>(j - 1)];
    const std::array<double, 3> d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    if (ewald::ewcntrl.periodic == 1) {
        const auto& w = ewald::unitcell.face_widths;
        // With face widths 30, 40 and 50 the limit is 15. The comparison is strict, so a pair
        // exactly 15 apart is accepted.
        const double half = 0.5 * std::min({w[0], w[1], w[2]});
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (r2 > half * half)
            fatal_line(" am_adjust_separation: masked atoms " + std::to_string(i) + " and " +
                       std::to_string(j) + " are " + ffmt::format("(f0.4)", {std::sqrt(r2)}) +
                       " A apart, more than half the cell's smallest width (" +
                       ffmt::format("(f0.4)", {half}) + " A): is a molecule split by wrapping?");
    }
    return d;
}

void am_adjust_deallocate() {
    adjust_list.release();
    dipole_dipole_tensor.release();
    num_adjust_list = 0;
    do_flag &= ~1;
}

} // namespace kestro::amoeba_adjust
