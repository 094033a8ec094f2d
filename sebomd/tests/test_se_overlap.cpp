// Slater overlaps of an atom pair: the local kernel against a quadrature of the normalised
// orbitals and its closed forms and table windows; the frame and orbital rotation with their
// derivatives; the molecular block against a quadrature in a rotated frame, against central
// differences, under exchange and rotation of the pair, and the exponent cut-off.
#include "sebomd/se_overlap.h"
#include "sebomd/tests/pair_directions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sebomd/se_params.h"
#include "xjq/slater_overlap.h"
#include "xjq/tests/sto_quadrature.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;

constexpr double bohr = 0.529177249;

double norm_factor(double zeta, int n) {
    return std::pow(zeta, n + 0.5) / std::sqrt(2.0);
}

// The orbital of l and |m| in the molecular order of the quadrature helper.
int quadrature_orbital(int l, int m) {
    static constexpr int index[3][3] = {{0, 0, 0}, {3, 1, 0}, {6, 5, 4}};
    return index[l][m];
}

// <a at the origin | b at (0, 0, R)> in one frame, R in bohr.
double quadrature_local(int na, int la, double za, int nb, int lb, double zb, int m, double R) {
    const int ka = quadrature_orbital(la, m), kb = quadrature_orbital(lb, m);
    return sto_test::spheroidal_quadrature(
        R, 0.5 * R * (za + zb), [&](double x, double y, double z) {
            return sto_test::sto(na, za, ka, x, y, z) * sto_test::sto(nb, zb, kb, x, y, z - R);
        });
}

// Kernel value in the common frame (the kernel's second axis faces the first atom).
double local(int na, int la, double za, int nb, int lb, double zb, int m, double R,
             double* ds = nullptr) {
    Sab_cache c;
    const double rpow = std::pow(R, na + nb + 1);
    const double s = sto_overlap(c, na, la, za, norm_factor(za, na), nb, lb, zb,
                                 norm_factor(zb, nb), 1, m, R, rpow, ds);
    const double sign = (lb + m) % 2 == 0 ? 1.0 : -1.0;
    if (ds != nullptr)
        *ds *= sign;
    return sign * s;
}

bool series_window(double t) {
    return std::abs(t) >= 1e-6 && std::abs(t) <= 3;
}

TEST(SeOverlapKernel, EqualsQuadratureAndItsDistanceDerivative) {
    struct Shell {
        int n, l;
    };
    const Shell shells[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 2}};
    // Equal exponents (t = 0), |t| above 3 (recurrence), and the series windows.
    const double zetas[][2] = {{1.7, 1.7}, {2.9, 0.6}, {1.3, 0.9}, {0.8, 2.1}};
    const double distances[] = {1.1, 2.6, 4.3};
    double worst_exact = 0;
    for (const Shell& a : shells)
        for (const Shell& b : shells)
            for (int m = 0; m <= std::min(a.l, b.l); ++m)
                for (const auto& zz : zetas)
                    for (const double R : distances) {
                        const double t = 0.5 * R * (zz[0] - zz[1]);
                        double ds = 0;
                        const double s = local(a.n, a.l, zz[0], b.n, b.l, zz[1], m, R, &ds);
                        const double q = quadrature_local(a.n, a.l, zz[0], b.n, b.l, zz[1], m, R);
                        const bool series = series_window(t);
                        const std::string name = std::to_string(a.n) + "," + std::to_string(a.l) +
                                                 " - " + std::to_string(b.n) + "," +
                                                 std::to_string(b.l) + " m " + std::to_string(m) +
                                                 " t " + std::to_string(t);
                        // The truncated B_k series is the method's own error, up to ~1e-6;
                        // elsewhere the two agree to the quadrature's rounding.
                        EXPECT_NEAR(s, q, series ? 2e-6 : 5e-12) << name;
                        if (!series)
                            worst_exact = std::max(worst_exact, std::abs(s - q));
                        const double h = 1e-5;
                        const double fd = (local(a.n, a.l, zz[0], b.n, b.l, zz[1], m, R + h) -
                                           local(a.n, a.l, zz[0], b.n, b.l, zz[1], m, R - h)) /
                                          (2 * h);
                        EXPECT_NEAR(ds, fd, 1e-8) << name;
                    }
    std::printf("largest deviation from the quadrature outside the series windows: %.2e\n",
                worst_exact);
}

TEST(SeOverlapKernel, ClosedFormsBranchPointsAndReuse) {
    // 1s-1s with equal exponents: e^(-p)(1 + p + p^2/3), p = zeta R, whatever c1 and c2 hold.
    for (const double p : {0.3, 2.0, 7.5}) {
        Sab_cache c;
        const double zeta = 1.3, R = p / zeta;
        double ds = 0;
        const double s =
            sto_overlap(c, 1, 0, zeta, 99.0, 1, 0, zeta, -5.0, 1, 0, R, std::pow(R, 3), &ds);
        EXPECT_NEAR(s, std::exp(-p) * (1 + p + p * p / 3), 1e-14) << p;
        EXPECT_NEAR(ds, -zeta * std::exp(-p) * p * (1 + p) / 3, 1e-13) << p;
    }
    // B_k at the window edges take the smaller term count; just above the larger. The series
    // is summed here from its coefficient formula.
    const auto series = [](int k, double t, int terms) {
        double s = 0, f = 1;
        for (int j = 0; j <= terms; ++j) {
            if (j > 0)
                f *= j;
            if ((k + j) % 2 == 0)
                s += 2 / ((k + j + 1) * f) * std::pow(-t, j);
        }
        return s;
    };
    struct Edge {
        double t;
        int at, above; // series terms at t and just above; 0 = recurrence
    };
    const Edge edges[] = {{0.5, 6, 7}, {1.0, 7, 12}, {2.0, 12, 15}, {3.0, 15, 0}};
    for (const Edge& e : edges)
        for (const double sign : {1.0, -1.0}) {
            const double t = sign * e.t, t2 = sign * (e.t + 1e-9);
            double a[16], b[16], b2[16];
            se_abintg(15, 2.0, t, a, b);
            se_abintg(15, 2.0, t2, a, b2);
            for (int k = 0; k <= 15; ++k) {
                EXPECT_NEAR(b[k], series(k, t, e.at), 1e-15 * std::abs(b[k]) + 1e-16)
                    << "t " << t << " k " << k;
                if (e.above != 0)
                    EXPECT_NEAR(b2[k], series(k, t2, e.above), 1e-15 * std::abs(b2[k]) + 1e-16)
                        << "above t " << t << " k " << k;
                else // the recurrence just above 3 agrees with the 16-term series to ~1e-7
                    EXPECT_NEAR(b2[k], b[k], 2e-7 * std::abs(b[k])) << "k " << k;
            }
        }
    // Equal exponents: B_k(0) exactly and dB_k = 0; dA_k = -A_(k+1).
    {
        double a[16], b[16], da[16], db[16];
        se_gabintg(14, 2.5, 0.0, a, b, da, db);
        for (int k = 0; k <= 14; ++k) {
            EXPECT_EQ(b[k], k % 2 == 0 ? 2.0 / (k + 1) : 0.0);
            EXPECT_EQ(db[k], 0.0);
        }
        double a15[16], b15[16];
        se_abintg(15, 2.5, 0.0, a15, b15);
        for (int k = 0; k < 14; ++k)
            EXPECT_NEAR(da[k], -a15[k + 1], 1e-13 * a15[k + 1]);
    }
    // sigma with refresh 0 right after pi of the same shells equals sigma with refresh 1.
    for (const int l1 : {1, 2}) {
        Sab_cache c;
        const double R = 2.3, rpow = std::pow(R, 7);
        const double c1 = norm_factor(1.6, 3), c2 = norm_factor(1.1, 3);
        double ds1 = 0, ds0 = 0;
        sto_overlap(c, 3, l1, 1.6, c1, 3, 1, 1.1, c2, 1, 1, R, rpow);
        const double reused = sto_overlap(c, 3, l1, 1.6, c1, 3, 1, 1.1, c2, 0, 0, R, rpow, &ds0);
        Sab_cache fresh;
        const double computed =
            sto_overlap(fresh, 3, l1, 1.6, c1, 3, 1, 1.1, c2, 1, 0, R, rpow, &ds1);
        EXPECT_EQ(reused, computed);
        EXPECT_EQ(ds0, ds1);
        EXPECT_EQ(se_sab(3, l1, 1.6, c1, 3, 1, 1.1, c2, 1, -1, R, rpow),
                  sto_overlap(fresh, 3, l1, 1.6, c1, 3, 1, 1.1, c2, 1, 1, R, rpow));
    }
    EXPECT_EQ(se_sab_d(3, 1.6, 1.0, 3, 1, 1.1, 1.0, 1, 1, 2.0, 128.0),
              se_sab(3, 2, 1.6, 1.0, 3, 1, 1.1, 1.0, 1, 1, 2.0, 128.0));
}

TEST(SeOverlapKernel, AgreesWithTheNddoEngineSpOverlaps) {
    const double zetas[][2] = {{1.8, 1.2}, {2.2, 2.2}, {1.1, 1.9}};
    for (int na = 1; na <= 3; ++na)
        for (int la = 0; la < std::min(na, 2); ++la)
            for (int nb = 1; nb <= 3; ++nb)
                for (int lb = 0; lb < std::min(nb, 2); ++lb)
                    for (int m = 0; m <= std::min(la, lb); ++m)
                        for (const auto& zz : zetas)
                            for (const double R : {1.4, 3.0}) {
                                const double ours = local(na, la, zz[0], nb, lb, zz[1], m, R);
                                EXPECT_NEAR(ours,
                                            slateroverlap::getslateroverlap(na, la, nb, lb, m,
                                                                            zz[0], zz[1], R),
                                            2e-6)
                                    << na << la << nb << lb << m;
                            }
}

// ---------------------------------------------------------------------------------------------

using Block = std::array<double, 81>;
double at(const Block& b, int i, int j) {
    return b[static_cast<std::size_t>(9 * (j - 1) + i - 1)];
}

TEST(SeFrame, RotationIsOrthogonalWithExactDerivatives) {
    const double p1[3] = {0.3, -0.2, 0.7};
    const double ends[][3] = {{1.1, 0.4, -0.5},
                              {0.3, -0.2, 2.0},
                              {0.3, -0.2, -1.0},
                              {1.5, 0.9, 0.7},
                              {0.30001, -0.2, 1.7}};
    for (const auto& p2 : ends) {
        const double R = std::hypot(p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]);
        Block t{}, dt[3] = {};
        se_grtrans(p1, p2, R, 9, t, dt[0], dt[1], dt[2], 1);
        std::array<double, 9> f{}, df[3] = {};
        se_grmatrx(p1, p2, R, f, df[0], df[1], df[2], 1);
        // Row z' runs from the first position to the second.
        for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(f[static_cast<std::size_t>(3 * x + 2)], (p2[x] - p1[x]) / R, 1e-15);
        // Both blocks orthogonal to rounding.
        for (int a = 2; a <= 9; ++a)
            for (int b = 2; b <= 9; ++b) {
                if ((a <= 4) != (b <= 4))
                    continue;
                double dot = 0;
                for (int k = 1; k <= 9; ++k)
                    dot += at(t, k, a) * at(t, k, b);
                EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-14) << a << " " << b;
            }
        // The d block is the transformation of the five d functions: 2 tr(M_k F M_mu F^T).
        const double s3 = 1 / (2 * std::sqrt(3.0));
        const double M[5][3][3] = {{{-s3, 0, 0}, {0, -s3, 0}, {0, 0, 2 * s3}},
                                   {{0, 0, 0.5}, {0, 0, 0}, {0.5, 0, 0}},
                                   {{0, 0, 0}, {0, 0, 0.5}, {0, 0.5, 0}},
                                   {{0.5, 0, 0}, {0, -0.5, 0}, {0, 0, 0}},
                                   {{0, 0.5, 0}, {0.5, 0, 0}, {0, 0, 0}}};
        const auto F = [&](int a, int x) { return f[static_cast<std::size_t>(3 * x + a)]; };
        for (int k = 0; k < 5; ++k)
            for (int mu = 0; mu < 5; ++mu) {
                double tr = 0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        for (int x = 0; x < 3; ++x)
                            for (int y = 0; y < 3; ++y)
                                tr += M[k][a][b] * F(b, x) * M[mu][x][y] * F(a, y);
                EXPECT_NEAR(at(t, 5 + k, 5 + mu), 2 * tr, 1e-14);
            }
        // Derivatives with respect to the second position against central differences; the
        // first position's are their negatives.
        Block t1{}, dt1[3] = {};
        se_grtrans(p1, p2, R, 9, t1, dt1[0], dt1[1], dt1[2], 0);
        for (int c = 0; c < 3; ++c) {
            const double h = 1e-6;
            double up[3] = {p2[0], p2[1], p2[2]}, dn[3] = {p2[0], p2[1], p2[2]};
            up[c] += h;
            dn[c] -= h;
            Block tu{}, td{};
            se_rtrans(p1, up, std::hypot(up[0] - p1[0], up[1] - p1[1], up[2] - p1[2]), 9, tu);
            se_rtrans(p1, dn, std::hypot(dn[0] - p1[0], dn[1] - p1[1], dn[2] - p1[2]), 9, td);
            // Entries that depend on the frame's free choice are compared only through
            // invariants below; the z' row and the d_z2 row are fixed by the bond.
            for (int x = 2; x <= 4; ++x)
                EXPECT_NEAR(at(dt[c], 4, x), (at(tu, 4, x) - at(td, 4, x)) / (2 * h), 1e-8);
            for (int mu = 5; mu <= 9; ++mu)
                EXPECT_NEAR(at(dt[c], 5, mu), (at(tu, 5, mu) - at(td, 5, mu)) / (2 * h), 1e-8);
            for (int k = 0; k < 81; ++k)
                EXPECT_EQ(dt1[c][static_cast<std::size_t>(k)], -dt[c][static_cast<std::size_t>(k)]);
        }
        // norbs 4 leaves the d block untouched.
        Block marked;
        marked.fill(7.0);
        se_rtrans(p1, p2, R, 4, marked);
        EXPECT_EQ(at(marked, 5, 5), 7.0);
        EXPECT_EQ(at(marked, 9, 9), 7.0);
        EXPECT_EQ(at(marked, 1, 1), 1.0);
    }
}

// ---------------------------------------------------------------------------------------------

// Test atoms, labelled by atomic number; their overlap normalisation is installed here.
Sto_atom atom(int z, int norbs, int nqn, double zs, double zp, double zd, double x, double y,
              double zc) {
    Sto_atom a;
    a.z = z;
    a.norbs = norbs;
    a.nqn = nqn;
    a.zeta[0] = zs;
    a.zeta[1] = zp;
    a.zeta[2] = zd;
    a.xyz[0] = x;
    a.xyz[1] = y;
    a.xyz[2] = zc;
    for (int l = 0; l < 3; ++l)
        se_ovraux(l + 1, z) = a.zeta[l] > 0 ? norm_factor(a.zeta[l], nqn) : 0.0;
    return a;
}

Sto_atom moved(Sto_atom a, int c, double h) {
    a.xyz[c] += h;
    return a;
}

double distance(const Sto_atom& a, const Sto_atom& b) {
    return std::hypot(a.xyz[0] - b.xyz[0], a.xyz[1] - b.xyz[1], a.xyz[2] - b.xyz[2]);
}

// Molecular orbital k of ours (s, x, y, z, z2, xz, yz, x2-y2, xy) in the helper's order.
constexpr int helper_orbital[9] = {0, 1, 2, 3, 6, 5, 7, 4, 8};

TEST(SeOverlapBlock, EqualsQuadratureInTheMolecularFrame) {
    // Carbon-like (n 2), sulphur-like with d (n 3) and hydrogen-like atoms in general position.
    const Sto_atom c = atom(6, 4, 2, 1.81, 1.69, 0.0, 0.12, -0.3, 0.25);
    const Sto_atom s = atom(16, 9, 3, 2.3, 1.9, 1.4, -0.8, 0.5, 1.1);
    const Sto_atom h = atom(1, 1, 1, 1.2, 0.0, 0.0, 0.9, 0.7, -0.4);
    const Sto_atom se = atom(34, 9, 4, 2.1, 1.8, 1.6, 0.4, 1.2, -0.3);
    const std::pair<Sto_atom, Sto_atom> pairs[] = {{c, h}, {h, c}, {s, c}, {c, s}, {s, h}, {s, se}};
    for (const auto& pair : pairs) {
        const Sto_atom& a = pair.first;
        const Sto_atom& b = pair.second;
        const double R = distance(a, b), Rb = R / bohr;
        Block sb{};
        se_overlp(a, b, R, sb);
        // An orthonormal frame with its third axis from a to b: local point -> molecular.
        double e[3][3];
        for (int k = 0; k < 3; ++k)
            e[2][k] = (b.xyz[k] - a.xyz[k]) / R;
        const double tmp[3] = {1, 0, 0};
        double d = 0;
        for (int k = 0; k < 3; ++k)
            d += tmp[k] * e[2][k];
        double n = 0;
        for (int k = 0; k < 3; ++k) {
            e[0][k] = tmp[k] - d * e[2][k];
            n += e[0][k] * e[0][k];
        }
        for (int k = 0; k < 3; ++k)
            e[0][k] /= std::sqrt(n);
        e[1][0] = e[2][1] * e[0][2] - e[2][2] * e[0][1];
        e[1][1] = e[2][2] * e[0][0] - e[2][0] * e[0][2];
        e[1][2] = e[2][0] * e[0][1] - e[2][1] * e[0][0];
        for (int mu = 1; mu <= a.norbs; ++mu)
            for (int nu = 1; nu <= b.norbs; ++nu) {
                const int la = mu == 1 ? 0 : mu <= 4 ? 1 : 2, lb = nu == 1 ? 0 : nu <= 4 ? 1 : 2;
                const double za = a.zeta[la], zb = b.zeta[lb];
                const double q = sto_test::spheroidal_quadrature(
                    Rb, 0.5 * Rb * (za + zb), [&](double x, double y, double z) {
                        double g[3], g2[3];
                        for (int k = 0; k < 3; ++k) {
                            g[k] = x * e[0][k] + y * e[1][k] + z * e[2][k];
                            g2[k] = g[k] - Rb * e[2][k];
                        }
                        return sto_test::sto(a.nqn, za, helper_orbital[mu - 1], g[0], g[1], g[2]) *
                               sto_test::sto(b.nqn, zb, helper_orbital[nu - 1], g2[0], g2[1],
                                             g2[2]);
                    });
                // 2e-6: the truncated B_k series.
                EXPECT_NEAR(at(sb, mu, nu), q, 2e-6)
                    << a.z << "-" << b.z << " (" << mu << "," << nu << ")";
            }
    }
}

using sebomd_test::Direction;
using sebomd_test::directions;

TEST(SeOverlapBlock, DerivativesMatchCentralDifferencesInEveryFrame) {
    const Sto_atom protos[] = {
        atom(1, 1, 1, 1.2, 0, 0, 0, 0, 0), atom(6, 4, 2, 1.81, 1.69, 0, 0, 0, 0),
        atom(8, 4, 2, 2.7, 2.5, 0, 0, 0, 0), atom(16, 9, 3, 2.3, 1.9, 1.4, 0, 0, 0),
        atom(17, 4, 3, 2.2, 2.0, 0, 0, 0, 0)};
    const std::pair<int, int> pairs[] = {{0, 0}, {1, 0}, {0, 1}, {1, 2}, {3, 4},
                                         {4, 3}, {3, 3}, {2, 2}, {3, 0}};
    for (const auto& [ia, ib] : pairs)
        for (const Direction& dir : directions) {
            Sto_atom a = protos[ia], b = protos[ib];
            for (int k = 0; k < 3; ++k) {
                b.xyz[k] = 0.2 - 0.1 * k;
                a.xyz[k] = b.xyz[k] + dir.v[k];
            }
            const double R = distance(a, b);
            Block s{}, d[3] = {}, s2{};
            se_goverlp(a, b, R, s, d[0], d[1], d[2]);
            se_overlp(a, b, R, s2);
            const std::string name =
                std::to_string(a.z) + "-" + std::to_string(b.z) + " " + dir.name;
            if (a.norbs <= 4 && b.norbs <= 4)
                EXPECT_EQ(s, s2) << name;
            for (int c = 0; c < 3; ++c) {
                const double h = 1e-5;
                const Sto_atom up = moved(a, c, h), dn = moved(a, c, -h);
                Block su{}, sd{};
                se_overlp(up, b, distance(up, b), su);
                se_overlp(dn, b, distance(dn, b), sd);
                for (int mu = 1; mu <= a.norbs; ++mu)
                    for (int nu = 1; nu <= b.norbs; ++nu)
                        EXPECT_NEAR(at(d[c], mu, nu), (at(su, mu, nu) - at(sd, mu, nu)) / (2 * h),
                                    1e-9)
                            << name << " d/d"
                            << "xyz"[c] << " (" << mu << "," << nu << ")";
            }
            // Same element: S(mu, nu) = (-1)^(l_mu + l_nu) S(nu, mu).
            if (a.z == b.z)
                for (int mu = 1; mu <= a.norbs; ++mu)
                    for (int nu = 1; nu <= a.norbs; ++nu) {
                        const int l = (mu == 1   ? 0
                                       : mu <= 4 ? 1
                                                 : 2) +
                                      (nu == 1   ? 0
                                       : nu <= 4 ? 1
                                                 : 2);
                        EXPECT_NEAR(at(s, mu, nu), (l % 2 == 0 ? 1 : -1) * at(s, nu, mu), 1e-14)
                            << name;
                    }
            // Exchange: transposed block, derivatives of opposite sign.
            Block t{}, dt[3] = {};
            se_goverlp(b, a, R, t, dt[0], dt[1], dt[2]);
            for (int mu = 1; mu <= a.norbs; ++mu)
                for (int nu = 1; nu <= b.norbs; ++nu) {
                    EXPECT_NEAR(at(t, nu, mu), at(s, mu, nu), 1e-14) << name;
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(at(dt[c], nu, mu), -at(d[c], mu, nu), 1e-13) << name;
                }
        }
}

TEST(SeOverlapBlock, RotatedPairTurnsThePBlock) {
    const Sto_atom c0 = atom(6, 4, 2, 1.81, 1.69, 0, 0.1, 0.2, 0.3);
    const Sto_atom o0 = atom(8, 4, 2, 2.7, 2.5, 0, 0.9, -0.4, 1.0);
    // A rotation Q about an oblique axis, applied to both positions about the origin.
    const double ax[3] = {0.36, 0.48, 0.8}, th = 0.7, cs = std::cos(th), sn = std::sin(th);
    double Q[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Q[i][j] = (i == j ? cs : 0) + (1 - cs) * ax[i] * ax[j];
        }
    Q[0][1] -= sn * ax[2];
    Q[0][2] += sn * ax[1];
    Q[1][0] += sn * ax[2];
    Q[1][2] -= sn * ax[0];
    Q[2][0] -= sn * ax[1];
    Q[2][1] += sn * ax[0];
    const auto turn = [&](Sto_atom a) {
        double x[3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                x[i] += Q[i][j] * a.xyz[j];
        for (int i = 0; i < 3; ++i)
            a.xyz[i] = x[i];
        return a;
    };
    const Sto_atom c1 = turn(c0), o1 = turn(o0);
    Block s{}, s1{};
    se_overlp(c0, o0, distance(c0, o0), s);
    se_overlp(c1, o1, distance(c1, o1), s1);
    // Orbital representation D: 1 on s, Q on p.
    double D[4][4] = {{1, 0, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            D[i + 1][j + 1] = Q[i][j];
    for (int mu = 0; mu < 4; ++mu)
        for (int nu = 0; nu < 4; ++nu) {
            double want = 0;
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l)
                    want += D[mu][k] * at(s, k + 1, l + 1) * D[nu][l];
            EXPECT_NEAR(at(s1, mu + 1, nu + 1), want, 1e-12) << mu << " " << nu;
        }
}

TEST(SeOverlapBlock, CutOffByTheCallersOrder) {
    // One-orbital atom first and four-orbital atom second at 10 A: the second's d exponent 0
    // keeps the smallest sum at 1.19 (computed); the other order takes no d sum (zero).
    const Sto_atom h = atom(1, 1, 1, 1.19, 0, 0, 0, 0, 0);
    const Sto_atom c = atom(6, 4, 2, 1.81, 1.69, 0, 0, 0, 10.0);
    Block s{}, r{};
    se_overlp(h, c, 10.0, s);
    se_overlp(c, h, 10.0, r);
    EXPECT_GT(std::abs(at(s, 1, 1)), 1e-9);
    EXPECT_LT(std::abs(at(s, 1, 1)), 1e-7);
    EXPECT_EQ(at(r, 1, 1), 0.0);
    // Two four-orbital atoms at 8 A, s and p exponents near 1.7 (sums above 25 / 8): the
    // second's d exponent 0 or 1 brings the smallest sum below and keeps the block, 5 does not.
    for (const double zd : {0.0, 1.0, 5.0}) {
        const Sto_atom a = atom(7, 4, 2, 1.7, 1.72, 0, 0, 0, 0);
        const Sto_atom b = atom(9, 4, 2, 1.68, 1.71, zd, 0, 0, 8.0);
        Block x{};
        se_overlp(a, b, 8.0, x);
        if (zd < 5)
            EXPECT_GT(std::abs(at(x, 1, 1)), 1e-9) << zd;
        else
            EXPECT_EQ(at(x, 1, 1), 0.0);
    }
    // Exactly 25 is computed; just above it is zero.
    const Sto_atom a = atom(1, 1, 1, 1.25, 0, 0, 0, 0, 0);
    for (const auto& [R, zero] : {std::pair{10.0, false}, std::pair{10.0 + 1e-9, true}}) {
        const Sto_atom b = atom(2, 1, 1, 1.25, 0, 0, 0, 0, R);
        Block x{}, d[3] = {};
        x.fill(5.0);
        se_goverlp(a, b, R, x, d[0], d[1], d[2]);
        EXPECT_EQ(at(x, 1, 1) == 0.0, zero) << R;
        EXPECT_EQ(at(x, 2, 1), 5.0); // outside the block: untouched
    }
}

} // namespace
