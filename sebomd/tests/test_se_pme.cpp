// Ewald sums of point charges in a periodic box: the set-up rules, the B-splines, the radix-2
// transform against a plain discrete Fourier sum, the mesh reciprocal energy against an explicit
// k-vector sum and the rock-salt Madelung constant, and every gradient against central
// differences of its energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_info.h"
#include "lib/tests/unit_capture.h"
#include "sebomd/se_pme.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro::sebomd;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double k_e = 14.398864632496425;
constexpr double kcal = 23.061;

std::size_t at(int atom, int axis) {
    return static_cast<std::size_t>(3 * (atom - 1) + axis);
}

// Point charges in an a × b × c box, each atom its own residue (its centre is where it starts);
// the grid origin lies `below` under the per-axis minimum and stays put while atoms are moved.
void load_box(double a, double b, double c, const std::vector<double>& xyz,
              const std::vector<double>& q, double below = 0.25) {
    reset_records();
    se_parproc.iout = 6;
    se_logic.pbc = 1;
    const int n = static_cast<int>(q.size());
    se_fit_atoms(n);
    se_fulsys.natoms = n;
    se_pbcbox.boxl = {a, b, c};
    se_pbcbox.boxh = {a / 2, b / 2, c / 2};
    se_pbcbox.volume = a * b * c;
    se_pbcbox.xmin = {xyz[0], xyz[1], xyz[2]};
    for (int i = 1; i <= n; ++i) {
        se_fulsys.atnum[static_cast<std::size_t>(i - 1)] = 1;
        se_esave.chgs[static_cast<std::size_t>(i - 1)] = q[static_cast<std::size_t>(i - 1)];
        for (int k = 0; k < 3; ++k) {
            const double v = xyz[at(i, k)];
            se_xyzcrd.xyz[at(i, k)] = v;
            se_pbcbox.atcentre[at(i, k)] = v;
            se_pbcbox.xmin[static_cast<std::size_t>(k)] =
                std::min(se_pbcbox.xmin[static_cast<std::size_t>(k)], v);
        }
    }
    for (double& o : se_pbcbox.xmin)
        o -= below;
}

void full_setup() {
    se_pme_setup();
    se_pme_calcb();
    se_pme_calctheta();
}

struct Random_set {
    std::vector<double> xyz, q;
};
// n charges uniform inside the box (a margin of 0.5 Å), shifted to a net charge of zero.
Random_set random_neutral(int n, double a, double b, double c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0), uq(-1.0, 1.0);
    Random_set s;
    const double l[3] = {a, b, c};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            s.xyz.push_back(0.5 + (l[k] - 1.0) * u(rng));
        s.q.push_back(uq(rng));
        sum += s.q.back();
    }
    for (double& v : s.q)
        v -= sum / n;
    return s;
}

TEST(Se_pme_setup, GridOrderCutOffAndKRangeFollowTheBox) {
    struct Case {
        double a, b, c;
        int k1, k2, k3, n;
    };
    const Case cases[] = {
        {10, 10, 10, 16, 16, 16, 8}, {20, 12, 6, 32, 16, 8, 16},   {8, 8, 8, 8, 8, 8, 4},
        {16, 16, 16, 16, 16, 16, 8}, {32, 32, 32, 32, 32, 32, 16}, {16.01, 5, 7, 32, 8, 8, 16},
        {4.5, 4.5, 4.5, 8, 8, 8, 4},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.a << " x " << t.b << " x " << t.c);
        load_box(t.a, t.b, t.c, {0, 0, 0}, {1});
        se_pme_setup();
        const Se_pmeee& p = se_pmeee;
        EXPECT_EQ(p.k1pme, t.k1);
        EXPECT_EQ(p.k2pme, t.k2);
        EXPECT_EQ(p.k3pme, t.k3);
        EXPECT_EQ(p.nspline, t.n);
        EXPECT_EQ(p.k123pme, t.k1 * t.k2 * t.k3);
        EXPECT_EQ(p.kn1, t.k1 - t.n + 1);
        // The coefficient makes erfc(beta cut) / cut equal to 1e-5 at the cut-off.
        const double cut = 0.5 * std::min({t.a, t.b, t.c}) - 2.0;
        EXPECT_NEAR(std::erfc(p.betapme * cut) / cut, 1e-5, 1e-9);
        EXPECT_DOUBLE_EQ(p.betapme2, p.betapme * p.betapme);
        EXPECT_DOUBLE_EQ(p.recip[0] * t.a, 1.0);
        EXPECT_DOUBLE_EQ(p.recip[4] * t.b, 1.0);
        EXPECT_DOUBLE_EQ(p.recip[8] * t.c, 1.0);
        EXPECT_EQ(p.recip[1] + p.recip[3] + p.recip[7], 0.0);
        // mmax is one past the first shell whose term drops to 1e-8, and never below 2.
        EXPECT_GE(p.mmax, 2);
        auto term = [&](int m) {
            const double s = std::pow(2 * std::numbers::pi * m, 2) *
                             (1 / (t.a * t.a) + 1 / (t.b * t.b) + 1 / (t.c * t.c));
            return std::exp(-s / (4 * p.betapme2)) * 4 * std::numbers::pi / (t.a * t.b * t.c) / s;
        };
        EXPECT_LE(term(p.mmax - 1), 1.0001e-8);
        if (p.mmax > 2) {
            EXPECT_GT(term(p.mmax - 2), 0.9999e-8);
        }
    }
    // The 10 Å cube's cut-off of 3 Å.
    load_box(10, 10, 10, {0, 0, 0}, {1});
    se_pme_setup();
    double beta = 0;
    kestro::ewald::find_ewaldcof(3.0, 1e-5, beta);
    EXPECT_EQ(se_pmeee.betapme, beta);
}

TEST(Se_pme_setup, RefusesGridsAboveTheCapacityAndBoxesOfFourAngstromOrLess) {
    struct Case {
        double a, b, c;
        const char* line1;
        const char* line2;
    };
    const Case cases[] = {
        {32.001, 10, 10, "ERROR: in pme_setup: k1pme (  64) is larger than MAXKPME (  32)",
         "Increase MAXKPME value in sebomd.dim"},
        {10, 10, 40, "ERROR: in pme_setup: k3pme (  64) is larger than MAXKPME (  32)",
         "Increase MAXKPME value in sebomd.dim"},
        {10, 4, 10, "ERROR: in pme_setup: box length 2 (      4.0000 A) must exceed 4 A", ""},
        {3, 10, 10, "ERROR: in pme_setup: box length 1 (      3.0000 A) must exceed 4 A", ""},
        {10, 10, NAN, "ERROR: in pme_setup: box length 3 (", ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.line1);
        load_box(t.a, t.b, t.c, {0, 0, 0}, {1});
        Unit_capture out(6);
        EXPECT_EQ(exit_status_of([] { se_pme_setup(); }), 1);
        const std::string text = out.text();
        EXPECT_NE(text.find(t.line1), std::string::npos) << text;
        EXPECT_NE(text.find(t.line2), std::string::npos) << text;
    }
}

TEST(Se_pme_splines, IntegerValuesWeightsAndDerivatives) {
    load_box(10, 10, 10, {0, 0, 0}, {1});
    se_pme_setup();
    se_pmeee.nspline = 4;
    double v[MAXSPLINE]{};
    se_mkbspline(v);
    EXPECT_NEAR(v[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(v[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(v[2], 1.0 / 6, 1e-15);

    // The cubic spline in closed form, for the weights of u = 3.25 (points 0..3 at positions
    // g + 1) and u = 0.25 (points -3..0 at positions g + 4).
    auto m4 = [](double t) {
        if (t <= 0 || t >= 4)
            return 0.0;
        if (t < 1)
            return t * t * t / 6;
        if (t < 2)
            return (-3 * t * t * t + 12 * t * t - 12 * t + 4) / 6;
        if (t < 3)
            return (3 * t * t * t - 24 * t * t + 60 * t - 44) / 6;
        return (4 - t) * (4 - t) * (4 - t) / 6;
    };
    double w1[2 * MAXSPLINE], w2[2 * MAXSPLINE], w3[2 * MAXSPLINE];
    se_mbspline1(3.25, 0.25, 5.5, w1, w2, w3);
    double s1 = 0, s2 = 0;
    for (int g = 0; g <= 3; ++g) {
        EXPECT_NEAR(w1[g], m4(3.25 - g), 1e-15);
        EXPECT_GT(w1[g], 0);
        s1 += w1[g];
    }
    for (int g = -3; g <= 0; ++g) {
        EXPECT_NEAR(w2[g + 3], m4(0.25 - g), 1e-15);
        s2 += w2[g + 3];
    }
    EXPECT_NEAR(s1, 1.0, 1e-15);
    EXPECT_NEAR(s2, 1.0, 1e-15);

    // Higher orders: the weights sum to 1 and the derivatives equal differences of the weights.
    for (int n : {4, 8, 16}) {
        se_pmeee.nspline = n;
        for (double u : {0.0, 0.3, 2.0, 7.75, 15.5, 20.125}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " u " << u);
            double dw1[2 * MAXSPLINE], dw2[2 * MAXSPLINE], dw3[2 * MAXSPLINE];
            double wp[2 * MAXSPLINE], wm[2 * MAXSPLINE], x2[2 * MAXSPLINE], x3[2 * MAXSPLINE];
            se_mbspline(u, u, u, w1, w2, w3, dw1, dw2, dw3);
            const int s = static_cast<int>(n - u);
            double sum = 0;
            const double h = 1e-6;
            se_mbspline1(u + h, u, u, wp, x2, x3);
            double wm_store[2 * MAXSPLINE];
            se_mbspline1(std::max(u - h, 0.0), u, u, wm, x2, x3);
            std::copy(wm, wm + 2 * MAXSPLINE, wm_store);
            const int t = static_cast<int>(u);
            for (int g = t - n + 1; g <= t; ++g) {
                const int pos = g + s;
                sum += w1[pos];
                // Away from the knots the derivative is a central difference of the weight.
                if (u - h > 0 && std::floor(u + h) == std::floor(u - h)) {
                    EXPECT_NEAR(dw1[pos], (wp[pos] - wm_store[pos]) / (2 * h), 1e-7);
                }
            }
            EXPECT_NEAR(sum, 1.0, 1e-13);
        }
    }
}

TEST(Se_pme_setup, ModuliAndInfluenceFunction) {
    load_box(20, 12, 6, {0, 0, 0}, {1});
    full_setup();
    const Se_pmeee& p = se_pmeee;
    // At m = 0 the spline sum is the partition of unity.
    EXPECT_NEAR(p.bsp_mod1[0], 1.0, 1e-14);
    EXPECT_NEAR(p.bsp_mod3[0], 1.0, 1e-14);
    const int k[3] = {p.k1pme, p.k2pme, p.k3pme};
    EXPECT_EQ(p.theta[0], 0.0);
    int positive = 0;
    for (int m3 = 0; m3 < k[2]; ++m3)
        for (int m2 = 0; m2 < k[1]; ++m2)
            for (int m1 = 0; m1 < k[0]; ++m1) {
                const double t = p.theta[static_cast<std::size_t>(m1 + k[0] * (m2 + k[1] * m3))];
                if (m1 == k[0] / 2 || m2 == k[1] / 2 || m3 == k[2] / 2)
                    EXPECT_EQ(t, 0.0) << m1 << " " << m2 << " " << m3;
                else if (m1 + m2 + m3 > 0) {
                    ASSERT_TRUE(std::isfinite(t));
                    positive += t > 0;
                }
            }
    EXPECT_EQ(positive, (k[0] - 1) * (k[1] - 1) * (k[2] - 1) - 1);
    // The influence function is even in the frequency: theta(m) = theta(K - m).
    // (to the single-precision pi of the moduli' phases).
    const double t1 = p.theta[static_cast<std::size_t>(3 + k[0] * (5 + k[1] * 1))];
    const double t2 =
        p.theta[static_cast<std::size_t>((k[0] - 3) + k[0] * ((k[1] - 5) + k[1] * (k[2] - 1)))];
    EXPECT_NEAR(t2 / t1, 1.0, 1e-5);
}

// The transform against a plain discrete Fourier sum; twiddle factors are rounded to single
// precision by design, so agreement is to that precision.
TEST(Se_fourn, EqualsAPlainDiscreteFourierSumBothWays) {
    struct Shape {
        std::vector<std::int32_t> nn;
    };
    const Shape shapes[] = {{{16}}, {{2, 8}}, {{4, 8, 2}}, {{8, 8, 8}}, {{32, 2, 4}}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Shape& sh : shapes) {
        const auto& nn = sh.nn;
        const int nd = static_cast<int>(nn.size());
        int ntot = 1;
        for (int d : nn)
            ntot *= d;
        std::vector<std::complex<double>> x(static_cast<std::size_t>(ntot));
        for (auto& v : x)
            v = {u(rng), u(rng)};
        for (int isign : {-1, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "dims " << nd << " n0 " << nn[0] << " isign " << isign);
            std::vector<double> data;
            for (auto& v : x)
                data.push_back(v.real()), data.push_back(v.imag());
            se_fourn(data.data(), nn.data(), nd, isign);
            double worst = 0, norm = 0;
            for (int k = 0; k < ntot; ++k) {
                std::complex<double> s = 0;
                for (int j = 0; j < ntot; ++j) {
                    double phase = 0;
                    int jr = j, kr = k;
                    for (int d = 0; d < nd; ++d) {
                        phase += static_cast<double>((jr % nn[d]) * (kr % nn[d])) / nn[d];
                        jr /= nn[d], kr /= nn[d];
                    }
                    s += x[static_cast<std::size_t>(j)] *
                         std::polar(1.0, isign * 2 * std::numbers::pi * phase);
                }
                const std::complex<double> f(data[2 * k], data[2 * k + 1]);
                worst = std::max(worst, std::abs(f - s));
                norm = std::max(norm, std::abs(s));
            }
            EXPECT_LT(worst / norm, 1e-6);
        }
    }
}

// The reciprocal Ewald energy as an explicit sum over all k-vectors (double-precision pi).
double explicit_k_sum(const Random_set& s, double a, double b, double c, double beta, int r1,
                      int r2, int r3) {
    const double pi = std::numbers::pi, v = a * b * c;
    double e = 0;
    for (int m1 = -r1; m1 <= r1; ++m1)
        for (int m2 = -r2; m2 <= r2; ++m2)
            for (int m3 = -r3; m3 <= r3; ++m3) {
                if (m1 == 0 && m2 == 0 && m3 == 0)
                    continue;
                const double h[3] = {m1 / a, m2 / b, m3 / c};
                const double hh = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
                std::complex<double> f = 0;
                for (std::size_t i = 0; i < s.q.size(); ++i)
                    f += s.q[i] *
                         std::polar(1.0, 2 * pi *
                                             (h[0] * s.xyz[3 * i] + h[1] * s.xyz[3 * i + 1] +
                                              h[2] * s.xyz[3 * i + 2]));
                e += std::exp(-pi * pi * hh / (beta * beta)) / hh * std::norm(f);
            }
    return k_e * e / (2 * pi * v);
}

// Charges on grid points are spread without interpolation error: the mesh energy equals the
// explicit sum over the frequencies the grid holds (the highest-frequency planes left out).
// Off the grid points it approaches the full sum to the interpolation error of the grid.
TEST(Se_pme_recip, EqualsAnExplicitKSum) {
    struct Case {
        double a, b, c;
        int n;
        unsigned seed;
        double off_grid_tol;
    };
    for (const Case& t : {Case{10, 10, 10, 12, 1, 1e-3}, Case{16, 16, 16, 30, 2, 1e-4},
                          Case{20, 12, 9, 20, 3, 1e-2}}) {
        SCOPED_TRACE(testing::Message() << t.a << " x " << t.b << " x " << t.c);
        Random_set s = random_neutral(t.n, t.a, t.b, t.c, t.seed);
        load_box(t.a, t.b, t.c, s.xyz, s.q);
        full_setup();
        const int k[3] = {se_pmeee.k1pme, se_pmeee.k2pme, se_pmeee.k3pme};
        std::vector<double> grad(3 * s.q.size(), 0.0);
        double erec = 0;
        se_pme_recip(erec, grad.data());
        const double full = explicit_k_sum(s, t.a, t.b, t.c, se_pmeee.betapme, 40, 40, 40);
        EXPECT_NEAR(erec / full, 1.0, t.off_grid_tol);

        // The same charges moved to grid points (origin at 0).
        const double l[3] = {t.a, t.b, t.c};
        for (std::size_t i = 0; i < s.q.size(); ++i)
            for (int d = 0; d < 3; ++d) {
                const double h = l[d] / k[d];
                s.xyz[3 * i + static_cast<std::size_t>(d)] =
                    h * std::floor(s.xyz[3 * i + static_cast<std::size_t>(d)] / h);
            }
        s.xyz[0] = s.xyz[1] = s.xyz[2] = 0.0;
        load_box(t.a, t.b, t.c, s.xyz, s.q, 0.0);
        full_setup();
        std::fill(grad.begin(), grad.end(), 0.0);
        se_pme_recip(erec, grad.data());
        const double held = explicit_k_sum(s, t.a, t.b, t.c, se_pmeee.betapme, k[0] / 2 - 1,
                                           k[1] / 2 - 1, k[2] / 2 - 1);
        EXPECT_NEAR(erec / held, 1.0, 1e-6) << erec << " " << held;
    }
}

// The engine's own mesh sum of the same charges, coefficient, grid and spline order, with the
// grid placed at SEBOMD's origin (the grid point at or below the lowest coordinate of each axis):
// charges in the engine's unit (e × 18.2223), energy in kcal/mol.
double engine_mesh_energy(const Random_set& s, double box, int order) {
    const int n = se_pmeee.k1pme, natom = static_cast<int>(s.q.size());
    int d1, d2, d3, ntab, nwork, sztab, szwork;
    kestro::ewald::get_fftdims(n, n, n, d1, d2, d3, ntab, nwork, sztab, szwork);
    std::vector<double> table(static_cast<std::size_t>(sztab)), p1(n), p2(n), p3(n);
    {
        std::vector<double> grid(2 * static_cast<std::size_t>(d1) * d2 * d3),
            work(static_cast<std::size_t>(szwork));
        kestro::ewald::fft_setup(grid.data(), table.data(), work.data(), n, n, n, d1, d2);
    }
    kestro::ew_bspline::load_prefacs(p1.data(), p2.data(), p3.data(), n, n, n, order, 0);
    const kestro::ew_recip::Grid grid{n,         n,         n,         order,
                                      p1.data(), p2.data(), p3.data(), table.data()};
    std::vector<double> crd(s.xyz.size()), q(s.q.size()), frc(s.xyz.size());
    const double h = box / n;
    for (std::size_t k = 0; k < crd.size(); ++k)
        crd[k] = s.xyz[k] - h * std::floor(se_pbcbox.xmin[k % 3] / h);
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = 18.2223 * s.q[i];
    const double recip[9] = {1 / box, 0, 0, 0, 1 / box, 0, 0, 0, 1 / box};
    kestro::ew_recip::Workspace ws;
    double energy = 0, virial[9], frcx[3] = {0, 0, 0};
    kestro::ew_recip::pme_recip_sum(natom, crd.data(), q.data(), recip, box * box * box,
                                    se_pmeee.betapme, grid, true, ws, energy, virial, frc.data(),
                                    frcx);
    return energy;
}

// Random neutral charges in a 16 Å cube: SEBOMD's mesh sum (order 8 by its rule, and order 4)
// against the engine's.
TEST(Se_pme_recip, EqualsTheEnginesMeshSum) {
    const Random_set s = random_neutral(40, 16, 16, 16, 7);
    for (const int order : {8, 4}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        load_box(16, 16, 16, s.xyz, s.q);
        full_setup();
        ASSERT_EQ(se_pmeee.k1pme, 16);
        ASSERT_EQ(se_pmeee.nspline, 8);
        if (order != se_pmeee.nspline) {
            se_pmeee.nspline = order;
            se_pmeee.dnspline = order;
            se_pmeee.kn1 = se_pmeee.kn2 = se_pmeee.kn3 = 16 - order + 1;
            se_pme_calcb();
            se_pme_calctheta();
        }
        std::vector<double> grad(3 * s.q.size(), 0.0);
        double erec = 0;
        se_pme_recip(erec, grad.data());
        const double engine = engine_mesh_energy(s, 16.0, order) / kcal;
        EXPECT_NEAR(erec / engine, 1.0, 1e-5) << erec << " " << engine;
    }
}

// Rock salt: a 16 Å cube of 8 × 8 × 8 alternating unit charges 2 Å apart.
TEST(Se_pme_sums, RockSaltGivesTheMadelungConstant) {
    std::vector<double> xyz, q;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k) {
                xyz.insert(xyz.end(), {2.0 * i, 2.0 * j, 2.0 * k});
                q.push_back((i + j + k) % 2 == 0 ? 1.0 : -1.0);
            }
    load_box(16, 16, 16, xyz, q, 0.0);
    full_setup();
    std::vector<double> g1(xyz.size()), g2(xyz.size(), 0.0);
    double edir = 0, eself = 0, ecoul = 0, erec = 0;
    se_pme_direct2(edir, eself, ecoul, g1.data());
    se_pme_recip(erec, g2.data());
    const double e = edir + erec + eself;
    // E = -(N / 2) M k_e / d for N ions at nearest-neighbour distance d.
    const double madelung = -e * 2.0 / k_e / (static_cast<double>(q.size()) / 2.0);
    EXPECT_NEAR(madelung / 1.747565, 1.0, 1e-6) << madelung;
}

TEST(Se_pme_sums, ZeroAndSingleCharges) {
    load_box(12, 12, 12, {3, 4, 5}, {0.7});
    full_setup();
    double edir = 1, eself = 1, ecoul = 1, erec = 0;
    double g[3] = {1, 1, 1}, gr[3] = {0, 0, 0};
    se_pme_direct2(edir, eself, ecoul, g);
    se_pme_recip(erec, gr);
    EXPECT_EQ(edir, 0.0);
    EXPECT_EQ(ecoul, 0.0);
    EXPECT_DOUBLE_EQ(eself, -k_e * se_pmeee.betapme * 0.49 / std::sqrt(pme_pi));
    EXPECT_GT(erec, 0.0);
    for (double v : g)
        EXPECT_EQ(v, 0.0);

    const Random_set s = random_neutral(6, 12, 12, 12, 9);
    load_box(12, 12, 12, s.xyz, std::vector<double>(6, 0.0));
    full_setup();
    std::vector<double> g6(18, 0.0), gr6(18, 0.0);
    se_pme_direct2(edir, eself, ecoul, g6.data());
    se_pme_recip(erec, gr6.data());
    EXPECT_EQ(edir + eself + ecoul + erec, 0.0);
    for (std::size_t k = 0; k < 18; ++k)
        EXPECT_EQ(g6[k] + gr6[k], 0.0);
}

// Atoms spread over more than one box length along an axis keep all their charge: the mesh
// energy of a set equals that of the same set with the far atom moved back by one box length.
TEST(Se_pme_recip, ScaledCoordinatesAboveTheGridAreWrapped) {
    Random_set s = random_neutral(8, 10, 10, 10, 4);
    load_box(10, 10, 10, s.xyz, s.q);
    full_setup();
    std::vector<double> g(24, 0.0);
    double e_in = 0;
    se_pme_recip(e_in, g.data());
    double qsum = 0;
    for (int p = 0; p < se_pmeee.k123pme; ++p)
        qsum += se_pmeee.qgrid[static_cast<std::size_t>(p)];
    EXPECT_NEAR(qsum, 0.0, 1e-12);
    // Move atom 3 one box length up x (the origin stays at the others' minimum).
    const double origin_x = se_pbcbox.xmin[0];
    se_xyzcrd.xyz[at(3, 0)] += 10.0;
    se_pbcbox.xmin[0] = origin_x;
    std::vector<double> g2(24, 0.0);
    double e_out = 0;
    se_pme_recip(e_out, g2.data());
    EXPECT_NEAR(e_out, e_in, 1e-10 * std::abs(e_in));
    for (std::size_t k = 0; k < 24; ++k)
        EXPECT_NEAR(g2[k], g[k], 1e-9);
}

// Central difference of f() with respect to coordinate k of atom i.
template <class F> double central(int i, int k, double h, F&& f) {
    double& x = se_xyzcrd.xyz[at(i, k)];
    const double x0 = x;
    x = x0 + h;
    const double ep = f();
    x = x0 - h;
    const double em = f();
    x = x0;
    return (ep - em) / (2 * h);
}

TEST(Se_pme_sums, GradientsAreCentralDifferencesOfTheEnergies) {
    const Random_set s = random_neutral(10, 12, 11, 13, 5);
    const int n = 10;
    load_box(12, 11, 13, s.xyz, s.q);
    full_setup();
    std::vector<double> gdir(3 * n), grec(3 * n, 0.0), scratch(3 * n);
    double edir = 0, eself = 0, ecoul = 0, erec = 0;
    se_pme_direct2(edir, eself, ecoul, gdir.data());
    se_pme_recip(erec, grec.data());
    double net[3] = {0, 0, 0};
    for (int i = 1; i <= n; ++i)
        for (int k = 0; k < 3; ++k)
            net[k] += gdir[at(i, k)];
    for (double v : net)
        EXPECT_NEAR(v, 0.0, 1e-10);
    auto e_real = [&] {
        double a = 0, b = 0, c = 0;
        se_pme_direct2(a, b, c, scratch.data());
        return kcal * (a - c);
    };
    auto e_mesh = [&] {
        std::fill(scratch.begin(), scratch.end(), 0.0);
        double e = 0;
        se_pme_recip(e, scratch.data());
        return kcal * e;
    };
    double worst_dir = 0, worst_rec = 0, scale_dir = 0, scale_rec = 0;
    for (int i = 1; i <= n; ++i)
        for (int k = 0; k < 3; ++k) {
            worst_dir = std::max(worst_dir, std::abs(central(i, k, 1e-4, e_real) - gdir[at(i, k)]));
            worst_rec = std::max(worst_rec, std::abs(central(i, k, 1e-4, e_mesh) - grec[at(i, k)]));
            scale_dir = std::max(scale_dir, std::abs(gdir[at(i, k)]));
            scale_rec = std::max(scale_rec, std::abs(grec[at(i, k)]));
        }
    // The real-space energy uses a rational erfc (error 1.5e-7) and the gradient the exact
    // derivative of erfc: they agree to that approximation.
    EXPECT_LT(worst_dir / scale_dir, 2e-6) << worst_dir << " of " << scale_dir;
    EXPECT_LT(worst_rec / scale_rec, 1e-7) << worst_rec << " of " << scale_rec;
}

TEST(Se_pme_pairs, SymmetryDiagonalAndCentralDifferences) {
    const Random_set s = random_neutral(4, 12, 10, 14, 6);
    load_box(12, 10, 14, s.xyz, s.q);
    se_pme_setup();
    const double beta = se_pmeee.betapme;
    double pot = 0, g[3], g2[3], pot2 = 0;
    // A unit charge against itself: the self term, and no force from its own images.
    se_pme_qm_direct(pot, g, 2, 2);
    EXPECT_DOUBLE_EQ(pot, -k_e * 2 * beta / std::sqrt(pme_pi));
    EXPECT_EQ(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 0.0);
    se_pme_qm_recip(pot, g, 2, 2);
    EXPECT_GT(pot, 0.0);
    for (double v : g)
        EXPECT_NEAR(v, 0.0, 1e-14);

    using Pair = void (*)(double&, double*, std::int32_t, std::int32_t);
    for (Pair f : {Pair{se_pme_qm_direct}, Pair{se_pme_qm_recip}}) {
        for (const auto& ij : {std::pair{1, 3}, std::pair{4, 2}, std::pair{2, 1}}) {
            const int i = ij.first, j = ij.second;
            SCOPED_TRACE(testing::Message() << i << "-" << j);
            f(pot, g, i, j);
            f(pot2, g2, j, i);
            EXPECT_NEAR(pot2, pot, 1e-13 * std::abs(pot));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g2[k], -g[k], 1e-13 * (std::abs(g[k]) + 1e-3));
            double worst = 0, scale = 0;
            for (int k = 0; k < 3; ++k) {
                const double fd = central(i, k, 1e-4, [&] {
                    double p = 0, gg[3];
                    f(p, gg, i, j);
                    return p;
                });
                worst = std::max(worst, std::abs(fd - g[k]));
                scale = std::max(scale, std::abs(g[k]));
            }
            EXPECT_LT(worst / scale, 1e-7) << worst << " of " << scale;
        }
    }
}

} // namespace
