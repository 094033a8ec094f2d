/*
 * Holds collective variables inside flat-bottomed windows and records their values as the run goes
 * on. on_kestro_init reads the option group and the CV file into the namespace's shared arrays and
 * sets ncolvars, which is what switches on_force on; without the group it returns early and
 * on_force does nothing. on_force turns coordinates into variable values, turns those into forces
 * and energy through flat_bottom, and hands the forces to apply_and_record. on_multikestro_exit
 * has to run before a second set-up, because on_kestro_init asserts that ncolvars is 0.
 */
#include "kestro/sampling/nfe_pmd_hooks.h"

#include <cmath>
#include <numbers>
#include <string>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_method_setup.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_pmd_hooks {
namespace {

namespace proxy = nfe_kestro_proxy;
namespace t = nfe_colvar_type;
using nfe_colvar::colvar_difference;
using nfe_method_setup::pfx;
using nfe_utils::f0;
using nfe_utils::i0;
constexpr double pi = 3.141592653589793;
constexpr int log_unit = 6;

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

std::array<double, 4> positions(std::int32_t i) {
    const std::size_t b = 4 * at(i);
    return {anchor[b], anchor[b + 1], anchor[b + 2], anchor[b + 3]};
}
// With ncolvars = 2 the positions fill entries 0..7 and the strengths 8..11, so strength(1, 0)
// reads entry 4*2 + 2*1 + 0 = 10. The offset depends on ncolvars, which must therefore be set
// first.
double strength(std::int32_t i, int which) {
    return anchor[4 * at(ncolvars) + 2 * at(i) + at(which)];
}

std::string position_text(std::int32_t i) {
    const auto r = positions(i);
    return f0(r[0], 6) + ", " + f0(r[1], 6) + ", " + f0(r[2], 6) + ", " + f0(r[3], 6);
}
std::string strength_text(std::int32_t i) {
    // The closing >> pairs with the << that both callers write on the position line.
    return f0(strength(i, 0), 6) + ", " + f0(strength(i, 1), 6) + " >>";
}

void write_header() {
    units::write_line(output_unit, "# = NFE%PMD " + std::string(66, '='));
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        units::write_line(output_unit,
                          "#   << anchor(" + i0(i + 1) + ") : position = " + position_text(i));
        units::write_line(output_unit, "#                  strength = " + strength_text(i));
    }
    nfe_method_setup::write_data_header_end(output_unit, ncolvars);
}

void write_report() {
    nfe_method_setup::write_report_head(
        "~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~ P I N N E D  M.D. ~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~ ~~",
        output_file.trimmed(), output_freq);
    units::write_line(log_unit, pfx());
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        const t::Colvar_t& c = cv[at(i)];
        units::write_line(log_unit,
                          pfx("CV #") + i0(i + 1) + " << anchor : position = " + position_text(i));
        units::write_line(log_unit, pfx("                  strength = ") + strength_text(i));
        nfe_colvar::colvar_print(c, log_unit);
        units::write_line(log_unit, pfx());
        nfe_method_setup::write_extras(c);
    }
    units::write_line(log_unit, pfx(nfe_method_setup::tilde_rule()));
    units::write_line(log_unit, "");
}

// The group's keys over the given values.
option_group::Group keys(Fixed_text<256>& output, std::int32_t& freq, Fixed_text<256>& cvs) {
    // The group is bound to the caller's variables, so reading it writes into them and they must
    // outlive it.
    option_group::Group g("pmd");
    g.add("output_file", output).add("output_freq", freq).add("cv_file", cvs);
    return g;
}

} // namespace

// h picks the branch and enters the linear energies, while the harmonic walls measure their
// distance from v. The linear parts keep the slope reached at r[0] or r[3], and their constant
// term makes the energy continuous there. With r = {0, 1, 2, 3}, k1 = 10 and a plain difference, h
// = 0 gives force 10 and energy 5, the same as the harmonic 0.5*10*1; h = -1 gives force 10 and
// energy 10 + 5 = 15.
Restraint flat_bottom(const t::Colvar_t& c, double v, double h, const std::array<double, 4>& r,
                      double k1, double k2) {
    if (h <= r[0]) {
        const double d = colvar_difference(c, r[0], r[1]);
        return {-k1 * d, h * k1 * d + 0.5 * k1 * (r[1] * r[1] - r[0] * r[0])};
    }
    if (h <= r[1]) {
        const double d = colvar_difference(c, v, r[1]);
        return {-k1 * d, 0.5 * k1 * d * d};
    }
    if (h <= r[2])
        return {0, 0};
    if (h <= r[3]) {
        const double d = colvar_difference(c, v, r[2]);
        return {-k2 * d, 0.5 * k2 * d * d};
    }
    const double d = colvar_difference(c, r[3], r[2]);
    return {-k2 * d, h * k2 * d + 0.5 * k2 * (r[2] * r[2] - r[3] * r[3])};
}

void on_kestro_init(int unit, std::span<const double> amass) {
    NFE_ASSERT(ncolvars == 0);
    int found = 0;
    units::rewind(unit);
    nmlsrc("pmd", unit, found, nmlsrc_whole_file);
    if (found == 0)
        return;

    // From here on, leaving by an exception releases the arrays, zeroes ncolvars and closes both
    // units, so that a later set-up passes the assertion at the top. The return above comes before
    // any of this state is touched.
    nfe_method_setup::Setup_guard off_on_stop([] {
        on_multikestro_exit();
        nfe_utils::close_unit(cv_unit);
        nfe_utils::close_unit(output_unit);
    });
    output_file = Fixed_text<256>("nfe-pmd.dat");
    // The first search has moved the file position, so the group is looked up again from the start
    // before it is read.
    units::rewind(unit);
    nmlsrc("pmd", unit, found, nmlsrc_whole_file);
    if (const option_group::Result r =
            option_group::read(unit, keys(output_file, output_freq, cv_file));
        !r.ok())
        nfe_utils::fatal("Cannot read pmd namelist: " + r.what("pmd"));

    vxopen(cv_unit, cv_file.trimmed(), "O", "F", "R");
    ncolvars = nfe_method_setup::count_colvar_groups(cv_unit);
    cv.assign(at(ncolvars), t::Colvar_t{});
    // Six numbers for each variable: four positions and two strengths.
    anchor.assign(6 * at(ncolvars), 0.0);
    f_cv.assign(at(ncolvars), 0.0);
    cv_inst.assign(at(ncolvars), 0.0);

    for (std::int32_t i = 0; i < ncolvars; ++i) {
        t::Colvar_t& c = cv[at(i)];
        nfe_colvar::colvar_nlread(cv_unit, c, i + 1);
        // The group's positions and strengths arrive in arrays of nfe_colvar_type that are not
        // tied to one variable, so they are copied out before the loop reads the next group.
        for (int k = 0; k < 4; ++k)
            anchor[4 * at(i) + at(k)] = t::anchor_position[at(k)];
        for (int k = 0; k < 2; ++k)
            anchor[4 * at(ncolvars) + 2 * at(i) + at(k)] = t::anchor_strength[at(k)];
        const auto r = positions(i);
        // This has to precede the order checks: a comparison with NaN is false, so a NaN position
        // would pass all of them.
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(r[at(k)]))
                nfe_utils::fatal("CV #" + i0(i + 1) + " : anchor_position " + i0(k + 1) +
                                 " is not a finite number");
        for (int k = 0; k < 2; ++k)
            if (!std::isfinite(strength(i, k)))
                nfe_utils::fatal("CV #" + i0(i + 1) + " : anchor_strength " + i0(k + 1) +
                                 " is not a finite number");
        if (r[0] > r[1])
            nfe_utils::fatal("anchor_position 1 cannot be larger than anchor_position 2");
        if (r[1] > r[2])
            nfe_utils::fatal("anchor_position 2 cannot be larger than anchor_position 3");
        if (r[2] > r[3])
            nfe_utils::fatal("anchor_position 3 cannot be larger than anchor_position 4");
        if (strength(i, 0) < 0 || strength(i, 1) < 0)
            nfe_utils::fatal("anchor_strength cannot be negative");
        nfe_method_setup::take_group_extras(c, i + 1);
    }
    // The components of one quaternion may be spread over several groups, so this waits until the
    // whole CV file is read.
    nfe_method_setup::check_quaternions(cv);

    // Keeps the period between 1 and the number of steps: 50 with a run of 20 steps becomes 20,
    // and 0 or a negative value becomes 1.
    output_freq = std::max(1, std::min(output_freq, proxy::kestro_nstlim()));
    units::close(cv_unit);

    for (std::int32_t i = 0; i < ncolvars; ++i)
        nfe_colvar::colvar_bootstrap(cv[at(i)], i + 1, amass);
    mdstep = 0;

    if (!units::open(output_unit, output_file.trimmed(), units::Status::replace,
                     units::Form::formatted, units::Position::rewind))
        nfe_utils::fatal("failed to open '" + output_file.str() + "' for writing");
    write_header();
    proxy::flush_unit(output_unit);
    write_report();
    // Set-up is complete, so the guard must no longer undo it when it goes out of scope.
    off_on_stop.finish();
}

void on_force(std::span<const double> x, std::span<double> f, double& energy) {
    if (ncolvars == 0)
        return;
    // All values are needed before the normalisation, since a quaternion's norm takes in its other
    // components; the restraints therefore wait for a second loop.
    for (std::int32_t i = 0; i < ncolvars; ++i)
        cv_inst[at(i)] = nfe_colvar::colvar_value(cv[at(i)], x);

    // Quaternion components are reported and restrained as parts of a unit quaternion.
    nfe_method_setup::normalise_quaternions(cv, cv_inst);

    for (std::int32_t i = 0; i < ncolvars; ++i) {
        const t::Colvar_t& c = cv[at(i)];
        const double v = cv_inst[at(i)];
        // A NaN would fail every comparison in flat_bottom and end up in the upper linear wall.
        if (!std::isfinite(v))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : the value is not a finite number");
        double h = v;
        const auto r = positions(i);
        if (nfe_colvar::colvar_is_periodic(c)) {
            // Within pi of the window's centre, in one step however far the value lies.
            const double centre = 0.5 * (r[1] + r[2]);
            // For a window from 3.0 to 3.2 the centre is 3.1; a value of -3.1 lies -6.2 away, the
            // remainder is about 0.083, and h becomes about 3.183, inside the window.
            h = centre + std::remainder(h - centre, 2 * pi);
        }
        const Restraint res = flat_bottom(c, v, h, r, strength(i, 0), strength(i, 1));
        f_cv[at(i)] = res.force;
        energy += res.energy;
    }
    nfe_method_setup::apply_and_record(cv, x, f_cv, f, cv_inst, output_freq, output_unit, mdstep);
}

void on_kestro_exit() {
    nfe_utils::close_unit(output_unit);
}

void on_multikestro_exit() {
    // The test needs the old count, so ncolvars is cleared last; 0 both switches on_force off and
    // permits a new set-up.
    if (ncolvars > 0)
        nfe_method_setup::release(cv, {&f_cv, &cv_inst, &anchor});
    mdstep = 0;
    ncolvars = 0;
}

void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written) {
    // Local copies are bound to the group, so looking up the names leaves the method's own
    // settings unchanged.
    Fixed_text<256> output("nfe-pmd.dat"), cvs = cv_file;
    std::int32_t freq = output_freq;
    nfe_method_setup::named_files(unit, keys(output, freq, cvs), cvs, output, read, written);
}

} // namespace kestro::nfe_pmd_hooks
