// Chain thermostats of the LES build: each atom's coupling time by its copy number in every
// path-integral mode, the deviates the set-up draws, the restart velocities taken to normal
// modes, and the refusals of copy numbers that would be read past the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace nh = kestro::nose_hoover_module;
namespace ro = kestro::run_options;
namespace pv = kestro::pimd_vars;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double kb = 0.0019872158728366637;
constexpr double hbar = 0.310480097797136;

class LesNoseHoover : public ::testing::Test {
protected:
    void SetUp() override {
        ro::mdr.temp0 = 300;
        ro::mdr.gamma_ln = 0; // never read here
        ro::mdi.ntt = 4;
        ro::mdi.irest = 0;
        nh::nchain = 3;
        pv::ipimd = 0;
        pv::nbead = 1;
        kestro::cmd_vars::adiab_param = 1.0;
        kestro::random::vxrset(2718);
        // A plain atom, the four copies of one atom, a plain atom.
        system({0, 1, 2, 3, 4, 0});
    }
    void TearDown() override {
        kestro::memory_module::memory.natom = 0;
        pv::ipimd = 0;
        pv::nbead = 1;
        kestro::cmd_vars::adiab_param = 1.0;
        kestro::cmd_vars::omega_nmode.clear();
        ro::mdi.irest = 0;
    }
    void system(const std::vector<std::int32_t>& cnum) {
        const int n = static_cast<int>(cnum.size());
        kestro::memory_module::memory.natom = n;
        kestro::les::lesi.les_cnum = cnum;
        mass.resize(n);
        v.resize(3 * n);
        f.resize(3 * n);
        for (int i = 0; i < n; ++i)
            mass[i] = cnum[i] == 0 ? 12.0 + i : 0.25 * (1 + i);
        for (int k = 0; k < 3 * n; ++k) {
            v[k] = 0.01 * (k + 1) * (k % 2 == 0 ? 1 : -1);
            f[k] = 0.3 * k;
        }
    }
    void init() { kestro::nose_hoover_init_les(mass, v, f); }
    // The coupling time a record was set up with, from its first link mass tau^2 kT.
    static double tau_of(const nh::Thermostat_type& t) { return std::sqrt(t.q(1) / t.kt); }
    Unit_capture nhc{nh::file_nhc};
    std::vector<double> mass, v, f;
};

TEST_F(LesNoseHoover, CouplingTimeFollowsTheCopyNumberInEveryMode) {
    const double kt = kb * 300, hbeta = hbar / kt;
    // Normal modes of four beads at adiab_param 0.5: the centroid at sqrt(P) kT/hbar, the
    // other modes twice as fast.
    const double w1 = 2.0 * kt / hbar;
    struct Case {
        const char* name;
        std::int32_t ipimd, nbead;
        double plain, copy[4];
    };
    const Case cases[] = {
        {"no path integral", 0, 1, hbeta, {hbeta, hbeta, hbeta, hbeta}},
        {"primitive, 4 beads", pv::pripimd, 4, hbeta, {hbeta / 2, hbeta / 2, hbeta / 2, hbeta / 2}},
        {"normal modes", pv::nmpimd, 4, 1 / w1, {1 / w1, 0.5 / w1, 0.5 / w1, 0.5 / w1}},
        {"centroid MD", pv::cmd, 4, 1 / w1, {1 / w1, 0.5 / w1, 0.5 / w1, 0.5 / w1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pv::ipimd = c.ipimd;
        pv::nbead = c.nbead;
        kestro::cmd_vars::omega_nmode.clear();
        if (c.ipimd == pv::nmpimd || c.ipimd == pv::cmd) {
            kestro::cmd_vars::adiab_param = 0.5;
            kestro::transformation_matrix(4);
        }
        init();
        ASSERT_EQ(nh::nthermo, 18);
        ASSERT_EQ(nh::thermo.size(), 18u);
        const auto& cnum = kestro::les::lesi.les_cnum;
        for (int i = 0; i < 6; ++i) {
            const double tau = cnum[i] == 0 ? c.plain : c.copy[cnum[i] - 1];
            // All three components share the atom's coupling time and mass.
            for (int j = 0; j < 3; ++j) {
                const nh::Thermostat_type& t = nh::thermo[3 * i + j];
                EXPECT_NEAR(tau_of(t), tau, 1e-12 * tau) << "atom " << i + 1 << " xyz " << j;
                EXPECT_DOUBLE_EQ(t.q(2), tau * tau * kt);
                EXPECT_EQ(t.q(4), 0.0);
                EXPECT_DOUBLE_EQ(t.kt, kt);
                EXPECT_EQ(t.langevin, 0);
                EXPECT_EQ(t.adaptive, 0);
                ASSERT_EQ(t.num_linked, 1);
                const auto& coord = (*t.system_coords)[0];
                EXPECT_EQ(coord.mass, mass[i]);
                EXPECT_EQ(coord.v, &v[3 * i + j]);
                EXPECT_EQ(coord.f, &f[3 * i + j]);
            }
        }
        // The module keeps the last atom's time, a plain atom here.
        EXPECT_NEAR(nh::tau, c.plain, 1e-12 * c.plain);
    }
}

TEST_F(LesNoseHoover, DrawsOnlyForItsOwnChainsWhateverTheBeadCount) {
    // The stream after the set-up stands where 3 natom chains of nchain links leave it.
    kestro::random::vxrset(99);
    for (int k = 0; k < 3 * 6 * 3; ++k)
        kestro::random::gauss(0.0, 1.0);
    double expected = 0;
    kestro::random::gauss(0.0, 1.0, expected);
    pv::ipimd = pv::pripimd;
    for (const std::int32_t nbead : {4, 2}) {
        pv::nbead = nbead;
        kestro::random::vxrset(99);
        init();
        double next = 0;
        kestro::random::gauss(0.0, 1.0, next);
        EXPECT_EQ(next, expected) << "nbead " << nbead;
    }
}

TEST_F(LesNoseHoover, RestartVelocitiesBecomeNormalModesBeforeTheyAreLinked) {
    pv::ipimd = pv::nmpimd;
    pv::nbead = 4;
    kestro::transformation_matrix(4);
    ro::mdi.irest = 1;
    const std::vector<double> v0 = v;
    init();
    // Modes of four copies u1..u4 by hand: centroid, the cosine and sine modes, the
    // alternating mode, each divided by P.
    const double r2 = std::sqrt(2.0);
    for (int c = 0; c < 3; ++c) {
        const double u1 = v0[3 * 1 + c], u2 = v0[3 * 2 + c], u3 = v0[3 * 3 + c], u4 = v0[3 * 4 + c];
        EXPECT_NEAR(v[3 * 1 + c], (u1 + u2 + u3 + u4) / 4, 1e-15);
        EXPECT_NEAR(v[3 * 2 + c], r2 * (u1 - u3) / 4, 1e-15);
        EXPECT_NEAR(v[3 * 3 + c], -r2 * (u2 - u4) / 4, 1e-15);
        EXPECT_NEAR(v[3 * 4 + c], (u1 - u2 + u3 - u4) / 4, 1e-15);
        // Plain atoms pass through.
        EXPECT_EQ(v[c], v0[c]);
        EXPECT_EQ(v[3 * 5 + c], v0[3 * 5 + c]);
    }
    for (int k = 0; k < 18; ++k)
        EXPECT_DOUBLE_EQ(nh::thermo[k].mv2, mass[k / 3] * v[k] * v[k]) << k;

    // Without a restart the velocities are left alone.
    ro::mdi.irest = 0;
    const std::vector<double> v1 = v;
    init();
    EXPECT_EQ(v, v1);
}

TEST_F(LesNoseHoover, TablesTheCopyNumbersWouldOverrunAreRefused) {
    struct Case {
        const char* name;
        std::int32_t ipimd, nbead, irest;
        std::vector<std::int32_t> cnum;
        std::string message;
    };
    const Case cases[] = {
        {"copy past the normal modes",
         pv::nmpimd,
         4,
         0,
         {0, 1, 2, 3, 5, 0},
         " nose_hoover_init_les: atom 5 has copy 5 but the normal modes hold 4 frequencies\n"},
        {"no bead count",
         pv::pripimd,
         0,
         0,
         {0, 1, 2, 3, 4, 0},
         " nose_hoover_init_les: nbead = 0 gives the copies no coupling time\n"},
        {"family past the last atom",
         pv::nmpimd,
         4,
         1,
         {0, 0, 0, 1, 2, 3},
         " part_pimd: atom 4 breaks the copy layout: its 4 copies run past the last atom 6\n"},
        {"copy without its first",
         pv::nmpimd,
         4,
         1,
         {0, 2, 1, 3, 4, 0},
         " part_pimd: atom 2 breaks the copy layout: copy 2 does not follow copy 1\n"},
        {"copies out of order",
         pv::cmd,
         4,
         1,
         {1, 2, 4, 3, 0, 0},
         " part_pimd: atom 3 breaks the copy layout: copy number 4 where copy 3 belongs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system(c.cnum);
        const std::vector<double> v0 = v;
        pv::ipimd = c.ipimd;
        pv::nbead = c.nbead;
        ro::mdi.irest = c.irest;
        if (c.ipimd == pv::nmpimd || c.ipimd == pv::cmd)
            kestro::transformation_matrix(4);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { init(); }), 1);
        EXPECT_EQ(log.text(), c.message);
        EXPECT_EQ(v, v0);
    }
    // Copy numbers that do not reach the last atom.
    system({0, 1, 2, 3, 4, 0});
    kestro::les::lesi.les_cnum.resize(5);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { init(); }), 1);
    EXPECT_EQ(log.text(), " nose_hoover_init_les: the copy numbers do not cover the 6 atoms\n");
    // Arrays shorter than the atom count.
    kestro::les::lesi.les_cnum.resize(6);
    mass.resize(5);
    Unit_capture log2(6);
    EXPECT_EQ(exit_status_of([&] { init(); }), 1);
    EXPECT_EQ(
        log2.text(),
        " nose_hoover_init_les: natom = 6 does not fit arrays of 5 masses and 18 velocities\n");
}

} // namespace
