// The per-step external-potential terms of the force routine.
#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/qmmm/external_options.h"
#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/units.h"

namespace kestro::external_module {

namespace {

constexpr double ev_per_hartree = 27.21;
constexpr double kcal_per_ev = 23.061;
constexpr double angstrom_per_bohr = 0.529177249;

void tovk_term(const double* x, double* f, double& e) {
    const std::size_t n = 3 * static_cast<std::size_t>(memory_module::memory.natom);
    std::vector<double> crd(x, x + n), frc(n, 0.0);
    outside.tovk_frccalc(crd.data(), frc.data(), &e);
    for (std::size_t k = 0; k < n; ++k)
        f[k] += frc[k];
}

void zarku_term(const double* x, double* f, double& e) {
    const std::size_t n = 3 * static_cast<std::size_t>(memory_module::memory.natom);
    std::vector<double> crd(x, x + n), grad(n, 0.0);
    double energy = 0.0;
    int ierr = 0;
    // The QM job's stop writes its reason to the job's own output; it reaches the run log here
    // and, through the stop below, standard error once.
    std::string reason;
    try {
        Mexit_guard guard;
        outside.energy_gradients(crd, energy, grad, ierr);
    } catch (const Fatal_exit& e) {
        ierr = e.status != 0 ? e.status : 1;
        reason = take_guarded_stop_message();
    }
    if (ierr != 0) {
        units::write_line(6, "");
        units::write_line(6, "ERROR: getting energy and gradient with Zarku in "
                             "getZarkuEnergyGradients at external");
        for (std::size_t at = 0, end; at < reason.size(); at = end + 1) {
            end = std::min(reason.find('\n', at), reason.size());
            if (end > at)
                units::write_line(6, " " + reason.substr(at, end - at));
        }
        mexit(6, 1);
    }
    // Added to the force field's forces, so the forces stay those of the total energy.
    for (std::size_t k = 0; k < n; ++k)
        f[k] -= grad[k] * ev_per_hartree * kcal_per_ev / angstrom_per_bohr;
    e = energy * ev_per_hartree * kcal_per_ev;
}

} // namespace

void gb_external(const double* x, double* f, double& e) {
    if (program == Program::zarku)
        zarku_term(x, f, e);
    else if (program == Program::tovk)
        tovk_term(x, f, e);
}

void pme_external(const double* x, double* f, double& e) {
    if (program == Program::tovk)
        tovk_term(x, f, e);
}

} // namespace kestro::external_module
