// Chain thermostat set-up: the records and their links, the deviates each record draws, a second
// set-up in one process, and every refusal with its exact text and status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/tests/random_position.h"
#include "kestro/methods/method_switches.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/sampling/pimd.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

namespace nh = kestro::nose_hoover_module;
namespace ro = kestro::run_options;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Times the temperature of 300 this gives the kT the records must hold, about 0.59616. The tests
// compare with EXPECT_DOUBLE_EQ, so the digits cannot be shortened.
constexpr double kb = 0.0019872158728366637;

// The set-up reads its settings from globals and leaves records that point into the caller's
// velocity and force arrays. The fixture therefore resets those globals before each test and owns
// the arrays, which must stay in place for as long as the records are used.
class NoseHooverSetup : public ::testing::Test {
protected:
    // The tests below change the thermostat type, chain length and bead settings freely and rely
    // on this reset. The fixed seed makes the drawn chain velocities the same in each run.
    void SetUp() override {
        ro::mdr.temp0 = 300;
        ro::mdr.gamma_ln = 2;
        ro::mdi.ntt = 4;
        ro::mdi.ntp = 0;
        nh::nchain = 3;
        kestro::pimd_vars::ipimd = 0;
        kestro::pimd_vars::nbead = 1;
        kestro::full_pimd_vars::mybeadid = 1;
        kestro::abfqmmm_module::abfqmmm_param.abfqmmm = 0;
        kestro::random::vxrset(4711);
    }
    void TearDown() override { kestro::memory_module::memory.natom = 0; }
    // Sets the global atom count together with the array sizes, since init refuses arrays that are
    // too short for it. Masses run 1, 2, 3 and velocities 0.1, 0.2, 0.3, so a record linked to the
    // wrong atom or component is noticed. Calling this again may move the arrays, so init must
    // follow before the records are used.
    void arrays(int natom) {
        kestro::memory_module::memory.natom = natom;
        mass.resize(natom);
        for (int i = 0; i < natom; ++i)
            mass[i] = 1.0 + i;
        v.assign(3 * natom, 0.0);
        f.assign(3 * natom, 0.0);
        for (int k = 0; k < 3 * natom; ++k) {
            v[k] = 0.1 * (k + 1);
            f[k] = -0.2 * k;
        }
    }
    void init() { kestro::nose_hoover_init(mass, v, f); }
    // Chain data file bound to a file of this test instead of "NHC.dat" in the folder.
    Unit_capture nhc{nh::file_nhc};
    std::vector<double> mass, v, f;
};

// Four atoms give 4 * 3 = 12 records, and record k belongs to component k % 3 of atom k / 3.
TEST_F(NoseHooverSetup, EveryComponentGetsItsOwnLinkedChain) {
    arrays(4);
    init();
    const double kt = kb * 300;
    // The relaxation time is 20.455 divided by gamma_ln, here 2, so 10.2275.
    const double tau = 20.455 / 2.0;
    ASSERT_EQ(nh::nthermo, 12);
    ASSERT_EQ(nh::thermo.size(), 12u);
    EXPECT_DOUBLE_EQ(nh::tau, tau);
    for (int k = 0; k < 12; ++k) {
        const nh::Thermostat_type& t = nh::thermo[k];
        ASSERT_EQ(t.num_system_coords, 1);
        ASSERT_EQ(t.num_linked, 1);
        const auto& c = (*t.system_coords)[0];
        // Addresses are compared, not values: the integrator has to change the velocities in the
        // caller's array, and a record holding a copy would pass a value check.
        EXPECT_EQ(c.v, &v[k]);
        EXPECT_EQ(c.f, &f[k]);
        EXPECT_EQ(c.mass, mass[k / 3]);
        // Twice the kinetic energy of the one coordinate. For k = 4 the velocity is 0.5 and the
        // mass of atom 2 is 2, so 0.25 * 2 = 0.5.
        EXPECT_DOUBLE_EQ(t.mv2, v[k] * v[k] * mass[k / 3]);
        EXPECT_DOUBLE_EQ(t.kt, kt);
        EXPECT_DOUBLE_EQ(t.nkt, kt);
        // Nine slots are checked although the chain has three links. The unused ones need a zero
        // inverse mass as well as a zero mass, not the infinity a plain division would give.
        for (int j = 1; j <= 9; ++j) {
            EXPECT_DOUBLE_EQ(t.q(j), j <= 3 ? tau * tau * kt : 0.0) << "link " << j;
            EXPECT_DOUBLE_EQ(t.q_inv(j), j <= 3 ? 1.0 / (tau * tau * kt) : 0.0) << "link " << j;
            EXPECT_EQ(t.v(j), t.v_old(j));
            if (j > 3) {
                EXPECT_EQ(t.v(j), 0.0);
            }
        }
        // The first link starts with zero force. Each further link is driven by the one before it:
        // twice that link's kinetic energy less kT, divided by its own mass.
        EXPECT_EQ(t.f(1), 0.0);
        for (int j = 2; j <= 3; ++j)
            EXPECT_DOUBLE_EQ(t.f(j), (t.v(j - 1) * t.v(j - 1) * t.q(j - 1) - kt) / t.q(j));
        EXPECT_EQ(t.active, 1);
        EXPECT_EQ(t.langevin, 0);
        EXPECT_EQ(t.adaptive, 0);
    }
    // Moving the velocity array moves what the records see.
    v[5] = 7.0;
    EXPECT_EQ(*(*nh::thermo[5].system_coords)[0].v, 7.0);
}

TEST_F(NoseHooverSetup, ChainVelocitiesFollowTheirMasses) {
    // Over many records the link velocities have variance kT/q.
    arrays(2000);
    // An adaptive type with a chain of two has a third moving variable in the slot after the
    // chain, which is why the sums run over three links.
    ro::mdi.ntt = 7;
    nh::nchain = 2;
    init();
    double sum[3] = {0, 0, 0};
    // Each term is the square of a unit deviate, with mean 1 and variance 2. Over 6000 records the
    // mean has a standard error of about 0.018, so the tolerance of 0.05 leaves room for the
    // scatter, and the fixed seed keeps the result repeatable.
    for (const auto& t : nh::thermo)
        for (int j = 1; j <= 3; ++j)
            sum[j - 1] += t.v(j) * t.v(j) * t.q(j) / t.kt;
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(sum[j] / nh::thermo.size(), 1.0, 0.05) << "link " << j + 1;
}

// The number of draws fixes where the random stream stands afterwards, so one draw too many or too
// few would shift all later random numbers. A record draws one deviate per link, plus one for the
// adaptive variable, and with several beads this is repeated for each bead.
TEST_F(NoseHooverSetup, EachRecordDrawsOneDeviatePerMovingLink) {
    struct Case {
        const char* name;
        int ntt, nchain, per_record;
        int ipimd = 0, nbead = 1, bead = 1;
    };
    const Case cases[] = {
        {"plain chain of 3", 4, 3, 3},
        {"plain, no links", 4, 0, 0},
        {"Langevin last link, chain of 2", 5, 2, 2},
        {"Langevin velocities, no links", 5, 0, 0},
        {"adaptive with Langevin, no links", 6, 0, 1},
        {"adaptive, no links", 7, 0, 1},
        {"adaptive, chain of 3", 7, 3, 4},
        {"adaptive with Langevin, chain of 7", 8, 7, 8},
        // The other beads' records are drawn and thrown away.
        {"bead 2 of 3", 4, 2, 2 * 3, 1, 3, 2},
        {"bead 1 of 4", 4, 1, 1 * 4, 1, 4, 1},
    };
    for (const Case& c : cases) {
        arrays(5);
        ro::mdi.ntt = c.ntt;
        nh::nchain = c.nchain;
        kestro::pimd_vars::ipimd = c.ipimd;
        kestro::pimd_vars::nbead = c.nbead;
        kestro::full_pimd_vars::mybeadid = c.bead;
        // Five atoms make 15 records. For bead 2 of 3 with two links that is 15 * 2 * 3 = 90
        // deviates.
        EXPECT_TRUE(kestro::testing::consumed_gauss([&] { init(); }, 15L * c.per_record)) << c.name;
        if (c.ipimd > 0) {
            // With path integrals on, the relaxation time no longer depends on gamma_ln but on kT
            // and the number of beads: four beads halve the single-bead value.
            EXPECT_DOUBLE_EQ(nh::tau, 0.310480097797136 / (kb * 300) / std::sqrt(c.nbead))
                << c.name;
        }
        EXPECT_EQ(nh::thermo[0].langevin, c.ntt == 5 || c.ntt == 6 || c.ntt == 8) << c.name;
        EXPECT_EQ(nh::thermo[0].adaptive, c.ntt >= 6) << c.name;
    }
}

// The first set-up leaves 15 records with three links each, the second needs 6 with one. A single
// linked coordinate and a zero second mass show that the records were built afresh and not added
// to.
TEST_F(NoseHooverSetup, SecondSetUpRebuildsTheRecords) {
    arrays(5);
    init();
    const std::string file = kestro::units::name_of(nh::file_nhc);
    arrays(2); // new, shorter arrays
    nh::nchain = 1;
    init();
    ASSERT_EQ(nh::nthermo, 6);
    ASSERT_EQ(nh::thermo.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ((*nh::thermo[k].system_coords)[0].v, &v[k]);
        EXPECT_EQ(nh::thermo[k].num_linked, 1);
        EXPECT_EQ(nh::thermo[k].q(2), 0.0);
    }
    // The unit was already open at both calls, so it must still be bound to the same file.
    EXPECT_EQ(kestro::units::name_of(nh::file_nhc), file);
}

TEST_F(NoseHooverSetup, OpensTheChainDataFileOnce) {
    // Unbinds the fixture's own file, so that init finds the unit closed and has to open it under
    // its default name.
    kestro::units::close(nh::file_nhc);
    arrays(1);
    init();
    EXPECT_TRUE(kestro::units::is_open(nh::file_nhc));
    EXPECT_EQ(kestro::units::name_of(nh::file_nhc), "NHC.dat");
    // The file lands in the working folder, so the test closes the unit and then deletes it.
    kestro::units::close(nh::file_nhc);
    std::remove("NHC.dat");
}

// NaN is in the list because every ordered comparison with it is false: a check written as
// gamma_ln <= 0 would let it through.
TEST_F(NoseHooverSetup, ZeroOrNegativeCollisionFrequencyIsRefused) {
    arrays(2);
    for (const double g : {0.0, -1.0, std::nan("")}) {
        ro::mdr.gamma_ln = g;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { init(); }), 1) << g;
        EXPECT_EQ(log.text(), " gamma_ln must be > 0 for ntt = 4 to 8\n") << g;
    }
}

// The arrays are sized for three atoms and only the global count is raised. Four atoms would need
// 4 masses and 12 velocities, so going on would read past the ends.
TEST_F(NoseHooverSetup, ArraysShorterThanTheAtomCountAreRefused) {
    arrays(3);
    kestro::memory_module::memory.natom = 4;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { init(); }), 1);
    EXPECT_EQ(log.text(),
              " nose_hoover_init: natom = 4 does not fit arrays of 3 masses and 9 velocities\n");
}

// A record set up for one coordinate and, unless said otherwise, linked to it.
struct One_record {
    // One default record, not yet set up, which several cases below use as it is. After link the
    // record refers to v and f of this same object, so the object must not be moved or copied
    // between link and a step.
    std::vector<nh::Thermostat_type> t{1};
    double v = 0.3, f = -0.1;
    void init(int nchain, bool langevin, bool adaptive) {
        nh::thermostat_init(nchain, t[0], 1, 0, 0.6, 10.0, langevin, adaptive, {}, 0.0, 1);
    }
    void link() { nh::thermostat_link(t[0], 12.0, v, f); }
};

// Each refusal must end the run with status 1 and print exactly its own text, so the calls are
// arranged to pass the earlier checks and fail only at the one named.
TEST_F(NoseHooverSetup, EveryFailureEndsWithItsText) {
    const std::string too_large = " Stop. Number of oscillators too large.\n";
    const std::string pad12(12, ' ');
    struct Case {
        const char* name;
        std::function<void(One_record&)> call;
        std::string text;
    };
    // The adaptive limit is one lower because the adaptive variable takes the slot after the last
    // link.
    const Case cases[] = {
        {"nchain 9, plain", [](One_record& r) { r.init(9, false, false); },
         too_large + " nchain must be <=" + pad12 + "8\n"},
        {"nchain 9, Langevin", [](One_record& r) { r.init(9, true, false); },
         too_large + " nchain must be <=" + pad12 + "8\n"},
        {"nchain 8, adaptive", [](One_record& r) { r.init(8, false, true); },
         too_large + " In adaptive case, nchain must be <=" + pad12 + "7\n"},
        {"nchain 8, adaptive with Langevin", [](One_record& r) { r.init(8, true, true); },
         too_large + " In adaptive case, nchain must be <=" + pad12 + "7\n"},
        {"link to an unset record", [](One_record& r) { r.link(); },
         " nose_hoover_module: thermostat is not initialized. stop.\n"},
        {"plain step on an unset active record",
         [](One_record& r) {
             // Set by hand, since nothing has initialised this record. The adaptive step below
             // refuses its unset record without this.
             r.t[0].active = 1;
             nh::thermostat_integrate_1(1, r.t, 1, 0.02, 0);
         },
         " nose_hoover_module: thermostat is not initialized. stop.\n"},
        {"adaptive step on an unset record",
         [](One_record& r) { nh::adaptive_thermostat_integrate(1, r.t, 1, 0.02, 0, 2); },
         " nose_hoover_module: thermostat is not initialized. stop.\n"},
        {"linked twice",
         [](One_record& r) {
             r.init(1, false, false);
             r.link();
             r.link();
         },
         " nose_hoover_module: thermo%num_system_coords is too small. stop.\n"},
        {"plain step, not linked",
         [](One_record& r) {
             // Set up but never linked: the record expects one coordinate and has none, so the
             // step must stop before it follows a missing velocity pointer.
             r.init(1, false, false);
             nh::thermostat_integrate_1(1, r.t, 1, 0.02, 0);
         },
         " nose_hoover_module: link to system velocities is incomplete. stop.\n"},
        {"adaptive step, not linked",
         [](One_record& r) {
             r.init(1, true, false);
             nh::adaptive_thermostat_integrate(1, r.t, 1, 0.02, 0, 1);
         },
         " nose_hoover_module: link to system velocities is incomplete. stop.\n"},
        {"no links, no Langevin, no adaptive variable",
         [](One_record& r) {
             // The record is linked here so that the link check passes and the complaint about an
             // idle thermostat is the one reached.
             r.init(0, false, false);
             r.link();
             nh::adaptive_thermostat_integrate(0, r.t, 1, 0.02, 0, 1);
         },
         " One of the thermostats isnt doing anything. Stopping ...\n"},
        {"sub-step 0",
         [](One_record& r) {
             // Everything but the last argument is valid. Only sub-steps 1 and 2 exist, and the
             // values on either side of them are tried.
             r.init(1, true, false);
             r.link();
             nh::adaptive_thermostat_integrate(1, r.t, 1, 0.02, 0, 0);
         },
         " bad call to Thermostat_integrate. stop.\n"},
        {"sub-step 3",
         [](One_record& r) {
             r.init(1, true, false);
             r.link();
             nh::adaptive_thermostat_integrate(1, r.t, 1, 0.02, 0, 3);
         },
         " bad call to Thermostat_integrate. stop.\n"},
    };
    for (const Case& c : cases) {
        // A fresh record and capture for each case, because a call that stops part way may leave
        // the record half set up.
        One_record r;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { c.call(r); }), 1) << c.name;
        EXPECT_EQ(log.text(), c.text) << c.name;
    }
    // The real exit, not only the guarded one.
    EXPECT_EXIT(
        {
            One_record r;
            r.init(9, false, false);
        },
        ::testing::ExitedWithCode(1), "");
}

// The longest lengths allowed, one below those refused above. Eight links, or seven and the
// adaptive variable, both fill slots 1 to 8 and leave slot 9 empty.
TEST_F(NoseHooverSetup, LimitChainLengthsAreAccepted) {
    for (const auto& [nchain, adaptive] : {std::pair{8, false}, std::pair{7, true}}) {
        One_record r;
        r.init(nchain, false, adaptive);
        r.link();
        EXPECT_EQ(r.t[0].num_linked, 1);
        EXPECT_GT(r.t[0].q(8), 0.0);
        EXPECT_EQ(r.t[0].q(9), 0.0);
    }
}

// With two links and the adaptive variable the moving slots are 1, 2 and 3. Switching off clears
// their velocities but keeps positions and forces, so the coordinate feels no friction.
TEST_F(NoseHooverSetup, SwitchedOffRecordOnlyKicksItsCoordinate) {
    One_record r;
    r.init(2, false, true);
    r.link();
    const nh::Thermostat_type before = r.t[0];
    nh::thermostat_switch(r.t[0], false);
    for (int j = 1; j <= 9; ++j) {
        EXPECT_EQ(r.t[0].v(j), 0.0);
        EXPECT_EQ(r.t[0].v_old(j), 0.0);
        EXPECT_EQ(r.t[0].x(j), before.x(j));
        EXPECT_EQ(r.t[0].f(j), before.f(j));
    }
    const double dt = 0.02;
    nh::adaptive_thermostat_integrate(2, r.t, 1, dt, 0, 1);
    // A plain kick over the whole step: 0.3 - 0.1 / 12 * 0.02, about 0.299833.
    EXPECT_DOUBLE_EQ(r.v, 0.3 + (-0.1 / 12.0) * dt);
    EXPECT_EQ(r.t[0].v(2), 0.0); // no chain move in sub-step 1
    // Sub-step 2 still moves the chain: link 1 and the adaptive variable take their
    // accelerations.
    r.t[0].f(1) = 0.5;
    // Slot 3 is the adaptive variable, right after the two links. Starting from rest, the forces
    // set here give velocities of 0.5 * 0.02 = 0.01 and 0.25 * 0.02 = 0.005.
    r.t[0].f(3) = 0.25;
    nh::adaptive_thermostat_integrate(2, r.t, 1, dt, 0, 2);
    EXPECT_DOUBLE_EQ(r.t[0].v(1), 0.5 * dt);
    EXPECT_DOUBLE_EQ(r.t[0].v(3), 0.25 * dt);
    EXPECT_DOUBLE_EQ(r.t[0].x(2), before.x(2)); // v(2) was cleared by the switch
    // The same value as after sub-step 1: the second sub-step does not kick the coordinate again.
    EXPECT_DOUBLE_EQ(r.v, 0.3 + (-0.1 / 12.0) * dt);
}

// The sums run over no records, so the result is exactly zero and no element of the empty vector
// may be touched.
TEST_F(NoseHooverSetup, EnergyOfNoRecordsIsZero) {
    kestro::memory_module::memory.natom = 0;
    std::vector<nh::Thermostat_type> none;
    EXPECT_EQ(nh::thermostat_hamiltonian(3, none, 0), 0.0);
    EXPECT_EQ(nh::adaptive_thermostat_hamiltonian(3, none, 0), 0.0);
}

} // namespace

namespace {

// A normal-mode restart: the restart's Cartesian velocities become this bead's mode velocities
// (for bead 1 of 2 the mean of both beads), and the chains use that mode's frequency.
TEST_F(NoseHooverSetup, NormalModeRestartsMoveModeVelocities) {
    if (kestro_build_is_les() != 0)
        GTEST_SKIP() << "the LES build holds every bead in one process and gathers none";
    namespace pv = kestro::pimd_vars;
    namespace fpv = kestro::full_pimd_vars;
    arrays(2);
    pv::ipimd = pv::nmpimd;
    pv::nbead = 2;
    pv::natomcl = 2;
    fpv::mybeadid = 1;
    // This makes init transform the velocities in place. The fixture does not reset the flag, so
    // the test puts it back to 0 itself.
    ro::mdi.irest = 1;
    // Must come before init, which needs the mode transformation for two beads to turn the
    // velocities into mode velocities.
    kestro::transformation_matrix(2);
    fpv::xall.release();
    // Room for the velocities of both beads: 2 beads * 2 atoms * 3 components = 12.
    ASSERT_TRUE(fpv::xall.allocate(12));
    const std::vector<double> other = {1, 2, 3, 4, 5, 6};
    // Bead 2's velocities fill the second half, from index 6. Bead 1 is this process's own, and
    // its values come from v.
    std::copy(other.begin(), other.end(), fpv::xall.data() + 6);
    // Copied first because init overwrites v. The first component then becomes 0.5 * (0.1 + 1) =
    // 0.55.
    const std::vector<double> own = v;
    init();
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(v[k], 0.5 * (own[k] + other[k])) << k;
    // The relaxation time follows the frequency of the bead's own mode, element 0 for bead 1, and
    // not gamma_ln.
    EXPECT_DOUBLE_EQ(nh::tau, 1.0 / kestro::cmd_vars::omega_nmode[0]);
    ro::mdi.irest = 0;
    fpv::xall.release();
    pv::tempbuf.release();
    for (auto* m : {&kestro::cmd_vars::lambda_nmode, &kestro::cmd_vars::nmode_to_cart,
                    &kestro::cmd_vars::cart_to_nmode, &kestro::cmd_vars::fcart_to_fnmode})
        m->release();
}

} // namespace
