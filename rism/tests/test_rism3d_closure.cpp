/*
 * Tests the closures that turn h, u and c into a distribution g through t = h - u - c. HNC takes
 * exp(t); KH takes 1 + t and PSE-n the exponential series cut at order n, both with exp(t) below
 * zero. Some tests use a closure object, which is created from a name and a potential, called and
 * then destroyed, while others call the column kernels directly. Results are held against
 * independent formulas, central differences in temperature, or a fill value of -7 that reveals
 * unwritten entries. Refused input is observed through fatal_report, which returns the status and
 * message.
 */
#include "rism/rism3d_closure.h"

#include "kestro/core/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rism/rism3d_closure_kernels.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/potential_fixture.h"

namespace cc = kestro::rism3d_closure_c;
namespace ck = kestro::rism3d_closure_kernels;
using kestro::View2;
using kestro::testing::fatal_report;
using kestro::testing::Potential_system;

namespace {

// Relative error against b. The floor on the divisor keeps the quotient finite for b = 0, so two
// zeros give 0 and not NaN.
double rel(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

double series(double t, int n) {
    // Horner form of sum_{j<=n} t^j / j!, independent of the kernel's running sums.
    double s = 1.0;
    // Runs from the highest power inwards: t = 2 and n = 3 take s through 1.6667, 2.6667 and
    // 6.3333, which is 1 + 2 + 2 + 8/6.
    for (int j = n; j >= 1; --j)
        s = 1.0 + s * t / j;
    return s;
}

// What each closure gives, from the formulas.
double reference(const std::string& type, double t) {
    if (type == "HNC")
        return std::exp(t);
    // KH and PSE-n share the exponential below zero. NaN fails the comparison, so it is named
    // separately, and exp passes it on as NaN.
    if (t < 0.0 || std::isnan(t))
        return std::exp(t);
    if (type == "KH")
        return 1.0 + t;
    // The order is read as one digit at index 3, so this accepts only names of the form PSE1 to
    // PSE9. At t = 2, PSE3 gives 6.3333 where KH gives 3 and HNC 7.3891.
    return series(t, type[3] - '0');
}

// A solver-sized state: a grid of n1 x n2 x n3 points, `sites` sites, and (h, u, c) drawn so
// that t = h - u - c spreads over [-30, 10].
struct Random_state {
    Potential_system sys;
    std::int64_t points;
    std::int32_t sites;
    std::vector<double> h, c, g;

    // Builds a system without solute atoms and fills its potential array by hand, so u is as
    // freely chosen as h and c. The seed makes each state repeatable.
    Random_state(std::array<std::int32_t, 3> n, std::int32_t nsite, unsigned seed)
        : sys({}, std::vector<kestro::testing::Site>(nsite, {0.0, 1.0, 0.1}), n),
          points(std::int64_t{n[0]} * n[1] * n[2]), sites(nsite) {
        namespace sm = kestro::safemem;
        sys.pot.Uuv = sm::safemem_realloc_4d_real(sys.pot.Uuv, n[0], n[1], n[2], nsite, false);
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> tdist(-30.0, 10.0), small(-3.0, 3.0);
        const auto total = static_cast<std::size_t>(points * nsite);
        h.resize(total);
        c.resize(total);
        // No closure yields a negative g, so an entry that still reads -7 was not written.
        g.assign(total, -7.0);
        double* u = sys.pot.Uuv.data();
        for (std::size_t i = 0; i < total; ++i) {
            u[i] = small(rng);
            c[i] = small(rng);
            // Adding u and c back makes h - u - c return the drawn t, up to rounding.
            h[i] = tdist(rng) + u[i] + c[i];
        }
    }
    // Recomputed from the stored arrays instead of keeping the drawn number, so the reference sees
    // the rounding that is already in h.
    double t(std::size_t i) const { return h[i] - sys.pot.Uuv.data()[i] - c[i]; }
    // Columns are sites and rows are grid points, so site v (from 0) starts at element v * points.
    // The view does not own its data; the vector must outlive it.
    View2<double> out(std::vector<double>& a) { return {a.data(), points, sites}; }
    View2<const double> in(const std::vector<double>& a) const { return {a.data(), points, sites}; }
};

// Names are matched without regard to case on their first four characters, blank-padded: "KH  xyz"
// still selects KH and "PSE12" gives PSE1, while a fourth character that does not fit, as in
// "HNCX", is refused. "PSE0" is a well-formed name and fails later, on its order.
TEST(ClosureNames, SelectOrRefuse) {
    Potential_system sys({}, {{0.0, 1.0, 0.1}});
    struct Case {
        const char* name;
        const char* type;
        const char* refusal; // "" when the name selects a closure
    };
    const Case cases[] = {
        {"kh", "KH  ", ""},
        {"Kh", "KH  ", ""},
        {"KH", "KH  ", ""},
        {"KH  xyz", "KH  ", ""},
        {"hnc", "HNC ", ""},
        {"pse3", "PSE3", ""},
        {"PSE12", "PSE1", ""},
        {"PSE", "", "ERROR> 'PSE' not a valid closure\n"},
        {"PSE ", "", "ERROR> 'PSE' not a valid closure\n"},
        {"PSEX", "", "ERROR> 'PSEX' not a valid closure\n"},
        {"", "", "ERROR> '' not a valid closure\n"},
        {"HNCX", "", "ERROR> 'HNCX' not a valid closure\n"},
        {"khx", "", "ERROR> 'KHX' not a valid closure\n"},
        {"PSE0", "", "ERROR> PSE-n closure: order must be > 0:   0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cc::Rism3d_closure closure;
        if (*c.refusal == '\0') {
            cc::rism3d_closure_new(closure, c.name, sys.pot);
            EXPECT_EQ(std::string(cc::rism3d_closure_type(closure).view()), c.type);
            EXPECT_TRUE(cc::rism3d_closure_cancalc_dt(closure));
            EXPECT_EQ(closure.potential, &sys.pot);
            EXPECT_EQ(closure.solvent, &sys.solvent);
            // Exactly one of the three closure members may be set, since the object stands for a
            // single relation.
            EXPECT_EQ(int(bool(closure.kh)) + int(bool(closure.hnc)) + int(bool(closure.psen)), 1);
            cc::rism3d_closure_destroy(closure);
            EXPECT_FALSE(cc::rism3d_closure_cancalc_dt(closure));
            EXPECT_EQ(closure.potential, nullptr);
            // Destroying drops the links to the potential and the closure but leaves the type text
            // readable.
            EXPECT_EQ(std::string(closure.type.view()), c.type);
        } else {
            const auto r = fatal_report([&] { cc::rism3d_closure_new(closure, c.name, sys.pot); });
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.text, c.refusal);
        }
    }
}

// order1 is n + 1 and the factorial is taken of that: order 9 stores 10! = 3628800 and order 1
// stores 2! = 2. The same record is set up repeatedly, so a new call has to replace the earlier
// values.
TEST(ClosureNames, PseOrderAndItsFactorial) {
    Potential_system sys({}, {{0.0, 1.0, 0.1}});
    kestro::rism3d_psen_c::Rism3d_psen p;
    kestro::rism3d_psen_c::rism3d_psen_new(p, sys.pot, 9);
    EXPECT_EQ(p.order, 9);
    EXPECT_EQ(p.order1, 10);
    EXPECT_EQ(p.order1Factorial, 3628800.0);
    kestro::rism3d_psen_c::rism3d_psen_new(p, sys.pot, 1);
    EXPECT_EQ(p.order1Factorial, 2.0);
    const auto r = fatal_report([&] { kestro::rism3d_psen_c::rism3d_psen_new(p, sys.pot, -3); });
    EXPECT_EQ(r.text, "ERROR> PSE-n closure: order must be > 0:  -3\n");
    // Far past what a double holds exactly, the running factorial overflows and is refused.
    const auto big = fatal_report([&] { kestro::rism3d_psen_c::rism3d_psen_new(p, sys.pot, 400); });
    EXPECT_EQ(big.status, 1);
    // Just the fixed start of the message is matched, which leaves the order it suggests open.
    EXPECT_NE(big.text.find("PSE-n: numerical precision exceeded.  Use a smaller order. Try "),
              std::string::npos);
}

// A record that was never given a closure accepts the calls and does nothing, and destroying it
// twice is harmless.
TEST(ClosureObject, UnsetRecordWritesNothing) {
    Random_state s({4, 4, 2}, 2, 1);
    cc::Rism3d_closure closure;
    EXPECT_FALSE(cc::rism3d_closure_cancalc_dt(closure));
    cc::rism3d_closure_guv(closure, s.out(s.g), s.in(s.h), s.in(s.c));
    cc::rism3d_closure_guv_dt(closure, s.out(s.g), s.in(s.h), s.in(s.c), s.in(s.h), s.in(s.h),
                              s.in(s.c));
    for (double g : s.g)
        ASSERT_EQ(g, -7.0);
    cc::rism3d_closure_destroy(closure);
    cc::rism3d_closure_destroy(closure);
    EXPECT_EQ(closure.potential, nullptr);
}

TEST(ClosureRelations, MatchTheirFormulasOnAMillionPoints) {
    Random_state s({100, 100, 50}, 2, 12345);
    std::string message;
    // Each instruction set the machine supports is forced in turn, so every vector version of the
    // kernels meets the same accuracy bound on the same million values (100 x 100 x 50 points, 2
    // sites).
    for (const std::string& target : kestro::simd::supported_targets()) {
        SCOPED_TRACE("target " + target);
        ASSERT_TRUE(kestro::simd::force_target(target, message)) << message;
        // Kept per target, because the PSE1 comparison below is bit for bit and has to use KH
        // output from the same kernels. KH therefore has to come before PSE1 in the list of names.
        std::vector<double> kh;
        for (const char* name : {"KH", "HNC", "PSE1", "PSE2", "PSE3", "PSE4", "PSE5"}) {
            SCOPED_TRACE(name);
            cc::Rism3d_closure closure;
            cc::rism3d_closure_new(closure, name, s.sys.pot);
            cc::rism3d_closure_guv(closure, s.out(s.g), s.in(s.h), s.in(s.c));
            double worst = 0.0;
            for (std::size_t i = 0; i < s.g.size(); ++i)
                worst = std::max(worst, rel(s.g[i], reference(name, s.t(i))));
            // About four and a half units of double precision epsilon, relative to g, so tiny
            // values near exp(-30) are checked as strictly as large ones.
            EXPECT_LT(worst, 1e-15);
            if (std::string(name) == "KH")
                kh = s.g;
            if (std::string(name) == "PSE1") {
                // The series of order 1 is 1 + t, the same as KH, and the two must agree in every
                // bit.
                EXPECT_EQ(std::memcmp(kh.data(), s.g.data(), kh.size() * sizeof(double)), 0);
            }
            cc::rism3d_closure_destroy(closure);
        }
    }
    kestro::simd::force_target("", message);
}

TEST(ClosureRelations, FirstEntriesOfALongColumnOnly) {
    // guv and huv with room for more points than the grid: the tail stays as it was.
    Random_state s({4, 2, 2}, 2, 7);
    // With 16 grid points the columns are 21 long, so site 1 starts at element 21 here but at
    // element 16 in the state's own arrays. Code that took the grid size as the stride would read
    // and write the wrong entries.
    const std::int64_t lead = s.points + 5;
    std::vector<double> g(static_cast<std::size_t>(lead * 2), -7.0), h(g.size(), 0.0);
    for (std::int32_t v = 0; v < 2; ++v)
        for (std::int64_t p = 0; p < s.points; ++p)
            h[v * lead + p] = s.h[v * s.points + p];
    cc::Rism3d_closure closure;
    cc::rism3d_closure_new(closure, "hnc", s.sys.pot);
    // c keeps its 16-row columns while guv and huv have 21, so each array has to be walked with
    // its own stride.
    cc::rism3d_closure_guv(closure, View2<double>(g.data(), lead, 2),
                           View2<const double>(h.data(), lead, 2), s.in(s.c));
    for (std::int32_t v = 0; v < 2; ++v)
        for (std::int64_t p = 0; p < lead; ++p) {
            const double got = g[v * lead + p];
            if (p < s.points)
                EXPECT_NEAR(rel(got, std::exp(s.t(v * s.points + p))), 0.0, 1e-15);
            else
                EXPECT_EQ(got, -7.0);
        }
    // Arrays that do not hold the grid are refused.
    const auto r = fatal_report([&] {
        // One row short of the grid, the smallest shortfall there is.
        cc::rism3d_closure_guv(closure, View2<double>(g.data(), s.points - 1, 2), s.in(s.h),
                               s.in(s.c));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.text.find("rism3d_hnc_guv: guv holds"), std::string::npos);
}

// With u and c zero, h is t itself, here 0 to 2 in steps of 0.01.
TEST(ClosureRelations, SeriesApproachesHncAndMeetsExpAtZero) {
    std::vector<double> t, zero;
    for (int i = 0; i <= 200; ++i)
        t.push_back(2.0 * i / 200);
    zero.assign(t.size(), 0.0);
    const ck::Closure_columns in{t, zero, zero};
    std::vector<double> g(t.size());
    // Larger than any relative error, so order 1 passes the comparison and sets the first real
    // bound.
    double previous = 1e300;
    for (int n = 1; n <= 9; ++n) {
        ck::psen_guv(n, g, in);
        double worst = 0.0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double e = std::exp(t[i]);
            // The remainder of the series is positive and at most t^(n+1) e^t / (n+1)!.
            EXPECT_LE(g[i], e * (1 + 1e-15));
            // tgamma(n + 2) is (n + 1)!. For n = 1 and t = 2 the remainder is 7.389 - 3 = 4.389,
            // under the bound of 4 * 7.389 / 2 = 14.78.
            EXPECT_LE(e - g[i],
                      std::pow(t[i], n + 1) * e / std::tgamma(n + 2) * (1 + 1e-12) + 1e-15);
            worst = std::max(worst, (e - g[i]) / e);
        }
        // Each further order must bring the worst error down: about 0.594 for order 1 and 0.323
        // for order 2, both at t = 2.
        EXPECT_LT(worst, previous);
        previous = worst;

        // Continuous to order n at t = 0: the series branch leaves exp by
        // eps^(n+1) / (n+1)! (1 + eps / (n+2) + ...), nothing of lower order.
        for (double eps : {0.25, 0.5}) {
            std::vector<double> pm{eps, -eps}, z2(2, 0.0), gp(2);
            ck::psen_guv(n, gp, {pm, z2, z2});
            const double lead = std::pow(eps, n + 1) / std::tgamma(n + 2);
            // The tolerance is twice the next term of the expansion, plus rounding magnified by
            // the division by lead. For n = 1 and eps = 0.25 the ratio is 1.0888 against 1.0833,
            // with 0.0104 allowed.
            EXPECT_NEAR((std::exp(eps) - gp[0]) / lead, 1.0 + eps / (n + 2),
                        2 * eps * eps / ((n + 2) * (n + 3)) + 1e-15 / lead);
            EXPECT_NEAR(rel(gp[1], std::exp(-eps)), 0.0, 1e-15);
        }
    }
    // t = 0 gives 1 for all three.
    std::vector<double> one(1, 0.0), g1(1);
    // The one-element column holds 0 and serves as h, u and c together, which makes t exactly 0.
    ck::kh_guv(g1, {one, one, one});
    EXPECT_EQ(g1[0], 1.0);
    ck::hnc_guv(g1, {one, one, one});
    EXPECT_EQ(g1[0], 1.0);
    ck::psen_guv(4, g1, {one, one, one});
    EXPECT_EQ(g1[0], 1.0);
}

// h, c of temperature T: h(T) = h0 + hT ln(T / T0), likewise c, and u(T) = u0 T0 / T, so that
// T d/dT at T0 gives hT, cT and -u0.
struct Thermal {
    std::vector<double> h0, c0, u0, hT, cT;
};

// ratio is T / T0, so 1 reproduces the base state. g must already have the length of the input
// columns.
void closure_at(const std::string& type, const Thermal& s, double ratio, std::vector<double>& g) {
    std::vector<double> h(s.h0.size()), c(h.size()), u(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
        h[i] = s.h0[i] + s.hT[i] * std::log(ratio);
        c[i] = s.c0[i] + s.cT[i] * std::log(ratio);
        u[i] = s.u0[i] / ratio;
    }
    const ck::Closure_columns in{h, u, c};
    if (type == "KH")
        ck::kh_guv(g, in);
    else if (type == "HNC")
        ck::hnc_guv(g, in);
    else
        ck::psen_guv(type[3] - '0', g, in);
}

TEST(ClosureRelations, TemperatureDerivativeIsTheCentralDifference) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> tdist(-30.0, 10.0), small(-2.0, 2.0);
    Thermal s;
    for (int i = 0; i < 20000; ++i) {
        s.u0.push_back(small(rng));
        s.c0.push_back(small(rng));
        // Uses the u and c just appended, so they have to be drawn first for t to stay within the
        // intended range.
        s.h0.push_back(tdist(rng) + s.u0.back() + s.c0.back());
        s.hT.push_back(small(rng));
        s.cT.push_back(small(rng));
    }
    const std::size_t n = s.h0.size();
    for (const char* name : {"KH", "HNC", "PSE1", "PSE3", "PSE5"}) {
        SCOPED_TRACE(name);
        std::vector<double> g(n), gp(n), gm(n), gdt(n);
        closure_at(name, s, 1.0, g);
        const double d = 1e-5;
        closure_at(name, s, 1.0 + d, gp);
        closure_at(name, s, 1.0 - d, gm);
        // The columns go in as hT, cT, u and g. The kernels form dt = hT - cT + u from them, the
        // plus sign coming from T du/dT = -u.
        const ck::Derivative_columns in{s.hT, s.cT, s.u0, g};
        if (std::string(name) == "KH")
            ck::kh_guv_dt(gdt, in);
        else if (std::string(name) == "HNC")
            ck::hnc_guv_dt(gdt, in);
        else
            ck::psen_guv_dt(name[3] - '0', gdt, in, {s.h0, s.u0, s.c0});
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // T is varied through the ratio around 1, so this quotient is already T dg/dT and
            // needs no further factor.
            const double fd = (gp[i] - gm[i]) / (2 * d);
            // The difference quotient carries the rounding of g itself over 2 d.
            const double scale = std::max({1.0, std::abs(fd), std::abs(g[i])});
            worst = std::max(worst, std::abs(gdt[i] - fd) / scale);
        }
        EXPECT_LT(worst, 1e-7);
    }
}

TEST(ClosureRelations, DerivativeBranchAtGEqualToOne) {
    // g = 1 exactly: KH takes d itself, PSE-n d times its series at t (here t = 0.5).
    const std::vector<double> hT{0.3}, cT{-0.2}, u{0.1}, g{1.0}, h{0.6}, c{0.0};
    // hT - cT + u = 0.6, summed in that order because some comparisons below are exact and another
    // order could round differently.
    const double dval = 0.3 + 0.2 + 0.1;
    std::vector<double> out(1);
    ck::kh_guv_dt(out, {hT, cT, u, g});
    EXPECT_EQ(out[0], dval);
    ck::psen_guv_dt(3, out, {hT, cT, u, g}, {h, u, c});
    // The slope of the order 3 series is the order 2 series, 1 + 0.5 + 0.125 = 1.625, giving
    // 0.975.
    EXPECT_NEAR(out[0], dval * (1 + 0.5 + 0.125), 1e-15);
    // For order 1 the slope is the constant 1, so d comes back unchanged, as with KH.
    ck::psen_guv_dt(1, out, {hT, cT, u, g}, {h, u, c});
    EXPECT_EQ(out[0], dval);
    // HNC has no branch: its derivative is d times g everywhere, here 0.3.
    ck::hnc_guv_dt(out, {hT, cT, u, std::vector<double>{0.5}});
    EXPECT_EQ(out[0], dval * 0.5);
}

// Drives the derivative through the object for the two closures that share one rule, d for g >= 1
// and d * g below. g must be computed first, since the derivative step takes it as input.
TEST(ClosureObject, DerivativeStepThroughTheObjectAndEmptyGrids) {
    Random_state s({6, 4, 2}, 3, 5);
    std::vector<double> hT(s.h.size(), 0.25), cT(s.h.size(), -0.5), gdt(s.h.size());
    for (const char* name : {"KH", "PSE1"}) {
        cc::Rism3d_closure closure;
        cc::rism3d_closure_new(closure, name, s.sys.pot);
        cc::rism3d_closure_guv(closure, s.out(s.g), s.in(s.h), s.in(s.c));
        cc::rism3d_closure_guv_dt(closure, s.out(gdt), s.in(hT), s.in(cT), s.in(s.g), s.in(s.h),
                                  s.in(s.c));
        for (std::size_t i = 0; i < s.g.size(); ++i) {
            const double d = 0.25 + 0.5 + s.sys.pot.Uuv.data()[i];
            ASSERT_EQ(gdt[i], s.g[i] >= 1.0 ? d : d * s.g[i]) << name << " at " << i;
        }
    }
    // No sites: nothing is read or written.
    Potential_system none({}, {});
    cc::Rism3d_closure closure;
    cc::rism3d_closure_new(closure, "PSE2", none.pot);
    std::vector<double> g(4, -7.0);
    // A view of 4 rows and 0 columns, with default views for h and c: having no sites must end the
    // work before the arrays are looked at.
    cc::rism3d_closure_guv(closure, View2<double>(g.data(), 4, 0), View2<const double>(),
                           View2<const double>());
    EXPECT_EQ(g, std::vector<double>(4, -7.0));
}

} // namespace
