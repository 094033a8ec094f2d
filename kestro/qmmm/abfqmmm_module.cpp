/*
 * Resets the run switches and step counters of the shared record, and rebuilds the core, quantum
 * and buffer atom lists from the per-atom ids, which must already cover natom atoms or the run
 * stops.
 */
#include "kestro/qmmm/abfqmmm_module.h"

#include "kestro/qmmm/abfqmmm_internal.h"

namespace kestro::abfqmmm_module {

void abfqmmm_init_param() {
    auto& p = abfqmmm_param;
    p.abfqmmm = 0;
    p.system = 1;
    p.qmstep = 1;
    p.nstlim = 1;
}

void abfqmmm_region_lists() {
    auto& p = abfqmmm_param;
    if (p.id.size() < p.natom)
        detail::stop("ERROR: adaptive QM/MM region ids are not set for every atom");
    p.ncore = detail::fill_list(p.core_list, [](std::int32_t i) { return i == 1; });
    p.nqm = detail::fill_list(p.qm_list, [](std::int32_t i) { return i == 1 || i == 3; });
    p.nbuffer = detail::fill_list(p.buffer_list, [](std::int32_t i) { return i == 5; });
}

} // namespace kestro::abfqmmm_module
