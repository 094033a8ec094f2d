/*
 * Searches for a low-energy geometry by repeatedly evaluating a population of points, using either
 * a genetic algorithm or random sampling around the best point. vnt_parallel_opt checks the
 * options, sizes the shared state po, seeds the generator and then cycles until the stop flag or
 * the cycle limit. In a cycle rank 0 alone makes the new members; evaluation_pass broadcasts them,
 * divides the evaluations among the task farms and sums the result tables across them. The best
 * point then goes through the coordinate transforms, which work on the arrays in glob, the same
 * arrays that member evaluations overwrite.
 */
#include "zarku/src/vantor/vnt_parallel_opt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_report.h"
#include "zarku/src/vantor/vnt_time.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_parallel_opt {

Po_type po;

namespace {

using kestro::units::write_line;
using vnt_global::glob;
using vnt_stat::stat;
using Clock = vnt_time::Scoped_clock;
namespace va = vnt_allocate;
constexpr int out = vnt_global::stdout_unit;

constexpr std::int32_t stochastic = 51;
constexpr std::int32_t genetic = 52;

// A degenerate fitness table (one member holding practically every share) would redraw the
// second parent for ever; past this many redraws the population counts as lacking diversity.
constexpr int max_parent_redraws = 1000000;

// Holds the replaceable clock in a function-local static, built on first use. It starts empty,
// which date_and_time takes as the system clock.
std::function<Date_time()>& date_source() {
    static std::function<Date_time()> source;
    return source;
}

// Element order matters, because seed_from_clock indexes the result backwards from the
// milliseconds in element 7. The offset is converted from seconds to minutes, so a zone two hours
// east of UTC gives 7200 / 60 = 120.
Date_time system_date_time() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return {local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday,        static_cast<std::int32_t>(local.tm_gmtoff / 60),
            local.tm_hour,        local.tm_min,
            local.tm_sec,         static_cast<std::int32_t>(ms)};
}

void text(std::string_view line) {
    write_line(out, " " + std::string(line));
}

// The generator is seeded on rank 0 only, so callers run there and other ranks receive the outcome
// by broadcast. For a given seed the results depend on the order of the calls: adding, removing or
// swapping a draw changes all that follows.
double draw() {
    double u = 0.0;
    kestro::random::vxrand_gen(po.random, u);
    return u;
}

bool master() {
    return glob.rank == 0;
}

bool is_genetic() {
    return glob.iopt == genetic;
}

void require_finite(double value, std::string_view name) {
    if (!std::isfinite(value))
        vnt_fail("Population search option " + std::string(name) + " is not a finite number");
}

// Real options reach sizes and the generator's arithmetic; a non-number there would be carried
// through every member.
void check_options() {
    require_finite(glob.po_radius, "po_radius");
    require_finite(glob.po_contraction, "po_contraction");
    require_finite(glob.po_radius_tolerance, "po_radius_tolerance");
    require_finite(glob.po_gradient_tolerance, "po_gradient_tolerance");
    require_finite(glob.po_gradient_scale, "po_gradient_scale");
    require_finite(glob.po_mutation_rate, "po_mutation_rate");
    require_finite(glob.po_death_rate, "po_death_rate");
    for (double s : glob.po_radius_scaling.flat())
        require_finite(s, "po_radius_scaling");
}

void genetic_sizes() {
    // Four is the smallest size at which genetic_counts can replace two members and still leave
    // two different survivors as parents.
    if (glob.po_population <= 3) {
        text("ERROR: working population size is too small");
        text("Size must be >= 4 for genetic algorithm");
        vnt_fail("Input population size too small");
    }
    // initial_population copies the first po.members rows of the initial tables into the working
    // ones, so the initial tables need at least that many rows.
    if (glob.po_initial_population < glob.po_population) {
        text("ERROR: initial population size is too small");
        text("Size must be >= working population size");
        vnt_fail("Input initial population size too small");
    }
    const Genetic_counts c =
        genetic_counts(glob.po_population, glob.nivar, glob.po_death_rate, glob.po_mutation_rate);
    po.noffspring = c.noffspring;
    po.nmutations = c.nmutations;
    kestro::units::write(out, "(a,i10)", {" In vnt_parallel_opt, noffspring = ", po.noffspring});
    kestro::units::write(out, "(a,i10)", {" In vnt_parallel_opt, nmutations = ", po.nmutations});
}

// The generator of this build takes one 32-bit seed.
void seed_generator() {
    std::array<std::int32_t, 1> seed{};
    seed_from_clock(date_and_time(), seed);
    kestro::random::vxrset_gen(po.random, seed[0]);
    text("Random number seed = ");
    for (std::int32_t s : seed)
        write_line(out, kestro::ffmt::list_directed({s}));
    text("End of random number seed");
    // The two printed numbers come out of the search's own sequence, so dropping them would shift
    // the later draws.
    const double u1 = draw();
    write_line(out, kestro::ffmt::list_directed({"random 1 ", u1}));
    const double u2 = draw();
    write_line(out, kestro::ffmt::list_directed({"random 2 ", u2}));
}

// Gives each variable its sampling radius and the radius at which the stochastic search stops.
// With one factor per variable, a factor of 2.0, po_radius 0.1 and tolerance 0.001 give 0.2 and
// 0.002. The radii are fresh here; both searches shrink them later.
void set_radii() {
    const std::int64_t k = glob.po_radius_scaling.size();
    const std::int32_t n = glob.nivar;
    auto sample = glob.po_sample_radius.flat();
    auto minimum = glob.po_min_radius.flat();
    // A single factor with several variables means uniform radii, and the factor itself is not
    // read. With one variable the factor is applied, since the count then matches.
    if (k == 1 && n > 1) {
        std::fill(sample.begin(), sample.end(), glob.po_radius);
        std::fill(minimum.begin(), minimum.end(), glob.po_radius_tolerance);
        return;
    }
    if (k != n)
        vnt_fail("Radii scaling factors incompatible with working coordinates");
    const auto scaling = glob.po_radius_scaling.flat();
    for (std::size_t i = 0; i < sample.size(); ++i) {
        sample[i] = scaling[i] * glob.po_radius;
        minimum[i] = scaling[i] * glob.po_radius_tolerance;
    }
}

void forward_transform() {
    const Clock clock("COORDS");
    bool rerun = false, skip = false;
    std::int32_t image = 1;
    vnt_coords_xtoi(rerun, skip, image);
}

void back_transform() {
    const Clock clock("COORDS");
    std::int32_t image = 1;
    vnt_coords_itox(image);
}

// Rows 2..n scattered around row 1 by the sampling radius; row 1 becomes `base` when given.
void genetic_initialpop(va::Real2& table, std::int32_t n, std::span<const double> base) {
    if (!master())
        return;
    const std::int32_t nv = po.nivar;
    for (std::int32_t i = 1; i <= nv && !base.empty(); ++i)
        table(1, i) = base[static_cast<std::size_t>(i - 1)];
    for (std::int32_t m = 2; m <= n; ++m)
        for (std::int32_t i = 1; i <= nv; ++i)
            table(m, i) = table(1, i) + (2.0 * draw() - 1.0) * glob.po_sample_radius(i);
}

// Counts one evaluation against the run's limit; false (counter kept) when it is reached.
bool count_evaluation() {
    // The attempt is counted first and taken back if it goes too far, so with a limit of 100 the
    // 101st request returns false and leaves the counter at 100.
    ++stat.energy_cycles;
    if (stat.energy_cycles > glob.max_energies) {
        --stat.energy_cycles;
        return false;
    }
    ++po.requested;
    return true;
}

// Deals members out in turn: with four task farms, farm 1 takes members 1, 5, 9 and farm 0 takes
// 4, 8, 12. A member has exactly one owner, which the summing of the tables relies on.
bool owns(std::int32_t m) {
    return m % glob.ntasks == glob.task_index;
}

void mark_failed(va::Real1& energies, va::Real2& gradients, std::int32_t m) {
    energies(m) = huge;
    for (std::int32_t k = 1; k <= po.nvar; ++k)
        gradients(m, k) = huge;
}

// Member m of `table` at its Cartesian geometry: its energy and gradient, or huge for both
// when the engine fails.
void evaluate_member(const va::Real2& table, va::Real1& energies, va::Real2& gradients,
                     std::int32_t m, int& ierr) {
    // The transform reads its input from glob.icoords, so the member is copied there first.
    // Whatever point glob held before is lost, and take_best has to load the best one again.
    const auto ic = glob.icoords.flat();
    for (std::int32_t i = 1; i <= po.nivar; ++i)
        ic[static_cast<std::size_t>(i - 1)] = table(m, i);
    back_transform();
    Vnt_engine* engine = vnt_engine::current();
    if (glob.nat >= 1)
        engine->put_geometry(glob.xcoords.flat());
    double energy = 0.0;
    std::int32_t status = 0;
    {
        const Clock clock("EANDG");
        engine->get_gradient(glob.nvar, glob.xcoords.flat(), energy, po.gradient_buffer.flat(), 1,
                             -1, status, ierr);
    }
    ++stat.energy_calls;
    // The negated comparison also rejects a NaN energy, which a plain test for energy >= huge
    // would let through.
    if (status != 0 || !(std::abs(energy) < huge)) {
        mark_failed(energies, gradients, m);
        return;
    }
    energies(m) = energy;
    const auto g = po.gradient_buffer.flat();
    for (std::int32_t k = 1; k <= po.nvar; ++k)
        gradients(m, k) = g[static_cast<std::size_t>(k - 1)];
}

// Members first..last of a table; false when the evaluation limit left some unevaluated (they
// count as failed).
bool evaluate_members(const va::Real2& table, va::Real1& energies, va::Real2& gradients,
                      std::int32_t first, std::int32_t last, int& ierr) {
    for (std::int32_t m = first; m <= last; ++m) {
        // Each task farm counts all members, including those it does not own, so the farms reach
        // the limit at the same member and leave the loop together.
        if (!count_evaluation()) {
            // Only the first task farm writes the failure marks. The tables are summed across
            // farms afterwards, and huge added to huge would overflow to infinity; the other farms
            // keep the zeros set before the pass.
            if (glob.task_index == 0)
                for (std::int32_t r = m; r <= last; ++r)
                    mark_failed(energies, gradients, r);
            return false;
        }
        if (owns(m))
            evaluate_member(table, energies, gradients, m, ierr);
    }
    return true;
}

// Turns the partial tables into complete ones. This works because a row is nonzero on one farm at
// most: its owner, the first farm for rows marked as failed, or the first farm for a kept best
// member.
void sum_over_task_farms(va::Real1& energies, va::Real2& gradients) {
    vnt_tasks_real_sum(energies.flat(), static_cast<std::int32_t>(energies.size()));
    vnt_tasks_real_sum(gradients.flat(), static_cast<std::int32_t>(gradients.size()));
}

// Evaluates the working population made on rank 0, from po.first_evaluated to the end. Returns
// false when the evaluation limit cut the pass short; the tables are summed even then, so callers
// can still pick the best of what was done.
bool evaluation_pass(int& ierr) {
    const std::int32_t p = po.members;
    vnt_global_real_bcast(po.population.flat(), static_cast<std::int32_t>(po.population.size()), 0);
    // The genetic algorithm keeps member 1, the best one, on the first task farm.
    const std::int32_t kept = is_genetic() && glob.task_index == 0 ? 1 : 0;
    // Values left from the previous pass would be added into the sums, so they are cleared first.
    for (std::int32_t m = kept + 1; m <= p; ++m) {
        po.population_energies(m) = 0.0;
        for (std::int32_t k = 1; k <= po.nvar; ++k)
            po.population_gradients(m, k) = 0.0;
    }
    // Member 1 is not evaluated again in the genetic algorithm. Its stored energy stays on one
    // farm and is zeroed on the others, so that the sum returns it once and not once per farm.
    if (is_genetic() && kept == 0) {
        po.population_energies(1) = 0.0;
        for (std::int32_t k = 1; k <= po.nvar; ++k)
            po.population_gradients(1, k) = 0.0;
    }
    const bool complete = evaluate_members(po.population, po.population_energies,
                                           po.population_gradients, po.first_evaluated, p, ierr);
    sum_over_task_farms(po.population_energies, po.population_gradients);
    return complete;
}

// The three tables are sorted in one call so that a row keeps its own energy and gradient. The
// genetic code afterwards takes row 1 as the best member and the last noffspring rows as the ones
// to replace.
void sort_population() {
    vnt_sort_module::vnt_sort_2(po.population.flat(), po.population_gradients.flat(),
                                po.population_energies.flat(), po.members, po.nivar, 1, po.nvar);
}

// Member m becomes the best point, through the coordinate transforms in both directions.
void take_best(std::int32_t m) {
    po.best_energy = po.population_energies(m);
    const auto ic = glob.icoords.flat();
    for (std::int32_t i = 1; i <= po.nivar; ++i) {
        po.best_icoords(i) = po.population(m, i);
        ic[static_cast<std::size_t>(i - 1)] = po.population(m, i);
    }
    // The order is fixed: the back transform produces the Cartesian geometry from the variables
    // just loaded, and the forward transform then needs both that geometry and the member's
    // Cartesian gradient to give the gradient in the optimiser's variables.
    back_transform();
    std::copy_n(glob.xcoords.flat().begin(), po.nvar, po.best_xcoords.flat().begin());
    const auto xg = glob.xgradient.flat();
    for (std::int32_t k = 1; k <= po.nvar; ++k)
        xg[static_cast<std::size_t>(k - 1)] = po.population_gradients(m, k);
    forward_transform();
    std::copy_n(glob.igradient.flat().begin(), po.nivar, po.best_igradient.flat().begin());
}

// Builds the larger first generation around the starting geometry, evaluates all of it including
// member 1, sorts it and keeps the first po.members rows. When the limit is met, complete is false
// but the tables are still sorted and copied, so the caller can stop with a usable best point.
void initial_population(int& ierr, bool& complete) {
    // The forward transform also handles the gradient, and none has been computed for the starting
    // geometry yet, so it is given zeros.
    std::fill(glob.xgradient.flat().begin(), glob.xgradient.flat().end(), 0.0);
    forward_transform();
    const std::int32_t p0 = po.initial_members;
    {
        const Clock clock("FORMSTEP");
        genetic_initialpop(po.initial_population, p0, glob.icoords.flat());
    }
    vnt_global_real_bcast(po.initial_population.flat(),
                          static_cast<std::int32_t>(po.initial_population.size()), 0);
    std::fill(po.initial_energies.flat().begin(), po.initial_energies.flat().end(), 0.0);
    std::fill(po.initial_gradients.flat().begin(), po.initial_gradients.flat().end(), 0.0);
    complete = evaluate_members(po.initial_population, po.initial_energies, po.initial_gradients, 1,
                                p0, ierr);
    sum_over_task_farms(po.initial_energies, po.initial_gradients);
    vnt_sort_module::vnt_sort_2(po.initial_population.flat(), po.initial_gradients.flat(),
                                po.initial_energies.flat(), p0, po.nivar, 1, po.nvar);
    initial_population_report();
    for (std::int32_t m = 1; m <= po.members; ++m) {
        po.population_energies(m) = po.initial_energies(m);
        for (std::int32_t i = 1; i <= po.nivar; ++i)
            po.population(m, i) = po.initial_population(m, i);
        for (std::int32_t k = 1; k <= po.nvar; ++k)
            po.population_gradients(m, k) = po.initial_gradients(m, k);
    }
}

void quarter_radius() {
    for (double& r : glob.po_sample_radius.flat())
        r *= 0.25;
}

// Picks a survivor with a probability equal to its share. With cumulative shares 0.5, 0.8 and 1.0,
// a draw of 0.6 gives 2 and a draw of 0.9 falls through to 3. The fall-through means that rounding
// in the last share cannot leave a draw without a parent.
std::int32_t parent(std::int32_t survivors) {
    const double u = draw();
    if (po.cumulative(1) > u)
        return 1;
    for (std::int32_t i = 2; i < survivors; ++i)
        if (po.cumulative(i) >= u)
            return i;
    return survivors;
}

void crossover(std::int32_t survivors) {
    // Children are written in pairs to the rows after the survivors. genetic_counts keeps
    // noffspring even, so the pairs fill these rows exactly. Parents come from the survivor rows
    // only, which are not written here.
    for (std::int32_t k = 1; k <= po.noffspring - 1; k += 2) {
        const std::int32_t p = parent(survivors);
        std::int32_t q = parent(survivors);
        for (int redraw = 0; q == p; ++redraw) {
            // Giving up may leave some children already written. That does no harm to the next
            // step, because the diversity reset rewrites all rows but the first.
            if (redraw == max_parent_redraws) {
                po.diversity_flag = true;
                return;
            }
            q = parent(survivors);
        }
        const Crossing c = crossing_point(po.population, p, q, draw());
        const double u = draw();
        const std::int32_t child1 = survivors + k, child2 = survivors + k + 1;
        for (std::int32_t i = 1; i <= po.nivar; ++i) {
            if (i < c.j) {
                po.population(child1, i) = po.population(p, i);
                po.population(child2, i) = po.population(q, i);
            } else if (i == c.j) {
                // The crossing component is blended and its sum over both children equals that of
                // the parents: with values 2.0 and 1.0 and u = 0.25 the children get 1.75 and
                // 1.25. Components before it come from one parent and those after it from the
                // other.
                po.population(child1, i) = po.population(p, i) - u * c.d;
                po.population(child2, i) = po.population(q, i) + u * c.d;
            } else {
                po.population(child1, i) = po.population(q, i);
                po.population(child2, i) = po.population(p, i);
            }
        }
    }
}

// Needs a sorted population. A survivor's share is its energy distance below the best member that
// will be replaced: with two survivors, energies -10, -9 and a next one of -8 give differences -2
// and -1, a total of -3 and cumulative shares 0.667 and 1. Both numerator and total are negative,
// so shares come out positive.
void selection_and_crossover() {
    const std::int32_t s = po.members - po.noffspring;
    const auto e = [](std::int32_t i) { return po.population_energies(i); };
    double total = 0.0;
    for (std::int32_t i = 1; i <= s; ++i)
        total += e(i) - e(s + 1);
    // A zero total would divide by zero below, and nearly equal energies would make the shares
    // mere rounding noise. In either case no children are made and the caller resets the
    // population.
    po.diversity_flag = total == 0.0 || std::abs((e(1) - e(s)) / e(1)) < 1.0e-12 ||
                        std::abs((e(2) - e(s + 1)) / e(2)) < 1.0e-12;
    if (po.diversity_flag)
        return;
    double running = 0.0;
    for (std::int32_t i = 1; i <= s; ++i) {
        running += e(i) - e(s + 1);
        po.cumulative(i) = running / total;
    }
    po.cumulative(s) = 1.0;
    crossover(s);
}

// Runs on rank 0 after crossover, so children and survivors alike can be changed, and one
// component can be hit more than once. The mutated rows get new energies in the pass that follows.
void mutate() {
    const std::int32_t p = po.members, n = po.nivar;
    for (std::int32_t k = 0; k < po.nmutations; ++k) {
        // Yields rows 2 to p: with p = 20 a draw of 0.5 gives int(9.5) + 2 = 11. Row 1 is left out
        // because its stored energy is not computed again and would no longer match its variables.
        const std::int32_t m = std::min(static_cast<std::int32_t>((p - 1) * draw()) + 2, p);
        const std::int32_t j = std::min(static_cast<std::int32_t>(n * draw()) + 1, n);
        const double r = glob.po_sample_radius(j);
        const double t = r * r * 0.5;
        // The step size is random with smaller values more likely, and is capped at the radius.
        // For r = 1, t is 0.5 and a draw of 0.5 gives v = 0.5 * ln(0.627) = -0.234, so the step is
        // 0.234. A draw of zero makes the logarithm infinite, and the cap turns that into r.
        const double v = t * std::log(draw() * std::sqrt(3.1415 * t));
        double step = std::abs(v) > r ? r : -v;
        if (draw() < 0.5)
            step = -step;
        po.population(m, j) += step;
    }
}

void reset_from_best() {
    const Clock clock("FORMSTEP");
    genetic_initialpop(po.population, po.members, {});
}

void diversity_reset() {
    text("vnt_parallel_opt WARNING");
    text("Insufficient genetic diversity in population");
    text("Resetting population from known individual of lowest energy");
    text("(Could also try a higher mutation rate)");
    reset_from_best();
    po.diversity_flag = false;
}

bool gradient_converged() {
    // If no component is a number the maximum is NaN, the comparison is false and the search does
    // not count as converged.
    return glob.po_gradient_tolerance > max_abs_component(po.best_igradient.flat());
}

void genetic_endcycle(bool& tconverged) {
    take_best(1);
    genetic_cycle_report();
    // Convergence is recorded without setting the stop flag, so the genetic search goes on to its
    // cycle limit and may converge again in later cycles. The energy test keeps a failed best
    // member from counting.
    if (gradient_converged() && po.best_energy < huge) {
        genetic_convergence();
        tconverged = true;
    }
    periodic_checkpoint();
    kestro::units::flush(out);
}

// The evaluation limit met during a pass: the best point of what was evaluated, then the stop.
void genetic_limit_stop() {
    sort_population();
    take_best(1);
    evaluation_limit_stop();
    po.stop_flag = true;
}

// One generation: selection on rank 0, evaluation, sorting and reporting. It relies on the
// population being sorted on entry, and leaves it sorted for the next cycle.
void genetic_cycle(int& ierr, bool& tconverged) {
    {
        const Clock clock("FORMSTEP");
        if (master())
            selection_and_crossover();
    }
    // Selection ran on rank 0 only, so the others learn its verdict here. Without the broadcast
    // the ranks could take different branches below.
    std::uint8_t flag = po.diversity_flag ? 1 : 0;
    vnt_global_log_bcast(std::span<std::uint8_t>(&flag, 1), 1, 0);
    po.diversity_flag = flag != 0;
    if (po.diversity_flag)
        diversity_reset();
    else if (master() && po.nmutations > 0)
        mutate();
    if (!evaluation_pass(ierr))
        return genetic_limit_stop();
    sort_population();
    genetic_endcycle(tconverged);
    // The periodic reset comes after the cycle's report and does its own pass and sort, since the
    // next selection reads sorted energies. Its new members are reported with the next cycle, and
    // its evaluations count against the limit.
    if (po.cycle % glob.po_reset_cycles == 0) {
        ++po.nresets;
        text("Resetting population from known individual of lowest energy");
        reset_from_best();
        if (!evaluation_pass(ierr))
            return genetic_limit_stop();
        sort_population();
    }
}

// Evaluates the starting geometry, which becomes the first best point. Unlike a failed member, a
// failure here ends the run, because sampling has nothing else to start from. If the limit allows
// no evaluation, best_energy stays at huge.
void stochastic_start(bool trestarted, int& ierr) {
    Vnt_engine* engine = vnt_engine::current();
    if (!count_evaluation()) {
        std::copy_n(glob.xcoords.flat().begin(), po.nvar, po.best_xcoords.flat().begin());
        evaluation_limit_stop();
        po.stop_flag = true;
        return;
    }
    if (glob.nat >= 1)
        engine->put_geometry(glob.xcoords.flat());
    std::int32_t status = 0;
    {
        const Clock clock("EANDG");
        engine->get_gradient(glob.nvar, glob.xcoords.flat(), po.best_energy, glob.xgradient.flat(),
                             1, -1, status, ierr);
    }
    ++stat.energy_calls;
    if (status != 0 || !(std::abs(po.best_energy) < huge)) {
        vnt_report(trestarted);
        vnt_fail("Energy evaluation failed");
    }
    std::copy_n(glob.xcoords.flat().begin(), po.nvar, po.best_xcoords.flat().begin());
    forward_transform();
    std::copy_n(glob.icoords.flat().begin(), po.nivar, po.best_icoords.flat().begin());
    std::copy_n(glob.igradient.flat().begin(), po.nivar, po.best_igradient.flat().begin());
}

// Members are placed around the best point so far, not around each other. One number is drawn per
// component whatever the strategy.
void stochastic_population() {
    for (std::int32_t m = 1; m <= po.members; ++m)
        for (std::int32_t j = 1; j <= po.nivar; ++j) {
            const double u = draw();
            const double r = glob.po_sample_radius(j);
            const double g = po.best_igradient(j);
            double step = 0.0;
            switch (glob.po_strategy) {
            case 1:
                // Strategy 1 ignores the gradient and steps evenly within plus or minus r.
                step = (2.0 * u - 1.0) * r;
                break;
            case 2:
                // Strategy 2 steps against the sign of the gradient, up to r; a zero gradient
                // gives a positive step.
                step = g > 0.0 ? -u * r : u * r;
                break;
            case 3:
                // Strategy 3 also steps downhill but scales with the gradient, so it can pass r: u
                // = 0.5, r = 0.2, scale 1 and g = -3 give +0.3. A zero gradient leaves the
                // component at its best value.
                step = u * r * glob.po_gradient_scale * std::abs(g);
                if (g > 0.0)
                    step = -step;
                break;
            default:
                kestro::units::write(vnt_global::stderr_unit, "(a,i2,a)",
                                     {" Parallel optimisation distribution type ", glob.po_strategy,
                                      " not implemented"});
                vnt_fail("Bad option for parallel optimisation distribution type");
            }
            po.population(m, j) = po.best_icoords(j) + step;
        }
}

void stochastic_cycle(int& ierr, bool& tconverged) {
    if (master()) {
        const Clock clock("FORMSTEP");
        stochastic_population();
    }
    const bool complete = evaluation_pass(ierr);
    std::int32_t lowest = 1;
    for (std::int32_t m = 2; m <= po.members; ++m)
        if (po.population_energies(m) < po.population_energies(lowest))
            lowest = m;
    // The best point changes only on a real improvement. If all members failed, huge is not below
    // the best energy and the old point stays. This comes before the limit check so that a partial
    // pass can still contribute.
    if (po.population_energies(lowest) < po.best_energy)
        take_best(lowest);
    if (!complete) {
        evaluation_limit_stop();
        po.stop_flag = true;
        return;
    }
    stochastic_cycle_line();
    if (gradient_converged()) {
        stochastic_convergence();
        tconverged = true;
        po.stop_flag = true;
        return;
    }
    // The radii shrink after each completed, unconverged cycle, whether or not it improved the
    // energy. With radius 0.1, contraction 0.9 and minimum 0.08 they go 0.09, 0.081, 0.0729, and
    // the search stops after the third cycle.
    for (double& r : glob.po_sample_radius.flat())
        r *= glob.po_contraction;
    const auto sample = glob.po_sample_radius.flat();
    const auto minimum = glob.po_min_radius.flat();
    for (std::size_t i = 0; i < sample.size(); ++i)
        if (minimum[i] > sample[i]) {
            stochastic_radius_stop();
            po.stop_flag = true;
            return;
        }
    periodic_checkpoint();
    stochastic_cycle_report();
}

void restart() {
    bool ok = false;
    {
        const Clock clock("CHECKPOINT");
        vnt_checkpoint_po_read(ok);
    }
    if (!ok)
        vnt_fail("Restart attempt failed");
    // Applies the same quartering that a fresh genetic search gets after its initial population.
    if (is_genetic())
        quarter_radius();
}

// Everything of the search goes when it ends, however it ends.
struct Search_scope {
    ~Search_scope() {
        po_release();
        va::deallocate_r1(glob.po_sample_radius);
        va::deallocate_r1(glob.po_min_radius);
    }
};

} // namespace

void po_allocate(std::int32_t members, std::int32_t initial_members, std::int32_t nivar,
                 std::int32_t nvar, std::int32_t minima) {
    // The release also resets all counters and flags to their defaults, so the sizes have to be
    // stored after it.
    po_release();
    po.members = members;
    po.initial_members = initial_members;
    po.nivar = nivar;
    po.nvar = nvar;
    va::allocate_r2(po.population, members, nivar);
    va::allocate_r1(po.population_energies, members);
    va::allocate_r2(po.population_gradients, members, nvar);
    va::allocate_r1(po.cumulative, members);
    va::allocate_r1(po.best_icoords, nivar);
    va::allocate_r1(po.best_xcoords, nvar);
    va::allocate_r1(po.best_igradient, nivar);
    va::allocate_r1(po.gradient_buffer, nvar);
    if (initial_members > 0) {
        va::allocate_r2(po.initial_population, initial_members, nivar);
        va::allocate_r1(po.initial_energies, initial_members);
        va::allocate_r2(po.initial_gradients, initial_members, nvar);
    }
    if (minima > 0) {
        va::allocate_r1(po.minima_energies, minima);
        va::allocate_r2(po.minima_xcoords, nvar, minima);
        va::allocate_i1(po.minima_calls, minima);
        std::fill(po.minima_energies.flat().begin(), po.minima_energies.flat().end(), huge);
    }
}

void po_release() {
    for (va::Real2* a : {&po.population, &po.population_gradients, &po.initial_population,
                         &po.initial_gradients, &po.minima_xcoords})
        va::deallocate_r2(*a);
    for (va::Real1* a :
         {&po.population_energies, &po.initial_energies, &po.best_icoords, &po.best_xcoords,
          &po.best_igradient, &po.minima_energies, &po.gradient_buffer, &po.cumulative})
        va::deallocate_r1(*a);
    va::deallocate_i1(po.minima_calls);
    po = Po_type{};
}

// With 20 members of 30 variables, death rate 0.5 and mutation rate 0.01, there are 600 cells and
// 6 mutations; trunc(10) + 1 = 11 offspring is odd and becomes 12, leaving 8 survivors.
Genetic_counts genetic_counts(std::int32_t members, std::int32_t nivar, double death_rate,
                              double mutation_rate) {
    Genetic_counts c;
    const double cells = static_cast<double>(members) * nivar;
    const double m = std::round(cells * mutation_rate);
    c.nmutations = static_cast<std::int32_t>(std::clamp(m, 0.0, cells));
    // In floating point first: a large rate must not overflow the count.
    const double n = std::trunc(members * death_rate) + 1.0;
    std::int32_t k = n >= members - 1 ? members - 2 : static_cast<std::int32_t>(n);
    // Crossover makes children in pairs, so an odd count goes up by one, or down when going up
    // would leave fewer than two survivors. With 5 members and rate 0.5 the count 3 would become
    // 4, so it is lowered to 2.
    if (k % 2 != 0)
        k = k + 1 >= members - 1 ? k - 1 : k + 1;
    c.noffspring = k;
    return c;
}

void set_date_time_source(std::function<Date_time()> source) {
    date_source() = std::move(source);
}

Date_time date_and_time() {
    return date_source() ? date_source()() : system_date_time();
}

// Slot 0 takes the milliseconds, and slot i the product of i, an earlier clock field and the
// milliseconds, or just i if that product is zero. All slots are then multiplied by 11: 250 ms
// gives 2750 in slot 0, and with 30 seconds slot 1 gets 1 * 30 * 250 * 11 = 82500.
void seed_from_clock(const Date_time& v, std::span<std::int32_t> seed) {
    if (seed.empty())
        return;
    std::fill(seed.begin(), seed.end(), 1);
    seed[0] = v[7];
    // Products wrap around as 32-bit two's-complement integers.
    const auto first = static_cast<std::uint32_t>(seed[0]);
    for (std::size_t i = 1; i < seed.size(); ++i) {
        const auto f = static_cast<std::uint32_t>(v[7 - i % 8]);
        const std::uint32_t r = static_cast<std::uint32_t>(i) * f * first;
        seed[i] = r == 0 ? static_cast<std::int32_t>(i) : static_cast<std::int32_t>(r);
    }
    for (std::int32_t& s : seed)
        s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) * 11u);
}

Crossing crossing_point(const va::Real2& population, std::int32_t p, std::int32_t q, double u) {
    const auto n = static_cast<std::int32_t>(population.extent(2));
    // With ten variables a draw of 0.37 gives int(3.7) + 1 = 4; the cap covers a product that
    // reaches n.
    std::int32_t j = std::min(static_cast<std::int32_t>(n * u) + 1, n);
    const auto relative = [&](std::int32_t k) {
        return std::abs((population(p, k) - population(q, k)) / population(p, k));
    };
    // Crossing at an end where the parents agree would only copy the two parents, so another
    // component is sought. An interior component is kept even if the parents agree there, since
    // the parts on either side are still exchanged.
    if (relative(j) < 1.0e-9 && (j == 1 || j == n) && n > 1) {
        for (std::int32_t tried = 0; tried < n - 1; ++tried) {
            // Moves on by one and wraps from n to 1. After n - 1 steps all other components have
            // been tried, and the last one reached is used even if the parents agree there too.
            j = j % n + 1;
            if (relative(j) > 1.0e-9)
                break;
        }
    }
    return {j, population(p, j) - population(q, j)};
}

double max_abs_component(std::span<const double> values) {
    double largest = std::nan("");
    // The first number replaces the initial NaN because any comparison with NaN is false and the
    // test is negated. For -3, NaN, 2 the result is 3.
    for (double v : values)
        if (!std::isnan(v) && !(std::abs(v) <= largest))
            largest = std::abs(v);
    return largest;
}

void vnt_parallel_opt(bool trestarted, bool& tconverged, int& ierr) {
    tconverged = false;
    check_options();
    // Declared before the tables are allocated, so its destructor also covers a search that ends
    // during the set-up below.
    const Search_scope scope;
    const bool genetic_search = is_genetic();
    const std::int32_t minima =
        genetic_search && glob.po_minima_stored > 0 ? glob.po_minima_stored : 0;
    // Has to come before genetic_sizes and seed_generator: allocation resets the whole of po and
    // would wipe the offspring counts and the generator state they store there.
    po_allocate(glob.po_population, genetic_search ? glob.po_initial_population : 0, glob.nivar,
                glob.nvar, minima);
    if (genetic_search)
        genetic_sizes();
    if (master())
        seed_generator();
    va::deallocate_r1(glob.po_sample_radius);
    va::deallocate_r1(glob.po_min_radius);
    va::allocate_r1(glob.po_sample_radius, glob.nivar);
    va::allocate_r1(glob.po_min_radius, glob.nivar);
    set_radii();

    if (glob.iopt == stochastic) {
        po.first_evaluated = 1;
        if (glob.restart == 1)
            restart();
        else
            stochastic_start(trestarted, ierr);
    } else if (genetic_search) {
        // Member 1 carries its energy from the initial population or the checkpoint, so later
        // passes begin at member 2.
        po.first_evaluated = 2;
        if (glob.restart == 1) {
            restart();
        } else {
            bool complete = true;
            initial_population(ierr, complete);
            quarter_radius();
            if (!complete)
                genetic_limit_stop();
        }
    } else {
        vnt_fail("Parallel optimisation option requested that does not yet exist");
    }

    // Cycle counting starts again after a restart too. The stop flag is left alone, so a search
    // that met the evaluation limit during its start does not enter the loop.
    po.cycle = 0;
    po.nresets = 0;
    while (!po.stop_flag && po.cycle < glob.po_max_cycles) {
        ++po.cycle;
        ++stat.steps;
        if (genetic_search)
            genetic_cycle(ierr, tconverged);
        else
            stochastic_cycle(ierr, tconverged);
        kestro::units::flush(out);
    }
    if (genetic_search && tconverged && minima > 0)
        final_minima_list();
    // The run's closing summary reports the energy the last convergence test measured; the
    // search's own measure is its best energy.
    if (po.best_energy < huge)
        vnt_convergence::vale = po.best_energy;
    kestro::units::flush(out);
}

} // namespace zarku::vnt_parallel_opt
