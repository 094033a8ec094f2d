/*
 * Evaluates the restraint list at the current step and adds up energies and deviations by kind.
 * nmrnrg passes each restraint to one_restraint, which checks its step window, derives its targets
 * from the schedule, calls the geometry term for its kind and places the forces; nmrnrg then
 * gathers statistics and builds the dump line. restraint_value takes the same path without forces,
 * on copies of the averaging data. The first-call flag, dump file, pulling work and averaging
 * counters last between calls until nmrnrg_reset.
 */
#include "kestro/restraints/nmrnrg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/restraint_geometry.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nmr {

namespace {

constexpr double to_degrees = 57.29577951308232;
// Pi / 180, the inverse of to_degrees.
constexpr double j_deviation_scale = 0.017453292519943295;

// Accumulators (0-based quantity) that each kind averages.
constexpr std::array<int, n_kinds> kind_quantity = {0, 1, 2, 4, 5, 6};

[[noreturn]] void stop(int out_unit, std::string_view message) {
    units::write_line(out_unit, message);
    mexit(6, 1);
}

// Sums over the active restraints of one kind: d is the distance from the middle of the flat
// range, w the amount outside it, and d2 and w2 are their squares for the rms values.
struct Kind_sums {
    std::int32_t count = 0;
    double d = 0, d2 = 0, w = 0, w2 = 0;
};

// A straight line in the step, slope first and intercept second: {0.01, 2.0} at step 500 gives
// 7.0.
double scheduled(std::span<const double> sched, std::int64_t m) {
    return sched[0] * static_cast<double>(m) + sched[1];
}

// Force constant of a multiplicative schedule: start * factor^q.
double multiplied(std::span<const double> sched, std::int64_t q) {
    // The pair {2, 10} at q = 3 gives 10 * 2^3 = 80. The same two slots hold slope and intercept
    // when the increment is positive.
    return sched[1] * std::pow(sched[0], static_cast<double>(q));
}

// Turns a schedule into values for this step. The caller must have checked that nstep has reached
// first, since the step arithmetic below counts from there.
Targets targets_at(const Restraint_tables& t, std::int32_t i, std::int64_t nstep,
                   std::int32_t first, std::int32_t inc) {
    // Zero would make the remainder below divide by zero.
    if (inc == 0)
        aass("a restraint schedule increment other than 0", __FILE__, __LINE__);
    // Widened before abs, because the most negative 32-bit value has no positive 32-bit
    // counterpart.
    const std::int64_t c = std::abs(static_cast<std::int64_t>(inc));
    // Holds the targets constant between increments: with first 10 and increment 20, step 57 gives
    // 57 - 47 % 20 = 50, and the values change next at step 70.
    const std::int64_t m = nstep - (nstep - first) % c;
    Targets tg;
    tg.r1 = scheduled(t.r1_sched(i), m);
    tg.r2 = scheduled(t.r2_sched(i), m);
    tg.r3 = scheduled(t.r3_sched(i), m);
    tg.r4 = scheduled(t.r4_sched(i), m);
    // The sign of the increment affects only the force constants: positive follows the straight
    // line, negative multiplies once per completed increment. The four distances are linear in
    // both cases.
    if (inc > 0) {
        tg.rk2 = scheduled(t.rk2_sched(i), m);
        tg.rk3 = scheduled(t.rk3_sched(i), m);
    } else {
        const std::int64_t q = (nstep - first) / c;
        tg.rk2 = multiplied(t.rk2_sched(i), q);
        tg.rk3 = multiplied(t.rk3_sched(i), q);
    }
    return tg;
}

Slot_offsets plain_offsets(std::span<const std::int32_t> row) {
    Slot_offsets s;
    for (int k = 0; k < n_slots; ++k)
        s[k] = row[k];
    return s;
}

// Group centres are packed three values per slot, so slot 2 begins at 6. These offsets index the
// centres, where plain ones index the atom coordinates.
constexpr Slot_offsets centre_offsets = {0, 3, 6, 9, 12, 15, 18, 21};

// Inverse mass of slot k of a group restraint: the group's, or the plain slot's atom.
double slot_inverse_mass(const Slot_centres& c, std::span<const std::int32_t> row, int k,
                         std::span<const double> massinv) {
    // A mass of 0 marks a slot that holds a single atom.
    return c.mass[k] > 0 ? c.inv_mass[k] : atom_inverse_mass(massinv, row[k]);
}

void open_dumpave(const Nmcloci_rec& c) {
    using namespace file_io_dat;
    // The dump file needs the master process, a file name and a positive frequency. This is tested
    // once, on the first evaluation.
    if (extra_logical.master == 0 || iredir[5] <= 0 || c.dumpfreq <= 0)
        return;
    // iredir[5] is the length of the name, so the padding behind it is cut off.
    const std::string name(redir[5].view().substr(0, static_cast<std::size_t>(iredir[5])));
    vxopen(dumpave_unit, name, owrite.view(), "F", "W");
    nmrnrg_state.dumpave_open = true;
}

} // namespace

namespace {

// One restraint at step nstep. With `apply` its forces reach f; without, nothing outside the
// result changes but the last vector and component sign of a distance: the term runs on copies
// of its time-average accumulators and counters.
Restraint_value one_restraint(std::span<const double> x, std::span<double> f,
                              std::span<const double> massinv, const Restraint_tables& t,
                              const Nmcloci_rec& c, const Nmclocr_rec& r, std::int32_t i,
                              bool first_call, std::int32_t advance, bool apply, int out_unit,
                              Term_out& term, Slot_centres& cms, bool& averaged) {
    Restraint_value o;
    const std::int64_t nstep = c.nstep;
    const std::int32_t kind = t.rst_kind(1, i);
    const std::span<const std::int32_t> steps = t.rst_steps(i);
    const std::span<const std::int32_t> row = t.rst_atoms(i);
    // Both ends of the window count. An end of 0 or less leaves it open: {100, 0} is active from
    // step 100 onwards.
    o.active = nstep >= steps[0] && (steps[1] <= 0 || nstep <= steps[1]);
    averaged = false;
    if (!o.active)
        return o;
    o.tg = targets_at(t, i, nstep, steps[0], steps[2]);
    const Targets& tg = o.tg;
    bool group = false;
    // One negative entry behind the atom slots is enough to run the whole restraint on group
    // centres.
    for (int k = n_slots; k < atom_entries; ++k)
        group = group || row[k] < 0;
    // Must precede ki, which indexes the averaging settings.
    if (kind < 1 || kind > n_kinds)
        stop(out_unit, "Error: Improper restraint specified.");
    const int ki = kind - 1;
    Averaging av;
    // Averaging needs the kind switched on, no opt-out by this restraint, and room for the
    // accumulators; otherwise mode 0 uses the instantaneous value.
    av.mode = (c.tav_on[ki] > 0 && t.ifntyp(1, i) == 0 && c.tav_room > 0) ? c.tav_mode[ki] : 0;
    av.pow = c.tav_pow[ki];
    av.tau = r.tav_tau[ki];
    av.shift = r.tav_shift[ki];
    av.dt = r.dt;
    av.every = c.tav_every[ki];
    av.advance = advance;
    av.first_call = first_call;
    std::array<std::array<double, 3>, 2> acc_copy{};
    Tav_counters counters_copy = tav_counters;
    if (av.mode > 0) {
        // A torsion averages two quantities, 2 and 3, which is why kind_quantity jumps from 2 to
        // 4; the other kinds use one.
        for (int a = 0; a < (kind == 3 ? 2 : 1); ++a) {
            const Tav_field& fld = t.tav[kind_quantity[ki] + a];
            av.acc[a] = {fld.pair(i).data(), &fld.single(1, i)};
            // The term updates its accumulators as it runs, so a pure query is pointed at local
            // copies, with the single value kept as the third element.
            if (!apply) {
                acc_copy[a] = {av.acc[a].pair[0], av.acc[a].pair[1], *av.acc[a].single};
                av.acc[a] = {acc_copy[a].data(), &acc_copy[a][2]};
            }
        }
        if (!apply)
            av.counters = &counters_copy;
    }
    averaged = av.mode > 0;
    const Slot_offsets plain = plain_offsets(row);
    // With groups the term must not write forces itself: its offsets refer to centres, and offset
    // 0 would hit the first atom. It returns derivatives, which nmrcmf spreads over the members
    // below.
    const Term_mode mode = group || !apply ? Term_mode::derivatives_only : Term_mode::normal;
    const std::span<const double> xs = group ? std::span<const double>(cms.x) : x;
    const Slot_offsets& so = group ? centre_offsets : plain;
    // The r6-averaged distance works directly on the atoms and needs no centres.
    if (group && !(kind == 1 && t.ir6(1, i) == 1))
        nmrcms(x, cms, row, t.grp_ranges, massinv);
    switch (kind) {
    case 1: {
        const std::span<std::int32_t> fx = t.fxyz(i);
        const std::span<double> last = t.xyz_last(i);
        if (group && t.ir6(1, i) == 1) {
            // r6ave leaves its vectors in r6avec, disnrg turns the averaged value into energy and
            // slope, and r6_forces combines the two, so this order matters. The break also passes
            // over the constraint step below.
            term.value = r6ave(x, row, t.grp_ranges, r6avec);
            disnrg(x, f, plain, tg, av, Term_mode::slope_only, t.ialtd(1, i), fx, last, term);
            if (apply)
                r6_forces(f, r6avec, term.deriv[0]);
            break;
        }
        disnrg(xs, f, so, tg, av, mode, t.ialtd(1, i), fx, last, term);
        if (apply && t.iconstr(1, i) > 0) {
            // disnrg has just refreshed this vector, so its length belongs to the present
            // coordinates.
            const double len = std::sqrt(last[0] * last[0] + last[1] * last[1] + last[2] * last[2]);
            const double w1 = group ? slot_inverse_mass(cms, row, 0, massinv)
                                    : atom_inverse_mass(massinv, row[0]);
            const double w2 = group ? slot_inverse_mass(cms, row, 1, massinv)
                                    : atom_inverse_mass(massinv, row[1]);
            vec_constr(xs, f, term.deriv, w1, w2, so[0], so[1], r.dt, len, t.cnst_dir(i), group);
        }
        break;
    }
    case 2:
        angnrg(xs, f, so, tg, av, mode, term);
        break;
    case 3: {
        const std::span<const double> rj = t.rjcoef(i);
        // Either of the first two coefficients above 1e-7 in size selects J-coupling; otherwise
        // the four atoms are treated as an ordinary torsion.
        o.jcoupling = std::abs(rj[0]) > 1.0e-7 || std::abs(rj[1]) > 1.0e-7;
        if (o.jcoupling) {
            if (group)
                stop(out_unit, "Error: Atom groupings not supported for j-coupling restraints.");
            jnrg(x, f, plain, tg, av, mode, rj, term, out_unit);
        } else {
            tornrg(xs, f, so, tg, av, mode, term);
        }
        break;
    }
    case 4: {
        std::array<double, 4> w;
        if (group) {
            w = commass(row, t.grp_ranges, massinv);
        } else {
            for (int k = 0; k < 4; ++k)
                w[k] = atom_inverse_mass(massinv, row[k]);
        }
        plptnrg(xs, f, so, tg, av, mode, w, term);
        break;
    }
    case 5:
        plnnrg(xs, f, so, tg, av, mode, term);
        break;
    case 6:
        gendisnrg(xs, f, so, tg, av, mode, t.rstwt(i), term);
        break;
    }
    // Group terms returned only derivatives, so the members receive their share here. The
    // r6-averaged case has already placed its forces.
    if (apply && group && !(kind == 1 && t.ir6(1, i) == 1))
        nmrcmf(f, term.deriv, row, t.grp_ranges, cms.mass, massinv);
    o.value = term.value;
    o.energy = term.energy;
    return o;
}

} // namespace

// Passes an empty force span, which is valid only because apply is false, and an advance of 0.
Restraint_value restraint_value(std::span<const double> x, std::span<const double> massinv,
                                const Restraint_tables& t, const Nmcloci_rec& c,
                                const Nmclocr_rec& r, std::int32_t i, int out_unit) {
    Term_out term;
    Slot_centres cms;
    bool averaged = false;
    return one_restraint(x, {}, massinv, t, c, r, i, false, 0, false, out_unit, term, cms,
                         averaged);
}

void nmrnrg(std::span<const double> x, std::span<double> f, std::span<const double> massinv,
            const Restraint_tables& t, const Nmcloci_rec& c, const Nmclocr_rec& r, int out_unit,
            Nmrnrg_out& out) {
    Nmrnrg_state& st = nmrnrg_state;
    // Taken once before the loop, so every restraint of the first evaluation sees the same flag
    // even though the state is already marked as called.
    const bool first_call = !st.called;
    if (first_call) {
        st.called = true;
        open_dumpave(c);
    }
    out = {};
    std::array<Kind_sums, n_kinds> sums{};
    std::array<std::int32_t, n_kinds> advance;
    advance.fill(1);

    const std::int64_t nstep = c.nstep;
    const bool master = extra_logical.master != 0;
    const std::int32_t jar = restraints::nmr1.jar;
    const bool dump_step = master && c.dumpfreq > 0 && nstep % c.dumpfreq == 0;
    const bool dumping = dump_step && st.dumpave_open;
    std::string line;
    // In pulling mode a line is written only if the first restraint is active on this step; in the
    // normal mode it is always ready.
    bool line_written = jar != 1;
    // Work of one restraint, reused: the terms and nmrcms fill what they use.
    Term_out term;
    Slot_centres cms;

    for (std::int32_t i = 1; i <= c.nmrnum; ++i) {
        const std::int32_t kind = t.rst_kind(1, i);
        // Clamped because an inactive restraint returns before its kind is checked, yet advance is
        // still indexed with it.
        const int ki = std::clamp(kind, 1, n_kinds) - 1;
        bool averaged = false;
        const Restraint_value o = one_restraint(x, f, massinv, t, c, r, i, first_call, advance[ki],
                                                true, out_unit, term, cms, averaged);
        const bool active = o.active;
        const bool jcoupling = o.jcoupling;
        const Targets& tg = o.tg;
        const double value = o.value;
        if (active) {
            out.energy[ki] += o.energy;
            // With r2 = 2 and r3 = 4, a value of 5 gives d = 2 from the midpoint 3 and w = 1
            // beyond r3; a value of 3.5 gives d = 0.5 and w = 0.
            double d = std::abs(value - 0.5 * (tg.r2 + tg.r3));
            double w = value > tg.r3 ? value - tg.r3 : value < tg.r2 ? tg.r2 - value : 0.0;
            if (jcoupling) {
                d *= j_deviation_scale;
                w *= j_deviation_scale;
            }
            Kind_sums& s = sums[ki];
            ++s.count;
            s.d += d;
            s.d2 += d * d;
            s.w += w;
            s.w2 += w * w;
            // Only the first averaged restraint of a kind asks for an advance. With three averaged
            // distances the first passes 1 and the others 0, so one evaluation counts once.
            if (averaged)
                advance[ki] = 0;
        }

        // Forces and sums are complete for every process at this point; what follows is output and
        // the pulling work.
        if (!master)
            continue;
        // Angular kinds are evaluated in radians and shown in degrees; distances and J-couplings
        // are shown unscaled.
        const double g = (kind == 1 || kind == 6 || jcoupling) ? 1.0 : to_degrees;
        if (jar == 0 && dumping) {
            // The step number opens the line once, ahead of the first restraint's value.
            if (i == 1)
                line += ffmt::format("(i8,1x)", {nstep});
            const std::span<const double> last = t.xyz_last(i);
            if (t.outxyz(1, i) == 1) {
                line += ffmt::format("(4x,A,f9.3,4x)", {"x:", last[0]});
                line += ffmt::format("(A,1x,f9.3,4x)", {"y:", last[1]});
                line += ffmt::format("(A,1x,f9.3,4x)", {"z:", last[2]});
            }
            const std::span<const std::int32_t> fx = t.fxyz(i);
            // With all three components in use the term's value is shown; otherwise it is the
            // length of the last stored vector.
            const double shown =
                (fx[0] == 1 && fx[1] == 1 && fx[2] == 1)
                    ? g * value
                    : std::sqrt(last[0] * last[0] + last[1] * last[1] + last[2] * last[2]);
            line += ffmt::format("(f9.3,1x)", {shown});
        } else if (jar == 1 && i == 1 && c.dumpfreq > 0 && active) {
            // The pulled restraint's work; nothing is recorded while it is outside its window.
            const double force = 2 * tg.rk2 * (value - tg.r2);
            // Trapezoid rule over the pulled path: forces of -4 and then -6 with drjar 0.1 add 0.5
            // to the work. The first evaluation has no earlier force, so the work starts at 0.
            if (st.pulled)
                st.pull_work -= 0.5 * (st.pull_force + force) * restraints::nmr1.drjar;
            else
                st.pull_work = 0;
            st.pull_force = force;
            st.pulled = true;
            if (dumping) {
                // Angles are multiplied by the factor while the force is divided by it, since
                // energy per radian becomes energy per degree.
                for (double v : {tg.r2 * g, value * g, -force / g, st.pull_work / g})
                    line += ffmt::format("(f12.5,2x)", {v});
                line_written = true;
            }
        }
    }

    // The line is gathered over the whole loop and written once, then flushed so the file is
    // current after each dump.
    if (dumping && line_written) {
        units::write_line(dumpave_unit, line);
        vxflsh(dumpave_unit);
    }
    for (int k = 0; k < n_kinds; ++k) {
        const Kind_sums& s = sums[k];
        // Kinds without an active restraint keep the zeros set at the start, which also avoids
        // dividing by zero. Deviations 1 and 3 give a mean of 2 and an rms of sqrt(10 / 2) =
        // 2.236.
        if (s.count > 0)
            out.deviation[k] = {s.d / s.count, std::sqrt(s.d2 / s.count), s.w / s.count,
                                std::sqrt(s.w2 / s.count)};
    }
}

void dumpave_close() {
    // The flag makes a repeated call harmless.
    if (nmrnrg_state.dumpave_open) {
        units::close(dumpave_unit);
        nmrnrg_state.dumpave_open = false;
    }
}

void nmrnrg_reset() {
    // Must come before the state is cleared, which would lose the record that the file is open.
    // The next nmrnrg call then counts as the first one and may open the file again.
    dumpave_close();
    nmrnrg_state = {};
    tav_counters = {};
    jgroup = {};
}

} // namespace kestro::nmr
