// The density-map restraint against its own energy: atom forces, the force and torque on the
// map as derivatives of rigid moves, scale invariances, the moving-map share of the reaction,
// and a linear map whose interpolated density is known by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestro/restraints/emap_force.h"
#include "kestro/restraints/emap_records.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using Vec3 = std::array<double, 3>;

// A smooth map: three Gaussian blobs on a 14 x 15 x 16 grid with unequal spacings, its first
// point off the origin and its centre off the grid.
Emapobject blob_map() {
    Emapobject m;
    m.lx = 14, m.ly = 15, m.lz = 16;
    m.mx = -7, m.my = -6, m.mz = -8;
    m.nx = m.lx, m.ny = m.ly, m.nz = m.lz;
    m.dx = 0.8, m.dy = 0.9, m.dz = 1.0;
    m.center = {0.3, -0.2, 0.5};
    m.rdata.resize(static_cast<std::size_t>(m.lx * m.ly * m.lz));
    const double blobs[3][4] = {
        {0.0, 0.5, 0.0, 3.0}, {1.5, -1.0, 1.2, 2.0}, {-1.2, 1.0, -1.5, 1.5}};
    for (int k = 0; k < m.lz; ++k)
        for (int j = 0; j < m.ly; ++j)
            for (int i = 0; i < m.lx; ++i) {
                const Vec3 r{(m.mx + i) * m.dx, (m.my + j) * m.dy, (m.mz + k) * m.dz};
                double v = 0.1;
                for (const auto& b : blobs) {
                    const double d2 = (r[0] - b[0]) * (r[0] - b[0]) +
                                      (r[1] - b[1]) * (r[1] - b[1]) + (r[2] - b[2]) * (r[2] - b[2]);
                    v += b[3] * std::exp(-d2 / 3.0);
                }
                m.rdata[static_cast<std::size_t>(i + m.lx * (j + m.ly * k))] =
                    static_cast<float>(v);
            }
    mapstat(m);
    return m;
}

// Column-major rotation by angle a about the unit axis n.
std::array<double, 9> rotation(Vec3 n, double a) {
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n)
        v /= len;
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    std::array<double, 9> r{};
    auto at = [&](int i, int k) -> double& { return r[static_cast<std::size_t>(i + 3 * k)]; };
    at(0, 0) = c + t * n[0] * n[0];
    at(0, 1) = t * n[0] * n[1] - s * n[2];
    at(0, 2) = t * n[0] * n[2] + s * n[1];
    at(1, 0) = t * n[1] * n[0] + s * n[2];
    at(1, 1) = c + t * n[1] * n[1];
    at(1, 2) = t * n[1] * n[2] - s * n[0];
    at(2, 0) = t * n[2] * n[0] - s * n[1];
    at(2, 1) = t * n[2] * n[1] + s * n[0];
    at(2, 2) = c + t * n[2] * n[2];
    return r;
}

// Five atoms; the body holds atoms 1, 2, 4 and 5 (atom 5 near the map's low x edge, so part of
// its stencil falls outside); atom 3 is not restrained.
struct Fixture {
    std::vector<double> mass{12.01, 14.01, 16.0, 1.008, 12.01};
    std::vector<double> x{0.4, 0.1,  -0.3, 1.1,  -0.6, 0.9, 0.2, 0.2,
                          0.2, -0.9, 0.7,  -1.0, -4.9, 0.3, 0.1};
    Emaprigid body;
    Fixture() {
        emaps.assign(1, blob_map());
        border = 6;
        xgamma = 0.3;
        body.id = 1;
        body.mapid = 1;
        body.fcons = 0.7;
        body.resolution = 2.0;
        body.idxatom = {1, 2, 4, 5};
        body.natc = 4;
        body.mass = mass[0] + mass[1] + mass[3] + mass[4];
        reset_transform(body);
        body.tran = {0.2, -0.1, 0.15};
        body.rot = rotation({1, 2, 3}, 0.35);
    }
    int natom() const { return static_cast<int>(mass.size()); }
    double energy(const std::vector<double>& crd) {
        Emaprigid b = body;
        double e = 0, s = 0;
        rigideng(natom(), e, s, mass.data(), crd.data(), b);
        return e;
    }
    // Energy, forces and the evaluated body of rigidforce on zeroed forces.
    std::vector<double> forces(double& e, double& s, Emaprigid& out) {
        std::vector<double> f(x.size(), 0.0);
        out = body;
        rigidforce(natom(), e, s, mass.data(), x.data(), f.data(), out);
        return f;
    }
};

// Central difference of the energy for the atoms moved by move(crd, h).
template <class Move> double central(Fixture& fx, Move move, double h) {
    std::vector<double> plus = fx.x, minus = fx.x;
    move(plus, h);
    move(minus, -h);
    return (fx.energy(plus) - fx.energy(minus)) / (2 * h);
}

TEST(EmapForce, AtomForcesAreMinusTheEnergyGradient) {
    for (const bool raw : {false, true}) {
        Fixture fx;
        if (raw)
            fx.body.resolution = -1.0;
        double e = 0, s = 0;
        Emaprigid b;
        const std::vector<double> f = fx.forces(e, s, b);
        EXPECT_DOUBLE_EQ(e, fx.energy(fx.x));
        EXPECT_EQ(b.energy, e);
        EXPECT_NE(e, 0.0);
        for (std::size_t i = 0; i < fx.x.size(); ++i) {
            const double g = central(
                fx, [&](std::vector<double>& c, double h) { c[i] += h; }, 1e-5);
            EXPECT_NEAR(f[i], -g, 1e-7 + 1e-6 * std::abs(g)) << "component " << i << " raw " << raw;
        }
        for (int i = 6; i < 9; ++i)
            EXPECT_EQ(f[static_cast<std::size_t>(i)], 0.0) << "atom 3 is not in the body";
    }
}

// The map's frc and trq are the energy's derivatives for a rigid shift of the atoms and for
// small rotations about the moved map centre; without map motion the atoms feel -frc in total.
TEST(EmapForce, MapForceAndTorqueAreRigidMoveDerivatives) {
    Fixture fx;
    double e = 0, s = 0;
    Emaprigid b;
    const std::vector<double> f = fx.forces(e, s, b);
    const Emapobject& m = emaps[0];
    const Vec3 o{m.center[0] + b.tran[0], m.center[1] + b.tran[1], m.center[2] + b.tran[2]};
    for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (std::size_t a = 0; a < 5; ++a)
            sum += f[3 * a + static_cast<std::size_t>(k)];
        EXPECT_NEAR(sum, -b.frc[static_cast<std::size_t>(k)], 1e-12);
        const auto shift = [&](std::vector<double>& c, double h) {
            for (const int a : fx.body.idxatom)
                c[static_cast<std::size_t>(3 * (a - 1) + k)] += h;
        };
        EXPECT_NEAR(b.frc[static_cast<std::size_t>(k)], central(fx, shift, 1e-5), 1e-7);
        const auto turn = [&](std::vector<double>& c, double h) {
            Vec3 axis{};
            axis[static_cast<std::size_t>(k)] = 1;
            const auto r = rotation(axis, h);
            for (const int a : fx.body.idxatom) {
                double* p = &c[static_cast<std::size_t>(3 * (a - 1))];
                const Vec3 d{p[0] - o[0], p[1] - o[1], p[2] - o[2]};
                for (int i = 0; i < 3; ++i)
                    p[i] = o[static_cast<std::size_t>(i)] + r[static_cast<std::size_t>(i)] * d[0] +
                           r[static_cast<std::size_t>(i + 3)] * d[1] +
                           r[static_cast<std::size_t>(i + 6)] * d[2];
            }
        };
        EXPECT_NEAR(b.trq[static_cast<std::size_t>(k)], central(fx, turn, 1e-5), 1e-7)
            << "axis " << k;
    }
}

// Near a grid point the interpolation stencil moves by one cell: energy and force stay
// continuous and the force still matches a difference taken across the border.
TEST(EmapForce, AtomCrossingACellBorder) {
    Fixture fx;
    fx.body.tran = {};
    fx.body.rot = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    fx.body.idxatom = {1};
    fx.body.mass = fx.mass[0];
    const Emapobject& m = emaps[0];
    fx.x[0] = 2 * m.dx, fx.x[1] = -1 * m.dy, fx.x[2] = 3 * m.dz; // on grid point (2, -1, 3)
    for (int k = 0; k < 3; ++k) {
        const auto move = [&](std::vector<double>& c, double h) {
            c[static_cast<std::size_t>(k)] += h;
        };
        std::vector<double> below = fx.x, above = fx.x;
        move(below, -1e-9);
        move(above, 1e-9);
        double e = 0, s = 0;
        Emaprigid b;
        std::vector<double> f(fx.x.size()), f_below(fx.x.size());
        b = fx.body;
        rigidforce(fx.natom(), e, s, fx.mass.data(), above.data(), f.data(), b);
        b = fx.body;
        rigidforce(fx.natom(), e, s, fx.mass.data(), below.data(), f_below.data(), b);
        const double fk = f[static_cast<std::size_t>(k)];
        EXPECT_NEAR(fx.energy(above) - fx.energy(below), -fk * 2e-9, 1e-12);
        EXPECT_NEAR(fk, f_below[static_cast<std::size_t>(k)], 1e-7);
        const double g = central(fx, move, 1e-4);
        EXPECT_NEAR(f[static_cast<std::size_t>(k)], -g, 1e-6) << "axis " << k;
    }
}

// A map linear in the grid indices is interpolated exactly away from its edges: the energy and
// forces follow by hand.
TEST(EmapForce, LinearMapByHand) {
    Emapobject m;
    m.lx = 12, m.ly = 12, m.lz = 12;
    m.mx = m.my = m.mz = -6;
    m.dx = 0.5, m.dy = 0.75, m.dz = 1.0;
    m.center = {0.1, 0.2, 0.3};
    m.rdata.resize(12 * 12 * 12);
    const Vec3 slope{0.5, -0.25, 0.125}; // per grid step along x, y, z
    for (int k = 0; k < 12; ++k)
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 12; ++i)
                m.rdata[static_cast<std::size_t>(i + 12 * (j + 12 * k))] = static_cast<float>(
                    2.0 + slope[0] * (i - 6) + slope[1] * (j - 6) + slope[2] * (k - 6));
    mapstat(m);
    emaps.assign(1, m);
    border = 6;
    for (const double resolution : {2.0, 0.0}) {
        Emaprigid b;
        b.id = 1, b.mapid = 1, b.fcons = 0.4, b.resolution = resolution;
        b.idxatom = {1, 2};
        b.natc = 2;
        const std::vector<double> mass{12.0, 16.0};
        b.mass = 28.0;
        b.tran = {0.3, -0.2, 0.1};
        b.rot = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // a quarter turn about z
        const std::vector<double> x{0.7, 0.4, -0.6, -0.35, 0.9, 1.3};
        std::vector<double> f(6, 0.0);
        double e = 0, s = 0;
        rigidforce(2, e, s, mass.data(), x.data(), f.data(), b);
        const double rho0 = resolution > 0 ? m.dmean : 0.0, K = b.fcons / m.dstd;
        // The map sees d = r - c - tran turned back: p = (d_y, -d_x, d_z) + c.
        const Vec3 grad{-slope[1] / m.dy, slope[0] / m.dx, slope[2] / m.dz};
        double sum = 0;
        for (std::size_t a = 0; a < 2; ++a) {
            Vec3 d;
            for (std::size_t i = 0; i < 3; ++i)
                d[i] = x[3 * a + i] - m.center[i] - b.tran[i];
            const Vec3 p{d[1] + m.center[0], -d[0] + m.center[1], d[2] + m.center[2]};
            const double rho = 2.0 - rho0 + slope[0] * p[0] / m.dx + slope[1] * p[1] / m.dy +
                               slope[2] * p[2] / m.dz;
            sum += mass[a] * rho;
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(f[3 * a + i], K * mass[a] * grad[i], 1e-9);
        }
        EXPECT_NEAR(s, sum, 1e-9);
        EXPECT_NEAR(e, -K * sum, 1e-9);
    }
}

TEST(EmapForce, ScalesWithTheForceConstantNotWithTheMap) {
    for (const double resolution : {2.0, -1.0}) {
        Fixture fx;
        fx.body.resolution = resolution;
        double e = 0, s = 0;
        Emaprigid b;
        const std::vector<double> f = fx.forces(e, s, b);

        Fixture doubled_k;
        doubled_k.body.resolution = resolution;
        doubled_k.body.fcons *= 2;
        double e2 = 0, s2 = 0;
        const std::vector<double> f2 = doubled_k.forces(e2, s2, b);
        EXPECT_NEAR(e2, 2 * e, 1e-12 * std::abs(e));
        for (std::size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f2[i], 2 * f[i], 1e-12);

        Fixture scaled_map;
        scaled_map.body.resolution = resolution;
        for (float& v : emaps[0].rdata)
            v *= 2;
        mapstat(emaps[0]);
        double e3 = 0, s3 = 0;
        const std::vector<double> f3 = scaled_map.forces(e3, s3, b);
        EXPECT_NEAR(s3, 2 * s, 1e-9 * std::abs(s));
        EXPECT_NEAR(e3, e, 1e-9 * std::abs(e));
        for (std::size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f3[i], f[i], 1e-9);
    }
}

// The moving map takes xgamma of the reaction: one atom keeps -(1 - xgamma) frc; equal masses
// keep that sum, and the rotation part turns back xgamma of the torque about their centre.
TEST(EmapForce, MovingMapTakesUpPartOfTheReaction) {
    Fixture one;
    one.body.idxatom = {2};
    one.body.mass = one.mass[1];
    one.body.tmove = true;
    double e = 0, s = 0;
    Emaprigid b;
    std::vector<double> f = one.forces(e, s, b);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(f[static_cast<std::size_t>(3 + k)],
                    -(1 - xgamma) * b.frc[static_cast<std::size_t>(k)], 1e-12);

    Fixture eq;
    eq.mass.assign(5, 12.0);
    eq.body.mass = 48.0;
    const std::vector<double> still = eq.forces(e, s, b);
    eq.body.tmove = true;
    f = eq.forces(e, s, b);
    Vec3 sbar{}, total{};
    for (const int a : eq.body.idxatom)
        for (int k = 0; k < 3; ++k) {
            sbar[static_cast<std::size_t>(k)] +=
                eq.x[static_cast<std::size_t>(3 * (a - 1) + k)] / 4;
            total[static_cast<std::size_t>(k)] += f[static_cast<std::size_t>(3 * (a - 1) + k)];
        }
    const Emapobject& m = emaps[0];
    Vec3 D, Tc, torque{};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(total[static_cast<std::size_t>(k)],
                    -(1 - xgamma) * b.frc[static_cast<std::size_t>(k)], 1e-12);
        D[static_cast<std::size_t>(k)] = sbar[static_cast<std::size_t>(k)] -
                                         m.center[static_cast<std::size_t>(k)] -
                                         b.tran[static_cast<std::size_t>(k)];
    }
    const Vec3& F = b.frc;
    Tc = {b.trq[0] - (D[1] * F[2] - D[2] * F[1]), b.trq[1] - (D[2] * F[0] - D[0] * F[2]),
          b.trq[2] - (D[0] * F[1] - D[1] * F[0])};
    for (const int a : eq.body.idxatom) {
        const std::size_t o = static_cast<std::size_t>(3 * (a - 1));
        const Vec3 r{eq.x[o] - sbar[0], eq.x[o + 1] - sbar[1], eq.x[o + 2] - sbar[2]};
        const Vec3 c{f[o] - still[o], f[o + 1] - still[o + 1], f[o + 2] - still[o + 2]};
        torque[0] += r[1] * c[2] - r[2] * c[1];
        torque[1] += r[2] * c[0] - r[0] * c[2];
        torque[2] += r[0] * c[1] - r[1] * c[0];
    }
    const double t2 = Tc[0] * Tc[0] + Tc[1] * Tc[1] + Tc[2] * Tc[2];
    ASSERT_GT(t2, 1e-6);
    EXPECT_NEAR(torque[0] * Tc[0] + torque[1] * Tc[1] + torque[2] * Tc[2], xgamma * t2, 1e-9 * t2);
}

TEST(EmapForce, BodiesAddAndShareTheScore) {
    Fixture fx;
    Emaprigid second = fx.body;
    second.id = 2;
    second.idxatom = {3, 4};
    second.mass = fx.mass[2] + fx.mass[3];
    second.fcons = 0.2;
    second.tran = {-0.3, 0.25, 0.0};
    second.rot = rotation({0, 1, -1}, -0.5);
    Emaprigid away = fx.body; // every atom far outside its map
    away.id = 3;
    away.tran = {100, 0, 0};
    emrigs = {fx.body, second, away};
    nrigid = 3;
    std::vector<double> f(fx.x.size(), 0.0), f_sep(fx.x.size(), 0.0);
    double e = 0;
    emapforce(fx.natom(), e, fx.mass.data(), fx.x.data(), f.data());
    double e1 = 0, s1 = 0, e2 = 0, s2 = 0;
    Emaprigid b1 = fx.body, b2 = second;
    rigidforce(fx.natom(), e1, s1, fx.mass.data(), fx.x.data(), f_sep.data(), b1);
    rigidforce(fx.natom(), e2, s2, fx.mass.data(), fx.x.data(), f_sep.data(), b2);
    EXPECT_NE(e2, 0.0);
    EXPECT_DOUBLE_EQ(e, e1 + e2);
    EXPECT_DOUBLE_EQ(scemap, (s1 + s2) / (fx.body.mass + second.mass + away.mass));
    for (std::size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR(f[i], f_sep[i], 1e-14);
    EXPECT_EQ(emrigs[2].energy, 0.0);
    EXPECT_EQ(emrigs[2].frc, (Vec3{0, 0, 0}));
    EXPECT_EQ(emrigs[2].trq, (Vec3{0, 0, 0}));
    EXPECT_EQ(emrigs[1].frc, b2.frc);

    emrigs.clear();
    nrigid = 0;
    emapforce(fx.natom(), e, fx.mass.data(), fx.x.data(), f.data());
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(scemap, 0.0);
}

TEST(EmapForce, RefusesAFlatMapAndAMissingMap) {
    Fixture fx;
    std::fill(emaps[0].rdata.begin(), emaps[0].rdata.end(), 2.0f);
    mapstat(emaps[0]);
    Unit_capture log(6);
    std::vector<double> f(fx.x.size(), 0.0);
    double e = 0, s = 0;
    EXPECT_EQ(exit_status_of([&] {
                  rigidforce(fx.natom(), e, s, fx.mass.data(), fx.x.data(), f.data(), fx.body);
              }),
              1);
    EXPECT_NE(log.text().find(" rigidforce: body 1: map 1 has no spread of its values (dstd = 0)"),
              std::string::npos)
        << log.text();
    fx.body.mapid = 2;
    Unit_capture log2(6);
    EXPECT_EQ(
        exit_status_of([&] { rigideng(fx.natom(), e, s, fx.mass.data(), fx.x.data(), fx.body); }),
        1);
    EXPECT_NE(log2.text().find(" rigideng: body 1 names map 2 of 1"), std::string::npos)
        << log2.text();
    for (const double v : f)
        EXPECT_EQ(v, 0.0);
}

} // namespace
} // namespace kestro::emap
