/*
 * Runs GAMESS as an outside program, once per step, and brings its energy, gradients, dipole and
 * charges back into the QM/MM run. get_gms_forces drives the step: it clears old files, has
 * write_inpfile produce the input, moves that into the bead's directory, starts rungms, lets
 * read_results parse the punch and output files, and converts the units last. Options and the path
 * of rungms are found on the first call and stay in file-level variables until reset(). A failed
 * file operation, run or parse stops the whole run, so a step never continues with partial
 * results.
 */
#include "kestro/external_qm/qm2_extern_gms_module.h"

#include <cctype>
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

namespace kestro::qm2_extern_gms_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
constexpr int file_unit = util::file_unit;
constexpr std::string_view module = "qm2_extern_gms_module";
constexpr std::string_view forces_routine = "get_gms_forces (qm2_extern_gms_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_gms_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_gms_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_gms_module)";

// These five variables carry over from one step to the next. reset() has to restore each of them,
// or a second run in the same process would start with the options and flags of the first.
Gms_nml_type gms_nml;
std::string rungms_path;
bool first_call = true;
// write_inpfile changes this to ENERGY on a call without gradients and only reset() changes it
// back, so do_gradient must keep one value throughout a run.
Fixed_text<10> runtyp{"GRADIENT"};
// Last step at which dipole and charges were due for writing; -1 means none yet.
std::int32_t printed = -1;

// The version tag becomes one argument of the program: one word of plain characters.
bool plain_word(std::string_view s) {
    // An empty word would vanish from the text command_text builds, and the thread count would
    // slide into its place.
    if (s.empty())
        return false;
    // isalnum is undefined for negative arguments, which a plain char outside ASCII can be, hence
    // the cast.
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
              c == '+'))
            return false;
    return true;
}

// Because this never returns, the code after a failed test in read_results can rely on that test
// having passed.
[[noreturn]] void results_error(const std::string& line1, const std::string& line2) {
    units::close(file_unit);
    kestro_bomb(results_routine, line1, line2);
}

std::string where(const std::string& file, std::size_t line) {
    return "GAMESS file " + file + " line " + std::to_string(line + 1);
}

// The basis-set lines of the $BASIS group.
std::vector<std::string> basis_lines(const Fixed_text<20>& basis) {
    // Stars and pluses are taken out wherever they stand and the rest is looked up. "6-31+g*"
    // leaves "6-31G" with one star and one plus, which gives GBASIS=N31, NGAUSS=6, NDFUNC=1 and
    // DIFFSP=.TRUE.
    int stars = 0, pluses = 0;
    std::string name;
    for (const char c : basis.view()) {
        if (c == '*')
            ++stars;
        else if (c == '+')
            ++pluses;
        else
            name += c;
    }
    // Trailing blanks would keep the name from equalling a table entry, since the comparison below
    // is exact.
    name = std::string(trim_right(name));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    struct Known {
        const char* name;
        const char* gbasis;
        int ngauss;
    };
    // Names here must be in capitals and free of stars and pluses, because that is the form the
    // typed name has been reduced to when it is compared.
    static constexpr Known known[] = {{"3-21G", "N21", 3},
                                      {"6-31G", "N31", 6},
                                      {"6-311G", "N311", 6},
                                      {"STO-3G", "STO", 3},
                                      {"STO-6G", "STO", 6}};
    // resize pads a short value and cuts a long one, so the value is 256 characters and the whole
    // text 263 with "GBASIS=".
    const auto pad = [](std::string s) {
        s.resize(256, ' ');
        return "GBASIS=" + s;
    };
    for (const Known& k : known) {
        if (name != k.name)
            continue;
        std::vector<std::string> lines = {pad(k.gbasis), "NGAUSS=" + std::to_string(k.ngauss)};
        // The tests build on one another: two stars give both NDFUNC and NPFUNC, and a third adds
        // nothing. Pluses work the same way with DIFFSP and DIFFS.
        if (stars >= 1)
            lines.push_back("NDFUNC=1");
        if (stars >= 2)
            lines.push_back("NPFUNC=1");
        if (pluses >= 1)
            lines.push_back("DIFFSP=.TRUE.");
        if (pluses >= 2)
            lines.push_back("DIFFS=.TRUE.");
        return lines;
    }
    // A name outside the table is passed on as typed, with its case, stars and pluses and without
    // an NGAUSS line: "cc-pVDZ" becomes GBASIS=cc-pVDZ.
    return {pad(std::string(basis.view()))};
}

} // namespace

// A blank id gives gms_job.inp and an empty workdir; "001" gives gms_job001.inp and "./001/". The
// template name carries no id, so all beads share one template. workdir ends in a slash because
// callers simply put it in front of a file name.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "gms_job" + t;
    return {
        base + ".inp", base + ".out", base + ".dat", base + ".log",
        base + ".dip", base + ".chg", "gms_job.tpl", t.empty() ? std::string() : "./" + t + "/"};
}

void get_namelist(std::int32_t ntpr, Gms_nml_type& nml) {
    // Defaults go in first so that nothing from an earlier read survives, and ntpr is set before
    // the group is read so that a value in &gms overrides the run's.
    nml = Gms_nml_type{};
    nml.ntpr = ntpr;
    // The three switches are read as integers and become bools only after switch_option has looked
    // at them, so the fields in nml are not final until the whole function has run.
    std::int32_t chelpg = 0, dipole = 0, use_template = 0;
    option_group::Group g("gms");
    g.add("basis", nml.basis)
        .add("method", nml.method)
        .add("gms_version", nml.gms_version)
        .add("scf_conv", nml.scf_conv)
        .add("nrad", nml.nrad)
        .add("nleb", nml.nleb)
        .add("maxit", nml.maxit)
        .add("num_threads", nml.num_threads)
        .add("ntpr", nml.ntpr)
        .add("mwords", nml.mwords)
        .add("debug", nml.debug)
        .add("chelpg", chelpg)
        .add("dipole", dipole)
        .add("use_template", use_template);
    util::read_program_group(namelist_routine, g);
    nml.chelpg = util::switch_option(namelist_routine, "gms", "chelpg", chelpg);
    nml.dipole = util::switch_option(namelist_routine, "gms", "dipole", dipole);
    nml.use_template = util::switch_option(namelist_routine, "gms", "use_template", use_template);
    // Three columns for the grid sizes; a two-digit exponent for the convergence.
    util::check_option_range(namelist_routine, "gms", "nrad", nml.nrad, -99, 999);
    // -99 and 999 are the extremes that fit the i3 used in write_inpfile; 1000 needs four columns,
    // and a Fortran i3 field shows that as asterisks.
    util::check_option_range(namelist_routine, "gms", "nleb", nml.nleb, -99, 999);
    util::check_exponent_option(namelist_routine, "gms", "scf_conv", nml.scf_conv);
    // Padding is trimmed before the test, so "00" passes, while "00 x" is refused for its inner
    // blank.
    if (!plain_word(nml.gms_version.trimmed()))
        kestro_bomb(namelist_routine,
                    "&gms gms_version = \"" + nml.gms_version.str() + "\" is not one plain word",
                    "It becomes one argument of rungms: use letters, digits and \"._+-\".");
}

// Shows the values in force after defaults and input are merged, so it belongs after get_namelist.
void print_namelist(const Gms_nml_type& nml) {
    units::write_line(out, "");
    units::write_line(out, "| &gms");
    units::write_line(out, "|   basis        = " + std::string(nml.basis.view()));
    units::write_line(out, "|   method       = " + std::string(nml.method.view()));
    units::write_line(out, "|   gms_version  = " + std::string(nml.gms_version.view()));
    units::write(out, "(a,es10.2)", {"|   scf_conv     = ", nml.scf_conv});
    units::write(out, "(a,i3)", {"|   nrad         = ", nml.nrad});
    units::write(out, "(a,i3)", {"|   nleb         = ", nml.nleb});
    units::write(out, "(a,i3)", {"|   maxit        = ", nml.maxit});
    units::write(out, "(a,i3)", {"|   num_threads  = ", nml.num_threads});
    units::write(out, "(a,i0)", {"|   ntpr         = ", nml.ntpr});
    units::write(out, "(a,i0)", {"|   mwords       = ", nml.mwords});
    units::write_line(out, std::string("|   chelpg       = ") + util::logical(nml.chelpg));
    units::write_line(out, std::string("|   dipole       = ") + util::logical(nml.dipole));
    units::write_line(out, std::string("|   use_template = ") + util::logical(nml.use_template));
    units::write_line(out, "| /");
}

// Only builds text. get_gms_forces does the same work through direct calls (make the directory,
// move the input, remove the old punch file, run), so a change to those steps needs a matching
// change here.
std::string command_text(const File_names& f, const Gms_nml_type& nml) {
    std::string c;
    if (!f.workdir.empty())
        c = " mkdir -p " + f.workdir + "; cd " + f.workdir + "; mv ../" + util::padded_name(f.inp) +
            " .;";
    c = std::string(trim_right(c + " rm -f " + util::padded_name(f.dat) + ";"));
    c += "rungms " + f.inp + " " + std::string(nml.gms_version.view()) + " " +
         std::to_string(nml.num_threads) + " > " + f.out + " 2> " + f.log;
    return std::string(trim_right(c));
}

// Writes the control groups from the options, or takes them from the template, and then appends
// the $DATA group with the current geometry. Expects atomic numbers that have already been checked
// and an f.inp that get_gms_forces has removed.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Gms_nml_type& nml,
                   bool do_gradient, std::int32_t qmcharge, std::int32_t spin) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    // The capitalised copy serves the tests only; DFTTYP below gets the method as the user spelled
    // it.
    Fixed_text<20> method = nml.method;
    kestro_lib::upper(method);
    // MP2 has to be the exact name, whereas a functional is any name containing neither HF nor
    // MP2. "BP86" is thus a functional, and "hf" is neither, which leaves a plain SCF run.
    const bool mp2 = method.trimmed() == "MP2";
    const bool dft = method.view().find("HF") == std::string_view::npos &&
                     method.view().find("MP2") == std::string_view::npos;
    if (!do_gradient)
        runtyp = Fixed_text<10>("ENERGY");
    std::string error;
    if (nml.use_template && !process_runner::copy_file(f.tpl, f.inp, &error)) {
        units::write_line(out, " " + error);
        kestro_bomb(input_routine, "Error copying GAMESS template file " + f.tpl + " to " + f.inp,
                    "Will quit now");
    }
    // Append keeps the template text just copied and puts $DATA after it. Without a template the
    // file starts empty only because the caller removed the old one; otherwise the groups of two
    // steps would pile up.
    if (!units::open(file_unit, f.inp, units::Status::unknown, units::Form::formatted,
                     units::Position::append))
        kestro_bomb(input_routine, "Error opening GAMESS input file " + f.inp + " for writing",
                    "Will quit now");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    // With a template, all groups but $DATA are the user's: charge, multiplicity, run type, method
    // and the CHELPG request are not written from the options. The template must therefore ask for
    // whatever read_results will look for.
    if (!nml.use_template) {
        put("! Run using KESTRO interface for GAMESS");
        put("!");
        put(" $SYSTEM");
        put("MWORDS=" + std::to_string(nml.mwords));
        put(" $END");
        put("");
        put(" $CONTRL");
        // spin is the multiplicity, not the number of unpaired electrons: 1 is a singlet and runs
        // restricted, 2 is a doublet and runs unrestricted.
        put(spin > 1 ? "SCFTYP=UHF" : "SCFTYP=RHF");
        put("RUNTYP=" + std::string(runtyp.view()));
        put("ICHARG=" + std::to_string(qmcharge));
        put("MULT=" + std::to_string(spin));
        put("MAXIT=" + std::to_string(nml.maxit));
        put("COORD=UNIQUE");
        // Coordinates are written below without conversion, so this unit has to match that of
        // call.qm_coords.
        put("UNITS=ANGS");
        put("ISPHER=1");
        if (mp2) {
            put("MPLEVL=2");
            put("");
        }
        if (dft)
            put("DFTTYP=" + nml.method.str());
        put(" $END");
        put("");
        put(" $BASIS");
        for (const std::string& l : basis_lines(nml.basis))
            put(l);
        put(" $END");
        put("");
        if (dft) {
            put(" $DFT");
            put("METHOD=GRID");
            put(ffmt::format("(a,i3)", {"NRAD=", nml.nrad}));
            put(ffmt::format("(a,i3)", {"NLEB=", nml.nleb}));
            put(" $END");
            put("");
        }
        put(" $SCF");
        put("DIRSCF=.TRUE.");
        // The 22 columns are filled exactly by a positive number with a two-digit exponent: 1.0e-6
        // appears as 0.1000000000000000E-05. This is why get_namelist limits the exponent.
        put(ffmt::format("(a,e22.16)", {"CONV=", nml.scf_conv}));
        put(" $END");
        put("");
        // These groups request the charges fitted to the electrostatic potential, which
        // read_results later finds under "NET CHARGES:".
        if (nml.chelpg) {
            for (const char* l : {" $ELPOT", "IEPOT = 1", "WHERE = PDC", " $END", " ", " $PDC",
                                  "PTSEL = CHELPG", "CONSTR = CHARGE", " $END", ""})
                put(l);
        }
    }
    // GAMESS takes the first card of $DATA as a title and the second as the point group. With C1
    // no atoms are generated by symmetry, so each QM atom must be listed.
    put(" $DATA");
    put("Atom cards are inserted below; C1 = no symmetry");
    put("C1");
    for (std::int32_t i = 0; i < call.nqmatoms; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Coordinates lie flat as x, y, z per atom: the atom with i = 2 starts at element 6.
        const double* x = call.qm_coords.data() + 3 * k;
        const std::int32_t z = call.qm_atomic_numbers[k];
        // The symbol table starts with hydrogen at index 0. z = 0 would wrap round to a huge
        // index, so check_atomic_numbers has to come before this function.
        const std::string_view symbol =
            elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
        // f21.16 leaves four columns before the decimal point, enough for 9999 or -999 but not for
        // -1000.
        util::write_numbers(input_routine, f.inp,
                            ffmt::format("(a2,1x,i0,1x,3f21.16)", {symbol, z, x[0], x[1], x[2]}));
    }
    put(" $END");
    put("");
    // Buffered output may fail only when it is flushed, for instance on a full disk, so the close
    // is checked before GAMESS gets to see the file.
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error opening GAMESS input file " + f.inp + " for writing",
                    "Will quit now");
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

// Takes energy and gradients from the punch file first, then dipole and charges from the output
// file. Outputs that were not asked for are left untouched, so the caller sets their starting
// values. Numbers are read from fixed columns: each read names a start, a width and, through the
// size of its span, a count.
void read_results(const std::string& datfile, const std::string& outfile, bool chelpg,
                  bool do_dipole, std::int32_t nqmatoms, const Fixed_text<20>& method, double& escf,
                  std::span<double> dxyzqm, std::array<double, 3>& dipxyz, double& dipole,
                  std::span<double> charges, bool do_gradient, int debug) {
    util::debug_enter_function("read_results", module, debug);
    std::vector<std::string> lines;
    if (!util::read_result_lines(datfile, lines))
        results_error("Error opening GAMESS punch file " + datfile +
                          " (expected in same dir as input file).",
                      "Will quit now");
    const auto number_stop = [&](const std::string& file, std::size_t line, std::string what) {
        results_error("Error reading GAMESS data from file " + file,
                      "(" + where(file, line) + ": " + what + " is missing or not a number.)");
    };
    std::size_t at = 0;
    // The landmark depends on the kind of run: the $GRAD card, or the heading of the closed-shell
    // orbitals when there are no gradients.
    for (; at < lines.size(); ++at) {
        const std::string& l = lines[at];
        if (do_gradient ? trim_right(l) == " $GRAD"
                        : l.find("--- CLOSED SHELL ORBITALS ---") != std::string::npos)
            break;
    }
    if (at == lines.size())
        results_error("Error reading GAMESS data from file " + datfile + " ($GRAD card not found)",
                      "Will quit now - please check the GAMESS output file.");
    // With $GRAD at index 40 the energy is at 41 and the first atom's gradient at 42. Without
    // gradients the energy is two lines below the heading, in another column.
    const std::size_t e_line = at + (do_gradient ? 1 : 2);
    if (e_line >= lines.size() ||
        !util::read_fixed_numbers(lines[e_line], do_gradient ? 2 : 15, 22, {&escf, 1}))
        number_stop(datfile, e_line, "the energy");
    if (do_gradient)
        for (std::size_t i = 0; i < static_cast<std::size_t>(nqmatoms); ++i) {
            // Gradients are assigned by position, not by atom name, so this relies on the punch
            // file keeping the order of the $DATA cards.
            const std::size_t l = e_line + 1 + i;
            if (l >= lines.size() ||
                !util::read_fixed_numbers(lines[l], 15, 20, dxyzqm.subspan(3 * i, 3)))
                number_stop(datfile, l, "the gradient of QM atom " + std::to_string(i + 1));
        }

    if (!util::read_result_lines(outfile, lines))
        results_error("Error opening GAMESS punch file " + outfile +
                          " (expected in same dir as input file).",
                      "Will quit now");
    at = 0;
    if (do_dipole) {
        const std::string header = "DX          DY          DZ         /D/  (DEBYE)";
        // An MP2 run takes the second dipole table of the output, other methods the first. The
        // countdown happens only on lines holding the header, because && skips it elsewhere.
        int wanted = method.trimmed() == "MP2" ? 2 : 1;
        for (; at < lines.size(); ++at)
            if (lines[at].find(header) != std::string::npos && --wanted == 0)
                break;
        if (at == lines.size())
            results_error("Error reading GAMESS data from file " + outfile +
                              " (Dipole moment DX etc not found)",
                          "Will quit now");
        ++at;
        std::array<double, 4> d{};
        // Four fields of width 11 begin every 12 columns, at 2, 14, 26 and 38: the three
        // components and then the total.
        for (std::size_t k = 0; k < 4; ++k)
            if (at >= lines.size() ||
                !util::read_fixed_numbers(lines[at], 2 + 12 * k, 11, {&d[k], 1}))
                number_stop(outfile, at, "the dipole moment");
        dipxyz = {d[0], d[1], d[2]};
        dipole = d[3];
    }
    if (chelpg) {
        // The search goes on from where the dipole was found, so with both options on the charges
        // have to stand below the dipole in the output.
        for (; at < lines.size(); ++at)
            if (trim_right(lines[at]) == " NET CHARGES:")
                break;
        if (at == lines.size())
            results_error("Error reading GAMESS data from file " + outfile +
                              " (NET CHARGES not found)",
                          "Will quit now");
        for (std::size_t i = 0; i < static_cast<std::size_t>(nqmatoms); ++i) {
            // Four lines lie between the heading and the first value: a heading at index 100 puts
            // the first atom's charge at 104.
            const std::size_t l = at + 4 + i;
            if (l >= lines.size() ||
                !util::read_fixed_numbers(lines[l], 20, 7, charges.subspan(i, 1)))
                number_stop(outfile, l, "the charge of QM atom " + std::to_string(i + 1));
        }
    }
    util::debug_exit_function("read_results", module, debug);
}

// The order of the steps matters: old files go before the input is written, results are read
// before the files are renamed, and units are converted after everything has been read.
void get_gms_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t qmcharge, std::int32_t spin) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    if (first_call) {
        util::print_banner("   >>> Running QM calculation with GAMESS <<<");
        bool ready = true;
        // && stops at the first failure, so error keeps the message of the file that caused it.
        // The dipole and charge files are removed only here, as later steps of the run write to
        // them.
        for (const std::string* name : {&f.inp, &f.out, &f.dat, &f.log, &f.dip, &f.chg})
            ready = ready && process_runner::remove_file(*name, &error);
        if (!ready)
            system_error("removing files");
        util::check_installation("rungms", id, true, 0, nullptr, &rungms_path);
        get_namelist(ntpr, gms_nml);
        print_namelist(gms_nml);
        util::print_results_heading();
        first_call = false;
    }
    const Gms_nml_type& nml = gms_nml;
    // Must precede write_inpfile, which uses the atomic numbers as table indices.
    util::check_atomic_numbers(forces_routine, call);

    // Nothing of an earlier step may pass for this step's result.
    bool ready = process_runner::remove_file(f.inp, &error);
    // The input is cleared in the starting directory, where it is written; the other three are
    // cleared in workdir, where the program leaves them.
    for (const std::string* name : {&f.dat, &f.out, &f.log})
        ready = ready && process_runner::remove_file(f.workdir + *name, &error);
    if (!ready)
        system_error("removing files");
    write_inpfile(f, call, nml, do_gradient, qmcharge, spin);
    // The input is written beside the template and moved afterwards: for bead 001 from
    // gms_job001.inp to ./001/gms_job001.inp.
    if (!f.workdir.empty() && !(process_runner::make_directories(f.workdir, &error) &&
                                process_runner::rename_file(f.inp, f.workdir + f.inp, &error)))
        system_error("moving files");
    process_runner::Command command;
    // Each element reaches rungms as one argument, with no shell to split or expand it: input
    // file, version tag and number of processes.
    command.argv = {rungms_path + "/rungms", f.inp, nml.gms_version.str(),
                    std::to_string(nml.num_threads)};
    command.working_directory = f.workdir;
    command.stdout_path = f.out;
    command.stderr_path = f.log;
    if (!util::run_program(command, error))
        system_error("executing GAMESS");

    std::array<double, 3> dipxyz{0, 0, 0};
    double dipole = 0;
    std::vector<double> charges(static_cast<std::size_t>(call.nqmatoms), 0.0);
    read_results(f.workdir + f.dat, f.workdir + f.out, nml.chelpg, nml.dipole, call.nqmatoms,
                 nml.method, *call.escf, call.qm_gradient, dipxyz, dipole, charges, do_gradient,
                 nml.debug);
    // The test for ntpr > 0 also protects the remainder from a division by zero. With ntpr = 50,
    // steps 0, 50 and 100 are written, and printed prevents a second entry when the same step is
    // computed again.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed) {
        if (nml.dipole)
            util::write_dipole(f.dip, dipxyz, dipole, nml.debug);
        if (nml.chelpg)
            util::write_charges(f.chg, nstep, charges, nml.debug);
        printed = nstep;
    }
    // Renaming keeps the files of the latest finished step, such as ./001/old.gms_job001.out. If
    // reading stops the run, they are still under their plain names.
    for (const std::string* name : {&f.inp, &f.dat, &f.out, &f.log})
        ready = ready &&
                process_runner::rename_file(f.workdir + *name, f.workdir + "old." + *name, &error);
    if (!ready)
        system_error("moving files");
    // Mechanical embedding: the point charges get no gradient from the program.
    for (double& g : call.cl_gradient.first(3 * static_cast<std::size_t>(call.nclatoms)))
        g = 0;
    // Until here the energy and gradients are in the program's atomic units; print_results comes
    // after the conversion and so logs converted values.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug);
}

// A new file-level variable that changes during a run needs its line here as well.
void reset() {
    gms_nml = Gms_nml_type{};
    rungms_path.clear();
    first_call = true;
    runtyp = Fixed_text<10>("GRADIENT");
    printed = -1;
}

} // namespace kestro::qm2_extern_gms_module
