// Rigid map domains: the rotation forms against each other and against rotations of vectors,
// the map step lowering the restraint energy, the parameter derivatives against differences,
// the downhill simplex, and the fit of a displaced body back into the map of its own atoms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/restraints/emap_build.h"
#include "kestro/restraints/emap_force.h"
#include "kestro/restraints/emap_records.h"
#include "kestro/restraints/emap_rigid.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::Unit_capture;
using Vec3 = std::array<double, 3>;
constexpr double pi = 3.141592653589793;

double el(const Rot& r, int i, int j) {
    return r[static_cast<std::size_t>((i - 1) + 3 * (j - 1))];
}
Vec3 mul(const Rot& r, const Vec3& v) {
    Vec3 o{};
    for (int i = 1; i <= 3; ++i)
        o[static_cast<std::size_t>(i - 1)] =
            el(r, i, 1) * v[0] + el(r, i, 2) * v[1] + el(r, i, 3) * v[2];
    return o;
}
double max_diff(const Rot& a, const Rot& b) {
    double d = 0;
    for (std::size_t i = 0; i < 9; ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}
// Angle of the rotation a b^T.
double angle_between(const Rot& a, const Rot& b) {
    double tr = 0;
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k)
            tr += el(a, i, k) * el(b, i, k);
    return std::acos(std::clamp((tr - 1) / 2, -1.0, 1.0));
}

TEST(EmapRotations, AxisAngleTurnsVectorsAboutTheAxis) {
    const Vec3 axis{1, -2, 0.5};
    const double len = std::sqrt(1 + 4 + 0.25), a = 0.7;
    Rot r;
    rotaxisphi(r, axis, a);
    const Vec3 u{axis[0] / len, axis[1] / len, axis[2] / len};
    const Vec3 on = mul(r, u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(on[static_cast<std::size_t>(i)], u[static_cast<std::size_t>(i)], 1e-14);
    // v perpendicular to u goes to cos a v + sin a (u x v).
    const Vec3 v{2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 0};
    const Vec3 uxv{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const Vec3 turned = mul(r, v);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(turned[i], std::cos(a) * v[i] + std::sin(a) * uxv[i], 1e-14);
    rotaxisphi(r, {1e-9, 0, 0}, 1.0);
    EXPECT_EQ(r, (Rot{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(EmapRotations, EulerAnglesRoundTripOverAGrid) {
    for (int i = -5; i <= 6; ++i)
        for (int j = -5; j <= 6; ++j)
            for (int k = 1; k < 8; ++k) {
                const double phi = i * pi / 6, psi = j * pi / 6 - 0.01, theta = k * pi / 8;
                Rot r;
                eularrot(r, phi, psi, theta);
                double p = 0, s = 0, t = 0;
                rot2eular(r, p, s, t);
                EXPECT_NEAR(p, phi, 1e-12) << i << " " << j << " " << k;
                EXPECT_NEAR(s, psi, 1e-12);
                EXPECT_NEAR(t, theta, 1e-12);
                // The z-x-z composition: Rz(phi) Rx(theta) Rz(psi), transposed into this form.
                Rot zf, xt, zp;
                rotaxisphi(zf, {0, 0, 1}, -phi);
                rotaxisphi(xt, {1, 0, 0}, -theta);
                rotaxisphi(zp, {0, 0, 1}, -psi);
                const Vec3 v{0.3, -1.1, 0.8};
                const Vec3 a = mul(r, v), b = mul(zp, mul(xt, mul(zf, v)));
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(a[c], b[c], 1e-13);
            }
}

TEST(EmapRotations, EulerDerivativesMatchDifferences) {
    const double a[3] = {0.4, -1.2, 2.1};
    Rot r, d[3];
    eulardrot(r, a[0], a[1], a[2], d[0], d[1], d[2]);
    for (int k = 0; k < 3; ++k) {
        double ap[3] = {a[0], a[1], a[2]}, am[3] = {a[0], a[1], a[2]};
        const double h = 1e-6;
        ap[k] += h;
        am[k] -= h;
        Rot rp, rm;
        eularrot(rp, ap[0], ap[1], ap[2]);
        eularrot(rm, am[0], am[1], am[2]);
        for (std::size_t e = 0; e < 9; ++e)
            EXPECT_NEAR(d[k][e], (rp[e] - rm[e]) / (2 * h), 1e-9) << "angle " << k << " elt " << e;
    }
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(el(d[0], i, 3), 0.0);
        EXPECT_EQ(el(d[1], 3, i), 0.0);
    }
}

TEST(EmapRotations, QuaternionsRoundTripIncludingHalfTurns) {
    struct Case {
        const char* name;
        Vec3 axis;
        double angle;
    };
    const std::vector<Case> cases = {
        {"identity", {0, 0, 1}, 0.0},         {"small turn", {1, 2, 3}, 0.01},
        {"general", {-1, 0.5, 2}, 2.0},       {"near half turn", {0.2, 1, -0.3}, pi - 1e-7},
        {"half turn about x", {1, 0, 0}, pi}, {"half turn about y", {0, 1, 0}, pi},
        {"half turn about z", {0, 0, 1}, pi}, {"half turn oblique", {1, -1, 2}, pi},
        {"beyond half turn", {3, 1, 1}, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rot r, back;
        rotaxisphi(r, c.axis, c.angle);
        std::array<double, 4> q;
        rot2quad(q, r);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-14);
        EXPECT_GE(q[3], 0.0);
        quad2rot(back, q);
        EXPECT_LT(max_diff(r, back), 1e-12);
        // The vector part lies along the axis, its length sin(angle / 2).
        const double len =
            std::sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        const double s = std::abs(std::sin(c.angle / 2));
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(std::abs(q[i]), s * std::abs(c.axis[i]) / len, 1e-7);
    }
    std::array<double, 4> q;
    rot2quad(q, Rot{1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(q, (std::array<double, 4>{0, 0, 0, 1}));
}

// A map made from a small molecule's own atoms and a body restrained to it.
struct Fit_fixture {
    std::vector<double> x, mass, f;
    Emaprigid body;
    Fit_fixture() {
        x = restraint_test::ala2().x;
        const std::size_t n = x.size() / 3;
        for (std::size_t a = 0; a < n; ++a)
            mass.push_back(a % 3 == 0 ? 1.008 : (a % 3 == 1 ? 12.01 : 14.01));
        f.assign(x.size(), 0.0);
        emaps.assign(1, Emapobject{});
        border = 6;
        cor2map(1, 2.0, mass, x, 0);
        body.id = 1;
        body.mapid = 1;
        body.fcons = 0.5;
        body.resolution = 2.0;
        for (std::size_t a = 1; a <= n; ++a)
            body.idxatom.push_back(static_cast<std::int32_t>(a));
        body.natc = static_cast<std::int32_t>(n);
        reset_transform(body);
        rigid_prop(mass.data(), x.data(), body);
    }
    Fit_system sys() {
        return {static_cast<std::int32_t>(mass.size()), mass.data(), x.data(), f.data()};
    }
    double energy(const Emaprigid& b) {
        Emaprigid c = b;
        double e = 0, s = 0;
        rigideng(static_cast<std::int32_t>(mass.size()), e, s, mass.data(), x.data(), c);
        return e;
    }
};

TEST(EmapRigid, PropertiesOfTheListedAtoms) {
    Fit_fixture fx;
    fx.body.idxatom = {2, 5};
    rigid_prop(fx.mass.data(), fx.x.data(), fx.body);
    const double *a = &fx.x[3], *b = &fx.x[12];
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(fx.body.center[static_cast<std::size_t>(i)], (a[i] + b[i]) / 2);
    EXPECT_DOUBLE_EQ(fx.body.mass, fx.mass[1] + fx.mass[4]);
    double d2 = 0;
    for (int i = 0; i < 3; ++i)
        d2 += (a[i] - b[i]) * (a[i] - b[i]);
    EXPECT_NEAR(fx.body.inertia, (fx.mass[1] + fx.mass[4]) * d2 / 4, 1e-12);
}

TEST(EmapRigid, AMapStepAlongItsForceAndTorqueLowersTheEnergy) {
    Fit_fixture fx;
    mapdt = 20.455 * 0.002;
    ekmap = 0.0029808238092549955 * 300;
    gammamap = 1.0;
    xgamma = 0;
    // Atoms off the map's optimum: the restraint pulls the map after them.
    fx.body.tran = {0.4, -0.3, 0.2};
    rotaxisphi(fx.body.rot, {1, 1, 0}, 0.1);
    fx.body.tmove = true;
    emrigs.assign(1, fx.body);
    nrigid = 1;
    const double before = fx.energy(emrigs[0]);
    double e = 0, s = 0;
    rigidforce(fx.sys().natom, e, s, fx.mass.data(), fx.x.data(), fx.f.data(), emrigs[0]);
    const Emaprigid moved_from = emrigs[0];
    emap_move();
    const Emaprigid& b = emrigs[0];
    EXPECT_LT(fx.energy(b), before);
    EXPECT_EQ(b.frc, (Vec3{}));
    EXPECT_EQ(b.trq, (Vec3{}));
    EXPECT_EQ(b.energy, 0.0);
    // The translation is lambda frc with lambda by hand.
    const double M = moved_from.mass, g = gammamap;
    const double f2 = moved_from.frc[0] * moved_from.frc[0] +
                      moved_from.frc[1] * moved_from.frc[1] + moved_from.frc[2] * moved_from.frc[2];
    const double ek = 2 * ekmap * moved_from.natc;
    const double lambda = mapdt / std::sqrt((g * g * M / 20.455 / 20.455 + f2 / ek) * M);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(b.tran[i], moved_from.tran[i] + lambda * moved_from.frc[i], 1e-14);
    // rot stays a rotation and eular describes it.
    Rot r;
    eularrot(r, b.eular[0], b.eular[1], b.eular[2]);
    EXPECT_LT(max_diff(r, b.rot), 1e-12);
    EXPECT_GT(angle_between(b.rot, moved_from.rot), 0.0);
    nrigid = 0;
    emrigs.clear();
}

TEST(EmapRigid, StepsWithoutForceOrInertiaAndFixedMaps) {
    Fit_fixture fx;
    mapdt = 0.04;
    ekmap = 0.9;
    gammamap = 0; // no friction: only the force terms bound the step
    Emaprigid still = fx.body;
    rotaxisphi(still.rot, {0.3, 1, -2}, 1.1);
    still.tran = {0.5, 0.6, 0.7};
    const Emaprigid before = still;
    rigid_move(still);
    EXPECT_EQ(still.tran, before.tran);
    EXPECT_LT(max_diff(still.rot, before.rot), 1e-14);

    Emaprigid one = fx.body; // one atom: no inertia, no turn, but it moves
    one.idxatom = {3};
    one.natc = 1;
    rigid_prop(fx.mass.data(), fx.x.data(), one);
    EXPECT_EQ(one.inertia, 0.0);
    one.frc = {0.1, 0, 0};
    one.trq = {0, 0.2, 0};
    rigid_move(one);
    EXPECT_EQ(one.rot, (Rot{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_GT(one.tran[0], 0.0);
    EXPECT_TRUE(std::isfinite(one.tran[0]));

    Emaprigid fixed = fx.body;
    fixed.frc = {1, 2, 3};
    fixed.trq = {1, 1, 1};
    fixed.energy = -4;
    emrigs.assign(1, fixed);
    nrigid = 1;
    emap_move();
    EXPECT_EQ(emrigs[0].tran, (Vec3{}));
    EXPECT_EQ(emrigs[0].frc, (Vec3{}));
    EXPECT_EQ(emrigs[0].trq, (Vec3{}));
    EXPECT_EQ(emrigs[0].energy, 0.0);
    nrigid = 0;
    emrigs.clear();
}

TEST(EmapRigid, ParameterDerivativesMatchDifferencesOfTheEnergy) {
    Fit_fixture fx;
    rigmin = fx.body;
    const double p[6] = {0.3, -0.2, 0.25, 0.5, -0.7, 0.9};
    double g[6];
    rigengd(p, g, fx.sys());
    double sum = 0;
    for (const double v : fx.f)
        sum += std::abs(v);
    EXPECT_GT(sum, 0.0) << "the restraint forces are added to the system's array";
    for (int k = 0; k < 6; ++k) {
        double pp[6], pm[6];
        std::copy(p, p + 6, pp);
        std::copy(p, p + 6, pm);
        const double h = 1e-5;
        pp[k] += h;
        pm[k] -= h;
        const double d = (rigeng(pp, fx.sys()) - rigeng(pm, fx.sys())) / (2 * h);
        EXPECT_NEAR(g[k], d, 1e-6 + 1e-5 * std::abs(d)) << "parameter " << k;
    }
}

TEST(EmapSimplex, FindsTheMinimumOfAQuadraticAndStopsAtItsCount) {
    const auto bowl = [](const double* q) {
        return 1 + (q[0] - 1) * (q[0] - 1) + 3 * (q[1] + 2) * (q[1] + 2) + (q[0] - 1) * (q[1] + 2);
    };
    // Three vertices in a 4-row array: row 4 is not touched.
    std::vector<double> p = {0, 1, 0, 99, 0, 0, 1, 99};
    std::vector<double> y = {bowl(std::array<double, 2>{0, 0}.data()),
                             bowl(std::array<double, 2>{1, 0}.data()),
                             bowl(std::array<double, 2>{0, 1}.data()), 0};
    std::int32_t k = -1;
    simplex(p.data(), y.data(), 4, 2, 2, 1e-12, bowl, k);
    EXPECT_NEAR(p[0], 1, 1e-4);
    EXPECT_NEAR(p[4], -2, 1e-4);
    EXPECT_NEAR(y[0], 1, 1e-10);
    EXPECT_GT(k, 0);
    EXPECT_LT(k, 10000);
    EXPECT_EQ(p[3], 99.0);
    for (int i = 1; i < 3; ++i)
        EXPECT_LE(y[0], y[static_cast<std::size_t>(i)]);

    // A tolerance of 0 is never met: the count ends the search, the best vertex still first.
    int calls = 0;
    const auto counted = [&](const double* q) {
        ++calls;
        return bowl(q);
    };
    p = {0, 1, 0, 0, 0, 1};
    y = {bowl(std::array<double, 2>{0, 0}.data()), bowl(std::array<double, 2>{1, 0}.data()),
         bowl(std::array<double, 2>{0, 1}.data())};
    simplex(p.data(), y.data(), 3, 2, 2, 0.0, counted, k);
    EXPECT_GT(k, 9999);
    EXPECT_GT(calls, 4000);
    EXPECT_LE(y[0], y[1]);
    EXPECT_LE(y[0], y[2]);
    EXPECT_EQ(y[0], bowl(std::array<double, 2>{p[0], p[3]}.data()));
}

TEST(EmapSimplex, AmotryReflectsThroughTheOtherVertices) {
    // Vertex 3 of (0,0), (1,0), (0,1) reflected through the midpoint of the others: (1, -1).
    std::vector<double> p = {0, 1, 0, 0, 0, 1}, y = {0, 0, 5};
    std::vector<double> psum = {1, 1};
    std::vector<double> seen;
    const auto f = [&](const double* q) {
        seen = {q[0], q[1]};
        return 2.0;
    };
    EXPECT_EQ(amotry(p.data(), y.data(), psum.data(), 3, 2, 2, f, 3, -1.0), 2.0);
    EXPECT_EQ(seen, (std::vector<double>{1, -1}));
    EXPECT_EQ(p[2], 1.0);
    EXPECT_EQ(p[5], -1.0);
    EXPECT_EQ(y[2], 2.0);
    EXPECT_EQ(psum, (std::vector<double>{2, -1}));
    // A worse trial leaves the simplex alone.
    const auto worse = [](const double*) { return 9.0; };
    EXPECT_EQ(amotry(p.data(), y.data(), psum.data(), 3, 2, 2, worse, 3, 0.5), 9.0);
    EXPECT_EQ(p[2], 1.0);
    EXPECT_EQ(y[2], 2.0);
}

TEST(EmapFit, RecoversAShiftAndATurnOfTheBodyInItsOwnMap) {
    Fit_fixture fx;
    // Move the atoms by 1.5 A and a 10 degree turn about the map centre; the map, built before,
    // stays. The fit must place the map on the atoms again: rot = R, tran = s.
    const Vec3 s{0.5, -1.0, 1.0};
    ASSERT_NEAR(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]), 1.5, 1e-12);
    Rot R;
    rotaxisphi(R, {0.4, 1.0, -0.6}, 10 * pi / 180);
    const Vec3 c = emaps[0].center;
    for (std::size_t a = 0; a < fx.x.size() / 3; ++a) {
        const Vec3 d{fx.x[3 * a] - c[0], fx.x[3 * a + 1] - c[1], fx.x[3 * a + 2] - c[2]};
        const Vec3 r = mul(R, d);
        for (std::size_t i = 0; i < 3; ++i)
            fx.x[3 * a + i] = c[i] + r[i] + s[i];
    }
    rigid_prop(fx.mass.data(), fx.x.data(), fx.body);
    Unit_capture log(6);
    emapfit(fx.body, emaps[0], 6, fx.sys());
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("initial:", 0), 0u) << text;
    EXPECT_NE(text.find("\nresult: "), std::string::npos);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(fx.body.tran[i], s[i], 0.05) << text;
    EXPECT_LT(angle_between(fx.body.rot, R) * 180 / pi, 0.5);
    EXPECT_LT(fx.body.energy, 0.0);
    EXPECT_NEAR(fx.body.energy, fx.energy(fx.body), 1e-12);
    Rot r;
    eularrot(r, fx.body.eular[0], fx.body.eular[1], fx.body.eular[2]);
    EXPECT_LT(max_diff(r, fx.body.rot), 1e-12);
}

TEST(EmapFit, AGridEntryBelowOneMakesNoSearch) {
    Fit_fixture fx;
    fx.body.grids = {1, 1, 0, 1, 1, 1};
    const Emaprigid before = fx.body;
    Unit_capture log(6);
    emapfit(fx.body, emaps[0], 6, fx.sys());
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(fx.body.energy, 1e9);
    EXPECT_EQ(fx.body.tran, before.tran);
    EXPECT_EQ(fx.body.rot, before.rot);
}

} // namespace
} // namespace kestro::emap
