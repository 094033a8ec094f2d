// pGM runs of the engine program from an option file: the set-up reads and checks the pGM
// topology, leaves the pair list's switches and reach to the options and refuses what the
// reciprocal sum cannot run with; with ipgm 0 the group is ignored.
#include <gtest/gtest.h>

#include <string>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/tests/pgm_test_system.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mp = pol_gauss_multipoles;

class Pgm_program : public Engine_runs {
protected:
    void SetUp() override { reset_pgm(); }
    void TearDown() override {
        Engine_runs::TearDown();
        reset_pgm();
    }
    Run run_pgm(const std::string& cntrl, const std::string& after, bool pgm_topology = true,
                double radius = 0.0) {
        Pgm_molecule w = pgm_water();
        if (radius > 0.0)
            w.radius.assign(3, radius);
        Amoeba_system s =
            pgm_system(w, pgm_topology ? pgm_sections(w) : std::vector<Topology_section>{});
        s.box = {30.0, 30.0, 30.0};
        topology_ = write_amoeba_topology(s, "pgm");
        const std::string crd = write_amoeba_coordinates(s, "pgm");
        return run("", "imin=1, maxcyc=1, ntb=1, cut=8.0, ntpr=1, " + cntrl, "min", crd, after);
    }
};

TEST_F(Pgm_program, SetUpReadsTheTopologyAndSetsTheList) {
    const Run r =
        run_pgm("ipgm=1", " &pol_gauss scf_local_cut=3.5, ee_dsum_cut=9.5 /\n &ewald order=6 /\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(mp::r_gauss.size(), 3u);
    EXPECT_EQ(mp::ncovalent, 4);
    EXPECT_EQ(nblist::ipgm, 1);
    EXPECT_EQ(nblist::scf_local_cut, 3.5);
    EXPECT_EQ(ewald::unitcell.cutoffnb, 9.5);
    EXPECT_EQ(ewald::unitcell.cutlist, 11.5);
    EXPECT_GE((ewald::eedctab.n_knots - 1) / ewald::tabpars.eedtbdns, 9.5 * 1.97);
}

// Radii of 0.1 A make beta_ij r reach 45 below ee_dsum_cut, past the table's end.
TEST_F(Pgm_program, ErfcTableTooShortForTheRadiiStops) {
    const Run r = run_pgm("ipgm=1", " &pol_gauss /\n", true, 0.1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" pGM set-up: the erfc table reaches x = "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("below the Gaussian argument 45 at ee_dsum_cut = 9 A"), std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("pgm_nonbond_eval"), std::string::npos);
}

// The reciprocal sum needs three spline derivatives: the default order 4 stops the first force
// call. Without a box only eedmeth 4 (no reciprocal part) is accepted.
TEST_F(Pgm_program, RefusedReciprocalSettings) {
    Run r = run_pgm("ipgm=1", " &pol_gauss /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Spline order too small. Must be at least "), std::string::npos) << r.log;
    r = run_pgm("ipgm=1, ntb=0, cut=999.0", " &pol_gauss /\n &ewald order=6, eedmeth=1 /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" pGM set-up: ntb = 0 (no periodic box) needs eedmeth = 4; eedmeth = 1"),
              std::string::npos)
        << r.log;
}

// Without a box the Gaussian sums alone (eedmeth 4, the default there) give the energy.
TEST_F(Pgm_program, NoBoxRunsTheGaussianSums) {
    const Run r = run_pgm("ipgm=1, ntb=0, cut=999.0", " &pol_gauss pol_gauss_verbose=2 /\n");
    EXPECT_EQ(r.status, 0) << r.log;
}

TEST_F(Pgm_program, GroupIgnoredWithoutTheSwitch) {
    const Run r = run_pgm("ipgm=0", " &pol_gauss scf_local_cut=3.5, bogus=1 /\n", false);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(pgm_ctrl_dbl.scf_local_cut, 4.0);
    EXPECT_EQ(nblist::ipgm, 0);
    EXPECT_EQ(ewald::unitcell.cutoffnb, 8.0);
    EXPECT_TRUE(mp::r_gauss.empty());
}

TEST_F(Pgm_program, TopologyAndSwitchMustAgree) {
    Run r = run_pgm("ipgm=1", " &pol_gauss /\n", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("NOT an POL_GAUSS style prmtop, but pgm IS set to one"), std::string::npos)
        << r.log;
    r = run_pgm("ipgm=2", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("POL_GAUSS style prmtop, but pgm NOT set to one"), std::string::npos)
        << r.log;
}

} // namespace
