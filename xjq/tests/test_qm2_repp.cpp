// Two-centre integrals of s/p atoms: closed forms, limits, the swap of the atoms and the
// rotation into the molecular frame against a frame built here.
#include "xjq/qm2_repp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "xjq/qm2_atom_params.h"

namespace kestro {
namespace {

using qm2_parameters::tables;
using Record = qm2_params_module::Qm2_params_type;

// PM3 parameters of two atoms.
Record record(int za, int zb) {
    const auto q = qmmm_test::method("PM3");
    // The parameter tables are filled for the method here and read by the calls below, so this has
    // to come first.
    qm2_parameters::initializeparameter(q);
    Record p;
    qm2_params_module::allocate_qm2_params_type(p, 2, 2, q, 0, 0);
    const std::vector<std::int32_t> atoms = {za, zb};
    qm2_load_params::per_atom_parameters(p, qm2_load_params::method_set(tables, q), tables, atoms,
                                         1);
    // The record counts atoms from 1 and the vector from 0. Hydrogen gets one s orbital, any other
    // element four (s and three p), so only s/p atoms may be passed in.
    for (int i = 1; i <= 2; ++i) {
        p.atom_norbs(i) = atoms[i - 1] == 1 ? 1 : 4;
        p.atom_core_chg(i) = tables.core_chg(atoms[i - 1]);
    }
    return p;
}

// What one rotation returns: the local table ri, the electron-core terms and the molecular-frame
// integrals w. kr tells how many entries of w count: 1 for two hydrogens, 10 with one heavy atom,
// 100 with two.
struct Result {
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 100> w{};
    int kr = 0;
};

// Atom 1 of the record sits at xa and atom 2 at xb, both in Angstrom. Without a store the local
// integrals come back only in the result.
Result rotate(const Record& p, std::array<double, 3> xa, std::array<double, 3> xb,
              double* store = nullptr) {
    Result r;
    qm2_rotate_qmqm(p, false, {1, 2, 1, 2}, xa.data(), xb.data(), r.w, r.kr, r.ri, r.core, store);
    return r;
}

// Bohr per Angstrom; the closed form below needs the distance in bohr.
constexpr double bohr = 1.8897259885789233;

TEST(TwoCentre, HydrogenPairClosedForm) {
    const Record p = record(1, 1);
    const double R = 1.3;
    // The common shift of both atoms leaves a separation of exactly the z difference, about 1.3,
    // so only relative positions may enter.
    const Result r = rotate(p, {0.2, 0.4, R + 0.1}, {0.2, 0.4, 0.1});
    const double rho0 = p.atom_multipole(3);
    EXPECT_EQ(r.kr, 1);
    // Two s charges interact as 27.21 / sqrt(R^2 + (rhoA + rhoB)^2); with equal atoms the squared
    // sum is 4 rho0^2.
    EXPECT_NEAR(r.w[0], 27.21 / std::sqrt(std::pow(R * bohr, 2) + 4 * rho0 * rho0), 1e-12);
    // Hydrogen's core charge is 1, so each electron-core attraction is exactly the negative of the
    // integral, for either atom.
    EXPECT_EQ(r.core[0], -r.w[0] * 1.0);
    EXPECT_EQ(r.core[10], -r.w[0] * 1.0);
}

TEST(TwoCentre, LargeDistanceLimitsAndSwap) {
    const Record p = record(6, 8);
    const double Rb = 1e4;
    Result r;
    // The 1.0 takes the place of the squared sum of the additive terms. At 1e4 bohr it shifts the
    // inverse root by 5e-9 relative, well inside the 1e-7 allowed.
    qm2_repp(p, false, {1, 2, 1, 2}, Rb, Rb * Rb, 1.0 / std::sqrt(Rb * Rb + 1.0), r.ri, r.core);
    // Numbered from 1: the integrals with a net charge on both sides, which tend to 27.21 / R. The
    // others involve a product of two different orbitals, carry no net charge and fall off faster.
    const std::vector<int> coulomb = {1, 3, 4, 11, 12, 16, 17, 18, 19, 21};
    for (int k = 1; k <= 22; ++k) {
        const bool c = std::find(coulomb.begin(), coulomb.end(), k) != coulomb.end();
        if (c)
            EXPECT_NEAR(r.ri[k - 1], 27.21 / Rb, 1e-7 * 27.21 / Rb) << k;
        else
            EXPECT_LT(std::abs(r.ri[k - 1]), 1e-3 * 27.21 / Rb) << k; // multipole terms, 1/R^2
    }
    // Exchanging the atoms reverses the axis: RI(5) of (B, A) is -RI(2) of (A, B).
    Record mixed = record(6, 8);
    const Result ab = rotate(mixed, {0, 0, 1.2}, {0, 0, 0});
    Record swapped = record(8, 6);
    const Result ba = rotate(swapped, {0, 0, 1.2}, {0, 0, 0});
    EXPECT_NEAR(ba.ri[4], -ab.ri[1], 1e-12);
    EXPECT_NEAR(ba.ri[1], -ab.ri[4], 1e-12);
    // Sigma appears twice in RI(3) and RI(11), so reversing the axis leaves their sign alone,
    // unlike the two checks above with a single sigma.
    EXPECT_NEAR(ba.ri[10], ab.ri[2], 1e-12);
}

// (ab|cd) of the local table for local orbitals s, sigma, pi, pi' (0..3).
double local_integral(const std::array<double, 22>& ri, int a, int b, int c, int d) {
    // An integral does not change when the orbitals within a pair are exchanged, so the larger
    // index goes first and the table needs one order only: (0, 2) becomes (2, 0).
    const auto canon = [](int i, int j) { return i >= j ? std::pair{i, j} : std::pair{j, i}; };
    const auto pa = canon(a, b), pb = canon(c, d);
    using P = std::pair<int, int>;
    const P ss{0, 0}, ssg{1, 0}, sgsg{1, 1}, spi{2, 0}, sgpi{2, 1}, pipi{2, 2}, spi2{3, 0},
        sgpi2{3, 1}, pipi2{3, 2}, pi2pi2{3, 3};
    const auto is = [&](P x, P y) { return pa == x && pb == y; };
    const auto RI = [&](int k) { return ri[k - 1]; };
    // RI numbers count from 1. Entries that differ only by pi against pi' share a number, as with
    // 4 for both (pi pi|ss) and (pi' pi'|ss).
    const std::pair<std::pair<P, P>, int> table[] = {
        {{ss, ss}, 1},          {{ssg, ss}, 2},       {{sgsg, ss}, 3},      {{pipi, ss}, 4},
        {{pi2pi2, ss}, 4},      {{ss, ssg}, 5},       {{ssg, ssg}, 6},      {{spi, spi}, 7},
        {{spi2, spi2}, 7},      {{sgsg, ssg}, 8},     {{pipi, ssg}, 9},     {{pi2pi2, ssg}, 9},
        {{sgpi, spi}, 10},      {{sgpi2, spi2}, 10},  {{ss, sgsg}, 11},     {{ss, pipi}, 12},
        {{ss, pi2pi2}, 12},     {{ssg, sgsg}, 13},    {{ssg, pipi}, 14},    {{ssg, pi2pi2}, 14},
        {{spi, sgpi}, 15},      {{spi2, sgpi2}, 15},  {{sgsg, sgsg}, 16},   {{pipi, sgsg}, 17},
        {{pi2pi2, sgsg}, 17},   {{sgsg, pipi}, 18},   {{sgsg, pi2pi2}, 18}, {{pipi, pipi}, 19},
        {{pi2pi2, pi2pi2}, 19}, {{sgpi, sgpi}, 20},   {{sgpi2, sgpi2}, 20}, {{pipi, pi2pi2}, 21},
        {{pi2pi2, pipi}, 21},   {{pipi2, pipi2}, 22},
    };
    for (const auto& [key, k] : table)
        if (is(key.first, key.second))
            return RI(k);
    // A combination not listed is zero by symmetry about the axis, for example (s pi|s s), which
    // changes sign with pi.
    return 0.0;
}

// Molecular-frame integrals by a four-index transformation in a frame built here: sigma along
// the axis, the perpendicular pair from Gram-Schmidt on a fixed vector (any choice gives the
// same integrals, the local table being symmetric about the axis).
std::array<double, 100> reference(const std::array<double, 22>& ri, std::array<double, 3> u,
                                  bool heavy_a, bool heavy_b) {
    // Switching to y once |u[0]| reaches 0.6 keeps the helper away from the axis: then |u[1]| is
    // at most 0.8, and at least 0.6 of the helper's length survives the projection.
    std::array<double, 3> e1 =
        std::abs(u[0]) < 0.6 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 1, 0};
    const double d = e1[0] * u[0] + e1[1] * u[1] + e1[2] * u[2];
    for (int k = 0; k < 3; ++k)
        e1[k] -= d * u[k];
    const double n = std::hypot(e1[0], e1[1], e1[2]);
    for (double& c : e1)
        c /= n;
    const std::array<double, 3> e2 = {u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2],
                                      u[0] * e1[1] - u[1] * e1[0]};
    // Rows are the molecular orbitals s, x, y, z and columns the local s, sigma, pi, pi'. The s
    // orbital maps to itself, and p orbitals turn like vectors.
    double t[4][4] = {{1, 0, 0, 0}};
    for (int k = 0; k < 3; ++k) {
        t[k + 1][1] = u[k];
        t[k + 1][2] = e1[k];
        t[k + 1][3] = e2[k];
    }
    const int pairs[10][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1},
                              {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    std::array<double, 100> w{};
    const int na = heavy_a ? 10 : 1, nb = heavy_b ? 10 : 1;
    for (int pa = 0; pa < na; ++pa)
        for (int pb = 0; pb < nb; ++pb) {
            double s = 0;
            const auto [mu, nu] = std::pair{pairs[pa][0], pairs[pa][1]};
            const auto [la, si] = std::pair{pairs[pb][0], pairs[pb][1]};
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    for (int c = 0; c < 4; ++c)
                        for (int e = 0; e < 4; ++e)
                            s += t[mu][a] * t[nu][b] * t[la][c] * t[si][e] *
                                 local_integral(ri, a, b, c, e);
            // With two heavy atoms the pair of A runs slowest, so pa = 3 and pb = 7 go to entry
            // 37. Otherwise one of the two indices is 0 and the sum is simply the other.
            w[static_cast<std::size_t>(heavy_a && heavy_b ? pa * 10 + pb : pa + pb)] = s;
        }
    return w;
}

TEST(TwoCentre, RotationEqualsTheTransformedLocalTable) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::vector<std::array<double, 3>> dirs = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                               {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    const double zc = 0.99999999;
    dirs.push_back({std::sqrt(1 - zc * zc), 0, zc});
    dirs.push_back({0, -std::sqrt(1 - zc * zc), -zc});
    // Closer to the axis than 0.99999999, where the frame must stay orthonormal.
    for (const double s : {1e-4, 3e-6, 1e-9, 1e-15}) {
        dirs.push_back({s, 0, std::sqrt(1 - s * s)});
        // The transverse part again has length s, since 0.6^2 + 0.8^2 = 1, but points between x
        // and y and sits near -z.
        dirs.push_back({-0.6 * s, 0.8 * s, -std::sqrt(1 - s * s)});
    }
    for (int i = 0; i < 20; ++i) {
        std::array<double, 3> v{uni(rng), uni(rng), uni(rng)};
        const double n = std::hypot(v[0], v[1], v[2]);
        for (double& c : v)
            c /= n;
        dirs.push_back(v);
    }
    for (const auto& [za, zb] : {std::pair{6, 8}, {1, 7}, {7, 1}}) {
        const Record p = record(za, zb);
        for (const auto& u : dirs) {
            const double R = 1.37;
            const std::array<double, 3> xb{0.3, -0.2, 0.5};
            const std::array<double, 3> xa{xb[0] + R * u[0], xb[1] + R * u[1], xb[2] + R * u[2]};
            const Result r = rotate(p, xa, xb);
            // Adding the offset to xb rounds, which for s = 1e-15 visibly changes the tiny
            // transverse part. The direction is therefore taken from the coordinates that the
            // routine really received, not from u.
            std::array<double, 3> unit{};
            for (int k = 0; k < 3; ++k)
                unit[k] = (xa[k] - xb[k]) / std::hypot(xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]);
            // The reference starts from the local table of the same call, so this checks the
            // rotation alone and not the values in that table.
            const auto want = reference(r.ri, unit, za != 1, zb != 1);
            EXPECT_EQ(r.kr, za != 1 && zb != 1 ? 100 : 10);
            for (int k = 0; k < r.kr; ++k)
                EXPECT_NEAR(r.w[k], want[k], 1e-12 * std::max(1.0, std::abs(want[k])))
                    << za << "-" << zb << " along " << u[0] << " " << u[1] << " " << u[2]
                    << " entry " << k;
        }
    }
}

TEST(TwoCentre, StoredIntegralsAndLocalFrame) {
    const Record p = record(6, 8);
    std::array<double, 22> store{};
    const Result r = rotate(p, {0.1, 0.9, 0.4}, {0, 0, 0}, store.data());
    EXPECT_EQ(store, r.ri);
    // The axis runs from the second point to the first, here along -z. No perpendicular direction
    // is singled out there, so the frame has to fall back on fixed ones: pi along y and pi2 along
    // x.
    const Local_frame axial =
        local_frame(std::array<double, 3>{0, 0, -2}.data(), std::array<double, 3>{0, 0, 0}.data());
    EXPECT_EQ(axial.sigma[2], -1.0);
    EXPECT_EQ(axial.pi[1], 1.0);
    EXPECT_EQ(axial.pi2[0], 1.0);
    // Near the axis the three axes stay orthonormal.
    const Local_frame near = local_frame(std::array<double, 3>{1e-5, -2e-5, 1.0}.data(),
                                         std::array<double, 3>{0, 0, 0}.data());
    // The vector is so close to z that 1 - z^2 is only about 5e-10. A perpendicular length derived
    // from that difference would keep about seven digits, far too few for the 1e-15 asked below.
    const double* axes[3] = {near.sigma, near.pi, near.pi2};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double d =
                axes[a][0] * axes[b][0] + axes[a][1] * axes[b][1] + axes[a][2] * axes[b][2];
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-15) << a << b;
        }
}

} // namespace
} // namespace kestro
