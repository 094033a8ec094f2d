/*
 * Builds the table of function pointers through which the driver reaches the AMOEBA nonbonded
 * terms, and sets the flag bits that turn their field and energy parts on or off. One builder
 * fills the table with entries that do nothing beyond zeroing energies; the other starts from that
 * table and puts the real evaluations in place. Its adapters turn raw pointers into sized spans
 * and look up module data, such as the pair list and the induced dipoles, at the moment of each
 * call. Those data must therefore be current whenever an entry runs.
 */
#include "kestro/amoeba/amoeba_nonbond_modules.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/nblist.h"

namespace kestro {

namespace {

// 1 fields and energies, 2 fields only, 3 energies and forces only, 0 neither.
void field_energy_bits(std::int32_t& flag, int value, const char* name) {
    // Bit 4 switches fields and bit 8 energies; other bits pass through untouched. A flag of 13
    // becomes 5 with value 2, 9 with value 3 and 1 with value 0.
    switch (value) {
    case 1:
        flag |= 4 | 8;
        break;
    case 2:
        flag = (flag | 4) & ~8;
        break;
    case 3:
        flag = (flag & ~4) | 8;
        break;
    case 0:
        flag &= ~(4 | 8);
        break;
    default:
        fatal_line(std::string(name) + "_set_user_bit: bad value of user do_this");
    }
}

// The packed pair list the force routine's last build wrote (the array handed down with the call
// is the interface's own, which the build does not fill).
std::span<const std::uint32_t> pair_words(const std::int32_t*) {
    // The count is clamped at both ends: a negative list_tot gives an empty span, and one beyond
    // the storage of ipairs is cut to it. The span points into ipairs, so it must not outlive a
    // rebuild that moves that storage.
    const auto n =
        std::min(static_cast<std::size_t>(std::max(nblist::list_tot, 0)), nblist::ipairs.size());
    return {nblist::ipairs.data(), n};
}

// The engine's real work array, which holds the switch tables; any other array is taken to hold
// none.
std::span<const double> work_array(const double* x) {
    // The test is by address, since memory_module::x.size() is the right length for that array
    // alone. Given an empty span, the reciprocal term, when switched on, stops at the bounds check
    // in work_tables.
    if (x == nullptr || x != memory_module::x.data())
        return {};
    return {x, static_cast<std::size_t>(std::max<std::int64_t>(memory_module::x.size(), 0))};
}

} // namespace

// Changes just the field and energy bits. The reciprocal entry points test bit 1 as well, so they
// stay idle until that bit is set too.
void amoeba_recip::am_recip_set_user_bit(int value) {
    field_energy_bits(do_flag, value, "AM_RECIP");
}
void amoeba_adjust::am_adjust_set_user_bit(int value) {
    field_energy_bits(do_flag, value, "AM_ADJUST");
}
// Sets bit 1 whatever the value, so value 0 leaves the flag with bit 1 but neither 4 nor 8.
void amoeba_direct::am_direct_set_user_bit(int value) {
    field_energy_bits(do_flag, value, "AM_DIRECT");
    do_flag |= 1;
}
void amoeba_self::am_self_set_user_bit(int value) {
    field_energy_bits(do_flag, value, "AM_SELF");
    do_flag |= 1;
}

// Starting from no_nonbond_data means an entry left unassigned here would still be callable rather
// than null. The lambdas capture nothing, which is what lets them convert to the table's plain
// function pointers.
amoeba_interface::Nonbond_modules amoeba_interface::built_nonbond_modules() {
    Nonbond_modules m = no_nonbond_data();
    m.local_to_global = amoeba_multipoles::am_mpole_local_to_global;
    m.torque_to_force = amoeba_multipoles::am_mpole_torque_to_force;
    m.direct_ene_frc = [](std::int32_t* pairs, const double* crd, double* x, double& e_perm,
                          double& e_ind, double& e_vdw, double* frc, double* vir) {
        // This entry's signature carries no atom count, so it comes from memory_module. A negative
        // count is taken as 0 to keep the conversion to an unsigned size from wrapping; 100 atoms
        // give spans of 300 reals.
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(memory_module::memory.natom, 0));
        // The dipole spans are formed inside the call because the global table is built during
        // static initialisation, before a set-up can have filled ind_dip_d and ind_dip_p.
        amoeba_direct::am_direct_ene_frc(pair_words(pairs), {crd, natom3}, work_array(x),
                                         all(amoeba_induced::ind_dip_d),
                                         all(amoeba_induced::ind_dip_p), e_perm, e_ind, e_vdw,
                                         {frc, natom3}, std::span<double, 9>(vir, 9));
    };
    m.recip_perm_field = [](std::int32_t natom, const double* crd, const double* x, double* field) {
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
        amoeba_recip::am_recip_perm_field(natom, {crd, natom3}, work_array(x), {field, natom3});
    };
    m.recip_dipole_field = [](std::int32_t natom, const double* x, const double* dip_d,
                              const double* dip_p, double* field_d, double* field_p) {
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
        amoeba_recip::am_recip_dipole_field(natom, work_array(x), {dip_d, natom3}, {dip_p, natom3},
                                            {field_d, natom3}, {field_p, natom3});
    };
    m.recip_ene_frc = [](std::int32_t natom, const double* crd, double* x, double& e_perm,
                         double& e_ind, double* frc, double* vir) {
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
        amoeba_recip::am_recip_ene_frc(natom, {crd, natom3}, work_array(x),
                                       all(amoeba_induced::ind_dip_d),
                                       all(amoeba_induced::ind_dip_p), e_perm, e_ind, {frc, natom3},
                                       std::span<double, 9>(vir, 9));
    };
    m.induced_eval = [](std::int32_t natom, const double* crd, double* x, std::int32_t* pairs,
                        double& diprms, std::int32_t& dipiter) {
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(natom, 0));
        // The solver takes this argument as a double while the table passes an integer, so the
        // value is converted on the way in and back; the cast drops any fraction.
        double iterations = dipiter;
        amoeba_induced::am_induced_eval(natom, {crd, natom3}, work_array(x), pair_words(pairs),
                                        diprms, iterations);
        dipiter = static_cast<std::int32_t>(iterations);
    };
    m.adjust_ene_frc = [](const double* crd, double* x, double& e_perm, double& e_ind,
                          double& e_vdw, double* frc, double* vir) {
        const auto natom3 = 3 * static_cast<std::size_t>(std::max(memory_module::memory.natom, 0));
        amoeba_adjust::am_adjust_ene_frc({crd, natom3}, work_array(x),
                                         all(amoeba_induced::ind_dip_d),
                                         all(amoeba_induced::ind_dip_p), e_perm, e_ind, e_vdw,
                                         {frc, natom3}, std::span<double, 9>(vir, 9));
    };
    m.vdw_longrange_ene = [](double& e_vdw, double* vir) {
        amoeba_vdw::am_vdw_longrange_ene(e_vdw, std::span<double, 9>(vir, 9));
    };
    m.self_ene_torque = [](std::int32_t natom, double& e_perm, double& e_ind) {
        amoeba_self::am_self_ene_torque(natom, all(amoeba_induced::ind_dip_d),
                                        all(amoeba_induced::ind_dip_p), e_perm, e_ind);
    };
    m.self_ips_ene_torque = [](std::int32_t natom, double& e_perm, double& e_ind) {
        amoeba_self::am_self_ips_ene_torque(natom, all(amoeba_induced::ind_dip_d),
                                            all(amoeba_induced::ind_dip_p), e_perm, e_ind);
    };
    return m;
}

// Assigns each entry, so the driver need not test for null. Energies are set to 0 because the
// caller's variables would otherwise keep old values, while fields, forces and virials are sums
// shared with other terms and stay as they are.
amoeba_interface::Nonbond_modules amoeba_interface::no_nonbond_data() {
    Nonbond_modules m;
    m.local_to_global = [](const double*) {};
    m.induced_eval = [](std::int32_t, const double*, double*, std::int32_t*, double&,
                        std::int32_t&) {};
    m.recip_perm_field = [](std::int32_t, const double*, const double*, double*) {};
    m.recip_dipole_field = [](std::int32_t, const double*, const double*, const double*, double*,
                              double*) {};
    m.recip_ene_frc = [](std::int32_t, const double*, double*, double& e_perm, double& e_ind,
                         double*, double*) { e_perm = e_ind = 0; };
    m.direct_ene_frc = [](std::int32_t*, const double*, double*, double& e_perm, double& e_ind,
                          double& e_vdw, double*, double*) { e_perm = e_ind = e_vdw = 0; };
    m.adjust_ene_frc = [](const double*, double*, double& e_perm, double& e_ind, double& e_vdw,
                          double*, double*) { e_perm = e_ind = e_vdw = 0; };
    m.self_ene_torque = [](std::int32_t, double& e_perm, double& e_ind) { e_perm = e_ind = 0; };
    // Without data the two self variants do the same, so both pointers name one function.
    m.self_ips_ene_torque = m.self_ene_torque;
    m.vdw_longrange_ene = [](double& e_vdw, double*) { e_vdw = 0; };
    m.torque_to_force = [](std::int32_t, const double*, double*, double*) {};
    return m;
}

} // namespace kestro
