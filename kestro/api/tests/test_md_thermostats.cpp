// Dynamics at constant temperature through the engine program: the canonical mean and spread of
// the kinetic energy under every thermostat of the loop, the conserved energy of the chain
// thermostats, Langevin water, and the edge cases of reassignment, weak coupling, resampling
// and seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/build_info.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/md/md_steps.h"
#include "kestro/md/nose_hoover.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
namespace nh = nose_hoover_module;
using run_options::mdi;
using run_options::mdr;

constexpr double kb = 2.0 * md_steps::half_kb;

// The chain thermostat energy after every 100th step, seen at the next force call.
std::map<int, double> chain_energy;
void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    if (mdi.ntt == 4 && nstep % 100 == 0 && !nh::thermo.empty())
        chain_energy[nstep] = nh::thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
}

double rndf_of(const std::string& log) {
    const std::string label = "|  TOTAL # of degrees of freedom (RNDF) = ";
    const std::size_t at = log.find(label);
    return at == std::string::npos ? NAN : std::stod(log.substr(at + label.size(), 8));
}

class Thermostats : public Engine_runs {
protected:
    void SetUp() override {
        chain_energy.clear();
        force_routine = &recording_force;
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
};

const std::string gas = "igb=6, cut=999.0, ntb=0, imin=0, ";

struct Canonical_case {
    std::string name, options;
    bool check_spread;
};

class Canonical : public Thermostats, public ::testing::WithParamInterface<Canonical_case> {};

// ala2 in the gas phase, started at 100 K and held at 300 K: the mean temperature of 0.5 ns after
// 20 ps, the spread of the kinetic energy against the canonical (rndf/2) (kB T)^2, and for the
// chains the drift of the energy with the thermostat's share.
TEST_P(Canonical, HoldsTheTemperatureWithTheCanonicalSpread) {
    if (kestro_build_is_les() != 0)
        GTEST_SKIP() << "the long sampling runs on the standard build";
    const Canonical_case& c = GetParam();
    const int equilibration = 40000, steps = 1000000;
    const Run r = run("ala2_gas",
                      gas +
                          "ntc=1, dt=0.0005, tempi=100.0, temp0=300.0, ig=8123, ntwe=100, "
                          "ntpr=100, nstlim=" +
                          std::to_string(equilibration + steps) + ", " + c.options,
                      "canon");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    const double rndf = rndf_of(r.log);
    std::vector<double> ke, t, etot, times;
    for (const Eng& e : energy_file("canon.en"))
        if (e.nstep > equilibration) {
            ke.push_back(e.ekin);
            t.push_back(e.ekin / (md_steps::half_kb * rndf));
            etot.push_back(e.etot);
            times.push_back(e.t);
        }
    ASSERT_EQ(ke.size(), static_cast<std::size_t>(steps / 100));
    if (md_scheme::ischeme > 0) {
        // The middle scheme's own measure: the kinetic energy of its half-step velocities.
        ke.clear();
        t.clear();
        std::istringstream in(slurp("eke.dat"));
        std::string line;
        while (std::getline(in, line)) {
            int step = 0;
            double k = 0, temp = 0;
            if (line.starts_with(" #") || line.starts_with("#") ||
                !(std::istringstream(line) >> step >> k >> temp) || step <= equilibration)
                continue;
            ke.push_back(k);
            t.push_back(temp);
        }
        ASSERT_EQ(ke.size(), static_cast<std::size_t>(steps / 100));
    }
    const double mean_t = mean_of(t);
    const double spread = std::pow(rms_about_mean(ke), 2);
    const double canonical = 0.5 * rndf * std::pow(kb * 300.0, 2);
    RecordProperty("mean_T", std::to_string(mean_t));
    RecordProperty("variance_ratio", std::to_string(spread / canonical));
    std::printf("%s: <T> = %.3f K, var(K)/canonical = %.4f\n", c.name.c_str(), mean_t,
                spread / canonical);
    EXPECT_NEAR(mean_t, 300.0, 3.0) << c.name;
    if (c.check_spread)
        EXPECT_NEAR(spread / canonical, 1.0, 0.1) << c.name;

    // The conserved energy of the chains: records of the energy file plus the thermostat energy,
    // or the lines of NHC.dat.
    if (mdi.ntt < 4 || mdi.ntt > 8)
        return;
    std::vector<double> x, y;
    if (mdi.ntt == 4) {
        for (const Eng& e : energy_file("canon.en"))
            if (e.nstep > equilibration && chain_energy.count(e.nstep)) {
                x.push_back(e.t);
                y.push_back(e.etot + chain_energy[e.nstep]);
            }
    } else {
        std::istringstream in(slurp("NHC.dat"));
        int step = 0;
        double e = 0;
        while (in >> step >> e)
            if (step > equilibration) {
                x.push_back(step * 0.0005);
                y.push_back(e);
            }
    }
    ASSERT_GT(x.size(), 9000u);
    // The chain integrators are time-reversible but not symplectic: on this chaotic molecule
    // their conserved energy does a random walk whose step is second order in dt, so the slope
    // over 0.5 ns changes sign with the seed (ntt 4: -1.22, +0.68, -0.03, +0.35 kcal/mol/ns for
    // ig 8123, 11, 12, 13) and its size falls about four times when dt halves; the spring-row
    // test of the chain kernels shows the same wander, below that of the textbook symmetric chain
    // step. It stays far above the constant-energy runs' 0.002 kT per ns per degree of freedom.
    // The bound is 0.05 kT per ns per degree of freedom, two orders below the drift of a
    // first-order chain step.
    const double bound = 0.05 * kb * 300.0 * rndf;
    const double drift = slope(x, y) * 1000.0;
    RecordProperty("drift_kcal_per_mol_ns", std::to_string(drift));
    std::printf("%s: conserved-energy drift %.5f kcal/mol/ns (bound %.4f), rms %.4f\n",
                c.name.c_str(), drift, bound, rms_about_mean(y));
    EXPECT_LT(std::abs(drift), bound) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ala2Gas, Canonical,
    ::testing::Values(
        Canonical_case{"Andersen", "ntt=2, vrand=1000, nscm=0", true},
        Canonical_case{"Langevin", "ntt=3, gamma_ln=5.0", true},
        Canonical_case{"Chains", "ntt=4, nchain=3, gamma_ln=5.0", true},
        Canonical_case{"LangevinChains", "ntt=5, nchain=3, gamma_ln=5.0", true},
        Canonical_case{"AdaptiveLangevinChains", "ntt=6, nchain=3, gamma_ln=5.0", true},
        Canonical_case{"AdaptiveChains", "ntt=7, nchain=3, gamma_ln=5.0", true},
        Canonical_case{"AdaptiveLangevinChainsB", "ntt=8, nchain=3, gamma_ln=5.0", true},
        Canonical_case{"Resampling", "ntt=11, tautp=0.1, nscm=1000", true},
        Canonical_case{"MiddleLangevin", "ischeme=1, ithermostat=1, therm_par=5.0", true},
        Canonical_case{"MiddleReassignment", "ischeme=1, ithermostat=2, therm_par=5.0", true},
        Canonical_case{"WeakCoupling", "ntt=1, tautp=0.1, nscm=1000", false}),
    [](const ::testing::TestParamInfo<Canonical_case>& info) { return info.param.name; });

std::vector<double> positions() {
    return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
}

const std::string short_gas = gas + "ntc=1, dt=0.0005, tempi=300.0, temp0=300.0, ig=4242, ntwe=1, ";

TEST_F(Thermostats, AReassignmentStepKeepsTheReportedTotalContinuous) {
    const Run r =
        run("ala2_gas", short_gas + "ntt=2, vrand=5, nscm=0, nstlim=20, ntpr=1", "andersen");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(count(r.log, "Setting new random velocities at step "), 4);
    EXPECT_NE(r.log.find("Setting new random velocities at step       10"), std::string::npos);
    const std::vector<Eng> e = energy_file("andersen.en");
    ASSERT_EQ(e.size(), 20u);
    for (const int step : {5, 10, 15, 20}) {
        // The total carries on from the step before, though the kinetic energy jumps.
        EXPECT_NEAR(e[step - 1].etot, e[step - 2].etot, 2e-4) << step;
        EXPECT_GT(std::abs(e[step].ekin - e[step - 2].ekin), 0.01) << step;
    }
}

// The step and TEMP(K) of each step report of a run log (the averages left out).
std::map<int, double> reported_temperatures(const std::string& log) {
    std::map<int, double> t;
    const std::size_t end = log.find(" A V E R A G E S");
    for (std::size_t at = log.find(" NSTEP ="); at < end; at = log.find(" NSTEP =", at + 1)) {
        const int step = std::stoi(log.substr(at + 8, 9));
        t[step] = std::stod(log.substr(log.find("TEMP(K) =", at) + 9, 9));
    }
    return t;
}

// The middle scheme's Langevin thermostat with and without constraints: SHAKE on the bonds to
// hydrogen of the dipeptide in the gas phase, the rigid waters (and SHAKE) of the solvated one,
// and the solvated one flexible at 1 fs, each held at 300 K. The run log's TEMP(K) is that of the
// scheme's half-step velocities, the ones its thermostat samples, as in eke.dat, report by
// report. Its mean after the start has relaxed, against about three standard errors of that
// mean: the means of tenths of these runs spread by 8 K (gas phase, 46 degrees of freedom) and
// 2 K (water, about 4,500 and 6,650). The water's friction is 5/ps: at 1/ps its start takes
// some 8 ps to come within 1 K.
TEST_F(Thermostats, MiddleSchemeReportsTheTemperatureItHolds) {
    if (kestro_build_is_les() != 0)
        GTEST_SKIP() << "the long sampling runs on the standard build";
    struct Case {
        std::string name, system, options;
        int equilibration, steps;
        double tolerance;
    };
    const std::string constrained = "ntc=2, ntf=2, dt=0.002, ";
    const std::vector<Case> cases = {
        {"shake", "ala2_gas", gas + constrained + "nscm=1000, ", 10000, 200000, 8.0},
        {"rigid water", "ala2_water", constrained + "cut=8.0, therm_par=5.0, ", 2000, 6000, 3.0},
        {"flexible water", "ala2_water", "ntc=1, ntf=1, dt=0.001, cut=8.0, therm_par=5.0, ", 2000,
         6000, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.system,
                          "imin=0, tempi=300.0, temp0=300.0, ig=2718, ischeme=1, ithermostat=1, "
                          "therm_par=1.0, ntpr=10, ntwe=0, " +
                              c.options + "nstlim=" + std::to_string(c.equilibration + c.steps),
                          "middle");
        ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        const std::map<int, double> reported = reported_temperatures(r.log);
        std::vector<double> t, own;
        std::istringstream in(slurp("eke.dat"));
        std::string line;
        // One line a report, then the blocks of the run's average and rms.
        while (std::getline(in, line) && !line.starts_with(" # average")) {
            int step = 0;
            double k = 0, temp = 0;
            if (line.starts_with("#") || !(std::istringstream(line) >> step >> k >> temp) ||
                step <= c.equilibration)
                continue;
            ASSERT_EQ(reported.count(step), 1u) << step;
            EXPECT_NEAR(reported.at(step), temp, 0.006) << "step " << step;
            t.push_back(reported.at(step));
            own.push_back(temp);
        }
        ASSERT_EQ(t.size(), static_cast<std::size_t>(c.steps / 10));
        const double mean_t = mean_of(t);
        RecordProperty("mean_T_" + std::to_string(&c - cases.data()), std::to_string(mean_t));
        std::printf("middle scheme, %s: <T> = %.3f K (eke.dat %.3f K)\n", c.name.c_str(), mean_t,
                    mean_of(own));
        EXPECT_NEAR(mean_t, 300.0, c.tolerance);
    }
}

TEST_F(Thermostats, AColdWeakCouplingStartStaysFinite) {
    // From rest: the first half-step kinetic energy is tiny, the floor of 10 K holds the factor.
    const Run r = run("ala2_gas",
                      gas + "ntc=1, dt=0.0005, tempi=0.0, temp0=300.0, ntt=1, "
                            "tautp=0.1, nstlim=400, ntwe=1, ntpr=100",
                      "cold");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<Eng> e = energy_file("cold.en");
    ASSERT_EQ(e.size(), 400u);
    for (const Eng& x : e) {
        ASSERT_TRUE(std::isfinite(x.etot) && std::isfinite(x.ekin)) << x.nstep;
        ASSERT_GE(x.ekin, 0.0);
    }
    EXPECT_GT(e.back().ekin, e.front().ekin); // heating towards 300 K
}

// Changes tautp after the option checks, at the start-up force call.
double tautp_at_start = 0;
void tautp_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                 double* f, state::State_rec& ener, double* vir, const double* screen,
                 const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                 std::int32_t nstep) {
    if (tautp_at_start > 0 && mdi.respa_step == 0)
        mdr.tautp = tautp_at_start;
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
}

TEST_F(Thermostats, ResamplingStartsOnTheFirstStepAndNeverWithTautpBelowDt) {
    const std::string opts = short_gas + "nscm=1000, nstlim=10, ";
    ASSERT_EQ(run("ala2_gas", opts + "ntt=0", "plain").status, 0);
    const std::vector<Eng> plain = energy_file("plain.en");
    // One resampling in ten steps: the first.
    ASSERT_EQ(run("ala2_gas", opts + "ntt=11, tautp=0.5", "first").status, 0);
    const std::vector<Eng> first = energy_file("first.en");
    ASSERT_EQ(first.size(), 10u);
    // The first record holds the kinetic energy measured before the new one was drawn.
    EXPECT_EQ(first[0].ekin, plain[0].ekin);
    EXPECT_GT(std::abs(first[1].ekin - plain[1].ekin), 0.2);
    for (std::size_t k = 2; k < first.size(); ++k)
        EXPECT_NEAR(first[k].etot, first[1].etot, 0.1) << k; // constant energy after it
    // tautp below dt: int(tautp / dt) is 0 and the run is the plain one.
    force_routine = &tautp_force;
    tautp_at_start = 0.0004;
    const Run never = run("ala2_gas", opts + "ntt=11, tautp=0.5", "never");
    tautp_at_start = 0;
    ASSERT_EQ(never.status, 0);
    const std::vector<Eng> none = energy_file("never.en");
    ASSERT_EQ(none.size(), plain.size());
    for (std::size_t k = 0; k < none.size(); ++k)
        EXPECT_EQ(none[k].etot, plain[k].etot) << k;
}

TEST_F(Thermostats, EqualSeedsRepeatALangevinRunExactly) {
    const std::string opts = short_gas + "ntt=3, gamma_ln=5.0, nstlim=200, ";
    ASSERT_EQ(run("ala2_gas", opts + "ig=77", "a").status, 0);
    const std::vector<double> a = positions();
    ASSERT_EQ(run("ala2_gas", opts + "ig=77", "b").status, 0);
    const std::vector<double> b = positions();
    ASSERT_EQ(run("ala2_gas", opts + "ig=78", "c").status, 0);
    const std::vector<double> c = positions();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// The isokinetic integrator through the program: every kinetic report shows 3 L kT per atom
// (the constraint holds), its restart file carries the run on, and a run with another chain
// count refuses it.
TEST_F(Thermostats, StochasticIsokineticRunsReportTheConstraintAndRestart) {
    const std::string opts = short_gas + "ntt=10, gamma_ln=5.0, nkija=2, sinrtau=1.0, "
                                         "tempi=0.0, ntpr=10, ntwr=40, ";
    const Run r = run("ala2_gas", opts + "nstlim=40", "sinr");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    EXPECT_EQ(count(r.log, "| Using Stochastic Isokinetic Nose-Hoover RESPA (SINR) integrator"), 1);
    const std::vector<double> k = values_after(r.log, " SINR kinetic energy / N:");
    ASSERT_EQ(k.size(), 4u);
    for (const double v : k)
        EXPECT_NEAR(v, 3.0 * 2.0 * kb * 300.0, 1e-5);
    const std::vector<std::string> lines = lines_of(slurp("sinrvels.rst"));
    ASSERT_EQ(lines.size(), 1u + 22 + 1 + 44 + 1 + 44);
    EXPECT_EQ(lines[0], "NATOMS: 22      STEPS: 39");

    const Run more = run("ala2_gas", opts + "nstlim=20, irest=1, ntx=5", "more", "sinr.rst");
    ASSERT_EQ(more.status, 0) << more.log;
    EXPECT_EQ(values_after(more.log, " SINR kinetic energy / N:").size(), 2u);
    const Run other = run("ala2_gas",
                          short_gas + "ntt=10, gamma_ln=5.0, nkija=3, sinrtau=1.0, "
                                      "tempi=0.0, nstlim=20, irest=1, ntx=5",
                          "other", "sinr.rst");
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.log.find("| Change 'nkija' to value saved in file, which is: ' 2' to restart."),
              std::string::npos)
        << other.log.substr(other.log.size() > 2000 ? other.log.size() - 2000 : 0);
}

TEST_F(Thermostats, QuenchedVelocitiesRunDownhill) {
    // Velocities kept along the force only: the run descends like a minimiser and the kinetic
    // energy it gains is taken out again on every step against the force.
    ASSERT_EQ(
        run("ala2_gas", gas + "ntc=1, dt=0.0005, tempi=600.0, ig=9, nstlim=400, ntxo=2", "hot")
            .status,
        0);
    const Run r =
        run("ala2_gas", short_gas + "vv=1, vfac=0.0, nstlim=2000, nscm=0, irest=1, ntx=5, ntxo=2",
            "quench", scratch_.path() + "/hot.rst");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<Eng> e = energy_file("quench.en");
    ASSERT_EQ(e.size(), 2000u);
    const double start = e.front().etot - e.front().ekin, end = e.back().etot - e.back().ekin;
    EXPECT_LT(end, start - 5.0);
    EXPECT_LT(e.back().ekin, 1.0);
}

// ala2 in water at 300 K under Langevin friction with rigid waters: the mean temperature of
// 20 ps after 10 ps.
TEST_F(Thermostats, LangevinWaterHoldsItsTemperature) {
    if (kestro_build_is_les() != 0)
        GTEST_SKIP() << "the long sampling runs on the standard build";
    const Run r = run("ala2_water",
                      "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, nstlim=15000, "
                      "tempi=300.0, temp0=300.0, ig=31, ntt=3, gamma_ln=5.0, "
                      "ntpr=1000, ntwe=10",
                      "water");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    std::vector<double> t;
    for (const Energy_record& e : energy_records("water.en"))
        if (e.at(0)[0] > 5000)
            t.push_back(e.at(1)[0]);
    ASSERT_EQ(t.size(), 1000u);
    const double mean_t = mean_of(t);
    RecordProperty("mean_T", std::to_string(mean_t));
    std::printf("Langevin water: <T> = %.3f K\n", mean_t);
    EXPECT_NEAR(mean_t, 300.0, 2.0);
}

} // namespace
