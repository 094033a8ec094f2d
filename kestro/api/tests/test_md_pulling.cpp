// Free energies of a two-atom molecule from biased Langevin dynamics through the engine
// program, against the exact profile of its bond: umbrella windows of pinned MD through WHAM,
// steered pulls (slow ones give the free-energy change as their mean work, fast ones through
// the exponential average); the steered-MD refusals with their status; the string method's
// cycle announcements in the run log.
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

class Diatomic : public Engine_runs {
protected:
    void SetUp() override { topology_ = diatomic_topology("diatomic", K, r0, 12.0); }
    void TearDown() override {
        nfe_kestro_hooks::on_kestro_exit();
        nfe_kestro_hooks::on_multikestro_exit();
        nfe_kestro_proxy::infe = 0;
        Engine_runs::TearDown();
    }
    Run langevin(int nstlim, int seed, const std::string& group, const std::string& tag,
                 double start = r0) {
        return run("diatomic",
                   "imin=0, ntb=0, igb=0, cut=999.0, ntc=1, ntf=1, ntt=3, gamma_ln=20.0, "
                   "temp0=300.0, tempi=300.0, dt=0.001, ntpr=100000, ntwx=0, ntwr=100000, "
                   "infe=1, nstlim=" +
                       std::to_string(nstlim) + ", ig=" + std::to_string(seed),
                   tag, diatomic_coordinates("start", start), group);
    }
};

// The set-up's water search reads the bonds with and without hydrogen as one list: a system
// whose one bond is filed without hydrogen runs exactly like the same system with it filed
// among the bonds with hydrogen.
TEST_F(Diatomic, BondFiledWithoutHydrogenRunsAlike) {
    const std::string options = "imin=0, ntb=0, igb=0, cut=999.0, ntc=1, ntf=1, ntt=0, "
                                "tempi=0.0, dt=0.001, nstlim=200, ntpr=50, ntwx=0, ntwr=100000";
    const Run with = run("diatomic", options, "with", diatomic_coordinates("start", 1.8));
    ASSERT_EQ(with.status, 0) << with.log;
    topology_ = diatomic_topology("plain", K, r0, 12.0, false);
    const Run without = run("diatomic", options, "without", diatomic_coordinates("start", 1.8));
    ASSERT_EQ(without.status, 0) << without.log;
    EXPECT_EQ(slurp("with.rst"), slurp("without.rst"));
    EXPECT_NE(slurp("with.rst"), slurp("start.crd"));
}

// Values of the data lines of a pinned-MD file (after its header), the first `skip` left out.
std::vector<double> window_values(const std::string& file, std::size_t skip) {
    std::istringstream in(slurp(file));
    std::vector<double> v;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream s(line);
        double time = 0, r = 0;
        if (s >> time >> r)
            v.push_back(r);
    }
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(skip, v.size())));
    return v;
}

// Nine harmonic windows of strength 50 about r0 - 0.3 ... r0 + 0.3 (walls at 0.5 A from the
// centre, far beyond what is sampled); the unbiased profile from the weighted histograms of all
// windows matches K (r - r0)^2 - 2 kT ln r up to a constant.
TEST_F(Diatomic, UmbrellaWindowsGiveTheBondProfileThroughWham) {
    const double k_umb = 50, lo = r0 - 0.5, width = 0.01;
    const int windows = 9, bins = 100;
    std::vector<double> centre;
    std::vector<std::vector<double>> counts(windows, std::vector<double>(bins, 0.0));
    std::vector<double> samples(windows, 0.0);
    for (int w = 0; w < windows; ++w) {
        const double c = r0 - 0.3 + 0.075 * w;
        centre.push_back(c);
        const std::string tag = "w" + std::to_string(w);
        char anchors[160];
        std::snprintf(anchors, sizeof anchors,
                      "anchor_position = %.4f, %.4f, %.4f, %.4f, anchor_strength = %.1f, %.1f",
                      c - 0.5, c, c, c + 0.5, k_umb, k_umb);
        std::ofstream(tag + ".cv")
            << " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n " << anchors << " /\n";
        const Run r = langevin(30000, 4001 + 7 * w,
                               " &pmd\n output_file = '" + tag +
                                   ".dat', output_freq = 5, cv_file = '" + tag + ".cv' /\n",
                               tag, c);
        ASSERT_EQ(r.status, 0) << r.log;
        for (const double v : window_values(tag + ".dat", 200)) {
            const int b = static_cast<int>(std::floor((v - lo) / width));
            samples[w] += 1;
            if (b >= 0 && b < bins)
                counts[w][b] += 1;
        }
    }
    // WHAM: P(b) = sum_i n_i(b) / sum_i N_i exp((f_i - w_i(b)) / kT), exp(-f_i / kT) = sum_b P(b)
    // exp(-w_i(b) / kT), iterated to self-consistency.
    const auto bias = [&](int w, int b) {
        const double r = lo + (b + 0.5) * width - centre[w];
        return 0.5 * k_umb * r * r;
    };
    std::vector<double> f(windows, 0.0), p(bins, 0.0), total(bins, 0.0);
    for (int b = 0; b < bins; ++b)
        for (int w = 0; w < windows; ++w)
            total[b] += counts[w][b];
    for (int iteration = 0; iteration < 5000; ++iteration) {
        for (int b = 0; b < bins; ++b) {
            double d = 0;
            for (int w = 0; w < windows; ++w)
                d += samples[w] * std::exp((f[w] - bias(w, b)) / kT);
            p[b] = total[b] / d;
        }
        double change = 0;
        for (int w = 0; w < windows; ++w) {
            double z = 0;
            for (int b = 0; b < bins; ++b)
                z += p[b] * std::exp(-bias(w, b) / kT);
            const double fw = -kT * std::log(z);
            change = std::max(change, std::abs(fw - f[w]));
            f[w] = fw;
        }
        if (change < 1e-9)
            break;
    }
    // The profile where at least 300 samples fell, against the exact one with the constant
    // that matches their mean.
    std::vector<double> diff, at;
    for (int b = 0; b < bins; ++b)
        if (total[b] >= 300) {
            const double r = lo + (b + 0.5) * width;
            diff.push_back(-kT * std::log(p[b]) - (K * (r - r0) * (r - r0) - 2 * kT * std::log(r)));
            at.push_back(r);
        }
    ASSERT_GE(at.size(), 40u);
    EXPECT_LT(at.front(), r0 - 0.2);
    EXPECT_GT(at.back(), r0 + 0.2);
    const double shift = mean_of(diff);
    for (std::size_t j = 0; j < at.size(); ++j)
        EXPECT_NEAR(diff[j], shift, 0.1) << "r = " << at[j];
}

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

TEST_F(Diatomic, SlowPullsDoTheFreeEnergyChangeAsWork) {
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

TEST_F(Diatomic, FastPullsGiveTheFreeEnergyChangeThroughTheExponentialAverage) {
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

TEST_F(Diatomic, SteeredMdRefusalsStopTheProgram) {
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

TEST_F(Diatomic, StringMethodCyclesThroughTheProgram) {
    std::ofstream("nfe-stsm-cv") << " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n"
                                    " anchor_position = 1.8, anchor_strength = 40.0 /\n";
    const Run r = langevin(200, 3,
                           " &stsm\n equilibration = 10, release = 20, repeats = 3,"
                           " output_freq = 20 /\n",
                           "swarm");
    ASSERT_EQ(r.status, 0) << r.log;
    // Cycles start every 30 steps: 0, 90 and 180 anew, the other four restoring; the
    // evaluation of the starting state, before the first step, sits at the start of the first.
    EXPECT_EQ(count(r.log, " NFE : #   new restraint:\n"), 1 + 3) << r.log;
    EXPECT_EQ(count(r.log, " NFE : #   restoring restraint:\n"), 4);
    EXPECT_EQ(count(r.log, " NFE : #   << colvar(1) = 1.800000 >>\n"), 8);
    // The starting print sees the restraint of step 0 pulling the bond from 1.5 to 1.8.
    const std::vector<double> stsm = values_after(r.log, "STSM : ");
    ASSERT_FALSE(stsm.empty());
    EXPECT_NEAR(stsm[0], 0.5 * 40.0 * 0.3 * 0.3, 1e-3);
    EXPECT_EQ(count(slurp("nfe-stsm.dat"), "\n"), 5 + 10);

    const Run bad = langevin(200, 3, " &stsm\n repeats = 0 /\n", "swarm0");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.log.find("\n ** NFE-Error ** : repeats (0) must be at least 1\n\n"),
              std::string::npos)
        << bad.log;
}

} // namespace
