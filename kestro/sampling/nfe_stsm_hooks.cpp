/*
 * Holds collective variables at their anchors with harmonic springs for the first part of each
 * cycle and lets them go for the rest. on_kestro_init reads the group and the CV file into the
 * header's variables, then on_force places each step in its cycle by `mdstep`, sets the restraint
 * forces and passes them on to be applied and recorded. on_kestro_exit closes only the output
 * file; on_multikestro_exit releases the variables and sets `ncolvars` to 0, which switches
 * on_force off.
 */
#include "kestro/sampling/nfe_stsm_hooks.h"

#include <cmath>
#include <string>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_method_setup.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_stsm_hooks {
namespace {

namespace proxy = nfe_kestro_proxy;
namespace t = nfe_colvar_type;
using nfe_method_setup::pfx;
using nfe_utils::f0;
using nfe_utils::i0;
constexpr int log_unit = 6;

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

double& position(std::int32_t i) {
    return anchor[at(i)];
}
// The strengths follow all the positions, so `ncolvars` has to be set before this is used: with 3
// variables the strength of the second is anchor[4].
double& strength(std::int32_t i) {
    return anchor[at(ncolvars + i)];
}

std::string anchor_text(std::int32_t i) {
    return "position = " + f0(position(i), 6) + ", strength = " + f0(strength(i), 6) + " >>";
}

// The kinds of centres the report announces, by the value of `report_centers` in capitals.
void take_report_flags() {
    struct Choice {
        const char* value;
        bool drift, smooth, reparam;
    };
    constexpr Choice choices[] = {
        {"NONE", false, false, false},          {"ALL", true, true, true},
        {"DRIFT", true, false, false},          {"SMOOTHED", false, true, false},
        {"REPARAMETRIZED", false, false, true}, {"NO_DRIFT", false, true, true},
        {"NO_SMOOTHED", true, false, true},     {"NO_REPARAMETRIZED", true, true, false}};
    // A text that matches no entry changes no flag, so the flags cleared by on_kestro_init stay
    // false and nothing is announced.
    kestro_lib::upper(report_centers);
    for (const Choice& c : choices)
        if (padded_equal(report_centers.view(), c.value)) {
            report_drift = c.drift;
            report_smooth = c.smooth;
            report_reparam = c.reparam;
        }
}

std::string steps_text(std::int32_t steps) {
    return i0(steps) + " (" + f0(steps * proxy::kestro_timestep(), 4) + " ps)";
}

void write_report() {
    nfe_method_setup::write_report_head(
        "~~ ~~ ~~ ~~ ~~ STRING METHOD WITH SWARMS OF TRAJECTOTIES ~~ ~~ ~~ ~~ ~~",
        output_file.trimmed(), output_freq);
    units::write_line(log_unit, pfx("equilibration per iteration = ") + steps_text(eq_freq));
    units::write_line(log_unit, pfx("release per iteration = ") + steps_text(re_freq));
    units::write_line(log_unit, pfx("number of repeats per copy = ") + i0(num_repeats));
    units::write_line(log_unit, pfx("number of copies per image = ") +
                                    i0(proxy::multikestro_numgroup() / num_images));
    units::write_line(log_unit, pfx("image id = ") + i0(id_image + 1) + "/" + i0(num_images));
    units::write_line(log_unit, pfx("smoothing strength = ") + f0(smooth, 4));
    if (report_drift)
        units::write_line(log_unit, pfx("drifted centers will be reported."));
    if (report_smooth)
        units::write_line(log_unit, pfx("smoothed centers will be reported."));
    if (report_reparam)
        units::write_line(log_unit, pfx("reparametrized centers will be reported."));
    units::write_line(log_unit, pfx());
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        units::write_line(log_unit, pfx("CV #") + i0(i + 1) + " << anchor : " + anchor_text(i));
        nfe_colvar::colvar_print(cv[at(i)], log_unit);
        units::write_line(log_unit, pfx());
        nfe_method_setup::write_extras(cv[at(i)]);
    }
    units::write_line(log_unit, pfx(nfe_method_setup::tilde_rule()));
    units::write_line(log_unit, "");
}

void announce_cycle() {
    units::write_line(log_unit, "");
    // The cycle number is mdstep / run_freq, and a new restraint starts every num_repeats cycles.
    // With run_freq 1000 and 3 repeats, step 4000 is in cycle 4, whose remainder is 1, so it
    // restores; cycles 0, 3 and 6 are new.
    units::write_line(log_unit,
                      pfx((mdstep / run_freq) % num_repeats == 0 ? "#   new restraint:"
                                                                 : "#   restoring restraint:"));
    for (std::int32_t i = 0; i < ncolvars; ++i)
        units::write_line(log_unit,
                          pfx("#   << colvar(") + i0(i + 1) + ") = " + f0(position(i), 6) + " >>");
    units::write_line(log_unit, pfx("#   equilibration begins..."));
    units::write_line(log_unit, "");
}

// The group's keys over the given values.
struct Keys {
    // Both users fill this by position, so the order of the members matters: two integers
    // exchanged here would still compile but cross their keys. The group writes through these
    // references.
    std::int32_t &image, &repeats, &equilibration, &release;
    double& smoothing;
    Fixed_text<256>& report_centers;
    Fixed_text<256>& output_file;
    std::int32_t& output_freq;
    Fixed_text<256>& cv_file;
};

option_group::Group group_of(const Keys& k) {
    option_group::Group g("stsm");
    g.add("image", k.image)
        .add("repeats", k.repeats)
        .add("equilibration", k.equilibration)
        .add("release", k.release)
        .add("smoothing", k.smoothing)
        .add("report_centers", k.report_centers)
        .add("output_file", k.output_file)
        .add("output_freq", k.output_freq)
        .add("cv_file", k.cv_file);
    return g;
}

} // namespace

void on_kestro_init(int unit, std::span<const double> amass) {
    NFE_ASSERT(ncolvars == 0);
    // Unlike `cv_file` and `output_freq`, which keep their values from an earlier set-up, the
    // output name starts from its default each time.
    output_file = Fixed_text<256>("nfe-stsm.dat");
    int found = 0;
    units::rewind(unit);
    nmlsrc("stsm", unit, found, nmlsrc_whole_file);
    if (found == 0)
        return;

    // Covers a stop between here and finish(). on_multikestro_exit releases the arrays only when
    // `ncolvars` is above 0, which is why the count is set just before they are sized.
    nfe_method_setup::Setup_guard off_on_stop([] {
        on_multikestro_exit();
        nfe_utils::close_unit(cv_unit);
        nfe_utils::close_unit(output_unit);
    });
    ncolvars = 0;
    // Keys left out of the group keep these values: no equilibration and a release of 1 make a
    // cycle of a single free step.
    std::int32_t image = 0, repeats = 1, equilibration = 0, release = 1;
    double smoothing = 0;
    report_centers = Fixed_text<256>("NONE");
    units::rewind(unit);
    nmlsrc("stsm", unit, found, nmlsrc_whole_file);
    const Keys k{image,          repeats,     equilibration, release, smoothing,
                 report_centers, output_file, output_freq,   cv_file};
    if (const option_group::Result r = option_group::read(unit, group_of(k)); !r.ok())
        nfe_utils::fatal("Cannot read &stsm namelist: " + r.what("stsm"));
    // The start-of-cycle announcement counts cycles in groups of `repeats`.
    if (repeats < 1)
        nfe_utils::fatal("repeats (" + i0(repeats) + ") must be at least 1");
    if (!std::isfinite(smoothing))
        nfe_utils::fatal("smoothing is not a finite number");

    vxopen(cv_unit, cv_file.trimmed(), "O", "F", "R");
    const std::int32_t n = nfe_method_setup::count_colvar_groups(cv_unit);
    ncolvars = n;
    cv.assign(at(n), t::Colvar_t{});
    anchor.assign(2 * at(n), 0.0);
    f_cv.assign(at(n), 0.0);
    cv_inst.assign(at(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        t::Colvar_t& c = cv[at(i)];
        nfe_colvar::colvar_nlread(cv_unit, c, i + 1);
        // The anchor fields are shared by all groups and hold the one just read, so they are
        // copied before the next read. The first entry of each is used.
        strength(i) = t::anchor_strength[0];
        position(i) = t::anchor_position[0];
        if (!std::isfinite(position(i)))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : anchor_position 1 is not a finite number");
        if (!std::isfinite(strength(i)))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : anchor_strength 1 is not a finite number");
        nfe_method_setup::take_group_extras(c, i + 1);
    }
    nfe_method_setup::check_quaternions(cv);
    units::close(cv_unit);

    const std::int32_t nstlim = proxy::kestro_nstlim();
    output_freq = std::max(1, std::min(output_freq, nstlim));
    re_freq = release;
    num_repeats = repeats;
    eq_freq = equilibration;
    // on_force takes a remainder by the cycle length, so it is at least 1, and it is no longer
    // than the run. 200 steps of equilibration and 800 of release give 1000, but in a run of 600
    // steps the cycle is 600, of which 400 are free.
    run_freq = std::max(1, std::min(nstlim, release + equilibration));
    smooth = smoothing;
    // The group counts images from 1; both 0, the default, and 1 give the first image.
    id_image = image == 0 ? 0 : image - 1;
    report_drift = report_smooth = report_reparam = false;
    take_report_flags();

    for (std::int32_t i = 0; i < ncolvars; ++i)
        nfe_colvar::colvar_bootstrap(cv[at(i)], i + 1, amass);
    mdstep = 0;

    if (!units::open(output_unit, output_file.trimmed(), units::Status::replace,
                     units::Form::formatted, units::Position::rewind))
        nfe_utils::fatal("failed to open '" + output_file.str() + "' for writing");
    units::write_line(output_unit, "# = NFE%STSM Initial Pathway" + std::string(50, '='));
    for (std::int32_t i = 0; i < ncolvars; ++i)
        units::write_line(output_unit, "#   << anchor(" + i0(i + 1) + ") : " + anchor_text(i));
    nfe_method_setup::write_data_header_end(output_unit, ncolvars);
    proxy::flush_unit(output_unit);
    write_report();
    off_on_stop.finish();
}

void on_force(std::span<const double> x, std::span<double> f, double& energy) {
    if (ncolvars == 0)
        return;
    for (std::int32_t i = 0; i < ncolvars; ++i)
        cv_inst[at(i)] = nfe_colvar::colvar_value(cv[at(i)], x);
    nfe_method_setup::normalise_quaternions(cv, cv_inst);

    const std::int32_t p = mdstep % run_freq;
    if (p == 0)
        announce_cycle();
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        // Tested after the normalisation and in both parts of the cycle, so a spoiled value ends
        // the run even while no force acts.
        if (!std::isfinite(cv_inst[at(i)]))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : the value is not a finite number");
        // With eq_freq 200 and run_freq 1000, steps 0 to 199 of a cycle are held and 200 to 999
        // are free. The force must be zeroed, as f_cv still holds that of the last held step.
        if (p >= eq_freq) {
            f_cv[at(i)] = 0;
            continue;
        }
        // The difference runs from the anchor to the value, hence the minus sign in the force that
        // pulls back.
        const double d = nfe_colvar::colvar_difference(cv[at(i)], cv_inst[at(i)], position(i));
        f_cv[at(i)] = -strength(i) * d;
        energy += 0.5 * strength(i) * d * d;
    }
    // Called in the release part too, with zero forces, so the values are still handed on there.
    // on_force does not advance `mdstep` itself but passes it over here.
    nfe_method_setup::apply_and_record(cv, x, f_cv, f, cv_inst, output_freq, output_unit, mdstep);
}

void on_kestro_exit() {
    nfe_utils::close_unit(output_unit);
}

// Also the clean-up of a stopped set-up, so it must work when no variable has been counted; then
// it only resets the two counters.
void on_multikestro_exit() {
    if (ncolvars > 0)
        nfe_method_setup::release(cv, {&f_cv, &cv_inst, &anchor});
    mdstep = 0;
    ncolvars = 0;
}

void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written) {
    // The same defaults as in on_kestro_init, held in locals so that the look-up leaves the
    // settings unchanged.
    std::int32_t image = 0, repeats = 1, equilibration = 0, release = 1, freq = output_freq;
    double smoothing = 0;
    Fixed_text<256> centers("NONE"), output("nfe-stsm.dat"), cvs = cv_file;
    const Keys k{image, repeats, equilibration, release, smoothing, centers, output, freq, cvs};
    nfe_method_setup::named_files(unit, group_of(k), cvs, output, read, written);
}

} // namespace kestro::nfe_stsm_hooks
