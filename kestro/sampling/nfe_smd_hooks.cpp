/*
 * Pulls collective variables along given paths with harmonic springs and adds up the work done by
 * moving them. on_kestro_init reads the settings and the CV file, on_force applies the springs at
 * each force evaluation, and on_kestro_exit writes the total and releases the variables. They
 * share the header's namespace variables, where `ncolvars` at 0 means off, so set-up comes before
 * the force calls and exit after them. In on_force the step counter gives a fraction of the run,
 * which mode_eval turns into a handle position and a spring constant for each variable.
 */
#include "kestro/sampling/nfe_smd_hooks.h"

#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_method_setup.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_smd_hooks {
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

std::string mode_name(Mode m) {
    switch (m) {
    case Mode::lines:
        return "LINES";
    case Mode::spline:
        return "SPLINE";
    }
    return "UNKNOWN";
}

// The mode named by a group's text (made capitals in place); false for any other text.
bool mode_of(Fixed_text<256>& text, Mode& m) {
    kestro_lib::upper(text);
    if (padded_equal(text.view(), "LINES"))
        m = Mode::lines;
    else if (padded_equal(text.view(), "SPLINE"))
        m = Mode::spline;
    else
        return false;
    return true;
}

// The first n entries of a group list for variable cvno, refused when there are fewer than
// `least`, more than the list holds, or a value is not finite.
std::vector<double> take_list(const std::vector<double>& list, std::int32_t n, std::int32_t least,
                              const char* name, const char* count_name, std::int32_t cvno) {
    // The list was filled with NaN before the read (the reader refuses a NaN value), so the
    // entries given are the ones that are numbers; a count other than theirs would read past
    // them or leave some unused.
    std::int32_t given = 0;
    // `given` ends as the place of the last number, not as a count: with entries 1 and 3 set and 2
    // left out it is 3, and the gap is caught by the NaN test below.
    for (std::size_t j = 0; j < list.size(); ++j)
        if (!std::isnan(list[j]))
            given = static_cast<std::int32_t>(j) + 1;
    if (n >= least && n <= t::list_capacity && n != given)
        nfe_utils::fatal("CV #" + i0(cvno) + " : " + count_name + " = " + i0(n) + " but " + name +
                         " gives " + i0(given) + (given == 1 ? " value" : " values"));
    if (n < least)
        nfe_utils::fatal("'" + std::string(name) + "' for CV #" + i0(cvno) +
                         " contains less than " + i0(least) + (least == 1 ? " value" : " values"));
    if (n > t::list_capacity)
        nfe_utils::fatal("CV #" + i0(cvno) + " : " + count_name + " (" + i0(n) + ") exceeds the " +
                         i0(t::list_capacity) + " entries of the " + name + " list");
    std::vector<double> v(list.begin(), list.begin() + n);
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (std::isnan(v[j]))
            nfe_utils::fatal("CV #" + i0(cvno) + " : " + name + "(" +
                             i0(static_cast<std::int32_t>(j) + 1) + ") is not given");
        // Infinity is not NaN, so it counts in `given` and passes the test above.
        if (!std::isfinite(v[j]))
            nfe_utils::fatal("CV #" + i0(cvno) + " : " + name + "(" +
                             i0(static_cast<std::int32_t>(j) + 1) + ") is not a finite number");
    }
    return v;
}

// The values with 4 decimals, five to a line.
void write_values(const std::string& label, const std::vector<double>& v) {
    std::string line = pfx(label);
    for (std::size_t j = 0; j < v.size(); ++j) {
        line += f0(v[j], 4);
        // A break follows values 4, 9, 14 and so on, so the first line, which carries the label,
        // holds four values and later ones up to five. The last value is tested first, so a list
        // that ends at a break leaves no empty line.
        if (j + 1 == v.size()) {
            line += ")";
        } else if ((j + 2) % 5 == 0) {
            units::write_line(log_unit, line + ",");
            line = pfx("     ");
        } else {
            line += ", ";
        }
    }
    units::write_line(log_unit, line);
}

void write_report() {
    nfe_method_setup::write_report_head(
        " *  *  *  *  *  *  *  *  S T E E R E D  M.D.  *  *  *  *  *  *  *  *  *",
        output_file.trimmed(), output_freq);
    units::write_line(log_unit, pfx());
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        const Steered_colvar_t& s = cv[at(i)];
        units::write_line(log_unit, pfx("CV #") + i0(i + 1));
        units::write_line(log_unit, pfx());
        write_values(" <> path = (", s.path);
        units::write_line(log_unit, pfx(" <> path_mode = ") + mode_name(s.path_mode));
        write_values(" <> harm = (", s.harm);
        units::write_line(log_unit, pfx(" <> harm_mode = ") + mode_name(s.harm_mode));
        nfe_method_setup::write_extras(s.colvar);
        units::write_line(log_unit, pfx());
        nfe_colvar::colvar_print(s.colvar, log_unit);
        units::write_line(log_unit, pfx());
    }
    std::string stars = " *";
    for (int k = 1; k < 24; ++k)
        stars += "  *";
    units::write_line(log_unit, pfx(stars));
    units::write_line(log_unit, "");
}

void write_work_line() {
    // The columns are the time, then all values, all handles, all spring constants, and the work,
    // in the order of the heading written by on_kestro_init. The format repeats each middle block
    // ncolvars times, so it must change together with these loops; two variables give 3 * 2 + 2 =
    // 8 numbers.
    std::vector<ffmt::Arg> args;
    args.reserve(3 * at(ncolvars) + 2);
    args.emplace_back(proxy::kestro_mdtime());
    for (const Steered_colvar_t& s : cv)
        args.emplace_back(s.cv_value);
    for (const Steered_colvar_t& s : cv)
        args.emplace_back(s.handle_position);
    for (const Steered_colvar_t& s : cv)
        args.emplace_back(s.spring_constant);
    args.emplace_back(work);
    const std::string n = i0(ncolvars);
    units::write(output_unit,
                 "(f12.4,1x," + n + "(f16.8,1x)," + n + "(f16.8,1x)," + n + "(f16.8,1x),f16.8)",
                 args);
    proxy::flush_unit(output_unit);
}

// The group's keys over the given values.
option_group::Group keys(Fixed_text<256>& output, std::int32_t& freq, Fixed_text<256>& cvs) {
    // The group writes into the variables passed here: on_kestro_init passes the module's own
    // settings, named_files passes copies, and both then accept the same keys.
    option_group::Group g("smd");
    g.add("output_file", output).add("output_freq", freq).add("cv_file", cvs);
    return g;
}

} // namespace

double mode_eval(Mode mode, std::span<const double> v, double t) {
    // v must not be empty. A single value holds for the whole run, whatever the mode.
    const std::size_t n = v.size();
    if (n == 1 || t <= 0)
        return v[0];
    if (t >= 1)
        return v[n - 1];
    // The n values bound n - 1 equal intervals: with 5 values and t = 0.3, c is 1.2, so g is 1 and
    // s is 0.2, and LINES gives 0.8 * v[1] + 0.2 * v[2]. As t is below 1 here, g is at most n - 2
    // and v[g + 1] exists.
    const double c = static_cast<double>(n - 1) * t;
    const double whole = std::floor(c);
    const std::size_t g = static_cast<std::size_t>(whole); // interval v[g] .. v[g + 1]
    const double s = c - whole;
    if (mode == Mode::lines)
        return (1 - s) * v[g] + s * v[g + 1];
    // The end tangents are zero, so a spline path starts and stops with no slope. With two values
    // both are zero: a path from 0 to 10 is at 1.5625 when t is 0.25, where LINES would give 2.5.
    const auto tangent = [&](std::size_t k) {
        return k == 0 || k == n - 1 ? 0.0 : 0.5 * (v[k + 1] - v[k - 1]);
    };
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * v[g] + (s3 - 2 * s2 + s) * tangent(g) +
           (3 * s2 - 2 * s3) * v[g + 1] + (s3 - s2) * tangent(g + 1);
}

// Goes through the CV file twice: the first pass reads the definition of each variable, the second
// its path and spring constants.
void on_kestro_init(int unit, std::span<const double> amass, std::span<const double> x) {
    NFE_ASSERT(ncolvars == 0);
    int found = 0;
    // Undoes a set-up that stops part way; finish() on both normal ways out keeps what was built.
    nfe_method_setup::Setup_guard off_on_stop([] {
        for (Steered_colvar_t& s : cv)
            nfe_colvar::colvar_cleanup(s.colvar);
        cv.clear();
        fcv_curr.clear();
        ncolvars = 0;
        nfe_utils::close_unit(cv_unit);
        nfe_utils::close_unit(output_unit);
    });
    units::rewind(unit);
    nmlsrc("smd", unit, found, nmlsrc_whole_file);
    if (found != 0) {
        if (proxy::kestro_imin() != 0)
            nfe_utils::fatal("imin.ne.0 is not supported");
        // The pull follows the fraction of the run, which a run of no steps does not have.
        if (proxy::kestro_nstlim() < 1)
            nfe_utils::fatal("nstlim (" + i0(proxy::kestro_nstlim()) +
                             ") must be positive for steered MD");
        units::rewind(unit);
        nmlsrc("smd", unit, found, nmlsrc_whole_file);
        if (const option_group::Result r =
                option_group::read(unit, keys(output_file, output_freq, cv_file));
            !r.ok())
            nfe_utils::fatal("Cannot read smd namelist: " + r.what("smd"));

        vxopen(cv_unit, cv_file.trimmed(), "O", "F", "R");
        ncolvars = nfe_method_setup::count_colvar_groups(cv_unit);
        cv.assign(at(ncolvars), Steered_colvar_t{});
        fcv_curr.assign(at(ncolvars), 0.0);
        for (std::int32_t i = 0; i < ncolvars; ++i) {
            t::Colvar_t& c = cv[at(i)].colvar;
            nfe_colvar::colvar_nlread(cv_unit, c, i + 1);
            nfe_method_setup::take_group_extras(c, i + 1);
        }
        // on_force takes a remainder by this number, so it must be at least 1: 0 becomes 1, and 50
        // in a run of 20 steps becomes 20.
        output_freq = std::max(1, std::min(output_freq, proxy::kestro_nstlim()));
    }
    if (ncolvars == 0) {
        off_on_stop.finish();
        return;
    }
    {
        std::vector<t::Colvar_t> plain;
        plain.reserve(cv.size());
        for (const Steered_colvar_t& s : cv)
            plain.push_back(s.colvar);
        nfe_method_setup::check_quaternions(plain);
    }

    for (std::int32_t i = 0; i < ncolvars; ++i) {
        Steered_colvar_t& s = cv[at(i)];
        nfe_colvar::colvar_bootstrap(s.colvar, i + 1, amass);
        s.cv_value = nfe_colvar::colvar_value(s.colvar, x);
        s.handle_position = 0;
        s.spring_constant = 0;
        fcv_curr[at(i)] = 0;
    }
    mdstep = 0;
    work = 0;

    // The groups come again in the same order, so group i + 1 still belongs to cv[i].
    units::rewind(cv_unit);
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        Steered_colvar_t& s = cv[at(i)];
        // These lists, counts and modes are shared by all groups. Resetting them keeps a group
        // that leaves out a key from taking the value of the group before; a missing count stays 0
        // and is refused by take_list.
        std::fill(t::path.begin(), t::path.end(), std::numeric_limits<double>::quiet_NaN());
        std::fill(t::harm.begin(), t::harm.end(), std::numeric_limits<double>::quiet_NaN());
        t::npath = 0;
        t::nharm = 0;
        t::path_mode = Fixed_text<256>("SPLINE");
        t::harm_mode = Fixed_text<256>("SPLINE");
        nmlsrc("colvar", cv_unit, found, nmlsrc_whole_file);
        const option_group::Result r =
            found == 0 ? option_group::Result{}
                       : option_group::read(cv_unit, nfe_colvar::colvar_option_group());
        if (!r.ok())
            nfe_utils::fatal("Cannot read colvar namelist: " + r.what("colvar"));
        s.path = take_list(t::path, t::npath, 2, "path", "npath", i + 1);
        s.harm = take_list(t::harm, t::nharm, 1, "harm", "nharm", i + 1);
        // A handle where the variable cannot go pulls the system without end (a periodic
        // variable's handle may pass its bounds).
        for (std::size_t j = 0; j < s.path.size() && !nfe_colvar::colvar_is_periodic(s.colvar);
             ++j) {
            const std::string which = "CV #" + i0(i + 1) + " : path(" +
                                      i0(static_cast<std::int32_t>(j) + 1) +
                                      ") = " + f0(s.path[j], 4);
            if (nfe_colvar::colvar_has_min(s.colvar) &&
                s.path[j] < nfe_colvar::colvar_min(s.colvar))
                nfe_utils::fatal(which + " is below " + f0(nfe_colvar::colvar_min(s.colvar), 4) +
                                 ", the least value of the variable");
            if (nfe_colvar::colvar_has_max(s.colvar) &&
                s.path[j] > nfe_colvar::colvar_max(s.colvar))
                nfe_utils::fatal(which + " is above " + f0(nfe_colvar::colvar_max(s.colvar), 4) +
                                 ", the largest value of the variable");
        }
        // A negative constant would push the variable away from its handle. Zero is allowed and
        // leaves the variable free.
        for (std::size_t j = 0; j < s.harm.size(); ++j)
            if (s.harm[j] < 0)
                nfe_utils::fatal("CV #" + i0(i + 1) + " : harm(" +
                                 i0(static_cast<std::int32_t>(j) + 1) + ") is negative");
        if (!mode_of(t::harm_mode, s.harm_mode))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : unknown harm_mode = '" + t::harm_mode.str() +
                             "'");
        if (!mode_of(t::path_mode, s.path_mode))
            nfe_utils::fatal("CV #" + i0(i + 1) + " : unknown path_mode = '" + t::path_mode.str() +
                             "'");
    }
    units::close(cv_unit);

    // Opening replaces an existing file, so it waits until the checks on the input have passed.
    if (!units::open(output_unit, output_file.trimmed(), units::Status::replace,
                     units::Form::formatted, units::Position::rewind))
        nfe_utils::fatal("failed to open '" + output_file.str() + "' for writing");
    units::write_line(output_unit, "#");
    units::write_line(output_unit, "# MD time (ps), CV, handle_position, spring_constant, work");
    units::write_line(output_unit, "#");
    proxy::flush_unit(output_unit);
    write_report();
    off_on_stop.finish();
}

void on_force(std::span<const double> x, std::span<double> f, double& wdriven, double& udriven,
              double& e) {
    if (ncolvars == 0)
        return;
    NFE_ASSERT(proxy::multikestro_rem() == 0);
    // The division is made in double because integers would give 0 until the last step. nstlim was
    // checked to be positive at set-up. Step 250 of 1000 gives 0.25.
    const double frac = static_cast<double>(mdstep) / static_cast<double>(proxy::kestro_nstlim());
    // All values are needed before the main loop, since the norm of a quaternion takes all its
    // components.
    for (Steered_colvar_t& s : cv)
        s.cv_value = nfe_colvar::colvar_value(s.colvar, x);
    udriven = 0;

    // Handles and values of quaternion components are taken as parts of unit quaternions.
    nfe_method_setup::Quaternion_norms handles, values;
    for (const Steered_colvar_t& s : cv)
        if (nfe_colvar::colvar_is_quaternion(s.colvar)) {
            handles.add(s.colvar, mode_eval(s.path_mode, s.path, frac));
            values.add(s.colvar, s.cv_value);
        }

    double dwork = 0;
    for (std::int32_t i = 0; i < ncolvars; ++i) {
        Steered_colvar_t& s = cv[at(i)];
        const double k = mode_eval(s.harm_mode, s.harm, frac);
        const double dk = k - s.spring_constant;
        // Only a real step moves the kept spring constant and handle; any other call evaluates the
        // restraint with those of the last step.
        if (proxy::nfe_real_mdstep)
            s.spring_constant = k;
        double h = mode_eval(s.path_mode, s.path, frac);
        if (nfe_colvar::colvar_is_quaternion(s.colvar)) {
            // The handle is normalised before it is compared or kept, so a call that is not a
            // step leaves the kept handle as the last step set it.
            h /= handles.norm_of(s.colvar);
            s.cv_value /= values.norm_of(s.colvar);
        }
        const double dh = h - s.handle_position;
        if (proxy::nfe_real_mdstep)
            s.handle_position = h;
        const double f_old = fcv_curr[at(i)];
        // The difference runs from the value to the handle, so a positive spring constant pulls
        // the variable towards the handle. udriven below uses plain subtraction instead.
        const double d = nfe_colvar::colvar_difference(s.colvar, s.handle_position, s.cv_value);
        fcv_curr[at(i)] = s.spring_constant * d;
        e += 0.5 * s.spring_constant * d * d;
        // The moving handle adds its shift times the mean of the old and new force, the changing
        // spring constant half the squared distance times its change. A shift of 0.1 while the
        // force goes from 2 to 4 gives 0.3, and a rise of 10 at distance 0.2 gives 0.2.
        dwork += dh * (f_old + fcv_curr[at(i)]) / 2 + 0.5 * d * d * dk;
        const double plain_d = s.handle_position - s.cv_value;
        udriven += 0.5 * s.spring_constant * plain_d * plain_d;
    }
    wdriven = work + dwork;
    for (std::int32_t i = 0; i < ncolvars; ++i)
        nfe_colvar::colvar_force(cv[at(i)].colvar, x, fcv_curr[at(i)], f);

    if (proxy::nfe_real_mdstep) {
        // Step 0 adds nothing to the total, because its increments start from the zeros of set-up
        // rather than from an earlier handle and spring constant.
        if (mdstep > 0)
            work += dwork;
        // Written after the total is updated and before the count moves on, so a row holds the
        // work up to and including its step. With a frequency of 50 the rows are steps 0, 50, 100.
        if (mdstep % output_freq == 0)
            write_work_line();
        ++mdstep;
    }
}

void on_kestro_exit() {
    if (ncolvars > 0) {
        for (Steered_colvar_t& s : cv)
            nfe_colvar::colvar_cleanup(s.colvar);
        cv.clear();
        fcv_curr.clear();
        // A set-up that stopped before the work file was opened has no file to close.
        if (units::is_open(output_unit))
            units::write(output_unit, "(a/,a,f16.10/,a)",
                         {"#", "# <> total work done: ", work, "#"});
        nfe_utils::close_unit(output_unit);
    }
    ncolvars = 0;
}

void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written) {
    // Local copies take the group's values, so looking up the file names leaves the module's
    // settings as they are.
    Fixed_text<256> output("nfe-smd.txt"), cvs = cv_file;
    std::int32_t freq = output_freq;
    nfe_method_setup::named_files(unit, keys(output, freq, cvs), cvs, output, read, written);
}

} // namespace kestro::nfe_smd_hooks
