/*
 * Advances a system by Beeman steps and reports on it. am_runmd gathers the caller's arrays in a
 * Loop, whose beeman_step moves the positions, evaluates the forces there, completes the
 * velocities and then applies the temperature and pressure couplings. The present and previous
 * accelerations live in module arrays outside the Loop and must be filled before the first step,
 * either already or by start_accelerations. Each step's energy record enters running sums, from
 * which both the windowed and the overall averages are formed.
 */
#include "kestro/md/amoeba_runmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/md/force.h"
#include "kestro/md/progress.h"
#include "kestro/md/step_guard.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/energy_report.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/sampling/pimd.h"
#include "lib/run_signals.h"
#include "lib/units.h"

namespace kestro::amoeba_runmd {

namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6, info = 7, crd_unit = 12, vel_unit = 13;
constexpr double boltzmann = 0.0019872065;  // kcal/(mol K)
constexpr double pressure_factor = 68569.5; // kcal/(mol A^3) to bar, times 1/3 below
constexpr double density_factor = 0.602204; // amu/A^3 to g/cm^3

// Element k of the record, counting from 0.
double& at(state::State_rec& e, int k) {
    // Slots as this code uses them: 0 total energy, 1 kinetic energy, 11 volume, 15 pressure, 24
    // the potential energy that joins the kinetic in the total, 57 density. Slot 3 is set only for
    // the path-integral report.
    return e(k + 1);
}

// The zero test must come first, since a remainder by 0 is undefined; an interval of 0 thus means
// never.
bool every(std::int32_t nstep, std::int32_t interval) {
    return interval != 0 && nstep % interval == 0;
}

// A mass of 18015 amu in 30000 A^3 gives 18015 / 18066.12 = 0.997 g/cm^3. Without a cell volume
// the result is 0, which avoids the division.
double density(double volume) {
    return volume > 0.0 ? mdr.tmass / (density_factor * volume) : 0.0;
}

// sum and squares grow over the whole run and are not reset; the _last pair keeps their values at
// the previous running average, so a window comes from a subtraction and the overall averages stay
// intact.
struct Sums {
    state::State_rec sum, squares, sum_last, squares_last;
};

// The step's record, the force routine's virial and what the loop works on.
struct Loop {
    // The pointers and spans refer to the caller's arrays and own nothing, so steps change the
    // caller's x, v and f directly.
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
    double* xx;
    std::span<const double> winv, mass;
    std::span<double> x, v, f;
    std::int32_t natom;
    // Kelvin per kcal/mol of kinetic energy, 2 / (k (3N - 3)), with three degrees of freedom taken
    // off for the centre of mass. For 1000 atoms it is 0.3358, so 893.35 kcal/mol reads as 300 K.
    double onefac;
    state::State_rec ener;
    std::array<double, 4> vir{};
    bool qsetup;

    void force(std::int32_t nstep) {
        bool update = false;
        step_guard::check_state("dynamics", nstep, 0.0, 0.0, x, {});
        force_routine(xx, ix, ih, ipairs, x.data(), f.data(), ener, vir.data(), mm::screen.data(),
                      mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, update, nstep);
        step_guard::check_evaluation("dynamics", nstep, ener.pot, f);
    }

    // The forces must be those of the moved positions, and velocities() needs them before it
    // shifts the accelerations. The record describes the state before the couplings act: the
    // kinetic energy, temperature and pressure are taken from unscaled velocities.
    void beeman_step(std::int32_t nstep) {
        const double dt = mdr.dt;
        step::positions(dt, x, v, acceleration, old_acceleration, old_crd);
        force(nstep);
        step::velocities(dt, f, winv, v, acceleration, old_acceleration);
        const double kinetic = step::kinetic_energy(mass, v);
        at(ener, 1) = kinetic;
        // With path integrals the ring's springs hold energy too: the total is what the
        // dynamics keeps without a thermostat.
        at(ener, 0) = kinetic + at(ener, 24);
        if (pimd_vars::ipimd > 0)
            at(ener, 0) += pimd_vars::epot_spring;
        const double temperature = kinetic * onefac;
        if (mdi.ntt > 0) {
            const double lambda = step::berendsen_factor(dt, mdr.tautp, mdr.temp0, temperature);
            for (double& u : v)
                u *= lambda;
        }
        // Read before the cell is scaled, so the recorded volume, pressure and density belong to
        // the cell in which the forces were evaluated.
        const double volume = ewald::unitcell.volume;
        at(ener, 15) = step::pressure(kinetic, vir[3], volume);
        at(ener, 11) = volume;
        at(ener, 57) = density(volume);
        if (mdi.ntp > 0) {
            am_runmd_scale_cell(natom, at(ener, 15), dt, mdr.pres0, mdr.taup, x.data());
            nblist::fill_tranvec();
        }
    }

    void write_restart() const {
        am_runmd_write_restrt(natom, mdr.t, fio::title.view(), fio::restrt.trimmed(), x, v,
                              fio::owrite.view()[0]);
    }

    // Changes only the velocities; the step's record, already in the sums by then, still contains
    // the removed motion.
    void remove_com() {
        const double speed = step::remove_com(mass, mdr.tmass, v);
        // The temperature of the removed motion, in kelvin as the step's temperature.
        const double temperature = onefac * 0.5 * mdr.tmass * speed * speed / force_to_acceleration;
        units::write(out, "(a,f15.6,f9.2,a)",
                     {"check COM velocity, temp: ", speed, temperature, "(Removed)"});
    }

    // In a periodic run the three box lengths follow the positions in the same frame, so a binary
    // frame may be closed only after both.
    void coordinate_frame() const {
        corpac(x, 1, 3 * natom, crd_unit, fio::ioutfm <= 0);
        if (boxi.ntb > 0)
            corpac(boxr.box, 1, 3, crd_unit, fio::ioutfm <= 0);
        if (fio::ioutfm > 0)
            bintraj::end_binary_frame(crd_unit);
    }

    // The unit change is made on a copy because the integrator goes on with v in A/ps.
    void velocity_frame() const {
        std::vector<double> internal(v.begin(), v.end());
        for (double& u : internal)
            u *= 1.0 / velocity_factor;
        corpac(internal, 1, 3 * natom, vel_unit, fio::ioutfm <= 0);
        if (fio::ioutfm > 0)
            bintraj::end_binary_frame(vel_unit);
    }
};

// The path-integral block: the kinetic energy by the centroid-virial estimator and the energy
// it gives; the temperature that of one bead's degrees of freedom.
void path_integral_report(std::int32_t nstep, const Loop& loop) {
    // A copy, so the estimator's values do not replace the total and kinetic energy in the loop's
    // own record.
    state::State_rec e = loop.ener;
    at(e, 3) = pimd_vars::equal_part + pimd_vars::epot_deriv;
    at(e, 0) = at(e, 3) + at(e, 24);
    // onefac has the degrees of freedom in its denominator, so multiplying by nbead divides them
    // by the number of beads.
    const std::array<double, 1> factor{loop.onefac * pimd_vars::nbead};
    pimd_report(nstep, mdr.t, pimd_report_unit, e, factor);
}

void print_averages(std::int32_t nstep, std::int32_t n, double onefac, const state::State_rec& mean,
                    const state::State_rec& fluctuation) {
    const std::array<double, 1> factor{onefac};
    step_guard::check_averages("dynamics", nstep, n, mean, fluctuation);
    units::write(out, "(/5x,a,i7,a,/)", {" A V E R A G E S   O V E R ", n, " S T E P S"});
    prntmd(nstep, mdr.t, mean, factor, 0, false);
    units::write(out, "(/5x,a,/)", {" R M S  F L U C T U A T I O N S"});
    prntmd(nstep, mdr.t, fluctuation, factor, 0, false);
}

// Divides by ntave without counting steps, so it has to be called exactly every ntave steps: with
// ntave 50, the call at step 100 covers steps 51 to 100.
void running_averages(std::int32_t nstep, std::int32_t ntave, double onefac, Sums& s) {
    const state::State_rec delta = s.sum - s.sum_last, delta2 = s.squares - s.squares_last;
    s.sum_last = s.sum;
    s.squares_last = s.squares;
    state::State_rec mean, fluctuation;
    step::mean_and_fluctuation(delta, delta2, ntave, mean, fluctuation);
    print_averages(nstep, ntave, onefac, mean, fluctuation);
}

} // namespace

namespace step {

// x must be advanced before v[k], because it needs the velocity at the start of the step. When a
// equals a_old, b is 4 a and the update becomes dt v + dt^2/2 a with a half kick of dt/2 a, as in
// velocity Verlet.
void positions(double dt, std::span<double> x, std::span<double> v, std::span<const double> a,
               std::span<const double> a_old, std::span<double> x_old) {
    const double h = dt / 8.0, dt2 = dt * dt / 8.0;
    const std::size_t n = x.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double b = 5.0 * a[k] - a_old[k];
        x_old[k] = x[k];
        x[k] += dt * v[k] + dt2 * b;
        v[k] += h * b;
    }
}

// Completes the kick begun in positions(). Over both calls v gains dt/8 (3 a(t + dt) + 6 a(t) -
// a(t - dt)), whose weights add up to 8. a must be saved in a_old before it is overwritten, or
// a(t) is lost.
void velocities(double dt, std::span<const double> f, std::span<const double> winv,
                std::span<double> v, std::span<double> a, std::span<double> a_old) {
    const double h = dt / 8.0;
    const std::size_t natom = winv.size();
    for (std::size_t i = 0; i < natom; ++i) {
        const double scale = force_to_acceleration * winv[i];
        for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
            a_old[k] = a[k];
            a[k] = scale * f[k];
            v[k] += h * (3.0 * a[k] + a_old[k]);
        }
    }
}

// No earlier step exists at a fresh start, so both arrays get the same value and the first call of
// positions() sees b = 4 a.
void start_accelerations(std::span<const double> f, std::span<const double> winv,
                         std::span<double> a, std::span<double> a_old) {
    for (std::size_t i = 0; i < winv.size(); ++i)
        for (std::size_t k = 3 * i; k < 3 * i + 3; ++k)
            a[k] = a_old[k] = force_to_acceleration * winv[i] * f[k];
}

// A mass of 12 amu at 10 A/ps gives 0.5 * 1200 / 418.4 = 1.434 kcal/mol.
double kinetic_energy(std::span<const double> mass, std::span<const double> v) {
    double sum = 0;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        const double* u = &v[3 * i];
        sum += mass[i] * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    }
    return 0.5 / force_to_acceleration * sum;
}

// With dt 0.001, tautp 1, temp0 300 and a temperature of 280 the factor is sqrt(1 + 0.001 *
// 0.0714) = 1.0000357, a slight heating. With dt equal to tautp the target is reached in one step.
double berendsen_factor(double dt, double tautp, double temp0, double temperature) {
    if (temperature <= 0.0)
        return 1.0;
    return std::sqrt(1.0 + dt / tautp * (temp0 / temperature - 1.0));
}

double pressure(double kinetic, double virial_trace, double volume) {
    // Written as a negation so that a NaN volume also returns 0.
    if (!(volume > 0.0))
        return 0.0;
    return (2.0 * kinetic - virial_trace) * (pressure_factor / volume) / 3.0;
}

// total_mass has to be the sum of mass, otherwise some drift remains. Two equal masses moving at 3
// and 1 along x leave with 1 and -1, and 2 is returned.
double remove_com(std::span<const double> mass, double total_mass, std::span<double> v) {
    std::array<double, 3> p{};
    for (std::size_t i = 0; i < mass.size(); ++i)
        for (int k = 0; k < 3; ++k)
            p[k] += mass[i] * v[3 * i + k];
    for (double& c : p)
        c /= total_mass;
    for (std::size_t i = 0; i < mass.size(); ++i)
        for (int k = 0; k < 3; ++k)
            v[3 * i + k] -= p[k];
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// The variance is the mean square less the squared mean, divided by n rather than n - 1; n must
// not be 0. Values 1 and 3 give sum 4 and squares 10, hence mean 2, variance 5 - 4 = 1 and
// fluctuation 1.
void mean_and_fluctuation(const state::State_rec& sum, const state::State_rec& squares,
                          std::int32_t n, state::State_rec& mean, state::State_rec& fluctuation) {
    mean = state::div_state_by_int(sum, n);
    state::State_rec variance = state::div_state_by_int(squares, n) - mean * mean;
    state::zero_neg_values_state(variance);
    fluctuation = state::sqrt_state(variance);
}

} // namespace step

void am_runmd(std::int32_t* ix, Word4* ih, std::int32_t* ipairs, const double* winv,
              const double* amass, double* xx, double* x, double* v, double* f,
              std::int32_t& qsetup) {
    const std::int32_t natom = mm::memory.natom;
    // A single atom would make 3N - 3 zero and the temperature factor a division by zero.
    if (natom < 2)
        fatal_line(" am_runmd: the Beeman integrator needs at least 2 atoms, the system has " +
                   std::to_string(natom));
    const auto n = static_cast<std::size_t>(natom);
    ensure_arrays(natom);
    Loop loop{ix,
              ih,
              ipairs,
              xx,
              {winv, n},
              {amass, n},
              {x, 3 * n},
              {v, 3 * n},
              {f, 3 * n},
              natom,
              2.0 / (boltzmann * (3.0 * natom - 3.0)),
              {},
              {},
              qsetup != 0};
    Sums sums;
    at(loop.ener, 11) = ewald::unitcell.volume;
    at(loop.ener, 57) = density(ewald::unitcell.volume);
    // With ntpr equal to nstlim the run still reports its first and last steps.
    if (fio::ntpr < 1)
        fio::ntpr = mdi.nstlim;
    vxopen(info, fio::mdinfo.trimmed(), "U", "F", "W");
    // Accelerations already in place make the starting evaluation unnecessary. The flag is also
    // set when this function ends, so a second call takes up the arrays left by the first and
    // relies on positions that have not changed in between.
    if (!accelerations_read) {
        loop.force(0);
        step::start_accelerations(loop.f, loop.winv, acceleration, old_acceleration);
    }
    const std::array<double, 1> onefac{loop.onefac};
    const std::int32_t nstlim = mdi.nstlim;
    std::int32_t steps_done = 0;
    progress::dynamics_start(0, nstlim, mdr.dt, mdr.t);
    for (std::int32_t nstep = 1; nstep <= nstlim; ++nstep) {
        loop.beeman_step(nstep);
        step_guard::check_state("dynamics", nstep, at(loop.ener, 0), at(loop.ener, 1), loop.x,
                                loop.v,
                                {at(loop.ener, 1) * loop.onefac, step_guard::light_speed_a_per_ps});
        sums.sum = sums.sum + loop.ener;
        sums.squares = sums.squares + loop.ener * loop.ener;
        // Time advances before any output, so reports, frames and restarts carry the time of the
        // positions just reached.
        mdr.t += mdr.dt;
        if (fio::ntpr > 0 && (every(nstep, fio::ntpr) || nstep == 1 || nstep == nstlim)) {
            // Going back to the start makes each report overwrite the one before it instead of
            // lengthening the file.
            units::rewind(info);
            prntmd(nstep, mdr.t, loop.ener, onefac, info, false);
            progress::write_rate_line(info, nstep);
            vxflsh(info);
            if (pimd_vars::ipimd > 0 && units::is_open(pimd_report_unit))
                path_integral_report(nstep, loop);
        }
        // Comes before the frames and the restart, so the velocities they hold are already free of
        // the drift.
        if (mdi.nscm > 0 && every(nstep, mdi.nscm))
            loop.remove_com();
        if (fio::ntwx > 0 && every(nstep, fio::ntwx))
            loop.coordinate_frame();
        if (fio::ntwv > 0 && every(nstep, fio::ntwv))
            loop.velocity_frame();
        if (fio::ntave > 0 && every(nstep, fio::ntave))
            running_averages(nstep, fio::ntave, loop.onefac, sums);
        // Last in the step, after the frames and the log block have reached the disk: a run
        // killed at any moment loses none that a resume from this restart will not write again.
        if (every(nstep, fio::ntwr)) {
            sync_dump_files();
            loop.write_restart();
        }
        // Set ahead of the stop test, so a run cut short is averaged over the steps it really
        // completed.
        steps_done = nstep;
        progress::dynamics_step(nstep, fio::ntpr > 0 && every(nstep, fio::ntpr));
        // A stop signal ends the run after a whole step; the restart below is its last one.
        if (run_signals::pending() != 0)
            break;
    }
    // With nstlim 0 there is nothing to average and the division by steps_done must be skipped.
    if (steps_done > 0) {
        state::State_rec mean, fluctuation;
        step::mean_and_fluctuation(sums.sum, sums.squares, steps_done, mean, fluctuation);
        print_averages(steps_done, steps_done, loop.onefac, mean, fluctuation);
        progress::write_log_summary(out);
    }
    // Written whatever ntwr says, even when no step was taken.
    loop.write_restart();
    // The arrays now belong to the positions the run ends on.
    accelerations_read = true;
    // The force routine was given the loop's own flag, so its final value has to be copied back to
    // the caller.
    qsetup = loop.qsetup ? 1 : 0;
}

} // namespace kestro::amoeba_runmd
