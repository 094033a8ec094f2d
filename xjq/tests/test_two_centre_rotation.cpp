// Rotation of two-centre two-electron blocks of s, p and d atoms into the molecular frame, checked
// against a four-index transformation whose orbital coefficients come from the real harmonics by
// quadrature on the sphere, against the s/p road of the pair integrals, and against rotational
// invariance of density contractions over blocks from an axially symmetric multipole model.
#include "xjq/rotation.h"

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "lib/mexit.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_repp.h"

namespace kestro {
namespace {

using namespace rotation;
using Vec = std::array<double, 3>;
using Mat9 = std::array<std::array<double, 9>, 9>;

constexpr double pi = 3.141592653589793;

// Real orbitals s, p_x, p_y, p_z, d(x^2-y^2), d(xz), d(z^2), d(yz), d(xy) on the unit sphere.
std::array<double, 9> molecular_orbitals(const Vec& r) {
    const double x = r[0], y = r[1], z = r[2];
    const double cs = std::sqrt(1 / (4 * pi)), cp = std::sqrt(3 / (4 * pi));
    const double cd = std::sqrt(15 / (4 * pi)), cz = std::sqrt(5 / (16 * pi));
    return {cs,
            cp * x,
            cp * y,
            cp * z,
            cd / 2 * (x * x - y * y),
            cd * x * z,
            cz * (3 * z * z - 1),
            cd * y * z,
            cd * x * y};
}

// Local orbitals s, p-sigma, p-pi, p-pi', d-sigma, d-pi, d-pi', d-delta, d-delta' in local
// coordinates x' (pi), y' (pi'), z' (sigma).
std::array<double, 9> local_orbitals(double x, double y, double z) {
    const auto m = molecular_orbitals({x, y, z});
    return {m[0], m[3], m[1], m[2], m[6], m[5], m[7], m[4], m[8]};
}

struct Sphere {
    std::vector<Vec> points;
    std::vector<double> weights;
    Sphere() {
        gsl_integration_glfixed_table* t = gsl_integration_glfixed_table_alloc(8);
        for (std::size_t i = 0; i < 8; ++i) {
            double c = 0, w = 0;
            gsl_integration_glfixed_point(-1, 1, i, &c, &w, t);
            const double s = std::sqrt(1 - c * c);
            for (int k = 0; k < 16; ++k) {
                const double phi = 2 * pi * k / 16;
                points.push_back({s * std::cos(phi), s * std::sin(phi), c});
                weights.push_back(w * 2 * pi / 16);
            }
        }
        gsl_integration_glfixed_table_free(t);
    }
};
const Sphere& sphere() {
    static const Sphere s;
    return s;
}

// Axes of the pair frame for the vector from the first atom to the second: sigma along it,
// pi = (c_phi c_theta, s_phi c_theta, -s_theta), pi' = (-s_phi, c_phi, 0).
std::array<Vec, 3> pair_axes(const Vec& v) {
    const double rho = std::hypot(v[0], v[1]), r = std::hypot(v[0], v[1], v[2]);
    double cp = 1, sp = 0, ct = v[2] > 0 ? 1 : -1, st = 0;
    if (rho > 0) {
        cp = v[0] / rho;
        sp = v[1] / rho;
        ct = v[2] / r;
        st = rho / r;
    }
    if (rho == 0)
        cp = ct; // on the axis: the pi axis is (c, 0, 0) with c the sign of z
    return {Vec{cp * st, sp * st, ct}, Vec{cp * ct, sp * ct, -st}, Vec{-sp, cp, 0}};
}

// U(mu, a) = <molecular orbital mu | local orbital a> for the pair frame of v.
Mat9 orbital_transform(const Vec& v) {
    const auto e = pair_axes(v);
    Mat9 u{};
    const Sphere& q = sphere();
    for (std::size_t k = 0; k < q.points.size(); ++k) {
        const Vec& r = q.points[k];
        const auto dot = [&](const Vec& a) { return a[0] * r[0] + a[1] * r[1] + a[2] * r[2]; };
        const auto m = molecular_orbitals(r);
        const auto l = local_orbitals(dot(e[1]), dot(e[2]), dot(e[0]));
        for (int mu = 0; mu < 9; ++mu)
            for (int a = 0; a < 9; ++a)
                u[mu][a] += q.weights[k] * m[mu] * l[a];
    }
    return u;
}

// <orbital mu | orbital nu rotated by Q> for the rotation matrix Q (rows).
Mat9 rotated_orbitals(const std::array<Vec, 3>& Q) {
    Mat9 u{};
    const Sphere& q = sphere();
    for (std::size_t k = 0; k < q.points.size(); ++k) {
        const Vec& r = q.points[k];
        // The rotated orbital at r is the orbital at Q^T r.
        const Vec back = {Q[0][0] * r[0] + Q[1][0] * r[1] + Q[2][0] * r[2],
                          Q[0][1] * r[0] + Q[1][1] * r[1] + Q[2][1] * r[2],
                          Q[0][2] * r[0] + Q[1][2] * r[1] + Q[2][2] * r[2]};
        const auto m = molecular_orbitals(r);
        const auto l = molecular_orbitals(back);
        for (int mu = 0; mu < 9; ++mu)
            for (int a = 0; a < 9; ++a)
                u[mu][a] += q.weights[k] * m[mu] * l[a];
    }
    return u;
}

int pair_index(int a, int b) { // orbitals from 0; pairs from 0
    return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a;
}
int orbitals_of(int pairs) {
    return pairs == 1 ? 1 : pairs == 10 ? 4 : 9;
}

// Molecular-frame block by the plain four-index transformation of the local block.
std::vector<double> transformed(const std::vector<double>& local, int na, int nb, const Mat9& u) {
    const int oa = orbitals_of(na), ob = orbitals_of(nb);
    std::vector<double> w(local.size(), 0.0);
    for (int mu = 0; mu < oa; ++mu)
        for (int nu = 0; nu <= mu; ++nu)
            for (int la = 0; la < ob; ++la)
                for (int si = 0; si <= la; ++si) {
                    double s = 0;
                    for (int a = 0; a < oa; ++a)
                        for (int b = 0; b < oa; ++b)
                            for (int c = 0; c < ob; ++c)
                                for (int d = 0; d < ob; ++d)
                                    s += u[mu][a] * u[nu][b] * u[la][c] * u[si][d] *
                                         local[static_cast<std::size_t>(pair_index(a, b) * nb +
                                                                        pair_index(c, d))];
                    w[static_cast<std::size_t>(pair_index(mu, nu) * nb + pair_index(la, si))] = s;
                }
    return w;
}

std::vector<double> rotated(std::vector<double> local, int na, int nb, const Vec& v) {
    Rotation_table t{};
    getrotationmatrix(v.data(), t, na == 45 || nb == 45 ? 1 : 0);
    rotate2center2electron(local, na, nb, t);
    return local;
}

double max_abs(const std::vector<double>& w) {
    double m = 0;
    for (const double x : w)
        m = std::max(m, std::abs(x));
    return m;
}

std::vector<Vec> directions() {
    std::vector<Vec> d = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},       {0, -1, 0},
                          {0, 0, 1}, {0, 0, -1}, {1e-5, 2e-5, 1}, {-0.3, 0, -0.9}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 8; ++k)
        d.push_back({u(rng), u(rng), u(rng)});
    return d;
}

// Intermediates of 1e-10 or less are not scattered; near the axis, products of the small sine
// fall there, and an entry can miss up to a few of them.
double dropped_bound(const Vec& v) {
    return std::hypot(v[0], v[1]) < 1e-3 * std::hypot(v[0], v[1], v[2]) ? 1e-9 : 0.0;
}

TEST(TwoCentreRotation, DTableMatchesTheHarmonics) {
    for (const Vec& v : directions()) {
        Rotation_table t{};
        getrotationmatrix(v.data(), t, 1);
        const Mat9 u = orbital_transform(v);
        const int p_columns[3] = {2, 4, 7}, d_columns[5] = {11, 16, 22, 29, 37};
        for (int l = 0; l < 3; ++l)
            for (int n = 0; n < 3; ++n)
                EXPECT_NEAR(at(t, n + 1, p_columns[l]), u[1 + n][1 + l], 1e-14);
        // sqrt(3)/2 enters the table to 13 digits.
        for (int l = 0; l < 5; ++l)
            for (int m = 0; m < 5; ++m)
                EXPECT_NEAR(at(t, m + 1, d_columns[l]), u[4 + m][4 + l], 1e-12)
                    << v[0] << " " << v[1] << " " << v[2] << " d" << m << " from " << l;
    }
}

// A local block with random values where the mask allows them and zeros elsewhere.
std::vector<double> random_local_block(int na, int nb, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-2, 2);
    const auto mask = elementorbitalindex::is2centerintegralzero();
    std::vector<double> w(static_cast<std::size_t>(na * nb), 0.0);
    for (int a = 1; a <= na; ++a)
        for (int b = 1; b <= nb; ++b)
            if (elementorbitalindex::mask_entry(mask, a, b))
                w[static_cast<std::size_t>((a - 1) * nb + b - 1)] = u(rng);
    return w;
}

TEST(TwoCentreRotation, EqualsTheFourIndexTransformation) {
    std::mt19937 rng(5);
    const std::pair<int, int> shapes[] = {{45, 45}, {45, 10}, {10, 45}, {45, 1}, {1, 45},
                                          {10, 10}, {10, 1},  {1, 10},  {1, 1}};
    for (const auto& [na, nb] : shapes)
        for (const Vec& v : directions()) {
            const auto local = random_local_block(na, nb, rng);
            const auto want = transformed(local, na, nb, orbital_transform(v));
            const auto got = rotated(local, na, nb, v);
            const double tol =
                (na == 45 || nb == 45 ? 1e-11 : 1e-13) * max_abs(local) + dropped_bound(v);
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_NEAR(got[k], want[k], tol) << na << "x" << nb << " along " << v[0] << " "
                                                  << v[1] << " " << v[2] << " entry " << k;
        }
}

TEST(TwoCentreRotation, SmallIntermediatesAreDropped) {
    std::mt19937 rng(2);
    auto local = random_local_block(45, 45, rng);
    for (double& x : local)
        x *= 1e-11;
    EXPECT_EQ(max_abs(rotated(local, 45, 45, {0.3, -0.4, 0.8})), 0.0);
}

TEST(TwoCentreRotation, BadCountsAreRefused) {
    Rotation_table t{};
    std::vector<double> w(45 * 45, 0.0);
    const std::pair<int, int> cases[] = {{4, 10}, {45, 0}, {46, 1}, {-1, 10}};
    for (const auto& [na, nb] : cases) {
        testing::internal::CaptureStdout();
        Mexit_guard guard;
        int status = 0;
        try {
            rotate2center2electron(w, na, nb, t);
        } catch (const Fatal_exit& e) {
            status = e.status;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << na << " " << nb;
        EXPECT_NE(out.find("rotate2center2electron: orbital pair counts"), std::string::npos)
            << out;
    }
    // A block shorter than the counts say.
    std::vector<double> short_block(99, 0.0);
    testing::internal::CaptureStdout();
    Mexit_guard guard;
    int status = 0;
    try {
        rotate2center2electron(short_block, 10, 10, t);
    } catch (const Fatal_exit& e) {
        status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("for a block of 99 integrals"), std::string::npos) << out;
}

// An axially symmetric model of the local integrals: every orbital-pair distribution is cut to
// the multipoles it carries (ss: 0; sp, pd: 1; sd: 2; pp, dd: 0 and 2) and two multipoles couple
// only through equal components about the axis, with a strength for each pair of kinds, orders
// and |m|.
struct Multipole_model {
    // c[pair][comp]: components 0 (L 0), 1-3 (L 1: z, x, y), 4-8 (L 2: z^2, xz, yz, x^2-y^2, xy).
    double c[45][9] = {};
    double strength[7][7][3][3][3] = {};
    static int order(int comp) { return comp == 0 ? 0 : comp < 4 ? 1 : 2; }
    static int m_of(int comp) {
        const int m[9] = {0, 0, 1, 1, 0, 1, 1, 2, 2};
        return m[comp];
    }
    static bool carries(int kind, int l) {
        switch (kind) {
        case 1:
            return l == 0;
        case 2:
        case 5:
            return l == 1;
        case 4:
            return l == 2;
        default:
            return l != 1;
        }
    }
    static int kind_of(int a, int b) { // orbitals from 0
        const auto shell = [](int o) { return o == 0 ? 0 : o < 4 ? 1 : 2; };
        const int hi = std::max(shell(a), shell(b)), lo = std::min(shell(a), shell(b));
        const int kinds[3][3] = {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}};
        return kinds[hi][lo];
    }
    int kind[45] = {};
    explicit Multipole_model(std::mt19937& rng) {
        const Sphere& q = sphere();
        for (int a = 0; a < 9; ++a)
            for (int b = 0; b <= a; ++b) {
                const int ij = pair_index(a, b);
                kind[ij] = kind_of(a, b);
                for (std::size_t k = 0; k < q.points.size(); ++k) {
                    const Vec& r = q.points[k];
                    const auto o = local_orbitals(r[0], r[1], r[2]);
                    // Harmonic components in the same local coordinates.
                    const auto y = local_orbitals(r[0], r[1], r[2]);
                    const double comps[9] = {y[0], y[1], y[2], y[3], y[4], y[5], y[6], y[7], y[8]};
                    for (int cp = 0; cp < 9; ++cp)
                        if (carries(kind[ij], order(cp)))
                            c[ij][cp] += q.weights[k] * o[a] * o[b] * comps[cp];
                }
            }
        std::uniform_real_distribution<double> u(0.5, 3.0);
        for (auto& a : strength)
            for (auto& b : a)
                for (auto& l1 : b)
                    for (auto& l2 : l1)
                        for (double& s : l2)
                            s = u(rng);
    }
    // Components pair as (0|0), (z|z), (x|x), (y|y) across orders, and so on: same m, same
    // cosine or sine part.
    static int partner_class(int comp) {
        const int cls[9] = {0, 0, 1, 2, 0, 1, 2, 3, 4};
        return cls[comp];
    }
    std::vector<double> block(int na, int nb) const {
        std::vector<double> w(static_cast<std::size_t>(na * nb), 0.0);
        for (int ij = 0; ij < na; ++ij)
            for (int kl = 0; kl < nb; ++kl) {
                double s = 0;
                for (int p = 0; p < 9; ++p)
                    for (int q = 0; q < 9; ++q)
                        if (partner_class(p) == partner_class(q))
                            s += c[ij][p] * c[kl][q] *
                                 strength[kind[ij]][kind[kl]][order(p)][order(q)][m_of(p)];
                w[static_cast<std::size_t>(ij * nb + kl)] = s;
            }
        return w;
    }
};

TEST(TwoCentreRotation, MaskHoldsEveryIntegralOfTheMultipoleModel) {
    std::mt19937 rng(9);
    const Multipole_model model(rng);
    const auto w = model.block(45, 45);
    const auto mask = elementorbitalindex::is2centerintegralzero();
    int outside = 0, inside_nonzero = 0;
    for (int a = 1; a <= 45; ++a)
        for (int b = 1; b <= 45; ++b) {
            const double x = w[static_cast<std::size_t>((a - 1) * 45 + b - 1)];
            if (!elementorbitalindex::mask_entry(mask, a, b))
                outside += std::abs(x) > 1e-13 ? 1 : 0;
            else
                inside_nonzero += std::abs(x) > 1e-13 ? 1 : 0;
        }
    EXPECT_EQ(outside, 0);
    // (s p-sigma | s s) and (p-sigma p-sigma | s s) among them.
    EXPECT_GT(std::abs(w[static_cast<std::size_t>(1 * 45 + 0)]), 1e-3);
    EXPECT_GT(std::abs(w[static_cast<std::size_t>(2 * 45 + 0)]), 1e-3);
    EXPECT_GT(inside_nonzero, 300);
}

// Sum over mu >= nu, la >= si of the pair weights of two densities times the block.
double contraction(const std::vector<double>& w, int na, int nb, const Mat9& pa, const Mat9& pb) {
    const int oa = orbitals_of(na), ob = orbitals_of(nb);
    double e = 0;
    for (int mu = 0; mu < oa; ++mu)
        for (int nu = 0; nu <= mu; ++nu)
            for (int la = 0; la < ob; ++la)
                for (int si = 0; si <= la; ++si)
                    e += (mu == nu ? 1 : 2) * pa[mu][nu] * (la == si ? 1 : 2) * pb[la][si] *
                         w[static_cast<std::size_t>(pair_index(mu, nu) * nb + pair_index(la, si))];
    return e;
}

Mat9 random_density(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    Mat9 p{};
    for (int a = 0; a < 9; ++a)
        for (int b = 0; b <= a; ++b)
            p[a][b] = p[b][a] = u(rng);
    return p;
}

Mat9 similarity(const Mat9& u, const Mat9& p) {
    Mat9 r{};
    for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b)
            for (int c = 0; c < 9; ++c)
                for (int d = 0; d < 9; ++d)
                    r[a][b] += u[a][c] * p[c][d] * u[b][d];
    return r;
}

std::array<Vec, 3> random_rotation(std::mt19937& rng) {
    std::normal_distribution<double> g;
    Vec a{g(rng), g(rng), g(rng)}, b{g(rng), g(rng), g(rng)};
    const auto unit = [](Vec v) {
        const double n = std::hypot(v[0], v[1], v[2]);
        return Vec{v[0] / n, v[1] / n, v[2] / n};
    };
    a = unit(a);
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    b = unit({b[0] - d * a[0], b[1] - d * a[1], b[2] - d * a[2]});
    const Vec c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return {a, b, c};
}

TEST(TwoCentreRotation, DensityContractionsAreRotationInvariant) {
    std::mt19937 rng(13);
    const Multipole_model model(rng);
    const std::pair<int, int> shapes[] = {{45, 45}, {45, 10}, {10, 45}, {45, 1}, {10, 10}, {1, 10}};
    for (const auto& [na, nb] : shapes) {
        const auto local = model.block(na, nb);
        for (const Vec& v : directions()) {
            const auto Q = random_rotation(rng);
            const Mat9 uq = rotated_orbitals(Q);
            const Vec qv = {Q[0][0] * v[0] + Q[0][1] * v[1] + Q[0][2] * v[2],
                            Q[1][0] * v[0] + Q[1][1] * v[1] + Q[1][2] * v[2],
                            Q[2][0] * v[0] + Q[2][1] * v[1] + Q[2][2] * v[2]};
            const Mat9 pa = random_density(rng), pb = random_density(rng);
            const double e = contraction(rotated(local, na, nb, v), na, nb, pa, pb);
            const double eq = contraction(rotated(local, na, nb, qv), na, nb, similarity(uq, pa),
                                          similarity(uq, pb));
            EXPECT_NEAR(eq, e, 1e-11 * std::max(1.0, std::abs(e)) + 10 * dropped_bound(v))
                << na << "x" << nb << " along " << v[0] << " " << v[1] << " " << v[2];
            // The spherical averages of both atoms see the local (ss|ss)-like traces only.
            Mat9 ia{}, ib{};
            for (int k = 0; k < 9; ++k)
                ia[k][k] = ib[k][k] = 1;
            const double trace = contraction(local, na, nb, ia, ib);
            EXPECT_NEAR(contraction(rotated(local, na, nb, v), na, nb, ia, ib), trace,
                        1e-11 * std::max(1.0, std::abs(trace)) + 10 * dropped_bound(v));
        }
    }
}

// Within 1e-7 of the z axis the table is that of the axis itself: the block is off by no more
// than the angle, 1e-7 relative.
TEST(TwoCentreRotation, DirectionsInsideTheAxisCutTakeTheAxis) {
    // An axially symmetric block, so the choice of the perpendicular axes does not matter.
    std::mt19937 rng(17);
    const auto local = Multipole_model(rng).block(45, 45);
    for (const Vec& v : {Vec{3e-8, -4e-8, 1}, Vec{-6e-8, 8e-8, -1}}) {
        const Vec axis = {0, 0, v[2]};
        const auto got = rotated(local, 45, 45, v);
        const auto on_axis = rotated(local, 45, 45, axis);
        const auto exact = transformed(local, 45, 45, orbital_transform(v));
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k], on_axis[k]) << k;
            EXPECT_NEAR(got[k], exact[k], 1e-7 * max_abs(local) * 10) << k;
        }
    }
}

// The one-electron block between two d atoms and the core attractions of a d atom: the local
// matrices of the pair frame transformed with the orbital coefficients of the harmonics.
TEST(TwoCentreRotation, ResonanceAndCoreBlocksEqualTheTransformedLocalMatrices) {
    std::array<double, 14> hl{};
    std::array<double, 20> core{};
    for (int k = 0; k < 14; ++k)
        hl[static_cast<std::size_t>(k)] = -2.5 + 0.37 * k;
    for (int k = 0; k < 20; ++k)
        core[static_cast<std::size_t>(k)] = -4.0 + 0.29 * k;
    // Local resonance matrix, rows atom i's local orbitals, columns atom j's.
    Mat9 hloc{};
    const auto set = [&](int a, int b, int k) { hloc[a][b] = hl[static_cast<std::size_t>(k - 1)]; };
    set(0, 0, 1);
    set(0, 1, 2);
    set(1, 0, 3);
    set(1, 1, 4);
    set(2, 2, 5);
    set(3, 3, 5);
    set(4, 0, 6);
    set(0, 4, 7);
    set(4, 1, 8);
    set(1, 4, 9);
    set(5, 2, 10);
    set(6, 3, 10);
    set(2, 5, 11);
    set(3, 6, 11);
    set(4, 4, 12);
    set(5, 5, 13);
    set(6, 6, 13);
    set(7, 7, 14);
    set(8, 8, 14);
    // Local core attraction matrix of one atom from its ten rows.
    const auto core_matrix = [&](int column) {
        const auto c = [&](int r) { return core[static_cast<std::size_t>(column * 10 + r - 1)]; };
        Mat9 m{};
        const auto sym = [&](int a, int b, double v) { m[a][b] = m[b][a] = v; };
        sym(0, 0, c(1));
        sym(1, 0, c(2));
        sym(1, 1, c(3));
        sym(2, 2, c(4));
        sym(3, 3, c(4));
        sym(4, 0, c(5));
        sym(4, 1, c(6));
        sym(4, 4, c(7));
        sym(5, 2, c(8));
        sym(6, 3, c(8));
        sym(5, 5, c(9));
        sym(6, 6, c(9));
        sym(7, 7, c(10));
        sym(8, 8, c(10));
        return m;
    };
    const auto transform = [](const Mat9& u, const Mat9& m, int mu, int nu) {
        double s = 0;
        for (int a = 0; a < 9; ++a)
            for (int b = 0; b < 9; ++b)
                s += u[mu][a] * m[a][b] * u[nu][b];
        return s;
    };
    for (const Vec& v : directions()) {
        Rotation_table t{};
        getrotationmatrix(v.data(), t, 1);
        const Mat9 u = orbital_transform(v);
        // Atom i: orbitals 10-18 (rows), atom j: orbitals 1-9.
        const int fi = 10, fj = 1, norbs = 18, ntri = norbs * (norbs + 1) / 2;
        std::vector<double> h(static_cast<std::size_t>(ntri), 0.0);
        rotate1elec(fi, fj, 9, 9, hl, t, norbs, h, ntri);
        rotatecore(fi, fj, 9, 9, fi * (fi + 1) / 2, fj * (fj + 1) / 2, core, t, h);
        const auto H = [&](int a, int b) {
            return h[static_cast<std::size_t>(a * (a - 1) / 2 + b - 1)];
        };
        const Mat9 ci = core_matrix(0), cj = core_matrix(1);
        for (int mu = 0; mu < 9; ++mu)
            for (int nu = 0; nu < 9; ++nu) {
                EXPECT_NEAR(H(fi + mu, fj + nu), transform(u, hloc, mu, nu), 1e-11)
                    << "resonance " << mu << " " << nu << " along " << v[0] << " " << v[1] << " "
                    << v[2];
                if (nu <= mu) {
                    EXPECT_NEAR(H(fi + mu, fi + nu), transform(u, ci, mu, nu), 1e-11)
                        << "core i " << mu << " " << nu;
                    EXPECT_NEAR(H(fj + mu, fj + nu), transform(u, cj, mu, nu), 1e-11)
                        << "core j " << mu << " " << nu;
                }
            }
    }
}

// The s/p road: the pair integrals rotated there equal the local block of the same integrals,
// written in the frame whose sigma axis runs from the first atom to the second, rotated here.
TEST(TwoCentreRotation, SpBlocksEqualThePairIntegralRoad) {
    using Record = qm2_params_module::Qm2_params_type;
    const auto method = qmmm_test::method("AM1");
    qm2_parameters::initializeparameter(method);
    const auto make = [&](int za, int zb) {
        Record p;
        qm2_params_module::allocate_qm2_params_type(p, 2, 2, method, 0, 0);
        const std::vector<std::int32_t> atoms = {za, zb};
        qm2_load_params::per_atom_parameters(
            p, qm2_load_params::method_set(qm2_parameters::tables, method), qm2_parameters::tables,
            atoms, 1);
        for (int i = 1; i <= 2; ++i) {
            p.atom_norbs(i) = atoms[i - 1] == 1 ? 1 : 4;
            p.atom_core_chg(i) = qm2_parameters::tables.core_chg(atoms[i - 1]);
        }
        return p;
    };
    // Local pairs ss, sigma s, sigma sigma, pi s, pi sigma, pi pi, pi' s, pi' sigma, pi' pi,
    // pi' pi' (rows A, columns B): the integral number, negative where the reversed sigma axis
    // changes its sign.
    constexpr int local_index[10][10] = {
        {1, -5, 11, 0, 0, 12, 0, 0, 0, 12}, {-2, 6, -13, 0, 0, -14, 0, 0, 0, -14},
        {3, -8, 16, 0, 0, 18, 0, 0, 0, 18}, {0, 0, 0, 7, -15, 0, 0, 0, 0, 0},
        {0, 0, 0, -10, 20, 0, 0, 0, 0, 0},  {4, -9, 17, 0, 0, 19, 0, 0, 0, 21},
        {0, 0, 0, 0, 0, 0, 7, -15, 0, 0},   {0, 0, 0, 0, 0, 0, -10, 20, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 22, 0},    {4, -9, 17, 0, 0, 21, 0, 0, 0, 19},
    };
    for (const auto& [za, zb] : {std::pair{6, 8}, {8, 6}, {6, 1}, {1, 7}, {1, 1}})
        for (const Vec& u : directions()) {
            const Record p = make(za, zb);
            const double n = std::hypot(u[0], u[1], u[2]);
            const Vec xa = {0.2, -0.1, 0.4};
            const Vec xb = {xa[0] + 1.3 * u[0] / n, xa[1] + 1.3 * u[1] / n, xa[2] + 1.3 * u[2] / n};
            std::array<double, 22> ri{};
            std::array<double, 20> core{};
            std::array<double, 100> w{};
            int kr = 0;
            qm2_rotate_qmqm(p, false, {1, 2, 1, 2}, xa.data(), xb.data(), w, kr, ri, core, nullptr);
            const int na = za == 1 ? 1 : 10, nb = zb == 1 ? 1 : 10;
            std::vector<double> local(static_cast<std::size_t>(na * nb), 0.0);
            for (int a = 0; a < na; ++a)
                for (int b = 0; b < nb; ++b) {
                    const int k = local_index[a][b];
                    if (k != 0)
                        local[static_cast<std::size_t>(a * nb + b)] =
                            (k > 0 ? 1 : -1) * ri[static_cast<std::size_t>(std::abs(k) - 1)];
                }
            const Vec v = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
            const auto got = rotated(local, na, nb, v);
            ASSERT_EQ(static_cast<int>(got.size()), kr);
            for (int k = 0; k < kr; ++k)
                EXPECT_NEAR(got[static_cast<std::size_t>(k)], w[static_cast<std::size_t>(k)],
                            1e-12 * std::max(1.0, std::abs(w[static_cast<std::size_t>(k)])) +
                                dropped_bound(u))
                    << za << "-" << zb << " along " << u[0] << " " << u[1] << " " << u[2]
                    << " entry " << k;
        }
}

} // namespace
} // namespace kestro
