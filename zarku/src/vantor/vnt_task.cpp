/*
 * Carries out the job selected by glob.task, either a single engine run or a saddle point search
 * followed by further runs. The sequences change settings in glob, call vnt_run, and then read
 * tconverged and the TSCOORDS and TSMODE_R arrays to prepare the next run. The mode is handed on
 * through frame 1 of glob.xcoords2. The changed settings are not put back at the end, so code that
 * runs afterwards sees the values of the last run.
 */
#include "zarku/src/vantor/vnt_task.h"

#include <span>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_run.h"
#include "zarku/src/vantor/vnt_store.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_task_module {

bool tconverged = false;

void vnt_task_set_l(std::string_view label, bool value) {
    // The comparison is exact apart from trailing blanks, so "CONVERGED  " is accepted and
    // "converged" is not.
    if (vnt_util::trim_trailing(label) != "CONVERGED")
        vnt_fail("Wrong label in vnt_task_set_l");
    tconverged = value;
}

} // namespace zarku::vnt_task_module

namespace zarku {

namespace {

using vnt_global::glob;
constexpr int out = vnt_global::stdout_unit;
constexpr int geometry_unit = 601;

void task_line(std::string_view text) {
    if (vnt_global::printl > 1)
        kestro::units::write_line(out, "TaskManager: " + std::string(text));
}

// The view covers the first nvar values whatever shape was allocated, so xcoords2 must already
// hold at least that many.
std::span<double> first_frame() {
    return glob.xcoords2.flat().first(static_cast<std::size_t>(glob.nvar));
}

// Frame 1 of coords2 holds a direction when coords2_relative is set and otherwise a second
// geometry; a transition mode (a Cartesian displacement from `origin`) goes in the form the
// next run reads.
void mode_into_first_frame(std::span<const double> mode, std::span<const double> origin) {
    // Storage that already exists is reused, and frames after the first keep their contents. New
    // storage has room for one frame.
    if (!glob.xcoords2.allocated()) {
        if (glob.atom_input)
            vnt_allocate::allocate_r3(glob.xcoords2, 3, glob.nat, 1);
        else
            vnt_allocate::allocate_r3(glob.xcoords2, 1, glob.nvar, 1);
    }
    glob.frames_given = true;
    const auto frame = first_frame();
    // With an origin component of 1.0 and a mode component of 0.2, the frame receives 0.2 when
    // relative and 1.2 otherwise.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = glob.coords2_relative ? mode[i] : origin[i] + mode[i];
}

// Uses the current glob.xcoords as origin, so these must already be the geometry the mode belongs
// to.
void mode_into_first_frame(std::span<const double> mode) {
    mode_into_first_frame(mode, glob.xcoords.flat());
}

// A stationary point of the sequence: its file and the engine's copy, on the master only.
void write_point(const char* file, std::int32_t mode) {
    // Here printf is a print level in vnt_global, not the C function. A low level skips the
    // engine's copy as well as the file.
    if (vnt_global::printf <= 3 || glob.rank != 0)
        return;
    namespace units = kestro::units;
    if (units::open(geometry_unit, file, units::Status::replace, units::Form::formatted,
                    units::Position::rewind)) {
        vnt_util::write_xyz(geometry_unit, glob.nat, glob.znuc.flat(), glob.xcoords.flat());
        units::close(geometry_unit);
    } else {
        units::write_line(out, std::string("Warning: could not write ") + file);
    }
    // Reached even when the file could not be opened, so the engine still gets the point.
    if (Vnt_engine* engine = vnt_engine::current())
        engine->put_coords(glob.nvar, mode, glob.energy, glob.xcoords.flat(), glob.rank);
}

void put_coords(std::int32_t mode, double energy, std::span<const double> coords) {
    if (Vnt_engine* engine = vnt_engine::current())
        engine->put_coords(glob.nvar, mode, energy, coords, glob.rank);
}

bool in(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v >= lo && v <= hi;
}

void dimer_then_mode(int& ierr) {
    using vnt_task_module::tconverged;
    if (!in(glob.icoord, 200, 299)) {
        // Keeps the last digit and replaces the rest, so 3 becomes 223.
        glob.icoord = 220 + glob.icoord % 10;
        // The energy test of a minimisation would refuse every uphill step of the search.
        glob.iline = 0;
    }
    task_line("Searching the transition state with the dimer method");
    vnt_run(ierr);
    if (!tconverged) {
        task_line("Dimer optimisation not converged, skipping");
        task_line(" the frequency calculation");
        return;
    }
    task_line("Calculating the imaginary frequency with the dimer method");
    // Drops the last digit, so 223 becomes 220.
    glob.icoord = glob.icoord / 10 * 10;
    if (!glob.xcoords2.allocated())
        vnt_fail("Error: glob%xcoords2 should be allocated after dimer run");
    const std::int32_t nvar = glob.nvar;
    bool found = false;
    // The saddle geometry has to be in glob.xcoords before the mode is placed, because an absolute
    // frame is formed as xcoords plus mode.
    vnt_formstep_get_ra("TSCOORDS", nvar, glob.xcoords.flat(), found);
    put_coords(3, glob.energy, glob.xcoords.flat());
    std::vector<double> mode(static_cast<std::size_t>(nvar));
    vnt_formstep_get_ra("TSMODE_R", nvar, mode, found);
    if (found) {
        mode_into_first_frame(mode);
    } else {
        task_line("Warning: unable to use dimer direction from previous run");
        // Without a mode the old frames are discarded and the flag is cleared with them, so the
        // two stay consistent for the next run.
        glob.frames_given = false;
        vnt_allocate::deallocate_r3(glob.xcoords2);
    }
    // The second run gets one cycle with up to 40 rotations, so its work lies in the axis rather
    // than in moving the geometry. The tolerance shrinks a thousandfold, for example from 4e-4 to
    // 4e-7.
    glob.mass_weight = true;
    glob.max_cycles = 1;
    glob.max_rotations = 40;
    glob.rotation_tolerance = 0.1;
    glob.tolerance *= 0.001;
    vnt_stat::vnt_stat_reset();
    vnt_run(ierr);
    // The tight rotation's axis, as the run reported it at its midpoint, becomes the frame
    // written out.
    std::vector<double> midpoint(static_cast<std::size_t>(nvar));
    bool at = false;
    vnt_formstep_get_ra("TSMODE_R", nvar, mode, found);
    vnt_formstep_get_ra("TSCOORDS", nvar, midpoint, at);
    // The mode is added to the midpoint it was reported at, not to glob.xcoords, so both arrays
    // must have been found.
    if (found && at)
        mode_into_first_frame(mode, midpoint);
    if (glob.xcoords2.allocated())
        put_coords(2, 0.0, first_frame());
    task_line("Finished: Transition mode and imag. frequency have been calculated.");
}

void transition_state_then_downhill(int& ierr) {
    using vnt_task_module::tconverged;
    // Reduces 123 to 3; if no saddle search was chosen, the block below then makes it 223.
    if (in(glob.icoord, 100, 199))
        glob.icoord %= 10;
    if (glob.iopt != 10 && !in(glob.icoord, 200, 299)) {
        glob.iopt = 3;
        glob.iline = 0;
        glob.icoord = 220 + glob.icoord % 10;
        task_line("A transition state search was requested using tasks,");
        task_line(" however, no TS option was chosen. Using the dimer method");
    }
    // The displacement is set aside and zeroed during the saddle search. A zero input becomes 0.1,
    // and the downhill runs later use +d and -d.
    const double d = glob.distort != 0.0 ? glob.distort : 0.1;
    glob.distort = 0.0;
    task_line("Searching the transition state");
    vnt_run(ierr);
    if (!tconverged) {
        task_line("Transition state optimisation not converged, skipping");
        task_line(" the downhill run");
        return;
    }
    const std::int32_t nvar = glob.nvar;
    bool found = false;
    vnt_formstep_get_ra("TSCOORDS", nvar, glob.xcoords.flat(), found);
    // Both downhill runs must start from the same saddle, so its geometry is saved before
    // glob.xcoords is used for the first of them.
    vnt_store::store_allocate("tscoords", nvar);
    vnt_store::store_set("tscoords", nvar, glob.xcoords.flat());
    std::vector<double> mode(static_cast<std::size_t>(nvar));
    vnt_formstep_get_ra("TSMODE_R", nvar, mode, found);
    if (!found) {
        // Written directly rather than through task_line, so the message does not depend on the
        // print level.
        kestro::units::write_line(out, "TaskManager: Transition mode not available, skipping");
        kestro::units::write_line(out, "TaskManager:  the downhill run");
        vnt_store::store_delete("tscoords");
        return;
    }
    mode_into_first_frame(mode);
    vnt_store::store_allocate("tsmode", nvar);
    vnt_store::store_set("tsmode", nvar, mode);
    write_point("TS.xyz", 3);

    glob.last_energy_set = false;
    glob.distort = d;
    glob.iopt = 3;
    glob.iline = 1;
    // Returns from the dimer range to the plain coordinate choice for the minimisation, so 223
    // becomes 3.
    if (glob.icoord > 100)
        glob.icoord %= 10;
    vnt_stat::vnt_stat_reset();
    task_line("Transition state converged, now minimising downhill into the first direction");
    vnt_run(ierr);
    task_line("Downhill minimsation in the first direction has been finished.");
    task_line("Now minimising downhill into the second direction.");
    // Convergence decides whether the minimum is written, but the second direction is run either
    // way.
    if (tconverged)
        write_point("minimum_+.xyz", 4);

    // The geometry is restored before the mode is placed, because an absolute frame is built from
    // glob.xcoords. With the order reversed, the frame would be based on the end point of the
    // first downhill run.
    vnt_store::store_get("tscoords", nvar, glob.xcoords.flat());
    vnt_store::store_get("tsmode", nvar, mode);
    mode_into_first_frame(mode);
    glob.last_energy_set = false;
    glob.distort = -d;
    vnt_stat::vnt_stat_reset();
    vnt_run(ierr);
    if (tconverged)
        write_point("minimum_-.xyz", 5);
    vnt_store::store_delete("tscoords");
    vnt_store::store_delete("tsmode");
    task_line("Finished: Downhill minimsation in the second direction has been finished.");
}

} // namespace

void vnt_task(int& ierr) {
    const std::int32_t task = vnt_global::glob.task;
    switch (task) {
    case 0:
        vnt_run(ierr);
        return;
    case 1001:
        dimer_then_mode(ierr);
        return;
    case 1011:
        transition_state_then_downhill(ierr);
        return;
    default:
        kestro::units::write_line(
            vnt_global::stderr_unit,
            kestro::ffmt::list_directed({"Task number", task, " not implemented"}));
        vnt_fail("Task number error");
    }
}

} // namespace zarku
