// The one-centre Fock terms of an atom with d orbitals: the energy 1/2 tr P G(P) of its
// one-centre integrals is unchanged when the density is rotated with the atom (s, p and d
// orbitals transformed together), for any radial parameters; the integrals of one element are
// computed once for consecutive atoms and again after a reset.
#include "xjq/qm2_fock_d.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qmmm_struct;

// A region of `natoms` atoms of one element with s, p and d orbitals, without s/p one-centre
// values (their terms rotate among themselves and are left out).
void d_region(int natoms, double zs, double zp, double zd) {
    qmmm_test::release_region();
    auto& rs = qmmm_struct;
    rs.nquant = rs.nquant_plus_nlink = natoms;
    rs.qm_atom_type_index.allocate(natoms);
    for (int a = 1; a <= natoms; ++a)
        rs.qm_atom_type_index(a) = 1;
    auto& p = qm2_params;
    const int norbs = 9 * natoms;
    p.atom_norbs.allocate(natoms);
    p.atom_orb_range.allocate(2 * natoms);
    p.atom_onec_2e.allocate(5 * natoms);
    for (int a = 1; a <= natoms; ++a) {
        p.atom_norbs(a) = 9;
        p.atom_orb_range(2 * a - 1) = 9 * (a - 1) + 1;
        p.atom_orb_range(2 * a) = 9 * a;
    }
    p.tri_offset.allocate(norbs);
    p.tri_diag.allocate(norbs);
    for (int i = 1; i <= norbs; ++i) {
        p.tri_offset(i) = i * (i - 1) / 2;
        p.tri_diag(i) = i * (i + 1) / 2;
    }
    for (auto* a : {&p.s_exp_tail, &p.p_exp_tail, &p.d_exp_tail, &p.type_f0sd, &p.type_g2sd})
        a->allocate(1);
    p.sp_pqn.allocate(1);
    p.d_pqn.allocate(1);
    p.sp_pqn(1) = 3;
    p.d_pqn(1) = 3;
    p.s_exp_tail(1) = zs;
    p.p_exp_tail(1) = zp;
    p.d_exp_tail(1) = zd;
    qmmm_module::qm2_struct.fock2_density_work.allocate(81 * natoms);
}

using Mat3 = std::array<double, 9>; // row-major

// The 9 x 9 transformation of s, (px, py, pz), (d x2-y2, d xz, d z2, d yz, d xy) under the
// rotation r: each d orbital as the quadratic form r^T Q r, Q of Frobenius norm^2 1/2.
std::array<double, 81> orbital_rotation(const Mat3& r) {
    const double s3 = std::sqrt(3.0);
    const std::array<Mat3, 5> q = {{{0.5, 0, 0, 0, -0.5, 0, 0, 0, 0},
                                    {0, 0, 0.5, 0, 0, 0, 0.5, 0, 0},
                                    {-1 / (2 * s3), 0, 0, 0, -1 / (2 * s3), 0, 0, 0, 1 / s3},
                                    {0, 0, 0, 0, 0, 0.5, 0, 0.5, 0},
                                    {0, 0.5, 0, 0.5, 0, 0, 0, 0, 0}}};
    std::array<double, 81> t{};
    t[0] = 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[(1 + i) * 9 + 1 + j] = r[i * 3 + j];
    for (int b = 0; b < 5; ++b) {
        // R Q_b R^T, then its components along each Q_a.
        Mat3 m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        m[i * 3 + j] += r[i * 3 + k] * q[b][k * 3 + l] * r[j * 3 + l];
        for (int a = 0; a < 5; ++a) {
            double dot = 0;
            for (int k = 0; k < 9; ++k)
                dot += q[a][k] * m[k];
            t[(4 + a) * 9 + 4 + b] = 2 * dot;
        }
    }
    return t;
}

std::size_t tri(int i, int j) {
    if (i < j)
        std::swap(i, j);
    return static_cast<std::size_t>(i * (i + 1) / 2 + j);
}

double onecentre_energy(const std::vector<double>& p) {
    std::vector<double> g(p.size(), 0.0);
    qm2_fock_d::qm2_fock1_d(g, p, 0);
    double e = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j <= i; ++j)
            e += (i == j ? 0.5 : 1.0) * p[tri(i, j)] * g[tri(i, j)];
    return e;
}

TEST(FockD, OneCentreEnergyIsRotationallyInvariant) {
    struct Case {
        const char* name;
        double zs, zp, zd;
    };
    const Case cases[] = {{"compact d", 1.6, 1.3, 2.4}, {"diffuse d", 1.9, 1.5, 0.9}};
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::normal_distribution<double> g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d_region(1, c.zs, c.zp, c.zd);
        std::vector<double> p(45);
        for (double& v : p)
            v = u(gen);
        const double e0 = onecentre_energy(p);
        EXPECT_GT(std::abs(e0), 1e-3);
        for (int trial = 0; trial < 4; ++trial) {
            double qv[4] = {g(gen), g(gen), g(gen), g(gen)};
            const double n =
                std::sqrt(qv[0] * qv[0] + qv[1] * qv[1] + qv[2] * qv[2] + qv[3] * qv[3]);
            const double a = qv[0] / n, b = qv[1] / n, cq = qv[2] / n, d = qv[3] / n;
            const Mat3 r = {a * a + b * b - cq * cq - d * d,
                            2 * (b * cq - a * d),
                            2 * (b * d + a * cq),
                            2 * (b * cq + a * d),
                            a * a - b * b + cq * cq - d * d,
                            2 * (cq * d - a * b),
                            2 * (b * d - a * cq),
                            2 * (cq * d + a * b),
                            a * a - b * b - cq * cq + d * d};
            const auto t = orbital_rotation(r);
            std::vector<double> pr(45, 0.0);
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j <= i; ++j) {
                    double s = 0;
                    for (int k = 0; k < 9; ++k)
                        for (int l = 0; l < 9; ++l)
                            s += t[i * 9 + k] * p[tri(k, l)] * t[j * 9 + l];
                    pr[tri(i, j)] = s;
                }
            EXPECT_NEAR(onecentre_energy(pr), e0, 1e-10 * std::abs(e0)) << "rotation " << trial;
        }
    }
    qmmm_test::release_region();
}

TEST(FockD, OneCentreTermsOfEqualAtomsAndReset) {
    d_region(2, 1.6, 1.3, 2.4);
    std::mt19937 gen(2);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    // The same density block on both atoms gives the same terms on both.
    std::vector<double> p(171, 0.0);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j <= i; ++j)
            p[tri(i, j)] = p[tri(9 + i, 9 + j)] = u(gen);
    std::vector<double> f(171, 0.0);
    qm2_fock_d::qm2_fock1_d(f, p, 1);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j <= i; ++j)
            EXPECT_DOUBLE_EQ(f[tri(i, j)], f[tri(9 + i, 9 + j)]);
    // Another exponent for the element is seen only after a reset.
    qm2_params.d_exp_tail(1) = 1.1;
    std::vector<double> again(171, 0.0), reset(171, 0.0);
    qm2_fock_d::qm2_fock1_d(again, p, 0);
    EXPECT_EQ(again, f);
    qm2_fock_d::qm2_fock1_d(reset, p, 1);
    EXPECT_NE(reset, f);
    qmmm_test::release_region();
}

} // namespace
} // namespace kestro
