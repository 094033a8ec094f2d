/*
 * Runs ADF or its DFTB program as a separate process for one QM/MM step and brings back energy,
 * gradients and, for ADF, the dipole. get_adf_forces drives the step: it clears old files, has
 * write_inpfile build the input, starts the program, reads the binary result file through
 * kf_reader, and renames the files for the next step. Options, program path and first-call flags
 * live in file-level variables shared by successive calls, so calls depend on their order: the
 * first reads the options and writes a self-contained input, later ones build on files left by
 * earlier steps. reset puts that state back to its start.
 */
#include "kestro/external_qm/qm2_extern_adf_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/kf_reader.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/qmmm/element_symbols.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

#ifndef KESTRO_DFTB_RESOURCES_DIR
// Fallback for a build that sets no directory; dftb_resources then yields DFTB/mio-1-1.
#define KESTRO_DFTB_RESOURCES_DIR "DFTB"
#endif

namespace kestro::qm2_extern_adf_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
// copy_template and write_inpfile share this unit, so the template backup has to be closed before
// the input file is opened.
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_adf_module";
constexpr std::string_view forces_routine = "get_adf_forces (qm2_extern_adf_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_adf_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_adf_module)";
constexpr std::string_view template_routine = "copy_template (qm2_extern_adf_module)";

// Filled once by the first get_adf_forces call and reused by later steps, so options changed
// afterwards have no effect until reset.
Adf_nml_type adf_nml;
std::string program;
std::string program_path;
bool first_call = true;
// Kept apart from first_call because write_inpfile tests and clears it itself; it decides between
// a Basis block and a Fragments block.
bool writer_first_call = true;
// Carries over from one template line to the next while copy_template skips a basis block.
bool inside_basis = false;
// Last step whose dipole was written, so a second call with the same step number adds no
// duplicate. It starts at -1 so that step 0 still counts as new.
std::int32_t printed = -1;

// The table starts with element 1 at index 0, so z = 8 reads entry 7. There is no range check
// here; get_adf_forces runs check_atomic_numbers before any input is written.
std::string_view symbol_of(std::int32_t z) {
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

// The charge and the multiplicity go into 2-character fields of the input.
void check_charge_and_spin(std::int32_t charge, std::int32_t spinmult, bool use_dftb) {
    // Two characters hold -9 to 99; -10 or 100 would need a third.
    if (charge < -9 || charge > 99)
        kestro_bomb(forces_routine,
                    "The QM charge " + std::to_string(charge) + " does not fit its field",
                    "Use a qmcharge from -9 to 99.");
    // The field holds multiplicity minus one, hence the shift in the limits: 100 is written as 99.
    // The DFTB input carries no spin, so the test is skipped there.
    if (!use_dftb && (spinmult - 1 < -9 || spinmult - 1 > 99))
        kestro_bomb(forces_routine,
                    "The spin multiplicity " + std::to_string(spinmult) + " does not fit its field",
                    "Use a spin from -8 to 100.");
}

} // namespace

// Derives the names for one run. An id of "03" followed by blanks gives adf_job03.inp and the
// directory ./03/; a blank id gives adf_job.inp and an empty workdir, which means running in the
// current directory. The template names do not contain the id. The last two file names are the
// result as the program writes it and the name it is kept under for a restart.
File_names file_names(std::string_view id, bool use_dftb) {
    const std::string t(trim_right(id));
    const std::string base = "adf_job" + t;
    return {base + ".inp",
            base + ".out",
            base + ".dip",
            "adf_job.tpl",
            "adf_job.tpl.bak",
            use_dftb ? "dftb.rkf" : "TAPE21",
            use_dftb ? "kf.DFTB" : "adf.t21",
            t.empty() ? std::string() : "./" + t + "/"};
}

std::string dftb_resources() {
    return std::string(KESTRO_DFTB_RESOURCES_DIR) + "/mio-1-1";
}

// Resets nml to its defaults, reads the adf group over them, then settles options that depend on
// each other. The ntpr argument is only a default that the group may override.
void get_namelist(std::int32_t ntpr, Adf_nml_type& nml) {
    nml = Adf_nml_type{};
    nml.ntpr = ntpr;
    // A marker for "not given": a value still above 1.0e29 after reading is replaced by 1.0e-6
    // below.
    nml.scf_conv = 1.0e30;
    // The switches are read as integers and turned into booleans after the group has been read.
    std::int32_t use_dftb = 0, oldgradients = 0, dipole = 0, exactdensity = 0, use_template = 0;
    option_group::Group g("adf");
    g.add("xc", nml.xc)
        .add("basis", nml.basis)
        .add("core", nml.core)
        .add("fit_type", nml.fit_type)
        .add("guess", nml.guess)
        .add("integration", nml.integration)
        .add("scf_conv", nml.scf_conv)
        .add("scf_iter", nml.scf_iter)
        .add("ntpr", nml.ntpr)
        .add("num_threads", nml.num_threads)
        .add("linear_scaling", nml.linear_scaling)
        .add("debug", nml.debug)
        .add("use_dftb", use_dftb)
        .add("oldgradients", oldgradients)
        .add("dipole", dipole)
        .add("exactdensity", exactdensity)
        .add("use_template", use_template)
        .add("beckegrid", nml.beckegrid)
        .add("zlmfit", nml.zlmfit);
    util::read_program_group(namelist_routine, g, "spin");
    if (!nml.fit_type.blank() && !nml.zlmfit.blank())
        kestro_bomb(namelist_routine, "&adf: you cannot use pair fit and Zlm fit at the same time.",
                    "Please check your input (fit_type, zlmfit).");
    // Together with the test above this leaves exactly one of fit_type and zlmfit set, so
    // write_inpfile emits either STOFIT or ZLMFIT.
    if (nml.fit_type.blank() && nml.zlmfit.blank())
        nml.zlmfit = Fixed_text<20>("good");
    if (nml.integration > 0 && !nml.beckegrid.blank())
        kestro_bomb(namelist_routine,
                    "&adf: you cannot use the teVelde Baerends and Becke grid at the same time.",
                    "Please check your input (integration, beckegrid).");
    // A negative integration counts as not chosen and selects the Becke grid. A value of 0 with a
    // blank beckegrid passes both tests, and the input then names no grid at all.
    if (nml.integration < 0 && nml.beckegrid.blank())
        nml.beckegrid = Fixed_text<20>("good");
    // Unlike the switches below, this one takes any positive number as on and zero or a negative
    // number as off.
    nml.use_dftb = use_dftb > 0;
    if (nml.scf_conv > 1.0e29)
        nml.scf_conv = 1.0e-6;
    nml.oldgradients = util::switch_option(namelist_routine, "adf", "oldgradients", oldgradients);
    nml.dipole = util::switch_option(namelist_routine, "adf", "dipole", dipole);
    nml.exactdensity = util::switch_option(namelist_routine, "adf", "exactdensity", exactdensity);
    nml.use_template = util::switch_option(namelist_routine, "adf", "use_template", use_template);
    // Two-digit exponents in the E22.16 fields, three columns for LINEARSCALING.
    util::check_exponent_option(namelist_routine, "adf", "scf_conv", nml.scf_conv);
    util::check_exponent_option(namelist_routine, "adf", "integration", nml.integration);
    util::check_option_range(namelist_routine, "adf", "linear_scaling", nml.linear_scaling, -99,
                             999);
    if (nml.use_dftb && nml.dipole)
        units::write_line(out, "| &adf dipole = 1 is ignored with use_dftb = 1: the DFTB result "
                               "file holds no dipole, no dipole file is written");
}

// Echoes the options after defaults and checks have been applied, so the log shows the values in
// effect and not the raw input. With DFTB the entries for functional, basis, fit and dipole are
// left out.
void print_namelist(const Adf_nml_type& nml) {
    const auto text = [](const char* label, const Fixed_text<20>& v) {
        units::write_line(out, std::string(label) + std::string(v.view()));
    };
    const auto flag = [](const char* label, bool v) {
        units::write_line(out, std::string(label) + util::logical(v));
    };
    units::write_line(out, "| &adf");
    if (!nml.use_dftb) {
        text("|   xc             = ", nml.xc);
        text("|   basis          = ", nml.basis);
        text("|   core           = ", nml.core);
        text("|   fit_type       = ", nml.fit_type);
        text("|   guess          = ", nml.guess);
        units::write(out, "(a,e22.16)", {"|   integration    = ", nml.integration});
    }
    units::write(out, "(a,es10.2)", {"|   scf_conv       = ", nml.scf_conv});
    units::write(out, "(a,i5)", {"|   scf_iter       = ", nml.scf_iter});
    units::write(out, "(a,i0)", {"|   ntpr           = ", nml.ntpr});
    units::write(out, "(a,i3)", {"|   num_threads    = ", nml.num_threads});
    units::write(out, "(a,i3)", {"|   linear_scaling = ", nml.linear_scaling});
    flag("|   use_dftb       = ", nml.use_dftb);
    if (!nml.use_dftb) {
        flag("|   oldgradients   = ", nml.oldgradients);
        flag("|   dipole         = ", nml.dipole);
        flag("|   exactdensity   = ", nml.exactdensity);
    }
    flag("|   use_template   = ", nml.use_template);
    text("|   beckegrid   = ", nml.beckegrid);
    text("|   zlmfit   = ", nml.zlmfit);
    units::write_line(out, "| /");
}

// Gives as one shell line what get_adf_forces does through process_runner: make the directory,
// move the input there, run with redirected input and output. With id 03 it begins with " mkdir -p
// ./03/; cd ./03/;" and the program part is prefixed with nothing else; a blank id starts directly
// with the program name.
std::string command_text(const File_names& f, const Adf_nml_type& nml) {
    std::string c;
    if (!f.workdir.empty())
        c = " mkdir -p " + f.workdir + "; cd " + f.workdir + "; mv ../" + util::padded_name(f.inp) +
            " .;";
    c += nml.use_dftb ? "dftb" : "adf";
    if (nml.num_threads != 0)
        c += " -n " + std::to_string(nml.num_threads);
    c += " < ./" + f.inp + " > " + util::padded_name(f.out);
    return std::string(trim_right(c));
}

// Makes the template for the second and later steps by dropping the basis block, whose place is
// then taken by the Fragments block of write_inpfile. It has to run on the first step, while the
// original template is also copied unchanged into the first input.
void copy_template(const std::string& tplfile, const std::string& bakfile, bool do_gradient,
                   int debug) {
    util::debug_enter_function("copy_template", module, debug);
    std::vector<std::string> lines;
    if (!util::read_result_lines(tplfile, lines))
        kestro_bomb(template_routine, "Error opening ADF template file " + tplfile + " for reading",
                    "Will quit now.");
    if (!units::open(file_unit, bakfile, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(template_routine,
                    "Error opening ADF template backup file " + bakfile + " for writing",
                    "Will quit now.");
    for (std::string& line : lines) {
        // Only the search uses the upper-case copy; the line is written in its own case.
        Fixed_text<256> upper(line);
        kestro_lib::upper(upper);
        if (upper.view().find("BASIS") != std::string_view::npos)
            inside_basis = true;
        // The opening and closing lines are dropped too, because the flag is cleared before the
        // continue. Of the lines Basis, type DZP, End, XC only XC reaches the backup.
        if (inside_basis) {
            if (upper.view().find("END") != std::string_view::npos)
                inside_basis = false;
            continue;
        }
        units::write_line(file_unit, Fixed_text<256>(line).view());
    }
    // Put into the backup because later template steps return from write_inpfile before its own
    // GRADIENT line.
    if (do_gradient)
        units::write_line(file_unit, "GRADIENT");
    units::close(file_unit);
    util::debug_exit_function("copy_template", module, debug);
}

// Builds the input in the current directory; get_adf_forces moves it into the work directory
// afterwards. The first ADF input holds a basis, either from the options or from the template,
// while later ones refer to fragment files and may restart from the kept result.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Adf_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    // Saved before the flag is cleared, since the rest of the function has to know which kind of
    // step this is.
    const bool first = writer_first_call;
    writer_first_call = false;
    std::string error;
    if (nml.use_template) {
        if (first)
            copy_template(f.tpl, f.tpl_bak, do_gradient, nml.debug);
        const std::string& from = first ? f.tpl : f.tpl_bak;
        if (!process_runner::copy_file(from, f.inp, &error)) {
            units::write_line(out, " " + error);
            kestro_bomb(input_routine, "Error copying ADF template file " + from + " to " + f.inp,
                        "Will quit now.");
        }
    }
    // Appending keeps the copied template text above the atoms. Without a template the file starts
    // empty only because get_adf_forces has removed the previous one.
    if (!units::open(file_unit, f.inp, units::Status::unknown, units::Form::formatted,
                     units::Position::append))
        kestro_bomb(input_routine, "Error opening ADF inpfile " + f.inp + " for writing",
                    "Will quit now.");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    const auto close = [&] {
        // A write error that shows up only on closing stops the run here, before the program can
        // read a truncated input.
        if (!units::close_checked(file_unit))
            kestro_bomb(input_routine, "Error closing ADF inpfile for writing", "Will quit now.");
        util::debug_exit_function("write_inpfile", module, nml.debug);
    };
    const auto atoms = [&] {
        for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // Coordinates are stored as consecutive x, y, z triples, so the second atom (k = 1)
            // starts at element 3.
            const double* x = call.qm_coords.data() + 3 * k;
            util::write_numbers(
                input_routine, f.inp,
                ffmt::format("(a2,1x,3f25.16)",
                             {symbol_of(call.qm_atomic_numbers[k]), x[0], x[1], x[2]}));
        }
    };
    // Takes effect from the second step on, as the first has no kept result to restart from.
    const bool read_guess = nml.guess.trimmed() == "read";

    // The DFTB input is complete in this branch; the ADF keywords further down are not written for
    // it.
    if (nml.use_dftb) {
        put("System");
        put("Atoms");
        atoms();
        put("End");
        put("");
        util::write_numbers(input_routine, f.inp, ffmt::format("(a,i2)", {"CHARGE ", charge}));
        put("");
        put("End");
        put("");
        put("DFTB");
        put("");
        put("ResourcesDir " + dftb_resources());
        put("");
        put("End");
        put("");
        for (const char* l : {"Task", "runType SP", "End", ""})
            put(l);
        // kf.DFTB is the name under which get_adf_forces keeps the previous result, relative to
        // the directory the program runs in.
        if (!first && read_guess)
            for (const char* l : {"Restart", "RestartFile kf.DFTB", "End", ""})
                put(l);
        close();
        return;
    }

    put("Atoms");
    atoms();
    put("End");
    put("");
    // The template supplies the remaining keywords on the first step. Later template steps go on
    // to the Fragments block and return after it.
    if (nml.use_template && first) {
        if (do_gradient)
            put("GRADIENT");
        close();
        return;
    }
    if (first && !nml.use_template) {
        put("Basis");
        put(" type " + nml.basis.str());
        put(" core " + nml.core.str());
        put("");
        // The value standard writes no FitType line, yet it still counts as a set fit_type and so
        // produces the STOFIT key further down.
        if (!nml.fit_type.blank() && nml.fit_type.trimmed() != "standard") {
            put(" FitType " + std::string(nml.fit_type.view()));
            put("");
        }
        put(" createoutput None");
        put("End");
        put("");
    }
    if (!first) {
        if (read_guess)
            for (const char* l : {"Restart adf.t21 &", "nogeo", "END", ""})
                put(l);
        // One fragment file per element, in order of first appearance.
        put("Fragments");
        // Elements already listed, searched linearly. Atoms with numbers 8, 1, 1 give one line for
        // oxygen and one for hydrogen.
        std::vector<std::int32_t> seen;
        for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
            const std::int32_t z = call.qm_atomic_numbers[static_cast<std::size_t>(i)];
            if (std::find(seen.begin(), seen.end(), z) != seen.end())
                continue;
            seen.push_back(z);
            const std::string s(symbol_of(z));
            put(s + " t21." + s);
        }
        put("End");
        put("");
    }
    if (nml.use_template) {
        close();
        return;
    }
    if (!nml.fit_type.blank()) {
        put("STOFIT");
        put("");
    }
    for (const std::string& l :
         {std::string("XC"), nml.xc.str(), std::string("END"), std::string("")})
        put(l);
    put("SCF ");
    put(ffmt::format("(a,i0)", {"iterations ", nml.scf_iter}));
    put(ffmt::format("(a,e22.16)", {"converge ", nml.scf_conv}));
    put("END");
    put("");
    if (nml.integration > 0) {
        put(ffmt::format("(a,e22.16)", {"INTEGRATION ", nml.integration}));
        put("");
    }
    if (!nml.beckegrid.blank())
        for (const std::string& l : {std::string("BECKEGRID"), " quality " + nml.beckegrid.str(),
                                     std::string("END"), std::string("")})
            put(l);
    if (!nml.zlmfit.blank())
        for (const std::string& l : {std::string("ZLMFIT"), " quality " + nml.zlmfit.str(),
                                     std::string("END"), std::string("")})
            put(l);
    if (nml.oldgradients)
        put("OLDGRADIENTS");
    if (do_gradient)
        put("GRADIENT");
    put("SYMMETRY NOSYM");
    if (nml.exactdensity)
        put("EXACTDENSITY");
    // The value -1 leaves the keyword out; other values fit the three columns because get_namelist
    // limits them to -99 to 999.
    if (nml.linear_scaling != -1)
        put(ffmt::format("(a,i3)", {"LINEARSCALING ", nml.linear_scaling}));
    // The second number is the excess of spin-up electrons, which is the multiplicity minus one: a
    // neutral triplet gives 0 and 2.
    util::write_numbers(input_routine, f.inp,
                        ffmt::format("(a,i2,i2)", {"CHARGE ", charge, spinmult - 1}));
    put("");
    // A singlet stays spin-restricted.
    if (spinmult > 1) {
        put("UNRESTRICTED");
        put("");
    }
    // Asks the program to keep TAPE21, the file get_adf_forces reads the results from.
    put("SAVE TAPE21");
    put("");
    close();
}

// Runs one complete step and leaves its results in call. Failures stop the run instead of being
// returned, so the caller has no status to test. ntpr matters on the first call only, because the
// options keep it from then on.
void get_adf_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    std::string error;
    // Captures error by reference, so it reports the text left by the process_runner call that has
    // just failed.
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    // One-time setup, in a fixed order: the options choose the program name, and the installation
    // check fills program_path, which the command below needs.
    if (first_call) {
        util::print_banner("  >>> Running QM calculation with ADF <<<");
        get_namelist(ntpr, adf_nml);
        print_namelist(adf_nml);
        program = adf_nml.use_dftb ? "dftb" : "adf";
        util::check_installation(program, id, true, adf_nml.debug, nullptr, &program_path);
        util::print_results_heading();
        first_call = false;
    }
    const Adf_nml_type& nml = adf_nml;
    const File_names f = file_names(id, nml.use_dftb);
    util::check_atomic_numbers(forces_routine, call);
    check_charge_and_spin(charge, spinmult, nml.use_dftb);

    // Nothing of an earlier step may pass for this step's result: the previous result was
    // kept under its restart name when that step ended.
    bool ready = true;
    // Once one removal fails, the short circuit skips the others, so error still describes the
    // first failure. Removing the input also matters because write_inpfile appends to it.
    for (const std::string& name :
         {std::string("logfile"), std::string("TAPE13"), f.inp, f.workdir + f.result})
        ready = ready && process_runner::remove_file(name, &error);
    if (!ready)
        system_error("removing files");
    write_inpfile(f, call, nml, do_gradient, charge, spinmult);
    if (nml.debug > 1)
        units::write_line(out, " ADF input file successfully written; calling ADF....");
    // The input has to be in the work directory before the start, because the command gives its
    // name without a directory.
    if (!f.workdir.empty() && !(process_runner::make_directories(f.workdir, &error) &&
                                process_runner::rename_file(f.inp, f.workdir + f.inp, &error)))
        system_error("moving files");
    // Arguments and redirections are passed as separate fields, with no shell line to quote. A
    // thread count of 0 adds no -n option.
    process_runner::Command command;
    command.argv = {program_path + "/" + program};
    if (nml.num_threads != 0) {
        command.argv.push_back("-n");
        command.argv.push_back(std::to_string(nml.num_threads));
    }
    command.working_directory = f.workdir;
    command.stdin_path = f.inp;
    command.stdout_path = f.out;
    if (!util::run_program(command, error))
        system_error(nml.use_dftb ? "executing DFTB" : "executing ADF");
    if (nml.debug > 1)
        units::write_line(out, " ADF execution success; Processing ADF results...");

    // Starts at zero because the DFTB read supplies no dipole.
    std::array<double, 3> dipole{0, 0, 0};
    // The old result was removed above, so a run that produced no file fails to open here and
    // stops instead of delivering earlier values.
    kf_reader::read_adf_results_(call.nqmatoms, *call.escf, call.qm_gradient, nml.use_dftb, dipole,
                                 f.workdir + f.result, do_gradient);
    // DFTB results hold no dipole.
    if (nml.dipole && !nml.use_dftb && nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed) {
        using qm2_extern_module::AU_TO_DEBYE;
        for (double& d : dipole)
            d *= AU_TO_DEBYE;
        // Taken after the conversion, so the length is in debye like the components.
        const double length =
            std::sqrt(dipole[0] * dipole[0] + dipole[1] * dipole[1] + dipole[2] * dipole[2]);
        util::write_dipole(f.dip, dipole, length, nml.debug);
        printed = nstep;
    }
    // Must come after the read, which uses the original name. The kept name is the one the next
    // step's restart block refers to, and it is not among the files removed at the start of a
    // step.
    ready = process_runner::rename_file(f.workdir + f.result, f.workdir + f.kept, &error);
    for (const std::string* name : {&f.inp, &f.out})
        ready = ready &&
                process_runner::rename_file(f.workdir + *name, f.workdir + "old." + *name, &error);
    if (!ready)
        system_error("moving files");
    // Mechanical embedding: the point charges get no gradient from the program.
    for (double& g : call.cl_gradient.first(3 * static_cast<std::size_t>(call.nclatoms)))
        g = 0;
    // The values read are in atomic units; converting before print_results makes the printed
    // numbers the ones handed back to the caller.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug);
}

// Makes the next get_adf_forces call behave as a first one: options are read again, the
// installation is checked and the input gets its basis back. Files on disk are left as they are.
void reset() {
    adf_nml = Adf_nml_type{};
    program.clear();
    program_path.clear();
    first_call = true;
    writer_first_call = true;
    inside_basis = false;
    printed = -1;
}

} // namespace kestro::qm2_extern_adf_module
