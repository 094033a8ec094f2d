/*
 * Packs the restraint fields end to end into one integer and one real array and builds row views
 * over them. The length functions give the array sizes, field_starts assigns each field a 1-based
 * start from the same limits, and table_views turns the starts into pointers. Field widths are
 * repeated in all three places, so they must be changed together.
 */
#include "kestro/restraints/restraint_tables.h"

#include "lib/mexit.h"

namespace kestro::nmr {

namespace {

// Per-restraint integers and reals of one row, and per weight card.
constexpr std::int32_t ints_per_restraint = 33;
// Six schedules of 2, rstwt with 4, and rjcoef, cnst_dir and xyz_last with 3 each: 12 + 4 + 9 =
// 25.
constexpr std::int32_t reals_per_restraint = 25;
// A pair and a single accumulator for each averaged quantity.
constexpr std::int32_t tav_reals_per_restraint = 3 * n_averaged;

} // namespace

std::int32_t int_table_length(std::int32_t mxrst, std::int32_t mxwt, std::int32_t mxgrp) {
    return ints_per_restraint * mxrst + 5 * mxwt + 2 * mxgrp;
}

// For 10 restraints, 2 weight cards and no averaging room this gives 250 + 4 = 254, matching a
// real_end of 255 in field_starts.
std::int32_t real_table_length(std::int32_t mxrst, std::int32_t mxwt, std::int32_t tav_room) {
    return reals_per_restraint * mxrst + tav_reals_per_restraint * mxrst * tav_room + 2 * mxwt;
}

Field_starts field_starts(std::int32_t mxrst, std::int32_t mxwt, std::int32_t mxgrp,
                          std::int32_t tav_room) {
    Field_starts s;
    std::int32_t next = 1;
    // Hands out consecutive blocks: with mxrst = 10 the first schedule starts at 1, the second at
    // 21. The order of the calls is the layout, and table_views insists that rst_atoms and
    // r1_sched come first.
    const auto take = [&next](std::int32_t& start, std::int32_t length) {
        start = next;
        next += length;
    };
    take(s.rst_atoms, atom_entries * mxrst);
    take(s.rst_kind, mxrst);
    take(s.rst_steps, 3 * mxrst);
    take(s.grp_ranges, 2 * mxgrp);
    take(s.short_flag, mxrst);
    take(s.ifntyp, mxrst);
    take(s.ir6, mxrst);
    take(s.ialtd, mxrst);
    take(s.wt_steps, 3 * mxwt);
    take(s.wt_type, mxwt);
    take(s.rst_aux, 2 * mxrst);
    take(s.iconstr, mxrst);
    take(s.fxyz, 5 * mxrst);
    take(s.outxyz, mxrst);
    s.int_end = next;

    next = 1;
    for (std::int32_t* f :
         {&s.r1_sched, &s.r2_sched, &s.r3_sched, &s.r4_sched, &s.rk2_sched, &s.rk3_sched})
        take(*f, 2 * mxrst);
    take(s.rstwt, 4 * mxrst);
    take(s.wt_vals, 2 * mxwt);
    // Without averaging room these fields have length zero, so their starts all coincide with that
    // of rjcoef.
    const std::int32_t tav_rows = tav_room > 0 ? mxrst : 0;
    for (int q = 0; q < n_averaged; ++q) {
        take(s.tav[q], 2 * tav_rows);
        take(s.tav0[q], tav_rows);
    }
    take(s.rjcoef, 3 * mxrst);
    take(s.cnst_dir, 3 * mxrst);
    take(s.xyz_last, 3 * mxrst);
    // One past the last entry used, so the required length is real_end - 1.
    s.real_end = next;
    return s;
}

// Indices count from 1, and n = 0 rejects every i.
template <class T> void Rows<T>::check(std::int64_t i, std::int64_t n) {
    if (i < 1 || i > n)
        aass("row and entry within the restraint table field", __FILE__, __LINE__);
}

// The member is defined in this source file, so each element type used elsewhere must be
// instantiated here to link.
template class Rows<double>;
template class Rows<std::int32_t>;

Restraint_tables table_views(std::span<double> real_table, std::span<std::int32_t> int_table,
                             const Nmcloci_rec& c) {
    const Field_starts& s = c.starts;
    // Tested before any pointer is formed from the starts.
    if (s.int_end - 1 > static_cast<std::int64_t>(int_table.size()) ||
        s.real_end - 1 > static_cast<std::int64_t>(real_table.size()) || s.rst_atoms != 1 ||
        s.r1_sched != 1)
        aass("restraint fields within their tables", __FILE__, __LINE__);
    std::int32_t* ib = int_table.data();
    double* rb = real_table.data();
    const std::int32_t r = c.mxrst;
    const std::int32_t w = c.mxwt;
    Restraint_tables t;
    t.rst_atoms = {ib + s.rst_atoms - 1, atom_entries, r};
    t.rst_kind = {ib + s.rst_kind - 1, 1, r};
    t.rst_steps = {ib + s.rst_steps - 1, 3, r};
    t.grp_ranges = {ib + s.grp_ranges - 1, 2, c.mxgrp};
    t.short_flag = {ib + s.short_flag - 1, 1, r};
    t.ifntyp = {ib + s.ifntyp - 1, 1, r};
    t.ir6 = {ib + s.ir6 - 1, 1, r};
    t.ialtd = {ib + s.ialtd - 1, 1, r};
    t.wt_steps = {ib + s.wt_steps - 1, 3, w};
    t.wt_type = {ib + s.wt_type - 1, 1, w};
    t.rst_aux = {ib + s.rst_aux - 1, 2, r};
    t.iconstr = {ib + s.iconstr - 1, 1, r};
    t.fxyz = {ib + s.fxyz - 1, 5, r};
    t.outxyz = {ib + s.outxyz - 1, 1, r};
    t.r1_sched = {rb + s.r1_sched - 1, 2, r};
    t.r2_sched = {rb + s.r2_sched - 1, 2, r};
    t.r3_sched = {rb + s.r3_sched - 1, 2, r};
    t.r4_sched = {rb + s.r4_sched - 1, 2, r};
    t.rk2_sched = {rb + s.rk2_sched - 1, 2, r};
    t.rk3_sched = {rb + s.rk3_sched - 1, 2, r};
    t.rstwt = {rb + s.rstwt - 1, 4, r};
    t.wt_vals = {rb + s.wt_vals - 1, 2, w};
    // Must follow the same rule as field_starts; rows claimed without averaging room would overlap
    // rjcoef and the fields after it.
    const std::int32_t tav_rows = c.tav_room > 0 ? r : 0;
    for (int q = 0; q < n_averaged; ++q)
        t.tav[q] = {{rb + s.tav[q] - 1, 2, tav_rows}, {rb + s.tav0[q] - 1, 1, tav_rows}};
    t.rjcoef = {rb + s.rjcoef - 1, 3, r};
    t.cnst_dir = {rb + s.cnst_dir - 1, 3, r};
    t.xyz_last = {rb + s.xyz_last - 1, 3, r};
    return t;
}

} // namespace kestro::nmr
