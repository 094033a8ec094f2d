// The counts, levels and intervals of every outside program's option group against their
// ranges: each first value past its range is refused when the group is read, before any file is
// written or program run, naming the group, the key, the value and what is allowed; the edges run.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kestro/external_qm/qm2_extern_adf_module.h"
#include "kestro/external_qm/qm2_extern_gau_module.h"
#include "kestro/external_qm/qm2_extern_gms_module.h"
#include "kestro/external_qm/qm2_extern_mrcc_module.h"
#include "kestro/external_qm/qm2_extern_nw_module.h"
#include "kestro/external_qm/qm2_extern_orc_module.h"
#include "kestro/external_qm/qm2_extern_qc_module.h"
#include "kestro/external_qm/qm2_extern_tc_module.h"
#include "kestro/external_qm/qm2_extern_zarku_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"

namespace kestro {
namespace {

using Program_ranges = extqm_testing::Extqm_test;

// Reads the program's group through its own reader.
const std::map<std::string, std::function<void()>> readers = {
    {"adf",
     [] {
         // The filled struct is a throwaway: the test looks at whether get_namelist returns or
         // ends the run and at what it logs, not at the values read. The other readers follow the
         // same pattern.
         qm2_extern_adf_module::Adf_nml_type n;
         qm2_extern_adf_module::get_namelist(50, n);
     }},
    {"gau",
     [] {
         qm2_extern_gau_module::Gau_nml_type n;
         qm2_extern_gau_module::get_namelist(50, n);
     }},
    {"gms",
     [] {
         qm2_extern_gms_module::Gms_nml_type n;
         qm2_extern_gms_module::get_namelist(50, n);
     }},
    {"mrcc",
     [] {
         qm2_extern_mrcc_module::Mrcc_nml_type n;
         // This reader also takes a list of QM atom numbers, so three atoms are supplied; the
         // cases below vary only the keys of the group.
         const std::int32_t qm[] = {1, 2, 3};
         qm2_extern_mrcc_module::get_namelist(50, qm, n);
     }},
    {"nw",
     [] {
         qm2_extern_nw_module::Nw_nml_type n;
         qm2_extern_nw_module::get_namelist(50, n);
     }},
    {"orc",
     [] {
         qm2_extern_orc_module::Orc_nml_type n;
         qm2_extern_orc_module::get_namelist(50, n);
     }},
    {"qc",
     [] {
         qm2_extern_qc_module::Qc_nml_type n;
         qm2_extern_qc_module::get_namelist(50, n);
     }},
    {"tc",
     [] {
         qm2_extern_tc_module::Tc_nml_type n;
         qm2_extern_tc_module::get_namelist(50, n);
     }},
    {"zarku",
     [] {
         qm2_extern_zarku_module::Zarku_nml_type n;
         qm2_extern_zarku_module::get_namelist(50, n);
     }},
};

// One row of the table: `keys` is pasted unchanged into the group, and the same text is expected
// back in the quoted line of the refusal, so its spacing matters.
struct Case {
    const char* group;
    const char* keys;
    std::string refusal; // empty: the group is read
};

TEST_F(Program_ranges, CountsLevelsAndIntervals) {
    // Each refusal row sets a single key, so the message can be tied to that key. The rows with an
    // empty refusal put several keys at accepted values in one group. For denserms both sides are
    // covered: 0 and 10000 are refused, while 9999 is read.
    const Case cases[] = {
        {"adf", "debug = -1", "debug = -1 must be at least 0"},
        {"adf", "ntpr = -1", "ntpr = -1 must be at least 0"},
        {"adf", "scf_iter = 0", "scf_iter = 0 must be at least 1"},
        {"adf", "num_threads = -1", "num_threads = -1 must be at least 0"},
        {"adf", "debug = 0, ntpr = 0, scf_iter = 1, num_threads = 0", ""},
        {"gau", "num_threads = 0", "num_threads = 0 must be at least 1"},
        {"gau", "ntpr = -5", "ntpr = -5 must be at least 0"},
        {"gau", "num_threads = 1, debug = 2", ""},
        {"gms", "maxit = 0", "maxit = 0 must be at least 1"},
        {"gms", "mwords = 0", "mwords = 0 must be at least 1"},
        {"gms", "num_threads = 0", "num_threads = 0 must be at least 1"},
        {"gms", "maxit = 1, mwords = 1, num_threads = 1", ""},
        {"mrcc", "nprintlog = -1", "nprintlog = -1 must be at least 0"},
        {"mrcc", "nmo_embed = -1", "nmo_embed = -1 must be at least 0"},
        {"mrcc", "nmo_corembed = -2", "nmo_corembed = -2 must be at least 0"},
        {"mrcc", "nprintlog = 0, debug = 0", ""},
        {"nw", "debug = -1", "debug = -1 must be at least 0"},
        {"nw", "ntpr = -1", "ntpr = -1 must be at least 0"},
        {"orc", "maxiter = 0", "maxiter = 0 must be at least 1"},
        {"orc", "maxcore = 0", "maxcore = 0 must be at least 1"},
        {"orc", "num_threads = 0", "num_threads = 0 must be at least 1"},
        {"orc", "maxiter = 1, maxcore = 1, num_threads = 1, ntpr = 0", ""},
        {"qc", "debug = -1", "debug = -1 must be at least 0"},
        {"tc", "ntpr = -1", "ntpr = -1 must be at least 0"},
        {"zarku", "scf_cyc = 0", "scf_cyc = 0 must be at least 1"},
        {"zarku", "denserms = 0", "denserms = 0 must be above 0 and below 10000"},
        {"zarku", "denserms = 10000", "denserms = 10000 must be above 0 and below 10000"},
        {"zarku", "debug = -1", "debug = -1 must be at least 0"},
        {"zarku", "scf_cyc = 1, denserms = 9999, debug = 0", ""},
    };
    for (const Case& c : cases) {
        // All rows share one loop, so the trace names the group and keys of the row that failed.
        SCOPED_TRACE(std::string(c.group) + ": " + c.keys);
        options(" &" + std::string(c.group) + "\n  " + c.keys + "\n /\n");
        // at() throws for a group without a reader, so a mistyped name in the table fails the test
        // instead of being skipped.
        const int status = kestro::testing::exit_status_of(readers.at(c.group));
        const std::string text = take_log();
        if (c.refusal.empty()) {
            // A status of -1 stands for a reader that came back without ending the run. There is
            // no refusal to compare then, so the row ends here.
            EXPECT_EQ(status, -1) << text;
            continue;
        }
        EXPECT_EQ(status, 1) << text;
        // Searching backwards from position 0 can match only at the very start, so this demands
        // that the refusal is the first thing logged, through the newline that closes its line.
        EXPECT_EQ(text.rfind(" &" + std::string(c.group) + ": " + c.refusal +
                                 " (line 2 of the group: \"  " + c.keys + "\")\n",
                             0),
                  0u)
            << text;
        // The general read error may stand anywhere in the log; only its presence is checked.
        EXPECT_NE(text.find("&" + std::string(c.group) + " namelist read error"), std::string::npos)
            << text;
    }
}

} // namespace
} // namespace kestro
