// The QM/MM k-vector Ewald terms: k-vector choice and prefactors, tables, the MM and image
// potentials against an independent Ewald sum and lattice physics, and the gradients against
// central differences of the Ewald energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm_ewald.h"
#include "xjq/qm_ewald_comm.h"
#include "xjq/tests/qm_ewald_box.h"

namespace kestro {
namespace {

using qm_ewald::Kvec_limits;
using qmmm_test::Ewald_box;
constexpr double pi = 3.141592653589793;

class Qm_ewald : public ::testing::Test {
protected:
    // The cell and Ewald records are globals, so they are cleared after each test, including one
    // that a fatal assertion ended early. Otherwise the cell of one test would still be in place
    // when the next one starts.
    void TearDown() override {
        qmmm_test::release_ewald_records();
        ewald::unitcell = {};
    }
};

// Half the non-zero integer vectors of the box of limits within the sphere.
std::int64_t brute_count(const Kvec_limits& l) {
    // The origin is left out, and the symmetric loops meet each remaining vector together with its
    // negative, so n is even and the halving is exact. For limits {1, 1, 1, 1} the six unit
    // vectors pass and give 3; with ksqmaxq 3 all 26 neighbours of the origin pass and give 13.
    std::int64_t n = 0;
    for (int x = -l.kmaxqx; x <= l.kmaxqx; ++x)
        for (int y = -l.kmaxqy; y <= l.kmaxqy; ++y)
            for (int z = -l.kmaxqz; z <= l.kmaxqz; ++z) {
                const int k2 = x * x + y * y + z * z;
                n += k2 > 0 && k2 <= l.ksqmaxq ? 1 : 0;
            }
    return n / 2;
}

TEST_F(Qm_ewald, KvectorCounts) {
    struct Case {
        const char* name;
        Kvec_limits lim;
        std::int64_t count;
    };
    // The cases differ in which bound cuts first. With {8, 8, 8, 100} the sphere has radius 10, so
    // the box trims it. With {2, 3, 1, 6} the box cuts z at 1 while the sphere already stops y at
    // 2, since 9 > 6. With {9, 9, 9, 40} the sphere alone decides.
    const Case cases[] = {{"unit limits, first shell", {1, 1, 1, 1}, 3},
                          {"unit limits, whole cube", {1, 1, 1, 3}, 13},
                          {"defaults", {8, 8, 8, 100}, 1898},
                          {"uneven limits", {2, 3, 1, 6}, brute_count({2, 3, 1, 6})},
                          {"sphere inside the box", {9, 9, 9, 40}, brute_count({9, 9, 9, 40})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qm_ewald::count_kvectors(c.lim), c.count);
        EXPECT_EQ(brute_count(c.lim), c.count);
    }
}

TEST_F(Qm_ewald, FirstShellOrderAndPrefactors) {
    qmmm_test::set_cubic_cell(20.0);
    std::vector<double> pre(3), grad(9), vec(9);
    std::int64_t computed = 0;
    const double* recip = ewald::unitcell.recip.data();
    // The two numbers after the limits are the first and last vector wanted, counted from 1 with
    // both ends included, so 1 to 3 fills three prefactors and nine components in each of the
    // other two arrays.
    EXPECT_EQ(
        qm_ewald::fill_kvectors({1, 1, 1, 1}, 1, 3, recip, 8000.0, 0.5, pre, grad, vec, computed),
        3);
    EXPECT_EQ(computed, 3);
    const double g = 2 * pi / 20.0;
    // The order is part of the contract: z varies fastest, then y, then x, and of each pair K and
    // -K the positive one is kept. Tables and prefactors are matched by this index, so a
    // reordering must reach all of them.
    const std::vector<double> order = {0, 0, g, 0, g, 0, g, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(vec[i], order[i], 1e-15) << i;
    // (4 pi / V) exp(-K^2 / 4 kappa^2) / K^2, and 2 k_prefac K as the gradient prefactor.
    const double expected = 4 * pi / 8000.0 * std::exp(-g * g / (4 * 0.25)) / (g * g);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pre[k], expected, 1e-15 * expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(grad[3 * k + c], 2 * pre[k] * vec[3 * k + c], 1e-16);
    }
}

TEST_F(Qm_ewald, TriclinicPrefactorsFollowTheCell) {
    const double a[3] = {18.0, 0, 0}, b[3] = {-4.0, 17.5, 0}, c[3] = {3.0, -2.0, 19.0};
    qmmm_test::set_cell(a, b, c);
    const Kvec_limits lim{3, 3, 3, 9};
    const auto n = static_cast<std::size_t>(qm_ewald::count_kvectors(lim));
    std::vector<double> pre(n), grad(3 * n), vec(3 * n);
    std::int64_t computed = 0;
    // This is a reference to the global record, not a copy. The second fill below therefore reads
    // the volume and reciprocal vectors of the changed cell through the same name.
    const auto& u = ewald::unitcell;
    qm_ewald::fill_kvectors(lim, 1, static_cast<std::int64_t>(n), u.recip.data(), u.volume, 0.4,
                            pre, grad, vec, computed);
    // A fatal check, because the loop below reads all n vectors and would divide by k2 = 0 for
    // entries that were left unfilled.
    ASSERT_EQ(computed, static_cast<std::int64_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const double* K = &vec[3 * k];
        // K . cell vector j is 2 pi times an integer.
        for (const double* v : {a, b, c}) {
            // This condition defines a reciprocal lattice vector and needs no knowledge of how the
            // reciprocal cell is stored. A transposed reciprocal matrix would pass in a cubic cell
            // but fail here, where the cell vectors are not orthogonal.
            const double t = (K[0] * v[0] + K[1] * v[1] + K[2] * v[2]) / (2 * pi);
            EXPECT_NEAR(t, std::round(t), 1e-12);
        }
        const double k2 = K[0] * K[0] + K[1] * K[1] + K[2] * K[2];
        const double expected = 4 * pi / u.volume * std::exp(-k2 / (4 * 0.16)) / k2;
        EXPECT_NEAR(pre[k], expected, 1e-13 * expected);
    }
    // A changed cell changes the vectors, never their count.
    const double c2[3] = {3.0, -2.0, 21.0};
    // The limits apply to the integer indices and not to the length of K, so stretching the cell
    // keeps n and the array sizes. That is why the same n can size the second set of arrays.
    qmmm_test::set_cell(a, b, c2);
    std::vector<double> pre2(n), grad2(3 * n), vec2(3 * n);
    EXPECT_EQ(qm_ewald::fill_kvectors(lim, 1, static_cast<std::int64_t>(n), u.recip.data(),
                                      u.volume, 0.4, pre2, grad2, vec2, computed),
              static_cast<std::int64_t>(n));
    EXPECT_NE(vec2, vec);
    EXPECT_NE(pre2, pre);
}

TEST_F(Qm_ewald, SetupStopsWithoutKvectors) {
    struct Case {
        const char* name;
        std::int32_t kx, ky, kz, ksq;
    };
    // Each case leaves no vector to sum for a different reason: a sphere of radius zero admits no
    // non-zero vector, zero limits leave the origin alone, and a negative limit makes the x range
    // empty.
    const Case cases[] = {{"ksqmaxq 0", 8, 8, 8, 0},
                          {"all limits 0", 0, 0, 0, 100},
                          {"negative kmaxqx", -1, 8, 8, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t totkq = 0;
        double kappa = 0.3;
        testing::Unit_capture log(6);
        // The wrapper hands the exit status back as a value, so the test carries on after the stop
        // and can read the captured message.
        EXPECT_EQ(testing::exit_status_of([&] {
                      qm_ewald::qm_ewald_setup(totkq, kappa, c.kx, c.ky, c.kz, c.ksq, 10, 1, 0);
                  }),
                  1);
        EXPECT_NE(log.text().find("INVALID NUMBER OF K VECTORS"), std::string::npos);
        EXPECT_NE(log.text().find("Need totkq > 0"), std::string::npos) << log.text();
    }
}

TEST_F(Qm_ewald, NegativeKappaTakesTheDefaultAndWritesItBack) {
    qmmm_test::set_cubic_cell(20.0);
    // One QM slot and, in the set-up call, four atoms: these two numbers give the table sizes
    // checked at the end.
    qmmm_module::qmmm_struct.nquant_plus_nlink = 1;
    auto& nml = qmmm_module::qmmm_nml;
    nml.kappa = -1;
    auto& e = qmmm_module::qmewald;
    qm_ewald::qm_ewald_setup(e.totkq, nml.kappa, 8, 8, 8, 100, 4, 1, 0);
    EXPECT_EQ(e.totkq, 1898);
    // The exponent has nine digits, not the full 1/3, so the result lies about 1.5e-9 above 0.5.
    // The tight comparison pins that exact expression; the next check shows how close it is to 10
    // divided by the cell edge.
    EXPECT_DOUBLE_EQ(nml.kappa, 10.0 / std::pow(8000.0, 0.333333333));
    EXPECT_NEAR(nml.kappa, 0.5, 1e-8);
    const auto& mpi = qmmm_module::qmmm_mpi;
    EXPECT_EQ(mpi.kvec_first, 1);
    EXPECT_EQ(mpi.kvec_last, 1898);
    EXPECT_EQ(e.k_prefac.size(), 1898);
    // Six entries per atom and k vector: a cosine and a sine for each of the three axes.
    EXPECT_EQ(e.ktable.size(), 6 * 4 * 1898);
    EXPECT_EQ(e.qm_ktable.size(), 6 * 1898);
}

// The particle-mesh road keeps only the QM slots' table; the reciprocal MM gradient is the mesh
// code's, so its array is not reserved and the gradients leave it alone.
TEST_F(Qm_ewald, ParticleMeshRoadReservesNoFullTable) {
    qmmm_test::set_cubic_cell(20.0);
    qmmm_module::qmmm_struct.nquant_plus_nlink = 2;
    // The option has to be set before the allocation and the set-up, because it decides which
    // arrays they reserve.
    qmmm_module::qmmm_nml.qm_pme = 1;
    qm_ewald::allocate_qmewald(7);
    auto& e = qmmm_module::qmewald;
    double kappa = 0.4;
    qm_ewald::qm_ewald_setup(e.totkq, kappa, 8, 8, 8, 100, 7, 2, 0);
    EXPECT_FALSE(e.ktable.allocated());
    EXPECT_FALSE(e.mm_recip_grad.allocated());
    EXPECT_EQ(qmmm_module::qmmm_scratch.pme_gradient.size(), 7);
    EXPECT_EQ(e.qm_ktable.size(), 6 * 2 * 1898);
    EXPECT_EQ(e.mm_potential.size(), 2);
}

// Five point charges and two QM atoms in a 20 A cube; the pair list holds the charges within
// 8 A of the QM atoms, the others lie beyond 11 A of both.
Ewald_box small_box() {
    Ewald_box b;
    b.x = {10.0,      10.0, 10.0, /**/ 11.1, 10.4, 9.6, /**/ 13.0, 11.0, 9.0, /**/ 7.5, 12.0, 11.5,
           /**/ 10.5, 6.8,  12.2, /**/ 0.5,  19.0, 1.0, /**/ 19.5, 0.8,  18.7};
    // The first two charges belong to the QM atoms. The atom numbers in qm and pairs count from 1,
    // while x and q are indexed from 0, which explains the a - 1 wherever the numbers are used.
    b.q = {-0.55, 0.35, 0.42, -0.61, 0.27, 0.8, -0.35};
    b.qm = {1, 2};
    b.pairs = {3, 4, 5};
    return b;
}

// The Ewald potential of the MM charges at r, summed in the test: real-space images with the C
// library's erfc, the full sphere of k vectors up to kmax, the neutralising background.
double ewald_potential(const Ewald_box& b, const double* r, double kappa, double side, int kmax) {
    const auto m = b.mm_charges();
    const double vol = side * side * side;
    double phi = 0, total = 0;
    for (std::size_t j = 0; j < m.size(); ++j) {
        total += m[j];
        // The potential is evaluated at the QM atoms' own positions. A non-zero charge there would
        // give rr = 0 in the central image and a division by zero, so entries without charge are
        // passed over.
        if (m[j] == 0)
            continue;
        // Two images each way are ample for the small box: its QM atoms sit near the middle of the
        // 20 A cell, so the nearest image left out is over 49 A away, where erfc vanishes to
        // double precision.
        for (int i = -2; i <= 2; ++i)
            for (int k = -2; k <= 2; ++k)
                for (int l = -2; l <= 2; ++l) {
                    const double d[3] = {r[0] - b.x[3 * j] + i * side,
                                         r[1] - b.x[3 * j + 1] + k * side,
                                         r[2] - b.x[3 * j + 2] + l * side};
                    const double rr = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    phi += m[j] * std::erfc(kappa * rr) / rr;
                }
        // The plain difference is enough for the reciprocal part, since a shift by a whole cell
        // edge changes the cosine's argument by a multiple of 2 pi.
        const double d[3] = {r[0] - b.x[3 * j], r[1] - b.x[3 * j + 1], r[2] - b.x[3 * j + 2]};
        for (int i = -kmax; i <= kmax; ++i)
            for (int k = -kmax; k <= kmax; ++k)
                for (int l = -kmax; l <= kmax; ++l) {
                    // Both K and -K are visited, so the prefactor 4 pi / V stands without a factor
                    // 2. A sum over the stored half set has to be doubled to agree with this one.
                    const int n2 = i * i + k * k + l * l;
                    if (n2 == 0 || n2 > kmax * kmax)
                        continue;
                    const double g = 2 * pi / side;
                    const double k2 = g * g * n2;
                    phi += 4 * pi / vol * std::exp(-k2 / (4 * kappa * kappa)) / k2 * m[j] *
                           std::cos(g * (i * d[0] + k * d[1] + l * d[2]));
                }
    }
    return phi - pi * total / (kappa * kappa * vol);
}

TEST_F(Qm_ewald, MmPotentialEqualsAnIndependentEwaldSum) {
    qmmm_test::set_cubic_cell(20.0);
    struct Case {
        const char* name;
        double kappa;
        double q6; // the far charge: the system neutral or not
    };
    const Case cases[] = {{"neutral, kappa 0.5", 0.5, 0.8},
                          {"neutral, kappa 0.6", 0.6, 0.8},
                          {"net charge 0.9, kappa 0.5", 0.5, 1.7}};
    std::vector<double> physical;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ewald_box b = small_box();
        b.q[5] = c.q6;
        b.kappa = c.kappa;
        // The outermost shell has K of about 5.03 per A. For the larger kappa, 0.6, its factor is
        // exp(-17.5), about 2.4e-8, so what the cut drops stays below the 1e-6 tolerance. The
        // reference sums further, to 22.
        b.limits = {16, 16, 16, 256};
        b.set_up();
        b.potentials({0.0, 0.0});
        const auto& e = qmmm_module::qmewald;
        for (int i = 0; i < 2; ++i) {
            const double* r = &b.x[3 * static_cast<std::size_t>(b.qm[i] - 1)];
            double pair_coulomb = 0;
            for (auto a : b.pairs) {
                const double* p = &b.x[3 * static_cast<std::size_t>(a - 1)];
                const double d = std::hypot(r[0] - p[0], r[1] - p[1], r[2] - p[2]);
                pair_coulomb += b.q[static_cast<std::size_t>(a - 1)] / d;
            }
            EXPECT_NEAR(e.mm_coulomb_potential.data()[i], pair_coulomb, 1e-13);
            // mm_potential leaves out the direct Coulomb term of the pair-list charges, which is
            // kept in mm_coulomb_potential. The two must be added before a comparison with the
            // complete periodic potential.
            const double full = e.mm_potential.data()[i] + pair_coulomb;
            // The reference also holds the short-range part of charges outside the pair list.
            // Beyond 11 A this is at most of the order erfc(5.5), about 7e-15, so it does not
            // disturb the comparison.
            const double reference = ewald_potential(b, r, c.kappa, 20.0, 22);
            EXPECT_NEAR(full, reference, 1e-6 * std::abs(reference)) << i;
            // Two cases share this charge and differ in kappa. Each adds one value per QM atom, so
            // entries 0 and 1 belong to kappa 0.5 and entries 2 and 3 to kappa 0.6.
            if (c.q6 == 0.8)
                physical.push_back(full);
        }
    }
    // The periodic potential itself does not depend on the split between the two sums.
    ASSERT_EQ(physical.size(), 4u);
    EXPECT_NEAR(physical[0], physical[2], 1e-6 * std::abs(physical[0]));
    EXPECT_NEAR(physical[1], physical[3], 1e-6 * std::abs(physical[1]));
}

// On the particle-mesh road the reciprocal part arrives in mm_potential: only the pair
// corrections (with the particle-mesh coefficient) and the background are added, and a net MM
// charge Q moves every slot by -pi Q / (kappa^2 V).
TEST_F(Qm_ewald, ParticleMeshRoadAddsPairTermsAndBackground) {
    qmmm_test::set_cubic_cell(20.0);
    Ewald_box b = small_box();
    b.set_up();
    b.potentials({0.0, 0.0});
    auto& e = qmmm_module::qmewald;
    auto& s = qmmm_module::qmmm_struct;
    // The switch comes after set_up and the first potentials call, which have filled the
    // positions, pair coordinates and prefactors that the direct calls below use.
    qmmm_module::qmmm_nml.qm_pme = 1;
    ewald::pme_pars_real.ew_coeff = 0.35;
    const auto run = [&](const std::vector<double>& m) {
        std::fill(e.mm_potential.begin(), e.mm_potential.end(), 0.25);
        // The spans cover three pair atoms with four values each, x, y, z and charge, and two QM
        // atoms with three coordinates each.
        qm_ewald::qm_ewald_mm_pot({s.pair_mm_xyzq.data(), 12}, 3, {s.qm_positions.data(), 6},
                                  b.natom(), false, {}, m,
                                  {e.k_prefac.data(), static_cast<std::size_t>(e.totkq)});
        return std::vector<double>(e.mm_potential.begin(), e.mm_potential.end());
    };
    auto m = b.mm_charges();
    const auto neutral = run(m);
    const double Q = 0.75;
    // Index 5 is atom 6, which is not in the pair list. The extra charge thus changes the
    // background and no pair term, which isolates the shift checked below.
    m[5] += Q;
    const auto charged = run(m);
    double total = 0;
    for (double v : b.mm_charges())
        total += v;
    for (int i = 0; i < 2; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double* r = &b.x[3 * static_cast<std::size_t>(b.qm[k] - 1)];
        double c = 0;
        for (auto a : b.pairs) {
            const double* p = &b.x[3 * static_cast<std::size_t>(a - 1)];
            const double d = std::hypot(r[0] - p[0], r[1] - p[1], r[2] - p[2]);
            // The reciprocal sum contains the smooth erf part of every pair charge as well. It is
            // subtracted here because the pairs' Coulomb interaction is counted directly
            // elsewhere.
            c -= std::erf(0.35 * d) * b.q[static_cast<std::size_t>(a - 1)] / d;
        }
        EXPECT_NEAR(neutral[k], 0.25 + c - pi * total / (0.35 * 0.35 * 8000.0), 1e-13);
        // The shift is -pi 0.75 / (0.1225 x 8000), about -2.40e-3, and the same for both slots
        // because the background is uniform.
        EXPECT_NEAR(charged[k] - neutral[k], -pi * Q / (0.35 * 0.35 * 8000.0), 1e-14);
    }
    // The coefficient is a global set by this test, so it is put back here and does not reach the
    // tests that follow.
    ewald::pme_pars_real = {};
}

TEST_F(Qm_ewald, LoneChargeFeelsItsLatticeAndBackground) {
    const double side = 15.0, q = 0.8;
    qmmm_test::set_cubic_cell(side);
    Ewald_box b;
    b.x = {3.0, 4.0, 5.0};
    b.q = {q};
    b.qm = {1};
    b.kappa = 0.45;
    b.limits = {12, 12, 12, 144};
    b.set_up();
    b.potentials({q});
    const auto& e = qmmm_module::qmewald;
    double sum = 0;
    for (std::int64_t k = 1; k <= e.k_prefac.size(); ++k)
        sum += e.k_prefac(k);
    // At the charge's own position every cosine is 1, so the reciprocal part is twice the sum over
    // the half set. Then come the self term and the background. No real-space term appears: the
    // nearest image is 15 A away and erfc(0.45 x 15) is about 1e-21.
    const double closed = 2 * sum * q - 2 * b.kappa * q / std::sqrt(pi) -
                          pi * q / (b.kappa * b.kappa * side * side * side);
    EXPECT_NEAR(e.qm_potential(1), closed, 1e-14);
    // The simple cubic lattice with its neutralising background: the Wigner constant.
    EXPECT_NEAR(e.qm_potential(1), q * -2.837297479480620 / side, 1e-9);
    // No MM charge: nothing from the MM side.
    EXPECT_EQ(e.mm_potential(1), 0.0);
}

// Central differences of the Ewald energy at fixed charges, h = 1e-4 A.
void expect_gradient_matches_differences(Ewald_box& b, double tolerance) {
    // The analytic gradient is taken at the starting geometry, before any coordinate is moved.
    // Charges and pair list stay fixed during the differences, so the energy is a smooth function
    // of x.
    const auto g = b.gradient();
    for (int a = 1; a <= b.natom(); ++a)
        for (int c = 0; c < 3; ++c) {
            const auto k = 3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(c);
            const double keep = b.x[k], h = 1e-4;
            b.x[k] = keep + h;
            const double ep = b.energy();
            b.x[k] = keep - h;
            const double em = b.energy();
            // The saved value is restored instead of adding h back, so rounding cannot build up
            // over the coordinates and each difference starts from the same geometry.
            b.x[k] = keep;
            EXPECT_NEAR(g[k], (ep - em) / (2 * h), tolerance) << "atom " << a << " axis " << c;
        }
}

TEST_F(Qm_ewald, GradientsAreCentralDifferencesOfTheEnergy) {
    struct Case {
        const char* name;
        void (*change)(Ewald_box&);
    };
    const Case cases[] = {
        {"two QM atoms among charges", [](Ewald_box&) {}},
        {"three QM atoms, net charge",
         [](Ewald_box& b) {
             // Atom 4 moves from the pair list into the QM region, so its number must leave pairs
             // as well, and q[3] is its charge.
             b.qm = {1, 2, 4};
             b.q[3] = -0.2;
             b.pairs = {3, 5};
         }},
        {"every charge in the pair list, small kappa",
         [](Ewald_box& b) {
             // Few k vectors are enough here, since the gradient is compared with differences of
             // the same truncated sum and not with a converged energy.
             b.pairs = {3, 4, 5, 6, 7};
             b.kappa = 0.3;
             b.limits = {5, 5, 5, 25};
         }},
        {"no MM charge: QM-QM terms alone",
         [](Ewald_box& b) {
             for (int a : {3, 4, 5, 6, 7})
                 b.q[static_cast<std::size_t>(a - 1)] = 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::set_cubic_cell(20.0);
        // A fresh box for each case, altered before set_up, so that the QM list, pair list, kappa
        // and limits of the case are the ones the records are built from.
        Ewald_box b = small_box();
        c.change(b);
        b.set_up();
        expect_gradient_matches_differences(b, 2e-8);
    }
}

TEST_F(Qm_ewald, TriclinicCellGradients) {
    // A skewed cell brings the off-diagonal parts of the reciprocal vectors into the gradient; in
    // a cube they are zero and a mistake in them would not show.
    const double a[3] = {19.0, 0, 0}, b3[3] = {-3.0, 18.5, 0}, c[3] = {2.5, 1.5, 20.0};
    qmmm_test::set_cell(a, b3, c);
    Ewald_box b = small_box();
    b.set_up();
    expect_gradient_matches_differences(b, 2e-8);
}

TEST_F(Qm_ewald, TranslationLeavesGradientsAndQmQmSumZero) {
    qmmm_test::set_cubic_cell(20.0);
    Ewald_box b = small_box();
    b.qm = {1, 2, 3};
    b.pairs = {4, 5};
    b.set_up();
    const auto g = b.gradient();
    // The index modulo 3 picks the axis, so all atoms move by the same vector. They are not
    // wrapped back: atom 7 ends at z = 21.63, outside the 20 A cell, and the result must still be
    // the same.
    for (std::size_t i = 0; i < b.x.size(); ++i)
        b.x[i] += std::vector<double>{0.37, -1.21, 2.93}[i % 3];
    const auto moved = b.gradient();
    for (std::size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR(moved[i], g[i], 1e-9) << i;
    // Without MM charges the QM-QM gradients balance.
    for (int a2 : {4, 5, 6, 7})
        b.q[static_cast<std::size_t>(a2 - 1)] = 0;
    // The call is made for the QM gradient record it refills, which the loop below reads slot by
    // slot.
    const auto qq = b.gradient();
    for (int axis = 0; axis < 3; ++axis) {
        double sum = 0, size = 0;
        for (int s = 1; s <= 3; ++s) {
            sum += qmmm_module::qmmm_struct.qm_gradient.data()[3 * (s - 1) + axis];
            size += std::abs(qmmm_module::qmmm_struct.qm_gradient.data()[3 * (s - 1) + axis]);
        }
        // Guards the balance check, which three vanishing gradients would pass without showing
        // anything.
        EXPECT_GT(size, 1e-3);
        EXPECT_NEAR(sum, 0.0, 1e-12 * size) << axis;
    }
}

TEST_F(Qm_ewald, ZeroQmChargesAddNoGradient) {
    qmmm_test::set_cubic_cell(20.0);
    Ewald_box b = small_box();
    // Only the QM charges are cleared; the MM charges remain. The gradient terms all carry a QM
    // charge as a factor, so exact zeros are expected and no tolerance is given.
    b.q[0] = b.q[1] = 0;
    b.set_up();
    for (double g : b.gradient())
        EXPECT_EQ(g, 0.0);
    for (double g : qmmm_module::qmewald.mm_recip_grad)
        EXPECT_EQ(g, 0.0);
}

TEST_F(Qm_ewald, TablesHoldCosinesAndSinesOnBothRoads) {
    qmmm_test::set_cubic_cell(20.0);
    Ewald_box b = small_box();
    // These limits leave 16 vectors, which keeps the check of every table entry short.
    b.limits = {2, 2, 2, 4};
    b.set_up();
    b.potentials({0.1, -0.1});
    const auto& e = qmmm_module::qmewald;
    const std::int64_t nk = e.totkq;
    for (std::int64_t k = 0; k < nk; ++k)
        for (int a = 0; a < b.natom(); ++a)
            for (int c = 0; c < 3; ++c) {
                const double t =
                    b.x[3 * static_cast<std::size_t>(a) + static_cast<std::size_t>(c)] *
                    e.k_vec.data()[3 * k + c];
                // Within a k vector the atoms run fastest, six values each, in the order cos x,
                // sin x, cos y, sin y, cos z, sin z. With 7 atoms, the third atom of the second
                // vector starts at 6 x (7 + 2) = 54.
                const double* row = e.ktable.data() + 6 * (k * b.natom() + a);
                EXPECT_NEAR(row[2 * c], std::cos(t), 1e-14);
                EXPECT_NEAR(row[2 * c + 1], std::sin(t), 1e-14);
            }
    // A copy is needed because the next tabulation writes into the same array.
    const std::vector<double> copied(e.qm_ktable.begin(), e.qm_ktable.end());
    // The QM-slot road tabulates the QM atoms alone: the same entries.
    qmmm_module::qmmm_nml.qm_pme = 1;
    qm_ewald::qm_ewald_calc_ktable(b.natom(), 2, 0, b.x.data(),
                                   {e.k_vec.data(), static_cast<std::size_t>(e.k_vec.size())});
    for (std::size_t i = 0; i < copied.size(); ++i)
        EXPECT_NEAR(e.qm_ktable.data()[i], copied[i], 1e-15) << i;
    // Vectors of another cell than the cell record's are refused.
    qmmm_test::set_cubic_cell(21.0);
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] {
                  qm_ewald::qm_ewald_calc_ktable(
                      b.natom(), 2, 0, b.x.data(),
                      {e.k_vec.data(), static_cast<std::size_t>(e.k_vec.size())});
              }),
              1);
    EXPECT_NE(log.text().find("QM Ewald k vectors do not match the cell"), std::string::npos);
}

TEST_F(Qm_ewald, CommonModuleMatchesTheRecordOperations) {
    qmmm_test::set_cubic_cell(20.0);
    Ewald_box b = small_box();
    b.set_up();
    const std::vector<double> qs = {0.3, -0.45};
    b.potentials(qs);
    auto& e = qmmm_module::qmewald;
    auto& s = qmmm_module::qmmm_struct;
    const std::vector<double> image(e.qm_potential.begin(), e.qm_potential.end());
    const std::vector<double> mm(e.mm_potential.begin(), e.mm_potential.end());
    qm_ewald_comm::Qmqmewcommt comm;
    const std::vector<double> xyz(s.qm_positions.begin(), s.qm_positions.end());
    // A value that the potential cannot have by chance, so agreement below proves the slots were
    // recomputed and not left over from the earlier call.
    std::fill(e.qm_potential.begin(), e.qm_potential.end(), 9.0);
    qm_ewald_comm::qmqmewcomm_qm_pot(comm, qs, xyz);
    EXPECT_EQ(comm.comm_k_prefac.size(), static_cast<std::size_t>(e.totkq));
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(e.qm_potential.data()[i], image[static_cast<std::size_t>(i)], 1e-14);

    auto& nml = qmmm_module::qmmm_nml;
    nml.qm_ewald = 1;
    // Non-zero starting values show that the energies are overwritten, whereas pot is added to and
    // keeps its 1.0 and 2.0.
    double emm = 5, eqm = 5;
    std::vector<double> pot = {1.0, 2.0};
    qm_ewald_comm::qmqmewcomm_calcene(comm, qs, emm, eqm, pot);
    // Potentials are in charge per A, so this length, the bohr radius in A, turns them into atomic
    // units.
    const double a0 = 0.529177249;
    double emm_ref = 0, eqm_ref = 0;
    for (int i = 0; i < 2; ++i) {
        const auto k = static_cast<std::size_t>(i);
        emm_ref += qs[k] * mm[k] * a0;
        // The image potential comes from the QM charges themselves, so the half avoids counting
        // each interaction twice; the MM term has no such factor.
        eqm_ref += 0.5 * qs[k] * image[k] * a0;
        EXPECT_NEAR(pot[k], 1.0 + i + (mm[k] + image[k]) * a0, 1e-14);
    }
    EXPECT_NEAR(emm, emm_ref, 1e-14);
    EXPECT_NEAR(eqm, eqm_ref, 1e-14);
    // Zero charges: no energy, the MM potential alone added.
    pot = {0.0, 0.0};
    const std::vector<double> none = {0.0, 0.0};
    // The image part disappears although the earlier calls worked with qs, so it has to follow the
    // charges passed in this call.
    qm_ewald_comm::qmqmewcomm_calcene(comm, none, emm, eqm, pot);
    EXPECT_EQ(emm, 0.0);
    EXPECT_EQ(eqm, 0.0);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(pot[static_cast<std::size_t>(i)], mm[static_cast<std::size_t>(i)] * a0, 1e-15);
    // Mode 2 leaves everything alone.
    nml.qm_ewald = 2;
    pot = {0.5, 0.5};
    qm_ewald_comm::qmqmewcomm_calcene(comm, qs, emm, eqm, pot);
    // Both energies still hold the zeros of the previous call, so unchanged means zero here.
    EXPECT_EQ(emm, 0.0);
    EXPECT_EQ(eqm, 0.0);
    EXPECT_EQ(pot, (std::vector<double>{0.5, 0.5}));
    // Without QM Ewald the set-up changes nothing.
    nml.qm_ewald = 0;
    qm_ewald_comm::qmqmewcomm_setup(comm, 1, b.natom(), b.mm_charges());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(e.mm_potential.data()[i], mm[static_cast<std::size_t>(i)]);
    // A copy of the common module's own table, to show that neither gather nor init touches it in
    // this mode.
    const std::vector<double> ktable(comm.comm_qm_ktable);
    qm_ewald_comm::qmqmewcomm_gather(comm);
    qm_ewald_comm::qmqmewcomm_init(comm);
    EXPECT_EQ(comm.comm_qm_ktable, ktable);
}

} // namespace
} // namespace kestro
