/*
 * Biases a molecular dynamics run along collective variables, with a grid-stored potential that is
 * fixed or grows as the run goes. on_kestro_init reads the options and variables and prepares the
 * grid; on_force then evaluates the variables at each call, applies the bias and, when flooding,
 * adds a hill to it. on_mdwrit saves the grid, which a later run finds under the same name and
 * continues from. The hooks share the header's variables: imode 0 means off and makes them return
 * early, and ncolvars tells how many entries of the fixed-size arrays are in use. The memory must
 * be released before a second initialisation.
 */
#include "kestro/sampling/nfe_abmd_hooks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_method_setup.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_abmd_hooks {
namespace {

namespace proxy = nfe_kestro_proxy;
namespace t = nfe_colvar_type;
namespace um = nfe_umbrella;
using nfe_method_setup::pfx;
using nfe_utils::f0;
using nfe_utils::i0;
constexpr int log_unit = 6;
// Upper limit on the number of variables; it sizes the fixed arrays here, and on_kestro_init
// refuses a CV file with more groups.
constexpr std::size_t dims = um::max_extents;

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// The grid of the flooding bias, built from the variables' groups.
struct Grid {
    std::array<std::int32_t, dims> extent{};
    std::array<double, dims> origin{};
    std::array<double, dims> spacing{};
    std::array<bool, dims> periodic{};
};

const char* mode_name() {
    switch (imode) {
    case mode_analysis:
        return "ANALYSIS";
    case mode_umbrella:
        return "UMBRELLA";
    default:
        return "FLOODING";
    }
}

void require_finite(double v, const std::string& what) {
    if (!std::isfinite(v))
        nfe_utils::fatal(what + " is not a finite number");
}

// The nodes of one dimension: n spacings over the range, refused when they cannot be counted.
std::int32_t node_count(double range, double spacing, std::int32_t cvno) {
    const double n = std::trunc(range / spacing);
    // Written as a negated comparison so that a NaN is refused as well as an infinity or a large
    // count, before the cast that could not represent them. The spare 1 leaves room for the n + 1
    // nodes of a variable that is not periodic.
    if (!(n < static_cast<double>(std::numeric_limits<std::int32_t>::max() - 1)))
        nfe_utils::fatal("CV #" + i0(cvno) + " : the 'resolution' is too small");
    return static_cast<std::int32_t>(n);
}

// Dimension i (from 0) of the flooding grid, from the group just read into c.
void grid_dimension(const t::Colvar_t& c, std::int32_t i, const um::Umbrella_t* loaded, Grid& g) {
    const std::int32_t cvno = i + 1;
    const std::size_t k = at(i);
    require_finite(t::resolution, "CV #" + i0(cvno) + " : 'resolution'");
    if (t::resolution < 0)
        nfe_utils::fatal("CV #" + i0(cvno) + " : 'resolution' = " + f0(t::resolution, 4) +
                         " is negative (0 takes the stored bias's spacing)");
    // A resolution spans four grid steps: resolution 1 gives a spacing of 0.25.
    double spacing = t::resolution / 4;
    if (t::resolution == 0) {
        // Resolution 0 asks for the spacing of the stored bias, so it needs an umbrella file that
        // was found and loaded.
        if (loaded == nullptr)
            nfe_utils::fatal("could not determine 'resolution' for CV #" + i0(cvno));
        spacing = um::umbrella_spacing(*loaded, cvno);
    }
    g.periodic[k] = nfe_colvar::colvar_is_periodic(c);
    if (g.periodic[k]) {
        NFE_ASSERT(nfe_colvar::colvar_has_min(c));
        NFE_ASSERT(nfe_colvar::colvar_has_max(c));
        // A periodic variable takes its range from its own limits; cv_min and cv_max of the group
        // are not looked at.
        const double origin = nfe_colvar::colvar_min(c), top = nfe_colvar::colvar_max(c);
        NFE_ASSERT(spacing > 0);
        NFE_ASSERT(top > origin);
        const std::int32_t n = node_count(top - origin, spacing, cvno);
        if (n <= 4)
            nfe_utils::fatal("CV #" + i0(cvno) + " : 'resolution' is too big");
        g.origin[k] = origin;
        // The top is the same point as the origin, so it gets no node of its own. A range of 8
        // with spacing 0.25 has 32 nodes here and 33 when the variable is not periodic.
        g.extent[k] = n;
        g.spacing[k] = (top - origin) / n;
        return;
    }
    require_finite(t::cv_min, "CV #" + i0(cvno) + " : 'cv_min'");
    require_finite(t::cv_max, "CV #" + i0(cvno) + " : 'cv_max'");
    const double origin = t::cv_min, top = t::cv_max;
    if (origin >= top)
        nfe_utils::fatal("min.ge.max for CV #" + i0(cvno));
    NFE_ASSERT(spacing > 0);
    const std::int32_t n = node_count(top - origin, spacing, cvno);
    if (n + 1 <= 4)
        nfe_utils::fatal("CV #" + i0(cvno) + " : the 'resolution' is too big");
    g.origin[k] = origin;
    g.extent[k] = n + 1;
    // The count was truncated, so the spacing is stretched to end exactly on the top. A range of
    // 10 with spacing 0.3 gives n = 33 and a final spacing of about 0.30303.
    g.spacing[k] = (top - origin) / n;
}

// Compares only the dimensions in use. Origins and spacings may differ by 1e-6, because they are
// recomputed from the input and need not match the stored numbers to the last bit.
bool same_grid(const Grid& g, const um::Umbrella_t& u) {
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        const std::size_t k = at(i);
        if (g.extent[k] != um::umbrella_extent(u, i + 1) ||
            g.periodic[k] != um::umbrella_periodicity(u, i + 1) ||
            std::abs(g.origin[k] - um::umbrella_origin(u, i + 1)) > 1e-6 ||
            std::abs(g.spacing[k] - um::umbrella_spacing(u, i + 1)) > 1e-6)
            return false;
    }
    return true;
}

void init_on(um::Umbrella_t& u, const Grid& g) {
    um::umbrella_init(u, ncolvars, g.extent, g.origin, g.spacing, g.periodic);
}

// The grid of an umbrella, to set another up on it.
Grid grid_of(const um::Umbrella_t& u) {
    Grid g;
    for (std::size_t k = 0; k < dims; ++k) {
        g.extent[k] = u.extents[k];
        g.origin[k] = u.origin[k];
        g.spacing[k] = u.spacing[k];
        g.periodic[k] = u.periodicity[k];
    }
    return g;
}

void write_monitor_header() {
    units::write_line(monitor_unit, "#");
    std::string line = "# MD time (ps), ";
    for (std::int32_t i = 1; i < ncolvars; ++i)
        line += "CV #" + i0(i) + ", ";
    line += "CV #" + i0(ncolvars);
    // The extra column appears in the heading, in the format and in write_monitor_line under the
    // same condition; the three must agree. Two variables when flooding give
    // "(f12.4,2(1x,f16.10),1x,f16.10)".
    if (imode == mode_flooding)
        line += ", E_{bias} (kcal/mol)";
    units::write_line(monitor_unit, line);
    units::write_line(monitor_unit, "#");
    monitor_fmt =
        Fixed_text<256>(imode == mode_flooding ? "(f12.4," + i0(ncolvars) + "(1x,f16.10),1x,f16.10)"
                                               : "(f12.4," + i0(ncolvars) + "(1x,f16.10))");
}

void write_monitor_line(double bias) {
    // Room for the time, the variables and the bias; only the first n entries are passed on.
    std::array<ffmt::Arg, dims + 2> args{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::size_t n = 0;
    args[n++] = proxy::kestro_mdtime();
    for (std::int32_t i = 0; i < ncolvars; ++i)
        args[n++] = instantaneous[at(i)];
    if (imode == mode_flooding)
        args[n++] = bias;
    units::write(monitor_unit, monitor_fmt.trimmed(), std::span<const ffmt::Arg>(args.data(), n));
    proxy::flush_unit(monitor_unit);
}

// Prints the settings and, when flooding, also resets the hill counter, so it is more than output.
// It reads the extents of umbrella, which must therefore be set up before the call unless the mode
// is analysis.
void write_report(bool loaded, const char* label) {
    const double dt = proxy::kestro_timestep();
    const auto line = [](const std::string& s) { units::write_line(log_unit, pfx(s)); };
    units::write_line(log_unit, "");
    line("() () () () () () () () () ()   A. B. M. D.  () () () () () () () () ()");
    line("");
    line(std::string("mode = ") + mode_name());
    line("");
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        const t::Colvar_t& c = colvars[at(i)];
        line("CV #" + i0(i + 1));
        nfe_colvar::colvar_print(c, log_unit);
        line("");
        if (nfe_colvar::colvar_is_quaternion(c))
            units::write(log_unit, "(a,a,i3)", {nfe_utils::info_prefix, " q_index = ", *c.q_index});
        if (nfe_colvar::colvar_has_axis(c))
            units::write(log_unit, "(a,a,f8.4,a,f8.4,a,f8.4,a)",
                         {nfe_utils::info_prefix, " axis = [", (*c.axis)[0], ", ", (*c.axis)[1],
                          ",", (*c.axis)[2], "]"});
    }
    line("monitor_file = " + monitor_file.str());
    line("monitor_freq = " + i0(monitor_freq) + " (" + f0(monitor_freq * dt, 4) + " ps)");
    if (imode != mode_analysis) {
        line("umbrella_file = " + umbrella_file.str() + (loaded ? " (loaded)" : " (not found)"));
        line("");
        line(std::string("umbrella discretization ") + label);
        for (std::int32_t i = 1; i <= ncolvars; ++i) {
            const bool periodic = um::umbrella_periodicity(umbrella, i);
            const std::int32_t e = um::umbrella_extent(umbrella, i);
            const double origin = um::umbrella_origin(umbrella, i);
            // A periodic grid stops one spacing short of its top, so e steps lead there; otherwise
            // the last node is the top and e - 1 steps do.
            const double top = origin + (periodic ? e : e - 1) * um::umbrella_spacing(umbrella, i);
            line("CV #" + i0(i) + (periodic ? " periodic, " : " not periodic, ") + i0(e) +
                 " points, min/max = " + f0(origin, 6) + "/" + f0(top, 6));
        }
    }
    if (imode == mode_flooding) {
        line("");
        line("flooding timescale = " + f0(timescale, 3) + " ps");
        if (snapshots_freq > 0) {
            line("snapshots_basename = " + snapshots_basename.str());
            line("snapshots_freq = " + i0(snapshots_freq) + " (" + f0(snapshots_freq * dt, 4) +
                 " ps)");
        }
        // on_force numbers the snapshots with this counter and decides by it when to write one.
        nhills = 0;
        if (pseudo > 0) {
            line("");
            line("well-tempered ABMD:");
            // pseudo holds the inverse of the temperature, which is inverted back for printing.
            line("pseudo-temperature = " + f0(1 / pseudo, 6));
            line("wt_umbrella_file = " + wt_umbrella_file.str());
        }
        if (drivenw > 0) {
            line("");
            line("driven ABMD:");
            line(drivenu > 0 ? "CONSTANT weighting scheme (use delta work)"
                             : "PULLING weighting scheme (use work only)");
            line("driven (delta)work cutoff = " + f0(driven_cutoff, 6));
        }
    }
    line("");
    std::string rule = "()";
    for (int k = 1; k < 24; ++k)
        rule += " ()";
    line(rule);
    units::write_line(log_unit, "");
}

// Every variable's value at x, quaternion components divided by their quaternion's norm.
void evaluate(std::span<const double> x) {
    for (std::int32_t i = 0; i < ncolvars; ++i)
        instantaneous[at(i)] = nfe_colvar::colvar_value(colvars[at(i)], x);
    nfe_method_setup::normalise_quaternions(colvars,
                                            std::span<double>(instantaneous.data(), at(ncolvars)));
}

// Serves both the normal exit and a set-up that stopped part way, hence the test of ready before
// each umbrella is finished. Setting imode to 0 turns the other hooks off, and ncolvars must be 0
// for the next on_kestro_init.
void release_all() {
    for (t::Colvar_t& c : colvars)
        nfe_colvar::colvar_cleanup(c);
    colvars.clear();
    for (um::Umbrella_t* u : {&umbrella, &wt_umbrella})
        if (u->ready)
            um::umbrella_fini(*u);
    ncolvars = 0;
    imode = 0;
}

// The group's values, read into a copy so that the files can be looked at before the set-up.
struct Values {
    Fixed_text<256> mode, monitor_file;
    std::int32_t monitor_freq;
    double timescale;
    Fixed_text<256> umbrella_file, snapshots_basename;
    std::int32_t snapshots_freq, selection_freq;
    double selection_constant, selection_epsilon, wt_temperature;
    Fixed_text<256> wt_umbrella_file, cv_file, driven_weight;
    double driven_cutoff;
};

Values current() {
    return {mode,
            monitor_file,
            monitor_freq,
            timescale,
            umbrella_file,
            snapshots_basename,
            snapshots_freq,
            selection_freq,
            selection_constant,
            selection_epsilon,
            wt_temperature,
            wt_umbrella_file,
            cv_file,
            driven_weight,
            driven_cutoff};
}

void take(const Values& v) {
    mode = v.mode;
    monitor_file = v.monitor_file;
    monitor_freq = v.monitor_freq;
    timescale = v.timescale;
    umbrella_file = v.umbrella_file;
    snapshots_basename = v.snapshots_basename;
    snapshots_freq = v.snapshots_freq;
    selection_freq = v.selection_freq;
    selection_constant = v.selection_constant;
    selection_epsilon = v.selection_epsilon;
    wt_temperature = v.wt_temperature;
    wt_umbrella_file = v.wt_umbrella_file;
    cv_file = v.cv_file;
    driven_weight = v.driven_weight;
    driven_cutoff = v.driven_cutoff;
}

// The group writes its results into v, which must outlive it. Options absent from the input keep
// the values v already had.
option_group::Group group_of(Values& v) {
    option_group::Group g("abmd");
    g.add("mode", v.mode)
        .add("monitor_file", v.monitor_file)
        .add("monitor_freq", v.monitor_freq)
        .add("timescale", v.timescale)
        .add("umbrella_file", v.umbrella_file)
        .add("snapshots_basename", v.snapshots_basename)
        .add("snapshots_freq", v.snapshots_freq)
        .add("selection_freq", v.selection_freq)
        .add("selection_constant", v.selection_constant)
        .add("selection_epsilon", v.selection_epsilon)
        .add("wt_temperature", v.wt_temperature)
        .add("wt_umbrella_file", v.wt_umbrella_file)
        .add("cv_file", v.cv_file)
        .add("driven_weight", v.driven_weight)
        .add("driven_cutoff", v.driven_cutoff);
    return g;
}

} // namespace

void on_kestro_init(int unit, std::span<const double> amass) {
    // The file names go back to their defaults at each initialisation, while the other options
    // start from what the module variables hold. named_files repeats three of these defaults and
    // has to change with them.
    monitor_file = Fixed_text<256>("nfe-abmd-monitor");
    umbrella_file = Fixed_text<256>("nfe-abmd-umbrella");
    snapshots_basename = Fixed_text<256>("nfe-abmd-umbrella-snapshot");
    wt_umbrella_file = Fixed_text<256>("nfe-abmd-wt-umbrella");
    mdstep = 0;
    NFE_ASSERT(ncolvars == 0);

    int found = 0;
    units::rewind(unit);
    nmlsrc("abmd", unit, found, nmlsrc_whole_file);
    // Without an &abmd group the method stays off, and that is no error.
    if (found == 0) {
        imode = 0;
        return;
    }
    // A stop part way (a host that catches it may run again) leaves the method off.
    static um::Umbrella_t loaded;
    // Runs its function if the set-up is left before finish() is called, so each successful way
    // out from here on has to call it.
    nfe_method_setup::Setup_guard off_on_stop([] {
        release_all();
        if (loaded.ready)
            um::umbrella_fini(loaded);
        nfe_utils::close_unit(cv_unit);
        nfe_utils::close_unit(monitor_unit);
    });

    units::rewind(unit);
    nmlsrc("abmd", unit, found, nmlsrc_whole_file);
    Values v = current();
    const option_group::Result r = option_group::read(unit, group_of(v));
    take(v);
    if (!r.ok())
        nfe_utils::fatal("Cannot read &abmd namelist: " + r.what("abmd"));

    const std::string_view m = mode.trimmed();
    if (m == "NONE") {
        imode = 0;
        off_on_stop.finish();
        return;
    }
    if (m == "ANALYSIS")
        imode = mode_analysis;
    else if (m == "UMBRELLA")
        imode = mode_umbrella;
    else if (m == "FLOODING")
        imode = mode_flooding;
    else
        nfe_utils::fatal("unknown mode '" + mode.str() + "'");

    bool have_loaded = false;
    if (imode != mode_analysis) {
        // Flooding may start without a stored bias and then begins on a new grid; the umbrella
        // mode has nothing to apply without one.
        if (std::filesystem::exists(std::string(umbrella_file.trimmed()))) {
            um::umbrella_load(loaded, umbrella_file.trimmed());
            have_loaded = true;
        } else if (imode == mode_umbrella) {
            nfe_utils::fatal("'" + umbrella_file.str() +
                             "' does not exist (required for UMBRELLA mode)");
        }
    }
    if (imode == mode_flooding) {
        if (!std::isfinite(timescale) || timescale <= 0)
            nfe_utils::fatal("timescale (" + f0(timescale, 6) + ") must be a positive number");
        require_finite(wt_temperature, "wt_temperature");
        require_finite(driven_cutoff, "driven_cutoff");
    }

    NFE_ASSERT(ncolvars == 0);
    vxopen(cv_unit, cv_file.trimmed(), "O", "F", "R");
    const std::int32_t groups = nfe_method_setup::count_colvar_groups(cv_unit);
    // Checked before any dimension is filled, since the grid and value arrays hold dims entries.
    if (groups > static_cast<std::int32_t>(dims))
        nfe_utils::fatal("too many variables in the CV file");
    if (have_loaded && um::umbrella_nextents(loaded) != groups)
        nfe_utils::fatal("number of variables in the CV file does not match with the number of "
                         "extents found in the umbrella_file");
    ncolvars = groups;
    colvars.assign(at(ncolvars), t::Colvar_t{});

    Grid grid;
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        t::Colvar_t& c = colvars[at(i)];
        nfe_colvar::colvar_nlread(cv_unit, c, i + 1);
        if (imode == mode_flooding)
            grid_dimension(c, i, have_loaded ? &loaded : nullptr, grid);
        nfe_method_setup::take_group_extras(c, i + 1);
    }
    units::close(cv_unit);
    nfe_method_setup::check_quaternions(colvars);

    // The result is at least 1, so the modulo in on_force never divides by zero. With 1000 steps,
    // 0 becomes 1 and 5000 becomes 1000.
    monitor_freq = std::max(1, std::min(monitor_freq, proxy::kestro_nstlim()));

    // The inverse is kept so that 0 can mean no tempering: wt_temperature 10000 gives 0.0001, and
    // 0 or a negative value gives 0.
    pseudo = wt_temperature > 0 ? 1 / wt_temperature : 0;

    const std::string_view w = driven_weight.trimmed();
    // on_force multiplies the work by drivenw and the free-energy term by drivenu, so the flags 1,
    // 1 weigh by the difference and 1, 0 by the work alone.
    if (w == "NONE") {
        drivenw = drivenu = 0;
    } else if (w == "CONSTANT") {
        drivenw = drivenu = 1;
    } else if (w == "PULLING") {
        drivenw = 1;
        drivenu = 0;
    } else {
        nfe_utils::fatal("unknown driven weight scheme '" + driven_weight.str() + "'");
    }
    // The driven weight divides by k T0.
    if (imode == mode_flooding && drivenw != 0 &&
        !(std::isfinite(proxy::kestro_temp0()) && proxy::kestro_temp0() > 0))
        nfe_utils::fatal("driven flooding needs a positive temp0");

    NFE_ASSERT(ncolvars >= 1 && ncolvars <= static_cast<std::int32_t>(dims));
    if (proxy::multikestro_numwatkeep() > 0)
        nfe_utils::fatal("numwatkeep.gt.0 is not supported");
    if (proxy::kestro_imin() != 0)
        nfe_utils::fatal("imin.ne.0 is not supported");

    for (std::int32_t i = 0; i < ncolvars; ++i)
        nfe_colvar::colvar_bootstrap(colvars[at(i)], i + 1, amass);

    const char* label = "";
    if (imode == mode_umbrella) {
        // The swap hands the stored bias over without copying it. The modified case below
        // transfers it instead and then has to finish loaded itself.
        um::umbrella_swap(umbrella, loaded);
        label = "(unchanged) :";
    } else if (imode == mode_flooding && have_loaded) {
        if (same_grid(grid, loaded)) {
            um::umbrella_swap(umbrella, loaded);
            label = "(unchanged) :";
        } else {
            // The input asks for another grid than the file has, so the stored bias is carried
            // over to the new one and the accumulated hills are not lost.
            init_on(umbrella, grid);
            um::umbrella_transfer(umbrella, loaded);
            um::umbrella_fini(loaded);
            label = "(modified) :";
        }
    } else if (imode == mode_flooding) {
        init_on(umbrella, grid);
        label = "(new) :";
    }
    // On the adopted grid, so that the bias's coefficients copy onto it as they are.
    if (imode == mode_flooding && pseudo > 0)
        init_on(wt_umbrella, grid_of(umbrella));

    // An existing monitor file is replaced, so its earlier content does not survive a restart
    // under the same name.
    if (!units::open(monitor_unit, monitor_file.trimmed(), units::Status::replace,
                     units::Form::formatted, units::Position::rewind))
        nfe_utils::fatal("failed to open '" + monitor_file.str() + "' for writing");
    write_monitor_header();
    proxy::flush_unit(monitor_unit);
    write_report(have_loaded, label);
    proxy::flush_unit(log_unit);
    // Called last, so that a failure to open the monitor file still releases everything.
    off_on_stop.finish();
}

// Applies the bias for the current coordinates and advances the method by one step. The bias acts
// first and the hill is added last, so a hill is felt from the next evaluation on. e_abmd is not
// assigned when the method is off or only analysing, so the caller has to give it a starting
// value.
void on_force(std::span<const double> x, std::span<double> f, double wdriven, double udriven,
              double& e_abmd) {
    if (imode == 0)
        return;
    NFE_ASSERT(ncolvars >= 1);
    if (imode == mode_analysis) {
        if (!proxy::nfe_real_mdstep)
            return;
        // The analysis evaluates the variables only on the steps it prints, but each real step has
        // to be counted. With monitor_freq 50 it prints at steps 0, 50 and 100.
        if (mdstep % monitor_freq != 0) {
            ++mdstep;
            return;
        }
        evaluate(x);
        write_monitor_line(0);
        ++mdstep;
        return;
    }

    evaluate(x);
    // Stops before the value is used to look up the grid, where a NaN has no place.
    for (std::int32_t i = 0; i < ncolvars; ++i)
        if (!std::isfinite(instantaneous[at(i)]))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : the value is not a finite number");
    const std::span<const double> s(instantaneous.data(), at(ncolvars));
    std::array<double, dims> dv{};
    double v = 0;
    um::umbrella_eval_vdv(umbrella, s, v, dv);
    e_abmd = um::umbrella_eval_v(umbrella, s);
    // The force is minus the gradient of the bias, so each variable's derivative goes in with its
    // sign turned.
    for (std::int32_t i = 0; i < ncolvars; ++i)
        nfe_colvar::colvar_force(colvars[at(i)], x, -dv[at(i)], f);

    // Any other evaluation gets the bias and its forces but leaves the monitor, the counters and
    // the stored potential alone; otherwise one step could add several hills.
    if (!proxy::nfe_real_mdstep)
        return;
    if (mdstep % monitor_freq == 0)
        write_monitor_line(v);
    if (imode == mode_umbrella) {
        ++mdstep;
        return;
    }

    // The test comes before the hill, so the first snapshot, number 0, shows the bias the run
    // started with.
    if (snapshots_freq > 0 && nhills % snapshots_freq == 0) {
        const std::string digits = std::to_string(nhills);
        const std::string name = std::string(snapshots_basename.trimmed()) + "." +
                                 std::string(10 - std::min<std::size_t>(10, digits.size()), '0') +
                                 digits + ".nc";
        um::umbrella_save(umbrella, name);
        units::write(log_unit, "(/a,a,f16.4,a,/a,a,a,a)",
                     {nfe_utils::info_prefix,
                      "biasing potential snapshot at t = ", proxy::kestro_mdtime(), " ps",
                      nfe_utils::info_prefix, "saved as '", name, "'"});
    }
    // The base height is the fraction of the flooding timescale covered by one step: 0.001 ps over
    // 100 ps gives 0.00001.
    double a = proxy::kestro_timestep() / timescale;
    if (pseudo > 0)
        a *= std::exp(-v * pseudo / kB);
    if (drivenw != 0) {
        const double delta = drivenw * wdriven - drivenu * udriven;
        // The cutoff is a lower bound on the work and so caps the weight. With a cutoff of 0, a
        // work of -5 counts as 0 and the factor is 1 instead of growing exponentially.
        a *= std::exp(-std::max(delta, driven_cutoff) / (kB * proxy::kestro_temp0()));
    }
    um::umbrella_hill(umbrella, s, a);
    ++nhills;
    ++mdstep;
}

void on_mdwrit() {
    if (imode != mode_flooding)
        return;
    NFE_ASSERT(proxy::is_master());
    // Overwrites the file that on_kestro_init looks for, so a later flooding run with the same
    // name goes on from this bias.
    um::umbrella_save(umbrella, umbrella_file.trimmed());
    if (pseudo > 1e-6) {
        // The correction is made on a copy, because umbrella itself must go on collecting hills
        // unscaled. The copy relies on wt_umbrella having the same grid, as the set-up arranged.
        um::umbrella_copy(wt_umbrella, umbrella);
        um::umbrella_wt_mod(wt_umbrella, proxy::kestro_temp0(), 1 / pseudo);
        um::umbrella_save(wt_umbrella, wt_umbrella_file.trimmed());
    }
}

void on_kestro_exit() {
    // Closes the monitor only. The variables and grids stay until on_multikestro_exit.
    nfe_utils::close_unit(monitor_unit);
}

void on_multikestro_exit() {
    if (imode == 0) {
        imode = 0;
        return;
    }
    NFE_ASSERT(ncolvars >= 1);
    release_all();
}

// Lists the files the &abmd group would use, without starting the method. It works on a copy of
// the options and so leaves the module variables as they were. A group that cannot be read adds
// nothing to either list; on_kestro_init is the one that stops with a message.
void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written) {
    Values v = current();
    v.monitor_file = Fixed_text<256>("nfe-abmd-monitor");
    v.umbrella_file = Fixed_text<256>("nfe-abmd-umbrella");
    v.wt_umbrella_file = Fixed_text<256>("nfe-abmd-wt-umbrella");
    units::rewind(unit);
    const bool ok = option_group::read(unit, group_of(v)).ok();
    // Leaves the unit at its start again for whoever reads it next, whether or not the group was
    // read.
    units::rewind(unit);
    if (!ok || v.mode.trimmed() == "NONE")
        return;
    read.push_back({std::string(v.cv_file.trimmed()), "CV file (cv_file of &abmd)"});
    written.push_back(
        {std::string(v.monitor_file.trimmed()), "monitor file (monitor_file of &abmd)"});
    // Flooding reads its umbrella where it exists and writes it back, the umbrella mode reads it,
    // the analysis never opens it.
    const bool flooding = v.mode.trimmed() == "FLOODING";
    if (v.mode.trimmed() != "ANALYSIS")
        (flooding ? written : read)
            .push_back(
                {std::string(v.umbrella_file.trimmed()), "umbrella file (umbrella_file of &abmd)"});
    if (flooding && v.wt_temperature > 0)
        written.push_back({std::string(v.wt_umbrella_file.trimmed()),
                           "umbrella file (wt_umbrella_file of &abmd)"});
}

} // namespace kestro::nfe_abmd_hooks
