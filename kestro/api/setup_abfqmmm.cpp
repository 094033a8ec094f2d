/*
 * Hooks adaptive QM/MM into a set-up in two stages that share the state in abfqmmm_param. The
 * first stage updates the regions, selects the QM atoms of the current system and has the options
 * read again for them. The second keeps the topology terms or puts them back, and has to run
 * before the QM/MM part filters them. In both, the system and qmstep fields decide what is done,
 * so they must be current at each call. Topology data pass as spans over the engine's own arrays,
 * so terms put back land there directly.
 */
#include "kestro/api/setup_abfqmmm.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/md/abfqmmm_files.h"
#include "kestro/md/abfqmmm_setup.h"
#include "kestro/md/abfqmmm_update.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::kestro_api::setup_steps {
namespace {

namespace mm = memory_module;
namespace abf = abfqmmm_module;

// The first n entries of a view (fewer when it is shorter or unset).
template <class T> std::span<T> first(const View1<T>& v, std::int64_t n) {
    if (v.data() == nullptr)
        return {};
    // The clamp keeps the length within the view: for 22 entries, n = 30 gives 22 and n = -1 gives
    // 0.
    return {v.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, v.size()))};
}

template <class T> std::span<T> first(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocated())
        return {};
    return {a.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, a.size()))};
}

// An array of mutable spans does not convert to one of const spans as a whole, so each span is
// converted on its own. The terms themselves are not copied.
template <std::size_t N>
std::array<std::span<const std::int32_t>, N>
read_only(const std::array<std::span<std::int32_t>, N>& c) {
    std::array<std::span<const std::int32_t>, N> r;
    std::copy(c.begin(), c.end(), r.begin());
    return r;
}

} // namespace

// The caller owns the vector and must keep it alive and unresized while the result is in use.
abf::Setup_topology engine_topology(std::vector<std::int32_t>& residue_pointer) {
    const auto& m = mm::memory;
    residue_pointer.assign(mm::residue_pointer.data(),
                           mm::residue_pointer.data() + std::max(m.nres, 0));
    // The extra entry closes the last residue, so each residue ends just before the next pointer.
    // With 22 atoms and pointers 1, 7, 17, the appended 23 gives the last residue atoms 17 to 22.
    residue_pointer.push_back(m.natom + 1);
    return {m.natom,
            m.nres,
            residue_pointer,
            first(mm::atom_name, m.natom),
            first(mm::residue_label, m.nres),
            first(mm::mass, m.natom),
            m.nbonh,
            m.nbona,
            first(mm::bonds_inc_hydrogen_1, m.nbonh),
            first(mm::bonds_inc_hydrogen_2, m.nbonh),
            first(mm::bonds_without_hydrogen_1, m.nbona),
            first(mm::bonds_without_hydrogen_2, m.nbona)};
}

namespace {

// Releasing first lets an array left from an earlier set-up take a new length; its old values are
// lost and every entry starts at zero.
void sized(abf::Reals& a, std::int64_t n) {
    a.release();
    if (!a.allocate(n))
        aass("ier == 0", __FILE__, __LINE__);
    std::fill(a.begin(), a.end(), 0.0);
}

} // namespace

void abfqmmm_after_first_pass(const Qmmm_second_pass& read_again) {
    auto& p = abf::abfqmmm_param;
    // Runs only while the adaptive state is still off, so later evaluations do not repeat the
    // set-up.
    if (qmmm_module::qmmm_struct.abfqmmm == 1 && p.abfqmmm == 0) {
        std::vector<std::int32_t> pointers;
        abf::abfqmmm_setup(engine_topology(pointers));
        p.nstlim = run_options::mdi.nstlim;
    }
    if (p.abfqmmm != 1)
        return;
    const std::int32_t natom = mm::memory.natom;
    // Only system 1 moves the regions; the other systems skip this and go straight to their
    // selection.
    if (p.system == 1) {
        const std::span<double> x(mm::coordinate.data(), 3 * static_cast<std::size_t>(natom));
        abf::abfqmmm_update_qmatoms(x);
        if (p.ntwpdb < 0) {
            abf::abfqmmm_write_pdb(x, first(mm::atoms_per_molecule, run_options::mdi.nspm));
            // A job of the regions' PDB alone ends here, done: its log is kept.
            vxrelease(6);
            units::close(6);
            mexit(6, 1);
        }
    }
    // The selection comes before the second option pass, which is handed the mask and charge held
    // in the shared state.
    abf::abfqmmm_select_system_qmatoms(natom);
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        read_again({p.qm_mask.data(), static_cast<std::size_t>(natom)}, p.system_charge);
    if (p.qmstep == 1 && p.system == 1) {
        // Widening natom before the product keeps it from overflowing 32 bits. With 22 atoms and
        // iscale 2, each array gets 68 reals.
        const std::int64_t n = 3 * std::int64_t{natom} + restraints::nmr1.iscale;
        for (abf::Reals* a : {&p.md_saved, &p.frc_combined, &p.frc_ext, &p.frc_core})
            sized(*a, n);
    }
}

void abfqmmm_terms() {
    auto& p = abf::abfqmmm_param;
    if (p.abfqmmm != 1)
        return;
    auto& m = mm::memory;
    // Each list's whole room in the work array: a later evaluation puts back more terms than the
    // filtered lists of an earlier one hold.
    const auto cols = [](auto... views) {
        return std::array<std::span<std::int32_t>, sizeof...(views)>{
            first(*views, views->size())...};
    };
    // The spans are writable and serve both directions: read from when the terms are stored,
    // written through when they are put back.
    const abf::Topology_terms_out terms{
        cols(&mm::bonds_inc_hydrogen_1, &mm::bonds_inc_hydrogen_2, &mm::bonds_inc_hydrogen_type),
        cols(&mm::bonds_without_hydrogen_1, &mm::bonds_without_hydrogen_2,
             &mm::bonds_without_hydrogen_type),
        cols(&mm::angles_inc_hydrogen_1, &mm::angles_inc_hydrogen_2, &mm::angles_inc_hydrogen_3,
             &mm::angles_inc_hydrogen_type),
        cols(&mm::angles_without_hydrogen_1, &mm::angles_without_hydrogen_2,
             &mm::angles_without_hydrogen_3, &mm::angles_without_hydrogen_type),
        cols(&mm::dihedrals_inc_hydrogen_1, &mm::dihedrals_inc_hydrogen_2,
             &mm::dihedrals_inc_hydrogen_3, &mm::dihedrals_inc_hydrogen_4,
             &mm::dihedrals_inc_hydrogen_type),
        cols(&mm::dihedrals_without_hydrogen_1, &mm::dihedrals_without_hydrogen_2,
             &mm::dihedrals_without_hydrogen_3, &mm::dihedrals_without_hydrogen_4,
             &mm::dihedrals_without_hydrogen_type),
        first(mm::charge, m.natom),
        first(parms::rk, parms::rk.size()),
        first(parms::req, parms::req.size())};
    // On this first evaluation the lists are still as read, so the current counts give the room to
    // allocate, which must exist before the store. The early return leaves the engine's lists and
    // counts unchanged.
    if (p.system == 1 && p.qmstep == 1) {
        abf::abfqmmm_allocate_arrays_of_parameters(
            {parms::numbnd, m.nbonh, m.nbona, m.ntheth, m.ntheta, m.nphih, m.nphia});
        abf::abfqmmm_store_parameters(
            {read_only(terms.bonds_inc_hydrogen), read_only(terms.bonds_without_hydrogen),
             read_only(terms.angles_inc_hydrogen), read_only(terms.angles_without_hydrogen),
             read_only(terms.dihedrals_inc_hydrogen), read_only(terms.dihedrals_without_hydrogen),
             terms.charge, terms.rk, terms.req});
        return;
    }
    abf::Topology_counts counts;
    abf::abfqmmm_set_parameters(counts, terms);
    // The counts go back together with the lists, or loops over the terms would stop at the
    // filtered lengths. If filtering had cut nbonh from 12 to 9, it is 12 again here.
    parms::numbnd = counts.numbnd;
    m.nbonh = counts.nbonh;
    m.nbona = counts.nbona;
    m.ntheth = counts.ntheth;
    m.ntheta = counts.ntheta;
    m.nphih = counts.nphih;
    m.nphia = counts.nphia;
}

} // namespace kestro::kestro_api::setup_steps
