/*
 * Runs a QM job inside the process and hands its energy and gradients back in kcal/mol and
 * kcal/mol per A. The first call of get_zarku_qmmm_forces reads the &zarku group, turns it into a
 * keyword line and opens the job; later calls go straight to the energy step. The engine is
 * reached through the table of functions in job, which can be exchanged. The options, the unit
 * factors and the first-call flag are module-wide and last between calls. zarku_finalize closes
 * the job, and zarku_reset makes the next force call set up again.
 */
#include "kestro/qmmm/zarku_module.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/zarku_api.h"

namespace kestro::zarku_module {

namespace {

namespace za = zarku::zarku_api_module;

constexpr int log_unit = 6;
// The &zarku group is read from this unit, which has to be connected before the first force call.
constexpr int mdin_unit = 5;

// Ends the run with status 1 after writing the line as given. It does not return, so callers need
// no else branch after it.
[[noreturn]] void stop(std::string_view line) {
    units::write_line(log_unit, line);
    mexit(log_unit, 1);
}

void say(std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
    units::write(log_unit, fmt, args);
}

std::string upper(std::string_view s) {
    std::string u(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

} // namespace

// The members are filled by position, so the order here must stay that of Job_calls.
Job_calls library_job_calls() {
    return {za::set_zarku_job, za::get_zarku_energy_gradients, za::delete_zarku_job,
            za::job_is_open};
}

// Builds the job's keyword line from the options. For BLYP with the default basis it begins "DFT
// BLYP BASIS=6-31G SCF=200".
std::string zarku_keyword_line(const Zarku_nml_type& o, std::int32_t qmcharge, std::int32_t spin,
                               std::int32_t ncharges) {
    // Given keywords replace the whole line: charge, multiplicity, point charges and export format
    // are not added to them.
    if (!o.keywords.blank())
        return std::string(o.keywords.trimmed());
    // MP2 is no functional: without the DFT word the job says why it is refused here.
    const std::string method = upper(o.method.trimmed());
    // The comparison is made in capitals, but the line gets the method as typed, so "hf" becomes "
    // HF hf".
    const std::string prefix = method == "HF" ? " HF " : method == "MP2" ? "" : "DFT ";
    // 5a takes the items from the prefix to " SCF=", i0 the cycles, 4(a,f0.10) the four tolerances
    // with their names, and the rest charge, multiplicity and GRADIENT. Items and format must be
    // changed together. With ten decimals 1e-10 is written as 0.0000000001, and finer digits do
    // not reach the job.
    std::string line = ffmt::format(
        "(5a,i0,4(a,f0.10),a,2(i0,a))",
        {prefix, o.method.trimmed(), " BASIS=", o.basis.trimmed(), " SCF=", o.scf_cyc,
         " DENSERMS=", o.denserms, " CUTOFF=", o.intcutoff, " GRADCUTOFF=", o.gradcutoff,
         " BASISCUTOFF=", o.basiscutoff, " CHARGE=", qmcharge, " MULT=", spin, " GRADIENT"});
    line = std::string(trim_right(line));
    if (ncharges > 0)
        line += " EXTCHARGES";
    // Compared with case: "MOLDEN" adds nothing.
    if (trim_right(o.export_format.view()) == "molden")
        line += " EXPORT=MOLDEN";
    return line;
}

void read_zarku_nml(Zarku_nml_type& o) {
    // Starts from the defaults, so a key left out of the group does not keep its value from an
    // earlier read.
    o = Zarku_nml_type{};
    if (!units::is_open(mdin_unit))
        kestro_bomb("read_zarku_nml", "mdin file not connected to unit 5", "Stopping now.");
    // Read as a number, although the option itself is a yes or no: any value above 0 turns the
    // reports on.
    std::int32_t debug = 0;
    option_group::Group g("zarku");
    g.add("outfprefix", o.outfprefix)
        .add("method", o.method)
        .add("basis", o.basis)
        .add("keywords", o.keywords)
        .add("scf_cyc", o.scf_cyc)
        .add("denserms", o.denserms)
        .add("intcutoff", o.intcutoff)
        .add("xccutoff", o.xccutoff)
        .add("gradcutoff", o.gradcutoff)
        .add("basiscutoff", o.basiscutoff)
        .add("debug", debug)
        .add("reuse_dmx", o.reuse_dmx)
        .add("export", o.export_format);
    // The unit is shared with the other input groups and may stand anywhere, so the search starts
    // from the top.
    units::rewind(mdin_unit);
    const option_group::Result r = option_group::read(mdin_unit, g);
    if (!r.ok()) {
        // Names the key: the group of the program road holds keys this road does not know.
        if (!r.message.empty())
            units::write_line(log_unit, " " + r.message);
        kestro_bomb("read_zarku_nml", "&zarku namelist read error", "Please check your input.");
    }
    o.debug = debug > 0;
    if (o.debug)
        say("(a)", {"<<< leaving subroutine read_zarku_nml"});
}

void print_zarku_nml(const Zarku_nml_type& o) {
    // Charge and multiplicity do not belong to the &zarku options: they are taken from the qmmm
    // namelist, as they are for the keyword line.
    const auto& q = qmmm_module::qmmm_nml;
    say("(/,a)", {"     ======== ZARKU settings ======== "});
    say("(a,a)", {" outfprefix                 : ", o.outfprefix.trimmed()});
    say("(a,a)", {" method                     : ", o.method.trimmed()});
    say("(a,a)", {" basis                      : ", o.basis.trimmed()});
    say("(a,i0)", {" charge (from qmmm namelist): ", q.qmcharge});
    say("(a,i0)", {" mult   (from qmmm namelist): ", q.spin});
    say("(a,i0)", {" scf_cyc                    : ", o.scf_cyc});
    say("(a,f15.10)", {" denserms               : ", o.denserms});
    say("(a,f15.10)", {" intcutoff              : ", o.intcutoff});
    say("(a,f15.10)", {" xccutoff               : ", o.xccutoff});
    say("(a,f15.10)", {" basiscutoff            : ", o.basiscutoff});
    say("(a,f15.10)", {" gradcutoff             : ", o.gradcutoff});
    say("(a,l)", {" reuse_dmx                  : ", o.reuse_dmx});
    say("(a,a)", {" export                     : ", o.export_format.trimmed()});
    say("(a,a)", {" keywords                   : ", o.keywords.trimmed()});
    say("(a,l)", {" debug                      : ", o.debug});
}

// Goes from options to an open job in a fixed order: read, check, build the line, close an old
// job, open the new one. The checks come first so that a bad input leaves an open job untouched.
void zarku_input_setting(std::int32_t nqm, std::span<const std::int32_t> atomic_numbers,
                         std::int32_t ncharges) {
    read_zarku_nml(zarku_nml);
    // Refers to the module's own options, which later force calls consult for the debug flag.
    const Zarku_nml_type& o = zarku_nml;
    // Method and basis are required only when keywords is blank, because given keywords are passed
    // on without them.
    if (o.keywords.blank() && o.method.blank())
        stop("ERROR: Please specify the keywords flag or method and basis"
             " flags for ZARKU in the zarku namelist!");
    if (o.keywords.blank() && o.basis.blank())
        stop("ERROR: Please specify the basis set for ZARKU using the"
             " basis flag in the zarku namelist!");
    const auto& q = qmmm_module::qmmm_nml;
    za::Host_keywords line(zarku_keyword_line(o, q.qmcharge, q.spin, ncharges));
    int ierr = 0;
    // A job left open by an earlier system was built for its atoms: it goes first.
    if (job.job_open())
        job.delete_job(ierr);
    // ierr still holds the result of the delete, so a job that could not be closed is not
    // replaced, and the message below covers both failures.
    if (ierr == 0)
        job.set_job(o.outfprefix.trimmed(), line, nqm, atomic_numbers, o.reuse_dmx, ierr);
    if (ierr != 0)
        stop(" Error setting up Zarku in setZarkuJob at zarku_module");
    // Looked at after set_job. A line built here already ends in or contains GRADIENT, but
    // keywords given by the user may lack it.
    if (za::zarku_api.gradient_added)
        units::write_line(log_unit, "| &zarku keywords ask for no gradient: GRADIENT is added to "
                                    "the QM job, as the forces need it");
    if (o.debug) {
        print_zarku_nml(o);
        say("(a)", {""});
        say("(a)", {"<<< leaving subroutine zarku_input_setting"});
    }
}

// Returns gradients, not forces: the sign is left as the engine gives it. Coordinates are in A,
// three per atom, and charges come in fours of x, y, z and charge.
void get_zarku_qmmm_forces(std::int32_t nqm, std::span<const double> qm_xyz,
                           std::span<const std::int32_t> atomic_numbers, std::int32_t ncharges,
                           std::span<const double> charge_coords, double& escf,
                           std::span<double> qm_gradient, std::span<double> mm_gradient,
                           bool use_lyd) {
    // Negative counts are tested first, since the casts after them would turn -1 into a huge size.
    // Larger arrays are accepted and only their leading part is used: two atoms need at least 6
    // coordinates.
    if (nqm < 0 || ncharges < 0 || qm_xyz.size() < 3 * static_cast<std::size_t>(nqm) ||
        atomic_numbers.size() < static_cast<std::size_t>(nqm) ||
        qm_gradient.size() < 3 * static_cast<std::size_t>(nqm) ||
        charge_coords.size() < 4 * static_cast<std::size_t>(ncharges) ||
        mm_gradient.size() < 3 * static_cast<std::size_t>(ncharges))
        stop(" get_zarku_qmmm_forces: the QM atom count " + std::to_string(nqm) +
             " or the point-charge count " + std::to_string(ncharges) +
             " does not match the arrays handed in");
    // The factors are module-wide, so one call with use_lyd changes them for later calls too,
    // including those without it.
    if (use_lyd) {
        au_to_kcal_per_mol = 627.4877045781687;
        au_to_kcal_per_mol_per_angstrom = 1185.7798228550994;
    }
    const std::size_t nq3 = 3 * static_cast<std::size_t>(nqm);
    const std::size_t nc3 = 3 * static_cast<std::size_t>(ncharges);
    escf = 0.0;
    std::fill_n(qm_gradient.begin(), nq3, 0.0);
    std::fill_n(mm_gradient.begin(), nc3, 0.0);
    // Taken before the options are read, so on a first call it is the flag from before that read.
    // The later reports look at zarku_nml.debug afresh.
    const bool debug = zarku_nml.debug;
    if (debug)
        say("(a)", {">>> entered subroutine get_zarku_qmmm_forces"});
    // The job is set up with the atoms of this call, and its keyword line depends on whether this
    // call has charges. A different system needs zarku_reset first.
    if (first_call) {
        first_call = false;
        zarku_input_setting(nqm, atomic_numbers, ncharges);
    }
    if (zarku_nml.debug) {
        say("(a)", {""});
        say("(a)", {" ZARKU input coordinates (Atomic number, and X, Y, and Z in A):"});
        for (std::int32_t i = 0; i < nqm; ++i)
            say("(i3,3(f16.8,2x))",
                {atomic_numbers[i], qm_xyz[3 * i], qm_xyz[3 * i + 1], qm_xyz[3 * i + 2]});
        say("(a)", {""});
        say("(a)", {" ZARKU external point coordinates and charges (X, Y, and Z in A, and charge "
                    "in a.u.):"});
        for (std::int32_t i = 0; i < ncharges; ++i)
            say("(4(f16.8,2x))", {charge_coords[4 * i], charge_coords[4 * i + 1],
                                  charge_coords[4 * i + 2], charge_coords[4 * i + 3]});
    }
    int ierr = 0;
    // The spans are cut to the counts, so spare room in the caller's arrays is neither passed on
    // nor scaled below.
    job.energy_gradients(qm_xyz.first(nq3), ncharges,
                         charge_coords.first(4 * static_cast<std::size_t>(ncharges)), escf,
                         qm_gradient.first(nq3), mm_gradient.first(nc3), ierr);
    if (ierr != 0)
        stop(" Error getting energy and gradient with Zarku in getZarkuEnergyGradients at "
             "zarku_module");
    // The engine's atomic units are converted in place, once per call. The two factors differ by
    // the Bohr radius in A: 627.509 / 1185.821 is about 0.529177.
    escf *= au_to_kcal_per_mol;
    for (std::size_t k = 0; k < nq3; ++k)
        qm_gradient[k] *= au_to_kcal_per_mol_per_angstrom;
    for (std::size_t k = 0; k < nc3; ++k)
        mm_gradient[k] *= au_to_kcal_per_mol_per_angstrom;
    if (zarku_nml.debug) {
        say("(a)", {""});
        units::write_list(log_unit, {" ZARKU energy (in kcal/mol):", escf});
        say("(a)", {" ZARKU gradients in the QM region (in (kcal/mol)/A):"});
        for (std::int32_t i = 0; i < nqm; ++i)
            units::write_list(log_unit,
                              {qm_gradient[3 * i], qm_gradient[3 * i + 1], qm_gradient[3 * i + 2]});
        say("(a)", {" ZARKU gradients in the MM region (in (kcal/mol)/A):"});
        for (std::int32_t i = 0; i < ncharges; ++i)
            units::write_list(log_unit,
                              {mm_gradient[3 * i], mm_gradient[3 * i + 1], mm_gradient[3 * i + 2]});
        say("(a)", {""});
        say("(a)", {"<<< leaving subroutine get_zarku_qmmm_forces"});
    }
}

// Closes the job but leaves the first-call flag as it is: to run again afterwards, zarku_reset has
// to be called too, or the next force call skips the set-up.
void zarku_finalize() {
    int ierr = 0;
    job.delete_job(ierr);
    if (ierr != 0)
        stop(" Error ending Zarku in deleteZarkuJob at zarku_module");
}

// Only arms the set-up again. An open job stays open until the next set-up replaces it, and the
// options and unit factors keep their values.
void zarku_reset() {
    first_call = true;
}

} // namespace kestro::zarku_module
