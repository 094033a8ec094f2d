/*
 * Fills in missing damping inputs and converts each atom's polarizability into the damping factor
 * of the chosen dipole model; the dipole switches are reset first, even when ipol needs no
 * factors.
 */
#include "kestro/input/ewald_pol_info.h"

#include <cmath>

#include "kestro/core/ew_cntrl.h"
#include "lib/mexit.h"

namespace kestro::ewald {

void load_ewald_pol_info(std::int32_t ipol, std::span<const double> pol, std::span<double> factor,
                         std::span<double> damp, std::int32_t natom) {
    if (ewcntrl.polarizable == 0) {
        inddipi.indmeth = 0;
        inddipi.irstdip = 0;
    }
    if (ipol < 2 || ipol > 4)
        return;
    const std::size_t n = natom > 0 ? static_cast<std::size_t>(natom) : 0;
    if (pol.size() < n || factor.size() < n || damp.size() < n)
        aass(" size(pol) >= natom ", __FILE__, __LINE__);

    double& constant = inddipr.damping_default;
    // A positive constant already set wins over the model's own. It is written back into damp, so
    // for ipol 2 an atom with damp 0 and pol 1 ends with damp 0.572 and factor about 1.32.
    if (constant <= 0)
        constant = ipol == 2 ? 0.572 : ipol == 3 ? 2.089 : 1.662;
    for (std::size_t i = 0; i < n; ++i) {
        if (damp[i] <= 1e-6)
            damp[i] = constant;
        switch (ipol) {
        case 2:
            factor[i] = std::sqrt(pol[i] / damp[i]);
            break;
        case 3:
            factor[i] = std::pow(pol[i], 1.0 / 6.0) / std::sqrt(damp[i]);
            break;
        default:
            factor[i] = std::pow(pol[i], 1.0 / 6.0) * std::sqrt(damp[i]);
            break;
        }
    }
}

} // namespace kestro::ewald
