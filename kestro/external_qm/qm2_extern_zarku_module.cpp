/*
 * Runs the external ZARKU program once per step and returns its energy and gradients through the
 * caller's Qm_engine_call. get_zarku_forces drives it all. Its first call reads the options, finds
 * the executable, locks the job's files and clears old ones. Each call then writes the job file,
 * runs the program, reads the report, sets both files aside as "old." and converts units. The
 * file-level variables carry the options, program path and locks from one step to the next until
 * reset, so the setup is not repeated.
 */
#include "kestro/external_qm/qm2_extern_zarku_module.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro::qm2_extern_zarku_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
// The shared writers write_qm_atoms and write_point_charges write to this unit, so the job file
// has to be open on it before they are called.
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_zarku_module";
constexpr std::string_view forces_routine = "get_zarku_forces (qm2_extern_zarku_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_zarku_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_zarku_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_zarku_module)";

// Filled on the first step and reused afterwards; a later change to the option file has no effect
// until reset.
Zarku_nml_type zarku_nml;
std::string program = "zarku";
// The job files this run holds the locks of.
std::vector<std::string> locked;
std::string program_path; // the executable found for `program`
bool first_call = true;
// The last step whose dipole was written. It starts at -1 so that step 0 still counts as
// unwritten.
std::int32_t printed = -1;

// A word of the launcher: the runner's name rule, and "=" in values.
bool plain_argument(std::string_view w) {
    // Characters are tested one at a time so that "=" can be let through without loosening the
    // runner's own name rule.
    for (const char c : w)
        if (c != '=' && !process_runner::is_plain_program_name(std::string_view(&c, 1)))
            return false;
    return !w.empty();
}

// Guards text that is copied unchanged into the job file's keyword line. The cast matters where
// char is signed: a byte above 127 would otherwise be negative and be taken for a control
// character.
void check_printable(std::string_view key, std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            kestro_bomb(namelist_routine,
                        "&zarku " + std::string(key) + " holds a control character",
                        "Please check your input.");
}

[[noreturn]] void output_error(const std::string& path, std::string_view hint) {
    kestro_bomb(results_routine, "Error reading Zarku output from file " + path, hint);
}

// The first number of a line from column `column` (1-based) on, in free format.
bool first_number(const std::string& line, std::size_t column, double& v) {
    // Also keeps substr below from throwing on a short line: a 23-character line has nothing at
    // column 24.
    if (line.size() < column)
        return false;
    std::string_view rest = std::string_view(line).substr(column - 1);
    // Leading separators are skipped and the text is cut at the next one, so a single token is
    // parsed. From "  0.125, 7" that is "0.125"; text after the number cannot spoil the read.
    const std::size_t a = rest.find_first_not_of(" \t,");
    if (a == std::string_view::npos)
        return false;
    rest = rest.substr(a);
    return util::read_free_numbers(rest.substr(0, rest.find_first_of(" \t,")), std::span(&v, 1));
}

} // namespace

// An id of "001" gives ZARKU_job001.in, .out and .dip with the prefix "./001/"; a blank id gives
// an empty prefix, and the job stays in the current directory. The template's name carries no id,
// so all ids share one template.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "ZARKU_job" + t;
    return {base + ".in", base + ".out", base + ".dip", "ZARKU_job.tpl",
            t.empty() ? std::string() : "./" + t + "/"};
}

// Where the job's files lie during a step: the job file is written in the current directory before
// it is moved, and the dipole file stays there, while the report and the "old." copies lie under
// the prefix.
std::vector<run_files::Run_file> step_files(std::string_view id) {
    const File_names f = file_names(id);
    return {{f.inp, "QM job file"},
            {f.dip, "dipole file"},
            {f.prefix + f.out, "QM report"},
            {f.prefix + "old." + f.inp, "QM job file moved aside"},
            {f.prefix + "old." + f.out, "QM report moved aside"}};
}

// Defaults are put in place first and the option group is read over them, so a key that is not
// given keeps its default. The caller's ntpr is the default for the group's own ntpr. The two
// switches are read as integers and become true or false only after switch_option has accepted
// them.
void get_namelist(std::int32_t ntpr, Zarku_nml_type& nml) {
    Fixed_text<40> method{"BLYP"}, basis{"6-31G"}, executable{"zarku"}, do_parallel;
    std::int32_t dipole = 0, use_template = 0;
    nml = Zarku_nml_type{};
    nml.ntpr = ntpr;
    option_group::Group g("zarku");
    g.add("method", method)
        .add("basis", basis)
        .add("executable", executable)
        .add("do_parallel", do_parallel)
        .add("scf_cyc", nml.scf_cyc)
        .add("denserms", nml.denserms)
        .add("ntpr", nml.ntpr)
        .add("debug", nml.debug)
        .add("dipole", dipole)
        .add("use_template", use_template);
    util::read_program_group(namelist_routine, g);
    nml.method = method;
    // The option is read into 40 characters but kept in 20; a longer basis name is cut here
    // without a message.
    nml.basis = Fixed_text<20>(basis.view().substr(0, 20));
    nml.executable = Fixed_text<100>(executable.view());
    nml.do_parallel = Fixed_text<100>(do_parallel.view());
    nml.dipole = util::switch_option(namelist_routine, "zarku", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "zarku", "use_template", use_template);
    check_printable("method", nml.method.view());
    check_printable("basis", nml.basis.view());
    // A blank executable is allowed: get_zarku_forces then looks for the known program names
    // itself. The launcher words are split here just for their checks, so that a bad word stops
    // the run before any job file is written.
    if (!nml.executable.blank())
        util::check_program_option(namelist_routine, "zarku", nml.executable.trimmed());
    (void)launcher_words(nml);
}

// Splits the launcher text at blanks, so "mpirun -np 4" gives three words that later become
// separate program arguments. Several blanks in a row count as one, and blank text gives an empty
// list, which means the program is started directly. There is no quoting: an argument cannot
// contain a blank.
std::vector<std::string> launcher_words(const Zarku_nml_type& nml) {
    std::vector<std::string> words;
    const std::string_view text = nml.do_parallel.view();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t a = text.find_first_not_of(' ', i);
        if (a == std::string_view::npos)
            break;
        // find returns npos when the last word runs to the end of the text; the minimum turns that
        // into the text's length.
        const std::size_t b = std::min(text.find(' ', a), text.size());
        words.emplace_back(text.substr(a, b - a));
        i = b;
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The first word is the program to start and must meet the plain name rule; "=" is
        // accepted from the second word on.
        const bool ok =
            k == 0 ? process_runner::is_plain_program_name(words[k]) : plain_argument(words[k]);
        if (!ok)
            kestro_bomb(namelist_routine, "&zarku do_parallel word '" + words[k] + "' is not plain",
                        "Use letters, digits and the characters ._+-/ (and = in values) only.");
    }
    return words;
}

void print_namelist(const Zarku_nml_type& nml) {
    const auto line = [](const std::string& l) { units::write_line(out, l); };
    line("| &zarku");
    line("|   method       = " + std::string(nml.method.view()));
    line("|   basis        = " + std::string(nml.basis.view()));
    line("|   executable   = " + std::string(nml.executable.view()));
    line("|   do_parallel  = " + std::string(nml.do_parallel.view()));
    units::write(out, "(a,i0)", {"|   scf_cyc      = ", nml.scf_cyc});
    units::write(out, "(a,f15.10)", {"|   denserms     = ", nml.denserms});
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    line("|   dipole       = " + std::string(util::logical(nml.dipole)));
    line("|   use_template = " + std::string(util::logical(nml.use_template)));
    line("| /");
}

// Builds the job's first line. With a template, its first line stands in for the method, basis,
// SCF, charge and multiplicity, so the charge and spinmult passed in are not used. The gradient
// and point-charge keywords are added in both cases: with gradients, two point charges, charge 0
// and multiplicity 1, the line built from the options ends in "CHARGE=0 MULT=1 GRADIENT DIPOLE
// EXTCHARGES".
std::string keyword_line(const File_names& f, const Zarku_nml_type& nml, bool do_gradient,
                         std::int32_t nclatoms, std::int32_t charge, std::int32_t spinmult) {
    std::string buffer;
    if (nml.use_template) {
        std::error_code ec;
        if (!std::filesystem::exists(f.tpl, ec))
            kestro_bomb(input_routine, "Error reading ZARKU template file " + f.tpl,
                        "Will quit now.");
        std::ifstream in(f.tpl);
        if (!in)
            kestro_bomb(input_routine,
                        "Error opening ZARKU template file " + f.tpl + " for reading",
                        "Will quit now.");
        std::string first;
        if (!std::getline(in, first))
            kestro_bomb(input_routine, "Error reading ZARKU template file " + f.tpl,
                        "Will quit now.");
        // getline leaves the carriage return of a CR LF line end in place; it would otherwise end
        // up inside the keyword line.
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        buffer = " " + std::string(trim_right(std::string_view(first).substr(0, 256))) + " ";
    } else {
        // The fixed field keeps its leading blanks: a threshold of 1.0e-4 appears as "DENSERMS=
        // 0.0001000000".
        buffer = nml.method.str() + " BASIS=" + nml.basis.str() +
                 " SCF=" + std::to_string(nml.scf_cyc) +
                 ffmt::format("(a,f15.10)", {" DENSERMS=", nml.denserms}) +
                 " CHARGE=" + std::to_string(charge) + " MULT=" + std::to_string(spinmult);
    }
    // The dipole is requested along with the gradient because read_results treats the dipole block
    // as the end of a complete gradient report.
    if (do_gradient)
        buffer = std::string(trim_right(buffer)) + " GRADIENT DIPOLE";
    // Must go with the point-charge block of write_inpfile, which is written under the same
    // condition.
    if (nclatoms > 0)
        buffer = std::string(trim_right(buffer)) + " EXTCHARGES";
    return std::string(trim_right(buffer));
}

// Writes the job file in sections, each closed by an empty line: keywords, QM atoms, point charges
// if there are any, then the template's extra input. The keyword line is built before the unit is
// opened, so a template problem stops the run before an existing job file is replaced.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Zarku_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    const std::string keywords = keyword_line(f, nml, do_gradient, call.nclatoms, charge, spinmult);
    if (!units::open(file_unit, f.inp, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine, "Error opening ZARKU inpfile " + f.inp + " for writing",
                    "Will quit now.");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    // A text, not numbers: a basis such as 6-31G* holds asterisks, and every number of the line
    // is checked where the options are read (DENSERMS below 1e4 fits its f15.10).
    put(keywords);
    put("");
    util::write_qm_atoms(input_routine, f.inp, call);
    put("");
    if (call.nclatoms > 0) {
        util::write_point_charges(input_routine, f.inp, call, "(4f21.16)");
        put("");
    }
    if (nml.use_template) {
        // The extra input: from the third line on, up to two empty lines in a row.
        std::vector<std::string> lines;
        if (!util::read_result_lines(f.tpl, lines))
            kestro_bomb(input_routine,
                        "Error opening ZARKU template file " + f.tpl + " for reading",
                        "Will quit now.");
        // Starting with last_empty true makes an empty third line end the copy at once. For the
        // lines A, empty, B, empty, empty, the copy writes A, empty, B, empty and stops at the
        // second empty line of the pair.
        bool last_empty = true, written = false;
        // Index 2 is the third line: the first has already gone into the keyword line, and the
        // second is passed over.
        for (std::size_t k = 2; k < lines.size(); ++k) {
            const std::string l(trim_right(lines[k]));
            if (l.empty() && last_empty)
                break;
            put(l);
            written = true;
            last_empty = l.empty();
        }
        // Closes the section when the template's text ended without an empty line of its own.
        if (written && !last_empty)
            put("");
    }
    // The close is checked because buffered output can still fail at this point, and the program
    // would then read a cut-off job file.
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error closing ZARKU runfile after writing", "Will quit now.");
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

// Scans the report from top to bottom and picks out blocks by the headings that start their lines.
// The dipole block ends the scan, and the results wanted must have been read before it. Without a
// dipole block, an energy-only step is accepted if it has an energy, but a gradient step stops.
// Values are stored as the report gives them; convert_results changes the units later.
void read_results(const std::string& outfile, std::int32_t nqmatoms, double& escf,
                  std::span<double> dxyzqm, std::int32_t nclatoms, std::span<double> dxyzcl,
                  std::array<double, 3>& dipxyz, double& dipole, bool do_gradient, int debug) {
    util::debug_enter_function("read_results", module, debug);
    std::vector<std::string> lines;
    if (!util::read_result_lines(outfile, lines))
        kestro_bomb(results_routine,
                    "Error opening ZARKU formatted checkpoint file " + outfile +
                        " (expected in same dir as input file).",
                    "Will quit now");
    constexpr std::string_view missing = "(Current total energy or gradient not found.)";
    const auto n = static_cast<std::size_t>(nqmatoms);
    const auto m = static_cast<std::size_t>(std::max(nclatoms, 0));
    // These record what this report has supplied, since the output arguments may still hold an
    // earlier step's values.
    bool energy = false, gradient = false, charges = false;
    // `count` rows of three lines (x, y, z) after the three heading lines that follow line `at`,
    // each component the first number from `column` on.
    const auto block = [&](std::size_t& at, std::size_t count, std::size_t column,
                           std::span<double> g, std::string_view hint) {
        // `at` is the scan's own index, so the scan resumes after the block. With the heading at
        // index 10, the three heading lines are 11 to 13, and two atoms fill 14 to 19, x, y and z
        // of the first atom before those of the second.
        at += 3;
        for (std::size_t k = 0; k < 3 * count; ++k) {
            // The index is advanced and checked before the line is read, so a report cut off
            // inside a block stops the run instead of being read past its end.
            if (++at >= lines.size() || !first_number(lines[at], column, g[k]))
                output_error(outfile, hint);
        }
    };
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (line.starts_with(" TOTAL ENERGY       ")) {
            const std::size_t eq = line.find('=');
            double e = 0;
            if (eq == std::string::npos ||
                !util::read_free_numbers(std::string_view(line).substr(eq + 1), std::span(&e, 1)))
                output_error(outfile, missing);
            // If the energy line occurs again before the dipole block, the later value replaces
            // the earlier one.
            escf = e;
            energy = true;
        } else if (do_gradient && line.starts_with(" ANALYTICAL GRADIENT:")) {
            block(at, n, 24, dxyzqm, "(Problem reading QM gradient.)");
            gradient = true;
        } else if (line.starts_with("    DIPOLE (DEBYE)")) {
            // The numbers stand two lines below the heading: x, y, z and then the total, which is
            // taken from the report rather than computed.
            std::array<double, 4> d{};
            if (at + 2 >= lines.size() || !util::read_free_numbers(lines[at + 2], std::span(d)))
                output_error(outfile, "(Current dipole not found.)");
            dipxyz = {d[0], d[1], d[2]};
            dipole = d[3];
            // This step's results are all there before the dipole.
            if (!energy || (do_gradient && (!gradient || (m > 0 && !charges))))
                output_error(outfile, missing);
            util::debug_exit_function("read_results", module, debug);
            return;
        } else if (m > 0 && do_gradient && line.starts_with(" POINT CHARGE GRADIENT:")) {
            block(at, m, 25, dxyzcl, missing);
            charges = true;
        }
    }
    // An energy-only job asks for no dipole: its output may end after the energy.
    if (do_gradient || !energy)
        output_error(outfile, missing);
    util::debug_exit_function("read_results", module, debug);
}

// Performs one complete step. The order matters: the job file is written in the current directory,
// moved into the bead's folder and run there, and the report must be read before it is renamed.
void get_zarku_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                      const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    std::string error;
    // Captures `error` by reference, so the stop shows the text left by whichever call has just
    // failed.
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    if (first_call) {
        util::print_banner("  >>> Running QM calculation with ZARKU <<<");
        get_namelist(ntpr, zarku_nml);
        print_namelist(zarku_nml);
        std::string dir;
        const std::string executable = zarku_nml.executable.str();
        if (!executable.empty()) {
            util::check_installation(executable, id, true, zarku_nml.debug, nullptr, &dir);
            program = executable.substr(0, 80);
        } else {
            // With no executable given, the first lookup may fail quietly; the second is told to
            // stop the run, so one of the two names has been found when this block ends.
            bool found = false;
            util::check_installation("zarku", id, false, zarku_nml.debug, &found, &dir);
            program = "zarku";
            if (!found) {
                util::check_installation("zarku.cuda", id, true, zarku_nml.debug, nullptr, &dir);
                program = "zarku.cuda";
            }
        }
        // The program is started by its path: a bead runs it from its own directory.
        program_path = dir + "/" + std::filesystem::path(program).filename().string();
        util::print_results_heading();
        // The job's files are this run's before any is removed: a second run in the folder, or a
        // program a killed run left behind, stops here instead of having its job taken away.
        if (!f.prefix.empty() && !process_runner::make_directories(f.prefix, &error))
            system_error("making the bead's folder");
        std::vector<run_files::Run_file> job_files = step_files(id);
        // The program's output checks may have locked them already, as outputs of the run.
        for (const run_files::Run_file& held : job_files)
            run_files::release_lock(held.path);
        if (const std::string why = run_files::lock_outputs(job_files); !why.empty())
            kestro_bomb(forces_routine, "Error: " + why, "");
        // The report is judged, not kept: the program takes its lock.
        const std::string report = f.prefix + f.out;
        run_files::release_lock(report);
        // Remembered so that reset can release them. The report is left out because its lock has
        // just been given up.
        for (const run_files::Run_file& held : job_files)
            if (held.path != report)
                locked.push_back(held.path);
        bool removed = true;
        // Runs after the locks are held. Once one removal fails the rest are skipped, so `error`
        // keeps the text of the first failure.
        for (const std::string& name : {f.inp, f.out, f.dip})
            removed = removed && process_runner::remove_file(name, &error);
        if (!removed)
            system_error("removing files");
        first_call = false;
    }
    const Zarku_nml_type& nml = zarku_nml;
    util::check_atomic_numbers(forces_routine, call);
    const auto n = static_cast<std::size_t>(call.nqmatoms);
    const auto m = static_cast<std::size_t>(call.nclatoms);

    write_inpfile(f, call, nml, do_gradient, charge, spinmult);
    if (nml.debug > 0)
        units::write_line(out, " Input file written successfully; calling ZARKU...");

    process_runner::Command command;
    // Launcher words come first, then the program, then its input: "mpirun -np 2" gives mpirun,
    // -np, 2, the program's path, ZARKU_job.in. The input is named without the prefix because the
    // program runs inside the folder the file is moved to.
    command.argv = launcher_words(nml);
    command.argv.push_back(program_path);
    command.argv.push_back(f.inp);
    command.working_directory = f.prefix;
    // The program's closing line on success is for a user at a terminal; a step reads the report.
    command.stdout_path = "/dev/null";
    // Nothing of an earlier step may pass for this step's results.
    bool ready = f.prefix.empty() || (process_runner::make_directories(f.prefix, &error) &&
                                      process_runner::rename_file(f.inp, f.prefix + f.inp, &error));
    ready = ready && process_runner::remove_file(f.prefix + f.out, &error);
    if (nml.debug > 0)
        units::write_line(out, " " + process_runner::describe(command));
    if (!ready || !util::run_program(command, error))
        system_error("executing ZARKU");
    if (nml.debug > 0)
        units::write_line(out, " ZARKU execution success; Processing ZARKU results...");

    // A reference into the caller's data: read_results stores the energy there directly, and the
    // printing at the end sees the value after convert_results has changed it.
    double& escf = *call.escf;
    std::array<double, 3> dipxyz{0, 0, 0};
    // Not-a-number marks "no dipole read", which a zero could not do, since zero is a possible
    // dipole.
    double dipole = std::numeric_limits<double>::quiet_NaN();
    read_results(f.prefix + f.out, call.nqmatoms, escf, call.qm_gradient, call.nclatoms,
                 call.cl_gradient, dipxyz, dipole, do_gradient, nml.debug);
    // An energy-only step reads no dipole: nothing to write then.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed && nml.dipole &&
        !std::isnan(dipole)) {
        // With ntpr 5 this is reached at steps 0, 5, 10 and so on. The test for ntpr above zero
        // also keeps the remainder from dividing by zero, and `printed` prevents a second line
        // when the same step is computed again.
        util::write_dipole(f.dip, dipxyz, dipole, nml.debug);
        printed = nstep;
    }
    // The "old." names are the same at each step, so they hold the latest finished step, not a
    // history.
    bool moved = true;
    for (const std::string* name : {&f.inp, &f.out})
        moved = moved &&
                process_runner::rename_file(f.prefix + *name, f.prefix + "old." + *name, &error);
    if (!moved)
        system_error("moving / removing files");
    // Must follow read_results and run once per step, as it rescales the caller's values in place;
    // a second call would scale them again. The printed results are therefore in the converted
    // units.
    util::convert_results(do_gradient, call);
    util::print_results(module, escf, call.nqmatoms, call.qm_gradient.first(3 * n), nml.debug,
                        call.nclatoms, call.cl_gradient.first(3 * m));
}

// Returns the module to its starting state: the locks are released before their names are
// forgotten, and the next step goes through the whole first-call setup again, including reading
// the options.
void reset() {
    for (const std::string& name : locked)
        run_files::release_lock(name);
    locked.clear();
    zarku_nml = Zarku_nml_type{};
    program = "zarku";
    program_path.clear();
    first_call = true;
    printed = -1;
}

} // namespace kestro::qm2_extern_zarku_module
