// Free energies of a two-atom molecule from biased Langevin dynamics through the engine
// program, against the exact profile of its bond: steered pulls (slow ones give the free-energy
// change as their mean work, fast ones through the exponential average); the steered-MD
// refusals with their status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/diatomic_topology.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

constexpr double K = 20.0, r0 = 1.5; // E = K (r - r0)^2
constexpr double kT = 0.0019872 * 300;

class Pulling : public Engine_runs {
protected:
    void SetUp() override { topology_ = diatomic_topology("diatomic", K, r0, 12.0); }
    void TearDown() override {
        nfe_kestro_hooks::on_kestro_exit();
        nfe_kestro_hooks::on_multikestro_exit();
        nfe_kestro_proxy::infe = 0;
        Engine_runs::TearDown();
    }
    Run langevin(int nstlim, int seed, const std::string& group, const std::string& tag) {
        return run("diatomic",
                   "imin=0, ntb=0, igb=0, cut=999.0, ntc=1, ntf=1, ntt=3, gamma_ln=20.0, "
                   "temp0=300.0, tempi=300.0, dt=0.001, ntpr=100000, ntwx=0, ntwr=100000, "
                   "infe=1, nstlim=" +
                       std::to_string(nstlim) + ", ig=" + std::to_string(seed),
                   tag, diatomic_coordinates("start", r0), group);
    }
};

// Free energy of the molecule with its distance held by a spring k at lambda, up to a
// constant: -kT ln of the integral of r^2 exp(-(K (r - r0)^2 + k/2 (r - lambda)^2) / kT) dr.
double held_free_energy(double k, double lambda) {
    const double lo = 0.5, hi = 3.5;
    const int n = 60000;
    const double h = (hi - lo) / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) { // Simpson's rule
        const double r = lo + h * i;
        const double u = K * (r - r0) * (r - r0) + 0.5 * k * (r - lambda) * (r - lambda);
        sum += (i == 0 || i == n ? 1 : i % 2 == 1 ? 4 : 2) * r * r * std::exp(-u / kT);
    }
    return -kT * std::log(sum * h / 3);
}

// The total work of a run, from the trailer of its work file.
double total_work(const std::string& file) {
    const std::string text = slurp(file);
    const std::string label = "# <> total work done: ";
    const std::size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? NAN : std::stod(text.substr(at + label.size()));
}

// The distance from a to b with a spring of 50: the handle rests at a for the first part of the
// run (the molecule settles with the spring there; no work is done) and then moves to b.
std::string pull_cv(const std::string& path) {
    return " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n path = " + path +
           ", npath = " + std::to_string(std::count(path.begin(), path.end(), ',') + 1) +
           ", path_mode = 'LINES',\n harm = 50.0, nharm = 1 /\n";
}

TEST_F(Pulling, SlowPullsDoTheFreeEnergyChangeAsWork) {
    const double dF = held_free_energy(50, 2.5) - held_free_energy(50, 1.5);
    std::ofstream("nfe-smd-cv") << pull_cv("1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 2.5");
    double sum = 0;
    const int pulls = 4;
    for (int k = 0; k < pulls; ++k) {
        // 2 ps at a, then 20 ps to b.
        const Run r = langevin(22000, 1301 + 17 * k, " &smd\n output_freq = 2000 /\n", "slow");
        ASSERT_EQ(r.status, 0) << r.log;
        sum += total_work("nfe-smd.txt");
    }
    EXPECT_NEAR(sum / pulls, dF, 0.02 * dF) << "free-energy change " << dF;
}

TEST_F(Pulling, FastPullsGiveTheFreeEnergyChangeThroughTheExponentialAverage) {
    const double dF = held_free_energy(50, 2.5) - held_free_energy(50, 1.5);
    std::ofstream("nfe-smd-cv") << pull_cv("1.5, 1.5, 1.5, 2.5");
    const int pulls = 50;
    double boltzmann = 0, mean = 0;
    for (int k = 0; k < pulls; ++k) {
        // 1 ps at a, then 0.5 ps to b.
        const Run r = langevin(1500, 9001 + 31 * k, " &smd\n output_freq = 1500 /\n", "fast");
        ASSERT_EQ(r.status, 0) << r.log;
        const double w = total_work("nfe-smd.txt");
        boltzmann += std::exp(-w / kT);
        mean += w;
    }
    mean /= pulls;
    const double jarzynski = -kT * std::log(boltzmann / pulls);
    EXPECT_NEAR(jarzynski, dF, 0.2) << "mean work " << mean;
}

TEST_F(Pulling, SteeredMdRefusalsStopTheProgram) {
    struct Case {
        const char* name;
        int nstlim;
        std::string cv, message;
    };
    const std::vector<Case> cases = {
        {"no steps", 0, pull_cv("1.5, 2.5"), "nstlim (0) must be positive for steered MD"},
        {"path mode", 100,
         " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, path = 1, 2, npath = 2,\n"
         " path_mode = 'steps', harm = 1, nharm = 1 /\n",
         "CV #1 : unknown path_mode = 'STEPS'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("nfe-smd-cv") << c.cv;
        const Run r = langevin(c.nstlim, 5, " &smd\n /\n", "refused");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("NSTEP"), std::string::npos);
    }
}

} // namespace
