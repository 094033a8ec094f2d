/*
 * Runs the energy minimiser as a loop over stages, where a stage ends by naming the one that
 * follows. A cycle constrains the coordinates, calls the force routine once and then takes either
 * a steepest-descent step or a step of the conjugate-gradient line search. Both branches share the
 * lowest point found so far, and the array f_ changes meaning between them: forces straight after
 * an evaluation, the gradient once the signs are flipped. A failed line search returns to that
 * lowest point and to steepest descent. The closing stage evaluates once more, so that the
 * reported energy and forces belong to the final coordinates.
 */
#include "kestro/md/runmin.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/numeric_utils.h"
#include "kestro/core/run_options.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/force.h"
#include "kestro/md/min_report.h"
#include "kestro/md/pb_loop.h"
#include "kestro/md/progress.h"
#include "kestro/md/qmmm_reports.h"
#include "kestro/md/shake.h"
#include "kestro/md/step_guard.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/sebomd_files.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6;

// 3 per moving atom, less one per constrained bond.
std::int64_t degrees_of_freedom() {
    const auto& m = mm::memory;
    // Each constrained bond removes one degree of freedom: 1000 moving atoms with ntc 2 and 500
    // bonds in nbonh leave 3000 - 500 = 2500. Other ntc values subtract nothing.
    const std::int32_t constrained = mdi.ntc == 2 ? m.nbonh : mdi.ntc == 3 ? m.nbonh + m.nbona : 0;
    const std::int64_t moving = m.ibelly > 0 ? m.natbel : mdi.natom_md;
    return 3 * moving - constrained;
}

// The length comes from a, so b must hold at least as many values. Sums over x_-sized spans
// therefore include the variables beyond 3 natom, if there are some.
double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

void restart_message() {
    units::write(out, "(/4x,' ... RESTARTED DUE TO LINMIN FAILURE ...')", {});
}

// The search's steps; each names where the algorithm goes next.
enum class Next {
    cycle,         // evaluate at x (the next cycle)
    steepest,      // steepest-descent step after an evaluation
    gradient,      // conjugate-gradient branch: f becomes the gradient
    direction,     // ... with f already the gradient
    line_start,    // start a line search along d
    next_trial,    // the next trial step of the line search
    trial_point,   // move to the trial point
    line_end,      // end of a line search and the new direction
    line_end_fail, // the failure test of the line-search end
    resume,        // resume the line search (trial count test)
    final,
};

// Holds references to the caller's arrays and results, so these must outlive run(). The six search
// vectors are consecutive slices of n_ values in w, which must not overlap x or f.
class Minimiser {
public:
    Minimiser(const Min_work& work, std::span<double> x, std::span<double> f, std::span<double> w,
              const Min_constraints& c, state::State_rec& ener, double& rms, bool& qsetup)
        : work_(work), x_(x), f_(f), c_(c), ener_(ener), rms_(rms), qsetup_(qsetup), n_(x.size()),
          d_(w.subspan(0, n_)), d_rst_(w.subspan(n_, n_)), y_rst_(w.subspan(2 * n_, n_)),
          g_start_(w.subspan(3 * n_, n_)), x_best_(w.subspan(4 * n_, n_)),
          g_best_(w.subspan(5 * n_, n_)) {}

    Min_end run();

private:
    const Min_work& work_;
    std::span<double> x_, f_;
    const Min_constraints& c_;
    state::State_rec& ener_;
    double& rms_;
    bool& qsetup_;
    std::size_t n_;
    std::span<double> d_, d_rst_, y_rst_, g_start_, x_best_, g_best_;

    std::int32_t cycle_ = 0;
    bool list_update_ = true;
    std::int64_t dof_ = 1;
    double sqrt_dof_ = 1;
    double energy_ = 0, gg_ = 0;
    bool restart_due_ = false, frame_due_ = false;
    Min_end end_ = Min_end::converged;

    // State of the steepest-descent phase: steps taken, steps allowed before the
    // conjugate-gradient branch takes over, and the switch that sends an evaluation to steepest()
    // while it is 1.
    int sd_count_ = 0, sd_max_ = 0, sd_mode_ = 0;
    double sd_len_ = 0, e_prev_ = 0, e_best_ = 0;
    std::int32_t cycle_best_ = 0, cycle_start_ = 0;
    double gg_best_ = 0, slope_best_ = 1.0, slope_start_ = 0, e_start_ = 0;
    // Positions along the search direction. trial_ is measured from the lowest point, while
    // pos_best_, pos_last_ and pos_bound_ are measured along the whole search. A pos_bound_ of -1
    // means that the minimum is not bracketed yet.
    double pos_best_ = 0, pos_bound_ = -1, trial_ = 0, pos_last_ = 0, curvature_ = 0;
    double drop_hint_ = 0, dy_restart_ = 0;
    int ls_count_ = 0, ls_at_restart_ = 0, check_count_ = 0, fail_count_ = 0, ls_good_ = 0;
    double side_len_ = 0, side_slope_ = 0, de_ = 0, slope_ = 0;

    // The coordinates are checked before the force call and the energy and forces after it, over
    // the first 3 natom values. Clearing list_update_ at the end means the next pair-list request
    // has to be raised anew.
    void evaluate(std::int32_t nstep) {
        sebomd_module::sebomd_step_requests(nstep);
        const std::size_t n3 = 3 * static_cast<std::size_t>(mdi.natom_md);
        step_guard::check_state("minimisation", nstep, 0.0, 0.0, x_.first(n3), {});
        force_routine(work_.xx, work_.ix, work_.ih, work_.ipairs, x_.data(), f_.data(), ener_,
                      ener_.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
                      mm::onereff.data(), qsetup_, list_update_, nstep);
        step_guard::check_evaluation("minimisation", nstep, ener_.pot, f_.first(n3));
        energy_ = ener_.pot.tot;
        list_update_ = false;
    }

    // The flags are set once per cycle, and the stages call this after x_ has its new value. A
    // file therefore receives the point that the next cycle will evaluate, not the one just
    // evaluated.
    void write_frames() const {
        if (restart_due_)
            minrit(cycle_, mdi.natom_md, mdi.ntxo, x_);
        if (frame_due_) {
            // A positive ntwprt shortens the frame to the leading atoms: 100 gives 300
            // coordinates.
            const std::int32_t len = fio::ntwprt >= 1 ? 3 * fio::ntwprt : 3 * mdi.natom_md;
            corpac(x_, 1, len, 12, fio::ioutfm <= 0);
            if (fio::ioutfm > 0)
                bintraj::end_binary_frame(12);
        }
    }

    // Zero switches the action off and also keeps the remainder from dividing by zero.
    bool multiple(std::int32_t every) const { return every != 0 && cycle_ % every == 0; }

    bool constrain();
    Next steepest();
    Next direction();
    Next line_start();
    Next next_trial();
    Next trial_point();
    Next line_end();
    Next line_end_fail();
    Next resume();
    // Puts the lowest point's coordinates, gradient and energy back. gg_ is not restored, which is
    // why the code after a line search uses gg_best_.
    void restore_best() {
        if (cycle_best_ == cycle_) // only when the last point is not the lowest
            return;
        std::copy(x_best_.begin(), x_best_.end(), x_.begin());
        std::copy(g_best_.begin(), g_best_.end(), f_.begin());
        energy_ = e_best_;
    }
    // Expects f_ to hold the gradient already, because g_best_ is later copied back into f_ as a
    // gradient. steepest() keeps its own copy of the point with the sign turned.
    void record_best() {
        std::copy(x_.begin(), x_.end(), x_best_.begin());
        std::copy(f_.begin(), f_.end(), g_best_.begin());
        cycle_best_ = cycle_;
        gg_best_ = gg_;
        e_best_ = energy_;
    }
};

// The bond constraints at the new x; false after a failure.
bool Minimiser::constrain() {
    if (mdi.ntc == 1)
        return true;
    const auto& m = mm::memory;
    // f_ serves as the reference positions for SHAKE and the rigid waters. Its old contents are
    // free to go, since the evaluation that follows fills it again.
    std::copy(x_.begin(), x_.end(), f_.begin());
    std::int32_t niter = 0;
    shake(mdi.natom_md, m.nbonh, m.nbona, 0, c_.ib, c_.jb, c_.belly_group, c_.winv, c_.conp,
          c_.skip, f_.data(), x_.data(), niter, m.ibelly > 0, mm::ix.data() + m.shake_work_off - 1,
          mm::atom_noshake.data(), false);
    fastwt::quick3(f_.data(), x_.data(), mm::ix.data() + m.residue_work_off - 1, m.natom, m.nres,
                   mm::residue_pointer.data(), cycle_);
    // niter starts at 0, so a value that is still not positive after the call is taken as failure.
    if (niter > 0)
        return true;
    units::write(out, "(/5x,a)", {"***** ERROR: SHAKE FAILURE *****"});
    return false;
}

Next Minimiser::steepest() {
    ++sd_count_;
    // The phase is used up: f_ becomes the gradient and direction() starts afresh, because
    // sd_mode_ is still 1. Later fall-backs get four steps, whatever the first phase was allowed.
    if (sd_count_ > sd_max_) {
        sd_count_ = 0;
        sd_max_ = 4;
        for (double& v : f_)
            v = -v;
        return Next::direction;
    }
    // The length is halved and then multiplied by 2.4 if the energy fell, a net factor of 1.2.
    // From 0.01 it goes to 0.012 after a drop and to 0.005 after a rise. A length at or below 1e-6
    // restarts from 5e-6.
    sd_len_ = sd_len_ <= 1.0e-6 ? 5.0e-6 : sd_len_ * 0.5;
    if (e_prev_ > energy_)
        sd_len_ *= 2.4;
    // Dividing by the norm of the force makes sd_len_ the length of the whole displacement,
    // however large the forces are.
    const double s = sd_len_ / std::sqrt(gg_);
    // The first step of a phase replaces the stored lowest point even when its energy is higher.
    // Later steps replace it only when the energy is no higher.
    if (sd_count_ <= 1 || e_best_ >= energy_) {
        cycle_best_ = cycle_;
        std::copy(x_.begin(), x_.end(), x_best_.begin());
        for (std::size_t i = 0; i < n_; ++i)
            g_best_[i] = -f_[i];
        e_best_ = energy_;
    }
    if (mdr.drms >= rms_) {
        end_ = Min_end::converged;
        return Next::final;
    }
    if (cycle_ >= mdi.maxcyc) {
        units::write(out, "(//,a)", {"  Maximum number of minimization cycles reached."});
        end_ = Min_end::max_cycles;
        return Next::final;
    }
    for (std::size_t i = 0; i < n_; ++i)
        x_[i] += s * f_[i];
    write_frames();
    e_prev_ = energy_;
    return Next::cycle;
}

// Steps b to m of the conjugate-gradient branch; f holds the gradient g.
Next Minimiser::direction() {
    const bool restart = sd_mode_ == 1 || cycle_ == 1;
    if (restart) {
        // A restart drops the old conjugate direction and goes straight down the gradient. Zero in
        // ls_at_restart_ marks that no restart pair is stored.
        for (std::size_t i = 0; i < n_; ++i)
            d_[i] = -f_[i];
        ls_at_restart_ = 0;
        if (sd_mode_ == 1)
            ls_count_ = 0;
    }
    slope_ = dot(d_, f_);
    bool lowest = restart, converge_test = restart;
    de_ = 0;
    if (!restart) {
        de_ = energy_ - e_best_;
        // At equal energy the slope decides. With slope_best_ -2, a slope of 1 gives -0.5 and the
        // point counts as the new lowest; a slope of 3 gives -1.5 and the point only gets the
        // convergence test.
        if (de_ < 0 || (de_ == 0 && slope_ / slope_best_ >= -1)) {
            lowest = converge_test = true;
        } else if (de_ == 0) {
            converge_test = true;
        }
    }
    if (lowest)
        record_best();
    if (converge_test && mdr.drms >= rms_) {
        end_ = Min_end::converged;
        return Next::final;
    }
    if (cycle_ >= mdi.maxcyc) {
        units::write(out, "(//,a)", {"  Maximum number of minimization cycles reached."});
        end_ = Min_end::max_cycles;
        return Next::final;
    }
    if (sd_mode_ == 1 || cycle_ <= 1) {
        // With d_ = -g the slope is minus gg_best_, so both limits in line_start() equal 1 /
        // gg_best_. For gg 100 the first trial is 0.01 along a vector of length 10, a displacement
        // of 0.1.
        pos_best_ = 1.0 / gg_best_;
        drop_hint_ = 1.0;
        return Next::line_start;
    }
    // The point was a trial of the current line search.
    curvature_ = (slope_ - slope_best_) / trial_;
    // side_len_ and side_slope_ are set relative to the lowest point. If the new point is not the
    // lowest, it becomes the bound. If it is, the old lowest lies at -trial_ and becomes the bound
    // only when the slope changed sign.
    if (cycle_best_ < cycle_) {
        pos_bound_ = pos_last_;
        side_len_ = trial_;
        side_slope_ = slope_best_;
    } else {
        if (slope_best_ * slope_ <= 0)
            pos_bound_ = pos_best_;
        side_len_ = -trial_;
        pos_best_ = pos_last_;
        side_slope_ = slope_;
    }
    // Corrects the slope-based curvature with the energy change. On an exact parabola the term
    // vanishes: slopes -2 and -1 with a drop of 0.75 over 0.5 give -3 + 1 + 2 = 0.
    if (de_ != 0)
        curvature_ += 2.0 * (2.0 * de_ / trial_ - slope_ - slope_best_) / side_len_;
    if (side_slope_ == 0) {
        trial_ = side_len_;
        slope_best_ = side_slope_;
        sd_mode_ = 0;
        return Next::line_end;
    }
    // The first trial is always followed by another one unless its slope is exactly zero.
    // slope_best_ may change only here, after the curvature has used its old value.
    if (cycle_ <= cycle_start_ + 1) {
        slope_best_ = side_slope_;
        return Next::next_trial;
    }
    // The search is good enough once the slope has fallen to a fifth of its starting size: 1.5
    // against -10 gives 0.15 and ends it.
    if (std::abs(side_slope_ / slope_start_) <= 0.2) {
        trial_ = side_len_;
        slope_best_ = side_slope_;
        sd_mode_ = 0;
        return Next::line_end;
    }
    return resume();
}

// The trial count test: at most ten trials after the lowest point.
Next Minimiser::resume() {
    // With the lowest point at cycle 20, cycles up to 29 lead to another trial and cycle 30 gives
    // up.
    if (cycle_ <= cycle_best_ + 9) {
        slope_best_ = side_slope_;
        return Next::next_trial;
    }
    restart_message();
    trial_ = side_len_;
    ++fail_count_;
    slope_best_ = side_slope_;
    sd_mode_ = 1;
    return Next::line_end;
}

Next Minimiser::line_start() {
    ++ls_count_;
    std::copy(f_.begin(), f_.end(), g_start_.begin());
    slope_start_ = dot(d_, f_);
    // The energy does not fall along d_, so no search is possible. The failure is counted and
    // steepest descent takes over.
    if (slope_start_ >= 0) {
        restart_message();
        ++fail_count_;
        sd_mode_ = 1;
        e_start_ = energy_;
        return Next::line_end;
    }
    cycle_start_ = cycle_;
    check_count_ = -1;
    pos_bound_ = -1;
    slope_best_ = slope_start_;
    e_start_ = energy_;
    // Scales the last accepted step by the ratio of the slopes and never exceeds it. A step of
    // 0.02 at slope -50 gives 0.01 at slope -100, and stays 0.02 at slope -25.
    trial_ = std::min(std::abs(drop_hint_ / slope_start_), pos_best_);
    // Must follow the line above, which still needs the position from the previous search. The new
    // search counts its positions from 1e-5.
    pos_best_ = 1.0e-5;
    return Next::trial_point;
}

Next Minimiser::next_trial() {
    // Without a bound the trial reaches out to ten times the present position; with one it goes to
    // the middle of the bracket.
    trial_ = pos_bound_ < -0.5 ? 9.0 * pos_best_ : 0.5 * (pos_bound_ - pos_best_);
    const double slope_pred = curvature_ * trial_ + slope_best_;
    // If the slope is predicted to change sign within the trial, the step is cut to the predicted
    // zero. Slope -2 and curvature 4 over 0.9 predict 1.6, so the step becomes 0.9 * 2 / 3.6 =
    // 0.5.
    if (slope_best_ * slope_pred < 0)
        trial_ = trial_ * slope_best_ / (slope_best_ - slope_pred);
    return Next::trial_point;
}

Next Minimiser::trial_point() {
    pos_last_ = pos_best_ + trial_;
    double largest = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        x_[i] = x_best_[i] + trial_ * d_[i];
        largest = std::max(largest, std::abs(x_[i] - x_best_[i]));
    }
    // largest is measured on the stored coordinates. Zero means the step was lost in rounding and
    // another evaluation would only repeat the lowest point.
    if (largest > 0) {
        write_frames();
        sd_mode_ = 0;
        return Next::cycle;
    }
    // A step too small to move anything is a failure unless the search is still at its beginning
    // and the slope is already small enough.
    if (cycle_ > cycle_start_ + 1 || std::abs(slope_best_ / slope_start_) > 0.2) {
        restart_message();
        sd_mode_ = 1;
        ++fail_count_;
    } else {
        sd_mode_ = 0;
    }
    return Next::line_end;
}

Next Minimiser::line_end() {
    restore_best();
    return line_end_fail();
}

Next Minimiser::line_end_fail() {
    // fail_count_ is never reset, so the fifth failure of the whole run ends it, even if
    // successful searches lie between.
    if (fail_count_ > 4) {
        units::write(out, "(/5x,a)", {"***** REPEATED LINMIN FAILURE *****"});
        units::write(
            out, "(/5x,a)",
            {"***** SEE https://kestro.example/minimisation#linmin FOR AN EXPLANATION *****"});
        end_ = Min_end::linmin_failure;
        return Next::final;
    }
    if (sd_mode_ == 1) {
        write_frames();
        return Next::cycle;
    }
    const std::span<const double> g = f_;
    // The numerator is g times the change of gradient over the search, the denominator is d_ times
    // that change.
    const double beta = (gg_best_ - dot(g, g_start_)) / (slope_best_ - slope_start_);
    // The slope of the new direction is slope_best_ * beta - gg_best_, so this keeps it within 20
    // percent of plain descent. The first violation in a search resumes that search; the second
    // lets it end, with -g as the next direction.
    if (std::abs(slope_best_ * beta) > 0.2 * gg_best_) {
        ++check_count_;
        if (check_count_ <= 0) {
            side_len_ = trial_;
            side_slope_ = slope_best_;
            return resume();
        }
    }
    // If search 5 was the last to lower the energy, searches 6 to 8 may end without a gain and
    // search 9 counts as a failure.
    if (e_start_ > energy_) {
        ls_good_ = ls_count_;
    } else if (ls_count_ > ls_good_ + 3) {
        restart_message();
        ++fail_count_;
        restore_best();
        sd_mode_ = 1;
        return Next::line_end_fail;
    }
    sd_mode_ = 0;
    drop_hint_ = pos_best_ * slope_start_;
    if (check_count_ > 0) {
        for (std::size_t i = 0; i < n_; ++i)
            d_[i] = -g[i];
        ls_at_restart_ = 0;
        return Next::line_start;
    }
    auto store_restart_pair = [&] {
        for (std::size_t i = 0; i < n_; ++i) {
            // d_ has to be saved before the loop below overwrites it with the next direction.
            d_rst_[i] = d_[i];
            y_rst_[i] = g[i] - g_start_[i];
        }
        dy_restart_ = slope_best_ - slope_start_;
        ls_at_restart_ = ls_count_;
        for (std::size_t i = 0; i < n_; ++i)
            d_[i] = beta * d_[i] - g[i];
    };
    // A new restart pair is stored when there is none, after n_ searches, or when successive
    // gradients are far from orthogonal.
    if (ls_at_restart_ == 0 || static_cast<std::size_t>(ls_count_ - ls_at_restart_) >= n_ ||
        std::abs(dot(g, g_start_)) >= 0.2 * gg_best_) {
        store_restart_pair();
    } else {
        const double gamma = dot(g, y_rst_) / dy_restart_;
        // The three-term direction gets the same descent test as the two-term one. If it fails,
        // the pair is renewed and the third term dropped.
        if (std::abs(gamma * dot(g, d_rst_) + slope_best_ * beta) < 0.2 * gg_best_) {
            for (std::size_t i = 0; i < n_; ++i)
                d_[i] = beta * d_[i] - g[i] + gamma * d_rst_[i];
        } else {
            store_restart_pair();
        }
    }
    return Next::line_start;
}

Min_end Minimiser::run() {
    ener_ = {};
    list_update_ = true;
    if (mdi.imin != 5)
        vxopen(7, fio::mdinfo.trimmed(), "U", "F", "W");
    // ntmin 2 stays with steepest descent, since the cycle limit is met before the step limit.
    // ntmin 1 takes ncyc such steps first, other positive values take four, and the rest start
    // with conjugate gradients.
    if (mdi.ntmin == 2) {
        sd_mode_ = 1;
        sd_max_ = mdi.maxcyc;
    } else if (mdi.ntmin == 1) {
        sd_mode_ = 1;
        sd_max_ = mdi.ncyc;
    } else {
        sd_max_ = 4;
        sd_mode_ = mdi.ntmin > 0 ? 1 : 0;
    }
    sd_len_ = mdr.dx0;
    dof_ = degrees_of_freedom();
    sqrt_dof_ = std::sqrt(static_cast<double>(dof_));

    Next next = Next::cycle;
    for (;;) {
        switch (next) {
        case Next::cycle: {
            ++cycle_;
            if (multiple(mdi.nsnb))
                list_update_ = true;
            // A new pair list can shift the energy, so points from before it no longer compare
            // with new ones and the line search is abandoned. The first cycle is exempt, so that
            // the chosen ntmin decides how it starts.
            if (cycle_ > 1 && list_update_)
                sd_mode_ = 1;
            if (!constrain()) {
                end_ = Min_end::shake_failure;
                next = Next::final;
                break;
            }
            pb_loop_flags(Pb_loop::minimisation, cycle_, false);
            bool print = fio::ntpr > 0 && cycle_ % fio::ntpr == 0;
            restraints::nmr1.step_report = 0;
            if (cycle_ == mdi.maxcyc)
                restraints::nmr1.step_report = 1;
            if (cycle_ == 1) {
                restraints::nmr1.step_report = 1;
                print = true;
            }
            restart_due_ = multiple(fio::ntwr) && mdi.imin != 5;
            frame_due_ = multiple(fio::ntwx) && mdi.imin != 5;
            evaluate(cycle_);
            gg_ = dot(f_, f_);
            // The cap's outside solvent is known from the first cycle's partition.
            if (cycle_ == 1) {
                dof_ = cap_degrees_of_freedom(dof_, 1, "runmin");
                sqrt_dof_ = std::sqrt(static_cast<double>(dof_));
            }
            rms_ = std::sqrt(gg_) / sqrt_dof_;
            progress::minimisation_cycle(cycle_, mdi.maxcyc, ener_.pot.tot, print && mdi.imin != 5);
            if (print && mdi.imin != 5)
                report_min_progress(
                    cycle_, rms_, f_, ener_,
                    {mm::atom_name.data(), static_cast<std::size_t>(mm::atom_name.size())},
                    {mm::charge.data(), static_cast<std::size_t>(mm::charge.size())});
            if (print && mdi.imin != 5)
                qmmm_step_reports(cycle_, x_);
            next = sd_mode_ == 1 ? Next::steepest : Next::gradient;
            break;
        }
        case Next::steepest:
            next = steepest();
            break;
        case Next::gradient:
            for (double& v : f_)
                v = -v;
            next = direction();
            break;
        case Next::direction:
            next = direction();
            break;
        case Next::line_start:
            next = line_start();
            break;
        case Next::next_trial:
            next = next_trial();
            break;
        case Next::trial_point:
            next = trial_point();
            break;
        case Next::line_end:
            next = line_end();
            break;
        case Next::line_end_fail:
            next = line_end_fail();
            break;
        case Next::resume:
            next = resume();
            break;
        case Next::final: {
            restraints::nmr1.step_report = 1;
            // f_ may hold the negated forces or, after a constraint failure, reference positions.
            // This call fills it with forces again for the report.
            evaluate(cycle_);
            step_guard::check_last_energy("minimisation", cycle_, ener_.pot,
                                          static_cast<std::size_t>(std::max(mdi.natom_md, 0)));
            // Re-evaluation of stored frames leaves the run's restart alone.
            restart_due_ = mdi.imin != 5;
            write_frames();
            report_min_results(
                cycle_, rms_, x_, f_, ener_,
                {mm::atom_name.data(), static_cast<std::size_t>(mm::atom_name.size())});
            if (mdi.imin != 5)
                progress::write_log_summary(out);
            return end_;
        }
        }
    }
}

} // namespace

Min_end runmin(const Min_work& work, std::span<double> x, std::span<double> f, std::span<double> w,
               const Min_constraints& constraints, state::State_rec& ener, double& rms,
               bool& qsetup) {
    const std::size_t n = x.size();
    // The constructor cuts six slices of n values from w without a check of its own, so a short
    // array has to be refused here.
    if (f.size() < n || w.size() < 6 * n) {
        units::write(out, "(a,i0,a,i0,a)",
                     {" runmin: the work array holds ", static_cast<std::int64_t>(w.size()),
                      " reals; the search needs 6 * ", static_cast<std::int64_t>(n), "."});
        mexit(out, 1);
    }
    // The rms divides by the square root of this count, so zero or less cannot be used.
    if (degrees_of_freedom() <= 0) {
        units::write(out, "(a,i0,a)",
                     {" runmin: no degree of freedom is left to minimise (", degrees_of_freedom(),
                      " by the moving atoms and the constrained bonds)."});
        mexit(out, 1);
    }
    rms = 0;
    progress::minimisation_start();
    return Minimiser(work, x.first(n), f.first(n), w.first(6 * n), constraints, ener, rms, qsetup)
        .run();
}

} // namespace kestro
