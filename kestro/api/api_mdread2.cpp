/*
 * Completes the library set-up's options once the topology is loaded, in three stretches: derived
 * settings, consistency checks, then the restraint and belly atom groups. They share the run
 * options and the memory module's per-atom views, and each relies on the one before having
 * succeeded. A stretch that returns false stops the pass, with ierr set to 1. Atom masks take the
 * place of group cards, which are never read here.
 */
#include "kestro/api/api_mdread2.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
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
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/mdread2.h"
#include "kestro/input/option_checks.h"
#include "kestro/input/rdrest.h"
#include "kestro/input/second_pass.h"
#include "kestro/output/debug_options.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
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

// Returning false lets a failing check write its message and leave in one return statement.
bool plain(std::string_view text) {
    units::write_line(out, text);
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
    // The returned span may point into the caller's vector, so that vector must outlive every use
    // of the span. With natom = 10 the view needs 30 values; a shorter one, including an empty
    // one, switches to the vector.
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
    mdread2_steps::bond_polarizabilities();

    if (!gb_sa_params::surface_area_gates(false))
        return false;
    // Per-atom parameters are set only for a generalized Born run: igb = 5 with ipb = 0 calls the
    // setter, while igb = 0, igb = 10 or a nonzero ipb passes by. A failure returns before the
    // Poisson-Boltzmann set-up.
    if (mdi.igb != 0 && mdi.igb != 10 && mdi.ipb == 0 && !gb_sa_params::set_gb_sa_parameters())
        return false;
    mdread2_steps::poisson_boltzmann_setup();
    return true;
}

bool check_options() {
    return option_checks::run_library();
}

bool load_atom_groups(std::span<std::int32_t> ix) {
    auto& m = mm::memory;
    // The counts are global and the blocks below set them only when their option is on, so without
    // this reset a run with no restraints or belly would keep an earlier set-up's counts.
    m.natrest = m.natbel = m.natfit = m.natrms = 0;
    mdi.nrc = 0;
    // Declared outside both blocks because the reference span can refer to its storage until the
    // mask has been evaluated.
    std::vector<double> spare;

    // The LES build measures the groups on the named input coordinates, as the option-file road
    // does; the caller's coordinates replace them later in the set-up.
    const bool read_input = build::les && !file_io_dat::inpcrd.blank();
    if (mdi.ntr > 0) {
        // Group cards would be read from the caller's standard input on this road.
        if (mds.restraintmask.blank())
            return plain(" ntr = 1 needs a restraintmask: the library set-up reads no group "
                         "cards");
        if (read_input)
            mdread2_steps::read_input_coordinates();
        // The reference file is read even when mask_from_ref is 0, as the restraints themselves
        // need those positions; the option only chooses which coordinates the mask is measured on.
        const std::span<const double> ref = reference_coordinates(spare);
        atom_groups::evaluate_mask(mds.restraintmask, mdi.mask_from_ref >= 1 ? ref : coordinates(),
                                   flags_of(mm::restraint_group));
        // Selected atoms are packed and given the common weight restraint_wt, and the count
        // returned goes to both natrest and nrc, which must agree.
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
        if (read_input)
            mdread2_steps::read_input_coordinates();
        std::span<const double> crd = coordinates();
        // Reads the reference again even if the restraint block has done so, which lets a belly
        // mask work on it with ntr = 0 as well.
        if (mdi.mask_from_ref >= 1)
            crd = reference_coordinates(spare);
        atom_groups::evaluate_mask(mds.bellymask, crd, flags_of(mm::belly_group));
        m.natbel = atom_groups::count_selected(flags_of(mm::belly_group));
    }
    setvar(ix, belly);
    molecule::n_iwrap_mask_atoms = 0;
    atom_groups::check_belly_order(m.ibelly, mdi.igb, mdi.ipb);
    atom_groups::constraint_bond_lengths();
    // Extra points are set up only when iamoeba is not 1 and extra_points_road accepts the solvent
    // model.
    if (amoeba_mdin::iamoeba != 1 && extra_points_road(mdi.igb, mdi.ipb))
        init_extra_pts_engine();
    load_debug();
    return true;
}

// Only the integer work array is passed on; the stretches reach coordinates and atom data through
// the memory module, so the other two arrays stay unnamed. The short-circuit test fixes the order,
// and the atom groups are not touched after a failed option check.
void api_mdread2(std::span<double>, std::span<std::int32_t> ix, std::span<Word4>,
                 std::int32_t& ierr) {
    ierr = 0;
    if (!derive_run_settings() || !check_options() || !load_atom_groups(ix))
        ierr = 1;
}

} // namespace kestro::kestro_api
