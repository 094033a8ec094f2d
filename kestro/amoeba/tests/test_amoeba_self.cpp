// The self terms: the Ewald and IPS self energies, torque-field and field shares of a site
// against the Cartesian sum of the kernel at zero separation, the reference values at
// beta = 0.4, and the user switch.
#include "kestro/amoeba/amoeba_self.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/multipole_pair_reference.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ips.h"

namespace {

using namespace kestro;
namespace as = amoeba_self;
namespace mp = amoeba_multipoles;
using kestro::testing::stop_of;
// Applied to the reference energies but not to the torque field, which is compared without it.
constexpr double C = 332.05382;

// The self terms take the site multipoles from one global array and put their potential values
// into another, ten numbers per site in both. load() fills the first, a test calls the module, and
// torque() copies the second out for comparison. Ewald with beta = 0.4 is the default; single
// tests change beta or turn on IPS, and TearDown undoes both.
class Self : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before the user value is set, so that nothing left in the flag by another test
        // has a say in what runs.
        as::do_flag = 0;
        as::am_self_set_user_bit(1);
        nbips::do_ele_ips = 0;
        ewald::pme_pars_real.ew_coeff = 0.4;
    }
    void TearDown() override {
        mp::global_multipole.release();
        mp::torque_field.release();
        as::do_flag = 0;
        nbips::do_ele_ips = 0;
        ewald::pme_pars_real.ew_coeff = 0;
    }
    // The module's records for the given sites.
    void load(const std::vector<double>& sites) {
        // Both arrays are replaced on each call, so a test can load several sets of sites in turn,
        // of different sizes. Sizes are counted in doubles, ten per site, not in sites.
        mp::global_multipole.release();
        mp::torque_field.release();
        ASSERT_TRUE(mp::global_multipole.allocate(static_cast<std::int64_t>(sites.size())));
        ASSERT_TRUE(mp::torque_field.allocate(static_cast<std::int64_t>(sites.size())));
        std::copy(sites.begin(), sites.end(), mp::global_multipole.begin());
    }
    std::vector<double> torque() const {
        return {mp::torque_field.begin(), mp::torque_field.end()};
    }
};

std::vector<double> random_sites(int n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Slot 0 is the charge, 1 to 3 the dipole and 4 to 9 the quadrupole with its diagonal first.
    // The diagonal is left with a random trace, so terms proportional to the trace are tested as
    // well.
    std::vector<double> m(10 * static_cast<std::size_t>(n));
    for (double& v : m)
        v = u(g);
    return m;
}

// The reference: each site with itself through the kernel's tensor at del = 0, whose radial
// values there are k_n, half counted; sigma -1 removes it.
void check_against_zero_distance_sum(const std::vector<double>& sites, const std::vector<double>& d,
                                     const std::vector<double>& p, const std::array<double, 3>& k,
                                     double sigma, double e_perm, double e_ind,
                                     const std::vector<double>& torque) {
    namespace ref = kestro::testing;
    // Three values are enough: two quadrupoles need four derivatives at most, and the terms with
    // k3 and above then still carry components of del, which are zero here.
    const ref::Radial_values fr = [&](int m) { return m < 3 ? k[m] : 0.0; };
    const std::array<double, 3> zero{};
    double want_perm = 0, want_ind = 0;
    for (std::size_t i = 0; i < sites.size() / 10; ++i) {
        const double* m = &sites[10 * i];
        const auto D = ref::dipole_source(&d[3 * i]);
        // The energy takes the d dipoles alone, while the potential takes the mean of d and p:
        // their sum is formed here and halved where it is added below.
        const double s[3] = {d[3 * i] + p[3 * i], d[3 * i + 1] + p[3 * i + 1],
                             d[3 * i + 2] + p[3 * i + 2]};
        const auto S = ref::dipole_source(s);
        want_perm += 0.5 * C * sigma * ref::pair_energy(m, m, zero, fr);
        want_ind += 0.5 * C * sigma * ref::pair_energy(D.data(), m, zero, fr);
        const auto pm = ref::potential_slots(m, true, zero, fr);
        const auto ps = ref::potential_slots(S.data(), true, zero, fr);
        for (int c = 0; c < 10; ++c) {
            const double want = sigma * (pm[c] + 0.5 * ps[c]);
            // The 1e-3 gives slots that are nearly zero an absolute tolerance of about 1e-15,
            // where a purely relative one would shrink to nothing.
            EXPECT_NEAR(torque[10 * i + c], want, 1e-12 * (std::abs(want) + 1e-3))
                << "atom " << i << " slot " << c;
        }
    }
    EXPECT_NEAR(e_perm, want_perm, 1e-12 * std::abs(want_perm));
    EXPECT_NEAR(e_ind, want_ind, 1e-12 * std::abs(want_ind));
}

TEST_F(Self, EwaldFormEqualsTheZeroDistanceSumOfErf) {
    const std::vector<double> sites = random_sites(3, 1);
    std::vector<double> d(9), p(9);
    std::mt19937_64 g(2);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    for (std::size_t k = 0; k < 9; ++k) {
        d[k] = u(g);
        p[k] = u(g);
    }
    load(sites);
    double e_perm = 0, e_ind = 0;
    as::am_self_ene_torque(3, d, p, e_perm, e_ind);
    // erf(beta r)/r = (2 beta/sqrt(pi)) sum_n (-2 beta^2)^n u^n / (n! (2n+1)), u = r^2/2.
    const double beta = 0.4, b = 2 * beta / std::sqrt(M_PI);
    // k_n is the n-th derivative in u at u = 0. Differentiating u^n cancels the n!, which leaves b
    // (-2 beta^2)^n / (2n+1); at beta = 0.4 that is 0.45135, -0.04814 and 0.00924.
    const std::array<double, 3> k = {b, b * (-2 * beta * beta) / 3,
                                     b * std::pow(-2 * beta * beta, 2) / 5};
    check_against_zero_distance_sum(sites, d, p, k, -1.0, e_perm, e_ind, torque());
}

TEST_F(Self, IpsFormAddsTheZeroDistanceSumOfItsFunction) {
    // The inverse radius and its square are set together and before the coefficients are computed.
    nbips::ripsr = 1.0 / 7.0;
    nbips::rips2r = 1.0 / 49.0;
    nbips::set_amoeba_coefficients();
    const std::vector<double> sites = random_sites(2, 3);
    // The second site has no induced dipoles, so its share of the induced energy must be zero.
    const std::vector<double> d = {0.1, -0.2, 0.05, 0.0, 0.0, 0.0};
    const std::vector<double> p = {0.02, 0.1, -0.1, 0.0, 0.0, 0.0};
    load(sites);
    double e_perm = 0, e_ind = 0;
    as::am_self_ips_ene_torque(2, d, p, e_perm, e_ind);
    std::array<double, 3> k{};
    nbips::fipsmdq0(k[0], k[1], k[2]);
    check_against_zero_distance_sum(sites, d, p, k, 1.0, e_perm, e_ind, torque());
    // The IPS field factor is its k1.
    nbips::do_ele_ips = 1;
    std::vector<double> fd(6, 0.0), fp(6, 0.0);
    as::am_self_permfield(2, fd, fp);
    for (int a = 0; a < 3; ++a) {
        // The IPS term is added where the Ewald one is removed, so the sign in front of k1 is
        // opposite to that of the Ewald field. Indices 1 and 11 are where the dipoles of the two
        // sites begin.
        EXPECT_DOUBLE_EQ(fd[a], -k[1] * sites[1 + a]);
        EXPECT_DOUBLE_EQ(fp[3 + a], -k[1] * sites[11 + a]);
    }
}

TEST_F(Self, ReferenceValuesAtBetaPointFour) {
    const auto k = as::ewald_self_constants(0.4);
    // These tolerances are only one or two spacings of doubles at the size of the values.
    EXPECT_NEAR(k.k0, 0.4513516668382051, 1e-16);
    EXPECT_NEAR(k.k1, -0.048144177796075216, 1e-17);
    EXPECT_NEAR(k.k2, 0.009243682136846442, 1e-17);

    // A unit charge.
    load({1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Nonzero on entry, to show that the energies are overwritten and not added to.
    double e_perm = 1, e_ind = 1;
    as::am_self_ene_torque(1, {}, {}, e_perm, e_ind);
    // -C k0 / 2 = -332.05382 x 0.4513517 / 2 = -74.9365. The empty lists stand for no induced
    // dipoles.
    EXPECT_NEAR(e_perm, -74.93652256849666, 1e-12);
    EXPECT_EQ(e_ind, 0.0);
    const std::vector<double> want = {-k.k0, 0, 0, 0, -k.k1, -k.k1, -k.k1, 0, 0, 0};
    for (int c = 0; c < 10; ++c)
        EXPECT_NEAR(torque()[c], want[c], 1e-16) << c;

    // A lone dipole along x.
    load({0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    as::am_self_ene_torque(1, {}, {}, e_perm, e_ind);
    // C k1 / 2 = 332.05382 x (-0.0481442) / 2 = -7.99323.
    EXPECT_NEAR(e_perm, -7.993229073972977, 1e-13);
    std::vector<double> fd(3, 0.0), fp(3, 0.0);
    as::am_self_permfield(1, fd, fp);
    EXPECT_NEAR(fd[0], -0.048144177796075216, 1e-17);
    EXPECT_NEAR(fp[0], -0.048144177796075216, 1e-17);
    EXPECT_EQ(fd[1], 0.0);
    EXPECT_EQ(fd[2], 0.0);

    // beta = 0: nothing.
    ewald::pme_pars_real.ew_coeff = 0;
    load(random_sites(2, 8));
    const std::vector<double> dip = {0.1, 0.2, 0.3, -0.1, 0.0, 0.2};
    as::am_self_ene_torque(2, dip, dip, e_perm, e_ind);
    EXPECT_EQ(e_perm, 0.0);
    EXPECT_EQ(e_ind, 0.0);
    for (double v : torque())
        EXPECT_EQ(v, 0.0);
    std::vector<double> f(6, 0.0);
    as::am_self_dipole_field(2, dip, dip, f, f);
    for (double v : f)
        EXPECT_EQ(v, 0.0);
}

// do_self: 0 neither, 1 both, 2 fields only, 3 energy and torque only; energies are set to zero
// on entry even when the term is off.
TEST_F(Self, UserSwitchSelectsFieldsAndEnergy) {
    const struct {
        int value;
        bool fields, energy;
    } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}, {3, false, true}};
    for (const auto& c : cases) {
        as::do_flag = 0;
        as::am_self_set_user_bit(c.value);
        // Chosen so that no checked quantity cancels by chance: the charge gives slot 0 the value
        // -0.5 k0, and the induced dipole times the permanent one is 0.1 (0.2 - 0.1 + 0.3) = 0.04.
        load({0.5, 0.2, -0.1, 0.3, 0.1, -0.05, -0.05, 0.02, 0.0, 0.01});
        double e_perm = 9, e_ind = 9;
        const std::vector<double> dip = {0.1, 0.1, 0.1};
        as::am_self_ene_torque(1, dip, dip, e_perm, e_ind);
        EXPECT_EQ(e_perm != 0.0, c.energy) << c.value;
        EXPECT_EQ(e_ind != 0.0, c.energy) << c.value;
        EXPECT_EQ(torque()[0] != 0.0, c.energy) << c.value;
        std::vector<double> fd(3, 0.0), fp(3, 0.0), gd(3, 0.0), gp(3, 0.0);
        as::am_self_permfield(1, fd, fp);
        as::am_self_dipole_field(1, dip, dip, gd, gp);
        EXPECT_EQ(fd[0] != 0.0, c.fields) << c.value;
        EXPECT_EQ(gp[2] != 0.0, c.fields) << c.value;
    }
    // A value outside 0 to 3 stops the program with status 1 and is not mapped to one of the four
    // settings.
    const auto [status, log] = stop_of([] { as::am_self_set_user_bit(7); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("AM_SELF_set_user_bit: bad value of user do_this"), std::string::npos);
}

} // namespace
