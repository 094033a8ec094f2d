// Chain records (set-up, linking, switching) and the plain chain of ntt 4.
#include <cmath>
#include <string>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/nose_hoover_region.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::nose_hoover_module {

namespace detail {

// Each inner list becomes one line on unit 6, then mexit is called with status 1. Callers carry on
// without a fallback path, so they rely on it not returning.
void stop(std::initializer_list<std::initializer_list<ffmt::Arg>> lines) {
    for (const auto& line : lines)
        units::write_list(6, line);
    mexit(6, 1);
}

// The count must match exactly: a record with too few linked coordinates would sum too little
// kinetic energy and drive its chain to the wrong temperature.
void check_ready(const Thermostat_type& t) {
    if (t.initialized == 0)
        stop({{"nose_hoover_module:", " thermostat is not initialized. stop."}});
    if (t.num_linked != t.num_system_coords)
        stop({{"nose_hoover_module:", " link to system velocities is incomplete. stop."}});
}

// The bound is one less than max_links, which leaves room for the extra link nchain+1 of the
// adaptive family. The nthermo test protects the first(nthermo) calls that follow.
void check_arguments(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                     std::int32_t nthermo) {
    if (nchain < 0 || nchain > max_links - 1)
        aass("0 <= nchain <= 8", __FILE__, __LINE__);
    if (nthermo < 0 || static_cast<std::size_t>(nthermo) > thermo.size())
        aass("0 <= nthermo <= size(thermo)", __FILE__, __LINE__);
}

// The count comes from natom and not from nthermo, so an energy sum covers all records of the run
// whatever nthermo says.
std::span<const Thermostat_type> run_records(std::span<const Thermostat_type> thermo) {
    const std::size_t count = 3 * static_cast<std::size_t>(memory_module::memory.natom);
    if (count > thermo.size())
        aass("3*natom <= size(thermo)", __FILE__, __LINE__);
    return thermo.first(count);
}

} // namespace detail

namespace {

using detail::check_arguments;
using detail::stop;

// Steps 2 to 4 of the first half on one chain: odd positions, even velocities, odd forces.
void first_half_links(std::int32_t n, Thermostat_type& t, double dt) {
    // For n = 3 this moves x1 and x3, then v2 with friction from v3, then f3 from the new v2. Each
    // stage reads what the one before left, so the loops cannot be merged. f1 is left to the
    // caller, because it depends on the system velocities. With n = 0 nothing happens.
    const double h = 0.5 * dt;
    for (int j = 1; j <= n; j += 2) {
        t.x_old(j) = t.x(j);
        t.x(j) += t.v(j) * dt;
    }
    for (int j = 2; j <= n; j += 2) {
        t.v_old(j) = t.v(j);
        // The last link has no successor to damp it, so it gets the bare kick.
        if (j < n) {
            const double s = std::exp(-h * t.v(j + 1));
            t.v(j) = s * s * t.v(j) + t.f(j) * dt * s;
        } else {
            t.v(j) += t.f(j) * dt;
        }
    }
    for (int j = 3; j <= n; j += 2)
        t.f(j) = (t.q(j - 1) * t.v(j - 1) * t.v(j - 1) - t.kt) * t.q_inv(j);
}

// The second half on one chain: even positions, odd velocities, even forces.
void second_half_links(std::int32_t n, Thermostat_type& t, double dt) {
    // The complement of the first half: for n = 3 it moves x2, then v1 and v3, then f2 from the
    // new v1. The old values are saved after the update here, not before, so for these links old
    // and new are equal when the energy is taken.
    const double h = 0.5 * dt;
    for (int j = 2; j <= n; j += 2) {
        t.x(j) += t.v(j) * dt;
        t.x_old(j) = t.x(j);
    }
    for (int j = 1; j <= n; j += 2) {
        if (j < n) {
            const double s = std::exp(-h * t.v(j + 1));
            t.v(j) = s * s * t.v(j) + s * t.f(j) * dt;
        } else {
            t.v(j) += t.f(j) * dt;
        }
        t.v_old(j) = t.v(j);
    }
    for (int j = 2; j <= n; j += 2)
        t.f(j) = (t.q(j - 1) * t.v(j - 1) * t.v(j - 1) - t.kt) * t.q_inv(j);
}

// Averaging old and new brings the staggered links to one time. Odd positions and even velocities
// are centred between their values around the step, while even positions and odd velocities come
// back unchanged. The first link is weighted with c1, since it alone couples to the whole set of
// coordinates.
double plain_energy(std::int32_t n, const Thermostat_type& t, double c1) {
    double e = 0;
    for (int j = 1; j <= n; ++j) {
        const double vm = 0.5 * (t.v(j) + t.v_old(j));
        const double c = j == 1 ? c1 : t.kt;
        e += 0.5 * t.q(j) * vm * vm + c * 0.5 * (t.x(j) + t.x_old(j));
    }
    return e;
}

} // namespace

void nose_hoover_module_init() {
    // Makes repeated calls harmless, so thermostat_init can trigger it for the first record and
    // the banner appears once.
    if (module_init != 0)
        return;
    module_init = 1;
    if (print_level > 0) {
        units::write_list(6, {});
        units::write_list(6, {"Initializing ", "nose_hoover_module:"});
        units::write_list(6, {});
        units::write_list(6, {"nose_hoover_module:"});
        units::write_list(6, {});
        units::write_list(6, {"   chain length = ", max_links});
    }
}

void thermostat_init(std::int32_t nchain, Thermostat_type& t, std::int32_t num_system_coords,
                     std::int32_t num_constraints, double kt, double tau_, bool langevin,
                     bool adaptive, const Thermostat_start& start, double tau_qm_,
                     std::int32_t atom_index) {
    if (module_init == 0)
        nose_hoover_module_init();
    // The adaptive limit is one lower because link nchain+1 is also filled below.
    if (adaptive && nchain > max_chain_adaptive)
        stop({{"Stop. Number of oscillators too large."},
              {"In adaptive case, nchain must be <= ", max_chain_adaptive}});
    if (!adaptive && nchain > max_chain_plain)
        stop({{"Stop. Number of oscillators too large."}, {"nchain must be <= ", max_chain_plain}});
    // Negative lengths would address link 0 of the adaptive variable.
    if (nchain < 0)
        stop({{"Stop. nchain = " + std::to_string(nchain) + " is negative."}});

    const int n = nchain;
    t.initialized = 1;
    // The list gets its full length here, with empty entries that thermostat_link fills one by
    // one.
    t.system_coords = std::make_shared<std::vector<Systemcoordinate_type>>(
        num_system_coords > 0 ? static_cast<std::size_t>(num_system_coords) : 0);
    t.num_system_coords = num_system_coords;

    const double n_free = static_cast<double>(num_system_coords - num_constraints);
    const bool qmmm = detail::adaptive_qmmm_on();
    auto fill_masses = [&](Link_values& q, Link_values& q_inv, double tau_any) {
        q = Link_values{};
        q_inv = Link_values{};
        for (int j = 1; j <= n; ++j) {
            // The first link carries the free degrees of freedom in its mass. With 3 of them, tau
            // 2 and kT 0.6 it weighs 3 * 4 * 0.6 = 7.2, the later links 2.4. tau, kT and, for a
            // chain that is not empty, the free count must be nonzero, as the inverse is taken.
            q(j) = (j == 1 ? n_free : 1.0) * tau_any * tau_any * kt;
            q_inv(j) = 1.0 / q(j);
        }
        if (adaptive) {
            q(n + 1) = tau_any * tau_any * kt;
            q_inv(n + 1) = 1.0 / q(n + 1);
        }
    };
    fill_masses(t.q, t.q_inv, tau_);
    if (qmmm) {
        t.atom_index = atom_index;
        fill_masses(t.q_qm, t.q_qm_inv, tau_qm_);
    }
    if (langevin) {
        t.friction = 1.0 / tau_;
        if (qmmm)
            t.friction_qm = 1.0 / tau_qm_;
        t.heat = 0;
    }
    t.mv2 = 0;
    t.kt = kt;
    t.nkt = n_free * kt;
    t.x = t.x_old = t.v = t.v_old = t.f = Link_values{};

    // Has to follow the mass set-up and the atom index, since the masses used for the draws below
    // are picked from this record.
    const detail::Region_set m = detail::region_set(t);
    const int drawn = adaptive ? n + 1 : n;
    // The draws are made even if v_init replaces them afterwards, so the random stream advances by
    // the same number of deviates either way.
    for (int j = 1; j <= drawn; ++j) {
        random::gauss(0.0, std::sqrt(kt / m.q(j)), t.v(j));
        t.v_old(j) = t.v(j);
    }
    if (start.x_init)
        t.x.value.fill(*start.x_init);
    if (start.v_init)
        t.v.value.fill(*start.v_init);
    // Uses the velocities after any v_init override. f(1) stays 0 until thermostat_integrate_1 has
    // summed the system's kinetic energy.
    for (int j = 2; j <= n; ++j)
        t.f(j) = (t.v(j - 1) * t.v(j - 1) * m.q(j - 1) - kt) / m.q(j);
    t.langevin = langevin ? 1 : 0;
    t.adaptive = adaptive ? 1 : 0;
    t.active = start.active ? *start.active : 1;
}

// The ratio is relative to the present target, so calls compound: going from 300 to 330 takes 1.1,
// and going back takes 300/330. The cell's chain is scaled on each call, so splitting the records
// over several calls would scale it repeatedly.
void retarget(std::span<Thermostat_type> thermo, double ratio) {
    for (Thermostat_type& t : thermo) {
        t.kt *= ratio;
        t.nkt *= ratio;
    }
    thermo_lnv.kt *= ratio;
    thermo_lnv.nkt *= ratio;
}

// Stores the addresses of v and f, not their values, so the arrays behind them must not move or be
// freed while the record is in use. The capacity test comes before the count goes up, which keeps
// the index inside the list.
void thermostat_link(Thermostat_type& t, double mass, double& v, const double& f) {
    if (t.initialized == 0)
        stop({{"nose_hoover_module:", " thermostat is not initialized. stop."}});
    if (t.num_linked >= t.num_system_coords)
        stop({{"nose_hoover_module:", " thermo%num_system_coords is too small. stop."}});
    ++t.num_linked;
    (*t.system_coords)[static_cast<std::size_t>(t.num_linked - 1)] = {mass, &v, &f};
    t.mv2 += v * v * mass;
}

// Chain velocities are cleared in both directions, so a chain switched on again starts from rest;
// its positions and link forces are kept.
void thermostat_switch(Thermostat_type& t, bool active) {
    t.active = active ? 1 : 0;
    t.v = Link_values{};
    t.v_old = Link_values{};
}

// Must run before thermostat_integrate_2, which uses the f(1) set here to advance v(1). The sum
// reads the linked velocities as they stand at the call. With mv2 = 2.0, nkt = 1.8 and q_inv(1) =
// 0.5, f(1) is 0.1, and a positive value raises the friction.
void thermostat_integrate_1(std::int32_t nchain, std::span<Thermostat_type> thermo,
                            std::int32_t nthermo, double dt, std::int32_t ntp) {
    check_arguments(nchain, thermo, nthermo);
    for (Thermostat_type& t : thermo.first(static_cast<std::size_t>(nthermo))) {
        if (t.active == 0)
            continue;
        detail::check_ready(t);
        first_half_links(nchain, t, dt);
        double mv2 = 0;
        for (const Systemcoordinate_type& c : *t.system_coords)
            mv2 += c.mass * *c.v * *c.v;
        t.f(1) = (mv2 - t.nkt) * t.q_inv(1);
    }
    // The volume variable is a single degree of freedom, so its target is kT and not nkt.
    if (ntp > 0) {
        first_half_links(nchain, thermo_lnv, dt);
        thermo_lnv.f(1) = (mass_lnv * v_lnv * v_lnv - thermo_lnv.kt) * thermo_lnv.q_inv(1);
    }
}

void thermostat_integrate_2(std::int32_t nchain, std::span<Thermostat_type> thermo,
                            std::int32_t nthermo, double dt, std::int32_t ntp) {
    check_arguments(nchain, thermo, nthermo);
    // Inactive records are skipped as in the first half, so both halves advance the same chains as
    // long as no record is switched between them.
    for (Thermostat_type& t : thermo.first(static_cast<std::size_t>(nthermo)))
        if (t.active != 0)
            second_half_links(nchain, t, dt);
    if (ntp > 0)
        second_half_links(nchain, thermo_lnv, dt);
}

double thermostat_hamiltonian(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                              std::int32_t nthermo) {
    check_arguments(nchain, thermo, nthermo);
    double e = 0;
    // Inactive records are summed too, and nthermo is checked but does not limit the sum. The
    // cell's chain joins under the global ntp option, not an argument as in the two integration
    // halves.
    for (const Thermostat_type& t : detail::run_records(thermo))
        e += plain_energy(nchain, t, t.nkt);
    if (run_options::mdi.ntp > 0)
        e += plain_energy(nchain, thermo_lnv, thermo_lnv.kt);
    return e;
}

} // namespace kestro::nose_hoover_module
