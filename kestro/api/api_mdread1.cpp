/*
 * Turns the caller's input record into the engine's global run options without reading an option
 * file. The record is range-checked first, then the defaults are set and the record is copied over
 * them, and last come the settings that depend on the combined values. The results live in shared
 * state (mdi, mdr, mds, boxi, boxr and the Ewald controls), so the order of the calls matters:
 * each derivation reads what the earlier steps left there. A failed check stops the pass and is
 * reported through ierr.
 */
#include "kestro/api/api_mdread1.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_ranges.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/option_pass.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro_build_config.h"
#include "lib/constants.h"
#include "lib/units.h"
#include "solvix/pb_read.h"

namespace kestro::kestro_api {

namespace {

using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

// Marks an integer option that the caller did not give; api_mdread1 compares the QM switch with
// it.
constexpr int unset = constants::no_input_value;

// The record's reals as they enter, by the rows the option file's &cntrl keys are read by.
bool record_reals_usable(const Kestro_input& in) {
    // Each key must be spelled as in the &cntrl range table, since the name selects the limits.
    // The first refused value ends the check, so one message is written even when several values
    // are bad.
    const std::pair<const char*, double> reals[] = {
        {"cut", in.cut},         {"extdiel", in.extdiel},
        {"intdiel", in.intdiel}, {"dielc", in.dielc},
        {"rgbmax", in.rgbmax},   {"saltcon", in.saltcon},
        {"rdt", in.rdt},         {"restraint_wt", in.restraint_wt},
        {"fswitch", in.fswitch}};
    for (const auto& [key, value] : reals)
        if (const std::string why = option_ranges::refusal("cntrl", key, value); !why.empty())
            return value_checks::refuse(0, "Error: " + why);
    return true;
}

// The record's integers by the rows of the keys of the same names: &cntrl's, and &ewald's for
// the Ewald variant and the dispersion correction.
bool record_integers_usable(const Kestro_input& in) {
    const std::pair<const char*, std::int32_t> cntrl[] = {
        {"igb", in.igb},       {"alpb", in.alpb},       {"gbsa", in.gbsa},
        {"lj1264", in.lj1264}, {"plj1264", in.plj1264}, {"ipb", in.ipb},
        {"inp", in.inp},       {"ntb", in.ntb},         {"ifqnt", in.ifqnt},
        {"jfastw", in.jfastw}, {"ntf", in.ntf},         {"ntc", in.ntc},
        {"ntr", in.ntr},       {"ibelly", in.ibelly},   {"mask_from_ref", in.mask_from_ref}};
    const std::pair<const char*, std::int32_t> ewald[] = {{"ew_type", in.ew_type},
                                                          {"vdwmeth", in.vdwmeth}};
    for (const auto& [key, value] : cntrl)
        if (const std::string why = option_ranges::refusal("cntrl", key, value, false);
            !why.empty())
            return value_checks::refuse(0, "Error: " + why);
    for (const auto& [key, value] : ewald)
        if (const std::string why = option_ranges::refusal("ewald", key, value, false);
            !why.empty())
            return value_checks::refuse(0, "Error: &ewald: " + why);
    // The periodicity is derived from the model; a box asked for with an implicit solvent would
    // be dropped without a word.
    if (in.ntb != 0 && (in.igb > 0 || in.ipb != 0))
        return value_checks::refuse(0, "Error: ntb = " + std::to_string(in.ntb) +
                                           " must be 0 with igb = " + std::to_string(in.igb) +
                                           " and ipb = " + std::to_string(in.ipb) +
                                           " (implicit solvent has no periodic box)");
    return true;
}

// Once periodicity is known and before the grids and the list are sized from the cell.
bool periodic_cell_usable() {
    if (boxi.ntb == 0)
        return true;
    // The cell comes from the shared unit cell and not from the input record, so the lengths and
    // angles must be stored there before this check runs.
    const auto& uc = ewald::unitcell;
    const std::array<double, 6> cell{uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma};
    return value_checks::box_usable(0, cell, true);
}

// Copies unconditionally, so it must follow run_option_defaults, which would otherwise overwrite
// the caller's values. The QM switch goes back through the reference because qmmm_switches takes
// it as an argument later.
void transfer_record(const Kestro_input& in, int& qm_switch) {
    mdi.igb = in.igb;
    mdi.alpb = in.alpb;
    mdi.gbsa = in.gbsa;
    mdi.lj1264 = in.lj1264;
    mdi.plj1264 = in.plj1264;
    mdi.ipb = in.ipb;
    mdi.inp = in.inp;
    ewald::ewcntrl.vdwmeth = in.vdwmeth;
    ewald::ewcntrl.ew_type = in.ew_type;
    qm_switch = in.ifqnt;
    mdi.jfastw = in.jfastw;
    mdi.ntf = in.ntf;
    mdi.ntc = in.ntc;
    mdi.mask_from_ref = in.mask_from_ref;
    mdr.extdiel = in.extdiel;
    mdr.intdiel = in.intdiel;
    mdr.rgbmax = in.rgbmax;
    mdr.saltcon = in.saltcon;
    boxr.cut = in.cut;
    boxr.dielc = in.dielc;
    mdr.fswitch = in.fswitch;
    mdr.restraint_wt = in.restraint_wt;
    mds.restraintmask = in.restraintmask;
    mds.bellymask = in.bellymask;
    file_io_dat::refc = in.refc.view();
    mdi.ntr = in.ntr;
    memory_module::memory.ibelly = in.ibelly;
    // Only the LES build's generalized Born reads it.
    if constexpr (build::les)
        mdr.rdt = in.rdt;
}

void derive_method_settings(const Kestro_input& in) {
    // Ewald settings are loaded only when both implicit solvent switches are 0; igb = 5, for
    // example, skips them. The tests here read mdi and not the record, so changes made by the
    // earlier option steps count.
    if (mdi.ipb == 0 && mdi.igb == 0) {
        const ewald::Method_choice caller{in.ew_type, in.vdwmeth};
        ewald::load_ewald_info(mdi.ntp, mdi.csurften, &caller);
    }
    // The library road never switches the model on; the list forgets an earlier program run's.
    pol_gauss_mdin::pgm_list_setup();
    option_pass::ips_switches();
    emap::temap = false;
    // ntc = 1 gives 0 and ntc = 2 or 3 gives 1.
    memory_module::memory.nconp = mdi.ntc > 1 ? 1 : 0; // SHAKE on
    option_pass::gb_constants();
    if (mdi.ipb != 0 || mdi.igb == 10)
        poisson_boltzmann::pb_read();
    // No NMR restraints are read on this road, so zero lengths keep those of an earlier set-up in
    // the same process from being used.
    restraints::nmrstf.nmr_int_len = 0;
    restraints::nmrstf.nmr_real_len = 0;
    option_pass::default_water_names();
}

} // namespace

void api_mdread1(const Kestro_input& input, std::int32_t& ierr) {
    ierr = 0;
    // Both checks come before the first write to the run options, so a refused record leaves the
    // previous options as they were. The integers are looked at only once the reals have passed.
    if (!record_reals_usable(input) || !record_integers_usable(input)) {
        ierr = 1;
        return;
    }
    int qm_switch = unset;
    option_pass::run_option_defaults();
    transfer_record(input, qm_switch);
    option_pass::restart_interval();
    option_pass::couple_gb_pb();
    // transfer_record has replaced the initial value by now, so this catches a record whose ifqnt
    // was itself left at the marker, and treats it as no QM region.
    if (qm_switch == unset)
        qm_switch = 0;
    option_pass::periodicity_markers();
    // A failure here comes after the defaults and the record have been written, so the global
    // options already hold the new values when ierr is set to 1.
    if (!periodic_cell_usable() || !option_pass::qmmm_switches(qm_switch)) {
        ierr = 1;
        return;
    }
    derive_method_settings(input);
}

} // namespace kestro::kestro_api
