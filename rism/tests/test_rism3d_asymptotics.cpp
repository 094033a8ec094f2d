/*
 * Checks the long-range tails of the direct and total correlation functions against independent
 * references: closed forms on the real-space grid, a discrete transform in k space, and GSL
 * quadratures for integrals over all space. A typical test builds a Potential_system from atoms
 * and sites, overwrites its solvent data with screen, runs the asymptotics routine and reads the
 * arrays it leaves in s.pot. The order matters, because the tails depend on the screening data in
 * place when they are computed. The reference tails belong to a unit solvent charge, so values per
 * site are scaled by the site's charges before they are compared.
 */
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_tree_cp.h"
#include "rism/tests/potential_fixture.h"

namespace pc = kestro::rism3d_potential_c;
namespace sm = kestro::safemem;
using kestro::testing::Atom;
using kestro::testing::Potential_system;
using kestro::testing::Site;

namespace {

constexpr double pi = 3.141592653589793;
// Doubles as the mark for "no value": screen stores it for a missing temperature derivative, and
// an emptied integral cache holds it.
constexpr double huge = pc::huge;

// The solvent's screening data: kappa (1/A), dielectric constant, and per site the charge the
// total-correlation tail uses, its h(k = 0) and temperature derivative.
struct Screening {
    double kappa = 0.0, dielectric = 78.4;
    // These may be shorter than the solvent's site count, or empty; screen fills the rest with 0,
    // or with huge for delhv0_dT. With four sites, delhv0_dT = {0.1} gives a derivative to site 1
    // alone.
    std::vector<double> qs{}, delhv0{}, delhv0_dT{};
};

// Needs a built system, since the site count comes from its solvent, and has to run before the
// tails or their integrals are computed.
void screen(Potential_system& s, const Screening& sc) {
    auto& v = s.solvent;
    const std::int64_t n = v.natom;
    v.inverseDebyeLength = sc.kappa;
    v.dielectric = sc.dielectric;
    v.qspv = sm::safemem_realloc_1d_real(v.qspv, n, false);
    v.delhv0 = sm::safemem_realloc_1d_real(v.delhv0, n, false);
    v.delhv0_dT = sm::safemem_realloc_1d_real(v.delhv0_dT, n, false);
    v.charged = false;
    // The solvent arrays count from 1 and the vectors from 0, hence the separate index.
    for (std::int64_t i = 1; i <= n; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        v.qspv(i) = at < sc.qs.size() ? sc.qs[at] : 0.0;
        v.delhv0(i) = at < sc.delhv0.size() ? sc.delhv0[at] : 0.0;
        v.delhv0_dT(i) = at < sc.delhv0_dT.size() ? sc.delhv0_dT[at] : huge;
        // The flag follows the tail charges, not the sites' own charges: water_like with an empty
        // qs ends up uncharged although its sites carry -0.8 and 0.4.
        v.charged = v.charged || v.qspv(i) != 0.0;
    }
}

// With the treecode off for both tails the sums are exact up to rounding, which allows tolerances
// near 1e-14; the default settings are held to 1e-6.
pc::Potential_settings direct_sums() {
    pc::Potential_settings s;
    s.treeDCF = false;
    s.treeTCF = false;
    return s;
}

// The tails written out from their closed forms, summed over the atoms.
double phi_c(const std::vector<Atom>& atoms, const std::array<double, 3>& x, double eta) {
    double sum = 0.0;
    for (const Atom& a : atoms) {
        const double r = std::hypot(x[0] - a.r[0], x[1] - a.r[1], x[2] - a.r[2]);
        // On the atom erf(r / eta) / r is 0 / 0, so its limit 2 / (sqrt(pi) eta) is used. For
        // charge 1.3 and eta = 1 that gives -1.3 * 1.1284 = -1.4669.
        sum -= a.charge * (r > 0.0 ? std::erf(r / eta) / r : 2.0 / (std::sqrt(pi) * eta));
    }
    return sum;
}

// Tail of one solute charge for a solvent charge of 1. Far from the atom the first erfc tends to 2
// and the second term vanishes, leaving the screened Coulomb form -exp(c^2) q exp(-kappa r) / (eps
// r). It needs r > 0, and kappa r below about 709, where exp(kappa r) leaves the range of a
// double.
double phi_h_radial(double q, double r, double kappa, double eta, double eps) {
    const double c = kappa * eta / 2.0;
    return -std::exp(c * c) / (2.0 * eps) * q *
           (std::exp(-kappa * r) * std::erfc(c - r / eta) -
            std::exp(kappa * r) * std::erfc(c + r / eta)) /
           r;
}

double phi_h(const std::vector<Atom>& atoms, const std::array<double, 3>& x, double kappa,
             double eta, double eps) {
    double sum = 0.0;
    for (const Atom& a : atoms) {
        // On the atom: the closed form a hair away (it is smooth there).
        const double r = std::max(std::hypot(x[0] - a.r[0], x[1] - a.r[1], x[2] - a.r[2]), 1e-7);
        sum += phi_h_radial(a.charge, r, kappa, eta, eps);
    }
    return sum;
}

const std::vector<Site> water_like{{-0.8, 1.7, 0.15}, {0.4, 0.6, 0.05}};
// Sites 3 and 4 are the ions. The tests give these two a tail charge and leave sites 1 and 2 at 0,
// so one solvent covers both the charged and the zero result.
const std::vector<Site> with_ions{
    {-0.8, 1.7, 0.15}, {0.4, 0.6, 0.05}, {1.0, 1.2, 0.1}, {-1.0, 2.2, 0.1}};

// Two atoms, the first exactly on grid point (9, 11, 7) (1-based).
const std::vector<Atom> pair_on_point{{{4.0, 5.0, 3.0}, 1.3, 1.0, 0.1},
                                      {{5.7, 3.9, 4.45}, -0.6, 1.0, 0.1}};

TEST(Asymptotics, RealSpaceTailsAreTheClosedForms) {
    // The charges 0.9 and -0.9 make the solvent ionic but do not scale the grid tail, which is
    // compared with phi_h as it stands.
    const Screening sc{0.4, 70.0, {0.0, 0.0, 0.9, -0.9}};
    struct Case {
        const char* name;
        pc::Potential_settings settings;
        double tol;
    };
    const Case cases[] = {{"direct sums", direct_sums(), 1e-14},
                          {"treecode", pc::Potential_settings{}, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Potential_system s(pair_on_point, with_ions, {20, 20, 16}, {0.5, 0.5, 0.5}, "", c.settings);
        screen(s, sc);
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        double worst_c = 0.0, worst_h = 0.0, scale_c = 0.0, scale_h = 0.0;
        // Running index in storage order, x fastest and z slowest; the tail arrays count from 1,
        // hence p + 1 below.
        std::size_t p = 0;
        for (int z = 1; z <= 16; ++z)
            for (int y = 1; y <= 20; ++y)
                for (int x = 1; x <= 20; ++x, ++p) {
                    const auto pt = s.point(x, y, z);
                    const double ec = phi_c(pair_on_point, pt, 1.0);
                    const double eh = phi_h(pair_on_point, pt, sc.kappa, 1.0, sc.dielectric);
                    worst_c = std::max(worst_c, std::abs(s.pot.asympcr(p + 1) - ec));
                    worst_h = std::max(worst_h, std::abs(s.pot.tcfLongRangeAsympR(p + 1) - eh));
                    scale_c = std::max(scale_c, std::abs(ec));
                    scale_h = std::max(scale_h, std::abs(eh));
                }
        // The worst error is measured against the largest tail value on the grid, because a ratio
        // taken point by point would blow up where the tail is nearly 0.
        EXPECT_LT(worst_c / scale_c, c.tol);
        EXPECT_LT(worst_h / scale_h, std::max(c.tol, 1e-9)); // the closed form's 1e-7 stand-in
        // Zero-based index of grid point (9, 11, 7): 8 + 20 * (10 + 20 * 6) = 2608. With 0.5 A
        // spacing that point is (4, 5, 3), the position of the first atom.
        const std::size_t on = 8 + 20 * (10 + 20 * 6);
        // The atom's own term is written out as its limit and just the second atom goes through
        // phi_c, so this check does not lean on the branch for r = 0 there.
        EXPECT_NEAR(s.pot.asympcr(on + 1),
                    -1.3 * 2.0 / (std::sqrt(pi) * 1.0) +
                        phi_c({pair_on_point[1]}, s.point(9, 11, 7), 1.0),
                    1e-12);
    }
}

// A 128 A box (256^3 points) around one ion in an electrolyte screened as the ionic solvent
// fixture is (kappa 0.276 1/A, dielectric constant 14): the h tail is gone well inside the box,
// so its discrete transform is the continuous one, and -FFT/V must equal the k-space tail.
TEST(Asymptotics, KSpaceTailIsMinusTheTransformOverV) {
    constexpr int n = 256;
    constexpr double h = 0.5, side = n * h;
    // Close to the box centre but off the grid points, so the phase from the ion's position enters
    // the comparison. The nearest face is 63.8 A away, where exp(-0.276 * 63.8) is about 2e-8.
    const std::array<double, 3> at{64.2, 63.9, 64.1};
    const std::vector<Atom> ion{{at, 1.1, 1.0, 0.1}};
    const std::vector<Site> ions_only{{1.0, 1.2, 0.1}, {-1.0, 2.2, 0.1}};
    const Screening sc{0.276, 14.0, {1.0, -1.0}};
    Potential_system s(ion, ions_only, {n, n, n}, {h, h, h}, "", direct_sums());
    screen(s, sc);
    // The cutoff applies to the squared wave number and zeroes what lies beyond it; it is lifted
    // before the calculation so that the modes compared below survive.
    s.pot.asympKCutoff2 = huge;
    pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
    const double dv = h * h * h, v = side * side * side;
    // The last mode differs along all three axes, so an exchange of axes in the k-space layout
    // would show.
    const int modes[][3] = {{1, 0, 0}, {0, 2, 0}, {1, 1, 1}, {2, 0, 3}};
    for (const auto& m : modes) {
        SCOPED_TRACE(std::to_string(m[0]) + " " + std::to_string(m[1]) + " " +
                     std::to_string(m[2]));
        // The solver's transform: sum_x f(x) exp(+i k.x) / N; element of (mx, my, mz) with
        // mx < N/2 at 1 + mx + (N/2) (my + N mz).
        const double w = 2.0 * pi / side;
        // The plane wave is a product over the axes, so three tables of 256 phases replace 256^3
        // complex exponentials per mode.
        std::vector<std::complex<double>> px(n), py(n), pz(n);
        for (int i = 0; i < n; ++i) {
            px[i] = std::polar(1.0, w * m[0] * i * h);
            py[i] = std::polar(1.0, w * m[1] * i * h);
            pz[i] = std::polar(1.0, w * m[2] * i * h);
        }
        std::complex<double> ft = 0.0;
        std::size_t p = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y) {
                std::complex<double> row = 0.0;
                for (int x = 0; x < n; ++x, ++p)
                    row += s.pot.tcfLongRangeAsympR(p + 1) * px[x];
                ft += row * py[y] * pz[z];
            }
        // dv / v is 1 / n^3, so this single factor is both the volume element of the integral and
        // the division by V.
        ft *= dv / v;
        // For mode (1, 1, 1) this is 1 + 1 + 128 * (1 + 256) = 32898. Real and imaginary parts lie
        // side by side, here in elements 65795 and 65796.
        const std::size_t t = 1 + m[0] + n / 2 * (m[1] + std::size_t{n} * m[2]);
        const std::complex<double> tail(s.pot.tcfLongRangeAsympK(2 * t - 1),
                                        s.pot.tcfLongRangeAsympK(2 * t));
        EXPECT_LT(std::abs(tail + ft), 1e-6 * std::abs(ft));
        // The direct-correlation tail: the smeared Coulomb transform of the same charge (a bare
        // 1/r tail has no box-independent discrete transform).
        const double k2 = w * w * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        const std::complex<double> sf =
            1.1 * std::polar(1.0, w * (m[0] * at[0] + m[1] * at[1] + m[2] * at[2]));
        const std::complex<double> dcf(s.pot.dcfLongRangeAsympK(2 * t - 1),
                                       s.pot.dcfLongRangeAsympK(2 * t));
        EXPECT_LT(std::abs(dcf - 4.0 * pi / v * std::exp(-k2 / 4.0) / k2 * sf),
                  1e-14 * std::abs(dcf));
    }
}

TEST(Asymptotics, KZeroAndBeyondTheCutoffAreZero) {
    const Screening sc{0.3, 78.0, {0.0, 0.0, 1.0, -1.0}, {0.5, -0.25, 3.0, 4.0}, {0.1}};
    Potential_system s(pair_on_point, with_ions, {16, 16, 16}, {0.5, 0.5, 0.5}, "", direct_sums());
    screen(s, sc);
    // Compared with the squared wave number, so elements with |k| above 2 must come out as exact
    // zeros.
    s.pot.asympKCutoff2 = 4.0;
    pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
    // totalLocalPointsK counts real numbers, two to each complex element.
    const std::int64_t nk = s.grid.totalLocalPointsK / 2;
    std::int64_t kept = 0;
    for (std::int64_t t = 1; t <= nk; ++t) {
        // Element 1 is k = 0, where the 1 / k^2 of the Coulomb transform has no finite value; the
        // arrays hold 0 there and huvk0 carries the limit separately.
        const bool zero = t == 1 || s.grid.g2(t) > 4.0;
        for (const auto* a : {&s.pot.dcfLongRangeAsympK, &s.pot.tcfLongRangeAsympK}) {
            const double re = (*a)(2 * t - 1), im = (*a)(2 * t);
            if (zero)
                ASSERT_TRUE(re == 0.0 && im == 0.0) << "element " << t;
            else
                ASSERT_NE(std::abs(re) + std::abs(im), 0.0) << "element " << t;
        }
        kept += !zero;
    }
    // If the cutoff removed everything, the loop above would pass without having looked at a
    // single nonzero element.
    EXPECT_GT(kept, 0);
    // h(k = 0) of the tail: the solvent's own h(k = 0) times Q / V; the derivative where the
    // solvent has one.
    const double q = 1.3 - 0.6, v = 8.0 * 8.0 * 8.0;
    for (int site = 1; site <= 4; ++site) {
        // Site 1 gives 0.5 * 0.7 / 512 = 6.84e-4, although its tail charge is 0: this value rests
        // on delhv0 and the solute's total charge.
        EXPECT_NEAR(s.pot.huvk0(1, site), sc.delhv0[site - 1] * q / v, 1e-15);
        EXPECT_EQ(s.pot.huvk0(2, site), 0.0);
    }
    EXPECT_NEAR(s.pot.huvk0_dT(1, 1), 0.1 * q / v, 1e-15);
    // Site 2 has huge in place of a derivative; it must yield a plain 0, not huge scaled by Q / V.
    EXPECT_EQ(s.pot.huvk0_dT(1, 2), 0.0);
}

TEST(Asymptotics, UnchargedSoluteAndNonIonicSolvent) {
    {
        const std::vector<Atom> neutral{{{3.0, 3.0, 3.0}, 0.0, 1.0, 0.1}};
        Potential_system s(neutral, water_like);
        screen(s, {0.3, 78.0, {0.5, -0.5}});
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        // For a solute without charges the arrays stay unallocated, so code that reads them has to
        // ask associated() first.
        EXPECT_FALSE(s.pot.asympcr.associated());
        EXPECT_FALSE(s.pot.huvk0.associated());
    }
    Potential_system s(pair_on_point, water_like, {16, 16, 16}, {0.5, 0.5, 0.5}, "", direct_sums());
    // kappa = 0 and no tail charges: the direct-correlation tail is still made, as the solute is
    // charged, while the total-correlation arrays are not, and their integrals must be 0.
    screen(s, {0.0, 78.0, {}});
    pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
    EXPECT_TRUE(s.pot.asympcr.associated());
    EXPECT_FALSE(s.pot.tcfLongRangeAsympR.associated());
    EXPECT_FALSE(s.pot.tcfLongRangeAsympK.associated());
    EXPECT_EQ(pc::tcf_long_range_asymptotics_r(s.pot, {1.0, 2.0, 3.0}), 0.0);
    // Starting from 9.0 shows that the routines write the zeros themselves and do not merely leave
    // the output alone.
    std::vector<double> a(2, 9.0), b(2, 9.0);
    pc::rism3d_potential_int_h(a, s.pot);
    EXPECT_EQ(a, std::vector<double>(2, 0.0));
    pc::rism3d_potential_int_h2_hc(s.pot, a, b);
    EXPECT_EQ(a, std::vector<double>(2, 0.0));
    EXPECT_EQ(b, std::vector<double>(2, 0.0));
    pc::rism3d_potential_int_hn(a, s.pot, 3);
    EXPECT_EQ(a, std::vector<double>(2, 0.0));
}

// --- Integrals of the tails over all space ---------------------------------------------------

// Far enough that the tails (decaying at least as exp(-0.2 r)) leave nothing behind.
double quad_to_infinity(const std::function<double(double)>& f) {
    // GSL's default handler ends the program when an accuracy goal is missed. With it off, which
    // holds for the whole process from here on, qags returns its best estimate.
    gsl_set_error_handler_off();
    gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
    gsl_function g;
    // GSL takes a plain C function pointer, so the lambda captures nothing and the callable
    // travels through the void pointer. f outlives the integration because the caller holds it.
    g.function = [](double x, void* p) {
        return (*static_cast<std::function<double(double)>*>(p))(x);
    };
    g.params = const_cast<std::function<double(double)>*>(&f);
    double result = 0.0, error = 0.0;
    // The absolute goal is 0, so the relative goal of 1e-12 decides. At the upper limit exp(-0.2 *
    // 200) is about 4e-18.
    gsl_integration_qags(&g, 0.0, 200.0, 0.0, 1e-12, 2000, w, &result, &error);
    gsl_integration_workspace_free(w);
    return result;
}

TEST(Asymptotics, IntegralsEqualRadialQuadratures) {
    const double kappa = 0.35, eps = 60.0, eta = 1.0, q = 1.4;
    const std::vector<Atom> ion{{{4.1, 3.9, 4.2}, q, 1.0, 0.1}};
    const Screening sc{kappa, eps, {0.0, 0.0, 0.9, -1.1}};
    Potential_system s(ion, with_ions, {16, 16, 16}, {0.5, 0.5, 0.5}, "", direct_sums());
    screen(s, sc);
    pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
    const auto h = [&](double r) { return phi_h_radial(q, std::max(r, 1e-7), kappa, eta, eps); };
    const auto c = [&](double r) {
        return r > 0.0 ? -q * std::erf(r / eta) / r : -q * 2.0 / (std::sqrt(pi) * eta);
    };
    const double ih = quad_to_infinity([&](double r) { return 4 * pi * r * r * h(r); });
    const double ih2 = quad_to_infinity([&](double r) { return 4 * pi * r * r * h(r) * h(r); });
    const double ihc = quad_to_infinity([&](double r) { return 4 * pi * r * r * h(r) * c(r); });
    const double ih3 =
        quad_to_infinity([&](double r) { return 4 * pi * r * r * h(r) * h(r) * h(r); });
    std::vector<double> a(4), b(4);
    pc::rism3d_potential_int_h(a, s.pot);
    // The output order is h2, then hc: b receives h^2 and a has its h integral replaced by h c.
    // That is why the h integral is asked for again into one.
    pc::rism3d_potential_int_h2_hc(s.pot, b, a);
    std::vector<double> one(4), two(4);
    pc::rism3d_potential_int_h(one, s.pot);
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE("site " + std::to_string(v + 1));
        const double qs = sc.qs[static_cast<std::size_t>(v)];
        const double qv = with_ions[static_cast<std::size_t>(v)].charge;
        if (qs == 0.0) {
            EXPECT_EQ(one[v], 0.0);
            EXPECT_EQ(b[v], 0.0);
            continue;
        }
        // h scales with the tail charge qs and c with the site's full charge qv. For site 4, qs =
        // -1.1 and qv = -1, so the factors are -1.1 for h, 1.21 for h^2 and 1.1 for h c.
        EXPECT_NEAR(one[v], qs * ih, 1e-8 * std::abs(qs * ih));
        EXPECT_NEAR(b[v], qs * qs * ih2, 1e-8 * std::abs(qs * qs * ih2));
        EXPECT_NEAR(a[v], qs * qv * ihc, 1e-8 * std::abs(qs * qv * ihc));
    }
    // n = 2 is h2 itself; n = 3 the grid sum grown shell by shell to a relative step of 1e-5.
    pc::rism3d_potential_int_hn(two, s.pot, 2);
    EXPECT_EQ(two, b);
    std::vector<double> three(4);
    pc::rism3d_potential_int_hn(three, s.pot, 3);
    EXPECT_NEAR(three[2], std::pow(0.9, 3) * ih3, 2e-4 * std::abs(std::pow(0.9, 3) * ih3));
    // The cache keeps one n: asking for 1 afterwards gives the n = 1 values.
    std::vector<double> again(4);
    pc::rism3d_potential_int_hn(again, s.pot, 1);
    EXPECT_EQ(again, one);
    pc::rism3d_potential_int_hn(again, s.pot, 3);
    EXPECT_EQ(again, three);
    // A new potential calculation empties the caches.
    pc::rism3d_potential_calc(s.pot);
    EXPECT_EQ(s.pot.cached_h2(1), huge);
    EXPECT_EQ(s.pot.cached_hn(1), huge);
}

TEST(Asymptotics, PairOfAtomsSquaredTailMatchesItsKSpaceForm) {
    // int h^2 for two atoms through Parseval: (8 qs^2 / eps^2) int exp(-k^2 eta^2 / 2) S(k)
    // k^2 / (k^2 + kappa^2)^2 dk, S the orientational average of the structure factor.
    const double kappa = 0.2, eps = 78.0;
    const std::vector<Atom> two{{{3.0, 3.0, 3.0}, 1.0, 1.0, 0.1},
                                {{5.5, 3.0, 3.0}, -0.7, 1.0, 0.1}};
    Potential_system s(two, with_ions, {16, 16, 16}, {0.5, 0.5, 0.5}, "", direct_sums());
    screen(s, {kappa, eps, {0.0, 0.0, 1.0, -1.0}});
    const double r = 2.5;
    // From q1^2 + q2^2 + 2 q1 q2 sin(kr) / (kr) with charges 1 and -0.7. At k = 0 it is 1 + 0.49 -
    // 1.4 = 0.09, the square of the net charge 0.3.
    const auto sk = [&](double k) {
        return 1.0 + 0.49 - 1.4 * (k * r > 0 ? std::sin(k * r) / (k * r) : 1.0);
    };
    const double a2 = quad_to_infinity([&](double k) {
        return std::exp(-k * k / 2.0) * sk(k) * k * k /
               ((k * k + kappa * kappa) * (k * k + kappa * kappa));
    });
    const double ac = quad_to_infinity(
        [&](double k) { return std::exp(-k * k / 2.0) * sk(k) / (k * k + kappa * kappa); });
    std::vector<double> h2(4), hc(4);
    pc::rism3d_potential_int_h2_hc(s.pot, h2, hc);
    // The leading 8 is (4 pi)^3 / (2 pi)^3: two Coulomb factors and the angular integral over the
    // Parseval normalisation. In h c the 1 / k^2 of the direct tail cancels the k^2 of the shell.
    EXPECT_NEAR(h2[2], 8.0 / (eps * eps) * a2, 1e-8 * 8.0 / (eps * eps) * a2);
    EXPECT_NEAR(hc[3], 8.0 * (-1.0) * (-1.0) / eps * ac, 1e-8 * 8.0 / eps * ac);
}

// The screened tail written out in long double, whose exponent range holds exp(kappa r) far past
// where a double overflows.
long double tcf_radial_long(long double r, long double kappa, long double eta) {
    const long double c = kappa * eta / 2;
    // At kappa r = 720 a double has exp(720) = infinity while erfc underflows to 0, and their
    // product is not a number.
    return std::exp(-kappa * r) * std::erfc(c - r / eta) -
           std::exp(kappa * r) * std::erfc(r / eta + c);
}

TEST(Asymptotics, TcfTailStaysFiniteWhereExpKappaROverflows) {
    struct Case {
        const char* name;
        double kappa, eta, r;
    };
    // The two series cases sit on either side of r = 26 and are held to one reference, so a jump
    // between the two branches would show.
    const Case cases[] = {
        {"near the atom", 0.4, 1.0, 0.3},           {"mid range", 0.3, 1.2, 6.0},
        {"just below the series", 0.05, 1.0, 25.9}, {"just past the series", 0.05, 1.0, 26.1},
        {"kappa r 650", 1.0, 1.0, 650.0},           {"kappa r 720", 1.0, 1.0, 720.0},
        {"kappa r 2000", 2.0, 0.5, 1000.0}};
    for (const Case& c : cases) {
        const double got = kestro::treecode_procedures::tcf_radial(c.r, c.kappa, c.eta);
        const auto want = static_cast<double>(tcf_radial_long(c.r, c.kappa, c.eta));
        ASSERT_TRUE(std::isfinite(got)) << c.name;
        // The absolute 1e-300 takes over for the smallest results: exp(-720) is about 1e-313, a
        // subnormal number that no longer holds thirteen digits.
        EXPECT_NEAR(got, want, 1e-13 * std::abs(want) + 1e-300) << c.name;
    }
    // The whole tail at a point 800 A from an ion in a kappa = 1 / A electrolyte: finite, and as
    // small as the screening makes it.
    const std::vector<Atom> ion{{{4.0, 5.0, 3.0}, 1.0, 1.0, 0.1}};
    Potential_system s(ion, with_ions, {16, 16, 16}, {0.5, 0.5, 0.5}, "", direct_sums());
    screen(s, {1.0, 78.0, {0.0, 0.0, 1.0, -1.0}});
    const double far = pc::tcf_long_range_asymptotics_r(s.pot, {804.0, 5.0, 3.0});
    ASSERT_TRUE(std::isfinite(far));
    EXPECT_LT(std::abs(far), 1e-300);
}

TEST(Asymptotics, PeriodicKZeroValues) {
    const std::vector<Atom> ion{{{4.1, 3.9, 4.2}, 0.9, 1.0, 0.1}};
    const double v = 8.0 * 8.0 * 8.0;
    {
        // Background corrections on every site: they set h(k = 0) and one line reports it.
        Potential_system s(ion, water_like, {16, 16, 16}, {0.5, 0.5, 0.5}, "pme");
        screen(s, {0.3, 78.0, {0.0, 0.0}, {0.5, 0.2}});
        s.solvent.backgroundCorrection =
            sm::safemem_realloc_1d_real(s.solvent.backgroundCorrection, 2, false);
        s.solvent.backgroundCorrection(1) = 2.0;
        s.solvent.backgroundCorrection(2) = -1.0;
        // The capture has to exist before the calculation, which is what prints the line.
        kestro::testing::Unit_capture out(6);
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        // 2 * 0.9 / 512 = 0.003516 and -0.9 / 512 = -0.001758, printed as 0.00352 and -0.00176.
        // The delhv0 values 0.5 and 0.2 play no part here.
        EXPECT_NEAR(s.pot.huvk0(1, 1), 2.0 * 0.9 / v, 1e-16);
        EXPECT_NEAR(s.pot.huvk0(1, 2), -0.9 / v, 1e-16);
        EXPECT_EQ(out.text(), "|  huvk0 =    0.00352  -0.00176\n");
        for (double x : s.pot.dcfLongRangeAsympK.flat())
            ASSERT_EQ(x, 0.0);
    }
    {
        // One site without a correction: the solvent's h(k = 0) less the screened Coulomb part.
        Potential_system s(ion, with_ions, {16, 16, 16}, {0.5, 0.5, 0.5}, "pme");
        screen(s, {0.3, 78.0, {0.0, 0.0, 1.0, -1.0}, {0.5, 0.2, 1.0, 2.0}});
        s.solvent.backgroundCorrection =
            sm::safemem_realloc_1d_real(s.solvent.backgroundCorrection, 4, false);
        std::fill_n(s.solvent.backgroundCorrection.data(), 4, 1.0);
        // One site marked huge is enough to drop the corrections for the others too: site 1 below
        // follows its delhv0 of 0.5, not its correction of 1.0.
        s.solvent.backgroundCorrection(3) = huge;
        kestro::testing::Unit_capture out(6);
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        EXPECT_EQ(out.text(), "");
        // 0.09 is kappa^2, so the bracket is 1 - 1.790 = -0.790 and the result about -1.39e-3.
        // Site 1 has no tail charge and hence no screened part to subtract.
        EXPECT_NEAR(s.pot.huvk0(1, 3), (1.0 - 4 * pi / (78.0 * 0.09)) * 0.9 / v, 1e-15);
        EXPECT_NEAR(s.pot.huvk0(1, 1), 0.5 * 0.9 / v, 1e-15);
    }
}

} // namespace
