// The AMOEBA reciprocal sum: the B-spline weights and grid offsets, the switch and set-up
// refusals, spreading, point charges against the engine's particle-mesh sum and the plain Ewald
// reciprocal sum, the two forms of the permanent energy, forces, torque fields and fields as
// derivatives of its energies, the switch bits and the reuse of the permanent step, clean-up,
// the driver's net-force rule, the large-cluster limit of the whole permanent energy, and water
// systems against the peer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_recip.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/tests/amoeba_recip_setup.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/amoeba/tests/amoeba_water_cluster.h"
#include "kestro/amoeba/tests/multipole_pair_reference.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/unitcell.h"

namespace {

using namespace kestro;
using kestro::testing::stop_of;
namespace ar = amoeba_recip;
namespace mp = amoeba_multipoles;
namespace ind = amoeba_induced;
namespace o = amoeba_mdin;
constexpr double C = mp::coulomb_const_kcal_per_mole;

double largest(const std::vector<double>& v) {
    double m = 0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

std::span<const double, 9> cell_recip() {
    return std::span<const double, 9>(ewald::unitcell.recip.data(), 9);
}

// ---- B-spline weights ----

TEST(AmoebaRecipSplines, OrderFiveAtAGridPoint) {
    std::vector<double> scratch(25), out(4 * 5);
    ar::am_recip_bspline_fill_gen(0.0, 5, scratch.data(), 3, out.data());
    const double want[4][5] = {{1.0 / 24, 11.0 / 24, 11.0 / 24, 1.0 / 24, 0},
                               {-1.0 / 6, -0.5, 0.5, 1.0 / 6, 0},
                               {0.5, -0.5, -0.5, 0.5, 0},
                               {-1, 3, -3, 1, 0}};
    for (int d = 0; d < 4; ++d)
        for (int t = 0; t < 5; ++t)
            EXPECT_NEAR(out[d + 4 * t], want[d][t], 1e-15) << "derivative " << d << " point " << t;
}

// Weights sum to 1 and derivative rows to 0 at any offset; each weight matches the closed-form
// cardinal B-spline M_n(w + n - t) and its derivatives match central differences.
TEST(AmoebaRecipSplines, RowsSumToOneAndZeroAndMatchTheClosedForm) {
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // M_n(x) = 1/(n-1)! sum_k (-1)^k C(n, k) (x - k)_+^(n-1).
    const auto cardinal = [](int n, double x) {
        double s = 0, binom = 1, fact = 1;
        for (int k = 1; k < n; ++k)
            fact *= k;
        for (int k = 0; k <= n; ++k) {
            if (x > k)
                s += (k % 2 == 0 ? 1 : -1) * binom * std::pow(x - k, n - 1);
            binom = binom * (n - k) / (k + 1);
        }
        return s / fact;
    };
    for (int n = 5; n <= 20; ++n)
        for (int trial = 0; trial < 4; ++trial) {
            const double w = u(g);
            std::vector<double> scratch(n * n), out(4 * n);
            ar::am_recip_bspline_fill_gen(w, n, scratch.data(), 3, out.data());
            double sums[4] = {};
            for (int t = 0; t < n; ++t)
                for (int d = 0; d < 4; ++d)
                    sums[d] += out[d + 4 * t];
            EXPECT_NEAR(sums[0], 1.0, 1e-13) << "order " << n;
            for (int d = 1; d < 4; ++d)
                EXPECT_NEAR(sums[d], 0.0, 1e-11) << "order " << n << " derivative " << d;
            // Each derivative row is the central difference of the row before.
            {
                const double hd = 1e-5;
                std::vector<double> up(4 * n), down(4 * n);
                ar::am_recip_bspline_fill_gen(w + hd, n, scratch.data(), 3, up.data());
                ar::am_recip_bspline_fill_gen(w - hd, n, scratch.data(), 3, down.data());
                for (int t = 0; t < n; ++t)
                    for (int d = 1; d < 4; ++d)
                        EXPECT_NEAR(out[d + 4 * t],
                                    (up[d - 1 + 4 * t] - down[d - 1 + 4 * t]) / (2 * hd), 1e-6)
                            << "order " << n << " derivative " << d << " point " << t;
            }
            // The closed form cancels badly at high orders.
            if (n > 8)
                continue;
            const double h = 1e-4;
            for (int t = 1; t <= n; ++t) {
                const double x = w + n - t;
                EXPECT_NEAR(out[4 * (t - 1)], cardinal(n, x), 1e-12) << "order " << n;
                const double fd = (cardinal(n, x + h) - cardinal(n, x - h)) / (2 * h);
                EXPECT_NEAR(out[1 + 4 * (t - 1)], fd, 1e-7) << "order " << n << " point " << t;
            }
        }
}

// Offsets along an axis of a 16 A cube, 16 grid points, order 5.
TEST(AmoebaRecipSplines, GridOffsetsAndTheirWrap) {
    const double cube[9] = {1.0 / 16, 0, 0, 0, 1.0 / 16, 0, 0, 0, 1.0 / 16};
    const std::span<const double, 9> recip(cube, 9);
    struct Case {
        const char* name;
        double x;  // A along each axis
        int init;  // init_grid_ind
        double w0; // weight of the first point
        bool last_zero;
    };
    const Case cases[] = {
        {"atom at the origin", 0.0, 8 - 5, 1.0 / 24, true},
        {"fractional -0.5", -8.0, 16 - 5, 1.0 / 24, true},
        {"fractional +0.5 rounds away from zero", 8.0, 0 - 5, 1.0 / 24, true},
        {"negative offsets", -7.6, 0 - 5, 0.1296 / 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> crd = {c.x, c.x, c.x};
        std::int32_t init[3] = {};
        std::vector<double> th1(20), th2(20), th3(20);
        ar::am_recip_bspline_fill(1, 5, 16, 16, 16, crd, recip, init, th1.data(), th2.data(),
                                  th3.data());
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(init[a], c.init) << "axis " << a;
        EXPECT_NEAR(th1[0], c.w0, 1e-12);
        if (c.last_zero) {
            EXPECT_NEAR(th3[4 * 4], 0.0, 1e-14) << "the last point has weight 0 at f = 0";
        }
    }
    // A lone unit charge near the low face spreads onto the top of the grid; a lone dipole
    // spreads a grid that sums to zero.
    ar::Grid_shape g;
    g.nfft1 = g.nfft2 = g.nfft3 = 16;
    g.dim1 = 10;
    g.dim2 = g.dim3 = 17;
    g.order = 5;
    const std::vector<double> crd = {-7.3, 0.2, 3.1};
    std::int32_t init[3] = {};
    std::vector<double> th1(20), th2(20), th3(20);
    ar::am_recip_bspline_fill(1, 5, 16, 16, 16, crd, recip, init, th1.data(), th2.data(),
                              th3.data());
    EXPECT_LT(init[0], -1);
    const ar::Splines s{th1.data(), th2.data(), th3.data(), init};
    std::vector<double> grid(g.grid_reals()), grid2(g.grid_reals());
    const double charge[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ar::am_recip_perm_fill_grid(1, g, s, charge, grid.data());
    double sum = 0, top = 0;
    for (int p3 = 0; p3 < 16; ++p3)
        for (int p2 = 0; p2 < 16; ++p2)
            for (int p1 = 0; p1 < 16; ++p1) {
                const double v = grid[p1 + 20 * (p2 + 17 * p3)];
                sum += v;
                if (p1 >= 13)
                    top += v;
            }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_GT(top, 0.01);
    const std::int32_t pol[1] = {1};
    const double dip[3] = {0.3, -0.2, 0.7}, none[3] = {0, 0, 0};
    ar::am_recip_dipole_fill_grids(1, g, s, pol, dip, none, grid.data(), grid2.data());
    sum = 0;
    for (const double v : grid)
        sum += v;
    EXPECT_NEAR(sum, 0.0, 1e-14);
    for (const double v : grid2)
        EXPECT_EQ(v, 0.0);
    const std::int32_t unpolarizable[1] = {0};
    ar::am_recip_dipole_fill_grids(1, g, s, unpolarizable, dip, dip, grid.data(), grid2.data());
    for (const double v : grid)
        EXPECT_EQ(v, 0.0);
}

// ---- set-up and switches ----

class AmoebaRecip : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::testing::reset_amoeba();
        stack::lastrst = 1;
        stack::stack_setup();
    }
    void TearDown() override {
        stack::deallocate_stacks();
        kestro::testing::reset_amoeba();
        ewald::pme_size = {};
        ewald::pme_pars_real = {};
        ewald::eedctab = {};
        ewald::tabpars = {};
        memory_module::x.release();
    }
    // natom random multipoles in a triclinic (or rectangular) cell, every atom polarizable, both
    // dipole sets set.
    void random_system(int natom, unsigned seed, bool triclinic = true) {
        if (triclinic)
            ewald::fill_ucell(14.0, 15.0, 16.0, 80.0, 95.0, 105.0);
        else
            ewald::fill_ucell(14.0, 15.0, 16.0, 90.0, 90.0, 90.0);
        kestro::testing::load_multipoles(natom, seed, true);
        std::mt19937_64 g(seed + 1);
        std::uniform_real_distribution<double> u(-0.5, 1.5);
        crd.assign(3 * natom, 0.0);
        const auto& cell = ewald::unitcell.ucell;
        for (int i = 0; i < natom; ++i) {
            const double f[3] = {u(g), u(g), u(g)};
            for (int c = 0; c < 3; ++c)
                crd[3 * i + c] = cell[c] * f[0] + cell[c + 3] * f[1] + cell[c + 6] * f[2];
        }
        n = natom;
    }
    struct Result {
        double e_perm = 0, e_ind = 0;
        std::vector<double> frc, torque;
        std::array<double, 9> vir{};
    };
    Result energy(const std::vector<double>& at, bool perm_field_first = false) {
        Result r;
        r.frc.assign(3 * n, 0.0);
        std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.0);
        if (perm_field_first) {
            std::vector<double> field(3 * n, 0.0);
            ar::am_recip_perm_field(n, at, all(memory_module::x), field);
        }
        const auto [status, log] = stop_of([&] {
            ar::am_recip_ene_frc(n, at, all(memory_module::x), all(ind::ind_dip_d),
                                 all(ind::ind_dip_p), r.e_perm, r.e_ind, r.frc, r.vir);
        });
        EXPECT_EQ(status, -1) << log;
        r.torque.assign(mp::torque_field.begin(), mp::torque_field.end());
        return r;
    }
    int n = 0;
    std::vector<double> crd;
};

TEST_F(AmoebaRecip, UserSwitchAndSetUpRefusals) {
    struct Bits {
        int value, flag_after; // from flag 1
    };
    for (const Bits b : {Bits{1, 13}, Bits{2, 5}, Bits{0, 1}, Bits{3, 9}}) {
        ar::do_flag = 1;
        ar::am_recip_set_user_bit(1);
        ar::am_recip_set_user_bit(b.value);
        EXPECT_EQ(ar::do_flag, b.flag_after) << "do_recip " << b.value;
    }
    auto [status, log] = stop_of([] { ar::am_recip_set_user_bit(4); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("AM_RECIP_set_user_bit: bad value of user do_this"), std::string::npos);

    ewald::fill_ucell(20, 20, 20, 90, 90, 90);
    struct Order {
        int order;
        const char* message; // nullptr: accepted
    };
    const Order orders[] = {{4, "Spline order too small. Must be at least 5"},
                            {5, nullptr},
                            {25, nullptr},
                            {26, "Bspline_order too big! Max = 25"}};
    for (const Order& c : orders) {
        ar::am_recip_deallocate();
        ewald::pme_size = {};
        ewald::pme_size.nfft1 = ewald::pme_size.nfft2 = ewald::pme_size.nfft3 = 30;
        ewald::pme_size.order = c.order;
        std::tie(status, log) = stop_of([] { ar::am_recip_allocate(6); });
        if (c.message == nullptr) {
            EXPECT_EQ(status, -1) << log;
            EXPECT_EQ(ar::do_flag & 1, 1);
        } else {
            EXPECT_EQ(status, 1) << c.order;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
    }
    // Orders the multipole sum takes but the B-spline moduli do not.
    std::vector<double> p(30);
    std::tie(status, log) =
        stop_of([&] { ew_bspline::load_prefacs(p.data(), p.data(), p.data(), 30, 30, 30, 21, 0); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("order too large! check on BSPL_MAXORDER in ew_bspline"), std::string::npos)
        << log;
    // A grid shorter than the order, and an odd first dimension.
    ewald::pme_size.order = 8;
    ewald::pme_size.nfft1 = 6;
    std::tie(status, log) = stop_of([] { ar::am_recip_allocate(6); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("is smaller than the spline order 8"), std::string::npos) << log;
    ewald::pme_size.nfft1 = 31;
    std::tie(status, log) = stop_of([] { ar::am_recip_allocate(6); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("nfft1 must be even"), std::string::npos) << log;
    EXPECT_EQ(ar::do_flag & 1, 0);
}

// Clean-up releases everything; a set-up for another grid and atom count makes the arrays anew,
// and an entry called for a system the arrays were not made for stops naming both.
TEST_F(AmoebaRecip, CleanUpAndSetUpAnew) {
    random_system(6, 3);
    kestro::testing::recip_grid(16, 16, 18, 5, 0.5, 6);
    EXPECT_EQ(ar::do_flag, 13);
    Result first = energy(crd);
    ar::am_recip_deallocate();
    EXPECT_EQ(ar::do_flag, 0);
    EXPECT_FALSE(ar::q1.allocated());
    kestro::testing::recip_grid(20, 20, 20, 6, 0.5, 6);
    kestro::testing::recip_grid(16, 16, 18, 5, 0.5, 6);
    Result again = energy(crd);
    EXPECT_EQ(first.e_perm, again.e_perm);
    double e_perm = 0, e_ind = 0;
    std::vector<double> f(3 * 7, 0.0), c7(3 * 7, 0.0);
    std::array<double, 9> v{};
    const auto [status, log] = stop_of(
        [&] { ar::am_recip_ene_frc(7, c7, all(memory_module::x), {}, {}, e_perm, e_ind, f, v); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("made for 6 atoms and another grid, not 7 atoms"), std::string::npos) << log;
    // A coordinate that is not finite.
    std::vector<double> bad = crd;
    bad[4] = std::nan("");
    const auto [status2, log2] = stop_of(
        [&] { ar::am_recip_ene_frc(6, bad, all(memory_module::x), {}, {}, e_perm, e_ind, f, v); });
    EXPECT_EQ(status2, 1);
    EXPECT_NE(log2.find("atom 2 has a coordinate that is not finite"), std::string::npos) << log2;
}

// ---- point charges ----

// exp(-pi^2 m^2 / beta^2) / m^2 |S(m)|^2 summed over m, times C / (2 pi V).
double ewald_reciprocal(const std::vector<double>& q, const std::vector<double>& crd, double beta,
                        int mmax) {
    const auto& R = ewald::unitcell.recip;
    const double V = ewald::unitcell.volume, pi = M_PI;
    double e = 0;
    for (int i = -mmax; i <= mmax; ++i)
        for (int j = -mmax; j <= mmax; ++j)
            for (int k = -mmax; k <= mmax; ++k) {
                if (i == 0 && j == 0 && k == 0)
                    continue;
                double h[3];
                for (int c = 0; c < 3; ++c)
                    h[c] = R[c] * i + R[c + 3] * j + R[c + 6] * k;
                const double m2 = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
                std::complex<double> s = 0;
                for (std::size_t a = 0; a < q.size(); ++a) {
                    const double arg =
                        2 * pi *
                        (h[0] * crd[3 * a] + h[1] * crd[3 * a + 1] + h[2] * crd[3 * a + 2]);
                    s += q[a] * std::complex<double>(std::cos(arg), std::sin(arg));
                }
                e += std::exp(-pi * pi * m2 / (beta * beta)) / m2 * std::norm(s);
            }
    return C * e / (2 * pi * V);
}

// Charges alone: energy, forces and virial equal the engine's point-charge sum on the same grid,
// order and coefficient (in a rectangular cell: in an oblique one that sum gives the mirror images
// of the wave vectors on the Nyquist planes of axes 2 and 3 their own influence in the energy,
// not in the forces); the energy approaches the plain Ewald sum as the grid is refined.
TEST_F(AmoebaRecip, ChargesAloneAreThePointChargeSum) {
    random_system(12, 5, false);
    std::vector<double> q(n);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        double* m = mp::global_multipole.data() + 10 * i;
        std::fill(m + 1, m + 10, 0.0);
        total += m[0];
    }
    for (int i = 0; i < n; ++i) {
        mp::global_multipole.data()[10 * i] -= total / n;
        q[i] = mp::global_multipole.data()[10 * i];
    }
    std::fill(ind::ind_dip_d.begin(), ind::ind_dip_d.end(), 0.0);
    std::fill(ind::ind_dip_p.begin(), ind::ind_dip_p.end(), 0.0);
    const double beta = 0.4;
    const double exact = ewald_reciprocal(q, crd, beta, 12);
    double previous = 1e300;
    for (const auto& [nfft, order] : {std::pair{16, 5}, std::pair{24, 6}, std::pair{32, 8}}) {
        SCOPED_TRACE("grid " + std::to_string(nfft) + " order " + std::to_string(order));
        kestro::testing::recip_grid(nfft, nfft, nfft, order, beta, n);
        const Result r = energy(crd);
        EXPECT_EQ(r.e_ind, 0.0);
        // The engine's sum takes charges in units whose square is the Coulomb constant.
        std::vector<double> qi(n);
        for (int i = 0; i < n; ++i)
            qi[i] = q[i] * std::sqrt(C);
        const auto& p = ewald::pme_size;
        const double* x = memory_module::x.data();
        const ew_recip::Grid grid{nfft,
                                  nfft,
                                  nfft,
                                  order,
                                  x + p.prefac1_off - 1,
                                  x + p.prefac2_off - 1,
                                  x + p.prefac3_off - 1,
                                  memory_module::x.data() + p.fft_table_off - 1};
        ew_recip::Workspace ws;
        double e = 0, vir[9] = {}, frcx[3] = {};
        std::vector<double> f(3 * n, 0.0);
        ew_recip::pme_recip_sum(n, crd.data(), qi.data(), ewald::unitcell.recip.data(),
                                ewald::unitcell.volume, beta, grid, false, ws, e, vir, f.data(),
                                frcx);
        EXPECT_NEAR(r.e_perm, e, 1e-10 * std::abs(e));
        const double fmax = largest(f);
        for (int k = 0; k < 3 * n; ++k)
            EXPECT_NEAR(r.frc[k], f[k], 1e-10 * fmax) << k;
        // The virial's diagonal: off the diagonal that sum gives the mirror images on the
        // Nyquist planes their own wave vectors; the strain derivative below checks it whole.
        double vmax = 0;
        for (const double v : vir)
            vmax = std::max(vmax, std::abs(v));
        for (const int k : {0, 4, 8})
            EXPECT_NEAR(r.vir[k], vir[k], 1e-10 * vmax) << "virial " << k;
        // The virial is the energy's derivative by a homogeneous strain of cell and positions.
        const ewald::Mat3 cell = ewald::unitcell.ucell;
        const auto strained = [&](int a, int b, double eps) {
            ewald::Mat3 m = cell;
            std::vector<double> at = crd;
            // x' = (1 + e) x with e symmetric, e(a, b) = e(b, a) = eps / 2 (eps on the diagonal).
            const auto apply = [&](double* v) {
                const double va = v[a], vb = v[b];
                if (a == b) {
                    v[a] += eps * va;
                } else {
                    v[a] += 0.5 * eps * vb;
                    v[b] += 0.5 * eps * va;
                }
            };
            for (int c = 0; c < 3; ++c)
                apply(m.data() + 3 * c);
            for (int i = 0; i < n; ++i)
                apply(at.data() + 3 * i);
            ewald::new_ucell_gen(m);
            const double e_strained = energy(at).e_perm;
            ewald::new_ucell_gen(cell);
            return e_strained;
        };
        const double hs = 1e-5;
        for (const auto& [a, b] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2},
                                   std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            const double de = (strained(a, b, hs) - strained(a, b, -hs)) / (2 * hs);
            EXPECT_NEAR(r.vir[a + 3 * b], de, 1e-7 * vmax) << "strain " << a << b;
        }
        const double gap = std::abs(r.e_perm - exact);
        EXPECT_LT(gap, previous);
        previous = gap;
    }
    EXPECT_LT(previous, 1e-7 * std::abs(exact));
}

// The permanent energy as (C/2) Theta . Phi and as (C/2) M . (F Phi) in a triclinic cell, and the
// diagnostic's line.
TEST_F(AmoebaRecip, BothFormsOfThePermanentEnergyAgree) {
    random_system(10, 7);
    kestro::testing::recip_grid(18, 20, 20, 6, 0.45, n);
    const Result r = energy(crd);
    const auto e =
        ar::frac_cart_energies(n, 18, 20, 20, cell_recip(), ar::fractional_multipole.data(),
                               ar::perm_f_field.data(), mp::global_multipole.data());
    EXPECT_NEAR(e[0], r.e_perm, 1e-12 * std::abs(r.e_perm));
    EXPECT_NEAR(e[1], r.e_perm, 1e-10 * std::abs(r.e_perm));
    const auto [status, log] = stop_of([&] {
        ar::am_test_frac_cart_ene(n, 18, 20, 20, cell_recip(), ar::fractional_multipole.data(),
                                  ar::perm_f_field.data(), mp::global_multipole.data());
    });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(log.rfind("AM_test_frac_cart:  ene_F,ene_C, = ", 0), 0u) << log;
    EXPECT_EQ(log.size(), 35u + 2 * 15 + 1) << log;
}

// ---- derivatives ----

// With both dipole sets zero the forces are minus the position derivative of the permanent energy
// at fixed multipole records, and the torque field its derivative by the records over C. The
// permanent field is 2/C times the derivative of the induced energy by the d dipoles; the induced
// energy is linear in d and blind to p.
TEST_F(AmoebaRecip, ForcesTorqueFieldAndFieldsAreDerivatives) {
    random_system(8, 9);
    kestro::testing::recip_grid(20, 20, 22, 7, 0.5, n);
    std::vector<double> d(ind::ind_dip_d.begin(), ind::ind_dip_d.end());
    std::fill(ind::ind_dip_d.begin(), ind::ind_dip_d.end(), 0.0);
    std::fill(ind::ind_dip_p.begin(), ind::ind_dip_p.end(), 0.0);
    const Result r = energy(crd);
    EXPECT_EQ(r.e_ind, 0.0);
    const double fmax = largest(r.frc), h = 1e-4;
    for (int k = 0; k < 3 * n; ++k) {
        std::vector<double> up = crd, down = crd;
        up[k] += h;
        down[k] -= h;
        const double de = (energy(up).e_perm - energy(down).e_perm) / (2 * h);
        EXPECT_NEAR(r.frc[k], -de, 1e-7 * fmax) << "coordinate " << k;
    }
    const double tmax = largest(r.torque);
    for (int k = 0; k < 10 * n; ++k) {
        const double keep = mp::global_multipole.data()[k];
        mp::global_multipole.data()[k] = keep + h;
        const double up = energy(crd).e_perm;
        mp::global_multipole.data()[k] = keep - h;
        const double down = energy(crd).e_perm;
        mp::global_multipole.data()[k] = keep;
        EXPECT_NEAR(r.torque[k], (up - down) / (2 * h) / C, 1e-8 * tmax) << "slot " << k;
    }
    // The permanent field against the induced energy.
    std::vector<double> field(3 * n, 0.0);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), field);
    std::copy(d.begin(), d.end(), ind::ind_dip_d.begin());
    const double e1 = energy(crd).e_ind;
    std::vector<double> p_set(3 * n);
    for (int k = 0; k < 3 * n; ++k)
        p_set[k] = 0.1 * std::cos(0.7 * k);
    std::copy(p_set.begin(), p_set.end(), ind::ind_dip_p.begin());
    EXPECT_NEAR(energy(crd).e_ind, e1, 1e-12 * std::abs(e1)) << "the p set does not count";
    EXPECT_NEAR(energy(crd).e_perm, r.e_perm, 1e-12 * std::abs(r.e_perm));
    double linear = 0;
    for (int k = 0; k < 3 * n; ++k)
        linear += 0.5 * C * d[k] * field[k];
    EXPECT_NEAR(e1, linear, 1e-10 * std::abs(e1));
}

// The field of a dipole set equals the permanent field of records that hold those dipoles alone
// (another spreading and gathering path), each set's field goes to its own array, and the
// dipole-dipole coupling is symmetric.
TEST_F(AmoebaRecip, DipoleFieldsEqualThePermanentFieldOfTheDipoles) {
    random_system(9, 13);
    kestro::testing::recip_grid(20, 18, 20, 6, 0.5, n);
    std::vector<double> d(ind::ind_dip_d.begin(), ind::ind_dip_d.end()),
        p(ind::ind_dip_p.begin(), ind::ind_dip_p.end());
    std::vector<double> unused(3 * n, 0.0), fd(3 * n, 0.0), fp(3 * n, 0.0);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), unused);
    ar::am_recip_dipole_field(n, all(memory_module::x), d, p, fd, fp);
    for (int i = 0; i < n; ++i) {
        double* m = mp::global_multipole.data() + 10 * i;
        std::fill(m, m + 10, 0.0);
        std::copy(d.begin() + 3 * i, d.begin() + 3 * i + 3, m + 1);
    }
    std::vector<double> want(3 * n, 0.0);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), want);
    const double fmax = largest(want);
    ASSERT_GT(fmax, 0.0);
    for (int k = 0; k < 3 * n; ++k)
        EXPECT_NEAR(fd[k], want[k], 1e-11 * fmax) << k;
    double pd = 0, dp = 0;
    for (int k = 0; k < 3 * n; ++k) {
        pd += p[k] * fd[k];
        dp += d[k] * fp[k];
    }
    EXPECT_NEAR(pd, dp, 1e-12 * std::abs(pd));
    // Atoms that are not polarizable get no field.
    ind::is_polarizable.data()[2] = 0;
    std::vector<double> gd(3 * n, 0.0), gp(3 * n, 0.0);
    ar::am_recip_dipole_field(n, all(memory_module::x), d, p, gd, gp);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(gd[6 + c], 0.0);
}

// ---- switch bits and the reuse of the permanent step ----

TEST_F(AmoebaRecip, SwitchBitsAndThePermanentStep) {
    random_system(7, 17);
    kestro::testing::recip_grid(16, 16, 16, 5, 0.5, n);
    const Result reference = energy(crd, true);
    EXPECT_EQ(ar::perm_field_done, 0);
    // Energy off (do_recip 0 or 2): energies 0, nothing else changes.
    for (const int user : {0, 2}) {
        ar::am_recip_set_user_bit(user);
        Result r;
        r.e_perm = r.e_ind = 7;
        r.frc.assign(3 * n, 1.5);
        r.vir.fill(2.5);
        std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.25);
        ar::perm_field_done = 1;
        ar::am_recip_ene_frc(n, crd, all(memory_module::x), all(ind::ind_dip_d),
                             all(ind::ind_dip_p), r.e_perm, r.e_ind, r.frc, r.vir);
        EXPECT_EQ(r.e_perm, 0.0);
        EXPECT_EQ(r.e_ind, 0.0);
        for (const double f : r.frc)
            EXPECT_EQ(f, 1.5);
        for (const double v : r.vir)
            EXPECT_EQ(v, 2.5);
        for (const double t : mp::torque_field)
            EXPECT_EQ(t, 0.25);
        EXPECT_EQ(ar::perm_field_done, 1);
    }
    // Fields off (do_recip 0 or 3): the field calls change nothing.
    for (const int user : {0, 3}) {
        ar::am_recip_set_user_bit(user);
        ar::perm_field_done = 0;
        std::vector<double> f(3 * n, 0.5), g(3 * n, 0.5);
        ar::am_recip_perm_field(n, crd, all(memory_module::x), f);
        ar::am_recip_dipole_field(n, all(memory_module::x), all(ind::ind_dip_d),
                                  all(ind::ind_dip_p), f, g);
        for (int k = 0; k < 3 * n; ++k)
            EXPECT_EQ(f[k] + g[k], 1.0);
        EXPECT_EQ(ar::perm_field_done, 0);
    }
    // Energy only: the energy call runs the permanent step itself, with the same results.
    ar::am_recip_set_user_bit(3);
    for (int call = 0; call < 2; ++call) {
        const Result r = energy(crd);
        EXPECT_EQ(r.e_perm, reference.e_perm);
        EXPECT_EQ(r.e_ind, reference.e_ind);
        EXPECT_EQ(r.frc, reference.frc);
        EXPECT_EQ(r.torque, reference.torque);
        EXPECT_EQ(r.vir, reference.vir);
    }
    // Two permanent-field calls in a row agree; the energy call after one reuses it (moved atoms
    // are not seen), a second one does not.
    ar::am_recip_set_user_bit(1);
    std::vector<double> f1(3 * n, 0.0), f2(3 * n, 0.0);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), f1);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), f2);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(ar::perm_field_done, 1);
    std::vector<double> moved = crd;
    moved[0] += 0.3;
    EXPECT_EQ(energy(moved).e_perm, reference.e_perm);
    EXPECT_NE(energy(moved).e_perm, reference.e_perm);
    // The virial is symmetric.
    for (const auto& [a, b] : {std::pair{1, 3}, std::pair{2, 6}, std::pair{5, 7}})
        EXPECT_EQ(reference.vir[a], reference.vir[b]);
    // No polarizable atom: no field, induced energy 0.
    std::fill(ind::is_polarizable.begin(), ind::is_polarizable.end(), 0);
    std::vector<double> f3(3 * n, 0.0);
    ar::am_recip_perm_field(n, crd, all(memory_module::x), f3);
    for (const double v : f3)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(energy(crd).e_ind, 0.0);
}

// The driver removes the mean of the reciprocal forces alone: they sum to zero afterwards, and a
// force offset in the array before the call stays.
TEST_F(AmoebaRecip, DriverRemovesOnlyTheReciprocalMean) {
    random_system(10, 21);
    kestro::testing::recip_grid(12, 12, 12, 5, 0.55, n);
    am_nonbond_set_user_bit(1, 0, 0, 0, 0, 0);
    ar::do_flag |= 1;
    const Result raw = energy(crd);
    double mean[3] = {};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            mean[c] += raw.frc[3 * i + c] / n;
    EXPECT_GT(std::abs(mean[0]) + std::abs(mean[1]) + std::abs(mean[2]), 1e-9)
        << "a coarse grid leaves a net force to remove";
    std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.0);
    std::vector<double> frc(3 * n);
    for (int k = 0; k < 3 * n; ++k)
        frc[k] = 0.5 + 0.1 * k;
    const std::vector<double> before = frc;
    double e_perm = 0, e_ind = 0, e_vdw = 0, e_adj = 0;
    std::array<double, 9> vir{};
    const auto [status, log] = stop_of([&] {
        am_nonbond_ene_frc(n, crd.data(), memory_module::x.data(), nullptr, e_perm, e_ind, e_vdw,
                           e_adj, frc.data(), vir.data());
    });
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(e_perm, raw.e_perm);
    double sum[3] = {};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int k = 3 * i + c;
            EXPECT_NEAR(frc[k] - before[k], raw.frc[k] - mean[c], 1e-12 * largest(raw.frc));
            sum[c] += frc[k] - before[k];
        }
    for (const double s : sum)
        EXPECT_NEAR(s, 0.0, 1e-12 * largest(raw.frc));
    EXPECT_EQ(vir, raw.vir);
}

// ---- the large-cluster limit ----

// 20 waters of the fixture's geometry, each turned at random, on 20 points of a 3 x 3 x 3 lattice
// 3.1 A apart.
std::vector<double> twenty_waters() {
    const std::vector<double> one =
        kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params")).xyz;
    std::mt19937_64 g(29);
    std::normal_distribution<double> nd;
    std::vector<double> xyz;
    for (int w = 0; w < 20; ++w) {
        double q[4] = {nd(g), nd(g), nd(g), nd(g)};
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& v : q)
            v /= norm;
        const double a = q[0], b = q[1], c = q[2], d = q[3];
        const double rot[9] = {a * a + b * b - c * c - d * d, 2 * (b * c + a * d),
                               2 * (b * d - a * c),           2 * (b * c - a * d),
                               a * a - b * b + c * c - d * d, 2 * (c * d + a * b),
                               2 * (b * d + a * c),           2 * (c * d - a * b),
                               a * a - b * b - c * c + d * d};
        const double centre[3] = {3.1 * (w % 3), 3.1 * (w / 3 % 3), 3.1 * (w / 9)};
        for (int atom = 0; atom < 3; ++atom)
            for (int r = 0; r < 3; ++r) {
                double v = centre[r];
                for (int k = 0; k < 3; ++k)
                    v += rot[r + 3 * k] * one[3 * atom + k];
                xyz.push_back(v);
            }
    }
    return xyz;
}

class AmoebaRecipCluster : public AmoebaRecip {
protected:
    void load(const std::vector<double>& xyz, double box, int nfft) {
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        o::ee_dsum_cut = 12.0;
        const double beta = 0.35;
        ewald::eedctab = {};
        ewald::eedctab.eedmeth = 3;
        ewald::eedctab.ee_type = 1;
        ewald::tabpars = {};
        ewald::tabpars.erfc_arg_scale = beta;
        s = kestro::testing::water_cluster(xyz, box);
        n = s.natom();
        list = std::make_unique<kestro::testing::Water_list>(n, 3);
        // Permanent multipoles only: no van der Waals term, no induced dipoles.
        am_nonbond_set_user_bit(1, 1, 1, 1, 0, 0);
        ASSERT_NO_FATAL_FAILURE(kestro::testing::read_cluster_sections(s, *list));
        list->build(s.xyz, box, o::ee_dsum_cut + 2.0);
        kestro::testing::lay_recip_tables(nfft, nfft, nfft, 10, beta);
        ar::am_recip_allocate(n);
    }
    double evaluate(std::vector<double>& frc) {
        frc.assign(3 * n, 0.0);
        double vir[4] = {};
        double evdw = 0, eelt = 0, epolar = 0, evdw14 = 0, eelt14 = 0, rms = -1;
        std::int32_t iterations = -1;
        const auto [status, log] = stop_of([&] {
            amoeba_interface::am_nonbond_eval(n, s.xyz.data(), frc.data(), vir,
                                              memory_module::x.data(), nullptr, evdw, eelt, epolar,
                                              evdw14, eelt14, rms, iterations);
        });
        EXPECT_EQ(status, -1) << log;
        EXPECT_EQ(epolar, 0.0);
        return eelt;
    }
    kestro::testing::Amoeba_system s;
    std::unique_ptr<kestro::testing::Water_list> list;
};

// The whole permanent energy of a neutral cluster (reciprocal, real-space, masked and self parts)
// approaches the vacuum pair sum between different waters as the cube grows: after the surface
// term -2 pi |M|^2 / (3 V) of the cluster's dipole M, the gap falls faster than 1 / L^3, and the
// forces (with the surface term's own) likewise.
TEST_F(AmoebaRecipCluster, ApproachesTheVacuumSum) {
    const std::vector<double> xyz = twenty_waters();
    struct Gap {
        double box, energy, force;
    };
    std::vector<Gap> gaps;
    for (const auto& [box, nfft] :
         {std::pair{30.0, 40}, std::pair{40.0, 54}, std::pair{60.0, 80}}) {
        SCOPED_TRACE("box " + std::to_string(box));
        load(xyz, box, nfft);
        std::vector<double> frc;
        const double e = evaluate(frc);
        // The vacuum sum over the same laboratory-frame records, with its torque field.
        const int natom = n;
        const std::vector<double> M(mp::global_multipole.begin(), mp::global_multipole.end());
        std::vector<double> tau(10 * natom, 0.0), fvac(3 * natom, 0.0);
        double evac = 0;
        for (int i = 0; i < natom; ++i)
            for (int j = i + 1; j < natom; ++j) {
                if (i / 3 == j / 3)
                    continue;
                std::array<double, 3> del{};
                for (int c = 0; c < 3; ++c)
                    del[c] = xyz[3 * j + c] - xyz[3 * i + c];
                const double r = std::sqrt(del[0] * del[0] + del[1] * del[1] + del[2] * del[2]);
                const kestro::testing::Radial_values fr = [r](int m) {
                    return kestro::testing::coulomb_radial(m, r);
                };
                evac += C * kestro::testing::pair_energy(&M[10 * i], &M[10 * j], del, fr);
                const auto gi =
                    kestro::testing::pair_energy_gradient(&M[10 * i], &M[10 * j], del, fr);
                const auto pi = kestro::testing::potential_slots(&M[10 * j], true, del, fr);
                const auto pj = kestro::testing::potential_slots(&M[10 * i], false, del, fr);
                for (int c = 0; c < 3; ++c) {
                    fvac[3 * i + c] -= C * gi[c];
                    fvac[3 * j + c] += C * gi[c];
                }
                for (int k = 0; k < 10; ++k) {
                    tau[10 * i + k] += pi[k];
                    tau[10 * j + k] += pj[k];
                }
            }
        // The surface term's energy, position forces and dipole-slot torque field.
        const double V = box * box * box;
        double dip[3] = {};
        for (int i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                dip[c] += M[10 * i] * xyz[3 * i + c] + M[10 * i + 1 + c];
        const double m2 = dip[0] * dip[0] + dip[1] * dip[1] + dip[2] * dip[2];
        const double surface = -C * 2 * M_PI * m2 / (3 * V);
        for (int i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c) {
                fvac[3 * i + c] += C * 4 * M_PI * M[10 * i] * dip[c] / (3 * V);
                tau[10 * i + 1 + c] -= 4 * M_PI * dip[c] / (3 * V);
            }
        std::copy(tau.begin(), tau.end(), mp::torque_field.begin());
        double vir[9] = {};
        mp::am_mpole_torque_to_force(natom, xyz.data(), fvac.data(), vir);
        double fgap = 0;
        for (int k = 0; k < 3 * natom; ++k)
            fgap = std::max(fgap, std::abs(frc[k] - fvac[k]));
        gaps.push_back({box, std::abs(e - evac - surface), fgap});
        EXPECT_GT(std::abs(surface), 1e-3) << "the cluster should carry a dipole";
        EXPECT_LT(std::abs(e - evac - surface), 0.03) << e << " " << evac;
        std::printf("box %g: E %.10f vacuum %.10f surface %.10f gap %.3e force gap %.3e\n", box, e,
                    evac, surface, gaps.back().energy, fgap);
    }
    for (std::size_t k = 1; k < gaps.size(); ++k) {
        const double ratio = std::pow(gaps[k].box / gaps[k - 1].box, 3);
        EXPECT_LT(gaps[k].energy * ratio, gaps[k - 1].energy) << "box " << gaps[k].box;
        EXPECT_LT(gaps[k].force * ratio, gaps[k - 1].force) << "box " << gaps[k].box;
    }
}

// ---- the peer ----

// The dipeptide's masked-pair classes carry the peer's multipole weights: the direct pair sum of
// its laboratory-frame multipoles without cell or cut-off, each pair weighted by its class (1
// when unlisted), equals the peer's energy of the permanent multipoles alone.
TEST_F(AmoebaRecip, DipeptideMultipoleWeightsInVacuumAsThePeer) {
    const kestro::testing::Peer_pme peer = kestro::testing::read_peer_pme("ala2.pme");
    ASSERT_FALSE(peer.adjust.empty());
    ASSERT_NE(peer.vacuum_permanent, 0.0);
    const kestro::testing::Amoeba_system s = kestro::testing::peer_pme_system(peer, "ala2.params");
    const int n = s.natom();
    {
        kestro::testing::Open_amoeba_topology top(s);
        const auto [status, log] = stop_of(
            [&] { ASSERT_EQ(mp::am_mpole_readparm(kestro::testing::amoeba_topology_unit, n), 1); });
        ASSERT_EQ(status, -1) << log;
    }
    mp::am_mpole_local_to_global(s.xyz.data());
    const double* M = mp::global_multipole.data();
    std::vector<double> weight(static_cast<std::size_t>(n) * n, 1.0);
    const std::vector<double>& by_class = peer.weights.at("mpole");
    for (std::size_t k = 0; k < peer.adjust.size(); k += 3) {
        ASSERT_TRUE(peer.adjust[k + 2] >= 1 && peer.adjust[k + 2] <= 9);
        weight[static_cast<std::size_t>((peer.adjust[k] - 1) * n + peer.adjust[k + 1] - 1)] =
            by_class[static_cast<std::size_t>(peer.adjust[k + 2] - 1)];
    }
    double e = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            std::array<double, 3> del{};
            for (int c = 0; c < 3; ++c)
                del[c] = s.xyz[3 * j + c] - s.xyz[3 * i + c];
            const double r = std::sqrt(del[0] * del[0] + del[1] * del[1] + del[2] * del[2]);
            const kestro::testing::Radial_values fr = [r](int m) {
                return kestro::testing::coulomb_radial(m, r);
            };
            e += weight[static_cast<std::size_t>(i) * n + j] * C *
                 kestro::testing::pair_energy(M + 10 * i, M + 10 * j, del, fr);
        }
    EXPECT_NEAR(e, peer.vacuum_permanent, 1e-8 * std::abs(peer.vacuum_permanent));
}

// Water systems and the dipeptide (its masked pairs weighted as the peer weighs them) in cubic
// cells against the peer's multipole force with particle-mesh Ewald and mutual polarization
// (tests/data/amoeba_peer/*.pme): the permanent plus polarization energy to 1e-5 relative, the
// d-set induced dipoles within 1e-5 D and the forces (each set's mean removed) within 1e-4 of the
// largest component, on the peer's Ewald coefficient, grid, spline order 5 and real-space cut-off
// (our ee_dsum_cut and ee_damped_cut), dipoles converged to 1e-8 D.
TEST_F(AmoebaRecip, WaterAndDipeptideAsThePeer) {
    for (const char* name : {"water2.pme", "water8.pme", "water64.pme", "ala2.pme"}) {
        SCOPED_TRACE(name);
        const kestro::testing::Peer_pme peer = kestro::testing::read_peer_pme(name);
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        o::ee_dsum_cut = o::ee_damped_cut = peer.cut;
        o::dipole_scf_tol = 1e-8;
        o::dipole_scf_iter_max = 1000;
        ewald::eedctab = {};
        ewald::eedctab.eedmeth = 3;
        ewald::eedctab.ee_type = 1;
        ewald::tabpars = {};
        ewald::tabpars.erfc_arg_scale = peer.beta;
        const kestro::testing::Amoeba_system s =
            kestro::testing::peer_pme_system(peer, "ala2.params");
        const int n = s.natom();
        ASSERT_EQ(static_cast<int>(peer.forces.size()), 3 * n);
        const kestro::testing::Water_list list(s.excluded);
        am_nonbond_set_user_bit(1, 1, 1, 1, 0, 1);
        ASSERT_NO_FATAL_FAILURE(kestro::testing::read_cluster_sections(s, list));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(ind::polarizability(i + 1), peer.alpha[i]);
        list.build(s.xyz, peer.box, peer.cut + 2.0);
        // The peer's moduli carry the optimal influence factor.
        kestro::testing::recip_grid(peer.grid, peer.grid, peer.grid, peer.order, peer.beta, n, 1,
                                    1);
        std::vector<double> frc(3 * static_cast<std::size_t>(n), 0.0);
        double vir[4] = {};
        double evdw = 0, eelt = 0, epolar = 0, evdw14 = 0, eelt14 = 0, rms = -1;
        std::int32_t iterations = -1;
        const auto [status, log] = kestro::testing::stop_of([&] {
            amoeba_interface::am_nonbond_eval(n, s.xyz.data(), frc.data(), vir,
                                              memory_module::x.data(), nullptr, evdw, eelt, epolar,
                                              evdw14, eelt14, rms, iterations);
        });
        ASSERT_EQ(status, -1) << log;
        EXPECT_LT(rms, 1e-8);
        const double e = eelt + epolar;
        EXPECT_NEAR(e, peer.energy, 1e-5 * std::abs(peer.energy));
        for (int k = 0; k < 3 * n; ++k)
            EXPECT_NEAR(ind::ind_dip_d(k + 1) * ind::debye_per_eA,
                        peer.dipoles[k] * ind::debye_per_eA, 1e-5)
                << "atom " << k / 3 + 1;
        std::vector<double> want = peer.forces;
        kestro::testing::remove_mean_force(want);
        kestro::testing::remove_mean_force(frc);
        double largest = 0;
        for (const double f : want)
            largest = std::max(largest, std::abs(f));
        for (int k = 0; k < 3 * n; ++k)
            EXPECT_NEAR(frc[k], want[k], 1e-4 * largest) << "atom " << k / 3 + 1;
        std::printf("%s: energy %.10f peer %.10f permanent %.10f\n", name, e, peer.energy, eelt);
    }
}

} // namespace
