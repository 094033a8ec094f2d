// Soft-core bookkeeping: the Lennard-Jones table, the masks of a small V0/V1 pair, force and
// dV/dlambda mixing in both processes, the single-system scaling, the order of the Langevin
// deviates, the reports and the restraint test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/parms.h"
#include "kestro/md/softcore.h"
#include "kestro/md/tests/random_position.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace sc = kestro::softcore;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

class Softcore : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The module keeps its state in namespace variables, so it is cleared both before and after a
    // test. cleanup_sc releases the arrays; the counters, weights and totals are set back here by
    // hand.
    static void reset() {
        sc::cleanup_sc();
        sc::nsoftcore = sc::nmixed = sc::natom_partner = 0;
        sc::isprocessv1 = 0;
        sc::weight0 = sc::weight1 = 0;
        sc::sc_tot_dvdl = sc::sc_tot_dvdl_ee = sc::sc_tot_dvdl_partner =
            sc::sc_tot_dvdl_partner_ee = 0;
        sc::sc_ener = {};
        sc::logdvdl = 0;
        sc::dvdl_pnt = 0;
        sc::extra_atoms = 0;
        sc::boltzmann_factor = 0;
    }
    // V0: atoms 1-5 with atom 2 soft-core; V1: atoms 1-6 with atoms 4 and 6 soft-core. The
    // shared atoms in order: V0 1, 3, 4, 5 and V1 1, 2, 3, 5.
    void pair(int v1) {
        // Sets up one process's view of the pair: its own flags go to nsc, the other system's to
        // nsc_partner. The arrays must be unallocated on entry, so call reset before a second pair
        // in the same test.
        sc::isprocessv1 = v1;
        const std::vector<int> v0_flags = {0, 1, 0, 0, 0}, v1_flags = {0, 0, 0, 1, 0, 1};
        const auto& own = v1 ? v1_flags : v0_flags;
        const auto& partner = v1 ? v0_flags : v1_flags;
        sc::sc_allocate_arrays(static_cast<int>(own.size()), 2, 0);
        ASSERT_TRUE(sc::nsc_partner.allocate(static_cast<int>(partner.size())));
        for (std::size_t i = 0; i < own.size(); ++i)
            sc::nsc(i + 1) = own[i];
        for (std::size_t i = 0; i < partner.size(); ++i)
            sc::nsc_partner(i + 1) = partner[i];
        sc::nsoftcore = v1 ? 2 : 1;
        // Both systems must arrive at the same number of shared atoms: 5 - 1 = 4 for V0 and 6 - 2
        // = 4 for V1.
        sc::nmixed = 4;
        sc::natom_partner = static_cast<int>(partner.size());
        // Comes last because it reads the flags and checks them against the counts set above.
        sc::build_force_masks(static_cast<int>(own.size()));
    }
};

TEST_F(Softcore, LennardJonesTable) {
    // Two atom types make 2 * 3 / 2 = 3 pair entries. The second has no well depth, so both of its
    // coefficients are zero and the parameters cannot be recovered by division.
    const double eps[3] = {0.2, 0.0, 1.5}, sigma[3] = {3.1, 2.0, 1.2};
    // These tables belong to parms and reset does not touch them, hence the release before and
    // after.
    kestro::parms::cn1.release();
    kestro::parms::cn2.release();
    ASSERT_TRUE(kestro::parms::cn1.allocate(3));
    ASSERT_TRUE(kestro::parms::cn2.allocate(3));
    for (int t = 1; t <= 3; ++t) {
        kestro::parms::cn1(t) = 4 * eps[t - 1] * std::pow(sigma[t - 1], 12);
        kestro::parms::cn2(t) = 4 * eps[t - 1] * std::pow(sigma[t - 1], 6);
    }
    sc::sc_allocate_arrays(1, 2, 0);
    sc::calc_softcore_parameters(2);
    // From cn1 = 4 eps sigma^12 and cn2 = 4 eps sigma^6 follow cn2 / cn1 = 1 / sigma^6 and cn2^2 /
    // cn1 = 4 eps. For entry 1 the latter is 0.8. The tolerance on sigma6 scales with the value,
    // which is near 0.001 there.
    for (int t : {1, 3}) {
        EXPECT_NEAR(sc::sigma6(t), 1 / std::pow(sigma[t - 1], 6),
                    1e-14 / std::pow(sigma[t - 1], 6));
        EXPECT_NEAR(sc::foureps(t), 4 * eps[t - 1], 1e-13);
    }
    // The entry without interaction gets these fixed values in place of 0 / 0.
    EXPECT_EQ(sc::sigma6(2), 1.0);
    EXPECT_EQ(sc::foureps(2), 0.0);
    kestro::parms::cn1.release();
    kestro::parms::cn2.release();
}

TEST_F(Softcore, MasksOfBothSystemsAddressTheSharedAtoms) {
    pair(0);
    auto values = [](const kestro::Allocatable<std::int32_t>& a) {
        return std::vector<int>(a.begin(), a.end());
    };
    // Masks hold coordinate numbers counted from 1: soft-core atom 2 covers 3 * (2 - 1) + 1 = 4 to
    // 6.
    EXPECT_EQ(values(sc::frcmask_sc), (std::vector<int>{4, 5, 6}));
    // frcmask and frcmask_partner run in parallel: position k names the same shared coordinate in
    // both systems. The fourth entries are 7 and 4, because atom 3 of V0 is atom 2 of V1.
    EXPECT_EQ(values(sc::frcmask), (std::vector<int>{1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(values(sc::frcmask_partner),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15}));
}

// Both processes get the same mixture for the shared atoms: the V1 one in f_a, the V0 one in f_b.
TEST_F(Softcore, ForceAndDvdlMixingInBothProcesses) {
    const double w0 = 0.7, w1 = 0.3;
    // Three values per atom, 5 atoms in V0 and 6 in V1. The values differ from element to element,
    // so a wrong index changes the result.
    std::vector<double> v0(15), v1(18);
    for (int i = 0; i < 15; ++i)
        v0[i] = 1.0 + i;
    for (int i = 0; i < 18; ++i)
        v1[i] = -0.5 * i;
    const int v0_shared[4] = {1, 3, 4, 5}, v1_shared[4] = {1, 2, 3, 5};
    for (int process : {0, 1}) {
        SCOPED_TRACE(process);
        // pair allocates the arrays anew, which would be refused while those of the previous
        // process still exist.
        reset();
        pair(process);
        sc::sc_tot_dvdl = 2.0;
        sc::sc_tot_dvdl_ee = 3.0;
        sc::sc_tot_dvdl_partner = 5.0;
        sc::sc_tot_dvdl_partner_ee = 7.0;
        // The 99 sits in slot 5, the kinetic energy, which must stay out of the potential sum in
        // slot 11. The expected sum is 28.
        sc::sc_ener = {1, 2, 3, 4, 5, 99, 6, 0, 7};
        std::vector<double> f_a = v1, f_b = v0;
        double dvdl = 10.0;
        sc::mix_frc_sc(dvdl, w0, w1, f_a, f_b);
        const double own_vdw = 2, own_ee = 3, partner_vdw = 5, partner_ee = 7;
        // The weight follows the system, not the process: V1's total takes w1 and V0's takes w0.
        // Process 0 gets 0.3 * 5 + 0.7 * 2 = 2.9 here and 0.3 * 7 + 0.7 * 3 = 4.2 below, so dvdl
        // goes from 10 to 17.1.
        const double vdw =
            process ? w1 * own_vdw + w0 * partner_vdw : w1 * partner_vdw + w0 * own_vdw;
        const double ee = process ? w1 * own_ee + w0 * partner_ee : w1 * partner_ee + w0 * own_ee;
        EXPECT_DOUBLE_EQ(sc::sc_ener[7], vdw);
        EXPECT_DOUBLE_EQ(sc::sc_ener[9], ee);
        EXPECT_DOUBLE_EQ(sc::sc_ener[10], vdw + ee);
        EXPECT_DOUBLE_EQ(sc::sc_ener[11], 1 + 2 + 3 + 4 + 5 + 6 + 7);
        EXPECT_DOUBLE_EQ(dvdl, 10 + vdw + ee);
        // The totals are cleared once used; this is what keeps a second call from counting them
        // again.
        EXPECT_EQ(sc::sc_tot_dvdl, 0.0);
        EXPECT_EQ(sc::sc_tot_dvdl_ee, 0.0);
        EXPECT_EQ(sc::sc_tot_dvdl_partner, 0.0);
        EXPECT_EQ(sc::sc_tot_dvdl_partner_ee, 0.0);
        // A second call in the step adds nothing.
        std::vector<double> fa2 = v1, fb2 = v0;
        sc::mix_frc_sc(dvdl, w0, w1, fa2, fb2);
        EXPECT_DOUBLE_EQ(dvdl, 10 + vdw + ee);

        // f_a holds the V1 forces and f_b the V0 forces in both processes. The mixture is written
        // to the process's own array, and the partner's must come back unchanged.
        const std::vector<double>& result = process ? f_a : f_b;
        const std::vector<double>& untouched = process ? f_b : f_a;
        EXPECT_EQ(untouched, process ? v0 : v1);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 3; ++c) {
                // For s = 1 and c = 0, V1 atom 2 gives -1.5 and V0 atom 3 gives 7, mixed to 0.3 *
                // -1.5 + 0.7 * 7 = 4.45. Process 0 stores it at index 6, process 1 at index 3.
                const double a = v1[3 * (v1_shared[s] - 1) + c];
                const double b = v0[3 * (v0_shared[s] - 1) + c];
                const int own_atom = process ? v1_shared[s] : v0_shared[s];
                EXPECT_DOUBLE_EQ(result[3 * (own_atom - 1) + c], w1 * a + w0 * b);
            }
        // Soft-core atoms keep their own weight only.
        if (process) {
            for (int atom : {4, 6})
                for (int c = 0; c < 3; ++c)
                    EXPECT_DOUBLE_EQ(result[3 * (atom - 1) + c], w1 * v1[3 * (atom - 1) + c]);
        } else {
            for (int c = 0; c < 3; ++c)
                EXPECT_DOUBLE_EQ(result[3 + c], w0 * v0[3 + c]);
        }
    }
}

TEST_F(Softcore, SingleSystemScalingAndRecordAdjustment) {
    sc::weight0 = 0.25;
    sc::weight1 = 0.75;
    sc::sc_tot_dvdl = 4.0;
    sc::sc_tot_dvdl_ee = 2.0;
    kestro::state::State_rec ener;
    ener.pot.tot = 10.0;
    ener.pot.vdw = 3.0;
    ener.pot.elec = -1.0;
    ener.head[0] = 8.0;
    // The count passed below is 3, so the fourth value must survive unscaled.
    std::vector<double> f = {4, 8, -12, 100};
    sc::sc_nomix_frc(f, 3, ener);
    EXPECT_EQ(f, (std::vector<double>{1, 2, -3, 100}));
    // The weight is weight0, as isprocessv1 is 0. The weighted van der Waals derivative, 0.25 * 4
    // = 1, is added to the total and to the van der Waals energy before scaling, giving 2.75 and
    // 1. The electrostatic energy is just scaled.
    EXPECT_DOUBLE_EQ(ener.pot.tot, (10.0 + 1.0) * 0.25);
    EXPECT_DOUBLE_EQ(ener.pot.vdw, (3.0 + 1.0) * 0.25);
    EXPECT_DOUBLE_EQ(ener.pot.elec, -0.25);
    EXPECT_DOUBLE_EQ(ener.head[0], 2.0);
    // Uses the total from before the scaling: 1 - 10 = -9.
    EXPECT_DOUBLE_EQ(ener.pot.dvdl, 0.25 * 4.0 - 10.0);
    EXPECT_DOUBLE_EQ(sc::sc_ener[7], 1.0);
    EXPECT_DOUBLE_EQ(sc::sc_ener[9], 0.5);
    EXPECT_DOUBLE_EQ(sc::sc_ener[10], 1.5);

    // Unlike mix_frc_sc, sc_nomix_frc leaves the totals in place, so the 4 and 2 set above still
    // count as the own values here.
    sc::sc_tot_dvdl_partner = 8.0;
    sc::sc_tot_dvdl_partner_ee = 6.0;
    for (int process : {0, 1}) {
        sc::isprocessv1 = process;
        kestro::state::State_rec a, b;
        sc::adj_dvdl_stat(a, b);
        // Process 0 expects 0.75 * 8 + 0.25 * 4 = 7 and process 1 expects 0.75 * 4 + 0.25 * 8 = 5.
        // Both records receive the same numbers.
        const double vdw = process ? 0.75 * 4 + 0.25 * 8 : 0.75 * 8 + 0.25 * 4;
        const double ee = process ? 0.75 * 2 + 0.25 * 6 : 0.75 * 6 + 0.25 * 2;
        for (const auto* r : {&a, &b}) {
            EXPECT_DOUBLE_EQ(r->pot.vdw, vdw);
            EXPECT_DOUBLE_EQ(r->pot.elec, ee);
            EXPECT_DOUBLE_EQ(r->pot.tot, vdw + ee);
        }
    }
}

// Deviates: soft-core atoms first, then the extra atoms, then the others in atom order, the
// atoms outside istart..iend drawing and discarding theirs.
TEST_F(Softcore, LangevinStepDrawsInItsOrder) {
    const int natom = 6;
    sc::sc_allocate_arrays(natom, 1, 0);
    const std::vector<int> flags = {0, 1, 0, 0, 1, 0};
    for (int i = 0; i < natom; ++i)
        sc::nsc(i + 1) = flags[i];
    sc::nsoftcore = 2;
    sc::extra_atoms = 2;
    const std::vector<double> mass = {1, 4, 9, 16, 25, 36},
                              winv = {1, 0.25, 1. / 9, 1. / 16, 0.04, 1. / 36};
    std::vector<double> frc(18), vel(18, 0.5);
    for (int k = 0; k < 18; ++k)
        frc[k] = 0.1 * k;
    const double sd = 0.3, ci = 0.9, ce = 1.1, dt = 0.04;
    kestro::random::vxrset(99);
    // The second range leaves out soft-core atom 5, whose buffered deviates must be used up
    // without being applied. Velocities and generator carry on from the first pass.
    for (auto [istart, iend] : {std::pair{1, 6}, std::pair{2, 4}}) {
        SCOPED_TRACE(istart);
        // A copy of the generator taken before the call: drawing from it in the documented order
        // predicts what sc_lngdyn will draw.
        kestro::random::Rand_gen_state replay = kestro::random::default_rand_gen;
        auto draw = [&](double w) {
            double r = 0;
            kestro::random::gauss_gen(replay, 0.0, w, r);
            return r;
        };
        // Six deviates for atoms 2 and 5, with widths sqrt(mass) * sd of 0.6 and 1.5. They are
        // drawn even for an atom outside the range.
        std::vector<double> buffered;
        for (int i = 0; i < natom; ++i)
            if (flags[i])
                for (int c = 0; c < 3; ++c)
                    buffered.push_back(draw(std::sqrt(mass[i]) * sd));
        // Three draws for each of the two extra atoms, thrown away; they just advance the
        // generator.
        for (int e = 0; e < 3 * 2; ++e)
            draw(1.0);
        std::vector<double> expected = vel;
        std::size_t next = 0;
        for (int i = 1; i <= natom; ++i) {
            const bool soft = flags[i - 1] == 1;
            for (int c = 0; c < 3; ++c) {
                double r;
                // Soft-core atoms take their values from the buffer and draw nothing new, so a
                // pass makes 6 + 6 + 12 = 24 draws for either range.
                if (soft)
                    r = buffered[next++];
                else
                    r = draw(i >= istart && i <= iend ? std::sqrt(mass[i - 1]) * sd : 1.0);
                if (i >= istart && i <= iend) {
                    const int k = 3 * (i - 1) + c;
                    expected[k] = (expected[k] * ci + (frc[k] + r) * winv[i - 1] * dt) * ce;
                }
            }
        }
        sc::sc_lngdyn(winv, mass, vel, frc, sd, ci, ce, istart, iend, natom, dt);
        for (int k = 0; k < 18; ++k)
            EXPECT_DOUBLE_EQ(vel[k], expected[k]) << k;
        // Velocities alone would not reveal a missing draw at the end: with range 2 to 4, those of
        // atom 6 come after the last one applied. Processes with different ranges stay in step
        // only if the generator positions agree.
        EXPECT_TRUE(kestro::testing::same_position(replay, kestro::random::default_rand_gen));
    }
}

TEST_F(Softcore, ReportsByteForByte) {
    std::vector<double> ene(20);
    // Distinct values, so that a label printed with the wrong slot shows. SC_Etot is ene[12] =
    // 1.25 * 13 - 3 = 13.25, read from its slot and not summed from the kinetic 4.5 and potential
    // 12.
    for (int i = 0; i < 20; ++i)
        ene[i] = 1.25 * (i + 1) - 3;
    sc::boltzmann_factor = 2.0;
    {
        // The block ends this capture before the next one opens on the same unit.
        Unit_capture out(21);
        sc::sc_print_energies(21, ene);
        EXPECT_DOUBLE_EQ(sc::sc_temp, 2.0 * ene[5]);
        EXPECT_EQ(out.text(), ""); // no soft-core atoms: only the temperature is set
    }
    sc::nsoftcore = 3;
    Unit_capture out(21);
    sc::sc_print_energies(21, ene);
    const std::string dashes(78, '-');
    EXPECT_EQ(out.text(),
              "  Softcore part of the system:     3 atoms,         TEMP(K)    =           9.00\n"
              " SC_Etot=        13.2500  SC_EKtot=         4.5000  SC_EPtot   =        12.0000\n"
              " SC_BOND=        -1.7500  SC_ANGLE=        -0.5000  SC_DIHED   =         0.7500\n"
              " SC_14NB=         2.0000  SC_14EEL=         3.2500  SC_VDW     =         5.7500\n"
              " SC_EEL =         8.2500\n"
              " SC_RES_DIST=    14.5000  SC_RES_ANG=      15.7500  SC_RES_TORS=        17.0000\n"
              " SC_RES_PLPT=    18.2500  SC_RES_PLPL=     19.5000  SC_RES_GEN =        20.7500\n"
              " SC_EEL_DER=      9.5000  SC_VDW_DER=       7.0000  SC_DERIV   =        10.7500\n"
              " " +
                  dashes + "\n\n");

    sc::sc_allocate_arrays(4, 1, 0);
    // nsoftcore is still 3 from above, yet two atoms are listed: the summary goes by the flags.
    sc::nsc(2) = sc::nsc(4) = 1;
    // The labels are 14 characters wide and 13 are printed, so the z and the Q are missing from
    // the expected text.
    const std::vector<kestro::Fixed_text<14>> labels = {"a", "ALA 2 CA   xyz", "c",
                                                        "LIG 9 C1     Q"};
    Unit_capture log(6);
    sc::summarize_ti_changes(4, labels);
    EXPECT_EQ(log.text(), "      TI atoms summary\n\n Atom:      2 - ALA 2 CA   xy\n"
                          " Atom:      4 - LIG 9 C1     \n " +
                              dashes + "\n\n");
}

TEST_F(Softcore, DvdlLogGrowsAndPrints) {
    sc::log_dvdl(1.0); // logging off: nothing happens
    sc::logdvdl = 1;
    // The log starts with room for 2 values and receives 5, so it must grow without losing the
    // earlier ones.
    sc::sc_allocate_arrays(1, 1, 2);
    for (int i = 1; i <= 5; ++i)
        sc::log_dvdl(-1.5 * i);
    EXPECT_EQ(sc::dvdl_pnt, 5);
    Unit_capture log(6);
    sc::sc_print_dvdl_values();
    EXPECT_EQ(log.text(), "Summary of dvdl values over        5 steps:\n"
                          "    -1.5000\n    -3.0000\n    -4.5000\n    -6.0000\n    -7.5000\n"
                          "End of dvdl summary\n");
}

TEST_F(Softcore, RestraintTouchingTheSoftCoreRegion) {
    sc::sc_allocate_arrays(10, 1, 0);
    sc::nsc(7) = 1;
    // Restraint 1: coordinate indices of atoms 1, 2, 7 (kind 1 looks at two entries only);
    // restraint 2: the same with kind 2; restraint 3: groups 1-2 (atoms 1-3, 6-8);
    // restraint 4: kind 5 reads all eight entries, the soft-core atom in the last.
    std::vector<std::int32_t> atoms(16 * 4, 0);
    // Restraint k, counted from 1, owns 16 consecutive entries. Just the leading ones given are
    // overwritten; the rest keep their values.
    auto set = [&](int k, std::vector<int> e) {
        for (std::size_t i = 0; i < e.size(); ++i)
            atoms[16 * (k - 1) + i] = e[i];
    };
    set(1, {0, 3, 18});
    set(2, {0, 3, 18});
    set(3, {-1, 0, 0, 0, 0, 0, 0, 0, -2});
    set(4, {0, 0, 0, 0, 0, 0, 0, 18});
    // Each pair is the first and last atom of a group. A negative entry in atoms selects a group
    // by number, so -2 means atoms 6 to 8, which include soft-core atom 7.
    const std::vector<std::int32_t> groups = {1, 3, 6, 8};
    const std::vector<std::int32_t> kinds = {1, 2, 0, 5};
    // The refusals below change atoms after this line and use t again, so t has to see the vector
    // itself and not a copy.
    const sc::Restraint_tables t{atoms, groups, kinds};
    const int expected[4] = {0, 1, 1, 1};
    for (int k = 1; k <= 4; ++k) {
        // An entry e of zero or more stands for atom e / 3 + 1, so 18 is atom 7. Restraint 1 has
        // it in third place, beyond the two entries its kind reads, and gives 0; kind 2 reads it
        // and gives 1.
        sc::ti_check_res(t, k);
        EXPECT_EQ(sc::res_ti_region, expected[k - 1]) << k;
    }
    // Numbers outside the tables are refused.
    set(1, {3000});
    set(3, {-3, 0, 0, 0, 0, 0, 0, 0, -5});
    // Entry 3000 would be atom 1001 of 10, groups 3 and 5 do not exist among two, and there is no
    // restraint 9.
    for (int k : {1, 3, 9}) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { sc::ti_check_res(t, k); }), 1) << k;
        EXPECT_NE(log.text().find("KESTRO BOMB in subroutine ti_check_res[softcore]"),
                  std::string::npos);
    }
}

TEST_F(Softcore, RefusalsAndCleanUp) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const Case cases[] = {
        {"allocated twice",
         [] {
             sc::sc_allocate_arrays(2, 1, 0);
             sc::sc_allocate_arrays(2, 1, 0);
         },
         " KESTRO BOMB in subroutine allocate_arrays[softcore]\n cant allocate nsc\n \n"},
        {"counts that miss the flags",
         [] {
             // One flag is set but nsoftcore claims 2, and the partner has 3 shared atoms against
             // an nmixed of 2. The message must give both the counts and what the flags yield.
             sc::sc_allocate_arrays(3, 1, 0);
             sc::nsc(2) = 1;
             ASSERT_TRUE(sc::nsc_partner.allocate(3));
             sc::natom_partner = 3;
             sc::nsoftcore = 2;
             sc::nmixed = 2;
             sc::build_force_masks(3);
         },
         " KESTRO BOMB in subroutine abuild_force_masks[softcore]\n counts do not match the "
         "soft-core flags: nsoftcore 2, nmixed 2, natom_partner 3\n flags give 1 soft-core and 2 "
         "shared atoms here, 3 shared atoms in the partner\n"},
        {"mixing before the masks",
         [] {
             // After reset nmixed is 0, so the mask needs no values at all, yet a mask that was
             // never built is still refused.
             double d = 0;
             std::vector<double> a, b;
             sc::mix_frc_sc(d, 1, 0, a, b);
         },
         " KESTRO BOMB in subroutine mix_frc_sc[softcore]\n frcmask must hold 0 values, it holds "
         "none\n \n"},
        {"a log that was never allocated",
         [] {
             sc::logdvdl = 2;
             sc::log_dvdl(1.0);
         },
         " KESTRO BOMB in subroutine log_dvdl[softcore]\n the dV/dlambda log is not allocated\n "
         "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused calls leave early and keep what they had allocated, such as nsc in the first
        // case, so each case starts from cleared state.
        reset();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        EXPECT_EQ(log.text(), c.text);
    }
    reset();
    pair(1);
    // The second call finds nothing left to release and must do no harm.
    sc::cleanup_sc();
    sc::cleanup_sc();
    EXPECT_FALSE(sc::nsc.allocated());
    EXPECT_FALSE(sc::frcmask_partner.allocated());
    pair(1); // everything can be made again
}

} // namespace
