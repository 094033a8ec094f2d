#include "kestro/input/locmem.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

using I = std::int64_t;
constexpr I int32_max = std::numeric_limits<std::int32_t>::max();

// An offset computed directly (the bonded lists), checked like a reserved block.
std::int32_t offset(I at) {
    if (at > int32_max)
        bad_work_block(at, 0);
    return static_cast<std::int32_t>(at);
}

void real_blocks() {
    auto& m = memory_module::memory;
    const auto& o = run_options::mdi;
    auto& r = m.x_end;
    r = 1;
    const I n = m.natom;
    const I per_bead = n * amoeba_mdin::am_nbead;
    const I bonds = I{m.nbonh} + m.nbona + m.nbond_pert;
    const I coords = 3 * per_bead + 50000;
    const bool reference = o.ntr > 0 || restraints::tmd_int.itgtmd == 1;
    const bool multi_target = restraints::tmd_int.itgtmd == 2;
    const bool implicit = memory_module::implicit_solvent_blocks();
    // The linear-response radii share the surface blocks, with or without a GB model.
    const bool surface = (implicit && o.gbsa > 0) || linear_response::ilrt != 0;
    const bool born_stats = implicit && o.rbornstat == 1;
    const std::int32_t nmropt = restraints::nmr1.nmropt;
    const bool noe = nmropt > 1;

    adj_mem_ptr(r, m.charge_off, n);
    adj_mem_ptr(r, m.massinv_off, per_bead);
    adj_mem_ptr(r, m.polarizability_off, o.ipol > 0 ? n : 0);
    adj_mem_ptr(r, m.dampfactor_off, o.ipol > 1 ? n : 0);
    adj_mem_ptr(r, m.pol2_off, o.ipol > 1 ? n : 0);
    adj_mem_ptr(r, m.polbnd_off, o.ipol == 5 ? 3 * n : 0);
    adj_mem_ptr(r, m.coordinate_off, coords);
    adj_mem_ptr(r, m.frc_off, 3 * per_bead + 50040);
    // Minimisers keep their search vectors in the velocity block.
    adj_mem_ptr(r, m.velocity_off, o.imin == 0 ? coords : 6 * coords);
    adj_mem_ptr(r, m.velocity_old_off, o.imin == 0 ? coords : 0);
    adj_mem_ptr(r, m.coord_work_off, coords);
    adj_mem_ptr(r, m.conp_off, bonds);
    adj_mem_ptr(r, m.ref_coordinate_off, reference ? 3 * n + 50000 : 0);
    adj_mem_ptr(r, m.group_weight_off, reference ? n : 0);
    adj_mem_ptr(r, restraints::mtmdstf.nmr_real_off,
                multi_target ? restraints::mtmdstf.nmr_real_len : 0);
    adj_mem_ptr(r, m.mass_off, per_bead);
    adj_mem_ptr(r, restraints::nmrstf.nmr_real_off, restraints::nmrstf.nmr_real_len);
    adj_mem_ptr(r, m.molecule_mass_off, n);
    const I skip = o.ipol > 1   ? std::max(3 * n, 2 * bonds)
                   : nmropt > 0 ? std::max(n, 2 * bonds)
                                : 2 * bonds;
    adj_mem_ptr(r, m.skip_off, skip);

    for (std::int32_t* gb :
         {&m.screen_off, &m.radii_off, &m.gb_alpha_off, &m.gb_beta_off, &m.gb_gamma_off})
        adj_mem_ptr(r, *gb, implicit ? n : 0);
    // The LES build keeps one effective Born radius per atom and copy.
    const I radius_slots = build::les ? n * std::max<I>(m.ncopy, 0) : n;
    for (std::int32_t* born : {&m.reff_off, &m.onereff_off})
        adj_mem_ptr(r, *born, implicit ? radius_slots : 0);
    for (std::int32_t* sa :
         {&m.gb_vdw_radii_off, &m.gb_p1_off, &m.gb_p2_off, &m.gb_p3_off, &m.gb_p4_off})
        adj_mem_ptr(r, *sa, surface ? n : 0);
    for (std::int32_t* rb :
         {&m.rborn_max_off, &m.rborn_min_off, &m.rborn_ave_off, &m.rborn_fluct_off})
        adj_mem_ptr(r, *rb, born_stats ? n : 0);

    adj_mem_ptr(r, m.nmr_xmet_off, noe ? I{m.mxsub} * restraints::noesy_real_block : 0);
    adj_mem_ptr(r, m.nmr_force_off, noe ? 3 * n + 50000 : 0);
    adj_mem_ptr(r, m.nmr_ddep_off, noe ? 10000 : 0);
    for (std::int32_t* b : {&m.nmr_dddep_off, &m.nmr_dorat_off, &m.nmr_ddrat_off})
        adj_mem_ptr(r, *b, noe ? 30000 : 0);
    adj_mem_ptr(r, m.nmr_rate_off, noe ? 10000 : 0);
    adj_mem_ptr(r, m.nmr_trp_off, noe ? 10000 : 0);
    adj_mem_ptr(r, m.nmr_dint_off, noe ? 50300 : 0);
    adj_mem_ptr(r, m.cnstph_dcharge_off, o.icnstph != 0 || o.icnste != 0 ? n : 0);

    adj_mem_ptr(r, m.sebomd_work1_off, 3 * n + 50040);
    adj_mem_ptr(r, m.sebomd_work2_off, 3 * n + 50040);
    const I h = 3 * std::min<I>(n, 22);
    sebomd_module::sebomd_obj.hessian_ncoord = static_cast<std::int32_t>(h);
    adj_mem_ptr(r, m.sebomd_hessian_off, h * (h + 1) / 2);
    adj_mem_ptr(r, m.sebomd_work3_off, 3 * n);
    adj_mem_ptr(r, m.sebomd_charge_off, n);
}

void word_blocks() {
    auto& m = memory_module::memory;
    auto& r = m.ih_end;
    r = 1;
    adj_mem_ptr(r, m.residue_label_off, I{m.nres} + 1);
    adj_mem_ptr(r, m.atom_name_off, m.natom);
    adj_mem_ptr(r, m.velmo_atom_type_off, m.natom);
    adj_mem_ptr(r, m.tree_chain_classification_off, m.natom);
}

// Consecutive columns of `len` slots from `start`; in each column the entries without hydrogen
// (second member of the pair) start `split` slots in. Returns the slot after the last column.
I columns(I start, I len, I split,
          std::initializer_list<std::pair<std::int32_t*, std::int32_t*>> members) {
    for (const auto& [column, without_hydrogen] : members) {
        *column = offset(start);
        *without_hydrogen = offset(start + split);
        start += len;
    }
    return start;
}

// The bond, angle and dihedral lists: the with-hydrogen entries first, the others right after
// them in the same columns, maxdup free slots after each group of dihedrals, and a gap of the
// perturbed-term count after each type column.
void bonded_lists(std::int32_t& i) {
    auto& m = memory_module::memory;
    const I maxdup = run_options::mdi.maxdup;
    const I b = I{m.nbonh} + m.nbona + m.nbond_pert;
    const I a = I{m.ntheth} + m.ntheta + m.nangle_pert;
    const I d = I{m.nphih} + m.nphia + m.ndihed_pert + 2 * maxdup;

    const I angles =
        columns(i, b, m.nbonh, {{&m.iibh, &m.iiba}, {&m.ijbh, &m.ijba}, {&m.icbh, &m.icba}}) +
        m.nbond_pert;
    const I dihedrals =
        columns(angles, a, m.ntheth,
                {{&m.iith, &m.iita}, {&m.ijth, &m.ijta}, {&m.ikth, &m.ikta}, {&m.icth, &m.icta}}) +
        m.nangle_pert;
    const I groups = columns(dihedrals, d, I{m.nphih} + maxdup,
                             {{&m.iiph, &m.iipa},
                              {&m.ijph, &m.ijpa},
                              {&m.ikph, &m.ikpa},
                              {&m.ilph, &m.ilpa},
                              {&m.icph, &m.icpa}}) +
                     m.ndihed_pert;

    const I n = m.natom;
    m.restraint_group_off = offset(groups);
    m.tgt_fit_group_off = offset(groups + n);
    m.tgt_rms_group_off = offset(groups + 2 * n);
    m.belly_group_off = offset(groups + 3 * n);
    m.atom_noshake_off = offset(groups + 4 * n);
    m.join_array_off = offset(groups + 4 * n + m.nbonh + m.nbona);
    i = offset(groups + 5 * n + m.nbonh + m.nbona);
}

void integer_blocks() {
    auto& m = memory_module::memory;
    const auto& o = run_options::mdi;
    auto& i = m.ix_end;
    i = 1;
    const I n = m.natom;
    adj_mem_ptr(i, m.residue_pointer_off, I{m.nres} + 1);
    adj_mem_ptr(i, m.atom_type_index_off, n);
    adj_mem_ptr(i, m.nonbonded_parm_index_off, I{m.ntypes} * m.ntypes);
    adj_mem_ptr(i, m.number_excluded_atoms_off, n);
    adj_mem_ptr(i, m.excluded_atoms_list_off, 2 * I{m.nnb});
    // A presence flag, then one atomic number per atom.
    adj_mem_ptr(i, m.atomicnumber_off, n + 1);

    bonded_lists(i);

    adj_mem_ptr(i, m.nmr_imet_off,
                restraints::nmr1.nmropt > 1 ? I{m.mxsub} * restraints::noesy_int_block : 0);
    adj_mem_ptr(i, m.atoms_per_molecule_off, n + 1);
    adj_mem_ptr(i, restraints::nmrstf.nmr_int_off, restraints::nmrstf.nmr_int_len);
    adj_mem_ptr(i, restraints::mtmdstf.nmr_int_off,
                restraints::tmd_int.itgtmd == 2 ? restraints::mtmdstf.nmr_int_len : 0);
    adj_mem_ptr(i, m.shake_work_off, I{m.nbonh} + m.nbona + m.nbond_pert);
    adj_mem_ptr(i, m.residue_work_off, I{m.nres} + 1);

    if (o.gbsa == 1) {
        // Reserved twice: the member ends on the second block, and the block before it holds
        // each atom's total bond count.
        adj_mem_ptr(i, m.num_bonds_off, n);
        adj_mem_ptr(i, m.num_bonds_off, n);
        adj_mem_ptr(i, m.egb_neighbor_list_off, 40 * n);
    } else if (o.gbsa == 2) {
        adj_mem_ptr(i, m.num_bonds_off, n);
        adj_mem_ptr(i, m.egb_neighbor_list_off, 80 * n);
    } else {
        adj_mem_ptr(i, m.num_bonds_off, 0);
        adj_mem_ptr(i, m.egb_neighbor_list_off, 0);
    }
}

std::int32_t pair_list_length() {
    const auto& o = run_options::mdi;
    if (o.igb != 0 || o.ipb != 0)
        return 1;
    const double n = memory_module::memory.natom;
    const double reach = ewald::unitcell.cutoffnb + ewald::unitcell.skinnb;
    const double f = fr_ptr.numextra > 0 ? 2.5 : 3.0;
    // The LES build's copies crowd the cut-off sphere: twice the room below the cap.
    const double room = (build::les ? 2.0 : 1.0) * reach * reach * reach * n / f;
    const double estimate = std::min(room, (n - 1.0) * n / 2.0);
    if (!(estimate < 2.147e9)) {
        units::write(6, "(a,e12.2)", {"Unreasonably large value for MAXPR: ", estimate});
        mexit(6, 1);
    }
    return static_cast<std::int32_t>(estimate);
}

} // namespace

void locmem() {
    auto& m = memory_module::memory;
    run_options::mdi.maxdup = 2000;
    real_blocks();
    word_blocks();
    integer_blocks();
    m.maxpr = pair_list_length();

    const auto& o = run_options::mdi;
    if (o.igb == 0 && o.ipb == 0) {
        std::int32_t x_end = m.x_end;
        std::int32_t ix_end = m.ix_end;
        ewald::ewald_mem(m.maxpr, m.natom, m.nnb, x_end, m.x_end, ix_end, m.ix_end);
    }
    debug_mem(m.natom, parms::nttyp, m.x_end, m.x_end);
    if (extra_points_road(o.igb, o.ipb))
        init_extra_pts1();
}

} // namespace kestro
