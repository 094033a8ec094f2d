/*
 * Turns the optimiser's variables and gradient into the next step, by the algorithm that glob.iopt
 * names, and keeps the history it needs between calls. vnt_formstep_init must run first, since it
 * sizes that history and, for the Hessian methods, the matrix; vnt_formstep then reads
 * glob.icoords and glob.igradient and fills glob.step. The transition-state search also collects a
 * geometry, a mode and an energy through vnt_formstep_set_tsmode and passes them to the engine
 * once all three are present. All this state is module-wide, and checkpoint files store it in a
 * fixed record order.
 */
#include "zarku/src/vantor/vnt_formstep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_internal_curvature.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_microiter.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_formstep_module {

// Gradient of the previous step, from which both conjugate gradient variants form beta.
vnt_allocate::Real1 oldg1;
vnt_allocate::Real1 g1;
// Holds the previous coordinates for iopt 1 and 30 but the previous unscaled direction for iopt 2,
// so its contents mean nothing to another algorithm.
vnt_allocate::Real1 oldcoords;
// Conjugate steps taken by iopt 2 since its last restart; a value above 9 forces a restart at the
// next step.
std::int32_t cgstep = 0;
// Friction that damped dynamics carries from step to step, multiplied by glob.friction_factor
// after each fall of the energy.
double fricm = 0.0;
// Set by vnt_formstep_init for the algorithms that work from a Hessian; other code can ask for it
// by the label NEEDHESSIAN.
bool needhessian = false;
// Cartesian transition-state geometry of glob.nvar values; tsmode_r is a displacement from it, not
// a second geometry.
vnt_allocate::Real1 tscoords;
vnt_allocate::Real1 tsmode_r;
// This flag, tsm_ok and tenergy say that geometry, mode and energy have arrived since the last
// output.
bool tsc_ok = false;
bool tsm_ok = false;
bool tenergy = false;
double energy = 0.0;

// Brings this module and vnt_hessian back to their load values. Unlike vnt_formstep_destroy it
// does not look at glob.iopt, so it clears the state of any algorithm.
void formstep_reset() {
    for (auto* a : {&oldg1, &g1, &oldcoords, &tscoords, &tsmode_r})
        vnt_allocate::deallocate_r1(*a);
    cgstep = 0;
    fricm = 0.0;
    needhessian = tsc_ok = tsm_ok = tenergy = false;
    energy = 0.0;
    vnt_hessian::hessian_release();
    // hessian_release leaves tsvector alone, because vnt_formstep_init allocates it shortly before
    // hessian_allocate calls that release; it therefore has to be freed separately here.
    vnt_allocate::deallocate_r1(vnt_hessian::tsvector);
    vnt_hessian::fd_hess_running = false;
    vnt_hessian::soft = vnt_hessian::minstep = vnt_hessian::storeenergy = 0.0;
    vnt_hessian::twopoint = vnt_hessian::fracrec = vnt_hessian::tsvectorset = false;
    vnt_hessian::nihvar = vnt_hessian::numfd = vnt_hessian::iivar = vnt_hessian::iupd = 0;
    vnt_hessian::direction = 0;
    vnt_hessian::tsmode = 1;
    vnt_hessian::follow = 0;
}

} // namespace zarku::vnt_formstep_module

namespace zarku::vnt_hessian {

// Order of the Hessian: glob.nivar, or glob.nicore in a microiterative run. The matrix, the
// eigenvalue arrays and the update-point arrays are all sized by it.
std::int32_t nihvar = 0;
// After a Newton-Raphson step this holds the reciprocals of the used eigenvalues and zeros for the
// ignored ones, not the eigenvalues themselves.
vnt_allocate::Real1 eigval;
vnt_allocate::Real2 eigvec;
bool fd_hess_running = false;
std::int32_t numfd = 0;
std::int32_t iivar = 0;
std::int32_t direction = 0;
bool twopoint = false;
bool fracrec = false;
// Eigenvalue magnitude that separates soft modes from the rest. The P-RFO step reads the limit set
// at initialisation, while Newton-Raphson overwrites it with a criterion of its own.
double soft = 0.0;
double storeenergy = 0.0;
vnt_allocate::Real1 storegrad;
std::int32_t iupd = 0;
// Compared with a sum of squared displacements, so it is a squared length.
double minstep = 0.0;
// Coordinates of the reference point for Hessian updates, with oldgrad as its gradient; the two
// are only meaningful as a pair, and keep_update_point moves them together.
vnt_allocate::Real1 oldc;
vnt_allocate::Real1 oldgrad;
// Index, counted from 1, of the followed mode in the latest ascending order of eigenvalues; it can
// change from step to step when modes cross.
std::int32_t tsmode = 1;
// 0 takes the lowest mode at every step, 2 compares with the first mode chosen, 3 with the mode of
// the previous step; 1 is refused.
std::int32_t follow = 0;
// Reference mode against which overlaps are measured; its content counts only once tsvectorset is
// true.
vnt_allocate::Real1 tsvector;
bool tsvectorset = false;

// Makes room for a Hessian of order n, dropping any earlier one first so that a second set-up
// cannot keep arrays of the old order. The new matrix holds no Hessian yet, hence hessian_valid is
// false until one is filled in.
void hessian_allocate(std::int32_t n) {
    using namespace vnt_allocate;
    hessian_release();
    nihvar = n;
    allocate_r2(vnt_global::glob.ihessian, n, n);
    vnt_global::glob.hessian_valid = false;
    numfd = n;
    for (auto* a : {&oldc, &oldgrad, &storegrad, &eigval})
        allocate_r1(*a, n);
    allocate_r2(eigvec, n, n);
    iupd = 0;
}

// Also runs before anything was allocated, as hessian_allocate calls it first, hence the test of
// each array.
void hessian_release() {
    using namespace vnt_allocate;
    auto& g = vnt_global::glob;
    if (g.ihessian.allocated()) {
        deallocate_r2(g.ihessian);
        g.hessian_valid = false;
    }
    for (auto* a : {&oldc, &oldgrad, &storegrad, &eigval})
        if (a->allocated())
            deallocate_r1(*a);
    if (eigvec.allocated())
        deallocate_r2(eigvec);
}

} // namespace zarku::vnt_hessian

namespace zarku {

namespace {

using namespace vnt_formstep_module;
using vnt_global::glob;
using vnt_global::printl;

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

void run_log_line(std::string_view text) {
    kestro::units::write_line(kestro::units::run_log, kestro::ffmt::list_directed({text}));
}

// Works on glob.step itself, so it scales the caller's result only because vnt_formstep passes
// glob.step as s.
void scale_step() {
    for (double& s : glob.step.flat())
        s *= glob.step_scale;
}

// With iline 0 the step is the bare negative gradient; otherwise step_scale multiplies it, so a
// gradient of 0.2 and a scale of 0.5 give -0.1.
void steepest_descent(std::span<const double> g, std::span<double> s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = -g[i];
    if (glob.iline != 0)
        scale_step();
}

// Polak-Ribiere on the previous displacement; a large overlap of successive gradients restarts.
void conjugate_gradient_1(std::span<const double> x, std::span<const double> g,
                          std::span<double> s) {
    const auto og = oldg1.flat();
    const auto oc = oldcoords.flat();
    // Without a previous energy the stored gradient and coordinates belong to no earlier step of
    // this search, so the first step is steepest descent.
    if (!glob.last_energy_set) {
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = -g[i];
    } else {
        // With old gradient (0.5, 1) and new gradient (1, 0), p = 0.5 exceeds q = 0.2 and beta
        // stays 0. With old (2, 0) and new (0, 1), p = 0 and beta = (1 - 0) / 4 = 0.25.
        const double p = dot(og, g);
        const double q = 0.2 * dot(g, g);
        double beta = 0.0;
        if (p > q) {
            if (printl >= 2)
                run_log_line("Restarting CG algorithm");
        } else {
            beta = (dot(g, g) - p) / dot(og, og);
            if (printl >= 6)
                run_log_line("Continuing CG algorithm");
        }
        // The displacement really made stands for the previous direction, so any scaling the step
        // received after it was formed is included.
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = beta * (x[i] - oc[i]) - g[i];
    }
    std::copy(g.begin(), g.end(), og.begin());
    std::copy(x.begin(), x.end(), oc.begin());
}

// Polak-Ribiere on the previous direction, beta >= 0, a restart after ten conjugate steps.
void conjugate_gradient_2(std::span<const double> g, std::span<double> s) {
    const auto og = oldg1.flat();
    const auto oc = oldcoords.flat();
    if (!glob.last_energy_set) {
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = -g[i];
        cgstep = 0;
    } else {
        double beta = 0.0;
        // Ten conjugate steps, cgstep 0 to 9, are followed by one steepest-descent step that sets
        // the count back to 0. A negative beta is raised to 0, which drops the old direction for
        // that step too.
        if (cgstep <= 9) {
            beta = (dot(g, g) - dot(og, g)) / dot(og, og);
            ++cgstep;
            beta = std::max(beta, 0.0);
        } else {
            std::fill(oc.begin(), oc.end(), 0.0);
            cgstep = 0;
            if (printl >= 4)
                kestro::units::write_line(vnt_global::stdout_unit, "Restarting CG algorithm");
        }
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = beta * oc[i] - g[i];
    }
    std::copy(g.begin(), g.end(), og.begin());
    // The direction is stored before scale_step: the next beta has to multiply the unscaled
    // direction, otherwise step_scale would enter once more with every conjugate step.
    std::copy(s.begin(), s.end(), oc.begin());
    scale_step();
}

// A damped Verlet step in which the last displacement acts as velocity and f as friction. With f =
// 0 the step is the last displacement minus dt2 * g; with f = 1 the velocity is gone and -dt2 * g
// / 2 remains.
void damped_dynamics(std::span<const double> x, std::span<const double> g, std::span<double> s) {
    const auto oc = oldcoords.flat();
    double f = 0.0;
    if (glob.last_energy_set && glob.last_energy > glob.energy) {
        fricm *= glob.friction_factor;
        f = fricm;
    } else if (glob.last_energy_set) {
        // The penalty holds for this one step, and fricm keeps its value for when the energy falls
        // again. An unchanged energy is treated like a rising one.
        f = glob.friction_penalty;
        if (printl >= 4)
            kestro::units::write_line(vnt_global::stdout_unit,
                                      "Energy increasing, using high friction");
    } else {
        fricm = glob.friction_start;
        f = fricm;
        // Equal old and present coordinates mean a start from rest, so the first step is -dt2 * g
        // / (1 + f).
        std::copy(x.begin(), x.end(), oc.begin());
    }
    const double dt2 = glob.timestep * glob.timestep;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = ((1.0 - f) * (x[i] - oc[i]) - dt2 * g[i]) / (1.0 + f);
    std::copy(x.begin(), x.end(), oc.begin());
}

// Passes geometry, mode and energy on once all three are there, whichever arrived last. The flags
// are cleared even when the print level suppresses the output, so the next output needs three new
// values.
void output_check() {
    if (!(tsc_ok && tsm_ok && tenergy))
        return;
    if (vnt_global::printf > 1) {
        if (printl >= 4)
            kestro::units::write_line(vnt_global::stdout_unit, "Writing TS-mode");
        Vnt_engine* engine = vnt_engine::current();
        if (engine) {
            engine->put_coords(glob.nvar, 3, energy, tscoords.flat(), glob.rank);
            if (glob.coords2_relative) {
                engine->put_coords(glob.nvar, 2, energy, tsmode_r.flat(), glob.rank);
            } else {
                // Without relative second coordinates the engine is given the end point of the
                // displacement as a geometry, so the stored geometry is added to the mode first.
                std::vector<double> displaced(tscoords.flat().begin(), tscoords.flat().end());
                for (std::size_t i = 0; i < displaced.size(); ++i)
                    displaced[i] += tsmode_r.flat()[i];
                engine->put_coords(glob.nvar, 2, energy, displaced, glob.rank);
            }
        }
        constexpr int path_tsmode_unit = 32;
        if (vnt_global::printf >= 3 && glob.rank == 0 && kestro::units::is_open(path_tsmode_unit))
            vnt_util::write_xyz(path_tsmode_unit, glob.nat, glob.znuc.flat(), tsmode_r.flat());
    }
    tsc_ok = tsm_ok = tenergy = false;
}

// Copies exactly glob.nvar values, so values must hold at least that many. It must not be a view
// of the target array, which is freed before the copy.
void store_copy(vnt_allocate::Real1& to, std::span<const double> values) {
    vnt_allocate::deallocate_r1(to);
    vnt_allocate::allocate_r1(to, glob.nvar);
    std::copy_n(values.begin(), glob.nvar, to.flat().begin());
}

// A negative size becomes 0 instead of wrapping round to a huge unsigned number.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

double norm(std::span<const double> v) {
    return std::sqrt(dot(v, v));
}

// Mode 1: a geometry in internal coordinates becomes the stored Cartesian one.
void geometry_from_internals(std::int32_t n, std::span<const double> values) {
    bool ok = true;
    vnt_direct_itox(glob.nvar, n, glob.nicore, values.first(count(n)), tscoords.flat(), ok);
    if (!ok) {
        // After a failed conversion the geometry is no longer usable. Dropping it makes later
        // calls with mode 1 or 11 return at once until mode 0 stores a new one.
        vnt_allocate::deallocate_r1(tscoords);
        tsc_ok = false;
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "HDLC breakdown in set_tsmode ignored in mode 1");
        return;
    }
    output_check();
}

// Mode 11: a mode in internal coordinates becomes the Cartesian displacement of a step of 0.05
// along it from the stored geometry.
void mode_from_internals(std::int32_t n, std::span<const double> values) {
    const auto mode = values.first(count(n));
    const double length = norm(mode);
    // A zero vector has no direction: nothing is stored.
    if (!(length > 0.0) || !std::isfinite(length))
        return;
    std::int32_t ni = 0, nc = 0;
    vnt_direct_get_nivar(0, ni);
    vnt_direct_get_nivar(1, nc);
    // A mode shorter than the set of variables is allowed, as it is for an inner region: it shifts
    // the first n variables and the others keep their values. A longer one is ignored.
    if (n > ni)
        return;
    // Until the subtraction below, tsmode_r carries a whole geometry: the stored one going into
    // the conversion and the displaced one coming out.
    store_copy(tsmode_r, tscoords.flat());
    vnt_allocate::Real_work xgradient(glob.nvar), q(ni), igradient(ni);
    vnt_direct_xtoi(glob.nvar, ni, nc, tscoords.flat(), xgradient.flat(), q.flat(),
                    igradient.flat());
    // The mode is normalised on the way, so its length does not matter: (3, 4) has length 5 and
    // shifts the two variables by 0.03 and 0.04.
    for (std::size_t i = 0; i < mode.size(); ++i)
        q.flat()[i] += 0.05 * mode[i] / length;
    bool ok = true;
    vnt_direct_itox(glob.nvar, ni, nc, q.flat(), tsmode_r.flat(), ok);
    if (!ok) {
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "HDLC breakdown in set_tsmode ignored in mode 11");
        vnt_allocate::deallocate_r1(tsmode_r);
        tsm_ok = false;
        return;
    }
    const auto r = tsmode_r.flat();
    const auto c = tscoords.flat();
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] -= c[i];
    tsm_ok = true;
    output_check();
}

// Translations and rotations of a free molecule whose optimiser variables are its Cartesians
// (mass-weighted or not), orthonormal in those variables; empty for any other set of variables.
std::vector<std::vector<double>> cartesian_rigid_motions(std::int32_t n) {
    // Each test rules out a case where the variables are not simply the Cartesians of all atoms:
    // another coordinate type, microiterations, a count other than three per atom, or an inner
    // region smaller than the whole.
    if (glob.icoord != 0 || glob.microiter_mode != 0 || n != 3 * glob.nat || glob.nicore != n ||
        glob.xcoords.flat().size() != count(n))
        return {};
    return vnt_rigid_motions(glob.xcoords.flat());
}

// P H P with P the projector off the orthonormal columns of `basis` (m x m, column-major).
std::vector<double> project_hessian(const std::vector<std::vector<double>>& basis,
                                    std::span<const double> hessian, std::size_t m) {
    std::vector<double> h(hessian.begin(), hessian.begin() + static_cast<std::ptrdiff_t>(m * m));
    // Clearing the columns gives P H, and clearing the rows of that gives P H P. With basis (1, 0)
    // and H having the rows (2, 1) and (1, 3), the columns become (0, 1) and (0, 3), and the row
    // pass then leaves only the 3.
    for (std::size_t j = 0; j < m; ++j)
        project_out(basis, std::span<double>(h).subspan(j * m, m));
    std::vector<double> row(m);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j)
            row[j] = h[i + j * m];
        project_out(basis, row);
        for (std::size_t j = 0; j < m; ++j)
            h[i + j * m] = row[j];
    }
    // Averages each pair of elements so that rounding in the two passes cannot leave the matrix
    // slightly unsymmetric.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < i; ++j)
            h[i + j * m] = h[j + i * m] = 0.5 * (h[i + j * m] + h[j + i * m]);
    return h;
}

// Flags of the eigenvectors (columns of v, m x m) that are rigid motions: the basis.size()
// columns lying most in the span of `basis`.
std::vector<char> rigid_modes(const std::vector<std::vector<double>>& basis,
                              std::span<const double> v, std::size_t m) {
    std::vector<char> rigid(m, 0);
    if (basis.empty())
        return rigid;
    std::vector<std::pair<double, std::size_t>> weight(m);
    // The weight is the squared length of the eigenvector's part inside the span: 1 for a pure
    // rigid motion, 0 for a pure internal one. It is stored negated so that an ascending sort puts
    // the largest first.
    for (std::size_t i = 0; i < m; ++i) {
        double s = 0.0;
        for (const auto& r : basis) {
            const double d = dot(v.subspan(i * m, m), r);
            s += d * d;
        }
        weight[i] = {-s, i};
    }
    std::stable_sort(weight.begin(), weight.end());
    // Ranking instead of a threshold flags as many modes as there are rigid motions, even when
    // eigenvectors with similar eigenvalues have mixed.
    for (std::size_t k = 0; k < basis.size() && k < m; ++k)
        rigid[weight[k].second] = 1;
    return rigid;
}

// The point of the last Hessian update moves on once the variables have moved far enough.
void keep_update_point(std::span<const double> x, std::span<const double> g) {
    using namespace vnt_hessian;
    const auto oc = oldc.flat();
    double moved = 0.0;
    // The sum is a squared distance. With minstep = 1e-4 a move of length 0.02 gives 4e-4 and
    // shifts the point, while one of 0.005 gives 2.5e-5 and does not; such small moves add up
    // until they are large enough.
    for (std::size_t i = 0; i < oc.size(); ++i)
        moved += (oc[i] - x[i]) * (oc[i] - x[i]);
    if (moved > minstep) {
        std::copy_n(x.begin(), oc.size(), oc.begin());
        std::copy_n(g.begin(), oc.size(), oldgrad.flat().begin());
    }
}

// Supplies energy and geometry before the step is formed, because the mode sent from vnt_prfo_step
// is ignored unless a geometry is stored. With microiterations nihvar covers the inner region
// alone, and the elements of s beyond it are not written here.
void transition_state_step(std::span<const double> x, std::span<const double> g,
                           std::span<double> s) {
    using namespace vnt_hessian;
    keep_update_point(x, g);
    const double e = glob.energy;
    vnt_formstep_set_tsmode(1, -1, std::span<const double>(&e, 1));
    vnt_formstep_set_tsmode(glob.nvar, 0, glob.xcoords.flat());
    vnt_prfo_step(nihvar, x.first(count(nihvar)), g.first(count(nihvar)), glob.ihessian.flat(),
                  s.first(count(nihvar)));
}

// Forms -H^-1 g mode by mode, so that rigid and soft modes can be left out and, for icoord 190,
// the sign of single modes can be changed.
void newton_raphson(std::span<const double> x, std::span<const double> g, std::span<double> s) {
    using namespace vnt_hessian;
    using kestro::units::write;
    constexpr int out = vnt_global::stdout_unit;
    if (!glob.hessian_valid)
        vnt_fail("No Hessian present in Newton-Raphson");
    const std::int32_t n = glob.nivar;
    const std::size_t m = count(n);
    // The code below indexes n by n elements, so a Hessian allocated for another order, such as
    // that of an inner region, has to stop here.
    if (nihvar != n || eigval.size() < static_cast<std::int64_t>(m))
        vnt_fail("Newton-Raphson: the Hessian does not cover every variable");
    vnt_allocate::Real_work vectors(static_cast<std::int64_t>(m) * static_cast<std::int64_t>(m)),
        a(n);
    // The finite-difference curvature of a rigid motion is noise (and the curvature of a
    // rotation away from a stationary point is the gradient's): the step leaves them out of
    // Hessian and gradient, as the P-RFO step does, and they are never inverted.
    const auto rigid_basis =
        glob.nzero > 0 ? cartesian_rigid_motions(n) : std::vector<std::vector<double>>{};
    std::vector<double> projected;
    // A copy, because the projection must not reach glob.igradient: the update point at the end
    // takes the full gradient.
    std::vector<double> gradient(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(m));
    if (!rigid_basis.empty()) {
        projected = project_hessian(rigid_basis, glob.ihessian.flat(), m);
        project_out(rigid_basis, gradient);
    }
    if (printl >= 4)
        kestro::units::write_line(out, "Diagonalizing the Hessian...");
    // Only this diagonalisation sees the projected matrix; glob.ihessian keeps the full one for
    // later updates.
    vnt_matrix_diagonalise(n, projected.empty() ? glob.ihessian.flat().first(m * m) : projected,
                           eigval.flat(), vectors.flat());
    const std::vector<char> rigid = rigid_modes(rigid_basis, vectors.flat(), m);
    const auto lam = eigval.flat();
    const auto abs_lam = a.flat();
    // Rigid modes get the largest number there is, so the search for the smallest magnitudes below
    // passes over them.
    for (std::size_t i = 0; i < m; ++i)
        abs_lam[i] = rigid[i] != 0 ? std::numeric_limits<double>::max() : std::abs(lam[i]);
    // The rigid motions count among the nzero modes left out.
    const std::int32_t further_soft =
        std::max<std::int32_t>(glob.nzero - static_cast<std::int32_t>(rigid_basis.size()), 0);
    // The negative start lets every non-rigid mode through when no further soft modes are to go.
    // Otherwise soft ends as the magnitude of the last one removed: with nzero = 2, no rigid basis
    // and magnitudes 0.001, 0.02 and 0.5, it becomes 0.02 and only the third mode is used.
    soft = -0.1;
    for (std::int32_t k = 0; k < further_soft && m > 0; ++k) {
        const auto smallest = std::min_element(abs_lam.begin(), abs_lam.end());
        soft = *smallest;
        *smallest = std::numeric_limits<double>::max();
    }
    if (printl >= 4)
        write(out, "(a,es10.3)", {"Criterion for soft modes in NR: ", soft});
    const bool instanton = glob.icoord == 190;
    double amu = 0.0, cm_inv = 0.0;
    if (instanton) {
        vnt_constants::vnt_constants_get("AMU", amu);
        vnt_constants::vnt_constants_get("CM_INV_FOR_AMU", cm_inv);
    }
    std::fill(s.begin(), s.end(), 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        const double l = lam[i];
        // Strictly greater, so that the mode which set the criterion is itself left out.
        const bool used = rigid[i] == 0 && std::abs(l) > soft;
        if (i < 12 && printl >= 4 && instanton) {
            // For the report only. The root is taken of the magnitude and the sign put back in
            // front, so a negative curvature shows as a negative wavenumber.
            const double w =
                (l < 0.0 ? -1.0 : 1.0) * std::sqrt(std::abs(glob.nimage * l * amu)) * cm_inv;
            write(out, "(a,i2,a,es10.3,a,f10.3,a)",
                  {" Eigval ", static_cast<int>(i + 1), " ", l, "  ", w,
                   used ? " cm^-1, used" : " cm^-1, ignored"});
        }
        if (!used) {
            lam[i] = 0.0;
            continue;
        }
        lam[i] = 1.0 / l;
        // Only the first mode may keep a negative curvature. Any other negative one is flipped, so
        // that its contribution goes down the gradient instead of up towards a maximum.
        if (instanton && i > 0 && lam[i] < 0.0) {
            lam[i] = -lam[i];
            if (printl >= 4)
                write(out, "(a,i3)", {"Inverted mode", static_cast<int>(i + 1)});
        }
        const auto v = vectors.flat().subspan(i * m, m);
        // Component of the gradient along the mode. With c = 0.5, an eigenvalue of 2 moves -0.25
        // along v, while one of -2 moves +0.25, uphill: a Newton step heads for the stationary
        // point of whatever kind.
        const double c = dot(v, gradient);
        for (std::size_t k = 0; k < m; ++k)
            s[k] -= v[k] * lam[i] * c;
    }
    keep_update_point(x, g);
}

// Prints twelve values to a line, so 30 values come out as lines of 12, 12 and 6.
void row_lines(std::size_t n, std::span<const double> values) {
    for (std::size_t i = 0; i < n; i += 12) {
        std::vector<kestro::ffmt::Arg> row;
        for (std::size_t j = i; j < std::min(n, i + 12); ++j)
            row.emplace_back(values[j]);
        kestro::units::write(vnt_global::stdout_unit, "(12f10.5)",
                             std::span<const kestro::ffmt::Arg>(row));
    }
}

// Newton step over every eigenmode of the bordered Hessian whose eigenvalue is not negligible.
void lagrange_newton_step(std::span<const double> x, std::span<const double> g,
                          std::span<double> s) {
    using namespace vnt_hessian;
    if (!glob.hessian_valid)
        vnt_fail("No Hessian present in Newton-Raphson");
    const std::int32_t n = glob.nivar;
    const std::size_t m = count(n);
    if (nihvar != n || eigvec.size() < static_cast<std::int64_t>(m * m))
        vnt_fail("Lagrange-Newton: the Hessian does not cover every variable");
    vnt_matrix_diagonalise(n, glob.ihessian.flat(), eigval.flat(), eigvec.flat());
    const auto lam = eigval.flat();
    const auto vec = eigvec.flat();
    std::fill(s.begin(), s.end(), 0.0);
    // Negative eigenvalues keep their sign, because a bordered Hessian is indefinite even at a
    // constrained minimum. Magnitudes up to 1e-10 would blow up the division and are dropped.
    for (std::size_t i = 0; i < m; ++i) {
        if (std::abs(lam[i]) <= 1e-10)
            continue;
        const auto v = vec.subspan(i * m, m);
        const double c = dot(v, g) / lam[i];
        for (std::size_t k = 0; k < m; ++k)
            s[k] -= c * v[k];
    }
    if (printl >= 6) {
        kestro::units::write_line(vnt_global::stdout_unit, "Hessian eigenvalues:");
        row_lines(m, lam);
        kestro::units::write_line(vnt_global::stdout_unit, "Hessian eigenvectors:");
        std::vector<double> row(m);
        // The eigenvectors are the columns of vec, so each printed line collects one element from
        // every mode.
        for (std::size_t l = 0; l < m; ++l) {
            for (std::size_t j = 0; j < m; ++j)
                row[j] = vec[l + j * m];
            row_lines(m, row);
        }
    }
    const auto oc = oldc.flat();
    double moved = 0.0;
    for (std::size_t i = 0; i < oc.size(); ++i)
        moved += (oc[i] - x[i]) * (oc[i] - x[i]);
    // The same test as in keep_update_point, but only the coordinates are copied here; the call to
    // vnt_ln_savegrads stands in place of the copy into oldgrad.
    if (moved > minstep) {
        std::copy_n(x.begin(), oc.size(), oc.begin());
        vnt_ln_savegrads();
    }
}

} // namespace

// Prepares the state for glob.iopt and reports whether that algorithm needs a Hessian. A code
// without a case here passes, and one that is unknown altogether is caught only by the first
// vnt_formstep.
void vnt_formstep_init(bool& need_hessian) {
    vnt_hessian::fd_hess_running = false;
    needhessian = false;
    tenergy = false;
    vnt_hessian::follow = 0;
    vnt_hessian::tsmode = 1;
    vnt_hessian::soft = glob.soft_limit;
    vnt_hessian::minstep = glob.min_step;
    vnt_hessian::twopoint = glob.inithessian == 0 || glob.inithessian == 2;
    glob.hessian_valid = false;
    const std::int32_t n = glob.nivar;
    switch (glob.iopt) {
    case 1:
    case 2:
    case 30:
        // Freed before being allocated, so a repeated set-up may come with another number of
        // variables.
        for (auto* a : {&oldg1, &g1, &oldcoords}) {
            vnt_allocate::deallocate_r1(*a);
            vnt_allocate::allocate_r1(*a, n);
        }
        cgstep = 0;
        fricm = glob.friction_start;
        break;
    case 3:
        vnt_lbfgs_init(n, glob.lbfgs_memory);
        break;
    case 9:
        needhessian = true;
        break;
    case 10:
        needhessian = true;
        vnt_allocate::deallocate_r1(vnt_hessian::tsvector);
        // The reference mode has to match the order of the Hessian allocated below, which in a
        // microiterative run covers the inner region alone; choose_transition_mode fails on a
        // shorter one.
        vnt_allocate::allocate_r1(vnt_hessian::tsvector, glob.microiter_mode > 0 ? glob.nicore : n);
        // Makes the first P-RFO step with follow 2 or 3 take the lowest mode as its reference.
        vnt_hessian::tsvectorset = false;
        break;
    case 11:
        needhessian = true;
        break;
    case 12:
        // The image Hessians of a stored path are formed with the Hessian module's
        // finite-difference stores; no step is taken.
        needhessian = true;
        break;
    case 20:
    case 40:
        // Both steps diagonalise the whole Hessian: an inner region of its own has none.
        if (glob.microiter_mode > 0)
            vnt_fail("iopt = " + std::to_string(glob.iopt) +
                     " (Newton-Raphson and Lagrange-Newton steps) needs the Hessian of every "
                     "variable and cannot be used with microiterative optimisation");
        needhessian = true;
        break;
    default:
        break;
    }
    // Storage grows with the square of the order: 300 variables take 90000 elements for the matrix
    // and as many again for the eigenvectors.
    if (needhessian)
        vnt_hessian::hessian_allocate(glob.microiter_mode > 0 ? glob.nicore : n);
    need_hessian = needhessian;
    if (glob.microiter_mode > 0)
        vnt_microiter_init();
}

// Leaves coordinates and gradient alone but updates the history on the way, so it should run once
// per accepted geometry. A second call on the same point would show conjugate gradients a zero
// displacement and an unchanged gradient.
void vnt_formstep() {
    const auto x = std::span<const double>(glob.icoords.flat());
    const auto g = std::span<const double>(glob.igradient.flat());
    const auto s = glob.step.flat();
    switch (glob.iopt) {
    case 0:
        steepest_descent(g, s);
        return;
    case 1:
        conjugate_gradient_1(x, g, s);
        return;
    case 2:
        conjugate_gradient_2(g, s);
        return;
    case 3:
        vnt_lbfgs_step(x, g, s);
        return;
    case 30:
        damped_dynamics(x, g, s);
        return;
    case 10:
        transition_state_step(x, g, s);
        return;
    case 20:
        newton_raphson(x, g, s);
        return;
    case 40:
        lagrange_newton_step(x, g, s);
        return;
    // No step is formed for these, so glob.step stays as the caller left it.
    case 9:
    case 11:
    case 12:
        return;
    default:
        kestro::units::write_line(
            vnt_global::stderr_unit,
            kestro::ffmt::list_directed({"Optimisation algorithm", glob.iopt, "not implemented"}));
        vnt_fail("Optimisation algorithm error");
    }
}

// Chooses what to free by glob.iopt and glob.microiter_mode, which must still have the values they
// had in vnt_formstep_init. The stored transition-state geometry and mode stay;
// vnt_formstep_set_tsmode with mode -2 frees them.
void vnt_formstep_destroy() {
    if (glob.iopt == 1 || glob.iopt == 2 || glob.iopt == 30) {
        for (auto* a : {&oldg1, &g1, &oldcoords})
            vnt_allocate::deallocate_r1(*a);
    } else if (glob.iopt == 3) {
        vnt_lbfgs_destroy();
    }
    if (glob.iopt == 10)
        vnt_allocate::deallocate_r1(vnt_hessian::tsvector);
    vnt_hessian::hessian_release();
    if (glob.microiter_mode > 0)
        vnt_microiter_destroy();
}

// Makes the next step forget the earlier ones. Only iopt 2, 3 and 30 have something of their own
// to reset; iopt 1 is covered by last_energy_set, whose false value turns its next step into
// steepest descent.
void vnt_formstep_restart() {
    if (glob.iopt == 3) {
        vnt_lbfgs_restart();
    } else if (glob.iopt == 30) {
        fricm = glob.friction_start;
        if (oldcoords.allocated())
            std::copy_n(glob.icoords.flat().begin(), oldcoords.size(), oldcoords.flat().begin());
    } else if (glob.iopt == 2) {
        // Any value above 9 makes the next step a restart, even if last_energy_set has become true
        // again by then.
        cgstep = 11;
    }
    glob.last_energy_set = false;
    if (Vnt_engine* engine = vnt_engine::current())
        engine->update();
}

void vnt_formstep_get_logical(std::string_view label, bool& value) {
    const auto l = vnt_util::trim_trailing(label);
    if (l == "NEEDHESSIAN")
        value = needhessian;
    else if (l == "FD_HESS_RUNNING")
        value = vnt_hessian::fd_hess_running;
    else
        vnt_fail("Wrong label in vnt_formstep_get_logical");
}

// Copies a stored transition-state array out. Unless exactly n values are stored and array can
// hold them, ok is false and array is unchanged; a wrong label is fatal.
void vnt_formstep_get_ra(std::string_view label, std::int32_t n, std::span<double> array,
                         bool& ok) {
    const auto l = vnt_util::trim_trailing(label);
    const vnt_allocate::Real1* from = nullptr;
    if (l == "TSCOORDS")
        from = &tscoords;
    else if (l == "TSMODE_R")
        from = &tsmode_r;
    else
        vnt_fail("Wrong label in vnt_formstep_get_ra");
    ok = from->allocated() && from->size() == n && array.size() >= static_cast<std::size_t>(n);
    if (ok)
        std::copy(from->flat().begin(), from->flat().end(), array.begin());
}

namespace {

// Parameters of the lambda iteration; an instanton search tightens them for the process.
struct Lambda_iteration {
    // Iterations after which the search ends and the last lambda is used.
    std::int32_t maxit = 100;
    // Distance below the lowest eigenvalue at which bisection starts, and the length of each
    // further move down until a lower bound is found.
    double delta = 0.05;
    // A lowest eigenvalue below this calls for bisection; from here upwards plain iteration from 0
    // is used.
    double bracket = 1e-4;
    // Largest accepted difference between lambda and the sum it has to equal.
    double tol = 1e-6;
};
Lambda_iteration lambda_iteration;

void run_log_list(std::initializer_list<kestro::ffmt::Arg> items) {
    kestro::units::write_line(kestro::units::run_log, kestro::ffmt::list_directed(items));
}

// Index (1-based) of the transition mode among the ascending eigenmodes, by glob follow; a
// rigid motion is never chosen.
std::int32_t choose_transition_mode(std::int32_t n, const std::vector<char>& rigid) {
    using namespace vnt_hessian;
    using kestro::units::write;
    constexpr int out = vnt_global::stdout_unit;
    const std::size_t m = count(n);
    const auto v = eigvec.flat();
    const auto overlap = [&](std::int32_t i) {
        // The sign of an eigenvector is arbitrary, so only the magnitude of the overlap counts.
        return std::abs(dot(v.subspan(count(i - 1) * m, m), tsvector.flat().first(m)));
    };
    const auto is_rigid = [&](std::int32_t i) { return rigid[count(i - 1)] != 0; };
    std::int32_t lowest = 1;
    // Projected rigid motions have eigenvalues near 0 and so come before the positive ones: with
    // modes 1 to 6 rigid the result is 7. If every mode were rigid, n would be returned.
    while (lowest < n && is_rigid(lowest))
        ++lowest;
    switch (follow) {
    case 0:
        return lowest;
    case 1:
        vnt_fail("Hessian mode following 1 not implemented");
    case 2:
    case 3: {
        if (tsvector.size() < static_cast<std::int64_t>(m))
            vnt_fail("P-RFO: the reference transition mode has fewer elements than the Hessian");
        // After a new diagonalisation the stored index may land on a rigid motion; the lowest free
        // mode then takes its place.
        if (tsmode < 1 || tsmode > n || is_rigid(tsmode))
            tsmode = lowest;
        if (!tsvectorset) {
            std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(count(lowest - 1) * m), m,
                        tsvector.flat().begin());
            tsvectorset = true;
            return tsmode;
        }
        // The current index has to be beaten strictly, so equal overlaps cause no switch. With
        // overlaps of 0.3 for mode 1 and 0.9 for mode 2, tsmode goes from 1 to 2, and the search
        // keeps its direction although the order of the modes has changed.
        double best = overlap(tsmode);
        if (printl >= 4)
            write(out, "(a,f6.3)", {"Overlap of current TS mode with previous one ", best});
        std::int32_t chosen = tsmode;
        for (std::int32_t i = 1; i <= n; ++i) {
            if (i == tsmode || is_rigid(i))
                continue;
            const double o = overlap(i);
            if (o > best) {
                if (printl >= 6)
                    write(out, "(a,i4,a,f6.3,a,f6.3)",
                          {"Overlap of mode", i, " with  TS-vector is ", o, ", larger than TS-mode",
                           best});
                best = o;
                chosen = i;
            }
        }
        if (chosen != tsmode) {
            if (printl >= 2)
                write(out, "(a,i4,a,i4)",
                      {"Switching TS mode from mode", tsmode, " to mode", chosen});
            if (printl >= 4)
                write(out, "(a,f6.3)", {"Overlap of current TS mode with previous one ", best});
            tsmode = chosen;
        }
        // The reference is replaced only after the comparison; done earlier, the new mode would be
        // matched with itself.
        if (follow == 3)
            std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(count(tsmode - 1) * m), m,
                        tsvector.flat().begin());
        return tsmode;
    }
    default:
        write(vnt_global::stderr_unit, "(a,i5)", {"Wrong setting of follow:", follow});
        vnt_fail("Hessian mode following wrong");
    }
}

} // namespace

// Climbs along one eigenmode of the Hessian and descends along the others, with a separate shift
// lambda for each of the two parts. It diagonalises, chooses the mode, finds both shifts and adds
// up the contributions of all modes that are neither rigid nor soft. Only the first n elements of
// step are written. Arrays too small for this order are fatal, and so is a converged minimising
// shift above the lowest eigenvalue it serves.
void vnt_prfo_step(std::int32_t n, std::span<const double>, std::span<const double> gradient,
                   std::span<const double> hessian, std::span<double> step) {
    using namespace vnt_hessian;
    using kestro::units::write;
    using kestro::units::write_line;
    constexpr int out = vnt_global::stdout_unit;
    auto& it = lambda_iteration;
    if (glob.icoord == 190)
        it = {1000, 1e-3, 1e-6, 1e-13};
    if (!glob.hessian_valid)
        vnt_fail("No Hessian present in P-RFO");
    const std::size_t m = count(n);
    if (n < 1 || gradient.size() < m || hessian.size() < m * m || step.size() < m ||
        eigval.size() < static_cast<std::int64_t>(m) ||
        eigvec.size() < static_cast<std::int64_t>(m * m))
        vnt_fail("P-RFO: the Hessian module is not set up for this order");
    // A Cartesian Hessian holds the molecule's translations and rotations, the rotations with
    // curvatures of either sign away from a stationary point: the step works on it with them
    // projected out, and they are neither the transition mode nor minimised.
    const auto rigid_basis = cartesian_rigid_motions(n);
    std::vector<double> projected;
    if (!rigid_basis.empty()) {
        // Along the straight lines of Cartesian space the gradient adds the curvature of the
        // stretches and bends a motion crosses: far from the saddle it makes the curvature of
        // a torsion positive, and the step would climb the stretches instead. The step takes
        // the curvature the internal coordinates see; at the saddle the two agree.
        std::vector<double> internal(hessian.begin(), hessian.begin() + m * m);
        // The correction goes into a copy, so glob.ihessian keeps the Cartesian curvature that
        // later updates build on. An empty k leaves the copy as it is.
        if (glob.nzero > 0 && !glob.mass_weight && glob.znuc.size() >= glob.nat) {
            const auto k = vnt_internal_gradient_curvature(
                glob.xcoords.flat(), glob.znuc.flat().first(count(glob.nat)), gradient.first(m));
            for (std::size_t i = 0; i < k.size(); ++i)
                internal[i] -= k[i];
        }
        projected = project_hessian(rigid_basis, internal, m);
    }
    vnt_matrix_diagonalise(n, projected.empty() ? hessian.first(m * m) : projected, eigval.flat(),
                           eigvec.flat());
    const std::vector<char> rigid = rigid_modes(rigid_basis, eigvec.flat(), m);
    const auto b = eigval.flat().first(m);
    const auto vec = [&](std::size_t i) { return eigvec.flat().subspan(i * m, m); };
    if (printl >= 2) {
        write_line(out, "Eigenvalues of the Hessian:");
        std::vector<kestro::ffmt::Arg> values(b.begin(), b.end());
        write(out, "(9f10.4)", values);
    }
    const std::size_t t = count(choose_transition_mode(n, rigid) - 1);
    if (glob.mass_weight && glob.icoord != 190 && printl >= 2)
        vnt_util::vnt_print_wavenumber(b[t], true);
    {
        // When transition_state_step is the caller, energy and geometry are already set, and this
        // is the last part output_check waits for.
        const auto mode = vec(t);
        const std::vector<double> copy(mode.begin(), mode.end());
        vnt_formstep_set_tsmode(n, 11, copy);
    }
    std::vector<double> f(m);
    // Gradient component along each mode. The gradient is not projected here, as the rigid modes
    // are skipped when the step is added up.
    for (std::size_t i = 0; i < m; ++i)
        f[i] = dot(vec(i), gradient.first(m));
    // The larger root of lp * (lp - b) = f * f, which is never below b or 0, so this mode is
    // climbed whatever the sign of its curvature. With b = -3 and f = 2 it is (-3 + 5) / 2 = 1.
    const double lp = 0.5 * (b[t] + std::sqrt(b[t] * b[t] + 4.0 * f[t] * f[t]));
    write(out, "(a,es12.4,a,es12.4)",
          {"Lambda for maximising TS mode:     ", lp, " Eigenvalue:", b[t]});
    if (glob.microiter_mode >= 1 && glob.nzero >= 1 && printl >= 2) {
        write_line(out, "Warning: nzero > 0 is not appropriate for microiterative optimisation");
        write_line(out,
                   "nzero=0 recommended to allow core region to rotate/translate in environment.");
    }

    // Soft modes: near-zero eigenvalues other than the transition mode take no part.
    double c = soft;
    // Holds the magnitudes of the soft candidates and 0 for the other modes, so its largest
    // element is the candidate nearest to the limit.
    std::vector<double> a(m, 0.0);
    std::int32_t ns = 0;
    for (std::size_t i = 0; i < m; ++i)
        if (i != t && std::abs(b[i]) < c) {
            a[i] = std::abs(b[i]);
            ++ns;
        }
    // At most nzero modes may be soft. Each pass strikes the largest candidate and lowers c to it:
    // with nzero = 1 and magnitudes 0.001, 0.002 and 0.003, c goes to 0.003 and then 0.002, and
    // the strict comparison leaves only 0.001 soft.
    if (ns > glob.nzero) {
        for (std::int32_t k = 0; k < ns - glob.nzero; ++k) {
            const auto largest = std::max_element(a.begin(), a.end());
            c = *largest;
            *largest = 0.0;
        }
        if (printl >= 4)
            write(out, "(a,es12.4)", {"Criterion for soft modes tightened to ", c});
        ns = 0;
        for (std::size_t i = 0; i < m; ++i)
            if (i != t && std::abs(b[i]) < c) {
                ++ns;
                if (printl >= 4)
                    write(out, "(a,i4,a)", {"Mode ", static_cast<int>(i + 1), " considered soft"});
            }
    }
    if (ns > 0 && printl >= 2)
        write(out, "(a,i3,a)", {"Ignoring ", ns, " soft modes"});
    // The transition mode is never soft, even with an eigenvalue near 0, and rigid modes are left
    // out whatever c has become.
    const auto is_soft = [&](std::size_t i) {
        return i != t && (std::abs(b[i]) < c || rigid[i] != 0);
    };
    std::size_t low = m; // the lowest minimised mode; none when every other mode is soft
    // The eigenvalues ascend, so the first mode that passes is the lowest.
    for (std::size_t i = 0; i < m && low == m; ++i)
        if (i != t && !is_soft(i))
            low = i;

    // Shift of the minimised modes: the solution of lam = sum of f * f / (lam - b) that lies below
    // all their eigenvalues. It stays 0 when no mode is left to minimise.
    double lam = 0.0;
    if (low < m) {
        const double b_low = b[low];
        bool bisect = false;
        double lo = 0.0, hi = 0.0;
        // With a lowest eigenvalue near or below 0, the start at 0 would not lie safely below it,
        // so the root is bracketed under b_low. There the sum falls as lam rises, so a lam above
        // the sum is too high and one below it too low.
        if (b_low < it.bracket) {
            bisect = true;
            lam = b_low - it.delta;
            // Stands for a lower bound not yet found; while it is in place, lam moves down by
            // delta instead of halving an interval.
            lo = -1000.0;
            hi = b_low;
        }
        bool converged = false;
        std::int32_t k = 1;
        for (; k <= it.maxit; ++k) {
            double fl = 0.0;
            // A term whose eigenvalue coincides with lam is dropped rather than divided by zero.
            for (std::size_t i = 0; i < m; ++i)
                if (i != t && !is_soft(i) && std::abs(lam - b[i]) > 1e-14)
                    fl += f[i] * f[i] / (lam - b[i]);
            if (std::abs(fl - lam) < it.tol) {
                converged = true;
                break;
            }
            // With b_low = -0.2, f = 0.1 and delta = 0.05, lam starts at -0.25, where the sum is
            // -0.2: too low, so lo = -0.25 and lam = -0.225. There the sum is -0.4, so hi = -0.225
            // and lam = -0.2375, closing in on the root near -0.2414.
            if (bisect) {
                if (lam > fl)
                    hi = lam;
                if (lam < fl)
                    lo = lam;
                lam = lo <= -1000.0 ? lam - it.delta : (lo + hi) / 2.0;
            } else {
                lam = fl;
            }
        }
        if (converged) {
            const bool both_positive = lam > 0.0 && b_low > 0.0;
            // Above the lowest eigenvalue the denominator b - lam turns negative, and that mode
            // would be climbed instead of minimised.
            if (lam > b_low) {
                run_log_list({"Lambda > lowest non-TS eigenvalue, bad Hessian?"});
                if (both_positive) {
                    run_log_list({"Lambda and lowest non-TS eigenvalue >0. Bad Hessian?"});
                    run_log_list({"Lambda:", lam});
                }
                vnt_fail("P-RFO error");
            }
            if (both_positive) {
                run_log_list({"Lambda and lowest non-TS eigenvalue >0. Bad Hessian?"});
                run_log_list({"Lambda:", lam});
            }
            run_log_list({"Lambda converged in", k, "iterations"});
        }
    }
    write(out, "(a,es12.4)", {"Lambda for minimising other modes: ", lam});

    std::fill_n(step.begin(), m, 0.0);
    const double tau = glob.icoord == 190 ? 1e-10 : 1e-5;
    for (std::size_t i = 0; i < m; ++i) {
        const int mode = static_cast<int>(i + 1);
        double p = 0.0;
        if (i == t) {
            // lp meets b when the gradient vanishes along a mode without negative curvature; a
            // fixed length of 1 then replaces 0 / 0. At a saddle, with b = -1 and f = 0, lp is 0
            // and so is p, and nothing moves.
            p = std::abs(lp - b[t]) < 1e-5 ? 1.0 : f[t] / (b[t] - lp);
        } else if (is_soft(i)) {
            if (printl >= 4)
                write(out, "(a,i4,a,es10.3,a,es10.3)",
                      {"Mode ", mode, " ignored, as |eigenvalue| ", b[i], " < soft =", c});
            continue;
        } else if (std::abs(lam - b[i]) < tau) {
            run_log_list({"WARNING: lam-eigval(ivar) small for non-TS mode", mode, "!"});
            p = -1.0 / b[i];
        } else {
            // With b = 3 and f = 2 as the only minimised mode, lam is -1 and p = 2 / 4 = 0.5, a
            // move of 0.5 down the gradient. A transition mode with b = -3 and f = 2 has p = 2 /
            // -4 = -0.5 and moves up by the same amount.
            p = f[i] / (b[i] - lam);
        }
        if (printl >= 6)
            write(out, "(a,i4,a,es10.3)", {"Mode ", mode, " Length ", p});
        const auto v = vec(i);
        for (std::size_t k = 0; k < m; ++k)
            step[k] -= p * v[k];
    }
    write(out, "(a,es12.4)", {"P-RFO step length:                 ", norm(step.first(m))});
}

// Collects the parts of the transition state: mode -1 takes the energy, 0 and 10 the Cartesian
// geometry and displacement, 1 and 11 geometry and mode in internal coordinates, and -2 frees both
// arrays. Input of an unsuitable size is ignored without a message. For icoord 190 every call
// returns at once, so nothing is collected.
void vnt_formstep_set_tsmode(std::int32_t n, std::int32_t mode, std::span<const double> values) {
    if (glob.icoord == 190)
        return;
    // Modes 0 and 10 need a full set of glob.nvar Cartesians.
    const bool whole = n == glob.nvar && values.size() >= static_cast<std::size_t>(n);
    switch (mode) {
    case -2:
        vnt_allocate::deallocate_r1(tscoords);
        vnt_allocate::deallocate_r1(tsmode_r);
        tsc_ok = tsm_ok = false;
        return;
    case -1:
        if (n != 1 || values.empty())
            return;
        energy = values[0];
        tenergy = true;
        output_check();
        return;
    case 0:
        vnt_allocate::deallocate_r1(tscoords);
        if (!whole)
            return;
        store_copy(tscoords, values);
        tsc_ok = true;
        output_check();
        return;
    case 10:
        vnt_allocate::deallocate_r1(tsmode_r);
        if (!whole)
            return;
        store_copy(tsmode_r, values);
        tsm_ok = true;
        output_check();
        return;
    case 1:
        // The conversion starts from the stored geometry, so mode 0 must come first, and again
        // after each output, which clears tsc_ok.
        if (!tscoords.allocated() || !tsc_ok || n < 1 || values.size() < count(n))
            return;
        geometry_from_internals(n, values);
        return;
    case 11:
        if (!tscoords.allocated() || !tsc_ok || n < 1 || values.size() < count(n))
            return;
        mode_from_internals(n, values);
        return;
    default:
        // Any other mode stores nothing and just tries the output.
        output_check();
    }
}

namespace {

namespace ck = vnt_checkpoint;
// One unit serves both vnt_formstep.chk and vnt_hessian.chk, so the first has to be closed before
// the second is opened.
constexpr int chk_unit = ck::checkpoint_unit;

// What "vnt_formstep.chk" holds besides the transition-state data.
enum class History { none, conjugate, transition_mode, lbfgs };

// Tells writer and reader alike which history section belongs in the file. A code without a case
// is fatal, so a new algorithm has to be entered here as well as in vnt_formstep.
History history_of(std::int32_t iopt) {
    switch (iopt) {
    case 1:
    case 2:
    case 30:
        return History::conjugate;
    case 10:
        return History::transition_mode;
    case 3:
        return History::lbfgs;
    case 0:
    case 11:
    case 12:
    case 20:
    case 40:
    case 51:
    case 52:
        return History::none;
    default:
        kestro::units::write(vnt_global::stderr_unit, "(a,i4,a)",
                             {"Optimisation algorithm", iopt, "not implemented"});
        vnt_fail("Optimisation algorithm error");
    }
}

// The next data record of the unit, taken whole by `take`; a warning and false when it is
// missing, damaged or of another length.
template <class Take> bool data_record(Take&& take) {
    // The record must be used up exactly, so one that is too long fails like one that is too
    // short. On failure the unit is closed here and callers can simply return, but values taken
    // before the failure stay changed.
    std::vector<std::byte> bytes;
    const ck::Read got = ck::next_record(chk_unit, bytes);
    ck::Record_in in(bytes);
    if (got == ck::Read::ok && take(in) && in.left() == 0)
        return true;
    ck::close(chk_unit);
    ck::warn(got == ck::Read::end_of_file ? "Error (EOF) reading CG/Hessian checkpoint file"
                                          : "Error reading CG/Hessian checkpoint file");
    return false;
}

bool label(std::string_view text) {
    bool ok = false;
    ck::read_separator(chk_unit, text, ok);
    return ok;
}

void open_for_writing(std::string_view name) {
    if (!ck::open_write(chk_unit, name))
        vnt_fail("Error opening " + std::string(name) + " for writing");
}

// The stored transition-state geometry or mode: present in the file or not, as the record says.
bool read_ts_array(bool present, vnt_allocate::Real1& a) {
    // An array the file does not hold is freed, so nothing of an earlier state remains beside the
    // restored one.
    if (!present) {
        vnt_allocate::deallocate_r1(a);
        return true;
    }
    if (!a.allocated())
        vnt_allocate::allocate_r1(a, glob.nvar);
    return data_record([&](ck::Record_in& in) { return in.take(a.flat()); });
}

bool read_hessian_file() {
    using namespace vnt_hessian;
    if (!ck::open_read(chk_unit, "vnt_hessian.chk")) {
        ck::warn("File vnt_hessian.chk not found");
        return false;
    }
    std::int32_t order = 0;
    if (!label("Hessian size") || !data_record([&](ck::Record_in& in) { return in.take(order); }))
        return false;
    // The arrays below are filled in place at order nihvar, so a file of another order is refused
    // before they are touched: a set-up for 9 variables cannot take a Hessian of 12.
    if (order != nihvar) {
        kestro::units::write_line(kestro::units::run_log,
                                  kestro::ffmt::list_directed({order, nihvar}));
        ck::warn("Inconsistent Hessian size");
        ck::close(chk_unit);
        return false;
    }
    if (!label("Hessian data") || !data_record([&](ck::Record_in& in) {
            // Order and types must match the writer exactly: the record carries no names, and two
            // swapped fields of equal size would pass the length check.
            return in.take_logical(glob.hessian_valid) && in.take_logical(fd_hess_running) &&
                   in.take(iivar) && in.take(direction) && in.take(storeenergy) && in.take(iupd) &&
                   in.take_logical(fracrec) && in.take(numfd);
        }))
        return false;
    if (!label("Hessian arrays") || !data_record([&](ck::Record_in& in) {
            return in.take(glob.ihessian.flat()) && in.take(oldc.flat()) && in.take(oldgrad.flat());
        }))
        return false;
    // Writer and reader both decide by storegrad.allocated(), so the array must exist in both runs
    // or in neither.
    if (storegrad.allocated() &&
        !data_record([&](ck::Record_in& in) { return in.take(storegrad.flat()); }))
        return false;
    if (!label("END"))
        return false;
    ck::close(chk_unit);
    return true;
}

} // namespace

// Writes the transition-state data, if any, and the history of the algorithm, then a second file
// if a Hessian is allocated. Each separator and record has its counterpart in the reader, so a
// change on one side has to be made on the other.
void vnt_checkpoint_formstep_write() {
    using namespace vnt_hessian;
    const History history = history_of(glob.iopt);
    open_for_writing("vnt_formstep.chk");
    if (tscoords.allocated() || tsmode_r.allocated() || tenergy) {
        ck::write_separator(chk_unit, "TSMODE");
        // The flags tell the reader which of the following records exist: true, false, true means
        // a geometry and an energy without a mode.
        ck::Record_out()
            .put_logical(tscoords.allocated())
            .put_logical(tsmode_r.allocated())
            .put_logical(tenergy)
            .write(chk_unit);
        for (const auto* a : {&tscoords, &tsmode_r})
            if (a->allocated())
                ck::Record_out().put(a->flat()).write(chk_unit);
        if (tenergy)
            ck::Record_out().put(energy).write(chk_unit);
        ck::write_separator(chk_unit, "END TSM");
    }
    if (history == History::conjugate) {
        ck::write_separator(chk_unit, "CG-Arrays");
        ck::Record_out().put(cgstep).put(fricm).write(chk_unit);
        ck::Record_out().put(oldg1.flat()).put(g1.flat()).put(oldcoords.flat()).write(chk_unit);
        ck::write_separator(chk_unit, "END");
    } else if (history == History::transition_mode) {
        ck::write_separator(chk_unit, "TS-vectorset");
        ck::Record_out().put_logical(tsvectorset).write(chk_unit);
        // Without a reference mode the flag alone is stored, and the restarted search chooses its
        // reference as a fresh one does.
        if (tsvectorset) {
            ck::write_separator(chk_unit, "TS-vector");
            ck::Record_out().put(tsmode).put(tsvector.flat()).write(chk_unit);
        }
        ck::write_separator(chk_unit, "END");
    }
    ck::close(chk_unit);
    // L-BFGS has a checkpoint routine of its own, called once this unit is closed.
    if (history == History::lbfgs)
        vnt_checkpoint_lbfgs_write();

    if (!glob.ihessian.allocated())
        return;
    open_for_writing("vnt_hessian.chk");
    ck::write_separator(chk_unit, "Hessian size");
    ck::Record_out().put(nihvar).write(chk_unit);
    ck::write_separator(chk_unit, "Hessian data");
    ck::Record_out()
        .put_logical(glob.hessian_valid)
        .put_logical(fd_hess_running)
        .put(iivar)
        .put(direction)
        .put(storeenergy)
        .put(iupd)
        .put_logical(fracrec)
        .put(numfd)
        .write(chk_unit);
    ck::write_separator(chk_unit, "Hessian arrays");
    ck::Record_out().put(glob.ihessian.flat()).put(oldc.flat()).put(oldgrad.flat()).write(chk_unit);
    if (storegrad.allocated())
        ck::Record_out().put(storegrad.flat()).write(chk_unit);
    ck::write_separator(chk_unit, "END");
    ck::close(chk_unit);
}

// Needs the arrays of vnt_formstep_init for the same algorithm and sizes, because the records are
// read into them in place. success stays false on an early return, except for L-BFGS, whose own
// reader sets it; part of the state may have been replaced by then.
void vnt_checkpoint_formstep_read(bool& success) {
    using namespace vnt_hessian;
    success = false;
    const History history = history_of(glob.iopt);
    if (!ck::open_read(chk_unit, "vnt_formstep.chk")) {
        ck::warn("File vnt_formstep.chk not found");
        return;
    }
    if (label("TSMODE")) {
        bool has_coords = false, has_mode = false;
        if (!data_record([&](ck::Record_in& in) {
                return in.take_logical(has_coords) && in.take_logical(has_mode) &&
                       in.take_logical(tenergy);
            }))
            return;
        if (!read_ts_array(has_coords, tscoords) || !read_ts_array(has_mode, tsmode_r))
            return;
        if (tenergy && !data_record([&](ck::Record_in& in) { return in.take(energy); }))
            return;
        if (!label("END TSM"))
            return;
    } else if (!ck::open_read(chk_unit, "vnt_formstep.chk")) {
        // Without transition-state data the file starts with the history: read it from the
        // start again.
        ck::warn("File vnt_formstep.chk not found");
        return;
    }
    switch (history) {
    case History::none:
        break;
    case History::lbfgs:
        ck::close(chk_unit);
        // The Hessian file is not read on this path; the set-up for iopt 3 allocates no Hessian.
        vnt_checkpoint_lbfgs_read(success);
        return;
    case History::transition_mode:
        if (!label("TS-vectorset") ||
            !data_record([&](ck::Record_in& in) { return in.take_logical(tsvectorset); }))
            return;
        if (tsvectorset && (!label("TS-vector") || !data_record([&](ck::Record_in& in) {
                return in.take(tsmode) && in.take(tsvector.flat());
            })))
            return;
        if (!label("END"))
            return;
        break;
    case History::conjugate:
        if (!label("CG-Arrays") ||
            !data_record([&](ck::Record_in& in) { return in.take(cgstep) && in.take(fricm); }) ||
            !data_record([&](ck::Record_in& in) {
                return in.take(oldg1.flat()) && in.take(g1.flat()) && in.take(oldcoords.flat());
            }) ||
            !label("END"))
            return;
        break;
    }
    ck::close(chk_unit);
    // Without an allocated Hessian the second file is not looked for, and its absence is no
    // failure.
    success = !glob.ihessian.allocated() || read_hessian_file();
}

} // namespace zarku
