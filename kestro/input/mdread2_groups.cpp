// The closing phase of the second option pass on the option-file road: the restrained,
// targeted-MD, moving, no-SHAKE, wrapped and decomposition atoms from masks or group cards, the
// belly filtering of the bonded lists, the constraint lengths, extra points and debug defaults.
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_inpcrd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/input/atom_groups.h"
#include "kestro/input/bonded_lists.h"
#include "kestro/input/getcor.h"
#include "kestro/input/mdread2.h"
#include "kestro/input/multitmd.h"
#include "kestro/input/rdrest.h"
#include "kestro/input/rgroup.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/decomp.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::mdread2_steps {
namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

constexpr int out = 6;

// The size travels with the pointer, so a callee can see how much the layout reserved; reference()
// depends on this when it tests for a missing view.
template <class V> auto whole(V& v) {
    return std::span(v.data(), static_cast<std::size_t>(v.size()));
}

void heading(std::string_view text) {
    units::write(out, "(/4x,a,/)", {text});
}

void mask_line(std::string_view before, const run_options::Mask_text& mask, std::string_view after,
               std::int32_t count) {
    units::write(out, "(a,a,a,i5,a)", {before, mask.trimmed(), after, count, " atoms"});
}

// Reference coordinates: into their view when the layout reserved it (restraints, targeted MD),
// else into `spare`.
std::span<const double> reference(std::vector<double>& spare) {
    // The result may point into `spare`, so the caller's vector must outlive it and must not be
    // resized while the span is in use. With 100 atoms a view of fewer than 300 values counts as
    // not reserved, and `spare` is then sized to 300. The reference file is read again on each
    // call.
    const int natom = mm::memory.natom;
    std::span<double> target = whole(mm::ref_coordinate);
    if (target.size() < static_cast<std::size_t>(3 * natom)) {
        spare.assign(static_cast<std::size_t>(3 * natom), 0.0);
        target = spare;
    }
    rdrest(natom, mdi.ntrx, fio::refc.trimmed(), target);
    return target;
}

// Group cards from the option file (unit 5) into `list` (and the weights in weight mode).
std::int32_t read_cards(std::span<std::int32_t> list, bool weight, bool targeted, bool belly) {
    // The belly is tested first, then weights, then targeted MD. Restraint cards read while
    // targeted MD is also on have both `weight` and `targeted` set and are reported as asked for
    // by ntr. The selection itself comes back through `list`, and the return value is the count
    // that rgroup leaves in the tables.
    Group_modes modes;
    modes.weight = weight;
    modes.targeted = targeted;
    modes.belly = belly;
    const char* asked_by = belly    ? "ibelly = 1 (bellymask is blank)"
                           : weight ? "ntr = 1 (restraintmask is blank)"
                                    : "itgtmd = 1 (tgtfitmask and tgtrmsmask are blank)";
    modes.asked_by = asked_by;
    Group_tables tables;
    tables.igroup = list;
    if (weight)
        tables.weight = whole(mm::group_weight);
    rgroup(memory_group_topology(), modes, tables);
    return tables.nselected;
}

} // namespace

void read_input_coordinates() {
    // The closing 0 keeps the reader silent; read_coordinates_any_form passes its `writeln` in the
    // same place.
    getcor(mdi.natom_md, whole(mm::coordinate), whole(mm::velocity), whole(mm::frc), mdi.ntx,
           boxr.box, mdi.irest, mdr.t, 0);
}

void read_coordinates_any_form(int writeln) {
    auto& m = mm::memory;
    // The LES build has no AMOEBA coordinates: every file goes to the plain reader.
    if (!build::les && amoeba_check_newstyle_inpcrd(fio::inpcrd.trimmed())) {
        amoeba_runmd::am_runmd_get_coords(m.natom, mdr.t, mdi.irest, boxi.ntb,
                                          mm::coordinate.data(), mm::velocity.data());
        // The reader hands over the Beeman loop's A/ps; the engine's own loop continues in its
        // internal velocity unit.
        if (mdi.irest != 0 && amoeba_mdin::beeman_integrator == 0) {
            double* v = mm::velocity.data();
            // The velocities of all beads lie one after another, so the loop covers each bead:
            // 1000 atoms with 4 beads give 12000 values. The count is 64-bit because the product
            // of three factors can outgrow a 32-bit integer.
            const std::int64_t n3 = 3 * std::int64_t{m.natom} * amoeba_mdin::am_nbead;
            for (std::int64_t k = 0; k < n3; ++k)
                v[k] /= amoeba_runmd::velocity_factor;
        }
    } else if (!build::les && mdi.irest == 1 && amoeba_mdin::beeman_integrator > 0) {
        // This branch is reached only when the file was not recognised as the sectioned form, so
        // the test on irest and the integrator is enough to refuse it.
        units::write_list(out,
                          {"Cannot do a beeman_integrator restart with old-style coordinates"});
        mexit(out, 1);
    } else {
        getcor(mdi.natom_md, whole(mm::coordinate), whole(mm::velocity), whole(mm::frc), mdi.ntx,
               boxr.box, mdi.irest, mdr.t, writeln);
    }
}

void atom_groups(std::span<std::int32_t> ix, std::span<std::int32_t> noshake_sel,
                 std::span<std::int32_t> wrap_sel) {
    auto& m = mm::memory;
    // A target file name other than "mtmd" selects the multi-target mode and turns ntr off. This
    // has to come before `restraint` and `targeted` are taken from those two settings, since the
    // branches below look at the copies.
    if (!(fio::mtmd == "mtmd")) {
        restraints::tmd_int.itgtmd = 2;
        mdi.ntr = 0;
    }
    bool restraint = mdi.ntr > 0;
    bool targeted = restraints::tmd_int.itgtmd > 0;
    // The branches below set only the counts of the selections they make, so the others must start
    // from zero instead of keeping values from an earlier pass.
    m.natrest = m.natbel = m.natfit = m.natrms = 0;
    mdi.nrc = 0;
    bool coordinates_read = false;
    std::vector<double> spare;

    if (restraint || targeted) {
        // Masks with distance terms measure on these coordinates, and the multi-target reader
        // receives them too, so they are loaded before any selection is made.
        read_coordinates_any_form(0);
        coordinates_read = true;
        if (restraints::tmd_int.itgtmd == 2) {
            // The READ action leaves `e` and the force array alone; they are passed because the
            // three actions share one argument list.
            double e = 0;
            mtmdcall(e, mm::coordinate.data(), mm::frc.data(), mm::atom_name.data(),
                     mm::residue_label.data(), mm::residue_pointer.data(),
                     mm::velmo_atom_type.data(), mm::mass.data(), m.natom, m.nres, "READ");
        } else {
            if (restraint)
                heading("LOADING THE CONSTRAINED ATOMS AS GROUPS");
            if (targeted)
                heading("LOADING THE TARGETED MD ATOMS AS GROUPS");
            // The reference is loaded even when no mask measures on it, because filling the
            // reserved view is part of the job. `spare` belongs to the whole function, so `ref`
            // stays valid through both selections below.
            const std::span<const double> ref = reference(spare);
            const std::span<const double> crd = whole(mm::coordinate);
            if (restraint) {
                if (!mds.restraintmask.blank()) {
                    // The per-atom flags are written first, and compact_selection then works on
                    // the same view, giving the count and filling the weights with restraint_wt.
                    // The two calls cannot change places.
                    atom_groups::evaluate_mask(mds.restraintmask, mdi.mask_from_ref > 0 ? ref : crd,
                                               whole(mm::restraint_group));
                    m.natrest = atom_groups::compact_selection(
                        whole(mm::restraint_group), whole(mm::group_weight), mdr.restraint_wt);
                    mask_line("     Mask ", mds.restraintmask, " matches ", m.natrest);
                    // A mask that selects nothing would let the run go on unrestrained.
                    if (m.natrest == 0) {
                        units::write(out, "(/2x,3a)",
                                     {"Error: restraintmask '", mds.restraintmask.trimmed(),
                                      "' selects no atom (ntr = 1 asks for restrained atoms)"});
                        mexit(out, 1);
                    }
                } else {
                    m.natrest = read_cards(whole(mm::restraint_group), true, targeted, false);
                }
            }
            // nrc is taken before the target cards below can reuse natrest. With ntr at 0 and 40
            // target atoms read from cards, natrest ends at 40 while nrc stays 0.
            mdi.nrc = m.natrest;
            if (restraints::tmd_int.itgtmd == 1) {
                if (mds.tgtfitmask.blank() && mds.tgtrmsmask.blank()) {
                    // Cards for the target atoms go into restraint_group, the view that already
                    // holds the restrained atoms at this point, so the two requests cannot be
                    // served together.
                    if (restraint) {
                        units::write(out, "(/2x,a)", {"NTR must be 0 for targeted MD (TGTMD=1)"});
                        mexit(out, 1);
                    }
                    m.natrest = read_cards(whole(mm::restraint_group), false, true, false);
                    // One card selection serves both for the fit and for the RMSD, so its list is
                    // copied into both target groups and the three counts agree.
                    m.natfit = m.natrms = m.natrest;
                    for (int i = 1; i <= m.natrest; ++i)
                        mm::tgt_fit_group(i) = mm::tgt_rms_group(i) = mm::restraint_group(i);
                } else {
                    // Both target masks measure on the input coordinates whatever mask_from_ref
                    // says. The empty span and the 0 stand in the weight arguments because target
                    // atoms carry no restraint weights here.
                    auto target_mask = [&](const run_options::Mask_text& mask, mm::Int_view list) {
                        atom_groups::evaluate_mask(mask, crd, whole(list));
                        const std::int32_t n = atom_groups::compact_selection(whole(list), {}, 0);
                        mask_line("     Mask \"", mask, "\" matches ", n);
                        return n;
                    };
                    // With ntr on, the fit mask is not evaluated and natfit stays 0; the RMSD mask
                    // is evaluated in both cases.
                    if (mdi.ntr == 0)
                        m.natfit = target_mask(mds.tgtfitmask, mm::tgt_fit_group);
                    m.natrms = target_mask(mds.tgtrmsmask, mm::tgt_rms_group);
                }
            }
        }
    }

    // Belly.
    const bool belly = m.ibelly > 0;
    if (belly) {
        read_input_coordinates();
        coordinates_read = true;
        heading("LOADING THE BELLY ATOMS AS GROUPS");
        if (!mds.bellymask.blank()) {
            const std::span<const double> crd =
                mdi.mask_from_ref > 0 ? reference(spare)
                                      : std::span<const double>(whole(mm::coordinate));
            atom_groups::evaluate_mask(mds.bellymask, crd, whole(mm::belly_group));
            // Unlike the restraint list, the belly selection is counted but not compacted, so the
            // view keeps the flags in atom order.
            m.natbel = atom_groups::count_selected(whole(mm::belly_group));
            mask_line("     Mask ", mds.bellymask, " matches ", m.natbel);
        } else {
            read_cards(whole(mm::belly_group), false, false, true);
        }
    }
    // This follows the belly selection because it needs the finished flags, and it is called
    // without a belly as well, with `belly` false.
    setvar(ix, belly);

    // Distance selections of the no-SHAKE and wrap masks measure on the input coordinates.
    auto input_coordinates = [&] {
        // The file is read here only if neither the restraint and target block nor the belly has
        // loaded it. When both masks below are given, the first one triggers the read and the
        // second finds the flag set.
        if (!coordinates_read)
            read_input_coordinates();
        coordinates_read = true;
        return std::span<const double>(whole(mm::coordinate));
    };
    if (!mds.noshakemask.blank()) {
        atom_groups::evaluate_mask(mds.noshakemask, input_coordinates(), noshake_sel);
        const std::int32_t n = atom_groups::count_selected(noshake_sel);
        units::write_line(out, "");
        mask_line("Noshake mask ", mds.noshakemask, " matches ", n);
        setnoshake(ix, noshake_sel, mdi.ntc, mdi.num_noshake);
        // The change depends on the mask being given, not on how many atoms it matched: a mask
        // with no match still sets ntf to 1.
        if (mdi.ntf > 1) {
            units::write(out, "(a)", {"   Setting ntf to 1"});
            mdi.ntf = 1;
        }
    }
    // The count is cleared before the test, so a pass without a wrap mask does not keep the atoms
    // of an earlier one.
    molecule::n_iwrap_mask_atoms = 0;
    if (mdi.iwrap == 2 && !mds.iwrap_mask.blank()) {
        atom_groups::evaluate_mask(mds.iwrap_mask, input_coordinates(), wrap_sel);
        const std::int32_t n = atom_groups::count_selected(wrap_sel);
        molecule::n_iwrap_mask_atoms = n;
        units::write_line(out, "");
        units::write(out, "(a,a,a,i5,a)",
                     {"Wrap mask ", mds.iwrap_mask.trimmed(), " matches ", n, " atoms:"});
        if (!molecule::iwrap_mask_atoms.allocate(n))
            aass("ier == 0", __FILE__, __LINE__);
        std::int32_t k = 0;
        // Flags are indexed from 0 and atoms numbered from 1: flags set at indexes 0 and 4 store
        // atoms 1 and 5. The loop stores one atom for each positive flag, so the list must have
        // been allocated with the count of the same flags.
        for (std::size_t i = 0; i < wrap_sel.size(); ++i)
            if (wrap_sel[i] > 0)
                molecule::iwrap_mask_atoms(++k) = static_cast<std::int32_t>(i) + 1;
        std::vector<ffmt::Arg> atoms(molecule::iwrap_mask_atoms.data(),
                                     molecule::iwrap_mask_atoms.data() + n);
        // A mask that matches nothing still gets its line in the log, as an empty record in place
        // of the rows of ten.
        if (atoms.empty())
            units::write_line(out, "");
        else
            units::write(out, "(10i5)", atoms);
    }
    if (mdi.idecomp > 0) {
        // The option checks refuse a belly with decomposition, so the belly groups are free to
        // hold the residues the tables print.
        heading("LOADING THE DECOMP ATOMS AS GROUPS");
        // Weight, targeted and belly modes keep their defaults; the idecomp value alone tells
        // rgroup which cards to expect. The three decomposition tables are handed over with the
        // group view so that one reading of the cards fills them together.
        Group_modes modes;
        modes.idecomp = mdi.idecomp;
        const std::string asked_by = "idecomp = " + std::to_string(mdi.idecomp);
        modes.asked_by = asked_by;
        Group_tables tables;
        tables.igroup = whole(mm::belly_group);
        tables.jgroup = whole(decomp::jgroup);
        tables.indx = whole(decomp::indx);
        tables.irespw = whole(decomp::irespw);
        rgroup(memory_group_topology(), modes, tables);
        m.ndecomp = tables.npairs;
    }

    // This check and the constraint lengths come after the selections because the belly and the
    // no-SHAKE mask may have changed the bonded lists by now.
    atom_groups::check_belly_order(m.ibelly, mdi.igb, mdi.ipb);
    atom_groups::constraint_bond_lengths();
    // Extra points are set up only when iamoeba is not 1 and the solvent settings igb and ipb take
    // that road.
    if (amoeba_mdin::iamoeba != 1 && extra_points_road(mdi.igb, mdi.ipb))
        init_extra_pts_engine();
    load_debug();
}

} // namespace kestro::mdread2_steps
