/*
 * Turns atom masks into per-atom flags and flags into atom lists, and applies two rules that rest
 * on the work arrays: where the moving atoms must lie and which squared lengths the constraints
 * use. The functions read the shared memory_module state, so its counts and offsets must be set
 * before they are called.
 */
#include "kestro/input/atom_groups.h"

#include <numeric>

#include "kestro/core/findmask.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::atom_groups {
namespace {
namespace mm = memory_module;

template <class T> std::span<const T> whole(const View1<T>& v) {
    return {v.data(), static_cast<std::size_t>(v.size())};
}
} // namespace

void evaluate_mask(const run_options::Mask_text& mask, std::span<const double> crd,
                   std::span<std::int32_t> flags) {
    run_options::Mask_text text = mask; // the evaluator marks the end of the text it was given
    findmask::atommask(mm::memory.natom, mm::memory.nres, 0, whole(mm::atom_name),
                       whole(mm::velmo_atom_type), whole(mm::residue_pointer),
                       whole(mm::residue_label), crd, std::span<char>(text.data(), text.size()),
                       flags);
}

// Works in place because `count` never exceeds `i`, so a write cannot reach a flag still to be
// read. Flags {0, 1, 0, 1} become {2, 4, 0, 1} with count 2; entries past the count are leftovers.
std::int32_t compact_selection(std::span<std::int32_t> flags, std::span<double> weights,
                               double weight) {
    std::int32_t count = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] <= 0)
            continue;
        flags[count] = static_cast<std::int32_t>(i) + 1;
        if (!weights.empty())
            weights[count] = weight;
        ++count;
    }
    return count;
}

std::int32_t count_selected(std::span<const std::int32_t> flags) {
    return std::accumulate(flags.begin(), flags.end(), std::int32_t{0});
}

void check_belly_order(std::int32_t ibelly, std::int32_t igb, std::int32_t ipb) {
    if (ibelly <= 0 || (igb <= 0 && ipb == 0))
        return;
    // natbel must already hold the number of moving atoms, as setvar stores it.
    const std::int32_t natbel = mm::memory.natbel;
    for (std::int32_t i = natbel + 1; i <= mm::memory.natom; ++i) {
        if (mm::belly_group(i) == 0)
            continue;
        units::write_list(6, {"When igb>0, the moving part must be at the"});
        units::write_list(6, {"   start of the molecule.  This does not seem"});
        units::write_list(6, {"   to be the case here."});
        units::write_list(6, {"natbel,i,igroup(i) = ", natbel, i, mm::belly_group(i)});
        mexit(6, 1);
    }
}

void constraint_bond_lengths() {
    const auto& m = mm::memory;
    const std::int64_t typed = std::int64_t{m.nbonh} + m.nbona;
    for (std::int64_t b = 1; b <= typed; ++b) {
        // The index runs on from the hydrogen bonds into the heavy-atom ones, so the heavy-atom
        // type column must directly follow the hydrogen one. A req of 1.5 gives 2.25.
        const double req = parms::req(mm::ix(std::int64_t{m.icbh} + b - 1));
        mm::conp(b) = req * req;
    }
    // No reader fills the type column of the perturbed bonds.
    for (std::int64_t b = typed + 1; b <= typed + m.nbond_pert; ++b)
        mm::conp(b) = 0.0;
}

} // namespace kestro::atom_groups
