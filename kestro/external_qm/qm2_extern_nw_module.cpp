/*
 * Gets the energy and gradients of a QM region by writing an NWChem input, running the program
 * once per call and reading its log. get_nw_forces sets the order: options on the first call, then
 * the input, removal of stale files, the run, read_results, renaming of the files and unit
 * conversion. Gradients on the point charges come from a second file, which the input has to ask
 * for. The method chosen in the options decides both the block written to the input and the energy
 * line looked for in the log. Options and the first-call flag stay at file scope until reset.
 */
#include "kestro/external_qm/qm2_extern_nw_module.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_nw_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
constexpr int inp_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_nw_module";
constexpr std::string_view forces_routine = "get_nw_forces (qm2_extern_nw_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_nw_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_nw_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_nw_module)";

// Holds from the first call until reset; calls in between do not look at the option file again.
Nw_nml_type nw_nml;
bool first_call = true;

// Case matters in both method names. get_namelist stops on anything but 'hf' and 'BLYP', so after
// it exactly one of is_hf and is_blyp is true.
bool is_hf(const Nw_nml_type& nml) {
    return nml.method.trimmed() == "hf";
}
bool is_blyp(const Nw_nml_type& nml) {
    return nml.method.trimmed() == "BLYP";
}

void check_field(std::string_view key, std::int32_t value, std::int32_t lo, std::int32_t hi) {
    util::check_option_range(namelist_routine, "nw", key, value, lo, hi);
}

// Writes to the unit that write_inpfile opens, so it may be used only between the open and the
// close there.
void put(const std::string& record) {
    units::write_line(inp_unit, record);
}

// prefix is the run directory and the other names carry no path, so callers join the two. The
// input is first written without the prefix and moved afterwards.
struct File_names {
    std::string prefix, inp, log, movecs, db, bqforce;
};

// An id of "012" gives "./012/" and nwchem012.nw; a blank id gives an empty prefix and nwchem.nw.
// NWChem names its own files after the input file, so all names have to share one base.
File_names file_names(std::string_view id) {
    const std::string tag(trim_right(id));
    const std::string base = "nwchem" + tag;
    return {tag.empty() ? std::string() : "./" + tag + "/",
            base + ".nw",
            base + ".log",
            base + ".movecs",
            base + ".db",
            base + ".bqforce.dat"};
}

// Being noreturn, it lets the code after a failed test rely on that test having passed.
[[noreturn]] void results_error(const std::string& what) {
    kestro_bomb(results_routine, what, "Will quit now");
}

// Refuses NaN as well as infinities. The list-directed reads below preset their numbers to NaN, so
// a value that was never filled is refused too.
bool finite_all(std::initializer_list<double> v) {
    for (const double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

void get_namelist(std::int32_t ntpr, Nw_nml_type& nml) {
    // The caller's ntpr is set after the defaults and before the group is read, so the group has
    // the last word.
    nml = Nw_nml_type{};
    nml.ntpr = ntpr;
    option_group::Group g("nw");
    g.add("method", nml.method)
        .add("basis", nml.basis)
        .add("guess", nml.guess)
        .add("scf_conv", nml.scf_conv)
        .add("ntpr", nml.ntpr)
        .add("num_threads", nml.num_threads)
        .add("debug", nml.debug);
    util::read_program_group(namelist_routine, g);
    if (!is_hf(nml) && !is_blyp(nml))
        kestro_bomb(namelist_routine, "&nw method = '" + nml.method.str() + "' is not supported",
                    "Use method = 'hf' or method = 'BLYP'.");
    // The basis name goes into a single input line, which a line break inside it would split. The
    // cast keeps bytes above 127 from counting as negative where char is signed.
    for (const char c : nml.basis.view())
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            kestro_bomb(namelist_routine, "&nw basis holds a control character",
                        "Please check your input.");
    // scf_conv becomes the exponent after "1e-", where a second minus sign would make the number
    // unreadable. For the other two, -9 and 99 are the extremes that fit the two columns they are
    // printed in.
    check_field("scf_conv", nml.scf_conv, 0, 99);
    check_field("num_threads", nml.num_threads, -9, 99);
    check_field("debug", nml.debug, -9, 99);
}

void print_namelist(const Nw_nml_type& nml) {
    units::write_line(out, "| &nw");
    units::write_line(out, "|   method       = " + std::string(nml.method.view()));
    units::write_line(out, "|   basis        = " + std::string(nml.basis.view()));
    units::write_line(out, "|   guess        = " + std::string(nml.guess.view()));
    units::write(out, "(a,i2)", {"|   scf_conv     = ", nml.scf_conv});
    // ntpr has no range check, so it is printed as wide as it needs to be instead of in two
    // columns.
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i2)", {"|   num_threads  = ", nml.num_threads});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    units::write_line(out, "| /");
}

void write_inpfile(std::string_view inpfile, const Qm_engine_call& call, const Nw_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    if (!units::open(inp_unit, inpfile, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        kestro_bomb(input_routine,
                    "Error opening NWChem inpfile " + std::string(inpfile) + " for writing",
                    "Will quit now.");
    // NWChem works through its input from the top and starts computing at a task line, so the task
    // has to follow the geometry, charges, basis and method.
    put("title \"NWChem run using KESTRO external interface.\"");
    put("charge " + std::to_string(charge));
    put("");
    // Centring or symmetry handling could move the atoms out of the frame shared with the point
    // charges, and the gradients would no longer fit the caller's coordinates. Both are therefore
    // switched off.
    put("geometry units an noautoz nocenter noautosym noprint");
    util::write_qm_atoms(input_routine, inpfile, call);
    put("end");
    put("");
    if (call.nclatoms > 0) {
        put("bq");
        // Asks for the forces on the charges in a file of their own. read_results opens that file
        // under the same condition, charges present and gradients wanted, so the two have to
        // change together.
        if (do_gradient)
            put("force");
        // The order of the charges here is the order in which read_results assigns the lines of
        // the bqforce file.
        for (std::int32_t i = 0; i < call.nclatoms; ++i) {
            const double* c = call.cl_xyzq.data() + 4 * static_cast<std::size_t>(i);
            util::write_numbers(input_routine, inpfile,
                                ffmt::format("(4(1x,f19.9))", {c[0], c[1], c[2], c[3]}));
        }
        put("end");
        put("");
    }
    put("basis");
    put("  * library " + nml.basis.str());
    put("end");
    put("");
    // A scf_conv of 8 gives "1e-8", used as the orbital threshold for hf and as the energy
    // convergence for BLYP.
    const std::string conv = std::to_string(nml.scf_conv);
    const std::string noprint = "  noprint \"final vectors analysis\"";
    if (is_hf(nml)) {
        for (const std::string& l :
             {std::string("scf"), "  thresh 1e-" + conv, std::string("  direct "), noprint,
              std::string("end"), std::string("")})
            put(l);
        put(do_gradient ? "task scf gradient" : "task scf energy");
    } else if (is_blyp(nml)) {
        // The multiplicity has a single column, which is why get_nw_forces checks for 1 to 9
        // before it calls this function.
        for (const std::string& l :
             {std::string("dft"), "  convergence energy 1e-" + conv, std::string("  grid fine"),
              std::string("  xc becke88 lyp"), ffmt::format("(a,i1)", {"  mult ", spinmult}),
              std::string("  noio "), std::string("  direct "), noprint, std::string("end"),
              std::string("")})
            put(l);
        put(do_gradient ? "task dft gradient" : "task dft energy");
    }
    // A write that fails late shows up at the close, before NWChem is started on an incomplete
    // input.
    if (!units::close_checked(inp_unit))
        kestro_bomb(input_routine, "Error closing NWChem runfile after writing", "Will quit now.");
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

void read_results(const Nw_nml_type& nml, std::string_view logfile, std::string_view bqfile,
                  std::int32_t nqmatoms, double& escf, std::span<double> dxyzqm,
                  std::int32_t nclatoms, std::span<double> dxyzcl, bool do_gradient, int debug) {
    util::debug_enter_function("read_results", module, debug);
    const std::string log(logfile);
    std::ifstream in(log);
    if (!in)
        results_error("Error opening NWChem log file " + log +
                      " (expected in same dir as input file).");
    // The log labels the energy by method. The leading blanks are part of the match, so a line
    // that mentions the same words elsewhere is not taken.
    const std::string energy_tag =
        is_hf(nml) ? "         Total SCF energy" : "         Total DFT energy";
    const std::string header = "    atom               coordinates                        gradient";
    const bool energy_wanted = is_hf(nml) || is_blyp(nml);
    bool have_energy = false, have_gradient = false;
    ffmt::Stream_line_source src(in, log);
    try {
        // The scan runs to the end of the log and does not stop at a hit, so if an energy or a
        // gradient block appears more than once, the last one stands.
        while (const std::string* taken = src.next()) {
            const std::string line = taken->substr(0, 256);
            if (energy_wanted && line.starts_with(energy_tag)) {
                const std::size_t eq = line.find('=');
                if (eq == std::string::npos)
                    results_error("NWChem log file " + log + " line " +
                                  std::to_string(src.line_number()) +
                                  ": no \"=\" before the energy");
                // The text after "=" is read as a source of one line, so a missing number cannot
                // be filled from the next line of the log. If the read leaves e untouched, its NaN
                // is caught below.
                ffmt::Text_line_source value({line.substr(eq + 1)}, log);
                double e = std::numeric_limits<double>::quiet_NaN();
                ffmt::read_list(value, {&e});
                if (!std::isfinite(e))
                    results_error("NWChem log file " + log + " line " +
                                  std::to_string(src.line_number()) +
                                  ": the energy is not a number");
                escf = e;
                have_energy = true;
            } else if (do_gradient && trim_right(line.substr(0, 80)) == header) {
                const long at = src.line_number();
                // One line stands between the block's header and its first atom and is skipped
                // here.
                if (src.next() == nullptr)
                    results_error("NWChem log file " + log + ": the gradient block of line " +
                                  std::to_string(at) + " ends early");
                if (debug > 1) {
                    units::write_line(out, "read_results() - read in gradients:");
                    units::write_line(out, "QM region:");
                }
                for (std::int32_t i = 0; i < nqmatoms; ++i) {
                    // Peeking first tells a log that ends early from a line that does not fit the
                    // format; the latter arrives as a Read_error below.
                    if (src.peek() == nullptr)
                        results_error("NWChem log file " + log + ": the gradient block of line " +
                                      std::to_string(at) + " holds fewer than " +
                                      std::to_string(nqmatoms) + " atom lines");
                    int number = 0;
                    Fixed_text<4> name;
                    double c[3], g[3];
                    // The read goes by columns: the atom number in 2-4, the name in 6-9, then two
                    // groups of three ten-column fields. The gradient stands in columns 46-55,
                    // 57-66 and 68-77; the coordinates are read to get past them and then dropped.
                    ffmt::read("(1x,i3,1x,a4,2(1x,3(1x,f10.6)))", src,
                               {&number, &name, &c[0], &c[1], &c[2], &g[0], &g[1], &g[2]});
                    if (!finite_all({g[0], g[1], g[2]}))
                        results_error("NWChem log file " + log + " line " +
                                      std::to_string(src.line_number()) +
                                      ": a gradient is not a number");
                    double* d = dxyzqm.data() + 3 * static_cast<std::size_t>(i);
                    d[0] = g[0];
                    d[1] = g[1];
                    d[2] = g[2];
                    if (debug > 1)
                        units::write_list(out, {g[0], g[1], g[2]});
                }
                have_gradient = true;
            }
        }
    } catch (const ffmt::Read_error& e) {
        results_error("NWChem log file " + log + ": " + e.what());
    }
    // A finished program is no proof of a result, so the energy, and the gradient if wanted, must
    // have been found in the log.
    if (!have_energy)
        results_error("NWChem log file " + log + " holds no line \"" +
                      std::string(trim(energy_tag)) + "\"");
    if (do_gradient && !have_gradient)
        results_error("NWChem log file " + log + " holds no gradient block");
    if (nclatoms > 0 && do_gradient) {
        const std::string bq(bqfile);
        std::ifstream bin(bq);
        if (!bin)
            results_error("Error opening NWChem bqforce file " + bq +
                          " (expected in same dir as input file).");
        ffmt::Stream_line_source bsrc(bin, bq);
        // The first line is passed over as a heading. An empty file makes headed false, and the
        // first pass of the loop then stops; that pass is sure to come, because nclatoms is above
        // 0.
        const bool headed = bsrc.next() != nullptr;
        for (std::int32_t i = 0; i < nclatoms; ++i) {
            if (!headed || bsrc.peek() == nullptr)
                results_error("NWChem bqforce file " + bq + " holds fewer lines than the " +
                              std::to_string(nclatoms) + " point charges");
            double g[3] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
            try {
                // Reading from a copy of one line keeps a short line from borrowing numbers of the
                // next charge, which would shift all the following ones.
                const std::string line = *bsrc.next();
                ffmt::Text_line_source one({line}, bq);
                ffmt::read_list(one, {&g[0], &g[1], &g[2]});
            } catch (const ffmt::Read_error& e) {
                results_error("NWChem bqforce file " + bq + " line " +
                              std::to_string(bsrc.line_number()) + ": " + e.what());
            }
            if (!finite_all({g[0], g[1], g[2]}))
                results_error("NWChem bqforce file " + bq + " line " +
                              std::to_string(bsrc.line_number()) + ": three numbers expected");
            // The numbers are stored as they stand, in the order of the charges; units are
            // converted later in get_nw_forces.
            double* d = dxyzcl.data() + 3 * static_cast<std::size_t>(i);
            d[0] = g[0];
            d[1] = g[1];
            d[2] = g[2];
        }
    }
    util::debug_exit_function("read_results", module, debug);
}

void get_nw_forces(bool do_gradient, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    if (first_call) {
        util::print_banner("  >>> Running calculations with NWChem <<<");
        get_namelist(ntpr, nw_nml);
        print_namelist(nw_nml);
        util::check_installation("nwchem", id, true, nw_nml.debug);
        util::print_results_heading();
        bool removed = true;
        // The removal stands before the && so that one failure does not keep the other files from
        // being tried. With a blank id these are the run's own files, so guess = 'read' finds
        // earlier orbitals from the second call on.
        for (const std::string* name : {&f.inp, &f.db, &f.log, &f.movecs})
            removed = process_runner::remove_file(*name) && removed;
        if (!removed)
            kestro_bomb(forces_routine, "Error with system call (removing files)",
                        "Will quit now.");
        first_call = false;
    }
    const Nw_nml_type& nml = nw_nml;
    util::check_atomic_numbers(forces_routine, call);
    if (is_blyp(nml) && (spinmult < 1 || spinmult > 9))
        kestro_bomb(forces_routine,
                    "Spin multiplicity " + std::to_string(spinmult) +
                        " does not fit the NWChem input (1 to 9)",
                    "Please check spin in the &qmmm namelist.");
    const std::size_t n = static_cast<std::size_t>(call.nqmatoms);
    const std::size_t m = static_cast<std::size_t>(call.nclatoms);
    // Nothing of an earlier step may pass for this step's result.
    double& escf = *call.escf;
    escf = std::numeric_limits<double>::quiet_NaN();
    std::fill_n(call.qm_gradient.begin(), 3 * n, std::numeric_limits<double>::quiet_NaN());
    std::fill_n(call.cl_gradient.begin(), 3 * m, std::numeric_limits<double>::quiet_NaN());

    write_inpfile(f.inp, call, nml, do_gradient, charge, spinmult);
    if (nml.debug > 1)
        units::write_line(out, " NWChem input file successfully written; calling NWChem...");

    process_runner::Command command;
    command.argv = {"nwchem", f.inp};
    command.working_directory = f.prefix;
    command.stdout_path = f.log;
    std::string error;
    // A step is taken only if those before it succeeded, so error keeps the message of the one
    // that failed. For a bead the input is moved from the current directory into its own, where
    // NWChem runs.
    bool ready = true;
    if (!f.prefix.empty())
        ready = process_runner::make_directories(f.prefix, &error) &&
                process_runner::rename_file(f.inp, f.prefix + f.inp, &error);
    // Unless guess is 'read', the orbitals and the database of the last run go, and NWChem has to
    // start from a new guess.
    if (ready && trim_right(nml.guess.view()) != "read")
        ready = process_runner::remove_file(f.prefix + f.movecs, &error) &&
                process_runner::remove_file(f.prefix + f.db, &error);
    // These two go whatever the guess is, since a run that wrote nothing would otherwise leave the
    // previous step's numbers to be read.
    if (ready)
        ready = process_runner::remove_file(f.prefix + f.log, &error) &&
                process_runner::remove_file(f.prefix + f.bqforce, &error);
    if (nml.debug > 0)
        units::write_line(out, " " + process_runner::describe(command));
    if (ready)
        ready = util::run_program(command, error);
    if (!ready) {
        units::write_line(out, " " + error);
        kestro_bomb(forces_routine, "Error with system call (executing NWChem)", "Will quit now.");
    }
    if (nml.debug > 0)
        units::write_line(out, " NWChem execution success; Processing NWChem results...");

    read_results(nml, f.prefix + f.log, f.prefix + f.bqforce, call.nqmatoms, escf, call.qm_gradient,
                 call.nclatoms, call.cl_gradient, do_gradient, nml.debug);

    bool moved = true;
    // The bqforce file is asked for only with charges and gradients, so in other cases there would
    // be nothing to rename. Renaming is possible because each call runs NWChem again and needs
    // none of these files under their old names.
    std::vector<const std::string*> keep = {&f.inp, &f.log};
    if (m > 0 && do_gradient)
        keep.push_back(&f.bqforce);
    for (const std::string* name : keep)
        moved = process_runner::rename_file(f.prefix + *name, f.prefix + "old." + *name, &error) &&
                moved;
    if (!moved) {
        units::write_line(out, " " + error);
        kestro_bomb(forces_routine, "Error with system call (moving / removing files)",
                    "Will quit now.");
    }

    // Energies and gradients are still in hartree and bohr here, so they are converted before
    // printing. The charge gradients are cut to 3*m numbers, the part this call uses, as the
    // caller's array may be longer.
    util::convert_results(do_gradient, call);
    util::print_results(module, escf, call.nqmatoms, call.qm_gradient, nml.debug, call.nclatoms,
                        call.cl_gradient.first(3 * m));
}

// Makes the next call read the options again and clear the old files. These two variables are all
// the state kept here between calls.
void reset() {
    nw_nml = Nw_nml_type{};
    first_call = true;
}

} // namespace kestro::qm2_extern_nw_module
