/*
 * Fills the model's two shared option records from one named input group, checks the stored
 * values, and then passes the settings on to the pair-list code. The group reader writes straight
 * into the global records, so the checks run on what is already stored and end the run on a bad
 * value. The list setup reads those same records, so it has to come after the read.
 */
#include "kestro/pgm/pol_gauss_mdin.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kestro/core/fatal.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/unitcell.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_mdin {

namespace {

constexpr int log_unit = 6;

// Each option name is tied to a reference to its record field, so reading the group stores
// directly into the globals. The counter pgm_step is not tied to a name, so input cannot change
// it.
option_group::Group pol_gauss_group() {
    Pgm_ctrl_int_rec& i = pgm_ctrl_int;
    Pgm_ctrl_dbl_rec& d = pgm_ctrl_dbl;
    option_group::Group g("pol_gauss");
    g.add("pol_gauss_verbose", i.pol_gauss_verbose)
        .add("use_average", i.use_average)
        .add("dipole_print", i.dipole_print)
        .add("dipole_scf_tol", d.dipole_scf_tol)
        .add("dipole_scf_init", i.dipole_scf_init)
        .add("dipole_scf_init_order", i.dipole_scf_init_order)
        .add("dipole_scf_init_step", i.dipole_scf_init_step)
        .add("scf_solv_opt", i.scf_solv_opt)
        .add("scf_sor_coefficient", d.scf_sor_coefficient)
        .add("scf_sor_niter", i.scf_sor_niter)
        .add("scf_cg_niter", i.scf_cg_niter)
        .add("scf_local_niter", i.scf_local_niter)
        .add("scf_local_cut", d.scf_local_cut)
        .add("ee_dsum_cut", d.ee_dsum_cut)
        .add("ee_damped_cut", d.ee_damped_cut)
        .add("erfc_tol", d.erfc_tol)
        .add("ee_gauss_cut", d.ee_gauss_cut);
    return g;
}

// The cut-offs size the pair list and the erfc table; every real reaches a kernel or a solver.
void check_values() {
    const Pgm_ctrl_dbl_rec& d = pgm_ctrl_dbl;
    const std::pair<const char*, double> reals[] = {
        {"dipole_scf_tol", d.dipole_scf_tol}, {"scf_sor_coefficient", d.scf_sor_coefficient},
        {"scf_local_cut", d.scf_local_cut},   {"ee_dsum_cut", d.ee_dsum_cut},
        {"ee_damped_cut", d.ee_damped_cut},   {"erfc_tol", d.erfc_tol},
        {"ee_gauss_cut", d.ee_gauss_cut}};
    // Finiteness comes first because a NaN compares false with 0.0 and would slip through the
    // cut-off test below.
    for (const auto& [name, value] : reals)
        if (!std::isfinite(value))
            fatal_line(std::string(" pol_gauss_read_mdin: ") + name + " is not a finite number");
    for (const auto& [name, value] :
         {std::pair{"scf_local_cut", d.scf_local_cut}, std::pair{"ee_dsum_cut", d.ee_dsum_cut}})
        if (value < 0.0)
            fatal_line(std::string(" pol_gauss_read_mdin: ") + name + " = " +
                       std::to_string(value) + " is not a cut-off (0 or more)");
}

} // namespace

void pol_gauss_read_mdin(int unit) {
    units::rewind(unit);
    const option_group::Result r = option_group::read(unit, pol_gauss_group());
    if (r.status == option_group::Status::not_found)
        fatal_line(" pol_gauss_read_mdin: the &pol_gauss group was not found");
    // Failures other than an absent group carry their own text in r.message, which is logged
    // before the run stops.
    if (!r.ok()) {
        units::write_line(log_unit, r.message);
        mexit(log_unit, 1);
    }
    check_values();
    // An input of 1 becomes 2, while the default of 50 is kept.
    pgm_ctrl_int.scf_cg_niter = std::max(pgm_ctrl_int.scf_cg_niter, 2);
}

void pgm_list_setup() {
    const bool on = ipgm == 1;
    // Written before the early return, so switching the model off also clears a 1 left in the list
    // code by an earlier setup.
    nblist::ipgm = on ? 1 : 0;
    nblist::scf_local_cut = pgm_ctrl_dbl.scf_local_cut;
    // With the model off the list reach is left alone. With it on, cut 8 and ee_dsum_cut 9 give a
    // reach of 9, while cut 10 gives 10.
    if (!on)
        return;
    // The direct sum reaches ee_dsum_cut; Lennard-Jones keeps cut.
    ewald::widen_list_reach(std::max(run_options::boxr.cut, pgm_ctrl_dbl.ee_dsum_cut));
}

} // namespace kestro::pol_gauss_mdin
