#include "kestro/pgm/pol_gauss_induced.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/pgm/pgm_report.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_sections.h"
#include "lib/units.h"

namespace kestro::pol_gauss_induced {

std::int32_t pgm_induced_readparm(int unit, std::int32_t natom) {
    const auto n = static_cast<std::size_t>(std::max(natom, 0));
    polarizability.assign(n, 0.0);
    is_polarizable.assign(n, 0);
    pol_gauss_sections::pgm_read_real_list_data("POL_GAUSS_POLARIZABILITY_", unit, 1, natom,
                                                polarizability);
    if (pgm_ctrl_int.pol_gauss_verbose == 3)
        pgm_report::write_table(pgm_report::tables(), "Finding polarizability",
                                std::span<const double>(polarizability), "(5E16.8)");
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(polarizability[i])) {
            units::write_line(pgm_report::out, " POL_GAUSS_POLARIZABILITY_LIST: atom " +
                                                   std::to_string(i + 1) +
                                                   ": the value is not a finite number");
            return 0;
        }
        is_polarizable[i] = polarizability[i] > 1.0e-6 ? 1 : 0;
    }
    return 1;
}

} // namespace kestro::pol_gauss_induced
