/*
 * Chooses between the standard kernels and the LES ones from the run's copy count, path-integral
 * switch and copy numbers, and gathers the input of the LES ones. The copy numbers are passed as a
 * pointer into the global record.
 */
#include "kestro_les/gb_les_driver.h"

#include <algorithm>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"

namespace kestro::genbornles {

bool without_copies(std::int32_t natom) {
    const auto& c = les::lesi.les_cnum;
    // The size test comes before the scan, which would otherwise read past the end of a short
    // array.
    return memory_module::memory.ncopy <= 1 && pimd_vars::ipimd == 0 &&
           static_cast<std::int32_t>(c.size()) >= natom &&
           std::all_of(c.begin(), c.begin() + natom, [](std::int32_t v) { return v == 0; });
}

Les_gb_input run_les_input(std::int32_t natom) {
    Les_gb_input in;
    in.ncopy = std::max(memory_module::memory.ncopy, 1);
    const auto& c = les::lesi.les_cnum;
    if (in.ncopy < 1 || les_gb.ncopy != in.ncopy || les_gb.natom < natom ||
        static_cast<std::int32_t>(c.size()) < natom)
        fatal_line(" GB: the LES generalized Born arrays are not laid out for this system");
    in.cnum = c.data();
    const auto& r = run_options::mdr;
    in.rdt = r.rdt;
    in.gbalpha = r.gbalpha;
    in.gbbeta = r.gbbeta;
    in.gbgamma = r.gbgamma;
    return in;
}

} // namespace kestro::genbornles
