/*
 * Fills the AMOEBA options from the option file, checks them and passes the term switches to the
 * modules. The values live in namespace variables that the group description binds by name, so a
 * successful read changes them in place. Switches are handed on only after the values have passed
 * their checks. Separate steps test the options against &cntrl, read the soft-core atom ranges and
 * widen the pair list. Bad input ends the run with a message instead of returning an error.
 */
#include "kestro/amoeba/amoeba_mdin.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/core/fatal.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ewald_info.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_mdin {

namespace {

constexpr int log_unit = 6;
constexpr int soft_unit = 11;
constexpr const char* soft_file = "soft_atm.txt";

option_group::Group amoeba_group() {
    option_group::Group g("amoeba");
    // Each name is tied to the variable that receives its value. The iamoeba option is absent
    // because it belongs to &cntrl.
    g.add("do_amoeba_valence", do_amoeba_valence)
        .add("do_amoeba_nonbond", do_amoeba_nonbond)
        .add("do_bond", do_bond)
        .add("do_ureyb", do_ureyb)
        .add("do_reg_angle", do_reg_angle)
        .add("do_trig_angle", do_trig_angle)
        .add("do_opbend", do_opbend)
        .add("do_torsion", do_torsion)
        .add("do_str_torsion", do_str_torsion)
        .add("do_pi_torsion", do_pi_torsion)
        .add("do_strbend", do_strbend)
        .add("do_torsion_torsion", do_torsion_torsion)
        .add("do_recip", do_recip)
        .add("do_adjust", do_adjust)
        .add("do_direct", do_direct)
        .add("do_self", do_self)
        .add("do_vdw", do_vdw)
        .add("do_induced", do_induced)
        .add("amoeba_verbose", amoeba_verbose)
        .add("beeman_integrator", beeman_integrator)
        .add("sor_coefficient", sor_coefficient)
        .add("dipole_scf_tol", dipole_scf_tol)
        .add("dipole_scf_iter_max", dipole_scf_iter_max)
        .add("dipole_scf_use_cg", dipole_scf_use_cg)
        .add("dipole_scf_cg_niter", dipole_scf_cg_niter)
        .add("ee_dsum_cut", ee_dsum_cut)
        .add("ee_damped_cut", ee_damped_cut)
        .add("thole_expon_coeff", thole_expon_coeff)
        .add("vdw_taper", vdw_taper)
        .add("do_vdw_taper", do_vdw_taper)
        .add("do_vdw_longrange", do_vdw_longrange)
        .add("compress", compress)
        .add("am_nbead", am_nbead)
        .add("soft_lambda", soft_lambda)
        .add("soft_alpha", soft_alpha)
        .add("soft_expo", soft_expo)
        .add("vdw_longrange_lambda", vdw_longrange_lambda);
    return g;
}

// Reals reach cut-offs and solvers, the bead count sizes every per-atom block.
void check_values() {
    // The list is kept by hand: a new real option in the group needs an entry here too, or a NaN
    // or infinity would pass unnoticed.
    const std::pair<const char*, double> reals[] = {{"sor_coefficient", sor_coefficient},
                                                    {"dipole_scf_tol", dipole_scf_tol},
                                                    {"ee_dsum_cut", ee_dsum_cut},
                                                    {"ee_damped_cut", ee_damped_cut},
                                                    {"thole_expon_coeff", thole_expon_coeff},
                                                    {"vdw_taper", vdw_taper},
                                                    {"compress", compress},
                                                    {"soft_lambda", soft_lambda},
                                                    {"soft_alpha", soft_alpha},
                                                    {"soft_expo", soft_expo},
                                                    {"vdw_longrange_lambda", vdw_longrange_lambda}};
    for (const auto& [name, value] : reals)
        if (!std::isfinite(value))
            fatal_line(std::string(" amoeba_read_mdin: ") + name + " is not a finite number");
    if (am_nbead < 1)
        fatal_line(" amoeba_read_mdin: am_nbead = " + std::to_string(am_nbead) +
                   " is not a bead count (1 or more)");
}

// One integer from a range text; the reader's message when it does not convert.
std::int32_t range_number(const std::string& text, int line, const std::string& whole) {
    std::int32_t value = 0;
    bool read = false;
    try {
        ffmt::Text_line_source src({text}, soft_file);
        // A list-directed read may succeed and still leave its item untouched, for instance when
        // the text holds no value. The probe therefore starts at the smallest 32-bit integer, and
        // finding it unchanged counts as nothing read. The text 12 replaces it and is accepted.
        std::int32_t probe = std::numeric_limits<std::int32_t>::min();
        ffmt::read_list(src, {&probe});
        read = probe != std::numeric_limits<std::int32_t>::min();
        value = probe;
    } catch (const ffmt::Read_error&) {
    }
    // The message quotes the whole item, not just the half that failed, so the user can find it in
    // the file.
    if (!read)
        fatal_line(std::string(" ") + soft_file + ", line " + std::to_string(line) + ": \"" +
                   whole + "\" is not an atom number or a range first-last");
    return value;
}

} // namespace

void amoeba_read_mdin(int unit) {
    const option_group::Result r = option_group::read(unit, amoeba_group());
    if (r.status == option_group::Status::not_found)
        fatal_line(" amoeba_read_mdin: the &amoeba group was not found");
    // A group that was found but could not be read carries its own message, which is logged before
    // the run stops.
    if (!r.ok()) {
        units::write_line(log_unit, r.message);
        mexit(log_unit, 1);
    }
    check_values();
    am_val_set_user_bit(do_bond, do_ureyb, do_reg_angle, do_trig_angle, do_opbend, do_torsion,
                        do_str_torsion, do_pi_torsion, do_strbend, do_torsion_torsion);
    am_nonbond_set_user_bit(do_recip, do_adjust, do_direct, do_self, do_vdw, do_induced);
}

// The tests do not look at iamoeba, and do_amoeba_nonbond is 1 by default. Call this only when
// AMOEBA is on, or an ordinary run with igb set would be stopped.
void amoeba_check_cntrl() {
    // The multipoles are summed with particle-mesh Ewald only: without a box no grid exists,
    // and no generalised Born model takes them.
    const auto& mdi = run_options::mdi;
    if (do_amoeba_nonbond != 0 && mdi.igb != 0)
        fatal_line(" amoeba_read_mdin: AMOEBA's multipoles (do_amoeba_nonbond = 1 in &amoeba) "
                   "have no implicit-solvent model: igb = " +
                   std::to_string(mdi.igb) + " in &cntrl; use igb = 0 with a periodic box");
    // Only the reciprocal sum is tied to the box here: ntb = 0 passes when do_recip is 0.
    if (do_amoeba_nonbond != 0 && do_recip != 0 && run_options::boxi.ntb == 0)
        fatal_line(
            " amoeba_read_mdin: AMOEBA's multipole sum (do_recip = " + std::to_string(do_recip) +
            " in &amoeba) needs a periodic box, and ntb = 0 in &cntrl; use ntb = 1 "
            "with a box in the coordinates, or do_recip = 0");
}

void amoeba_read_soft() {
    std::error_code ec;
    // The error-code form does not throw on a failed lookup; such a failure is reported like a
    // missing file.
    if (!std::filesystem::exists(soft_file, ec)) {
        units::write_line(log_unit, "soft_atm.txt not found");
        mexit(log_unit, 1);
    }
    // Old ranges are wiped first, so a second read does not mix with the first and unused entries
    // stay zero.
    soft_atom_range1.fill(0);
    soft_atom_range2.fill(0);
    soft_line = 0;
    vxopen(soft_unit, soft_file, "O", "F", "R");
    std::string line;
    int number = 0;
    while (units::read_line(soft_unit, line)) {
        // Blank lines are counted as well, so that the line number in a message matches the file.
        ++number;
        // The first item of the line: up to a blank or a comma, at most 20 characters.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        // For a line of two blanks followed by "12-20, note", start is 2 and the comma is at 7,
        // which gives "12-20". Without a separator the length is very large, and substr stops at
        // the end of the line.
        std::string text = line.substr(start, line.find_first_of(" \t,", start) - start);
        if (text.size() > 20)
            text.resize(20);
        // A line whose first character after the blanks is a comma yields an empty item and is
        // skipped.
        if (text.empty())
            continue;
        // The test comes before the count goes up, so the twentieth range is stored and the
        // twenty-first ends the run before anything is written past the arrays. The unit is closed
        // first because fatal_line does not return here.
        if (soft_line == max_soft_ranges) {
            units::close(soft_unit);
            fatal_line(std::string(" ") + soft_file + ", line " + std::to_string(number) +
                       ": more than " + std::to_string(max_soft_ranges) + " soft-core ranges");
        }
        ++soft_line;
        const std::size_t dash = text.find('-');
        const auto k = static_cast<std::size_t>(soft_line - 1);
        if (dash != std::string::npos) {
            // At most six characters are read on each side of the dash: "120-245" has its dash at
            // 3 and gives 120 and 245. An item that begins or ends with the dash leaves one side
            // empty, and range_number refuses it.
            soft_atom_range1[k] =
                range_number(text.substr(0, std::min<std::size_t>(dash, 6)), number, text);
            soft_atom_range2[k] = range_number(text.substr(dash + 1, 6), number, text);
        } else {
            // A single number is stored as a range of one atom, so 57 becomes 57 to 57 and users
            // of the arrays need no special case.
            soft_atom_range1[k] = range_number(text, number, text);
            soft_atom_range2[k] = soft_atom_range1[k];
        }
    }
    units::close(soft_unit);
}

void amoeba_list_setup() {
    // The cut-off is compared as a length, so this has to run while boxr.cut is not yet squared.
    // With cut 8 and ee_dsum_cut 9 the list reaches 9; a squared cut would ask for 64.
    if (iamoeba == 1)
        ewald::widen_list_reach(std::max(run_options::boxr.cut, ee_dsum_cut));
}

} // namespace kestro::amoeba_mdin
