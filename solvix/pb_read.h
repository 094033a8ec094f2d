// The reader of the "pb" option group: defaults, the dynamics adjustment, the group itself, the
// checks of the combinations, the derived grid settings and the PB units. Called by the run-option
// readers when ipb is on or igb is 10, once per system set-up.
#pragma once

#include <cstdint>

#include "kestro/core/option_group.h"

namespace kestro::poisson_boltzmann {

// Keys held only while the group is read; their effects stay in derived values.
struct Pb_reading_keys {
    double space = 0.5;       // finest grid spacing, A
    std::int32_t scalec = 0;  // 1 sets scalerf
    std::int32_t phiout = 0;  // 1 asks for the potential map
    std::int32_t npbverb = 0; // > 0 switches verbose output on
};

// The group's 103 keys bound to the PB option variables (and to `k`), in the group's order.
option_group::Group pb_group(Pb_reading_keys& k);

// Restores every PB option to its default and works out the run's PB settings from mdi (imin,
// maxcyc, igb, ipb, inp) and, when file_io_dat::mdin_pb is set, the group on unit 5. Remarks go
// to unit 6; a refused setting ends the run through mexit(6, 1).
void pb_read();

} // namespace kestro::poisson_boltzmann
