/*
 * Holds the optimiser's shared state and takes it through its life cycle. vnt_default_init marks
 * options as unset, mostly with negative values, and vnt_default_set later replaces the markers
 * that are still there. vnt_allocate_glob then checks the caller's packed arrays and copies them
 * into glob, so it needs the defaults first: an unset ncons or nconn is still -1 and would end the
 * run. vnt_deallocate_glob frees those arrays but keeps the options, while vnt_global_reset also
 * clears the options and the state of the neighbouring modules.
 */
#include "zarku/src/vantor/vnt_global.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_store.h"
#include "zarku/src/vantor/vnt_task.h"
#include "zarku/src/vantor/vnt_time.h"

namespace zarku::vnt_global {

Glob_type glob;
std::int32_t printl = 0;
std::int32_t printf = 0;
double pi = 0.0;
bool keep_alloutput = true;

namespace {

// The values 50 to 59 of iopt are reserved for the population searches, which need radius factors
// and iline 0.
bool is_population_search(std::int32_t iopt) {
    return iopt >= 50 && iopt <= 59;
}

// The population search's radius factors (n_po_scaling of them from `factors`, or one 1.0).
void radius_scaling(const Glob_input& in, std::span<const double>::iterator factors) {
    if (!is_population_search(glob.iopt))
        return;
    // Without factors from the caller one element of 1.0 is still made, so the array is never
    // empty in a population search.
    const std::int32_t n = std::max(in.n_po_scaling, 1);
    vnt_allocate::allocate_r1(glob.po_radius_scaling, n);
    for (std::int32_t i = 1; i <= n; ++i)
        glob.po_radius_scaling(i) = in.n_po_scaling > 0 ? factors[i - 1] : 1.0;
}

// Zero counts as a deliberate choice and is kept. Both arguments must have the same type, as T is
// deduced from each.
template <class T> void set_if_negative(T& option, T value) {
    if (option < 0)
        option = value;
}

// The damped-dynamics, multistate and population options count zero as unset too.
void set_if_not_positive(double& option, double value) {
    if (option <= 0.0)
        option = value;
}

// For counts that make no sense below one, so an explicit 0 also gets the default.
void set_if_below_one(std::int32_t& option, std::int32_t value) {
    if (option < 1)
        option = value;
}

[[noreturn]] void size_error(std::string_view array) {
    vnt_fail("Inconsistent size of array " + std::string(array) + " - interface error");
}

} // namespace

// Writes the unset markers; real defaults must wait, because several depend on options the caller
// may still change.
void vnt_default_init(std::int32_t nspec, std::span<std::int32_t> spec) {
    auto& g = glob;
    printl = -1;
    printf = -1;
    g.tolerance = g.tolerance_e = -1.0;
    g.max_cycles = g.max_energies = -1;
    g.max_dump = -1;
    g.task = g.iopt = g.iline = -1;
    g.max_step = g.step_scale = -1.0;
    g.lbfgs_memory = -1;
    g.temperature = -1.0;
    g.nzero = g.qts_flags = -1;
    g.timestep = g.friction_start = g.friction_factor = g.friction_penalty = -1.0;
    g.hessian_update = g.max_updates = -1;
    g.delta = -1.0;
    // A negative limit is a legal value, so the marker is a huge number; vnt_default_set tests the
    // magnitude against 1e19.
    g.soft_limit = 1e20;
    g.inithessian = g.cart_hessian = -1;
    g.min_step = -1.0;
    g.icoord = g.nimage = -1;
    g.neb_spring = g.climb_factor = g.freeze_factor = -1.0;
    g.max_rotations = -1;
    // Far below any ordinary tolerance, so that small negative values are not taken for unset.
    g.rotation_tolerance = -1e20;
    g.ncons = g.nconn = g.dump = g.restart = -1;
    g.po_population = -1;
    g.po_radius = g.po_contraction = g.po_gradient_tolerance = g.po_radius_tolerance = -1.0;
    g.po_strategy = g.po_max_cycles = g.po_initial_population = g.po_reset_cycles = -1;
    g.po_mutation_rate = g.po_death_rate = g.po_gradient_scale = -1.0;
    g.po_minima_stored = -1;
    g.ntasks = -1;
    g.max_micro_cycles = -1;

    // From here on the members get working values rather than markers, and vnt_default_set leaves
    // most of them alone.
    g.last_energy_set = g.allocated = g.atom_input = false;
    g.coords2_relative = g.hessian_valid = g.esp_fit = false;
    g.imultistate = 0;
    g.needcoupling = false;
    g.distort = 0.0;
    g.state_lower = 1;
    g.state_upper = 2;
    g.penalty_c1 = g.penalty_c2 = 5.0;
    g.projection_c3 = 1.0;
    g.projection_c4 = 0.9;
    g.ln_threshold1 = 1e-4;
    g.ln_threshold2 = 1.0;

    // A negative nspec becomes 0 and one beyond the span is cut to its size, so the fill stays
    // inside spec.
    const auto n = std::clamp<std::int64_t>(nspec, 0, static_cast<std::int64_t>(spec.size()));
    std::fill_n(spec.begin(), n, 0);
}

// The order matters: tolerance, iopt, nimage, icoord and po_population must be settled before the
// options derived from them.
void vnt_default_set(std::int32_t nvarin) {
    auto& g = glob;
    set_if_negative(printl, 2);
    set_if_negative(printf, 2);
    set_if_negative(g.max_cycles, 100);
    set_if_negative(g.max_energies, 100000);
    set_if_negative(g.tolerance, 0.00045);
    // Derived from the tolerance in force: the default 0.00045 gives 1e-6, and a tolerance of
    // 0.0045 gives 1e-5.
    set_if_negative(g.tolerance_e, g.tolerance / 450.0);

    // Must precede the choice of iline, which depends on it. With nothing else set, iopt 3 leads
    // to iline 1.
    set_if_negative(g.iopt, 3);
    if (g.iline < 0) {
        // icoord still holds its unset marker here, which counts as a direct system.
        if (g.iopt == 0 || g.iopt == 1 || g.iopt == 2)
            g.iline = 2;
        else if (g.imultistate == 2)
            g.iline = 2;
        else if (g.iopt == 3 && g.icoord < 10)
            g.iline = 1;
        else
            g.iline = 0;
    }
    set_if_negative(g.max_step, 0.5);
    set_if_negative(g.step_scale, 1.0);
    // Small systems get no more memory than variables: 6 variables give 6, 200 give 50.
    set_if_negative(g.lbfgs_memory, std::min(nvarin, 50));
    set_if_negative(g.hessian_update, 2);
    set_if_negative(g.max_updates, 50);
    set_if_negative(g.delta, g.icoord == 190 ? 0.4 : 0.01);
    // Only exactly -1 counts as unset; other negative values pass through unchanged.
    if (g.inithessian == -1)
        g.inithessian = 0;
    if (g.cart_hessian == -1)
        g.cart_hessian = 0;
    set_if_negative(g.min_step, 1e-5);
    set_if_negative(g.max_dump, 100000);

    // nimage and icoord default from each other, nimage first. With both unset they become 1 and
    // 0; icoord 120 alone gives 10 images; nimage 5 alone gives icoord 110.
    set_if_negative(g.nimage, g.icoord >= 100 && g.icoord <= 199 ? 10 : 1);
    set_if_negative(g.icoord, g.nimage == 1 ? 0 : 110);
    // Comes after icoord is settled, since the default depends on it. A negative limit from the
    // caller survives.
    if (std::abs(g.soft_limit) > 1e19) {
        const bool plain_dlc = g.icoord == 3 || g.icoord == 4 || g.icoord == 13 || g.icoord == 14;
        g.soft_limit = plain_dlc ? -1.0 : 0.005;
    }

    set_if_negative(g.neb_spring, g.icoord == 190 ? 0.0 : 0.01);
    set_if_negative(g.climb_factor, 3.0);
    set_if_negative(g.freeze_factor, 1.0);
    set_if_negative(g.max_rotations, 10);
    if (g.rotation_tolerance < -1e19)
        g.rotation_tolerance = 5.0;
    set_if_negative(g.ncons, 0);
    set_if_negative(g.nconn, 0);
    set_if_negative(g.dump, 0);
    set_if_negative(g.restart, 0);

    set_if_not_positive(g.timestep, 1.0);
    set_if_not_positive(g.friction_start, 0.3);
    set_if_not_positive(g.friction_factor, 0.95);
    set_if_not_positive(g.friction_penalty, 0.3);
    set_if_not_positive(g.penalty_c1, 5.0);
    set_if_not_positive(g.penalty_c2, 5.0);
    set_if_not_positive(g.projection_c3, 1.0);
    set_if_not_positive(g.projection_c4, 0.9);

    set_if_negative(g.task, 0);
    set_if_negative(g.temperature, 300.0);

    set_if_below_one(g.po_population, 25);
    set_if_not_positive(g.po_radius, 1.0);
    set_if_not_positive(g.po_contraction, 0.9);
    set_if_not_positive(g.po_radius_tolerance, 1e-8);
    set_if_not_positive(g.po_gradient_tolerance, 0.001);
    set_if_negative(g.po_strategy, 3);
    set_if_below_one(g.po_max_cycles, 10000);
    // Needs the final po_population: the default of 25 gives an initial population of 50.
    set_if_below_one(g.po_initial_population, 2 * g.po_population);
    set_if_below_one(g.po_reset_cycles, 500);
    set_if_negative(g.po_mutation_rate, 0.15);
    set_if_negative(g.po_death_rate, 0.5);
    set_if_not_positive(g.po_gradient_scale, 10.0);
    set_if_negative(g.po_minima_stored, 10);

    set_if_below_one(g.ntasks, 1);

    // Besides an explicit iline, the default above can trigger this: imultistate 2 sets iline to 2
    // whatever the population search.
    if (is_population_search(g.iopt) && g.iline != 0) {
        kestro::units::write_line(
            stdout_unit,
            " Warning: parallel optimisation incompatible with iline /= 0; setting to zero");
        g.iline = 0;
    }

    set_if_negative(g.nzero, 0);
    if (g.qts_flags == -1)
        g.qts_flags = 0;
    set_if_negative(g.max_micro_cycles, 100);
}

void vnt_allocate_glob(const Glob_input& in) {
    using namespace vnt_allocate;
    auto& g = glob;
    // A second call keeps the arrays of the first one; new input needs vnt_deallocate_glob before
    // it.
    if (g.allocated)
        return;

    if (in.nframe < 0 || in.nweight < 0 || in.nmass < 0 || in.n_po_scaling < 0 || in.nz < 0 ||
        in.nvarin < 1 || g.ncons < 0 || g.nconn < 0)
        vnt_fail("Negative array size in the optimiser interface");
    if (static_cast<std::int64_t>(in.coords.size()) < in.nvarin)
        size_error("coords");
    g.frames_given = in.nframe > 0;

    if (!g.atom_input) {
        // Marks input without atoms; vnt_rigid_motions, for one, then returns nothing because it
        // wants at least two.
        g.nat = -1;
        g.nvar = in.nvarin;
        if (printl > 4)
            kestro::units::write(stdout_unit, "(a,i5,a)",
                                 {"Input contains ", g.nvar, " degrees of freedom (no atoms)"});
        // Counted in 64 bits, as frames times variables can exceed the 32-bit range. coords2 holds
        // the frames first, then the radius factors.
        const std::int64_t nframes = std::int64_t{in.nframe} * g.nvar;
        if (static_cast<std::int64_t>(in.coords2.size()) < nframes + in.n_po_scaling)
            size_error("coords2");
        allocate_r2(g.xcoords, 1, g.nvar);
        std::copy_n(in.coords.begin(), g.nvar, g.xcoords.flat().begin());
        if (g.frames_given) {
            allocate_r3(g.xcoords2, 1, g.nvar, in.nframe);
            std::copy_n(in.coords2.begin(), nframes, g.xcoords2.flat().begin());
        }
        allocate_r2(g.xgradient, 1, g.nvar);
        // The arrays that describe atoms get a minimal size here, so they exist although there are
        // no atoms.
        allocate_i1(g.spec, 1);
        allocate_i1(g.znuc, 1);
        allocate_i2(g.icons, 5, 1);
        allocate_i2(g.iconn, 2, 1);
        allocate_r1(g.weight, 1);
        allocate_r1(g.mass, 1);
        // A population search over plain variables takes its radius factors after the frames.
        radius_scaling(in, in.coords2.begin() + nframes);
    } else {
        if (in.nvarin % 3 != 0)
            vnt_fail("nvarin has to be 3*nat");
        const std::int32_t nat = in.nvarin / 3;
        g.nat = nat;
        g.nvar = in.nvarin;
        if (printl > 4)
            kestro::units::write(stdout_unit, "(a,i5,a)", {"Input contains ", nat, " atoms"});

        // Everything read below must lie inside the caller's arrays.
        const bool micro = g.microiter_mode >= 1;
        // spec is packed as nat atom codes, nz nuclear charges, 5 values per constraint, 2 per
        // connection and, with microiterations, nat region codes. Three atoms with charges, one
        // constraint and microiterations need 3 + 3 + 5 + 0 + 3 = 14.
        const std::int64_t spec_needed =
            std::int64_t{nat} + in.nz + 5LL * g.ncons + 2LL * g.nconn + (micro ? nat : 0);
        if (static_cast<std::int64_t>(in.spec.size()) < spec_needed)
            size_error("spec");
        // coords2 is packed as frames, weights, masses and radius factors. Weights and masses come
        // either once per atom or not at all.
        const std::int64_t nframes = 3LL * nat * in.nframe;
        if ((in.nweight != 0 && in.nweight != nat) || (in.nmass != 0 && in.nmass != nat) ||
            static_cast<std::int64_t>(in.coords2.size()) <
                nframes + in.nweight + in.nmass + in.n_po_scaling)
            size_error("coords2");

        allocate_r2(g.xcoords, 3, nat);
        std::copy_n(in.coords.begin(), g.nvar, g.xcoords.flat().begin());
        if (g.frames_given) {
            allocate_r3(g.xcoords2, 3, nat, in.nframe);
            std::copy_n(in.coords2.begin(), nframes, g.xcoords2.flat().begin());
        }
        allocate_r2(g.xgradient, 3, nat);

        allocate_i1(g.spec, nat);
        std::copy_n(in.spec.begin(), nat, g.spec.flat().begin());
        allocate_i1(g.znuc, nat);
        // Charges are taken only when there is one per atom; any other count gives 1 throughout,
        // though its entries are still skipped below.
        if (in.nz == nat)
            std::copy_n(in.spec.begin() + nat, nat, g.znuc.flat().begin());
        else
            std::fill(g.znuc.flat().begin(), g.znuc.flat().end(), 1);

        // at is the running offset into spec and must advance by each block's length, in the order
        // of the packing above.
        std::int64_t at = std::int64_t{nat} + in.nz;
        // At least one column is made even without constraints; the copy then moves nothing. iconn
        // is treated alike.
        allocate_i2(g.icons, 5, std::max(g.ncons, 1));
        std::copy_n(in.spec.begin() + at, 5LL * g.ncons, g.icons.flat().begin());
        at += 5LL * g.ncons;
        allocate_i2(g.iconn, 2, std::max(g.nconn, 1));
        std::copy_n(in.spec.begin() + at, 2LL * g.nconn, g.iconn.flat().begin());
        at += 2LL * g.nconn;

        allocate_i1(g.micspec, nat);
        for (std::int32_t i = 1; i <= nat; ++i) {
            // Without microiterations each atom gets code 1, which leaves its weight untouched
            // below.
            const std::int32_t code = micro ? in.spec[at + i - 1] : 1;
            if (code != 0 && code != 1) {
                kestro::units::write(stdout_unit, "(a,2i5)", {"Atom, Micspec: ", i, code});
                vnt_fail("Incorrect microiterative region definition");
            }
            g.micspec(i) = code;
        }

        const std::int32_t nimage = std::max(g.nimage, 0);
        allocate_r3(g.esp_ref_coords, 3, nat, nimage);
        allocate_r3(g.esp_grad_diff, 3, nat, nimage);
        allocate_r1(g.esp_energy_diff, nimage);

        // Start of the data after the frames: weights at 0, masses at nweight, radius factors
        // after both.
        const auto extra = in.coords2.begin() + nframes;
        allocate_r1(g.weight, nat);
        for (std::int32_t i = 1; i <= nat; ++i) {
            g.weight(i) = in.nweight > 0 ? extra[i - 1] : 1.0;
            // Atoms with region code 0 lose their weight, even one the caller gave; this needs
            // micspec filled first.
            if (g.micspec(i) == 0)
                g.weight(i) = 0.0;
        }
        allocate_r1(g.mass, nat);
        for (std::int32_t i = 1; i <= nat; ++i)
            g.mass(i) = in.nmass > 0 ? extra[in.nweight + i - 1] : 1.0;
        // Mass weighting is switched on only with masses from the caller; the masses are then
        // converted from atomic mass units to atomic units, while in other cases they keep the
        // input scale.
        if (in.nmass > 0 && (g.icoord == 190 || g.icoord == 390) && g.iopt != 11 && g.iopt != 13) {
            g.mass_weight = true;
            for (double& m : g.mass.flat())
                m *= vnt_constants::amu_au_value;
        }
        radius_scaling(in, extra + in.nweight + in.nmass);
        // Two states are stored, hence the size 2. A full coupling vector is made only for
        // imultistate above 1; otherwise a single element stands in its place.
        if (g.imultistate > 0) {
            allocate_r1(g.msenergy, 2);
            allocate_r3(g.msgradient, 3, nat, 2);
            if (g.imultistate > 1)
                allocate_r2(g.mscoupling, 3, nat);
            else
                allocate_r2(g.mscoupling, 1, 1);
        }
    }
    g.last_energy_set = false;
    // Set last, so a run that fails earlier in this routine leaves the flag false although some
    // arrays exist.
    g.allocated = true;
}

// Frees the arrays of both input kinds alike, so the helpers must accept an array that was not
// made, such as micspec for input without atoms.
void vnt_deallocate_glob() {
    using namespace vnt_allocate;
    auto& g = glob;
    if (!g.allocated)
        return;
    deallocate_r2(g.xcoords);
    deallocate_r3(g.xcoords2);
    deallocate_r2(g.xgradient);
    deallocate_i1(g.spec);
    deallocate_i2(g.icons);
    deallocate_i1(g.znuc);
    deallocate_i2(g.iconn);
    deallocate_i1(g.micspec);
    deallocate_r1(g.mass);
    deallocate_r1(g.weight);
    g.allocated = false;
    deallocate_r1(g.msenergy);
    deallocate_r3(g.msgradient);
    deallocate_r2(g.mscoupling);
    deallocate_r1(g.po_radius_scaling);
    deallocate_r3(g.esp_ref_coords);
    deallocate_r3(g.esp_grad_diff);
    deallocate_r1(g.esp_energy_diff);
}

void vnt_global_reset() {
    using namespace vnt_allocate;
    // Arrays the coordinate layer and step former own are released too: a run that failed
    // half-way leaves them behind.
    auto& g = glob;
    // Gets past the guard in vnt_deallocate_glob, which would otherwise skip arrays left by an
    // allocation that stopped half-way.
    g.allocated = true;
    vnt_deallocate_glob();
    deallocate_r1(g.iweight);
    deallocate_r1(g.icoords);
    deallocate_r1(g.igradient);
    deallocate_r2(g.ihessian);
    deallocate_r1(g.step);
    deallocate_r1(g.po_sample_radius);
    deallocate_r1(g.po_min_radius);
    // Follows the releases above, as it replaces the array members together with the options.
    g = Glob_type{};
    // Zero is not the unset marker: without vnt_default_init before it, vnt_default_set would keep
    // both print levels at 0.
    printl = 0;
    printf = 0;
    pi = 0.0;
    keep_alloutput = true;
    // State outside glob has to go as well, or stored results, convergence data and counters would
    // carry over into the next run.
    vnt_stat::stat = vnt_stat::Stat_type{};
    vnt_store::store_delete_all();
    vnt_bspline::spline_destroy();
    vnt_convergence::convergence_reset();
    vnt_constants::vnt_constants_reset();
    vnt_task_module::tconverged = false;
    reset_counters();
    vnt_time::time_reset();
}

} // namespace zarku::vnt_global

namespace zarku::vnt_stat {

Stat_type stat;

// Zeroes the counters one by one, whereas vnt_global_reset replaces the whole structure.
void vnt_stat_reset() {
    stat.steps = 0;
    stat.accepted_steps = 0;
    stat.micro_cycle = 0;
    stat.micro_steps = 0;
    stat.accepted_micro_steps = 0;
}

} // namespace zarku::vnt_stat
