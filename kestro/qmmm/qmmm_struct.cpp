/*
 * Creates, grows and frees the arrays of the QM region record and gives read access to its QM
 * atoms. Creation may run again once link atoms are known: existing arrays are kept, and the lists
 * whose length depends on the link count are extended. The record's counts must be set before each
 * creation. The two readers at the end work on the global record.
 */
#include "kestro/qmmm/qmmm_struct.h"

#include <algorithm>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/mexit.h"

namespace kestro::qmmm_struct_module {
namespace {

template <class T> void make(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier == 0", "qmmm_struct_module", __LINE__);
}

template <class T> void make_if_absent(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocated())
        make(a, n);
}

} // namespace

void set_first_call_flags(Qmmm_struct_type& r) {
    for (std::int32_t* f : {&r.qm_mm_first_call, &r.fock2_first_call, &r.fock2_2atm_first_call,
                            &r.setup_first_call, &r.rij_eqns_first_call, &r.scf_first_call,
                            &r.link_charge_first_call, &r.link_coords_first_call})
        *f = 1;
}

// The entries wait in a temporary while the array is released and made anew: 4, 7, 9 grown to 5
// becomes 4, 7, 9, 0, 0. Earlier pointers or spans into the array become invalid.
void extend_integer_array(Allocatable<std::int32_t>& array, std::int32_t n) {
    if (array.size() >= n)
        return;
    const std::vector<std::int32_t> kept(array.begin(), array.end());
    array.release();
    make(array, n);
    std::copy(kept.begin(), kept.end(), array.begin());
}

void new_qmmm_struct_type(Qmmm_struct_type& r, std::int32_t qmmm_int, std::int32_t qmmm_switch) {
    const std::int32_t n = r.nquant_plus_nlink;
    make_if_absent(r.qm_topology_charges, r.nquant);
    for (Allocatable<std::int32_t>* list : {&r.qm_atom_number_list, &r.qm_atomic_number_list}) {
        if (list->allocated())
            extend_integer_array(*list, n);
        else
            make(*list, n);
    }
    make_if_absent(r.qm_atom_mask, r.natom);
    make_if_absent(r.link_partner_mask, r.natom);
    make_if_absent(r.mm_charges_scaled, r.natom);
    make_if_absent(r.pair_mm_xyzq, 4 * std::int64_t{r.natom});
    make_if_absent(r.qm_mm_pair_list, std::int64_t{r.natom} - r.nquant + 1);
    if (qmmm_int != 0)
        make_if_absent(r.mm_gradient, 3 * std::int64_t{r.natom});
    // Its length follows the link count, so it is remade on each call and earlier factors are
    // lost.
    if (qmmm_switch != 0) {
        r.switch_factors.release();
        make(r.switch_factors, n);
    }
}

void delete_qmmm_struct_type(Qmmm_struct_type& r, std::int32_t /*qmmm_int*/, std::int32_t /*idc*/,
                             std::int32_t /*qmmm_switch*/) {
    // Every array that exists is released: the switches that decide which arrays were made can
    // change between set-up and clean-up, and nothing may outlive the record's use.
    for_each_array(r, [](auto& a) { a.release(); });
}

} // namespace kestro::qmmm_struct_module

namespace kestro::qmmm_module {

std::span<const std::int32_t> qm_atoms() {
    const auto& list = qmmm_struct.qm_atom_number_list;
    // Limits the view to what the list holds if nquant is negative or too large.
    const std::int64_t n = std::clamp<std::int64_t>(qmmm_struct.nquant, 0, list.size());
    return {list.data(), static_cast<std::size_t>(n)};
}

std::vector<std::int32_t> qm_atom_flags(int natom) {
    std::vector<std::int32_t> flags(static_cast<std::size_t>(natom), 0);
    for (const int a : qm_atoms()) {
        // Atom numbers start at 1 and the vector at 0, so an unchecked 0 would write before its
        // start. With natom 5, atoms 2 and 4 give 0, 1, 0, 1, 0.
        if (a < 1 || a > natom)
            fatal_line(" nonbond_list: QM atom " + std::to_string(a) + " out of range");
        flags[a - 1] = 1;
    }
    return flags;
}

} // namespace kestro::qmmm_module
