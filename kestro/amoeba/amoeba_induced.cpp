/*
 * Sets up and tears down the records behind the induced dipoles and keeps the switch word that
 * gates the solver. Set-up creates the arrays, reads the polarizability list, turns it into
 * per-atom flags and damping factors, and only then sets bit 1 and adds the conjugate-gradient
 * records. The user's switch sets the other bit independently, so the two may come in either
 * order. Teardown has to run before a second set-up, because creating a record that exists stops
 * the run.
 */
#include "kestro/amoeba/amoeba_induced.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_induced {

namespace {

constexpr int out = units::run_log;
constexpr const char* prefix = "AMOEBA_POLARIZABILITY_";

template <class T> void create(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier==0", "amoeba_induced.cpp", __LINE__);
}

// Shared by cg_init and cg_fini, while am_induced_deallocate names the same records itself, so a
// new one has to be added in both places.
Allocatable<double>* const cg_records[] = {&cg_r_d, &cg_r_p, &cg_d_d, &cg_d_p};

void set_polarizabilities(std::span<const double> alpha, std::span<const double> masses) {
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const double a = alpha[i];
        is_polarizable.data()[i] = 0;
        // The fallback stands for atoms that leave the loop early. It equals 1/sqrt(1e-12), so the
        // factor has no jump at the threshold.
        sq_polinv.data()[i] = sq_polinv_unpolarizable;
        if (!(a > polarizable_min))
            continue;
        is_polarizable.data()[i] = 1;
        double s = 1.0 / std::sqrt(a);
        for (const Ion_damping& ion : ion_damping)
            if (std::abs(masses[i] - ion.mass) < ion_mass_tolerance) {
                units::write_list(out, {ion.label, static_cast<std::int32_t>(i + 1), masses[i], a});
                s *= ion.factor;
            }
        // With a polarizability of 4 the factor is 1/sqrt(4) = 0.5; for an atom of the Zn mass it
        // becomes 0.5 * 0.4156 = 0.208.
        sq_polinv.data()[i] = s;
    }
}

} // namespace

int am_induced_readparm(int unit, std::int32_t natom, std::span<const double> masses) {
    if (natom < 0)
        fatal_line(" am_induced_readparm: atom count " + std::to_string(natom) + " is negative");
    const std::int64_t n = natom, n3 = 3 * n;
    create(polarizability, n);
    create(sq_polinv, n);
    create(is_polarizable, n);
    for (Allocatable<double>* v :
         {&ind_dip_d, &ind_dip_p, &dip_field_d, &dip_field_p, &cart_dipole_field, &dip_d_perm,
          &dip_p_perm, &old_dip_d, &old_dip_p})
        create(*v, n3);
    // Filled before the list is looked for, so the factors are defined even when the topology has
    // no polarizabilities and the function returns early.
    std::fill(sq_polinv.begin(), sq_polinv.end(), sq_polinv_unpolarizable);

    const std::int32_t count = amoeba_get_numlist(prefix, unit);
    if (count <= 0) {
        // Clears bit 1 alone: a word of 3 becomes 2, the user's choice survives, and
        // am_induced_eval returns at once.
        do_flag &= ~1;
        return 0;
    }
    if (count != natom) {
        std::string section = amoeba_section_name(prefix, "NUM_LIST");
        section.erase(section.find_last_not_of(' ') + 1);
        units::write_list(out, {"mismatch between polarizability and num_atoms (" + section +
                                " holds " + std::to_string(count) + ", the topology " +
                                std::to_string(natom) + " atoms)"});
        mexit(out, 1);
    }
    // set_polarizabilities indexes the masses without a bounds check, so a short span has to be
    // caught here.
    if (masses.size() < static_cast<std::size_t>(n))
        fatal_line(" am_induced_readparm: " + std::to_string(masses.size()) + " masses for " +
                   std::to_string(natom) + " atoms");
    amoeba_read_real_list_data(prefix, unit, 1, count, all(polarizability));
    amoeba_check_finite(amoeba_section_name(prefix, "LIST"), all(polarizability));
    // A negative polarizability would be taken as none, the atom's induction dropped unseen.
    for (std::int64_t i = 0; i < n; ++i)
        if (polarizability.data()[i] < 0.0)
            fatal_line(std::string(" ") + prefix + "LIST: atom " + std::to_string(i + 1) +
                       ": the polarizability " + std::to_string(polarizability.data()[i]) +
                       " is negative");
    set_polarizabilities(all(polarizability), masses);
    do_flag |= 1;
    cg_init(natom);
    return 1;
}

void am_induced_set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
    if (value == 1)
        am_induced_set_induced_flags();
}

void am_induced_set_induced_flags() {
    ewald::ewcntrl.induced = 1;
    ewald::inddipi.indmeth = 1;
}

void cg_init(std::int32_t natom) {
    if (amoeba_mdin::dipole_scf_use_cg == 0)
        return;
    units::write_line(out, "");
    units::write_line(
        out, " ** Info ** : Using Conjugate Gradients to compute induced dipoles for AMOEBA");
    for (Allocatable<double>* v : cg_records)
        if (!v->allocate(3 * std::int64_t{natom})) {
            units::write_line(out, " ** Error ** : out of memory in amoeba_induced%cg_init()");
            mexit(out, 1);
        }
    // Applies to conjugate-gradient runs only, as the early return skips it otherwise: 1 becomes
    // 2, 5 stays 5.
    amoeba_mdin::dipole_scf_cg_niter = std::max(amoeba_mdin::dipole_scf_cg_niter, 2);
}

void cg_fini() {
    if (amoeba_mdin::dipole_scf_use_cg == 0)
        return;
    // One record stands for all four, since cg_init creates them together. A second call without a
    // new cg_init fails here.
    if (!cg_r_d.allocated())
        aass("allocated(cg_r_d)", "amoeba_induced.cpp", __LINE__);
    for (Allocatable<double>* v : cg_records)
        v->release();
}

void am_induced_deallocate() {
    polarizability.release();
    is_polarizable.release();
    for (Allocatable<double>* v :
         {&sq_polinv, &ind_dip_d, &ind_dip_p, &dip_field_d, &dip_field_p, &cart_dipole_field,
          &dip_d_perm, &dip_p_perm, &old_dip_d, &old_dip_p, &cg_r_d, &cg_r_p, &cg_d_d, &cg_d_p})
        v->release();
    // The user's bit stays, so a later successful read brings a word of 2 back to 3 without
    // another switch call.
    do_flag &= ~1;
}

} // namespace kestro::amoeba_induced
