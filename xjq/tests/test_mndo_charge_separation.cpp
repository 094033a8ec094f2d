// The multipole model of the d-orbital methods: the additive terms invert their targets, the
// charge separations of the s, p shell equal the sp methods' closed forms, the set-up's type and
// pair parameters, and the one-centre and separation caches follow the record's entries.
#include "xjq/mndo_charge_separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_parameters.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using mndochargeseparation::poij;
using qmmm_module::qm2_params;

double multipole_energy(int l, double rho, double d) {
    if (l == 1)
        return 6.8025 * (1 / rho - 1 / std::sqrt(rho * rho + d * d));
    return 3.40125 *
           (1 / rho - 2 / std::sqrt(rho * rho + d * d / 2) + 1 / std::sqrt(rho * rho + d * d));
}

TEST(Poij, InvertsItsTargets) {
    struct Case {
        const char* name;
        int l;
        double d, f;
    };
    const Case cases[] = {{"dipole short", 1, 0.6, 5.0},
                          {"dipole long", 1, 2.1, 1.2},
                          {"quadrupole", 2, 1.3, 1.9},
                          {"quadrupole small", 2, 0.4, 0.7},
                          {"dipole weak", 1, 1.0, 0.05}};
    for (const auto& c : cases) {
        const double rho = poij(c.l, c.d, c.f);
        EXPECT_GE(rho, 0.1) << c.name;
        EXPECT_LE(rho, 5.0) << c.name;
        // The bracket is narrower than 1e-8 bohr at the end: F to that times its slope.
        const double slope =
            std::abs(multipole_energy(c.l, rho + 1e-6, c.d) - multipole_energy(c.l, rho, c.d)) /
            1e-6;
        EXPECT_NEAR(multipole_energy(c.l, rho, c.d), c.f, 2e-8 * slope + 1e-12) << c.name;
    }
    // A target the model cannot reach ends at the bracket's edge.
    EXPECT_NEAR(poij(1, 1.0, 1e3), 0.1, 1e-7);
    EXPECT_EQ(poij(0, 1.7, 0.0), 0.0);
    EXPECT_EQ(poij(0, 1.7, 4.0), 13.605 / 4.0);
}

TEST(Aijl, EqualShellsHaveTheClosedForm) {
    // Equal exponents: (n1 + n2 + l)! / sqrt((2 n1)! (2 n2)!) / (2 zeta)^l.
    EXPECT_NEAR(mndochargeseparation::aijl(1.5, 1.5, 3, 3, 2), 40320.0 / 720 / 9.0, 1e-12);
    EXPECT_NEAR(mndochargeseparation::aijl(2.0, 2.0, 2, 3, 1), 720.0 / std::sqrt(24.0 * 720) / 4,
                1e-12);
}

struct Outcome {
    int status;
    std::string out;
};

Outcome setup() {
    testing::Unit_capture log(6);
    Outcome r;
    r.status = testing::exit_status_of([&] { qm2_load_params_and_allocate(1); });
    r.out = log.text();
    return r;
}

class DSetup : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

double dd(int k, int t) {
    return qm2_params.type_dd(6 * (t - 1) + k);
}
double po(int k, int t) {
    return qm2_params.type_po(9 * (t - 1) + k);
}

TEST_F(DSetup, SeparationsOfTheSpShellEqualTheSpModel) {
    // H2S: the sp model's DD, QQ, AD and AQ of sulphur from the same one-centre values agree
    // with DD(2), DD(3), PO(2), PO(3) (the same energies of the same charges).
    for (const char* method : {"MNDO/D", "AM1/D", "PM6"}) {
        ASSERT_TRUE(
            qmmm_test::set_region({16, 1, 1}, {0, 0, 0, 1.34, 0, 0, -0.05, 1.34, 0}, method));
        const Outcome r = setup();
        ASSERT_EQ(r.status, -1) << method << r.out;
        ASSERT_EQ(qmmm_module::qmmm_struct.qm_type_count, 2);
        const auto mp = [](int k) { return qm2_params.atom_multipole(k); }; // atom 1: sulphur
        EXPECT_NEAR(dd(2, 1), mp(1), 1e-12) << method;
        EXPECT_NEAR(dd(3, 1), mp(2), 1e-12) << method;
        EXPECT_NEAR(po(1, 1), mp(3), 1e-12) << method;
        EXPECT_NEAR(po(2, 1), mp(4), 1e-5) << method;
        EXPECT_NEAR(po(3, 1), mp(5), 1e-5) << method;
        EXPECT_EQ(po(7, 1), po(1, 1));
        for (int k = 2; k <= 6; ++k)
            EXPECT_EQ(dd(k, 2), 0.0) << method << " hydrogen DD " << k;
        EXPECT_NEAR(po(1, 2), 13.605 / qm2_params.type_gss(2), 1e-12);
        if (qm2_params.atom_norbs(1) != 9) { // AM1/D sulphur: s and p only
            EXPECT_EQ(dd(4, 1), 0.0) << method;
            EXPECT_EQ(po(8, 1), 0.0) << method;
            continue;
        }
        // With d exponents the d separations exist.
        EXPECT_GT(dd(4, 1), 0) << method;
        EXPECT_GT(dd(5, 1), 0) << method;
        EXPECT_GT(dd(6, 1), 0) << method;
        // The target of PO(8) is the d-shell monopole: poij(0, .) by hand.
        const auto rep = [](int k) { return mndochargeseparation::getonecenter2electron(1, k); };
        EXPECT_NEAR(po(8, 1), 13.605 / (0.2 * (rep(29) + 2 * rep(30) + 2 * rep(31))), 1e-12);
        const double d4 = dd(4, 1), d6 = dd(6, 1), d5 = dd(5, 1);
        EXPECT_NEAR(multipole_energy(2, po(4, 1), d4), rep(19), 1e-6) << method;
        EXPECT_NEAR(multipole_energy(1, po(5, 1), d5), rep(23) - 1.8 * rep(35), 1e-6) << method;
        EXPECT_NEAR(multipole_energy(2, po(6, 1), d6), rep(44) - 0.5714285714285714 * rep(52), 1e-6)
            << method;
    }
}

TEST_F(DSetup, TypeAndPairParameters) {
    ASSERT_TRUE(qmmm_test::set_region({6, 1, 17}, {0, 0, 0, 1.09, 0, 0, -0.6, 1.5, 0}, "PM6"));
    const Outcome r = setup();
    ASSERT_EQ(r.status, -1) << r.out;
    const auto& t = qm2_parameters::tables;
    const auto& s = t.pm6;
    const int nt = 3; // C, H, Cl
    const auto ab = [&](int a, int b) { return (b - 1) * nt + a; };
    // The resonance sums take the first type's s or p parameter and the second's d.
    EXPECT_EQ(qm2_params.beta_sd(ab(2, 3)), s.betas(1) + s.betad(17));
    EXPECT_EQ(qm2_params.beta_sd(ab(3, 2)), s.betas(17) + s.betad(1));
    EXPECT_EQ(qm2_params.beta_pd(ab(1, 3)), s.betap(6) + s.betad(17));
    EXPECT_EQ(qm2_params.beta_dd(ab(3, 3)), 2 * s.betad(17));
    // The pair factors read the table with the larger atomic number first, symmetrically.
    EXPECT_EQ(qm2_params.pm6_alpha_ab(ab(1, 2)), t.alpab_pm6(6, 1));
    EXPECT_EQ(qm2_params.pm6_alpha_ab(ab(2, 1)), t.alpab_pm6(6, 1));
    EXPECT_EQ(qm2_params.pm6_x_ab(ab(3, 1)), t.xab_pm6(17, 6));
    EXPECT_EQ(qm2_params.type_f0sd(3), s.f0sd(17));
    EXPECT_EQ(qm2_params.type_hpp(3), 0.5 * (s.gpp(17) - s.gp2(17)));
    EXPECT_EQ(qm2_params.gauss_count(3), s.num_fn(17));
    EXPECT_EQ(qm2_params.d_exp(3), s.d_orb_exp(17));
    EXPECT_EQ(qm2_params.d_exp_tail(3), s.d_orb_exp_tail(17));
    // The ninth additive term: the core's own value where the set has one, else PO(1).
    for (int type = 1; type <= nt; ++type) {
        const int z = qmmm_module::qmmm_struct.qm_type_atomic_numbers[type - 1];
        if (std::abs(s.rho_core(z)) > 1e-5)
            EXPECT_EQ(po(9, type), s.rho_core(z)) << z;
        else
            EXPECT_EQ(po(9, type), po(1, type)) << z;
    }
}

TEST_F(DSetup, CachesFollowTheRecordNotTheTypeIndex) {
    // A later set-up gives type 1 to another element: its separations are its own.
    ASSERT_TRUE(qmmm_test::set_region({16, 1, 1}, {0, 0, 0, 1.34, 0, 0, -0.05, 1.34, 0}, "PM6"));
    ASSERT_EQ(setup().status, -1);
    const double sulphur = dd(4, 1),
                 sulphur_rep = mndochargeseparation::getonecenter2electron(1, 29);
    ASSERT_TRUE(qmmm_test::set_region({17, 1}, {0, 0, 0, 1.27, 0, 0}, "PM6"));
    ASSERT_EQ(setup().status, -1);
    const double chlorine = dd(4, 1);
    EXPECT_NE(sulphur, chlorine);
    EXPECT_NE(sulphur_rep, mndochargeseparation::getonecenter2electron(1, 29));
    ASSERT_TRUE(qmmm_test::set_region({16, 1, 1}, {0, 0, 0, 1.34, 0, 0, -0.05, 1.34, 0}, "PM6"));
    ASSERT_EQ(setup().status, -1);
    EXPECT_EQ(dd(4, 1), sulphur);
}

} // namespace
} // namespace kestro
