// XMIN: conjugate gradients (Polak-Ribiere, restarted when the direction does not descend) or
// limited-memory BFGS, each step found by backtracking until the energy falls enough.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <numeric>
#include <vector>

#include "fail_hook.h"
#include "qltmin/qltmin.h"

namespace {

enum class Phase { first_point, trial };

// One accepted step s, the gradient change y along it, and rho = 1 / (s . y).
struct Pair {
    std::vector<double> s, y;
    double rho;
};

struct Run {
    int method = 2;
    std::size_t n = 0;
    int depth = 1;
    int max_iterations = 0;
    double tolerance = 0;
    int max_trials = 20;
    double max_move = 0.2, shrink = 0.5, sufficient_decrease = 1e-4;
    Phase phase = Phase::first_point;
    // Accepted steps so far; zero means there is no previous gradient or direction to build on.
    int accepted = 0;
    int trial = 0;
    // Here e is the energy at the accepted point, alpha the step length on trial, slope the
    // directional derivative along d, and last_alpha the length last accepted.
    double e = 0, alpha = 0, slope = 0, last_alpha = 0;
    // The last accepted point and its gradient, while the caller's x holds the trial; the previous
    // gradient and direction serve conjugate gradients.
    std::vector<double> x, g, d, g_prev, d_prev;
    std::deque<Pair> memory;
};

Run run;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

double rms(const std::vector<double>& g) {
    return g.empty() ? 0.0 : std::sqrt(dot(g, g) / static_cast<double>(g.size()));
}

// Two-loop recursion: d = -H g.
void lbfgs_direction(Run& r) {
    // Works on a copy, as the gradient itself is still needed for the slope and the next pair.
    std::vector<double> q(r.g);
    std::vector<double> a(r.memory.size());
    // Newest pair to oldest. The decrement inside the test lets the unsigned index stop at 0 and
    // skips an empty memory.
    for (std::size_t k = r.memory.size(); k-- > 0;) {
        a[k] = r.memory[k].rho * dot(r.memory[k].s, q);
        for (std::size_t i = 0; i < r.n; ++i)
            q[i] -= a[k] * r.memory[k].y[i];
    }
    if (!r.memory.empty()) {
        const Pair& p = r.memory.back();
        // Scales by the curvature of the newest pair: s = 0.1 and y = 0.2 give 0.02 / 0.04 = 0.5,
        // the inverse of a second derivative of 2. Stored pairs have a positive s . y, so y . y is
        // not zero.
        const double gamma = dot(p.s, p.y) / dot(p.y, p.y);
        for (double& v : q)
            v *= gamma;
    }
    // Oldest to newest, the reverse of the first loop, reusing its coefficients.
    for (std::size_t k = 0; k < r.memory.size(); ++k) {
        const double b = r.memory[k].rho * dot(r.memory[k].y, q);
        for (std::size_t i = 0; i < r.n; ++i)
            q[i] += (a[k] - b) * r.memory[k].s[i];
    }
    for (std::size_t i = 0; i < r.n; ++i)
        r.d[i] = -q[i];
}

void choose_direction(Run& r) {
    bool fresh = r.accepted == 0;
    if (r.method == 1) {
        if (!fresh) {
            const double gg = dot(r.g_prev, r.g_prev);
            double beta = 0;
            if (gg > 0) {
                double num = 0;
                for (std::size_t i = 0; i < r.n; ++i)
                    num += r.g[i] * (r.g[i] - r.g_prev[i]);
                // A negative beta is cut to 0, which turns the direction back into steepest
                // descent.
                beta = std::max(0.0, num / gg);
            }
            for (std::size_t i = 0; i < r.n; ++i)
                r.d[i] = -r.g[i] + beta * r.d_prev[i];
        }
    } else if (!fresh) {
        lbfgs_direction(r);
    }
    // Falls back to steepest descent on the first step or when the direction would not go
    // downhill. The stored pairs led to that direction, so they are forgotten.
    if (fresh || dot(r.d, r.g) >= 0) {
        for (std::size_t i = 0; i < r.n; ++i)
            r.d[i] = -r.g[i];
        r.memory.clear();
        fresh = true;
    }
    r.slope = dot(r.d, r.g);
    // Quasi-Newton steps start at their natural length; the rest from the last step's.
    double alpha = (r.method != 1 && !fresh) ? 1.0 : (r.last_alpha > 0 ? 2.0 * r.last_alpha : 1.0);
    double largest = 0;
    for (const double v : r.d)
        largest = std::max(largest, std::abs(v));
    // Limits each coordinate, not each atom: with a largest component of 4 and a max_move of 0.2,
    // alpha becomes 0.05.
    if (largest * alpha > r.max_move)
        alpha = r.max_move / largest;
    r.alpha = alpha;
    r.trial = 0;
}

void place_trial(const Run& r, double* x) {
    // Measured from the accepted point, so a shortened trial does not build on the rejected one.
    for (std::size_t i = 0; i < r.n; ++i)
        x[i] = r.x[i] + r.alpha * r.d[i];
}

bool finite(double e, const double* g, std::size_t n) {
    if (!std::isfinite(e))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(g[i]))
            return false;
    return true;
}

// Takes (e, g) as the current point; asks for the next trial or ends.
void advance(Run& r, double* x, double* rms_gradient, std::int32_t* iteration,
             std::int32_t* request) {
    *rms_gradient = rms(r.g);
    *iteration = r.accepted + 1;
    // The comparison is strict, so a tolerance of 0 is never met and the run ends by another
    // route. The iteration reported is one above the accepted steps: a limit of 4 ends at 5.
    if (*rms_gradient < r.tolerance || r.accepted >= r.max_iterations) {
        std::copy(r.x.begin(), r.x.end(), x);
        *request = 0;
        return;
    }
    choose_direction(r);
    place_trial(r, x);
    r.phase = Phase::trial;
    *request = 1;
}

bool valid(int method, int natom, int depth, int max_iterations, double tolerance, int max_trials,
           double max_move, double shrink, double c1) {
    // Conjugate gradients keep no pairs, so their depth is not checked.
    return method >= 1 && method <= 3 && natom >= 1 && natom <= 100000000 &&
           (method == 1 || (depth >= 1 && depth <= 1000)) && max_iterations >= 0 &&
           std::isfinite(tolerance) && tolerance >= 0 && max_trials >= 1 &&
           std::isfinite(max_move) && max_move > 0 && shrink > 0 && shrink < 1 && c1 > 0 &&
           c1 < 1;
}

} // namespace

extern "C" double xminc_(const std::int32_t* /*cartesian*/, const std::int32_t* method,
                         const std::int32_t* max_iterations, const double* rms_tolerance,
                         const std::int32_t* natom, const std::int32_t* depth,
                         const std::int32_t* /*product_method*/, double* x, const double* energy,
                         const double* gradient, double* rms_gradient, std::int32_t* iteration,
                         double* calls, const std::int32_t* /*verbosity*/,
                         const std::int32_t* /*search_kind*/, const std::int32_t* max_trials,
                         std::int32_t* trials, const double* max_move, const double* shrink,
                         const double* /*min_shrink*/, const double* /*first_step*/,
                         const double* sufficient_decrease, const double* /*curvature*/,
                         std::int32_t* request, std::int32_t* status) {
    const qltmin::Request_note note(1, request);
    Run& r = run;
    const bool start = *calls == 0;
    *calls += 1;
    // Comes before validation and leaves the run's state as it was.
    if (const std::int32_t s = qltmin::take_failure(1); s < 0) {
        *status = s;
        *request = 0;
        return 0;
    }
    if (start) {
        if (!valid(*method, *natom, *depth, *max_iterations, *rms_tolerance, *max_trials,
                   *max_move, *shrink, *sufficient_decrease)) {
            *status = -2;
            *request = 0;
            return 0;
        }
        // Clears the pairs, counters and step length of an earlier run.
        r = Run{};
        r.method = *method;
        r.n = 3 * static_cast<std::size_t>(*natom);
        r.depth = *depth;
        r.max_iterations = *max_iterations;
        r.tolerance = *rms_tolerance;
        r.max_trials = *max_trials;
        r.max_move = *max_move;
        r.shrink = *shrink;
        r.sufficient_decrease = *sufficient_decrease;
        // Copied because the trials overwrite the caller's x, and a failure has to restore it.
        r.x.assign(x, x + r.n);
        r.d.assign(r.n, 0.0);
        *iteration = 1;
        *trials = 0;
        *status = 0;
        r.phase = Phase::first_point;
        *request = 4;
        return 0;
    }
    // Applies to trials as well as the start. The caller gets back the last accepted point, not
    // the one that gave the bad value.
    if (!finite(*energy, gradient, r.n)) {
        std::copy(r.x.begin(), r.x.end(), x);
        *status = -3;
        *request = 0;
        return 0;
    }
    if (r.phase == Phase::first_point) {
        r.e = *energy;
        r.g.assign(gradient, gradient + r.n);
        advance(r, x, rms_gradient, iteration, request);
        return 0;
    }
    // A trial: accepted when the energy fell by a fair share of what the slope promised.
    if (*energy <= r.e + r.sufficient_decrease * r.alpha * r.slope) {
        // Built while r.g still holds the gradient of the old point.
        Pair p{std::vector<double>(r.n), std::vector<double>(r.n), 0.0};
        for (std::size_t i = 0; i < r.n; ++i) {
            p.s[i] = r.alpha * r.d[i];
            p.y[i] = gradient[i] - r.g[i];
        }
        const double sy = dot(p.s, p.y);
        // Only pairs with clearly positive curvature are stored, judged relative to the lengths of
        // s and y. Otherwise rho could be negative or huge and spoil later directions.
        if (r.method != 1 && sy > 1e-12 * std::sqrt(dot(p.s, p.s) * dot(p.y, p.y))) {
            p.rho = 1.0 / sy;
            r.memory.push_back(std::move(p));
            if (static_cast<int>(r.memory.size()) > r.depth)
                r.memory.pop_front();
        }
        // Saved before being overwritten, for the next conjugate gradient direction.
        r.g_prev = r.g;
        r.d_prev = r.d;
        r.last_alpha = r.alpha;
        r.x.assign(x, x + r.n);
        r.e = *energy;
        r.g.assign(gradient, gradient + r.n);
        ++r.accepted;
        advance(r, x, rms_gradient, iteration, request);
        return 0;
    }
    ++r.trial;
    *trials = r.trial;
    // A limit of 1 therefore allows no backtracking at all. The rejected trial is replaced by the
    // last accepted point.
    if (r.trial >= r.max_trials) {
        std::copy(r.x.begin(), r.x.end(), x);
        *status = -1;
        *request = 0;
        return 0;
    }
    // Same direction, shorter step: with a shrink of 0.5, 0.2 becomes 0.1 and then 0.05.
    r.alpha *= r.shrink;
    place_trial(r, x);
    *request = 1;
    return 0;
}
