/*
 * Prints a readable summary of the run's settings and, once steps have been taken, its counters.
 * One entry point walks through the sections in a fixed order, and each section picks its lines
 * from the global settings by the optimiser and coordinate codes. All lines pass through a few
 * small helpers that pad the label and append a unit. The settings are only read, so the output
 * reflects their values at the moment of the call. Codes that a section does not know mostly
 * produce no line instead of an error.
 */
#include "zarku/src/vantor/vnt_report.h"

#include <string>
#include <string_view>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

constexpr int out = vnt_global::stdout_unit;

void text(std::string_view line) {
    kestro::units::write_line(out, line);
}

// The line is taken by value because the unit is appended to it; an empty unit adds no trailing
// blank.
void with_unit(std::string line, std::string_view unit) {
    if (!unit.empty())
        line += " " + std::string(unit);
    text(line);
}

void int_line(std::string_view label, long long value, std::string_view unit = "") {
    with_unit(vnt_util::dotted_line(label, kestro::ffmt::format("(i10)", {value})), unit);
}

// Same field width as int_line, so real and integer values line up; 0.00123 appears as 1.230E-03.
void real_line(std::string_view label, double value, std::string_view unit = "") {
    with_unit(vnt_util::dotted_line(label, kestro::ffmt::format("(es10.3)", {value})), unit);
}

// Both ends are included. It serves as the bounds check before a table lookup as well as the test
// for ranges of codes.
bool in(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

void optimiser_lines(const vnt_global::Glob_type& g) {
    switch (g.iopt) {
    case 0:
        text("Optimisation algorithm: Steepest descent");
        break;
    case 1:
    case 2:
        text("Optimisation algorithm: Conjugate gradient");
        break;
    case 3:
        text("Optimisation algorithm: L-BFGS");
        int_line("Number of steps in L-BFGS memory", g.lbfgs_memory);
        break;
    case 9:
        text("Optimisation algorithm: no optimization. Test different deltas");
        text("    for the finite-difference calculation of Hessians.");
        break;
    case 10:
        text("Optimisation algorithm: P-RFO");
        break;
    case 11:
        text("Optimisation algorithm: no optimisation, just calculate the");
        text("    Hessian and thermal corrections");
        // hessian_lines is not called for this algorithm or for 12, so a Hessian read from file
        // has to be mentioned in these cases.
        if (g.inithessian == 5)
            text("Initial Hessian read from file");
        int_line("Modes assumed to have zero vibrational frequency", g.nzero);
        real_line("Temperature", g.temperature, "K");
        break;
    case 12:
        text("Optimisation algorithm: no optimisation, just calculate the");
        text("    instanton reaction rate");
        int_line("Number of modes assumed to have zero vibrational frequency", g.nzero);
        if (g.inithessian == 5)
            text("Initial Hessian read from file");
        break;
    case 13:
        text("Calculation of the reaction rate (no tunnelling)");
        break;
    case 20:
        text("Optimisation algorithm: Newton-Raphson");
        break;
    case 30:
        text("Optimisation algorithm: Damped dynamics");
        break;
    case 40:
        text("Optimisation algorithm: Lagrange-Newton");
        break;
    case 51:
        text("Optimisation algorithm: Stochastic search");
        break;
    case 52:
        text("Optimisation algorithm: Genetic algorithm");
        break;
    default:
        break;
    }
}

// The codes index the two tables directly, so the order of the strings is the meaning of the
// codes: an inithessian of 4 selects the identity matrix. A new code needs its string at the
// matching place and a wider range in the check below.
void hessian_lines(const vnt_global::Glob_type& g) {
    static constexpr std::string_view initial[] = {
        "Initial Hessian from external program",
        "Initial Hessian by one-point finite difference",
        "Initial Hessian by two-point finite difference",
        "Initial Hessian by diagonal one-point finite difference",
        "Initial Hessian is identity matrix",
        "Initial Hessian read from file"};
    static constexpr std::string_view update[] = {
        "No Hessian updates", "Hessian update mechanism: Powell",
        "Hessian update mechanism: Bofill", "Hessian update mechanism: BFGS"};
    // A code outside the table leaves the line out and keeps the index within the array.
    if (in(g.inithessian, 0, 5))
        text(initial[g.inithessian]);
    if (in(g.hessian_update, 0, 3))
        text(update[g.hessian_update]);
    // The limit on updates is left out for an instanton search, coordinate code 190.
    if (g.icoord != 190)
        int_line("Maximum Number of Hessian updates before recalc.", g.max_updates);
    real_line("Finite difference for Hessian calculation", g.delta);
    // Zero or a negative limit means that no mode counts as soft, so the number itself is not
    // shown.
    if (g.soft_limit <= 0.0)
        text("No eigenmodes are considered soft");
    else
        real_line("Eigenmodes below this value are considered soft", g.soft_limit);
    real_line("Minimum step size for Hessian update", g.min_step);
}

// The settings common to the population methods come first, then a block for 51 or 52. Another
// code from 50 to 59 gets the common part alone.
void population_lines(const vnt_global::Glob_type& g) {
    int_line("Working population size", g.po_population);
    real_line("Base sample radius", g.po_radius);
    real_line("Tolerance on max component of mod g", g.po_gradient_tolerance);
    int_line("Maximum number of cycles", g.po_max_cycles);
    // One line for each component of the scaling array, so the length of this part follows the
    // array's size.
    for (double s : g.po_radius_scaling.flat())
        real_line("Scaling factor for radius component", s);
    if (g.iopt == 51) {
        text("Stochastic-search-specific options:");
        real_line("Radius contraction factor", g.po_contraction);
        real_line("Base tolerance on radius", g.po_radius_tolerance);
        if (g.po_strategy == 1)
            text("Search strategy: uniform");
        else if (g.po_strategy == 2)
            text("Search strategy: force_direction_bias");
        else if (g.po_strategy == 3) {
            text("Search strategy: force_bias");
            real_line("Scaling factor for absolute gradient vector", g.po_gradient_scale);
        }
    }
    if (g.iopt == 52) {
        text("Genetic-algorithm-specific options:");
        int_line("Initial population size", g.po_initial_population);
        int_line("Number of cycles before resetting population", g.po_reset_cycles);
        real_line("Mutation rate", g.po_mutation_rate);
        real_line("Death rate", g.po_death_rate);
        int_line("Number of low-energy minima to store", g.po_minima_stored);
    }
}

// Written for every optimiser code outside 50 to 59, which includes the runs that only evaluate a
// Hessian or a rate.
void step_control_lines(const vnt_global::Glob_type& g) {
    static constexpr std::string_view control[] = {
        "Step length: simple scaled", "Trust radius based on energy",
        "Trust radius based on the gradient", "Line search"};
    if (in(g.iline, 0, 3))
        text(control[g.iline]);
    real_line("Maximum step length", g.max_step);
    // Steepest descent shows the scale whatever the step control: iopt 0 with iline 3 prints both
    // the line search and the scaling factor.
    if (g.iline == 0 || g.iopt == 0)
        real_line("Scaling step by", g.step_scale);
}

// The last decimal digit selects the coordinates, while search_lines reads the whole code. For 212
// the digit 2 gives HDLC-TC here, and the range 210 to 219 gives the dimer with line search there.
// Mass weighting changes the text only for digit 0.
void coordinate_lines(const vnt_global::Glob_type& g) {
    switch (g.icoord % 10) {
    case 0:
        text(g.mass_weight ? "Coordinate system: Mass-weighted Cartesian coordinates"
                           : "Coordinate system: Cartesian coordinates");
        break;
    case 1:
        text("Coordinate system: Hybrid delocalised internal coordinates (HDLC)");
        break;
    case 2:
        text("Coordinate system: Hybrid delocalised total connection scheme (HDLC-TC)");
        break;
    case 3:
        text("Coordinate system: Delocalised internal coordinates (DLC)");
        break;
    case 4:
        text("Coordinate system: Delocalised total connection scheme (DLC-TC)");
        break;
    default:
        break;
    }
}

// The ranges for elastic band, instanton, dimer and chain do not overlap, so at most one block is
// printed; a code below 100 prints nothing.
void search_lines(const vnt_global::Glob_type& g) {
    const int ic = g.icoord;
    if (in(ic, 100, 109))
        text("Nudged elastic band with minimised start and endpoint");
    else if (in(ic, 110, 119))
        text("Nudged elastic band with start and endpoint minimised perpendicular to path");
    else if (in(ic, 120, 129))
        text("Nudged elastic band with frozen start and endpoint");
    // This range is wider than the three headings above: codes 130 to 189 list the band settings
    // without a line about the endpoints.
    if (in(ic, 100, 189)) {
        int_line("Number of images", g.nimage);
        real_line("NEB spring constant", g.neb_spring);
        // Exactly zero is the switch for no climbing image, and freeze_factor works the same way
        // below; other values are shown as tolerances.
        if (g.climb_factor == 0.0)
            text("No climbing image");
        else
            real_line("Tolerance factor to spawn climbing image", g.climb_factor);
        if (g.freeze_factor == 0.0)
            text("No freezing of images during optimisation");
        else
            real_line("Tolerance factor to freeze images", g.freeze_factor);
    }
    if (ic == 190) {
        text("Instanton (Quantum transition state) search");
        int_line("Number of images", g.nimage);
        real_line("Temperature", g.temperature, "K");
        // neb_spring has a different meaning for each search: a spring constant for the band and
        // the chain method, and the fraction of adapted tau for an instanton.
        real_line("Fraction of adapted tau", g.neb_spring);
        if (g.iopt == 3) {
            // The tolerance doubles as a switch: up to and including 90 degrees the mode is found
            // by rotation, above that it is estimated from the path's tangent.
            if (g.rotation_tolerance <= 90.0) {
                text("Dimer method, rotation by line search without extrapolation");
                real_line("Dimer distance (mid- to endpoint)", g.delta);
                real_line("Tolerance in rotation", g.rotation_tolerance, "degrees");
            } else {
                text("Mode following, mode estimated from tangent of the path");
            }
        }
        if (g.frames_given && g.distort != 0.0) {
            text("Start configuration: distributing images along coords2");
            real_line("Spread along coords2: ", g.distort);
        }
        int_line("Number of modes assumed to have zero vibrational frequency", g.nzero);
    }
    if (in(ic, 200, 299)) {
        // Codes 230 to 299 match none of these headings but still get the distance, rotation limit
        // and tolerance lines.
        if (in(ic, 200, 209))
            text("Dimer method, rotation by optimiser");
        else if (in(ic, 210, 219))
            text("Dimer method, rotation by line search without extrapolation");
        else if (in(ic, 220, 229))
            text("Dimer method, rotation by line search with extrapolation");
        real_line("Dimer distance (mid- to endpoint)", g.delta);
        int_line("Maximum number of dimer rotations", g.max_rotations);
        real_line("Tolerance in rotation", g.rotation_tolerance, "degrees");
        // The set-up marks a drawn direction as given frames, and runs before this report.
        if (!g.frames_given || vnt_dimer::dimer.direction_randomised)
            text("Initial dimer direction randomised");
    }
    if (in(ic, 300, 399)) {
        text("Chain method with augmented-Lagrange optimizer");
        real_line("Delta for finite-difference", g.delta);
        int_line("Number of images", g.nimage);
        real_line("Spring constant", g.neb_spring);
    }
}

} // namespace

// restarted only chooses one sentence; whether limits or counters are shown depends on the step
// count. At print level 0 or below the function returns before any output, and the task counters
// and the flush are skipped too.
void vnt_report(bool restarted) {
    if (vnt_global::printl <= 0)
        return;
    const auto& g = vnt_global::glob;
    const auto& s = vnt_stat::stat;
    text("");
    text("VANTOR Report:");
    text("===============");
    if (g.imultistate == 1) {
        text("Conical intersection algorithm: penalty function");
        real_line("Penalty function constant c1", g.penalty_c1);
        real_line("Penalty function constant c2", g.penalty_c2);
    } else if (g.imultistate == 2) {
        text("Conical intersection algorithm: gradient projection");
        real_line("Gradient projection constant c3", g.projection_c3);
        real_line("Gradient projection constant c4", g.projection_c4);
    } else if (g.imultistate == 3) {
        text("Conical intersection algorithm: Lagrange-Newton");
        real_line("Lagrange-Newton threshold t1", g.ln_threshold1);
        real_line("Lagrange-Newton threshold t2", g.ln_threshold2);
    }
    // Applies to all conical intersection algorithms, so it stands outside the chain that picks
    // their constants.
    if (g.imultistate > 0) {
        int_line("Lower electronic state", g.state_lower);
        int_line("Upper electronic state", g.state_upper);
    }
    optimiser_lines(g);
    if (g.iopt == 10 || g.iopt == 20 || g.iopt == 40)
        hessian_lines(g);
    // These two runs skip hessian_lines, which would otherwise print the difference step, so it is
    // written here.
    if (g.iopt == 11 || g.iopt == 12)
        real_line("Finite difference for Hessian calculation", g.delta);
    if (g.iopt == 30) {
        real_line("Time step (a.u.)", g.timestep);
        real_line("Start friction", g.friction_start);
        real_line("Friction decreasing factor if energy decreases", g.friction_factor);
        real_line("Friction to apply if energy increases", g.friction_penalty);
    }
    // Population methods describe their sampling radius in place of a step control, so exactly one
    // of the two sections appears.
    if (in(g.iopt, 50, 59))
        population_lines(g);
    else
        step_control_lines(g);
    coordinate_lines(g);
    search_lines(g);
    if (g.atom_input)
        int_line("Number of atoms", g.nat);
    // xcoords2 holds the geometries beyond the first, so an extent of 2 is reported as 3 input
    // geometries.
    int_line("Number of input geometries", g.frames_given ? g.xcoords2.extent(3) + 1 : 1);
    if (g.frames_given && g.distort != 0.0)
        real_line("Distorting start coordinates along coords2 by", g.distort);
    int_line("Variables to be optimised", g.nivar);
    if (g.microiter_mode != 0)
        int_line("Variables in inner (macroiterative) region", g.nicore);
    if (g.dump < 1)
        text("No restart information is written");
    else
        int_line("Restart information is written every", g.dump, "steps");
    text(restarted ? "This run has been restarted from files."
                   : "This run has not been restarted.");
    // Before the first step the counters would say nothing, so the limits of the run are printed;
    // from the first step on the counts take their place.
    if (s.steps < 1) {
        int_line("Maximum number of steps", g.max_cycles);
        int_line("Maximum number of energy evaluations", g.max_energies);
        if (g.microiter_mode > 0)
            int_line("Max no. of microiterative steps per macro step", g.max_micro_cycles);
    } else {
        int_line("Number of energy evaluations on this processor", s.energy_calls);
        // With microiterations the same step counters are labelled as macroiterative, and the
        // inner steps are listed separately.
        if (g.microiter_mode == 0) {
            int_line("Number of steps", s.steps);
            int_line("Number of accepted steps / line searches", s.accepted_steps);
        } else {
            int_line("Number of macroiterative steps", s.steps);
            int_line("Number of accepted macroiterative steps", s.accepted_steps);
            int_line("Number of microiterative steps", s.micro_steps);
            int_line("Number of accepted microiterative steps", s.accepted_micro_steps);
        }
    }
    if (g.ntasks > 1)
        vnt_mpi_counters();
    // The flush comes after the task counters so that it covers whatever they leave in this unit's
    // buffer.
    kestro::units::flush(out);
}

} // namespace zarku
