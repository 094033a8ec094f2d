#include "zarku/src/vantor/vnt_scalestep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_microiter.h"

namespace zarku::vnt_scalestep_module {
Trustradius_type tr;
Trustradius_type trmic;
} // namespace zarku::vnt_scalestep_module

namespace zarku::vnt_linesearch {
vnt_allocate::Real1 oldgradient;
double alpha = 1.0;
double oldalpha = 0.0;
// The lowest point met along the current direction (position, energy), known once a search has
// had its first trial.
bool searching = false;
double best_alpha = 0.0;
double best_energy = 0.0;
double best_slope = 0.0;

void linesearch_reset() {
    vnt_allocate::deallocate_r1(oldgradient);
    alpha = 1.0;
    oldalpha = 0.0;
    searching = false;
    vnt_scalestep_module::tr = {};
    vnt_scalestep_module::trmic = {};
}
} // namespace zarku::vnt_linesearch

namespace zarku {

namespace {

using vnt_global::glob;
using vnt_global::printl;
using vnt_linesearch::oldgradient;
using vnt_scalestep_module::tr;
using vnt_scalestep_module::trmic;
namespace units = kestro::units;
namespace ffmt = kestro::ffmt;
constexpr int run_log = units::run_log;
constexpr int report_unit = vnt_global::stdout_unit;

void line(int unit, std::string_view text) {
    units::write_line(unit, text);
}
void line(int unit, std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
    units::write(unit, fmt, args);
}

double dot(std::span<const double> a, std::span<const double> b, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

double norm(std::span<const double> v, std::size_t n) {
    return std::sqrt(dot(v, v, n));
}

// The Lagrange multipliers of the conical-intersection search do not count towards lengths.
std::size_t counted() {
    const auto n = static_cast<std::size_t>(glob.nivar);
    return glob.icoord >= 10 && glob.icoord <= 19 ? n - 2 : n;
}

std::span<double> step_v() {
    return glob.step.flat().first(static_cast<std::size_t>(glob.nivar));
}
std::span<double> icoords_v() {
    return glob.icoords.flat().first(static_cast<std::size_t>(glob.nivar));
}
std::span<double> igradient_v() {
    return glob.igradient.flat().first(static_cast<std::size_t>(glob.nivar));
}

void keep_gradient() {
    const auto g = igradient_v();
    std::copy(g.begin(), g.end(), oldgradient.flat().begin());
}

// The first point of a run: the radius starts, the gradient is kept, nothing is judged.
void first_point() {
    tr.radius = tr.initial_radius;
    if (printl >= 6)
        line(report_unit, " Accepting step as it is the first");
    keep_gradient();
}

// Directional derivatives along the step at the new point (p1) and the old one (p0).
std::pair<double, double> projections() {
    const auto step = step_v();
    return {dot(igradient_v(), step, step.size()), dot(oldgradient.flat(), step, step.size())};
}

void scale(std::span<double> v, double f) {
    for (double& x : v)
        x *= f;
}

// Largest |v(i)|, NaN elements skipped.
double largest(std::span<const double> v) {
    double m = 0.0;
    for (const double x : v)
        if (!std::isnan(x))
            m = std::max(m, std::abs(x));
    return m;
}

void step_length_lines(double length, double radius) {
    if (printl >= 2) {
        line(run_log, "(a,es10.4)", {" Predicted step length ", length});
        line(run_log, "(a,es10.4)", {" Trust radius          ", radius});
    }
}

void radius_line(int unit, const vnt_scalestep_module::Trustradius_type& t) {
    if (printl >= 6)
        line(unit, "(a,es10.3)", {" Trust radius ", t.radius});
}

void energy_lines(double energy, double old_energy) {
    if (printl >= 6) {
        line(report_unit, " Accepting step...");
        line(report_unit, "(a,es10.3,a,es10.3)", {" Energy ", energy, " old Energy ", old_energy});
    }
}

// The Armijo and curvature tests of a decrease; true when the radius may grow.
bool wolfe(double energy, double old_energy, double p0, double p1) {
    if (!(energy < old_energy + 0.0001 * p0))
        return false;
    if (printl >= 6)
        line(report_unit, "Armijo condition fulfilled");
    if (!(std::abs(p1) <= 0.99 * std::abs(p0)))
        return false;
    if (printl >= 4)
        line(report_unit, "Wolfe conditions fulfilled, increasing trust radius");
    return true;
}

void rejection_lines(double energy, double old_energy) {
    if (printl >= 2)
        line(report_unit, "(a,es10.3,a)",
             {" Rejecting step, energy ", energy - old_energy, " higher"});
    if (printl >= 6)
        line(report_unit, "(a,es10.3,a,es10.3)", {" Energy ", energy, " old Energy ", old_energy});
}

void array_lines(std::string_view label, std::span<const double> v) {
    for (std::size_t i = 0; i < v.size(); i += 2) {
        if (i + 1 < v.size())
            line(run_log, "(a,2es15.5)", {label, v[i], v[i + 1]});
        else
            line(run_log, "(a,es15.5)", {label, v[i]});
    }
}

void qq_arrays(bool with_gradient_and_step) {
    array_lines("qq Position ", icoords_v());
    if (with_gradient_and_step) {
        array_lines("qq Gradient ", igradient_v());
        array_lines("qq Step     ", step_v());
    }
}

void projection_line(int unit, double p1, double p0) {
    line(unit, "(a,es10.3,a,es10.3)", {" Projection of gradient on step: ", -p1, " oldproj ", -p0});
}

// The search ends at the current point: the step becomes the displacement along the direction.
void finish_search(double p1) {
    using vnt_linesearch::alpha;
    if (printl >= 6) {
        line(report_unit, " Line search finished");
        line(report_unit, "(a,es10.3,a,es10.3)",
             {" Projection of gradient on step: ", -p1, " Energy ", glob.energy});
    }
    scale(step_v(), alpha);
    glob.step_accepted = true;
    line(run_log, ffmt::list_directed({"qq Current accepted"}));
    qq_arrays(true);
    vnt_linesearch::oldalpha = 0.0;
    alpha = 1.0;
    vnt_linesearch::searching = false;
}

// An energy above the lowest point of the search by more than its rounding.
bool energy_rose(double energy, double best) {
    return energy > best + 1e-12 * std::max(1.0, std::abs(best));
}

// Whether the slope at the lowest point descends towards the current one: the minimum then lies
// between the two.
bool bracketed() {
    using vnt_linesearch::best_alpha;
    return vnt_linesearch::best_slope * (vnt_linesearch::alpha - best_alpha) < 0.0;
}

// Next trial position once the energy has risen. Inside a bracket: the secant when it points to a
// minimum there (kept a tenth away from the ends), the midpoint otherwise. When the energy falls
// from the lowest point away from the current one: the secant when it lands on that side, else
// as far beyond the lowest point as the current one lies before it.
double recovery_position(double p0, double p1) {
    using vnt_linesearch::alpha;
    using vnt_linesearch::oldalpha;
    const double lo = vnt_linesearch::best_alpha;
    const double span = alpha - lo;
    const double curvature = (p1 - p0) / (alpha - oldalpha);
    const double t = curvature > 0.0 ? (alpha - p1 / curvature - lo) / span : 0.5;
    if (bracketed())
        return lo + (std::isfinite(t) && t > 0.0 && t < 1.0 ? std::clamp(t, 0.1, 0.9) : 0.5) * span;
    return lo + (std::isfinite(t) && t < 0.0 ? std::max(t, -1.0) : -1.0) * span;
}

// Next trial position while the energy falls. The secant through the two directional
// derivatives, limited to 0.6 to 1.2 of the current position; behind the start it stays, at most
// 1.2 times the current position away. Where the secant marks no minimum (the slope does not grow
// along the direction) the search moves on downhill by 0.4 of the current position.
double secant_position(double p0, double p1) {
    using vnt_linesearch::alpha;
    using vnt_linesearch::oldalpha;
    const double a = oldalpha + (-p0) / (p1 - p0) * (alpha - oldalpha);
    const double r = a / alpha;
    const bool minimum = (p1 - p0) / (alpha - oldalpha) > 0.0;
    if (!minimum || (r < 0.0 && p1 < 0.0))
        return alpha + (p1 < 0.0 ? 0.4 : -0.4) * std::abs(alpha);
    if (r < 0.0)
        return std::max(r, -1.2) * alpha;
    if (r > 1.2)
        return 1.2 * alpha;
    if (r < 0.6)
        return 0.6 * alpha;
    return a;
}

} // namespace

void vnt_scalestep() {
    const auto step = step_v();
    const auto counted_step = std::span<const double>(step).first(counted());
    switch (glob.iline) {
    case 0: {
        if (glob.icoord >= 200 && glob.icoord <= 299) {
            // A dimer step: only the midpoint half is a step; the rest is the dimer axis.
            const auto half = step.first(step.size() / 2);
            if (half.empty())
                return;
            scale(half, glob.step_scale);
            const double m = largest(half);
            if (m > glob.max_step)
                scale(half, glob.max_step / m);
            return;
        }
        scale(step, glob.step_scale);
        const double m = largest(counted_step);
        if (m > glob.max_step) {
            const double f = glob.max_step / m;
            scale(step, f);
            if (printl >= 4)
                line(report_unit, "(a,f10.5)", {"Scaling step back by ", f});
        }
        return;
    }
    case 1:
    case 2: {
        const double length = norm(counted_step, counted_step.size());
        step_length_lines(length, tr.radius);
        if (length > tr.radius)
            scale(step, tr.radius / length);
        keep_gradient();
        return;
    }
    case 3: {
        const double length = norm(counted_step, counted_step.size());
        // A zero direction stays zero; the search then finishes at once.
        if (length > 0.0)
            scale(step, tr.initial_radius / length);
        return;
    }
    default:
        line(vnt_global::stderr_unit,
             ffmt::list_directed({"Line search ", glob.iline, "not implemented"}));
        vnt_fail("Line search error error");
    }
}

void test_acceptance() {
    if (glob.iline != 1)
        vnt_fail("warning, test_acceptance should only be called for iline=1");
    if (!glob.last_energy_set) {
        tr.radius = tr.initial_radius;
        glob.step_accepted = true;
        if (printl >= 6)
            line(report_unit, " Accepting step as it is the first");
        return;
    }
    const auto step = step_v();
    const auto n = step.size();
    if (norm(step, n) == 0.0) {
        // Nothing moved: nothing to judge and no length to shrink the radius to.
        glob.step_accepted = true;
        return;
    }
    if (glob.energy < glob.last_energy) {
        energy_lines(glob.energy, glob.last_energy);
        const double p0 = dot(step, oldgradient.flat(), n);
        const double p1 = dot(step, igradient_v(), n);
        if (wolfe(glob.energy, glob.last_energy, p0, p1))
            tr.radius = std::min(2.0 * tr.radius, tr.max_radius);
        else if (!(glob.energy < glob.last_energy + 0.0001 * p0) && printl >= 6)
            line(report_unit, "(a,es10.3)", {" Trust radius ", tr.radius});
        glob.step_accepted = true;
        return;
    }
    rejection_lines(glob.energy, glob.last_energy);
    tr.radius = 0.5 * std::min(norm(step, n), tr.radius);
    if (printl >= 4)
        line(report_unit, "(a,es10.4)", {" Trust radius          ", tr.radius});
    if (glob.microiter_mode == 1) {
        vnt_microiter_reset_macrostep();
    } else {
        scale(step, 0.5);
        const auto x = icoords_v();
        for (std::size_t i = 0; i < n; ++i)
            x[i] -= step[i];
    }
    glob.step_accepted = false;
    if (tr.min_radius > tr.radius) {
        if (printl >= 2)
            line(report_unit, " Step too small, restarting optimiser.");
        vnt_formstep_restart();
        glob.step_accepted = true;
        tr.radius = tr.max_radius;
        glob.last_energy = glob.energy;
    }
    radius_line(report_unit, tr);
}

void test_acceptance_g() {
    if (glob.iline != 2)
        vnt_fail("test_acceptance_g should only be called for iline=2");
    if (!glob.last_energy_set)
        return first_point();
    const auto step = step_v();
    const auto n = step.size();
    const auto [p1, p0] = projections();
    auto accept = [&] {
        glob.step_accepted = true;
        tr.radius = std::min(tr.radius, tr.max_radius);
        keep_gradient();
        radius_line(report_unit, tr);
    };
    // A zero step, or equal projections at both ends, leaves no position to interpolate: the
    // new point is taken as it is.
    if (norm(step, n) == 0.0 || p1 == p0)
        return accept();
    const double s = -p0 / (p1 - p0);
    if (p1 < 0.0 || s > 0.9) {
        if (printl >= 6) {
            line(report_unit, " Accepting step...");
            line(report_unit, "(a,es10.3,a,es10.3)",
                 {" Projection of gradient on step: ", -p1, " Energy ", glob.energy});
        }
        if (s > 0.9)
            tr.radius = std::min(s, 2.0) * tr.radius;
        return accept();
    }
    if (printl >= 2)
        line(report_unit, " Rejecting step...");
    if (printl >= 6)
        projection_line(report_unit, p1, p0);
    const double f = std::abs(p1 - p0) > 1e-10 ? std::max(0.9 * s, -0.8) : 0.1;
    if (printl >= 2)
        line(report_unit, "(a,es10.3)", {"scaling:", f});
    if (glob.microiter_mode == 1)
        vnt_fail("Microiterative opt with test_acceptance_g not yet implemented");
    const auto x = icoords_v();
    for (std::size_t i = 0; i < n; ++i)
        x[i] -= (1.0 - f) * step[i];
    scale(step, f);
    tr.radius = std::min(f * tr.radius, 1.5 * norm(step, n));
    glob.step_accepted = false;
    if (tr.min_radius > tr.radius) {
        if (printl >= 2)
            line(report_unit, " Step too small, restarting optimiser.");
        vnt_formstep_restart();
        tr.radius = tr.max_radius;
        keep_gradient();
        glob.step_accepted = true;
    } else {
        tr.radius = std::min(tr.radius, tr.max_radius);
    }
    radius_line(report_unit, tr);
}

void vnt_scalestep_microiter(std::int32_t n, std::span<double> step) {
    const auto v = step.first(static_cast<std::size_t>(n));
    const double length = norm(v, v.size());
    step_length_lines(length, trmic.radius);
    if (length > trmic.radius)
        scale(v, trmic.radius / length);
}

void test_acceptance_microiter(const Microiter_acceptance& in, double& old_energy,
                               std::span<double> step, std::span<double> coords, bool& accepted,
                               bool& switch_to_macro) {
    const auto n = static_cast<std::size_t>(in.n);
    switch_to_macro = false;
    if (!in.have_old_energy) {
        accepted = true;
        if (printl >= 6)
            line(report_unit, " Accepting step as it is first in microiterative cycle");
        return;
    }
    if (in.energy < old_energy) {
        energy_lines(in.energy, old_energy);
        const double p0 = dot(step, in.previous_gradient, n);
        const double p1 = dot(step, in.gradient, n);
        if (wolfe(in.energy, old_energy, p0, p1))
            trmic.radius = std::min(2.0 * trmic.radius, trmic.max_radius);
        accepted = true;
    } else {
        rejection_lines(in.energy, old_energy);
        trmic.radius = 0.5 * std::min(norm(step, n), trmic.radius);
        for (std::size_t i = 0; i < n; ++i) {
            step[i] *= 0.5;
            coords[i] -= step[i];
        }
        accepted = false;
        if (trmic.radius < trmic.min_radius) {
            if (printl >= 2)
                line(report_unit, " Step too small, switching to macroiterations.");
            accepted = true;
            switch_to_macro = true;
            old_energy = in.energy;
            trmic.radius = std::min(glob.max_step, 0.1);
        }
    }
    radius_line(report_unit, trmic);
}

void linesearch_init() {
    if (glob.microiter_mode > 0) {
        trmic.initial_radius = trmic.radius = std::min(0.1, glob.max_step);
        trmic.max_radius = glob.max_step;
        trmic.min_radius = 1e-7;
    }
    if (glob.iline >= 1 && glob.iline <= 3) {
        tr.initial_radius = std::min(glob.max_step, 0.1);
        tr.max_radius = glob.max_step;
        tr.min_radius = 1e-7;
        vnt_allocate::deallocate_r1(oldgradient);
        vnt_allocate::allocate_r1(oldgradient, glob.nivar);
    }
    vnt_linesearch::alpha = 1.0;
    vnt_linesearch::oldalpha = 0.0;
    vnt_linesearch::searching = false;
}

void linesearch_destroy() {
    if (glob.iline >= 1 && glob.iline <= 3)
        vnt_allocate::deallocate_r1(oldgradient);
}

void linesearch() {
    using vnt_linesearch::alpha;
    using vnt_linesearch::oldalpha;
    if (glob.microiter_mode == 1)
        vnt_fail("Microiterative opt with linesearch not yet implemented");
    if (glob.iline != 3)
        vnt_fail("linesearch should only be called for iline=3");
    if (!glob.last_energy_set) {
        oldalpha = 0.0;
        alpha = 1.0;
        vnt_linesearch::searching = false;
        return first_point();
    }
    const auto step = step_v();
    const auto n = step.size();
    // Plain names, not a structured binding: the lambda below captures p1.
    const auto projected = projections();
    const double p1 = projected.first, p0 = projected.second;
    // The search starts from the last accepted point; every trial is judged against the lowest
    // point found so far, so that the search never settles on a rise.
    if (!vnt_linesearch::searching) {
        vnt_linesearch::searching = true;
        vnt_linesearch::best_alpha = 0.0;
        vnt_linesearch::best_energy = glob.last_energy;
        vnt_linesearch::best_slope = p0;
    }
    const bool rose = energy_rose(glob.energy, vnt_linesearch::best_energy);
    if (!rose) {
        vnt_linesearch::best_alpha = alpha;
        vnt_linesearch::best_energy = glob.energy;
        vnt_linesearch::best_slope = p1;
    }
    // A rise within a bracket too short to split any further: the direction gives nothing more.
    // Without any decrease along it, the optimiser starts afresh from here.
    const bool exhausted =
        rose && bracketed() &&
        std::abs(alpha - vnt_linesearch::best_alpha) * norm(step, n) < tr.min_radius;
    if (exhausted) {
        const bool no_decrease = vnt_linesearch::best_alpha == 0.0;
        finish_search(p1);
        if (no_decrease) {
            if (printl >= 2)
                line(report_unit, " Step too small, restarting optimiser.");
            vnt_formstep_restart();
        }
    } else if (!rose && (std::abs(p1) < 1e-8 || p1 == p0)) {
        // Equal projections give no secant: the search stops where it stands.
        finish_search(p1);
    } else {
        if (printl >= 6)
            projection_line(run_log, p1, p0);
        const auto qq_projection = [&] {
            line(run_log, "(a,es10.3,a,es10.3)",
                 {"qq Projection of gradient on step: ", -p1, " energy ", glob.energy});
        };
        qq_projection();
        qq_arrays(true);
        if (printl >= 2) {
            line(report_unit, " Line search continuing");
            if (printl >= 6)
                projection_line(report_unit, p1, p0);
        }
        qq_projection();
        const double a = rose ? recovery_position(p0, p1) : secant_position(p0, p1);
        line(run_log, "(a,3f10.5)", {"newal, alpha, frac", a, alpha, a / alpha});
        const auto x = icoords_v();
        for (std::size_t i = 0; i < n; ++i)
            x[i] += (a - alpha) * step[i];
        oldalpha = alpha;
        alpha = a;
        glob.step_accepted = false;
        qq_arrays(false);
    }
    keep_gradient();
    if (printl >= 6) {
        line(run_log, "(a,es10.3)", {" Trust radius ", tr.radius});
        line(run_log, "(a,2es10.3)", {" Current scaling ", alpha, -p1});
    }
}

void vnt_checkpoint_linesearch_write() {
    if (glob.iline < 1 || glob.iline > 3)
        return;
    const int u = vnt_checkpoint::checkpoint_unit;
    if (!vnt_checkpoint::open_write(u, "vnt_linesearch.chk"))
        vnt_fail("Error opening vnt_linesearch.chk for writing");
    vnt_checkpoint::write_separator(u, "Linesearch-Arrays");
    vnt_checkpoint::Record_out()
        .put(std::span<const double>(oldgradient.flat()))
        .put(tr.initial_radius)
        .put(tr.max_radius)
        .put(tr.radius)
        .put(tr.min_radius)
        .write(u);
    // Where a search stands: without it a search resumed mid-way would misplace its points.
    vnt_checkpoint::Record_out()
        .put(vnt_linesearch::alpha)
        .put(vnt_linesearch::oldalpha)
        .put(vnt_linesearch::best_alpha)
        .put(vnt_linesearch::best_energy)
        .put(vnt_linesearch::best_slope)
        .put_logical(vnt_linesearch::searching)
        .write(u);
    vnt_checkpoint::write_separator(u, "END");
    vnt_checkpoint::close(u);
}

void vnt_checkpoint_linesearch_read(bool& tok) {
    tok = true;
    if (glob.iline < 1 || glob.iline > 3)
        return;
    tok = false;
    const int u = vnt_checkpoint::checkpoint_unit;
    if (!vnt_checkpoint::open_read(u, "vnt_linesearch.chk")) {
        vnt_checkpoint::warn("File vnt_linesearch.chk not found");
        return;
    }
    bool ok = false;
    vnt_checkpoint::read_separator(u, "Linesearch-Arrays", ok);
    if (!ok)
        return;
    std::vector<std::byte> rec;
    const vnt_checkpoint::Read got = vnt_checkpoint::next_record(u, rec);
    vnt_checkpoint::Record_in in(rec);
    const std::size_t want = 8u * (oldgradient.flat().size() + 4u);
    if (got != vnt_checkpoint::Read::ok || in.left() != want || !in.take(oldgradient.flat()) ||
        !in.take(tr.initial_radius) || !in.take(tr.max_radius) || !in.take(tr.radius) ||
        !in.take(tr.min_radius)) {
        vnt_checkpoint::close(u);
        vnt_checkpoint::warn(got == vnt_checkpoint::Read::end_of_file
                                 ? "Error (EOF) reading CG checkpoint file"
                                 : "Error reading CG checkpoint file");
        return;
    }
    // A file without the search's position (END follows the arrays) starts a new search.
    const vnt_checkpoint::Read next = vnt_checkpoint::next_record(u, rec);
    const auto end = vnt_checkpoint::label_record("END");
    const bool end_follows = next == vnt_checkpoint::Read::ok && rec.size() == end.size() &&
                             std::memcmp(rec.data(), end.data(), end.size()) == 0;
    if (!end_follows) {
        vnt_checkpoint::Record_in state(rec);
        if (next != vnt_checkpoint::Read::ok || state.left() != 5 * 8 + 4 ||
            !state.take(vnt_linesearch::alpha) || !state.take(vnt_linesearch::oldalpha) ||
            !state.take(vnt_linesearch::best_alpha) || !state.take(vnt_linesearch::best_energy) ||
            !state.take(vnt_linesearch::best_slope) ||
            !state.take_logical(vnt_linesearch::searching)) {
            vnt_checkpoint::close(u);
            vnt_checkpoint::warn(next == vnt_checkpoint::Read::end_of_file
                                     ? "Error (EOF) reading CG checkpoint file"
                                     : "Error reading CG checkpoint file");
            return;
        }
        vnt_checkpoint::read_separator(u, "END", ok);
        if (!ok)
            return;
    }
    vnt_checkpoint::close(u);
    tok = true;
}

} // namespace zarku
