// The LES build's reading of the LES part of a topology, from a file or an in-memory record.
#include "kestro/input/les_sections.h"

#include <algorithm>
#include <span>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/input/topology_checks.h"
#include "kestro/methods/method_switches.h"
#include "kestro_les/les_topology.h"

namespace kestro::les_sections {
namespace {

namespace mm = memory_module;
namespace tc = topology_checks;
using les::lesi;
using les::lesr;

constexpr std::string_view ints_layout = "(12I6)";
constexpr std::string_view reals_layout = "(5E16.8)";

// AMOEBA topologies keep their own copy layout and skip the LES part.
bool les_part_wanted() {
    return mm::memory.nparm == 1 && amoeba_mdin::iamoeba == 0;
}

// The type count in lesi, then its limit, the atom limit and at least one type.
bool counts_usable(std::int32_t ntyp, std::int32_t& ierr) {
    lesi.les_ntyp = ntyp;
    return les::les_limits_usable(ntyp, mm::memory.natom, ierr) &&
           les::les_type_count_usable(ntyp, ierr);
}

// The per-atom arrays grow to natom and never shrink; the first natom slots of each.
struct Atom_arrays {
    std::span<std::int32_t> type, cnum, id;
};
Atom_arrays atom_arrays() {
    const auto n = static_cast<std::size_t>(mm::memory.natom);
    for (std::vector<std::int32_t>* v : {&lesi.les_type, &lesi.les_cnum, &lesi.les_id})
        if (v->size() < n)
            v->resize(n);
    return {std::span(lesi.les_type).first(n), std::span(lesi.les_cnum).first(n),
            std::span(lesi.les_id).first(n)};
}

std::span<double> factors() {
    const auto ntyp = static_cast<std::size_t>(lesi.les_ntyp);
    return std::span(lesr.les_fac).first(ntyp * ntyp);
}

// The values checked, then the adjust list over the exclusions already in the work arrays.
bool values_and_adjust_list(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto natom = static_cast<std::size_t>(m.natom);
    const std::span<const std::int32_t> counts(mm::number_excluded_atoms.data(), natom);
    const std::span<const std::int32_t> list(
        mm::excluded_atoms_list.data(), static_cast<std::size_t>(mm::excluded_atoms_list.size()));
    return les::les_values_usable(m.natom, m.ncopy, ierr) &&
           les::build_les_adjust_list(m.natom, counts, list, pimd_vars::ipimd != 0, ierr);
}

template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

} // namespace

bool read_les_sections(topology_read::Sections& s, std::int32_t& ierr) {
    if (!les_part_wanted())
        return true;
    std::int32_t ntyp = 0;
    if (!s.required(ints_layout, "LES_NTYP", std::span(&ntyp, 1)) || !counts_usable(ntyp, ierr))
        return false;
    const Atom_arrays a = atom_arrays();
    return s.required(ints_layout, "LES_TYPE", a.type) &&
           s.required(reals_layout, "LES_FAC", factors()) &&
           s.required(ints_layout, "LES_CNUM", a.cnum) && s.required(ints_layout, "LES_ID", a.id) &&
           values_and_adjust_list(ierr);
}

bool copy_les_fields(const prmtop_type::Prmtop_struct& r, std::int32_t& ierr) {
    if (!les_part_wanted())
        return true;
    if (!counts_usable(r.les_ntyp, ierr))
        return false;
    const std::int64_t natom = mm::memory.natom;
    const std::int64_t nfac = std::int64_t{r.les_ntyp} * r.les_ntyp;
    const tc::Record_array arrays[] = {
        tc::wanted("LES_TYPE", r.les_type, natom, true),
        tc::wanted("LES_FAC", r.les_fac, nfac, true),
        tc::wanted("LES_CNUM", r.les_cnum, natom, true),
        tc::wanted("LES_ID", r.les_id, natom, true),
    };
    if (!tc::record_arrays_usable(arrays, ierr))
        return false;
    const Atom_arrays a = atom_arrays();
    std::ranges::copy(whole(r.les_type), a.type.begin());
    std::ranges::copy(whole(r.les_fac), factors().begin());
    std::ranges::copy(whole(r.les_cnum), a.cnum.begin());
    std::ranges::copy(whole(r.les_id), a.id.begin());
    return values_and_adjust_list(ierr);
}

} // namespace kestro::les_sections
