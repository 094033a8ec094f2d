// A stochastic search through a whole QM job file: hydrogen at HF/STO-3G, its best point
// checked by a fresh single-point job at the geometry of best.xyz.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_parallel_opt.h"

namespace zarku {
namespace {

using zarku_method_module::zarku_method;

class Population_jobs : public testing::Job_folder {
protected:
    // The optimiser choices are kept from job to job in a process.
    void SetUp() override {
        Job_folder::SetUp();
        load_time_choices();
        vnt_parallel_opt::set_date_time_source(
            [] { return vnt_parallel_opt::Date_time{2024, 5, 17, 60, 12, 30, 45, 250}; });
    }
    void TearDown() override {
        vnt_parallel_opt::set_date_time_source({});
        load_time_choices();
        Job_folder::TearDown();
    }
    static void load_time_choices() {
        const zarku_method_module::Zarku_method_type load;
        zarku_method.vantor = load.vantor;
        zarku_method.vantoriopt = load.vantoriopt;
        zarku_method.vantoricoord = load.vantoricoord;
    }
};

double last_value(const std::string& text, const std::string& label) {
    const auto at = text.rfind(label);
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + label.size(), 16));
}

TEST_F(Population_jobs, StochasticSearchLowersTheEnergyOfHydrogen) {
    const std::string h2 = "H 0.0 0.0 0.0\nH 0.0 0.1 0.8\n";
    const Result start = run("HF BASIS=STO-3G", h2);
    ASSERT_EQ(start.status, 0) << start.output;
    const double start_energy = testing::total_energy(start.output);

    const Result search = run("HF BASIS=STO-3G OPT VANTOR=51", h2);
    ASSERT_EQ(search.status, 0) << search.output;
    EXPECT_NE(search.output.find("Optimisation algorithm: Stochastic search"), std::string::npos);
    ASSERT_NE(search.output.find(" ****Stochastic search converged****"), std::string::npos)
        << search.output.substr(search.output.size() - 3000);
    const double best = last_value(search.output, " Lowest energy = ");
    // The closing summary reports it too.
    const auto at = search.output.rfind(" MINIMIZED ENERGY = ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(search.output.substr(at + 20, 16)), best, 1e-9);
    EXPECT_LE(best, start_energy);

    // best.xyz: one line per atom, symbol and angstrom.
    const auto rows = testing::xyz_rows(dir() / "best.xyz", 0);
    ASSERT_EQ(rows.size(), 2u);
    std::string atoms;
    for (const auto& r : rows) {
        char line[128];
        std::snprintf(line, sizeof line, "H %.6f %.6f %.6f\n", r[0], r[1], r[2]);
        atoms += line;
    }
    const Result fresh = run("HF BASIS=STO-3G", atoms);
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_NEAR(testing::total_energy(fresh.output), best, 1e-7);
}

} // namespace
} // namespace zarku
