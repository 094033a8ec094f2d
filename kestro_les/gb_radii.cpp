// The effective Born radii of the LES build: one radius per copy slot (gb_les_kernels.cpp). A
// system without copies (one copy, no multiplied atom) takes the standard kernel.
#include "kestro/terms/gb_driver.h"

#include <algorithm>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/terms/gb_setup.h"
#include "kestro_les/gb_les.h"
#include "kestro_les/gb_les_driver.h"

namespace kestro::genborn {

namespace mm = memory_module;
using run_options::mdi;

void egb_calc_radii(std::int32_t igb, std::int32_t natom, const double* x, const double* screen,
                    double* reff, double* onereff, const double* radii) {
    const Gb_options opt = run_gb_options(igb);
    const Gb_system sys = run_gb_system(natom, x, screen, radii, mm::charge.data());
    const Rborn_stats stats{mm::rborn_ave.data(), mm::rborn_fluct.data(), mm::rborn_max.data(),
                            mm::rborn_min.data()};
    const Rborn_stats* st = mdi.rbornstat == 1 ? &stats : nullptr;
    if (genbornles::without_copies(natom)) {
        egb_calc_radii(opt, sys, reff, onereff, gb_arrays.scratch, st);
        return;
    }
    auto& a = genbornles::les_gb;
    const genbornles::Les_gb_input les = genbornles::run_les_input(natom);
    genbornles::les_calc_radii(opt, sys, les, a, st);
    // The per-atom arrays hold each atom's own radius: its copy's slot, or slot 1.
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::int32_t c = les.cnum[i];
        const std::size_t k = static_cast<std::size_t>(i) * les.ncopy + (c != 0 ? c - 1 : 0);
        reff[i] = a.reff[k];
        onereff[i] = a.onereff[k];
    }
}

} // namespace kestro::genborn
