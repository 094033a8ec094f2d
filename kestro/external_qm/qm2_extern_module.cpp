/*
 * Chooses the outside QM program whose namelist group appears in the input and passes each step's
 * region to that program's module. The first call of qm2_extern_get_qm_forces settles the choice
 * and whether gradients are wanted, and prints the citation and constants; later calls only check
 * the region and dispatch. Both decisions are kept in file-level variables, which extern_program()
 * and do_gradient() expose and reset() clears. qm2_extern_finalize searches the input again
 * instead of using the stored choice.
 */
#include "kestro/external_qm/qm2_extern_module.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/run_options.h"
#include "kestro/external_qm/qm2_extern_adf_module.h"
#include "kestro/external_qm/qm2_extern_gau_module.h"
#include "kestro/external_qm/qm2_extern_gms_module.h"
#include "kestro/external_qm/qm2_extern_mrcc_module.h"
#include "kestro/external_qm/qm2_extern_nw_module.h"
#include "kestro/external_qm/qm2_extern_orc_module.h"
#include "kestro/external_qm/qm2_extern_qc_module.h"
#include "kestro/external_qm/qm2_extern_reaxff_puremd_module.h"
#include "kestro/external_qm/qm2_extern_tc_module.h"
#include "kestro/external_qm/qm2_extern_util_module.h"
#include "kestro/external_qm/qm2_extern_zarku_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro::qm2_extern_module {

namespace {

constexpr int out = units::run_log;
constexpr int mdin_unit = 5;
constexpr std::string_view forces_routine = "qm2_extern_get_qm_forces";

// "none" does double duty: no step has run yet, or no group was found in the input.
std::string selected = "none";
// Starts true and can only be switched off, on the first call; it then holds for all steps until
// reset().
bool gradient = true;
bool first_call = true;

void lines(std::initializer_list<std::string_view> text) {
    for (const std::string_view l : text)
        units::write_line(out, l);
}

// A key without an entry serves as its own title, so the message built from it is never empty.
std::string_view program_title(std::string_view key) {
    struct Entry {
        std::string_view key, title;
    };
    static constexpr Entry titles[] = {
        {"adf", "ADF"},  {"gms", "GAMESS"}, {"tc", "TeraChem"}, {"gau", "Gaussian"},
        {"orc", "ORCA"}, {"qc", "Q-Chem"},  {"mrcc", "MRCC"},   {"zarku", "the QM engine program"}};
    for (const Entry& e : titles)
        if (e.key == key)
            return e.title;
    return key;
}

// The call must describe itself consistently before any program sees it.
void check_call(const Qm_engine_call& c, std::string_view id) {
    // kestro_bomb does not return, so each check below may assume that the earlier ones have
    // passed.
    auto refuse = [](const std::string& what) {
        kestro_bomb(forces_routine, what, "The QM/MM driver handed over an inconsistent region.");
    };
    // Both counts are checked for sign before the conversion to size_t, where -1 would turn into
    // an enormous number and upset the size comparisons.
    if (c.nqmatoms < 1)
        refuse("nqmatoms = " + std::to_string(c.nqmatoms) + " (at least 1 QM atom is needed)");
    if (c.nclatoms < 0)
        refuse("nclatoms = " + std::to_string(c.nclatoms) + " is negative");
    const auto n = static_cast<std::size_t>(c.nqmatoms), m = static_cast<std::size_t>(c.nclatoms);
    // The arrays may be longer than needed but not shorter. These tests must stay ahead of the
    // loops below, which index up to 3 * n and 4 * m.
    if (c.qm_coords.size() < 3 * n || c.qm_atomic_numbers.size() < n ||
        c.qm_gradient.size() < 3 * n)
        refuse("the QM coordinate, type or gradient array is shorter than nqmatoms entries");
    if (c.cl_xyzq.size() < 4 * m || c.cl_gradient.size() < 3 * m)
        refuse("the point-charge or its gradient array is shorter than nclatoms entries");
    if (c.escf == nullptr)
        refuse("no energy to fill");
    // Position and atom are recovered from the flat index and counted from 1: k = 7 is coordinate
    // 2 of QM atom 3. A NaN or infinity stops here with its place named, before it gets into an
    // input file.
    for (std::size_t k = 0; k < 3 * n; ++k)
        if (!std::isfinite(c.qm_coords[k]))
            refuse("QM coordinate " + std::to_string(k % 3 + 1) + " of QM atom " +
                   std::to_string(k / 3 + 1) + " is not finite");
    // Point charges have four values each, x, y, z and the charge, so k = 7 is value 4 of point
    // charge 2.
    for (std::size_t k = 0; k < 4 * m; ++k)
        if (!std::isfinite(c.cl_xyzq[k]))
            refuse("value " + std::to_string(k % 4 + 1) + " of point charge " +
                   std::to_string(k / 4 + 1) + " is not finite");
    // Engine modules build file and directory names from the id, as gms does with "./001/". After
    // trimming, blank and "001" pass, while "1" and "0001" are refused.
    const std::string_view t = trim_right(id);
    const bool digits = t.size() == 3 && std::all_of(t.begin(), t.end(), [](char ch) {
                            return ch >= '0' && ch <= '9';
                        });
    if (!t.empty() && !digits)
        kestro_bomb(forces_routine, "Bead id \"" + std::string(id) + "\" is not three digits",
                    "The id is blank or the bead number with leading zeros.");
}

} // namespace

// Returns the first entry of programs whose group is present in the input, so with several groups
// the order of that list decides. A closed input unit gives "none" rather than an error, and the
// caller has to deal with that.
std::string select_program() {
    std::string key = "none";
    if (units::is_open(mdin_unit)) {
        for (const std::string_view p : programs) {
            // Each search starts from the top, as the previous one may have left the unit anywhere
            // in the file and the groups can come in any order.
            units::rewind(mdin_unit);
            int found = 0;
            nmlsrc(Fixed_text<20>(p).view(), mdin_unit, found, nmlsrc_whole_file);
            if (found == 1) {
                key = std::string(p);
                break;
            }
        }
    }
    // This key is recognised only to be refused with a clear message; left alone, it would be
    // returned like the others.
    if (key == "genmpi")
        kestro_bomb("qm2_extern_select_program", "cannot use genmpi",
                    "You must compile with MPI to use 'genmpi' external QM");
    return key;
}

// Stops a run whose point charges the chosen program would not receive. For adf and gms, one or
// more point charges require qmmm_int = 5; without point charges any setting passes, and other
// programs are not restricted here.
void check_electrostatic_embedding(std::int32_t nclatoms, std::int32_t qmmm_int,
                                   std::string_view program) {
    const std::string_view key = trim_right(program);
    if (nclatoms >= 1 && qmmm_int != 5 && (key == "adf" || key == "gms"))
        kestro_bomb(forces_routine, "nquant /= natom",
                    std::string(key) + " does not support QM/MM with electronic embedding");
}

// Everyone gets the general reference, and tc, mrcc, fb and reaxff get one more block. Other keys,
// "none" included, match no branch and add nothing.
void print_citation_information(std::string_view program) {
    lines({"", "| Please also cite the following work for the use of the QM/MM interface:", "",
           "| The developers of the suite's interface to outside QM programs,",
           "| \"QM/MM with energies and gradients taken from outside",
           "|  quantum-chemistry programs\",",
           "| the suite's reference manual, chapter \"External QM programs\".",
           "| Reference: kestro suite documentation, external-QM interface."});
    const std::string_view key = trim_right(program);
    if (key == "tc")
        lines({"", "| The developers of the suite's interface to outside QM programs,",
               "| \"Absorption spectra from QM/MM molecular dynamics with",
               "|  energies computed by an outside program\",",
               "| the suite's reference manual, chapter \"External QM programs\".",
               "| Reference: kestro suite documentation, absorption spectra."});
    else if (key == "mrcc")
        lines({"", "| If results obtained with the MRCC code are published,",
               "| an appropriate citation would be", "",
               "| MRCC, a quantum chemical program suite,",
               "| written by its authors (see the program's documentation",
               "| for the current list).", "| See also",
               "| the program's own publication list and manual,",
               "| as given on the program's web site."});
    else if (key == "fb")
        lines({"", "| The developers of the suite's interface to outside QM programs",
               "| and of the Fireball coupling,",
               "| \"QM/MM with a local-orbital density-functional", "|  program\",",
               "| the suite's reference manual, chapter \"External QM programs\".",
               "| Reference: kestro suite documentation, Fireball coupling."});
    else if (key == "reaxff")
        lines({"", "| The developers of the suite's interface to outside QM programs",
               "| and of the reactive force-field coupling",
               "| (see the program's documentation for the authors),",
               "| \"QM/MM with a reactive force field as the", "|  quantum region's energy\",",
               "| the suite's reference manual, chapter \"External QM programs\".",
               "| Reference: kestro suite documentation, reactive force field."});
}

// Logs the conversion factors in use, so that energies and lengths in the log can be compared with
// the figures in an outside program's own files.
void print_constants() {
    lines({"", " Constants for unit conversion taken from",
           " the internationally recommended values of the fundamental physical constants",
           " and using the thermochemical calorie (1 cal = 4.184 J):", ""});
    units::write(out, "(a,es19.12)", {" A_TO_BOHRS  = ", A_TO_BOHRS});
    units::write(out, "(a,es17.10)", {" AU_TO_KCAL  = ", AU_TO_KCAL});
    units::write(out, "(a,es15.8)", {" AU_TO_DEBYE = ", AU_TO_DEBYE});
}

// Fills *call.escf and the gradient arrays through the chosen module. qmcharges and cltypes are
// used by the reaxff branch alone; charge and spin come from the qmmm options, not from the call.
void qm2_extern_get_qm_forces(std::int32_t nstep, const Qm_engine_call& call,
                              std::span<const double> qmcharges,
                              std::span<const std::int32_t> cltypes, std::string_view id) {
    // Repeated at every step, since coordinates and the set of point charges can change between
    // calls.
    check_call(call, id);
    const auto& nml = qmmm_module::qmmm_nml;
    if (first_call) {
        const auto& mdi = run_options::mdi;
        // Either count being zero is enough to turn gradients off. This is decided once, which
        // suits modules such as gms that keep their run type from step to step.
        if (mdi.nstlim == 0 || mdi.maxcyc == 0)
            gradient = false;
        // The embedding check needs the key and so follows the selection; it comes before the
        // printing, so that an unsupported setup stops without the citation text.
        selected = select_program();
        check_electrostatic_embedding(call.nclatoms, nml.qmmm_int, selected);
        print_citation_information(selected);
        print_constants();
        first_call = false;
    }
    const std::string& key = selected;
    // Each branch passes on the same step data, apart from nw, which takes no step number, and
    // reaxff, which takes the arrays one by one and neither the gradient flag nor the bead id.
    if (key == "adf") {
        qm2_extern_adf_module::get_adf_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                              nml.qmcharge, nml.spin);
    } else if (key == "orc") {
        qm2_extern_orc_module::get_orc_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                              nml.qmcharge, nml.spin);
    } else if (key == "gau") {
        qm2_extern_gau_module::get_gau_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                              nml.qmcharge, nml.spin);
    } else if (key == "gms") {
        qm2_extern_gms_module::get_gms_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                              nml.qmcharge, nml.spin);
    } else if (key == "tc") {
        qm2_extern_tc_module::get_tc_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                            nml.qmcharge, nml.spin);
    } else if (key == "mrcc") {
        qm2_extern_mrcc_module::get_mrcc_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                                nml.qmcharge, nml.spin);
    } else if (key == "nw") {
        qm2_extern_nw_module::get_nw_forces(gradient, file_io_dat::ntpr, id, call, nml.qmcharge,
                                            nml.spin);
    } else if (key == "qc") {
        qm2_extern_qc_module::get_qc_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                            nml.qmcharge, nml.spin);
    } else if (key == "zarku") {
        qm2_extern_zarku_module::get_zarku_forces(gradient, nstep, file_io_dat::ntpr, id, call,
                                                  nml.qmcharge, nml.spin);
    } else if (key == "reaxff") {
        // *call.escf can be dereferenced because check_call has already refused a null pointer.
        qm2_extern_reaxff_puremd_module::get_reaxff_puremd_forces(
            call.nqmatoms, call.qm_coords, call.qm_atomic_numbers, qmcharges, call.nclatoms,
            call.cl_xyzq, cltypes, *call.escf, call.qm_gradient, call.cl_gradient, nml.qmcharge);
    } else if (key == "fb") {
        // fb and lio are valid keys in the input, but they end here with a hint about the build
        // instead of falling through to the last branch.
        kestro_bomb(forces_routine, "Fireball is not enabled",
                    "Check your installation or reconfigure with the -fireball option.");
    } else if (key == "lio") {
        kestro_bomb(forces_routine, "Lio is not enabled",
                    "Check your installation or reconfigure with the -lio option.");
    } else if (key == "none") {
        // A missing group is reported at the first step that needs forces, not by select_program,
        // which finalize also calls.
        kestro_bomb(forces_routine, "External namelist not found", "Please check your input.");
    } else {
        // Catches a key that programs lists but no branch handles. A new engine therefore needs
        // its entry in that list and a branch above.
        not_implemented(forces_routine, "the " + std::string(program_title(key)) + " interface (&" +
                                            key + " group)");
    }
}

// Searches the input afresh, so it works even if no step has run and selected is still "none". The
// input unit must still be open, otherwise nothing is finalized. Only tc and reaxff have closing
// work here.
void qm2_extern_finalize() {
    const std::string key = select_program();
    if (key == "tc")
        qm2_extern_tc_module::tc_finalize();
    else if (key == "reaxff")
        qm2_extern_reaxff_puremd_module::reaxff_puremd_finalize();
}

// Returns a reference to the stored key, so a caller that holds on to it sees later changes,
// including the return to "none" after reset(). Before the first step it is "none" whatever the
// input says.
const std::string& extern_program() {
    return selected;
}

// Meaningful only after the first step; until then it is true regardless of the run options.
bool do_gradient() {
    return gradient;
}

// Resets the modules below whichever program was selected, because the next input may choose
// another one. Clearing only this file's flags would not do: gms, for one, has its own first-call
// flag and would keep its old options.
void reset() {
    selected = "none";
    gradient = true;
    first_call = true;
    qm2_extern_adf_module::reset();
    qm2_extern_orc_module::reset();
    qm2_extern_gau_module::reset();
    qm2_extern_gms_module::reset();
    qm2_extern_mrcc_module::reset();
    qm2_extern_tc_module::reset();
    qm2_extern_nw_module::reset();
    qm2_extern_qc_module::reset();
    qm2_extern_zarku_module::reset();
    qm2_extern_util_module::reset();
}

} // namespace kestro::qm2_extern_module
