/*
 * Runs TeraChem once per step and turns its output into energy, gradients and, on request, dipoles
 * and Mulliken charges. get_tc_forces is the driver: on the first call it reads the options and
 * locates the program, then for each step it clears old files, has write_inpfile make the input,
 * coordinate and charge files, runs the program and passes its output to read_results. A bead's
 * files are written in the starting directory and moved into the bead's own before the run.
 * Options, program path and the first-time flags are kept at namespace scope between steps, and
 * reset restores them. Failures stop the run.
 */
#include "kestro/external_qm/qm2_extern_tc_module.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/qmmm/element_symbols.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_tc_module {

namespace {

namespace util = qm2_extern_util_module;
namespace fs = std::filesystem;

constexpr int out = units::run_log;
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_tc_module";
constexpr std::string_view forces_routine = "get_tc_forces (qm2_extern_tc_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_tc_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_tc_module)";
constexpr std::string_view template_routine = "copy_template (qm2_extern_tc_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_tc_module)";

Tc_nml_type tc_nml;
std::string program_path;
bool first_call = true;
// Separate from first_call: it is cleared once write_inpfile has finished. It controls both the
// single copy of the template and the guess line.
bool inpfile_first_call = true;
bool warned_no_dipole = false;
// The last step whose dipole and charges were written; -1 means none yet, so step 0 can still be
// written.
std::int32_t printed = -1;

void range(std::string_view key, std::int32_t value, std::int32_t lo, std::int32_t hi) {
    util::check_option_range(namelist_routine, "tc", key, value, lo, hi);
}

std::string where(const std::string& file, std::size_t line) {
    return "TeraChem file " + file + " line " + std::to_string(line + 1);
}

// The lines of a result file. A file that is not there but could be made (its directory
// exists) reads as empty; false when it can be neither read nor made.
bool result_lines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    if (util::read_result_lines(path, lines))
        return true;
    std::error_code ec;
    // A bare name such as tc_job.dat has an empty parent, which stands for the current directory.
    // When the file is merely absent the caller goes on with no lines and stops at its own check
    // for missing content, with a message about what was not found.
    const fs::path dir = fs::path(path).parent_path();
    return !fs::exists(path, ec) && (dir.empty() || fs::is_directory(dir, ec));
}

// The three numbers between the line's braces and the magnitude between "|D| = " and
// ") DEBYE" into `to` (x, y, z, |D|).
bool read_dipole(const std::string& l, double* to) {
    const std::size_t open = l.find('{'), close = l.find('}');
    const std::size_t size = l.find("|D| = "), end = l.find(") DEBYE");
    // The order of the marks is checked as well as their presence, because the lengths below are
    // unsigned and would wrap if a closing mark came before its opening one.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        size == std::string::npos || end == std::string::npos || end < size + 5)
        return false;
    // From "{1.0, 2.0, 2.0} (|D| = 3.0) DEBYE" this stores 1.0, 2.0, 2.0 and 3.0. The offset of 5
    // lands on the blank after the equals sign.
    return util::read_free_numbers(l.substr(open + 1, close - open - 1), {to, 3}) &&
           util::read_free_numbers(l.substr(size + 5, end - size - 5), {to + 3, 1});
}

} // namespace

// An id of "3" gives tc_job3.inp, inpfile3.xyz, ptchrg3.xyz and the directory "./3/". The template
// and its backup have no id, so all beads share them. The values must follow the field order of
// File_names.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "tc_job" + t;
    return {base + ".inp", base + ".dat",          base + ".dip",
            base + ".chg", "inpfile" + t + ".xyz", "ptchrg" + t + ".xyz",
            "tc_job.tpl",  "tc_job.tpl.bak",       t.empty() ? std::string() : "./" + t + "/"};
}

void get_namelist(std::int32_t ntpr, Tc_nml_type& nml) {
    // Reset first, because the group reads straight into most fields and an option left out keeps
    // the default found there.
    nml = Tc_nml_type{};
    nml.ntpr = ntpr;
    std::array<std::int32_t, max_gpus> gpuids{};
    // The default ids are 0, 1, 2 and so on, so ngpus = 2 without gpuids uses GPUs 0 and 1.
    std::iota(gpuids.begin(), gpuids.end(), 0);
    // These are read as integers and become true or false only after their values have been
    // checked.
    std::int32_t recycleinitguess = 1, dipole = 0, use_template = 0;
    option_group::Group g("tc");
    g.add("basis", nml.basis)
        .add("method", nml.method)
        .add("precision", nml.precision)
        .add("executable", nml.executable)
        .add("dftd", nml.dftd)
        .add("guess", nml.guess)
        .add("cis", nml.cis)
        .add("charge_analysis", nml.charge_analysis)
        .add("scrdir", nml.scrdir)
        .add("keep_scr", nml.keep_scr)
        .add("scf", nml.scf)
        .add("watcheindiis", nml.watcheindiis)
        .add("threall", nml.threall)
        .add("convthre", nml.convthre)
        .add("maxit", nml.maxit)
        .add("dftgrid", nml.dftgrid)
        .add("ngpus", nml.ngpus)
        .add_array("gpuids", std::span(gpuids))
        .add("cisnumstates", nml.cisnumstates)
        .add("cistarget", nml.cistarget)
        .add("ntpr", nml.ntpr)
        .add("debug", nml.debug)
        .add("recycleinitguess", recycleinitguess)
        .add("dipole", dipole)
        .add("use_template", use_template);
    util::read_program_group(namelist_routine, g);
    kestro_lib::upper(nml.charge_analysis);
    if (nml.charge_analysis.trimmed() != "NONE" && nml.charge_analysis.trimmed() != "MULLIKEN")
        kestro_bomb(namelist_routine, "Only Mulliken charge analysis is supported.",
                    "Please set charge_analysis to NONE or MULLIKEN in the &tc namelist.");
    kestro_lib::upper(nml.basis);
    // Must come before the assign below, which would otherwise read past the end of the array.
    if (nml.ngpus > max_gpus)
        kestro_bomb(namelist_routine,
                    "&tc ngpus = " + std::to_string(nml.ngpus) + " is more than the " +
                        std::to_string(max_gpus) + " GPU ids gpuids can hold",
                    "Please check your input.");
    // Only the first ngpus ids are kept; further ids in the group are dropped and are not
    // range-checked later.
    if (nml.ngpus > 0)
        nml.gpuids.assign(gpuids.begin(), gpuids.begin() + nml.ngpus);
    // Here any positive number means true and zero means false, and only a negative one stops the
    // run.
    if (recycleinitguess < 0)
        kestro_bomb(namelist_routine, "&tc recycleinitguess read error",
                    "Please check your input.");
    nml.recycleinitguess = recycleinitguess > 0;
    nml.dipole = util::switch_option(namelist_routine, "tc", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "tc", "use_template", use_template);
    // The fields the input file gives them.
    util::check_exponent_option(namelist_routine, "tc", "threall", nml.threall);
    util::check_exponent_option(namelist_routine, "tc", "convthre", nml.convthre);
    // The limits are what the fixed-width fields of the input can show: four columns hold -999 to
    // 9999 and three hold -99 to 999. If a format in write_inpfile changes, its limits here must
    // change with it.
    range("maxit", nml.maxit, -999, 9999);
    range("dftgrid", nml.dftgrid, -99, 999);
    // The two state options are checked only when they will be written, under the same condition
    // as in write_inpfile.
    if (nml.cis.trimmed() == "yes") {
        range("cisnumstates", nml.cisnumstates, -99, 999);
        range("cistarget", nml.cistarget, -99, 999);
    }
    for (const std::int32_t id : nml.gpuids)
        range("gpuids", id, -99, 999);
    util::check_program_option(namelist_routine, "tc", nml.executable.trimmed());
}

void print_namelist(const Tc_nml_type& nml) {
    const auto text = [](std::string_view label, std::string_view field) {
        units::write_line(out, std::string(label) + std::string(field));
    };
    units::write_line(out, "");
    units::write_line(out, "| &tc");
    text("|   basis           = ", nml.basis.view());
    text("|   method          = ", nml.method.view());
    text("|   dftd            = ", nml.dftd.view());
    text("|   precision       = ", nml.precision.view());
    text("|   executable      = ", nml.executable.view());
    text("|   guess           = ", nml.guess.view());
    text("|   scrdir          = ", nml.scrdir.view());
    text("|   keep_scr        = ", nml.keep_scr.view());
    text("|   scf             = ", nml.scf.view());
    text("|   watcheindiis    = ", nml.watcheindiis.view());
    text("|   cis             = ", nml.cis.view());
    text("|   charge_analysis = ", nml.charge_analysis.view());
    units::write(out, "(a,es10.2)", {"|   threall         = ", nml.threall});
    units::write(out, "(a,es10.2)", {"|   convthre        = ", nml.convthre});
    units::write(out, "(a,i4)", {"|   maxit           = ", nml.maxit});
    units::write(out, "(a,i4)", {"|   dftgrid         = ", nml.dftgrid});
    units::write(out, "(a,i4)", {"|   ngpus           = ", nml.ngpus});
    units::write(out, "(a,i4)", {"|   cisnumstates    = ", nml.cisnumstates});
    units::write(out, "(a,i4)", {"|   cistarget       = ", nml.cistarget});
    // Ten ids go on a line, each in five columns. Label and continuation lines are both padded to
    // 30 columns so that the ids line up: 13 ids give a labelled line of ten and an unlabelled one
    // of three. With no ids nothing is printed.
    for (std::size_t first = 0; first < nml.gpuids.size(); first += 10) {
        std::string line = first == 0 ? "|   gpuids          = " : "";
        line.resize(30, ' ');
        for (std::size_t k = first; k < std::min(first + 10, nml.gpuids.size()); ++k)
            line += ffmt::format("(i5)", {nml.gpuids[k]});
        units::write_line(out, line);
    }
    units::write(out, "(a,i0)", {"|   ntpr            = ", nml.ntpr});
    text("|   recycleinitguess= ", util::logical(nml.recycleinitguess));
    units::write(out, "(a,i2)", {"|   debug           = ", nml.debug});
    text("|   dipole          = ", util::logical(nml.dipole));
    text("|   use_template    = ", util::logical(nml.use_template));
    units::write_line(out, "| /");
}

// The ids are joined without a separator, so ids 0, 1 and 2 give " --gpus=012". The leading blank
// is meant for command_text; get_tc_forces cuts it off before using the option as an argument.
std::string gpu_option(const Tc_nml_type& nml) {
    if (nml.gpuids.empty())
        return {};
    std::string o = " --gpus=";
    for (const std::int32_t id : nml.gpuids)
        o += std::to_string(id);
    return o;
}

// Builds text only. get_tc_forces carries out the same steps through process_runner, so a change
// to the directory, the files moved or the arguments in one place needs the same change in the
// other.
std::string command_text(const File_names& f, const Tc_nml_type& nml, bool charges) {
    std::string c;
    if (!f.workdir.empty()) {
        c = " mkdir -p " + f.workdir + "; cd " + f.workdir + "; mv ../" + util::padded_name(f.inp) +
            " .;" + " mv ../" + util::padded_name(f.xyz) + " .;";
        if (charges)
            c += " mv ../" + util::padded_name(f.pc) + " .;";
    }
    c = std::string(trim_right(c)) + nml.executable.str() + gpu_option(nml) + " " + f.inp + " > " +
        util::padded_name(f.dat);
    return std::string(trim_right(c));
}

// Makes the backup that each step's input starts from. The template's closing line must not be
// copied, because write_inpfile appends more keywords and then writes the closing "end" itself.
void copy_template(const File_names& f, int debug) {
    util::debug_enter_function("copy_template", module, debug);
    std::vector<std::string> lines;
    if (!util::read_result_lines(f.tpl, lines))
        kestro_bomb(template_routine,
                    "Error opening TeraChem template file " + f.tpl + " for reading",
                    "Will quit now.");
    if (!units::open(file_unit, f.bak, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(template_routine,
                    "Error opening TeraChem template backup file " + f.bak + " for writing",
                    "Will quit now.");
    for (const std::string& l : lines) {
        // Compared in upper case, so "end" and "End" both stop the copy, while a line with "$end"
        // is kept and the copy goes on.
        std::string up = l;
        for (char& c : up)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (up.find("END") != std::string::npos && up.find("$END") == std::string::npos)
            break;
        units::write_line(file_unit, trim_right(l));
    }
    if (!units::close_checked(file_unit))
        kestro_bomb(template_routine,
                    "Error opening TeraChem template backup file " + f.bak + " for writing",
                    "Will quit now.");
    util::debug_exit_function("copy_template", module, debug);
}

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Tc_nml_type& nml,
                   bool do_gradient, std::int32_t qmcharge, std::int32_t spin, std::int32_t nstep) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    if (nml.use_template) {
        // The template is read once per run; later steps start from the backup, so editing the
        // template during a run has no effect.
        if (inpfile_first_call)
            copy_template(f, nml.debug);
        std::string error;
        if (!process_runner::copy_file(f.bak, f.inp, &error)) {
            units::write_line(out, " " + error);
            kestro_bomb(input_routine,
                        "Error copying TeraChem template backup file " + f.bak + " to " + f.inp,
                        "Will quit now");
        }
    }
    const std::string open_error = "Error opening TeraChem input file " + f.inp + " for writing";
    // Opens at the end of the file so that a copied template is kept. Without a template this
    // relies on get_tc_forces having removed the old input; otherwise each step's keywords would
    // pile up behind the last.
    if (!units::open(file_unit, f.inp, units::Status::unknown, units::Form::formatted,
                     units::Position::append))
        kestro_bomb(input_routine, open_error, "Will quit now");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    const auto numbers = [&](const std::string& l) {
        util::write_numbers(input_routine, f.inp, l);
    };
    // A template replaces only this block. Charge, spin, GPUs, scratch and SCF settings, run type
    // and file names below are written in both cases.
    if (!nml.use_template) {
        put("# Run using KESTRO file-based interface for TeraChem");
        put("#");
        put("basis        " + nml.basis.str());
        put("method       " + nml.method.str());
        put("precision    " + nml.precision.str());
        // The 22 columns are filled exactly by "0.", 16 digits and a four-character exponent:
        // 1.0e-11 appears as 0.1000000000000000E-10. There is no column left for a sign.
        put(ffmt::format("(a,e22.16)", {"threall      ", nml.threall}));
        put(ffmt::format("(a,e22.16)", {"convthre     ", nml.convthre}));
        put("dftd         " + nml.dftd.str());
        numbers(ffmt::format("(a,i4)", {"maxit        ", nml.maxit}));
        numbers(ffmt::format("(a,i3)", {"dftgrid      ", nml.dftgrid}));
        put("cis          " + nml.cis.str());
        if (nml.cis.trimmed() == "yes") {
            numbers(ffmt::format("(a,i3)", {"cisnumstates ", nml.cisnumstates}));
            numbers(ffmt::format("(a,i3)", {"cistarget    ", nml.cistarget}));
        }
    }
    numbers(ffmt::format("(a,i3)", {"charge       ", qmcharge}));
    numbers(ffmt::format("(a,i3)", {"spinmult     ", spin}));
    if (nml.ngpus > 0) {
        std::string l = ffmt::format("(a,i3)", {"gpus      ", nml.ngpus});
        for (const std::int32_t id : nml.gpuids)
            l += ffmt::format("(i3)", {id});
        numbers(l);
    }
    put("scrdir      " + std::string(nml.scrdir.view()));
    put("keep_scr    " + std::string(nml.keep_scr.view()));
    put("scf         " + std::string(nml.scf.view()));
    put("watcheindiis " + std::string(nml.watcheindiis.view()));
    // Three conditions must hold before an old guess is used: an input was already written in this
    // run, the step is not step 0, and recycling is switched on.
    if (!inpfile_first_call && nstep > 0 && nml.recycleinitguess)
        put("guess       " + std::string(nml.guess.view()));
    put(do_gradient ? "run         gradient" : "run         energy");
    put("coordinates " + f.xyz);
    // The charge file is named only when there are charges, matching the condition under which
    // get_tc_forces moves it into a bead's directory.
    if (call.nclatoms > 0) {
        put("pointcharges " + f.pc);
        put("pointcharges_self_interaction false");
    }
    put("end");
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, open_error, "Will quit now");

    if (!units::open(file_unit, f.xyz, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine, "Error opening coordinate file " + f.xyz + " for writing",
                    "Will quit now");
    units::write(file_unit, "(i5)", {call.nqmatoms});
    // The XYZ format has a comment line after the atom count; it stays blank, but leaving it out
    // would make a reader lose the first atom.
    put("");
    for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double* x = call.qm_coords.data() + 3 * k;
        // The symbol table starts at index 0 for atomic number 1. An atomic number of 0 would
        // index outside it, which is why get_tc_forces calls check_atomic_numbers before writing
        // the input.
        const std::string_view symbol = elementorbitalindex::elementsymbol[static_cast<std::size_t>(
            call.qm_atomic_numbers[k] - 1)];
        util::write_numbers(input_routine, f.xyz,
                            ffmt::format("(a2,1x,3f21.16)", {symbol, x[0], x[1], x[2]}));
    }
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error opening coordinate file " + f.xyz + " for writing",
                    "Will quit now");
    util::write_chgfile(f.pc, call.nclatoms, call.cl_xyzq, nml.debug);
    // Cleared last, as the template copy and the guess line above both depend on it.
    inpfile_first_call = false;
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

// Scans the output from the top and stops at the line that completes what the step needs: the
// final energy without gradients, the QM block when there are no point charges, or else the
// point-charge block. Without gradients it leaves both gradient spans untouched. Dipole lines
// count only if they come before that last line.
void read_results(const std::string& datfile, const std::string& mullfile, std::int32_t nqmatoms,
                  std::int32_t nclatoms, double& escf, std::span<double> dxyzqm,
                  std::span<double> dxyzcl, Dipoles& dipoles, std::span<double> charges,
                  const Fixed_text<20>& charge_analysis, bool do_gradient, int debug) {
    util::debug_enter_function("read_results", module, debug);
    std::vector<std::string> lines;
    if (!result_lines(datfile, lines))
        kestro_bomb(results_routine,
                    "Error opening TeraChem output file " + datfile + " for reading",
                    "Will quit now");
    const std::string read_error = "Error reading TeraChem output from file " + datfile;
    const auto number_stop = [&](std::size_t line, const std::string& what) {
        kestro_bomb(results_routine, read_error,
                    "(" + where(datfile, line) + ": " + what + " is missing or not a number.)");
    };
    // One block of gradient lines after its header at line `at`: three fields of 16 columns,
    // one column between them, ten implied decimals.
    const auto block = [&](std::size_t at, std::int32_t n, std::span<double> to,
                           std::string_view whose) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const std::size_t l = at + 1 + i;
            if (l >= lines.size() ||
                !util::read_fixed_numbers(lines[l], 0, 16, to.subspan(3 * i, 3), 1, 10))
                number_stop(l,
                            "the gradient of " + std::string(whose) + " " + std::to_string(i + 1));
        }
    };
    bool ended = false, energy = false, qm_block = false;
    for (std::size_t at = 0; at < lines.size() && !ended; ++at) {
        const std::string& l = lines[at];
        // Kept because reading a block moves `at` forward, while `l` still refers to the line the
        // pass began with; an error message must give that line's number.
        const std::size_t here = at;
        if (l.starts_with("FINAL ENERGY: ")) {
            // Cuts the 14-character label and the last five characters, which hold the unit.
            // "FINAL ENERGY: -76.3 a.u." is 24 characters long, so five characters from position
            // 14 remain: -76.3. A line too short for this gives an empty text, which is reported
            // as a missing energy.
            const std::size_t last = l.find_last_not_of(' ');
            const std::string text =
                last + 1 > 14 + 5 ? l.substr(14, last + 1 - 5 - 14) : std::string();
            if (!util::read_free_numbers(text, {&escf, 1}))
                number_stop(at, "the final energy");
            energy = true;
            if (!do_gradient) {
                ended = true;
                break;
            }
        } else if (l.size() >= 13 && l.compare(8, 5, "dE/dX") == 0) {
            block(at, nqmatoms, dxyzqm, "QM atom");
            qm_block = true;
            // Skips the rows just read; the loop's own increment then moves past the header.
            at += static_cast<std::size_t>(nqmatoms);
            if (nclatoms <= 0) {
                ended = true;
                break;
            }
        } else if (l.size() >= 30 && l.compare(8, 22, "MM / Point charge part") == 0 &&
                   (l.size() == 30 || l[30] == ' ')) {
            // The point-charge part must follow the QM block. Accepting it alone would end the
            // scan with the QM gradients never filled.
            if (!qm_block)
                kestro_bomb(results_routine, read_error,
                            "(\"dE/dX\" not found before \"MM / Point charge part\" in " +
                                where(datfile, at) + ")");
            block(at, nclatoms, dxyzcl, "point charge");
            ended = true;
            break;
        }
        // The twelve dipole numbers are three groups of x, y, z and magnitude: QM at 0, MM at 4
        // and total at 8. A plain dipole line shares the first group with the QM one, so whichever
        // comes later in the output wins.
        struct Form {
            bool on;
            std::size_t first;
        };
        const Form forms[] = {{l.find("QM  DIPOLE MOMENT: ") != std::string::npos, 0},
                              {l.find("MM  DIPOLE MOMENT: ") != std::string::npos, 4},
                              {l.find("TOT DIPOLE MOMENT: ") != std::string::npos, 8},
                              {l.starts_with("DIPOLE MOMENT: "), 0}};
        for (const Form& form : forms) {
            if (!form.on)
                continue;
            if (!read_dipole(l, dipoles.dipole.data() + form.first))
                number_stop(here, "the dipole moment");
            // Only the first group counts as found, because it is the one get_tc_forces writes
            // out.
            if (form.first == 0)
                dipoles.found = true;
        }
    }
    // Two checks are needed: the first catches output that stops early, the second a complete
    // gradient section with no energy before it, which would leave escf unset.
    if (!ended)
        kestro_bomb(results_routine, read_error,
                    "(\"FINAL ENERGY\" or \"dE/dX\" or \"MM / Point charge part\" not found)");
    if (!energy)
        kestro_bomb(results_routine, read_error,
                    "(\"FINAL ENERGY\" not found before the gradient section)");

    // Each line stands for one QM atom, in the order of the input, and the charge is the number
    // after the first tab. Lines beyond the atom count are ignored.
    if (charge_analysis.trimmed() == "MULLIKEN") {
        if (!result_lines(mullfile, lines))
            kestro_bomb(results_routine,
                        "Error opening TeraChem Mulliken charge file " + mullfile + " for reading",
                        "Will quit now");
        for (std::size_t i = 0; i < static_cast<std::size_t>(nqmatoms); ++i) {
            if (i >= lines.size())
                kestro_bomb(results_routine,
                            "Error reading TeraChem output from Mulliken charge file " + mullfile,
                            "(not enough entries)");
            const std::size_t tab = lines[i].find('\t');
            if (tab == std::string::npos ||
                !util::read_free_numbers(lines[i].substr(tab + 1), charges.subspan(i, 1)))
                kestro_bomb(results_routine,
                            "Error reading TeraChem output from Mulliken charge file " + mullfile,
                            "(" + where(mullfile, i) + ": the charge of QM atom " +
                                std::to_string(i + 1) +
                                " after a tab is missing or not a number.)");
        }
    }
    util::debug_exit_function("read_results", module, debug);
}

void get_tc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t qmcharge, std::int32_t spin) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    if (first_call) {
        util::print_banner("   >>> Running QM calculation with TeraChem <<<");
        get_namelist(ntpr, tc_nml);
        util::check_installation(tc_nml.executable.trimmed(), id, true, tc_nml.debug);
        // Run by its full path: a bead's run starts in the bead's directory.
        const std::optional<std::string> found =
            process_runner::find_program(tc_nml.executable.trimmed());
        // If the search finds nothing, the name is used as typed.
        program_path = found ? fs::absolute(*found).string() : tc_nml.executable.str();
        print_namelist(tc_nml);
        util::print_results_heading();
        // Removed once per run and not per step, since later steps of the run write to these same
        // files.
        if (!process_runner::remove_file(f.dip, &error) ||
            !process_runner::remove_file(f.chg, &error))
            system_error("removing files");
        first_call = false;
    }
    const Tc_nml_type& nml = tc_nml;
    util::check_atomic_numbers(forces_routine, call);
    const bool charges = call.nclatoms > 0;
    const bool mulliken = nml.charge_analysis.trimmed() == "MULLIKEN";
    const std::string scrdir(nml.scrdir.trimmed());
    // A relative scratch directory is resolved where the program runs, so "scr" for bead "3"
    // becomes ./3/scr/charge_mull.xls. An absolute one is used as it stands.
    const std::string mullfile =
        (scrdir.starts_with('/') ? std::string() : f.workdir) + scrdir + "/charge_mull.xls";

    // Nothing of an earlier step may pass for this step's result.
    bool ready = process_runner::remove_file(f.inp, &error) &&
                 process_runner::remove_file(f.dat, &error) &&
                 process_runner::remove_file(f.workdir + f.dat, &error);
    if (ready && mulliken)
        ready = process_runner::remove_file(mullfile, &error);
    if (!ready)
        system_error("removing files");
    write_inpfile(f, call, nml, do_gradient, qmcharge, spin, nstep);
    // The files were written in the starting directory; the input names the others without a path,
    // so all of them have to lie together where the program starts. The charge file moves only
    // when there are charges.
    if (!f.workdir.empty()) {
        ready = process_runner::make_directories(f.workdir, &error);
        std::vector<const std::string*> carried = {&f.inp, &f.xyz};
        if (charges)
            carried.push_back(&f.pc);
        for (const std::string* name : carried)
            ready = ready && process_runner::rename_file(*name, f.workdir + *name, &error);
        if (!ready)
            system_error("moving files");
    }
    process_runner::Command command;
    command.argv = {program_path};
    // Passed as a single argument, without the leading blank that gpu_option puts in front for the
    // shell text.
    if (const std::string gpus = gpu_option(nml); !gpus.empty())
        command.argv.push_back(gpus.substr(1));
    command.argv.push_back(f.inp);
    command.working_directory = f.workdir;
    command.stdout_path = f.dat;
    const bool ran = util::run_program(command, error);
    // A bead's output is fetched back before the result of the run is looked at, so it also lies
    // in the starting directory after a failed run. read_results then reads it there under the
    // same name in both kinds of run.
    if (!f.workdir.empty() && !process_runner::rename_file(f.workdir + f.dat, f.dat, &error))
        system_error("moving files");
    if (!ran)
        system_error("executing TeraChem");

    Dipoles dipoles;
    // Starts at zero and is filled only when Mulliken analysis is on.
    std::vector<double> mulliken_charges(static_cast<std::size_t>(call.nqmatoms), 0.0);
    read_results(f.dat, mullfile, call.nqmatoms, call.nclatoms, *call.escf, call.qm_gradient,
                 call.cl_gradient, dipoles, mulliken_charges, nml.charge_analysis, do_gradient,
                 nml.debug);
    // Done after reading, so a step whose results could not be read keeps its files under their
    // usual names. The output goes from the starting directory into the bead's: tc_job3.dat
    // becomes ./3/old.tc_job3.dat.
    if (!process_runner::rename_file(f.workdir + f.inp, f.workdir + "old." + f.inp, &error) ||
        !process_runner::rename_file(f.dat, f.workdir + "old." + f.dat, &error))
        system_error("moving files");
    // The test on ntpr also guards the remainder against division by zero. With ntpr = 10, steps
    // 0, 10 and 20 are written, and a second call for step 10 writes nothing more.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed) {
        printed = nstep;
        if (nml.dipole && dipoles.found) {
            const std::array<double, 3> qm{dipoles.dipole[0], dipoles.dipole[1], dipoles.dipole[2]};
            util::write_dipole(f.dip, qm, dipoles.dipole[3], nml.debug);
        } else if (nml.dipole && !warned_no_dipole) {
            units::write_line(out,
                              "| Warning: the TeraChem output of step " + std::to_string(nstep) +
                                  " holds no dipole moment line; no dipole is written to " + f.dip);
            warned_no_dipole = true;
        }
        if (mulliken)
            util::write_charges(f.chg, nstep, mulliken_charges, nml.debug);
    }
    // Works in place on the caller's energy and gradients, so it must run exactly once, after
    // read_results has filled them and before they are printed.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug,
                        call.nclatoms,
                        call.cl_gradient.first(3 * static_cast<std::size_t>(call.nclatoms)));
}

// Each step runs the program to its end, so there is no session to close.
void tc_finalize() {}

// Covers all the state kept between steps; a new namespace-scope variable must be added here too.
// Leaving inpfile_first_call false, for instance, would let the next run reuse the previous run's
// template backup.
void reset() {
    tc_nml = Tc_nml_type{};
    program_path.clear();
    first_call = true;
    inpfile_first_call = true;
    warned_no_dipole = false;
    printed = -1;
}

} // namespace kestro::qm2_extern_tc_module
