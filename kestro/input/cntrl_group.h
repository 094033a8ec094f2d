// The cntrl option group: every key bound to its home (run-option records, file_io_dat, the
// method modules) or to a value the first option pass reads and then uses itself.
#pragma once

#include <cstdint>

#include "kestro/core/option_group.h"
#include "lib/fixed_text.h"

namespace kestro {

// Keys of cntrl that the pass keeps to itself.
struct Cntrl_locals {
    Word4 watnam, owtnm, hwtnm1, hwtnm2;                // water names; blank keeps the default
    double dele = 0;                                    // read and dropped
    std::int32_t imcdo = -1;                            // read and dropped
    std::int32_t iemap = 0;                             // > 0: density-map restraints
    std::int32_t ifqnt = 0;                             // QM/MM switch
    std::int32_t irism = 0;                             // 3D-RISM switch
    double dtemp = 0, dxm = 0, heat = 0, timlim = 0;    // retired
    Fixed_text<256> scmask1, scmask2, timask1, timask2; // the other engine's options
};

// The pass's own defaults: blank names and masks, the markers of ifqnt and the retired options.
void cntrl_local_defaults(Cntrl_locals& l);

// The group in the declared order of its keys.
option_group::Group cntrl_group(Cntrl_locals& l);

} // namespace kestro
