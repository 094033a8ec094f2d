/*
 * Gets the energy, gradients and dipole of a QM region by writing a text input, running dmrcc on
 * it and scanning the data file it leaves. get_mrcc_forces drives the rest: its first call reads
 * and checks the options, turns the atom lists into positions and clears old files. The first call
 * and gradient calls then write the input and run dmrcc, while other calls reuse the data file of
 * the last run. Values stay in atomic units until the conversion near the end. Options and
 * counters live at file scope between calls, so reset has to clear them before a new run.
 */
#include "kestro/external_qm/qm2_extern_mrcc_module.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::qm2_extern_mrcc_module {

namespace {

namespace util = qm2_extern_util_module;

constexpr int out = units::run_log;
// The unit number belongs to the common utility module, so the input file has to be closed before
// other code opens the same unit.
constexpr int file_unit = util::file_unit;
// Capacity of the two atom lists in the option group. get_namelist also caps the number of entries
// it looks at by this, so a larger QM region does not lead it past the end.
constexpr std::size_t list_length = 10000;
constexpr std::string_view module = "qm2_extern_mrcc_module";
constexpr std::string_view forces_routine = "get_mrcc_forces (qm2_extern_mrcc_module)";
constexpr std::string_view namelist_routine = "get_namelist (qm2_extern_mrcc_module)";
constexpr std::string_view input_routine = "write_inpfile (qm2_extern_mrcc_module)";
constexpr std::string_view results_routine = "read_results (qm2_extern_mrcc_module)";
constexpr std::string_view program = "dmrcc";

// Filled on the first call and kept for later ones; a changed option file has no effect until
// reset.
Mrcc_nml_type mrcc_nml;
// Directory of dmrcc, obtained from check_installation on the first call and put in front of the
// program name in later runs too.
std::string program_path;
// Positions of the two regions' atoms as comma-separated text. They are built once, which presumes
// that the QM region and its order stay the same until reset.
std::string iembed, icorembed;
// Two flags, because they change at different moments: first_call drops at the end of a completed
// get_mrcc_forces, writer_first_call as soon as one input file has been written.
bool first_call = true;
bool writer_first_call = true;
// Step of the last dipole record; the start value -1 lets step 0 be written.
std::int32_t printed = -1;
// Calls since a log was last kept under a step name. It counts calls, not steps.
std::int32_t nprintlogstep = 0;
double pc_self_energy = 0;

// A number as the input's 5-column field leaves it, blanks removed.
std::string number(std::int32_t v) {
    return std::string(trim(ffmt::format("(i5)", {v})));
}

void write_list(const std::vector<std::int32_t>& atoms) {
    std::string line;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        line += ffmt::format("(i5)", {atoms[k]});
        // Ten numbers go on a line, and the second condition flushes the rest: 23 atoms give lines
        // of 10, 10 and 3. An empty list prints nothing.
        if (k % 10 == 9 || k + 1 == atoms.size()) {
            units::write_line(out, line);
            line.clear();
        }
    }
}

// The pairs of equal entries of two lists.
std::size_t matches(std::span<const std::int32_t> a, std::span<const std::int32_t> b) {
    // Neither list has to be sorted. When every entry of b occurs once in a, the result equals b's
    // length; a smaller result means that some entry of b is missing from a, which is how
    // get_namelist tests for a subset.
    std::size_t n = 0;
    for (const std::int32_t x : a)
        n += static_cast<std::size_t>(std::count(b.begin(), b.end(), x));
    return n;
}

// The QM region's atom numbers without link atoms, as the record holds them.
std::vector<std::int32_t> region_atoms(std::int32_t nqmatoms) {
    const auto& s = qmmm_module::qmmm_struct;
    // nqmatoms counts link atoms too, so nquant may be smaller but not larger. The list is looked
    // at only when nquant is above zero, so a region without atoms may leave it unallocated.
    if (s.nquant < 0 || s.nquant > nqmatoms ||
        (s.nquant > 0 &&
         (!s.qm_atom_number_list.allocated() || s.qm_atom_number_list.size() < s.nquant)))
        kestro_bomb(forces_routine,
                    "The QM region record holds nquant = " + std::to_string(s.nquant) +
                        " atoms, not a part of the " + std::to_string(nqmatoms) + " QM atoms",
                    "The QM/MM driver handed over an inconsistent region.");
    std::vector<std::int32_t> list(static_cast<std::size_t>(s.nquant));
    // The record counts from 1, the vector from 0.
    for (std::int32_t j = 1; j <= s.nquant; ++j)
        list[static_cast<std::size_t>(j - 1)] = s.qm_atom_number_list(j);
    return list;
}

// The values of a free-format read starting at line `at`, taking as many lines as they need;
// `at` moves past the last line read.
bool read_values(const std::vector<std::string>& lines, std::size_t& at, std::span<double> v) {
    std::vector<std::string> taken;
    std::size_t words = 0;
    // Words are counted just to learn how many lines the read needs: for three values, a line with
    // two numbers followed by a line with one takes both. Surplus words on the last line are
    // passed over with it, because the next read starts on a new line.
    while (words < v.size() && at < lines.size()) {
        taken.push_back(lines[at++]);
        // The view points into the string just stored. The next push_back may move that string, so
        // the view is taken anew for each line.
        std::string_view t = taken.back();
        for (std::size_t i = 0; i < t.size();) {
            while (i < t.size() && (t[i] == ' ' || t[i] == ',' || t[i] == '\t'))
                ++i;
            if (i < t.size())
                ++words;
            while (i < t.size() && t[i] != ' ' && t[i] != ',' && t[i] != '\t')
                ++i;
        }
    }
    // Too few words means that the lines ran out. Enough words may still fail to convert; both
    // cases return false with `at` already moved on.
    return words >= v.size() && util::read_free_numbers(taken, v);
}

} // namespace

// An id of "001" gives mrcc_job001.inp and its siblings with workdir "./001/"; a blank id gives
// mrcc_job.inp and an empty workdir, so workdir + name is a valid path either way. The template
// name carries no id, so beads share one template.
File_names file_names(std::string_view id) {
    const std::string t(trim_right(id));
    const std::string base = "mrcc_job" + t;
    return {base + ".inp", base + ".log",  base + ".dip",
            base + ".dat", "mrcc_job.tpl", t.empty() ? std::string() : "./" + t + "/"};
}

// The same text later goes into the input as the region's method, so there is no separate switch.
// Case matters: a text of "OFF" counts as on.
bool is_on(const Fixed_text<20>& text) {
    return text.trimmed() != "off";
}

void get_namelist(std::int32_t ntpr, std::span<const std::int32_t> iqmatoms, Mrcc_nml_type& nml) {
    // Defaults come first, then the caller's ntpr, then the group, so an ntpr given in the group
    // replaces the caller's.
    nml = Mrcc_nml_type{};
    nml.ntpr = ntpr;
    // Read as integers so that a value other than 0 or 1 can be refused below instead of turning
    // into true.
    std::int32_t use_template = 0, do_dipole = 0;
    // Zero marks an entry that was not given; the tests and counts below rely on it.
    std::vector<std::int32_t> embedatoms(list_length, 0), corembedatoms(list_length, 0);
    option_group::Group g("mrcc");
    g.add("calc", nml.calc)
        .add("dft", nml.dft)
        .add("basis", nml.basis)
        .add("mem", nml.mem)
        .add("ntpr", nml.ntpr)
        .add("debug", nml.debug)
        .add("use_template", use_template)
        .add("do_dipole", do_dipole)
        .add("verbosity", nml.verbosity)
        .add("embed", nml.embed)
        .add("corembed", nml.corembed)
        .add_array("embedatoms", std::span(embedatoms))
        .add_array("corembedatoms", std::span(corembedatoms))
        .add("nmo_embed", nml.nmo_embed)
        .add("nmo_corembed", nml.nmo_corembed)
        .add("nprintlog", nml.nprintlog);
    util::read_program_group(namelist_routine, g, "spinmult");

    const bool embed = is_on(nml.embed), corembed = is_on(nml.corembed);
    // A list whose region is off would be dropped unseen.
    const auto given = [](const std::vector<std::int32_t>& l) {
        return std::any_of(l.begin(), l.end(), [](std::int32_t a) { return a != 0; });
    };
    if (!embed && given(embedatoms))
        kestro_bomb(namelist_routine, "Illegal embedatoms list!",
                    "Please check your input. embedatoms are given but embed is off.");
    if (!corembed && given(corembedatoms))
        kestro_bomb(namelist_routine, "Illegal corembedatoms list!",
                    "Please check your input. corembedatoms are given but corembed is off.");

    // A region cannot hold more atoms than the QM region has, so no more entries than that are
    // counted.
    const std::size_t nquant = std::min(iqmatoms.size(), list_length);
    std::size_t max_embed = 0, max_corembed = 0;
    if (embed || corembed)
        for (std::size_t i = 0; i < nquant; ++i) {
            // The count of nonzero entries is then used as a length from the front, so a list has
            // to be given without gaps. With three QM atoms, 5,0,7 counts 2, is cut to 5,0 and
            // fails the subset test below, because 0 matches no QM atom.
            max_embed += embedatoms[i] != 0;
            max_corembed += corembedatoms[i] != 0;
        }
    if (max_embed > 0) {
        nml.embedatoms.assign(embedatoms.begin(), embedatoms.begin() + max_embed);
        // The order matters for the printed list alone: the subset tests ignore it, and embed_list
        // follows the order of iqmatoms.
        std::sort(nml.embedatoms.begin(), nml.embedatoms.end());
    }
    if (max_corembed > 0) {
        nml.corembedatoms.assign(corembedatoms.begin(), corembedatoms.begin() + max_corembed);
        std::sort(nml.corembedatoms.begin(), nml.corembedatoms.end());
    }
    // An empty list needs its own test, since zero matches would equal its count of zero and pass
    // as a subset.
    if (embed && max_embed == 0)
        kestro_bomb(namelist_routine, "Illegal embedatoms list!",
                    "Please  check your input. embedatoms are not specified.");
    if (embed && matches(iqmatoms, nml.embedatoms) != max_embed)
        kestro_bomb(namelist_routine, "Illegal embedatoms list!",
                    "Please check your input. embedatoms have  to be a subset of iqmatoms.");
    if (corembed && max_corembed == 0)
        kestro_bomb(namelist_routine, "Illegal corembedatoms list!",
                    "Please check your input. corembedatoms  are not specified.");
    if (corembed && matches(iqmatoms, nml.corembedatoms) != max_corembed)
        kestro_bomb(namelist_routine, "Illegal corembedatoms list!",
                    "Please check your input. corembedatoms have  to be a subset of iqmatoms.");
    // With both regions on, the core atoms have to lie inside the embedded region. The tests above
    // compared each list with the QM region, not the two with each other.
    if (embed && corembed && matches(nml.embedatoms, nml.corembedatoms) != max_corembed)
        kestro_bomb(namelist_routine, "Illegal corembedatoms list!",
                    "Please check your input. corembedatoms  have to be a subset of embedatoms "
                    "in  case of 4 layer calculation.");
    if (do_dipole != 0 && do_dipole != 1)
        kestro_bomb(namelist_routine, "mrcc dipole value is not allowed!",
                    "Please check your input. do_dipole can  only be 0 or 1.");
    if (use_template != 0 && use_template != 1)
        kestro_bomb(namelist_routine, "mrcc use_template value is not allowed",
                    "Please check your input. use_template  can only be 0 or 1.");
    nml.do_dipole = do_dipole == 1;
    nml.use_template = use_template == 1;
}

std::string embed_list(std::span<const std::int32_t> iqmatoms,
                       const std::vector<std::int32_t>& region) {
    // The outer loop runs over the QM atoms, which makes the positions ascend whatever the order
    // of the region: iqmatoms 12,13,20 and region 20,13 give "2,3". A region atom that is not in
    // iqmatoms is left out silently, so the subset test in get_namelist has to come first.
    std::string text;
    for (std::size_t j = 0; j < iqmatoms.size(); ++j)
        for (const std::int32_t a : region)
            if (iqmatoms[j] == a)
                text += (text.empty() ? "" : ",") + std::to_string(j + 1);
    return text;
}

void print_namelist(const Mrcc_nml_type& nml) {
    const auto line = [](const std::string& l) { units::write_line(out, l); };
    if (nml.use_template)
        line("  Warning! The following keywords maybe overwritten  by the template file!");
    line("| &mrcc");
    line("|   method       = " + std::string(nml.calc.view()));
    line("|   dft          = " + std::string(nml.dft.view()));
    line("|   basis        = " + std::string(nml.basis.view()));
    line("|   mem          = " + nml.mem.str());
    line("|   ntpr         = " + std::to_string(nml.ntpr));
    line("|   nprintlog    = " + std::to_string(nml.nprintlog));
    units::write(out, "(a,i2)", {"|   verbosity    = ", nml.verbosity});
    units::write(out, "(a,i2)", {"|   debug        = ", nml.debug});
    line("|   do_dipole    = " + std::string(util::logical(nml.do_dipole)));
    line("|   use_template = " + std::string(util::logical(nml.use_template)));
    line("|   embed        = " + std::string(nml.embed.view()));
    if (is_on(nml.embed))
        units::write(out, "(a,i6)", {"|   nmo_embed    = ", nml.nmo_embed});
    line("|   corembed     = " + std::string(nml.corembed.view()));
    if (is_on(nml.corembed))
        units::write(out, "(a,i6)", {"|   nmo_corembed = ", nml.nmo_corembed});
    line("| /");
    line("");
    // get_namelist fills a list only when its region is on and stops when that region has no
    // atoms, so a nonempty list here means a region that is on. Two lists make four layers; one
    // list, of either kind, makes three.
    const bool e = !nml.embedatoms.empty(), c = !nml.corembedatoms.empty();
    if (e && c) {
        line("|   Performing 4 layer calculation.");
        line("");
        // With four layers the corembed text names the method of the embedded atoms around the
        // core, and calc applies to the core.
        line("|   Method of the 2nd layer: " + std::string(nml.corembed.view()));
        line("|   Atoms of the 2nd layer (embedatoms):");
        write_list(nml.embedatoms);
        line("");
        line("|   Method of the 1st layer:" + std::string(nml.calc.view()));
        line("|   Atoms of the 1st layer (corembedatoms):");
        write_list(nml.corembedatoms);
        line("");
    } else if (e || c) {
        line("|   Performing 3 layer calculation.");
        line("");
        line("|   Method of the 1st layer: " + std::string(nml.calc.view()));
        line(c ? "|   Atoms of the 1st layer (corembedatoms):"
               : "|   Atoms of the 1st layer (embedatoms):");
        write_list(c ? nml.corembedatoms : nml.embedatoms);
        line("");
    }
}

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Mrcc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult) {
    util::debug_enter_function("write_inpfile", module, nml.debug);
    std::string error;
    // Template mode builds the file in stages: a heading line, the template's text appended by
    // file name, then a second opening for the lines below. The unit is closed in between so that
    // the heading is in the file before append_file adds to it.
    if (nml.use_template) {
        if (!units::open(file_unit, f.inp, units::Status::replace, units::Form::formatted,
                         units::Position::rewind))
            kestro_bomb(input_routine, "Error opening MRCC input file " + f.inp + " for writing",
                        "Will quit now.");
        units::write_line(file_unit, "! User defined keywords from MRCC template file");
        units::close(file_unit);
        if (!process_runner::append_file(f.tpl, f.inp, &error)) {
            units::write_line(out, " " + error);
            kestro_bomb(input_routine, "Error copying MRCC template file " + f.tpl + " to " + f.inp,
                        "Will quit now.");
        }
    }
    // Replacing the file here would wipe out the template's lines just copied, so template mode
    // continues at the end of the existing file.
    if (!units::open(file_unit, f.inp,
                     nml.use_template ? units::Status::unknown : units::Status::replace,
                     units::Form::formatted,
                     nml.use_template ? units::Position::append : units::Position::rewind))
        kestro_bomb(input_routine, "Error opening MRCC input file " + f.inp + " for writing",
                    "Will quit now.");
    const auto put = [](const std::string& l) { units::write_line(file_unit, l); };
    const auto put_number = [&](const std::string& key, std::int32_t v) {
        util::write_numbers(input_routine, f.inp, key + number(v));
    };
    put("! User defined keywords from VELMO control file");
    put("mem=" + std::string(nml.mem.view()));
    put("calc=" + std::string(nml.calc.view()));
    put("dft=" + std::string(nml.dft.view()));
    put("basis=" + std::string(nml.basis.view()));
    put_number("verbosity=", nml.verbosity);
    put_number("charge=", charge);
    put_number("mult=", spinmult);
    put("! Default keywords for VELMO-MRCC run");
    put("qmmm=velmo");
    // The restart guess needs what an earlier run left behind, so the first input written after
    // program start or reset goes without it.
    if (do_gradient) {
        put("dens=2");
        if (!writer_first_call)
            put("scfiguess=restart");
    } else {
        put("dens=0");
    }
    // The lines after the keyword are told apart by their position: atoms, method text, then
    // nmo_embed. Their order must stay as it is.
    if (!nml.embedatoms.empty()) {
        put("embed=huzinaga");
        put(iembed);
        put(std::string(trim(nml.embed.view())));
        put_number("", nml.nmo_embed);
    }
    if (!nml.corembedatoms.empty()) {
        put("corembed=on");
        put(icorembed);
        put(std::string(trim(nml.corembed.view())));
        put_number("", nml.nmo_corembed);
    }
    put("");
    put(nml.use_template ? "MRCC run using KESTRO external interface  with template " + f.tpl
                         : std::string("MRCC run using KESTRO external interface."));
    put("");
    // This is an xyz block: the atom count, a title line left blank here, then the atoms. The
    // count includes link atoms and has to agree with the lines that write_qm_atoms adds.
    put("geom=xyz");
    util::write_numbers(input_routine, f.inp, ffmt::format("(i5)", {call.nqmatoms}));
    put("");
    util::write_qm_atoms(input_routine, f.inp, call);
    put("");
    put("pointcharges");
    // The section is written without charges too, with a count of 0. Otherwise the count comes
    // first, then x, y, z and the charge.
    if (call.nclatoms == 0) {
        put("0");
    } else {
        util::write_numbers(input_routine, f.inp, ffmt::format("(1x,i11)", {call.nclatoms}));
        util::write_point_charges(input_routine, f.inp, call, "(4f25.16)");
        put("");
    }
    put("");
    // Buffered output can fail as late as the close, so the result is checked before dmrcc is
    // given a cut-off file.
    if (!units::close_checked(file_unit))
        kestro_bomb(input_routine, "Error closing MRCC input file after writing", "Will quit now.");
    // Cleared after an energy input as well, so the next gradient input already asks for the
    // restart.
    writer_first_call = false;
    util::debug_exit_function("write_inpfile", module, nml.debug);
}

void read_results(const std::string& datfile, bool do_gradient, bool do_dipole,
                  const Qm_engine_call& call, std::array<double, 3>& dipxyz, double& dipole) {
    util::debug_enter_function("read_results", module, mrcc_nml.debug);
    std::vector<std::string> lines;
    if (!util::read_result_lines(datfile, lines))
        kestro_bomb(results_routine, "Error opening MRCC data file " + datfile + " for reading.",
                    " Will quit now.");
    const auto n = static_cast<std::size_t>(call.nqmatoms);
    const auto m = static_cast<std::size_t>(call.nclatoms);
    // Found sections are tracked by flags, because a value of zero could be either a true result
    // or a missing one.
    bool energy = false, self = false, forces = false, field = false, magnitude = false,
         direction = false;
    double escf = 0, sel = 0;
    // After a read `at` has passed the last line taken, which makes it that line's number counted
    // from 1, as the message shows it.
    const auto read = [&](std::size_t& at, std::span<double> v, const char* item) {
        if (!read_values(lines, at, v))
            kestro_bomb(results_routine,
                        "The " + std::string(item) + " in MRCC data file " + datfile +
                            " cannot be read as numbers (line " + std::to_string(at) + ")",
                        "Will quit now.");
    };
    for (std::size_t at = 0; at < lines.size();) {
        // The key is columns 2 to 5: a line of two blanks and "Final" gives " Fin", a line of one
        // blank and "Forces" gives "Forc". The length test is needed because substr throws when it
        // starts beyond the end of an empty line.
        const std::string key = lines[at].size() > 1 ? lines[at].substr(1, 4) : std::string();
        // Moving on before the branches lets the reads start below the heading, and the scan
        // resumes after the values. If a wanted section occurs twice, the later one stands.
        ++at;
        if (key == " Fin") {
            read(at, std::span(&escf, 1), "energy");
            energy = true;
        } else if (key == " Sel") {
            read(at, std::span(&sel, 1), "self energy");
            self = true;
        } else if (key == "Forc" && do_gradient) {
            // One read (one or more lines) per atom and per charge.
            for (std::size_t i = 0; i < n; ++i)
                read(at, call.qm_gradient.subspan(3 * i, 3), "gradients");
            forces = true;
        } else if (key == "Elec" && do_gradient && m > 0) {
            // What lands in cl_gradient here is the bare field; get_mrcc_forces turns it into a
            // gradient afterwards.
            for (std::size_t i = 0; i < m; ++i)
                read(at, call.cl_gradient.subspan(3 * i, 3), "electric field");
            field = true;
        } else if (key == "Magn" && do_dipole) {
            read(at, std::span(&dipole, 1), "dipole magnitude");
            magnitude = true;
        } else if (key == "Dire" && do_dipole) {
            read(at, std::span(dipxyz), "dipole components");
            direction = true;
        }
    }
    // Every item of this call must come from this run's file.
    const auto need = [&](bool found, const char* item) {
        if (!found)
            kestro_bomb(results_routine,
                        "MRCC data file " + datfile + " holds no " + std::string(item),
                        "Will quit now.");
    };
    need(energy, "energy (Fin section)");
    need(!do_gradient || forces, "gradients (Forc section)");
    need(!do_gradient || m == 0 || field, "electric field at the point charges (Elec section)");
    need(m == 0 || self, "self energy of the point charges (Sel section)");
    need(!do_dipole || (magnitude && direction), "dipole (Magn and Dire sections)");
    // The interaction of the point charges among themselves is taken out of the total: -75.9 with
    // a self energy of 0.4 gives -76.3. Without charges a Sel section has no effect.
    pc_self_energy = m == 0 ? 0.0 : sel;
    *call.escf = escf - pc_self_energy;
    util::debug_exit_function("read_results", module, mrcc_nml.debug);
}

void get_mrcc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                     const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult) {
    const File_names f = file_names(id);
    std::string error;
    const auto system_error = [&](std::string_view what) {
        util::system_call_stop(forces_routine, error, what);
    };
    const bool first = first_call;
    if (first) {
        // The order is fixed by what each step needs: get_namelist tests its lists against these
        // atoms, embed_list uses the accepted lists, and check_installation takes the debug level
        // from the options.
        const std::vector<std::int32_t> iqmatoms = region_atoms(call.nqmatoms);
        get_namelist(ntpr, iqmatoms, mrcc_nml);
        nprintlogstep = 0;
        iembed = embed_list(iqmatoms, mrcc_nml.embedatoms);
        icorembed = embed_list(iqmatoms, mrcc_nml.corembedatoms);
        util::print_banner("  >>> Running calculations with MRCC <<<");
        print_namelist(mrcc_nml);
        util::check_installation(program, id, true, mrcc_nml.debug, nullptr, &program_path);
        // These files lie in the current directory; those in a bead's workdir are removed before
        // its run. After a failure the remaining removals are skipped, so error still describes
        // the one that failed.
        bool removed = true;
        for (const std::string& name :
             {f.inp, f.dip, f.log, std::string("MINP"), std::string("mrcc_job.dat")})
            removed = removed && process_runner::remove_file(name, &error);
        if (!removed)
            system_error("removing files");
        util::print_results_heading();
    }
    const Mrcc_nml_type& nml = mrcc_nml;
    util::check_atomic_numbers(forces_routine, call);

    // A call without gradients that is not the first starts no program and goes on to read the
    // data file of the last run.
    if (do_gradient || first) {
        // Nothing of an earlier run may pass for this one's results.
        bool removed = true;
        for (const std::string& name :
             {f.workdir + f.dat, f.workdir + f.log, f.workdir + std::string("MINP")})
            removed = removed && process_runner::remove_file(name, &error);
        if (!removed)
            system_error("removing files");
        write_inpfile(f, call, nml, do_gradient, charge, spinmult);
        if (nml.debug > 0) {
            units::write_line(out, " Input file is written successfully");
            units::write_line(out, " Calling MRCC driver program: dmrcc...");
        }
        // The input was written in the current directory. A bead gets a copy in its workdir under
        // the same name, which is saved as "old." further down, and dmrcc gets one named MINP, the
        // name on its command line.
        bool ready =
            f.workdir.empty() || (process_runner::make_directories(f.workdir, &error) &&
                                  process_runner::copy_file(f.inp, f.workdir + f.inp, &error));
        ready = ready && process_runner::copy_file(f.inp, f.workdir + "MINP", &error);
        if (!ready)
            system_error("copying files");
        process_runner::Command command;
        command.argv = {program_path + "/" + std::string(program), "MINP"};
        command.working_directory = f.workdir;
        command.stdout_path = f.log; // inside the working directory
        if (!util::run_program(command, error))
            system_error("executing dmrcc");
        if (nml.debug > 0)
            units::write_line(out, " MRCC execution success.  Processing MRCC results...");
    } else if (nml.debug > 0) {
        util::print_banner(">>> Skipping second MRCC call  for single point calculation <<<");
    }

    std::array<double, 3> dipxyz{0, 0, 0};
    double dipole = 0;
    read_results(f.workdir + f.dat, do_gradient, nml.do_dipole, call, dipxyz, dipole);
    // Testing ntpr > 0 first avoids a division by zero. With ntpr = 50, steps 0, 50 and 100 are
    // written, and a second call for the same step adds nothing.
    if (nml.ntpr > 0 && nstep % nml.ntpr == 0 && nstep != printed && nml.do_dipole) {
        util::write_dipole(f.dip, dipxyz, dipole, nml.debug);
        printed = nstep;
    }
    // The files are copied, not renamed, because a later call that skips dmrcc goes through this
    // step again and needs the originals in place.
    bool kept = true;
    for (const std::string* name : {&f.inp, &f.log})
        kept = kept &&
               process_runner::copy_file(f.workdir + *name, f.workdir + "old." + *name, &error);
    // With nprintlog = 3 and steps counted from 0, the third call keeps step.2.mrcc_job.log and
    // the count starts over. Zero switches this off, and calls that skip dmrcc count too.
    if (nml.nprintlog != 0 && ++nprintlogstep == nml.nprintlog) {
        kept = kept && process_runner::copy_file(
                           f.workdir + f.log,
                           f.workdir + "step." + std::to_string(nstep) + "." + f.log, &error);
        nprintlogstep = 0;
    }
    if (!kept)
        system_error("moving /  removing files");
    const auto m = static_cast<std::size_t>(call.nclatoms);
    // The force on a charge q in a field E is qE, and the gradient is its negative: a component of
    // 0.02 at a charge of -0.5 becomes 0.01. cl_xyzq holds four numbers per charge, the charge
    // being the last.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            call.cl_gradient[3 * i + k] = -(call.cl_gradient[3 * i + k] * call.cl_xyzq[4 * i + 3]);
    // Energy and gradients are in hartree and bohr up to here, so printing has to follow this
    // step.
    util::convert_results(do_gradient, call);
    util::print_results(module, *call.escf, call.nqmatoms, call.qm_gradient, nml.debug,
                        call.nclatoms, call.cl_gradient);
    first_call = false;
}

// Restores the start value of all variables this module keeps. A new one has to be added here as
// well, or it would carry over into the next run. Files on disk are left for the next calls to
// clear.
void reset() {
    mrcc_nml = Mrcc_nml_type{};
    program_path.clear();
    iembed.clear();
    icorembed.clear();
    first_call = true;
    writer_first_call = true;
    printed = -1;
    nprintlogstep = 0;
    pc_self_energy = 0;
}

} // namespace kestro::qm2_extern_mrcc_module
