/*
 * Evaluates an energy that couples the stretching of an angle's two bonds to the bending of the
 * angle, as force constant times stretch times bend. Reading the parameters fills the tables,
 * sizes the scratch arrays and only then marks the term valid. Each evaluation fills the stretch
 * and bend values with their derivatives in two passes over the list, then combines them into
 * energy, forces and virial. The passes share scratch arrays indexed by entry, so both must finish
 * before the combining step. The free functions at the end forward to one shared term.
 */
#include "kestro/amoeba/amoeba_stretch_bend.h"

#include <cmath>
#include <string>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_angles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {
constexpr int out = units::run_log;
constexpr const char* prefix = "AMOEBA_STRETCH_BEND_";
} // namespace

// Returns -1 when every entry is defined, or the 0-based index of the first with a zero-length
// bond. Entries hold atoms a, b, c and a parameter index, with b the middle atom; atom numbers are
// 1-based, hence the - 1.
std::int64_t Stretch_bend_term::get_stretchargs(std::span<const std::int32_t> entries,
                                                const double* crd) {
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(arg1.size());
    double* x = arg1.data();
    for (std::size_t s = 0; s < n; ++s) {
        const double* ra = crd + 3 * (l[4 * s] - 1);
        const double* rb = crd + 3 * (l[4 * s + 1] - 1);
        const double* rc = crd + 3 * (l[4 * s + 2] - 1);
        const std::int32_t p = l[4 * s + 3];
        const double a[3] = {ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
        const double c[3] = {rc[0] - rb[0], rc[1] - rb[1], rc[2] - rb[2]};
        const double r1 = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double r2 = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        // Written as a negation so that a NaN length is caught as well as a zero one, before the
        // divisions below.
        if (!(r1 > 0 && r2 > 0))
            return static_cast<std::int64_t>(s);
        // The two deviations are summed, so they can cancel: lengths 1.10 and 1.52 against 1.09
        // and 1.50 give 0.03, while +0.02 and -0.02 give 0.
        x[s] = (r1 - bond1_equil_value(p)) + (r2 - bond2_equil_value(p));
        double* d = darg1_dcrd.data() + 9 * s;
        for (int k = 0; k < 3; ++k) {
            d[k] = a[k] / r1;
            d[6 + k] = c[k] / r2;
            // The middle atom takes minus the sum of the outer two, so moving all three atoms
            // together leaves the value unchanged.
            d[3 + k] = -(a[k] / r1 + c[k] / r2);
        }
    }
    return -1;
}

std::int64_t Stretch_bend_term::get_bendargs(std::span<const std::int32_t> entries,
                                             const double* crd) {
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(arg2.size());
    double* x = arg2.data();
    for (std::size_t s = 0; s < n; ++s) {
        const double* ra = crd + 3 * (l[4 * s] - 1);
        const double* rb = crd + 3 * (l[4 * s + 1] - 1);
        const double* rc = crd + 3 * (l[4 * s + 2] - 1);
        const double a[3] = {ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
        const double c[3] = {rc[0] - rb[0], rc[1] - rb[1], rc[2] - rb[2]};
        double* d = darg2_dcrd.data() + 9 * s;
        double theta = 0;
        // The helper writes the derivatives for the outer atoms straight into slots 0 to 2 and 6
        // to 8; the loop below derives the middle atom's from them, so it must come after.
        if (!am_val_angle_from_arms(a, c, theta, d, d + 6))
            return static_cast<std::int64_t>(s);
        for (int k = 0; k < 3; ++k)
            d[3 + k] = -(d[k] + d[6 + k]);
        x[s] = theta - angle_equil_value(l[4 * s + 3]);
    }
    return -1;
}

void Stretch_bend_term::get_ene_frc(std::span<const std::int32_t> entries, const double* crd,
                                    double* frc) {
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(arg1.size());
    double e = 0;
    double w[9] = {};
    for (std::size_t s = 0; s < n; ++s) {
        // The factor is pi/180. Being part of k, it scales the energy and both gradient parts
        // alike: a force constant of 10 with x1 = 0.03 and x2 = 2 gives k = 0.1745 and an energy
        // of 0.01047.
        const double k = 0.017453292519943295 * force_constant(l[4 * s + 3]);
        const double x1 = arg1.data()[s], x2 = arg2.data()[s];
        e += x1 * k * x2;
        const std::int32_t* atoms = l + 4 * s;
        // Product rule: the stretch derivatives are weighted by the bend value and the bend
        // derivatives by the stretch value. Dropping either call would leave forces that do not
        // match the energy.
        am_val_add_gradient(atoms, 3, darg1_dcrd.data() + 9 * s, x2 * k, crd, frc, w);
        am_val_add_gradient(atoms, 3, darg2_dcrd.data() + 9 * s, x1 * k, crd, frc, w);
    }
    energy += e;
    for (int t = 0; t < 9; ++t)
        virial[static_cast<std::size_t>(t)] += w[t];
}

int Stretch_bend_term::readparm(int unit, std::int32_t natom) {
    // Four integers per entry, and four reals per parameter set: the force constant, the angle and
    // the two bond lengths. A return of 0 means there is nothing to evaluate.
    if (!amoeba_read_term_list(prefix, unit, 4, 4, natom, {do_flag, num_list, list, num_params}))
        return 0;
    // The results are kept separately so that all four allocations are attempted before the test.
    const bool a = force_constant.allocate(num_params);
    const bool b = angle_equil_value.allocate(num_params);
    const bool c = bond1_equil_value.allocate(num_params);
    const bool d = bond2_equil_value.allocate(num_params);
    if (!(a && b && c && d))
        amoeba_allocation_failed("failed to allocate parms; num_params = ", num_params);
    am_val_read_force_constant(prefix, unit, all(force_constant));
    amoeba_check_force_constants(amoeba_section_name(prefix, "FORCE_CONSTANT"),
                                 all(force_constant));
    const std::pair<const char*, Allocatable<double>*> equil[] = {
        {"AMOEBA_STRETCH_BEND_ANGLE_", &angle_equil_value},
        {"AMOEBA_STRETCH_BEND_BOND1_", &bond1_equil_value},
        {"AMOEBA_STRETCH_BEND_BOND2_", &bond2_equil_value}};
    for (const auto& [name, values] : equil) {
        am_val_read_equil_value(name, unit, all(*values));
        amoeba_check_finite(amoeba_section_name(name, "EQUIL_VALUE"), all(*values));
    }
    const List_range range = amoeba_get_startlist_endlist(num_list);
    startlist = range.start;
    endlist = range.end;
    const bool s1 = arg1.allocate(range.count);
    const bool s2 = arg2.allocate(range.count);
    // Nine derivatives per entry, three atoms by three coordinates. The product is widened to 64
    // bits because 9 times a count above 238609294 would overflow 32 bits.
    const bool s3 = darg1_dcrd.allocate(9 * std::int64_t{range.count});
    const bool s4 = darg2_dcrd.allocate(9 * std::int64_t{range.count});
    if (!(s1 && s2 && s3 && s4)) {
        units::write_line(out, "problems allocating stretch-bend scratch space ");
        mexit(out, 1);
    }
    // Set last, so the valid bit never stands for a term whose tables or scratch arrays are
    // incomplete.
    do_flag |= 1;
    return 1;
}

void Stretch_bend_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Stretch_bend_term::eval(const double* crd, double* frc, double& e, double* vir) {
    energy = 0;
    virial.fill(0);
    // Needs both the valid bit (1) and the user bit (2). Otherwise it returns before the
    // hand-over, leaving e, vir and frc as the caller had them.
    if (do_flag != 3)
        return;
    const auto entries = amoeba_entries(list, 4, startlist, endlist);
    std::int64_t bad = get_stretchargs(entries, crd);
    // Bends are computed only when every stretch succeeded, and a bad entry stops the run before
    // get_ene_frc has touched any force.
    if (bad < 0)
        bad = get_bendargs(entries, crd);
    if (bad >= 0)
        amoeba_geometry_stop("am_stretch_bend_eval", entries, 4, startlist, bad,
                             "a bond has zero length (no angle)");
    get_ene_frc(entries, crd, frc);
    amoeba_hand_over(energy, virial, e, vir);
}

void Stretch_bend_term::deallocate() {
    list.release();
    for (auto* a : {&force_constant, &angle_equil_value, &bond1_equil_value, &bond2_equil_value,
                    &arg1, &darg1_dcrd, &arg2, &darg2_dcrd})
        a->release();
    // Clearing the valid bit makes eval return early instead of using released arrays; the user
    // bit survives, so a later readparm restores the term with the user's choice intact.
    do_flag &= ~1;
}

namespace amoeba_stretch_bend {
// The atom count must already be in the memory module, since the list's atom numbers are checked
// against it.
int am_stretch_bend_readparm(int unit) {
    return term.readparm(unit, memory_module::memory.natom);
}
void am_stretch_bend_set_user_bit(int value) {
    term.set_user_bit(value);
}
void am_stretch_bend_eval(const double* crd, double* frc, double& energy, double* vir) {
    term.eval(crd, frc, energy, vir);
}
void am_stretch_bend_deallocate() {
    term.deallocate();
}
} // namespace amoeba_stretch_bend

} // namespace kestro
