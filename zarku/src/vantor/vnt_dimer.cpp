/*
 * Drives a pair of images, a midpoint and an endpoint a set distance away, through repeated
 * gradient evaluations so that an optimiser can climb to a saddle point. Each call of
 * vnt_dimer_xtoi consumes one evaluated gradient and uses dimer.status to tell which geometry it
 * belongs to: 1 the midpoint, 2 the endpoint on the current axis, 3 the endpoint after a trial
 * rotation. Once the axis has turned towards low curvature, the midpoint gradient is reversed
 * along it and handed on for translation. The vectors in glob hold both images back to back, so
 * vnt_dimer_init must size them before other steps run.
 */
#include "zarku/src/vantor/vnt_dimer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"
#include "zarku/src/vantor/vnt_internal_curvature.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_dimer {

// Control returns to the caller for every new evaluation, so the stage of the cycle, the axis and
// the last gradients have to survive here between calls.
Dimer_type dimer;
kestro::random::Rand_gen_state random_state;
std::int32_t random_seed = default_random_seed;

namespace {

void release_arrays(Dimer_type& d) {
    using namespace vnt_allocate;
    for (auto* a : {&d.rotation_gradient, &d.rotation_step, &d.rotation_gradient_start,
                    &d.rotation_direction_scaled, &d.axis, &d.rotation_direction,
                    &d.endpoint_gradient_before})
        deallocate_r1(*a);
    deallocate_r2(d.axis_cartesian);
    deallocate_r2(d.midpoint_cartesian);
}

} // namespace

// The arrays are released before the struct is overwritten with a default one, because afterwards
// their old handles are gone. The generator state and seed go back too, so a later run draws the
// same direction as a first one.
void dimer_reset() {
    release_arrays(dimer);
    dimer = Dimer_type{};
    random_state = kestro::random::Rand_gen_state{};
    random_seed = default_random_seed;
}

} // namespace zarku::vnt_dimer

namespace zarku {

namespace {

using vnt_dimer::dimer;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;
constexpr int screen = kestro::units::run_log;
// Names a separate L-BFGS instance for the rotation. Each select of it in this code is paired with
// a deselect, which keeps the rotation history apart from that of the translation.
constexpr const char* rotation_tag = "dimer rotation";
constexpr const char* checkpoint_file = "vnt_dimer.chk";

// A negative count becomes 0 here; cast directly it would wrap to a huge unsigned length.
std::size_t size(std::int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

// The length comes from the first span, so the second must be at least as long.
double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

double norm(std::span<const double> a) {
    return std::sqrt(dot(a, a));
}

// A zero vector has no direction to keep and is left as it is, so callers that need the length to
// hold must test for it themselves.
void scale_to(std::span<double> v, double length) {
    const double l = norm(v);
    if (l > 0.0)
        for (double& x : v)
            x *= length / l;
}

// The halves of the optimiser vectors: 0 the midpoint, 1 the axis or endpoint.
std::span<double> half(vnt_allocate::Real1& a, int which) {
    // Relies on the array holding 2 * nivar values. With nivar 9, half 0 covers elements 0 to 8
    // and half 1 elements 9 to 17.
    const std::size_t n = size(dimer.nivar);
    return a.flat().subspan(which * n, n);
}

std::span<double> q0() {
    return half(glob.icoords, 0);
}
// Holds one of two things by stage: the axis (endpoint minus midpoint) between cycles, or the
// absolute endpoint while a geometry is being converted. Code that converts an endpoint must turn
// it back into a difference before the optimiser adds a step to it.
std::span<double> q1() {
    return half(glob.icoords, 1);
}
std::span<double> g0() {
    return half(glob.igradient, 0);
}
std::span<double> g1() {
    return half(glob.igradient, 1);
}
// The first half is enough, since both images carry the same weights.
std::span<const double> weights() {
    return half(glob.iweight, 0);
}

// The units digit picks the coordinate system: 203 gives 3 and is internal, 200 gives 0 and is
// not.
bool internal_coordinates() {
    const std::int32_t digit = glob.icoord % 10;
    return digit >= 1 && digit <= 4;
}

void say(std::string_view text) {
    kestro::units::write_line(out, text);
}

void say_real(std::string_view label, double value) {
    kestro::units::write(out, "(a,f12.5)", {label, value});
}

void free_line(std::initializer_list<kestro::ffmt::Arg> items) {
    kestro::units::write_line(screen, kestro::ffmt::list_directed(items));
}

// One image: Cartesian geometry and gradient into its variables.
void to_internal(std::span<const double> x, std::span<const double> g, std::span<double> q,
                 std::span<double> gq) {
    vnt_direct_xtoi(glob.nvar, dimer.nivar, dimer.nicore, x, g, q, gq);
}

// The caller decides what a breakdown means: at the midpoint or the unrotated endpoint the
// internals are rebuilt, after a rotation the run fails.
bool to_cartesian(std::span<const double> q, std::span<double> x) {
    bool ok = true;
    vnt_direct_itox(glob.nvar, dimer.nivar, dimer.nicore, q, x, ok);
    return ok;
}

// Expects the endpoint in glob.xcoords and the matching midpoint already in midpoint_cartesian.
// The result is the fallback from which the axis is rebuilt when the internal coordinates break
// down.
void set_axis_cartesian_from_xcoords() {
    const auto x = glob.xcoords.flat();
    const auto m = dimer.midpoint_cartesian.flat();
    const auto a = dimer.axis_cartesian.flat();
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = x[i] - m[i];
}

// A Cartesian dimer of a free molecule turns within the internal motions only: along a rigid
// rotation the curvature is the gradient's, and the rotational force there points along the
// rotated gradient, not towards the lowest internal mode, so an axis that has turned into a
// rotation stays there.
void leave_out_rigid_motions(std::span<double> v) {
    // Requires at least one zero mode, plain Cartesian variables, no microiterations and all 3 *
    // nat coordinates as variables. With fewer variables the rigid-motion vectors would not match
    // v in length.
    if (glob.nzero < 1 || glob.icoord % 10 != 0 || glob.microiter_mode != 0 ||
        dimer.nivar != 3 * glob.nat)
        return;
    project_out(vnt_rigid_motions(dimer.midpoint_cartesian.flat()), v);
}

// The curvature the gradient adds along straight Cartesian lines at the midpoint (empty when
// there is none to take out): the dimer turns on the curvature the internal coordinates see,
// which a gradient across the stretches would otherwise hide under the torsions.
std::vector<double> midpoint_curvature;

void keep_midpoint_curvature() {
    // Cleared before the tests, so that a run that fails them leaves an empty matrix and
    // to_internal_curvature then does nothing.
    midpoint_curvature.clear();
    if (glob.nzero < 1 || glob.icoord % 10 != 0 || glob.microiter_mode != 0 || glob.mass_weight ||
        dimer.nivar != 3 * glob.nat || glob.znuc.size() < glob.nat)
        return;
    // Uses glob.xcoords and g0 together, so it has to run while both still describe the midpoint,
    // before the endpoint geometry is written over xcoords.
    midpoint_curvature = vnt_internal_gradient_curvature(
        glob.xcoords.flat(), glob.znuc.flat().first(size(glob.nat)), g0());
}

// The endpoint gradient at distance D along the unit direction, less that curvature.
void to_internal_curvature(std::span<double> endpoint_gradient, std::span<const double> direction) {
    // The size test also covers the empty matrix. Elsewhere the curvature is a gradient difference
    // divided by the distance, so taking off distance * K * direction lowers it by direction * K *
    // direction. With distance 0.01, an element of 2 and a direction component of 1, the gradient
    // loses 0.02.
    const std::size_t n = endpoint_gradient.size();
    if (midpoint_curvature.size() != n * n)
        return;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            endpoint_gradient[i] -= dimer.distance * midpoint_curvature[i + j * n] * direction[j];
}

// The history was gathered around one midpoint and in one set of coordinates; once either changes,
// its gradient differences no longer describe the same surface. The stored step is zeroed along
// with it.
void restart_rotation_optimiser() {
    vnt_lbfgs_select(rotation_tag, false);
    vnt_lbfgs_restart();
    vnt_lbfgs_deselect();
    std::fill(dimer.rotation_step.flat().begin(), dimer.rotation_step.flat().end(), 0.0);
}

// New internal coordinates around the Cartesian midpoint `x`, their weights in both halves.
void rebuild_internals(std::span<const double> x) {
    // Only the coordinate definitions and weights are renewed here. The values in q0 and q1 still
    // refer to the old internals, so callers must convert both images again afterwards.
    vnt_hdlc_reset();
    vnt_hdlc_create(glob.nat, dimer.nicore, glob.spec.flat(), glob.micspec.flat(), glob.znuc.flat(),
                    1, x, glob.weight.flat(), glob.mass.flat());
    vnt_hdlc_getweight(glob.nat, dimer.nivar, dimer.nicore, glob.micspec.flat(), glob.weight.flat(),
                       glob.iweight.flat());
    std::copy_n(glob.iweight.flat().begin(), size(dimer.nivar),
                glob.iweight.flat().begin() + dimer.nivar);
}

// Uniform deviates minus 0.5 into the first frame of coords2; a planar molecule keeps its
// direction in the plane.
void random_direction() {
    using namespace vnt_allocate;
    if (printl > 1)
        say("Dimer direction randomised");
    glob.frames_given = true;
    deallocate_r3(glob.xcoords2);
    // Atoms give a 3 x nat frame whose flat view runs x, y, z atom by atom, which the indexing 3 *
    // atom + k below depends on. Plain variables give a single row.
    if (glob.atom_input)
        allocate_r3(glob.xcoords2, 3, glob.nat, 1);
    else
        allocate_r3(glob.xcoords2, 1, glob.nvar, 1);
    // Seeding from the stored seed on each call makes the drawn direction reproducible.
    kestro::random::vxrset_gen(vnt_dimer::random_state, vnt_dimer::random_seed);
    const auto d = glob.xcoords2.flat();
    for (double& v : d) {
        kestro::random::vxrand_gen(vnt_dimer::random_state, v);
        // Centring lets components take either sign: a draw of 0.8 becomes 0.3 and one of 0.1
        // becomes -0.4. The overall length does not matter, as vnt_dimer_init scales the axis.
        v -= 0.5;
    }
    // Plain variables have no atom triples to test for a plane, and up to three atoms keep the
    // direction as drawn.
    if (!glob.atom_input || glob.nat <= 3)
        return;

    const auto x = glob.xcoords.flat();
    auto r = [&](std::size_t atom, std::size_t k) { return x[3 * atom + k]; };
    double a[3], b[3];
    for (std::size_t k = 0; k < 3; ++k) {
        a[k] = r(0, k) - r(1, k);
        b[k] = r(0, k) - r(2, k);
    }
    // The cross product of two vectors from the first atom to the next two stands at right angles
    // to their plane.
    double normal[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]};
    // Collinear first atoms span no plane: the direction stays as drawn.
    const double length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // The cross product has length la * lb * sin(angle), so this bounds the sine and does not
    // depend on the size of the molecule. Written as a negated comparison, it also returns for
    // coincident atoms, where both sides are 0, and for NaN.
    if (!(length > 1e-8 * la * lb))
        return;
    // The first three atoms lie in the plane by construction, so testing starts at the fourth. One
    // atom off the plane is enough to leave the direction untouched.
    for (std::size_t i = 3; i < size(glob.nat); ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            s += normal[k] * (r(0, k) - r(i, k));
        if (std::abs(s) >= 1e-4)
            return;
    }
    // The projection below subtracts (d . n) n, which removes the whole normal component only when
    // n has unit length.
    for (double& v : normal)
        v /= length;
    if (printl > 1)
        free_line({"System planar, taking care of that when randomising dimer direction"});
    // Removes the out-of-plane part for each atom. With normal (0, 0, 1), a drawn (0.2, -0.1, 0.4)
    // gives s = 0.4 and becomes (0.2, -0.1, 0).
    for (std::size_t j = 0; j < size(glob.nat); ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            s += normal[k] * d[3 * j + k];
        for (std::size_t k = 0; k < 3; ++k)
            d[3 * j + k] -= s * normal[k];
    }
    free_line({"Random direction after planarising:"});
    for (std::size_t j = 0; j < size(glob.nat); ++j)
        kestro::units::write(screen, "(3f10.5)", {d[3 * j], d[3 * j + 1], d[3 * j + 2]});
}

// Sizes the weights for both images but fills the first half only; vnt_dimer_init copies it into
// the second. Each atom's weight is repeated once for every variable that atom contributes.
void cartesian_weights() {
    std::int32_t n = 0, nicore = 0;
    vnt_direct_get_nivar(0, n);
    vnt_direct_get_nivar(1, nicore);
    dimer.nivar = n;
    dimer.nicore = nicore;
    vnt_allocate::deallocate_r1(glob.iweight);
    vnt_allocate::allocate_r1(glob.iweight, 2 * n);
    std::int64_t at = 0;
    const auto w = glob.iweight.flat();
    if (glob.atom_input) {
        for (std::int32_t i = 1; i <= glob.nat; ++i) {
            const std::int32_t code = glob.spec(i);
            // Variables per atom by its code: 3 for zero or above, none for -1, 2 for -2 to -4 and
            // 1 below that. Codes 0, -1 and -2 together give 3 + 0 + 2 = 5 variables.
            const int count = code >= 0 ? 3 : code == -1 ? 0 : code >= -4 ? 2 : 1;
            // The counter goes on past n while the write is held back, so too many variables are
            // caught by the test at the end and not by writing beyond the first half.
            for (int k = 0; k < count; ++k, ++at)
                if (at < n)
                    w[static_cast<std::size_t>(at)] = glob.weight(i);
        }
    } else {
        // Plain variables weigh alike, as in the single-geometry set-up.
        for (; at < n; ++at)
            w[static_cast<std::size_t>(at)] = 1.0;
    }
    if (at != n)
        vnt_fail("Error in cartesian iweight calculation in dimer");
}

// The order matters: the set-up has to come before the counts are asked for, the inner count is an
// argument of the creation, and the total count sizes the weight array. As in the Cartesian case,
// the second half is left to vnt_dimer_init.
void internal_weights(std::int32_t digit) {
    vnt_hdlc_init(glob.nat, glob.spec.flat(), digit, glob.ncons, glob.icons.flat(), glob.nconn,
                  glob.iconn.flat());
    vnt_hdlc_get_nivar(0, dimer.nivar);
    vnt_hdlc_get_nivar(1, dimer.nicore);
    vnt_hdlc_create(glob.nat, dimer.nicore, glob.spec.flat(), glob.micspec.flat(), glob.znuc.flat(),
                    1, glob.xcoords.flat(), glob.weight.flat(), glob.mass.flat());
    vnt_allocate::deallocate_r1(glob.iweight);
    vnt_allocate::allocate_r1(glob.iweight, 2 * dimer.nivar);
    vnt_hdlc_getweight(glob.nat, dimer.nivar, dimer.nicore, glob.micspec.flat(), glob.weight.flat(),
                       glob.iweight.flat());
}

// Prints only; both callers go on to vnt_fail.
void distance_error(double length) {
    free_line({"Error: dimer distance wrong:"});
    free_line({"Distance after step:", length});
    free_line({"Required distance:", dimer.distance});
}

} // namespace

// Leaves the midpoint in glob.xcoords and q0 and the axis, scaled to the dimer distance, in q1.
// The first gradient expected afterwards is the one at the midpoint, hence status 1.
void vnt_dimer_init(std::int32_t icoord) {
    using namespace vnt_allocate;
    dimer.fixed_axis_length = false;
    if (icoord < 200 || icoord > 299)
        vnt_fail("Wrong icoord in Dimer");
    dimer.status = 1;
    dimer.rotation_count = 0;
    dimer.distance = glob.delta;
    // The tens digit selects how the axis is turned: 213 gives rotation mode 1 in coordinate
    // system 3. Mode 2 adds extrapolation of the endpoint gradient to the line search.
    dimer.rotation_mode = (icoord / 10) % 10;
    dimer.extrapolate = dimer.rotation_mode == 2;
    // Degrees to radians, since the angles it is compared with come from atan: 5 degrees become
    // about 0.087.
    dimer.rotation_tolerance = glob.rotation_tolerance / 180.0 * vnt_global::pi;
    dimer.max_rotations = glob.max_rotations;

    bool random = false;
    if (glob.frames_given && glob.xcoords2.allocated()) {
        // In mode 0 there is no line search, and the axis is turned by the optimiser's own step
        // instead.
        dimer.line_search_rotation = dimer.rotation_mode > 0;
    } else {
        random = true;
        random_direction();
        dimer.direction_randomised = true;
        // A random axis says nothing about the lowest mode, so the line search is forced on.
        // Raising 0 to 1 does not alter extrapolate, which was set from the mode above.
        if (dimer.rotation_mode == 0)
            dimer.rotation_mode = 1;
        dimer.line_search_rotation = true;
    }

    const std::int32_t digit = icoord % 10;
    if (digit == 0 || digit == 5) {
        cartesian_weights();
    } else if (digit >= 1 && digit <= 4) {
        internal_weights(digit);
    } else {
        kestro::units::write(vnt_global::stderr_unit, "(a,i3,a)",
                             {"Coordinate type ", icoord, " not supported in Dimer"});
        vnt_fail("Wrong coordinate type in dimer");
    }
    const std::int32_t n = dimer.nivar;
    // Both images use the same weights, and the optimiser sees them as one vector, so the second
    // half has to be filled as well.
    std::copy_n(glob.iweight.flat().begin(), size(n), glob.iweight.flat().begin() + n);

    // To the optimiser the pair is one problem of doubled size: 9 variables per image appear as
    // 18.
    glob.nivar = 2 * n;
    glob.nicore = 2 * dimer.nicore;
    const auto d1 = static_cast<std::int32_t>(glob.xcoords.extent(1));
    const auto d2 = static_cast<std::int32_t>(glob.xcoords.extent(2));
    deallocate_r2(dimer.axis_cartesian);
    deallocate_r2(dimer.midpoint_cartesian);
    allocate_r2(dimer.axis_cartesian, d1, d2);
    allocate_r2(dimer.midpoint_cartesian, d1, d2);
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step}) {
        deallocate_r1(*a);
        allocate_r1(*a, 2 * n);
    }
    for (auto* a : {&dimer.rotation_gradient, &dimer.rotation_step, &dimer.rotation_gradient_start,
                    &dimer.rotation_direction_scaled, &dimer.axis, &dimer.rotation_direction,
                    &dimer.endpoint_gradient_before}) {
        deallocate_r1(*a);
        allocate_r1(*a, n);
    }
    dimer.rotation_step_taken = false;
    const auto x = glob.xcoords.flat();
    // Nothing has been evaluated yet, but the conversion takes a gradient along with the geometry,
    // so it is given zeros.
    std::fill(glob.xgradient.flat().begin(), glob.xgradient.flat().end(), 0.0);

    to_internal(x, glob.xgradient.flat(), q0(), g0());
    const auto mid = dimer.midpoint_cartesian.flat();
    // Saved before x is displaced below; the start geometry is restored from this copy once the
    // endpoint has been converted.
    std::copy(x.begin(), x.end(), mid.begin());

    const auto axis = dimer.axis_cartesian.flat();
    const auto frame = glob.xcoords2.flat().first(axis.size());
    // A relative or random frame is already a direction, while otherwise it is a second geometry
    // and the start is subtracted: 1.2 against a start of 1.0 gives 0.2. Only the first frame is
    // used.
    for (std::size_t i = 0; i < axis.size(); ++i)
        axis[i] = glob.coords2_relative || random ? frame[i] : frame[i] - x[i];
    scale_to(axis, dimer.distance);

    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += axis[i];
    to_internal(x, glob.xgradient.flat(), q1(), g1());
    std::copy(mid.begin(), mid.end(), x.begin());

    const auto a = q1();
    const auto a0 = q0();
    const auto w = weights();
    // Turns the absolute endpoint into the axis, with each component scaled by its weight, so a
    // variable of weight 0 takes no part in it.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = (a[i] - a0[i]) * w[i];
    vnt_coords_tranrot(n, a);
    leave_out_rigid_motions(a);
    // Tested before scaling, because the weights and projections can remove nearly everything, and
    // what is left would be rounding noise or a zero vector. The bound is on the squared length,
    // about 3e-8 in length; NaN fails it too.
    if (!(dot(a, a) > 1e-15))
        vnt_fail("Input dimer distance too small!");
    scale_to(a, dimer.distance);

    // Creates the instance that later selects, which pass false, expect to find. Its memory lies
    // between 1 and n: with n = 9, a limit of 3 rotations gives 3 and a limit of 0 gives 1.
    vnt_lbfgs_select(rotation_tag, true);
    // A rotation history needs a slot even when no trial rotation is allowed.
    vnt_lbfgs_init(n, std::max(1, std::min(n, dimer.max_rotations)));
    vnt_lbfgs_deselect();
}

void vnt_dimer_destroy() {
    using namespace vnt_allocate;
    midpoint_curvature.clear();
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        deallocate_r1(*a);
    for (auto* a : {&dimer.rotation_gradient, &dimer.rotation_step, &dimer.rotation_gradient_start,
                    &dimer.rotation_direction_scaled, &dimer.axis, &dimer.rotation_direction,
                    &dimer.endpoint_gradient_before})
        deallocate_r1(*a);
    bool exists = false;
    // Asked first because a run can be taken down before the rotation optimiser was set up.
    vnt_lbfgs_exists(rotation_tag, exists);
    if (exists) {
        vnt_lbfgs_select(rotation_tag, false);
        vnt_lbfgs_destroy();
        vnt_lbfgs_deselect();
    }
    // The internals are destroyed only if they were in use and still hold something, so a partly
    // finished set-up can be taken down as well.
    if (internal_coordinates() && vnthdlc_hdlclib::hdlc.initialised &&
        !vnthdlc_hdlclib::hdlc.res.empty())
        vnt_hdlc_destroy();
    deallocate_r2(dimer.axis_cartesian);
    deallocate_r2(dimer.midpoint_cartesian);
}

// Only the midpoint is converted, since the optimiser moves q0 while q1 stays a difference. On
// success the new geometry becomes the reference for later fallbacks.
void vnt_dimer_itox() {
    const auto x = glob.xcoords.flat();
    const auto mid = dimer.midpoint_cartesian.flat();
    if (to_cartesian(q0(), x)) {
        std::copy(x.begin(), x.end(), mid.begin());
    } else {
        if (printl > 3)
            say("HDLC coordinate breakdown at dimer midpoint. Recalculating HDLCs and restarting "
                "optimiser and dimer.");
        // The failed step is dropped: the last good midpoint is restored and new internals are
        // built around it. Both optimisers restart, since their histories are in the old
        // coordinates.
        std::copy(mid.begin(), mid.end(), x.begin());
        rebuild_internals(x);
        vnt_formstep_restart();
        dimer.rotation_count = 0;
        dimer.rotation_step_taken = false;
        restart_rotation_optimiser();
        to_internal(x, glob.xgradient.flat(), q0(), g0());
        // The old q1 has no meaning in the new internals, so the endpoint is rebuilt from the
        // Cartesian axis, converted, and turned back into a difference. Its length differs from
        // the Cartesian one and is therefore scaled again.
        std::vector<double> end(x.begin(), x.end());
        const auto axis = dimer.axis_cartesian.flat();
        for (std::size_t i = 0; i < end.size(); ++i)
            end[i] += axis[i];
        to_internal(end, glob.xgradient.flat(), q1(), g1());
        const auto a = q1();
        const auto a0 = q0();
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] -= a0[i];
        scale_to(a, dimer.distance);
    }
    if (printl > 3)
        say("Next calculation will be the dimer  midpoint");
}

// Adjusts the axis half of a step already formed, so it has to run after the step is built and
// before it is added to the variables.
void vnt_dimer_checkstep() {
    const auto s = half(glob.step, 1);
    const auto a = q1();
    const double d = dimer.distance;
    // The line search has already turned the axis, so the optimiser must not move it again.
    // Without a line search the axis step is cut to a tenth.
    if (dimer.line_search_rotation)
        std::fill(s.begin(), s.end(), 0.0);
    for (double& v : s)
        v *= 0.1;
    // Replaces the step by one that ends on the sphere of radius d. If the new axis points against
    // the old one its sign is flipped, as an axis and its opposite describe the same line.
    if (dimer.fixed_axis_length) {
        std::vector<double> axis(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            axis[i] = a[i] + s[i];
        const double length = norm(axis);
        kestro::units::write(screen, "(a,f10.5,a,f10.5)",
                             {"Distance scaled from", length, " to", d});
        scale_to(axis, d);
        const double sign = dot(axis, a) < 0.0 ? -1.0 : 1.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            s[i] = sign * axis[i] - a[i];
    }
    if (!dimer.line_search_rotation && printl > 1) {
        // With |a| = d, a . (a + s) / d^2 equals 1 + a . s / d^2, the cosine of the turn when the
        // length is kept. For d = 0.02 and a . s = -0.0002 it is 0.5, or 60 degrees. The cut-offs
        // keep rounding from pushing acos out of its domain.
        const double c = 1.0 + dot(a, s) / (d * d);
        const double angle = c >= 1.0    ? 0.0
                             : c <= -1.0 ? 180.0
                                         : std::acos(c) * 180.0 / vnt_global::pi;
        kestro::units::write(out, "(a,f5.1,a)", {"Dimer axis rotated by ", angle, " degrees"});
    }
    // Rechecks the sum the optimiser will form. A step that cancels the axis exactly cannot be
    // rescaled, leaves length 0 and is stopped here.
    if (dimer.fixed_axis_length) {
        std::vector<double> axis(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            axis[i] = a[i] + s[i];
        const double length = norm(axis);
        if (std::abs(length - d) > 1e-6) {
            distance_error(length);
            vnt_fail("Wrong dimer distance");
        }
    }
}

// Either asks for another evaluation, with rerun_energy true and the next geometry in
// glob.xcoords, or finishes the cycle with a gradient ready for a translation step. A return
// inside the switch leaves the cycle unfinished, and a break goes on to the translation.
void vnt_dimer_xtoi(bool& rerun_energy, bool& skip_conv_test) {
    // In this mode only the midpoint is converted; the rotation state and the caller's flags stay
    // as they are.
    if (glob.microiter_mode == 2) {
        to_internal(glob.xcoords.flat(), glob.xgradient.flat(), q0(), g0());
        return;
    }
    rerun_energy = true;
    bool rotation_done = false;
    double trial_angle = 0.0;
    const std::int32_t n = dimer.nivar;
    switch (dimer.status) {
    case 1:
        vnt_dimer_was_midpoint(rerun_energy, skip_conv_test);
        return;
    case 2:
        vnt_dimer_was_g1(false, rotation_done);
        // A trial rotation was set up if rotation_done is false, so the next gradient belongs to
        // the rotated endpoint. Otherwise the translation part below puts the status back to 1.
        dimer.status = 3;
        if (!rotation_done)
            return;
        break;
    case 3:
        vnt_dimer_was_g1prime(rotation_done, trial_angle);
        if (!dimer.extrapolate) {
            // Without extrapolation the gradient on the newly turned axis has to be evaluated,
            // which makes two evaluations per rotation.
            dimer.status = 2;
            if (!rotation_done)
                return;
        } else if (rotation_done) {
            dimer.status = 2;
        } else {
            // Estimates that gradient from the two endpoint gradients at hand, saving one
            // evaluation per rotation, and goes straight on to the next trial. g1 enters with the
            // trial gradient and leaves with the estimate.
            vnt_dimer_extrapolate_gradient(n, trial_angle, dimer.rotation_angle, g0(),
                                           dimer.endpoint_gradient_before.flat(), g1());
            vnt_dimer_was_g1(true, rotation_done);
            dimer.status = 3;
            if (!rotation_done)
                return;
        }
        break;
    default:
        vnt_fail("Wrong dimer%status");
    }

    // The rotation is over for this cycle: translation.
    if (printl > 1) {
        if (dimer.rotation_tolerance >= std::abs(dimer.rotation_angle)) {
            kestro::units::write(
                out, "(a,i4,a)",
                {"Dimer rotation converged after ", dimer.rotation_count, " steps"});
        } else {
            kestro::units::write(
                out, "(a,i4,a)",
                {"Dimer rotation not converged after ", dimer.rotation_count, " steps"});
            say("Dimer rotation terminated, maximum number of rotations reached");
        }
    }
    const auto axis = dimer.axis.flat();
    vnt_formstep_set_tsmode(n, 11, axis);
    if (printl > 1) {
        say_real("Curvature after dimer rotation:           ", dimer.curvature);
        if (glob.mass_weight)
            vnt_util::vnt_print_wavenumber(dimer.curvature, true);
    }
    const auto gr = g1();
    // With the line search the axis is finished, so the optimiser gets a zero gradient for it.
    // Otherwise it gets the rotational gradient and turns the axis while it translates.
    if (dimer.line_search_rotation)
        std::fill(gr.begin(), gr.end(), 0.0);
    else
        std::copy_n(dimer.rotation_gradient.flat().begin(), gr.size(), gr.begin());
    const auto gm = g0();
    const double s = dot(axis, gm);
    // Where the curvature is positive, only the reversed part along the axis is kept, to leave the
    // convex region; elsewhere the full gradient is used with that part reversed. For gradient (3,
    // 4) and axis (1, 0) the results are (-3, 0) and (-3, 4).
    if (dimer.curvature > 0.0)
        for (std::size_t i = 0; i < gm.size(); ++i)
            gm[i] = -s * axis[i];
    else
        for (std::size_t i = 0; i < gm.size(); ++i)
            gm[i] -= 2.0 * s * axis[i];
    // Starts the next cycle clean, as the midpoint is about to move. The convergence test is
    // skipped because g0 now holds the altered gradient; the true one was tested at the midpoint.
    dimer.rotation_count = 0;
    dimer.rotation_step_taken = false;
    restart_rotation_optimiser();
    rerun_energy = false;
    dimer.status = 1;
    skip_conv_test = true;
}

// Stores what is needed from the midpoint evaluation, places the endpoint in glob.xcoords and
// tests convergence. The midpoint gradient has to be converted first, since the next evaluation
// overwrites it.
void vnt_dimer_was_midpoint(bool& rerun_energy, bool& skip_conv_test) {
    skip_conv_test = true;
    const double e = glob.energy;
    vnt_formstep_set_tsmode(1, -1, std::span<const double>(&e, 1));
    vnt_formstep_set_tsmode(glob.nvar, 0, glob.xcoords.flat());
    const auto x = glob.xcoords.flat();
    to_internal(x, glob.xgradient.flat(), q0(), g0());
    keep_midpoint_curvature();

    const auto a = q1();
    const auto m = q0();
    // Not applied to a fixed-length axis, because taking out a component would shorten it.
    if (!dimer.fixed_axis_length)
        leave_out_rigid_motions(a);
    const double length = norm(a);
    std::vector<double> end(a.size());
    // The axis may have changed length through a translation step or the projection, so the
    // endpoint is put back at the set distance. q1 itself is not rescaled here.
    for (std::size_t i = 0; i < end.size(); ++i)
        end[i] = m[i] + (dimer.fixed_axis_length ? a[i] : dimer.distance / length * a[i]);
    // x still holds the midpoint and so serves as the starting guess for the nearby endpoint.
    if (to_cartesian(end, x)) {
        set_axis_cartesian_from_xcoords();
    } else {
        if (printl > 3)
            say("HDLC coordinate breakdown at dimer endpoint. Recalculating HDLCs and restarting "
                "optimiser and dimer.");
        const auto mid = dimer.midpoint_cartesian.flat();
        // Same recovery as in vnt_dimer_itox, except that glob.xgradient here is the true midpoint
        // gradient, so g0 is valid in the new internals. glob.xcoords is left at the endpoint,
        // ready for evaluation.
        rebuild_internals(mid);
        vnt_formstep_restart();
        to_internal(mid, glob.xgradient.flat(), q0(), g0());
        const auto axis = dimer.axis_cartesian.flat();
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = mid[i] + axis[i];
        to_internal(x, glob.xgradient.flat(), q1(), g1());
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] -= m[i];
        scale_to(a, dimer.distance);
    }

    // Kept apart because evaluating the endpoint replaces glob.energy.
    dimer.midpoint_energy = glob.energy;
    const std::int32_t n = dimer.nivar;
    const auto step = half(glob.step, 0);
    // Judges the unaltered midpoint gradient with the midpoint half of the step; the axis half
    // would mix the rotation into the test.
    vnt_convergence::convergence_set_info("of dimer midpoint", n, dimer.midpoint_energy, g0(),
                                          step);
    bool converged = false;
    vnt_convergence::convergence_test(vnt_stat::stat.steps, true, converged);
    rerun_energy = true;
    // On convergence the endpoint is not evaluated: no energy is requested, and the caller's own
    // convergence test is let through to end the search.
    if (converged) {
        vnt_convergence::convergence_set_info("of dimer midpoint", n, dimer.midpoint_energy, g0(),
                                              step);
        vnt_formstep_set_tsmode(n, 11, q1());
        skip_conv_test = false;
        dimer.status = 1;
        rerun_energy = false;
    } else {
        if (printl > 3)
            say("Next calculation will be the dimer endpoint before rotation");
        dimer.status = 2;
    }
}

// Measures the curvature along the axis, picks a direction to turn in and, if a trial is
// worthwhile, places the endpoint at the trial angle. rotation_done false means such a trial is
// waiting for evaluation.
void vnt_dimer_was_g1(bool extrapolated, bool& rotation_done) {
    const double d = dimer.distance;
    const auto axis = dimer.axis.flat();
    const auto a = q1();
    const auto m = q0();
    // On the extrapolated path the axis, q1 and g1 are already current. The gradient-induced
    // curvature is not taken out again either, as both endpoint gradients that went into the
    // estimate had it removed.
    if (!extrapolated) {
        to_internal(glob.xcoords.flat(), glob.xgradient.flat(), a, g1());
        // The axis is taken from the converted geometry, not from the intended endpoint, so it
        // matches the point where the gradient was evaluated.
        for (std::size_t i = 0; i < axis.size(); ++i) {
            axis[i] = a[i] - m[i];
            a[i] = axis[i];
        }
        const double length = norm(axis);
        if (dimer.fixed_axis_length && std::abs(length - d) > 1e-6) {
            distance_error(length);
            vnt_fail("Wrong dimer distance!");
        }
        for (double& v : axis)
            v /= length;
        to_internal_curvature(g1(), axis);
    }
    const auto ge = g1();
    const auto gm = g0();
    double c = 0.0;
    // Finite difference of the gradient along the unit axis: a difference of -0.002 over a
    // distance of 0.01 gives a curvature of -0.2.
    for (std::size_t i = 0; i < axis.size(); ++i)
        c += (ge[i] - gm[i]) * axis[i];
    dimer.curvature = c / d;
    if (printl > 1 && !extrapolated)
        say_real("Curvature at dimer midpoint               ", dimer.curvature);

    const auto rg = dimer.rotation_gradient.flat();
    const auto w = weights();
    for (std::size_t i = 0; i < rg.size(); ++i)
        rg[i] = (ge[i] - gm[i]) * w[i];
    // A component along the axis would stretch the dimer instead of turning it, so only the
    // perpendicular part is passed to the optimiser.
    const double along = dot(rg, axis);
    for (std::size_t i = 0; i < rg.size(); ++i)
        rg[i] -= along * axis[i];
    leave_out_rigid_motions(rg);

    const auto rs = dimer.rotation_step.flat();
    vnt_lbfgs_select(rotation_tag, false);
    vnt_lbfgs_step(axis, rg, rs);
    vnt_lbfgs_deselect();
    std::copy(rg.begin(), rg.end(), dimer.rotation_gradient_start.flat().begin());
    dimer.rotation_step_taken = true;

    const auto theta = dimer.rotation_direction.flat();
    // The L-BFGS step need not be perpendicular to the axis even though its gradient is. Taking
    // out the parallel part makes axis and theta orthogonal, which the cosine and sine
    // combinations rely on to keep the length.
    const double s_along = dot(rs, axis);
    for (std::size_t i = 0; i < theta.size(); ++i)
        theta[i] = rs[i] - s_along * axis[i];
    leave_out_rigid_motions(theta);
    const double theta_length = norm(theta);
    rotation_done = true;
    // A rotation step that is zero or along the axis leaves no direction to turn to: the
    // rotation counts as converged for this cycle.
    if (!(theta_length > 1e-12 * std::max(norm(rs), 1e-300))) {
        std::fill(theta.begin(), theta.end(), 0.0);
        dimer.curvature_derivative = 0.0;
        dimer.rotation_angle = 0.0;
        return;
    }
    for (double& v : theta)
        v /= theta_length;
    double cd = 0.0;
    for (std::size_t i = 0; i < theta.size(); ++i)
        cd += (ge[i] - gm[i]) * theta[i];
    // The derivative of the curvature with respect to the turning angle, at angle 0.
    // vnt_dimer_was_g1prime takes half of it as its sine coefficient.
    dimer.curvature_derivative = 2.0 * cd / d;
    const double cprime = dimer.curvature_derivative;
    // Estimates how far to turn, between 0 and 45 degrees; the direction is already in theta.
    // Curvature 0.5 and derivative -1 give atan(-1) and so 22.5 degrees. Zero curvature with a
    // nonzero derivative divides to infinity and gives 45 degrees.
    dimer.rotation_angle =
        cprime == 0.0 ? 0.0 : std::abs(0.5 * std::atan(1.0 / (2.0 * dimer.curvature / cprime)));
    if (printl > 3)
        kestro::units::write(out, "(a,f7.3,a)",
                             {"Predicted dimer rotation angle:    ",
                              dimer.rotation_angle * 180.0 / vnt_global::pi, " deg"});
    // Leaves with rotation_done true when no line search is used, the angle is within tolerance or
    // the rotations are used up.
    if (!(dimer.line_search_rotation && std::abs(dimer.rotation_angle) > dimer.rotation_tolerance &&
          dimer.rotation_count < dimer.max_rotations))
        return;
    const double phi = dimer.rotation_angle;
    // Axis and theta are orthonormal, so the endpoint stays at distance d from the midpoint for
    // whatever angle is chosen.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = m[i] + d * (std::cos(phi) * axis[i] + std::sin(phi) * theta[i]);
    if (!to_cartesian(a, glob.xcoords.flat()))
        vnt_fail("Dimer internal->x conversion failed C");
    set_axis_cartesian_from_xcoords();
    dimer.status = 3;
    if (printl > 3)
        say("Next calculation will be the dimer endpoint after rotation");
    rotation_done = false;
}

// Fits the curvature as a function of the turning angle, moves the axis to the lowest point of the
// fit and leaves the rotated endpoint in glob.xcoords. trial_angle reports the angle that was
// evaluated, as rotation_angle is overwritten with the fitted one.
void vnt_dimer_was_g1prime(bool& rotation_done, double& trial_angle) {
    const double d = dimer.distance;
    const double pi = vnt_global::pi;
    const auto axis = dimer.axis.flat();
    const auto theta = dimer.rotation_direction.flat();
    const auto a = q1();
    const auto m = q0();
    ++dimer.rotation_count;
    // The gradient before the turn must be saved before the conversion writes over g1; the
    // extrapolation needs both.
    std::copy(g1().begin(), g1().end(), dimer.endpoint_gradient_before.flat().begin());
    to_internal(glob.xcoords.flat(), glob.xgradient.flat(), a, g1());

    const double c0 = dimer.curvature;
    const double phi1 = dimer.rotation_angle;
    trial_angle = phi1;
    {
        // The curvature correction has to be taken along the direction of this endpoint, which is
        // the turned one and not the stored axis.
        std::vector<double> trial(axis.size());
        for (std::size_t i = 0; i < trial.size(); ++i)
            trial[i] = std::cos(phi1) * axis[i] + std::sin(phi1) * theta[i];
        to_internal_curvature(g1(), trial);
    }
    const auto ge = g1();
    const auto gm = g0();
    double c1 = 0.0;
    for (std::size_t i = 0; i < axis.size(); ++i)
        c1 += (ge[i] - gm[i]) * (std::cos(phi1) * axis[i] + std::sin(phi1) * theta[i]);
    c1 /= d;
    if (printl > 3)
        say_real("Curvature at dimer midpoint after rotation", c1);

    // Equals 2 sin^2(phi1), so it is positive unless the trial angle makes the sine vanish.
    const double denominator = 1.0 - std::cos(2.0 * phi1);
    if (!(denominator > 0.0)) {
        // A trial angle of 0 fits nothing: the rotation counts as converged, the axis stays.
        dimer.rotation_angle = 0.0;
        rotation_done = true;
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = d * axis[i];
        return;
    }
    const double b1 = dimer.curvature_derivative / 2.0;
    // Solves C(phi) = a0/2 + a1 cos(2 phi) + b1 sin(2 phi) from the value and slope at 0 and the
    // value at phi1. With c0 = 0.5, c1 = 0.2, slope -1 and phi1 = 45 degrees: b1 = -0.5, a1 =
    // -0.2, a0 = 1.4, and phi_min is about 34 degrees with curvature 0.16.
    const double a1 = (c0 - c1 + b1 * std::sin(2.0 * phi1)) / denominator;
    double phi_min = 0.5 * std::atan(b1 / a1);
    const double a0 = 2.0 * (c0 - a1);
    auto fit = [&](double phi) {
        return a0 / 2.0 + a1 * std::cos(2.0 * phi) + b1 * std::sin(2.0 * phi);
    };
    double c_min = fit(phi_min);
    if (printl > 5)
        say_real("Expected curvature at dimer minimum       ", c_min);
    // The arctangent finds a stationary point of either kind. A value above the starting curvature
    // marks the maximum, and the minimum lies a quarter turn away.
    if (c_min > c0) {
        if (printl > 5)
            free_line({"Obtained angle seems to be a maximum: ", c_min});
        phi_min -= pi / 2.0;
        c_min = fit(phi_min);
        if (printl > 5)
            free_line({"New curvature, now hopefully a minimum", c_min});
    }
    // Angles half a turn apart describe the same line, so the one nearer the trial angle is used:
    // phi1 = 0.3 and phi_min = -1.4 differ by 1.7, and adding pi gives about 1.74.
    if (std::abs(phi_min - phi1) > pi / 2.0)
        phi_min += phi1 > phi_min ? pi : -pi;
    dimer.rotation_angle = phi_min;
    if (printl > 3) {
        say_real("Curvature at dimer minimum                ", c_min);
        kestro::units::write(out, "(a,f7.3,a)",
                             {"Actual dimer rotation angle:       ", phi_min * 180.0 / pi, " deg"});
    }
    // The turn is still carried out below when it is within tolerance; the flag only stops further
    // rotations.
    rotation_done = dimer.rotation_tolerance > std::abs(phi_min);

    const double rs_length = norm(dimer.rotation_step.flat());
    const auto scaled = dimer.rotation_direction_scaled.flat();
    for (std::size_t i = 0; i < axis.size(); ++i) {
        axis[i] = std::cos(phi_min) * axis[i] + std::sin(phi_min) * theta[i];
        scaled[i] = theta[i] * rs_length;
    }
    // This is the value of the fit, not a measured one.
    dimer.curvature = c_min;
    // q1 is the absolute endpoint just for the conversion and goes back to being the axis straight
    // after it, which the translation step and the extrapolation path expect.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = m[i] + d * axis[i];
    if (!to_cartesian(a, glob.xcoords.flat()))
        vnt_fail("Dimer internal->x conversion failed D");
    set_axis_cartesian_from_xcoords();
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = d * axis[i];
    if (!dimer.extrapolate && !rotation_done && printl > 3)
        say("Next calculation will be the dimer endpoint before rotation");
}

// Combines three gradients with weights that add up to 1. At angle 0 they are 1, 0, 0 and at the
// trial angle 0, 1, 0, so both known endpoints are reproduced; a 30 degree trial and a 15 degree
// turn give about 0.518, 0.518 and -0.035 for the midpoint. The sine of the trial angle must not
// be 0; a zero trial ends the rotation before this is reached.
void vnt_dimer_extrapolate_gradient(std::int32_t n, double trial_angle, double angle,
                                    std::span<const double> gradient_mid,
                                    std::span<const double> gradient_before,
                                    std::span<double> gradient_after) {
    const double s1 = std::sin(trial_angle);
    const double before = std::sin(trial_angle - angle) / s1;
    const double after = std::sin(angle) / s1;
    const double mid = 1.0 - std::cos(angle) - std::sin(angle) * std::tan(trial_angle / 2.0);
    for (std::size_t i = 0; i < size(n); ++i)
        gradient_after[i] =
            before * gradient_before[i] + after * gradient_after[i] + mid * gradient_mid[i];
}

// The records and the order of their items are a contract with vnt_checkpoint_dimer_read; a change
// here needs the same change there.
void vnt_checkpoint_dimer_write() {
    namespace ck = vnt_checkpoint;
    const int u = ck::checkpoint_unit;
    if (!ck::open_write(u, checkpoint_file))
        vnt_fail(std::string("Error opening ") + checkpoint_file + " for writing");
    ck::write_separator(u, "Dimer Sizes");
    // The size goes first, on its own, so that a reader can turn down a file for another system
    // before it touches the arrays.
    ck::Record_out().put(dimer.nivar).write(u);
    ck::write_separator(u, "Dimer Parameters");
    ck::Record_out()
        .put(dimer.status)
        .put(dimer.rotation_mode)
        .put(dimer.distance)
        .put(dimer.midpoint_energy)
        .put(dimer.curvature)
        .put(dimer.rotation_tolerance)
        .put_logical(dimer.rotation_step_taken)
        .put_logical(dimer.line_search_rotation)
        .put(dimer.reserved)
        .put_logical(dimer.extrapolate)
        .put(dimer.rotation_count)
        .put(dimer.max_rotations)
        .put(dimer.rotation_angle)
        .put(dimer.curvature_derivative)
        .put_logical(dimer.fixed_axis_length)
        .write(u);
    ck::write_separator(u, "Dimer Arrays");
    ck::Record_out()
        .put(dimer.axis_cartesian.flat())
        .put(dimer.midpoint_cartesian.flat())
        .put(dimer.rotation_gradient.flat())
        .put(dimer.rotation_step.flat())
        .put(dimer.rotation_gradient_start.flat())
        .put(dimer.rotation_direction_scaled.flat())
        .put(dimer.axis.flat())
        .put(dimer.rotation_direction.flat())
        .put(dimer.endpoint_gradient_before.flat())
        .write(u);
    ck::write_separator(u, "END");
    ck::close(u);
}

// Needs vnt_dimer_init to have run, because the number of variables is compared with the current
// one and the arrays are filled at their present size. ok turns true only after the closing
// separator has been found.
void vnt_checkpoint_dimer_read(bool& ok) {
    namespace ck = vnt_checkpoint;
    ok = false;
    const int u = ck::checkpoint_unit;
    if (!ck::open_read_or_warn(u, checkpoint_file))
        return;
    std::vector<std::byte> rec;
    auto next = [&]() {
        return ck::next_record_or_warn(u, rec, "Error reading file", "Error (EOF) reading file");
    };
    auto broken = [&]() {
        ck::close(u);
        ck::warn("Error reading file");
    };
    bool label_ok = false;
    ck::read_separator(u, "Dimer Sizes", label_ok);
    if (!label_ok || !next())
        return;
    std::int32_t nivar = 0;
    {
        ck::Record_in in(rec);
        if (!in.take(nivar) || in.left() != 0)
            return broken();
    }
    if (nivar != dimer.nivar) {
        ck::close(u);
        ck::warn("Different numbers of variables per dimer image");
        return;
    }
    ck::read_separator(u, "Dimer Parameters", label_ok);
    if (!label_ok || !next())
        return;
    {
        ck::Record_in in(rec);
        vnt_dimer::Dimer_type& d = dimer;
        // The parameters are taken into locals first, so a record that is too short or has bytes
        // left over changes none of them.
        std::int32_t status = 0, mode = 0, reserved = 0, count = 0, max_rotations = 0;
        double distance = 0.0, energy = 0.0, curvature = 0.0, tolerance = 0.0, angle = 0.0,
               derivative = 0.0;
        bool taken = false, line_search = false, extrapolate = false, fixed = false;
        if (!(in.take(status) && in.take(mode) && in.take(distance) && in.take(energy) &&
              in.take(curvature) && in.take(tolerance) && in.take_logical(taken) &&
              in.take_logical(line_search) && in.take(reserved) && in.take_logical(extrapolate) &&
              in.take(count) && in.take(max_rotations) && in.take(angle) && in.take(derivative) &&
              in.take_logical(fixed)) ||
            in.left() != 0)
            return broken();
        d.status = status;
        d.rotation_mode = mode;
        d.distance = distance;
        d.midpoint_energy = energy;
        d.curvature = curvature;
        d.rotation_tolerance = tolerance;
        d.rotation_step_taken = taken;
        d.line_search_rotation = line_search;
        d.reserved = reserved;
        d.extrapolate = extrapolate;
        d.rotation_count = count;
        d.max_rotations = max_rotations;
        d.rotation_angle = angle;
        d.curvature_derivative = derivative;
        d.fixed_axis_length = fixed;
    }
    ck::read_separator(u, "Dimer Arrays", label_ok);
    if (!label_ok || !next())
        return;
    {
        ck::Record_in in(rec);
        bool took =
            in.take(dimer.axis_cartesian.flat()) && in.take(dimer.midpoint_cartesian.flat());
        // Must follow the order of the written record. After the first array that cannot be filled
        // no more are taken, and leftover bytes count as a broken file.
        for (auto* a : {&dimer.rotation_gradient, &dimer.rotation_step,
                        &dimer.rotation_gradient_start, &dimer.rotation_direction_scaled,
                        &dimer.axis, &dimer.rotation_direction, &dimer.endpoint_gradient_before})
            took = took && in.take(a->flat());
        if (!took || in.left() != 0)
            return broken();
    }
    // The end marker shows that the file was written to its end.
    ck::read_separator(u, "END", label_ok);
    if (!label_ok)
        return;
    ck::close(u);
    ok = true;
    if (printl > 5)
        say("Dimer checkpoint file successfully read");
}

} // namespace zarku
