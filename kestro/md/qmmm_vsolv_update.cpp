/*
 * Keeps the QM region on the solvent residues nearest the fixed QM atoms, with the number of QM
 * atoms unchanged. An update ranks on the master, puts charges back while the old atom list still
 * stands, rewrites list and mask, takes charges out for the new atoms and lastly rebuilds the
 * bonded lists. The rebuild starts from the saved full lists, so terms filtered out for one region
 * are not lost to the next. For the same reason the constraint data in as_read has to be taken
 * before set-up filters anything.
 */
#include "kestro/md/qmmm_vsolv_update.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/input/bonded_lists.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/qmmm_vsolv_region.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/qm_boundary_charges.h"

namespace kestro::qmmm_vsolv_module {
namespace {

namespace mm = memory_module;
constexpr int out = units::run_log;

template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}
template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

void trace(const Qmmm_vsolv_type& v, std::string_view line) {
    if (!v.debug)
        return;
    units::write(out, "(a)", {line});
    units::flush(out);
}

void dump(std::string_view title, std::span<const double> x, std::int32_t natom) {
    units::write(out, "(a)", {title});
    for (std::int32_t i = 1; i <= natom; ++i) {
        const double* p = x.data() + 3 * static_cast<std::size_t>(i - 1);
        units::write(out, "(i7,3f12.6)", {i, p[0], p[1], p[2]});
    }
}

// The per-bond blocks as read: no-SHAKE flags of the listed bonds; rigid-water flags and
// constraint lengths of those and the perturbed bonds.
struct As_read_constraints {
    std::vector<std::int32_t> noshake, water;
    std::vector<double> conp;
    // Tells blocks that were kept but are empty, because their offsets are not set, from blocks
    // that were not kept at all; refilter_bonded_terms picks its filter by it.
    bool kept = false;
};
As_read_constraints as_read;

// Reads the live counts, so it gives the unfiltered number only before the set-up filter or after
// restore has written the saved counts back.
std::int64_t listed_bonds() {
    const auto& m = mm::memory;
    return std::int64_t{m.nbonh} + m.nbona;
}

// Offsets into the work arrays start at 1: off 11 with n 3 copies from[10] to from[12]. An offset
// below 1 stands for an absent block and leaves `to` empty.
template <class T>
void keep_block(std::vector<T>& to, std::span<const T> from, std::int32_t off, std::int64_t n) {
    to.clear();
    if (off < 1 || n <= 0)
        return;
    if (off - 1 + n > static_cast<std::int64_t>(from.size()))
        aass("per-bond constraint data within the work arrays", "qmmm_vsolv_update", __LINE__);
    to.assign(from.begin() + (off - 1), from.begin() + (off - 1 + n));
}

// An empty block returns before the offset is tested, since an absent block has an offset below 1.
// A block with content must fit whole.
template <class T> void put_block(const std::vector<T>& from, std::span<T> to, std::int32_t off) {
    if (from.empty())
        return;
    if (off < 1 ||
        off - 1 + static_cast<std::int64_t>(from.size()) > static_cast<std::int64_t>(to.size()))
        aass("per-bond constraint data within the work arrays", "qmmm_vsolv_update", __LINE__);
    std::copy(from.begin(), from.end(), to.begin() + (off - 1));
}

// One kind of bonded term (bonds, angles or dihedrals): the hydrogen and heavy-atom lists share
// columns in the work integers, each column `stride` slots long.
struct Kind {
    std::int32_t* count_h;
    std::int32_t* count_a;
    std::vector<std::int32_t*> off_h, off_a;
    std::int32_t saved_h, saved_a;
    std::vector<const Qmmm_vsolv_type::List*> from_h, from_a;
};

std::span<std::int32_t> column(std::span<std::int32_t> ix, std::int64_t off, std::int64_t n) {
    if (off < 1 || n < 0 || off - 1 + n > static_cast<std::int64_t>(ix.size()))
        aass("bonded list column within the work integers", "qmmm_vsolv_update", __LINE__);
    return ix.subspan(static_cast<std::size_t>(off - 1), static_cast<std::size_t>(n));
}

// Writes the saved lists back. A heavy-atom list that an earlier filter moved down behind a
// shorter hydrogen list goes back behind the full one; the column must hold both.
bool restore(std::span<std::int32_t> ix, Kind& k) {
    bool moved = false;
    // The distance between the first two hydrogen columns stands for the room in each column,
    // which holds only while the columns are evenly spaced. With a single column there is no
    // distance and the overflow test below is off.
    const std::int64_t stride = k.off_h.size() > 1 ? *k.off_h[1] - *k.off_h[0] : 0;
    for (std::size_t c = 0; c < k.off_h.size(); ++c) {
        const std::int64_t h = *k.off_h[c];
        std::int64_t a = *k.off_a[c];
        // With h at 101 and 40 saved hydrogen entries, a heavy-atom list moved down to 121 goes
        // back to 141, the first slot after the hydrogen part. A list already at 141 or beyond
        // stays where it is.
        if (a < h + k.saved_h) {
            a = h + k.saved_h;
            *k.off_a[c] = static_cast<std::int32_t>(a);
            moved = true;
        }
        // With h 101, stride 100 and a 141, 60 heavy-atom entries end at slot 200 and fit; 61
        // would run into the next column.
        if (stride > 0 && a + k.saved_a > h + stride)
            aass("saved bonded lists fit their columns", "qmmm_vsolv_update", __LINE__);
        if (k.saved_h > 0)
            std::copy_n(k.from_h[c]->begin(), k.saved_h, column(ix, h, k.saved_h).begin());
        if (k.saved_a > 0)
            std::copy_n(k.from_a[c]->begin(), k.saved_a, column(ix, a, k.saved_a).begin());
    }
    *k.count_h = k.saved_h;
    *k.count_a = k.saved_a;
    return moved;
}

// The saved topology lists back into the work integers, then the filters against the new QM
// region (and the belly group).
void refilter_bonded_terms(Qmmm_vsolv_type& v, std::span<std::int32_t> ix) {
    auto& m = mm::memory;
    Kind bonds{&m.nbonh, &m.nbona, {&m.iibh, &m.ijbh, &m.icbh}, {&m.iiba, &m.ijba, &m.icba},
               v.nbonh,  v.nbona,  {&v.iibh, &v.ijbh, &v.icbh}, {&v.iiba, &v.ijba, &v.icba}};
    Kind angles{&m.ntheth,
                &m.ntheta,
                {&m.iith, &m.ijth, &m.ikth, &m.icth},
                {&m.iita, &m.ijta, &m.ikta, &m.icta},
                v.ntheth,
                v.ntheta,
                {&v.iith, &v.ijth, &v.ikth, &v.icth},
                {&v.iita, &v.ijta, &v.ikta, &v.icta}};
    Kind dihedrals{&m.nphih,
                   &m.nphia,
                   {&m.iiph, &m.ijph, &m.ikph, &m.ilph, &m.icph},
                   {&m.iipa, &m.ijpa, &m.ikpa, &m.ilpa, &m.icpa},
                   v.nphih,
                   v.nphia,
                   {&v.iiph, &v.ijph, &v.ikph, &v.ilph, &v.icph},
                   {&v.iipa, &v.ijpa, &v.ikpa, &v.ilpa, &v.icpa}};
    // Both size checks cover all three kinds before restore writes its first word, as copy_n
    // itself does not look at the length of its source.
    for (const Kind* k : {&bonds, &angles, &dihedrals})
        for (const auto* l : k->from_h)
            if (k->saved_h > 0 && l->size() < k->saved_h)
                aass("saved bonded lists hold their counts", "qmmm_vsolv_update", __LINE__);
    for (const Kind* k : {&bonds, &angles, &dihedrals})
        for (const auto* l : k->from_a)
            if (k->saved_a > 0 && l->size() < k->saved_a)
                aass("saved bonded lists hold their counts", "qmmm_vsolv_update", __LINE__);

    // The filters start from the topology's numbnd and have to arrive at the value held before the
    // update; the test at the end holds them to that.
    const std::int32_t oldnumbnd = parms::numbnd;
    parms::numbnd = v.prmtop_numbnd;
    bool moved = restore(ix, bonds);
    // restore has to stand left of the ||: the other way round, a moved bond list would
    // short-circuit the call and leave the angles unrestored.
    moved = restore(ix, angles) || moved;
    moved = restore(ix, dihedrals) || moved;
    // restore's return value is what shows that offsets in mm::memory changed. A caller's own
    // array in place of mm::ix does not lead to a new memory_init.
    if (moved && ix.data() == mm::ix.data())
        mm::memory_init();

    // The lists are as read again: so is their constraint data, which the filter then carries.
    const auto& c = as_read;
    if (c.kept && ix.data() == mm::ix.data()) {
        // restore has just reset nbonh and nbona, so these are the unfiltered counts the blocks
        // were kept with. Taken before restore they would be the filtered ones, and the sizes
        // might not agree.
        const std::int64_t listed = listed_bonds(), all = listed + m.nbond_pert;
        // With 10 hydrogen, 5 heavy-atom and 2 perturbed bonds, noshake must hold 15 entries and
        // water and conp 17 each; a block without an offset must be empty.
        if (static_cast<std::int64_t>(c.noshake.size()) != (m.atom_noshake_off > 0 ? listed : 0) ||
            static_cast<std::int64_t>(c.water.size()) != (m.shake_work_off > 0 ? all : 0) ||
            static_cast<std::int64_t>(c.conp.size()) != (m.conp_off > 0 ? all : 0))
            aass("kept constraint data of every bond as read", "qmmm_vsolv_update", __LINE__);
        put_block(c.noshake, ix, m.atom_noshake_off);
        put_block(c.water, ix, m.shake_work_off);
        put_block(c.conp, whole(mm::x), m.conp_off);
        filter_bonded_lists_with_constraints(ix, whole(mm::x));
    } else {
        filter_bonded_lists(ix);
    }
    if (parms::numbnd != oldnumbnd)
        aass("numbnd==oldnumbnd", "qmmm_vsolv_update", __LINE__);
}

} // namespace

void qmmm_vsolv_keep_constraints(std::span<const std::int32_t> ix, std::span<const double> x) {
    auto& c = as_read;
    // Cleared before the empty test, which is how an empty ix forgets the data; `kept` then stays
    // false until all three blocks are in.
    c = {};
    if (ix.empty())
        return;
    const auto& m = mm::memory;
    const std::int64_t listed = listed_bonds(), all = listed + m.nbond_pert;
    keep_block(c.noshake, ix, m.atom_noshake_off, listed);
    keep_block(c.water, ix, m.shake_work_off, all);
    keep_block(c.conp, x, m.conp_off, all);
    c.kept = true;
}

void qmmm_vsolv_identify_nearest_solvent(std::int32_t natom, const double* coords,
                                         Qmmm_vsolv_type& v, std::span<double> scratch) {
    if (v.verbosity > 0)
        units::write(out, "(a)", {"QMMM: Updating nearest solvent list."});
    const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
    if (scratch.size() < n3 || mm::mass.size() < natom)
        aass("scratch holds 3 * natom reals", "qmmm_vsolv_identify_nearest_solvent", __LINE__);
    const std::span<double> x = scratch.first(n3);
    std::copy_n(coords, n3, x.begin());
    const std::span<const std::int32_t> fixed = whole(v.fixed_iqmatoms);
    std::array<double, 3> centre{};
    if (run_options::boxi.ntb != 0) {
        ewald::iwrap2(v.fixed_nquant, fixed, x, centre);
    } else {
        // No box to image into: the centre of mass of the fixed QM atoms, nothing moved.
        double total = 0;
        for (std::int32_t i = 0; i < v.fixed_nquant; ++i) {
            const std::int32_t a = fixed[static_cast<std::size_t>(i)];
            if (a < 1 || a > natom)
                aass("fixed QM atoms lie in the system", "qmmm_vsolv_identify_nearest_solvent",
                     __LINE__);
            total += mm::mass(a);
            for (int c = 0; c < 3; ++c)
                centre[static_cast<std::size_t>(c)] += mm::mass(a) * x[3 * std::size_t(a - 1) + c];
        }
        // No fixed atoms, or only massless ones, leave a zero total; the centre then stays at the
        // origin instead of becoming NaN.
        if (total > 0)
            for (double& c : centre)
                c /= total;
    }
    if (v.debug) {
        dump(" unimaged coordinates", {coords, n3}, natom);
        dump(" re-imaged coordinates", x, natom);
    }
    rank_nearest_solvent(
        v, x, {mm::mass.data(), static_cast<std::size_t>(natom)}, centre,
        {mm::residue_pointer.data(),
         static_cast<std::size_t>(std::max<std::int64_t>(mm::residue_pointer.size(), 0))});
}

void qmmm_vsolv_update(std::int32_t nstep, std::int32_t natom, bool& list_changed, double* charges,
                       const double* coords, std::span<std::int32_t> ix) {
    auto& v = qmmm_module::qmmm_vsolv;
    auto& s = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    if (v.debug) {
        trace(v, ">>>>> entered qmmm_vsolv_update_variable_solvent");
        print_qmmm_vsolv_type(v);
        units::flush(out);
    }
    // A period below 1 turns the update off and keeps the remainder from dividing by zero. Step 0
    // passes the test for every positive period: with period 10 the updates fall on steps 0, 10,
    // 20.
    if (v.nearest_qm_solvent_fq < 1 || nstep % v.nearest_qm_solvent_fq != 0)
        return;
    const std::int32_t n = v.nearest_qm_solvent;

    // 2: the new ranking, compared with the last one.
    if (qmmm_module::qmmm_mpi.is_master != 0) {
        qmmm_vsolv_identify_nearest_solvent(natom, coords, v,
                                            whole(qmmm_module::qmmm_scratch.real_per_atom));
        // At step 0 there is no earlier ranking to compare with, and list_changed keeps the
        // caller's value.
        if (nstep > 0)
            check_match_partition(list_changed, whole(v.nearest_solvent_pointers),
                                  whole(v.nearest_solvent_pointers_old), n);
        // Copied after the comparison; done earlier, the two lists would agree every time.
        std::copy(v.nearest_solvent_pointers.begin(), v.nearest_solvent_pointers.end(),
                  v.nearest_solvent_pointers_old.begin());
    }

    // 3-6: charges back for the old region, the new list and mask, charges out for the new one.
    const std::int32_t nquant = s.nquant;
    if (s.qm_atom_number_list.size() < nquant || s.qm_topology_charges.size() < nquant ||
        s.qm_atom_mask.size() < natom || s.mm_charges_scaled.size() < natom)
        aass("the QM region arrays hold nquant and natom entries", "qmmm_vsolv_update", __LINE__);
    // Has to come before the list is rewritten: qm_atom_number_list still names the atoms whose
    // charges qm_topology_charges holds.
    qmmm_module::qmmm_restore_mm_charges(nquant, whole(s.qm_topology_charges), charges,
                                         s.mm_charges_scaled.data(), whole(s.qm_atom_number_list),
                                         nml.chg_lambda, s.nlink, whole(s.link_atom_pairs),
                                         whole(s.link_partner_charges), false);
    qmmm_vsolv_update_iqmatoms(v.fixed_nquant, n, whole(v.nearest_solvent_pointers),
                               v.natom_solv_res, nquant, whole(s.qm_atom_number_list),
                               nml.verbosity, v);
    // Cleared for all atoms first, so those that left the region drop out of the mask.
    std::fill_n(s.qm_atom_mask.begin(), natom, 0);
    for (std::int32_t i = 1; i <= nquant; ++i) {
        const std::int32_t a = s.qm_atom_number_list(i);
        if (a < 1 || a > natom)
            aass("QM atoms lie in the system", "qmmm_vsolv_update", __LINE__);
        s.qm_atom_mask(a) = 1;
    }
    qmmm_module::qm_zero_charges(charges, s.mm_charges_scaled.data(), false);

    // 7: the bonded lists against the new region.
    refilter_bonded_terms(v, ix);
    trace(v, "<<<<< leaving qmmm_vsolv_update");
}

} // namespace kestro::qmmm_vsolv_module
