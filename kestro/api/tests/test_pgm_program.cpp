// pGM runs of the engine program from an option file: the set-up reads and checks the pGM
// topology, leaves the pair list's switches and reach to the options and refuses what the
// reciprocal sum cannot run with; with ipgm 0 the group is ignored. A box of 64 waters: the run
// log's energies against the driver called directly, and constant-energy dynamics.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/tests/pgm_box.h"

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
    r = run_pgm("ipgm=1, ntb=0, cut=20.0", " &pol_gauss /\n &ewald order=6, eedmeth=1 /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" pGM set-up: ntb = 0 (no periodic box) needs eedmeth = 4; eedmeth = 1"),
              std::string::npos)
        << r.log;
    // The direct sums have the erfc-table and plain kernels only: the other methods the &ewald
    // row allows are refused at set-up, naming the key, not at the first pair.
    for (const char* method : {"2", "3", "7"}) {
        SCOPED_TRACE(method);
        r = run_pgm("ipgm=1",
                    std::string(" &pol_gauss /\n &ewald order=6, eedmeth=") + method + " /\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(std::string(" pGM set-up: eedmeth = ") + method +
                             " in &ewald is not supported with pGM (ipgm = 1)"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("Only eedmeth=1/4"), std::string::npos) << r.log;
    }
}

// Without a box the Gaussian sums alone (eedmeth 4, the default there) give the energy.
TEST_F(Pgm_program, NoBoxRunsTheGaussianSums) {
    const Run r = run_pgm("ipgm=1, ntb=0, cut=20.0", " &pol_gauss pol_gauss_verbose=2 /\n");
    EXPECT_EQ(r.status, 0) << r.log;
    // Its one-build pair list ends with the system: a later set-up updates its list again.
    EXPECT_EQ(ewald::nogrd_flags.build_once, 1);
    kestro_api::release_system();
    EXPECT_EQ(ewald::nogrd_flags.build_once, 0);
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
    // ipgm takes 0 or 1 only: the reader refuses 2 before the topology is read.
    r = run_pgm("ipgm=2", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log.find("POL_GAUSS style prmtop"), std::string::npos) << r.log;
}

// The water box of the driver tests through the engine program: 64 flexible pGM waters (harmonic
// O-H bonds and H-O-H angles, and an H-H spring unless a test leaves it out; Lennard-Jones on O-O,
// each water's own pairs excluded from it) in a 24 A cube.
class Pgm_box_program : public Engine_runs {
protected:
    static constexpr double side = 24.0;
    void SetUp() override {
        reset_pgm_box();
        cluster_ = water_cluster(box_lattice(), 31, &mols_);
        for (auto& m : mols_)
            m.polarizability = {1.2, 0.35, 0.35};
        Amoeba_system& s = system_;
        for (int w = 0; w < 64; ++w) {
            s.names.insert(s.names.end(), {"O", "H1", "H2"});
            s.residues.insert(s.residues.end(), 3, "PGW");
            s.masses.insert(s.masses.end(), {16.0, 1.008, 1.008});
        }
        s.xyz = cluster_.xyz;
        s.box = {side, side, side};
        s.marker = false;
        topology_ = temp_path("pgm_box") + ".top";
        write_topology(true);
        coordinates_ = write_amoeba_coordinates(s, "pgm_box");
    }
    void write_topology(bool hh_spring) {
        std::ofstream(topology_) << join_sections(sections(system_, hh_spring));
    }
    void TearDown() override {
        Engine_runs::TearDown();
        reset_pgm_box();
        std::remove(topology_.c_str());
        std::remove(coordinates_.c_str());
    }
    static std::vector<std::array<double, 3>> box_lattice() {
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-0.6, 0.6);
        std::vector<std::array<double, 3>> c;
        for (int i = 0; i < 64; ++i)
            c.push_back(
                {6.0 * (i % 4) + u(gen), 6.0 * ((i / 4) % 4) + u(gen), 6.0 * (i / 16) + u(gen)});
        return c;
    }
    // `hh_spring` adds a harmonic H-H bond to each water, the third constraint of a rigid one.
    std::vector<Topology_section> sections(const Amoeba_system& s, bool hh_spring = true) const {
        std::vector<Topology_section> t = amoeba_sections(s);
        const auto set = [&](const std::string& name, std::vector<std::string> lines) {
            for (auto& sec : t)
                if (sec.name == name) {
                    sec.lines = std::move(lines);
                    return;
                }
            ADD_FAILURE() << name;
        };
        const long long n = 192, nw = 64;
        const double hh = 2.0 * 0.9572 * std::sin(0.5 * 104.52 * M_PI / 180.0);
        std::vector<long long> p(31, 0);
        p[0] = n;
        p[1] = 2;                        // atom types
        p[2] = (hh_spring ? 3 : 2) * nw; // bonds with hydrogen
        p[4] = nw;                       // angles with hydrogen
        p[10] = 4 * nw;
        p[11] = nw;
        p[15] = 2; // bond types
        p[16] = 1; // angle types
        p[18] = 1;
        p[27] = 1;
        p[28] = 3;
        std::vector<long long> types, numex, natex, bonds, angles, first, per;
        std::vector<std::string> labels;
        for (long long w = 0; w < nw; ++w) {
            const long long o = 3 * w;
            types.insert(types.end(), {1, 2, 2});
            numex.insert(numex.end(), {2, 1, 1});
            natex.insert(natex.end(), {o + 2, o + 3, o + 3, 0});
            bonds.insert(bonds.end(), {3 * o, 3 * (o + 1), 1, 3 * o, 3 * (o + 2), 1});
            if (hh_spring)
                bonds.insert(bonds.end(), {3 * (o + 1), 3 * (o + 2), 2});
            angles.insert(angles.end(), {3 * (o + 1), 3 * o, 3 * (o + 2), 1});
            first.push_back(o + 1);
            per.push_back(3);
            labels.push_back("PGW");
        }
        set("POINTERS", int_lines(p));
        set("ATOM_TYPE_INDEX", int_lines(types));
        set("NUMBER_EXCLUDED_ATOMS", int_lines(numex));
        set("EXCLUDED_ATOMS_LIST", int_lines(natex));
        set("NONBONDED_PARM_INDEX", int_lines({1, 2, 2, 3}));
        set("LENNARD_JONES_ACOEF", real_lines({582000.0, 0.0, 0.0}));
        set("LENNARD_JONES_BCOEF", real_lines({0.0, 0.0, 0.0}));
        set("BOND_FORCE_CONSTANT", real_lines({553.0, 553.0}));
        set("BOND_EQUIL_VALUE", real_lines({0.9572, hh}));
        set("ANGLE_FORCE_CONSTANT", real_lines({100.0}));
        set("ANGLE_EQUIL_VALUE", real_lines({104.52 * M_PI / 180.0}));
        set("BONDS_INC_HYDROGEN", int_lines(bonds));
        set("ANGLES_INC_HYDROGEN", int_lines(angles));
        set("RESIDUE_LABEL", word_lines(labels));
        set("RESIDUE_POINTER", int_lines(first));
        set("SOLVENT_POINTERS", int_lines({nw, nw, nw + 1}, 8, 3));
        set("ATOMS_PER_MOLECULE", int_lines(per));
        Pgm_molecule all;
        for (std::size_t w = 0; w < mols_.size(); ++w) {
            const Pgm_molecule& m = mols_[w];
            const int base = 3 * static_cast<int>(w);
            all.names.insert(all.names.end(), m.names.begin(), m.names.end());
            all.monopole.insert(all.monopole.end(), m.monopole.begin(), m.monopole.end());
            all.radius.insert(all.radius.end(), m.radius.begin(), m.radius.end());
            all.polarizability.insert(all.polarizability.end(), m.polarizability.begin(),
                                      m.polarizability.end());
            for (const Pgm_bond& b : m.bonds)
                all.bonds.push_back({b.i + base, b.j + base, b.m_ij, b.m_ji});
        }
        const auto pgm = pgm_sections(all);
        t.insert(t.end(), pgm.begin(), pgm.end());
        return t;
    }
    Run run_box(const std::string& cntrl, const std::string& groups) {
        return run("", cntrl + ", ntb=1, cut=8.0, ipgm=1", "box", coordinates_, groups);
    }
    Amoeba_system system_;
    Pgm_cluster cluster_;
    std::vector<Pgm_molecule> mols_;
    std::string coordinates_;
};

const std::string box_groups = " &pol_gauss dipole_scf_tol=1e-10, dipole_scf_init=1, "
                               "scf_solv_opt=2, scf_cg_niter=500 /\n"
                               " &ewald order=6, nfft1=32, nfft2=32, nfft3=32 /\n";

// One minimisation step: the run log's VDWAALS and EEL are the driver's energies for the same
// box, grid, order and Ewald coefficient, called directly on a pair list laid out by hand.
TEST_F(Pgm_box_program, EnergiesOfTheRunAreThoseOfTheDriver) {
    const Run r = run_box("imin=1, maxcyc=1, ntpr=1", box_groups);
    ASSERT_EQ(r.status, 0) << r.log;
    const auto vdw = values_after(r.log, "VDWAALS =");
    const auto eel = values_after(r.log, "EEL     =");
    ASSERT_FALSE(vdw.empty());
    ASSERT_FALSE(eel.empty());
    const double beta = ewald::pme_pars_real.ew_coeff, lj_cut = ewald::unitcell.cutoffnb;
    const int opt_infl = ewald::ewcntrl.opt_infl;
    const auto options = pgm_ctrl_int;
    const auto reals = pgm_ctrl_dbl;
    kestro_api::release_system();
    reset_pgm_box();
    pgm_ctrl_int = options;
    pgm_ctrl_dbl = reals;
    run_options::boxi.ntb = 1;
    install_molecules(mols_);
    Pgm_ewald box;
    box.setup({side, side, side, 90.0, 90.0, 90.0}, {32, 32, 32}, 6, beta, 1, lj_cut, opt_infl);
    hand_list(cluster_.xyz, minimum_image_pairs(cluster_.xyz, side, 10.5), side);
    std::vector<std::int32_t> iac;
    for (int w = 0; w < 64; ++w)
        iac.insert(iac.end(), {1, 2, 2});
    const std::vector<std::int32_t> ico{1, 2, 2, 3};
    const std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{0.0, 0.0, 0.0};
    const Pgm_result d = evaluate(cluster_, box.x(), {2, iac, ico, cn1, cn2});
    std::cout << "  run log: VDWAALS " << vdw.front() << ", EEL " << eel.front()
              << "; driver: " << d.e_vdw << ", " << d.e_elec << " kcal/mol\n";
    EXPECT_NEAR(vdw.front(), d.e_vdw, 2e-4);
    EXPECT_NEAR(eel.front(), d.e_elec, 2e-4);
}

// 8 ps of constant-energy dynamics of the flexible waters at 0.5 fs with the dipoles converged
// to 1e-8: the total energy's least-squares drift stays within 0.01 kT per ns per degree of
// freedom. The H-H spring is left out, so each water has its two O-H bonds and its angle. The
// sparse lattice goes on clustering for many picoseconds and the heat set free warms the run;
// 2 ps of Langevin dynamics at 300 K first take up the fastest part of it. The fitted slope
// follows the slow swings of the energy error: over 2 ps it scatters with the seed by about
// 2 kcal/mol/ns (2.5, -1.5, -0.5, -0.6 for seeds 71 to 74), over 8 ps by about 0.5 (0.07, -0.41,
// -1.0, 0.16), so that 8 ps tell a drift at the bound of 3.4 from none.
TEST_F(Pgm_box_program, ConstantEnergyDynamicsConservesTheEnergy) {
    write_topology(false);
    const std::string groups =
        " &pol_gauss dipole_scf_tol=1e-8, scf_solv_opt=2, scf_cg_niter=500 /\n"
        " &ewald order=6, nfft1=24, nfft2=24, nfft3=24 /\n";
    Run r = run("",
                "imin=0, nstlim=2000, dt=0.001, ntpr=1000, ntwx=0, ntt=3, gamma_ln=10.0, "
                "temp0=300.0, tempi=300.0, ig=71, ntb=1, cut=8.0, ipgm=1",
                "eq", coordinates_, groups);
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
    // The centre-of-mass motion the thermostat left is taken out at the first step.
    r = run("",
            "imin=0, irest=1, ntx=5, nstlim=16000, dt=0.0005, ntpr=4000, ntwe=1, ntwx=0, ntt=0, "
            "nscm=1, ntb=1, cut=8.0, ipgm=1",
            "box", "eq.rst", groups);
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
    const Drift drift = energy_drift("box.en", 3);
    // Three free atoms per water, less the centre of mass.
    const double bound = 0.01 * 0.0019872041 * 300.0 * (9 * 64 - 3);
    std::cout << "  drift " << drift.per_ns << " kcal/mol/ns over " << drift.records
              << " records, bound " << bound << "\n";
    EXPECT_GE(drift.records, 15990u);
    EXPECT_LT(std::abs(drift.per_ns), bound);
}

} // namespace
