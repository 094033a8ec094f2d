// The solver's result wrappers: each refuses a failed solution with HUGE, picks the plain or
// the tail-corrected closure routine, hands over the work arrays and charges its timer.
#include <string>

#include "rism/engine_timers.h"
#include "rism/rism3d.h"
#include "rism/rism3d_closure_thermo.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_c {

namespace {

namespace cc = rism3d_closure_c;
using rism3d_potential_c::huge;
using Values = std::vector<double>;

// Index of the engine timer that rism3d_force runs in addition to the solver's own forceTimer.
constexpr std::int32_t force_engine_timer = 159;

// h and g columns hold the k-space words of a site (more than the real-space points); c
// columns exactly the points.
cc::In_array columns(const safemem::Tracked2<double>& a) {
    return cc::In_array(a.data(), a.extent(1), a.extent(2));
}
// A span carries no shape, so the extents come from the grid and the solvent. It must hold at
// least points times sites reals.
cc::In_array points(const Rism3d& self, std::span<double> a) {
    return cc::In_array(a.data(), self.grid.totalLocalPointsR, self.solvent.natom);
}
cc::In_array huv(const Rism3d& s) {
    return columns(s.huv);
}
// Built anew at each call, because self.cuv is a view that the solver moves between the
// accelerator's work vectors.
cc::In_array cuv(const Rism3d& s) {
    return points(s, s.cuv);
}
cc::In_array guv(const Rism3d& s) {
    return columns(s.guv);
}
cc::In_array guvdt(const Rism3d& s) {
    return columns(s.guvdt);
}
// Shows the derivative of c(r) through the view that solve3drism_dt leaves on the first work
// vector.
cc::In_array cuvdt(const Rism3d& s) {
    return points(s, s.cuvdt);
}
cc::In_array huvdt(const Rism3d& s) {
    return columns(s.huvdt);
}

// One huge value per solvent site, so a caller that indexes by site can treat a failed solution
// like any other result.
Values failed_sites(const Rism3d& self) {
    return Values(static_cast<std::size_t>(self.solvent.natom), huge);
}

// A periodic cell has no real-space tails to correct with: the caller who asks for the corrected
// form is told once per solver that the plain one comes back.
bool corrected(Rism3d& self, bool asympcorr) {
    // An uncharged solute has no tails to correct, so the plain form is taken without a warning,
    // even in a periodic cell.
    if (!asympcorr || !self.solute.hasCharge)
        return false;
    if (self.periodic) {
        // The flag lives in the solver and is not reset here, so repeated calls from the many
        // result routines give one warning.
        if (!self.periodicAsympcorrWarned)
            rism_report_c::warn("Long-range asymptotic corrections are not computed in a "
                                "periodic cell; the uncorrected values are returned.");
        self.periodicAsympcorrWarned = true;
        return false;
    }
    return true;
}

double total(const Values& v) {
    double s = 0.0;
    for (double x : v)
        s += x;
    return s;
}

// f() under the timer t (none: nullptr).
template <class F> auto timed(rism_timer_c::Rism_timer* t, F&& f) {
    // The result is held in r so that the timer stops before the return. f must return a value, as
    // a void call cannot initialise r.
    if (t != nullptr)
        rism_timer_c::rism_timer_start(*t);
    auto r = f();
    if (t != nullptr)
        rism_timer_c::rism_timer_stop(*t);
    return r;
}

} // namespace

// Fills ff with three components per solute atom from g(r), then adds the term that arises when
// the Lennard-Jones cut-off follows the box. A failed solution fills ff with huge values and
// starts no timer.
void rism3d_force(Rism3d& self, std::span<double> ff) {
    if (self.solutionFailed) {
        std::fill(ff.begin(), ff.end(), huge);
        return;
    }
    rism_timer_c::rism_timer_start(self.forceTimer);
    rism_engine::timer_start(force_engine_timer);
    cc::rism3d_closure_force(self.closure, ff, guv(self), self.periodicPotential.view());
    // A cutoff2 of huge means that there is no finite cut-off, and so no derivative of it.
    if (ljcutoff_fits_box(self) && self.potential.cutoff2 < huge) {
        // The cut-off is the distance of the nearest coordinate to its face (taken, like the
        // rest of the force, at the centring translation of the solve).
        const Nearest_face face = nearest_face(self);
        // Atom and axis count from 1: atom 2 on axis 3 is entry 3 * 1 + 3 - 1 = 5. An atom of 0
        // means that no face was found and nothing is changed. The term is subtracted from the
        // closure's force, so it must come after that call.
        if (face.atom > 0)
            ff[static_cast<std::size_t>(3 * (face.atom - 1) + face.axis - 1)] -=
                face.sign * cc::rism3d_closure_ljcutoff_derivative(self.closure, guv(self));
    }
    // The timers stop in the reverse order of their start, which keeps the engine timer nested
    // inside the solver's.
    rism_engine::timer_stop(force_engine_timer);
    rism_timer_c::rism_timer_stop(self.forceTimer);
}

// The pattern for the per-site results: test for failure first, then let corrected choose the
// closure routine inside the timed call. Both routines take the same h and c views, so the
// correction changes the integral and not its input.
Values rism3d_excesschemicalpotential(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.exchemTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_aexcesschemicalpotential(self.closure, huv(self), cuv(self))
                   : cc::rism3d_closure_excesschemicalpotential(self.closure, huv(self), cuv(self));
    });
}

// Failure is tested here as well, because summing the per-site values of a failed solution would
// give a multiple of huge and not huge itself.
double rism3d_excesschemicalpotential_tot(Rism3d& self, bool asympcorr) {
    return self.solutionFailed ? huge : total(rism3d_excesschemicalpotential(self, asympcorr));
}

// Works like rism3d_excesschemicalpotential and charges the same timer, but calls the closure's gf
// routines.
Values rism3d_excesschemicalpotentialgf(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.exchemTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_aexcesschemicalpotentialgf(self.closure, huv(self),
                                                                   cuv(self))
                   : cc::rism3d_closure_excesschemicalpotentialgf(self.closure, huv(self),
                                                                  cuv(self));
    });
}

// Returns huge itself for a failed solution, as a caller can compare with that value; otherwise it
// sums the sites.
double rism3d_excesschemicalpotentialgf_tot(Rism3d& self, bool asympcorr) {
    return self.solutionFailed ? huge : total(rism3d_excesschemicalpotentialgf(self, asympcorr));
}

// The closure gives one number for the whole solute here, so a failure is a single huge value and
// there is no per-site form to sum.
double rism3d_excesschemicalpotentialpcplus(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return huge;
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_aexcesschemicalpotentialpcplus(self.closure, huv(self),
                                                                   cuv(self))
               : cc::rism3d_closure_excesschemicalpotentialpcplus(self.closure, huv(self),
                                                                  cuv(self));
}

// The coefficients are converted after the failure test, so a failed solution returns huge before
// their count is checked.
double rism3d_excesschemicalpotentialuc(Rism3d& self, std::span<const double> uccoeff,
                                        bool asympcorr) {
    if (self.solutionFailed)
        return huge;
    // Folds any temperature slopes into the intercepts, so the closure routine gets four
    // coefficients whatever number the caller gave.
    const std::array<double, 4> p = uc_temperature_coeff(self, uccoeff);
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_aexcesschemicalpotentialuc(self.closure, huv(self), cuv(self),
                                                               p)
               : cc::rism3d_closure_excesschemicalpotentialuc(self.closure, huv(self), cuv(self),
                                                              p);
}

// Combines h and c with their temperature derivatives, so solve3drism_dt must have run after
// solve3drism. Without it huvdt and cuvdt do not belong to the current solution.
Values rism3d_solvationenergy(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_asolvationenergy(self.closure, huvdt(self), cuvdt(self),
                                                     huv(self), cuv(self))
               : cc::rism3d_closure_solvationenergy(self.closure, huvdt(self), cuvdt(self),
                                                    huv(self), cuv(self));
}

// The failure flag is shared by both solvers, so a derivative that did not converge gives huge
// here too.
double rism3d_solvationenergy_tot(Rism3d& self, bool asympcorr) {
    return self.solutionFailed ? huge : total(rism3d_solvationenergy(self, asympcorr));
}

// Takes the same four arrays as rism3d_solvationenergy, and so has the same need for a finished
// derivative solve.
Values rism3d_solvationenergygf(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_asolvationenergygf(self.closure, huvdt(self), cuvdt(self),
                                                       huv(self), cuv(self))
               : cc::rism3d_closure_solvationenergygf(self.closure, huvdt(self), cuvdt(self),
                                                      huv(self), cuv(self));
}

double rism3d_solvationenergygf_tot(Rism3d& self, bool asympcorr) {
    return self.solutionFailed ? huge : total(rism3d_solvationenergygf(self, asympcorr));
}

// A single value for the solute, built from the solution and its temperature derivative; it needs
// both solves.
double rism3d_solvationenergypcplus(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return huge;
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_asolvationenergypcplus(self.closure, huvdt(self), cuvdt(self),
                                                           huv(self), cuv(self))
               : cc::rism3d_closure_solvationenergypcplus(self.closure, huvdt(self), cuvdt(self),
                                                          huv(self), cuv(self));
}

// Uses the same converted coefficients as the chemical potential. The slopes in p[2] and p[3] let
// the closure routine account for their change with temperature.
double rism3d_solvationenergyuc(Rism3d& self, std::span<const double> uccoeff, bool asympcorr) {
    if (self.solutionFailed)
        return huge;
    const std::array<double, 4> p = uc_temperature_coeff(self, uccoeff);
    return corrected(self, asympcorr)
               ? cc::rism3d_closure_asolvationenergyuc(self.closure, huvdt(self), cuvdt(self),
                                                       huv(self), cuv(self), p)
               : cc::rism3d_closure_solvationenergyuc(self.closure, huvdt(self), cuvdt(self),
                                                      huv(self), cuv(self), p);
}

// Needs g(r) alone. There is no asymptotic form to choose, so corrected is not asked and cannot
// warn.
Values rism3d_solventpotene(Rism3d& self) {
    if (self.solutionFailed)
        return failed_sites(self);
    return cc::rism3d_closure_solvpotene(self.closure, guv(self));
}

// Calls the closure directly and sums inside the lambda, so the thermo timer covers both the
// integration and the sum.
double rism3d_solventpotene_tot(Rism3d& self) {
    if (self.solutionFailed)
        return huge;
    return timed(&self.thermoTimer,
                 [&] { return total(cc::rism3d_closure_solvpotene(self.closure, guv(self))); });
}

// Here the correction applies to an integral over g(r); c(r) is not passed.
Values rism3d_kirkwoodbuff(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_akirkwoodbuff(self.closure, guv(self))
                   : cc::rism3d_closure_kirkwoodbuff(self.closure, guv(self));
    });
}

// The temperature derivative takes the derivative of g(r) alone, so it is valid only after
// solve3drism_dt.
Values rism3d_kirkwoodbuff_dt(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_akirkwoodbuff_dt(self.closure, guvdt(self))
                   : cc::rism3d_closure_kirkwoodbuff_dt(self.closure, guvdt(self));
    });
}

// Follows rism3d_kirkwoodbuff in its input, timer and choice of the corrected form.
Values rism3d_excessparticles(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_aexcessparticles(self.closure, guv(self))
                   : cc::rism3d_closure_excessparticles(self.closure, guv(self));
    });
}

// Reads guvdt, which the last pass of solve3drism_dt filled.
Values rism3d_excessparticles_dt(Rism3d& self, bool asympcorr) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer, [&] {
        return corrected(self, asympcorr)
                   ? cc::rism3d_closure_aexcessparticles_dt(self.closure, guvdt(self))
                   : cc::rism3d_closure_excessparticles_dt(self.closure, guvdt(self));
    });
}

// Integrates c(r), whose columns hold exactly the grid points, and has no corrected variant to
// pick.
Values rism3d_dcfintegral(Rism3d& self) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer,
                 [&] { return cc::rism3d_closure_dcfintegral(self.closure, cuv(self)); });
}

// The same kind of integral over cuvdt, so it needs the derivative solve first.
Values rism3d_dcfintegral_dt(Rism3d& self) {
    if (self.solutionFailed)
        return failed_sites(self);
    return timed(&self.thermoTimer,
                 [&] { return cc::rism3d_closure_dcfintegral_dt(self.closure, cuvdt(self)); });
}

// One value for the solute, from c(r) alone; a failure therefore gives a plain huge and not a list
// of sites.
double rism3d_partialmolarvolume(Rism3d& self) {
    if (self.solutionFailed)
        return huge;
    return timed(&self.thermoTimer,
                 [&] { return cc::rism3d_closure_partialmolarvolume(self.closure, cuv(self)); });
}

// Needs c(r) as well as its derivative, so both must come from the same pair of solves.
double rism3d_partialmolarvolume_dt(Rism3d& self) {
    if (self.solutionFailed)
        return huge;
    return timed(&self.thermoTimer, [&] {
        return cc::rism3d_closure_partialmolarvolume_dt(self.closure, cuvdt(self), cuv(self));
    });
}

// Spreads the chemical potential over the grid for each site. It works on huv and cuv as they
// stand, so call it after a converged solve.
safemem::Tracked4<double> rism3d_excesschemicalpotential_site_map(Rism3d& self) {
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotential_site_map(self.closure, huv(self),
                                                                   cuv(self));
    });
}

// The closure gets no solution arrays for this term, but a failed solution still gives huge, so
// that it agrees with the other totals.
double rism3d_excesschemicalpotential_ljcorrection_tot(Rism3d& self) {
    return self.solutionFailed
               ? huge
               : total(cc::rism3d_closure_excesschemicalpotential_ljcorrection(self.closure));
}

// The map has three dimensions, without the site index of the site map; its input and timer are
// the same.
safemem::Tracked3<double> rism3d_excesschemicalpotential_tot_map(Rism3d& self) {
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotential_tot_map(self.closure, huv(self),
                                                                  cuv(self));
    });
}

safemem::Tracked4<double> rism3d_excesschemicalpotentialgf_site_map(Rism3d& self) {
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotentialgf_site_map(self.closure, huv(self),
                                                                     cuv(self));
    });
}

safemem::Tracked3<double> rism3d_excesschemicalpotentialgf_tot_map(Rism3d& self) {
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotentialgf_tot_map(self.closure, huv(self),
                                                                    cuv(self));
    });
}

safemem::Tracked3<double> rism3d_excesschemicalpotentialpcplus_tot_map(Rism3d& self) {
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotentialpcplus_tot_map(self.closure, huv(self),
                                                                        cuv(self));
    });
}

// The coefficients are converted before the timer starts, so a list that is too short is reported
// without a running timer.
safemem::Tracked3<double>
rism3d_excesschemicalpotentialuc_tot_map(Rism3d& self, std::span<const double> uccoeff) {
    const std::array<double, 4> p = uc_temperature_coeff(self, uccoeff);
    return timed(&self.exchemTimer, [&] {
        return cc::rism3d_closure_excesschemicalpotentialuc_tot_map(self.closure, huv(self),
                                                                    cuv(self), p);
    });
}

// Like the per-site energies, the energy maps need the arrays of solve3drism_dt as well as those
// of the main solve. They are not charged to a timer here.
safemem::Tracked4<double> rism3d_solvationenergy_site_map(Rism3d& self) {
    return cc::rism3d_closure_solvationenergy_site_map(self.closure, huvdt(self), cuvdt(self),
                                                       huv(self), cuv(self));
}

safemem::Tracked3<double> rism3d_solvationenergy_tot_map(Rism3d& self) {
    return cc::rism3d_closure_solvationenergy_tot_map(self.closure, huvdt(self), cuvdt(self),
                                                      huv(self), cuv(self));
}

safemem::Tracked4<double> rism3d_solvationenergygf_site_map(Rism3d& self) {
    return cc::rism3d_closure_solvationenergygf_site_map(self.closure, huvdt(self), cuvdt(self),
                                                         huv(self), cuv(self));
}

safemem::Tracked3<double> rism3d_solvationenergygf_tot_map(Rism3d& self) {
    return cc::rism3d_closure_solvationenergygf_tot_map(self.closure, huvdt(self), cuvdt(self),
                                                        huv(self), cuv(self));
}

safemem::Tracked3<double> rism3d_solvationenergypcplus_tot_map(Rism3d& self) {
    return cc::rism3d_closure_solvationenergypcplus_tot_map(self.closure, huvdt(self), cuvdt(self),
                                                            huv(self), cuv(self));
}

// Ends the run for fewer than two coefficients, through the conversion below, before the closure
// is called.
safemem::Tracked3<double> rism3d_solvationenergyuc_tot_map(Rism3d& self,
                                                           std::span<const double> uccoeff) {
    const std::array<double, 4> p = uc_temperature_coeff(self, uccoeff);
    return cc::rism3d_closure_solvationenergyuc_tot_map(self.closure, huvdt(self), cuvdt(self),
                                                        huv(self), cuv(self), p);
}

// Depends on g(r) alone, so the main solve is enough and no derivative arrays are needed.
safemem::Tracked4<double> rism3d_solventpotene_site_map(Rism3d& self) {
    return cc::rism3d_closure_solvpotene_site_map(self.closure, guv(self));
}

safemem::Tracked3<double> rism3d_solventpotene_tot_map(Rism3d& self) {
    return cc::rism3d_closure_solvpotene_tot_map(self.closure, guv(self));
}

// Uses the same input as rism3d_partialmolarvolume, c(r) alone, and the same timer.
safemem::Tracked3<double> rism3d_partialmolarvolume_tot_map(Rism3d& self) {
    return timed(&self.thermoTimer, [&] {
        return cc::rism3d_closure_partialmolarvolume_tot_map(self.closure, cuv(self));
    });
}

// Takes the derivative first and c(r) second, the order used by the scalar form above.
safemem::Tracked3<double> rism3d_partialmolarvolume_dt_tot_map(Rism3d& self) {
    return timed(&self.thermoTimer, [&] {
        return cc::rism3d_closure_partialmolarvolume_dt_tot_map(self.closure, cuvdt(self),
                                                                cuv(self));
    });
}

// Turns coefficients given at the solvent temperature t into intercepts and slopes: p[0] + p[2] *
// t gives back c[0], and p[1] + p[3] * t gives back c[1]. With c = {1, 2, 0.01, 0.02} and t = 300
// the result is {-2, -4, 0.01, 0.02}. Entries after the fourth are ignored.
std::array<double, 4> uc_temperature_coeff(const Rism3d& self, std::span<const double> c) {
    if (c.size() < 2)
        rism_report_c::error("uccoeff needs at least two coefficients; got " +
                             std::to_string(c.size()));
    const double t = self.solvent.temperature;
    // With two coefficients the slopes stay 0 and the values pass through unchanged, independent
    // of temperature.
    std::array<double, 4> p{c[0], c[1], 0.0, 0.0};
    if (c.size() >= 3) {
        p[0] = c[0] - c[2] * t;
        p[2] = c[2];
    }
    // Tested apart from the third, so a list of three gives a slope to the first coefficient and
    // leaves the second constant.
    if (c.size() >= 4) {
        p[1] = c[1] - c[3] * t;
        p[3] = c[3];
    }
    return p;
}

} // namespace kestro::rism3d_c
