/*
 * Runs one Gaussian step for a QM region: an input is written, the program and its checkpoint
 * formatter are run, and their results are turned into energy and gradients in the caller's
 * arrays. The step function drives the rest; on its first call it also reads the options and picks
 * the program, and both stay in file-level variables until reset. The input must be closed before
 * the run, and results of an earlier step are removed before it. Point charges travel twice
 * through the input, once as charges and once as points where the field is wanted, and their
 * gradients come from that field.
 */
#include "kestro/external_qm/qm2_extern_gau_module.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_gau_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
// The unit is the one the shared helpers use, so lines written here and the atom and charge lines
// written by the helpers go to the same open input.
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_gau_module";
constexpr std::string_view forces_routine = "get_gau_forces (qm2_extern_gau_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_gau_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_gau_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_gau_module)";

// State kept between steps. The options and the program name are set on the first step and reused,
// so a later change of the &gau group has no effect until reset() is called.
Gau_nml_type gau_nml;
std::string program;
bool first_call = true;
// Separate from first_call because write_inpfile can also be called on its own. It turns false
// after an input has been written and closed, and from then on Guess=Read may appear on the route.
bool writer_first_call = true;
// The last step whose dipole or charges were handled, so that a second evaluation of the same step
// adds no second entry. The start value -1 lets step 0 through.
std::int32_t printed = -1;

// Does not return, so the readers below need no exit path after a failed check and may rely on the
// values that follow it.
[[noreturn]] void results_error(const std::string& line1, const std::string& line2) {
    kestro_bomb(results_routine, line1, line2);
}

std::string at_line(const std::string& file, std::size_t line) {
    return "Gaussian file " + file + " line " + std::to_string(line + 1);
}

// `values.size()` free-form numbers from the lines after line `at` of a record.
bool read_record(const std::vector<std::string>& lines, std::size_t at, std::span<double> values) {
    // Each data line holds at least one number, so as many lines as numbers wanted are enough. For
    // 9 gradient values up to 9 lines are passed on, although at five per line they fill only 2.
    // Both ends are clamped to the file's length, so a header on the last line gives an empty
    // range.
    const auto from = static_cast<std::ptrdiff_t>(std::min(lines.size(), at + 1));
    const auto to = static_cast<std::ptrdiff_t>(std::min(lines.size(), at + 1 + values.size()));
    return util::read_free_numbers(
        std::vector<std::string>(lines.begin() + from, lines.begin() + to), values);
}

} // namespace

// Trailing blanks of the id are dropped before it becomes part of a name: "007  " gives
// gau_job007.inp and "./007/", a blank id gives gau_job.inp and no directory. The template name
// carries no id, so all beads share one template.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "gau_job" + t;
    return {
        base + ".inp", base + ".log", base + ".chk", base + ".fchk",
        base + ".dip", base + ".chg", "gau_job.tpl", t.empty() ? std::string() : "./" + t + "/"};
}

void get_namelist(std::int32_t ntpr, Gau_nml_type& nml) {
    // Back to the defaults first, so that keys absent from the group do not keep values from an
    // earlier read.
    nml = Gau_nml_type{};
    nml.ntpr = ntpr;
    // The switches are read as integers and turned into bools by switch_option after the group has
    // been read; their defaults here must agree with those of Gau_nml_type.
    std::int32_t dipole = 0, use_template = 0, keep_files = 0;
    Fixed_text<20> charge_analysis{"none"};
    option_group::Group g("gau");
    g.add("method", nml.method)
        .add("basis", nml.basis)
        .add("mem", nml.mem)
        .add("executable", nml.executable)
        .add("guess", nml.guess)
        .add("charge_analysis", charge_analysis)
        .add("scf_conv", nml.scf_conv)
        .add("ntpr", nml.ntpr)
        .add("num_threads", nml.num_threads)
        .add("debug", nml.debug)
        .add("dipole", dipole)
        .add("use_template", use_template)
        .add("keep_files", keep_files);
    util::read_program_group(namelist_routine, g);
    // Upper case makes the key independent of the case typed. The stored value is then exactly
    // NONE or MULLIKEN, which get_gau_forces relies on when it compares with "MULLIKEN".
    kestro_lib::upper(charge_analysis);
    if (charge_analysis.trimmed() != "NONE" && charge_analysis.trimmed() != "MULLIKEN")
        kestro_bomb(namelist_routine, "Only Mulliken charge analysis is supported.",
                    "Please set charge_analysis to NONE or MULLIKEN in the &gau namelist.");
    nml.charge_analysis = charge_analysis;
    nml.dipole = util::switch_option(namelist_routine, "gau", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "gau", "use_template", use_template);
    nml.keep_files = util::switch_option(namelist_routine, "gau", "keep_files", keep_files);
    // A blank name is valid and means that choose_program searches for the program, so only a
    // given name is checked.
    if (!nml.executable.blank())
        util::check_program_option(namelist_routine, "gau", nml.executable.trimmed());
}

void print_namelist(const Gau_nml_type& nml) {
    units::write_line(out, "| &gau");
    units::write_line(out, "|   method       = " + std::string(nml.method.view()));
    units::write_line(out, "|   basis        = " + std::string(nml.basis.view()));
    units::write_line(out, "|   executable   = " + std::string(nml.executable.view()));
    units::write_line(out, "|   guess        = " + std::string(nml.guess.view()));
    units::write_line(out, "|   mem          = " + nml.mem.str());
    units::write_line(out, "|   charge_analysis = " + nml.charge_analysis.str());
    units::write(out, "(a,i2)", {"|   scf_conv     = ", nml.scf_conv});
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i2)", {"|   num_threads  = ", nml.num_threads});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    units::write_line(out, std::string("|   dipole       = ") + util::logical(nml.dipole));
    units::write_line(out, std::string("|   use_template = ") + util::logical(nml.use_template));
    units::write_line(out, std::string("|   keep_files   = ") + util::logical(nml.keep_files));
    units::write_line(out, "| /");
}

// A given executable is the only one tried. Otherwise the newer programs are probed first, with a
// flag that lets the search go on when one is not found.
std::string choose_program(const Gau_nml_type& nml, std::string_view id) {
    if (!nml.executable.blank()) {
        util::check_installation(nml.executable.trimmed(), id, true, nml.debug);
        return nml.executable.str();
    }
    for (const char* p : {"g16", "g09"}) {
        bool found = false;
        util::check_installation(p, id, false, nml.debug, &found);
        if (found)
            return p;
    }
    // No flag is requested for the last candidate, so its absence has to be dealt with inside the
    // check; the return below takes it as found.
    util::check_installation("g03", id, true, nml.debug);
    return "g03";
}

// Text for the debug output only: get_gau_forces makes the directory, moves the input and starts
// both programs itself. A change to the real run has to be repeated here to keep the log true.
// Without an id the text is " g16 gau_job.inp; formchk gau_job.chk gau_job.fchk >/dev/null".
std::string command_text(const File_names& f, std::string_view prog) {
    std::string c;
    if (!f.workdir.empty())
        c = " mkdir -p " + f.workdir + "; cd " + f.workdir + "; mv ../" + util::padded_name(f.inp) +
            " .;";
    c = std::string(trim_right(c)) + " " + std::string(trim_right(prog)) + " " +
        util::padded_name(f.inp);
    c = std::string(trim_right(c)) + "; formchk " + f.chk + " " + f.fchk + " >/dev/null";
    return c;
}

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Gau_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    // The template is read before the input is opened: a missing one stops with nothing written.
    std::vector<std::string> tpl;
    if (nml.use_template) {
        std::ifstream in(f.tpl);
        // A file that cannot be opened leaves `tpl` empty just as an empty file does, so the one
        // test below covers both. It also guarantees that tpl.front() exists when the route is
        // built.
        for (std::string l; in && std::getline(in, l);) {
            // Templates with Windows line ends would otherwise carry a carriage return into the
            // route and the copied sections.
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            tpl.push_back(l.substr(0, 256));
        }
        if (tpl.empty())
            kestro_bomb(input_routine, "Error reading Gaussian template file " + f.tpl,
                        "Will quit now.");
    }
    // Opened under the plain name in the current directory, even for a bead; get_gau_forces moves
    // the finished file into the bead's directory.
    if (!units::open(file_unit, f.inp, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine, "Error opening Gaussian inpfile " + f.inp + " for writing",
                    "Will quit now.");
    auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    put("%chk=" + f.chk);
    put(ffmt::format("(a,i0)", {"%NProcShared=", nml.num_threads}));
    put("%mem=" + std::string(nml.mem.view()));
    std::string route = nml.use_template ? " " + std::string(trim_right(tpl.front())) + " "
                                         : "#P " + nml.method.str() + "/" + nml.basis.str() +
                                               " SCF=(Conver=" + std::to_string(nml.scf_conv) + ")";
    // Trims before joining, so each piece brings its own leading blank and the keywords stay
    // separated by one, whatever blanks ended the template line.
    auto append = [&route](std::string_view piece) {
        route = std::string(trim_right(route)) + std::string(piece);
    };
    // Without NoSymm Gaussian may turn the molecule into its standard orientation; gradients and
    // fields would then refer to other axes than the caller's coordinates.
    append(" NoSymm");
    if (do_gradient)
        append(" Force");
    // The first input of a run has no earlier orbitals to rely on; later ones start from those
    // left in the checkpoint file, which is why that file keeps its name between steps.
    if (nml.guess.trimmed() == "read" && !writer_first_call)
        append(" Guess=Read");
    if (call.nclatoms > 0) {
        // Charge makes Gaussian read point charges after the atoms; Prop=(Field,Read) makes it
        // evaluate the electric field at points read near the end of the input. read_results needs
        // the output of both.
        append(" Charge Prop=(Field,Read)");
        Fixed_text<20> method = nml.method;
        kestro_lib::upper(method);
        // Asks for the field from the MP2 density instead of the SCF one. The search is on an
        // upper-case copy, so "mp2" and "RI-MP2" match as well.
        if (method.view().find("MP2") != std::string_view::npos)
            append(" Density=MP2");
    }
    put(std::string(trim_right(std::string_view(route).substr(0, 256))));
    // Gaussian ends each input section with a blank line and reads the sections in a fixed order:
    // route, title, charge with multiplicity and atoms, point charges, further sections such as a
    // basis set, field points. Dropping or moving one of these blank lines shifts what follows
    // into the wrong section.
    put("");
    put(nml.use_template
            ? "Gaussian run using KESTRO external interface, route from template " + f.tpl
            : std::string("Gaussian run using KESTRO external interface."));
    put("");
    put(ffmt::format("(i0,1x,i0)", {charge, spinmult}));
    util::write_qm_atoms(input_routine, f.inp, call);
    put("");
    const auto m = static_cast<std::size_t>(call.nclatoms);
    if (m > 0) {
        util::write_point_charges(input_routine, f.inp, call, "(4f21.16)");
        put("");
    }
    if (nml.use_template) {
        // The first line gave the route and the second is skipped; from the third on, lines are
        // copied until the end or until a blank line follows a blank line.
        bool last_blank = true, previous_blank = false;
        for (std::size_t i = 2; i < tpl.size(); ++i) {
            const bool blank = util::is_empty_string(tpl[i]);
            // A blank third line is not copied, as the input already ends in a blank line here,
            // but it counts as the first of a pair: a blank fourth line then ends the copy at
            // once.
            if (i == 2 && blank) {
                previous_blank = true;
                continue;
            }
            if (blank && previous_blank && i > 2)
                break;
            put(std::string(trim_right(tpl[i])));
            last_blank = blank;
            previous_blank = blank;
        }
        // Closes the copied section when the template ended without a blank line. When nothing was
        // copied last_blank is still true, so no stray blank line is added.
        if (!last_blank)
            put("");
    }
    if (m > 0) {
        // The same positions again, now without charges, as the points for the field. They must
        // keep the order of the charges, because read_results assigns the fields to charges by
        // position.
        for (std::size_t i = 0; i < m; ++i) {
            // Four numbers per charge, x, y, z and q: the third charge (i = 2) starts at index 8
            // and its q at index 11 is left out.
            const double* c = call.cl_xyzq.data() + 4 * i;
            util::write_numbers(input_routine, f.inp,
                                ffmt::format("(3f21.16)", {c[0], c[1], c[2]}));
        }
        put("");
    }
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error closing Gaussian runfile after writing",
                    "Will quit now.");
    // Reached only after a successful close, so a later input may ask for the orbitals of an
    // earlier run.
    writer_first_call = false;
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

void read_results(std::string_view logpath, std::string_view fchkpath, std::int32_t nqmatoms,
                  double& escf, std::span<double> dxyzqm, std::int32_t nclatoms,
                  std::span<double> dxyzcl, Results& res, bool mulliken, bool do_gradient,
                  int debug) {
    util::debug_enter_function("read_results", module, debug);
    const auto n = static_cast<std::size_t>(nqmatoms);
    const auto m = static_cast<std::size_t>(std::max(nclatoms, 0));
    std::vector<std::string> lines;
    const std::string fchk(fchkpath);
    if (!util::read_result_lines(fchk, lines))
        results_error("Error opening Gaussian formatted checkpoint file " + fchk +
                          " (expected in same dir as input file).",
                      "Will quit now");
    bool have_energy = false, have_gradient = false;
    // The flags are cleared for each read, so a caller can tell a record of this step from old
    // contents of `res`. Sizing the charges to n here also tells read_record how many numbers to
    // expect.
    res.have_dipole = res.have_mulliken = false;
    res.mulliken.assign(n, 0.0);
    // Records are recognised by the start of their header line, in whatever order they come; a
    // repeated record overwrites the earlier one. Data lines match no name and are passed over.
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& l = lines[at];
        auto bad = [&](std::string_view record, std::size_t count) {
            results_error("Error reading Gaussian formatted checkpoint file " + fchk,
                          "(" + at_line(fchk, at) + ": the " + std::string(record) + " record " +
                              "does not hold " + std::to_string(count) + " numbers.)");
        };
        if (l.starts_with("Total Energy")) {
            // The capital R is the type letter between the record's name and its value, and the
            // name itself has none: from "Total Energy   R   -7.64E+01" only the part after R is
            // parsed.
            const std::size_t r = l.find('R');
            if (r == std::string::npos || !util::read_free_numbers(l.substr(r + 1), {&escf, 1}))
                bad("Total Energy", 1);
            have_energy = true;
        } else if (do_gradient && l.starts_with("Cartesian Gradient")) {
            // `dxyzqm` must have room for 3 * n numbers, x, y and z for each atom in input order;
            // it is left untouched when no gradient is asked for.
            if (!read_record(lines, at, dxyzqm.first(3 * n)))
                bad("Cartesian Gradient", 3 * n);
            have_gradient = true;
        } else if (l.starts_with("Dipole Moment")) {
            if (!read_record(lines, at, res.dipxyz))
                bad("Dipole Moment", 3);
            res.have_dipole = true;
        } else if (mulliken && l.starts_with("Mulliken Charges")) {
            if (!read_record(lines, at, res.mulliken))
                bad("Mulliken Charges", n);
            res.have_mulliken = true;
        }
    }
    if (!have_energy)
        results_error("Error reading Gaussian formatted checkpoint file " + fchk,
                      "(No Total Energy record.)");
    if (do_gradient && !have_gradient)
        results_error("Error reading Gaussian formatted checkpoint file " + fchk,
                      "(No Cartesian Gradient record.)");
    // The length is in the unit of the file, atomic units; get_gau_forces converts to Debye when
    // writing. For a fresh Results without a dipole record it is 0, so have_dipole has to be
    // consulted.
    const auto& d = res.dipxyz;
    res.dipole = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);

    // The log is opened only with point charges, since everything else comes from the formatted
    // checkpoint file. `lines` is reused and holds the log from here on.
    if (m > 0) {
        const std::string log(logpath);
        if (!util::read_result_lines(log, lines))
            results_error("Error opening Gaussian log file " + log +
                              " (expected in same dir as input file).",
                          "Will quit now");
        bool have_self = false, have_field = false;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const std::string& l = lines[at];
            // The 30 characters include the leading blank and the one after the equals sign, so
            // only this exact form of the line matches.
            if (l.substr(0, 30) == " Self energy of the charges = ") {
                if (!util::read_free_numbers(l.substr(l.find('=') + 1), {&res.self_energy, 1}))
                    results_error("Error reading Gaussian log file " + log,
                                  "(" + at_line(log, at) + ": the self energy is not a number.)");
                have_self = true;
            } else if (do_gradient && l.starts_with("    1 Atom")) {
                // The table lists the n QM atoms before the added points. With "    1 Atom" at
                // index 100 and 3 atoms, the first point charge is at index 103.
                const std::size_t first = at + n;
                for (std::size_t i = 0; i < m; ++i) {
                    const std::size_t k = first + i;
                    // The first 24 characters are labels, the three field components follow. The
                    // range and length tests must come before substr, which throws when its start
                    // lies beyond the end of the line.
                    if (k >= lines.size() || lines[k].size() <= 24 ||
                        !util::read_free_numbers(lines[k].substr(24), dxyzcl.subspan(3 * i, 3)))
                        results_error("Error reading Gaussian log file " + log,
                                      "(The electric field at point charge " +
                                          std::to_string(i + 1) + " of " + std::to_string(m) +
                                          " is missing or not three numbers.)");
                }
                have_field = true;
                // Continues after the table: with first = 103 and m = 2 `at` becomes 104 and the
                // loop steps to 105. A later table in the same log would replace these values.
                at = first + m - 1;
            }
        }
        if (!have_self)
            results_error("Error reading Gaussian log file " + log,
                          "(No line \"Self energy of the charges\".)");
        if (do_gradient && !have_field)
            results_error("Error reading Gaussian log file " + log,
                          "(No electric field block \"    1 Atom\".)");
        // The total energy contains the interaction of the point charges among themselves, which
        // is taken out here: -76.50 with a self energy of 0.25 gives -76.75 hartree.
        escf -= res.self_energy;
    }
    util::debug_exit_function("read_results", module, debug);
}

void get_gau_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    if (first_call) {
        util::print_banner("  >>> Running calculations with Gaussian <<<");
        get_namelist(ntpr, gau_nml);
        print_namelist(gau_nml);
        program = choose_program(gau_nml, id);
        util::print_results_heading();
        // Once one removal fails the rest are skipped, so `error` still describes the first
        // failure when the run stops. Removing the dipole and charge files keeps entries of an
        // earlier run out of this run's history.
        bool removed = true;
        for (const std::string* name : {&f.inp, &f.log, &f.chk, &f.dip, &f.chg})
            removed = removed && process_runner::remove_file(*name, &error);
        if (!removed)
            system_error("removing files");
        first_call = false;
    }
    const Gau_nml_type& nml = gau_nml;
    util::check_atomic_numbers(forces_routine, call);
    write_inpfile(f, call, nml, do_gradient, charge, spinmult);
    if (nml.debug > 0) {
        units::write_line(out, " Input file written successfully; calling Gaussian...");
        units::write_line(out, "call_buffer=" + command_text(f, program));
    }

    // Nothing of an earlier step may pass for this step's result.
    bool ready = process_runner::remove_file(f.workdir + f.log, &error) &&
                 process_runner::remove_file(f.workdir + f.fchk, &error);
    // write_inpfile left the input in the current directory, so the bead's directory must exist
    // before the file can be moved there.
    if (ready && !f.workdir.empty())
        ready = process_runner::make_directories(f.workdir, &error) &&
                process_runner::rename_file(f.inp, f.workdir + f.inp, &error);
    if (!ready)
        system_error("moving / removing files");
    process_runner::Command gaussian;
    // Names are given without a directory because the program runs inside working_directory; this
    // process stays where it is and therefore puts f.workdir before the same names.
    gaussian.argv = {program, f.inp};
    gaussian.working_directory = f.workdir;
    process_runner::Command formchk;
    formchk.argv = {"formchk", f.chk, f.fchk};
    formchk.working_directory = f.workdir;
    formchk.stdout_path = "/dev/null";
    // The order matters: the formatter converts the checkpoint file that Gaussian writes, and it
    // is started only if Gaussian succeeded.
    if (!util::run_program(gaussian, error) || !util::run_program(formchk, error))
        system_error("executing Gaussian");
    if (nml.debug > 0)
        units::write_line(out, " Gaussian execution success; Processing Gaussian results...");

    Results res;
    const bool mulliken = nml.charge_analysis.trimmed() == "MULLIKEN";
    read_results(f.workdir + f.log, f.workdir + f.fchk, call.nqmatoms, *call.escf, call.qm_gradient,
                 call.nclatoms, call.cl_gradient, res, mulliken, do_gradient, nml.debug);

    // The test for ntpr > 0 comes first because the remainder by zero is undefined; 0 thus turns
    // this output off. With ntpr = 10, steps 0, 10 and 20 are written.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed) {
        printed = nstep;
        // An absent dipole or charge record gives only a warning, as energy and gradients do not
        // depend on it.
        auto missing = [&](std::string_view record) {
            units::write_line(out, "| Warning: " + f.workdir + f.fchk + " holds no " +
                                       std::string(record) + " record; nothing written for step " +
                                       std::to_string(nstep));
        };
        if (nml.dipole) {
            if (!res.have_dipole)
                missing("Dipole Moment");
            else {
                // The history file holds Debye.
                using qm2_extern_module::AU_TO_DEBYE;
                // A converted copy, so the values in `res` stay in atomic units.
                std::array<double, 3> debye = res.dipxyz;
                for (double& v : debye)
                    v *= AU_TO_DEBYE;
                util::write_dipole(f.dip, debye, res.dipole * AU_TO_DEBYE, nml.debug);
            }
        }
        if (mulliken) {
            if (!res.have_mulliken)
                missing("Mulliken Charges");
            else
                util::write_charges(f.chg, nstep, res.mulliken, nml.debug);
        }
    }

    const std::string& w = f.workdir;
    // The results have been read by now, so the files can be renamed. The checkpoint file is left
    // in place for the next step's Guess=Read.
    ready = process_runner::rename_file(w + f.inp, w + "old." + f.inp, &error);
    if (nml.keep_files) {
        // With keep_files, step 12 leaves gau_job.log.12 and gau_job.fchk.12. Without it only the
        // latest log survives, as old.gau_job.log, and the formatted checkpoint file stays until
        // the next step removes it.
        const std::string suffix = "." + std::to_string(nstep);
        ready = ready && process_runner::rename_file(w + f.log, w + f.log + suffix, &error) &&
                process_runner::rename_file(w + f.fchk, w + f.fchk + suffix, &error);
    } else {
        ready = ready && process_runner::rename_file(w + f.log, w + "old." + f.log, &error);
    }
    if (!ready)
        system_error("moving / removing files");

    // The field at each charge times the charge is the force on it: the gradient is its negative.
    for (std::size_t i = 0; i < static_cast<std::size_t>(call.nclatoms); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            call.cl_gradient[3 * i + k] = -(call.cl_gradient[3 * i + k] * call.cl_xyzq[4 * i + 3]);
    // Must follow the loop above, which needs the field in atomic units: a field of 0.01 at a
    // charge of -0.8 becomes a gradient of 0.008 hartree/bohr before the change of units.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug,
                        call.nclatoms,
                        call.cl_gradient.first(3 * static_cast<std::size_t>(call.nclatoms)));
}

// Clears only what is held in memory. Files on disk remain until the next call of get_gau_forces,
// which then runs its first-call removal again.
void reset() {
    gau_nml = Gau_nml_type{};
    program.clear();
    first_call = true;
    writer_first_call = true;
    printed = -1;
}

} // namespace kestro::qm2_extern_gau_module
