// Penalties, degenerate geometry, schedules, statistics, time averaging, the DUMPAVE file and the
// stops of the restraint evaluation, on small hand-made geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <unistd.h>

#include "lib/mexit.h"
#include "restraint_fixture.h"

namespace {

using namespace restraint_test;
constexpr double pi = std::numbers::pi;
// Torsion and angle targets are in radians; multiplying by deg lets the tests write degrees.
constexpr double deg = pi / 180.0;

TEST(Restraint_penalty, FlatBottomedTableInBothForms) {
    // The bounds r1 to r4, then the force constants below r2 and above r3.
    const Targets t = {1, 2, 3, 4, 10, 10};
    struct Row {
        double v;
        bool alt;
        double e, slope;
    };
    // Between r2 and r3 nothing is charged, out to r1 or r4 the penalty is a parabola, and beyond
    // them it goes on along the tangent. For v = 5: 10 at r4 with slope 20, and one unit further
    // 10 + 20 = 30. The alternative form differs on the low side, 10 * 0.5**4 = 0.625 at 1.5, and
    // flattens beyond r4, where the slope has dropped to 5 at v = 5.
    const Row rows[] = {
        {0.5, false, 20, -20}, {1.5, false, 2.5, -10}, {2.5, false, 0, 0},
        {3.5, false, 2.5, 10}, {5.0, false, 30, 20},   {1.5, true, 0.625, -5},
        {2.5, true, 0, 0},     {3.5, true, 2.5, 10},   {5.0, true, 20, 5},
    };
    for (const Row& r : rows) {
        const Penalty p = r.alt ? penalty_alt(r.v, t) : penalty(r.v, t);
        EXPECT_DOUBLE_EQ(p.energy, r.e) << "v = " << r.v << (r.alt ? " alternative" : "");
        EXPECT_DOUBLE_EQ(p.slope, r.slope) << "v = " << r.v << (r.alt ? " alternative" : "");
    }
}

// Four points with the torsion phi about the z axis (phi 0: cis).
std::vector<double> torsion_points(double phi) {
    // Atoms 2 and 3 span the axis, 1.5 long; atoms 1 and 4 sit at unit distance from it, atom 4
    // turned by phi.
    return {1, 0, 0, 0, 0, 0, 0, 0, 1.5, std::cos(phi), std::sin(phi), 1.5};
}

struct Geometry_case {
    const char* name;
    Spec spec;
    std::vector<double> x;
    // The expected total. Where it is 0, the test also requires exactly zero forces.
    double energy;
};

TEST(Restraint_geometry, DegenerateAndWrappedCases) {
    // With r2 = r3 = 0 and distant outer bounds the energy is 10 v**2 for a value v, so a term
    // that is evaluated away from v = 0 shows up in the total.
    const Targets open = {-1000, 0, 0, 1000, 10, 10};
    Spec torsion;
    torsion.kind = 3;
    torsion.slots = {atom(1), atom(2), atom(3), atom(4)};
    torsion.tg = open;
    Spec jc = torsion;
    // Nonzero coefficients turn the torsion into a J-coupling, 6.51 cos**2 - 1.76 cos + 1.6. This
    // stays above 1.4 at every angle, so an energy of 0 can come only from leaving the term out.
    jc.rjcoef = {6.51, -1.76, 1.6};
    Spec plpt;
    // Kind 4 takes four atoms for the plane and one for the point; kind 5 below takes two planes
    // of four atoms.
    plpt.kind = 4;
    plpt.slots = {atom(1), atom(2), atom(3), atom(4), atom(5)};
    plpt.tg = open;
    Spec pln;
    pln.kind = 5;
    pln.slots = {atom(1), atom(2), atom(3), atom(4), atom(5), atom(6), atom(7), atom(8)};
    pln.tg = open;
    // Atoms 1 to 3 lie on one line, so the first normal of the torsion has length zero and the
    // angle is undefined.
    const std::vector<double> collinear = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 1, 0};
    // Plane 1-2 x 3-4 of length 0.06: below the plane-plane limit 0.1, above the plane-point 0.001.
    const std::vector<double> small_plane = {0.2, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 0, 0,
                                             0,   0, 2, 1, 0, 2, 0, 1,   3, 0, 0, 3};
    // The vectors 1-2 and 3-4 are both along x, so their cross product, the plane's normal, is
    // zero.
    const std::vector<double> parallel = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 2};

    Spec wrapped = torsion;
    // -175 degrees is 185 after a full turn, 15 above the target and still inside the outer bound
    // of 200, so the parabola applies. Without the wrapping the deviation would be 345 degrees.
    wrapped.tg = {100 * deg, 170 * deg, 170 * deg, 200 * deg, 10, 10};
    const double phi = 1.0;
    // About 2.55, hence an energy of about 65.0.
    const double j = 6.51 * std::cos(phi) * std::cos(phi) - 1.76 * std::cos(phi) + 1.6;
    // The same first four atoms as in small_plane, with a normal of 0.2 * 0.3 = 0.06. Here it is
    // long enough, so one length tests both limits.
    const std::vector<double> plpt_small = {0.2, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 0, 0, 0, 0, 2};
    // Normal along z; the point 2 above the plane, off its centre (0.05, 0.075, 0).
    const double plpt_theta = std::acos(2 / std::sqrt(0.05 * 0.05 + 0.075 * 0.075 + 4));

    const Geometry_case cases[] = {
        {"collinear torsion", torsion, collinear, 0},
        {"collinear J-coupling", jc, collinear, 0},
        {"plane-point normal below 0.001", plpt, parallel, 0},
        {"plane-plane normal below 0.1", pln, small_plane, 0},
        {"plane-point normal of 0.06 counts", plpt, plpt_small, 10 * plpt_theta * plpt_theta},
        {"torsion -175 against 170 is a 15 degree violation", wrapped, torsion_points(-175 * deg),
         10 * (15 * deg) * (15 * deg)},
        {"J-coupling at phi = 1", jc, torsion_points(phi), 10 * j * j},
    };
    for (const Geometry_case& c : cases) {
        // The evaluation keeps state outside the tables, so each case starts from a fresh one.
        fresh_state();
        Tables tb;
        tb.add(c.spec);
        std::vector<double> f(c.x.size(), 0.0);
        const std::vector<double> massinv(c.x.size() / 3, 1.0);
        const Nmrnrg_out out = tb.run(c.x, f, massinv);
        EXPECT_NEAR(total(out), c.energy, 1e-10) << c.name;
        if (c.energy == 0) {
            for (double v : f)
                EXPECT_EQ(v, 0.0) << c.name;
        }
    }
    // The wrapped torsion's deviation is 15 degrees from the middle of its flat bottom.
    fresh_state();
    Tables tb;
    tb.add(wrapped);
    const std::vector<double> x = torsion_points(-175 * deg);
    std::vector<double> f(x.size(), 0.0);
    const Nmrnrg_out out = tb.run(x, f, std::vector<double>(4, 1.0));
    // Index 2 is kind 3, the torsions. Entry 0 is measured from the middle of the flat bottom and
    // entry 2 from its edge; they agree because r2 equals r3.
    EXPECT_NEAR(out.deviation[2][0], 15 * deg, 1e-12);
    EXPECT_NEAR(out.deviation[2][2], 15 * deg, 1e-12);
}

TEST(Restraint_geometry, CoincidentDistanceAtomsGiveTheEnergyOfZeroAndNoForce) {
    fresh_state();
    Tables tb;
    Spec s = distance(1, 2, {0.5, 1, 2, 3, 10, 10});
    tb.add(s);
    const std::vector<double> x = {1, 2, 3, 1, 2, 3};
    std::vector<double> f(6, 0.0);
    // A distance of 0 lies below r1 = 0.5, on the linear part: 2.5 at r1 plus slope -10 times -0.5
    // gives 7.5. The slope is not zero, but coincident atoms define no direction to apply it
    // along.
    EXPECT_DOUBLE_EQ(total(tb.run(x, f, {1.0, 1.0})), 10 * 0.25 + 2 * 10 * -0.5 * -0.5);
    for (double v : f)
        EXPECT_EQ(v, 0.0);
}

// Two atoms 3.5 apart along x.
const std::vector<double> pair_x = {0, 0, 0, 3.5, 0, 0};
const std::vector<double> unit_massinv = {1.0, 1.0};

TEST(Restraint_schedule, WindowsTargetsAndForceConstants) {
    struct Row {
        const char* name;
        // The restraint acts from step first to step last, both included; a last of 0 leaves the
        // window open. inc sets the width of the steps in which the schedules advance.
        int first, last, inc;
        std::array<double, 2> r23; // target schedule of r2 = r3: slope, value at 0
        std::array<double, 2> rk;  // force-constant schedule
        int step;
        double energy;
    };
    // E = rk (3.5 - target)^2.
    const auto e = [](double rk, double target) { return rk * (3.5 - target) * (3.5 - target); };
    // With a positive inc the step is rounded down to a multiple and used linearly: step 19 with
    // inc 10 gives 0.001 * 10 + 2.0 = 2.01. With a negative inc the first number is a factor
    // applied once per interval: step 200 with inc -100 gives 1.0 * 2.0**2 = 4.
    const Row rows[] = {
        {"before the window (100, 0)", 100, 0, 1, {0, 3}, {0, 10}, 0, 0},
        {"last step before the window", 100, 0, 1, {0, 3}, {0, 10}, 99, 0},
        {"window opens", 100, 0, 1, {0, 3}, {0, 10}, 100, e(10, 3)},
        {"window without end", 100, 0, 1, {0, 3}, {0, 10}, 1000000, e(10, 3)},
        {"last step of the window (0, 50)", 0, 50, 1, {0, 3}, {0, 10}, 50, e(10, 3)},
        {"after the window (0, 50)", 0, 50, 1, {0, 3}, {0, 10}, 51, 0},
        {"target 2.0 at step 0", 0, 0, 10, {0.001, 2.0}, {0, 10}, 0, e(10, 2.0)},
        {"target 2.0 at step 9", 0, 0, 10, {0.001, 2.0}, {0, 10}, 9, e(10, 2.0)},
        {"target 2.01 at step 10", 0, 0, 10, {0.001, 2.0}, {0, 10}, 10, e(10, 2.01)},
        {"target 2.01 at step 19", 0, 0, 10, {0.001, 2.0}, {0, 10}, 19, e(10, 2.01)},
        {"rk 1 at step 0", 0, 0, -100, {0, 3}, {2.0, 1.0}, 0, e(1, 3)},
        {"rk 2 at step 100", 0, 0, -100, {0, 3}, {2.0, 1.0}, 100, e(2, 3)},
        {"rk 2 at step 199", 0, 0, -100, {0, 3}, {2.0, 1.0}, 199, e(2, 3)},
        {"rk 4 at step 200", 0, 0, -100, {0, 3}, {2.0, 1.0}, 200, e(4, 3)},
    };
    for (const Row& r : rows) {
        fresh_state();
        Tables tb;
        // Only the outer bounds matter here, and they keep 3.5 on the parabola. The schedules
        // below supply r2, r3 and both force constants.
        Spec s = distance(1, 2, {0, 0, 0, 100, 0, 0});
        s.first = r.first;
        s.last = r.last;
        s.inc = r.inc;
        const int i = tb.add(s);
        // r2 and r3 get the same schedule, so the flat bottom has no width and the formula for e
        // holds on both sides of the target.
        for (auto sched : {tb.t.r2_sched, tb.t.r3_sched}) {
            sched(1, i) = r.r23[0];
            sched(2, i) = r.r23[1];
        }
        for (auto sched : {tb.t.rk2_sched, tb.t.rk3_sched}) {
            sched(1, i) = r.rk[0];
            sched(2, i) = r.rk[1];
        }
        std::vector<double> f(6, 0.0);
        EXPECT_NEAR(total(tb.run(pair_x, f, unit_massinv, r.step)), r.energy, 1e-9) << r.name;
    }
}

TEST(Restraint_statistics, DeviationAndViolationByKind) {
    fresh_state();
    Spec a = distance(1, 2, {0, 3, 3, 10, 1, 1});
    Spec b = a;
    b.tg = {0, 2, 4, 10, 1, 1};
    struct Row {
        const char* name;
        std::vector<Spec> specs;
        std::array<double, 4> block;
    };
    // The entries are mean and root mean square of the deviation from the middle, then of the
    // violation of the flat bottom. With both restraints the violations are 0.5 and 0: mean 0.25,
    // root mean square sqrt(0.25 / 2) = sqrt(0.125).
    const Row rows[] = {
        {"r2 = r3 = 3", {a}, {0.5, 0.5, 0.5, 0.5}},
        {"r2 = 2, r3 = 4", {b}, {0.5, 0.5, 0, 0}},
        {"both", {a, b}, {0.5, 0.5, 0.25, std::sqrt(0.125)}},
    };
    for (const Row& r : rows) {
        Tables t;
        for (const Spec& s : r.specs)
            t.add(s);
        std::vector<double> f(6, 0.0);
        const Nmrnrg_out out = t.run(pair_x, f, unit_massinv);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out.deviation[0][k], r.block[k], 1e-12) << r.name << " entry " << k;
        // Kinds without a restraint must report zeros rather than the result of dividing by a
        // count of zero.
        for (int kind = 1; kind < n_kinds; ++kind) {
            EXPECT_EQ(out.energy[kind], 0.0) << r.name;
            for (double v : out.deviation[kind])
                EXPECT_EQ(v, 0.0) << r.name;
        }
    }
}

// One restraint's accumulators of one quantity.
struct Acc {
    std::array<double, 2> pair{};
    double single = 0;
    // The slot points into this object, so the Acc has to outlive its use.
    Tav_slot slot() { return {pair.data(), &single}; }
};

TEST(Restraint_averaging, RunningIntegrals) {
    const double dt = 0.002;
    const auto sequence = [](int i) { return 3.0 + 0.5 * std::sin(0.01 * i); };
    struct Row {
        const char* name;
        double tau;
        int pow;
        bool constant;
    };
    // A pow of n averages v**-n and takes the root back, so -1 is the plain mean of v. A tau of
    // 1e7 lies beyond the 1e6 from which the reference below drops the decay.
    const Row rows[] = {
        {"constant input, tau 10", 10, 3, true},
        {"constant input, tau 1e7", 1e7, 3, true},
        {"varying input, tau 10, r**-3", 10, 3, false},
        {"varying input, tau 1e7, plain mean", 1e7, -1, false},
    };
    for (const Row& r : rows) {
        Tav_counters counters;
        Acc acc;
        const int points = 3000;
        double avg = 0;
        for (int i = 1; i <= points; ++i)
            avg = aveint(acc.slot(), r.constant ? 2.5 : sequence(i), r.tau, dt, 1, r.pow, 1, 1, 1,
                         counters)
                      .average;
        // Brute force: trapezoids of v**-n, each weighted by its decay to the last point.
        const double h = std::exp(-dt / r.tau);
        double integral = 0;
        // Starts at 2 because a trapezoid joins point i - 1 to point i. The older end g0 takes one
        // more factor h than g1, and the last trapezoid ends with weight 1.
        for (int i = 2; i <= points; ++i) {
            const double g0 = std::pow(r.constant ? 2.5 : sequence(i - 1), -r.pow);
            const double g1 = std::pow(r.constant ? 2.5 : sequence(i), -r.pow);
            const double decay = r.tau < 1e6 ? std::pow(h, points - i) : 1.0;
            integral += 0.5 * dt * (g0 * (r.tau < 1e6 ? h : 1.0) + g1) * decay;
        }
        const double span = (points - 1) * dt;
        // The integral of the decaying weight over the span. For tau 10 the span is 2999 * 0.002 =
        // 5.998 and the norm 10 * (1 - exp(-0.5998)) = 4.511.
        const double norm = r.tau < 1e6 ? (1 - std::exp(-span / r.tau)) * r.tau : span;
        const double expected = std::pow(integral / norm, -1.0 / r.pow);
        // A constant stays constant up to the trapezoids' (e/tau)^2/12 against the exponential
        // normalisation.
        EXPECT_NEAR(avg, r.constant ? 2.5 : expected, r.constant ? 1e-8 : 1e-10) << r.name;
        // The varying input must give a mean clearly apart from its last value; an average that
        // merely returned the current value would pass the constant rows.
        if (!r.constant) {
            EXPECT_GT(std::abs(avg - sequence(points)), 1e-3) << r.name << ": not the last value";
        }
    }
}

TEST(Restraint_averaging, FirstEvaluationShiftsTheValue) {
    struct Row {
        const char* name;
        int kind;
        double shift;
        Targets tg;
        double expected;
    };
    // A distance of 3.5 and an angle of 90 degrees.
    const Row rows[] = {
        {"distance shifted by 0.5", 1, 0.5, {0, 2, 4, 10, 1, 1}, 4.0},
        {"distance: middle of the bottom + 0.25", 1, 1000.25, {0, 2, 4, 10, 1, 1}, 3.25},
        {"distance: middle of the bottom - 0.25", 1, -1000.25, {0, 2, 4, 10, 1, 1}, 2.75},
        {"distance: r3 + 0.25 when r2 is 0", 1, 1000.25, {0, 0, 4, 10, 1, 1}, 4.25},
        {"angle shifted by 10 degrees", 2, 10, {0, 1, 2, 3, 1, 1}, 100 * deg},
        {"angle: middle + 5 degrees", 2, 1005, {0, 1, 2, 3, 1, 1}, 1.5 + 5 * deg},
    };
    const std::vector<double> x = {0, 0, 0, 3.5, 0, 0, 0, 1, 0};
    const std::vector<double> massinv(3, 1.0);
    for (const Row& r : rows) {
        for (bool first : {true, false}) {
            // Fresh accumulators for each pass: the average of a single point is that point, so a
            // difference from the plain value comes from the shift.
            Acc acc;
            Tav_counters counters;
            Averaging av;
            av.mode = 2;
            av.pow = 3;
            av.dt = 0.002;
            av.shift = r.shift;
            av.first_call = first;
            av.counters = &counters;
            av.acc[0] = acc.slot();
            Term_out out;
            std::vector<double> f(9, 0.0);
            std::array<std::int32_t, 5> fxyz = {1, 1, 1, 0, 0};
            std::array<double, 3> last{};
            // The energy terms take offsets into x, not atom numbers: 3 is atom 2. The angle has
            // its vertex at offset 0, between atoms on the x and y axes, hence 90 degrees.
            if (r.kind == 1)
                disnrg(x, f, {0, 3}, r.tg, av, Term_mode::normal, 0, fxyz, last, out);
            else
                angnrg(x, f, {3, 0, 6}, r.tg, av, Term_mode::normal, out);
            const double plain = r.kind == 1 ? 3.5 : 90 * deg;
            EXPECT_NEAR(out.value, first ? r.expected : plain, 1e-12)
                << r.name << (first ? "" : " (later evaluation)");
        }
    }
}

TEST(Restraint_averaging, OnlyTheFirstAveragedRestraintOfAKindAdvancesTheCounters) {
    fresh_state();
    // The last argument makes room for the averaging integrals, which the averaged restraints
    // need.
    Tables tb(4, 4, 1);
    tb.c.tav_on[0] = 1;
    tb.c.tav_mode[0] = 2;
    tb.c.tav_pow[0] = 3;
    tb.r.dt = 0.002;
    Spec s = distance(1, 2, {0, 3, 3, 10, 1, 1});
    tb.add(s);
    tb.add(s);
    Spec never = s;
    never.ifntyp = 1;
    tb.add(never);
    std::vector<double> f(6, 0.0);
    for (int step = 0; step < 3; ++step)
        tb.run(pair_x, f, unit_massinv, step);
    // Three steps with two averaged distances give 3, not 6. Advancing for both would count each
    // time point twice and spoil the normalisation of their shared time span.
    EXPECT_EQ(tav_counters.points[0], 3);
    EXPECT_EQ(tav_counters.calls[0], 3);
    EXPECT_EQ(tb.t.tav[0].pair(2, 3), 0.0); // the never-averaged restraint keeps no integral
    EXPECT_NE(tb.t.tav[0].pair(2, 2), 0.0);
}

TEST(Restraint_constraint, DirectionForceVanishesAlongTheDirectionAndIsBalanced) {
    const std::vector<double> x = {0, 0, 0, 3, 0, 0};
    std::array<double, 3 * n_slots> deriv{};
    for (const std::array<double, 3>& e : {std::array<double, 3>{1, 0, 0}, {0, 1, 0}}) {
        std::vector<double> f(6, 0.0);
        vec_constr(x, f, deriv, 0.5, 0.25, 0, 3, 0.002, 3.0, e, false);
        // About 2390. For e along the pair e - u vanishes and so does the force; for e along y the
        // second atom receives (-2390, 2390, 0) and the first its opposite.
        const double lambda = 3.0 / (std::pow(0.002 * 20.455, 2) * 0.75);
        for (int k = 0; k < 3; ++k) {
            const double g = lambda * (e[k] - (k == 0 ? 1.0 : 0.0));
            EXPECT_NEAR(f[3 + k], g, 1e-9 * lambda);
            EXPECT_NEAR(f[k], -g, 1e-9 * lambda);
        }
    }
}

// The direction force on top of the distance restraint: atom 3 receives +g, slot 1 -g (shared by
// mass within a group), g = lambda (e - u), lambda = v / (b^2 (w1 + w2)), b = 20.455 dt.
TEST(Restraint_constraint, AddsTheDirectionForceInTheEnergyLoop) {
    // Atoms 1 and 2 (masses 2 and 4) at the origin, atom 3 (mass 1) 3 along x.
    const std::vector<double> x = {0, 0, 0, 0, 0, 0, 3, 0, 0};
    const std::vector<double> massinv = {0.5, 0.25, 1.0};
    const double dt = 0.002;
    const double b2 = std::pow(20.455 * dt, 2);
    struct Row {
        const char* name;
        Slot first;
        double w1;
        std::array<double, 3> share; // of -g on atoms 1 to 3
    };
    // w1 is the inverse mass of the whole first slot. The group weighs 2 + 4 = 6, so w1 is 1/6 and
    // its atoms take 2/6 and 4/6 of the force.
    const Row rows[] = {
        {"atom to atom", atom(1), 0.5, {1, 0, 0}},
        {"group to atom", group({{1, 2}}), 1.0 / 6.0, {1.0 / 3.0, 2.0 / 3.0, 0}},
    };
    for (const Row& r : rows) {
        for (const std::array<double, 3>& e : {std::array<double, 3>{1, 0, 0}, {0, 0.6, 0.8}}) {
            std::array<std::vector<double>, 2> f;
            // Evaluated without and with the direction constraint; the difference removes the
            // distance restraint's own force, which is present in both.
            for (int on = 0; on < 2; ++on) {
                fresh_state();
                Tables tb;
                tb.r.dt = dt;
                Spec s = distance(1, 3, {0, 1, 2, 10, 5, 5});
                s.slots[0] = r.first;
                s.iconstr = on;
                s.cnst_dir = e;
                tb.add(s);
                f[on].assign(9, 0.0);
                tb.run(x, f[on], massinv);
            }
            const double lambda = 3.0 / (b2 * (r.w1 + 1.0));
            for (int k = 0; k < 3; ++k) {
                const double g = lambda * (e[k] - (k == 0 ? 1.0 : 0.0));
                for (int a = 0; a < 2; ++a)
                    EXPECT_NEAR(f[1][3 * a + k] - f[0][3 * a + k], -g * r.share[a], 1e-9 * lambda)
                        << r.name << " atom " << a + 1 << " component " << k;
                EXPECT_NEAR(f[1][6 + k] - f[0][6 + k], g, 1e-9 * lambda) << r.name;
            }
        }
    }
}

class Dumpave : public ::testing::Test {
protected:
    std::filesystem::path file;
    void SetUp() override {
        fresh_state();
        // The process number keeps simultaneous runs of the tests from sharing a file.
        file = std::filesystem::temp_directory_path() /
               ("restraint_dumpave_" + std::to_string(getpid()));
        std::filesystem::remove(file);
        kestro::extra_logical.master = 1;
        kestro::file_io_dat::owrite = "R";
        kestro::file_io_dat::redir[5] = file.string();
        // The length of the name goes with the name itself and has to follow it when the path
        // changes.
        kestro::file_io_dat::iredir[5] = static_cast<std::int32_t>(file.string().size());
    }
    void TearDown() override {
        fresh_state();
        std::filesystem::remove(file);
    }
    std::vector<std::string> lines() {
        // Opened anew at each call; a file that does not exist yields an empty list.
        std::ifstream in(file);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    }
};

// Atom 1 at the origin, atom 2 3.2 along x, atom 3 5.0 along y.
const std::vector<double> three_x = {0, 0, 0, 3.2, 0, 0, 0, 5, 0};
const std::vector<double> three_massinv = {1, 1, 1};

TEST_F(Dumpave, ThreeRestraintsOnTheirSteps) {
    Tables tb;
    tb.c.dumpfreq = 500;
    Spec d1 = distance(1, 2, {0, 1, 2, 10, 1, 1});
    // Asks for the components ahead of the distance. They are atom 1 minus atom 2, hence x =
    // -3.200; d2 below has this off and prints its length alone.
    d1.outxyz = 1;
    tb.add(d1);
    Spec d2 = d1;
    d2.outxyz = 0;
    d2.slots = {atom(1), atom(3)};
    tb.add(d2);
    Spec angle;
    angle.kind = 2;
    angle.slots = {atom(2), atom(1), atom(3)};
    angle.tg = {0, 1, 2, 3, 1, 1};
    tb.add(angle);
    // Step 501 is no multiple of 500 and must leave no line.
    for (int step : {500, 501, 1000}) {
        std::vector<double> f(9, 0.0);
        tb.run(three_x, f, three_massinv, step);
    }
    const std::string rest = "    x:   -3.200    y:     0.000    z:     0.000        3.200 "
                             "    5.000    90.000 ";
    ASSERT_EQ(lines(), (std::vector<std::string>{"     500 " + rest, "    1000 " + rest}));
}

TEST_F(Dumpave, PulledFirstRestraintRecordsItsWork) {
    kestro::restraints::nmr1.jar = 1;
    kestro::restraints::nmr1.drjar = 0.01;
    Tables tb;
    tb.c.dumpfreq = 1;
    Spec pulled = distance(1, 2, {0, 3.0, 3.0, 10, 10, 10});
    // The others act from step 0, so this also shows that they cause no record while the first
    // restraint is inactive.
    pulled.first = 1; // outside its window at step 0
    const int i = tb.add(pulled);
    // Sets the slope alone; the start of 3.0 comes from the targets, so r2 = r3 = 3.0 + 0.01 *
    // step.
    for (auto sched : {tb.t.r2_sched, tb.t.r3_sched})
        sched(1, i) = 0.01;
    Spec other = pulled;
    other.first = 0;
    other.slots = {atom(1), atom(3)};
    tb.add(other);
    tb.add(other);
    for (int step : {0, 1, 2}) {
        std::vector<double> f(9, 0.0);
        tb.run(three_x, f, three_massinv, step);
    }
    // Step 1: r2 3.01, F = 2*10*(3.2 - 3.01) = 3.8, W = 0; step 2: r2 3.02, F = 3.6,
    // W = -(3.8 + 3.6)/2 * 0.01 = -0.037.
    ASSERT_EQ(lines(), (std::vector<std::string>{
                           "     3.01000       3.20000      -3.80000       0.00000  ",
                           "     3.02000       3.20000      -3.60000      -0.03700  "}));
}

TEST_F(Dumpave, NoFileWithoutADumpInterval) {
    Tables tb;
    tb.c.dumpfreq = 0;
    Spec s = distance(1, 2, {0, 1, 2, 10, 1, 1});
    tb.add(s);
    std::vector<double> f(9, 0.0);
    tb.run(three_x, f, three_massinv, 0);
    // The reset comes before the check, so a file created at that point would be noticed as well.
    nmrnrg_reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Restraint_stops, KindsAndGroupsThatCannotBeEvaluated) {
    struct Row {
        const char* name;
        Spec spec;
        std::string message;
    };
    Spec bad;
    bad.kind = 7;
    bad.slots = {atom(1), atom(2)};
    bad.tg = {0, 1, 2, 3, 1, 1};
    Spec jgroup;
    jgroup.kind = 3;
    // The J-coefficients make this torsion a J-coupling, and its first slot is a group of atoms 1
    // and 2, the combination that is refused.
    jgroup.slots = {group({{1, 2}}), atom(3), atom(4), atom(5)};
    jgroup.rjcoef = {6.5, -1.8, 1.6};
    const Row rows[] = {
        {"kind 7", bad, "Error: Improper restraint specified.\n"},
        {"grouped J-coupling", jgroup,
         "Error: Atom groupings not supported for j-coupling restraints.\n"},
    };
    const std::vector<double> x = {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0.5, 2, 2, 1};
    for (const Row& r : rows) {
        fresh_state();
        Tables tb;
        tb.add(r.spec);
        std::vector<double> f(x.size(), 0.0);
        testing::internal::CaptureStdout();
        {
            // Under the guard a fatal stop arrives as an exception, which the test can catch
            // without ending the process.
            kestro::Mexit_guard guard;
            EXPECT_THROW(tb.run(x, f, std::vector<double>(5, 1.0)), kestro::Fatal_exit) << r.name;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message) << r.name;
    }
}

TEST(Restraint_stops, TooManyPairsInAnR6Average) {
    fresh_state();
    // 71 * 71 = 5041 is just above the limit of 5000; groups of 70 would give 4900 and pass.
    const int n = 71; // 71 * 71 pairs
    std::vector<double> x(3 * 2 * n);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.37 * i;
    Tables tb;
    Spec s;
    // Atoms 1 to 71 against 72 to 142, without overlap. ir6 selects the r**-6 average, whose pairs
    // are counted against the limit.
    s.slots = {group({{1, n}}), group({{n + 1, 2 * n}})};
    s.ir6 = 1;
    s.tg = {0, 1, 2, 3, 1, 1};
    tb.add(s);
    std::vector<double> f(x.size(), 0.0);
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        EXPECT_THROW(tb.run(x, f, std::vector<double>(2 * n, 1.0)), kestro::Fatal_exit);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " ERROR: Number of interaction distances in r**-6 averaged distance\n"
              "        exceeds maximum allowed by MAXPR =  5000\n");
}

TEST(Restraint_tables, LengthsFieldsAndBounds) {
    // The smallest tables, followed by larger ones that separate the share of each argument: 33
    // integers per restraint, and 25 reals that grow by 21 when there is room for averaging.
    EXPECT_EQ(int_table_length(1, 1, 1), 40);
    EXPECT_EQ(real_table_length(1, 1, 0), 27);
    EXPECT_EQ(int_table_length(12, 4, 3), 33 * 12 + 20 + 6);
    EXPECT_EQ(real_table_length(12, 4, 1), 25 * 12 + 21 * 12 + 8);
    for (int room : {0, 1}) {
        const Field_starts s = field_starts(12, 4, 3, room);
        // An end is the position after the last field and positions count from 1, so end - 1 is
        // the length in use.
        EXPECT_EQ(s.int_end - 1, int_table_length(12, 4, 3) - 4); // the last mxwt are slack
        EXPECT_EQ(s.real_end - 1, real_table_length(12, 4, room));
        EXPECT_EQ(s.rst_kind, 16 * 12 + 1);
        // The last field holds three reals per restraint and so begins 36 places before the end,
        // with or without averaging.
        EXPECT_EQ(s.xyz_last, real_table_length(12, 4, room) - 3 * 12 + 1);
    }
    Tables tb(2, 1);
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        // Two restraints are allocated, so column 3 is the first one outside. The accesses below
        // likewise go just past a bound, and the ten-element arrays are too short for these
        // tables.
        EXPECT_THROW(tb.t.rst_kind(1, 3), kestro::Fatal_exit);
        EXPECT_THROW(tb.t.grp_ranges(1, 2), kestro::Fatal_exit);
        EXPECT_THROW(tb.t.wt_vals(3, 1), kestro::Fatal_exit);
        EXPECT_THROW(tb.t.tav[0].pair(1), kestro::Fatal_exit); // no room for averaging
        std::vector<double> small(10);
        std::vector<std::int32_t> ints(10);
        EXPECT_THROW(table_views(small, ints, tb.c), kestro::Fatal_exit);
    }
    // The stops above share one captured text, so this shows that at least one of them printed the
    // message.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ASSERTion"), std::string::npos);
}

} // namespace
