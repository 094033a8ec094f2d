/*
 * Applies the weight cards to force constants and run parameters for the current restraint step,
 * and sorts restraints into a short-range and a long-range class. modwt remembers the weight
 * already multiplied into each slot, so a new value goes in as a ratio and is divided out again
 * once no card covers the step. nmrsht rescales a restraint that changes class by the ratio of the
 * two class weights modwt published in r. Both rely on short_flag telling which of the two weights
 * a restraint's constants carry at the moment.
 */
#include "kestro/restraints/restraint_weights.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/core/parms.h"
#include "kestro/restraints/restraint_geometry.h"

namespace kestro::nmr {

namespace {

// At or below this a slot counts as zero. Its arrays can no longer be brought back by dividing, so
// modwt freezes it and nmrsht does not divide by it.
constexpr double frozen_weight = 1.0e-12;

// Slots 1 to 13, 0-based here.
enum Slot : int {
    s_bond,
    s_angle,
    s_torsion,
    s_lj6,
    s_lj12,
    s_hb10,
    s_hb12,
    s_charge,
    s_improper,
    s_rest_short,
    s_rest_long,
    s_noesy,
    s_shifts
};

// The slots a TYPE word drives.
std::vector<int> driven_slots(std::int32_t word) {
    // Words overlap, so several cards may drive one slot in the same step; modwt then lets the
    // later card win. A word not listed drives nothing.
    switch (word) {
    case w_bond:
        return {s_bond};
    case w_angle:
        return {s_angle};
    case w_torsion:
        return {s_torsion};
    case w_intern:
        return {s_bond, s_angle, s_torsion};
    case w_all:
        return {s_bond, s_angle, s_torsion, s_lj6, s_lj12, s_hb10, s_hb12, s_charge};
    case w_vdw:
        return {s_lj6, s_lj12};
    case w_hb:
        return {s_hb10, s_hb12};
    case w_nb:
        return {s_lj6, s_lj12, s_hb10, s_hb12, s_charge};
    case w_attract:
        return {s_lj6, s_hb10};
    case w_repulse:
        return {s_lj12, s_hb12};
    case w_rstar:
        return {s_lj6, s_lj12, s_hb10, s_hb12};
    case w_elec:
        return {s_charge};
    case w_improp:
        return {s_improper};
    case w_rest:
        return {s_rest_short, s_rest_long};
    case w_rests:
        return {s_rest_short};
    case w_restl:
        return {s_rest_long};
    case w_noesy:
        return {s_noesy};
    case w_shifts:
        return {s_shifts};
    default:
        return {};
    }
}

// n is capped by the length of the span, so an empty array is simply left out.
void scale(std::span<double> a, std::int64_t n, double f) {
    const std::int64_t m = std::min<std::int64_t>(n, static_cast<std::int64_t>(a.size()));
    for (std::int64_t i = 0; i < m; ++i)
        a[static_cast<std::size_t>(i)] *= f;
}

// Start values always; slopes only of linear schedules (a multiplicative factor stays).
void scale_restraint(const Restraint_tables& t, std::int32_t i, double f) {
    t.rk2_sched(2, i) *= f;
    t.rk3_sched(2, i) *= f;
    if (t.rst_steps(3, i) > 0) {
        t.rk2_sched(1, i) *= f;
        t.rk3_sched(1, i) *= f;
    }
}

// Notes which coefficients scale_slot touched, so that modwt rebuilds the values derived from them
// once, after all scaling is done.
struct Follow_ups {
    bool radii = false, hbond = false, phases = false, charges = false;
};

// Multiplies the arrays of slot s by f, which is a ratio of new to old weight and not the weight
// itself.
void scale_slot(int s, double f, const Restraint_tables& t, const Nmcloci_rec& c,
                const Weight_targets& w, Follow_ups& fu) {
    switch (s) {
    case s_bond:
        scale(w.rk, w.numbnd, f);
        break;
    case s_angle:
        scale(w.tk, w.numang, f);
        break;
    case s_torsion:
        scale(w.pk, w.ntorsion, f);
        fu.phases = true;
        break;
    case s_improper:
        // The improper constants follow the ntorsion torsion constants in pk. The size test keeps
        // subspan from starting past the end.
        if (w.pk.size() >= static_cast<std::size_t>(w.ntorsion))
            scale(w.pk.subspan(static_cast<std::size_t>(w.ntorsion)), w.nimprp, f);
        fu.phases = true;
        break;
    case s_lj6:
        // One coefficient per pair of types, packed as a triangle: 4 types give 10.
        scale(w.cn2, std::int64_t{w.ntypes} * (w.ntypes + 1) / 2, f);
        fu.radii = true;
        break;
    case s_lj12:
        scale(w.cn1, std::int64_t{w.ntypes} * (w.ntypes + 1) / 2, f);
        fu.radii = true;
        break;
    case s_hb10:
        scale(w.bsol, w.nphb, f);
        fu.hbond = true;
        break;
    case s_hb12:
        scale(w.asol, w.nphb, f);
        fu.hbond = true;
        break;
    case s_charge:
        // A charge enters the energy as a product of two, so each takes the square root: f = 0.25
        // halves the charges and quarters the energy.
        scale(w.charge, w.natom, std::sqrt(f));
        fu.charges = true;
        break;
    case s_rest_short:
    case s_rest_long:
        // Takes the restraints whose flag puts them in the class of s, with any flag above 0 being
        // short. Flags and constants must therefore change together, as nmrsht does it.
        for (std::int32_t i = 1; i <= c.nmrnum; ++i)
            if ((t.short_flag(1, i) > 0) == (s == s_rest_short))
                scale_restraint(t, i, f);
        break;
    default:
        break; // NOESY and shift weights are only published
    }
}

// The value of card j at step n.
double card_value(const Restraint_tables& t, std::int32_t j, std::int64_t n) {
    const std::int64_t first = t.wt_steps(1, j);
    const std::int64_t d = t.wt_steps(3, j);
    // Linear card: the value holds for d steps and then jumps. With first 1, d 10, slope 0.01 and
    // intercept 0, step 25 gives m = 25 - 24 % 10 = 21 and the value 0.21.
    if (d > 0) {
        const std::int64_t m = n - (n - first) % d;
        return t.wt_vals(1, j) * static_cast<double>(m) + t.wt_vals(2, j);
    }
    // Multiplicative card, which needs a nonzero d: the factor is applied once per -d full steps.
    // With first 0, d -100, factor 0.5 and start 1, step 250 gives k = 2 and the value 0.25.
    const std::int64_t k = (n - first) / (-d);
    return t.wt_vals(2, j) * std::pow(t.wt_vals(1, j), static_cast<double>(k));
}

// a and b are 0-based coordinate offsets of the atoms, not atom numbers.
double distance(std::span<const double> x, std::int32_t a, std::int32_t b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = x[static_cast<std::size_t>(a + k)] - x[static_cast<std::size_t>(b + k)];
        s += d * d;
    }
    return std::sqrt(s);
}

} // namespace

void modwt(const Restraint_tables& t, const Nmcloci_rec& c, Nmclocr_rec& r,
           const Weight_targets& w) {
    Modwt_state& st = modwt_state;
    // The first call keeps the run's own settings as the values to return to, so it must come
    // before anything else alters them. All slots start at weight 1.
    if (!st.started) {
        st.started = true;
        st.weight.fill(1.0);
        st.state.fill(0);
        st.temp0 = *w.temp0;
        st.tautp = *w.tautp;
        st.cut2 = *w.cut2;
        st.softr = *w.softr;
        st.tgtrmsd = *w.tgtrmsd;
        st.temp0les = w.temp0les ? *w.temp0les : 0.0;
        st.tav_tau = r.tav_tau;
    }
    const std::int64_t n = c.nstep;
    std::array<bool, n_weight_slots> changed{};
    struct Set {
        bool temp0 = false, tautp = false, cut = false, softr = false, tgtrmsd = false;
        bool temp0les = false;
        std::array<bool, n_kinds> tav{};
    } set;
    Follow_ups fu;

    for (std::int32_t j = 1; j <= c.nwt; ++j) {
        const std::int32_t word = t.wt_type(1, j);
        const std::int32_t first = t.wt_steps(1, j), last = t.wt_steps(2, j);
        // A card acts from its first to its last step inclusive, and without end when last is 0.
        // The SHORT card holds the ranges for nmrsht and is no weight.
        if (word == w_short || n < first || (last != 0 && n > last))
            continue;
        const double v = card_value(t, j, n);
        switch (word) {
        // Run parameters are overwritten, not scaled, so they need no slot state: if no card sets
        // one in this call, the kept value is put back below.
        case w_temp0:
            *w.temp0 = v;
            set.temp0 = true;
            continue;
        case w_tautp:
            *w.tautp = v;
            set.tautp = true;
            continue;
        case w_temp0les:
            if (w.temp0les) {
                *w.temp0les = v;
                set.temp0les = true;
            }
            continue;
        // The card gives the cutoff itself, while the target holds its square.
        case w_cut:
            *w.cut2 = v * v;
            set.cut = true;
            continue;
        case w_softr:
            *w.softr = v;
            set.softr = true;
            continue;
        case w_tgtrmsd:
            *w.tgtrmsd = v;
            set.tgtrmsd = true;
            continue;
        case w_disave:
        case w_angave:
        case w_torave:
        case w_plptave:
        case w_plnave:
        case w_gdisave: {
            static constexpr std::array<std::int32_t, n_kinds> ave = {
                w_disave, w_angave, w_torave, w_plptave, w_plnave, w_gdisave};
            // The case labels are the same six words as the table, so the search succeeds, and the
            // index is the restraint kind.
            const auto q =
                static_cast<std::size_t>(std::find(ave.begin(), ave.end(), word) - ave.begin());
            r.tav_tau[q] = v;
            set.tav[q] = true;
            continue;
        }
        default:
            break;
        }
        for (const int s : driven_slots(word)) {
            // State 2 is frozen: no card changes the slot again. The short class has no meaning
            // without a SHORT card.
            if (st.state[s] == 2 || (s == s_rest_short && c.ishrt <= 0))
                continue;
            double value = v;
            if (word == w_rstar) {
                // Scaling the distance of the minimum by v takes r**-6, r**-10 and r**-12
                // coefficients by v to that power. For v = 1.1 the 6 term grows by 1.77 and the 12
                // term by 3.14, which leaves the well depth as it was.
                const double p = s == s_lj6 ? 6 : s == s_hb10 ? 10 : 12;
                value = std::pow(v, p);
            }
            // The arrays already carry st.weight[s], so the ratio leaves them at base times value:
            // going from 0.5 to 0.6 multiplies by 1.2.
            scale_slot(s, value / st.weight[s], t, c, w, fu);
            st.weight[s] = value;
            changed[s] = true;
            if (std::abs(value) <= frozen_weight || last == 0)
                st.state[s] = 2;
        }
    }

    // State 0 is untouched, 1 is driven by a card. A driven slot that no card changed in this call
    // is scaled back to weight 1 and to state 0; a frozen one keeps its weight.
    for (int s = 0; s < n_weight_slots; ++s) {
        if (changed[s] && st.state[s] == 0) {
            st.state[s] = 1;
        } else if (!changed[s] && st.state[s] == 1) {
            scale_slot(s, 1.0 / st.weight[s], t, c, w, fu);
            st.weight[s] = 1.0;
            st.state[s] = 0;
        }
    }
    if (!set.temp0)
        *w.temp0 = st.temp0;
    if (!set.tautp)
        *w.tautp = st.tautp;
    if (!set.cut)
        *w.cut2 = st.cut2;
    if (!set.softr)
        *w.softr = st.softr;
    if (!set.tgtrmsd)
        *w.tgtrmsd = st.tgtrmsd;
    for (int q = 0; q < n_kinds; ++q)
        if (!set.tav[q])
            r.tav_tau[q] = st.tav_tau[q];
    // Published after the loop above, so that a slot just returned to 1 is seen as 1 by nmrsht and
    // the shared record.
    restraints::wremar.noe_weight = st.weight[s_noesy];
    restraints::wremar.shift_weight = st.weight[s_shifts];
    r.short_weight = st.weight[s_rest_short];
    r.long_weight = st.weight[s_rest_long];
    // The flag in fu also catches charges scaled back above, which `changed` does not show.
    st.charges_changed = changed[s_charge] || fu.charges;
    if (fu.radii)
        nmrrad(w.radius, w.depth, w.cn1, w.cn2, w.ntypes, 0, 0.0);
    if (fu.hbond)
        decnvh(w.asol, w.bsol, w.nphb, w.hb_req, w.hb_depth);
    if (fu.phases)
        setgms(w.ntorsion + w.nimprp);
    if (w.temp0les && !set.temp0les)
        *w.temp0les = st.temp0les;
}

void nmrsht(std::span<const double> x, std::span<const double> massinv, const Restraint_tables& t,
            const Nmcloci_rec& c, const Nmclocr_rec& r) {
    if (c.ishrt <= 0)
        return;
    // Classes are renewed at nonzero multiples of the SHORT card's increment; between them the
    // flags stand.
    const std::int64_t inc = t.wt_steps(3, c.ishrt);
    const std::int64_t n = c.nstep;
    if (inc == 0 || n == 0 || n % inc != 0)
        return;
    const double ws = r.short_weight, wl = r.long_weight;
    // Swaps one class weight for the other in the constants: with ws 0.5 and wl 2 a restraint
    // turning short is multiplied by 0.25 and by 4 on the way back. When the weight to divide by
    // is practically zero the factor is 0.
    const double to_short = wl < frozen_weight ? 0.0 : ws / wl;
    const double to_long = ws < frozen_weight ? 0.0 : wl / ws;
    const double lo = t.wt_vals(1, c.ishrt), hi = t.wt_vals(2, c.ishrt);
    static constexpr Slot_offsets centres = {0, 3, 6, 9, 12, 15, 18, 21};
    Slot_centres cms;
    for (std::int32_t i = 1; i <= c.nmrnum; ++i) {
        const std::int32_t kind = t.rst_kind(1, i);
        // Distances, angles and torsions alone are classified by range; other kinds keep the flag
        // they have.
        if (kind < 1 || kind > 3)
            continue;
        const std::span<const std::int32_t> row = t.rst_atoms(i);
        bool group = false;
        // A negative entry in the second half of the row marks a group position.
        for (int e = n_slots; e < atom_entries; ++e)
            group = group || row[e] < 0;
        // An r**-6 averaged distance works on the single atoms of the groups, so it needs the
        // plain coordinates and no centres.
        const bool r6 = kind == 1 && group && t.ir6(1, i) == 1;
        Slot_offsets plain;
        for (int e = 0; e < n_slots; ++e)
            plain[e] = row[e];
        if (group && !r6)
            nmrcms(x, cms, row, t.grp_ranges, massinv);
        const std::span<const double> xs = group && !r6 ? std::span<const double>(cms.x) : x;
        // The offsets must match the coordinates chosen: 0, 3, ... 21 address the eight centres in
        // cms.x, the row entries address x.
        const Slot_offsets& so = group && !r6 ? centres : plain;
        bool inside = true;
        const auto take = [&](double d) { inside = inside && d >= lo && d <= hi; };
        if (kind == 1) {
            if (r6) {
                take(r6ave(x, row, t.grp_ranges, r6avec));
            } else {
                Averaging av;
                // When distances are time-averaged and this restraint is not exempt through
                // ifntyp, the range test gets the averaging settings and integrals of this
                // restraint.
                if (c.tav_on[0] > 0 && t.ifntyp(1, i) == 0 && c.tav_room > 0) {
                    av.mode = c.tav_mode[0];
                    av.pow = c.tav_pow[0];
                    av.tau = r.tav_tau[0];
                    av.dt = r.dt;
                    av.every = c.tav_every[0];
                    const Tav_field& fld = t.tav[0];
                    av.acc[0] = {fld.pair(i).data(), &fld.single(1, i)};
                }
                // Copies: the classification records no component sign and no last vector.
                std::array<std::int32_t, 5> fx{};
                std::array<double, 3> last{};
                const std::span<const std::int32_t> f0 = t.fxyz(i);
                std::copy(f0.begin(), f0.end(), fx.begin());
                Term_out term;
                std::vector<double> none;
                disnrg(xs, none, so, Targets{}, av, Term_mode::value_only, t.ialtd(1, i), fx, last,
                       term);
                take(term.value);
            }
        } else {
            // An angle has 2 consecutive distances and a torsion 3. All of them must lie within lo
            // and hi for the restraint to be short.
            for (int p = 0; p < kind; ++p)
                take(distance(xs, so[p], so[p + 1]));
        }
        // Flag values combine two facts: 2 is added while the range test holds, 1 marks a
        // restraint that is short regardless of it. Just 0 to 2 and 2 to 0 change the class, so
        // only these rescale; between 1 and 3 the constants already carry the short weight.
        std::int32_t& flag = t.short_flag(1, i);
        if (inside && flag == 0) {
            flag = 2;
            scale_restraint(t, i, to_short);
        } else if (inside && flag == 1) {
            flag = 3;
        } else if (!inside && flag == 2) {
            flag = 0;
            scale_restraint(t, i, to_long);
        } else if (!inside && flag == 3) {
            flag = 1;
        }
    }
}

void nmrrad(std::span<double> radius, std::span<double> depth, std::span<double> cn1,
            std::span<double> cn2, std::int32_t ntypes, std::int32_t rescale, double target_depth) {
    constexpr double tiny = 1.0e-7;
    const std::int64_t pairs = std::int64_t{ntypes} * (ntypes + 1) / 2;
    const std::int64_t have =
        std::min<std::int64_t>(pairs, static_cast<std::int64_t>(std::min(cn1.size(), cn2.size())));
    if (rescale != 0)
        for (std::int64_t p = 0; p < have; ++p) {
            double& a = cn1[static_cast<std::size_t>(p)];
            double& b = cn2[static_cast<std::size_t>(p)];
            if (a > tiny && b > tiny) {
                // The well depth is B*B/(4A), so the same factor on A and B scales it by f and
                // leaves the distance of the minimum: A 4, B 2 has depth 0.25, and for a target of
                // 0.5 both double to 8 and 4.
                const double f = target_depth / (0.25 * b * b / a);
                a *= f;
                b *= f;
            }
        }
    const std::int64_t types = std::min<std::int64_t>(
        ntypes, static_cast<std::int64_t>(std::min(radius.size(), depth.size())));
    for (std::int64_t i = 1; i <= types; ++i) {
        // Index of the pair of type i with itself in the packed triangle: 0, 2, 5 for types 1, 2,
        // 3.
        const std::int64_t p = i * (i + 1) / 2 - 1;
        double& rad = radius[static_cast<std::size_t>(i - 1)];
        double& dep = depth[static_cast<std::size_t>(i - 1)];
        rad = dep = 0;
        // Types without usable coefficients keep radius and depth 0, which also avoids dividing by
        // a vanishing A or B.
        if (p >= have)
            continue;
        const double a = cn1[static_cast<std::size_t>(p)], b = cn2[static_cast<std::size_t>(p)];
        if (a > tiny && b > tiny) {
            // The minimum of the pair lies at (2A/B)**(1/6); half of it is the radius of one atom.
            rad = 0.5 * std::pow(2.0 * a / b, 1.0 / 6.0);
            dep = rescale != 0 ? target_depth : 0.25 * b * b / a;
        }
    }
}

std::int32_t impnum(std::span<const std::int32_t> fourth_h, std::span<const std::int32_t> fourth_a,
                    std::span<const std::int32_t> type_h, std::span<const std::int32_t> type_a,
                    std::int32_t nptra) {
    // Counts on improper types being numbered after all proper ones, so the lowest improper type
    // gives their number: lowest 17 of nptra 20 means types 17 to 20, 4 in all. With none found
    // lowest stays nptra + 1 and the result is 0.
    std::int32_t lowest = nptra + 1;
    const auto look = [&](std::span<const std::int32_t> fourth,
                          std::span<const std::int32_t> type) {
        const std::size_t n = std::min(fourth.size(), type.size());
        // A negative fourth atom marks an improper; entries with a type below 1 are passed over.
        for (std::size_t k = 0; k < n; ++k)
            if (fourth[k] < 0 && type[k] >= 1)
                lowest = std::min(lowest, type[k]);
    };
    look(fourth_h, type_h);
    look(fourth_a, type_a);
    return lowest > nptra ? 0 : nptra - lowest + 1;
}

} // namespace kestro::nmr
