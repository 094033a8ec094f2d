/*
 * Counts the restraint input, then derives the integer and real table lengths from the capacities
 * just stored, so the capacities must be assigned first.
 */
#include "kestro/restraints/restlx.h"

#include "kestro/core/nmr_records.h"
#include "kestro/restraints/nmrred.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/units.h"

namespace kestro {

void restlx(int in, std::int32_t flag, std::int32_t& count, double dt, int out,
            std::int32_t& ierr) {
    units::rewind(in);
    const nmr::Restal_counts n = nmr::restal(nmr::disang_unit, in, out);
    units::rewind(in);
    auto& c = nmr::nmcloci;
    // One row stays spare, so 10 restraints give 11 rows, or 16 when the weight section is
    // incomplete.
    c.mxrst = n.restraints + 1 + 5 * n.incomplete;
    c.mxwt = n.weight_cards + 1 + 5 * n.incomplete;
    c.mxgrp = count > 0 ? count : n.group_ranges + 1;
    c.tav_room = flag == 0 ? 0 : n.averaging;
    restraints::nmrstf.nmr_int_len = nmr::int_table_length(c.mxrst, c.mxwt, c.mxgrp);
    restraints::nmrstf.nmr_real_len = nmr::real_table_length(c.mxrst, c.mxwt, c.tav_room);
    nmr::nmclocr.dt = dt;
    ierr = n.incomplete;
}

} // namespace kestro
