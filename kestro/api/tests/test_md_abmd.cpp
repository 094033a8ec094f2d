// Adaptively biased MD through the engine program on a two-atom molecule with a harmonic bond:
// well-tempered flooding of its length recovers the exact free-energy profile of the bond, the
// bias it leaves flattens the distribution of a run under it, and a run restarted from a
// flooding run's restart and bias goes on with that bias.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/diatomic_topology.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_umbrella.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace um = nfe_umbrella;

constexpr double K = 20.0, r0 = 1.5; // E = K (r - r0)^2 = k_b/2 (r - r0)^2
constexpr double kT = 0.0019872041 * 300;

// The bond length between 0.5 and 2.5 A on nodes 0.025 A apart.
const std::string bond_cv = " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n"
                            " cv_min = 0.5, cv_max = 2.5, resolution = 0.1 /\n";

class Abmd_runs : public Engine_runs {
protected:
    void SetUp() override {
        topology_ = diatomic_topology("diatomic", K, r0, 12.0);
        std::ofstream("nfe-abmd-cv") << bond_cv;
    }
    void TearDown() override {
        nfe_kestro_hooks::on_kestro_exit();
        nfe_kestro_hooks::on_multikestro_exit();
        nfe_kestro_proxy::infe = 0;
        Engine_runs::TearDown();
    }
    Run langevin(int nstlim, int seed, const std::string& abmd, const std::string& tag,
                 const std::string& coords = "", const std::string& more = "",
                 const std::string& groups = "") {
        return run("diatomic",
                   "imin=0, ntb=0, igb=0, cut=999.0, ntc=1, ntf=1, ntt=3, gamma_ln=20.0, "
                   "temp0=300.0, tempi=300.0, dt=0.002, ntpr=100000, ntwx=0, infe=1, ntwr=" +
                       std::to_string(nstlim) + ", nstlim=" + std::to_string(nstlim) +
                       ", ig=" + std::to_string(seed) + more,
                   tag, coords.empty() ? diatomic_coordinates("start", r0) : coords,
                   " &abmd\n " + abmd + " /\n" + groups);
    }
};

double exact_profile(double r) {
    return K * (r - r0) * (r - r0) - 2 * kT * std::log(r);
}

// The (time, values..., bias) rows of a monitor file.
std::vector<std::vector<double>> monitor_rows(const std::string& file) {
    std::istringstream in(slurp(file));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream s(line);
        std::vector<double> row;
        for (double v; s >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

TEST_F(Abmd_runs, WellTemperedFloodingGivesTheBondProfileAndItsBiasAFlatHistogram) {
    const Run flood = langevin(100000, 2718,
                               "mode = 'FLOODING', timescale = 2.0, wt_temperature = 1500.0,\n"
                               " monitor_freq = 100, wt_umbrella_file = 'wt.nc'",
                               "flood");
    ASSERT_EQ(flood.status, 0) << flood.log;
    EXPECT_NE(flood.log.find(" NFE : umbrella discretization (new) :\n"
                             " NFE : CV #1 not periodic, 81 points, min/max = 0.500000/2.500000\n"),
              std::string::npos)
        << flood.log;
    // The well-tempered bias scaled by (T0 + dT) / dT is minus the profile up to a constant.
    um::Umbrella_t wt;
    um::umbrella_load(wt, "wt.nc");
    std::vector<double> at, diff;
    for (double r = r0 - 0.27; r <= r0 + 0.27; r += 0.01) {
        at.push_back(r);
        diff.push_back(-um::umbrella_eval_v(wt, std::vector<double>{r}) - exact_profile(r));
    }
    const double shift = mean_of(diff);
    for (std::size_t k = 0; k < at.size(); ++k)
        EXPECT_NEAR(diff[k], shift, 0.3) << "r = " << at[k];
    // Over that range the profile rises by more than the tolerance.
    EXPECT_GT(exact_profile(r0 + 0.27) - exact_profile(r0), 1.0);

    // Under that bias, held fixed, the bond length is spread evenly over the range.
    const Run flat = langevin(100000, 3141,
                              "mode = 'UMBRELLA', umbrella_file = 'wt.nc',\n"
                              " monitor_freq = 5, monitor_file = 'flat.dat'",
                              "flat");
    ASSERT_EQ(flat.status, 0) << flat.log;
    EXPECT_NE(flat.log.find(" NFE : umbrella_file = wt.nc (loaded)\n NFE : \n"
                            " NFE : umbrella discretization (unchanged) :\n"),
              std::string::npos);
    const double lo = r0 - 0.25, width = 0.05;
    std::vector<double> counts(10, 0.0);
    const auto rows = monitor_rows("flat.dat");
    ASSERT_EQ(rows.size(), 20000u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u); // time and value: no bias column outside flooding
        const int b = static_cast<int>(std::floor((row[1] - lo) / width));
        if (b >= 0 && b < 10)
            counts[static_cast<std::size_t>(b)] += 1;
    }
    const double mean = mean_of(counts);
    EXPECT_GT(mean, 500);
    for (std::size_t b = 0; b < counts.size(); ++b)
        EXPECT_NEAR(counts[b] / mean, 1.0, 0.2) << "bin from " << lo + width * b;
}

TEST_F(Abmd_runs, RestartedRunGoesOnWithTheSavedBias) {
    // Settings a group leaves out keep their values from the last run of the process.
    const std::string flooding =
        "mode = 'FLOODING', timescale = 0.5, monitor_freq = 10, wt_temperature = 0.0";
    const Run first = langevin(2000, 99, flooding, "first");
    ASSERT_EQ(first.status, 0) << first.log;
    um::Umbrella_t saved;
    um::umbrella_load(saved, "nfe-abmd-umbrella");
    double total = 0;
    for (const double c : saved.coeffs)
        total += c;
    EXPECT_GT(total, 0);
    const auto first_rows = monitor_rows("nfe-abmd-monitor");
    ASSERT_EQ(first_rows.size(), 200u);
    EXPECT_EQ(first_rows.front()[2], 0.0); // no bias before the first hill

    const Run second = langevin(1000, 100, flooding, "second", "first.rst", ", irest=1, ntx=5");
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_NE(second.log.find(" NFE : umbrella_file = nfe-abmd-umbrella (loaded)\n NFE : \n"
                              " NFE : umbrella discretization (unchanged) :\n"),
              std::string::npos)
        << second.log;
    // Its first monitor line holds the saved bias at the value where the run took over ...
    const auto rows = monitor_rows("nfe-abmd-monitor");
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_NEAR(rows.front()[0], 4.0, 0.0021);
    EXPECT_NEAR(rows.front()[2], um::umbrella_eval_v(saved, std::vector<double>{rows.front()[1]}),
                1e-8);
    EXPECT_GT(rows.front()[2], 0.0);
    // ... and the bias it leaves is that bias with its own 1000 hills added.
    um::Umbrella_t after;
    um::umbrella_load(after, "nfe-abmd-umbrella");
    double added = 0;
    for (std::size_t k = 0; k < after.coeffs.size(); ++k) {
        EXPECT_GE(after.coeffs[k], saved.coeffs[k]);
        added += after.coeffs[k] - saved.coeffs[k];
    }
    // Half as many hills of the same height (their sums differ a little with where they fall).
    EXPECT_NEAR(added / total, 0.5, 0.01);
}

// Driven flooding with a fast steered pull of the bond: the work the pull does reaches the
// hills, whose total falls far below that of as many hills of full height.
TEST_F(Abmd_runs, DrivenFloodingWeightsHillsByThePullingWork) {
    std::ofstream("nfe-smd-cv") << " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n"
                                   " path = 1.5, 2.5, npath = 2, path_mode = 'LINES',\n"
                                   " harm = 100.0, nharm = 1 /\n";
    const int steps = 2000;
    const Run driven = langevin(steps, 7,
                                "mode = 'FLOODING', timescale = 1.0, monitor_freq = 100,\n"
                                " wt_temperature = 0.0, driven_weight = 'PULLING'",
                                "driven", "", "", " &smd\n output_freq = 500 /\n");
    ASSERT_EQ(driven.status, 0) << driven.log;
    EXPECT_NE(driven.log.find(" NFE : PULLING weighting scheme (use work only)\n"),
              std::string::npos);
    um::Umbrella_t bias;
    um::umbrella_load(bias, "nfe-abmd-umbrella");
    double total = 0;
    for (const double c : bias.coeffs)
        total += c;
    // A hill of height a adds a * 48/41 * (2.125 to 2.141) to the coefficients' sum.
    const double full = steps * 0.002 * 48.0 / 41.0 * 2.13;
    EXPECT_GT(total, 0.0);
    EXPECT_LT(total, 0.5 * full); // 0.22 here; about 1.00 with the weighting off
}

} // namespace
