// Work arrays for the NOESY term and its reader: the save areas and work views laid out one
// after another, as the layout reserves them when nmropt >= 2.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"

namespace restraint_test {

// Work arrays with the NOESY views one after another, as the layout reserves them.
struct Work_arrays {
    std::vector<double> xx;
    std::vector<std::int32_t> ix;
    explicit Work_arrays(int natom, int mxsub = 2) {
        auto& m = kestro::memory_module::memory;
        m.natom = natom;
        m.mxsub = mxsub;
        std::size_t off = 1;
        const auto take = [&](std::int32_t& o, std::size_t n) {
            o = static_cast<std::int32_t>(off);
            off += n;
        };
        take(m.nmr_xmet_off, static_cast<std::size_t>(mxsub) * kestro::restraints::noesy_real_block);
        take(m.nmr_force_off, 3 * static_cast<std::size_t>(natom) + 50000);
        take(m.nmr_ddep_off, 10000);
        take(m.nmr_dddep_off, 30000);
        take(m.nmr_dorat_off, 30000);
        take(m.nmr_ddrat_off, 30000);
        take(m.nmr_rate_off, 10000);
        take(m.nmr_trp_off, 10000);
        take(m.nmr_dint_off, 50300);
        xx.assign(off, 0.0);
        m.nmr_imet_off = 1;
        ix.assign(static_cast<std::size_t>(mxsub) * kestro::restraints::noesy_int_block, 0);
    }
    // R(k, l) of the last sub-spectrum, groups from 1.
    double rate(int k, int l) const {
        return xx[static_cast<std::size_t>(kestro::memory_module::memory.nmr_rate_off - 1 + (k - 1) + 100 * (l - 1))];
    }
};

} // namespace restraint_test
