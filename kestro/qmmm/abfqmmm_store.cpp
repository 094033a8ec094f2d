// The store of the topology terms: every QM/MM set-up of an adaptive run starts from the terms
// as read, whatever the previous set-up filtered out or appended.
#include <algorithm>
#include <string>

#include "kestro/core/charmm_mod.h"
#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"

namespace kestro::abfqmmm_module {

namespace {

namespace chm = charmm_mod;

// Sizes a store array for n entries (at least one would do; a count below 1 gives an empty
// array); one that is too short is allocated anew, as a later set-up of a larger system needs.
template <class T> void size_for(Allocatable<T>& a, std::int64_t n) {
    // An array that is already long enough is kept as it is, so size() may exceed n: one of 100
    // entries asked for 60 stays at 100. The copies below therefore go by the recorded count and
    // not by size().
    if (a.allocated() && a.size() >= n)
        return;
    a.release();
    if (!a.allocate(n))
        aass("ierr == 0", __FILE__, __LINE__);
}

// Sizes the N parallel lists of one term group to the same n, so that entry i exists in all of
// them.
template <std::size_t N> void size_for(std::array<Ints, N>& lists, std::int32_t n) {
    for (auto& l : lists)
        size_for(l, n);
}

// Serves both copy directions, so the message names the data and the count needed but not which
// side was too short.
[[noreturn]] void short_array(std::string_view what, std::int64_t n) {
    detail::stop("ERROR: adaptive QM/MM parameter store: " + std::string(what) +
                 " holds fewer than " + std::to_string(n) + " entries");
}

template <class T>
void copy_in(Allocatable<T>& to, std::span<const T> from, std::int32_t n, std::string_view what) {
    // Must come before the cast below: a negative count turned into size_t would become huge and
    // stop the run, whereas here it simply means nothing to copy.
    if (n <= 0)
        return;
    // std::copy_n checks no bounds, so both ends are tested first. The source may be longer than
    // n; the surplus is ignored.
    if (from.size() < static_cast<std::size_t>(n) || to.size() < n)
        short_array(what, n);
    std::copy_n(from.data(), n, to.data());
}

template <class T>
void copy_out(std::span<T> to, const Allocatable<T>& from, std::int32_t n, std::string_view what) {
    // As in copy_in, a count of zero or less leaves the target untouched, even an empty one.
    if (n <= 0)
        return;
    // The target is the caller's memory and can't be enlarged here, so it must already have room
    // for the n entries read at the start, even if the last set-up filtered the terms down to
    // fewer.
    if (to.size() < static_cast<std::size_t>(n) || from.size() < n)
        short_array(what, n);
    std::copy_n(from.data(), n, to.data());
}

template <std::size_t N>
void copy_in(std::array<Ints, N>& to, const std::array<std::span<const std::int32_t>, N>& from,
             std::int32_t n, std::string_view what) {
    // Each of the N lists is checked on its own, so one short list in a group is enough to stop
    // the run.
    for (std::size_t k = 0; k < N; ++k)
        copy_in(to[k], from[k], n, what);
}

template <std::size_t N>
void copy_out(const std::array<std::span<std::int32_t>, N>& to, const std::array<Ints, N>& from,
              std::int32_t n, std::string_view what) {
    for (std::size_t k = 0; k < N; ++k)
        copy_out(to[k], from[k], n, what);
}

// Keeps the whole of a CHARMM list.
template <class T> void keep_whole(Allocatable<T>& to, const Allocatable<T>& from) {
    // The length has to match exactly, not merely suffice, because restore_whole later gives the
    // global list this very length. A store array of 50 facing a list of 40 is allocated anew with
    // 40.
    if (to.size() != from.size()) {
        to.release();
        if (!to.allocate(from.size()))
            aass("ierr == 0", __FILE__, __LINE__);
    }
    std::copy_n(from.data(), from.size(), to.data());
}

// The global list anew with the stored list's length.
template <class T> void restore_whole(Allocatable<T>& to, const Allocatable<T>& from) {
    // The old list goes first, whatever its length, so terms appended by the last set-up vanish
    // with it. Its storage is replaced, so an address taken into the list earlier must not be used
    // afterwards.
    to.release();
    if (!to.allocate(from.size())) {
        detail::stop("Error allocating " +
                     std::to_string(static_cast<unsigned long>(from.size()) * sizeof(T)) +
                     " bytes");
    }
    std::copy_n(from.data(), from.size(), to.data());
}

// Calls f(stored lists, caller's lists, recorded count, name) for the six term groups.
template <class Record, class Terms, class F> void for_each_group(Record& p, const Terms& t, F f) {
    // Pairing each stored group with its list and count in one place keeps storing and restoring
    // in step. Record is deduced as const when restoring, so f can't change the store then.
    f(p.saved_bonds_inc_hydrogen, t.bonds_inc_hydrogen, p.saved_nbonh, "bonds with hydrogen");
    f(p.saved_bonds_without_hydrogen, t.bonds_without_hydrogen, p.saved_nbona,
      "bonds without hydrogen");
    f(p.saved_angles_inc_hydrogen, t.angles_inc_hydrogen, p.saved_ntheth, "angles with hydrogen");
    f(p.saved_angles_without_hydrogen, t.angles_without_hydrogen, p.saved_ntheta,
      "angles without hydrogen");
    f(p.saved_dihedrals_inc_hydrogen, t.dihedrals_inc_hydrogen, p.saved_nphih,
      "dihedrals with hydrogen");
    f(p.saved_dihedrals_without_hydrogen, t.dihedrals_without_hydrogen, p.saved_nphia,
      "dihedrals without hydrogen");
}

} // namespace

// Has to run before abfqmmm_store_parameters, which takes its counts from this record and stops if
// a store array is shorter than its count.
void abfqmmm_allocate_arrays_of_parameters(const Topology_counts& c) {
    auto& p = abfqmmm_param;
    p.saved_numbnd = c.numbnd;
    p.saved_nbonh = c.nbonh;
    p.saved_nbona = c.nbona;
    p.saved_ntheth = c.ntheth;
    p.saved_ntheta = c.ntheta;
    p.saved_nphih = c.nphih;
    p.saved_nphia = c.nphia;
    // The atom count is not among the counts passed in: p.natom must already be set when this is
    // called.
    size_for(p.saved_charge, p.natom);
    size_for(p.saved_rk, c.numbnd);
    size_for(p.saved_req, c.numbnd);
    size_for(p.saved_bonds_inc_hydrogen, c.nbonh);
    size_for(p.saved_bonds_without_hydrogen, c.nbona);
    size_for(p.saved_angles_inc_hydrogen, c.ntheth);
    size_for(p.saved_angles_without_hydrogen, c.ntheta);
    size_for(p.saved_dihedrals_inc_hydrogen, c.nphih);
    size_for(p.saved_dihedrals_without_hydrogen, c.nphia);
    // Without CHARMM terms the CHARMM counts of the record keep their old values; the other two
    // functions return at the same test and so don't read them.
    if (chm::charmm_active == 0)
        return;
    p.saved_nub = chm::charmm_nub;
    p.saved_nimphi = chm::charmm_nimphi;
    p.saved_ncmap = chm::cmap_term_count;
    size_for(p.saved_ang_ub, p.saved_nub);
    size_for(p.saved_imp, p.saved_nimphi);
    // Six entries for each term, so 3 terms need 18. The count is widened to 64 bits before the
    // product, which could otherwise overflow.
    size_for(p.saved_cmap_index, 6 * std::int64_t{p.saved_ncmap});
}

// Call it while the lists are still as read, since whatever they hold now is what each later
// restore brings back.
void abfqmmm_store_parameters(const Topology_terms_in& t) {
    auto& p = abfqmmm_param;
    for_each_group(p, t, [](auto& saved, const auto& lists, std::int32_t n, std::string_view what) {
        copy_in(saved, lists, n, what);
    });
    copy_in(p.saved_charge, t.charge, p.natom, "the charges");
    copy_in(p.saved_rk, t.rk, p.saved_numbnd, "the bond force constants");
    copy_in(p.saved_req, t.req, p.saved_numbnd, "the bond lengths");
    if (chm::charmm_active == 0)
        return;
    // These lists are copied at their full length and not by the counts recorded above, so a
    // length that differs from the one allocated is adjusted here.
    keep_whole(p.saved_ang_ub, chm::charmm_ang_ub);
    keep_whole(p.saved_imp, chm::charmm_imp);
    keep_whole(p.saved_cmap_index, chm::cmap_index);
}

// Reads the store without changing it, so it can be repeated before every set-up. The caller's
// counts and lists are overwritten together, which keeps them consistent.
void abfqmmm_set_parameters(Topology_counts& c, const Topology_terms_out& t) {
    const auto& p = abfqmmm_param;
    // The values must stand in the order in which Topology_counts takes them.
    c = {p.saved_numbnd, p.saved_nbonh, p.saved_nbona, p.saved_ntheth,
         p.saved_ntheta, p.saved_nphih, p.saved_nphia};
    for_each_group(p, t,
                   [](const auto& saved, const auto& lists, std::int32_t n, std::string_view what) {
                       copy_out(lists, saved, n, what);
                   });
    copy_out(t.charge, p.saved_charge, p.natom, "the charges");
    copy_out(t.rk, p.saved_rk, p.saved_numbnd, "the bond force constants");
    copy_out(t.req, p.saved_req, p.saved_numbnd, "the bond lengths");
    if (chm::charmm_active == 0)
        return;
    // Each global count is put back along with its list; restoring one without the other would
    // leave a count that doesn't fit the entries.
    chm::charmm_nub = p.saved_nub;
    restore_whole(chm::charmm_ang_ub, p.saved_ang_ub);
    chm::charmm_nimphi = p.saved_nimphi;
    restore_whole(chm::charmm_imp, p.saved_imp);
    chm::cmap_term_count = p.saved_ncmap;
    restore_whole(chm::cmap_index, p.saved_cmap_index);
}

} // namespace kestro::abfqmmm_module
