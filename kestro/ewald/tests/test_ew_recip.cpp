#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_recip.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/ewald/tests/ewald_fixture.h"
#include "kestro/ewald/thread_team.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/debug_options.h"
#include "lib/tests/thread_counts.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"

namespace kestro::pme_test {
namespace {

constexpr double beta = 0.35;

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

struct Named_cell {
    const char* name;
    Cell cell;
};

const Named_cell cells[] = {{"orthorhombic", orthorhombic()}, {"triclinic", triclinic()}};

// The particle-mesh sum approaches the exact reciprocal sum as the grid and the order grow, in
// energy, forces and virial, in both cells.
TEST(PmeRecip, ConvergesToEwaldSum) {
    const struct { int grid, order; } levels[] = {{24, 4}, {32, 6}, {48, 8}};
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        const System s = random_system(nc.cell, 30, 11);
        const Result ref = brute_force_ewald(nc.cell, s, beta, 1.2);
        double last_e = 1e300, last_f = 1e300, last_v = 0;
        for (const auto& l : levels) {
            SCOPED_TRACE("grid " + std::to_string(l.grid) + " order " + std::to_string(l.order));
            Pme pme(l.grid, l.grid, l.grid, l.order);
            const Result r = pme.run(nc.cell, s, beta);
            const double de = std::abs(r.energy - ref.energy) / std::abs(ref.energy);
            const double df = max_diff(r.frc, ref.frc) / max_abs(ref.frc);
            double dv = 0;
            for (int i = 0; i < 9; ++i)
                dv = std::max(dv, std::abs(r.virial[i] - ref.virial[i]));
            EXPECT_LT(de, last_e);
            EXPECT_LT(df, last_f);
            last_e = de;
            last_f = df;
            EXPECT_LT(dv, 1e-3 * std::abs(ref.energy));
            last_v = dv;
        }
        EXPECT_LT(last_e, 1e-8);
        EXPECT_LT(last_f, 1e-7);
        EXPECT_LT(last_v, 1e-8 * std::abs(ref.energy));
    }
}

TEST(PmeRecip, ForcesAreTheEnergyGradient) {
    const double h = 1e-5;
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        System s = random_system(nc.cell, 12, 5);
        Pme pme(20, 18, 15 + 1, 4);
        const Result r = pme.run(nc.cell, s, beta);
        double sum[3] = {};
        for (int i = 0; i < 3 * s.natom(); ++i) {
            const double x = s.crd[i];
            s.crd[i] = x + h;
            const double ep = pme.run(nc.cell, s, beta).energy;
            s.crd[i] = x - h;
            const double em = pme.run(nc.cell, s, beta).energy;
            s.crd[i] = x;
            EXPECT_NEAR(r.frc[i], -(ep - em) / (2 * h), 1e-6 * max_abs(r.frc))
                << "coordinate " << i;
            sum[i % 3] += r.frc[i];
        }
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(r.frcx[d], sum[d], 1e-12 * max_abs(r.frc));
    }
}

// The virial is the derivative of the energy under a homogeneous strain of cell and positions.
TEST(PmeRecip, VirialIsTheStrainDerivative) {
    const double h = 1e-6;
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        const System s = random_system(nc.cell, 16, 9);
        Pme pme(24, 24, 24, 5 + 1);
        const Result r = pme.run(nc.cell, s, beta, false);
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a) {
                double e[2];
                for (int side = 0; side < 2; ++side) {
                    std::array<double, 9> eps{};
                    eps[a + 3 * b] = side ? -h : h;
                    const Cell c = nc.cell.strained(eps);
                    System t = s;
                    for (int i = 0; i < s.natom(); ++i)
                        t.crd[3 * i + a] += eps[a + 3 * b] * s.crd[3 * i + b];
                    e[side] = pme.run(c, t, beta, false).energy;
                }
                EXPECT_NEAR(r.virial[a + 3 * b], (e[0] - e[1]) / (2 * h), 1e-6 * std::abs(r.energy))
                    << "entry " << a << "," << b;
                EXPECT_EQ(r.virial[a + 3 * b], r.virial[b + 3 * a]);
            }
    }
}

TEST(PmeRecip, OrthogonalAndGeneralSumsAgree) {
    const Cell cell = orthorhombic();
    const System s = random_system(cell, 20, 3);
    for (int order : {4, 5}) {
        SCOPED_TRACE("order " + std::to_string(order));
        Pme pme(20, 21, 24, order, order == 5);
        const Result o = pme.run(cell, s, beta, true);
        const Result g = pme.run(cell, s, beta, false);
        EXPECT_NEAR(o.energy, g.energy, 1e-13 * std::abs(g.energy));
        EXPECT_LT(max_diff(o.frc, g.frc), 1e-12 * max_abs(g.frc));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(o.virial[i], g.virial[i], 1e-12 * std::abs(g.energy)) << i;
    }
}

// Set-up made once and reused gives the same bits as set-up made afresh; a charged system
// still gets no k = 0 term (its energy equals the neutral system's plus nothing at m = 0).
TEST(PmeRecip, ReusedSetUpAndNoZeroWaveVector) {
    const Cell cell = triclinic();
    const System s = random_system(cell, 10, 21);
    Pme a(16, 16, 16, 4);
    a.run(cell, s, beta);
    const Result first = a.run(cell, s, beta);
    Pme b(16, 16, 16, 4);
    const Result fresh = b.run(cell, s, beta);
    EXPECT_EQ(first.energy, fresh.energy);
    EXPECT_EQ(first.frc, fresh.frc);
    EXPECT_EQ(first.virial, fresh.virial);
}

// On threads the weights, spreading and gather go by slabs of the grid: every thread count
// gives the one-thread sum up to rounding, and two runs with one count the same bits. The grids
// give slabs thicker than an atom's reach, thinner (several slabs reach one) and empty (more
// threads than planes).
TEST(PmeRecip, SlabThreadsAgreeWithOneThreadAndRepeat) {
    const struct {
        int n1, n2, n3, order;
    } grids[] = {{24, 24, 24, 4}, {16, 18, 20, 6}, {12, 10, 8, 8}};
    for (const auto& nc : cells) {
        const System s = random_system(nc.cell, 300, 17);
        for (const auto& g : grids) {
            const std::string where = std::string(nc.name) + ", grid " + std::to_string(g.n1) +
                                      " " + std::to_string(g.n2) + " " + std::to_string(g.n3) +
                                      " order " + std::to_string(g.order);
            Pme pme(g.n1, g.n2, g.n3, g.order);
            threads::set_count(1);
            const Result one = pme.run(nc.cell, s, beta);
            for (int n : kestro::testing::thread_counts({2, 3, 5, 16})) {
                SCOPED_TRACE(where + ", " + std::to_string(n) + " threads");
                threads::set_count(n);
                const Result a = pme.run(nc.cell, s, beta);
                const Result b = pme.run(nc.cell, s, beta);
                EXPECT_NEAR(a.energy, one.energy, 1e-13 * std::abs(one.energy));
                EXPECT_LT(max_diff(a.frc, one.frc), 1e-12 * max_abs(one.frc));
                for (int i = 0; i < 9; ++i)
                    EXPECT_NEAR(a.virial[i], one.virial[i], 1e-12 * std::abs(one.energy)) << i;
                for (int k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (int atom = 0; atom < s.natom(); ++atom)
                        sum += a.frc[3L * atom + k];
                    EXPECT_NEAR(a.frcx[k], sum, 1e-12 * max_abs(one.frc));
                }
                EXPECT_EQ(a.energy, b.energy);
                EXPECT_EQ(a.frc, b.frc);
                EXPECT_EQ(a.virial, b.virial);
                EXPECT_EQ(a.frcx, b.frcx);
            }
        }
    }
    threads::set_count(1);
}

// A sum by slabs on the last ranks of a region whose first threads are busy with work of their
// own (as beside the direct sum): its team's barrier holds its ranks alone, the result is the
// one-thread sum up to rounding and two runs give the same bits, for teams of 1 to 4 ranks
// beside 1 or 3 other threads, on a grid with slabs thinner than an atom's reach.
TEST(PmeRecip, SlabSumOnPartOfARegionAgreesAndRepeats) {
    const Cell cell = triclinic();
    const System s = random_system(cell, 400, 23);
    Pme pme(16, 18, 12, 6);
    threads::set_count(1);
    const Result one = pme.run(cell, s, beta);
    const auto team_run = [&](int ranks, int others) {
        Result r;
        r.frc.assign(s.crd.size(), 0.0);
        ew_recip::Slab_sum sum;
        sum.natom = s.natom();
        sum.crd = s.crd.data();
        sum.charge = s.charge.data();
        sum.recip = cell.recip.data();
        sum.volume = cell.volume;
        sum.ew_coeff = beta;
        sum.grid = pme.grid();
        sum.orthogonal = cell.orthogonal();
        sum.ws = &pme.ws;
        sum.energy = &r.energy;
        sum.virial = r.virial.data();
        sum.frc = r.frc.data();
        sum.frcx = r.frcx.data();
        sum.prepare(ranks);
        ewald::Spin_barrier barrier(ranks);
        std::vector<double> busy(static_cast<std::size_t>(others), 0.0);
        const int n = ranks + others;
#pragma omp parallel num_threads(n)
        {
            const int t = omp_get_thread_num();
            if (t >= others) {
                sum.run(ewald::Team{t - others, ranks, &barrier});
            } else {
                double x = 0;
                for (int k = 0; k < 200000; ++k)
                    x += std::sqrt(static_cast<double>(k + t));
                busy[static_cast<std::size_t>(t)] = x;
            }
        }
        return r;
    };
    for (int others : {1, 3})
        for (int ranks = 1; ranks <= 4; ++ranks) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks beside " + std::to_string(others));
            const Result a = team_run(ranks, others);
            const Result b = team_run(ranks, others);
            EXPECT_NEAR(a.energy, one.energy, 1e-13 * std::abs(one.energy));
            EXPECT_LT(max_diff(a.frc, one.frc), 1e-12 * max_abs(one.frc));
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(a.virial[i], one.virial[i], 1e-12 * std::abs(one.energy)) << i;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(a.frcx[k], one.frcx[k], 1e-12 * max_abs(one.frc));
            EXPECT_EQ(a.energy, b.energy);
            EXPECT_EQ(a.frc, b.frc);
            EXPECT_EQ(a.virial, b.virial);
        }
}

// The scalar sum's factors kept in a workspace follow every input they are made from: after each
// change (a strained cell, another coefficient, another cell, the orthogonal sum, another grid,
// other B-spline prefactors on the same grid sizes) and back, and after a sum readied and not
// run, a workspace that saw the earlier sums gives the bits of a fresh one.
TEST(PmeRecip, KeptFactorsFollowTheirInputs) {
    const Cell tri = triclinic(), ortho = orthorhombic();
    const Cell strained = tri.strained({0.01, 0.002, 0, 0, -0.005, 0, 0.003, 0, 0.004});
    Pme g16(16, 16, 16, 4), g18(18, 16, 20, 4), g16_order6(16, 16, 16, 6);
    const System s = random_system(tri, 60, 5);
    const auto run_in = [&](ew_recip::Workspace& ws, Pme& pme, const Cell& cell, double b,
                            bool orthogonal) {
        Result r;
        r.frc.assign(s.crd.size(), 0.0);
        ew_recip::pme_recip_sum(s.natom(), s.crd.data(), s.charge.data(), cell.recip.data(),
                                cell.volume, b, pme.grid(), orthogonal, ws, r.energy,
                                r.virial.data(), r.frc.data(), r.frcx.data());
        return r;
    };
    const struct {
        const char* name;
        Pme* pme;
        const Cell* cell;
        double beta;
        bool orthogonal;
    } cases[] = {
        {"first sum", &g16, &tri, beta, false},
        {"same inputs again", &g16, &tri, beta, false},
        {"strained cell", &g16, &strained, beta, false},
        {"other coefficient", &g16, &strained, 0.3, false},
        {"orthorhombic cell", &g16, &ortho, 0.3, false},
        {"orthogonal sum", &g16, &ortho, 0.3, true},
        {"other grid", &g18, &ortho, 0.3, true},
        {"other prefactors", &g16_order6, &ortho, 0.3, true},
        {"first inputs again", &g16, &tri, beta, false},
    };
    ew_recip::Workspace kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result a = run_in(kept, *c.pme, *c.cell, c.beta, c.orthogonal);
        ew_recip::Workspace fresh;
        const Result b = run_in(fresh, *c.pme, *c.cell, c.beta, c.orthogonal);
        EXPECT_EQ(a.energy, b.energy);
        EXPECT_EQ(a.frc, b.frc);
        EXPECT_EQ(a.virial, b.virial);
        EXPECT_EQ(a.frcx, b.frcx);
    }
    // A sum readied for new inputs but never run leaves no factors to be taken as theirs.
    ew_recip::Slab_sum readied;
    Result unused;
    unused.frc.assign(s.crd.size(), 0.0);
    readied.natom = s.natom();
    readied.crd = s.crd.data();
    readied.charge = s.charge.data();
    readied.recip = strained.recip.data();
    readied.volume = strained.volume;
    readied.ew_coeff = beta;
    readied.grid = g16.grid();
    readied.ws = &kept;
    readied.energy = &unused.energy;
    readied.virial = unused.virial.data();
    readied.frc = unused.frc.data();
    readied.frcx = unused.frcx.data();
    readied.prepare(1);
    const Result a = run_in(kept, g16, strained, beta, false);
    ew_recip::Workspace fresh;
    const Result b = run_in(fresh, g16, strained, beta, false);
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.frc, b.frc);
    EXPECT_EQ(a.virial, b.virial);
}

// The zero wave vector is left out: its grid value is zeroed and adds nothing, so a charged
// system matches the exact sum without m = 0.
TEST(PmeRecip, NoZeroWaveVector) {
    const Cell cell = triclinic();
    System s = random_system(cell, 10, 21);
    for (double& q : s.charge)
        q += 3.0;
    Pme pme(32, 32, 32, 6);
    const Result r = pme.run(cell, s, beta);
    const Result exact = brute_force_ewald(cell, s, beta, 1.2);
    EXPECT_NEAR(r.energy, exact.energy, 1e-6 * std::abs(exact.energy));

    const int n = 8, dim1 = n / 2 + 2;
    std::vector<double> q(2L * n * dim1 * n, 0.5), zero = q;
    zero[0] = zero[1] = 0.0;
    q[0] = 7.0;
    q[1] = -2.0;
    std::vector<double> p(n, 1.0);
    double e1, e2, v1[9], v2[9];
    ew_recip::scalar_sumrc(q.data(), beta, cell.volume, cell.recip.data(), p.data(), p.data(),
                           p.data(), n, n, n, dim1, e1, v1);
    ew_recip::scalar_sumrc(zero.data(), beta, cell.volume, cell.recip.data(), p.data(), p.data(),
                           p.data(), n, n, n, dim1, e2, v2);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(q, zero);
}

// The scalar sum on the half spectrum of a random real grid against the sum over every wave
// vector of the full spectrum (a plain DFT), with the influence function written out per point:
// energy, virial and the scaled grid, on every vector target and on teams of 1 to 3 threads. The
// factors kept from a first sum give a second sum with the same inputs the same bits, as do
// factors made row by row and not kept.
// The grids have even axes (Nyquist planes whose mirrors are not -m), odd axes, and rows shorter
// than a vector; the prefactors differ per index, so a mirror given its point's factors shows.
TEST(PmeRecip, ScalarSumMatchesTheSumOverTheWholeSpectrum) {
    const struct {
        const char* name;
        int n1, n2, n3;
    } grids[] = {{"even axes", 8, 6, 10},
                 {"odd second and third axes", 6, 5, 7},
                 {"rows shorter than a vector", 4, 4, 3}};
    const std::vector<std::string> targets = simd::supported_targets();
    std::string message;
    constexpr double pi = std::numbers::pi;
    for (const auto& nc : cells)
        for (const auto& g : grids)
            for (bool orthogonal : {false, true}) {
                if (orthogonal && !nc.cell.orthogonal())
                    continue;
                const int n1 = g.n1, n2 = g.n2, n3 = g.n3, dim1 = n1 / 2 + 2;
                std::mt19937 rng(n1 * 100 + n2 * 10 + n3);
                std::uniform_real_distribution<double> u(-1.0, 1.0);
                std::vector<double> real(static_cast<std::size_t>(n1) * n2 * n3);
                for (double& x : real)
                    x = u(rng);
                std::vector<double> p1(n1), p2(n2), p3(n3);
                for (auto* p : {&p1, &p2, &p3})
                    for (double& x : *p)
                        x = 1.5 + u(rng);
                const auto freq = [](int k, int n) { return k < (n + 1) / 2 ? k : k - n; };
                // The half spectrum in the transform's layout, and the exact sums.
                std::vector<double> half(2L * n3 * dim1 * n2, 0.0), want_half = half;
                double want_e = 0, want_v[9] = {};
                for (int k1 = 0; k1 < n1; ++k1)
                    for (int k2 = 0; k2 < n2; ++k2)
                        for (int k3 = 0; k3 < n3; ++k3) {
                            std::complex<double> sk = 0;
                            for (int x = 0; x < n1; ++x)
                                for (int y = 0; y < n2; ++y)
                                    for (int z = 0; z < n3; ++z)
                                        sk +=
                                            real[x + n1 * (y + static_cast<std::size_t>(n2) * z)] *
                                            std::polar(1.0, -2 * pi *
                                                                (double(k1) * x / n1 +
                                                                 double(k2) * y / n2 +
                                                                 double(k3) * z / n3));
                            const int m[3] = {freq(k1, n1), freq(k2, n2), freq(k3, n3)};
                            double mh[3], ms = 0;
                            for (int i = 0; i < 3; ++i) {
                                mh[i] = 0;
                                for (int k = 0; k < 3; ++k)
                                    mh[i] += nc.cell.recip[i + 3 * k] * m[k];
                                ms += mh[i] * mh[i];
                            }
                            const bool zero = k1 == 0 && k2 == 0 && k3 == 0;
                            const double eterm = zero
                                                     ? 0.0
                                                     : p1[k1] * p2[k2] * p3[k3] *
                                                           std::exp(-pi * pi * ms / (beta * beta)) /
                                                           (pi * nc.cell.volume * ms);
                            if (!zero) {
                                const double w = 0.5 * eterm * std::norm(sk);
                                const double vt = 2 * (1 + pi * pi * ms / (beta * beta)) / ms;
                                want_e += w;
                                for (int a = 0; a < 3; ++a)
                                    for (int b = 0; b < 3; ++b)
                                        want_v[a + 3 * b] +=
                                            w * (vt * mh[a] * mh[b] - (a == b ? 1.0 : 0.0));
                            }
                            if (2 * k1 <= n1) {
                                const std::size_t at =
                                    2 * (k3 + static_cast<std::size_t>(n3) * (k1 + dim1 * k2));
                                half[at] = sk.real();
                                half[at + 1] = sk.imag();
                                want_half[at] = eterm * sk.real();
                                want_half[at + 1] = eterm * sk.imag();
                            }
                        }
                if (orthogonal)
                    ew_recip::orthog_tables(nc.cell.recip.data(), n1, n2, n3, beta);
                std::vector<double> tables(ew_recip::solve_axis_size(n3));
                ew_recip::solve_axis_tables(p3.data(), n3, orthogonal, tables.data());
                for (const std::string& t : targets) {
                    ASSERT_TRUE(simd::force_target(t, message)) << message;
                    std::vector<double> first;
                    for (int ranks : {1, 3, 3}) {
                        SCOPED_TRACE(std::string(nc.name) + ", " + g.name +
                                     (orthogonal ? ", orthogonal, " : ", general, ") + t + ", " +
                                     std::to_string(ranks) + " ranks");
                        // Factors made by a first sum and kept for a second, and none kept.
                        ew_recip::Solve_factors factors;
                        const auto sum = [&](ew_recip::Solve_factors* kept, std::vector<double>& q,
                                             double& e, double* v) {
                            if (kept != nullptr)
                                kept->prepare(beta, nc.cell.volume, nc.cell.recip.data(), p1.data(),
                                              p2.data(), p3.data(), n1, n2, n3, dim1, orthogonal);
                            std::vector<double> parts(7L * ranks);
                            ewald::run_on_team(ranks, [&](const ewald::Team& team) {
                                ew_recip::scalar_sum_on_team(
                                    q.data(), beta, nc.cell.volume, nc.cell.recip.data(), p1.data(),
                                    p2.data(), p3.data(), n1, n2, n3, dim1, orthogonal,
                                    tables.data(), kept, parts.data(), e, v, team);
                            });
                        };
                        std::vector<double> q = half, again = half, alone = half;
                        double e = 0, v[9] = {}, e_again = 0, v_again[9] = {}, e_alone = 0,
                               v_alone[9] = {};
                        sum(&factors, q, e, v);
                        EXPECT_TRUE(factors.make);
                        sum(&factors, again, e_again, v_again);
                        EXPECT_FALSE(factors.make);
                        sum(nullptr, alone, e_alone, v_alone);
                        EXPECT_NEAR(e, want_e, 1e-13 * std::abs(want_e));
                        for (int i = 0; i < 9; ++i)
                            EXPECT_NEAR(v[i], want_v[i], 1e-13 * std::abs(want_e)) << "entry " << i;
                        EXPECT_LT(max_diff(q, want_half), 1e-14 * max_abs(want_half));
                        EXPECT_EQ(again, q);
                        EXPECT_EQ(e_again, e);
                        EXPECT_EQ(alone, q);
                        EXPECT_EQ(e_alone, e);
                        for (int i = 0; i < 9; ++i) {
                            EXPECT_EQ(v_again[i], v[i]) << "entry " << i;
                            EXPECT_EQ(v_alone[i], v[i]) << "entry " << i;
                        }
                        if (ranks == 3 && first.empty()) {
                            first = q;
                            first.push_back(e);
                            first.insert(first.end(), v, v + 9);
                        } else if (ranks == 3) {
                            q.push_back(e);
                            q.insert(q.end(), v, v + 9);
                            EXPECT_EQ(q, first);
                        }
                    }
                }
            }
    ASSERT_TRUE(simd::force_target("", message));
}

// An atom at scaled coordinate 1.5 with order 4 touches points nfft-2, nfft-1, 0 and 1; one at
// exactly nfft touches nfft-3 .. nfft-1 and 0.
TEST(PmeSpread, WrappedGridPoints) {
    const int n = 10, order = 4;
    int d1, d2, d3, t, w, st, sw;
    ewald::get_fftdims(n, n, n, d1, d2, d3, t, w, st, sw);
    const struct {
        const char* name;
        double fr;
        int points[4];
    } cases[] = {{"1.5", 1.5, {8, 9, 0, 1}},
                 {"nfft", 10.0, {7, 8, 9, 0}},
                 {"0", 0.0, {7, 8, 9, 0}},
                 {"5.2", 5.2, {2, 3, 4, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> q(2L * d1 * d2 * d3, -1.0);
        const double theta[4] = {1, 10, 100, 1000};
        const double charge = 1.0, fr1 = c.fr, fr2 = 0.5, fr3 = 0.5;
        ew_recip::fill_charge_grid(1, &charge, theta, theta, theta, &fr1, &fr2, &fr3, order, n, n,
                                   n, d1, d2, d3, q.data(), 1);
        // Along axis 1 at the grid point that theta(1) of axes 2 and 3 select.
        const int y = 7, z = 7; // int(0.5) - 4 + 1 wrapped
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(q[c.points[i] + 2L * d1 * (y + d2 * z)], theta[i]) << "entry " << i;
        double total = 0;
        for (double v : q)
            total += v;
        EXPECT_DOUBLE_EQ(total, 1111.0 * 1111.0 * 1111.0);
    }
}

// Atoms with arbitrary weight columns on a grid, and the spreading and gathering written out
// point by point with the grid index taken modulo the grid size.
struct Mesh_case {
    int nfft[3], order, natom;
    int dim1, dim2, dim3;
    std::vector<double> charge, fr[3], theta[3], dtheta[3], grid;
    Mesh_case(int n1, int n2, int n3, int ord, int na, unsigned seed)
        : nfft{n1, n2, n3}, order(ord), natom(na) {
        int t, w, st, sw;
        ewald::get_fftdims(n1, n2, n3, dim1, dim2, dim3, t, w, st, sw);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int a = 0; a < na; ++a)
            charge.push_back(u(gen) - 0.5);
        for (int k = 0; k < 3; ++k) {
            // Some atoms exactly on a grid line and at the cell's far edge.
            for (int a = 0; a < na; ++a)
                fr[k].push_back(a % 7 == 0 ? std::floor(nfft[k] * u(gen)) : nfft[k] * u(gen));
            fr[k][na - 1] = nfft[k];
            for (int a = 0; a < na * ord; ++a) {
                theta[k].push_back(u(gen));
                dtheta[k].push_back(u(gen) - 0.5);
            }
        }
        grid.resize(2L * dim1 * dim2 * dim3);
        for (double& g : grid)
            g = u(gen) - 0.5;
    }
    long point(int a, const int j[3]) const {
        long idx[3];
        for (int k = 0; k < 3; ++k) {
            const long i = static_cast<long>(fr[k][a]) - order + 1 + j[k];
            idx[k] = ((i % nfft[k]) + nfft[k]) % nfft[k];
        }
        return idx[0] + 2L * dim1 * (idx[1] + static_cast<long>(dim2) * idx[2]);
    }
    template <class Visit> void each_point(int a, Visit&& visit) const {
        int j[3];
        for (j[2] = 0; j[2] < order; ++j[2])
            for (j[1] = 0; j[1] < order; ++j[1])
                for (j[0] = 0; j[0] < order; ++j[0])
                    visit(point(a, j), j);
    }
    double w(const std::vector<double>* v, int k, int a, int j) const {
        return v[k][static_cast<std::size_t>(a) * order + j];
    }
    std::vector<double> spread_by_points() const {
        std::vector<double> q(grid.size(), 0.0);
        for (int a = 0; a < natom; ++a)
            each_point(a, [&](long p, const int* j) {
                q[p] +=
                    charge[a] * w(theta, 0, a, j[0]) * w(theta, 1, a, j[1]) * w(theta, 2, a, j[2]);
            });
        return q;
    }
    std::vector<double> gather_by_points(const double* recip) const {
        std::vector<double> f(3L * natom, 0.0);
        for (int a = 0; a < natom; ++a) {
            double g[3] = {};
            each_point(a, [&](long p, const int* j) {
                for (int k = 0; k < 3; ++k) {
                    double prod = grid[p];
                    for (int m = 0; m < 3; ++m)
                        prod *= m == k ? w(dtheta, m, a, j[m]) : w(theta, m, a, j[m]);
                    g[k] += prod;
                }
            });
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    f[3L * a + i] -= charge[a] * nfft[k] * recip[i + 3 * k] * g[k];
        }
        return f;
    }
};

// Spreading and gathering on every vector target this processor supports and with uneven thread
// shares match the point-by-point sums, for orders that fill a vector, leave a tail, and exceed
// a grid axis (where one atom meets a grid point twice); repeated threaded runs agree bit for bit.
TEST(PmeMesh, SpreadAndGatherOnEveryVectorTargetAndThreadCount) {
    const Cell cell = triclinic();
    const struct {
        int n1, n2, n3, order;
    } grids[] = {{12, 10, 9, 4}, {10, 8, 11, 5}, {8, 12, 10, 6}, {2, 7, 3, 4}};
    const std::vector<std::string> targets = simd::supported_targets();
    std::string message;
    for (const auto& gc : grids) {
        const Mesh_case m(gc.n1, gc.n2, gc.n3, gc.order, 40, 17 + gc.order);
        const std::vector<double> q_want = m.spread_by_points();
        const std::vector<double> f_want = m.gather_by_points(cell.recip.data());
        for (const std::string& t : targets) {
            ASSERT_TRUE(simd::force_target(t, message)) << message;
            std::vector<double> first_q, first_f;
            for (int threads : {1, 3, 3}) {
                SCOPED_TRACE("grid " + std::to_string(gc.n1) + " order " +
                             std::to_string(gc.order) + ", " + t + ", " + std::to_string(threads) +
                             " threads");
                threads::set_count(threads);
                std::vector<double> q(m.grid.size(), 7.0);
                ew_recip::fill_charge_grid(m.natom, m.charge.data(), m.theta[0].data(),
                                           m.theta[1].data(), m.theta[2].data(), m.fr[0].data(),
                                           m.fr[1].data(), m.fr[2].data(), m.order, gc.n1, gc.n2,
                                           gc.n3, m.dim1, m.dim2, m.dim3, q.data(), m.natom);
                EXPECT_LT(max_diff(q, q_want), 1e-14 * max_abs(q_want));
                std::vector<double> f(3L * m.natom, 0.0);
                std::array<double, 3> net{};
                ew_recip::grad_sumrc(m.natom, m.charge.data(), cell.recip.data(), m.theta[0].data(),
                                     m.theta[1].data(), m.theta[2].data(), m.dtheta[0].data(),
                                     m.dtheta[1].data(), m.dtheta[2].data(), f.data(),
                                     m.fr[0].data(), m.fr[1].data(), m.fr[2].data(), m.order, gc.n1,
                                     gc.n2, gc.n3, m.dim1, m.dim2, m.grid.data(), m.natom, false,
                                     net.data());
                EXPECT_LT(max_diff(f, f_want), 1e-13 * max_abs(f_want));
                for (int k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (int a = 0; a < m.natom; ++a)
                        sum += f[3L * a + k];
                    EXPECT_NEAR(net[k], sum, 1e-13 * max_abs(f_want));
                }
                if (threads == 3 && first_q.empty()) {
                    first_q = q;
                    first_f = f;
                } else if (threads == 3) {
                    EXPECT_EQ(q, first_q);
                    EXPECT_EQ(f, first_f);
                }
            }
        }
    }
    threads::set_count(1);
    ASSERT_TRUE(simd::force_target("", message));
}

// The cardinal B-spline of order n at x from its closed form, a sum of truncated powers, and its
// slope: apart from the recursion the kernels make their weights with.
double cardinal_bspline(int n, double x) {
    double sum = 0, binomial = 1;
    for (int k = 0; k <= n; ++k) {
        if (x > k)
            sum += (k % 2 != 0 ? -1 : 1) * binomial * std::pow(x - k, n - 1);
        binomial = binomial * (n - k) / (k + 1);
    }
    return sum / std::tgamma(n);
}
double cardinal_bspline_slope(int n, double x) {
    return cardinal_bspline(n - 1, x) - cardinal_bspline(n - 1, x - 1);
}

// The sum by slabs spreads and gathers with weights it makes itself, in an order of its own: on
// every vector target and on teams of 1 to 3 ranks, its charge grid and its forces from a given
// grid match point-by-point sums with the weights of the closed-form B-spline, and two runs give
// the same bits. The grids have rows whose length is not a multiple of the vector length, axes
// short enough that many atoms' points wrap round the cell, and orders with and without a vector
// tail; some atoms lie on the cell's faces, on grid lines and outside the cell.
TEST(PmeMesh, SlabSpreadAndGatherMatchTheClosedFormOnEveryTarget) {
    const Cell cell = triclinic();
    const struct {
        int n1, n2, n3, order;
    } grids[] = {{30, 12, 10, 4}, {54, 10, 9, 4}, {8, 6, 6, 4}, {20, 9, 12, 6}, {16, 10, 8, 5}};
    System sys = random_system(cell, 70, 41);
    const double faces[][3] = {{0, 0, 0},        {1, 1, 1},         {1 - 1e-13, 0.5, 1e-13},
                               {-0.3, 1.2, 0.7}, {0.25, 0.5, 0.75}, {0.999, 0.001, 0.5}};
    for (std::size_t a = 0; a < std::size(faces); ++a)
        for (int i = 0; i < 3; ++i)
            sys.crd[3 * a + i] = cell.ucell[i] * faces[a][0] + cell.ucell[i + 3] * faces[a][1] +
                                 cell.ucell[i + 6] * faces[a][2];
    const int natom = sys.natom();
    const std::vector<std::string> targets = simd::supported_targets();
    std::string message;
    for (const auto& g : grids) {
        const int nfft[3] = {g.n1, g.n2, g.n3}, order = g.order;
        int dim1, dim2, dim3, t, w, st, sw;
        ewald::get_fftdims(g.n1, g.n2, g.n3, dim1, dim2, dim3, t, w, st, sw);
        const long size = 2L * dim1 * dim2 * dim3;
        // Per atom and axis: the grid points and the weights with their slopes.
        std::vector<long> index(3L * natom * order);
        std::vector<double> weight(index.size()), slope(index.size());
        for (int a = 0; a < natom; ++a)
            for (int k = 0; k < 3; ++k) {
                const double fr = ew_bspline::scaled_fraction(sys.crd.data() + 3L * a,
                                                              cell.recip.data(), nfft[k], k);
                const double off = fr - std::floor(fr);
                for (int j = 0; j < order; ++j) {
                    const long slot = (3L * a + k) * order + j;
                    const long i = static_cast<long>(std::floor(fr)) - order + 1 + j;
                    index[slot] = ((i % nfft[k]) + nfft[k]) % nfft[k];
                    weight[slot] = cardinal_bspline(order, off + order - 1 - j);
                    slope[slot] = cardinal_bspline_slope(order, off + order - 1 - j);
                }
            }
        const auto each_point = [&](int a, auto&& visit) {
            const long* ix = index.data() + 3L * a * order;
            for (int j3 = 0; j3 < order; ++j3)
                for (int j2 = 0; j2 < order; ++j2)
                    for (int j1 = 0; j1 < order; ++j1) {
                        const int j[3] = {j1, j2, j3};
                        visit(ix[j1] + 2L * dim1 * (ix[order + j2] + dim2 * ix[2 * order + j3]), j);
                    }
        };
        const auto at = [&](const std::vector<double>& v, int a, int k, int j) {
            return v[(3L * a + k) * order + j];
        };
        std::vector<double> q_want(size, 0.0), f_want(3L * natom, 0.0);
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> grid(size);
        for (double& v : grid)
            v = u(gen);
        for (int a = 0; a < natom; ++a) {
            double d[3] = {};
            each_point(a, [&](long p, const int* j) {
                q_want[p] += sys.charge[a] * at(weight, a, 0, j[0]) * at(weight, a, 1, j[1]) *
                             at(weight, a, 2, j[2]);
                for (int k = 0; k < 3; ++k) {
                    double prod = grid[p];
                    for (int m = 0; m < 3; ++m)
                        prod *= m == k ? at(slope, a, m, j[m]) : at(weight, a, m, j[m]);
                    d[k] += prod;
                }
            });
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    f_want[3L * a + i] -= sys.charge[a] * nfft[k] * cell.recip[i + 3 * k] * d[k];
        }
        for (const std::string& target : targets) {
            ASSERT_TRUE(simd::force_target(target, message)) << message;
            for (int ranks = 1; ranks <= 3; ++ranks) {
                SCOPED_TRACE("grid " + std::to_string(g.n1) + " " + std::to_string(g.n2) + " " +
                             std::to_string(g.n3) + " order " + std::to_string(order) + ", " +
                             target + ", " + std::to_string(ranks) + " ranks");
                const auto run = [&](std::vector<double>& q, std::vector<double>& f,
                                     std::array<double, 3>& net) {
                    ew_recip::Slab_split split;
                    std::vector<double> fr(3L * natom);
                    const ew_recip::Mesh_arrays arrays{
                        {fr.data(), fr.data() + natom, fr.data() + 2L * natom}, {}, {}};
                    ew_recip::slab_split_prepare(natom, g.n2, g.n3, ranks, split);
                    q.assign(size, 3.0);
                    ewald::run_on_team(ranks, [&](const ewald::Team& team) {
                        ew_recip::spread_on_team(natom, sys.crd.data(), sys.charge.data(),
                                                 cell.recip.data(), order, nfft, dim1, dim2, dim3,
                                                 arrays, q.data(), split, team);
                    });
                    f.assign(3L * natom, 0.0);
                    net = {};
                    ewald::run_on_team(ranks, [&](const ewald::Team& team) {
                        ew_recip::gather_on_team(sys.charge.data(), cell.recip.data(), false, order,
                                                 nfft, dim1, dim2, arrays, grid.data(), f.data(),
                                                 net.data(), split, team);
                    });
                };
                std::vector<double> q, f, q2, f2;
                std::array<double, 3> net{}, net2{};
                run(q, f, net);
                EXPECT_LT(max_diff(q, q_want), 1e-13 * max_abs(q_want));
                EXPECT_LT(max_diff(f, f_want), 1e-12 * max_abs(f_want));
                for (int k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (int a = 0; a < natom; ++a)
                        sum += f_want[3L * a + k];
                    EXPECT_NEAR(net[k], sum, 1e-12 * max_abs(f_want));
                }
                run(q2, f2, net2);
                EXPECT_EQ(q, q2);
                EXPECT_EQ(f, f2);
                EXPECT_EQ(net, net2);
            }
        }
    }
    ASSERT_TRUE(simd::force_target("", message));
}

struct Engine_records {
    Engine_records(const Cell& cell, Pme& pme) {
        ewald::pme_size.nfft1 = pme.n1;
        ewald::pme_size.nfft2 = pme.n2;
        ewald::pme_size.nfft3 = pme.n3;
        ewald::pme_size.order = pme.order;
        ewald::pme_pars_real.ew_coeff = beta;
        ewald::unitcell.recip = cell.recip;
        ewald::unitcell.volume = cell.volume;
        run_options::boxi.ifbox = cell.orthogonal() ? 1 : 2;
        flocntrl.term_recip = 1;
        ew_recip::frcx = {};
    }
    ~Engine_records() { flocntrl.term_recip = 1; }
};

TEST(DoPmeshKspace, ReadsTheRecordsAndHonoursTheSwitch) {
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        const System s = random_system(nc.cell, 8, 2);
        Pme pme(16, 18, 20, 4);
        const Result want = pme.run(nc.cell, s, beta);
        Engine_records rec(nc.cell, pme);
        std::vector<double> frc(s.crd.size(), 1.0);
        double e = -1;
        std::array<double, 9> vir{};
        ew_recip::do_pmesh_kspace(s.natom(), s.crd.data(), s.charge.data(), frc.data(),
                                  pme.p1.data(), pme.p2.data(), pme.p3.data(), pme.table.data(),
                                  false, e, vir.data());
        EXPECT_EQ(e, want.energy);
        EXPECT_EQ(vir, want.virial);
        for (std::size_t i = 0; i < frc.size(); ++i)
            EXPECT_EQ(frc[i], 1.0 + want.frc[i]);
        EXPECT_EQ(ew_recip::frcx, want.frcx);

        flocntrl.term_recip = 0;
        const auto frc0 = frc;
        const auto frcx0 = ew_recip::frcx;
        const double e0 = e;
        const auto vir0 = vir;
        ew_recip::do_pmesh_kspace(s.natom(), s.crd.data(), s.charge.data(), frc.data(),
                                  pme.p1.data(), pme.p2.data(), pme.p3.data(), pme.table.data(),
                                  false, e, vir.data());
        EXPECT_EQ(frc, frc0);
        EXPECT_EQ(ew_recip::frcx, frcx0);
        EXPECT_EQ(e, e0);
        EXPECT_EQ(vir, vir0);
    }
}

// A position the grid arithmetic cannot place (not finite, or so far out that a double holds no
// fraction of the cell) stops the sum before it indexes the grid, on one thread and on a team,
// in both cells; positions far out but still holding a fraction are summed, and their scaled
// fractional coordinates stay on the grid.
TEST(PmeRecip, PositionsOffTheGridStopBeforeTheGrid) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double value; // atom 3's y
        bool refused;
    } cases[] = {{"NaN", std::nan(""), true},
                 {"infinity", -inf, true},
                 {"1e30", 1e30, true},
                 {"1e16", 1e16, true},
                 {"1e9", 1e9, false}};
    for (const auto& nc : cells)
        for (const int threads : {1, 4})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(nc.name) + ", " + std::to_string(threads) + " threads, " +
                             c.name);
                kestro::threads::set_count(threads);
                System s = random_system(nc.cell, 10, 5);
                s.crd[3 * 2 + 1] = c.value;
                Pme pme(24, 24, 24, 4);
                kestro::testing::Unit_capture log(6);
                const int status =
                    kestro::testing::exit_status_of([&] { pme.run(nc.cell, s, beta); });
                kestro::threads::set_count(1);
                EXPECT_EQ(status, c.refused ? 1 : -1);
                if (c.refused) {
                    EXPECT_NE(log.text().find(" PME: atom 3 at ("), std::string::npos)
                        << log.text();
                    EXPECT_NE(log.text().find(") lies outside what the reciprocal grid can index"),
                              std::string::npos);
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    const double fr =
                        ew_bspline::scaled_fraction(&s.crd[6], nc.cell.recip.data(), 24, k);
                    EXPECT_GE(fr, 0.0);
                    EXPECT_LE(fr, 24.0);
                }
            }
}

} // namespace
} // namespace kestro::pme_test
