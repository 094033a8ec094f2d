// The real-space multipole pair kernels: radial functions against their closed forms, the
// tensor recursion against the closed-form patterns, every energy, force, torque-field and virial
// term of a pair against a Cartesian-tensor sum written here, forces and torque field against
// central differences, and the cut-offs, switches and refusals.
#include "kestro/amoeba/amoeba_direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_tensor.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/multipole_pair_reference.h"
#include "kestro/ewald/ips.h"

namespace {

using namespace kestro;
namespace ad = amoeba_direct;
namespace tn = amoeba_tensor;
using kestro::testing::stop_of;
// Energies, forces and virial carry this factor while the torque field does not, so a slot
// derivative of the energy must be divided by C before it is compared with `torque`.
constexpr double C = 332.05382;
constexpr double sqrt_pi = 1.7724538509055159;

// Two sites, i = atom 1 at the origin's image and j = atom 2, listed through a translation.
struct Pair {
    // Ten slots per atom, i in 0..9 and j in 10..19: charge, three dipole components, then the
    // quadrupole as xx, yy, zz, xy, xz, yz.
    std::array<double, 20> multipoles{};
    // Three components per atom, i's first. The energy uses d alone; forces and torque field also
    // take p.
    std::array<double, 6> d{}, p{};
    std::array<double, 2> sq_polinv{0.7, 0.9};
    std::array<std::int32_t, 2> pol{1, 1};
    std::array<double, 3> xi{0.3, -0.2, 0.1};
    // r_j - r_i once the translation has been applied, so tests set the separation here and never
    // touch the image coordinates.
    std::array<double, 3> del{1.1, -0.7, 1.3};

    // Outputs.
    std::array<double, 20> torque{};
    std::array<double, 6> frc{};
    std::array<double, 9> vir{};
    double e_perm = 0, e_ind = 0;

    // The kernels add to the outputs, so a Pair that has already been run, or a copy of one, must
    // be cleared before its next run. The inputs stay as they are.
    void clear() {
        torque = {};
        frc = {};
        vir = {};
        e_perm = e_ind = 0;
    }
    // j's image sits 20 A along x away; translation 3 brings it back.
    void run(const ad::Ewald_switch& sw, const ad::Cuts& cuts, bool ips = false) {
        // Room for 18 translations of three components. Translation numbers start at 1, so number
        // 3 has its x component at 3 * 2 = 6.
        std::vector<double> tranvec(54, 0.0);
        tranvec[3 * 2] = -20.0;
        // With the default inputs j's image has x = 0.3 + 1.1 + 20 = 21.4; the translation brings
        // it to 1.4, which leaves a separation of 1.1 = del[0] from xi.
        const std::vector<double> imag = {
            xi[0], xi[1], xi[2], xi[0] + del[0] + 20.0, xi[1] + del[1], xi[2] + del[2]};
        const std::vector<std::int32_t> back = {1, 2};
        // The low 27 bits hold 2, j's place in the image arrays, and the five bits above them hold
        // translation 3.
        const std::vector<std::uint32_t> words = {(3u << 27) | 2u};
        const ad::Sites sites{sq_polinv, pol, d, p, multipoles, torque};
        const ad::Images images{imag, back, tranvec};
        // The accumulators refer to this Pair's own members, so results land in the object and
        // repeated runs add up.
        const ad::Accumulators acc{e_perm, e_ind, frc, std::span<double, 9>(vir)};
        if (ips)
            ad::am_ips_ene_force_i(1, words, xi, sw, cuts, sites, images, acc);
        else
            ad::am_direct_ene_force_i(1, words, xi, sw, cuts, sites, images, acc);
    }
};

// Draws a charge, a dipole and a traceless symmetric quadrupole. The number of draws is fixed, so
// a given seed reproduces the same site in every run.
std::array<double, 10> random_site(std::mt19937_64& g) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::array<double, 10> m{};
    m[0] = u(g);
    for (int a = 1; a < 4; ++a)
        m[a] = 0.5 * u(g);
    double q[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b)
            q[a][b] = q[b][a] = 0.4 * u(g);
    // A third of the trace, taken off each diagonal element. A diagonal of 0.3, 0.0, 0.3 gives tr
    // = 0.2 and becomes 0.1, -0.2, 0.1, which sums to zero.
    const double tr = (q[0][0] + q[1][1] + q[2][2]) / 3.0;
    m[4] = q[0][0] - tr;
    m[5] = q[1][1] - tr;
    m[6] = q[2][2] - tr;
    // One slot stands for both the xy and the yx element, hence the factor 2; the same holds for
    // the two slots after it.
    m[7] = 2 * q[0][1];
    m[8] = 2 * q[0][2];
    m[9] = 2 * q[1][2];
    return m;
}

// d and p are drawn independently, so a kernel that mixed up the two sets would not match the
// reference. Both atoms start out polarizable through Pair's defaults.
Pair random_pair(unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Pair p;
    // The declarators are evaluated left to right, so atom i takes the first draws and the pair
    // depends on the seed alone.
    const auto a = random_site(g), b = random_site(g);
    std::copy(a.begin(), a.end(), p.multipoles.begin());
    std::copy(b.begin(), b.end(), p.multipoles.begin() + 10);
    for (int k = 0; k < 6; ++k) {
        p.d[k] = 0.2 * u(g);
        p.p[k] = 0.2 * u(g);
    }
    return p;
}

ad::Ewald_switch bare_coulomb() {
    ad::Ewald_switch sw;
    sw.eedmeth = 4;
    sw.ew_coeff = 0.35; // ignored without a switch
    return sw;
}

// Both the Ewald coefficient and the scale of the switch's argument are set to beta. They have to
// agree, or the switch and the exponential terms in the radial functions would belong to different
// screenings.
ad::Ewald_switch analytic_erfc(double beta) {
    ad::Ewald_switch sw;
    sw.eedmeth = 3;
    sw.ee_type = 1;
    sw.ew_coeff = beta;
    sw.ee_switch_scale = beta;
    return sw;
}

// Largest difference over the largest reference component, so a tiny component is judged on the
// scale of its vector: b = {2, 0, 0} against a = {2, 1e-12, 0} gives 5e-13. The reference b must
// have a nonzero component, as the result is divided by its largest.
double rel_gap(const double* a, const double* b, int n) {
    double gap = 0, scale = 0;
    for (int k = 0; k < n; ++k) {
        gap = std::max(gap, std::abs(a[k] - b[k]));
        scale = std::max(scale, std::abs(b[k]));
    }
    return gap / scale;
}

class Direct : public ::testing::Test {
protected:
    // do_flag is a global. The tests start with all three bits on, and TearDown clears it so that
    // no later test inherits the setting.
    void SetUp() override { ad::do_flag = 1 | 4 | 8; }
    void TearDown() override { ad::do_flag = 0; }
};

// B_n of erfc(beta r)/r: (2n-1)!! erfc/r^(2n+1) + (2 beta/sqrt(pi)) exp(-beta^2 r^2) sum_k
// (2 beta^2)^k (2n-1)!!/(2k+1)!! / r^(2(n-k)).
TEST_F(Direct, RadialFunctionsAreTheDerivativesOfTheScreenedCoulombFunction) {
    for (const double beta : {0.25, 0.4, 0.6})
        for (const double r : {0.8, 2.5, 6.9}) {
            const double s = std::erfc(beta * r);
            // The derivative of erfc with respect to its argument x = beta r, not to r; the scale
            // passed to ewald_radial supplies the missing factor.
            const double ds = -2.0 / sqrt_pi * std::exp(-beta * beta * r * r);
            const auto b = ad::ewald_radial(s, ds, beta, beta, r, 1.0 / (r * r));
            for (int n = 0; n <= 5; ++n) {
                // (2n-1)!!, with 1 for n = 0 because the loop is then empty; n = 3 gives 1 * 3 * 5
                // = 15.
                double dfac_n = 1;
                for (int k = 1; k <= n; ++k)
                    dfac_n *= 2 * k - 1;
                double want = dfac_n * s / std::pow(r, 2 * n + 1), dfac_k = 1;
                // dfac_k runs through (2k+1)!!. For n = 2, dfac_n is 3 and the two terms carry 3/1
                // over r^4 and 2 beta^2 * 3/3 over r^2.
                for (int k = 0; k < n; ++k) {
                    if (k > 0)
                        dfac_k *= 2 * k + 1;
                    want += 2 * beta / sqrt_pi * std::exp(-beta * beta * r * r) *
                            std::pow(2 * beta * beta, k) * dfac_n / dfac_k /
                            std::pow(r, 2 * (n - k));
                }
                EXPECT_NEAR(b[n], want, 1e-12 * std::abs(want))
                    << "beta " << beta << " r " << r << " n " << n;
            }
            // No switch: the bare Coulomb values whatever beta is.
            const auto bare = ad::ewald_radial(1.0, 0.0, beta, beta, r, 1.0 / (r * r));
            // ewald_radial returns positive values, since every term of the sum above is positive,
            // so the reference is compared by magnitude.
            for (int n = 0; n <= 5; ++n)
                EXPECT_NEAR(bare[n], std::abs(kestro::testing::coulomb_radial(n, r)),
                            1e-13 * std::abs(bare[n]));
        }
}

// The closed-form patterns of the tensor entries: sort the exponents, map the axes.
double closed_form(tn::Multi_index e, const std::array<double, 3>& d, const double* f) {
    // Only the sorted exponents select a pattern. For (0, 2, 1) the axes sort to y, z, x, the key
    // is 210, and the pattern's x and y are d[1] and d[2].
    int idx[3] = {e.t, e.u, e.v};
    int ax[3] = {0, 1, 2};
    // Axes with equal exponents may come in either order, because each pattern is symmetric in
    // them.
    std::stable_sort(ax, ax + 3, [&](int a, int b) { return idx[a] > idx[b]; });
    const int p = idx[ax[0]], q = idx[ax[1]], s = idx[ax[2]];
    const double x = d[ax[0]], y = d[ax[1]], z = d[ax[2]];
    const double x2 = x * x, y2 = y * y, x4 = x2 * x2;
    const int key = 100 * p + 10 * q + s;
    // The patterns follow from one rule: the derivative of f[n] along x is x * f[n+1].
    // Differentiating x * f[1] once more gives f[1] + x2 * f[2], which is case 200. The cases
    // cover every sorted triple up to order five.
    switch (key) {
    case 0:
        return f[0];
    case 100:
        return x * f[1];
    case 200:
        return f[1] + x2 * f[2];
    case 110:
        return x * y * f[2];
    case 300:
        return x * (3 * f[2] + x2 * f[3]);
    case 210:
        return y * (f[2] + x2 * f[3]);
    case 111:
        return x * y * z * f[3];
    case 400:
        return 3 * f[2] + 6 * x2 * f[3] + x4 * f[4];
    case 310:
        return x * y * (3 * f[3] + x2 * f[4]);
    case 220:
        return f[2] + (x2 + y2) * f[3] + x2 * y2 * f[4];
    case 211:
        return y * z * (f[3] + x2 * f[4]);
    case 500:
        return x * (15 * f[3] + 10 * x2 * f[4] + x4 * f[5]);
    case 410:
        return y * (3 * f[3] + 6 * x2 * f[4] + x4 * f[5]);
    case 320:
        return x * (3 * f[3] + (x2 + 3 * y2) * f[4] + x2 * y2 * f[5]);
    case 311:
        return x * y * z * (3 * f[4] + x2 * f[5]);
    case 221:
        return z * (f[3] + (x2 + y2) * f[4] + x2 * y2 * f[5]);
    }
    // Reached only by an order above five; the failure is recorded, so the returned zero cannot
    // pass unnoticed.
    ADD_FAILURE() << "no pattern for " << key;
    return 0;
}

TEST_F(Direct, RecursionEqualsTheClosedFormTensors) {
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 20; ++trial) {
        const std::array<double, 3> d = {u(g), u(g), u(g)};
        // The values need not come from any real radial function: recursion and patterns are both
        // linear in f, so arbitrary numbers test each coefficient.
        double f[6];
        for (double& v : f)
            v = u(g);
        double T[tn::num_entries], D[tn::entries_to_order(4)];
        tn::derivative_tensor<5>(f, d[0], d[1], d[2], T);
        // The zero in place of f[0] changes entry 0 alone, which is why the order-four check
        // starts at k = 1. Entries of order one and up must not depend on f[0].
        const double g4[5] = {0.0, f[1], f[2], f[3], f[4]};
        tn::derivative_tensor<4>(g4, d[0], d[1], d[2], D);
        for (int k = 0; k < tn::num_entries; ++k) {
            const double want = closed_form(tn::multi_index[k], d, f);
            EXPECT_NEAR(T[k], want, 1e-13 * (1 + std::abs(want)))
                << "trial " << trial << " k " << k;
            if (k > 0 && k < tn::entries_to_order(4)) {
                EXPECT_NEAR(D[k], want, 1e-13 * (1 + std::abs(want))) << "Thole k " << k;
            }
        }
    }
}

// What the kernel must give for a pair, from the Cartesian sum: permanent terms with f, induced
// terms with f minus the Thole share when inside ee_damped_cut.
struct Expected {
    double e_perm = 0, e_ind = 0;
    // Only the force on j is kept; the force on i must be its opposite.
    std::array<double, 3> f_j{};
    std::array<double, 20> torque{};
    std::array<double, 9> vir{};
};

// Builds the reference from d alone for the induced energy and from s = d + p for forces and
// torque field. f must carry the signs of successive derivatives, since the Cartesian sum uses it
// as given.
Expected expected(const Pair& pr, const kestro::testing::Radial_values& f, const ad::Cuts& cuts,
                  double thole_a) {
    namespace ref = kestro::testing;
    const double r =
        std::sqrt(pr.del[0] * pr.del[0] + pr.del[1] * pr.del[1] + pr.del[2] * pr.del[2]);
    const bool pi = pr.pol[0] != 0, pj = pr.pol[1] != 0;
    // Strict comparison: a pair exactly at ee_damped_cut is undamped, as is a pair without a
    // polarizable atom.
    const bool thole = r < cuts.ee_damped_cut && (pi || pj);
    // For the default pair r^2 = 3.39 and r is about 1.84, so with thole_a = 0.39 this is 0.39 *
    // 0.7 * 0.9 * 6.24, about 1.53.
    const double A = thole_a * pr.sq_polinv[0] * pr.sq_polinv[1] * r * r * r;
    const ref::Radial_values fi = [&](int m) {
        return f(m) - (thole ? ref::thole_share_radial(m, r, A) : 0.0);
    };
    const double* Mi = pr.multipoles.data();
    const double* Mj = pr.multipoles.data() + 10;
    const double si[3] = {pr.d[0] + pr.p[0], pr.d[1] + pr.p[1], pr.d[2] + pr.p[2]};
    const double sj[3] = {pr.d[3] + pr.p[3], pr.d[4] + pr.p[4], pr.d[5] + pr.p[5]};
    const auto Di = ref::dipole_source(&pr.d[0]), Dj = ref::dipole_source(&pr.d[3]);
    const auto Pi = ref::dipole_source(&pr.p[0]), Pj = ref::dipole_source(&pr.p[3]);
    const auto Si = ref::dipole_source(si), Sj = ref::dipole_source(sj);
    Expected e;
    e.e_perm = C * ref::pair_energy(Mi, Mj, pr.del, f);
    std::array<double, 3> g = ref::pair_energy_gradient(Mi, Mj, pr.del, f);
    // The half averages the d and p sets. With p = 0 the sum is the gradient of the induced
    // energy, since the energy terms carry the same half.
    auto add_g = [&](const std::array<double, 3>& h) {
        for (int a = 0; a < 3; ++a)
            g[a] += 0.5 * h[a];
    };
    if (pi) {
        e.e_ind += 0.5 * C * ref::pair_energy(Di.data(), Mj, pr.del, fi);
        add_g(ref::pair_energy_gradient(Si.data(), Mj, pr.del, fi));
    }
    if (pj) {
        e.e_ind += 0.5 * C * ref::pair_energy(Mi, Dj.data(), pr.del, fi);
        add_g(ref::pair_energy_gradient(Mi, Sj.data(), pr.del, fi));
        // Terms between two induced dipoles need both atoms polarizable. They pair d with p
        // crosswise, vanish when p is zero, and have no counterpart in e_ind.
        if (pi) {
            add_g(ref::pair_energy_gradient(Pi.data(), Dj.data(), pr.del, fi));
            add_g(ref::pair_energy_gradient(Di.data(), Pj.data(), pr.del, fi));
        }
    }
    // g was gathered without C, unlike the energies, so the factor is applied once here.
    for (int a = 0; a < 3; ++a)
        e.f_j[a] = C * g[a];
    const auto ti = ref::potential_slots(Mj, true, pr.del, f);
    const auto tj = ref::potential_slots(Mi, false, pr.del, f);
    const auto ti_ind = ref::potential_slots(Sj.data(), true, pr.del, fi);
    const auto tj_ind = ref::potential_slots(Si.data(), false, pr.del, pi ? fi : f);
    // The induced part at j is added without testing pi, so an unpolarizable i must come with zero
    // d and p.
    for (int k = 0; k < 10; ++k) {
        e.torque[k] = ti[k] + (pj ? 0.5 * ti_ind[k] : 0.0);
        e.torque[10 + k] = tj[k] + 0.5 * tj_ind[k];
    }
    // Symmetrised, with a the fast index. For del = (1, 0, 0) and f_j = (2, 4, 0), element 0 is -2
    // and elements 1 and 3 are both -2.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            e.vir[3 * b + a] = -0.5 * (pr.del[a] * e.f_j[b] + pr.del[b] * e.f_j[a]);
    return e;
}

void expect_matches(const Pair& pr, const Expected& e, double tol, const std::string& name) {
    EXPECT_NEAR(pr.e_perm, e.e_perm, tol * std::abs(e.e_perm)) << name;
    // An expected energy of zero leaves almost no tolerance, so the kernel's value must then be
    // zero as well.
    EXPECT_NEAR(pr.e_ind, e.e_ind, tol * std::max(std::abs(e.e_ind), 1e-300)) << name;
    EXPECT_LT(rel_gap(&pr.frc[3], e.f_j.data(), 3), tol) << name << ": force on j";
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(pr.frc[a], -e.f_j[a], tol * std::abs(e.f_j[a]) + 1e-300) << name;
    // The two atoms are checked apart, so a large field at one cannot hide an error at the other.
    EXPECT_LT(rel_gap(pr.torque.data(), e.torque.data(), 10), tol) << name << ": torque at i";
    EXPECT_LT(rel_gap(pr.torque.data() + 10, e.torque.data() + 10, 10), tol)
        << name << ": torque at j";
    EXPECT_LT(rel_gap(pr.vir.data(), e.vir.data(), 9), tol) << name << ": virial";
}

// eedmeth 4: every term of the pair against the Cartesian sum of 1/r, with and without the Thole
// share, for each combination of polarizable atoms.
TEST_F(Direct, BareCoulombPairEqualsTheCartesianSum) {
    struct Case {
        const char* name;
        std::int32_t pol_i, pol_j;
        double damped_cut;
    };
    // The pair sits at r of about 1.84: inside a damped cut of 4.5, outside one of 1.0.
    const Case cases[] = {{"both polarizable, damped", 1, 1, 4.5},
                          {"both polarizable, undamped", 1, 1, 1.0},
                          {"only i polarizable, damped", 1, 0, 4.5},
                          {"only j polarizable, damped", 0, 1, 4.5},
                          {"neither polarizable", 0, 0, 4.5}};
    for (const Case& c : cases) {
        Pair pr = random_pair(11);
        pr.pol = {c.pol_i, c.pol_j};
        // An unpolarizable atom carries no induced dipoles; the reference depends on that too.
        for (int k = 0; k < 3; ++k) {
            if (!c.pol_i)
                pr.d[k] = pr.p[k] = 0;
            if (!c.pol_j)
                pr.d[3 + k] = pr.p[3 + k] = 0;
        }
        const ad::Cuts cuts{7.0, c.damped_cut, 0.39};
        pr.run(bare_coulomb(), cuts);
        const double r =
            std::sqrt(pr.del[0] * pr.del[0] + pr.del[1] * pr.del[1] + pr.del[2] * pr.del[2]);
        const auto e = expected(
            pr, [r](int m) { return kestro::testing::coulomb_radial(m, r); }, cuts, 0.39);
        expect_matches(pr, e, 1e-12, c.name);
        if (!c.pol_i && !c.pol_j) {
            EXPECT_EQ(pr.e_ind, 0.0);
        }
    }
}

// The isotropic periodic sum form is the same sum with nbips::fipsmdq's radial values.
TEST_F(Direct, IpsPairEqualsTheCartesianSumOfItsFunction) {
    // The radius, its square and both reciprocals are separate globals that must agree with each
    // other, and they are set before the coefficients are computed.
    nbips::rips = 7.0;
    nbips::rips2 = 49.0;
    nbips::ripsr = 1.0 / 7.0;
    nbips::rips2r = 1.0 / 49.0;
    nbips::set_amoeba_coefficients();
    Pair pr = random_pair(5);
    const ad::Cuts cuts{7.0, 4.5, 0.39};
    pr.run(ad::Ewald_switch{}, cuts, true);
    const double r =
        std::sqrt(pr.del[0] * pr.del[0] + pr.del[1] * pr.del[1] + pr.del[2] * pr.del[2]);
    double f[6];
    nbips::fipsmdq(r, 1.0, f[0], f[1], f[2], f[3], f[4], f[5]);
    expect_matches(pr,
                   expected(
                       pr, [&](int m) { return f[m]; }, cuts, 0.39),
                   1e-12, "IPS");
    // A pair exactly at ee_dsum_cut adds nothing, whatever the function is there.
    Pair edge = random_pair(5);
    // Whole numbers and a zero origin keep the arithmetic exact: 27 - 20 = 7, so r is the cut-off
    // itself and not a rounded neighbour.
    edge.del = {7.0, 0.0, 0.0};
    edge.xi = {0.0, 0.0, 0.0};
    edge.run(ad::Ewald_switch{}, cuts, true);
    EXPECT_EQ(edge.e_perm, 0.0);
    EXPECT_TRUE(
        std::all_of(edge.torque.begin(), edge.torque.end(), [](double v) { return v == 0; }));
}

// Central difference of the pair's total energy in the input `at` points to.
template <class At>
double energy_derivative(const Pair& base, const ad::Ewald_switch& sw, const ad::Cuts& cuts,
                         double h, At at) {
    // base may hold the results of an earlier run, so both copies are cleared and each energy is
    // that of one run only. `at` is handed the copy, so one accessor serves both.
    Pair up = base, down = base;
    up.clear();
    down.clear();
    *at(up) += h;
    *at(down) -= h;
    up.run(sw, cuts);
    down.run(sw, cuts);
    return ((up.e_perm + up.e_ind) - (down.e_perm + down.e_ind)) / (2 * h);
}

// Ewald form: forces are central differences of the pair energy at fixed global multipoles (the
// p set zero, so the induced forces are the gradient of the induced energy).
TEST_F(Direct, EwaldForcesAreCentralDifferencesOfTheEnergy) {
    Pair pr = random_pair(3);
    pr.p = {};
    const ad::Cuts cuts{7.0, 4.5, 0.39};
    const auto sw = analytic_erfc(0.4);
    pr.run(sw, cuts);
    const double h = 1e-5;
    for (int a = 0; a < 3; ++a) {
        const double de = energy_derivative(pr, sw, cuts, h, [a](Pair& q) { return &q.del[a]; });
        // del = r_j - r_i: the force on j is minus the derivative along del.
        EXPECT_NEAR(pr.frc[3 + a], -de, 1e-7 * std::abs(de) + 1e-9) << "axis " << a;
    }
}

// The torque field is dE/dM / C in every slot of both atoms. The field depends on s = d + p
// alone; the energy whose derivative it is takes s as its d set.
TEST_F(Direct, TorqueFieldIsTheSlotDerivativeOfTheEnergy) {
    for (const auto& [name, sw] :
         {std::pair{"bare", bare_coulomb()}, std::pair{"Ewald", analytic_erfc(0.4)}}) {
        Pair pr = random_pair(9);
        const ad::Cuts cuts{7.0, 4.5, 0.39};
        pr.run(sw, cuts);
        Pair base = pr;
        for (int k = 0; k < 6; ++k) {
            base.d[k] = pr.d[k] + pr.p[k];
            base.p[k] = 0;
        }
        // The energy is linear in any single multipole slot, so the central difference has no
        // truncation error and the step only has to stay clear of rounding.
        const double h = 1e-6;
        for (int slot = 0; slot < 20; ++slot) {
            const double de = energy_derivative(base, sw, cuts, h,
                                                [slot](Pair& q) { return &q.multipoles[slot]; }) /
                              C;
            EXPECT_NEAR(pr.torque[slot], de, 1e-7 * std::abs(de) + 1e-9)
                << name << " slot " << slot;
        }
    }
}

// The Thole share in Ewald form: what damping changes equals the share of the closed form.
TEST_F(Direct, EwaldTholeShareEqualsItsClosedForm) {
    Pair pr = random_pair(21);
    const auto sw = analytic_erfc(0.4);
    pr.run(sw, ad::Cuts{7.0, 4.5, 0.39});
    // Copied after the run so the inputs are identical; clearing removes the damped results. A
    // damped cut of 0 is never above r, so the second run has no Thole share.
    Pair undamped = pr;
    undamped.clear();
    undamped.run(sw, ad::Cuts{7.0, 0.0, 0.39});
    // The share alone: the Cartesian sum with a zero permanent radial function and the
    // negated Thole share as the induced one.
    const auto share = expected(
        pr, [](int) { return 0.0; }, ad::Cuts{7.0, 4.5, 0.39}, 0.39);
    EXPECT_NEAR(pr.e_ind - undamped.e_ind, share.e_ind, 1e-11 * std::abs(share.e_ind));
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(pr.frc[3 + a] - undamped.frc[3 + a], share.f_j[a],
                    1e-10 * std::abs(share.f_j[a]) + 1e-12);
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR(pr.torque[k] - undamped.torque[k], share.torque[k],
                    1e-10 * std::abs(share.torque[k]) + 1e-13)
            << "slot " << k;
    // Exact equality: damping may not touch the permanent energy in any digit.
    EXPECT_EQ(pr.e_perm, undamped.e_perm);
}

// The cut-offs are strict: a pair at ee_dsum_cut adds nothing, one at ee_damped_cut is undamped.
TEST_F(Direct, CutOffsAreStrict) {
    const auto sw = analytic_erfc(0.4);
    Pair at_cut = random_pair(2);
    at_cut.del = {0.0, 7.0, 0.0};
    at_cut.run(sw, ad::Cuts{7.0, 4.5, 0.39});
    // A Pair that was never run supplies the zero outputs for comparison.
    const Pair untouched;
    EXPECT_EQ(at_cut.e_perm, 0.0);
    EXPECT_EQ(at_cut.e_ind, 0.0);
    EXPECT_EQ(at_cut.frc, untouched.frc);
    EXPECT_EQ(at_cut.torque, untouched.torque);
    EXPECT_EQ(at_cut.vir, untouched.vir);

    Pair at_damped = random_pair(2), no_thole = random_pair(2);
    at_damped.del = no_thole.del = {0.0, 0.0, 4.5};
    at_damped.run(sw, ad::Cuts{7.0, 4.5, 0.39});
    no_thole.run(sw, ad::Cuts{7.0, 0.0, 0.39});
    // Both runs must take the undamped path with the same inputs, so the results are compared
    // exactly, without a tolerance.
    EXPECT_EQ(at_damped.e_ind, no_thole.e_ind);
    EXPECT_EQ(at_damped.frc, no_thole.frc);
    EXPECT_EQ(at_damped.torque, no_thole.torque);
}

// The kernel runs only with bits 1 and 8; anything else leaves every accumulator alone.
TEST_F(Direct, SwitchWordGatesTheKernel) {
    const struct {
        std::int32_t flag;
        bool runs;
    } cases[] = {{1 | 4 | 8, true}, {1 | 8, true},  {1 | 4, false},
                 {8, false},        {4 | 8, false}, {0, false}};
    for (const auto& c : cases) {
        ad::do_flag = c.flag;
        Pair pr = random_pair(4);
        pr.run(bare_coulomb(), ad::Cuts{});
        // The random charges and dipoles give a nonzero permanent energy, so a zero means the
        // kernel did not run. Bit 4 makes no difference: 1 | 8 runs without it.
        EXPECT_EQ(pr.e_perm != 0.0, c.runs) << "flag " << c.flag;
        if (!c.runs) {
            EXPECT_EQ(pr.vir, (std::array<double, 9>{})) << "flag " << c.flag;
            EXPECT_EQ(pr.torque, (std::array<double, 20>{})) << "flag " << c.flag;
        }
    }
}

// The user switch: 0 neither, 1 both, 2 fields only, 3 energies only, others stop the run.
TEST_F(Direct, UserSwitchValues) {
    // Bit 1 is set for each accepted value, 4 stands for fields and 8 for energies: 13 = 1 + 4 +
    // 8, 5 = 1 + 4, 9 = 1 + 8.
    const struct {
        int value;
        std::int32_t flag;
    } cases[] = {{0, 1}, {1, 13}, {2, 5}, {3, 9}};
    for (const auto& c : cases) {
        // Starting from zero shows that the call itself sets bit 1.
        ad::do_flag = 0;
        ad::am_direct_set_user_bit(c.value);
        EXPECT_EQ(ad::do_flag, c.flag) << c.value;
    }
    const auto [status, log] = stop_of([] { ad::am_direct_set_user_bit(4); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("AM_DIRECT_set_user_bit: bad value of user do_this"), std::string::npos);
}

TEST_F(Direct, RefusalsStopTheRun) {
    {
        ad::Ewald_switch sw = bare_coulomb();
        sw.eedmeth = 5;
        Pair pr = random_pair(1);
        // stop_of yields the exit status and the logged text; a status of -1 means that the
        // callable returned without stopping.
        const auto [status, log] = stop_of([&] { pr.run(sw, ad::Cuts{}); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find("bad eedmeth in ew_short_dip: "), std::string::npos) << log;
        EXPECT_NE(log.find("5"), std::string::npos) << log;
        // Beyond the cut-off the method is never asked for.
        Pair far = random_pair(1);
        // The separation has to exceed the default ee_dsum_cut, so that the pair is dropped before
        // its method is looked at.
        far.del = {8.0, 0.0, 0.0};
        EXPECT_EQ(stop_of([&] { far.run(sw, ad::Cuts{}); }).first, -1);
    }
    {
        Pair pr = random_pair(1);
        // Coincident atoms have no defined 1/r; the run must stop and name both atoms.
        pr.del = {0.0, 0.0, 0.0};
        const auto [status, log] = stop_of([&] { pr.run(bare_coulomb(), ad::Cuts{}); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find("atoms 1 and 2"), std::string::npos) << log;
    }
}

// A table too short for ee_switch_scale * ee_dsum_cut is refused once, naming both.
TEST_F(Direct, SwitchTableMustReachTheCutOff) {
    ad::Ewald_switch sw;
    sw.eedmeth = 1;
    sw.eedtbdns = 500.0;
    sw.ee_switch_scale = 0.4;
    // x = 2.8 at 7 A: knot int(1400) + 2 = 1402.
    EXPECT_EQ(ad::switch_knots_needed(500.0, 0.4, 7.0), 1402);
    // 1402 knots are just enough and 1401 one too few, which pins the limit from both sides.
    EXPECT_EQ(stop_of([&] { ad::check_switch_table(sw, 1402, 7.0); }).first, -1);
    const auto [status, log] = stop_of([&] { ad::check_switch_table(sw, 1401, 7.0); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("1401"), std::string::npos) << log;
    EXPECT_NE(log.find("2.8"), std::string::npos) << log;
    // Method 3 reads no table, so even zero knots are accepted.
    sw.eedmeth = 3;
    EXPECT_EQ(stop_of([&] { ad::check_switch_table(sw, 0, 7.0); }).first, -1);
}

} // namespace
