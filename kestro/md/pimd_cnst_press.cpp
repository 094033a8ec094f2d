/*
 * Starts the volume move at rest, gives the nine chain links one common mass and draws their
 * velocities from the Gaussian stream. Link forces are then derived from those velocities, so the
 * draw has to come first.
 */
#include "kestro/md/pimd_cnst_press.h"

#include <cmath>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/sampling/pimd.h"
#include "lib/random.h"

namespace kestro {

void setup_cnst_press_pimd_over(double n, double& ekin_ref, double tau) {
    namespace nh = nose_hoover_module;
    const double kt = pimd_boltzmann * run_options::mdr.temp0;
    ekin_ref = n * kt;
    const double omega = std::sqrt(static_cast<double>(pimd_vars::nbead)) * kt / pimd_hbar;
    nh::c2_lnv = 1.0 + 1.0 / n;
    nh::v_lnv = 0.0;
    nh::f_lnv_p = 0.0;
    nh::mass_lnv = (3.0 * n + 3.0) * kt * tau * tau;
    auto& t = nh::thermo_lnv;
    const double q = kt / (omega * omega);
    for (int k = 1; k <= 9; ++k) {
        t.q(k) = q;
        t.q_inv(k) = 1.0 / q;
        t.x(k) = 0.0;
    }
    t.kt = t.nkt = kt;
    // As q is kt / omega^2, the spread sqrt(kt / q) equals omega.
    for (int k = 1; k <= 9; ++k)
        random::gauss(0.0, std::sqrt(kt / q), t.v(k));
    // Starts at 2 because link 1 has no lower link to drive it.
    for (int k = 2; k <= 9; ++k)
        t.f(k) = (q * t.v(k - 1) * t.v(k - 1) - kt) / q;
}

void full_setup_cnst_press_pimd(double& ekin_ref, double tau) {
    setup_cnst_press_pimd_over(memory_module::memory.natom, ekin_ref, tau);
}

} // namespace kestro
