// The file road's readers of the CHARMM and CMAP sections: read with each section's own layout,
// then checked and stored by the loader both set-up roads share.
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/core/parms.h"
#include "kestro/input/charmm_tables.h"
#include "kestro/input/topology_sections.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ff11_mod.h"

namespace kestro {

namespace {

using topology_read::Ints;
using topology_read::Reals;
using topology_read::Sections;

// Fortran-style layouts: ten integers of eight columns to a line here, five reals of sixteen
// columns below.
constexpr std::string_view ints_layout = "(10I8)";
constexpr std::string_view reals_layout = "(5E16.8)";

// A negative count yields an empty vector; cast directly to size_t it would become an enormous
// length. The elements start at zero.
template <class T> std::vector<T> sized(std::int64_t n) {
    return std::vector<T>(static_cast<std::size_t>(n > 0 ? n : 0));
}

// The CMAP sections whose names begin with `prefix`, CMAP_COUNT already found and read into
// the source's counts. The storage of the source's spans lives in the caller's vectors.
struct Cmap_storage {
    // Must outlive the Cmap_source whose spans point here, up to the end of the loader call that
    // copies the data.
    std::vector<std::int32_t> resolution, index;
    std::vector<double> grids;
};

// Reads in dependency order: the counts size the resolution list, the resolutions size the grids,
// and the term count sizes the index. It stops at the first section that is missing or refused.
bool read_cmap_sections(Sections& s, charmm_tables::Cmap_source& src, Cmap_storage& store,
                        std::int32_t& ierr) {
    const std::string prefix = src.prefix;
    // Besides guarding the vector sizes, the limit on the type count keeps the section number
    // below at two digits.
    if (!charmm_tables::cmap_counts_usable(src.prefix, src.term_count, src.type_count, ierr))
        return false;
    store.resolution = sized<std::int32_t>(src.type_count);
    // The resolutions are checked before the loop squares them; a negative one would turn into a
    // huge size_t.
    if (!s.required(ints_layout, prefix + "RESOLUTION", Ints(store.resolution)) ||
        !charmm_tables::cmap_resolutions_usable(src.prefix, store.resolution, ierr))
        return false;
    // Each type has its own section, numbered from 01: type 3 of the plain CMAP set is read from
    // CMAP_PARAMETER_03.
    for (std::int32_t t = 1; t <= src.type_count; ++t) {
        const std::size_t n = static_cast<std::size_t>(store.resolution[t - 1]);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", t);
        // The old size is where this type's grid begins. The data pointer is taken only after the
        // resize, which may move the storage.
        const std::size_t start = store.grids.size();
        store.grids.resize(start + n * n);
        if (!s.required(reals_layout, prefix + "PARAMETER_" + number,
                        Reals(store.grids.data() + start, n * n)))
            return false;
    }
    store.index = sized<std::int32_t>(6 * std::int64_t{src.term_count});
    if (!s.required(ints_layout, prefix + "INDEX", Ints(store.index)))
        return false;
    // The spans are set once all vectors have their final size, since growing `grids` earlier
    // would have left a span pointing at released memory.
    src.resolution = store.resolution;
    src.grids = store.grids;
    src.index = store.index;
    return true;
}

// Both counts of a CMAP_COUNT section that was just found.
void read_counts(Sections& s, charmm_tables::Cmap_source& src) {
    // The section holds the number of terms first, then the number of types.
    std::int32_t counts[2] = {};
    s.read(Ints(counts));
    src.term_count = counts[0];
    src.type_count = counts[1];
}

} // namespace

// CMAP is optional: without a CMAP_COUNT section this returns true with ierr 0 and leaves the
// tables alone. `store` stays alive until load_cmap has copied from it.
bool ff11_mod::read_cmap_params(int unit, std::int32_t& ierr) {
    ierr = 0;
    Sections s(unit, ierr);
    if (s.find(ints_layout, "CMAP_COUNT") != Section_locator::found)
        return true;
    charmm_tables::Cmap_source src{.prefix = "CMAP_"};
    read_counts(s, src);
    Cmap_storage store;
    return read_cmap_sections(s, src, store, ierr) &&
           charmm_tables::load_cmap(src, cmap_term_count, cmap_type_count, cmap_types, cmap_index,
                                    ierr);
}

// Reads the counts, sizes local vectors from them, points the source's spans at the vectors and
// hands everything to load_charmm. parms::nttyp must be set beforehand, as it sizes the 1-4
// arrays.
bool charmm_mod::read_charmm_params(int unit, std::int32_t& ierr) {
    ierr = 0;
    Sections s(unit, ierr);
    charmm_tables::Charmm_source src;
    std::int32_t ub_counts[2] = {};
    if (!s.required(ints_layout, "CHARMM_UREY_BRADLEY_COUNT", Ints(ub_counts)) ||
        !s.required(ints_layout, "CHARMM_NUM_IMPROPERS", Ints(&src.nimphi, 1)) ||
        !s.required(ints_layout, "CHARMM_NUM_IMPR_TYPES", Ints(&src.nimprtypes, 1)))
        return false;
    src.nub = ub_counts[0];
    src.nubtypes = ub_counts[1];
    // The counts are tested here because they size the vectors below; load_charmm tests them again
    // for callers that come with a ready record.
    if (!charmm_tables::charmm_counts_usable(src, ierr))
        return false;

    auto imp_k = sized<double>(src.nimprtypes), imp_phase = sized<double>(src.nimprtypes);
    auto impropers = sized<std::int32_t>(5 * std::int64_t{src.nimphi});
    auto cn114 = sized<double>(parms::nttyp), cn214 = sized<double>(parms::nttyp);
    auto ub = sized<std::int32_t>(3 * std::int64_t{src.nub});
    auto ub_r0 = sized<double>(src.nubtypes), ub_k = sized<double>(src.nubtypes);
    if (!s.required(reals_layout, "CHARMM_IMPROPER_FORCE_CONSTANT", Reals(imp_k)) ||
        !s.required(reals_layout, "CHARMM_IMPROPER_PHASE", Reals(imp_phase)) ||
        !s.required(ints_layout, "CHARMM_IMPROPERS", Ints(impropers)) ||
        !s.required(reals_layout, "LENNARD_JONES_14_ACOEF", Reals(cn114)) ||
        !s.required(reals_layout, "LENNARD_JONES_14_BCOEF", Reals(cn214)) ||
        !s.required(ints_layout, "CHARMM_UREY_BRADLEY", Ints(ub)) ||
        !s.required(reals_layout, "CHARMM_UREY_BRADLEY_EQUIL_VALUE", Reals(ub_r0)) ||
        !s.required(reals_layout, "CHARMM_UREY_BRADLEY_FORCE_CONSTANT", Reals(ub_k)))
        return false;
    // From here on `src` only refers to the local vectors, so none of them may be resized before
    // load_charmm returns.
    src.improper_force_constant = imp_k;
    src.improper_phase = imp_phase;
    src.impropers = impropers;
    src.cn114 = cn114;
    src.cn214 = cn214;
    src.urey_bradley = ub;
    src.ub_equil = ub_r0;
    src.ub_force_constant = ub_k;

    // Declared outside the block because src.cmap still points into it when load_charmm runs. A
    // topology without CHARMM_CMAP_COUNT keeps has_cmap false.
    Cmap_storage store;
    if (s.find(ints_layout, "CHARMM_CMAP_COUNT") == Section_locator::found) {
        src.has_cmap = true;
        read_counts(s, src.cmap);
        if (!read_cmap_sections(s, src.cmap, store, ierr))
            return false;
    }
    return charmm_tables::load_charmm(src, ierr);
}

} // namespace kestro
