// Set-up of the chain thermostats for a run: one record per Cartesian degree of freedom, linked
// to the MD loop's velocity and force arrays. The LES build's set-up of ntt 4 is
// kestro_les/nose_hoover_init_les.cpp.
#include <cmath>
#include <string>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/nose_hoover_region.h"
#include "kestro/methods/method_switches.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/sampling/pimd.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace nh = nose_hoover_module;

constexpr double boltzmann = 0.0019872158728366637; // kcal/(mol K)
constexpr double internal_per_ps = 20.455;
constexpr double hbar = 0.310480097797136; // kcal/mol times internal time

// Set-ups of the beads of other processes, made only so that the Gaussian stream stays where a
// run over every bead would leave it.
void discard_records(std::int64_t count, double kt) {
    nh::Thermostat_type scratch;
    for (std::int64_t k = 0; k < count; ++k)
        nh::thermostat_init(nh::nchain, scratch, 1, 0, kt, nh::tau, false, false, {}, nh::tau_qm,
                            1);
}

} // namespace

void nose_hoover_module::detail::check_set_up_arrays(const char* routine,
                                                     std::span<const double> mass,
                                                     std::span<const double> v,
                                                     std::span<const double> f) {
    const std::int32_t natom = memory_module::memory.natom;
    const auto n3 = 3 * static_cast<std::size_t>(natom > 0 ? natom : 0);
    if (natom < 0 || mass.size() < static_cast<std::size_t>(natom) || v.size() < n3 ||
        f.size() < n3) {
        units::write(6, "(a,a,a,i0,a,i0,a,i0,a)",
                     {" ", routine, ": natom = ", natom, " does not fit arrays of ",
                      static_cast<long long>(mass.size()), " masses and ",
                      static_cast<long long>(v.size()), " velocities"});
        mexit(6, 1);
    }
}

void nose_hoover_init(std::span<const double> mass, std::span<double> v,
                      std::span<const double> f) {
    nh::detail::check_set_up_arrays("nose_hoover_init", mass, v, f);
    const std::int32_t natom = memory_module::memory.natom;
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    const auto& mdr = run_options::mdr;
    const std::int32_t ipimd = pimd_vars::ipimd;
    if (ipimd < 1 && !(mdr.gamma_ln > 0 && std::isfinite(mdr.gamma_ln))) {
        units::write_list(6, {"gamma_ln must be > 0 for ntt = 4 to 8"});
        mexit(6, 1);
    }

    // A second run in the process writes on to the file the first one opened.
    if (!units::is_open(nh::file_nhc))
        vxopen(nh::file_nhc, "NHC.dat", "U", "F", "W");
    const double kt = boltzmann * mdr.temp0;
    nh::nose_hoover_module_init();

    nh::nthermo = 3 * natom;
    nh::thermo.assign(n3, nh::Thermostat_type{});

    const bool normal_mode = ipimd == pimd_vars::cmd || ipimd == pimd_vars::nmpimd;
    // A restart holds Cartesian velocities; the chains move mode velocities.
    if (normal_mode && run_options::mdi.irest == 1) {
        full_pimd_vars::gather(v.data());
        trans_vel_from_cart_to_nmode(v.data());
    }

    if (ipimd < 1) {
        nh::tau = internal_per_ps * (1.0 / mdr.gamma_ln);
        if (nh::detail::adaptive_qmmm_on()) {
            auto& param = abfqmmm_module::abfqmmm_param;
            if (param.gamma_ln_qm == 0.0)
                param.gamma_ln_qm = mdr.gamma_ln;
            nh::tau_qm = internal_per_ps * (1.0 / param.gamma_ln_qm);
        }
    } else if (normal_mode) {
        const std::int32_t bead = full_pimd_vars::mybeadid;
        if (bead < 1 || static_cast<std::size_t>(bead) > cmd_vars::omega_nmode.size()) {
            units::write(6, "(a,i0)",
                         {" nose_hoover_init: no normal-mode frequency for bead ", bead});
            mexit(6, 1);
        }
        nh::tau = 1.0 / cmd_vars::omega_nmode[static_cast<std::size_t>(bead) - 1];
    } else {
        nh::tau = hbar * (1.0 / kt) / std::sqrt(static_cast<double>(pimd_vars::nbead));
    }

    if (ipimd > 0)
        discard_records(std::int64_t{full_pimd_vars::mybeadid - 1} * n3, kt);

    const std::int32_t ntt = run_options::mdi.ntt;
    const bool langevin = ntt == 3 || ntt == 5 || ntt == 6 || ntt == 8;
    const bool adaptive = ntt == 6 || ntt == 7 || ntt == 8;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const auto atom = static_cast<std::size_t>(i - 1);
        for (std::size_t j = 0; j < 3; ++j) {
            nh::Thermostat_type& t = nh::thermo[3 * atom + j];
            nh::thermostat_init(nh::nchain, t, 1, 0, kt, nh::tau, langevin, adaptive, {},
                                nh::tau_qm, i);
            nh::thermostat_link(t, mass[atom], v[3 * atom + j], f[3 * atom + j]);
        }
    }

    if (ipimd > 0)
        discard_records(std::int64_t{pimd_vars::nbead - full_pimd_vars::mybeadid} * n3, kt);
}

} // namespace kestro
