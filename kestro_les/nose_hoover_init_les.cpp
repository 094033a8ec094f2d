// Chain thermostats of the LES build (ntt 4): the coupling time of each atom follows its copy
// number, so that every copy of a path integral over the copies is coupled at the frequency of
// its own bead or normal mode and every plain atom at the centroid's.
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace nh = nose_hoover_module;

constexpr double boltzmann = 0.0019872158728366637; // kcal/(mol K)
constexpr double hbar = 0.310480097797136;          // kcal/mol times internal time

} // namespace

void nose_hoover_init_les(std::span<const double> mass, std::span<double> v,
                          std::span<const double> f) {
    nh::detail::check_set_up_arrays("nose_hoover_init_les", mass, v, f);
    const std::int32_t natom = memory_module::memory.natom;
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    const auto& cnum = les::lesi.les_cnum;
    if (cnum.size() < static_cast<std::size_t>(natom))
        fatal_line(" nose_hoover_init_les: the copy numbers do not cover the " +
                   std::to_string(natom) + " atoms");
    const std::int32_t ipimd = pimd_vars::ipimd;
    const bool normal_mode = ipimd == pimd_vars::cmd || ipimd == pimd_vars::nmpimd;
    // Checked before anything is set up: each copy number picks a mode frequency, and every
    // other coupling time divides by the root of the bead count.
    if (normal_mode) {
        for (std::int32_t i = 1; i <= natom; ++i) {
            const std::int32_t k = cnum[static_cast<std::size_t>(i - 1)];
            if (k < 0 || static_cast<std::size_t>(k) > cmd_vars::omega_nmode.size() ||
                cmd_vars::omega_nmode.empty())
                fatal_line(" nose_hoover_init_les: atom " + std::to_string(i) + " has copy " +
                           std::to_string(k) + " but the normal modes hold " +
                           std::to_string(cmd_vars::omega_nmode.size()) + " frequencies");
        }
    } else if (pimd_vars::nbead < 1) {
        fatal_line(" nose_hoover_init_les: nbead = " + std::to_string(pimd_vars::nbead) +
                   " gives the copies no coupling time");
    }

    // A second run in the process writes on to the file the first one opened.
    if (!units::is_open(nh::file_nhc))
        vxopen(nh::file_nhc, "NHC.dat", "U", "F", "W");
    const double kt = boltzmann * run_options::mdr.temp0;
    const double beta = 1.0 / kt;
    nh::nose_hoover_module_init();

    nh::nthermo = 3 * natom;
    nh::thermo.assign(n3, nh::Thermostat_type{});

    // A restart holds copy velocities; the chains move mode velocities.
    if (normal_mode && run_options::mdi.irest == 1)
        trans_vel_from_cart_to_nmode(v.data());

    const double tau_copy = hbar * beta / std::sqrt(static_cast<double>(pimd_vars::nbead));
    for (std::int32_t i = 1; i <= natom; ++i) {
        const auto atom = static_cast<std::size_t>(i - 1);
        const std::int32_t k = cnum[atom];
        if (normal_mode)
            nh::tau = 1.0 / cmd_vars::omega_nmode[static_cast<std::size_t>(k >= 1 ? k : 1) - 1];
        else
            nh::tau = k != 0 ? tau_copy : hbar * beta;
        for (std::size_t j = 0; j < 3; ++j) {
            nh::Thermostat_type& t = nh::thermo[3 * atom + j];
            // The quantum region of an adaptive run, if any, is coupled like the rest.
            nh::thermostat_init(nh::nchain, t, 1, 0, kt, nh::tau, false, false, {}, nh::tau, i);
            nh::thermostat_link(t, mass[atom], v[3 * atom + j], f[3 * atom + j]);
        }
    }
}

} // namespace kestro
