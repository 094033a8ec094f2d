/*
 * Minimises a function of n variables by building a search direction from the last m steps and
 * gradient changes, then searching along it. Each call of lbfgs resumes at the point given by
 * iflag, with its progress in ds, that of the line search in ss and the vectors in work. mcsrch
 * puts a trial point into x and asks for an evaluation through info = -1, which lbfgs passes out
 * as iflag 1. When f and g come back, mcsrch tests the point and lets mcstep choose the next step.
 * An accepted step is stored as a correction pair and the next iteration begins.
 */
#include "zarku/src/modules/lbfgs.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "lib/view.h"

namespace zarku::lbfgs {

Lb3 lb3;

namespace {

namespace units = kestro::units;
using kestro::View1;

// What lbfgs keeps from one call to the next.
struct Driver_state {
    // point is the slot the next pair goes to, npt the offset of the newest pair, bound the number
    // of pairs in use, and cp the slot being visited. ispt and iypt are the offsets in work where
    // the steps and the gradient changes begin.
    int iter = 0, nfun = 0, point = 0, npt = 0, ispt = 0, iypt = 0, bound = 0, cp = 0;
    double ys = 0, beta = 0, gnorm = 0, stp1 = 0, stp = 0, ftol = 0;
    int maxfev = 0, info = 0, nfev = 0;
    bool finish = false;
};
Driver_state ds;

// What mcsrch keeps between its trial points.
struct Search_state {
    // stx is the best step so far and sty the other end of the interval, each with its function
    // value and slope along the direction. stmin and stmax limit the next trial.
    double stx = 0, fx = 0, dgx = 0, sty = 0, fy = 0, dgy = 0, stmin = 0, stmax = 0;
    double finit = 0, dginit = 0, dgtest = 0, dg = 0, width = 0, width1 = 0;
    bool brackt = false, stage1 = false;
    int infoc = 0;
};
Search_state ss;

void put(int unit, std::string_view fmt, std::initializer_list<kestro::ffmt::Arg> args = {}) {
    units::write(unit, fmt, args);
}

// Values six to a line, each as 2x,1pd10.3.
void put_vector(int unit, int n, const double* v) {
    std::vector<kestro::ffmt::Arg> args(v, v + std::max(n, 0));
    units::write(unit, "(6(2x,1p,d10.3))", std::span<const kestro::ffmt::Arg>(args));
}

constexpr const char* stars = "('*************************************************')";
constexpr const char* header = "(/,'   I   NFN',4x,'FUNC',8x,'GNORM',7x,'STEPLENGTH',/)";

void report_nonpositive_diagonal(int i) {
    if (lb3.err_unit <= 0)
        return;
    put(lb3.err_unit,
        "(/,' IFLAG= -2',/,' THE',i5,'-TH DIAGONAL ELEMENT OF THE',/,"
        "' INVERSE HESSIAN APPROXIMATION IS NOT POSITIVE')",
        {i});
    units::flush(lb3.err_unit);
}

// Index (1-based) of the first element <= 0, or 0 when all are positive.
int first_nonpositive(int n, const double* d) {
    for (int i = 0; i < n; ++i)
        if (d[i] <= 0.0)
            return i + 1;
    return 0;
}

// theta and gamma of the cubic through (sa, fa, da) and (sb, fb, db), d the slopes; `clip`
// takes the radicand as at least 0.
struct Cubic {
    double theta, gamma;
};
// For (0, 0, -1) and (1, 1, 3), theta = 3(0 - 1)/1 - 1 + 3 = -1 and gamma = sqrt(1 + 3) = 2.
// Dividing by the largest magnitude keeps the squares from overflowing. gamma is never negative
// here; mcstep flips its sign according to the side on which the trial lies.
Cubic cubic(double sa, double fa, double da, double sb, double fb, double db, bool clip) {
    const double theta = 3.0 * (fa - fb) / (sb - sa) + da + db;
    const double s = std::max({std::abs(theta), std::abs(da), std::abs(db)});
    double r = (theta / s) * (theta / s) - (da / s) * (db / s);
    if (clip)
        r = std::max(0.0, r);
    return {theta, s * std::sqrt(r)};
}

} // namespace

double lbfgs_ddot(int count, const double* a, int stride_a, const double* b, int stride_b) {
    if (count < 1)
        return 0.0;
    // A negative stride starts at the highest offset: count 4 and stride -2 visit 6, 4, 2, 0.
    long ia = stride_a < 0 ? static_cast<long>(1 - count) * stride_a : 0;
    long ib = stride_b < 0 ? static_cast<long>(1 - count) * stride_b : 0;
    double s = 0.0;
    for (int i = 0; i < count; ++i, ia += stride_a, ib += stride_b)
        s += a[ia] * b[ib];
    return s;
}

void lbfgs_daxpy(int count, double alpha, const double* a, int stride_a, double* b, int stride_b) {
    if (count < 1 || alpha == 0.0)
        return;
    long ia = stride_a < 0 ? static_cast<long>(1 - count) * stride_a : 0;
    long ib = stride_b < 0 ? static_cast<long>(1 - count) * stride_b : 0;
    for (int i = 0; i < count; ++i, ia += stride_a, ib += stride_b)
        b[ib] += alpha * a[ia];
}

void lbfgs(int n, int m, double* x, double& f, double* g, bool diag_supplied, double* h0diag,
           const Print_control& print_ctl, double gnorm_tol, double width_tol, double* work,
           int& iflag) {
    // Resume points of the reverse communication.
    enum class Entry { fresh, line_search, diagonal };
    Entry entry = iflag == 1 ? Entry::line_search : iflag == 2 ? Entry::diagonal : Entry::fresh;
    // Layout, 1-based: n scratch values, m reciprocals 1/ys, m coefficients of the recursion, m
    // steps, then m gradient changes. For n = 3 and m = 2 these are 1-3, 4-5, 6-7, 8-13 and 14-19.
    View1<double> w(work, std::max<long>(0, static_cast<long>(n) * (2 * m + 1) + 2 * m));
    auto slot = [&](int base, int k) { return work + base + static_cast<long>(k) * n; };

    if (entry == Entry::fresh) {
        ds.iter = 0;
        if (n <= 0 || m <= 0) {
            iflag = -3;
            if (lb3.err_unit > 0) {
                put(lb3.err_unit, "(/,' IFLAG= -3',/,' IMPROPER INPUT PARAMETERS (N OR M',"
                                  "' ARE NOT POSITIVE)')");
                units::flush(lb3.err_unit);
            }
            return;
        }
        // The tolerance has to lie above the 1e-4 used for ftol below. The new value stays in lb3
        // for later runs as well.
        if (lb3.gtol <= 1e-4) {
            if (lb3.err_unit > 0) {
                put(lb3.err_unit, "(/,'  GTOL IS LESS THAN OR EQUAL TO 1.D-04',/,' IT HAS BEEN "
                                  "RESET TO 9.D-01')");
                units::flush(lb3.err_unit);
            }
            lb3.gtol = 0.9;
        }
        ds.nfun = 1;
        ds.point = 0;
        ds.finish = false;
        if (diag_supplied) {
            if (const int i = first_nonpositive(n, h0diag)) {
                iflag = -2;
                report_nonpositive_diagonal(i);
                return;
            }
        } else {
            std::fill(h0diag, h0diag + n, 1.0);
        }
        ds.ispt = n + 2 * m;
        ds.iypt = ds.ispt + n * m;
        // The first direction goes straight into step slot 0, as there are no pairs yet for the
        // recursion.
        for (int i = 1; i <= n; ++i)
            w(ds.ispt + i) = -g[i - 1] * h0diag[i - 1];
        ds.gnorm = std::sqrt(lbfgs_ddot(n, g, 1, g, 1));
        // With a unit diagonal the first trial then moves x by a distance of 1, whatever the scale
        // of the gradient.
        ds.stp1 = 1.0 / ds.gnorm;
        ds.ftol = 1e-4;
        ds.maxfev = 20;
        if (print_ctl[0] >= 0)
            lb1(print_ctl, ds.iter, ds.nfun, ds.gnorm, n, m, x, f, g, ds.stp1, ds.finish);
    }

    for (;;) {
        // A resumed call is still inside its iteration, so the counter, info and bound must keep
        // their saved values.
        if (entry == Entry::fresh) {
            ++ds.iter;
            ds.info = 0;
            ds.bound = ds.iter - 1;
        }
        if (entry == Entry::diagonal || (entry == Entry::fresh && ds.iter > 1)) {
            if (entry == Entry::fresh) {
                if (ds.iter > m)
                    ds.bound = m;
                ds.ys = lbfgs_ddot(n, work + ds.iypt + ds.npt, 1, work + ds.ispt + ds.npt, 1);
                if (diag_supplied) {
                    // ys and bound are already saved in ds, and the resumed call goes directly to
                    // the recursion with them.
                    iflag = 2;
                    return;
                }
                const double yy =
                    lbfgs_ddot(n, work + ds.iypt + ds.npt, 1, work + ds.iypt + ds.npt, 1);
                // Scales the identity by the newest pair: if y = 2s, the diagonal becomes 0.5, the
                // inverse of that curvature.
                std::fill(h0diag, h0diag + n, ds.ys / yy);
            } else if (diag_supplied) {
                if (const int i = first_nonpositive(n, h0diag)) {
                    iflag = -2;
                    report_nonpositive_diagonal(i);
                    return;
                }
            }
            // Two-loop recursion: scratch 1..n becomes H (-g).
            ds.cp = ds.point == 0 ? m : ds.point;
            // point has already moved past the newest pair, so it equals that pair's 1-based slot,
            // with 0 standing for slot m after a wrap.
            w(n + ds.cp) = 1.0 / ds.ys;
            for (int i = 1; i <= n; ++i)
                w(i) = -g[i - 1];
            ds.cp = ds.point;
            // Goes from the newest pair to the oldest; the second loop goes back the other way
            // from where cp stopped. With m = 3, point = 1 and three pairs, the slots are 0, 2, 1
            // and then 1, 2, 0.
            for (int k = 1; k <= ds.bound; ++k) {
                if (--ds.cp == -1)
                    ds.cp = m - 1;
                const double sq = lbfgs_ddot(n, slot(ds.ispt, ds.cp), 1, work, 1);
                const int inmc = n + m + ds.cp + 1;
                // The coefficient is kept because the second loop needs it for the same pair.
                w(inmc) = w(n + ds.cp + 1) * sq;
                lbfgs_daxpy(n, -w(inmc), slot(ds.iypt, ds.cp), 1, work, 1);
            }
            for (int i = 1; i <= n; ++i)
                w(i) *= h0diag[i - 1];
            for (int k = 1; k <= ds.bound; ++k) {
                const double yr = lbfgs_ddot(n, slot(ds.iypt, ds.cp), 1, work, 1);
                ds.beta = w(n + m + ds.cp + 1) - w(n + ds.cp + 1) * yr;
                lbfgs_daxpy(n, ds.beta, slot(ds.ispt, ds.cp), 1, work, 1);
                if (++ds.cp == m)
                    ds.cp = 0;
            }
            // Once all m slots are filled, this one holds the oldest pair, which the recursion has
            // just used, so the copy must wait until both loops are done.
            std::copy(work, work + n, slot(ds.ispt, ds.point));
        }
        if (entry != Entry::line_search) {
            ds.nfev = 0;
            ds.stp = ds.iter == 1 ? ds.stp1 : 1.0;
            // Keeps the gradient at the start of the search, since the caller will overwrite g.
            // The scratch area is free again now that the direction has been copied out.
            std::copy(g, g + n, work);
        }
        // Only the first pass resumes an earlier call; a further pass of the loop begins a new
        // iteration.
        entry = Entry::fresh;

        // h0diag is lent to the search as storage for the starting point. Its diagonal is lost,
        // which is why it is filled or requested again in each later iteration, and it must stay
        // untouched while iflag is 1.
        mcsrch(n, x, f, g, slot(ds.ispt, ds.point), ds.stp, ds.ftol, width_tol, ds.maxfev, ds.info,
               ds.nfev, h0diag);
        if (ds.info == -1) {
            iflag = 1;
            return;
        }
        // An info of 0 also ends here: mcsrch leaves it so when it rejects its arguments or the
        // direction.
        if (ds.info != 1) {
            iflag = -1;
            if (lb3.err_unit > 0) {
                put(lb3.err_unit,
                    "(/,' IFLAG= -1 ',/,' LINE SEARCH FAILED. SEE',"
                    "' DOCUMENTATION OF ROUTINE MCSRCH',/,' ERROR RETURN',"
                    "' OF LINE SEARCH: INFO= ',i2,/,"
                    "' POSSIBLE CAUSES: FUNCTION OR GRADIENT ARE INCORRECT',/,"
                    "' OR INCORRECT TOLERANCES')",
                    {ds.info});
                units::flush(lb3.err_unit);
            }
            return;
        }
        ds.nfun += ds.nfev;
        ds.npt = ds.point * n;
        double* s = slot(ds.ispt, ds.point);
        double* y = slot(ds.iypt, ds.point);
        // Turns the stored direction into the step actually taken and records the matching change
        // of the gradient.
        for (int i = 0; i < n; ++i) {
            s[i] *= ds.stp;
            y[i] = g[i] - work[i];
        }
        if (++ds.point == m)
            ds.point = 0;
        ds.gnorm = std::sqrt(lbfgs_ddot(n, g, 1, g, 1));
        // The gradient is measured relative to x, but to no less than 1: with a norm of x of 100
        // and a tolerance of 1e-5, a gradient norm of 1e-3 is enough.
        const double xnorm = std::max(1.0, std::sqrt(lbfgs_ddot(n, x, 1, x, 1)));
        if (ds.gnorm / xnorm <= gnorm_tol)
            ds.finish = true;
        if (print_ctl[0] >= 0)
            lb1(print_ctl, ds.iter, ds.nfun, ds.gnorm, n, m, x, f, g, ds.stp, ds.finish);
        if (ds.finish) {
            iflag = 0;
            return;
        }
    }
}

void lb1(const Print_control& print_ctl, int iter, int nfun, double gnorm, int n, int m,
         const double* x, double f, const double* g, double stp, bool finish) {
    const int unit = lb3.out_unit;
    if (iter == 0) {
        put(unit, stars);
        put(unit, "('  N=',i5,'   NUMBER OF CORRECTIONS=',i2,/,'       INITIAL VALUES')", {n, m});
        put(unit, "(' F= ',1p,d10.3,'   GNORM= ',1p,d10.3)", {f, gnorm});
        if (print_ctl[1] >= 1) {
            put(unit, "(' VECTOR X= ')");
            put_vector(unit, n, x);
            put(unit, "(' GRADIENT VECTOR G= ')");
            put_vector(unit, n, g);
        }
        put(unit, stars);
        put(unit, header);
        units::flush(unit);
        return;
    }
    if (print_ctl[0] == 0 && iter != 1 && !finish)
        return;
    if (print_ctl[0] != 0) {
        // Counts from iteration 1, so an interval of 5 reports 1, 6, 11 and so on, plus the final
        // one.
        if ((iter - 1) % print_ctl[0] != 0 && !finish)
            return;
        // The header is repeated because printed vectors separate this row from the previous one.
        if (print_ctl[1] > 1 && iter > 1)
            put(unit, header);
    } else if (print_ctl[1] > 1 && finish) {
        put(unit, header);
    }
    put(unit, "(2(i4,1x),3x,3(1p,d10.3,2x))", {iter, nfun, f, gnorm, stp});
    if (print_ctl[1] == 2 || print_ctl[1] == 3) {
        put(unit, finish ? "(' FINAL POINT X= ')" : "(' VECTOR X= ')");
        put_vector(unit, n, x);
        if (print_ctl[1] == 3) {
            put(unit, "(' GRADIENT VECTOR G= ')");
            put_vector(unit, n, g);
        }
    }
    if (finish)
        put(unit, "(/,' THE MINIMIZATION TERMINATED WITHOUT DETECTING ERRORS.',/,' IFLAG = 0')");
    units::flush(unit);
}

void mcsrch(int n, double* x, double f, const double* g, const double* dir, double& stp,
            double ftol, double width_tol, int maxfev, int& info, int& nfev, double* xstart) {
    const double gtol = lb3.gtol;
    const double step_min = lb3.step_min, step_max = lb3.step_max;
    // Any info other than -1 starts a new search. The early returns below leave info as it came
    // in.
    if (info != -1) {
        ss.infoc = 1;
        if (n <= 0 || stp <= 0.0 || ftol < 0.0 || gtol < 0.0 || width_tol < 0.0 || step_min < 0.0 ||
            step_max < step_min || maxfev <= 0)
            return;
        ss.dginit = lbfgs_ddot(n, g, 1, dir, 1);
        if (ss.dginit >= 0.0) {
            // Written even when error messages are off.
            const int unit = lb3.err_unit >= 0 ? lb3.err_unit : 6;
            put(unit, "(/,'  THE SEARCH DIRECTION IS NOT A DESCENT DIRECTION')");
            units::flush(unit);
            return;
        }
        ss.brackt = false;
        ss.stage1 = true;
        nfev = 0;
        ss.finit = f;
        // Slope of the line that f must stay under. With f = 10, slope -2 and ftol = 1e-4 at the
        // start, a step of 1 must reach 9.9998 or less.
        ss.dgtest = ftol * ss.dginit;
        ss.width = step_max - step_min;
        // Twice the full range, so the width test further down compares with a large value at
        // first.
        ss.width1 = ss.width / 0.5;
        std::copy(x, x + n, xstart);
        ss.stx = ss.sty = 0.0;
        ss.fx = ss.fy = ss.finit;
        ss.dgx = ss.dgy = ss.dginit;
    } else {
        info = 0;
        ++nfev;
        ss.dg = lbfgs_ddot(n, g, 1, dir, 1);
        const double ftest = ss.finit + stp * ss.dgtest;
        // Later tests overwrite earlier ones, so their order sets the priority. A point that meets
        // the conditions for 1 on the last permitted evaluation is accepted and not reported as 3.
        if ((ss.brackt && (stp <= ss.stmin || stp >= ss.stmax)) || ss.infoc == 0)
            info = 6;
        if (stp == step_max && f <= ftest && ss.dg <= ss.dgtest)
            info = 5;
        if (stp == step_min && (f > ftest || ss.dg >= ss.dgtest))
            info = 4;
        if (nfev >= maxfev)
            info = 3;
        if (ss.brackt && ss.stmax - ss.stmin <= width_tol * ss.stmax)
            info = 2;
        // Demands both enough decrease and a flatter slope: with gtol = 0.9 and a starting slope
        // of -2, the slope may be at most 1.8 in magnitude.
        if (f <= ftest && std::abs(ss.dg) <= gtol * (-ss.dginit))
            info = 1;
        if (info != 0)
            return;

        if (ss.stage1 && f <= ftest && ss.dg >= std::min(ftol, gtol) * ss.dginit)
            ss.stage1 = false;
        if (ss.stage1 && f <= ss.fx && f > ftest) {
            // Modified function psi(stp) = f(stp) - f(0) - stp dgtest while in the first stage.
            const double fm = f - stp * ss.dgtest;
            double fxm = ss.fx - ss.stx * ss.dgtest;
            double fym = ss.fy - ss.sty * ss.dgtest;
            const double dgm = ss.dg - ss.dgtest;
            double dgxm = ss.dgx - ss.dgtest;
            double dgym = ss.dgy - ss.dgtest;
            mcstep(ss.stx, fxm, dgxm, ss.sty, fym, dgym, stp, fm, dgm, ss.brackt, ss.stmin,
                   ss.stmax, ss.infoc);
            // mcstep may have moved both ends, so the linear term is added back with the new stx
            // and sty.
            ss.fx = fxm + ss.stx * ss.dgtest;
            ss.fy = fym + ss.sty * ss.dgtest;
            ss.dgx = dgxm + ss.dgtest;
            ss.dgy = dgym + ss.dgtest;
        } else {
            mcstep(ss.stx, ss.fx, ss.dgx, ss.sty, ss.fy, ss.dgy, stp, f, ss.dg, ss.brackt, ss.stmin,
                   ss.stmax, ss.infoc);
        }
        if (ss.brackt) {
            // width1 is the width from two updates ago. If the interval has not shrunk below 0.66
            // of it, the midpoint is taken: 0.7 after 1.0 forces a bisection.
            if (std::abs(ss.sty - ss.stx) >= 0.66 * ss.width1)
                stp = ss.stx + 0.5 * (ss.sty - ss.stx);
            ss.width1 = ss.width;
            ss.width = std::abs(ss.sty - ss.stx);
        }
    }

    if (ss.brackt) {
        ss.stmin = std::min(ss.stx, ss.sty);
        ss.stmax = std::max(ss.stx, ss.sty);
    } else {
        ss.stmin = ss.stx;
        // Without a bracket the next step may grow: from stx = 0 and stp = 1 the limit is 5.
        ss.stmax = stp + 4.0 * (stp - ss.stx);
    }
    stp = std::min(std::max(stp, step_min), step_max);
    // If the search is about to end without success, the last evaluation is spent on the best
    // step, so x finishes there. With maxfev = 20 this happens after the 19th evaluation.
    if ((ss.brackt && (stp <= ss.stmin || stp >= ss.stmax)) || nfev >= maxfev - 1 ||
        ss.infoc == 0 || (ss.brackt && ss.stmax - ss.stmin <= width_tol * ss.stmax))
        stp = ss.stx;
    // Trial points are computed from the saved start, so rounding does not build up from one to
    // the next.
    for (int j = 0; j < n; ++j)
        x[j] = xstart[j] + stp * dir[j];
    info = -1;
}

void mcstep(double& stx, double& fx, double& dgx, double& sty, double& fy, double& dgy, double& stp,
            double f, double dg, bool& brackt, double stmin, double stmax, int& infoc) {
    infoc = 0;
    // The slope at stx must descend towards stp. This also rules out stp = stx and a zero slope,
    // which would break the divisions below; infoc stays 0 to tell mcsrch.
    if ((brackt && (stp <= std::min(stx, sty) || stp >= std::max(stx, sty))) ||
        dgx * (stp - stx) >= 0.0 || stmax < stmin)
        return;
    // Negative when the slopes at stx and stp have opposite signs.
    const double sigma = dg * (dgx / std::abs(dgx));
    bool bound = false;
    double stpf = 0.0;
    if (f > fx) {
        infoc = 1;
        bound = true;
        // A higher value means a minimum lies between. For f = 2s^2 - s with stx = 0 and stp = 1,
        // the cubic and the quadratic step both give 0.25.
        auto [theta, gamma] = cubic(stx, fx, dgx, stp, f, dg, false);
        if (stp < stx)
            gamma = -gamma;
        const double p = (gamma - dgx) + theta;
        const double q = ((gamma - dgx) + gamma) + dg;
        const double stpc = stx + (p / q) * (stp - stx);
        const double stpq = stx + ((dgx / ((fx - f) / (stp - stx) + dgx)) / 2.0) * (stp - stx);
        // Takes the cubic step if it is nearer to stx, otherwise the average of the two.
        stpf = std::abs(stpc - stx) < std::abs(stpq - stx) ? stpc : stpc + (stpq - stpc) / 2.0;
        brackt = true;
    } else if (sigma < 0.0) {
        infoc = 2;
        auto [theta, gamma] = cubic(stx, fx, dgx, stp, f, dg, false);
        if (stp > stx)
            gamma = -gamma;
        const double p = (gamma - dg) + theta;
        const double q = ((gamma - dg) + gamma) + dgx;
        const double stpc = stp + (p / q) * (stx - stp);
        const double stpq = stp + (dg / (dg - dgx)) * (stx - stp);
        // The slope changed sign, so the minimum is bracketed; the candidate farther from stp is
        // taken.
        stpf = std::abs(stpc - stp) > std::abs(stpq - stp) ? stpc : stpq;
        brackt = true;
    } else if (std::abs(dg) < std::abs(dgx)) {
        infoc = 3;
        bound = true;
        // The slope keeps its sign but flattens. Such a cubic may have no minimum, hence the
        // clipped radicand.
        auto [theta, gamma] = cubic(stx, fx, dgx, stp, f, dg, true);
        if (stp > stx)
            gamma = -gamma;
        const double p = (gamma - dg) + theta;
        const double q = (gamma + (dgx - dg)) + gamma;
        const double r = p / q;
        double stpc;
        // A negative r puts the minimum beyond stp, away from stx. Otherwise the limit on that
        // side stands in for it.
        if (r < 0.0 && gamma != 0.0)
            stpc = stp + r * (stx - stp);
        else if (stp > stx)
            stpc = stmax;
        else
            stpc = stmin;
        const double stpq = stp + (dg / (dg - dgx)) * (stx - stp);
        if (brackt)
            stpf = std::abs(stp - stpc) < std::abs(stp - stpq) ? stpc : stpq;
        else
            stpf = std::abs(stp - stpc) > std::abs(stp - stpq) ? stpc : stpq;
    } else {
        // The slope has not flattened, so stx gives no useful estimate: interpolate with sty if
        // bracketed, or go to the limit.
        infoc = 4;
        if (brackt) {
            auto [theta, gamma] = cubic(sty, fy, dgy, stp, f, dg, false);
            if (stp > sty)
                gamma = -gamma;
            const double p = (gamma - dg) + theta;
            const double q = ((gamma - dg) + gamma) + dgy;
            stpf = stp + (p / q) * (sty - stp);
        } else {
            stpf = stp > stx ? stmax : stmin;
        }
    }

    if (f > fx) {
        sty = stp;
        fy = f;
        dgy = dg;
    } else {
        // The old best point must move to sty before stx is overwritten. stx thus keeps the lowest
        // value seen.
        if (sigma < 0.0) {
            sty = stx;
            fy = fx;
            dgy = dgx;
        }
        stx = stp;
        fx = f;
        dgx = dg;
    }
    stpf = std::max(stmin, std::min(stmax, stpf));
    stp = stpf;
    // Uses the updated ends: for stx = 0 and sty = 1, a proposed step of 0.9 is cut to about 0.66.
    if (brackt && bound) {
        // The single-precision 0.66 of the safeguard.
        constexpr double p66 = static_cast<double>(0.66f);
        if (sty > stx)
            stp = std::min(stx + p66 * (sty - stx), stp);
        else
            stp = std::max(stx + p66 * (sty - stx), stp);
    }
}

} // namespace zarku::lbfgs
