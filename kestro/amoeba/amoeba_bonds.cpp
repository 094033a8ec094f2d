/*
 * Computes energy, forces and virial for terms that depend on one distance between two atoms, with
 * two module instances sharing one class and one pair of kernel functions. readparm loads the
 * list, parameters and table, sizes the scratch arrays and then sets the low bit of do_flag; eval
 * does nothing more than zero its own sums unless do_flag is 3. Within eval the distances come
 * first, then the table lookup, then the forces, since each step reads the arrays filled by the
 * one before.
 */
#include "kestro/amoeba/amoeba_bonds.h"

#include <cmath>
#include <string>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;

} // namespace

std::int64_t am_distance_get_args(std::span<const std::int32_t> list, const double* crd,
                                  std::span<const double> equil_value, std::span<double> arg,
                                  std::span<double> darg_dcrd) {
    const std::size_t n = arg.size();
    const std::int32_t* l = list.data();
    const double* r0 = equil_value.data();
    double* x = arg.data();
    double* dx = darg_dcrd.data();
    // Any positive start works, as only a zero distance matters afterwards; an empty list keeps
    // the 1 and returns -1.
    double shortest = 1;
    for (std::size_t s = 0; s < n; ++s) {
        const double* ri = crd + 3 * (l[3 * s] - 1);
        const double* rj = crd + 3 * (l[3 * s + 1] - 1);
        const double d0 = ri[0] - rj[0], d1 = ri[1] - rj[1], d2 = ri[2] - rj[2];
        const double r = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        shortest = std::min(shortest, r);
        // For r_i - r_j = (3, 0, 4) and an equilibrium value of 4.5, r is 5, x is 0.5 and the
        // stored direction is (0.6, 0, 0.8).
        x[s] = r - r0[l[3 * s + 2] - 1];
        // Division is not guarded here: for coincident atoms inv is infinite and 0 * inf stores
        // NaN, which the scan below looks for.
        const double inv = 1 / r;
        dx[3 * s] = d0 * inv;
        dx[3 * s + 1] = d1 * inv;
        dx[3 * s + 2] = d2 * inv;
    }
    // The usual exit, which spares the second scan. Only when some distance was zero does the loop
    // below search for the first entry with a non-finite direction.
    if (shortest > 0)
        return -1;
    for (std::size_t s = 0; s < n; ++s)
        if (!(std::isfinite(dx[3 * s]) && std::isfinite(dx[3 * s + 1]) &&
              std::isfinite(dx[3 * s + 2])))
            return static_cast<std::int64_t>(s);
    return -1;
}

void am_distance_get_ene_frc(std::span<const std::int32_t> list,
                             std::span<const double> force_constant, std::span<const double> fn,
                             std::span<const double> dfn_darg, std::span<const double> darg_dcrd,
                             const double* crd, double* frc, double& energy,
                             std::array<double, 9>& virial) {
    const std::int32_t* l = list.data();
    const double* k = force_constant.data();
    double e = 0;
    double w[9] = {};
    for (std::size_t s = 0; s < fn.size(); ++s) {
        const std::int32_t i = l[3 * s] - 1, j = l[3 * s + 1] - 1;
        const double kp = k[l[3 * s + 2] - 1];
        e += fn[s] * kp;
        const double scale = dfn_darg[s] * kp;
        // Gradient of the energy with respect to atom i; atom j has the opposite one, so each
        // entry adds no net force.
        const double g[3] = {darg_dcrd[3 * s] * scale, darg_dcrd[3 * s + 1] * scale,
                             darg_dcrd[3 * s + 2] * scale};
        const double* ri = crd + 3 * i;
        const double* rj = crd + 3 * j;
        for (int c = 0; c < 3; ++c) {
            frc[3 * i + c] -= g[c];
            frc[3 * j + c] += g[c];
        }
        // Because the two gradients are opposite, the sum equals (r_i - r_j)[m] * g[c] and does
        // not depend on where the origin lies.
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 3; ++c)
                w[c + 3 * m] += ri[m] * g[c] + rj[m] * (-g[c]);
    }
    energy += e;
    for (int t = 0; t < 9; ++t)
        virial[static_cast<std::size_t>(t)] += w[t];
}

// Needs num_list, so the list must have been read. The arrays cover startlist to endlist only, and
// position 0 in them is entry startlist.
void Distance_term::allocate_scratch() {
    const List_range range = amoeba_get_startlist_endlist(num_list);
    startlist = range.start;
    endlist = range.end;
    const bool a = fn.allocate(range.count);
    const bool b = arg.allocate(range.count);
    const bool c = dfn_darg.allocate(range.count);
    const bool d = darg_dcrd.allocate(3 * std::int64_t{range.count});
    if (!(a && b && c && d)) {
        units::write_line(out, "problems allocating bond scratch space ");
        mexit(out, 1);
    }
}

void Distance_term::read_table(int unit) {
    am_val_read_ftable(names_.prefix, unit, ftable_degree, ftable_coeff);
}

int Distance_term::readparm(int unit, std::int32_t natom) {
    const std::string_view prefix = names_.prefix;
    if (!amoeba_read_term_list(prefix, unit, 3, 2, natom, {do_flag, num_list, list, num_params}))
        return 0;
    const bool a = force_constant.allocate(num_params);
    const bool b = equil_value.allocate(num_params);
    if (!(a && b))
        amoeba_allocation_failed("failed to allocate parms; num_params = ", num_params);
    am_val_read_force_constant(prefix, unit, all(force_constant));
    am_val_read_equil_value(prefix, unit, all(equil_value));
    amoeba_check_force_constants(amoeba_section_name(prefix, "FORCE_CONSTANT"),
                                 all(force_constant));
    amoeba_check_finite(amoeba_section_name(prefix, "EQUIL_VALUE"), all(equil_value));
    // Neither step uses the other's result; the order only decides which runs, and so can stop the
    // program, first.
    if (names_.scratch_before_table) {
        allocate_scratch();
        read_table(unit);
    } else {
        read_table(unit);
        allocate_scratch();
    }
    // Set last, so a term whose list was not found never gets this bit here.
    do_flag |= 1;
    return 1;
}

void Distance_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Distance_term::eval(const double* crd, double* frc, double& e, double* vir) {
    energy = 0;
    virial.fill(0);
    // The caller's e, vir and frc are untouched on this path, while the term's own sums already
    // read zero.
    if (do_flag != 3)
        return;
    const auto entries = amoeba_entries(list, 3, startlist, endlist);
    // Runs over the whole range before any force is written, so a coincident pair is reported
    // while frc is still unchanged.
    const std::int64_t bad =
        am_distance_get_args(entries, crd, all(equil_value), all(arg), all(darg_dcrd));
    if (bad >= 0)
        amoeba_geometry_stop(names_.eval_name, entries, 3, startlist, bad,
                             "the atoms coincide (no direction for the force)");
    am_val_ftab_eval_f_df(all(ftable_coeff), all(arg), all(fn), all(dfn_darg));
    am_distance_get_ene_frc(entries, all(force_constant), all(fn), all(dfn_darg), all(darg_dcrd),
                            crd, frc, energy, virial);
    // Passes on the sums of this call alone, as both were zeroed on entry.
    amoeba_hand_over(energy, virial, e, vir);
}

void Distance_term::deallocate() {
    list.release();
    for (auto* a : {&force_constant, &equil_value, &fn, &arg, &dfn_darg, &darg_dcrd, &ftable_coeff})
        a->release();
    // Makes eval return early rather than index released arrays; the other bits of do_flag are
    // kept.
    do_flag &= ~1;
}

namespace amoeba_bonds {
// Takes the atom count from the memory module, which must therefore be set before this call.
int am_bonds_readparm(int unit) {
    return term.readparm(unit, memory_module::memory.natom);
}
void am_bonds_set_user_bit(int value) {
    term.set_user_bit(value);
}
void am_bonds_eval(const double* crd, double* frc, double& energy, double* vir) {
    term.eval(crd, frc, energy, vir);
}
void am_bonds_deallocate() {
    term.deallocate();
}
} // namespace amoeba_bonds

namespace amoeba_ureyb {
// Same path as the bonds, but term here is this namespace's own object, with separate arrays and
// flag.
int am_ureyb_readparm(int unit) {
    return term.readparm(unit, memory_module::memory.natom);
}
void am_ureyb_set_user_bit(int value) {
    term.set_user_bit(value);
}
void am_ureyb_eval(const double* crd, double* frc, double& energy, double* vir) {
    term.eval(crd, frc, energy, vir);
}
void am_ureyb_deallocate() {
    term.deallocate();
}
} // namespace amoeba_ureyb

} // namespace kestro
