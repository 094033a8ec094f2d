// A step whose energy, a term of it, a force or a position is not finite ends dynamics and
// minimisation on every road (PME with rigid waters, Born, vacuum) with status 1, naming the
// step, the quantity and the first atom; the restart on disk stays the last one of a good step.
// The force routine is replaced by one that spoils a single evaluation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/input/tests/crd_files.h"
#include "kestro/md/force.h"
#include "kestro/md/step_guard.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

int calls = 0;
int spoiled_call = 0;
std::function<void(state::State_rec&, double* x, double* f)> spoil;

void spoiling_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                    double* f, state::State_rec& ener, double* vir, const double* screen,
                    const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                    std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    if (++calls == spoiled_call)
        spoil(ener, x, f);
}

class StepGuard : public Engine_runs {
protected:
    void SetUp() override { force_routine = &spoiling_force; }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    void before_run() override { calls = 0; }
};

const std::string gb = "ntb=0, cut=999.0, igb=5, tempi=300.0, ig=71277, ";
const std::string vacuum = "ntb=0, cut=999.0, igb=6, tempi=300.0, ig=71277, ";
const std::string pme = "ntb=1, cut=8.0, ntc=2, ntf=2, tempi=300.0, ig=71277, ";

TEST_F(StepGuard, ANonFiniteStepEndsTheRunNamingStepQuantityAndAtom) {
    struct Case {
        const char* name;
        std::string system, options;
        int call; // the evaluation spoiled: the start-up one is 1, step k's is k + 1
        std::function<void(state::State_rec&, double*, double*)> spoil;
        std::string message;
    };
    const std::string md = "imin=0, nstlim=6, dt=0.001, ntpr=1, ntwr=2, ntxo=1, ";
    const std::vector<Case> cases = {
        {"PME, a NaN term", "ala2_water", pme + md, 4,
         [](state::State_rec& e, double*, double*) { e.pot.vdw = e.pot.tot = nan; },
         " Error: step 3 of the dynamics: the energy term VDWAALS is nan; every force is finite"},
        {"Born, a NaN force", "ala2_gas", gb + md, 4,
         [](state::State_rec&, double*, double* f) { f[3 * 4 + 2] = nan; },
         " Error: step 3 of the dynamics: the force on atom 5 ("},
        {"Born, an infinite term and force", "ala2_gas", gb + md, 4,
         [](state::State_rec& e, double*, double* f) {
             e.pot.gb = e.pot.tot = -inf;
             f[3 * 8] = f[3 * 9] = inf;
         },
         " Error: step 3 of the dynamics: the energy term EGB is -inf; the first non-finite force "
         "is on atom 9 (inf, "},
        {"vacuum, an infinite total", "ala2_gas", vacuum + md, 4,
         [](state::State_rec& e, double*, double*) { e.pot.tot = inf; },
         " Error: step 3 of the dynamics: the potential energy EPtot is inf; every force is "
         "finite"},
        {"vacuum, a NaN position", "ala2_gas", vacuum + md, 4,
         [](state::State_rec&, double* x, double*) { x[3 * 6 + 1] = nan; },
         " Error: step 3 of the dynamics: the position of atom 7 ("},
        {"vacuum, a NaN term outside the total", "ala2_gas", vacuum + md, 4,
         [](state::State_rec& e, double*, double*) { e.pot.dvdl = nan; },
         " Error: step 3 of the dynamics: the energy term DV/DL is nan; every force is finite"},
        {"the start-up evaluation", "ala2_gas", gb + md, 1,
         [](state::State_rec& e, double*, double*) { e.pot.elec = e.pot.tot = nan; },
         " Error: step 0 of the dynamics: the energy term EELEC is nan"},
        {"minimisation, a NaN term", "ala2_gas", gb + "imin=1, maxcyc=10, ntpr=1, ntwr=2", 3,
         [](state::State_rec& e, double*, double*) { e.pot.bond = e.pot.tot = nan; },
         " of the minimisation: the energy term BOND is nan"},
        {"PME minimisation, a NaN force", "ala2_water", pme + "imin=1, maxcyc=10, ntpr=1", 3,
         [](state::State_rec&, double*, double* f) { f[3 * 2000] = nan; },
         " of the minimisation: the force on atom 2001 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit("guard.rst", "the restart of an earlier run\n");
        spoiled_call = c.call;
        spoil = c.spoil;
        const Run r = run(c.system, c.options, "guard");
        EXPECT_EQ(r.status, 1) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        EXPECT_NE(r.log.find(c.message), std::string::npos)
            << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        EXPECT_EQ(r.log.find("A V E R A G E S"), std::string::npos);
        // Dynamics: the restart of step 2 is the last, whole and finite.
        const std::string restart = slurp("guard.rst");
        if (c.options.find("imin=0") != std::string::npos && c.call > 3) {
            const std::vector<std::string> lines = lines_of(restart);
            ASSERT_GT(lines.size(), 2u);
            EXPECT_NE(lines[1].find("0.2000000E-02"), std::string::npos) << lines[1];
            EXPECT_EQ(restart.find("NaN"), std::string::npos);
            EXPECT_EQ(restart.find("Infinity"), std::string::npos);
            EXPECT_EQ(restart_file_coordinates("guard.rst").size(),
                      restart_coordinates(c.system).size());
        } else if (c.call == 1) {
            EXPECT_EQ(restart, "the restart of an earlier run\n");
        }
    }
}

// A step whose values are finite but whose atoms have flown off (beyond the coordinate limit of
// the readers, faster than light, or far hotter than any option asked) ends the run the same way.
TEST_F(StepGuard, ARunThatBlewUpEndsNamingStepAndAtom) {
    struct Case {
        const char* name;
        std::string system, options;
        std::function<void(state::State_rec&, double*, double*)> spoil;
        std::string message;
    };
    // No velocity limit: a limit would cut the speeds back before they are checked.
    const std::string md = "imin=0, nstlim=6, dt=0.001, ntpr=1, ntwr=2, ntxo=1, vlimit=0, ";
    const std::vector<Case> cases = {
        {"Born, an atom beyond 1e8 A", "ala2_gas", gb + md,
         [](state::State_rec&, double* x, double*) { x[3 * 6 + 1] = -3.0e8; },
         " Error: step 3 of the dynamics: the position of atom 7 ("},
        {"PME, a force that drives an atom faster than light", "ala2_water", pme + md,
         [](state::State_rec&, double*, double* f) { f[3 * 4] = 1.0e12; },
         " Error: step 3 of the dynamics: the velocity of atom 5 ("},
        {"vacuum, a force that heats the system to 1e7 K", "ala2_gas", vacuum + md,
         [](state::State_rec&, double*, double* f) { f[3 * 1 + 2] = 1.0e5; },
         " Error: step 3 of the dynamics: the temperature "},
        {"Born, a bond stretched to 1e9 kcal/mol", "ala2_gas", gb + md,
         [](state::State_rec& e, double*, double*) { e.pot.bond = e.pot.tot = 1.0e9; },
         " Error: step 3 of the dynamics: the total energy Etot = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit("guard.rst", "the restart of an earlier run\n");
        spoiled_call = 4;
        spoil = c.spoil;
        const Run r = run(c.system, c.options, "guard");
        const std::string tail = r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        EXPECT_EQ(r.status, 1) << tail;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << tail;
        EXPECT_NE(r.log.find("the run has blown up"), std::string::npos) << tail;
        EXPECT_EQ(r.log.find("A V E R A G E S"), std::string::npos);
        // The restart on disk is that of step 2.
        const std::vector<std::string> lines = lines_of(slurp("guard.rst"));
        ASSERT_GT(lines.size(), 2u);
        EXPECT_NE(lines[1].find("0.2000000E-02"), std::string::npos) << lines[1];
    }
}

// A run whose last report is its start (an energy evaluation, nstlim = 0), a minimisation's last
// cycle or a dynamics run's last step ends with status 1 when the energy or a term of it is
// beyond the blown-up limit, naming the term (EPtot only when no term is beyond it); an energy
// evaluation writes its report first. A minimisation may still start from a clash.
TEST_F(StepGuard, ALastReportBeyondTheLimitsEndsTheRun) {
    // The last water `dx` A along x from the one before it.
    const auto clash = [](const std::string& file, double dx) {
        std::vector<double> x = restart_coordinates("ala2_water");
        const std::size_t n = x.size();
        for (std::size_t k = n - 18; k < n - 9; ++k)
            x[k + 9] = x[k] + (k % 3 == 0 ? dx : 0.0);
        const std::array<double, 6> box = restart_box("ala2_water");
        spit(file, "ala2_water with two waters close\n" +
                       count_line(static_cast<int>(n / 3), 6, 0.0) + crd_lines(x) +
                       crd_lines({box.begin(), box.end()}));
        return file;
    };
    clash("clash.crd", 1e-3);
    struct Case {
        const char* name;
        std::string system, options, coords;
        int call; // the evaluation spoiled, 0 for none
        std::function<void(state::State_rec&, double*, double*)> spoil;
        std::string message;
    };
    const std::string evaluation = "imin=0, nstlim=0, ntpr=1, ";
    const std::string water_min = "ntb=1, cut=8.0, imin=1, maxcyc=3, ncyc=1, ntpr=1, ";
    const std::vector<Case> cases = {
        {"energy evaluation of two waters 0.001 A apart", "ala2_water", pme + evaluation,
         "clash.crd", 0, nullptr,
         " Error: step 0 of the energy evaluation: the energy term VDWAALS = "},
        {"energy evaluation, a bond of 1e9", "ala2_gas", gb + evaluation, "", 1,
         [](state::State_rec& e, double*, double*) { e.pot.bond = e.pot.tot = 1.0e9; },
         " Error: step 0 of the energy evaluation: the energy term BOND = 1000000000 "
         "kcal/mol is beyond 100000000 kcal/mol"},
        {"energy evaluation, two terms of 1e12 that cancel", "ala2_gas", gb + evaluation, "", 1,
         [](state::State_rec& e, double*, double*) {
             e.pot.bond = 1.0e12;
             e.pot.elec -= 1.0e12;
         },
         " Error: step 0 of the energy evaluation: the energy term BOND = 1e+12 kcal/mol is "
         "beyond"},
        {"dynamics whose last step has two terms of 1e12 that cancel", "ala2_gas",
         gb + "imin=0, nstlim=3, dt=0.001, ntpr=1, ", "", 4,
         [](state::State_rec& e, double*, double*) {
             e.pot.vdw = 1.0e12;
             e.pot.elec -= 1.0e12;
         },
         " Error: step 3 of the dynamics: the energy term VDWAALS = 1e+12 kcal/mol is beyond"},
        {"minimisation of two waters 0.001 A apart", "ala2_water", water_min, "clash.crd", 0,
         nullptr, " Error: step 3 of the minimisation: the energy term VDWAALS = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spoiled_call = c.call;
        spoil = c.spoil;
        const Run r = run(c.system, c.options, "guard", c.coords);
        const std::string tail = r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        EXPECT_EQ(r.status, 1) << tail;
        const std::size_t stop = r.log.find(c.message);
        EXPECT_NE(stop, std::string::npos) << tail;
        // An energy evaluation reports its energies, then judges them.
        if (c.options.find("nstlim=0") != std::string::npos) {
            const std::size_t report = r.log.find(" NSTEP =        0");
            EXPECT_LT(report, stop) << tail;
            EXPECT_NE(r.log.find("VDWAALS", report), std::string::npos) << tail;
        }
    }
    // Two waters 0.6 A apart start at 2.7e8 kcal/mol, and 40 cycles take them apart.
    spoiled_call = 0;
    const Run r =
        run("ala2_water", water_min + "maxcyc=40, ncyc=10", "guard", clash("near.crd", 0.6));
    EXPECT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    EXPECT_NE(r.log.find("2.6732E+08"), std::string::npos);
}

// One atom coasting in a box has no free degree of freedom once the centre of mass is fixed: its
// reported temperature is the stand-in factor times its kinetic energy, no temperature, and the
// blown-up stop leaves the run alone.
TEST_F(StepGuard, OneAtomCoastingInABoxRunsToTheEnd) {
    spoiled_call = 0;
    const Run r = run("argon/argon1",
                      "imin=0, nstlim=10, ntpr=1, cut=8.0, ntb=1, tempi=1000.0, ig=5, dt=0.002");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    EXPECT_NE(r.log.find("TOTAL # of degrees of freedom (RNDF) =       0."), std::string::npos);
    const std::vector<double> t = values_after(r.log, "TEMP(K) =");
    ASSERT_GE(t.size(), 11u);
    EXPECT_GT(t[10], 1.0e5);
}

// A term of 1e300 in one step is finite, but its square is not: the fluctuations over the run
// would print inf or NaN. The run ends with status 1 naming the term instead, in the running
// averages (ntave) and in the final ones. (A total energy that large stops the step itself.)
TEST_F(StepGuard, AnAverageThatIsNotFiniteEndsTheRunNamingTheTerm) {
    const std::string md = "imin=0, nstlim=6, dt=0.001, ntpr=1, ntxo=1, ";
    const struct {
        const char* name;
        std::string options, message;
    } cases[] = {
        {"final averages", vacuum + md, " Error: step 6 of the dynamics: the fluctuation of "},
        {"running averages", gb + md + "ntave=3",
         " Error: step 3 of the dynamics: the fluctuation of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spoiled_call = 3;
        spoil = [](state::State_rec& e, double*, double*) { e.pot.constraint = 1.0e300; };
        const Run r = run("ala2_gas", c.options, "guard");
        const std::string tail = r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        EXPECT_EQ(r.status, 1) << tail;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << tail;
        EXPECT_NE(r.log.find(" steps is nan (a step's value too large to sum)"), std::string::npos)
            << tail;
        EXPECT_EQ(r.log.find("A V E R A G E S"), std::string::npos) << tail;
    }
}

// The scans of a blown-up step: the first atom beyond the coordinate limit, the first faster
// than a speed (its three components together, not one by one).
TEST(StepGuardScan, TheFirstAtomBeyondTheLimitsOfASoundRun) {
    const double c = step_guard::light_speed_internal;
    struct Case {
        const char* name;
        std::vector<double> v;
        std::int64_t atom;
    };
    const std::vector<Case> positions = {
        {"none", {}, -1},
        {"at the limit", {1.0e8, -1.0e8, 0, 0, 0, -1.0e8}, -1},
        {"just beyond 1e8", {0, 0, 0, 0, -1.0000001e8, 0}, 1},
        {"NaN", {0, 0, 0, 0, 0, 0, nan, 0, 0}, 2},
        {"inf in the first atom", {-inf, 0, 0, 2.0e8, 0, 0}, 0},
    };
    for (const Case& k : positions)
        EXPECT_EQ(step_guard::first_atom_beyond_limit(k.v), k.atom) << k.name;
    const std::vector<Case> velocities = {
        {"none", {}, -1},
        {"at the speed of light", {0, c, 0, 0.6 * c, 0, 0.8 * c}, -1},
        {"each component below c, the speed above", {0, 0, 0, 0.6 * c, 0.6 * c, 0.6 * c}, 1},
        {"NaN", {0, 0, 0, 0, 0, 0, nan, 0, 0}, 2},
        {"2^31 A/ps in every component", std::vector<double>(6, 2147483648.0 / 20.455), 0},
    };
    for (const Case& k : velocities)
        EXPECT_EQ(step_guard::first_atom_faster_than(k.v, c), k.atom) << k.name;
    // The limit is the speed of light: 2.998e6 A/ps, in the engine's unit of 1/20.455 ps.
    EXPECT_NEAR(c * 20.455, 2.99792458e6, 1e-3);
}

// The scan that names the atom: the first component that is not finite, wherever it lies.
TEST(StepGuardScan, TheFirstAtomWithAComponentThatIsNotFinite) {
    struct Case {
        const char* name;
        std::vector<double> v;
        std::int64_t atom;
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const std::vector<Case> cases = {
        {"every value finite", {0, -0.0, tiny, big, -big, 1}, -1},
        {"none", {}, -1},
        {"NaN in the last atom's z", {0, 0, 0, 1, 1, nan}, 1},
        {"inf before a NaN", {0, inf, 0, nan, 0, 0}, 0},
        {"-inf in the third atom", {1, 2, 3, 4, 5, 6, 7, -inf, 9}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_guard::first_nonfinite_atom(c.v), c.atom) << c.name;
}

// A large array's scan is split over the threads: still the first atom, whichever thread's share
// holds it and however many later shares hold others.
TEST(StepGuardScan, TheFirstAtomOnThreads) {
    const std::size_t n = 3 * 30000;
    for (const int threads : kestro::testing::thread_counts({1, 2, 3, 8})) {
        kestro::threads::set_count(threads);
        std::vector<double> v(n, 0.5);
        EXPECT_EQ(step_guard::first_nonfinite_atom(v), -1) << threads << " threads";
        for (const std::size_t at : {n - 1, n / 2 + 1, std::size_t{4}}) {
            v[at] = at % 2 == 0 ? nan : -inf;
            EXPECT_EQ(step_guard::first_nonfinite_atom(v), static_cast<std::int64_t>(at / 3))
                << threads << " threads, entry " << at;
        }
    }
    kestro::threads::set_count(1);
}

} // namespace
