#include "kestro/api/api_mdread2.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/atom_groups.h"
#include "kestro/input/atom_labels.h"
#include "kestro/input/bonded_lists.h"
#include "kestro/input/ewald_range_checks.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/mdread2.h"
#include "kestro/input/rdrest.h"
#include "kestro/input/second_pass.h"
#include "kestro/output/debug_options.h"
#include "kestro/restraints/placeholders.h"
#include "kestro/terms/extra_pts.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::kestro_api {
namespace {

namespace mm = memory_module;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

constexpr int out = units::run_log;
constexpr int err = 0;

// Message layouts of the checks: indented (empty line, two blanks, value in 3 columns), plain,
// and spaced (empty line, the text bringing its own blank).
bool indented(std::string_view before, int value, std::string_view after) {
    units::write(out, "(/,2x,a,i3,a)", {before, value, after});
    return false;
}
bool indented(std::string_view text) {
    units::write(out, "(/,2x,a)", {text});
    return false;
}
bool plain(std::string_view text) {
    units::write_line(out, text);
    return false;
}
bool spaced(std::string_view text) {
    units::write(out, "(/,a)", {text});
    return false;
}

bool one_of(int value, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (value == a)
            return true;
    return false;
}

std::span<double> coordinates() {
    return {mm::coordinate.data(), static_cast<std::size_t>(mm::coordinate.size())};
}

std::span<std::int32_t> flags_of(mm::Int_view v) {
    return {v.data(), static_cast<std::size_t>(v.size())};
}

// Reference coordinates from refc. The view has room only when the layout reserved it (ntr > 0);
// a belly mask on the reference of a run without restraints reads into `spare` instead.
std::span<const double> reference_coordinates(std::vector<double>& spare) {
    const int natom = mm::memory.natom;
    std::span<double> target(mm::ref_coordinate.data(),
                             static_cast<std::size_t>(mm::ref_coordinate.size()));
    if (target.size() < static_cast<std::size_t>(3 * natom)) {
        spare.assign(static_cast<std::size_t>(3 * natom), 0.0);
        target = spare;
    }
    rdrest(natom, mdi.ntrx, file_io_dat::refc.trimmed(), target);
    return target;
}

// The GB and SA gate of the opening stretch; messages list-directed on standard error.
bool gb_sa_switches() {
    if (mdi.gbsa > 0 && mdi.igb == 0 && mdi.hybridgb == 0) {
        units::write_list(err, {"GB/SA calculation is performed only when igb>0 or hybridgb >0"});
        return false;
    }
    if (mdi.gbsa == 3)
        units::write_list(out, {"using GBSA=3, the pwSASA model"});
    return true;
}

bool angles_differ_from(double angle) {
    const auto& uc = ewald::unitcell;
    for (double a : {uc.alpha, uc.beta, uc.gamma})
        if (std::abs(a - angle) > 1.0e-5)
            return true;
    return false;
}

} // namespace

bool derive_run_settings() {
    // An earlier set-up's largest screened radius must not reach this pass's rgbmax check.
    mdr.screen_radius_max = 0.0;
    second_pass::atom_labels_and_close_topology();
    second_pass::run_atom_count();
    second_pass::centre_of_mass_removal();
    second_pass::run_start_mode();
    second_pass::dielectric_default();
    second_pass::random_seed();
    second_pass::square_cutoffs();

    if (!gb_sa_switches())
        return false;
    if (mdi.igb != 0 && mdi.igb != 10 && mdi.ipb == 0 && !gb_sa_params::set_gb_sa_parameters())
        return false;
    mdread2_steps::poisson_boltzmann_setup();
    return true;
}

bool check_options() {
    const int igb = mdi.igb;
    if (fr_ptr.numextra > 0 && (igb > 0 || mdi.ipb != 0) && igb != 6)
        return plain("Cannot use igb>0 (except igb=6) with extra-point force fields");
    if (!one_of(igb, {0, 1, 2, 5, 6, 7, 8, 10}))
        return indented("IGB (", igb, ") must be 0,1,2,5,6,7,8 or 10.");
    if (!one_of(mdi.alpb, {0, 1}))
        return indented("ALPB (", mdi.alpb, ") must be 0 or 1.");
    if (mdi.alpb != 0 && !one_of(igb, {1, 2, 5, 7}))
        return indented("IGB (", igb, ") must be 1,2,5, or 7 if ALPB > 0.");
    mdr.rdt = 0.0;
    if (!one_of(mm::memory.ibelly, {0, 1}))
        return indented("IBELLY (", mm::memory.ibelly, ") must be 0 or 1.");

    const double cutoff = std::sqrt(boxr.cut);
    if (mdr.fswitch > 0.0) {
        if (mdr.fswitch >= cutoff)
            return indented("fswitch must be less than the cutoff.");
        if (igb != 0 || boxi.ntb == 0)
            return indented("fswitch is only compatible with periodic simulations.");
        if (mdi.lj1264 >= 1)
            return indented("fswitch is incompatible with the 12-6-4 L-J model.");
    }
    if (mdi.ntc < 1 || mdi.ntc > 4)
        return indented("NTC (", mdi.ntc, ") must be 1,2,3 or 4.");
    if (mdi.jfastw < 0 || mdi.jfastw > 4)
        return indented("JFASTW (", mdi.jfastw, ") must be 0->4.");
    if (mdi.ntf < 1 || mdi.ntf > 8)
        return indented("NTF (", mdi.ntf, ") must be in 1..8.");
    if (!one_of(mdi.ntr, {0, 1}))
        return indented("NTR (", mdi.ntr, ") must be 0 or 1.");

    if (igb == 0 && mdi.ipb == 0 && boxi.ntb != 0) {
        if (boxi.ifbox == 1 && angles_differ_from(90.0))
            boxi.ifbox = 3;
        if (boxi.ifbox == 2 && angles_differ_from(109.471219))
            return indented("Error: ifbox=2 in prmtop but angles are not correct");
    }
    const auto& box = boxr.box;
    if (boxi.ntb != 0 && (box[0] < 1.0 || box[1] < 1.0 || box[2] < 1.0)) {
        units::write(out, "(/,a,3f10.3)", {" BOX is too small: ", box[0], box[1], box[2]});
        return false;
    }
    if (boxi.ntb != 0 &&
        (cutoff >= 0.5 * box[0] || cutoff >= 0.5 * box[1] || cutoff >= 0.5 * box[2]))
        return spaced(" CUT must be < half smallest box dimension");
    if (boxi.ntb == 0 && cutoff < static_cast<double>(8.05f) && igb != 6 && igb != 10 &&
        mdi.ipb == 0) {
        units::write(out, "(/,a,f8.2)", {" unreasonably small cut for non-periodic run: ", cutoff});
        return false;
    }
    if (mdr.rgbmax < 5.0 * mdr.screen_radius_max) {
        units::write(out, "(/,a,f8.2)", {" rgbmax must be at least ", 5.0 * mdr.screen_radius_max});
        return false;
    }
    if (igb == 0 && mdi.ipb == 0) {
        ewald_skin_checks();
        ewald_parameter_checks();
    }
    return true;
}

bool load_atom_groups(std::span<std::int32_t> ix) {
    auto& m = mm::memory;
    m.natrest = m.natbel = m.natfit = m.natrms = 0;
    mdi.nrc = 0;
    std::vector<double> spare;

    if (mdi.ntr > 0) {
        // Group cards would be read from the caller's standard input on this road.
        if (mds.restraintmask.blank())
            return plain(" ntr = 1 needs a restraintmask: the library set-up reads no group "
                         "cards");
        const std::span<const double> ref = reference_coordinates(spare);
        atom_groups::evaluate_mask(mds.restraintmask, mdi.mask_from_ref >= 1 ? ref : coordinates(),
                                   flags_of(mm::restraint_group));
        m.natrest = atom_groups::compact_selection(
            flags_of(mm::restraint_group),
            {mm::group_weight.data(), static_cast<std::size_t>(mm::group_weight.size())},
            mdr.restraint_wt);
        mdi.nrc = m.natrest;
    }

    const bool belly = m.ibelly > 0;
    if (belly) {
        if (mds.bellymask.blank())
            return plain(" ibelly = 1 needs a bellymask: the library set-up reads no group cards");
        std::span<const double> crd = coordinates();
        if (mdi.mask_from_ref >= 1)
            crd = reference_coordinates(spare);
        atom_groups::evaluate_mask(mds.bellymask, crd, flags_of(mm::belly_group));
        m.natbel = atom_groups::count_selected(flags_of(mm::belly_group));
    }
    setvar(ix, belly);
    molecule::n_iwrap_mask_atoms = 0;
    atom_groups::check_belly_order(m.ibelly, mdi.igb, mdi.ipb);
    atom_groups::constraint_bond_lengths();
    if (amoeba_mdin::iamoeba != 1 && mdi.igb == 0 && mdi.ipb == 0)
        init_extra_pts_engine();
    load_debug();
    return true;
}

void api_mdread2(std::span<double>, std::span<std::int32_t> ix, std::span<Word4>,
                 std::int32_t& ierr) {
    ierr = 0;
    if (!derive_run_settings() || !check_options() || !load_atom_groups(ix))
        ierr = 1;
}

} // namespace kestro::kestro_api
