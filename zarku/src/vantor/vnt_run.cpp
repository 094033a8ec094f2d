/*
 * Drives one run from set-up to closing summary by looping over energy evaluations until
 * convergence, a limit or a one-shot task ends it. A pass evaluates the current Cartesian
 * geometry, transforms it to internal coordinates, judges the last step, tests convergence, forms
 * and scales a new step, and hands the resulting geometry to the engine for the next pass. The
 * pieces talk through the shared run record glob and the counters in stat, so the order of the
 * calls matters more than their arguments. Macro and micro steps share the loop, with
 * glob.microiter_mode choosing the branch. Displaced points requested by the transformation or the
 * Hessian builder go round the loop early, before any step is judged.
 */
#include "zarku/src/vantor/vnt_run.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint_global.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_htst_rate.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_microiter.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_parallel_opt.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_rate.h"
#include "zarku/src/vantor/vnt_report.h"
#include "zarku/src/vantor/vnt_scalestep.h"
#include "zarku/src/vantor/vnt_task.h"
#include "zarku/src/vantor/vnt_thermal.h"
#include "zarku/src/vantor/vnt_time.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
using vnt_stat::stat;
constexpr int out = vnt_global::stdout_unit;

// Fixed units for the path files of a run. close_path_files goes through these three, so a further
// unit has to be added there too.
constexpr int path_inc_unit = 30;
constexpr int path_tsmode_unit = 32;
constexpr int path_micro_unit = 33;

// Both ends count: in(199, 100, 199) is true, in(200, 100, 199) is false.
bool in(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v >= lo && v <= hi;
}

void free_format(std::string_view text) {
    write_line(out, kestro::ffmt::list_directed({text}));
}

using Clock = vnt_time::Scoped_clock;

// Callers that only have an array to check pass 0.0 as the energy, which is finite and so leaves
// the verdict to the array. An empty array passes.
bool all_finite(double energy, std::span<const double> gradient) {
    return std::isfinite(energy) &&
           std::all_of(gradient.begin(), gradient.end(), [](double g) { return std::isfinite(g); });
}

// Files of this run; only the master writes them, and a job that writes no files opens none.
bool writes_files() {
    // printf here is the print level held in vnt_global, not the C library function; a negative
    // level turns the files off.
    return glob.rank == 0 && vnt_global::printf >= 0;
}

// Evaluations already counted when the file is opened mean the run continues an earlier one, so
// the file is extended instead of replaced. With energy_cycles at 0 an existing file is
// overwritten; with 40 the new frames go after the old ones.
void open_path_file(int unit, std::string_view name) {
    // A unit still open from before is released first, so the open below starts from a closed
    // unit.
    if (kestro::units::is_open(unit))
        kestro::units::close(unit);
    const bool append = stat.energy_cycles > 0;
    if (!kestro::units::open(
            unit, name, append ? kestro::units::Status::unknown : kestro::units::Status::replace,
            kestro::units::Form::formatted,
            append ? kestro::units::Position::append : kestro::units::Position::rewind))
        vnt_fail("Error opening " + std::string(name));
}

bool tsmode_search() {
    return glob.iopt == 10 || in(glob.icoord, 100, 299);
}

// Has to run after the checkpoint is read, because open_path_file chooses between replacing and
// appending from the evaluation counter.
void open_path_files() {
    if (!writes_files())
        return;
    if (glob.atom_input || glob.nimage > 1) {
        // The clock is scoped: it covers the rest of this block, including both opens, and stops
        // at the closing brace.
        const Clock clock("XYZ");
        if (vnt_global::printf > 2 && tsmode_search())
            open_path_file(path_tsmode_unit, "path_tsmode.xyz");
        if (vnt_global::printf > 2 && glob.microiter_mode > 0)
            open_path_file(path_micro_unit, "path_micro.xyz");
    } else {
        open_path_file(path_inc_unit, "path.inc");
    }
}

void close_path_files() {
    if (glob.rank != 0)
        return;
    // Which units were opened depends on the print level and the kind of job, hence the test
    // before each close.
    for (int unit : {path_tsmode_unit, path_micro_unit, path_inc_unit})
        if (kestro::units::is_open(unit))
            kestro::units::close(unit);
}

// A two-variable path as spheres at the images joined by cylinders.
void write_path_scene() {
    // The nimage test also protects the division below, and the size test makes sure there are two
    // values for every image before the array is indexed.
    if (!in(glob.icoord, 100, 199) || glob.atom_input || glob.rank != 0 || glob.nimage < 1 ||
        glob.icoords.size() < 2 * static_cast<std::int64_t>(glob.nimage))
        return;
    if (kestro::units::is_open(path_inc_unit))
        kestro::units::close(path_inc_unit);
    if (!kestro::units::open(path_inc_unit, "path.inc", kestro::units::Status::replace,
                             kestro::units::Form::formatted, kestro::units::Position::rewind))
        vnt_fail("Error opening path.inc");
    const auto q = glob.icoords.flat();
    // Values per image, used as the stride through the flat array. With nivar 20 and nimage 10 it
    // is 2, and the image with j = 3 reads q[6] and q[7].
    const std::size_t per = static_cast<std::size_t>(glob.nivar / glob.nimage);
    for (std::size_t j = 0; j < static_cast<std::size_t>(glob.nimage); ++j) {
        // The two variables become the first and third scene coordinates; the second is held at
        // 1.0, so the path lies in a plane.
        const double x = q[j * per], z = q[j * per + 1];
        kestro::units::write(path_inc_unit, "(a,f12.4,a,f12.4,a,f12.4,a)",
                             {"sphere{<", x, ",", 1.0, ",", z, "> 0.04}"});
        // The first image has no predecessor to be joined to, so n images give n - 1 cylinders.
        if (j > 0)
            kestro::units::write(path_inc_unit,
                                 "(a,f12.4,a,f12.4,a,f12.4,a,f12.4,a,f12.4,a,f12.4,a)",
                                 {"cylinder{<", x, ",", 1.0, ",", z, ">,<", q[(j - 1) * per], ",",
                                  1.0, ",", q[(j - 1) * per + 1], "> 0.01} "});
    }
    kestro::units::close(path_inc_unit);
}

void element_header() {
    write_line(out, " ELEMENT      X              Y              Z");
}

void optimized_lines() {
    if (printl <= 0)
        return;
    write_line(out, "");
    kestro::units::write(out, "(a,i5,a)", {" GEOMETRY OPTIMIZED AFTER", stat.steps, " CYCLES"});
    write_line(out, "");
    free_format("@ Finish Optimization for This Step ");
    write_line(out, "");
}
// Starts true, so a query before any run does not report a failure. vnt_run sets it once its loop
// has ended.
bool last_run_converged = true;

// Prints from the run record as the loop left it, so it must run before the coordinate arrays are
// torn down. The not-optimised heading covers each way out of the loop without convergence,
// including the limit on energy evaluations.
void summary(bool converged) {
    if (printl <= 0)
        return;
    if (converged) {
        write_line(out, "================ OPTIMIZED GEOMETRY INFORMATION ==============");
    } else {
        write_line(out, "");
        free_format("WARNING: REACHED MAX OPT CYCLES. THE GEOMETRY IS NOT OPTIMIZED.");
        free_format("         PRINTING THE GEOMETRY FROM LAST STEP.");
        write_line(out, "============= GEOMETRY INFORMATION (NOT OPTIMIZED) ===========");
    }
    write_line(out, "");
    write_line(out, " OPTIMIZED GEOMETRY IN CARTESIAN");
    element_header();
    vnt_util::write_xyz(out, glob.nat, glob.znuc.flat(), glob.xcoords.flat());
    write_line(out, "");
    write_line(out, " FORCE");
    element_header();
    // The force is the negative gradient. The sign is changed in a copy, which leaves the gradient
    // in the run record as it was.
    std::vector<double> force(glob.xgradient.flat().begin(), glob.xgradient.flat().end());
    for (double& f : force)
        f = -f;
    vnt_util::write_xyz(out, glob.nat, glob.znuc.flat(), force);
    // The state arrays count from 1, and both entries must exist before the lower and upper
    // energies are read.
    if (glob.imultistate > 0 && glob.msenergy.size() >= 2) {
        const double lower = glob.msenergy(1), upper = glob.msenergy(2);
        write_line(out, "");
        kestro::units::write(out, "(a,f20.12)", {" FINAL LOWER STATE ENERGY= ", lower});
        kestro::units::write(out, "(a,f20.12)", {" FINAL UPPER STATE ENERGY= ", upper});
        kestro::units::write(out, "(a,f20.12)",
                             {" FINAL ENERGY DIFFERENCE=  ", std::abs(upper - lower)});
        write_line(out, "");
    } else {
        double energy = 0.0;
        // The single-state energy is taken from the convergence module's VALE entry and not from
        // glob.energy.
        vnt_convergence::convergence_get("VALE", energy);
        write_line(out, "");
        kestro::units::write(out, "(a,f16.9)", {" MINIMIZED ENERGY = ", energy});
    }
    write_line(out, std::string(63, '='));
    write_line(out, "");
    free_format("@ Finish Optimization Job");
    write_line(out, "");
    kestro::units::flush(out);
}

// Both states from the engine, then the objective of the seam search.
void multistate_evaluation(std::int32_t image, std::int32_t& status, Vnt_engine& engine) {
    if (printl > 5)
        write_line(out, "Calculating multistate energies");
    engine.get_multistate_gradients(glob.nvar, glob.xcoords.flat(), glob.msenergy.flat(),
                                    glob.msgradient.flat(), glob.mscoupling.flat(),
                                    glob.needcoupling, image, status);
    // Without a coupling request the array is cleared, so leftovers from elsewhere can reach
    // neither the finiteness test nor the objective.
    if (!glob.needcoupling)
        std::fill(glob.mscoupling.flat().begin(), glob.mscoupling.flat().end(), 0.0);
    // The objective of a state that is not finite would not be either.
    if (!all_finite(0.0, glob.msenergy.flat()) || !all_finite(0.0, glob.msgradient.flat()) ||
        !all_finite(0.0, glob.mscoupling.flat())) {
        // The caller turns a non-zero status into a failed run, so leaving without an objective
        // does not let the cycle go on.
        status = 1;
        return;
    }
    if (printl > 3) {
        const double lower = glob.msenergy(1), upper = glob.msenergy(2);
        kestro::units::write(out, "(a,f20.10)", {"Lower state energy: ", lower});
        kestro::units::write(out, "(a,f20.10)", {"Upper state energy: ", upper});
        kestro::units::write(out, "(a,f20.10)", {"Energy difference:  ", std::abs(upper - lower)});
    }
    if (printl > 5)
        write_line(out, "Forming objective function");
    vnt_make_conint_gradient();
}

// The microiterative model correction. A macro evaluation (mode 1) keeps the difference between
// the full and the model energy and gradient at this geometry; a micro evaluation (mode 2) of
// the model adds that difference, the energy to first order in the displacement.
void model_correction(int& ierr, std::int32_t image, std::int32_t& status, Vnt_engine& engine) {
    if (glob.microiter_mode != 1 && glob.microiter_mode != 2)
        vnt_fail("ESP fit only appropriate for microiterative opts");
    const auto n = static_cast<std::size_t>(glob.nvar);
    // Images count from 1 and are stored one after another. With nvar 9, image 3 starts at offset
    // 18 and covers elements 18 to 26.
    const std::size_t at = n * static_cast<std::size_t>(image - 1);
    // Checked before the views are cut, since a subspan beyond the end of its array is undefined
    // behaviour.
    if (glob.esp_ref_coords.size() < static_cast<std::int64_t>(at + n) ||
        glob.esp_energy_diff.size() < image)
        vnt_fail("ESP fit arrays do not hold image " + std::to_string(image));
    const std::span<double> ref = glob.esp_ref_coords.flat().subspan(at, n);
    const std::span<double> grad = glob.esp_grad_diff.flat().subspan(at, n);
    const std::span<const double> x = glob.xcoords.flat().first(n);
    const std::span<double> g = glob.xgradient.flat().first(n);
    // A reference into the stored array: in the macro branch it first receives the model energy
    // from the engine and is then overwritten with the difference.
    double& ediff = glob.esp_energy_diff(image);
    if (glob.microiter_mode == 1) {
        std::copy(x.begin(), x.end(), ref.begin());
        // The engine writes the model values straight into the storage of the differences. Full
        // minus model is formed right after: a full energy of -10.0 and a model energy of -9.5
        // leave -0.5.
        engine.get_gradient(glob.nvar, glob.xcoords.flat(), ediff, grad, image, 1, status, ierr);
        ediff = glob.energy - ediff;
        for (std::size_t k = 0; k < n; ++k)
            grad[k] = g[k] - grad[k];
    } else {
        // Starts from the stored energy difference and adds displacement times gradient
        // difference. With a difference of -0.5, one coordinate moved by 0.1 and a gradient
        // difference of 0.2, the correction is -0.5 + 0.02 = -0.48.
        double correction = ediff;
        for (std::size_t k = 0; k < n; ++k)
            correction += (x[k] - ref[k]) * grad[k];
        glob.energy += correction;
        if (printl > 3)
            kestro::units::write(out, "(a,22x,f20.6)",
                                 {"Microiterative energy correction: ", correction});
        // The energy correction is linear in the displacement, so its derivative is the constant
        // stored difference. Adding exactly that keeps energy and gradient consistent with each
        // other.
        for (std::size_t k = 0; k < n; ++k)
            g[k] += grad[k];
    }
}

// Counting, limits, the engine's energy and gradient and the restart files of one cycle; false
// when a limit ends the run before the evaluation.
bool evaluate(int& ierr, std::int32_t& image, bool rerun_energy, bool use_stored_hessian,
              bool restarted, std::int32_t& status, Vnt_engine& engine) {
    // A rerun (another geometry of the same step) is not a step of its own.
    // Inside a cycle of microiterations the evaluations count as micro steps.
    const bool micro = glob.microiter_mode >= 2;
    const bool counted = !rerun_energy && !micro;
    if (counted) {
        ++stat.steps;
        if (printl > 0)
            engine.step_banner(stat.steps);
    } else if (!rerun_energy) {
        ++stat.micro_cycle;
        ++stat.micro_steps;
    }
    // Every evaluation counts here, reruns and micro steps included, so this counter can run well
    // ahead of stat.steps.
    ++stat.energy_cycles;
    // Takes back precisely the increments made above, so an evaluation refused by a limit does not
    // show up in the closing counters.
    const auto undo = [&] {
        stat.steps -= counted ? 1 : 0;
        if (!rerun_energy && micro) {
            --stat.micro_cycle;
            --stat.micro_steps;
        }
        --stat.energy_cycles;
    };
    // The counter is raised before the test. With max_cycles 100 the hundredth step is evaluated;
    // the next call reaches 101, is undone to 100 and ends the run.
    if (stat.steps > glob.max_cycles) {
        undo();
        if (printl > 0)
            write_line(out, "Stopping: maximum number of cycles reached");
        return false;
    }
    if (stat.energy_cycles > glob.max_energies) {
        undo();
        if (printl > 1)
            write_line(out, "Stopping: maximum number of energy evaluations reached");
        return false;
    }

    // Must come before do_task is read, because it decides whether this task farm evaluates the
    // image.
    vnt_run_assign_task(image);
    if (glob.do_task) {
        if (printl > 5)
            kestro::units::write(out, "(a,i5)", {"Calculating the energy", stat.energy_cycles});
        ++stat.energy_calls;
        {
            const Clock clock("EANDG");
            if (glob.imultistate > 0) {
                multistate_evaluation(image, status, engine);
            } else if (!use_stored_hessian) {
                // Tells the engine which description to use: -1 without an ESP fit, 1 for a micro
                // step on the model, 0 otherwise. model_correction asks for the model at a macro
                // geometry by passing 1 itself.
                const std::int32_t kiter = glob.esp_fit ? (glob.microiter_mode == 2 ? 1 : 0) : -1;
                engine.get_gradient(glob.nvar, glob.xcoords.flat(), glob.energy,
                                    glob.xgradient.flat(), image, kiter, status, ierr);
                // Skipped after a failed evaluation, so no difference is built from unusable
                // values.
                if (glob.esp_fit && status == 0)
                    model_correction(ierr, image, status, engine);
            }
        }
        // A non-finite gradient would carry the geometry to NaN as well.
        if (!all_finite(glob.energy, glob.xgradient.flat()))
            status = 1;
        if (status != 0) {
            // The opening block is repeated before the failure ends the run, but only when a
            // single task farm is at work.
            if (glob.ntasks < 2)
                vnt_report(restarted);
            vnt_fail("Energy evaluation failed");
        }
    } else {
        // A point left to another task farm. Energy and gradient are zeroed so that values of the
        // previously evaluated image do not pass for this one; the multistate arrays have no such
        // treatment, hence the refusal.
        if (glob.imultistate > 0)
            vnt_fail("Multistate logic error");
        glob.energy = 0.0;
        std::fill(glob.xgradient.flat().begin(), glob.xgradient.flat().end(), 0.0);
        status = 0;
    }

    // With dump 10 and max_dump 1000, restart files are written at evaluations 10, 20 and so on up
    // to 1000. Runs over several task farms write none here.
    if (stat.energy_cycles <= glob.max_dump && glob.ntasks == 1 && glob.dump > 0 &&
        stat.energy_cycles % glob.dump == 0) {
        const Clock clock("CHECKPOINT");
        if (printl > 5)
            write_line(out, "Writing restart information");
        vnt_checkpoint_write(status);
    }
    return true;
}

void back_transform(std::int32_t& image) {
    const Clock clock("COORDS");
    vnt_coords_itox(image);
}

// The point a cycle of microiterations ends at is where the next macro step starts, also when
// its last micro step was rejected.
void to_macroiterations() {
    // Back in mode 1 the next evaluation counts as a full step again and, with an ESP fit, renews
    // the stored differences at the new geometry.
    glob.microiter_mode = 1;
    glob.step_accepted = true;
    vnt_lbfgs_deselect();
}

// The new geometry back into Cartesians and to the engine.
void finish_cycle(std::int32_t& image, Vnt_engine& engine) {
    // The transformation comes first because the engine is given the Cartesians it produces.
    // Rejected steps pass through here as well, since their test has already moved the internal
    // coordinates.
    back_transform(image);
    if (printl > 0) {
        write_line(out, "");
        free_format("@ Finish Optimization for This Step");
    }
    if (glob.nat >= 1)
        engine.put_geometry(glob.xcoords.flat());
}

} // namespace

// Which task farm evaluates this point of a path: the images go round the farms in turn. While
// a finite-difference Hessian shares out its displacements instead, the assignment stands; an
// instanton run sharing out whole images takes the image from the instanton code.
void vnt_run_assign_task(std::int32_t& image) {
    std::int32_t mode = 0;
    vnt_qts_get_int("TASKFARM_MODE", mode);
    bool fd_running = false;
    vnt_formstep_get_logical("FD_HESS_RUNNING", fd_running);
    // Returning here leaves do_task and image as the caller had them.
    if (!in(glob.icoord, 100, 199) || glob.ntasks < 2 || (fd_running && mode != 2))
        return;
    std::int32_t current = 0;
    vnt_qts_get_int("IMAGE_STATUS", current);
    if (glob.icoord == 190 && mode == 2)
        image = current;
    // With 4 farms, image 6 gives (6 - 1) % 4 = 1 and goes to the farm with index 1.
    // all_tasks_compute overrides the rotation and lets this farm evaluate whatever its index.
    glob.do_task = glob.all_tasks_compute || (image - 1) % glob.ntasks == glob.task_index;
}

void vnt_run(int& ierr) {
    Vnt_engine* engine = vnt_engine::current();
    if (!engine)
        vnt_fail("vnt_run: no engine to evaluate energies");
    // A run that ends before its first convergence test must not report an earlier run's verdict.
    vnt_task_module::vnt_task_set_l("CONVERGED", false);
    // Rates from stored reactant and saddle data: nothing is evaluated.
    if (glob.iopt == 13) {
        vnt_htst_rate();
        return;
    }
    glob.conv_energy_set = false;
    std::int32_t image = 1;
    // These two tasks impose their own settings on the run record. This happens ahead of the
    // set-up calls, which therefore start from the imposed values.
    if (glob.iopt == 11 || glob.iopt == 12) {
        glob.mass_weight = true;
        glob.icoord = glob.iopt == 11 ? 0 : 190;
        glob.distort = 0.0;
    }
    vnt_coords_init();
    bool need_hessian = false;
    // Set-up order matters: linesearch_init sizes the kept gradient from glob.nivar, so the number
    // of internal coordinates must be settled by then.
    vnt_formstep_init(need_hessian);
    linesearch_init();

    glob.step_accepted = true;
    glob.do_task = true;
    bool rerun_energy = false;
    bool skip_conv_test = false;
    std::int32_t status = 0;
    bool converged = false;
    const bool use_stored_hessian = glob.inithessian == 5;
    // After a restart the first cycle takes energy and gradient from the checkpoint.
    bool skip_energy = false;
    bool restarted = false;
    if (glob.restart == 1) {
        {
            // Reading comes after linesearch_init, which resets the search state and allocates the
            // array the line-search checkpoint is read into. That reader compares sizes: with 9
            // internal coordinates it expects 8 * (9 + 4) = 104 bytes.
            const Clock clock("CHECKPOINT");
            vnt_checkpoint_read(status, skip_energy);
        }
        // skip_energy doubles as the success flag of the read.
        if (!skip_energy)
            vnt_fail("Restart attempt failed");
        restarted = true;
        glob.all_tasks_compute = false;
    } else {
        glob.all_tasks_compute = glob.icoord != 190;
    }
    vnt_report(restarted);
    open_path_files();

    const std::int32_t limit = engine->cycle_limit();
    // A view taken once for the whole loop; it stays usable only as long as the Cartesian array is
    // not reallocated while the loop runs.
    const auto xcoords = glob.xcoords.flat();
    // stat.steps grows inside evaluate and not for reruns or micro steps, so those do not use up
    // the engine's limit.
    while (stat.steps < limit) {
        // The population searches run their own cycles.
        if (in(glob.iopt, 50, 59)) {
            vnt_parallel_opt::vnt_parallel_opt(restarted, converged, ierr);
            break;
        }
        // The flag is used up here, so just the first pass after a restart goes without an
        // evaluation.
        const bool resumed = skip_energy;
        skip_energy = false;
        if (!resumed &&
            !evaluate(ierr, image, rerun_energy, use_stored_hessian, restarted, status, *engine))
            break;

        {
            const Clock clock("COORDS");
            vnt_coords_xtoi(rerun_energy, skip_conv_test, image);
            if (glob.microiter_mode > 0)
                vnt_microiter_itomic();
        }
        // A displaced point of a multi-cycle construction: the engine evaluates it next.
        if (rerun_energy) {
            if (glob.nat >= 1)
                engine->put_geometry(xcoords);
            // Skips acceptance, convergence and step for a point that is merely a displacement.
            // rerun_energy stays true, which keeps the next evaluation from counting as a step.
            continue;
        }
        if (glob.imultistate == 3) {
            const Clock clock("EANDG");
            vnt_make_ln_gradient_posttrans();
        }
        if (need_hessian && glob.iopt != 9 && glob.iopt != 12) {
            vnt_makehessian(rerun_energy, converged);
            // The Hessian builder tests convergence before it rebuilds the Hessian, which it
            // does at every step when no updates are allowed.
            if (converged) {
                if (glob.iopt != 11 && glob.iopt != 12)
                    optimized_lines();
                break;
            }
            if (rerun_energy) {
                if (glob.nat >= 1)
                    engine->put_geometry(xcoords);
                continue;
            }
        }
        // Reached once a pass has got through the transformation and any Hessian building without
        // asking for a rerun. From then on the images of a path are shared out among the farms.
        glob.all_tasks_compute = false;
        // The finite-difference test has run inside the transformation; the engine gets the
        // midpoint back.
        if (glob.iopt == 9) {
            if (glob.nat >= 1)
                engine->put_geometry(xcoords);
            break;
        }
        // The engine keeps the analysed geometry, not the last displaced point.
        if (glob.iopt == 11) {
            if (glob.nat >= 1)
                engine->put_geometry(xcoords);
            vnt_thermal();
            break;
        }
        // The image Hessians of the stored path are complete: the rate ends the run.
        if (glob.iopt == 12) {
            vnt_qts_rate();
            break;
        }

        if (glob.rank == 0 && vnt_global::printf > 2 && glob.microiter_mode > 0 &&
            kestro::units::is_open(path_micro_unit))
            vnt_util::write_xyz(path_micro_unit, glob.nat, glob.znuc.flat(), glob.xcoords.flat());
        if (glob.rank == 0 && vnt_global::printf >= 4 && glob.microiter_mode <= 1)
            vnt_util::write_xyz_active(out, glob.nat, glob.znuc.flat(), glob.spec.flat(),
                                       glob.xgradient.flat());
        engine->store_geometry(xcoords);

        // The mode at the start of the cycle decides between a macro and a micro step.
        const bool micro = glob.microiter_mode == 2;
        if (micro) {
            bool switch_to_macro = false;
            vnt_microiter_test_acceptance(switch_to_macro);
            // Set when the micro trust radius has shrunk below its minimum; the cycle of micro
            // steps is then abandoned at the present point.
            if (switch_to_macro) {
                to_macroiterations();
                finish_cycle(image, *engine);
                continue;
            }
        } else {
            // 1 judges by energy, 2 by the gradient along the step, 3 runs a line search. With 0
            // there is no test, and vnt_scalestep limits the step by its largest component alone.
            switch (glob.iline) {
            case 1:
                test_acceptance();
                break;
            case 2:
                test_acceptance_g();
                break;
            case 3:
                linesearch();
                break;
            default:
                break;
            }
        }

        // After a rejection the test has already moved the coordinates to a new trial point, so
        // forming a step would spoil it. Control then falls through to finish_cycle, which sends
        // that point to the engine.
        if (glob.step_accepted && !micro) {
            ++stat.accepted_steps;
            if (!skip_conv_test) {
                vnt_convergence::convergence_test(stat.steps, true, converged);
                if (converged) {
                    optimized_lines();
                    // finish_cycle is not reached on this way out, so the Cartesians are rebuilt
                    // here for the summary that prints them.
                    back_transform(image);
                    break;
                }
            }
            const Clock clock("FORMSTEP");
            vnt_formstep();
        }
        if (micro) {
            if (glob.step_accepted) {
                ++stat.accepted_micro_steps;
                bool micro_converged = false;
                if (!skip_conv_test)
                    vnt_microiter_convergence(micro_converged);
                if (micro_converged) {
                    if (printl > 1) {
                        write_line(out, "Microiterations converged");
                        write_line(out, "Switching to macroiterations.");
                    }
                    to_macroiterations();
                    finish_cycle(image, *engine);
                    continue;
                }
            }
            // Stands outside the acceptance test, so a cycle whose steps keep being rejected ends
            // too.
            if (stat.micro_cycle == glob.max_micro_cycles) {
                if (printl > 0) {
                    write_line(out, "Maximum number of microiterative cycles reached");
                    write_line(out, "Switching to macroiterations.");
                }
                to_macroiterations();
                finish_cycle(image, *engine);
                continue;
            }
        }

        if (glob.step_accepted && !micro) {
            // Scaling precedes the checks and the addition below, so what is added to the
            // coordinates is the limited step.
            vnt_scalestep();
            {
                const Clock clock("COORDS");
                if (in(glob.icoord, 100, 199))
                    vnt_neb_checkstep();
                if (in(glob.icoord, 200, 299))
                    vnt_dimer_checkstep();
                if (glob.microiter_mode == 1)
                    vnt_microiter_check_macrostep();
                const auto x = glob.icoords.flat();
                const auto s = glob.step.flat();
                // The step stays stored after it is added, because the next acceptance test needs
                // it to go back. From 1.0 with a step of 0.4 the trial is 1.4; if the energy
                // rises, test_acceptance halves the step to 0.2 and returns to 1.2.
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] += s[i];
            }
            // Asked again because the checks above have run since the first test. The energy
            // becomes the reference for judging the next point, and last_energy_set ends the
            // special treatment of the first one.
            if (glob.step_accepted) {
                glob.last_energy = glob.energy;
                glob.last_energy_set = true;
                if (glob.microiter_mode == 1)
                    vnt_microiter_enter();
            }
        } else if (glob.step_accepted) {
            {
                const Clock clock("FORMSTEP");
                // The micro branch mirrors the macro one: form, limit, check against the path,
                // then move.
                vnt_microiter_formstep();
            }
            vnt_microiter_scalestep();
            if (in(glob.icoord, 100, 199))
                vnt_neb_checkstep();
            vnt_microiter_step();
        }

        finish_cycle(image, *engine);
    }

    // The finite-difference test and the Hessian analyses have no convergence to reach, so they
    // count as successful and print no geometry summary.
    const bool optimises = glob.iopt != 9 && glob.iopt != 11 && glob.iopt != 12;
    last_run_converged = converged || !optimises;
    if (optimises)
        summary(converged);
    // iopt 12 also runs with icoord 190 but has computed its rate inside the loop, hence its
    // exclusion.
    if (glob.icoord == 190 && converged && glob.iopt != 12 && glob.hessian_valid) {
        if (printl > 1) {
            kestro::units::write(
                out, "(a)",
                {"Calculating the Rate. WARNING: the rate information below was obtained"});
            kestro::units::write(
                out, "(a)",
                {" from updated Hessians. It is less accurate than a full rate calculation"});
        }
        vnt_qts_rate();
    }
    close_path_files();
    // Follows the closing of path.inc, which it replaces with the final path, and precedes
    // vnt_coords_destroy because it reads the internal coordinates.
    write_path_scene();
    linesearch_destroy();
    vnt_formstep_destroy();
    vnt_coords_destroy();
    vnt_report(restarted);
}

bool vnt_last_run_converged() {
    return last_run_converged;
}

} // namespace zarku
