/*
 * Carries one step of an external QM program from option checks through input records, the run and
 * the parsing of its output to unit conversion and logging. Options are read and range-checked
 * first, so that the record writers rarely meet a value too wide for its column; those writers
 * still refuse any record holding an asterisk. The writers share one unit, file_unit, so only one
 * such file can be open at a time. Number readers report failure by returning false and leave the
 * decision to the caller, while bad options and unwritable files end in kestro_bomb. The only
 * state kept between calls is the pair of first-call flags for the history files, which reset()
 * restores.
 */
#include "kestro/external_qm/qm2_extern_util_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "kestro/core/input_checks.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/qmmm/element_symbols.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_util_module {

namespace {

constexpr int out = units::run_log;
constexpr std::string_view module = "qm2_extern_util_module";

// One flag for each kind of history, so that the charges file and the dipole file restart
// independently of each other. Each turns false at the first append and true again only in
// reset().
bool charges_first_call = true;
bool dipole_first_call = true;

// A record whose value does not fit its field would hold asterisks: refuse it instead.
void write_checked(std::string_view routine, std::string_view filename, const std::string& record) {
    // Numeric output that overflows its width is filled with asterisks, so one search covers all
    // fields of the record. The unit is closed before the stop so that the file is not left open.
    // The caller must already have opened file_unit.
    if (record.find('*') != std::string::npos) {
        units::close(file_unit);
        kestro_bomb(routine,
                    "A value does not fit its field in file " + std::string(filename) + ":",
                    record);
    }
    units::write_line(file_unit, record);
}

// One line appended to a history file; the file restarts (emptied, headed) on the first call
// of the process.
void append_history(std::string_view routine, std::string_view filename, bool& first_call,
                    std::string_view header, const std::string& record) {
    // The old value is kept in a local because the flag is cleared below, before the header
    // decision is made.
    const bool first = first_call;
    if (first) {
        // The file is opened for appending, so leftovers of an earlier run would survive unless
        // the file is removed here first.
        process_runner::remove_file(filename);
        first_call = false;
    }
    if (!units::open(file_unit, filename, units::Status::unknown, units::Form::formatted,
                     units::Position::append))
        kestro_bomb(routine, "Error opening file " + std::string(filename) + " for appending.",
                    "Will quit now");
    if (first)
        units::write_line(file_unit, header);
    write_checked(routine, filename, record);
    units::close(file_unit);
}

// Reads into every element of `values` through `read`; false on a read error or a value that is
// not finite.
template <class Read> bool read_finite(std::span<double> values, Read read) {
    // Starting from NaN exposes elements that the read leaves untouched: they fail the isfinite
    // test at the end instead of passing as old values. The targets point straight into the
    // caller's storage, so after a failure the previous contents are lost and must not be used.
    for (double& v : values)
        v = std::numeric_limits<double>::quiet_NaN();
    std::vector<ffmt::Target> targets;
    targets.reserve(values.size());
    for (double& v : values)
        targets.emplace_back(&v);
    try {
        read(std::span<const ffmt::Target>(targets));
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

} // namespace

// Silent unless debug is positive. The flush puts the line in the log at once, so the last routine
// entered is still visible if the run dies inside it.
void debug_enter_function(std::string_view funcname, std::string_view modname, int debug) {
    if (debug <= 0)
        return;
    units::write_line(out,
                      ">>>>> Entered " + std::string(funcname) + " (" + std::string(modname) + ")");
    units::flush(out);
}

void debug_exit_function(std::string_view funcname, std::string_view modname, int debug) {
    if (debug <= 0)
        return;
    units::write_line(out,
                      "<<<<< Left " + std::string(funcname) + " (" + std::string(modname) + ")");
    units::flush(out);
}

// True for an empty string and for one made of blanks only. A tab counts as content.
bool is_empty_string(std::string_view string) {
    return string.find_first_not_of(' ') == std::string_view::npos;
}

// Writes the count, a blank line and one record per point charge. With nclatoms of zero or less
// the file is neither created nor emptied, so a file from an earlier step stays as it was.
void write_chgfile(std::string_view filename, std::int32_t nclatoms,
                   std::span<const double> clcoords, int debug) {
    debug_enter_function("write_chgfile", module, debug);
    if (nclatoms > 0) {
        constexpr std::string_view routine = "write_chgfile (qm2_extern_util_module)";
        // The count is widened before the multiplication, so that 4 * nclatoms cannot overflow 32
        // bits.
        if (clcoords.size() < 4 * static_cast<std::size_t>(nclatoms))
            kestro_bomb(routine, "The point-charge array holds fewer than 4 x nclatoms values",
                        "Will quit now");
        if (!units::open(file_unit, filename, units::Status::replace, units::Form::formatted,
                         units::Position::rewind))
            kestro_bomb(routine,
                        "Error opening point charge coordinate file " + std::string(filename) +
                            " for writing",
                        "Will quit now");
        units::write(file_unit, "(i6)", {nclatoms});
        units::write_line(file_unit, "");
        for (std::int32_t i = 0; i < nclatoms; ++i) {
            const double* c = clcoords.data() + 4 * static_cast<std::size_t>(i);
            // The array holds x, y, z, charge, but the charge goes first in the record. Of the 21
            // columns, 16 decimals and the point leave 4 for sign and integer digits: 1234.5 fits,
            // while -1234.5 would need 22 and is refused.
            write_checked(routine, filename, ffmt::format("(4f21.16)", {c[3], c[0], c[1], c[2]}));
        }
        units::close(file_unit);
    }
    debug_exit_function("write_chgfile", module, debug);
}

void write_charges(std::string_view filename, std::int32_t nstep, std::span<const double> charges,
                   int debug) {
    constexpr std::string_view routine = "write_charges(qm2_extern_util_module)";
    debug_enter_function("write_charges", module, debug);
    // The format is built to match the number of charges: three give (i7,3f10.4). Without charges
    // the repeat group is left out, because a repeat count of zero is not valid in a format, and
    // only the step number is written.
    std::string fmt = "(i7";
    if (!charges.empty())
        fmt += "," + std::to_string(charges.size()) + "f10.4";
    fmt += ")";
    std::vector<ffmt::Arg> args;
    args.reserve(charges.size() + 1);
    args.emplace_back(nstep);
    for (const double q : charges)
        args.emplace_back(q);
    append_history(routine, filename, charges_first_call,
                   "# NStep and atomic charges for QM region", ffmt::format(fmt, args));
    debug_exit_function("write_charges", module, debug);
}

void write_dipole(std::string_view filename, const std::array<double, 3>& dipxyz, double dipole,
                  int debug) {
    constexpr std::string_view routine = "write_dipole (qm2_extern_util_module)";
    debug_enter_function("write_dipole", module, debug);
    append_history(routine, filename, dipole_first_call, "| Dipole moment in Debye: {x, y, z}, |D|",
                   ffmt::format("(4f15.6)", {dipxyz[0], dipxyz[1], dipxyz[2], dipole}));
    debug_exit_function("write_dipole", module, debug);
}

// Looks the program up and reports the result in the run log. found and path may be null. With
// do_stop false a missing program only sets found to false, and path keeps its old value.
void check_installation(std::string_view program, std::string_view /*id*/, bool do_stop, int debug,
                        bool* found, std::string* path) {
    constexpr std::string_view routine = "check_installation (qm2_extern_util_module)";
    debug_enter_function("check_installation", module, debug);
    const std::string name(trim_right(program));
    if (!process_runner::is_plain_program_name(name))
        kestro_bomb(routine, "Program name " + quoted(name) + " is not a plain program name",
                    "Use letters, digits and the characters ._+-/ only.");
    const std::optional<std::string> location = process_runner::find_program(name);
    if (!location) {
        if (do_stop)
            kestro_bomb(routine, "Executable " + quoted(name) + " not found",
                        "Please check that " + quoted(name) + " is in your path");
        units::write_line(out, "| Program " + name + " not found!");
        if (found)
            *found = false;
        return;
    }
    units::write_line(out, "| Program " + name + " found!");
    if (found)
        *found = true;
    units::write_line(out, "| Executable location: " + *location);
    units::write_line(out, "");
    if (path) {
        // Gives the directory without its trailing slash: /usr/bin/prog yields /usr/bin. A
        // location without a slash yields an empty path.
        const std::size_t slash = location->rfind('/');
        *path = slash == std::string::npos ? std::string() : location->substr(0, slash);
    }
    debug_exit_function("check_installation", module, debug);
}

// Prints only at debug level 2 or higher; level 1 gives just the enter and exit lines. Values are
// printed as passed, so they must already be converted to kcal units for the headings to hold.
void print_results(std::string_view routine, double escf, std::int32_t nqmatoms,
                   std::span<const double> dxyzqm, int debug, std::int32_t nclatoms,
                   std::optional<std::span<const double>> dxyzcl) {
    debug_enter_function("print_results", module, debug);
    if (debug > 1) {
        const std::string r(routine);
        units::write_line(out,
                          "print_results - final energy in kcal and gradient(s) in kcal/(mol*Å):");
        units::write_line(out, "");
        units::write_line(out, r + " - final energy:");
        units::write(out, "(f20.8)", {escf});
        units::write_line(out, r + " - final gradient(s):");
        units::write_line(out, "QM region:");
        auto lines = [](std::span<const double> g, std::int32_t n) {
            // Stops at the last complete x, y, z triple even if n asks for more: with n = 3 and 7
            // values, i = 2 would need index 8, so two lines are printed.
            for (std::int32_t i = 0; i < n && 3 * static_cast<std::size_t>(i) + 2 < g.size(); ++i) {
                const double* v = g.data() + 3 * static_cast<std::size_t>(i);
                units::write(out, "(3(1x,f16.10))", {v[0], v[1], v[2]});
            }
        };
        lines(dxyzqm, nqmatoms);
        if (dxyzcl && nclatoms > 0) {
            units::write_line(out, "MM region:");
            lines(*dxyzcl, nclatoms);
        }
    }
    debug_exit_function("print_results", module, debug);
}

// Adds the charge and spin keys to the caller's group only to detect and refuse them; the caller
// registers its own options beforehand. A missing group is noted in the log and does not stop the
// run, whereas a read error does.
void read_program_group(std::string_view routine, option_group::Group& g,
                        std::string_view spin_key) {
    // Marks a key absent from the input. Zero could not serve, since charge = 0 is a plausible
    // entry and must be refused too.
    constexpr std::int32_t not_given = -351;
    constexpr int mdin_unit = 5;
    std::int32_t charge = not_given, spinmult = not_given;
    g.add("charge", charge).add(spin_key, spinmult);
    option_group::Result r;
    if (units::is_open(mdin_unit)) {
        // Earlier reads may have left the unit beyond the group, so the search starts again from
        // the top of the input.
        units::rewind(mdin_unit);
        r = option_group::read(mdin_unit, g);
    }
    const std::string name = "&" + g.name();
    if (r.status == option_group::Status::read_error) {
        units::write_line(out, " " + r.message);
        kestro_bomb(routine, name + " namelist read error", "Please check your input.");
    }
    if (r.status == option_group::Status::not_found) {
        units::write_line(out, name + " namelist read encountered end of file");
        units::write_line(out, "Please check your input if the calculation encounters a problem");
    }
    if (charge != not_given || spinmult != not_given)
        kestro_bomb(routine, "The charge and spin keywords are deprecated",
                    "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm "
                    "namelist.");
}

// Must run before write_qm_atoms, which uses the atomic number minus one as a table index without
// checking it. The message counts atoms from 1.
void check_atomic_numbers(std::string_view routine, const Qm_engine_call& call) {
    for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
        const std::int32_t z = call.qm_atomic_numbers[static_cast<std::size_t>(i)];
        if (z < 1 || z > 86)
            kestro_bomb(routine,
                        "QM atom " + std::to_string(i + 1) + " has atomic number " +
                            std::to_string(z) + " (1 to 86 are known)",
                        "Will quit now.");
    }
}

std::string padded_name(const std::string& name) {
    return std::string(Fixed_text<14>(name).view());
}

const char* logical(bool v) {
    return v ? "T" : "F";
}

// Turns an integer 0 or 1 into a bool and refuses other values instead of treating every nonzero
// value as true.
bool switch_option(std::string_view routine, std::string_view group, std::string_view key,
                   std::int32_t value) {
    if (value != 0 && value != 1)
        kestro_bomb(routine,
                    "&" + std::string(group) + " " + std::string(key) + " value not allowed",
                    "Please check your input. " + std::string(key) + " can only be 0 or 1.");
    return value == 1;
}

// Applies the same name rule as check_installation, but the message points to the group and option
// that the user has to change.
void check_program_option(std::string_view routine, std::string_view group,
                          std::string_view executable) {
    if (!process_runner::is_plain_program_name(executable))
        kestro_bomb(routine,
                    "&" + std::string(group) + " executable = '" + std::string(executable) +
                        "' is not a plain program name",
                    "Use letters, digits and the characters ._+-/ only.");
}

void check_exponent_option(std::string_view routine, std::string_view group, std::string_view key,
                           double value) {
    const double a = std::abs(value);
    // Accepts zero and magnitudes whose exponent needs two digits, whether written as 1.0E-05 or
    // 0.1E-04. For example, 3.0e-5 passes and 1.0e-120 is refused. NaN and infinity are refused by
    // the isfinite test.
    if (std::isfinite(value) && (a == 0 || (a >= 1.0e-98 && a < 1.0e98)))
        return;
    char text[40];
    std::snprintf(text, sizeof text, "%.2E", value);
    kestro_bomb(routine,
                "&" + std::string(group) + " " + std::string(key) + " = " + std::string(text) +
                    " does not fit its field",
                "Use a value with an exponent of two digits.");
}

// Both bounds are inclusive. Passing the smallest 32-bit integer as lo means there is no lower
// limit, and the message then names only the upper one.
void check_option_range(std::string_view routine, std::string_view group, std::string_view key,
                        std::int32_t value, std::int32_t lo, std::int32_t hi) {
    if (value >= lo && value <= hi)
        return;
    const std::string allowed =
        lo == std::numeric_limits<std::int32_t>::min()
            ? "Use a value of at most " + std::to_string(hi) + "."
            : "Use a value from " + std::to_string(lo) + " to " + std::to_string(hi) + ".";
    kestro_bomb(routine,
                "&" + std::string(group) + " " + std::string(key) + " = " + std::to_string(value) +
                    " does not fit its field",
                allowed);
}

// Gives callers outside this namespace's private part the same overflow refusal. The caller opens
// file_unit beforehand and closes it afterwards.
void write_numbers(std::string_view routine, std::string_view filename, const std::string& record) {
    write_checked(routine, filename, record);
}

// Appends one record per QM atom to the already open file_unit and leaves it open. Atomic number 1
// takes entry 0 of the symbol table, so the numbers must have passed check_atomic_numbers.
void write_qm_atoms(std::string_view routine, std::string_view filename,
                    const Qm_engine_call& call) {
    for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double* x = call.qm_coords.data() + 3 * k;
        const std::string_view symbol = elementorbitalindex::elementsymbol[static_cast<std::size_t>(
            call.qm_atomic_numbers[k] - 1)];
        write_checked(routine, filename,
                      ffmt::format("(a2,1x,3f25.16)", {symbol, x[0], x[1], x[2]}));
    }
}

// Keeps the stored order x, y, z, charge, unlike write_chgfile, which puts the charge first. The
// caller's format must provide for four reals, and file_unit must be open.
void write_point_charges(std::string_view routine, std::string_view filename,
                         const Qm_engine_call& call, std::string_view format) {
    for (std::int32_t i = 0; i < call.nclatoms; ++i) {
        const double* c = call.cl_xyzq.data() + 4 * static_cast<std::size_t>(i);
        write_checked(routine, filename, ffmt::format(format, {c[0], c[1], c[2], c[3]}));
    }
}

// Runs the command and turns a failure into one line of text. The cases are tested in order: not
// started, killed by a signal, nonzero status; a process killed by a signal has no exit status of
// its own to report. On success error is not cleared, so the return value decides.
bool run_program(const process_runner::Command& command, std::string& error) {
    const process_runner::Result r = process_runner::run(command);
    const std::string name = command.argv.empty() ? std::string() : command.argv.front();
    if (!r.started)
        error = r.error;
    else if (r.signal != 0)
        error = name + " ended by signal " + std::to_string(r.signal);
    else if (r.exit_status != 0)
        error = name + " ended with status " + std::to_string(r.exit_status);
    return r.succeeded();
}

// Returns false only if the file cannot be opened, and lines then keeps its contents. An empty
// file succeeds with no lines.
bool read_result_lines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in)
        return false;
    lines.clear();
    for (std::string l; std::getline(in, l);) {
        // getline removes only the newline, so a carriage return from a CRLF file would otherwise
        // remain as the last character.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        // Text beyond column 256 is dropped, so callers cannot find numbers or keywords there.
        lines.push_back(l.substr(0, 256));
    }
    return true;
}

// Wraps the text as a single line, so all values must be found in it; there is no following line
// to continue on.
bool read_free_numbers(std::string_view text, std::span<double> values) {
    return read_free_numbers(std::vector<std::string>{std::string(text)}, values);
}

bool read_free_numbers(const std::vector<std::string>& lines, std::span<double> values) {
    return read_finite(values, [&](std::span<const ffmt::Target> targets) {
        ffmt::Text_line_source src(lines);
        ffmt::read_list(src, targets);
    });
}

// Reads equally spaced columns starting at the zero-based offset from. With width 10 and gap 2,
// three fields start at 0, 12 and 24 from there. A line that ends too early makes the result
// false.
bool read_fixed_numbers(const std::string& line, std::size_t from, std::size_t width,
                        std::span<double> values, std::size_t gap, int decimals) {
    const std::string text = from < line.size() ? line.substr(from) : std::string();
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::size_t at = k * (width + gap);
        const std::string field = at < text.size() ? text.substr(at, width) : std::string();
        // A blank field reads as zero under Fortran rules, so a missing number would pass
        // unnoticed without this test for a digit. A failure here leaves values untouched, unlike
        // a failure in read_finite.
        if (field.find_first_of("0123456789") == std::string::npos)
            return false;
    }
    // The decimals count matters only for a field without a decimal point: under f10.4, 12345
    // reads as 1.2345, while 1.5 stays 1.5.
    const std::string edit = "f" + std::to_string(width) + "." + std::to_string(decimals);
    std::string fmt = "(" + edit;
    // The first field is already in the format, so each further one brings its own separator:
    // width 10, gap 2 and 4 decimals for two values give (f10.4,2x,f10.4), and a gap of 0 gives
    // (f10.4,f10.4).
    for (std::size_t k = 1; k < values.size(); ++k)
        fmt += (gap > 0 ? "," + std::to_string(gap) + "x," : ",") + edit;
    return read_finite(values, [&](std::span<const ffmt::Target> targets) {
        ffmt::Text_line_source src({text});
        ffmt::read(fmt + ")", src, targets);
    });
}

// Converts in place from hartree and hartree/bohr to kcal/mol and kcal/(mol·Å), so it must run
// exactly once per step. The length factor multiplies because one ångström spans about 1.89 bohr,
// which makes a gradient per ångström larger. The energy is converted in either case.
void convert_results(bool do_gradient, const Qm_engine_call& call) {
    using qm2_extern_module::A_TO_BOHRS;
    using qm2_extern_module::AU_TO_KCAL;
    const std::size_t n = 3 * static_cast<std::size_t>(call.nqmatoms);
    const std::size_t m = 3 * static_cast<std::size_t>(call.nclatoms);
    // Without a gradient request the arrays are set to zero, so values from an earlier step cannot
    // be taken for forces of this one.
    for (std::size_t k = 0; k < n; ++k)
        call.qm_gradient[k] = do_gradient ? call.qm_gradient[k] * AU_TO_KCAL * A_TO_BOHRS : 0.0;
    for (std::size_t k = 0; k < m; ++k)
        call.cl_gradient[k] = do_gradient ? call.cl_gradient[k] * AU_TO_KCAL * A_TO_BOHRS : 0.0;
    *call.escf *= AU_TO_KCAL;
}

// After this, the next write to each history deletes the existing file and writes its header
// again.
void reset() {
    charges_first_call = true;
    dipole_first_call = true;
}

void print_banner(std::string_view line) {
    units::write_line(out, "");
    units::write_line(out, std::string(line));
    units::write_line(out, "");
}

void print_results_heading() {
    const std::string rule(80, '-');
    units::write_line(out, rule);
    units::write_line(out, "   4.  RESULTS");
    units::write_line(out, rule);
}

// Logs the text from run_program, if there is one, ahead of the stop message, so that the signal
// or exit status is on record. The what argument appears in parentheses in that message.
void system_call_stop(std::string_view routine, const std::string& error, std::string_view what) {
    if (!error.empty())
        units::write_line(out, " " + error);
    kestro_bomb(routine, "Error with system call (" + std::string(what) + ")", "Will quit now.");
}

} // namespace kestro::qm2_extern_util_module
