// The effective Born radii over the global records: a routine the LES build replaces whole
// (kestro_les/gb_radii.cpp). The kernel is in gb_kernels.cpp.
#include "kestro/terms/gb_driver.h"

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/terms/gb_setup.h"

namespace kestro::genborn {

namespace mm = memory_module;
using run_options::mdi;

void egb_calc_radii(std::int32_t igb, std::int32_t natom, const double* x, const double* screen,
                    double* reff, double* onereff, const double* radii) {
    const Gb_options opt = run_gb_options(igb);
    const Gb_system sys = run_gb_system(natom, x, screen, radii, mm::charge.data());
    if (mdi.rbornstat == 1) {
        const Rborn_stats stats{mm::rborn_ave.data(), mm::rborn_fluct.data(), mm::rborn_max.data(),
                                mm::rborn_min.data()};
        egb_calc_radii(opt, sys, reff, onereff, gb_arrays.scratch, &stats);
    } else {
        egb_calc_radii(opt, sys, reff, onereff, gb_arrays.scratch);
    }
}

} // namespace kestro::genborn
