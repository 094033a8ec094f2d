// Van der Waals pair terms: closed forms, force factors against central differences of the
// energy, the force switch at its start and at the cut-off, the r^-4 terms and their pairwise
// list, the IPS form and the decomposition divisor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kestro/ewald/vdw_terms.h"

namespace {

using namespace kestro::ewald;

// One type pair (ic = 1) of atoms 1 and 2.
struct Tables {
    // Each coefficient is a table of one element. Type pair index 1 therefore has to refer to the
    // first element.
    double cn1 = 5.0e5, cn2 = 6.0e2, cn3 = 3.6, cn4 = 9.0e4, cn5 = 7.0e2, cn6 = 40.0;
    // The pairwise list takes three integers in cn7 for each coefficient in cn8. The first two are
    // the atoms as 3 (atom - 1).
    std::vector<std::int32_t> cn7;
    std::vector<double> cn8;
    // The model points into this object and does not own the tables. The object must outlive it,
    // and cn7 and cn8 must be filled before the call, since growing them later could move their
    // storage and would leave the stored entry count behind.
    Vdw_model model(Vdw_form form, bool c4_type = false, bool c4_pairs = false,
                    double fswitch = -1.0, double rc = 9.0) {
        Vdw_model m;
        m.tables.cn1 = &cn1;
        m.tables.cn2 = &cn2;
        m.tables.cn3 = &cn3;
        m.tables.cn4 = &cn4;
        m.tables.cn5 = &cn5;
        m.tables.cn6 = &cn6;
        m.tables.cn7 = cn7.data();
        m.tables.cn8 = cn8.data();
        m.tables.c4pairwise = static_cast<std::int32_t>(cn8.size());
        m.form = form;
        m.c4_type = c4_type;
        m.c4_pairs = c4_pairs;
        m.fswitch = fswitch;
        m.sw = make_vdw_switch(fswitch, rc);
        return m;
    }
};

// Turns the form stored in the model into the template argument that vdw_pair needs, so one test
// loop can run through all forms. The pair routine gets 1 / r^2, not r.
Pair_term at(const Vdw_model& m, double r, std::int32_t i = 1, std::int32_t j = 2) {
    const double rinv2 = 1.0 / (r * r);
    switch (m.form) {
    case Vdw_form::lj:
        return vdw_pair<Vdw_form::lj>(m, 1, i, j, rinv2);
    case Vdw_form::lj_switched:
        return vdw_pair<Vdw_form::lj_switched>(m, 1, i, j, rinv2);
    case Vdw_form::exponential:
        return vdw_pair<Vdw_form::exponential>(m, 1, i, j, rinv2);
    case Vdw_form::ips:
        return vdw_pair<Vdw_form::ips>(m, 1, i, j, rinv2);
    }
    // Reached only if the form holds none of the four values above.
    return {};
}

// -(1/r) dE/dr by a central difference.
double fd_force(const Vdw_model& m, double r) {
    // The extra division by r is there because the pair routine returns a factor to be multiplied
    // by the distance vector, not the force itself. The step is small enough that r = 5.99 and
    // 6.01 keep both of their points on one side of a switch at 6.
    const double h = 1e-5;
    return -(at(m, r + h).energy - at(m, r - h).energy) / (2.0 * h) / r;
}

TEST(VdwTerms, ClosedFormsAndForceFactorsOfEveryForm) {
    Tables t;
    t.cn7 = {3, 0, 0}; // atoms 2 and 1, in reverse order
    t.cn8 = {25.0};
    // IPS coefficients whose force factors are the derivatives of their energy polynomials.
    Ips_vdw_constants ips;
    // The radius is 9, so this is its square; the next two are the inverse 6th and 12th powers of
    // the radius.
    ips.rips2 = 81.0;
    ips.rips6r = 1.0 / std::pow(81.0, 3);
    ips.rips12r = ips.rips6r * ips.rips6r;
    const double a[4] = {-2.0, 0.7, -0.3, 0.05}, c[4] = {-1.5, 0.4, 0.2, -0.1};
    for (int k = 0; k < 4; ++k) {
        ips.aipsva[k] = a[k];
        ips.aipsvc[k] = c[k];
    }
    for (int k = 0; k < 3; ++k) {
        // With u = r^2 / 81 the energy has terms a[m] u^(2m), and r d/dr of u^(2m) is 4m u^(2m).
        // The coefficients become 4 * 0.7 = 2.8, 8 * -0.3 = -2.4 and 12 * 0.05 = 0.6.
        ips.bipsva[k] = 4.0 * (k + 1) * a[k + 1];
        // The r^-6 part goes in steps of u^m, whose r d/dr is 2m u^m, hence a factor 2 where the
        // line above has 4. This gives 0.8, 0.8 and -0.6.
        ips.bipsvc[k] = 2.0 * (k + 1) * c[k + 1];
    }
    // Constant shifts of the energy. They must not show up in the force factor.
    ips.pipsvac = 0.3;
    ips.pipsvcc = -0.2;

    struct Case {
        const char* name;
        Vdw_model model;
        std::function<double(double)> energy; // the closed form; empty: force check only
    };
    Vdw_model with_ips = t.model(Vdw_form::ips);
    with_ips.ips = ips;
    const double A = t.cn1, B = t.cn2;
    // The models point into t and the closed forms capture by reference, so t and the coefficients
    // above must stay alive and unchanged until the loop ends.
    const Case cases[] = {
        {"12-6", t.model(Vdw_form::lj),
         [&](double r) { return A / std::pow(r, 12) - B / std::pow(r, 6); }},
        {"exponential", t.model(Vdw_form::exponential),
         [&](double r) { return t.cn4 * std::exp(-t.cn3 * r) - t.cn5 / std::pow(r, 6); }},
        {"12-6-4 by type pair", t.model(Vdw_form::lj, true),
         [&](double r) {
             return A / std::pow(r, 12) - B / std::pow(r, 6) - t.cn6 / std::pow(r, 4);
         }},
        {"12-6-4 by the pairwise list", t.model(Vdw_form::lj, false, true),
         [&](double r) {
             return A / std::pow(r, 12) - B / std::pow(r, 6) - 25.0 / std::pow(r, 4);
         }},
        {"12-6-4 by type pair and list", t.model(Vdw_form::lj, true, true),
         [&](double r) {
             return A / std::pow(r, 12) - B / std::pow(r, 6) - (t.cn6 + 25.0) / std::pow(r, 4);
         }},
        {"exponential with r^-4", t.model(Vdw_form::exponential, true),
         [&](double r) {
             return t.cn4 * std::exp(-t.cn3 * r) - t.cn5 / std::pow(r, 6) - t.cn6 / std::pow(r, 4);
         }},
        {"IPS", with_ips,
         [&](double r) {
             const double w = 81.0 / (r * r), u = 1.0 / w;
             return A / std::pow(81.0, 6) *
                        (std::pow(w, 6) + a[0] + a[1] * u * u + a[2] * std::pow(u, 4) +
                         a[3] * std::pow(u, 6) - ips.pipsvac) -
                    B / std::pow(81.0, 3) *
                        (std::pow(w, 3) + c[0] + c[1] * u + c[2] * u * u + c[3] * u * u * u -
                         ips.pipsvcc);
         }},
        {"switched inside and outside fs", t.model(Vdw_form::lj_switched, false, false, 6.0), {}},
        {"switch from fs = 0", t.model(Vdw_form::lj_switched, false, false, 0.0), {}},
        {"switch with r^-4 by the list", t.model(Vdw_form::lj_switched, false, true, 6.0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 5.99 and 6.01 lie on either side of the switch start at 6, and all distances stay below
        // the cut-off of 9.
        for (double r : {2.9, 3.4, 4.5, 5.99, 6.01, 7.3, 8.8}) {
            const Pair_term p = at(c.model, r);
            // An empty function tests false, which leaves the switched forms with the force check
            // alone.
            if (c.energy) {
                // The small absolute part keeps the check meaningful where the attractive and
                // repulsive terms nearly cancel.
                EXPECT_NEAR(p.energy, c.energy(r), 1e-12 * std::abs(c.energy(r)) + 1e-15)
                    << "energy at r = " << r;
            }
            EXPECT_NEAR(p.force, fd_force(c.model, r), 1e-6 * std::abs(p.force) + 1e-9)
                << "force factor at r = " << r;
        }
    }
}

TEST(VdwTerms, ForceSwitchIsContinuousAtItsStartAndVanishesAtTheCutoff) {
    Tables t;
    const double fs = 6.0, rc = 9.0;
    const Vdw_model m = t.model(Vdw_form::lj_switched, false, false, fs, rc);
    // Two points a relative 1e-12 from fs, one in each branch, so any jump between the branches
    // shows.
    const Pair_term in = at(m, fs * (1.0 - 1e-12)), out = at(m, fs * (1.0 + 1e-12));
    EXPECT_NEAR(in.energy, out.energy, 1e-9 * std::abs(in.energy));
    EXPECT_NEAR(in.force, out.force, 1e-9 * std::abs(in.force));
    const Pair_term end = at(m, rc);
    EXPECT_NEAR(end.energy, 0.0, 1e-16);
    EXPECT_NEAR(end.force, 0.0, 1e-16);
    // Inside fs the force is the plain 12-6 force; the energy is shifted by a constant.
    const Pair_term plain = at(t.model(Vdw_form::lj), 4.0), sw = at(m, 4.0);
    EXPECT_NEAR(sw.force, plain.force, 1e-12 * std::abs(plain.force));
    // With rc fs = 54 the two terms are about 2.0e-5 and 3.81e-3, so the shift is about -0.00379:
    // the switched energy lies above the plain one by that amount.
    const double shift = t.cn1 / std::pow(rc * fs, 6) - t.cn2 / std::pow(rc * fs, 3);
    EXPECT_NEAR(plain.energy - sw.energy, shift, 1e-12 * std::abs(plain.energy));
    // With fs = 0 the whole range is switched, and the cut-off still ends it.
    const Vdw_model zero = t.model(Vdw_form::lj_switched, false, false, 0.0, rc);
    // Each term is the square of a difference that vanishes at rc. Its derivative keeps one factor
    // of that difference, so energy and force both go to zero there.
    const double r = 3.0, r6 = std::pow(r, -6), r3 = std::pow(r, -3);
    EXPECT_NEAR(at(zero, r).energy,
                t.cn1 * std::pow(r6 - std::pow(rc, -6), 2) -
                    t.cn2 * std::pow(r3 - std::pow(rc, -3), 2),
                1e-12 * t.cn1 * r6 * r6);
    EXPECT_NEAR(at(zero, rc).force, 0.0, 1e-16);
}

TEST(VdwTerms, PairwiseR4List) {
    Tables t;
    // Entries (atom 4, atom 2) = 10, (2, 7) = 20, (2, 4) = 30: stored as 3 (atom - 1).
    t.cn7 = {9, 3, 0, 3, 18, 0, 3, 9, 0};
    // The first and third entries name the same two atoms in opposite order, which makes them
    // duplicates for the lookup.
    t.cn8 = {10.0, 20.0, 30.0};
    const double r = 3.0, r4 = std::pow(r, -4);
    // Neither r^-4 switch is on, so the filled list has no effect here and this is the plain 12-6
    // energy.
    const double base = at(t.model(Vdw_form::lj), r).energy;
    struct Case {
        const char* name;
        bool c4_type, c4_pairs;
        std::int32_t i, j;
        double c4;
    };
    // Duplicate entries count differently in the two modes. With the list alone the last match
    // replaces the earlier one, so atoms 2 and 4 get 30. With the type-pair term as well, every
    // match is added to it, so the same atoms get 40 + 10 + 30 = 80.
    const Case cases[] = {
        {"pair absent from the list", false, true, 1, 2, 0.0},
        {"the last of two matching entries counts", false, true, 2, 4, 30.0},
        {"atoms in the other order", false, true, 4, 2, 30.0},
        {"one matching entry", false, true, 7, 2, 20.0},
        {"type pair plus every matching entry", true, true, 4, 2, 40.0 + 10.0 + 30.0},
        {"type pair only, list ignored", true, false, 4, 2, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vdw_model m = t.model(Vdw_form::lj, c.c4_type, c.c4_pairs);
        const Pair_term p = at(m, r, c.i, c.j);
        EXPECT_NEAR(p.energy, base - c.c4 * r4, 1e-12 * std::abs(base));
    }
}

TEST(VdwTerms, FormOfTheSwitchesAndDecompositionDivisor) {
    // The first argument overrides the second, and the second overrides the switch distance.
    EXPECT_EQ(vdw_form_of(1, 1, 5.0), Vdw_form::ips);
    EXPECT_EQ(vdw_form_of(0, 1, 5.0), Vdw_form::exponential);
    // A switch distance of 0 still selects the switched form; only a negative one turns it off.
    EXPECT_EQ(vdw_form_of(0, 0, 0.0), Vdw_form::lj_switched);
    EXPECT_EQ(vdw_form_of(0, 0, -1.0), Vdw_form::lj);
    EXPECT_EQ(decomp_divisor(1000, 50), 20.0);
    // 1000 / 300 is rounded down to 3.
    EXPECT_EQ(decomp_divisor(1000, 300), 3.0);
    // The quotient would round down to 0 here. The divisor is kept at 1 so that dividing by it
    // stays possible.
    EXPECT_EQ(decomp_divisor(1, 50), 1.0) << "fewer steps than the report interval";
    EXPECT_EQ(decomp_divisor(1000, 0), 1.0) << "no report interval";
}

} // namespace
