/*
 * Shortens the bond, angle and dihedral lists to the terms that still need computing, and prepares
 * the dihedral tables and no-SHAKE flags. A term goes when none of its atoms moves or when it lies
 * wholly in the QM region, except QM bonds to hydrogen kept for SHAKE. Lists are parallel columns
 * of the integer work array, compacted in place, with counts and offsets in the shared memory
 * record. Data kept per bond must be moved along with the bonds, and dihdup must run before
 * dihpar, which removes the signs it reads.
 */
#include "kestro/input/bonded_lists.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

// The atom of a list entry, checked against the per-atom flags it indexes.
std::int32_t atom_of(std::int32_t entry, std::span<const std::int32_t> per_atom) {
    // Entries hold 3 * (atom - 1), so 27 and -27 both mean atom 10, while 28 is refused because it
    // is no multiple of 3.
    const std::int32_t a = std::abs(entry) / 3 + 1;
    if (entry % 3 != 0 || a > static_cast<std::int64_t>(per_atom.size()))
        fatal_line(" bonded list entry " + std::to_string(entry) +
                   " is not the offset of an atom 1 to " + std::to_string(per_atom.size()));
    return a;
}

// Membership of the QM region: the first nquant atoms of the QM list and, with link method 2,
// the MM atoms of the link pairs.
class Qm_region {
public:
    // Takes spans over the QM module's lists, not copies, so an object must not outlive a change
    // of those lists. A negative nquant counts as 0.
    Qm_region() {
        const auto& nml = qmmm_module::qmmm_nml;
        const auto& s = qmmm_module::qmmm_struct;
        on_ = nml.ifqnt != 0;
        if (!on_)
            return;
        const std::size_t n = s.nquant > 0 ? static_cast<std::size_t>(s.nquant) : 0;
        if (s.qm_atom_number_list.size() < static_cast<std::int64_t>(n) ||
            s.qm_atomic_number_list.size() < static_cast<std::int64_t>(n))
            aass(" size(iqmlist) >= nquant ", __FILE__, __LINE__);
        atoms_ = std::span<const std::int32_t>(s.qm_atom_number_list.data(), n);
        numbers_ = std::span<const std::int32_t>(s.qm_atomic_number_list.data(), n);
        link_ = nml.lnk_method == 2;
        mask_ = std::span<const std::int32_t>(s.link_partner_mask.data(),
                                              static_cast<std::size_t>(s.link_partner_mask.size()));
    }
    bool on() const { return on_; }
    std::span<const std::int32_t> atoms() const { return atoms_; }
    std::span<const std::int32_t> numbers() const { return numbers_; }
    bool is_link(std::int32_t atom) const {
        return link_ && atom >= 1 && atom <= static_cast<std::int64_t>(mask_.size()) &&
               mask_[atom - 1] != 0;
    }
    // Searches the QM list linearly for each query, so filtering costs terms times QM atoms.
    bool is_qm(std::int32_t atom) const {
        if (!on_)
            return false;
        for (std::int32_t q : atoms_)
            if (q == atom)
                return true;
        return is_link(atom);
    }

private:
    bool on_ = false;
    bool link_ = false;
    std::span<const std::int32_t> atoms_, numbers_, mask_;
};

// setang and setdih: N atom columns; the third and later entries of a dihedral may be signed.
template <std::size_t N>
void filter_terms(std::int32_t& count, const std::array<List_column, N>& atoms, List_column type,
                  std::span<const std::int32_t> belly) {
    // The region is read once per call, so QM settings must be complete before filtering.
    const Qm_region qm;
    std::int32_t kept = 0;
    for (std::int32_t n = 0; n < count; ++n) {
        // Starting from qm.on() means that without a QM region no term can count as wholly QM, and
        // only the belly test drops terms.
        bool all_qm = qm.on();
        bool moving = false;
        for (const List_column& c : atoms) {
            const std::int32_t a = atom_of(c[n], belly);
            all_qm = all_qm && qm.is_qm(a);
            moving = moving || belly[a - 1] > 0;
        }
        if (all_qm || !moving)
            continue;
        // Copies the raw entries, so the signs of dihedral entries survive. As kept <= n, no
        // unread term is overwritten.
        for (const List_column& c : atoms)
            c[kept] = c[n];
        type[kept] = type[n];
        ++kept;
    }
    // Entries past the new count keep old values and must not be read.
    count = kept;
}

// One column of the work array, n entries from 1-based offset off.
List_column column(std::span<std::int32_t> ix, std::int64_t off, std::int64_t n) {
    if (n < 0)
        n = 0;
    // The range is tested even for an empty column. In an array of 10, offset 8 with 3 entries
    // just fits (7 + 3 = 10); offset 9 does not.
    if (off < 1 || off - 1 + n > static_cast<std::int64_t>(ix.size()))
        fatal_line(" bonded list column at offset " + std::to_string(off) + " of " +
                   std::to_string(n) + " entries lies outside the integer work array");
    return ix.subspan(static_cast<std::size_t>(off - 1), static_cast<std::size_t>(n));
}

// After the hydrogen and heavy-atom parts of one kind were filtered: moves each heavy-atom
// column to follow its hydrogen column and re-points it.
template <std::size_t N>
void close_gap(std::span<std::int32_t> ix, const std::array<std::int32_t, N>& hydrogen,
               const std::array<std::int32_t*, N>& heavy, std::int32_t nh, std::int32_t na) {
    // Copying upwards is right for overlapping ranges only because the target starts at or before
    // the source. With a hydrogen column at 101 cut from 10 to 7 entries, the heavy-atom column
    // moves from 111 to 108.
    for (std::size_t c = 0; c < N; ++c) {
        const List_column from = column(ix, *heavy[c], na);
        const List_column to = column(ix, std::int64_t{hydrogen[c]} + nh, na);
        for (std::int32_t q = 0; q < na; ++q)
            to[q] = from[q];
        *heavy[c] = hydrogen[c] + nh;
    }
}

} // namespace

namespace {

// setbon; `kept`, when given, receives the 0-based list position of every bond that stays.
void filter_bonds(std::int32_t& count, List_column i, List_column j, List_column type,
                  std::span<const std::int32_t> belly, std::vector<std::int32_t>* kept_at) {
    // Saved before the loop, which raises numbnd for each QM bond it keeps.
    parms::orig_numbnd = parms::numbnd;
    std::vector<double> new_rk, new_req;
    new_rk.reserve(count > 0 ? count : 0);
    new_req.reserve(count > 0 ? count : 0);
    const Qm_region qm;
    const bool shake_qm_h = qmmm_module::qmmm_nml.qmshake > 0;
    std::int32_t kept = 0;
    for (std::int32_t n = 0; n < count; ++n) {
        const std::int32_t a = atom_of(i[n], belly);
        const std::int32_t b = atom_of(j[n], belly);
        bool a_qm = false, b_qm = false;
        std::int32_t za = 0, zb = 0;
        if (qm.on()) {
            for (std::size_t q = 0; q < qm.atoms().size(); ++q) {
                if (qm.atoms()[q] == a) {
                    a_qm = true;
                    za = qm.numbers()[q];
                } else if (qm.atoms()[q] == b) {
                    b_qm = true;
                    zb = qm.numbers()[q];
                }
            }
            if (qm.is_link(a)) {
                a_qm = true;
                // A link atom gets -1 in place of an atomic number, so it cannot pass the hydrogen
                // test below.
                za = -1;
            } else if (qm.is_link(b)) {
                b_qm = true;
                zb = -1;
            }
        }
        // Tested before any new type is made, so a bond between two fixed atoms adds nothing to
        // the parameter table.
        if (belly[a - 1] <= 0 && belly[b - 1] <= 0)
            continue;
        std::int32_t t = type[n];
        // Only bonds with both ends in the region are treated here; a bond with one QM end stays
        // with its own type.
        if (a_qm && b_qm) {
            if (!(shake_qm_h && (za == 1 || zb == 1)))
                continue;
            if (t < 1 || t > parms::req.size())
                fatal_line(" setbon: bond type " + std::to_string(t) + " is not in the table");
            // Kept for SHAKE, but without bond energy.
            new_rk.push_back(0.0);
            new_req.push_back(parms::req(t));
            // New types are numbered in the order their constants are pushed, which add_qmmm_bonds
            // receives after the loop. With numbnd at 40, the first kept QM bond gets type 41 and
            // the second 42. The own type is needed because the old one may serve other bonds
            // whose force constant must stay.
            t = ++parms::numbnd;
        }
        i[kept] = i[n];
        j[kept] = j[n];
        type[kept] = t;
        ++kept;
        if (kept_at)
            kept_at->push_back(n);
    }
    count = kept;
    parms::add_qmmm_bonds(new_rk, new_req);
}

// A kind with no terms is skipped, so its offsets are not put through the range test of column().
// The column spans are made from the old count before the callee lowers it.
void filter_angles_and_dihedrals(std::span<std::int32_t> ix, List_column flags) {
    auto& m = memory_module::memory;
    auto col = [&](std::int32_t off, std::int32_t n) { return column(ix, off, n); };
    if (m.ntheth > 0)
        setang(m.ntheth, col(m.iith, m.ntheth), col(m.ijth, m.ntheth), col(m.ikth, m.ntheth),
               col(m.icth, m.ntheth), flags);
    if (m.ntheta > 0)
        setang(m.ntheta, col(m.iita, m.ntheta), col(m.ijta, m.ntheta), col(m.ikta, m.ntheta),
               col(m.icta, m.ntheta), flags);
    if (m.nphih > 0)
        setdih(m.nphih, col(m.iiph, m.nphih), col(m.ijph, m.nphih), col(m.ikph, m.nphih),
               col(m.ilph, m.nphih), col(m.icph, m.nphih), flags);
    if (m.nphia > 0)
        setdih(m.nphia, col(m.iipa, m.nphia), col(m.ijpa, m.nphia), col(m.ikpa, m.nphia),
               col(m.ilpa, m.nphia), col(m.icpa, m.nphia), flags);
}

// Moves the per-bond entries of `block` to the bonds' new places: entry k takes old entry
// from[k].
template <class T> void carry(T* block, const std::vector<std::int32_t>& from) {
    // The last entry of `from` is taken as the largest, so the positions must be increasing. With
    // from = {0, 2, 3}, four old entries are copied and the block then starts with old entries 0,
    // 2 and 3.
    std::vector<T> old(block, block + (from.empty() ? 0 : from.back() + 1));
    for (std::size_t k = 0; k < from.size(); ++k)
        block[k] = old[static_cast<std::size_t>(from[k])];
}

} // namespace

void setbon(std::int32_t& count, List_column i, List_column j, List_column type,
            std::span<const std::int32_t> belly) {
    filter_bonds(count, i, j, type, belly, nullptr);
}

void setang(std::int32_t& count, List_column i, List_column j, List_column k, List_column type,
            std::span<const std::int32_t> belly) {
    filter_terms<3>(count, {i, j, k}, type, belly);
}

void setdih(std::int32_t& count, List_column i, List_column j, List_column k, List_column l,
            List_column type, std::span<const std::int32_t> belly) {
    filter_terms<4>(count, {i, j, k, l}, type, belly);
}

// Counts flags above 0, over no more atoms than there are flags.
void setatm(std::int32_t natom, std::int32_t& result, std::span<const std::int32_t> belly) {
    result = 0;
    for (std::int32_t a = 0; a < natom && a < static_cast<std::int64_t>(belly.size()); ++a)
        if (belly[a] > 0)
            ++result;
}

// Lowers the counts but leaves the offsets, so after dropped hydrogen terms a gap remains before
// the heavy-atom columns. Code that runs through both parts as one column needs setvar's closing
// step instead.
void filter_bonded_lists(std::span<std::int32_t> ix) {
    auto& m = memory_module::memory;
    const List_column flags = column(ix, m.belly_group_off, m.natom);
    auto col = [&](std::int32_t off, std::int32_t n) { return column(ix, off, n); };
    if (m.nbonh > 0)
        setbon(m.nbonh, col(m.iibh, m.nbonh), col(m.ijbh, m.nbonh), col(m.icbh, m.nbonh), flags);
    if (m.nbona > 0)
        setbon(m.nbona, col(m.iiba, m.nbona), col(m.ijba, m.nbona), col(m.icba, m.nbona), flags);
    filter_angles_and_dihedrals(ix, flags);
}

void filter_bonded_lists_with_constraints(std::span<std::int32_t> ix, std::span<double> x) {
    auto& m = memory_module::memory;
    const List_column flags = column(ix, m.belly_group_off, m.natom);
    auto col = [&](std::int32_t off, std::int32_t n) { return column(ix, off, n); };
    // The old counts are needed after filtering, because positions in the per-bond blocks are
    // still numbered by them.
    const std::int32_t nbonh = m.nbonh, nbona = m.nbona;
    std::vector<std::int32_t> kept_h, kept_a;
    if (m.nbonh > 0)
        filter_bonds(m.nbonh, col(m.iibh, m.nbonh), col(m.ijbh, m.nbonh), col(m.icbh, m.nbonh),
                     flags, &kept_h);
    if (m.nbona > 0)
        filter_bonds(m.nbona, col(m.iiba, m.nbona), col(m.ijba, m.nbona), col(m.icba, m.nbona),
                     flags, &kept_a);
    filter_angles_and_dihedrals(ix, flags);
    // Filtering only removes bonds, so equal counts mean every bond kept its place and nothing has
    // to move.
    if (m.nbonh == nbonh && m.nbona == nbona)
        return;
    // Per-bond entries count the heavy-atom bonds after the hydrogen bonds. Old position of
    // each bond's new place: hydrogen bonds, heavy-atom bonds, then the perturbed bonds (never
    // filtered).
    std::vector<std::int32_t> from = kept_h;
    // With 5 hydrogen and 4 heavy-atom bonds, kept_h {0, 1, 3, 4} and kept_a {0, 2} give {0, 1, 3,
    // 4, 5, 7}; two perturbed bonds then add 9 and 10.
    for (const std::int32_t k : kept_a)
        from.push_back(nbonh + k);
    // Copied before the perturbed bonds are added, because the no-SHAKE flags have no entries for
    // them.
    const std::vector<std::int32_t> listed = from;
    for (std::int32_t k = 0; k < m.nbond_pert; ++k)
        from.push_back(nbonh + nbona + k);
    const std::int64_t all = std::int64_t{nbonh} + nbona + m.nbond_pert;
    // An offset of 0 or less means the block is not there, and it is passed over.
    if (m.atom_noshake_off > 0)
        carry(column(ix, m.atom_noshake_off, std::int64_t{nbonh} + nbona).data(), listed);
    if (m.shake_work_off > 0)
        carry(column(ix, m.shake_work_off, all).data(), from);
    if (m.conp_off > 0) {
        if (m.conp_off - 1 + all > static_cast<std::int64_t>(x.size()))
            fatal_line(" the constraint lengths lie outside the real work array");
        carry(x.data() + m.conp_off - 1, from);
    }
}

// Without a belly every atom is flagged as moving and the lists, offsets and natbel stay as they
// are. With one, each kind is filtered and its heavy-atom part closed up behind the hydrogen part,
// so both again form one run. Unlike the other filters it calls column() for empty kinds too, so
// their offsets must be in range.
void setvar(std::span<std::int32_t> ix, bool belly) {
    auto& m = memory_module::memory;
    const List_column flags = column(ix, m.belly_group_off, m.natom);
    if (!belly) {
        for (std::int32_t& f : flags)
            f = 1;
        return;
    }
    auto col = [&](std::int32_t off, std::int32_t n) { return column(ix, off, n); };

    const std::array<std::int32_t, 3> bh{m.iibh, m.ijbh, m.icbh};
    setbon(m.nbonh, col(m.iibh, m.nbonh), col(m.ijbh, m.nbonh), col(m.icbh, m.nbonh), flags);
    setbon(m.nbona, col(m.iiba, m.nbona), col(m.ijba, m.nbona), col(m.icba, m.nbona), flags);
    // Must follow both setbon calls, since it uses the filtered counts.
    close_gap<3>(ix, bh, {&m.iiba, &m.ijba, &m.icba}, m.nbonh, m.nbona);

    const std::array<std::int32_t, 4> th{m.iith, m.ijth, m.ikth, m.icth};
    setang(m.ntheth, col(m.iith, m.ntheth), col(m.ijth, m.ntheth), col(m.ikth, m.ntheth),
           col(m.icth, m.ntheth), flags);
    setang(m.ntheta, col(m.iita, m.ntheta), col(m.ijta, m.ntheta), col(m.ikta, m.ntheta),
           col(m.icta, m.ntheta), flags);
    close_gap<4>(ix, th, {&m.iita, &m.ijta, &m.ikta, &m.icta}, m.ntheth, m.ntheta);

    const std::array<std::int32_t, 5> ph{m.iiph, m.ijph, m.ikph, m.ilph, m.icph};
    setdih(m.nphih, col(m.iiph, m.nphih), col(m.ijph, m.nphih), col(m.ikph, m.nphih),
           col(m.ilph, m.nphih), col(m.icph, m.nphih), flags);
    setdih(m.nphia, col(m.iipa, m.nphia), col(m.ijpa, m.nphia), col(m.ikpa, m.nphia),
           col(m.ilpa, m.nphia), col(m.icpa, m.nphia), flags);
    close_gap<5>(ix, ph, {&m.iipa, &m.ijpa, &m.ikpa, &m.ilpa, &m.icpa}, m.nphih, m.nphia);

    // Sets the count that check_belly_order later compares atom positions with.
    setatm(m.natom, m.natbel, flags);
    // Comes last, when counts and offsets are final, and only if the array passed in is the
    // module's own.
    if (ix.data() == memory_module::ix.data())
        memory_module::memory_init();
}

void dihdup(std::int32_t& count, List_column i, List_column j, List_column k, List_column l,
            List_column type, std::span<const double> pn) {
    const std::int64_t maxdup = run_options::mdi.maxdup;
    const std::int64_t types = static_cast<std::int64_t>(pn.size());
    std::int64_t added = 0;
    bool overflow = false;
    for (std::int32_t d = 0; d < count; ++d) {
        // A negative pn says that the next type is a further term of the same dihedral. For type 5
        // with pn -3, -2, 1 at types 5 to 7, copies with types 6 and 7 are added, and the walk
        // stops at 7.
        for (std::int64_t t = type[d]; t >= 1 && t <= types && pn[t - 1] < 0; ++t) {
            if (t == types)
                fatal_line(" dihdup: the Fourier terms of dihedral type " + std::to_string(t) +
                           " run past the last type");
            ++added;
            if (added > maxdup) {
                // Counting goes on without writing, so the report can give the full room needed.
                overflow = true;
                continue;
            }
            // `count` stays fixed during the loop, so the copies go behind the original list and
            // are not expanded again themselves.
            const std::size_t at = static_cast<std::size_t>(count + added - 1);
            if (at >= i.size() || at >= j.size() || at >= k.size() || at >= l.size() ||
                at >= type.size())
                aass(" dihedral list room >= count + maxdup ", __FILE__, __LINE__);
            i[at] = i[d];
            j[at] = j[d];
            k[at] = k[d];
            l[at] = l[d];
            type[at] = static_cast<std::int32_t>(t + 1);
        }
    }
    if (overflow) {
        units::write(6, "(/,5x,a,i5,a)", {"MAXDUP =", maxdup, " exceeded"});
        units::write(6, "(/,5x,a,i5,a)", {"set MAXDUP =", added, " in locmem"});
        mexit(6, 1);
    }
    count = static_cast<std::int32_t>(count + added);
}

void dihpar(std::int32_t ntypes, std::span<const double> pk, std::span<double> pn,
            std::span<const double> phase, std::span<double> gamc, std::span<double> gams,
            std::span<std::int32_t> ipn) {
    for (std::int32_t t = 0; t < ntypes; ++t) {
        parms::dihedral_constants(pk[t], phase[t], gamc[t], gams[t]);
        // Clears the continuation sign, so dihdup has to be done with pn by now.
        pn[t] = std::abs(pn[t]);
        // The small addition guards the truncation against rounding: 2.9999999 becomes 3, not 2.
        ipn[t] = static_cast<std::int32_t>(pn[t] + 0.001);
    }
}

void setnoshake(std::span<std::int32_t> ix, std::span<const std::int32_t> noshake_sel,
                std::int32_t ntc, std::int32_t& num_noshake) {
    const auto& m = memory_module::memory;
    num_noshake = 0;
    const List_column flags = column(ix, m.atom_noshake_off, std::int64_t{m.nbonh} + m.nbona);
    // Cleared before the ntc test, so a run without SHAKE leaves no stale flags behind.
    for (std::int32_t& f : flags)
        f = 0;
    if (ntc != 2 && ntc < 3)
        return;
    const auto& nml = qmmm_module::qmmm_nml;
    const bool qm = nml.ifqnt != 0;
    auto& overlap = qmmm_module::qmmm_struct.qm_noshake_count;
    if (qm)
        overlap = 0;
    std::span<const std::int32_t> qm_atoms;
    // Uses the atom list of the options, not that of Qm_region, so link atoms are not considered
    // here. Without a list the overlap stays 0.
    if (qm && nml.iqmatoms) {
        const std::size_t n = nml.nquant > 0 ? static_cast<std::size_t>(nml.nquant) : 0;
        if (nml.iqmatoms->size() < n)
            aass(" size(iqmatoms) >= nquant ", __FILE__, __LINE__);
        qm_atoms = std::span<const std::int32_t>(nml.iqmatoms->data(), n);
    }

    // The hydrogen bonds, then (ntc 3) the heavy-atom bonds: one walk in list order.
    std::int32_t at = 0;
    // `at` lives outside the lambda and runs on between the calls, so heavy-atom bond q gets flag
    // nbonh + q, the numbering that the constraint filter relies on.
    auto examine = [&](std::int32_t off_i, std::int32_t off_j, std::int32_t n) {
        const List_column ci = column(ix, off_i, n);
        const List_column cj = column(ix, off_j, n);
        for (std::int32_t q = 0; q < n; ++q, ++at) {
            const std::int32_t a = atom_of(ci[q], noshake_sel);
            const std::int32_t b = atom_of(cj[q], noshake_sel);
            // One selected end is enough, and only a value of exactly 1 selects.
            if (noshake_sel[a - 1] != 1 && noshake_sel[b - 1] != 1)
                continue;
            flags[at] = 1;
            ++num_noshake;
            if (!qm)
                continue;
            bool a_qm = false, b_qm = false;
            for (std::int32_t e : qm_atoms) {
                if (e != a && e != b)
                    continue;
                // A single QM end already conflicts with qmshake, whereas the overlap below counts
                // only bonds with both ends in the QM list.
                if (nml.qmshake != 0)
                    kestro_bomb("setnoshake (in set)", "there are QM atoms in noshakemask",
                                "in conflict with qmshake /= 0");
                (e == a ? a_qm : b_qm) = true;
            }
            if (a_qm && b_qm)
                ++overlap;
        }
    };
    examine(m.iibh, m.ijbh, m.nbonh);
    if (ntc >= 3)
        examine(m.iiba, m.ijba, m.nbona);
}

} // namespace kestro
