// The polarizabilities and induced-dipole records: the polarizable threshold, the damping
// factors with the ion factors, the missing and mismatched sections, the conjugate-gradient
// records, the user switch and a second set-up after the release.
#include "kestro/amoeba/amoeba_induced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/ew_cntrl.h"

namespace {

using namespace kestro;
namespace ai = amoeba_induced;
using kestro::testing::Amoeba_system;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
constexpr int unit = kestro::testing::amoeba_topology_unit;

// The count is separate from the values so that a test can make them disagree. A count of 0 leaves
// both polarizability sections out of the topology.
Amoeba_system water(const std::vector<std::string>& alpha, int count = 3) {
    Amoeba_system s =
        kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params"));
    if (count > 0) {
        // The values are joined into one line without separators, so each string must be exactly
        // 16 characters wide to fit the 5E16.8 format, and one line has room for five.
        std::string values;
        for (const std::string& a : alpha)
            values += a;
        s.extra = {{"AMOEBA_POLARIZABILITY_NUM_LIST", "(10I8)", {std::to_string(count)}},
                   {"AMOEBA_POLARIZABILITY_LIST", "(5E16.8)", {values}}};
    }
    return s;
}

class Induced : public ::testing::Test {
protected:
    void SetUp() override { kestro::testing::reset_amoeba(); }
    void TearDown() override { kestro::testing::reset_amoeba(); }
    // Opens the topology anew on each call, so a second reading starts from a complete file. The
    // return value goes out through result, which keeps its old value if the reader stops.
    std::pair<int, std::string> readparm(const Amoeba_system& s, int& result) {
        Open_amoeba_topology top(s);
        return stop_of([&] { result = ai::am_induced_readparm(unit, s.natom(), s.masses); });
    }
};

// Only the second atom changes from case to case. A polarizability counts only when it is above
// 1e-12; at or below that the inverse root is held at 1e6, which is 1/sqrt(1e-12). Three ion
// masses replace the numerator 1 by a factor of their own: calcium with 1.2 gives
// 0.40644/sqrt(1.2), about 0.371.
TEST_F(Induced, ThresholdAndIonDamping) {
    struct Case {
        const char* name;
        double mass;
        const char* alpha;
        std::int32_t polarizable;
        double sq_polinv;
        const char* line; // the ion line expected, or ""
    };
    const Case cases[] = {
        {"at the threshold", 15.999, "  1.00000000E-12", 0, 1e6, ""},
        {"just above it", 15.999, "  1.00000010E-12", 1, 1.0 / std::sqrt(1.0000001e-12), ""},
        {"calcium", 40.078, "  1.20000000E+00", 1, 0.40644210740232684 / std::sqrt(1.2), "Ca damp"},
        {"magnesium", 24.305, "  1.20000000E+00", 1, 0.24414062499999994 / std::sqrt(1.2),
         "Mg damp"},
        {"zinc", 65.409, "  1.20000000E+00", 1, 0.4156096328338259 / std::sqrt(1.2), "Zn damp"},
        {"calcium mass, not polarizable", 40.078, "  0.00000000E+00", 0, 1e6, ""},
        {"near calcium, outside the tolerance", 40.0782, "  1.20000000E+00", 1,
         1.0 / std::sqrt(1.2), ""},
    };
    for (const Case& c : cases) {
        kestro::testing::reset_amoeba();
        Amoeba_system s = water({"  1.00000000E+00", c.alpha, "  5.00000000E-01"});
        // Index 1 here is atom 2 in the records, which count from 1.
        s.masses[1] = c.mass;
        int result = -1;
        const auto [status, log] = readparm(s, result);
        ASSERT_EQ(status, -1) << c.name << ": " << log;
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(ai::do_flag & 1, 1) << c.name;
        EXPECT_EQ(ai::is_polarizable(2), c.polarizable) << c.name;
        // The tolerance is relative, since the expected values run from about 0.2 to 1e6.
        EXPECT_NEAR(ai::sq_polinv(2), c.sq_polinv, 1e-15 * c.sq_polinv) << c.name;
        EXPECT_DOUBLE_EQ(ai::sq_polinv(1), 1.0) << c.name;
        const std::string line(c.line);
        // Looks for all three labels in each case, so a line for the wrong ion fails as surely as
        // a missing one.
        for (const char* ion : {"Ca damp", "Mg damp", "Zn damp"}) {
            const auto at = log.find(ion);
            EXPECT_EQ(at != std::string::npos, line == ion) << c.name << ": " << log;
            if (at != std::string::npos) {
                // One line, beginning with a blank, then the atom, its mass and polarizability.
                EXPECT_EQ(log.substr(at - 2, 2), "\n ") << log;
                EXPECT_EQ(log.find(ion, at + 1), std::string::npos) << log;
                // Each label is 7 characters long, so the numbers are read from just behind it.
                std::istringstream rest(log.substr(at + 7));
                int atom = 0;
                double mass = 0, alpha = 0;
                rest >> atom >> mass >> alpha;
                EXPECT_EQ(atom, 2) << log;
                EXPECT_DOUBLE_EQ(mass, c.mass) << log;
                EXPECT_DOUBLE_EQ(alpha, 1.2) << log;
            }
        }
        // Three components for each of the 3 atoms.
        EXPECT_EQ(ai::ind_dip_d.size(), 9) << c.name;
        EXPECT_EQ(ai::cart_dipole_field.size(), 9) << c.name;
    }
}

// Without the sections the records are still made, at full size, and filled as for atoms with no
// polarizability: 1e6 for the inverse root and zero dipoles. The result 0 and the clear bit 1 are
// what tell the caller that nothing was read.
TEST_F(Induced, MissingSectionLeavesTheRecordsAndBitOneClear) {
    int result = -1;
    const auto [status, log] = readparm(water({}, 0), result);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ai::do_flag & 1, 0);
    EXPECT_EQ(ai::ind_dip_p.size(), 9);
    EXPECT_EQ(ai::sq_polinv(3), 1e6);
    for (double v : ai::ind_dip_d)
        EXPECT_EQ(v, 0.0);
}

TEST_F(Induced, CountAndValuesAreChecked) {
    int result = -1;
    {
        const auto [status, log] =
            readparm(water({"  1.00000000E+00", "  1.00000000E+00"}, 2), result);
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(" mismatch between polarizability and num_atoms (AMOEBA_POLARIZABILITY_"
                           "NUM_LIST holds 2, the topology 3 atoms)"),
                  std::string::npos)
            << log;
    }
    // Records left by an earlier reading would stop the next one for a different reason, so each
    // block starts from a reset.
    kestro::testing::reset_amoeba();
    {
        // A value that is not a number never reaches the records.
        const auto [status, log] =
            readparm(water({"  1.00000000E+00", "             NaN", "  1.00000000E+00"}), result);
        EXPECT_EQ(status, 1) << log;
    }
    kestro::testing::reset_amoeba();
    {
        // A negative polarizability would be taken as none: refused by atom.
        const auto [status, log] =
            readparm(water({"  1.00000000E+00", "  1.00000000E+00", " -5.00000000E-01"}), result);
        EXPECT_EQ(status, 1) << log;
        EXPECT_NE(log.find(" AMOEBA_POLARIZABILITY_LIST: atom 3: the polarizability -0.500000 is "
                           "negative"),
                  std::string::npos)
            << log;
    }
}

// Records that exist already stop a second reading; after the release a new set-up reads again.
TEST_F(Induced, SecondSetUpNeedsTheRelease) {
    const Amoeba_system s = water({"  1.00000000E+00", "  1.00000000E+00", "  1.00000000E+00"});
    int result = -1;
    ASSERT_EQ(readparm(s, result).first, -1);
    const auto [status, log] = readparm(s, result);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("ASSERTion 'ier==0' failed in amoeba_induced.cpp"), std::string::npos)
        << log;
    amoeba_interface::am_nonbond_deallocate();
    EXPECT_FALSE(ai::polarizability.allocated());
    EXPECT_EQ(readparm(s, result).first, -1);
    EXPECT_EQ(result, 1);
}

TEST_F(Induced, ConjugateGradientRecords) {
    const Amoeba_system s = water({"  1.00000000E+00", "  1.00000000E+00", "  1.00000000E+00"});
    // Pairs of the step count asked for and the one in force after the set-up: anything below 2 is
    // raised to 2, and 2 or more is kept.
    const struct { std::int32_t niter, after; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 7}};
    for (const auto& c : cases) {
        kestro::testing::reset_amoeba();
        // The method has to be chosen after the reset, which switches it off again, and before the
        // reading, which creates its records.
        amoeba_mdin::dipole_scf_use_cg = 1;
        amoeba_mdin::dipole_scf_cg_niter = c.niter;
        int result = -1;
        const auto [status, log] = readparm(s, result);
        ASSERT_EQ(status, -1) << log;
        EXPECT_NE(log.find("\n ** Info ** : Using Conjugate Gradients to compute induced dipoles "
                           "for AMOEBA"),
                  std::string::npos)
            << log;
        EXPECT_EQ(amoeba_mdin::dipole_scf_cg_niter, c.after) << c.niter;
        EXPECT_EQ(ai::cg_d_p.size(), 9);
    }
    ai::cg_fini();
    EXPECT_FALSE(ai::cg_r_d.allocated());
    // A second release has nothing to free and must stop on the check that the records exist.
    const auto [status, log] = stop_of([] { ai::cg_fini(); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("'allocated(cg_r_d)'"), std::string::npos) << log;
    // Without the method nothing is created.
    kestro::testing::reset_amoeba();
    int result = -1;
    ASSERT_EQ(readparm(s, result).first, -1);
    EXPECT_FALSE(ai::cg_r_d.allocated());
}

// 1 sets bit 2 and the engine's induced-dipole report (indmeth 1); other values clear bit 2 and
// leave the Ewald controls alone.
TEST_F(Induced, UserSwitch) {
    // The Ewald controls belong to the engine and are shared with other tests, so they are copied
    // here and written back at the end.
    const auto saved = ewald::ewcntrl;
    const auto saved_ind = ewald::inddipi;
    ewald::ewcntrl.induced = 0;
    // 3 is neither the 1 that the switch writes nor 0, so an unwanted write would be seen.
    ewald::inddipi.indmeth = 3;
    // Starts with only the data bit set. The switch may change bit 2 alone, so the flag goes from
    // 1 to 3 and back to 1.
    ai::do_flag = 1;
    ai::am_induced_set_user_bit(0);
    EXPECT_EQ(ai::do_flag, 1);
    EXPECT_EQ(ewald::ewcntrl.induced, 0);
    EXPECT_EQ(ewald::inddipi.indmeth, 3);
    ai::am_induced_set_user_bit(1);
    EXPECT_EQ(ai::do_flag, 3);
    EXPECT_EQ(ewald::ewcntrl.induced, 1);
    EXPECT_EQ(ewald::inddipi.indmeth, 1);
    // 2 is nonzero but does not count as on: only the exact value 1 sets the bit.
    ai::am_induced_set_user_bit(2);
    EXPECT_EQ(ai::do_flag, 1);
    ewald::ewcntrl = saved;
    ewald::inddipi = saved_ind;
}

} // namespace
