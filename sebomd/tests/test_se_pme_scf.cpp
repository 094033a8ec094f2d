// The Ewald term of the atomic charges inside the SCF: the CM1 charges of the periodic Fock term
// and their density derivatives against central differences, the Fock matrices of Mulliken and
// fixed charges, the Ewald energy of fixed charges against a lattice sum written here, and the
// returned gradient against central differences of the heat for every long-range mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_charges.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pme.h"
#include "sebomd/se_pme_charges.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"
#include "sebomd/tests/se_system.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::sebomd::testing::load;
using kestro::sebomd::testing::Se_system;
using kestro::testing::Unit_capture;

constexpr double k_e = 14.398864632496425;

double charge(int set, int atom) {
    return se_xyzcrd.chgs[static_cast<std::size_t>(set * maxatm + atom - 1)];
}
int natoms() {
    return se_fulsys.natoms;
}
int norb(int atom) {
    return se_elemnt()
        .natorb[static_cast<std::size_t>(se_fulsys.atnum[static_cast<std::size_t>(atom - 1)])];
}

// Several molecules, one residue each, placed side by side along x.
Se_system side_by_side(const std::vector<std::string>& names, double spacing) {
    Se_system s;
    double shift = 0;
    for (const std::string& name : names) {
        const auto& all = sebomd::testing::molecules();
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const auto& m) { return name == m.name; });
        s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
        for (std::size_t a = 0; a < it->z.size(); ++a) {
            s.atnum.push_back(it->z[a]);
            s.xyz.insert(s.xyz.end(),
                         {it->xyz[3 * a] + shift, it->xyz[3 * a + 1], it->xyz[3 * a + 2]});
        }
        shift += spacing;
    }
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    return s;
}

// A converged whole-system PM3 density of the system (no box).
void converged_density(const Se_system& s) {
    sebomd::testing::Scf_options o;
    o.dpmax = 1e-9;
    ASSERT_TRUE(sebomd::testing::scf_setup(s, o));
    std::int32_t ierror = 0;
    sebomd::testing::scf_heat(&ierror);
    ASSERT_EQ(ierror, 0);
}

class Se_pme_charges : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

TEST_F(Se_pme_charges, HydrogenBondParameterByPartner) {
    const struct {
        std::int32_t za, zb;
        double d;
    } cases[] = {{1, 7, 0.1854}, {1, 8, 0.1434}, {1, 14, -0.1004}, {1, 6, 0.0},
                 {1, 1, 0.0},    {8, 1, 0.0},    {7, 1, 0.0},      {6, 8, 0.0}};
    for (const auto& c : cases) {
        double d = -1;
        se_pme_getdhk(c.za, c.zb, d);
        EXPECT_EQ(d, c.d) << c.za << "-" << c.zb;
        const double bvec[3] = {0.0, 0.5, 0.0};
        double acc = 1.0;
        se_pme_getcm1p(c.za, 2, c.zb, acc, bvec);
        EXPECT_DOUBLE_EQ(acc, 1.0 + 0.5 * c.d);
    }
}

// Without N, O, F, Si, S, Cl, Br or I every CM1 parameter is zero: the charges are Mulliken's,
// each diagonal derivative is -1 and the pair coefficients vanish.
TEST_F(Se_pme_charges, CarbonAndHydrogenOnlyGiveMullikenCharges) {
    converged_density(side_by_side({"CH4", "CH4"}, 3.5));
    se_pme_calcchg();
    std::vector<double> mulliken;
    for (int i = 1; i <= natoms(); ++i) {
        mulliken.push_back(charge(0, i));
        EXPECT_EQ(charge(1, i), charge(0, i));
        EXPECT_EQ(charge(2, i), charge(0, i));
    }
    EXPECT_GT(std::abs(mulliken[0]), 1e-3);
    se_pme_calccm1();
    const Se_glbmat1& g = se_glbmat1;
    for (int i = 1; i <= natoms(); ++i) {
        EXPECT_NEAR(charge(1, i), mulliken[static_cast<std::size_t>(i - 1)], 1e-15) << i;
        const double* x = &g.xdiag[static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1)];
        for (int mu = 1; mu <= norb(i); ++mu)
            for (int nu = 1; nu <= mu; ++nu)
                EXPECT_EQ(x[mu * (mu - 1) / 2 + nu - 1], mu == nu ? -1.0 : 0.0);
    }
    const std::int32_t npairs = se_bpairs.pair_start(natoms() + 1) - 1;
    const std::size_t ndiat = static_cast<std::size_t>(se_glbmat2.block_start(npairs + 1) - 1);
    ASSERT_GT(ndiat, 0u);
    for (std::size_t e = 0; e < ndiat; ++e) {
        EXPECT_EQ(g.a1[e], 0.0);
        EXPECT_EQ(g.a2[e], 0.0);
    }
}

// Water, ammonia and hydrogen fluoride: O-H and N-H terms and an element with c != 0. The
// coefficients are the derivatives of the atoms' own CM1 charges with respect to the density
// (the pair coefficients half of them), the charges sum to the Mulliken sum, agree with the
// post-SCF CM1 charges and the bond-order table holds each listed pair's bond order.
TEST_F(Se_pme_charges, Cm1CoefficientsAreDensityDerivatives) {
    Se_system s = side_by_side({"H2O", "NH3", "CH3OH"}, 3.2);
    s.atnum.back() = 9; // a methyl H becomes F, so one atom has c != 0
    converged_density(s);
    Se_glbmat1& g = se_glbmat1;
    const int n = natoms();
    se_atmchg();
    std::vector<double> post_scf;
    for (int i = 1; i <= n; ++i)
        post_scf.push_back(charge(1, i));
    se_pme_calccm1();
    const std::vector<double> xdiag = g.xdiag, a1 = g.a1, a2 = g.a2;
    double sum_q = 0, sum_q0 = 0;
    for (int i = 1; i <= n; ++i) {
        sum_q += charge(1, i);
        sum_q0 += charge(0, i);
        // The post-SCF charges use the single-precision parameters.
        EXPECT_NEAR(charge(1, i), post_scf[static_cast<std::size_t>(i - 1)], 1e-6) << i;
    }
    EXPECT_NEAR(sum_q, sum_q0, 1e-12);
    const std::int32_t npairs = se_bpairs.pair_start(n + 1) - 1;
    ASSERT_GT(npairs, 10);
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = se_bpairs.pair_start(i); k < se_bpairs.pair_start(i + 1); ++k) {
            const std::size_t b = static_cast<std::size_t>(se_glbmat2.block_start(k) - 1);
            double bo = 0;
            for (int e = 0; e < norb(i) * norb(se_bpairs.pair_partner(k)); ++e)
                bo += g.pdiat[b + static_cast<std::size_t>(e)] *
                      g.pdiat[b + static_cast<std::size_t>(e)];
            EXPECT_DOUBLE_EQ(g.bond_order[static_cast<std::size_t>(k)], bo);
        }

    const double h = 1e-5;
    const auto cm1_at = [&](double& p, double v, int atom) {
        p = v;
        se_pme_calccm1();
        return charge(1, atom);
    };
    double largest = 0;
    for (int i = 1; i <= n; ++i) {
        const std::size_t d = static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1);
        for (int mu = 1; mu <= norb(i); ++mu) {
            const std::size_t e = d + static_cast<std::size_t>(mu * (mu + 1) / 2 - 1);
            const double p0 = g.pdiag[e];
            const double fd =
                (cm1_at(g.pdiag[e], p0 + h, i) - cm1_at(g.pdiag[e], p0 - h, i)) / (2 * h);
            g.pdiag[e] = p0;
            EXPECT_NEAR(xdiag[e], fd, 1e-8) << "atom " << i << " orbital " << mu;
            largest = std::max(largest, std::abs(xdiag[e] + 1.0));
        }
    }
    EXPECT_GT(largest, 1e-2); // the fluorine's c term
    int checked = 0;
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = se_bpairs.pair_start(i); k < se_bpairs.pair_start(i + 1); ++k) {
            const std::int32_t j = se_bpairs.pair_partner(k);
            const std::size_t b = static_cast<std::size_t>(se_glbmat2.block_start(k) - 1);
            for (int e = 0; e < norb(i) * norb(j); ++e) {
                double& p = g.pdiat[b + static_cast<std::size_t>(e)];
                const double p0 = p;
                const double qip = cm1_at(p, p0 + h, i), qjp = charge(1, j);
                const double qim = cm1_at(p, p0 - h, i), qjm = charge(1, j);
                p = p0;
                EXPECT_NEAR(2 * a1[b + static_cast<std::size_t>(e)], (qip - qim) / (2 * h), 1e-8)
                    << "pair " << i << "-" << j << " element " << e;
                EXPECT_NEAR(2 * a2[b + static_cast<std::size_t>(e)], (qjp - qjm) / (2 * h), 1e-8)
                    << "pair " << i << "-" << j << " element " << e;
                checked += std::abs(p0) > 1e-3 ? 1 : 0;
            }
        }
    EXPECT_GT(checked, 20);
}

// Four waters in an 11 x 12 x 13 Å box through the energy driver with a long-range mode.
struct Periodic_run {
    Se_system w = sebomd::testing::water_cluster(4, 2.8, 2);
    double box[3] = {11.0, 12.0, 13.0};
    std::int32_t method = 2;
    double dbuff1 = 6.0, dpmax = 1e-10;
    std::vector<double> grad;
    double operator()(int longrange) {
        reset_records();
        load(w);
        Se_logic& l = se_logic;
        l.stand = method == 0 ? 1 : 0;
        l.resclust = l.sub = method == 2 ? 1 : 0;
        l.pm3 = l.gradient = l.pbc = 1;
        l.pme = longrange == 1 ? 1 : 0;
        l.pmeqm = longrange >= 2 ? 1 : 0;
        l.pmeqm_mul = longrange == 2 ? 1 : 0;
        l.pmeqm_cm1 = longrange == 3 ? 1 : 0;
        l.pmeqm_fix = longrange == 4 ? 1 : 0;
        se_subpar.ncore = 1;
        se_subpar.dbuff1 = dbuff1;
        se_opt_i.diag_routine = 2;
        se_opt_d.dpmax = dpmax;
        se_pbcbox.boxl = {box[0], box[1], box[2]};
        se_pbcbox.boxh = {box[0] / 2, box[1] / 2, box[2] / 2};
        se_pbcbox.volume = box[0] * box[1] * box[2];
        const int n = static_cast<int>(w.atnum.size());
        for (int a = 0; a < n; ++a)
            se_esave.chgs[static_cast<std::size_t>(a)] = a % 3 == 0 ? -0.8 : 0.4;
        std::int32_t ierror = 0;
        Unit_capture log(6);
        se_setup(ierror);
        EXPECT_EQ(ierror, 0);
        grad.assign(static_cast<std::size_t>(3 * n), 0.0);
        std::vector<double> work(static_cast<std::size_t>(3 * n));
        se_edriver(1, n, grad.data(), ierror, work.data(), nullptr);
        units::flush_all();
        EXPECT_EQ(ierror, 0) << log.text();
        return se_esave.eheat;
    }
};

class Se_pme_scf : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

// Each mode's gradient is the derivative of its heat (kcal/(mol·Å)). The mesh of the post-SCF
// correction starts at the lowest coordinate on each axis; those coordinates are left out.
TEST_F(Se_pme_scf, GradientIsTheDerivativeOfTheHeatInEveryMode) {
    const struct { int longrange, method; } cases[] = {{2, 2}, {3, 2}, {4, 2}, {2, 0}, {3, 0}};
    Periodic_run run;
    std::vector<std::size_t> coords;
    const std::vector<double>& x = run.w.xyz;
    for (std::size_t c = 1; c < x.size(); c += 4) {
        bool lowest = true;
        for (std::size_t o = c % 3; o < x.size(); o += 3)
            lowest = lowest && (o == c || x[o] > x[c] - 1e-3);
        if (!lowest)
            coords.push_back(c);
    }
    ASSERT_GE(coords.size(), 5u);
    const double plain = run(0);
    for (const auto& t : cases) {
        SCOPED_TRACE("longrange " + std::to_string(t.longrange) + " method " +
                     std::to_string(t.method));
        run.method = t.method;
        const double heat = run(t.longrange);
        const std::vector<double> g = run.grad;
        if (t.method == 2) {
            EXPECT_GT(std::abs(heat - plain), 0.05);
        }
        for (std::size_t c : coords) {
            const double x0 = run.w.xyz[c], step = 1e-4;
            run.w.xyz[c] = x0 + step;
            const double hp = run(t.longrange);
            run.w.xyz[c] = x0 - step;
            const double hm = run(t.longrange);
            run.w.xyz[c] = x0;
            EXPECT_NEAR((hp - hm) / (2 * step), g[c], 1e-3) << "coordinate " << c;
        }
    }
}

// 64 waters filling a 12.4 Å box, one residue each.
Periodic_run sixty_four_waters(std::int32_t method) {
    Periodic_run run;
    run.w = sebomd::testing::water_cluster(64, 3.1, 5);
    run.box[0] = run.box[1] = run.box[2] = 12.4;
    run.method = method;
    run.dbuff1 = 3.5;
    run.dpmax = 1e-10;
    return run;
}

// The whole-system SCF without and with each long-range mode: the gradient against central
// differences of the heat at one coordinate per mode (never the lowest on its axis, where the
// post-SCF mesh has its origin). The bound: the heats carry about 1e-7 kcal/mol of noise (where
// each SCF stops, and the BLAS kernel's rounding: 2e-8 between two kernels), which a step h
// turns into 1e-7 / h = 2e-4 kcal/(mol A) at h = 5e-4 A, and the rule's own error, h^2 / 6 times
// the third derivative, is up to 3e-4 here (measured: steps of 1e-4 A left up to 1.02e-3 under
// one kernel, 5e-4 A at most 4e-4 under two).
TEST_F(Se_pme_scf, SixtyFourWaterBoxGradientInEveryMode) {
    Periodic_run run = sixty_four_waters(0);
    const std::vector<double>& x = run.w.xyz;
    for (int longrange = 0; longrange <= 4; ++longrange) {
        SCOPED_TRACE("longrange " + std::to_string(longrange));
        const std::size_t c = static_cast<std::size_t>(3 * (10 + 37 * longrange) + longrange % 3);
        bool lowest = true;
        for (std::size_t o = c % 3; o < x.size(); o += 3)
            lowest = lowest && (o == c || x[o] > x[c] - 1e-3);
        ASSERT_FALSE(lowest);
        run(longrange);
        const double g = run.grad[c];
        const double x0 = run.w.xyz[c], step = 5e-4;
        run.w.xyz[c] = x0 + step;
        const double hp = run(longrange);
        run.w.xyz[c] = x0 - step;
        const double hm = run(longrange);
        run.w.xyz[c] = x0;
        EXPECT_NEAR((hp - hm) / (2 * step), g, 1e-3) << "coordinate " << c;
        EXPECT_GT(std::abs(g), 0.01);
    }
}

// Divide and conquer (3.5 Å buffers, so its gradient is not the exact derivative of its heat):
// every mode runs, moves the heat, and its gradient has no net force, apart from the net force of
// the post-SCF mesh sum (0.05 to 0.2 kcal/(mol·Å) on this 16-point grid).
TEST_F(Se_pme_scf, SixtyFourWaterBoxDivideAndConquerRunsEveryMode) {
    Periodic_run run = sixty_four_waters(2);
    const double plain = run(0);
    for (int longrange = 1; longrange <= 4; ++longrange) {
        SCOPED_TRACE("longrange " + std::to_string(longrange));
        EXPECT_GT(std::abs(run(longrange) - plain), 0.1);
        for (int q = 0; q < 3; ++q) {
            double sum = 0;
            for (std::size_t a = 0; a < 192; ++a)
                sum += run.grad[3 * a + static_cast<std::size_t>(q)];
            EXPECT_NEAR(sum, 0.0, longrange == 1 ? 0.5 : 1e-8);
        }
    }
}

// The divide-and-conquer gradient takes the subsystem densities as they stand, so it is the
// derivative of the heat only once the buffers hold the density's reach: 0.2 kcal/(mol·Å) off at
// 3.5 Å, 0.01 at 6 Å, a few 1e-4 at 8 Å. With 8 Å buffers every long-range mode meets central
// differences of its heat; one mode per test so the five runs share the machine's cores.
class Se_pme_dc_wide : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { reset_records(); }
};

TEST_P(Se_pme_dc_wide, SixtyFourWaterGradientIsTheDerivativeOfTheHeat) {
    const int longrange = GetParam();
    Periodic_run run = sixty_four_waters(2);
    run.dbuff1 = 8.0;
    const std::vector<double>& x = run.w.xyz;
    const std::size_t c = static_cast<std::size_t>(3 * (10 + 37 * longrange) + longrange % 3);
    bool lowest = true;
    for (std::size_t o = c % 3; o < x.size(); o += 3)
        lowest = lowest && (o == c || x[o] > x[c] - 1e-3);
    ASSERT_FALSE(lowest);
    run(longrange);
    const double g = run.grad[c];
    const double x0 = run.w.xyz[c], step = 1e-4;
    run.w.xyz[c] = x0 + step;
    const double hp = run(longrange);
    run.w.xyz[c] = x0 - step;
    const double hm = run(longrange);
    run.w.xyz[c] = x0;
    EXPECT_NEAR((hp - hm) / (2 * step), g, 1e-3) << "coordinate " << c;
    EXPECT_GT(std::abs(g), 0.01);
}

INSTANTIATE_TEST_SUITE_P(EveryLongRangeMode, Se_pme_dc_wide, ::testing::Range(0, 5),
                         [](const auto& info) {
                             return "longrange_" + std::to_string(info.param);
                         });

// For one density the Mulliken and the fixed-charge modes build the same F; only the Ewald part
// differs, and on the diagonal it is minus the Ewald potential of the mode's charges.
TEST_F(Se_pme_scf, MullikenAndFixedChargesShareTheFockMatrix) {
    Periodic_run run;
    run(2);
    Se_glbmat1& g = se_glbmat1;
    const int n = natoms();
    const std::size_t nd = static_cast<std::size_t>(se_glbmat2.diag_start(n + 1) - 1);
    const std::size_t nt =
        static_cast<std::size_t>(se_glbmat2.block_start(se_bpairs.pair_start(n + 1)) - 1);
    double ecore = 0;
    const auto fock = [&](int longrange) {
        se_logic.pmeqm_mul = longrange == 2 ? 1 : 0;
        se_logic.pmeqm_fix = longrange == 4 ? 1 : 0;
        se_fockpme(1, ecore);
        std::vector<double> f(g.fdiag.begin(), g.fdiag.begin() + static_cast<std::ptrdiff_t>(nd));
        f.insert(f.end(), g.fdiat.begin(), g.fdiat.begin() + static_cast<std::ptrdiff_t>(nt));
        std::vector<double> x(g.xdiag.begin(), g.xdiag.begin() + static_cast<std::ptrdiff_t>(nd));
        return std::make_pair(f, x);
    };
    const auto [f2, x2] = fock(2);
    std::vector<double> mulliken;
    for (int i = 1; i <= n; ++i)
        mulliken.push_back(charge(0, i));
    const auto [f4, x4] = fock(4);
    EXPECT_EQ(f2, f4);
    for (int i = 1; i <= n; ++i) {
        double phi2 = 0, phi4 = 0;
        for (int j = 1; j <= n; ++j) {
            phi2 += se_pmeqm.at(1, j, i) * mulliken[static_cast<std::size_t>(j - 1)];
            phi4 += se_pmeqm.at(1, j, i) * se_esave.chgs[static_cast<std::size_t>(j - 1)];
        }
        const std::size_t d = static_cast<std::size_t>(se_glbmat2.diag_start(i) - 1);
        for (int mu = 1; mu <= norb(i); ++mu)
            for (int nu = 1; nu <= mu; ++nu) {
                const std::size_t e = d + static_cast<std::size_t>(mu * (mu - 1) / 2 + nu - 1);
                EXPECT_DOUBLE_EQ(x2[e], mu == nu ? -phi2 : 0.0);
                EXPECT_DOUBLE_EQ(x4[e], mu == nu ? -phi4 : 0.0);
            }
    }
    EXPECT_NE(x2, x4);
}

// The pair matrices hold the Ewald interaction: q (Phi - C) q / 2 of fixed neutral charges is
// their Ewald energy in the box, here against a sum over real-space images and reciprocal
// vectors written for this test (converged far beyond the pair potential's cut-offs). The energy
// kept for the virial couples the density's Mulliken charges a to them:
// sum_i (a_i - q_i / 2) ((Phi - C) q)_i.
TEST_F(Se_pme_scf, PairMatricesHoldTheEwaldLatticeSum) {
    Periodic_run run;
    run(4);
    const int n = natoms();
    double half = 0, coupled = 0;
    for (int i = 1; i <= n; ++i) {
        double v = 0;
        for (int j = 1; j <= n; ++j)
            v += (se_pmeqm.at(1, j, i) - se_pmeqm.at(5, j, i)) *
                 se_esave.chgs[static_cast<std::size_t>(j - 1)];
        const double qi = se_esave.chgs[static_cast<std::size_t>(i - 1)];
        half += 0.5 * qi * v;
        coupled += (charge(0, i) - 0.5 * qi) * v;
    }
    EXPECT_NEAR(se_esave.epme, coupled, 1e-9 * std::abs(coupled));
    EXPECT_GT(std::abs(coupled - half), 1e-3);
    const double* l = run.box;
    const double v = l[0] * l[1] * l[2], beta = 0.35, pi = std::acos(-1.0);
    const auto& x = se_xyzcrd.xyz;
    const auto q = [&](int i) { return se_esave.chgs[static_cast<std::size_t>(i)]; };
    double real = 0, recip = 0, self = 0;
    for (int i = 0; i < n; ++i) {
        self -= k_e * beta / std::sqrt(pi) * q(i) * q(i);
        for (int j = 0; j < n; ++j)
            for (int a = -3; a <= 3; ++a)
                for (int b = -3; b <= 3; ++b)
                    for (int c = -3; c <= 3; ++c) {
                        if (i == j && a == 0 && b == 0 && c == 0)
                            continue;
                        double r2 = 0;
                        const int s[3] = {a, b, c};
                        for (int k = 0; k < 3; ++k) {
                            const double d = x[static_cast<std::size_t>(3 * i + k)] -
                                             x[static_cast<std::size_t>(3 * j + k)] + s[k] * l[k];
                            r2 += d * d;
                        }
                        const double r = std::sqrt(r2);
                        real += 0.5 * k_e * q(i) * q(j) * std::erfc(beta * r) / r;
                    }
    }
    for (int a = -12; a <= 12; ++a)
        for (int b = -12; b <= 12; ++b)
            for (int c = -12; c <= 12; ++c) {
                if (a == 0 && b == 0 && c == 0)
                    continue;
                const double k[3] = {2 * pi * a / l[0], 2 * pi * b / l[1], 2 * pi * c / l[2]};
                const double kk = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
                double re = 0, im = 0;
                for (int i = 0; i < n; ++i) {
                    const double kr = k[0] * x[static_cast<std::size_t>(3 * i)] +
                                      k[1] * x[static_cast<std::size_t>(3 * i + 1)] +
                                      k[2] * x[static_cast<std::size_t>(3 * i + 2)];
                    re += q(i) * std::cos(kr);
                    im += q(i) * std::sin(kr);
                }
                recip +=
                    k_e * 2 * pi / v * std::exp(-kk / (4 * beta * beta)) / kk * (re * re + im * im);
            }
    const double ewald = real + recip + self;
    EXPECT_GT(std::abs(ewald), 0.1);
    // The k-vector cube's range follows its diagonal, so on-axis vectors just outside it are
    // left out: 1e-4 of the energy here.
    EXPECT_NEAR(half, ewald, 2e-4 * std::abs(ewald));
}

} // namespace
