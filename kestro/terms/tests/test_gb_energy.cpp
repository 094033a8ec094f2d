// Generalized Born radii, energies and forces against closed forms, numeric integrals and
// central finite differences.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/gb_pair_math-inl.h"
#include "kestro/terms/tests/gb_forced_targets.h"
#include "kestro/terms/tests/test_gb_system.h"
#include "lib/tests/unit_capture.h"

namespace gb = kestro::genborn;
using gb_test::evaluate;
using gb_test::fd_error;
using gb_test::Forced_targets;
using gb_test::Small;
using gb_test::total;

namespace {

double salt_kappa(double saltcon) {
    return 0.73 * std::sqrt(0.10806 * saltcon);
}

struct Model {
    int igb, alpb;
    double saltcon;
    std::string name() const {
        return "igb " + std::to_string(igb) + " alpb " + std::to_string(alpb) + " salt " +
               std::to_string(saltcon);
    }
};

std::vector<Model> all_models() {
    std::vector<Model> m;
    for (int igb : {1, 2, 5, 7, 8, 6})
        for (int alpb : {0, 1})
            for (double salt : {0.0, 0.2})
                m.push_back({igb, alpb, salt});
    return m;
}

} // namespace

TEST(GbForces, MatchCentralDifferencesOnAPeptide) {
    gb_test::System sys("ala2_gas");
    for (const auto& m : all_models()) {
        for (double rgbmax : {25.0, 3.5}) {
            auto o = sys.options(m.igb);
            o.alpb = m.alpb;
            o.debye_kappa = salt_kappa(m.saltcon);
            o.rgbmax = rgbmax;
            EXPECT_LT(fd_error(o, sys.view(), sys.crd), 1e-6) << m.name() << " rgbmax " << rgbmax;
        }
    }
}

// Three atoms placed so that the descreening hits the close-range branches: one atom inside a
// large screening sphere, a partial overlap, and a pair just inside the cut-off. On every target.
TEST_F(Forced_targets, GbForcesMatchCentralDifferencesInCloseRangeBranches) {
    Small sys;
    sys.crd = {0.0, 0.0, 0.0, 0.9, 0.3, -0.2, 2.1, -0.4, 0.5, 0.2, 3.3, 0.1};
    sys.radii = {1.7, 1.2, 1.5, 1.55};
    sys.screen = {3.2, 0.8, 1.4, 1.1};
    sys.q = {5.0, -7.0, 3.0, -2.0};
    sys.neck = {14, 4, 10, 11};
    sys.nbidx = {0};
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (int igb : {1, 2, 5, 7, 8}) {
            gb::Gb_options o;
            o.igb = igb;
            o.max_screen_radius = 3.2;
            o.debye_kappa = salt_kappa(0.1);
            const auto abg = gb_test::model_abg(igb);
            sys.a.assign(4, abg[0]);
            sys.b.assign(4, abg[1]);
            sys.g.assign(4, abg[2]);
            EXPECT_LT(fd_error(o, sys.view(), sys.crd), 1e-6) << "igb " << igb << " on " << t;
        }
    }
}

namespace {

struct Factors {
    double epsin, epsout, ca;
};

Factors factors(const gb::Gb_options& o) {
    if (o.alpb == 0)
        return {o.intdiel, o.extdiel, 0.0};
    const double beta = 0.571412 * o.intdiel / o.extdiel;
    return {(1 + beta) * o.intdiel, (1 + beta) * o.extdiel, beta / o.arad};
}

// Born energy of a lone sphere of radius r, with salt screening and the ALPB term.
double born(const gb::Gb_options& o, double q, double r) {
    const auto f = factors(o);
    return -0.5 * q * q * (1 / f.epsin - std::exp(-o.debye_kappa * r) / f.epsout) * (1 / r + f.ca);
}

} // namespace

TEST(GbEnergy, SingleIonIsTheBornEnergy) {
    for (const auto& m : all_models()) {
        if (m.igb == 6)
            continue;
        Small sys;
        sys.crd = {1.0, -2.0, 0.5};
        sys.radii = {1.7};
        sys.screen = {0.8};
        sys.q = {18.2223};
        gb::Gb_options o;
        o.igb = m.igb;
        o.alpb = m.alpb;
        o.debye_kappa = salt_kappa(m.saltcon);
        o.offset = m.igb == 8 ? 0.195141 : 0.09;
        o.max_screen_radius = 0.8;
        const auto r = evaluate(o, sys.view());
        const double rho = 1.7 - o.offset;
        EXPECT_NEAR(r.reff[0], rho, 1e-14) << m.name();
        EXPECT_NEAR(r.e.gb, born(o, 18.2223, rho), 1e-12 * std::fabs(r.e.gb)) << m.name();
        EXPECT_EQ(r.e.elec, 0.0);
        for (double f : r.frc)
            EXPECT_EQ(f, 0.0) << m.name();
    }
}

// Two ions beyond the descreening cut-off keep their offset radii; the pair term is the
// closed form with f = sqrt(r^2 + Ri Rj exp(-r^2/(4 Ri Rj))).
TEST(GbEnergy, TwoDistantIonsMatchTheClosedForm) {
    const double r = 9.0, q1 = 1.3 * 18.2223, q2 = -0.7 * 18.2223;
    for (const auto& m : all_models()) {
        for (bool excluded : {false, true}) {
            Small sys;
            sys.crd = {0, 0, 0, r * 0.6, r * 0.8, 0};
            sys.radii = {1.5, 1.85};
            sys.screen = {0.9, 1.1};
            sys.q = {q1, q2};
            sys.cn1 = {8.0e5};
            sys.cn2 = {6.0e2};
            if (excluded)
                sys.nex = {1, 1}, sys.excl = {2, 0};
            gb::Gb_options o;
            o.igb = m.igb;
            o.alpb = m.alpb;
            o.debye_kappa = salt_kappa(m.saltcon);
            o.rgbmax = 2.0;
            o.max_screen_radius = 1.1;
            const auto res = evaluate(o, sys.view());
            const auto f = factors(o);
            double gbe = 0, elec = 0, vdw = 0;
            if (!excluded) {
                elec = q1 * q2 / (f.epsin * r);
                vdw = 8.0e5 / std::pow(r, 12) - 6.0e2 / std::pow(r, 6);
            }
            if (m.igb != 6) {
                const double r1 = 1.5 - o.offset, r2 = 1.85 - o.offset;
                const double fgb = std::sqrt(r * r + r1 * r2 * std::exp(-r * r / (4 * r1 * r2)));
                gbe = -q1 * q2 * (1 / f.epsin - std::exp(-o.debye_kappa * fgb) / f.epsout) *
                          (1 / fgb + f.ca) +
                      born(o, q1, r1) + born(o, q2, r2);
                EXPECT_NEAR(res.reff[1], r2, 1e-14) << m.name();
            }
            const std::string what = m.name() + (excluded ? " excluded" : "");
            EXPECT_NEAR(res.e.gb, gbe, 1e-12 * std::fabs(gbe) + 1e-15) << what;
            EXPECT_NEAR(res.e.elec, elec, 1e-12 * std::fabs(elec) + 1e-15) << what;
            EXPECT_NEAR(res.e.vdw, vdw, 1e-12 * std::fabs(vdw) + 1e-15) << what;
            EXPECT_EQ(res.e.surf, 0.0);
            // Equal and opposite pair forces.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(res.frc[k], -res.frc[3 + k], 1e-12) << what;
        }
    }
}

TEST(GbEnergy, VacuumModelIsPlainCoulombAndLennardJones) {
    gb_test::System sys("ala2_gas");
    auto o = sys.options(6);
    const auto res = evaluate(o, sys.view());
    EXPECT_EQ(res.e.gb, 0.0);
    EXPECT_EQ(res.e.surf, 0.0);
    // Independent double loop over the non-excluded pairs.
    double elec = 0, vdw = 0;
    int pos = 0;
    for (int i = 0; i < sys.natom; ++i) {
        std::vector<bool> skip(sys.natom + 1, false);
        for (int k = 0; k < sys.nex[i]; ++k)
            skip[sys.excl[pos + k]] = true;
        pos += sys.nex[i];
        for (int j = i + 1; j < sys.natom; ++j) {
            if (skip[j + 1])
                continue;
            double r2 = 0;
            for (int c = 0; c < 3; ++c)
                r2 += std::pow(sys.crd[3 * i + c] - sys.crd[3 * j + c], 2);
            elec += sys.q[i] * sys.q[j] / std::sqrt(r2);
            const int n = sys.nbidx[(sys.types[i] - 1) * sys.ntypes + sys.types[j] - 1];
            vdw += sys.cn1[n - 1] / std::pow(r2, 6) - sys.cn2[n - 1] / std::pow(r2, 3);
        }
    }
    EXPECT_NEAR(res.e.elec, elec, 1e-10 * std::fabs(elec));
    EXPECT_NEAR(res.e.vdw, vdw, 1e-10 * std::fabs(vdw));
}

TEST(GbEnergy, SaltFreeLimitIsContinuous) {
    gb_test::System sys("ala2_gas");
    for (int igb : {1, 5, 8}) {
        auto o = sys.options(igb);
        const auto plain = evaluate(o, sys.view());
        o.debye_kappa = 1e-9;
        const auto salted = evaluate(o, sys.view());
        EXPECT_NEAR(salted.e.gb, plain.e.gb, 1e-7 * std::fabs(plain.e.gb)) << "igb " << igb;
        for (std::size_t k = 0; k < plain.frc.size(); ++k)
            EXPECT_NEAR(salted.frc[k], plain.frc[k], 1e-6) << "igb " << igb << " component " << k;
    }
}

namespace {

// Fraction of a sphere of radius r around the descreened atom that lies inside a sphere of
// radius s whose centre is d away.
double shell_fraction(double r, double d, double s) {
    if (s > d && r <= s - d)
        return 1.0;
    if (r < std::fabs(d - s) || r > d + s)
        return 0.0;
    return (s * s - (r - d) * (r - d)) / (4 * r * d);
}

// Integral of the shell fraction / r^2 from lo to hi by composite Simpson between kinks.
double descreening_integral(double rho, double s, double d, double rc) {
    std::vector<double> cuts = {rho, rc};
    for (double c : {std::fabs(d - s), d + s})
        if (c > rho && c < rc)
            cuts.push_back(c);
    std::sort(cuts.begin(), cuts.end());
    double sum = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const int n = 20000;
        const double a = cuts[k], h = (cuts[k + 1] - a) / n;
        auto f = [&](double r) { return shell_fraction(r, d, s) / (r * r); };
        double t = f(a) + f(cuts[k + 1]);
        for (int i = 1; i < n; ++i)
            t += (i % 2 ? 4 : 2) * f(a + i * h);
        sum += t * h / 3;
    }
    return sum;
}

} // namespace

// The HCT descreening sum of a pair against a numeric integral, one case per branch, on every
// target.
TEST_F(Forced_targets, GbHctDescreeningMatchesTheVolumeIntegral) {
    struct Case {
        const char* name;
        double rho, s, d;
    } cases[] = {
        {"far", 1.5, 1.2, 8.0},
        {"near", 1.5, 1.2, 3.0},
        {"overlap", 1.5, 1.2, 2.0},
        {"inside the sphere", 1.0, 3.0, 1.0},
        {"at the cut-off", 1.5, 1.2, 24.5},
        {"just beyond 4s", 1.5, 1.2, 4.9},
        {"sphere inside atom", 2.0, 0.5, 1.0},
    };
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (const auto& c : cases) {
            Small sys;
            sys.crd = {0, 0, 0, 0, 0, c.d};
            sys.radii = {c.rho + 0.09, 1.5};
            sys.screen = {0.5, c.s};
            sys.q = {1, 1};
            gb::Gb_options o;
            o.igb = 1;
            o.max_screen_radius = std::fmax(0.5, c.s);
            const auto res = evaluate(o, sys.view());
            const double a = 1 / res.reff[0] - 1 / c.rho;
            // The far-field branch is a series in (s/d)^2 cut after five terms.
            EXPECT_NEAR(a, -descreening_integral(c.rho, c.s, c.d, 25.0),
                        2e-6 * std::fabs(a) + 1e-12)
                << c.name << " on " << t;
            // And the other atom's, screened by the first (offset radius 1.41, sphere 0.5).
            const double b = 1 / res.reff[1] - 1 / 1.41;
            EXPECT_NEAR(b, -descreening_integral(1.41, 0.5, c.d, 25.0), 2e-6 * std::fabs(b) + 1e-12)
                << c.name << ", second atom, on " << t;
        }
    }
}

TEST(GbRadii, FarApartAtomsKeepTheirOffsetRadii) {
    for (int igb : {1, 2, 5, 7, 8}) {
        Small sys;
        sys.crd = {0, 0, 0, 40, 0, 0};
        sys.radii = {1.2, 1.9};
        sys.screen = {0.85, 0.72};
        sys.q = {1, -1};
        gb::Gb_options o;
        o.igb = igb;
        o.max_screen_radius = 0.85;
        const auto res = evaluate(o, sys.view());
        EXPECT_NEAR(res.reff[0], 1.2 - 0.09, 1e-14) << "igb " << igb;
        EXPECT_NEAR(res.reff[1], 1.9 - 0.09, 1e-14) << "igb " << igb;
    }
}

namespace {

// GBn effective radii from every ordered pair in turn: the descreening integral and, within the
// neck's reach, the neck term, then the OBC rescaling, bounded at 30 Angstrom.
std::vector<double> gbn_radii_pair_by_pair(const gb::Gb_options& o, const gb::Gb_system& s) {
    namespace pm = gb::HWY_NAMESPACE;
    const double rc = o.rgbmax;
    std::vector<double> reff(static_cast<std::size_t>(s.natom));
    for (int i = 0; i < s.natom; ++i) {
        const double rho = s.radii[i] - o.offset;
        double sum = 0.0;
        for (int j = 0; j < s.natom; ++j) {
            if (j == i)
                continue;
            double r2 = 0.0;
            for (int c = 0; c < 3; ++c)
                r2 += (s.crd[3 * i + c] - s.crd[3 * j + c]) * (s.crd[3 * i + c] - s.crd[3 * j + c]);
            const double d = std::sqrt(r2);
            if (d > rc + s.screen[j])
                continue;
            sum += pm::descreen(rho, s.screen[j], d, r2, 1.0 / d, rc);
            if (d < s.radii[i] + s.radii[j] + 6.8)
                sum += pm::neck_term(o.gbneckscale, s.neckidx[i], s.neckidx[j], d);
        }
        const double psi = -sum * rho;
        const double inv =
            1.0 / rho -
            std::tanh(psi * (s.gbalpha[i] - psi * (s.gbbeta[i] - psi * s.gbgamma[i]))) / s.radii[i];
        reff[static_cast<std::size_t>(i)] = inv < 0.0 ? 30.0 : 1.0 / inv;
    }
    return reff;
}

} // namespace

// The GBn radii of a protein on every vector target are those of the plain sum over all pairs,
// with the whole descreening range and with a cut-off short enough that pairs within the neck's
// reach lie past it.
TEST_F(Forced_targets, GbnRadiiAreThePairByPairSumsOnEveryTarget) {
    gb_test::System sys("villin_gas");
    std::string message;
    for (int igb : {7, 8})
        for (double rgbmax : {25.0, 6.0}) {
            auto o = sys.options(igb);
            o.rgbmax = rgbmax;
            const auto s = sys.view();
            const auto want = gbn_radii_pair_by_pair(o, s);
            for (const std::string& t : kestro::simd::supported_targets()) {
                SCOPED_TRACE("igb " + std::to_string(igb) + " rgbmax " + std::to_string(rgbmax) +
                             ", target " + t);
                ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
                const auto got = evaluate(o, s).reff;
                double worst = 0.0;
                for (std::size_t k = 0; k < want.size(); ++k)
                    worst = std::max(worst, std::fabs(got[k] - want[k]) / want[k]);
                EXPECT_LE(worst, 1e-12);
            }
        }
}

// A neck index outside the tables is refused before it reaches them.
TEST(GbRadii, GbnRefusesANeckIndexOutsideTheTables) {
    for (int bad : {-1, 21}) {
        Small sys;
        sys.crd = {0, 0, 0, 3.0, 0, 0};
        sys.radii = {1.5, 1.7};
        sys.screen = {0.8, 0.7};
        sys.q = {1, -1};
        sys.neck = {10, bad};
        gb::Gb_options o;
        o.igb = 8;
        o.max_screen_radius = 0.8;
        kestro::testing::Unit_capture out(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { evaluate(o, sys.view()); }), 1);
        EXPECT_NE(out.text().find("has neck index"), std::string::npos) << out.text();
    }
}

// An atom type outside the coefficient table or an excluded atom number outside the system is
// refused before it indexes anything.
TEST(GbEnergy, RowsRefuseATypeOrAnExclusionOutsideTheSystem) {
    struct Case {
        const char* name;
        std::vector<int> types, excl;
        const char* message;
    } cases[] = {
        {"type 0", {1, 0}, {0, 0}, "has type"},
        {"type past the table", {1, 2}, {0, 0}, "has type"},
        {"exclusion past the atoms", {1, 1}, {3, 0}, "excludes atom"},
        {"negative exclusion", {1, 1}, {-1, 0}, "excludes atom"},
    };
    for (const Case& c : cases) {
        Small sys;
        sys.crd = {0, 0, 0, 3.0, 0, 0};
        sys.radii = {1.5, 1.7};
        sys.screen = {0.8, 0.7};
        sys.q = {1, -1};
        sys.types = c.types;
        sys.nex = {1, 1};
        sys.excl = c.excl;
        gb::Gb_options o;
        o.igb = 6;
        kestro::testing::Unit_capture out(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { evaluate(o, sys.view()); }), 1) << c.name;
        EXPECT_NE(out.text().find(c.message), std::string::npos) << c.name << ": " << out.text();
    }
}

// With a negative offset a buried OBC atom can have 1/R below zero: the radius is held at
// 30 Angstrom, and since it then does not move the forces still match the energy.
TEST(GbRadii, BuriedObcAtomIsHeldAtThirtyAngstrom) {
    Small sys;
    sys.crd = {0, 0, 0, 1.0, 0, 0, -1.0, 0, 0, 0, 1.0, 0, 0, -1.0, 0.1};
    sys.radii = {1.2, 1.5, 1.5, 1.5, 1.5};
    sys.screen = {0.4, 3.0, 3.0, 3.0, 3.0};
    sys.q = {10, -3, 2, -4, 5};
    gb::Gb_options o;
    o.igb = 5;
    o.offset = -0.5;
    o.max_screen_radius = 3.0;
    const auto res = evaluate(o, sys.view());
    EXPECT_EQ(res.reff[0], 30.0);
    EXPECT_LT(fd_error(o, sys.view(), sys.crd), 1e-6);
}

TEST(GbRadii, StatisticsAccumulateOverCalls) {
    Small sys;
    sys.crd = {0, 0, 0, 2.0, 0, 0};
    sys.radii = {1.5, 1.7};
    sys.screen = {0.9, 0.8};
    sys.q = {1, 1};
    gb::Gb_options o;
    o.igb = 5;
    o.max_screen_radius = 0.9;
    std::vector<double> ave(2, 0.0), fluct(2, 0.0), mx(2, 0.0), mn(2, 999.0), reff(2), one(2);
    gb::Rborn_stats stats{ave.data(), fluct.data(), mx.data(), mn.data()};
    gb::Gb_scratch w;
    w.resize(2);
    const auto v = sys.view();
    gb::egb_calc_radii(o, v, reff.data(), one.data(), w, &stats);
    const auto first = reff;
    sys.crd[3] = 2.6;
    gb::egb_calc_radii(o, v, reff.data(), one.data(), w, &stats);
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(ave[i], first[i] + reff[i]);
        EXPECT_DOUBLE_EQ(fluct[i], first[i] * first[i] + reff[i] * reff[i]);
        EXPECT_EQ(mx[i], std::max(first[i], reff[i]));
        EXPECT_EQ(mn[i], std::min(first[i], reff[i]));
    }
}

// With a belly the pairs of two fixed atoms are left out; every other pair stays.
TEST(GbEnergy, BellyLeavesOutPairsOfFixedAtoms) {
    Small sys;
    sys.crd = {0, 0, 0, 3.0, 0, 0, 0, 4.0, 0, 2.0, 2.0, 2.0};
    sys.radii = {1.5, 1.7, 1.2, 1.6};
    sys.screen = {0.8, 0.7, 0.85, 0.7};
    sys.q = {4.0, -3.0, 2.0, 5.0};
    for (int igb : {6, 5, 8}) {
        gb::Gb_options o;
        o.igb = igb;
        o.max_screen_radius = 0.85;
        auto v = sys.view();
        const auto all = evaluate(o, v);
        v.natbel = 2;
        const auto belly = evaluate(o, v);
        const double r34 = std::sqrt(4.0 + 4.0 + 4.0);
        EXPECT_NEAR(belly.e.elec, all.e.elec - 2.0 * 5.0 / r34, 1e-12) << "igb " << igb;
        if (igb != 6) {
            // Fixed atoms lose their self terms and their mutual GB pair term.
            const double d = 1 / 1.0 - 1 / 78.5;
            const double r3 = all.reff[2], r4 = all.reff[3];
            const double f = std::sqrt(r34 * r34 + r3 * r4 * std::exp(-r34 * r34 / (4 * r3 * r4)));
            const double fixed = -2.0 * 5.0 * d / f - 0.5 * d * (4.0 / r3 + 25.0 / r4);
            EXPECT_NEAR(belly.e.gb, all.e.gb - fixed, 1e-12) << "igb " << igb;
        }
        v.natbel = 4;
        EXPECT_EQ(evaluate(o, v).frc, all.frc) << "igb " << igb;
    }
}
