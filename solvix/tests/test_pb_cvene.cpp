// The charge-view energy: the FFT convolution against a direct sum over point pairs, and on a
// solved ion the energy of every charge the grid implies against half the charge times the
// potential.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/pb_cvene.h"
#include "solvix/pb_fddrv.h"
#include "solvix/tests/solvated_ions.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::Solvated_ions;
using kestro::testing::Unit_capture;

class Cvene : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
    void TearDown() override { kestro::testing::Sa_system::release(); }
};

TEST_F(Cvene, ConvolutionMatchesThePairSum) {
    struct Case {
        const char* name;
        Grid_dims g;
        double density;
    } cases[] = {
        {"small box, dense", {7, 6, 5}, 0.5},
        {"long box, offsets beyond the table", {46, 3, 2}, 0.2},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1), pick(0, 1);
    for (const auto& c : cases) {
        const auto N = static_cast<std::size_t>(c.g.interior_count());
        std::vector<double> s(N, 0.0), q(N, 0.0);
        for (std::size_t p = 0; p < N; ++p) {
            if (pick(rng) < c.density)
                s[p] = u(rng);
            if (pick(rng) < c.density)
                q[p] = u(rng);
        }
        double brute = 0;
        for (std::int64_t k = 1; k <= c.g.zm; ++k)
            for (std::int64_t j = 1; j <= c.g.ym; ++j)
                for (std::int64_t i = 1; i <= c.g.xm; ++i)
                    for (std::int64_t kk = 1; kk <= c.g.zm; ++kk)
                        for (std::int64_t jj = 1; jj <= c.g.ym; ++jj)
                            for (std::int64_t ii = 1; ii <= c.g.xm; ++ii)
                                brute += q[static_cast<std::size_t>(c.g.interior(i, j, k))] *
                                         s[static_cast<std::size_t>(c.g.interior(ii, jj, kk))] *
                                         green_eff(i - ii, j - jj, k - kk) / 0.5;
        EXPECT_NEAR(lattice_convolution(c.g, 0.5, s, q) / brute, 1.0, 1e-12) << c.name;
    }
}

// A solved ion (total potential, no salt): the charges the grid implies reproduce the potential
// at the ion, so the energy is close to half its charge times the potential there.
TEST_F(Cvene, SolvedIonGivesHalfChargeTimesPotential) {
    Solvated_ions s;
    s.build({0.1, 0.2, -0.15}, {1.0}, {2.0}, 0.5, 1, 80, 0, 5);
    Charge_view_grid cv;
    cv.g = s.d;
    cv.h = s.h;
    cv.epsin = s.ein;
    cv.epsout = s.eout;
    cv.phi = s.phi;
    cv.chgrd = s.chgrd;
    cv.ioncrg = s.ioncrg;
    cv.insas = s.t.insas;
    cv.nbnd = s.nbnd;
    cv.iepsav = s.iepsav;
    Unit_capture log(6);
    const double e = pb_cvene(cv, 0.0);
    double half_qphi = 0;
    for (std::size_t p = 0; p < s.chgrd.size(); ++p)
        half_qphi += 0.5 * s.chgrd[p] * s.phi[p];
    half_qphi *= frcfac;
    // The face charges stand for the potential outside the box only approximately.
    EXPECT_NEAR(e / half_qphi, 1.0, 0.01);
    EXPECT_EQ(log.text().rfind(" full nonlinear PB charge-view energy in kcal/mol", 0), 0u);
}

} // namespace
