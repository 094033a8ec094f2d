// Weight cards that move a thermostat's target along a run: under every thermostat a heating ramp
// ends where a run held at the ramp's end temperature is, and a card on the coupling time makes
// the weak-coupling and resampling thermostats heat at the card's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"

namespace {

using namespace kestro::testing;

// 256 argon atoms (765 degrees of freedom): the temperature of one record spreads by about 5 %.
const std::string argon = "argon/argon256";
const std::string box = "imin=0, ntb=1, cut=8.0, dt=0.002, ntc=1, ntf=1, ig=5151, ntpr=100, "
                        "ntwe=5, nstlim=800, ";
constexpr int from_step = 400; // the stretch measured: steps 401 to 800

struct Mean {
    double value, error;
};

// Mean temperature of the records past from_step, with the standard error of five blocks.
Mean late_temperature(const std::string& energy_file) {
    std::vector<double> t;
    for (const Energy_record& e : energy_records(energy_file))
        if (e.at(0)[0] > from_step)
            t.push_back(e.at(1)[0]);
    EXPECT_EQ(t.size(), 80u) << energy_file;
    Mean m{0, 0};
    if (t.size() >= 5)
        block_mean(t, 5, m.value, m.error);
    return m;
}

struct Ramp_case {
    std::string name, thermostat;
};

class Ramps : public Engine_runs, public ::testing::WithParamInterface<Ramp_case> {};

// A run from 50 K with a card taking temp0 to 250 K over 300 steps and a second card holding it
// there, against a run started and held at 250 K: the two means of the last 400 steps agree
// within their statistics. A thermostat that kept its set-up target stays near 50 K.
TEST_P(Ramps, TheTemperatureGoesWhereTheRampGoes) {
    const Ramp_case& c = GetParam();
    const Run held =
        run(argon, box + "nmropt=0, tempi=250.0, temp0=250.0, " + c.thermostat, "held");
    ASSERT_EQ(held.status, 0) << held.log.substr(held.log.size() > 3000 ? held.log.size() - 3000
                                                                        : 0);
    const Run ramp =
        run(argon, box + "nmropt=1, tempi=50.0, temp0=50.0, " + c.thermostat, "ramp", "",
            " &wt type='TEMP0', istep1=0, istep2=300, value1=50.0, value2=250.0 /\n"
            " &wt type='TEMP0', istep1=301, istep2=800, value1=250.0, "
            "value2=250.0 /\n &wt type='END' /\n");
    ASSERT_EQ(ramp.status, 0) << ramp.log.substr(ramp.log.size() > 3000 ? ramp.log.size() - 3000
                                                                        : 0);
    const Mean a = late_temperature("held.en"), b = late_temperature("ramp.en");
    std::printf("%s: held %.2f +- %.2f K, ramp %.2f +- %.2f K\n", c.name.c_str(), a.value, a.error,
                b.value, b.error);
    EXPECT_GT(a.value, 100.0) << c.name; // the held run is at its target, not at the start's
    EXPECT_NEAR(b.value, a.value, 1.0 + 4.0 * std::hypot(a.error, b.error)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Argon, Ramps,
    ::testing::Values(Ramp_case{"WeakCoupling", "ntt=1, tautp=0.1"},
                      Ramp_case{"Andersen", "ntt=2, vrand=20"},
                      Ramp_case{"Langevin", "ntt=3, gamma_ln=5.0"},
                      Ramp_case{"Chains", "ntt=4, nchain=3, gamma_ln=5.0"},
                      Ramp_case{"Isokinetic", "ntt=9, gamma_ln=5.0, nkija=2"},
                      Ramp_case{"StochasticIsokinetic",
                                "ntt=10, gamma_ln=5.0, nkija=2, sinrtau=1.0"},
                      Ramp_case{"Resampling", "ntt=11, tautp=0.1"},
                      Ramp_case{"MiddleLangevin", "ischeme=1, ithermostat=1, therm_par=5.0"},
                      Ramp_case{"MiddleReassignment", "ischeme=1, ithermostat=2, therm_par=5.0"}),
    [](const ::testing::TestParamInfo<Ramp_case>& info) { return info.param.name; });

class Coupling_time : public Engine_runs, public ::testing::WithParamInterface<Ramp_case> {};

// A coupling time of 10 ps in the option file heats 50 K by some 4 K in 1.6 ps; a TAUTP card of
// 0.1 ps over the whole run brings it to the target, as a run with tautp = 0.1 does.
TEST_P(Coupling_time, ATautpCardSetsTheRate) {
    const Ramp_case& c = GetParam();
    const std::string start = box + "tempi=50.0, temp0=250.0, " + c.thermostat;
    const Run quick = run(argon, start + "nmropt=0, tautp=0.1", "quick");
    ASSERT_EQ(quick.status, 0) << quick.log;
    const Run card = run(argon, start + "nmropt=1, tautp=10.0", "card", "",
                         " &wt type='TAUTP', istep1=0, istep2=800, value1=0.1, value2=0.1 /\n"
                         " &wt type='END' /\n");
    ASSERT_EQ(card.status, 0) << card.log;
    const Mean a = late_temperature("quick.en"), b = late_temperature("card.en");
    std::printf("%s: tautp 0.1 %.2f +- %.2f K, card %.2f +- %.2f K\n", c.name.c_str(), a.value,
                a.error, b.value, b.error);
    EXPECT_GT(a.value, 150.0) << c.name;
    EXPECT_NEAR(b.value, a.value, 1.0 + 4.0 * std::hypot(a.error, b.error)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Argon, Coupling_time,
                         ::testing::Values(Ramp_case{"WeakCoupling", "ntt=1, "},
                                           Ramp_case{"Resampling", "ntt=11, "}),
                         [](const ::testing::TestParamInfo<Ramp_case>& info) {
                             return info.param.name;
                         });

} // namespace
