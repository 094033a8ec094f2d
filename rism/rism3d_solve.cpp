// The solution driver of the solver object: cut-off tolerances, box and grid, the potential, the
// initial guess from earlier solutions, the closure ladder and the solution history; the
// temperature-derivative solve; the memory summary.
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/value_checks.h"
#include "lib/units.h"
#include "rism/rism3d.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_c {

namespace {

namespace rr = rism_report_c;
using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

// Slice k (1-based) of the history: one (x, y, z, site) block.
double* history_slice(Rism3d& self, std::int64_t k) {
    // Slice 1 holds the newest stored solution. With 1000 values per block, slice 3 starts at
    // offset 2000.
    return self.oldcuv->data() + static_cast<std::int64_t>(self.cuv.size()) * (k - 1);
}

// Compares element counts only, leaving out the fifth extent, the number of slices. It keeps the
// copies between cuv and the history from running with blocks of a different size, as after a
// change of grid.
bool history_matches(const Rism3d& self) {
    const auto* old = self.oldcuv;
    return old != nullptr && old->associated() &&
           old->extent(1) * old->extent(2) * old->extent(3) * old->extent(4) ==
               static_cast<std::int64_t>(self.cuv.size());
}

// The sign of ljTolerance selects the mode: positive is used as given, zero means no cut-off, and
// negative means automatic. Automatic splits again: with a non-zero buffer the cut-off is fitted
// to the box later, with a zero buffer the tolerance is derived here.
void set_lj_tolerance(Rism3d& self, double final_tolerance) {
    auto& pot = self.potential;
    const double lj = self.ljTolerance;
    if (lj < 0.0 && self.buffer != 0.0) {
        // The per-pair cut-offs are replaced by the one fitted to the box after sizing.
        pot.applyLJCorrection = true;
        return;
    }
    double tol = lj;
    if (lj < 0.0) {
        // A tenth of the last closure's tolerance: 1e-6 gives 1e-7.
        tol = final_tolerance / 10.0;
        if (self.verbose > 0)
            rr::message_r("(a,1p,e12.3)", "|Setting Lennard-Jones tolerance to ", tol);
    } else if (lj > 0.0) {
        if (self.verbose > 0)
            rr::message_r("(a,1p,e12.3)", "|Using provided Lennard-Jones tolerance : ", tol);
    } else {
        if (self.verbose > 0)
            rr::message("|No Lennard-Jones cutoff");
        rr::warn("No LJ tolerance or cutoff correction used. For more \n"
                 "accurate calculations, increase the tolerance, box \n"
                 "dimensions, or use buffer=0");
    }
    // Also reached with a tolerance of 0, which is passed on as it is.
    rism3d_potential_c::rism3d_potential_setcut_ljtolerance(pot, tol);
}

// The rebuild is charged to the general timer, so the solve timer is paused around it. The new
// closure is tied to self.potential, so the potential must be set up before this is called.
void switch_closure(Rism3d& self, std::string_view name) {
    rism_timer_stop(self.solveTimer);
    rism_timer_start(self.timer);
    rism3d_closure_c::rism3d_closure_destroy(self.closure);
    rism3d_closure_c::rism3d_closure_new(self.closure, name, self.potential);
    rism_timer_stop(self.timer);
    rism_timer_start(self.solveTimer);
}

// Counts the solution even when no history is kept, since the count also decides whether a fixed
// box still has to be sized.
void store_solution(Rism3d& self) {
    ++*self.nsolution;
    if (self.npropagate <= 0 || !history_matches(self))
        return;
    // The number of slices in use after this store. With npropagate = 5 and a third solution just
    // counted it is 3: slice 2 moves to 3, slice 1 to 2, and cuv goes into slice 1.
    const std::int64_t n = std::min(self.npropagate, *self.nsolution);
    const std::size_t size = self.cuv.size();
    // Runs from the oldest slice down; the other direction would overwrite each slice before it
    // had been moved.
    for (std::int64_t t = n - 1; t >= 1; --t)
        std::copy_n(history_slice(self, t), size, history_slice(self, t + 1));
    std::copy_n(self.cuv.data(), size, history_slice(self, 1));
}

// A failed iterate must not seed the next guess: back to the newest stored solution, or to the
// zero start.
void restore_after_failure(Rism3d& self) {
    if (*self.nsolution > 0 && self.npropagate > 0 && history_matches(self))
        std::copy_n(history_slice(self, 1), self.cuv.size(), self.cuv.data());
    else
        std::fill(self.cuv.begin(), self.cuv.end(), 0.0);
}

// A fixed box must hold the solute: atoms off the grid have no solvent around them, and the
// solvation energy comes out wrong with only a tolerance warning.
void check_solute_in_fixed_box(const Rism3d& self) {
    // Periodic cells and boxes that are resized for each solution are exempt.
    if (self.periodic || self.varbox || self.solute.natom == 0)
        return;
    // A positive distance means the atom nearest to a face is still inside; an atom exactly on a
    // face is refused.
    const Nearest_face f = nearest_face(self);
    if (f.distance > 0.0)
        return;
    static constexpr const char* axes[] = {"x", "y", "z"};
    const auto axis = static_cast<std::size_t>(f.axis - 1);
    // The solute's extent along the offending axis is worked out for the message, to show how
    // large the box would have to be.
    double lo = 0.0, hi = 0.0;
    for (std::int32_t a = 1; a <= self.solute.natom; ++a) {
        const double x = self.solute.ratu(f.axis, a);
        lo = a == 1 ? x : std::min(lo, x);
        hi = a == 1 ? x : std::max(hi, x);
    }
    rr::error("RISM3D: the fixed solvent box (solvbox = " +
              value_checks::number_text(self.grid.boxLength[0]) + ", " +
              value_checks::number_text(self.grid.boxLength[1]) + ", " +
              value_checks::number_text(self.grid.boxLength[2]) +
              " A) does not hold the solute: solute atom " + std::to_string(f.atom) +
              " lies outside it along " + axes[axis] + ", where the solute spans " +
              value_checks::number_text(hi - lo) +
              " A. Give a larger solvbox (with ng3 to match) or a buffer.");
}

} // namespace

// Runs one full solution and returns whether it converged. The order matters: the solute is
// centred in a sized box, the potential is computed from those positions, and the closures are
// built on that potential. The tolerances match the closure list one to one, and the last one is
// the final tolerance.
bool rism3d_calculatesolution(Rism3d& self, std::int32_t ksave, std::int32_t kshow,
                              std::int32_t maxstep, bool stoponfail,
                              std::span<const double> tolerance) {
    self.solutionFailed = false;
    rism_timer_start(self.solveTimer);
    const auto nclosure = static_cast<std::int32_t>(self.closurelist.size());
    if (static_cast<std::int64_t>(tolerance.size()) != nclosure || nclosure == 0)
        rr::error_isi("(a,i3,a,i3)", "RISM3D_SOLVE: number of tolerances, ",
                      static_cast<std::int32_t>(tolerance.size()),
                      ", is not equal to numer of closures, ", nclosure);
    // The negated comparison refuses NaN as well as zero and negative values.
    for (const double t : tolerance)
        if (!(t > 0.0) || !std::isfinite(t))
            rr::error_r("(a,1p,e12.4)",
                        "RISM3D_SOLVE: every tolerance must be a finite number > 0. Got ", t);
    const double final_tolerance = tolerance.back();
    // A negative setting asks for the default, a tenth of the final tolerance.
    const double ktolerance =
        self.asympKSpaceTolerance >= 0.0 ? self.asympKSpaceTolerance : final_tolerance / 10.0;
    if (!self.periodic)
        set_lj_tolerance(self, final_tolerance);

    // A fixed box is sized once, before the first solution; periodic and variable boxes are sized
    // on each call.
    if (self.periodic || self.varbox || *self.nsolution == 0) {
        rism_timer_start(self.resizeTimer);
        size_box(self);
        rism_timer_stop(self.resizeTimer);
    }
    // Comes before the box check, which reads the coordinates that centring leaves behind.
    rism_timer_start(self.reorientTimer);
    centersolute(self);
    rism_timer_stop(self.reorientTimer);
    check_solute_in_fixed_box(self);
    if (self.verbose > 0)
        report_box(self);
    if (ljcutoff_fits_box(self)) {
        // The smallest of the three buffers is used, so that one distance fits along every axis.
        const std::array<double, 3> b = effective_buffer(self);
        rism3d_potential_c::rism3d_potential_setcut_ljdistance(self.potential,
                                                               std::min({b[0], b[1], b[2]}));
        // The table holds squared distances, hence the root, and its first pair stands for the
        // others because one distance was set for all. The size test protects that access when the
        // table is empty.
        if (self.verbose > 0 && self.potential.ljCutoffs2.size() > 0)
            rr::message_r("(a,f10.3)", "|Setting Lennard-Jones cutoff to fit inside solvent box : ",
                          std::sqrt(self.potential.ljCutoffs2(1, 1)));
    }
    // Needs the box volume, so it has to follow the sizing; an uncharged solute has no use for it.
    if (self.solute.hasCharge)
        rism3d_potential_c::rism3d_potential_setcut_asympktolerance(self.potential, ktolerance,
                                                                    self.grid.boxVolume);
    rr::stop_if_signalled("the 3D-RISM grid set-up");
    rism3d_potential_c::rism3d_potential_dcf_tcf_long_range_asymptotics(self.potential);
    rr::stop_if_signalled("the 3D-RISM long-range asymptotics");
    rism3d_potential_c::rism3d_potential_calc(self.potential);
    rr::stop_if_signalled("the 3D-RISM solute potential");

    rism_timer_start(self.cuvpropTimer);
    guessdcf(self);
    rism_timer_stop(self.cuvpropTimer);

    // With an earlier solution to start from, the closure ladder is skipped: the closure object
    // still holds the last rung of the earlier run, and the solve goes straight to the final
    // tolerance.
    if (*self.nsolution > 0 && self.npropagate > 0) {
        solve3drism(self, ksave, kshow, maxstep, stoponfail, final_tolerance);
    } else {
        for (std::int32_t i = 0; i < nclosure; ++i) {
            const std::string_view name = self.closurelist[static_cast<std::size_t>(i)].trimmed();
            if (self.verbose > 0)
                rr::message("|Switching to " + std::string(name) + " closure");
            switch_closure(self, name);
            solve3drism(self, ksave, kshow, maxstep, stoponfail,
                        tolerance[static_cast<std::size_t>(i)]);
            // Both counters are raised for the later rungs and lowered again after the loop. On a
            // first run nsolution goes 0, 1, 0, and store_solution then makes it 1. The two steps
            // balance because at least one closure was required above.
            if (i == 0) {
                ++*self.nsolution;
                ++self.npropagate;
            }
        }
        --*self.nsolution;
        --self.npropagate;
    }

    rism_timer_start(self.cuvpropTimer);
    // Only a converged result enters the history or raises the solution count.
    if (!self.solutionFailed)
        store_solution(self);
    else
        restore_after_failure(self);
    rism_timer_stop(self.cuvpropTimer);
    rism_timer_stop(self.solveTimer);
    return !self.solutionFailed;
}

// Expects cuv to hold the newest solution on entry, and replaces it with the starting guess for
// the next solve. With propagation off the guess is zero; with a single stored solution, or a
// history that does not fit, cuv stays as it is.
void guessdcf(Rism3d& self) {
    if (self.cuv.empty())
        return;
    if (self.npropagate == 0) {
        std::fill(self.cuv.begin(), self.cuv.end(), 0.0);
        return;
    }
    const std::int32_t n = std::min(self.npropagate, *self.nsolution);
    if (self.npropagate < 0 || n <= 1 || !history_matches(self))
        return;
    // Polynomial extrapolation one step ahead through equally spaced points.
    static constexpr double coefficients[4][5] = {
        {2, -1}, {3, -3, 1}, {4, -6, 4, -1}, {5, -10, 10, -5, 1}};
    // Uses up to five solutions, the longest row of the table.
    const std::int32_t order = std::min(n, 5);
    // The first row is for two points. The weights of each row add up to 1, so an unchanging
    // solution is reproduced. Three points 1, 4, 9 give 3 * 9 - 3 * 4 + 1 = 16, the next square.
    const double* c = coefficients[order - 2];
    const std::size_t size = self.cuv.size();
    double* cuv = self.cuv.data();
    // cuv equals slice 1 here, so the newest point is scaled in place and the loop below starts at
    // slice 2.
    for (std::size_t i = 0; i < size; ++i)
        cuv[i] *= c[0];
    for (std::int32_t k = 2; k <= order; ++k) {
        const double* old = history_slice(self, k);
        const double w = c[k - 1];
        for (std::size_t i = 0; i < size; ++i)
            cuv[i] += w * old[i];
    }
}

// Must follow a converged rism3d_calculatesolution on the same object. The return value tells a
// failure from a skip: a failed solution gives false, while a solvent without derivative data
// gives true so that the caller can carry on.
bool rism3d_calculatesolution_dt(Rism3d& self, std::int32_t kshow, std::int32_t maxstep,
                                 bool stoponfail, double tolerance) {
    if (self.solutionFailed) {
        rr::warn("Failure solving 3D-RISM equation, skipping temperature derivative.");
        return false;
    }
    if (!rism3d_solvent_c::rism3d_solvent_cancalc_dt(self.solvent)) {
        rr::warn("cannot perform temperature derivative. No 1D-RISM temperature derivative data "
                 "found");
        return true;
    }
    if (self.cuv.empty() || self.cuvres.empty())
        rr::error("a 3D-RISM solution must be present before a temperature derivative can be "
                  "calculated");
    // The derivative arrays are prepared before the solve that fills them.
    reallocatebox_dt(self);
    solve3drism_dt(self, kshow, maxstep, stoponfail, tolerance);
    // The flag was false at the top of the function, so a true value here comes from the
    // derivative solve.
    return !self.solutionFailed;
}

void rism3d_max_memory(Rism3d& /*self*/) {
    // The figures cover the whole program, not one solver object, which is why the parameter is
    // unused. Entries 5 to 8 are the maxima for the four types in label order, and entry 9 is
    // their total.
    const std::array<std::int64_t, 10> m = safemem::memstatus_global();
    const int unit = rr::rism_report_getmunit();
    // Bytes to units of 2^30 bytes: 1610612736 bytes print as 1.5.
    const double gib = 1.0 / 1073741824.0;
    units::write_line(unit, "");
    units::write_line(unit, "|3D-RISM memory allocation summary");
    units::write_line(unit, "|Type          Maximum");
    const char* labels[] = {"|Integer  ", "|Real     ", "|Logical  ", "|Character"};
    for (std::size_t i = 0; i < 4; ++i)
        units::write(unit, "(a,f12.5,a)", {labels[i], static_cast<double>(m[5 + i]) * gib, " GB"});
    units::write_line(unit, "|------------------------");
    units::write(unit, "(a,f12.5,a)", {"|Total    ", static_cast<double>(m[9]) * gib, " GB"});
}

} // namespace kestro::rism3d_c
