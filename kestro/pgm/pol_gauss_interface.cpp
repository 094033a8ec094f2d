/*
 * Joins the parts of the pGM model: it checks that topology and input agree, reads the parameters,
 * tests the electrostatic settings and adds up the field sums for the induced dipoles. A full
 * field sum clears its output, then adds the reciprocal, direct and self contributions, the first
 * and last only when eedmeth is not 4. The permanent-field sum has to run before the dipole sums,
 * which take no pair list and rely on the pair tensors it records. Settings that cannot work end
 * the run with a message.
 */
#include "kestro/pgm/pol_gauss_interface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/pgm/pol_gauss_direct.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "kestro/pgm/pol_gauss_recip.h"
#include "kestro/pgm/pol_gauss_self.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_interface {

namespace {

constexpr int out = 6;

[[noreturn]] void stop(std::string_view line) {
    units::write_list(out, {line});
    mexit(out, 1);
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

bool reciprocal() {
    return ewald::eedctab.eedmeth != 4;
}

} // namespace

// The gate runs before the test of ipgm, so a pGM topology is caught with ipgm = 0 as well. A
// return value other than 1 from either reader ends the run.
void pol_gauss_readparm(int unit, std::int32_t natom) {
    // A pGM topology read without the model would run with no electrostatics at all.
    pgm_check_parm_legal(unit);
    if (pol_gauss_mdin::ipgm == 0)
        return;
    // Each reader writes why it failed; the stop follows at once, before another section is
    // read, so that the reason is the message the stop repeats.
    const auto failed = [] {
        units::write(out, "(a)", {"POL_GAUSS parameter reading failed "});
        mexit(out, 1);
    };
    if (pol_gauss_multipoles::pgm_mpole_readparm(unit, natom) != 1)
        failed();
    if (pol_gauss_induced::pgm_induced_readparm(unit, natom) != 1)
        failed();
}

void pgm_check_parm_legal(int unit) {
    if (read_marker_section("POL_GAUSS_FORCEFIELD", unit)) {
        if (pol_gauss_mdin::ipgm != 1) {
            units::write_list(out, {"POL_GAUSS style prmtop, but pgm NOT set to one"});
            stop("-- the topology has a POL_GAUSS_FORCEFIELD section; set ipgm = 1 in &cntrl");
        }
    } else if (pol_gauss_mdin::ipgm == 1) {
        units::write_list(out, {"NOT an POL_GAUSS style prmtop, but pgm IS set to one"});
        stop("-- the topology has no POL_GAUSS_FORCEFIELD section, and ipgm = 1 of &cntrl asks "
             "for one");
    }
}

void pol_gauss_deallocate() {
    pol_gauss_multipoles::pgm_mpole_deallocate();
    pol_gauss_induced::pgm_induced_deallocate();
    pol_gauss_recip::pgm_recip_deallocate();
}

void pgm_check_erfc_reach() {
    // The test for an empty r_gauss also protects the dereference of min_element below.
    if (pol_gauss_mdin::ipgm != 1 || pol_gauss_multipoles::r_gauss.empty())
        return;
    // An implicit-solvent run builds no erfc table: the model is refused by name before the
    // table is looked at.
    const auto& mdi = run_options::mdi;
    if (mdi.igb != 0 || mdi.ipb != 0)
        fatal_line(" pGM set-up: GB (igb>0) and PB (ipb>0) are not supported with pGM: igb = " +
                   std::to_string(mdi.igb) + ", ipb = " + std::to_string(mdi.ipb) +
                   " in &cntrl with ipgm = 1; use igb = 0 and ipb = 0");
    using namespace ewald;
    // Node n (0-based) serves [n, n + 1) / dens; the last knot closes the table.
    const double reach = (eedctab.n_knots - 1) / tabpars.eedtbdns;
    const auto& rg = pol_gauss_multipoles::r_gauss;
    const double smallest = *std::min_element(rg.begin(), rg.end());
    const double cut = pgm_ctrl_dbl.ee_dsum_cut;
    // The argument grows as the radius shrinks, so the smallest r_gauss gives the largest one: 0.5
    // with a cutoff of 9 gives 9 / sqrt(1) = 9. A smallest value of zero or below becomes
    // infinity, which no table reaches.
    const double gauss =
        smallest > 0.0 ? cut / std::sqrt(2.0 * smallest) : std::numeric_limits<double>::infinity();
    const auto refuse = [&](const char* what, double arg) {
        fatal_line(" pGM set-up: the erfc table reaches x = " + number(reach) + ", below the " +
                   what + " argument " + number(arg) + " at ee_dsum_cut = " + number(cut) +
                   " A (raise eedtbdns or the Gaussian radii, or lower ee_dsum_cut)");
    };
    // Equality is refused too, since x = reach falls on the last knot, which serves no interval.
    // With 4501 knots at 500 per unit the reach is 9, so an argument of 9 fails. The negated form
    // also refuses a NaN.
    if (!(gauss < reach))
        refuse("Gaussian", gauss);
    const double ewald = tabpars.erfc_arg_scale * cut;
    if (eedctab.eedmeth == 1 && !(ewald < reach))
        refuse("Ewald", ewald);
}

void pgm_check_box() {
    if (pol_gauss_mdin::ipgm != 1)
        return;
    // The direct sums have the erfc-table kernel and the plain one only.
    if (const std::int32_t m = ewald::eedctab.eedmeth; m != 1 && m != 4)
        fatal_line(" pGM set-up: eedmeth = " + std::to_string(m) +
                   " in &ewald is not supported with pGM (ipgm = 1): its direct sum takes "
                   "eedmeth 1 (with the reciprocal sum) or 4 (no reciprocal part)");
    // Only eedmeth 1 without a box gets past this test: 4 has no reciprocal part, and other values
    // have already ended the run.
    if (run_options::boxi.ntb != 0 || !reciprocal())
        return;
    fatal_line(" pGM set-up: ntb = 0 (no periodic box) needs eedmeth = 4; eedmeth = " +
               std::to_string(ewald::eedctab.eedmeth) +
               " would sum the reciprocal part over a cell that does not exist");
}

// The unnamed argument, the polarizability flags, has no effect: the field is summed for
// polarizable and other atoms alike, and the caller clears what it does not want.
void pgm_nonbond_perm_fields(std::int32_t natom, std::span<const std::int32_t>,
                             std::span<const double> crd, std::span<const double> x,
                             std::span<const std::uint32_t> ipairs, std::span<double> field) {
    std::fill_n(field.begin(), 3 * static_cast<std::size_t>(natom), 0.0);
    if (reciprocal())
        pol_gauss_recip::pgm_recip_perm_field(natom, crd, field, x);
    pol_gauss_direct::pgm_direct_perm_field(ipairs, x, field);
    if (reciprocal())
        pol_gauss_self::pgm_self_perm_field(natom, field);
}

void pgm_nonbond_dip_dip_fields(std::int32_t natom, std::span<const double> x,
                                std::span<const double> dipoles, std::span<double> field) {
    std::fill_n(field.begin(), 3 * static_cast<std::size_t>(natom), 0.0);
    if (reciprocal())
        pol_gauss_recip::pgm_recip_dipole_field(natom, x, dipoles, field);
    pol_gauss_direct::pgm_direct_dip_dip_field(dipoles, field);
    if (reciprocal())
        pol_gauss_self::pgm_self_dipole_field(natom, dipoles, field);
}

// Holds no reciprocal or self part whatever eedmeth is, so the result only approximates
// pgm_nonbond_dip_dip_fields and cannot replace it in the full system.
void pgm_nonbond_dip_dip_fields_short(std::int32_t natom, std::span<const double>,
                                      std::span<const double> dipoles, std::span<double> field) {
    std::fill_n(field.begin(), 3 * static_cast<std::size_t>(natom), 0.0);
    pol_gauss_direct::pgm_direct_dip_dip_field_short(dipoles, field);
}

} // namespace kestro::pol_gauss_interface
