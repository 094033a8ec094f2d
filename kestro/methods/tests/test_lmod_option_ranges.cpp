// The &lmod counts, temperature, step sizes and tolerances take only what the low-mode search and
// the minimiser run with (they stopped with a bare status number before); the memory depth and
// the step range are judged with the method and search that use them.
#include "kestro/methods/lmod_options.h"

#include <gtest/gtest.h>

#include <string>

#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
namespace ld = kestro::lmod_driver;

struct Case {
    int ntmin;
    std::string keys;
    std::string message; // empty: the group reads
};

TEST(LmodRanges, RefusalsNameTheKeyAndEverydayValuesRead) {
    const Case cases[] = {
        {4, "conflib_size = 0", "&lmod: conflib_size = 0 must be at least 1"},
        {4, "number_lmod_iterations = -1", "&lmod: number_lmod_iterations = -1 must be at least 0"},
        {4, "explored_low_modes = -2", "&lmod: explored_low_modes = -2 must be at least 0"},
        {4, "number_lmod_moves = -1", "&lmod: number_lmod_moves = -1 must be at least 0"},
        {4, "number_ligands = -1", "&lmod: number_ligands = -1 must be at least 0"},
        {4, "total_low_modes = -1", "&lmod: total_low_modes = -1 must be at least 0"},
        {4, "restart_pool_size = -1", "&lmod: restart_pool_size = -1 must be at least 0"},
        {4, "rtemperature = 0", "&lmod: rtemperature = 0 must be above 0"},
        {4, "lmod_step_size_min = -0.5", "&lmod: lmod_step_size_min = -0.5 must be at least 0"},
        {4, "conf_separation_rms = -1", "&lmod: conf_separation_rms = -1 must be at least 0"},
        {4, "lmod_minimize_grms = -0.1", "&lmod: lmod_minimize_grms = -0.1 must be at least 0"},
        {4, "lmod_relax_grms = -1", "&lmod: lmod_relax_grms = -1 must be at least 0"},
        {4, "lmod_step_size_min = 3, lmod_step_size_max = 2",
         "  Error: &lmod: lmod_step_size_min = 3 is above lmod_step_size_max = 2"},
        {3, "lbfgs_memory_depth = 0",
         "  Error: &lmod: lbfgs_memory_depth = 0 must be between 1 and 1000 with xmin_method = "
         "LBFGS"},
        {4, "xmin_method = 'TNCG', lbfgs_memory_depth = 1001",
         "lbfgs_memory_depth = 1001 must be between 1 and 1000 with xmin_method = TNCG"},
        // Everyday values and the edges.
        {4, "conflib_size = 1, number_lmod_iterations = 0, rtemperature = 1.5", ""},
        {4, "lmod_step_size_min = 2, lmod_step_size_max = 2, lmod_minimize_grms = 0", ""},
        {4, "number_ligands = 0, total_low_modes = 0, lbfgs_memory_depth = 1000", ""},
        {3, "lmod_step_size_min = 5, lmod_step_size_max = 1", ""}, // XMIN takes no step sizes
        {4, "xmin_method = 'PRCG', lbfgs_memory_depth = 0", ""},   // nor has PRCG a memory
        {4, "lmod_verbosity = 9, xmin_verbosity = -3", ""},        // brought into range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ld::lmod = ld::Lmod_settings{};
        run_options::mdi.ntmin = c.ntmin;
        Unit_capture log(6);
        Unit_input in(5, " &lmod\n " + c.keys + "\n /\n");
        const int status = exit_status_of([] { ld::read_lmod_namelist(); });
        if (c.message.empty()) {
            EXPECT_EQ(status, -1) << log.text();
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
    }
    ld::lmod = ld::Lmod_settings{};
    run_options::mdi.ntmin = 0;
}

} // namespace
