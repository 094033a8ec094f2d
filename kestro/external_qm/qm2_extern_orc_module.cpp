/*
 * Runs ORCA as an external program once per step and brings its energy, gradients and dipole back
 * to the caller. get_orc_forces drives each step: on the first call it reads the &orc options and
 * locates the program, then it clears old results, has the input files written, runs ORCA, parses
 * the output and converts the units. With a non-blank id the run happens in a subdirectory, and
 * the files are moved in before it and back out after it. Options, program path and the first-call
 * flags live in file-level variables shared by all calls, so a second run in the same process must
 * go through reset first.
 */
#include "kestro/external_qm/qm2_extern_orc_module.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/qmmm/element_symbols.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_orc_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_orc_module";
constexpr std::string_view forces_routine = "get_orc_forces (qm2_extern_orc_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_orc_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_orc_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_orc_module)";
// Used as the lower bound in the range checks, so negative values such as -1 pass; the input
// writer then leaves those keywords out and ORCA applies its own defaults.
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// Filled by get_namelist on the first call and reused unchanged for the later steps, as is
// orca_path.
Orc_nml_type orc_nml;
std::string orca_path;
bool first_call = true;
bool writer_first_call = true;
// Worked out once from the method name by write_inpfile, guarded by writer_first_call; it decides
// whether grid settings are written.
bool dft = true;
// Last step whose dipole was written, so a repeated call for the same step adds no second record.
// It starts at -1 so that step 0 still counts as new.
std::int32_t printed = -1;

// Closes the shared file unit before stopping, so the parser's error branches need no cleanup of
// their own.
[[noreturn]] void results_error(const std::string& line1, const std::string& line2) {
    units::close(file_unit);
    kestro_bomb(results_routine, line1, line2);
}

std::string where(const std::string& file, std::size_t line) {
    return "Orca output file " + file + " line " + std::to_string(line + 1);
}

} // namespace

// The initializers are positional and must keep the order of the File_names members. An id of "003
// " is trimmed and gives orc_job003.inp and the directory ./003/, while a blank id gives
// orc_job.inp and an empty workdir, so workdir + name is then simply the name. The template name
// carries no id and is shared by all of them.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "orc_job" + t;
    return {base + ".inp",          base + ".dat",
            base + ".gbw",          base + ".dip",
            "inpfile" + t + ".xyz", "ptchrg" + t + ".xyz",
            "orc_job.tpl",          base + ".engrad",
            base + ".pcgrad",       t.empty() ? std::string() : "./" + t + "/"};
}

// Starts from the defaults on each call, so nothing of an earlier group survives. ntpr is preset
// to the run's value before reading, which makes it the default when the group leaves it out. The
// two switches are read as integers and turned into booleans afterwards.
void get_namelist(std::int32_t ntpr, Orc_nml_type& nml) {
    nml = Orc_nml_type{};
    nml.ntpr = ntpr;
    std::int32_t dipole = 0, use_template = 0;
    option_group::Group g("orc");
    g.add("basis", nml.basis)
        .add("cbasis", nml.cbasis)
        .add("jbasis", nml.jbasis)
        .add("method", nml.method)
        .add("convkey", nml.convkey)
        .add("guess", nml.guess)
        .add("scfconv", nml.scfconv)
        .add("grid", nml.grid)
        .add("finalgrid", nml.finalgrid)
        .add("maxiter", nml.maxiter)
        .add("maxcore", nml.maxcore)
        .add("ntpr", nml.ntpr)
        .add("num_threads", nml.num_threads)
        .add("debug", nml.debug)
        .add("dipole", dipole)
        .add("use_template", use_template);
    util::read_program_group(namelist_routine, g);
    // Upper case lets "none" for cbasis or jbasis match the "NONE" test in write_inpfile.
    kestro_lib::upper(nml.basis);
    kestro_lib::upper(nml.cbasis);
    kestro_lib::upper(nml.jbasis);
    nml.dipole = util::switch_option(namelist_routine, "orc", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "orc", "use_template", use_template);
    // One digit for the grids, two for SCFCONV in the keyword line.
    util::check_option_range(namelist_routine, "orc", "grid", nml.grid, int_min, 9);
    util::check_option_range(namelist_routine, "orc", "finalgrid", nml.finalgrid, int_min, 9);
    util::check_option_range(namelist_routine, "orc", "scfconv", nml.scfconv, int_min, 99);
}

// Expects options that get_namelist has already processed, so the basis names appear in upper case
// and ntpr shows the value in force, including one inherited from the run.
void print_namelist(const Orc_nml_type& nml) {
    units::write_line(out, "");
    units::write_line(out, "| \"NONE\" or \"-1\" indicates ORCA default values");
    units::write_line(out, "");
    units::write_line(out, "| &orc");
    const struct {
        const char* label;
        const Fixed_text<20>& value;
    } texts[] = {{"|   basis        = ", nml.basis},   {"|   cbasis       = ", nml.cbasis},
                 {"|   jbasis       = ", nml.jbasis},  {"|   method       = ", nml.method},
                 {"|   convkey      = ", nml.convkey}, {"|   guess        = ", nml.guess}};
    for (const auto& t : texts)
        units::write_line(out, std::string(t.label) + std::string(t.value.view()));
    units::write(out, "(a,i4)", {"|   scfconv      = ", nml.scfconv});
    units::write(out, "(a,i4)", {"|   grid         = ", nml.grid});
    units::write(out, "(a,i4)", {"|   finalgrid    = ", nml.finalgrid});
    units::write(out, "(a,i4)", {"|   maxiter      = ", nml.maxiter});
    units::write(out, "(a,i0)", {"|   maxcore      = ", nml.maxcore});
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i0)", {"|   num_threads  = ", nml.num_threads});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    units::write_line(out, std::string("|   dipole       = ") + util::logical(nml.dipole));
    units::write_line(out, std::string("|   use_template = ") + util::logical(nml.use_template));
    units::write_line(out, "| /");
}

// Builds the shell equivalent of a step, which get_orc_forces writes to the log when debug is
// above 0. The real moves and the run are done there through process_runner, so a change to the
// sequence has to be made in both places for the log to stay true.
std::string command_text(const File_names& f, bool point_charges, bool carry_orbitals,
                         const Orc_nml_type& nml, std::string_view path) {
    std::string c;
    if (!f.workdir.empty()) {
        c = " mkdir -p " + f.workdir + "; cd " + f.workdir + "; mv ../" + util::padded_name(f.inp) +
            " ." + "; mv ../" + util::padded_name(f.xyz) + " .;";
        if (point_charges)
            c += " mv ../" + util::padded_name(f.pc) + " .;";
        if (carry_orbitals)
            c += " mv ../" + util::padded_name(f.gbw) + " .;";
    }
    // This comes after the cd, so for a bead it refers to the orbital file inside its own
    // directory.
    if (nml.guess.trimmed() != "read")
        c += " rm -f " + f.gbw + ";";
    c += " rm -f " + util::padded_name(f.dat) + ";";
    c += std::string(trim_right(path)) + "/orca " + f.inp + " > " + util::padded_name(f.dat);
    return std::string(trim_right(c));
}

// Writes the input file, the coordinate file and the point-charge file, in that order. The input
// is opened for appending, so the caller must have removed the previous one, as get_orc_forces
// does; otherwise this step's lines would follow the old ones. Atomic numbers must have been
// checked beforehand because they index the symbol table.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Orc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    if (writer_first_call) {
        Fixed_text<20> method = nml.method;
        kestro_lib::upper(method);
        // Any name containing MP2 or HF counts as not DFT, whatever its case: "ri-mp2" gives
        // false, "BLYP" gives true. The answer is kept until reset, so a different method passed
        // later would not change it.
        dft = method.view().find("MP2") == std::string_view::npos &&
              method.view().find("HF") == std::string_view::npos;
        writer_first_call = false;
    }
    std::string error;
    // The template becomes the start of the input and the job type, point charges and geometry are
    // appended below. Method, basis, SCF, memory and process-count options are not written in this
    // mode, so the template has to supply them.
    if (nml.use_template && !process_runner::copy_file(f.tpl, f.inp, &error)) {
        units::write_line(out, " " + error);
        kestro_bomb(input_routine, "Error copying Orca template file " + f.tpl + " to " + f.inp,
                    "Will quit now");
    }
    if (!units::open(file_unit, f.inp, units::Status::unknown, units::Form::formatted,
                     units::Position::append))
        kestro_bomb(input_routine, "Error opening Orca input file " + f.inp + " for writing",
                    "Will quit now");
    auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    if (!nml.use_template) {
        put("# Run using KESTRO file-based interface for Orca");
        put("#");
        put(ffmt::format("(a,i0,a)", {"%pal nprocs ", nml.num_threads, " end"}));
        std::string keys = "!" + nml.method.str() + " " + nml.basis.str();
        for (const Fixed_text<20>* k : {&nml.cbasis, &nml.jbasis, &nml.convkey})
            if (k->trimmed() != "NONE")
                keys += " " + k->str();
        // Values of 4 or less, including -1, write no keyword; 8 gives SCFCONV8.
        if (nml.scfconv > 4)
            keys += " SCFCONV" + std::to_string(nml.scfconv);
        put(std::string(trim_right(keys)));
        // The block is opened only if at least one grid is set, which avoids an empty %method
        // section. With grid 4 and finalgrid -1 it holds just "grid 4".
        if (dft && (nml.grid > 0 || nml.finalgrid > 0)) {
            put("%method");
            if (nml.grid > 0)
                put("  grid " + std::to_string(nml.grid));
            if (nml.finalgrid > 0)
                put("  finalgrid " + std::to_string(nml.finalgrid));
            put("end");
        }
        put("%scf");
        put(ffmt::format("(a,i0)", {"  maxiter ", nml.maxiter}));
        put("end");
        put(ffmt::format("(a,i0)", {"%MaxCore ", nml.maxcore}));
    }
    // From here on the lines are written with or without a template, since they depend on the
    // step. ENGRAD makes ORCA produce the .engrad file that read_results parses when gradients are
    // wanted.
    put(do_gradient ? "! ENGRAD" : "! ENERGY");
    put("! Angs NoUseSym");
    // The point-charge and coordinate files are named without a directory, so they must lie where
    // ORCA runs; that is why get_orc_forces moves them along with the input.
    if (call.nclatoms > 0)
        put("%pointcharges \"" + f.pc + "\"");
    put(ffmt::format("(a,i0,a,i0,a)", {"*xyzfile ", charge, " ", spinmult, " " + f.xyz}));
    // The close is checked so that a failed write stops the run here instead of handing ORCA a
    // truncated input. It also frees the unit, which the coordinate file uses next.
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error opening Orca input file " + f.inp + " for writing",
                    "Will quit now");

    if (!units::open(file_unit, f.xyz, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine, "Error opening coordinate file " + f.xyz + "for writing",
                    "Will quit now");
    util::write_numbers(input_routine, f.xyz, ffmt::format("(i5)", {call.nqmatoms}));
    // The xyz format has a comment line between the atom count and the first atom; it is left
    // blank but cannot be dropped.
    put("");
    for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double* x = call.qm_coords.data() + 3 * k;
        // The table starts at 0 with atomic number 1, so oxygen, number 8, is entry 7.
        const std::string_view symbol = elementorbitalindex::elementsymbol[static_cast<std::size_t>(
            call.qm_atomic_numbers[k] - 1)];
        // Of the 21 columns, 16 are decimals and one is the point, which leaves four for the sign
        // and the whole part: -999.5 fits, -1000.5 does not.
        util::write_numbers(input_routine, f.xyz,
                            ffmt::format("(a2,1x,3f21.16)", {symbol, x[0], x[1], x[2]}));
    }
    units::close(file_unit);
    util::write_chgfile(f.pc, call.nclatoms, call.cl_xyzq, nml.debug);
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

// Takes its numbers from up to three files. With gradients, energy and QM gradient come from
// .engrad and the point-charge gradient from .pcgrad; without them, the energy comes from the log.
// The log is also read when the dipole is wanted. Energy and gradients are returned in ORCA's
// atomic units for the caller to convert, but the dipole is already in debye. Missing or
// unreadable values end the run.
void read_results(std::string_view outfile, std::string_view base, std::int32_t nqmatoms,
                  std::int32_t nclatoms, double& escf, std::span<double> dxyzqm,
                  std::span<double> dxyzcl, std::array<double, 3>& dipxyz, double& dipole,
                  bool do_gradient, bool do_dipole, int debug) {
    util::debug_enter_function("read_results", module, debug);
    std::vector<std::string> lines;
    if (do_gradient) {
        const std::string engrad = std::string(base) + ".engrad";
        if (!util::read_result_lines(engrad, lines))
            results_error("Error opening Orca output file " + engrad + " for reading",
                          "Will quit now");
        bool have_energy = false;
        std::size_t at = 0;
        // Looks for two headings and stops at the gradient one, so the energy has to come first in
        // the file. Each heading is followed by a comment line and then the data: a heading at
        // index 5 has its value at index 7. The jump by 2 plus the loop's own step resumes the
        // search at index 8.
        for (; at < lines.size(); ++at) {
            const std::string& l = lines[at];
            if (l.find("# The current gradient in Eh/bohr") != std::string::npos)
                break;
            if (l.find("# The current total energy in Eh") != std::string::npos) {
                double e = 0;
                if (at + 2 >= lines.size() ||
                    !util::read_fixed_numbers(lines[at + 2], 0, 22, {&e, 1}))
                    results_error("Error reading Orca output from file " + engrad,
                                  "(The total energy after line " + std::to_string(at + 1) +
                                      " is missing or not a number.)");
                escf = e;
                have_energy = true;
                at += 2;
            }
        }
        if (at == lines.size())
            results_error("Error reading Orca output from file " + engrad,
                          "(Current total energy or gradient not found or unsupported units.)");
        if (!have_energy)
            results_error("Error reading Orca output from file " + engrad,
                          "(Current total energy not found.)");
        // Skips the heading and the comment line below it. The components follow one per line in
        // the order x, y, z of atom 1, then atom 2, so two atoms take six lines.
        const std::size_t first = at + 2;
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(nqmatoms); ++k) {
            if (first + k >= lines.size() ||
                !util::read_fixed_numbers(lines[first + k], 0, 16, {&dxyzqm[k], 1}))
                results_error("Error reading Orca output from file " + engrad,
                              "(Gradient component " + std::to_string(k + 1) + " of " +
                                  std::to_string(3 * nqmatoms) + " is missing or not a number.)");
        }
        if (nclatoms >= 1) {
            const std::string pcgrad = std::string(base) + ".pcgrad";
            if (!util::read_result_lines(pcgrad, lines))
                results_error("Error opening Orca output file " + pcgrad + " for reading",
                              "Will quit now");
            if (lines.empty())
                results_error("Error reading Orca output from file " + pcgrad, "(Empty file)");
            // The first line of the file is not a gradient, so charge i, counted from 0, is on
            // line i + 1. Its three components sit in 17-column fields and go to elements 3i to 3i
            // + 2.
            for (std::size_t i = 0; i < static_cast<std::size_t>(nclatoms); ++i)
                if (i + 1 >= lines.size() ||
                    !util::read_fixed_numbers(lines[i + 1], 0, 17, dxyzcl.subspan(3 * i, 3)))
                    results_error("Error reading Orca output from file " + pcgrad,
                                  "(The gradient on point charge " + std::to_string(i + 1) +
                                      " of " + std::to_string(nclatoms) +
                                      " is missing or not a number.)");
        }
    }
    // An energy-only step comes here even if no dipole was asked for, because the log is then the
    // only source of the energy.
    if (do_dipole || !do_gradient) {
        const std::string dat(outfile);
        if (!util::read_result_lines(dat, lines))
            results_error("Error opening Orca output file " + dat + " for reading",
                          "Will quit now");
        bool have_energy = false;
        std::size_t at = 0;
        for (; at < lines.size(); ++at) {
            const std::string& l = lines[at];
            if (l.find("Total Dipole Moment") != std::string::npos)
                break;
            // A later match overwrites an earlier one, so the last energy before the dipole line
            // counts. With gradients on, the lines are skipped and the value from .engrad stands.
            if (!do_gradient && l.find("FINAL SINGLE POINT") != std::string::npos) {
                if (!util::read_fixed_numbers(l, 28, 22, {&escf, 1}))
                    results_error("Error reading Orca output from file " + dat,
                                  "(" + where(dat, at) + ": the energy is not a number.)");
                have_energy = true;
            }
        }
        // The dipole line is required even when only the energy is needed, because it ends the
        // search.
        if (at == lines.size())
            results_error("Error reading Orca output from file " + dat,
                          "(Dipole moment not found.)");
        if (!do_gradient && !have_energy)
            results_error("Error reading Orca output from file " + dat,
                          "(FINAL SINGLE POINT ENERGY not found.)");
        // Drops the 28-character label in front of the numbers; a shorter line yields an empty
        // string, which avoids an out-of-range substr and leaves the number check to report it.
        const auto tail = [](const std::string& l) {
            return l.size() > 28 ? l.substr(28) : std::string();
        };
        if (!util::read_free_numbers(tail(lines[at]), dipxyz))
            results_error("Error reading Orca output from file " + dat,
                          "(" + where(dat, at) + ": three dipole components expected.)");
        // The magnitude stands two lines below the components.
        if (at + 2 >= lines.size() || !util::read_free_numbers(tail(lines[at + 2]), {&dipole, 1}))
            results_error("Error reading Orca output from file " + dat,
                          "(" + where(dat, at + 2) + ": the dipole magnitude expected.)");
        using qm2_extern_module::AU_TO_DEBYE;
        for (double& d : dipxyz)
            d *= AU_TO_DEBYE;
        dipole *= AU_TO_DEBYE;
    }
    util::debug_exit_function("read_results", module, debug);
}

// Carries one step from coordinates to converted results. File-handling failures stop the run
// through system_error, which reports the text in error. In the chains built on ready, the first
// failure skips the remaining operations, so error still describes that failure when it is
// reported.
void get_orc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    if (first_call) {
        util::print_banner("   >>> Running QM calculation with Orca <<<");
        get_namelist(ntpr, orc_nml);
        util::check_installation("orca", id, true, orc_nml.debug, nullptr, &orca_path);
        print_namelist(orc_nml);
        util::print_results_heading();
        // Done once per run: dipole records and orbitals left by an earlier run must not be
        // continued or used as the first guess.
        if (!process_runner::remove_file(f.dip, &error) ||
            !process_runner::remove_file(f.gbw, &error))
            system_error("removing files");
        first_call = false;
    }
    const Orc_nml_type& nml = orc_nml;
    util::check_atomic_numbers(forces_routine, call);
    const bool charges = call.nclatoms > 0;
    const bool read_guess = nml.guess.trimmed() == "read";

    // Nothing of an earlier step may pass for this step's result.
    bool ready = process_runner::remove_file(f.inp, &error);
    // Both the starting directory and the bead's directory are cleared, since an interrupted step
    // can leave files in either. With an empty workdir the second removal repeats the first, so a
    // file that is already gone must not count as an error.
    for (const std::string* name : {&f.engrad, &f.pcgrad, &f.dat})
        ready = ready && process_runner::remove_file(*name, &error) &&
                process_runner::remove_file(f.workdir + *name, &error);
    if (!ready)
        system_error("removing files");
    write_inpfile(f, call, nml, do_gradient, charge, spinmult);

    // Each bead restarts from its own orbitals, which come back with its other files.
    const bool carry_orbitals = !f.workdir.empty() && read_guess && std::filesystem::exists(f.gbw);
    const std::string text = command_text(f, charges, carry_orbitals, nml, orca_path);
    if (nml.debug > 0)
        units::write_line(out, "call_buffer=" + text);
    if (!f.workdir.empty()) {
        ready = process_runner::make_directories(f.workdir, &error);
        std::vector<const std::string*> carried = {&f.inp, &f.xyz};
        if (charges)
            carried.push_back(&f.pc);
        for (const std::string* name : carried)
            ready = ready && process_runner::rename_file(*name, f.workdir + *name, &error);
        if (ready && carry_orbitals)
            ready = process_runner::rename_file(f.gbw, f.workdir + f.gbw, &error);
        if (!ready)
            system_error("moving files");
    }
    // ORCA picks up orbitals from a .gbw file with the job's name on its own, so the file has to
    // be gone before the run when the guess is not "read".
    if (!read_guess && !process_runner::remove_file(f.workdir + f.gbw, &error))
        system_error("removing files");
    process_runner::Command command;
    // The full path matters because ORCA needs it to start its parallel processes.
    command.argv = {orca_path + "/orca", f.inp};
    command.working_directory = f.workdir;
    command.stdout_path = f.dat;
    const bool ran = util::run_program(command, error);
    // Moving the files back reuses error, so the message of the run is set aside first. A failed
    // run is reported only after the move, which leaves its log in the starting directory.
    const std::string run_error = error;
    if (!f.workdir.empty()) {
        // Every file of the bead's directory comes back.
        std::error_code ec;
        // Files return under their plain names, where read_results looks for them and where the
        // next step finds the .gbw. If the directory cannot be opened the loop does nothing, and
        // the absent results are caught when they are read.
        for (const auto& e : std::filesystem::directory_iterator(f.workdir, ec)) {
            const std::string name = e.path().filename().string();
            if (!process_runner::rename_file(f.workdir + name, name, &error))
                system_error("moving files");
        }
    }
    if (!ran) {
        error = run_error;
        system_error("executing Orca");
    }

    std::array<double, 3> dipxyz{0, 0, 0};
    double dipole = 0;
    // The base name must match the one file_names builds, since .engrad and .pcgrad are derived
    // from it.
    read_results(f.dat, "orc_job" + std::string(trim_right(id)), call.nqmatoms, call.nclatoms,
                 *call.escf, call.qm_gradient, call.cl_gradient, dipxyz, dipole, do_gradient,
                 nml.dipole, nml.debug);
    // The test for ntpr above 0 comes first to keep the remainder from dividing by zero. With ntpr
    // 10, steps 0, 10 and 20 are written. The dipole switch is needed because a gradient step
    // without it leaves the values at zero.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed && nml.dipole) {
        util::write_dipole(f.dip, dipxyz, dipole, nml.debug);
        printed = nstep;
    }
    // One earlier copy is kept, so orc_job.inp becomes old.orc_job.inp. The .gbw is left out of
    // the list on purpose: it keeps its name to serve as the next step's guess.
    std::vector<const std::string*> kept = {&f.inp, &f.dat, &f.xyz};
    if (charges)
        kept.push_back(&f.pc);
    ready = true;
    for (const std::string* name : kept)
        ready = ready && process_runner::rename_file(*name, "old." + *name, &error);
    if (!ready)
        system_error("moving files");
    // Must follow read_results and precede printing, so that caller and log both get converted
    // values.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug,
                        call.nclatoms,
                        call.cl_gradient.first(3 * static_cast<std::size_t>(call.nclatoms)));
}

// Restores each of the file-level variables to its initial value; a new one added above needs a
// line here, or it would carry over into the next run.
void reset() {
    orc_nml = Orc_nml_type{};
    orca_path.clear();
    first_call = true;
    writer_first_call = true;
    dft = true;
    printed = -1;
}

} // namespace kestro::qm2_extern_orc_module
