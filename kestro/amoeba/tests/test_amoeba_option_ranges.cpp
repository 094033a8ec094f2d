// The &amoeba term switches take only 0 and 1: every other value, which would switch a term off
// without a word, is refused naming the key; 0 and 1 still reach the terms. The solver switch
// keeps its reading of any non-zero value as conjugate gradients.
#include <gtest/gtest.h>

#include <string>

#include "kestro/amoeba/amoeba_bonds.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_torsion_torsion.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::stop_of;
namespace o = amoeba_mdin;

const char* const switches[] = {
    "do_amoeba_valence", "do_amoeba_nonbond", "do_bond",       "do_ureyb",
    "do_reg_angle",      "do_trig_angle",     "do_opbend",     "do_torsion",
    "do_str_torsion",    "do_pi_torsion",     "do_strbend",    "do_torsion_torsion",
    "do_vdw",            "do_induced",        "do_vdw_taper",  "do_vdw_longrange"};

class AmoebaRanges : public ::testing::Test {
protected:
    void SetUp() override { kestro::testing::reset_amoeba(); }
    void TearDown() override { kestro::testing::reset_amoeba(); }
    std::pair<int, std::string> read_group(const std::string& keys) {
        kestro::testing::reset_amoeba();
        kestro::testing::Unit_input in(5, " &amoeba " + keys + " /\n");
        return stop_of([] { o::amoeba_read_mdin(5); });
    }
};

TEST_F(AmoebaRanges, TermSwitchesOtherThanZeroOrOneAreRefusedByName) {
    for (const char* key : switches)
        for (const char* value : {"2", "-1", "100"}) {
            const std::string k = key;
            SCOPED_TRACE(k + " = " + value);
            const auto [status, log] = read_group(k + " = " + value);
            EXPECT_EQ(status, 1);
            EXPECT_NE(log.find("&amoeba: " + k + " = " + value + " must be 0 or 1"),
                      std::string::npos)
                << log;
        }
}

TEST_F(AmoebaRanges, ZeroAndOneStillReachTheTerms) {
    for (const char* key : switches)
        for (const char* value : {"0", "1"}) {
            const std::string k = key;
            SCOPED_TRACE(k + " = " + value);
            EXPECT_EQ(read_group(k + " = " + value).first, -1);
        }
    ASSERT_EQ(read_group("do_bond = 0, do_torsion_torsion = 1").first, -1);
    EXPECT_EQ(amoeba_bonds::term.do_flag, 0);
    EXPECT_EQ(amoeba_torsion_torsion::term.do_flag, 2);
    // Any non-zero value picks the conjugate gradients, as 1 does.
    for (const char* value : {"0", "1", "2", "-1"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(read_group(std::string("dipole_scf_use_cg = ") + value).first, -1);
        EXPECT_EQ(o::dipole_scf_use_cg, std::stoi(value));
    }
}

} // namespace
