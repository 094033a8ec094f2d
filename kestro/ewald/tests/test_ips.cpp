// Isotropic periodic sums: the published 3D-IPS polynomials in closed form, the system terms and
// their updates, the self and excluded-pair terms against finite differences, the AMOEBA
// functions, and the set-up report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/ewald/vdw_terms.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::Unit_capture;

// Nested evaluation of a[0] + a[1] s + a[2] s^2 + a[3] s^3.
double poly(const std::array<double, 4>& a, double s) {
    return a[0] + s * (a[1] + s * (a[2] + s * a[3]));
}

// Switches as the option reader derives them from ips.
void switches(int ips) {
    using namespace nbips;
    // The parameter hides the global of the same name, so the qualified name is needed to set the
    // global.
    nbips::ips = ips;
    // Methods 4 to 6 turn on the grid variants: 4 for both interactions, 5 for electrostatics and
    // 6 for Lennard-Jones. Methods 1 to 3 do the same for the plain form: both, electrostatics,
    // Lennard-Jones. With ips 5, for example, teaips and teips are set while tvaips and tvips stay
    // off.
    tvaips = ips == 4 || ips == 6;
    teaips = ips == 4 || ips == 5;
    tvips = tvaips || ips == 1 || ips == 3;
    teips = teaips || ips == 1 || ips == 2;
    dvbips = 1e-8;
    // Negative sizes and a negative radius leave these values to ipssys, which takes the FFT
    // dimensions from the spacing gridips; mipso is the spline order.
    mipsx = mipsy = mipsz = -1;
    mipso = 4;
    gridips = 2;
    raips = -1;
}

// Two atom types: type 1 with itself pair 1, 1-2 pair 2, 2-2 pair 3.
struct Tiny_system {
    std::vector<double> x{0, 0, 0, 1.2, 0.3, -0.2, -0.4, 1.1, 0.5, 3.0, 2.5, 1.0};
    std::vector<double> q{-0.8 * 18.2223, 0.4 * 18.2223, 0.4 * 18.2223, 0.3 * 18.2223};
    std::vector<std::int32_t> iac{1, 2, 2, 1};
    std::vector<std::int32_t> ico{1, 2, 2, 3};
    std::vector<double> cn1{6.0e5, 3.0e4, 1.0e3};
    std::vector<double> cn2{6.0e2, 5.0e1, 4.0};
    // Atom 1 excludes 2 and 3; atom 2 excludes 3; a placeholder 0 for the others.
    std::vector<std::int32_t> numex{2, 1, 1, 1};
    // The list is read in runs of numex entries: 2, 3 for atom 1, then 3 for atom 2, then one 0
    // each for atoms 3 and 4.
    std::vector<std::int32_t> natex{2, 3, 3, 0, 0};
    nbips::Ips_types types() const { return {2, iac.data(), ico.data(), cn1.data(), cn2.data()}; }
    // The switches must be set before ipssys, which derives its terms from them. The captured text
    // is kept in report for the tests that compare it, and the cutoff is passed squared.
    void set_up(int ips, int ntb = 1, double cut = 8.0) {
        switches(ips);
        extra_logical.master = 1;
        Unit_capture log(6);
        nbips::ipssys(4, ntb, q.data(), cut * cut, types(), x.data());
        report = log.text();
    }
    double eexips(std::vector<double>& f, const std::vector<double>& at, double& e_vdw,
                  double& e_elec, int ntb = 1) {
        // Forces start from zero on each call, so f holds the result of this call alone. Taking
        // the coordinates as an argument lets the finite differences pass displaced copies without
        // touching x.
        f.assign(12, 0.0);
        nbips::eexips(e_vdw, e_elec, 1, 4, ntb, 2, iac.data(), ico.data(), numex.data(),
                      natex.data(), q.data(), cn1.data(), cn2.data(), f.data(), at.data());
        return e_vdw + e_elec;
    }
    std::string report;
};

TEST(IpsPolynomials, VanishAtTheRadiusAndBAreTheDerivatives) {
    nbips::set_ips_coefficients();
    using namespace nbips;
    // f(r) and r f'(r) of the three pair functions at u^2 = r^2 / rips^2 (rips = 1).
    auto elec = [](double u2) { return 1 / std::sqrt(u2) + poly(aipse, u2) - pipsec; };
    auto disp = [](double u2) { return 1 / (u2 * u2 * u2) + poly(aipsvc, u2) - pipsvcc; };
    // The repulsion polynomial runs in u^4, so it is given the square of u2.
    auto rep = [](double u2) { return 1 / std::pow(u2, 6) + poly(aipsva, u2 * u2) - pipsvac; };
    EXPECT_NEAR(elec(1.0), 0.0, 1e-15);
    EXPECT_NEAR(disp(1.0), 0.0, 1e-15);
    EXPECT_NEAR(rep(1.0), 0.0, 1e-15);
    // First derivatives vanish at the radius; for electrostatics the second as well.
    const double h = 1e-5;
    // The step is taken in r although the functions take r^2, so the result is a true radial
    // derivative.
    auto d = [&](auto fn, double r) {
        return (fn((r + h) * (r + h)) - fn((r - h) * (r - h))) / (2 * h);
    };
    auto d2 = [&](auto fn, double r) {
        // Dividing by h^2 = 1e-10 magnifies rounding errors far more than the first difference
        // does, which is why the second derivative has the looser tolerance of 1e-4.
        return (fn((r + h) * (r + h)) - 2 * fn(r * r) + fn((r - h) * (r - h))) / (h * h);
    };
    EXPECT_NEAR(d(elec, 1.0), 0.0, 1e-8);
    EXPECT_NEAR(d(disp, 1.0), 0.0, 1e-8);
    EXPECT_NEAR(d(rep, 1.0), 0.0, 1e-7);
    EXPECT_NEAR(d2(elec, 1.0), 0.0, 1e-4);
    // b(k) s^k is r d/dr of a(k) s^k (s = u^2, and s^2 for the repulsion).
    for (double r : {0.3, 0.7, 0.95}) {
        const double s = r * r;
        // Numerical r dp/dr; arg turns r^2 into the variable of the polynomial, s or s^2.
        auto rd = [&](const std::array<double, 4>& a, auto arg) {
            auto p = [&](double rr) { return poly(a, arg(rr * rr)); };
            return r * (p(r + h) - p(r - h)) / (2 * h);
        };
        auto same = [](double v) { return v; };
        auto sq = [](double v) { return v * v; };
        // Since r d/dr of s^k is 2k s^k, the three b values are 2, 4 and 6 times a[1], a[2] and
        // a[3]. The constant a[0] drops out, hence the leading factor s.
        const double be = s * (bipse[0] + s * (bipse[1] + s * bipse[2]));
        const double bv = s * (bipsvc[0] + s * (bipsvc[1] + s * bipsvc[2]));
        const double t = s * s;
        // In t = s^2 the factor is 4k, so here the multiples are 4, 8 and 12.
        const double ba = t * (bipsva[0] + t * (bipsva[1] + t * bipsva[2]));
        EXPECT_NEAR(be, rd(aipse, same), 1e-8 * (1 + std::abs(be))) << r;
        EXPECT_NEAR(bv, rd(aipsvc, same), 1e-8 * (1 + std::abs(bv))) << r;
        EXPECT_NEAR(ba, rd(aipsva, sq), 1e-8 * (1 + std::abs(ba))) << r;
    }
    EXPECT_DOUBLE_EQ(pipse0, -2.1875);
    EXPECT_DOUBLE_EQ(pipsvcc, 317.0 / 112);
    EXPECT_DOUBLE_EQ(pipsvac, 22101.0 / 10231);
}

TEST(IpsPolynomials, KernelPairTermsAreTheIpsFunctions) {
    Tiny_system s;
    s.set_up(1);
    ewald::Elec_constants c;
    // The constants are taken after set_up because they depend on the radius it sets; rips below
    // must equal its default cutoff of 8.
    c.ips = nbips::elec_constants();
    const ewald::Ips_vdw_constants v = nbips::vdw_constants();
    const double rips = 8.0, a = 6.0e5, b = 6.0e2;
    for (double r : {2.5, 5.0, 7.99}) {
        const double u2 = r * r / (rips * rips);
        const auto e = ewald::elec_pair<6>(c, r * r, 1 / r);
        // The polynomial works on the dimensionless u^2, so its value is divided by rips to match
        // 1 / r. In the Lennard-Jones terms the factors are rips^12 and rips^6.
        EXPECT_NEAR(e.phi, 1 / r + (poly(nbips::aipse, u2) - nbips::pipsec) / rips, 1e-14);
        const auto p = ewald::vdw_ips(a, b, 1 / (r * r), v);
        const double want =
            a * (std::pow(r, -12) +
                 (poly(nbips::aipsva, u2 * u2) - nbips::pipsvac) / std::pow(rips, 12)) -
            b * (std::pow(r, -6) + (poly(nbips::aipsvc, u2) - nbips::pipsvcc) / std::pow(rips, 6));
        // The energy goes to zero at the radius, and at 7.99 a purely relative tolerance would be
        // too strict; the 1e-15 gives it a floor.
        EXPECT_NEAR(p.energy, want, 1e-12 * std::abs(want) + 1e-15) << r;
    }
}

TEST(Ipssys, SelfEnergyOfOneAtom) {
    switches(2);
    extra_logical.master = 1;
    const double q = 0.5 * 18.2223;
    const std::vector<std::int32_t> iac{1}, ico{1}, numex{0}, natex{0};
    const std::vector<double> x{0, 0, 0}, cn1{1.0}, cn2{1.0};
    ewald::unitcell.volume = 4.0 / 3.0 * M_PI * 1000.0; // the IPS sphere: no rescaling
    Unit_capture log(6);
    // The squared cutoff of 100 gives a radius of 10, the divisor in the expected energy.
    nbips::ipssys(1, 1, &q, 100.0, {1, iac.data(), ico.data(), cn1.data(), cn2.data()}, x.data());
    double ev = 0, ee = 0;
    std::vector<double> f(3, 0.0);
    nbips::eexips(ev, ee, 1, 1, 1, 1, iac.data(), ico.data(), numex.data(), natex.data(), &q,
                  cn1.data(), cn2.data(), f.data(), x.data());
    // One atom without exclusions leaves the self term alone: half of q^2 times the polynomial
    // part at distance zero, about -9.08 here.
    EXPECT_NEAR(ee, 0.5 * q * q * (-2.1875) / 10.0, 1e-12);
    EXPECT_EQ(ev, 0.0); // Lennard-Jones IPS is off with ips 2
    EXPECT_EQ(nbips::eipssel, 0.0);
}

TEST(Ipssys, SystemTermsByMethod) {
    Tiny_system s;
    ewald::unitcell.volume = 1000.0;
    // n = (2, 2): aijsum = 0.5*4*A11 + 4*A12 + 0.5*4*A22.
    const double aij = 2 * 6.0e5 + 4 * 3.0e4 + 2 * 1.0e3;
    const double cij = 2 * 6.0e2 + 4 * 5.0e1 + 2 * 4.0;
    s.set_up(1);
    EXPECT_DOUBLE_EQ(nbips::aijsum, aij);
    EXPECT_DOUBLE_EQ(nbips::cijsum, cij);
    // All ordered pairs of the 4 atoms are counted, each atom with itself included: 4 * 4.
    EXPECT_EQ(nbips::nnbipst, 16);
    const double r6 = std::pow(8.0, -6), r12 = r6 * r6;
    // The box volume of 1000 does not enter yet: these are the terms for the IPS sphere, and
    // scaling to the box is left to ipsupdate.
    EXPECT_NEAR(nbips::eipssnb, aij * nbips::pipsvac * r12 - cij * nbips::pipsvcc * r6, 1e-15);
    EXPECT_DOUBLE_EQ(nbips::virips, -nbips::eipssnb);
    EXPECT_NEAR(nbips::vboxips, 4.0 / 3.0 * M_PI * 512.0, 1e-9);
    s.set_up(4); // the grid part holds the dispersion: repulsion alone
    EXPECT_NEAR(nbips::eipssnb, aij * nbips::pipsvac * r12, 1e-18);
    // The dispersion weights give back 2 cijsum.
    double w = 0;
    // The double loop is the square of the sum of the weights and must give 2 * 1408 = 2816, as
    // ordered pairs count twice. Only the total can match: products of per-atom weights cannot
    // give 600, 50 and 4 together, because 600 * 4 is not 50^2.
    for (double a : nbips::wnb)
        for (double b : nbips::wnb)
            w += a * b;
    EXPECT_NEAR(w, 2 * cij, 1e-9 * cij);
    s.set_up(2);
    EXPECT_EQ(nbips::eipssnb, 0.0);
}

TEST(Ipssys, UpdateFollowsVolumeAndPairCount) {
    Tiny_system s;
    s.set_up(1);
    const double e0 = nbips::eipssnb;
    // Periodic: the first update scales from the IPS sphere to the box.
    ewald::unitcell.volume = 2.0 * nbips::vboxips;
    nbips::ipsupdate(1);
    EXPECT_EQ(nbips::tipsupd, 1);
    // The term goes with sphere volume over box volume, so a box of twice the sphere halves it.
    EXPECT_NEAR(nbips::eipssnb, 0.5 * e0, 1e-15 * std::abs(e0));
    // A change below dvbips keeps everything.
    const double e1 = nbips::eipssnb;
    // The relative change of 5e-9 is below the limit of 1e-8 from switches(), so the old value
    // must stay exactly, not just closely.
    ewald::unitcell.volume *= 1 + 5e-9;
    nbips::ipsupdate(1);
    EXPECT_EQ(nbips::tipsupd, 0);
    EXPECT_EQ(nbips::eipssnb, e1);

    // Finite, no pair inside the radius: nnbips = natom, so the first update scales by 1/natom.
    s.set_up(1, 0, 0.5);
    EXPECT_EQ(nbips::tipsfin, 1);
    // The closest pair is about 1.25 apart, beyond the cutoff of 0.5, so only the 4 atoms
    // themselves count. Against the 16 of nnbipst this gives the factor 4 / 16 = 1 / 4 checked
    // below.
    EXPECT_EQ(nbips::nnbips, 4);
    const double e2 = nbips::eipssnb;
    nbips::ipsupdate(0);
    EXPECT_EQ(nbips::tipsupd, 0);
    EXPECT_NEAR(nbips::eipssnb, e2 / 4, 1e-15 * std::abs(e2));
}

TEST(Eexips, ForcesAreTheGradientAndExcludedPairsGetThePolynomialPart) {
    Tiny_system s;
    for (int ips : {1, 2, 3}) {
        s.set_up(ips);
        // A box as large as the IPS sphere needs no volume scaling.
        ewald::unitcell.volume = nbips::vboxips;
        std::vector<double> f, g;
        double ev = 0, ee = 0;
        s.eexips(f, s.x, ev, ee);
        const double h = 1e-5;
        for (int c = 0; c < 12; ++c) {
            auto p = s.x, m = s.x;
            p[c] += h;
            m[c] -= h;
            double a = 0, b = 0;
            // Both calls share a and b, which relies on eexips setting the energies and not adding
            // to them.
            const double ep = s.eexips(g, p, a, b), em = s.eexips(g, m, a, b);
            // Force is minus the slope of the energy; the tolerance grows with the force, since
            // the coordinates give components of very different size.
            EXPECT_NEAR(f[c], -(ep - em) / (2 * h), 1e-6 * (1 + std::abs(f[c]))) << ips << " " << c;
        }
        // Pairs counted: one per atom, two per excluded pair.
        s.eexips(f, s.x, ev, ee);
        // The excluded pairs are 1-2, 1-3 and 2-3, which makes 10. The value holds after 26 calls,
        // so the count must start afresh in each one.
        EXPECT_EQ(nbips::nnbips, 4 + 2 * 3);
        // The virial of the pair terms is -sum d f: symmetric.
        EXPECT_NEAR(nbips::virexips[1], nbips::virexips[3], 1e-12);
    }
    // An excluded pair with electrostatics only: exactly q q (P_e(s) - pipsec) / rips.
    s.set_up(2);
    // Only the pair 1-2 is excluded here, so after the self terms are taken off, a single pair
    // energy is left to compare.
    const std::vector<std::int32_t> numex{1, 0, 0, 0}, natex{2};
    std::vector<double> f(12, 0.0);
    double ev = 0, ee = 0;
    nbips::eexips(ev, ee, 1, 4, 1, 2, s.iac.data(), s.ico.data(), numex.data(), natex.data(),
                  s.q.data(), s.cn1.data(), s.cn2.data(), f.data(), s.x.data());
    double self = 0;
    for (double q : s.q)
        self += 0.5 * q * q * -2.1875 / 8.0;
    // Atom 1 sits at the origin, so r^2 comes from the coordinates of atom 2 alone: 1.57, or s =
    // 1.57 / 64 = 0.0245. There is no 1 / r in the expected value, because the direct interaction
    // of an excluded pair does not count.
    const double r2 = 1.2 * 1.2 + 0.3 * 0.3 + 0.2 * 0.2;
    EXPECT_NEAR(ee - self, s.q[0] * s.q[1] * poly(nbips::aipse, r2 / 64.0) / 8.0, 1e-10);
}

TEST(Ipssys, BadTypeIndexStopsTheRun) {
    Tiny_system s;
    // With two types the table ico has four entries, and a type 3 would reach past it, so the run
    // has to stop first. The message counts atoms from one: iac[2] is atom 3.
    s.iac[2] = 3;
    switches(1);
    Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of(
                  [&] { nbips::ipssys(4, 1, s.q.data(), 64.0, s.types(), s.x.data()); }),
              1);
    EXPECT_NE(
        log.text().find(" problem in IAC!\n atom 3 has the type index 3; the types are 1 to 2"),
        std::string::npos);
}

TEST(Ipssys, Report) {
    Tiny_system s;
    s.set_up(1);
    const std::string rule = " " + std::string(34, '-') + "\n";
    // The whole text is compared, so an extra line or a changed space fails too.
    EXPECT_EQ(s.report, rule +
                            " Using 3D-IPS algorithm\n   IPS Radius:   8.00 A\n"
                            "   Using IPS for electrostatic energy\n   Using IPS for L-J energy\n" +
                            rule);
    // Method 5 covers electrostatics only, so the Lennard-Jones line must be absent. The 2.00 and
    // 4 are gridips and mipso from switches().
    s.set_up(5);
    EXPECT_EQ(s.report, rule +
                            " Using 3D-IPS/DFFT algorithm\n   IPS Radius is set to the box size\n"
                            "   FFT dimensions are set based on grid size:  2.00 A\n"
                            "   FFT b-spline order is:   4\n"
                            "   Using IPS for electrostatic energy\n" +
                            rule);
    // Without a periodic box there is no box size to use as the radius, so another line takes its
    // place.
    s.set_up(5, 0);
    EXPECT_NE(s.report.find("   An infinite IPS Radius is used\n"), std::string::npos);
}

TEST(Fipsmdq, DerivativesOfTheAmoebaFunction) {
    nbips::set_amoeba_coefficients();
    // ipssys is not called here, so the radius and its inverse are set by hand and must agree.
    nbips::rips = 9.0;
    nbips::ripsr = 1 / 9.0;
    const double f = 0.7;
    // g_m(r) = (1/r d/dr)^m of f/r + P0(r^2/rips^2)/rips.
    auto g0 = [&](double r) {
        const double s = r * r / 81.0;
        double p = 0;
        // The loop runs from the highest coefficient down. The test comes before the decrement, so
        // the unsigned index ends at 0 without wrapping.
        for (std::size_t k = nbips::amips0.size(); k-- > 0;)
            p = p * s + nbips::amips0[k];
        return f / r + p / 9.0;
    };
    const double h = 1e-4;
    // Applies (1/r) d/dr once by central difference. The given function is copied into the result,
    // so the calls can be chained: g2 differentiates g1, which differentiates g0.
    auto next = [&](auto g) {
        return [=](double r) { return (g(r + h) - g(r - h)) / (2 * h) / r; };
    };
    const auto g1 = next(g0);
    const auto g2 = next(g1);
    for (double r : {2.0, 4.5, 8.0}) {
        double e[6];
        nbips::fipsmdq(r, f, e[0], e[1], e[2], e[3], e[4], e[5]);
        EXPECT_NEAR(e[0], g0(r), 1e-14) << r;
        EXPECT_NEAR(e[1], g1(r), 1e-8) << r;
        // g2 is a difference of differences, so rounding is divided by h twice; hence the
        // tolerances loosen from 1e-14 over 1e-8 to a relative 1e-5.
        EXPECT_NEAR(e[2], g2(r), 1e-5 * std::abs(e[2]) + 1e-9) << r;
    }
    double e0, e1, e2;
    // These are the values at r = 0 without the f/r part. The first is P0(0) / rips. The second is
    // twice the r^2 coefficient over rips^3 = 729, since (1/r) d/dr of r^2 is 2.
    nbips::fipsmdq0(e0, e1, e2);
    EXPECT_DOUBLE_EQ(e0, -315.0 / 128 / 9.0);
    EXPECT_DOUBLE_EQ(e1, 105.0 / 16 / 729.0);
}

} // namespace
} // namespace kestro
