// The moves of one MD step: leap-frog on a harmonic oscillator against its exact discrete
// recursion, the velocity limit's edge cases, the NMR scaling variables in every sum and update,
// the kinetic measures and the energy record, and the centre-of-mass removal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/md/md_steps.h"
#include "lib/tests/thread_counts.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"

namespace {

bool les_build() {
    return kestro_build_is_les() != 0;
}

namespace ms = kestro::md_steps;
using kestro::testing::Unit_capture;

// natom atoms and nscale NMR variables with their own storage.
struct System {
    std::vector<double> x, v, vprev, f, mass, winv;
    // a refers to the vectors' storage: the tests fill s.v and read results back from it after a
    // move on s.a. The vectors must therefore keep their buffers after construction. Assigning the
    // same length or moving the whole System does that, while a copied System would still point at
    // the original.
    ms::Md_arrays a;
    System(int natom, int nscale, double scalm = 2.0) {
        // The NMR variables sit behind the atoms in x, v, vprev and f, from index 3 * natom on.
        // mass and winv hold atoms only; the variables share the single mass scalm.
        const std::size_t n = 3 * natom + nscale;
        x.assign(n, 0.0);
        v.assign(n, 0.0);
        vprev.assign(n, 0.0);
        f.assign(n, 0.0);
        mass.resize(natom);
        winv.resize(natom);
        for (int i = 0; i < natom; ++i) {
            mass[i] = 1.0 + i;
            winv[i] = 1.0 / mass[i];
        }
        a = {x, v, vprev, f, mass, winv, natom, nscale, scalm, {}};
    }
};

TEST(MdSteps, LeapFrogFollowsTheDiscreteRecursionOfAnOscillator) {
    // x'' = -w^2 x by leap-frog: x(n+1) - 2 x(n) + x(n-1) = -(w dt)^2 x(n) exactly.
    System s(1, 0);
    const double k = 3.0, dt = 0.1;
    s.x = {1.0, 0.5, -0.25};
    s.v = {0.0, 0.2, 0.1};
    std::vector<std::vector<double>> path{s.x};
    for (int n = 0; n < 50; ++n) {
        // The force has to be refilled on every pass, because the drift leaves the old positions
        // in f.
        for (int c = 0; c < 3; ++c)
            s.f[c] = -k * s.x[c];
        // Moves v once from time 0 back to -dt/2; each kick then carries it over a full dt, from n
        // - 1/2 to n + 1/2.
        if (n == 0)
            ms::startup_velocities(s.a, 0.5 * dt, 0.0);
        ms::leapfrog_kick(s.a, dt);
        ms::leapfrog_drift(s.a, dt);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(s.f[c], path.back()[c]) << "old positions kept in f";
        path.push_back(s.x);
    }
    // Each check needs both neighbours, so the ends are left out. x(n+1) - x(n) is dt v(n+1/2),
    // and the difference of two such moves is dt^2 times the acceleration, -k x(n) for mass 1.
    for (std::size_t n = 1; n + 1 < path.size(); ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(path[n + 1][c] - 2 * path[n][c] + path[n - 1][c], -k * dt * dt * path[n][c],
                        1e-12);
}

TEST(MdSteps, StartUpHalfStepBackAndItsKineticEnergy) {
    System s(2, 1, 4.0);
    s.v = {1, 2, 3, -1, 0, 2, 0.5};
    s.f = {2, 0, -2, 4, 4, 4, 8};
    // The energy returned belongs to the velocities before the half step: 0.5 * (14 + 10 + 1) =
    // 12.5. The half step takes off 0.1 f / m, so the second atom, of mass 2, goes from -1 to -1 -
    // 0.1 * 4 / 2 = -1.2.
    const double ke = ms::startup_velocities(s.a, 0.1, 0.0);
    EXPECT_DOUBLE_EQ(ke, 0.5 * (1 * 14 + 2 * 5 + 4.0 * 0.25));
    const std::vector<double> want = {0.8, 2, 3.2, -1.2, -0.2, 1.8, 0.5 - 0.1 * 8 / 4.0};
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_DOUBLE_EQ(s.v[k], want[k]) << k;
    EXPECT_DOUBLE_EQ(ms::store_half_step(s.a),
                     0.5 * (0.64 + 4 + 10.24 + 2 * (1.44 + 0.04 + 3.24) + 4.0 * 0.09));
    EXPECT_EQ(s.vprev, s.v);
}

// A component is cut to the limit with its sign kept, and the line reports the size before the
// cut, 3.5 and not 2. A component equal to the limit passes without a line, and a limit of 1e-7
// already counts as none.
TEST(MdSteps, VelocityLimitEdges) {
    struct Case {
        const char* name;
        double vlimit, v0;
        double after;
        bool message;
    } cases[] = {
        {"exactly at the limit", 2.0, -2.0, -2.0, false},
        {"above the limit", 2.0, -3.5, -2.0, true},
        {"below the limit", 2.0, 1.5, 1.5, false},
        {"limit off at 1e-7", 1e-7, 5.0, 5.0, false},
        {"limit off at 0", 0.0, 5.0, 5.0, false},
    };
    for (const Case& c : cases) {
        System s(1, 1);
        s.v = {c.v0, 0.0, 0.0, 1.0};
        s.f[3] = 4.0;
        Unit_capture log(6);
        ms::limit_velocities(s.a, c.vlimit, 0.5, 17, true);
        EXPECT_EQ(s.v[0], c.after) << c.name;
        // limit_velocities also kicks the NMR variable, even with the limit off: 1 + 0.5 * 4 / 2 =
        // 2. A caller that drops this call because there is no limit drops that kick too.
        EXPECT_DOUBLE_EQ(s.v[3], 1.0 + 0.5 * 4.0 / 2.0) << c.name << ": the NMR kick";
        EXPECT_EQ(log.text() == "vlimit exceeded for step     17; vmax =     3.5000\n", c.message)
            << c.name << ": " << log.text();
        if (!c.message)
            EXPECT_EQ(log.text(), "") << c.name;
    }
    // A speed too wide for the line's field is written in full.
    System s(1, 1);
    s.v = {-1.2345678e7, 0.0, 0.0, 1.0};
    Unit_capture log(6);
    ms::limit_velocities(s.a, 20.0, 0.5, 1, true);
    EXPECT_EQ(log.text(), "vlimit exceeded for step      1; vmax =  1.235E+07\n");
}

TEST(MdSteps, ScalingVariablesDriftAndJoinTheKineticSums) {
    System s(1, 2, 3.0);
    s.x = {0, 0, 0, 1, 2};
    s.v = {1, 0, 0, 0.5, -1};
    s.vprev = {0.5, 0, 0, 0.25, -0.5};
    ms::leapfrog_drift(s.a, 0.2);
    EXPECT_DOUBLE_EQ(s.x[3], 1.1);
    EXPECT_DOUBLE_EQ(s.x[4], 1.8);
    EXPECT_EQ(s.f[4], 2.0);
    // ke_step uses the mean of the old and new half-step velocities, ke_cross their product and
    // ke_half_new the new ones alone. Here they come to 1.336, 1.1875 and 2.375.
    const ms::Kinetic k = ms::kinetic_measures(s.a, 0.0, 0.1, false);
    // Atom of mass 1: (1 + 0.5)^2 / 4, 1 * 0.5, 1; variables of mass 3 likewise.
    EXPECT_DOUBLE_EQ(k.ke_step, 0.5 * (2.25 / 4 + 3.0 * (0.5625 + 2.25) / 4));
    EXPECT_DOUBLE_EQ(k.ke_cross, 0.5 * (0.5 + 3.0 * (0.125 + 0.5)));
    EXPECT_DOUBLE_EQ(k.ke_half_new, 0.5 * (1 + 3.0 * (0.25 + 1)));
}

TEST(MdSteps, LangevinMeasuresAndTheEnergyRecord) {
    System s(1, 0);
    s.v = {2, 0, 0};
    s.vprev = {1, 0, 0};
    // Friction enters as 1 + 0.5 * 0.1 = 1.05, giving 1.18125, and the other two sums stay 0. With
    // the last argument true, ke_step is 4/3 of the energy of v alone and uses neither the
    // friction nor vprev.
    const ms::Kinetic k = ms::kinetic_measures(s.a, 0.5, 0.1, false);
    EXPECT_DOUBLE_EQ(k.ke_step, 0.5 * 0.25 * 1.05 * 9.0);
    EXPECT_EQ(k.ke_cross, 0.0);
    EXPECT_EQ(k.ke_half_new, 0.0);
    EXPECT_DOUBLE_EQ(ms::kinetic_measures(s.a, 0.5, 0.1, true).ke_step, 0.5 * 4.0 / 3.0 * 4.0);

    kestro::state::State_rec e;
    e.pot.tot = -10.0;
    double previous = 0;
    // head[0] is the total and head[1] the kinetic energy; in the standard build head[3] is the
    // cross term plus the potential. previous receives the total for the next call.
    ms::step_record(e, k, false, previous);
    // The LES build keeps the LES region's kinetic energy there (none here).
    EXPECT_EQ(e.head[3], les_build() ? 0.0 : -10.0) << "no cross term with friction";
    EXPECT_EQ(e.head[1], k.ke_step);
    EXPECT_EQ(e.head[2], k.ke_step);
    EXPECT_EQ(e.head[0], k.ke_step - 10.0);
    EXPECT_EQ(previous, e.head[0]);
    e.pot.tot = -12.0;
    // With true, the total is taken over from previous, -8.81875, and the kinetic energy follows
    // as -8.81875 + 12 = 3.18125.
    ms::step_record(e, k, true, previous);
    EXPECT_DOUBLE_EQ(e.head[1], k.ke_step + 2.0) << "previous total less the potential";
    EXPECT_DOUBLE_EQ(e.head[0], k.ke_step - 10.0) << "the total of the step before";
}

// A split bath: every sum takes the atoms of its region, the NMR variables the first region's;
// the two regions together give the one-region sums. The LES build's record holds the regions in
// slots 2 and 3 and their sum in slot 1.
TEST(MdSteps, RegionsOfASplitBathSumApart) {
    // Both systems get the same numbers and differ only in the region marks, so a difference in
    // the sums comes from the split.
    System one(4, 1), two(4, 1);
    const std::vector<std::uint8_t> les{0, 1, 1, 0};
    two.a.les = les;
    for (System* s : {&one, &two}) {
        for (std::size_t k = 0; k < s->v.size(); ++k) {
            s->v[k] = 0.1 * k - 0.3;
            s->vprev[k] = 0.05 * k;
            s->f[k] = 1.0 - 0.2 * k;
        }
    }
    // Atoms 2 and 3 (masses 2 and 3) by hand.
    double step_les = 0, half_les = 0;
    for (int i = 1; i <= 2; ++i)
        for (int c = 0; c < 3; ++c) {
            const double v = two.v[3 * i + c], vp = two.vprev[3 * i + c];
            step_les += 0.25 * (1.0 + i) * (v + vp) * (v + vp);
            half_les += (1.0 + i) * v * v;
        }
    const ms::Kinetic k1 = ms::kinetic_measures(one.a, 0.0, 0.1, false);
    const ms::Kinetic k2 = ms::kinetic_measures(two.a, 0.0, 0.1, false);
    EXPECT_DOUBLE_EQ(k2.ke_step_les, 0.5 * step_les);
    EXPECT_DOUBLE_EQ(k2.ke_half_new_les, 0.5 * half_les);
    EXPECT_DOUBLE_EQ(k2.ke_step + k2.ke_step_les, k1.ke_step);
    EXPECT_DOUBLE_EQ(k2.ke_half_new + k2.ke_half_new_les, k1.ke_half_new);
    EXPECT_EQ(k1.ke_step_les, 0.0);
    const ms::Kinetic f1 = ms::kinetic_measures(one.a, 0.5, 0.1, false);
    const ms::Kinetic f2 = ms::kinetic_measures(two.a, 0.5, 0.1, false);
    EXPECT_DOUBLE_EQ(f2.ke_step + f2.ke_step_les, f1.ke_step);
    EXPECT_DOUBLE_EQ(f2.ke_step_les, 0.5 * 1.05 * step_les);

    kestro::state::State_rec e;
    e.pot.tot = -10.0;
    double previous = 0;
    ms::step_record(e, k2, false, previous);
    if (les_build()) {
        EXPECT_EQ(e.head[3], k2.ke_step_les);
        EXPECT_EQ(e.head[2], k2.ke_step);
        EXPECT_EQ(e.head[1], k2.ke_step + k2.ke_step_les);
        EXPECT_EQ(e.head[0], e.head[1] - 10.0);
    }

    // Starting at -1 shows that a call without a split writes 0 instead of leaving the value.
    // store_half_step has to come first: it leaves v alone, while startup_velocities sums and then
    // changes v, so both can be held against half_les.
    double les1 = -1, les2 = -1;
    const double h1 = ms::store_half_step(one.a, &les1), h2 = ms::store_half_step(two.a, &les2);
    EXPECT_EQ(les1, 0.0);
    EXPECT_DOUBLE_EQ(h2 + les2, h1);
    EXPECT_DOUBLE_EQ(les2, 0.5 * half_les);
    const double s1 = ms::startup_velocities(one.a, 0.05, 0.0, &les1);
    const double s2 = ms::startup_velocities(two.a, 0.05, 0.0, &les2);
    EXPECT_DOUBLE_EQ(s2 + les2, s1);
    EXPECT_DOUBLE_EQ(les2, 0.5 * half_les);
    // The split decides which sum an atom enters, not how it moves.
    EXPECT_EQ(two.v, one.v);
}

TEST(MdSteps, CentreOfMassVelocityIsRemovedAndReported) {
    System s(2, 0);
    s.v = {1, 0, 0, 1, 3, 0}; // masses 1 and 2: p = (3, 6, 0), M = 3
    Unit_capture log(6);
    // The two numbers are 1 / M and the factor from energy to temperature. The velocity taken off
    // is p / M = (1, 2, 0), which leaves (0, -2, 0) and (0, 1, 0), with a y momentum of 1 * -2 + 2
    // * 1 = 0.
    ms::remove_com_velocity(s.a, 1.0 / 3.0, 10.0, true);
    double p[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            p[c] += s.mass[i] * s.v[3 * i + c];
    for (double pc : p)
        EXPECT_NEAR(pc, 0.0, 1e-14);
    // |vcm| = sqrt(5), temperature 0.5 * 3 * 5 * 10.
    EXPECT_EQ(log.text(), "check COM velocity, temp:        2.236068    75.00(Removed)\n");
}

TEST(MdSteps, KineticEnergyToTemperature) {
    // ke_to_temp gives the factor 1 / (half_kb * n) for n degrees of freedom, not a temperature.
    // For next to none, 0 and 0.09 here, it gives a fixed 1e6, where the reciprocal of 0 would be
    // infinite.
    EXPECT_EQ(ms::ke_to_temp(0.0), 1.0e6);
    EXPECT_EQ(ms::ke_to_temp(0.09), 1.0e6);
    EXPECT_DOUBLE_EQ(ms::ke_to_temp(60.0) * ms::half_kb * 60.0 * 300.0, 300.0);
}

TEST(MdSteps, ConstraintVelocityCorrections) {
    System s(1, 0);
    s.x = {1.0, 2.0, 3.0};
    s.f = {0.5, 2.0, 2.0};
    // f holds the positions before the move, so v = (x - f) / 0.5; the last component is (3 - 2) /
    // 0.5 = 2.
    ms::constraint_velocities(s.a, 0.5);
    EXPECT_EQ(s.v, (std::vector<double>{1.0, 0.0, 2.0}));
    const std::vector<double> before = {1.0, 1.0, 3.5};
    // Adds to v instead of replacing it: (x - before) / 0.5 = (0, 2, -1) on top of (1, 0, 2).
    ms::constraint_velocities_middle(s.a, before, 0.5);
    EXPECT_EQ(s.v, (std::vector<double>{1.0, 2.0, 1.0}));
    s.v = {1, 1, 1};
    // The first half stores the starting positions in f and the second leaves them there, so f
    // still holds the start of the whole drift.
    ms::half_drift_first(s.a, 0.25);
    ms::half_drift_second(s.a, 0.25);
    EXPECT_EQ(s.f, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(s.x, (std::vector<double>{1.5, 2.5, 3.5}));
}

} // namespace

namespace {

// A system large enough for the step's loops to run on threads, with a split bath and velocities
// over the limit.
System threaded_system(const std::vector<std::uint8_t>& les) {
    // The values depend on the index alone, so each call starts from the same state and runs can
    // be compared.
    System s(20000, 2);
    for (std::size_t k = 0; k < s.v.size(); ++k) {
        s.x[k] = std::sin(0.37 * k);
        s.v[k] = 3.0 * std::cos(1.3 * k);
        s.vprev[k] = std::sin(0.71 * k);
        s.f[k] = std::cos(0.11 * k) - 0.5;
    }
    s.a.les = les;
    return s;
}

struct Step_result {
    std::vector<double> x, v, f, vprev;
    ms::Kinetic kin;
    double vmax;
};

// The order matters: the measures need the velocities of the step before in vprev, so copying v
// over it comes last. Copied earlier, the mean of the two would be v itself. The thread count is
// global and goes back to 1 for whatever runs next.
Step_result one_step(const std::vector<std::uint8_t>& les, int threads) {
    kestro::threads::set_count(threads);
    System s = threaded_system(les);
    ms::leapfrog_kick(s.a, 0.05);
    const double vmax = ms::limit_velocities(s.a, 2.5, 0.05, 1, false);
    ms::leapfrog_drift(s.a, 0.05);
    const ms::Kinetic kin = ms::kinetic_measures(s.a, 0.0, 0.025, false);
    ms::copy_on_threads(s.a.v, s.a.vprev);
    kestro::threads::set_count(1);
    return {s.x, s.v, s.f, s.vprev, kin, vmax};
}

} // namespace

TEST(MdSteps, StepOnThreadsIsTheOneThreadStep) {
    std::vector<std::uint8_t> les(20000, 0);
    for (std::size_t i = 0; i < les.size(); i += 3)
        les[i] = 1;
    for (const auto& [name, regions] :
         {std::pair{"one region", std::vector<std::uint8_t>{}}, std::pair{"split bath", les}}) {
        const Step_result ref = one_step(regions, 1);
        for (const int n : kestro::testing::thread_counts({2, 3, 8})) {
            const Step_result r = one_step(regions, n);
            // Moves are element by element: the same bits; sums to rounding, and bit for bit
            // again with the same count.
            EXPECT_EQ(r.x, ref.x) << name << ", " << n << " threads";
            EXPECT_EQ(r.v, ref.v) << name << ", " << n << " threads";
            EXPECT_EQ(r.f, ref.f) << name << ", " << n << " threads";
            EXPECT_EQ(r.vprev, r.v) << name << ", " << n << " threads";
            EXPECT_EQ(r.vmax, ref.vmax) << name << ", " << n << " threads";
            // Threads add the atoms in other groups, so the sums shift in their last digits. The
            // bound is scaled by ke_half_new for all five, because the LES sums are 0 without a
            // split and could not scale their own.
            const double tol = 1e-12 * ref.kin.ke_half_new;
            EXPECT_NEAR(r.kin.ke_step, ref.kin.ke_step, tol) << name << ", " << n;
            EXPECT_NEAR(r.kin.ke_half_new, ref.kin.ke_half_new, tol) << name << ", " << n;
            EXPECT_NEAR(r.kin.ke_cross, ref.kin.ke_cross, tol) << name << ", " << n;
            EXPECT_NEAR(r.kin.ke_step_les, ref.kin.ke_step_les, tol) << name << ", " << n;
            EXPECT_NEAR(r.kin.ke_half_new_les, ref.kin.ke_half_new_les, tol) << name << ", " << n;
            const Step_result again = one_step(regions, n);
            EXPECT_EQ(again.kin.ke_step, r.kin.ke_step) << name << ", " << n;
            EXPECT_EQ(again.kin.ke_cross, r.kin.ke_cross) << name << ", " << n;
        }
        // Shows that the limiter had something to cut, so the comparison covers that branch.
        EXPECT_GT(ref.vmax, 2.5) << name;
    }
}

namespace {

// leapfrog_kick_limit_drift replaces the first three calls of one_step. kinetic_measures_storing
// sums with the old vprev and then stores v there, which replaces the last two; it takes no
// friction, so it matches measures made with friction 0.
Step_result one_pass_step(const std::vector<std::uint8_t>& les, int threads) {
    kestro::threads::set_count(threads);
    System s = threaded_system(les);
    const double vmax = ms::leapfrog_kick_limit_drift(s.a, 0.05, 2.5, 1, false);
    const ms::Kinetic kin = ms::kinetic_measures_storing(s.a);
    kestro::threads::set_count(1);
    return {s.x, s.v, s.f, s.vprev, kin, vmax};
}

} // namespace

TEST(MdSteps, OnePassStepIsTheStepOfSeparatePasses) {
    // The plain step's fused passes (kick, limit and drift; measures and the stored velocities)
    // against the separate ones, at every count: the same bits, the scaling variables too.
    std::vector<std::uint8_t> les(20000, 0);
    for (std::size_t i = 0; i < les.size(); i += 4)
        les[i] = 1;
    for (const auto& [name, regions] :
         {std::pair{"one region", std::vector<std::uint8_t>{}}, std::pair{"split bath", les}}) {
        for (const int n : kestro::testing::thread_counts({1, 2, 3, 8})) {
            // The reference runs with the same count n, because the sums may round differently
            // between counts and are compared here bit for bit.
            const Step_result ref = one_step(regions, n);
            const Step_result r = one_pass_step(regions, n);
            EXPECT_EQ(r.x, ref.x) << name << ", " << n << " threads";
            EXPECT_EQ(r.v, ref.v) << name << ", " << n << " threads";
            EXPECT_EQ(r.f, ref.f) << name << ", " << n << " threads";
            EXPECT_EQ(r.vprev, ref.vprev) << name << ", " << n << " threads";
            EXPECT_EQ(r.vmax, ref.vmax) << name << ", " << n << " threads";
            EXPECT_EQ(r.kin.ke_step, ref.kin.ke_step) << name << ", " << n;
            EXPECT_EQ(r.kin.ke_half_new, ref.kin.ke_half_new) << name << ", " << n;
            EXPECT_EQ(r.kin.ke_cross, ref.kin.ke_cross) << name << ", " << n;
            EXPECT_EQ(r.kin.ke_step_les, ref.kin.ke_step_les) << name << ", " << n;
            EXPECT_EQ(r.kin.ke_half_new_les, ref.kin.ke_half_new_les) << name << ", " << n;
            EXPECT_GT(r.vmax, 2.5) << name;
        }
    }
}
