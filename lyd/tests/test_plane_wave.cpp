// Plane-wave potential and gradient against the reciprocal Ewald sum written out over k-vectors.
#include "lyd/ewald.h"

#include "recip_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A set of point charges that is given both to the object and to the direct sum, so the two work
// from the same bohr positions.
struct Charges {
    lyd_test::Cell cell;
    std::vector<double> pos; // bohr
    std::vector<double> q;
};

// n random charges in the cell, total charge `net`.
Charges random_charges(const lyd_test::Cell& cell, int n, double net, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1), uq(-1, 1);
    Charges c{cell, {}, {}};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // The elements of a braced list are evaluated left to right, so the order of the random
        // draws is fixed for a given seed.
        const double f[3] = {u(rng), u(rng), u(rng)};
        for (int d = 0; d < 3; ++d)
            c.pos.push_back(f[0] * cell[d] + f[1] * cell[3 + d] + f[2] * cell[6 + d]);
        c.q.push_back(uq(rng));
        sum += c.q.back();
    }
    // Every charge gets the same correction. With nine charges summing to 0.1 and a net of 1, each
    // gains 0.1, and the total equals net up to rounding.
    for (double& q : c.q)
        q += (net - sum) / n;
    return c;
}

std::vector<std::array<double, 3>> random_points(const lyd_test::Cell& cell, int n, unsigned seed) {
    std::mt19937 rng(seed);
    // Fractions from -0.2 to 1.2 make the lookup wrap around the grid at both ends.
    std::uniform_real_distribution<double> u(-0.2, 1.2); // some outside the cell
    std::vector<std::array<double, 3>> pts(n);
    for (auto& p : pts) {
        const double f[3] = {u(rng), u(rng), u(rng)};
        for (int d = 0; d < 3; ++d)
            p[d] = f[0] * cell[d] + f[1] * cell[3 + d] + f[2] * cell[6 + d];
    }
    return pts;
}

// An object over the charges' cell, with the charges' potential on its grid.
std::unique_ptr<lyd::Ewald> potential_of(const Charges& c, int n1, int n2, int n3, int order,
                                         double beta) {
    const int n = static_cast<int>(c.q.size());
    // The object insists on at least one QM entry, so atom 0 is named as one with zero QM charge;
    // the charges that matter are passed explicitly below.
    std::vector<int> qm = {0};
    std::vector<double> zero = {0.0}, one = {1.0};
    auto e = std::make_unique<lyd::Ewald>(n, 1, 1, qm.data(), c.q.data(), zero.data(), one.data(),
                                          n1, n2, n3, order, beta, 3.0);
    const std::vector<double> cell = lyd_test::to_angstrom(c.cell.data(), 9);
    const std::vector<double> crd = lyd_test::to_angstrom(c.pos.data(), c.pos.size());
    // This has to come first: the kernel is zero until SetCrd has seen a cell, and the potential
    // is built with it. SetCrd takes angstrom, while the grid call takes bohr.
    e->SetCrd(crd.data(), cell.data());
    e->CptPlaneWavePotControlPts(n, c.pos.data(), c.q.data());
    return e;
}

// Largest deviation from the direct sum (plus the shift) over the points, relative to the
// largest potential.
double relative_error(lyd::Ewald& e, const Charges& c, double beta,
                      const std::vector<std::array<double, 3>>& pts) {
    double dev = 0, scale = 0;
    for (const auto& p : pts) {
        const double want = lyd_test::direct_potential(c.cell, beta, c.pos, c.q, p.data());
        // The direct sum leaves out k = 0, whereas the object's potential includes its constant
        // shift, so the shift is added to the reference.
        dev = std::max(dev, std::abs(e.CptPlaneWavePot(p.data()) - (want + e.pot_shift)));
        scale = std::max(scale, std::abs(want));
    }
    // Dividing by the largest potential instead of the local one keeps points where the potential
    // passes through zero from blowing up the error.
    return dev / scale;
}

const lyd_test::Cell orthorhombic = {16, 0, 0, 0, 18, 0, 0, 0, 15};
const lyd_test::Cell triclinic = {16, 0, 0, 3, 17, 0, -2.5, 4, 15.5};

TEST(PlaneWave, PotentialMatchesDirectReciprocalSum) {
    const double beta = 0.35;
    const struct {
        const char* name;
        const lyd_test::Cell& cell;
    } cases[] = {{"orthorhombic", orthorhombic}, {"triclinic", triclinic}};
    // The triclinic cell also exercises the off-diagonal parts of the reciprocal vectors, which
    // are zero in the orthorhombic one and could hide a swapped index.
    for (const auto& k : cases) {
        const Charges c = random_charges(k.cell, 12, 0.0, 7);
        const auto pts = random_points(k.cell, 25, 11);
        // Spacing at most 0.5 bohr along every cell vector.
        auto e = potential_of(c, 32, 36, 32, 6, beta);
        const double err = relative_error(*e, c, beta, pts);
        EXPECT_LT(err, 1e-5) << k.name;

        // Coarser and finer grids and orders: the error falls as grid and order grow.
        auto coarse = potential_of(c, 16, 18, 16, 4, beta);
        auto fine = potential_of(c, 48, 54, 48, 8, beta);
        // All three runs share the same charges and points, so the ratios reflect only the grid
        // and order. Both change together, from 16 points and order 4 along the first vector to 48
        // points and order 8.
        const double err_coarse = relative_error(*coarse, c, beta, pts);
        const double err_fine = relative_error(*fine, c, beta, pts);
        EXPECT_LT(err, err_coarse / 10) << k.name;
        EXPECT_LT(err_fine, err / 10) << k.name;
    }
}

// Checks the constant that a net charge adds to the potential, including that it vanishes for a
// neutral set and changes sign with the charge.
TEST(PlaneWave, ShiftIsNetChargeOverGridPoints) {
    const double beta = 0.35;
    for (double net : {0.0, 1.0, -2.5}) {
        const Charges c = random_charges(triclinic, 9, net, 3);
        auto e = potential_of(c, 16, 18, 16, 5, beta);
        // The grid has 16 * 18 * 16 = 4608 points, so a net charge of 1 gives -pi / (0.1225 *
        // 4608), about -0.00557.
        EXPECT_NEAR(e->pot_shift, -M_PI * net / (beta * beta * e->nfft_total), 1e-15)
            << "net charge " << net;
        // The shift enters the potential only.
        double g[3], g0[3];
        const double p[3] = {3.1, 4.2, 5.3};
        e->CptPlaneWaveGrd(p, g);
        const double phi = e->CptPlaneWavePot(p);
        const double shift = e->pot_shift;
        // Clearing the shift on the same object leaves the grid potential untouched, so any
        // difference afterwards comes from the shift alone. The gradients must then agree exactly.
        e->pot_shift = 0;
        e->CptPlaneWaveGrd(p, g0);
        EXPECT_NEAR(phi - e->CptPlaneWavePot(p), shift, 1e-15);
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(g[d], g0[d]);
    }
}

TEST(PlaneWave, GradientsMatchDifferencesOfThePotential) {
    const double beta = 0.35, h = 1e-5;
    // Both odd and even orders are covered, from 3, the lowest the library accepts.
    for (int order : {3, 4, 6, 7}) {
        const Charges c = random_charges(triclinic, 10, 0.5, 5);
        auto e = potential_of(c, 24, 27, 24, order, beta);
        for (const auto& p : random_points(triclinic, 6, 17)) {
            double g[3], gp[3], gd[3];
            e->CptPlaneWaveGrd(p.data(), g);
            const double phi = e->CptPlaneWavePotAndGrd(p.data(), gp);
            // The combined call must give the same bits as the separate ones, so a caller can
            // switch between them without changing results.
            EXPECT_EQ(phi, e->CptPlaneWavePot(p.data()));
            const double q = -0.7;
            // The deposit returns the charge times the potential gradient at the point. It adds to
            // tmp_density only, so the potential differences taken below are not disturbed.
            e->AccTmpDensityControlPts(p.data(), q, gd);
            for (int d = 0; d < 3; ++d) {
                auto pp = p, pm = p;
                pp[d] += h;
                pm[d] -= h;
                const double fd =
                    (e->CptPlaneWavePot(pp.data()) - e->CptPlaneWavePot(pm.data())) / (2 * h);
                // The tolerance is absolute for small slopes and relative for large ones, which
                // leaves room for the error of the difference quotient.
                EXPECT_NEAR(g[d], fd, 1e-7 * (1 + std::abs(fd))) << "order " << order;
                EXPECT_EQ(gp[d], g[d]);
                EXPECT_NEAR(gd[d], q * g[d], 1e-15);
            }
        }
    }
}

TEST(PlaneWave, DensityDepositAndFarPoints) {
    const Charges c = random_charges(orthorhombic, 6, 0.0, 9);
    auto e = potential_of(c, 16, 18, 16, 4, 0.35);
    const double p[3] = {2.3, 7.7, 1.1};
    double g[3];
    // A zero charge must still write its gradient, and the density shows that the array starts out
    // empty.
    e->AccTmpDensityControlPts(p, 0.0, g);
    for (double v : e->tmp_density)
        EXPECT_EQ(v, 0.0);
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(g[d], 0.0);

    // A deposit puts all of its charge on the grid, and the same point a few hundred cells
    // away gives the same stencil.
    e->AccTmpDensityControlPts(p, 0.8, g);
    const std::vector<double> once = e->tmp_density;
    double sum = 0;
    for (double v : once)
        sum += v;
    // The spline weights along each direction sum to 1, so their products spread exactly the
    // deposited charge over the stencil.
    EXPECT_NEAR(sum, 0.8, 1e-15);
    // The cell is orthorhombic, so adding whole multiples of 16, 18 and 15 to the components moves
    // the point by 300, -700 and 15 cells.
    const double far[3] = {p[0] + 300 * 16, p[1] - 700 * 18, p[2] + 15 * 15};
    // Deposits accumulate, so without clearing the second one would double the first.
    std::fill(e->tmp_density.begin(), e->tmp_density.end(), 0.0);
    double gfar[3];
    e->AccTmpDensityControlPts(far, 0.8, gfar);
    // The looser tolerance allows for digits lost at coordinates near 12600 bohr, where
    // neighbouring doubles are about 2e-12 apart.
    for (std::size_t i = 0; i < once.size(); ++i)
        ASSERT_NEAR(e->tmp_density[i], once[i], 1e-9) << i;
    EXPECT_NEAR(e->CptPlaneWavePot(far), e->CptPlaneWavePot(p), 1e-9);
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(gfar[d], g[d], 1e-8);

    // An even order puts nothing on the last stencil point of a charge sitting on a grid point.
    const Charges cube = random_charges({16, 0, 0, 0, 16, 0, 0, 0, 16}, 3, 0.0, 1);
    // Sixteen points over 16 bohr give a spacing of 1, so whole-number coordinates fall on grid
    // points.
    auto ec = potential_of(cube, 16, 16, 16, 4, 0.35);
    // The grid still holds the potential from the set-up and the deposit adds to it, so it has to
    // be cleared first.
    std::fill_n(ec->real_grid, ec->nfft_total, 0.0);
    const double on_grid[3] = {4.0, 9.0, 7.0};
    ec->AccDensityControlPts(on_grid, 1.0);
    int nonzero = 0;
    for (int i = 0; i < ec->nfft_total; ++i)
        nonzero += ec->real_grid[i] != 0.0;
    // The last index runs fastest, so point (4, 9, 7) is element 1175. At a grid point the order 4
    // weights are 1/6, 2/3, 1/6 and 0, which puts (2/3)^3 = 8/27 in the centre and leaves 3^3 = 27
    // of the 64 stencil points nonzero.
    EXPECT_DOUBLE_EQ(ec->real_grid[(4 * 16 + 9) * 16 + 7], 8.0 / 27);
    EXPECT_EQ(nonzero, 27);
}

} // namespace
