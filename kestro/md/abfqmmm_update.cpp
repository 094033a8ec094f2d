/*
 * Refreshes the adaptive regions from the current positions: it keeps the coordinates as they came
 * in, wraps the caller's array in periodic runs and relabels from that array, so the copy and the
 * wrapped positions may differ.
 */
#include "kestro/md/abfqmmm_update.h"

#include <algorithm>
#include <string>

#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::abfqmmm_module {

void abfqmmm_update_qmatoms(std::span<double> x) {
    auto& p = abfqmmm_param;
    const auto n3 = 3 * static_cast<std::size_t>(p.natom > 0 ? p.natom : 0);
    if (p.natom < 1 || x.size() < n3) {
        units::write_line(6, "ERROR: abfqmmm_update_qmatoms: the coordinates do not cover the " +
                                 std::to_string(p.natom) + " atoms");
        mexit(6, 1);
    }
    // A buffer that is already large enough is reused, so it can be longer than 3 natom and n3,
    // not its size, bounds the copy.
    if (static_cast<std::size_t>(p.coord.size()) < n3) {
        p.coord.release();
        if (!p.coord.allocate(static_cast<std::int64_t>(n3)))
            aass("ier==0", __FILE__, __LINE__);
    }
    std::copy_n(x.data(), n3, p.coord.data());
    if (run_options::boxi.ntb > 0) {
        ewald::Vec3 centre{};
        ewald::iwrap2(p.nqm, {p.qm_list.data(), static_cast<std::size_t>(p.qm_list.size())}, x,
                      centre);
    }
    abfqmmm_label_regions(x);
}

} // namespace kestro::abfqmmm_module
