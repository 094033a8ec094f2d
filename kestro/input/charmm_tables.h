// The CHARMM and CMAP tables of the engine filled from topology data, the same way on both
// set-up roads: the file road hands over what it read from the sections, the record road the
// record's arrays. Everything is checked before it sizes or indexes a table.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"
#include "kestro/core/cmap_grid.h"

namespace kestro::charmm_tables {

// The CMAP sections: counts, one resolution per type, the grids of all types one after another
// (phi index slow, psi fast), six integers per term. `prefix` names the sections in messages
// ("CMAP_" or "CHARMM_CMAP_").
struct Cmap_source {
    const char* prefix = "CMAP_";
    std::int32_t term_count = 0;
    std::int32_t type_count = 0;
    std::span<const std::int32_t> resolution{};
    std::span<const double> grids{};
    std::span<const std::int32_t> index{};
};

// The counts of CMAP_COUNT: terms 0 or more, types 0 to 99 (type numbers have two digits).
bool cmap_counts_usable(const char* prefix, std::int32_t term_count, std::int32_t type_count,
                        std::int32_t& ierr);
// Each resolution even, at least 4 and a divisor of 360.
bool cmap_resolutions_usable(const char* prefix, std::span<const std::int32_t> resolution,
                             std::int32_t& ierr);

// Checks the source and fills counts, types (with their derivative tables) and index. False with
// ierr 1 and a line on unit 6 for data the engine refuses; a table that exists already is an
// assertion failure.
bool load_cmap(const Cmap_source& src, std::int32_t& term_count, std::int32_t& type_count,
               Allocatable<ff11_mod::Cmapparameter>& types, Allocatable<std::int32_t>& index,
               std::int32_t& ierr);

// The CHARMM sections.
struct Charmm_source {
    std::int32_t nub = 0, nubtypes = 0, nimphi = 0, nimprtypes = 0;
    std::span<const std::int32_t> urey_bradley; // 3 per term: atoms i, k, type
    std::span<const double> ub_equil, ub_force_constant;
    std::span<const std::int32_t> impropers; // 5 per term: atoms i, j, k, l, type
    std::span<const double> improper_force_constant, improper_phase;
    std::span<const double> cn114, cn214; // nttyp each
    bool has_cmap = false;
    Cmap_source cmap{.prefix = "CHARMM_CMAP_"};
};

// The counts of CHARMM_UREY_BRADLEY_COUNT, CHARMM_NUM_IMPROPERS and CHARMM_NUM_IMPR_TYPES.
bool charmm_counts_usable(const Charmm_source& src, std::int32_t& ierr);

// Checks and fills the charmm_mod tables (the 1-4 tables handed to the 1-4 terms).
bool load_charmm(const Charmm_source& src, std::int32_t& ierr);

} // namespace kestro::charmm_tables
