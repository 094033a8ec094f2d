/*
 * Checks CHARMM and CMAP topology data and turns it into the tables the energy terms read. Both
 * loaders work in two stages: each count, length, index and real value is tested first, and only
 * then are tables allocated and filled. load_charmm takes the Urey-Bradley, improper and 1-4 data
 * and calls load_cmap for the CMAP part, which can also be called alone. A refusal travels upward
 * as false, with the message written through topology_checks. The atom count in memory and the
 * pair count parms::nttyp must be set before either loader runs.
 */
#include "kestro/input/charmm_tables.h"

#include <string>

#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/input/topology_checks.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/terms/term_links.h"
#include "lib/mexit.h"

namespace kestro::charmm_tables {

namespace {

namespace tc = topology_checks;
constexpr const char* source = "kestro/charmm";
constexpr std::int32_t max_cmap_types = 99;

// `k` counts from 0 while the message counts from 1, so k = 4 is reported as entry 5. Callers
// return the result directly as their own refusal.
bool entry_refused(std::int32_t& ierr, const std::string& flag, std::size_t k, std::int64_t v,
                   const std::string& what) {
    return tc::refuse(ierr, flag + " entry " + std::to_string(k + 1) + " = " + std::to_string(v) +
                                " is not " + what);
}

// Tuples of `width`: atoms 1..natom, then a type 1..ntypes last.
bool tuples_usable(std::int32_t& ierr, const std::string& flag, std::span<const std::int32_t> v,
                   std::size_t width, std::int32_t ntypes) {
    // The atom limit is read from memory, not passed in, so the counts must already be stored
    // there. An empty list passes.
    const std::int32_t natom = memory_module::memory.natom;
    for (std::size_t k = 0; k < v.size(); ++k) {
        // With width 6, positions 5, 11, 17 and so on hold types and the rest hold atoms. With
        // width 3, every third value is a type.
        const bool type = k % width == width - 1;
        const std::int32_t hi = type ? ntypes : natom;
        // Both ends matter: the loaders later subtract 1 from a type and use it as an array index
        // without another test.
        if (v[k] < 1 || v[k] > hi)
            return entry_refused(ierr, flag, k, v[k],
                                 std::string(type ? "a type" : "an atom") + " 1 to " +
                                     std::to_string(hi));
    }
    return true;
}

// `want` has 64 bits so that callers can pass products such as 6 * term_count without overflow.
// The match must be exact; a longer array is refused too.
bool length_is(std::int32_t& ierr, const std::string& flag, std::size_t size, std::int64_t want) {
    if (static_cast<std::int64_t>(size) == want)
        return true;
    return tc::refuse(ierr, flag + " holds " + std::to_string(size) + " values, not " +
                                std::to_string(want));
}

// A failed allocation is an assertion failure, not a refusal through ierr, so the loaders call
// this only after the data has passed its checks.
template <class T> void create(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier==0", source, __LINE__);
}

} // namespace

// The two counts are reported as entries 1 and 2 of the COUNT section. Zero is accepted for both,
// and the upper limit applies to types only.
bool cmap_counts_usable(const char* prefix, std::int32_t term_count, std::int32_t type_count,
                        std::int32_t& ierr) {
    const std::string flag = std::string(prefix) + "COUNT";
    if (term_count < 0)
        return entry_refused(ierr, flag, 0, term_count, "a count of 0 or more");
    if (type_count < 0 || type_count > max_cmap_types)
        return entry_refused(ierr, flag, 1, type_count,
                             "a CMAP type count 0 to " + std::to_string(max_cmap_types));
    return true;
}

bool cmap_resolutions_usable(const char* prefix, std::span<const std::int32_t> resolution,
                             std::int32_t& ierr) {
    const std::string flag = std::string(prefix) + "RESOLUTION";
    for (std::size_t k = 0; k < resolution.size(); ++k) {
        const std::int32_t n = resolution[k];
        // The n < 4 test comes first, so the modulo never divides by zero. For example 24 passes
        // (360 / 24 = 15), while 16 is even but leaves a remainder of 8 and is refused.
        if (n < 4 || n % 2 != 0 || 360 % n != 0)
            return entry_refused(ierr, flag, k, n,
                                 "an even grid resolution of at least 4 that divides 360");
    }
    return true;
}

// The checks build on each other: counts before the lengths derived from them, and resolutions
// before they are squared. The output counts are assigned last, so a refusal leaves the caller's
// values untouched.
bool load_cmap(const Cmap_source& src, std::int32_t& term_count, std::int32_t& type_count,
               Allocatable<ff11_mod::Cmapparameter>& types, Allocatable<std::int32_t>& index,
               std::int32_t& ierr) {
    const std::string prefix = src.prefix;
    if (!cmap_counts_usable(src.prefix, src.term_count, src.type_count, ierr) ||
        !length_is(ierr, prefix + "RESOLUTION", src.resolution.size(), src.type_count) ||
        !cmap_resolutions_usable(src.prefix, src.resolution, ierr))
        return false;
    // Each type owns n * n grid values, so two types of resolution 24 need 2 * 576 = 1152 in
    // total.
    std::int64_t cells = 0;
    for (std::int32_t n : src.resolution)
        cells += std::int64_t{n} * n;
    if (!length_is(ierr, prefix + "PARAMETER_nn", src.grids.size(), cells) ||
        !tc::reals_usable(ierr, prefix + "PARAMETER_nn", src.grids, false) ||
        !length_is(ierr, prefix + "INDEX", src.index.size(), 6 * std::int64_t{src.term_count}) ||
        !tuples_usable(ierr, prefix + "INDEX", src.index, 6, src.type_count))
        return false;

    create(index, 6 * std::int64_t{src.term_count});
    create(types, src.type_count);
    std::copy(src.index.begin(), src.index.end(), index.begin());
    // `start` is the offset of the current type's grid in the joined array. After a first type of
    // resolution 24 it is 576, where the second grid begins.
    std::size_t start = 0;
    for (std::int32_t t = 0; t < src.type_count; ++t) {
        ff11_mod::Cmapparameter& type = types.data()[t];
        const std::int32_t n = src.resolution[static_cast<std::size_t>(t)];
        const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        type.resolution = n;
        // The division is exact because the resolution was checked to divide 360: 24 points give a
        // spacing of 15 degrees.
        type.grid_spacing = 360 / n;
        type.grid_origin = -180;
        type.grid.assign(src.grids.begin() + static_cast<std::ptrdiff_t>(start),
                         src.grids.begin() + static_cast<std::ptrdiff_t>(start + nn));
        start += nn;
    }
    // Runs after the loop because it takes all types in one call and needs every grid in place.
    ff11_mod::generate_cmap_derivatives({types.data(), static_cast<std::size_t>(types.size())});
    term_count = src.term_count;
    type_count = src.type_count;
    return true;
}

bool charmm_counts_usable(const Charmm_source& src, std::int32_t& ierr) {
    // The first two rows share a flag because both counts stand in one section; the loop below
    // reports nubtypes as its entry 2 and every other count as entry 1.
    const std::pair<const char*, std::int32_t> counts[] = {
        {"CHARMM_UREY_BRADLEY_COUNT", src.nub},
        {"CHARMM_UREY_BRADLEY_COUNT", src.nubtypes},
        {"CHARMM_NUM_IMPROPERS", src.nimphi},
        {"CHARMM_NUM_IMPR_TYPES", src.nimprtypes},
    };
    for (std::size_t k = 0; k < 4; ++k)
        if (counts[k].second < 0)
            return entry_refused(ierr, counts[k].first, k == 1 ? 1 : 0, counts[k].second,
                                 "a count of 0 or more");
    return true;
}

bool load_charmm(const Charmm_source& src, std::int32_t& ierr) {
    namespace cm = charmm_mod;
    // The 1-4 coefficient arrays have one value per pair of atom types, so nttyp must be computed
    // before this call.
    const std::int64_t nttyp = parms::nttyp;
    if (!charmm_counts_usable(src, ierr) ||
        !length_is(ierr, "CHARMM_IMPROPER_FORCE_CONSTANT", src.improper_force_constant.size(),
                   src.nimprtypes) ||
        !length_is(ierr, "CHARMM_IMPROPER_PHASE", src.improper_phase.size(), src.nimprtypes) ||
        !length_is(ierr, "CHARMM_IMPROPERS", src.impropers.size(), 5 * std::int64_t{src.nimphi}) ||
        !length_is(ierr, "LENNARD_JONES_14_ACOEF", src.cn114.size(), nttyp) ||
        !length_is(ierr, "LENNARD_JONES_14_BCOEF", src.cn214.size(), nttyp) ||
        !length_is(ierr, "CHARMM_UREY_BRADLEY", src.urey_bradley.size(),
                   3 * std::int64_t{src.nub}) ||
        !length_is(ierr, "CHARMM_UREY_BRADLEY_EQUIL_VALUE", src.ub_equil.size(), src.nubtypes) ||
        !length_is(ierr, "CHARMM_UREY_BRADLEY_FORCE_CONSTANT", src.ub_force_constant.size(),
                   src.nubtypes) ||
        !tuples_usable(ierr, "CHARMM_IMPROPERS", src.impropers, 5, src.nimprtypes) ||
        !tuples_usable(ierr, "CHARMM_UREY_BRADLEY", src.urey_bradley, 3, src.nubtypes))
        return false;
    const std::pair<const char*, std::span<const double>> reals[] = {
        {"CHARMM_IMPROPER_FORCE_CONSTANT", src.improper_force_constant},
        {"CHARMM_IMPROPER_PHASE", src.improper_phase},
        {"LENNARD_JONES_14_ACOEF", src.cn114},
        {"LENNARD_JONES_14_BCOEF", src.cn214},
        {"CHARMM_UREY_BRADLEY_EQUIL_VALUE", src.ub_equil},
        {"CHARMM_UREY_BRADLEY_FORCE_CONSTANT", src.ub_force_constant},
    };
    for (const auto& [flag, values] : reals)
        if (!tc::reals_usable(ierr, flag, values, false))
            return false;
    // Tests the CMAP counts before any CHARMM table is created; load_cmap checks the remaining
    // CMAP data itself.
    if (src.has_cmap &&
        !(cmap_counts_usable(src.cmap.prefix, src.cmap.term_count, src.cmap.type_count, ierr)))
        return false;

    create(cm::charmm_cn114, nttyp);
    create(cm::charmm_cn214, nttyp);
    create(cm::charmm_ang_ub, src.nub);
    create(cm::charmm_imp, src.nimphi);
    std::copy(src.cn114.begin(), src.cn114.end(), cm::charmm_cn114.begin());
    std::copy(src.cn214.begin(), src.cn214.end(), cm::charmm_cn214.begin());
    // The type is resolved here: each stored improper carries its own force constant and phase.
    // Type 3 reads element 2 of the parameter arrays, which tuples_usable has shown to exist. Atom
    // numbers stay 1-based.
    for (std::int32_t t = 0; t < src.nimphi; ++t) {
        const std::int32_t* p = src.impropers.data() + 5 * t;
        const auto type = static_cast<std::size_t>(p[4] - 1);
        cm::charmm_imp.data()[t] = {
            p[0], p[1], p[2], p[3], src.improper_force_constant[type], src.improper_phase[type]};
    }
    // Same scheme with three integers per term: two atoms, then the type that selects the
    // equilibrium value and force constant.
    for (std::int32_t t = 0; t < src.nub; ++t) {
        const std::int32_t* p = src.urey_bradley.data() + 3 * t;
        const auto type = static_cast<std::size_t>(p[2] - 1);
        cm::charmm_ang_ub.data()[t] = {p[0], p[1], src.ub_equil[type], src.ub_force_constant[type]};
    }
    cm::charmm_nub = src.nub;
    cm::charmm_nubtypes = src.nubtypes;
    cm::charmm_nimphi = src.nimphi;
    // Zeroed first so that a topology without CMAP reports no terms; load_cmap sets the counts
    // only when it succeeds.
    cm::cmap_term_count = 0;
    cm::cmap_type_count = 0;
    if (src.has_cmap && !load_cmap(src.cmap, cm::cmap_term_count, cm::cmap_type_count,
                                   cm::cmap_types, cm::cmap_index, ierr))
        return false;
    // The links are plain pointers into the two tables, so reallocating either table means setting
    // them again.
    terms::links.charmm_cn114 = cm::charmm_cn114.data();
    terms::links.charmm_cn214 = cm::charmm_cn214.data();
    return true;
}

} // namespace kestro::charmm_tables
