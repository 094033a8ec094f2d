// The pair rotation table and the electron-core attractions added into the core Hamiltonian.
#include "xjq/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kestro {
namespace {

using namespace rotation;

// The d transformation D(m, l) as the table holds it in its (d, s) columns.
double d_of(const Rotation_table& t, int m, int l) {
    const int columns[5] = {11, 16, 22, 29, 37};
    return at(t, m, columns[l - 1]);
}
double p_of(const Rotation_table& t, int n, int l) {
    const int columns[3] = {2, 4, 7};
    return at(t, n, columns[l - 1]);
}

TEST(Rotation, AxialVectorsPermuteTheOrbitals) {
    Rotation_table t{};
    const double up[3] = {0, 0, 2.5};
    generaterotationmatrix(up, t, 1);
    // sigma, pi, pi' -> z, x, y; d sigma, pi, pi', delta, delta' -> z^2, xz, yz, x^2-y^2, xy.
    const int p_to[3] = {3, 1, 2}, d_to[5] = {3, 2, 4, 1, 5};
    for (int l = 1; l <= 3; ++l)
        for (int n = 1; n <= 3; ++n)
            EXPECT_DOUBLE_EQ(p_of(t, n, l), n == p_to[l - 1] ? 1.0 : 0.0) << n << l;
    for (int l = 1; l <= 5; ++l)
        for (int m = 1; m <= 5; ++m)
            EXPECT_NEAR(d_of(t, m, l), m == d_to[l - 1] ? 1.0 : 0.0, 1e-12) << m << l;
    const double down[3] = {0, 0, -1};
    generaterotationmatrix(down, t, 0);
    const double sigma[3] = {0, 0, -1}, pi[3] = {1, 0, 0}, pi2[3] = {0, -1, 0};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(p_of(t, n, 1), sigma[n - 1]);
        EXPECT_EQ(p_of(t, n, 2), pi[n - 1]);
        EXPECT_EQ(p_of(t, n, 3), pi2[n - 1]);
    }
}

TEST(Rotation, AxesAndDFunctionsAreOrthonormal) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 50; ++trial) {
        const double v[3] = {u(rng), u(rng), u(rng)};
        Rotation_table t{};
        generaterotationmatrix(v, t, 1);
        const double n = std::hypot(v[0], v[1], v[2]);
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(p_of(t, k, 1), v[k - 1] / n, 1e-15);
        for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b) {
                double s = 0;
                for (int k = 1; k <= 3; ++k)
                    s += p_of(t, k, a) * p_of(t, k, b);
                EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-14);
            }
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= 5; ++b) {
                double s = 0;
                for (int m = 1; m <= 5; ++m)
                    s += d_of(t, m, a) * d_of(t, m, b);
                EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12) << a << b;
            }
        // Product columns are products of the axes: (p_pi, p_sigma) for the molecular pair yx.
        EXPECT_NEAR(at(t, 2, 5), p_of(t, 2, 2) * p_of(t, 1, 1) + p_of(t, 1, 2) * p_of(t, 2, 1),
                    1e-15);
        EXPECT_NEAR(at(t, 3 * (2 - 1) + 3, 16 + 2), d_of(t, 2, 2) * p_of(t, 3, 2), 1e-15);
    }
}

TEST(Rotation, CoreAttractionsKeepTheirRotationInvariants) {
    const double v[3] = {0.4, -1.1, 0.7};
    Rotation_table t{};
    generaterotationmatrix(v, t, 1);
    // Atom i: 9 orbitals from orbital 5; atom j: 4 orbitals from orbital 1.
    const int fi = 5, fj = 1, norbs = 13;
    std::vector<double> h(norbs * (norbs + 1) / 2, 0.0);
    std::array<double, 20> core{};
    for (int r = 0; r < 10; ++r) {
        core[r] = -1.0 - 0.3 * r;
        core[10 + r] = r < 4 ? -2.0 + 0.1 * r : 99.0; // rows 5-10 unused for an sp atom
    }
    rotatecore(fi, fj, 9, 4, fi * (fi + 1) / 2, fj * (fj + 1) / 2, core, t, h);
    const auto H = [&](int a, int b) { return h[a * (a - 1) / 2 + b - 1]; };
    const double* ci = core.data();
    const double* cj = core.data() + 10;
    EXPECT_DOUBLE_EQ(H(fi, fi), ci[0]);
    EXPECT_DOUBLE_EQ(H(fj, fj), cj[0]);
    // Traces: p block c3 + 2 c4; d block c7 + 2 c9 + 2 c10.
    double ptrace_i = 0, ptrace_j = 0, dtrace = 0;
    for (int n = 1; n <= 3; ++n) {
        ptrace_i += H(fi + n, fi + n);
        ptrace_j += H(fj + n, fj + n);
    }
    for (int m = 1; m <= 5; ++m)
        dtrace += H(fi + 3 + m, fi + 3 + m);
    EXPECT_NEAR(ptrace_i, ci[2] + 2 * ci[3], 1e-12);
    EXPECT_NEAR(ptrace_j, cj[2] + 2 * cj[3], 1e-12);
    // The d functions use sqrt(3)/2 to 13 digits: their trace holds to a few 1e-13 relative.
    EXPECT_NEAR(dtrace, ci[6] + 2 * ci[8] + 2 * ci[9], 1e-11);
    // s-p elements along the sigma axis.
    for (int n = 1; n <= 3; ++n)
        EXPECT_NEAR(H(fj + n, fj), cj[1] * p_of(t, n, 1), 1e-15);
    // The p block is c3 sigma sigma^T + c4 (pi pi^T + pi' pi'^T).
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= a; ++b) {
            const double want =
                cj[2] * p_of(t, a, 1) * p_of(t, b, 1) +
                cj[3] * (p_of(t, a, 2) * p_of(t, b, 2) + p_of(t, a, 3) * p_of(t, b, 3));
            EXPECT_NEAR(H(fj + a, fj + b), want, 1e-14) << a << b;
        }
    // An atom with no orbitals is skipped.
    std::vector<double> only_i(h.size(), 0.0);
    rotatecore(fi, fj, 9, 0, fi * (fi + 1) / 2, fj * (fj + 1) / 2, core, t, only_i);
    for (int a = 1; a <= 4; ++a)
        for (int b = 1; b <= a; ++b)
            EXPECT_EQ(only_i[a * (a - 1) / 2 + b - 1], 0.0);
    EXPECT_EQ(only_i[fi * (fi + 1) / 2 - 1], ci[0]);
}

TEST(Rotation, ResonanceBlocksFromTheLocalIntegrals) {
    const double v[3] = {-0.8, 0.3, 1.2};
    Rotation_table t{};
    generaterotationmatrix(v, t, 1);
    std::array<double, 14> hl{};
    for (int k = 0; k < 14; ++k)
        hl[k] = -3.0 + 0.4 * k;
    // Atom i: 9 orbitals from orbital 5 (rows); atom j: 4 orbitals from orbital 1.
    const int fi = 5, fj = 1, norbs = 13;
    std::vector<double> h(norbs * (norbs + 1) / 2, 0.0);
    rotate1elec(fi, fj, 9, 4, hl, t, norbs, h, static_cast<int>(h.size()));
    const auto H = [&](int a, int b) { return h[a * (a - 1) / 2 + b - 1]; };
    EXPECT_EQ(H(fi, fj), hl[0]);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NEAR(H(fi, fj + n), p_of(t, n, 1) * hl[1], 1e-15);
        EXPECT_NEAR(H(fi + n, fj), p_of(t, n, 1) * hl[2], 1e-15);
    }
    // p-p: h4 sigma sigma^T + h5 (pi pi^T + pi' pi'^T).
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) {
            const double want =
                hl[3] * p_of(t, a, 1) * p_of(t, b, 1) +
                hl[4] * (p_of(t, a, 2) * p_of(t, b, 2) + p_of(t, a, 3) * p_of(t, b, 3));
            EXPECT_NEAR(H(fi + a, fj + b), want, 1e-14) << a << b;
        }
    // d-s and d-p: d-sigma s; d-sigma p-sigma plus d-pi p-pi over both pi axes.
    for (int m = 1; m <= 5; ++m) {
        EXPECT_NEAR(H(fi + 3 + m, fj), d_of(t, m, 1) * hl[5], 1e-15);
        for (int n = 1; n <= 3; ++n) {
            const double want =
                hl[7] * d_of(t, m, 1) * p_of(t, n, 1) +
                hl[9] * (d_of(t, m, 2) * p_of(t, n, 2) + d_of(t, m, 3) * p_of(t, n, 3));
            EXPECT_NEAR(H(fi + 3 + m, fj + n), want, 1e-14) << m << n;
        }
    }
    // Two s-only atoms: one element.
    std::vector<double> hs(3, 0.0);
    rotate1elec(2, 1, 1, 1, hl, t, 2, hs, 3);
    EXPECT_EQ(hs, (std::vector<double>{0.0, hl[0], 0.0}));
}

} // namespace
} // namespace kestro
