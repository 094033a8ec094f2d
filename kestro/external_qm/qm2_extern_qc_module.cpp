/*
 * Gets the energy, the QM gradients and the point-charge gradients of one step by running Q-Chem
 * as a separate program and reading the files it leaves. get_qc_forces drives it: the first call
 * of a run reads and prints the options and finds the program, then each call writes the input,
 * runs, parses, converts units and renames the files. The options, the program path and two
 * first-time flags live at namespace scope, so they carry over from step to step until reset
 * clears them. File names come from file_names, and a bead's run is kept apart by its directory
 * prefix. Failures stop the run and do not return an error.
 */
#include "kestro/external_qm/qm2_extern_qc_module.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_qc_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_qc_module";
constexpr std::string_view forces_routine = "get_qc_forces (qm2_extern_qc_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_qc_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_qc_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_qc_module)";
constexpr std::string_view program = "qchem";

Qc_nml_type qc_nml;
std::string program_path;
bool first_call = true;
// True until one input has been written in this run. While it is true there are no orbitals of
// this run to start from, so write_inpfile leaves out SCF_GUESS.
bool first_inpfile = true;

// Works on a copy, so the option keeps the spelling the user typed for the log and for the input
// lines that pass it on.
std::string upcase(const Fixed_text<20>& text) {
    Fixed_text<20> u = text;
    kestro_lib::upper(u);
    return u.str();
}

bool is_mp2(std::string_view m) {
    return m == "MP2";
}
bool is_rimp2(std::string_view m) {
    return m == "RIMP2" || m == "RI-MP2";
}

// A text option goes into the input as one line: a control character would start another.
void check_text(std::string_view key, const Fixed_text<20>& text) {
    // The cast matters where char is signed: without it a byte above 127 would be negative, count
    // as less than 32 and be refused as a control character.
    for (const char c : text.view())
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            kestro_bomb(namelist_routine, "&qc " + std::string(key) + " holds a control character",
                        "Please check your input.");
}

[[noreturn]] void results_error(const std::string& what) {
    kestro_bomb(results_routine, what, "Will quit now");
}

} // namespace

File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "qc_job" + t;
    return {base + ".inp",
            base + ".log",
            base + ".sav",
            base + ".dip",
            "qc_job.tpl",
            "efield.dat",
            t.empty() ? std::string() : "./" + t + "/"};
}

void get_namelist(std::int32_t ntpr, Qc_nml_type& nml) {
    // The texts start blank and not at their defaults, so that an option left out can be told from
    // one that was given; the defaults are filled in below.
    Fixed_text<20> method, basis, exchange, correlation, aux_basis, guess{"read"};
    std::int32_t scf_conv = 6, num_mpi_prcs = 1, num_threads = 1, debug = 0, dipole = 0,
                 use_template = 0;
    std::int32_t nml_ntpr = ntpr;
    option_group::Group g("qc");
    g.add("method", method)
        .add("basis", basis)
        .add("exchange", exchange)
        .add("correlation", correlation)
        .add("aux_basis", aux_basis)
        .add("guess", guess)
        .add("scf_conv", scf_conv)
        .add("ntpr", nml_ntpr)
        .add("num_mpi_prcs", num_mpi_prcs)
        .add("num_threads", num_threads)
        .add("debug", debug)
        .add("dipole", dipole)
        .add("use_template", use_template);
    util::read_program_group(namelist_routine, g);
    util::debug_enter_function("get_namelist", module, debug);

    nml = Qc_nml_type{};
    // BLYP is the default only when nothing else names the method. With a template the method
    // stays blank, since the template is to supply it.
    if (method.blank() && exchange.blank() && correlation.blank() && use_template == 0)
        nml.method = Fixed_text<20>("BLYP");
    else
        nml.method = method;
    // The default above cannot trigger this stop, because it is set only when exchange and
    // correlation are both blank.
    if (!nml.method.blank() && (!exchange.blank() || !correlation.blank()))
        kestro_bomb(namelist_routine,
                    "You cannot specify \"method\" and \"exchange\", \"correlation\" at the same "
                    "time.",
                    "Will quit now.");
    nml.exchange = exchange;
    nml.correlation = correlation;
    // Taken after the default is in place, because the basis defaults depend on the final method.
    // For example "ri-mp2" becomes "RI-MP2", which selects cc-pVDZ and, as auxiliary basis,
    // rimp2-cc-pVDZ; "b3lyp" gets 6-31G* and no auxiliary basis.
    const std::string m = upcase(nml.method);
    if (!basis.blank())
        nml.basis = basis;
    else
        nml.basis = Fixed_text<20>(is_mp2(m) || is_rimp2(m) ? "cc-pVDZ" : "6-31G*");
    if (aux_basis.blank() && is_rimp2(m))
        nml.aux_basis = Fixed_text<20>("rimp2-cc-pVDZ");
    else
        nml.aux_basis = aux_basis;
    nml.scf_guess = guess;
    nml.scf_conv = scf_conv;
    nml.ntpr = nml_ntpr;
    nml.num_mpi_prcs = num_mpi_prcs;
    nml.num_threads = num_threads;
    nml.debug = debug;
    // Tested before switch_option so that a request for dipoles stops with its own message.
    if (dipole == 1)
        kestro_bomb("get_namelist (qm2_extern_qc module)", "&qc dipole value not allowed",
                    "Q-Chem interface does not currently support reading dipole.");
    nml.dipole = util::switch_option(namelist_routine, "qc", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "qc", "use_template", use_template);
    // The checks run on the completed values, which are the ones write_inpfile puts into the file.
    check_text("method", nml.method);
    check_text("basis", nml.basis);
    check_text("exchange", nml.exchange);
    check_text("correlation", nml.correlation);
    check_text("aux_basis", nml.aux_basis);
    check_text("guess", nml.scf_guess);
    util::debug_exit_function("get_namelist", module, nml.debug);
}

void print_namelist(const Qc_nml_type& nml) {
    const auto text = [](const char* label, const Fixed_text<20>& v) {
        units::write_line(out, std::string(label) + std::string(v.view()));
    };
    units::write_line(out, "| &qc");
    text("|   method       = ", nml.method);
    text("|   basis        = ", nml.basis);
    text("|   exchange     = ", nml.exchange);
    text("|   correlation  = ", nml.correlation);
    text("|   aux_basis    = ", nml.aux_basis);
    // The label differs from the key: in the &qc group this option is called guess.
    text("|   scf_guess    = ", nml.scf_guess);
    units::write(out, "(a,i2)", {"|   scf_conv     = ", nml.scf_conv});
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i2)", {"|   num_mpi_prcs = ", nml.num_mpi_prcs});
    units::write(out, "(a,i2)", {"|   num_threads  = ", nml.num_threads});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    units::write_line(out, "|   dipole       = " + std::string(util::logical(nml.dipole)));
    units::write_line(out, "|   use_template = " + std::string(util::logical(nml.use_template)));
    units::write_line(out, "| /");
}

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Qc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    if (!units::open(file_unit, f.inp, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine, "Error opening Q-Chem inpfile " + f.inp + " for writing",
                    "Will quit now.");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    put("$molecule");
    put(std::to_string(charge) + " " + std::to_string(spinmult));
    util::write_qm_atoms(input_routine, f.inp, call);
    put("$end");
    put("");
    // The section is left out altogether when there are no point charges.
    if (call.nclatoms > 0) {
        put("$external_charges");
        util::write_point_charges(input_routine, f.inp, call, "(4f21.16)");
        put("$end");
        put("");
    }
    put("$rem");
    // With symmetry ignored the program keeps the molecule in the orientation it was given, so the
    // gradients it returns belong to the caller's axes.
    put("SYMMETRY false");
    put("SYM_IGNORE true");
    put(do_gradient ? "JOBTYPE force" : "JOBTYPE sp");
    put("QM_MM true");
    if (nml.use_template) {
        // The unit is closed first so that the lines written so far are in the file before the
        // template is appended to it. It is then reopened at its end, as a rewind would overwrite
        // them. The $rem section is still open here and is ended further down, so the template
        // should hold plain $rem lines without a $end of its own.
        units::close(file_unit);
        std::string error;
        if (!process_runner::append_file(f.tpl, f.inp, &error)) {
            units::write_line(out, " " + error);
            kestro_bomb(input_routine, "Error with system call (cat-ing files)", "Will quit now.");
        }
        if (!units::open(file_unit, f.inp, units::Status::unknown, units::Form::formatted,
                         units::Position::append))
            kestro_bomb(input_routine, "Error opening Q-Chem inpfile " + f.inp + " for appending",
                        "Will quit now.");
    } else {
        // The method is compared in upper case and split into an exchange and a correlation line
        // where it stands for a pair.
        const std::string m = upcase(nml.method);
        if (is_mp2(m)) {
            put("EXCHANGE HF");
            put("CORRELATION MP2");
        } else if (is_rimp2(m)) {
            put("EXCHANGE HF");
            put("CORRELATION RIMP2");
        } else if (m == "BLYP") {
            put("EXCHANGE BECKE");
            put("CORRELATION LYP");
        } else {
            // An explicit exchange comes first; otherwise the method itself serves as the
            // exchange. So "B3LYP" gives "EXCHANGE B3LYP" and no CORRELATION line, while exchange
            // and correlation given on their own are passed on as typed.
            if (!nml.exchange.blank())
                put("EXCHANGE " + std::string(nml.exchange.view()));
            else if (!nml.method.blank())
                put("EXCHANGE " + std::string(nml.method.view()));
            if (!nml.correlation.blank())
                put("CORRELATION " + std::string(nml.correlation.view()));
        }
        put("BASIS " + std::string(nml.basis.view()));
        if (!nml.aux_basis.blank())
            put("AUX_BASIS " + std::string(nml.aux_basis.view()));
        put("SCF_CONVERGENCE " + std::to_string(nml.scf_conv));
    }
    // Applies with and without a template, from the second input of the run on: the first step has
    // no saved orbitals of this run.
    if (upcase(nml.scf_guess) == "READ" && !first_inpfile)
        put("SCF_GUESS " + std::string(nml.scf_guess.view()));
    put("$end");
    // Buffered output may fail only when it is flushed, so the close is checked as well; otherwise
    // the program could be started on a truncated input.
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error closing Q-Chem runfile after writing", "Will quit now.");
    first_inpfile = false;
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

void read_results(const std::string& logfile, const std::string& fieldfile, std::int32_t nqmatoms,
                  double& escf, std::span<double> dxyzqm, std::int32_t nclatoms,
                  std::span<double> dxyzcl) {
    std::vector<std::string> lines;
    if (!util::read_result_lines(logfile, lines))
        results_error("Error opening Q-Chem log file " + logfile +
                      " (expected in same dir as input file).");
    // The charge-charge energy stays zero when the log has no such line, and the subtraction below
    // then changes nothing.
    double energy = 0, cc_energy = 0;
    bool have_energy = false;
    // `width` columns after the line's first "=" as one fixed-point number (10 implied decimals),
    // or free format when width is 0.
    const auto value_after_eq = [&](const std::string& line, std::size_t number, std::size_t width,
                                    const char* item) {
        const std::string l = line.substr(0, 120);
        const std::size_t eq = l.find('=');
        double v = std::numeric_limits<double>::quiet_NaN();
        const bool ok =
            eq != std::string::npos &&
            (width == 0
                 ? util::read_free_numbers(std::string_view(l).substr(eq + 1), std::span(&v, 1))
                 : util::read_fixed_numbers(l, eq + 1, width, std::span(&v, 1), 0, 10));
        if (!ok)
            results_error("Q-Chem log file " + logfile + " line " + std::to_string(number) +
                          ": the " + item + " cannot be read");
        return v;
    };
    // Later matches overwrite earlier ones, so a log that prints the SCF energy and then an MP2
    // total ends with the MP2 total. The leading blanks in the patterns are part of the match.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.starts_with(" Charge-charge energy")) {
            cc_energy = value_after_eq(line, k + 1, 17, "charge-charge energy");
        } else if (line.starts_with(" SCF   energy")) {
            energy = value_after_eq(line, k + 1, 0, "SCF energy");
            have_energy = true;
        } else if (line.starts_with("RI-MP2 TOTAL ENERGY")) {
            energy = value_after_eq(line, k + 1, 27, "RI-MP2 total energy");
            have_energy = true;
        } else if (line.starts_with("        MP2         total energy")) {
            energy = value_after_eq(line, k + 1, 21, "MP2 total energy");
            have_energy = true;
        }
    }
    // The energy must be this run's.
    if (!have_energy)
        results_error("Q-Chem log file " + logfile +
                      " holds no energy line (\" SCF   energy\", "
                      "\"RI-MP2 TOTAL ENERGY\" or \"MP2 total energy\")");
    // Takes the interaction of the point charges with one another out of the total. A total of
    // -80.0 with a charge-charge energy of 3.5 gives -83.5.
    escf = energy - cc_energy;

    if (!util::read_result_lines(fieldfile, lines))
        results_error("Error opening Q-Chem log file \"efield.dat\" (expected in same dir as input "
                      "file).");
    const auto n = static_cast<std::size_t>(nqmatoms);
    const auto m = static_cast<std::size_t>(std::max(nclatoms, 0));
    const auto row = [&](std::size_t at, std::size_t width, int decimals, std::span<double> v) {
        if (!util::read_fixed_numbers(lines[at], 0, width, v, 0, decimals))
            results_error("Q-Chem field file " + fieldfile + " line " + std::to_string(at + 1) +
                          ": three numbers expected");
    };
    // row indexes the lines without a bounds check of its own, so the line count has to be tested
    // before each of the two loops.
    if (lines.size() < m)
        results_error("Error reading e-field at point charge positions.");
    for (std::size_t i = 0; i < m; ++i)
        row(i, 22, 16, dxyzcl.subspan(3 * i, 3));
    if (lines.size() < m + n)
        results_error("Error reading QM gradients.");
    for (std::size_t i = 0; i < n; ++i)
        row(m + i, 25, 20, dxyzqm.subspan(3 * i, 3));
}

void get_qc_forces(bool do_gradient, std::int32_t /*nstep*/, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    // Done once per run. The options must be read before the installation check, which uses the
    // debug level and fills program_path.
    if (first_call) {
        util::print_banner("  >>> Running calculation with Q-Chem <<<");
        get_namelist(ntpr, qc_nml);
        print_namelist(qc_nml);
        util::check_installation(program, id, true, qc_nml.debug, nullptr, &program_path);
        util::print_results_heading();
        bool removed = true;
        // Once one removal fails the others are skipped, so the error text still belongs to the
        // file that failed.
        for (const std::string& name : {f.inp, f.log, std::string("fort.7"), f.dip, f.field})
            removed = removed && process_runner::remove_file(name, &error);
        if (!removed)
            system_error("removing files");
        first_call = false;
    }
    const Qc_nml_type& nml = qc_nml;
    // Comes before the input is written, so that bad atomic numbers stop the step before any file
    // is made.
    util::check_atomic_numbers(forces_routine, call);
    const auto n = static_cast<std::size_t>(call.nqmatoms);
    const auto m = static_cast<std::size_t>(call.nclatoms);

    write_inpfile(f, call, nml, do_gradient, charge, spinmult);

    process_runner::Command command;
    // For a bead "3" with four MPI processes the arguments read qchem -np 4 qc_job3.inp
    // qc_job3.log qc_job3.sav. The file names have no prefix because the program starts inside the
    // bead's directory.
    command.argv = {program_path.empty() ? std::string(program)
                                         : program_path + "/" + std::string(program)};
    if (nml.num_mpi_prcs > 1)
        command.argv.insert(command.argv.end(), {"-np", std::to_string(nml.num_mpi_prcs)});
    if (nml.num_threads > 1)
        command.argv.insert(command.argv.end(), {"-nt", std::to_string(nml.num_threads)});
    command.argv.insert(command.argv.end(), {f.inp, f.log, f.sav});
    command.working_directory = f.prefix;
    // Nothing of an earlier step may pass for this step's results.
    bool ready = f.prefix.empty() || (process_runner::make_directories(f.prefix, &error) &&
                                      process_runner::rename_file(f.inp, f.prefix + f.inp, &error));
    ready = ready && process_runner::remove_file(f.prefix + f.log, &error) &&
            process_runner::remove_file(f.prefix + f.field, &error);
    // The && chain keeps the order: the directory must exist before the input is moved into it,
    // and the first failure leaves its text in error.
    if (!ready)
        system_error("executing Q-Chem");
    if (nml.debug > 0)
        units::write_line(out, "call_buffer=" + process_runner::describe(command));
    if (!util::run_program(command, error))
        system_error("executing Q-Chem");

    double& escf = *call.escf;
    // On return cl_gradient holds the field at each charge, not yet a gradient. The loop below
    // turns it in place into minus the force: a field of 0.02 at a charge of 0.5 becomes -0.01.
    // This must come before convert_results, which expects gradients for both groups.
    read_results(f.prefix + f.log, f.prefix + f.field, call.nqmatoms, escf, call.qm_gradient,
                 call.nclatoms, call.cl_gradient);
    // The field at a charge times the charge is the force on it.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            call.cl_gradient[3 * i + k] = -(call.cl_gradient[3 * i + k] * call.cl_xyzq[4 * i + 3]);
    util::convert_results(do_gradient, call);
    util::print_results(module, escf, call.nqmatoms, call.qm_gradient.first(3 * n), nml.debug,
                        call.nclatoms, call.cl_gradient.first(3 * m));

    bool moved = true;
    // Reached only when the results were read, so a step that stopped leaves its files under their
    // own names. A bead's input ends as ./3/old.qc_job3.inp. The saved orbitals are not renamed,
    // since the next step names the same file again.
    for (const std::string* name : {&f.inp, &f.log, &f.field})
        moved = moved &&
                process_runner::rename_file(f.prefix + *name, f.prefix + "old." + *name, &error);
    if (!moved)
        system_error("moving / removing files");
}

// Each namespace-scope variable must be restored here. If first_inpfile stayed false, a new run
// would ask for orbitals on its first step.
void reset() {
    qc_nml = Qc_nml_type{};
    program_path.clear();
    first_call = true;
    first_inpfile = true;
}

} // namespace kestro::qm2_extern_qc_module
