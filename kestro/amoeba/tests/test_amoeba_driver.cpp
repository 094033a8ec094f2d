// The AMOEBA option group and soft-core file, the topology check, the set-up's effect on ntf and
// ntc and its reading of the nonbonded sections, the valence evaluation's filing of energies and
// virial, and the nonbonded pass's net-force removal.
#include "kestro/amoeba/amoeba_interface.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_bonds.h"
#include "kestro/amoeba/amoeba_torsion_torsion.h"
#include "kestro/amoeba/amoeba_torsions.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/extra_logical.h"
#include "kestro/ewald/ips.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
namespace o = amoeba_mdin;
// The readers below are handed the same unit the topology fixture opens, so both must keep taking
// it from this one constant.
constexpr int unit = kestro::testing::amoeba_topology_unit;

// Reads the file afresh and returns by value, so a test can clear entries, flip the marker or add
// sections without touching what the next call returns.
Amoeba_system water() {
    return kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params"));
}

// The options, term flags and energies checked here are globals that outlive a test. They are
// therefore reset on both sides of each test, and do_ele_ips, which the reciprocal test sets, is
// put back to 0 as well.
class Amoeba : public ::testing::Test {
protected:
    void SetUp() override { kestro::testing::reset_amoeba(); }
    void TearDown() override {
        kestro::testing::reset_amoeba();
        nbips::do_ele_ips = 0;
    }
    // Reads the group text from unit 5.
    std::pair<int, std::string> read_group(const std::string& text) {
        // The input object has to stay in scope until the read has finished, since it supplies the
        // text of unit 5.
        kestro::testing::Unit_input in(5, text);
        // stop_of gives -1 when the call returned normally and the stop's status otherwise, with
        // the captured log as the second member. The tests therefore compare with -1 for success
        // and 1 for a refusal.
        return stop_of([] { o::amoeba_read_mdin(5); });
    }
};

// Three reads in a row without a reset between them: the defaults, then explicit values, then a
// group that names other options. The order matters, because the last part checks what the second
// read left behind.
TEST_F(Amoeba, GroupSetsTheOptionsAndHandsTheSwitchesOn) {
    ASSERT_EQ(read_group(" &amoeba\n /\n").first, -1);
    EXPECT_EQ(o::sor_coefficient, 0.75);
    EXPECT_EQ(o::ee_dsum_cut, 7.0);
    EXPECT_EQ(o::am_nbead, 1);
    // 2 is the bit set by the user's switch. Bit 1 stands for data read from a topology, and none
    // has been read here, so a term that is switched on shows 2 and not 3.
    EXPECT_EQ(amoeba_bonds::term.do_flag, 2);
    EXPECT_EQ(amoeba_torsion_torsion::term.do_flag, 2);
    // The mask 12 covers two bits, 4 for the fields and 8 for the energy and forces. The default
    // sets both; do_recip=2 below leaves 4 alone.
    EXPECT_EQ(amoeba_recip::do_flag & 12, 12);

    ASSERT_EQ(read_group(" &amoeba do_torsion_torsion=0, sor_coefficient=0.5,\n"
                         " do_bond=0, do_recip=2 /\n")
                  .first,
              -1);
    EXPECT_EQ(amoeba_torsion_torsion::term.do_flag, 0);
    // Torsions and Urey-Bradley were not named in the group, so their flags must still be 2 beside
    // the two terms switched off.
    EXPECT_EQ(amoeba_torsions::term.do_flag, 2);
    EXPECT_EQ(amoeba_bonds::term.do_flag, 0);
    EXPECT_EQ(amoeba_ureyb::term.do_flag, 2);
    EXPECT_EQ(amoeba_recip::do_flag & 12, 4); // fields on, energy and forces off

    // A second read starts from the first one's values.
    ASSERT_EQ(read_group(" &amoeba\n  dipole_scf_tol = 1e-4, compress = 1e-5\n /\n").first, -1);
    // 0.5 comes from the previous read; falling back to the default would give 0.75.
    EXPECT_EQ(o::sor_coefficient, 0.5);
    EXPECT_EQ(o::do_bond, 0);
    EXPECT_EQ(o::do_torsion_torsion, 0);
    EXPECT_EQ(o::dipole_scf_tol, 1e-4);
    EXPECT_EQ(o::compress, 1e-5);
}

// Each group holds one fault, and the stop must have status 1 and a message that names the option
// or the missing group. Limits are tested on the excluded value itself where there is one:
// sor_coefficient is refused at both 0 and 2.
TEST_F(Amoeba, BadGroupsStop) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"unknown name", " &amoeba do_bonds=1 /\n", "do_bonds"},
        {"no group", " &cntrl imin=1 /\n", " amoeba_read_mdin: the &amoeba group was not found"},
        {"bad switch of a field module", " &amoeba do_recip=7 /\n",
         "&amoeba: do_recip = 7 must be between 0 and 3"},
        {"no beads", " &amoeba am_nbead=0 /\n", "&amoeba: am_nbead = 0 must be at least 1"},
        {"a relaxation factor of 0", " &amoeba sor_coefficient=0 /\n",
         "&amoeba: sor_coefficient = 0 must be above 0 and below 2"},
        {"a relaxation factor of 2", " &amoeba sor_coefficient=2 /\n",
         "&amoeba: sor_coefficient = 2 must be above 0 and below 2"},
        {"no direct-sum reach", " &amoeba ee_dsum_cut=0 /\n",
         "&amoeba: ee_dsum_cut = 0 must be above 0"},
        {"a negative damping distance", " &amoeba ee_damped_cut=-1 /\n",
         "&amoeba: ee_damped_cut = -1 must be at least 0"},
        {"Beeman switch 2", " &amoeba beeman_integrator=2 /\n",
         "&amoeba: beeman_integrator = 2 must be 0 or 1"},
        {"no dipole iteration", " &amoeba dipole_scf_iter_max=0 /\n",
         "&amoeba: dipole_scf_iter_max = 0 must be at least 1"},
        {"a tolerance of 0", " &amoeba dipole_scf_tol=0 /\n",
         "&amoeba: dipole_scf_tol = 0 must be above 0"},
        {"a coupling above 1", " &amoeba soft_lambda=1.5 /\n",
         "&amoeba: soft_lambda = 1.5 must be between 0 and 1"},
        {"not a number", " &amoeba ee_dsum_cut=nan /\n", "ee_dsum_cut"},
    };
    for (const auto& c : cases) {
        // A read starts from the values already in the options, so without this reset something
        // left by one refused group could decide the outcome of the next.
        kestro::testing::reset_amoeba();
        const auto [status, log] = read_group(c.text);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    }
}

// Covers the missing file, then a file whose lines are all accepted, then one file per refusal.
// The first read has to come before anything is written to the folder.
TEST_F(Amoeba, SoftCoreRanges) {
    kestro::testing::Scratch_folder folder("soft");
    auto [status, log] = stop_of([] { o::amoeba_read_soft(); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("soft_atm.txt not found"), std::string::npos);

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reader opens it. Of the four lines the blank one is skipped, which leaves the
    // three ranges counted below.
    std::ofstream("soft_atm.txt") << "5\n\n   10-20, the rest ignored\n123456789-3\n";
    ASSERT_EQ(stop_of([] { o::amoeba_read_soft(); }).first, -1);
    EXPECT_EQ(o::soft_line, 3);
    // A line with a single number is a range of one atom: "5" gives 5 to 5.
    EXPECT_EQ(o::soft_atom_range1[0], 5);
    EXPECT_EQ(o::soft_atom_range2[0], 5);
    EXPECT_EQ(o::soft_atom_range1[1], 10);
    EXPECT_EQ(o::soft_atom_range2[1], 20);
    EXPECT_EQ(o::soft_atom_range1[2], 123456); // six characters of each number
    EXPECT_EQ(o::soft_atom_range2[2], 3);

    struct Case {
        const char* text;
        const char* message;
    };
    // The table below keeps a pointer into this string, so it has to outlive the loop and must not
    // change after the table is built.
    std::string many;
    for (int k = 1; k <= 21; ++k)
        many += std::to_string(k) + "\n";
    const Case cases[] = {
        {"7\nseven\n", " soft_atm.txt, line 2: \"seven\" is not an atom number"},
        {"-4\n", " soft_atm.txt, line 1: \"-4\" is not an atom number"},
        {"3-\n", " soft_atm.txt, line 1: \"3-\""},
        {many.c_str(), " soft_atm.txt, line 21: more than 20 soft-core ranges"},
    };
    for (const auto& c : cases) {
        // Opening the file for output truncates it, so each case is read without lines from the
        // one before and the line numbers in the messages start at 1.
        std::ofstream("soft_atm.txt") << c.text;
        std::tie(status, log) = stop_of([] { o::amoeba_read_soft(); });
        EXPECT_EQ(status, 1) << c.text;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.text << ": " << log;
    }
}

// Runs all four pairings of the topology's marker and the iamoeba option. The two mixed ones must
// stop, each with its own message, and the two matching ones must go on.
TEST_F(Amoeba, TopologyAndSwitchMustAgree) {
    struct Case {
        bool marker;
        int iamoeba;
        const char* message; // nullptr: set-up goes on
    };
    const Case cases[] = {
        {true, 0, " AMOEBA style prmtop, but amoeba NOT set to one"},
        {false, 1, " NOT an AMOEBA style prmtop, but amoeba IS set to one"},
        {true, 1, nullptr},
        {false, 0, nullptr},
    };
    for (const auto& c : cases) {
        Amoeba_system s = water();
        s.marker = c.marker;
        Open_amoeba_topology top(s);
        o::iamoeba = c.iamoeba;
        const auto [status, log] = stop_of([] { amoeba_check_parm_legal(unit); });
        // The label prints the two inputs side by side, so a failure marked 10 means marker
        // present and iamoeba 0.
        EXPECT_EQ(status, c.message ? 1 : -1) << c.marker << c.iamoeba;
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
    }
}

// Valence data of any term make ntf 8 and ntc 1; without them, or with iamoeba 0, both stay.
TEST_F(Amoeba, ValenceDataSetNtfAndNtc) {
    // One complete stretch-torsion: both counts are 1, and the list and each parameter section
    // hold exactly one entry, so the reader finds what the counts promise. It makes a topology
    // whose only valence data is a term other than bonds and Urey-Bradley.
    const std::vector<kestro::testing::Topology_section> stretch_torsion = {
        {"AMOEBA_STRETCH_TORSION_NUM_LIST", "(10I8)", {"       1"}},
        {"AMOEBA_STRETCH_TORSION_LIST", "(10I8)", {"       2       1       3       2       1"}},
        {"AMOEBA_STRETCH_TORSION_NUM_PARAMS", "(10I8)", {"       1"}},
        {"AMOEBA_STRETCH_TORSION_FORCE_CONSTANT", "(5E16.8)", {"  1.00000000E+00"}},
        {"AMOEBA_STRETCH_TORSION_PERIODICITY", "(5E16.8)", {"  3.00000000E+00"}},
        {"AMOEBA_STRETCH_TORSION_PHASE", "(5E16.8)", {"  0.00000000E+00"}},
        {"AMOEBA_STRETCH_TORSION_BOND_EQUIL_VALUE", "(5E16.8)", {"  1.00000000E+00"}}};
    struct Case {
        const char* name;
        int iamoeba;
        bool bonds;
        bool stretch_torsions;
        int ntf, ntc;
    };
    const Case cases[] = {
        {"iamoeba 0", 0, true, false, 2, 2},
        {"bonds and Urey-Bradley", 1, true, false, 8, 1},
        {"stretch-torsions only", 1, false, true, 8, 1},
        {"no valence data", 1, false, false, 2, 2},
    };
    for (const auto& c : cases) {
        kestro::testing::reset_amoeba();
        Amoeba_system s = water();
        // The marker follows iamoeba, because a mismatch would end the set-up before ntf and ntc
        // are decided.
        s.marker = c.iamoeba == 1;
        // Bonds and Urey-Bradley are the valence data these cases take from the water, so emptying
        // both leaves either nothing or just the stretch-torsion added below.
        if (!c.bonds) {
            s.bond.entries.clear();
            s.ureyb.entries.clear();
        }
        if (c.stretch_torsions)
            s.extra = stretch_torsion;
        Open_amoeba_topology top(s);
        o::iamoeba = c.iamoeba;
        // No group is read in this test, so the user bits are set by hand; they come after the
        // reset, which would otherwise undo them.
        am_val_set_user_bit(1, 1, 1, 1, 1, 1, 0, 1, 1, 1);
        // The start value 2 differs from both 8 and 1, so an untouched pair can be told from one
        // that was set.
        std::int32_t ntf = 2, ntc = 2;
        const auto [status, log] = stop_of(
            [&] { amoeba_interface::amoeba_readparm(unit, ntf, ntc, s.natom(), s.masses.data()); });
        ASSERT_EQ(status, -1) << c.name << ": " << log;
        EXPECT_EQ(ntf, c.ntf) << c.name;
        EXPECT_EQ(ntc, c.ntc) << c.name;
        // 3 is the user bit 2 plus the data bit 1. With iamoeba 0 the bond sections are not taken
        // up even though the topology has them, so the flag stays 2.
        EXPECT_EQ(amoeba_bonds::term.do_flag, c.bonds && c.iamoeba == 1 ? 3 : 2) << c.name;
    }
}

// The nonbonded modules read their sections whether the reciprocal sum is prepared or not (it
// is not with isotropic periodic sums): the multipole reader goes on to its list, which this
// topology lacks.
TEST_F(Amoeba, NonbondedSetUpReadsTheSections) {
    // The three count sections match the water's 3 atoms but the lists they announce are left out.
    // The stop at the multipole list thus proves that the reader got past its count.
    Amoeba_system s = water();
    s.extra = {{"AMOEBA_LOCAL_FRAME_MULTIPOLES_NUM_LIST", "(10I8)", {"       3"}},
               {"AMOEBA_ADJUST_NUM_LIST", "(10I8)", {"       3"}},
               {"AMOEBA_POLARIZABILITY_NUM_LIST", "(10I8)", {"       3"}}};
    std::int32_t ntf = 1, ntc = 1;
    const auto readparm = [&] {
        return stop_of(
            [&] { amoeba_interface::amoeba_readparm(unit, ntf, ntc, s.natom(), s.masses.data()); });
    };
    // Both values of ips must end at the same missing list. The search for "not implemented" makes
    // sure that isotropic sums are not turned away earlier.
    for (const int ips : {0, 1}) {
        SCOPED_TRACE("ips " + std::to_string(ips));
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        nbips::ips = ips;
        Open_amoeba_topology top(s);
        am_val_set_user_bit(1, 1, 1, 1, 1, 1, 0, 1, 1, 1);
        am_nonbond_set_user_bit(1, 1, 1, 1, 1, 1);
        const auto [status, log] = readparm();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(log.find("not implemented"), std::string::npos) << log;
        EXPECT_NE(log.find("AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST"), std::string::npos) << log;
    }
    nbips::ips = 0;
    kestro::testing::reset_amoeba();
    o::iamoeba = 1;
    // With the nonbonded part off, the same incomplete topology must be accepted although the user
    // bits are on: the option alone keeps the readers from the missing lists.
    o::do_amoeba_nonbond = 0;
    {
        Open_amoeba_topology top(s);
        am_nonbond_set_user_bit(1, 1, 1, 1, 1, 1);
        EXPECT_EQ(readparm().first, -1);
    }
}

// Runs the evaluation with the valence part on and then off, on the same set-up. The second pass
// comes after real energies have been computed, so leftovers in the terms would show as nonzero
// results.
TEST_F(Amoeba, ValenceEnergiesFiledAndVirialDiagonalAdded) {
    const Amoeba_system s = water();
    Open_amoeba_topology top(s);
    o::iamoeba = 1;
    am_val_set_user_bit(1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    std::int32_t ntf = 1, ntc = 1;
    amoeba_interface::am_val_readparm(unit, ntf, ntc);
    extra_logical.master = 1;
    for (const int valence : {1, 0}) {
        o::do_amoeba_valence = valence;
        o::amoeba_verbose = 1;
        std::vector<double> f(9, 0.0);
        // Nonzero start values show that the virial is added to, while the energies start at -1 to
        // show that they are overwritten, even when the part is off.
        double vir[4] = {1, 2, 3, 10};
        double ebond = -1, eangle = -1, edihed = -1;
        kestro::testing::Unit_capture log(6);
        amoeba_interface::am_val_eval(s.xyz.data(), f.data(), vir, ebond, eangle, edihed);
        EXPECT_NE(log.text().find("valence energies: bond,ureyb,angle "), std::string::npos);
        EXPECT_NE(log.text().find("valence vir = "), std::string::npos);
        EXPECT_EQ(edihed, 0.0);
        if (valence == 0) {
            EXPECT_EQ(ebond, 0.0);
            EXPECT_EQ(eangle, 0.0);
            EXPECT_EQ(vir[0], 1);
            EXPECT_EQ(vir[3], 10);
            EXPECT_EQ(f, std::vector<double>(9, 0.0));
            continue;
        }
        // The bond term files as bond, Urey-Bradley as angle.
        EXPECT_EQ(ebond, amoeba_bonds::term.energy);
        EXPECT_EQ(eangle, amoeba_ureyb::term.energy);
        EXPECT_NE(eangle, 0.0);
        // The virial diagonal is rebuilt from the forces as minus the sum of force times position
        // on each axis. The force array started at zero, so it holds the valence forces alone. The
        // fourth element of vir must grow by the sum of the three.
        double w[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                w[c] -= f[3 * i + c] * s.xyz[3 * i + c];
        EXPECT_NEAR(vir[0] - 1, w[0], 1e-12);
        EXPECT_NEAR(vir[1] - 2, w[1], 1e-12);
        EXPECT_NEAR(vir[2] - 3, w[2], 1e-12);
        EXPECT_NEAR(vir[3] - 10, w[0] + w[1] + w[2], 1e-12);
    }
    extra_logical.master = 0;
}

// Forces already in the array stay; the mean of the reciprocal sum's forces goes.
TEST_F(Amoeba, OnlyTheReciprocalForcesMeanIsRemoved) {
    auto& m = amoeba_interface::nonbond_modules;
    // Puts a routine with known results into the driver's table. Atom i on axis c gets (i+1)(c+1),
    // so for four atoms the mean on an axis is 2.5(c+1), which is what the driver has to take off.
    m.recip_ene_frc = [](std::int32_t natom, const double*, double*, double& e_perm, double& e_ind,
                         double* frc, double*) {
        e_perm = 1.5;
        e_ind = -0.5;
        for (int i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                frc[3 * i + c] += (i + 1) * (c + 1);
    };
    const std::vector<double> x(12, 0.0);
    for (const int ips : {0, 1}) {
        // With do_ele_ips set the routine must not contribute: its energies stay 0 and the forces
        // keep their 0.25.
        nbips::do_ele_ips = ips;
        // The preset 0.25 is the same on every atom, so a mean taken over the whole array would
        // remove it too and fail the check.
        std::vector<double> f(12, 0.25);
        double e_perm = 0, e_ind = 0, e_vdw = 0, e_adj = 0;
        double vir[9] = {};
        am_nonbond_ene_frc(4, x.data(), nullptr, nullptr, e_perm, e_ind, e_vdw, e_adj, f.data(),
                           vir);
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_DOUBLE_EQ(f[3 * i + c], 0.25 + (ips ? 0.0 : (i + 1 - 2.5) * (c + 1)))
                    << ips << " atom " << i;
        EXPECT_EQ(e_perm, ips ? 0.0 : 1.5);
        EXPECT_EQ(e_ind, ips ? 0.0 : -0.5);
    }
}

// Two kinds of output are told apart: the five energies start at 9 and must be zeroed, whereas
// forces, virial, rms and the iteration count must keep what the caller passed in.
TEST_F(Amoeba, NonbondedSwitchedOffLeavesEverything) {
    o::iamoeba = 1;
    o::do_amoeba_nonbond = 0;
    std::vector<double> f(6, 0.5), x(6, 1.0);
    double vir[4] = {1, 2, 3, 4};
    double evdw = 9, eelt = 9, epolar = 9, evdw14 = 9, eelt14 = 9, rms = 7;
    std::int32_t iterations = 3;
    amoeba_interface::am_nonbond_eval(2, x.data(), f.data(), vir, nullptr, nullptr, evdw, eelt,
                                      epolar, evdw14, eelt14, rms, iterations);
    for (double e : {evdw, eelt, epolar, evdw14, eelt14})
        EXPECT_EQ(e, 0.0);
    EXPECT_EQ(rms, 7);
    EXPECT_EQ(iterations, 3);
    EXPECT_EQ(vir[3], 4);
    EXPECT_EQ(f, std::vector<double>(6, 0.5));
}

} // namespace
