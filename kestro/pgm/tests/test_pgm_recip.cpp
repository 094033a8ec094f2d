// The reciprocal sum of the pGM model against an explicit sum over wave vectors, the strain
// derivative of its energy, the linearity of the dipole field, the spline wrap at the cell faces,
// a uniform grid, and the refused spline orders.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kestro/pgm/tests/pgm_box.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace pr = pol_gauss_recip;
namespace mp = pol_gauss_multipoles;

// Potential, gradient and second derivatives (xx yy zz xy xz yz) at every site of the
// reciprocal Ewald sum of point charges q and dipoles mu (3 per site), summed over every wave
// vector m = n1 a1* + n2 a2* + n3 a3* with |n_k| <= nmax, from the cell record.
std::vector<double> explicit_sum(const std::vector<double>& xyz, const std::vector<double>& q,
                                 const std::vector<double>& mu, double beta, int nmax) {
    const auto& uc = ewald::unitcell;
    const std::size_t n = q.size();
    std::vector<double> out(10 * n, 0.0);
    const double twopi = 2.0 * M_PI;
    constexpr int pair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (int n1 = -nmax; n1 <= nmax; ++n1)
        for (int n2 = -nmax; n2 <= nmax; ++n2)
            for (int n3 = -nmax; n3 <= nmax; ++n3) {
                if (n1 == 0 && n2 == 0 && n3 == 0)
                    continue;
                double m[3];
                for (int a = 0; a < 3; ++a)
                    m[a] = n1 * uc.recip[a] + n2 * uc.recip[3 + a] + n3 * uc.recip[6 + a];
                const double msq = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
                const double f =
                    std::exp(-M_PI * M_PI * msq / (beta * beta)) / (M_PI * uc.volume * msq);
                if (f < 1e-30)
                    continue;
                // S(m) = sum_j (q_j - 2 pi i m.mu_j) exp(-2 pi i m.r_j)
                std::complex<double> s = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    const double mr =
                        m[0] * xyz[3 * j] + m[1] * xyz[3 * j + 1] + m[2] * xyz[3 * j + 2];
                    const double mm =
                        m[0] * mu[3 * j] + m[1] * mu[3 * j + 1] + m[2] * mu[3 * j + 2];
                    s += std::complex<double>(q[j], -twopi * mm) * std::polar(1.0, -twopi * mr);
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const double mr =
                        m[0] * xyz[3 * i] + m[1] * xyz[3 * i + 1] + m[2] * xyz[3 * i + 2];
                    const std::complex<double> v = f * s * std::polar(1.0, twopi * mr);
                    const std::complex<double> iv = std::complex<double>(0, twopi) * v;
                    double* o = &out[10 * i];
                    o[0] += v.real();
                    for (int a = 0; a < 3; ++a)
                        o[1 + a] += (iv * m[a]).real();
                    for (int k = 0; k < 6; ++k)
                        o[4 + k] += -twopi * twopi * m[pair[k][0]] * m[pair[k][1]] * v.real();
                }
            }
    return out;
}

class Pgm_recip : public ::testing::Test {
protected:
    void SetUp() override { reset_pgm_box(); }
    void TearDown() override { reset_pgm_box(); }

    // n sites with random charges, permanent dipoles and induced dipoles in the current cell.
    void sites(int count, std::uint32_t seed) {
        n_ = count;
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0), s(-1.0, 1.0);
        const auto& uc = ewald::unitcell;
        xyz_.clear();
        q_.clear();
        p_.clear();
        ind_.clear();
        for (int i = 0; i < n_; ++i) {
            const double f[3] = {u(gen), u(gen), u(gen)};
            for (int a = 0; a < 3; ++a)
                xyz_.push_back(uc.ucell[a] * f[0] + uc.ucell[3 + a] * f[1] +
                               uc.ucell[6 + a] * f[2] - 3.0);
            q_.push_back(0.8 * s(gen));
            for (int a = 0; a < 3; ++a) {
                p_.push_back(0.3 * s(gen));
                ind_.push_back(0.2 * s(gen));
            }
        }
        install();
    }
    void install() {
        mp::global_multipole.assign(10 * std::size_t(n_), 0.0);
        for (int i = 0; i < n_; ++i) {
            mp::global_multipole[10 * i] = q_[i];
            for (int a = 0; a < 3; ++a)
                mp::global_multipole[10 * i + 1 + a] = p_[3 * i + a];
        }
        mp::num_multipoles = mp::end_multipoles = n_;
        mp::start_multipoles = 1;
    }
    std::vector<double> result(std::array<double, 9>& vir) {
        std::vector<double> r(10 * std::size_t(n_));
        pr::pgm_recip_ene_frc(n_, xyz_, box_.x(), ind_, vir, r);
        return r;
    }
    // The reciprocal energy of the charges alone, 1/2 sum q phi.
    double charge_energy() {
        std::array<double, 9> vir{};
        const auto r = result(vir);
        double e = 0;
        for (int i = 0; i < n_; ++i)
            e += 0.5 * q_[i] * r[10 * i];
        return e;
    }

    Pgm_ewald box_;
    int n_ = 0;
    std::vector<double> xyz_, q_, p_, ind_;
};

// Largest |a - b| of each kind of row (potential, gradient, second derivatives) over all sites,
// relative to the largest |b| of that kind.
std::array<double, 3> row_errors(const std::vector<double>& a, const std::vector<double>& b) {
    std::array<double, 3> err{}, scale{};
    const auto kind = [](int r) { return r == 0 ? 0 : r < 4 ? 1 : 2; };
    for (std::size_t k = 0; k < b.size(); ++k) {
        const int t = kind(static_cast<int>(k % 10));
        err[t] = std::max(err[t], std::abs(a[k] - b[k]));
        scale[t] = std::max(scale[t], std::abs(b[k]));
    }
    for (int t = 0; t < 3; ++t)
        err[t] /= scale[t];
    return err;
}

// A triclinic cell on a fine grid with order 8: potentials, fields and field gradients of the
// permanent sites with induced dipoles, the permanent field alone and the dipole field alone.
TEST_F(Pgm_recip, MatchesTheExplicitSumOverWaveVectors) {
    const double beta = 0.35;
    box_.setup({12.0, 13.0, 14.0, 80.0, 95.0, 105.0}, {48, 52, 56}, 8, beta);
    sites(12, 7);
    pr::pgm_recip_allocate(n_);

    std::vector<double> field(3 * std::size_t(n_), 0.0);
    pr::pgm_recip_perm_field(n_, xyz_, field, box_.x());
    EXPECT_EQ(pr::perm_field_done, 1);
    const std::vector<double> zero(3 * std::size_t(n_), 0.0);
    const auto perm = explicit_sum(xyz_, q_, p_, beta, 12);
    double ferr = 0, fscale = 0;
    for (int i = 0; i < n_; ++i)
        for (int a = 0; a < 3; ++a) {
            ferr = std::max(ferr, std::abs(field[3 * i + a] - perm[10 * i + 1 + a]));
            fscale = std::max(fscale, std::abs(perm[10 * i + 1 + a]));
        }
    EXPECT_LT(ferr / fscale, 1e-6);

    std::array<double, 9> vir{};
    const auto r = result(vir);
    EXPECT_EQ(pr::perm_field_done, 0);
    std::vector<double> total(p_);
    for (std::size_t k = 0; k < total.size(); ++k)
        total[k] += ind_[k];
    const auto err = row_errors(r, explicit_sum(xyz_, q_, total, beta, 12));
    for (int t = 0; t < 3; ++t)
        EXPECT_LT(err[t], 1e-6) << "row kind " << t;
    std::cout << "  relative differences: potential " << err[0] << ", field " << err[1]
              << ", field gradient " << err[2] << "\n";

    std::vector<double> dfield(3 * std::size_t(n_), 0.0);
    pr::pgm_recip_dipole_field(n_, box_.x(), ind_, dfield);
    const auto dip = explicit_sum(xyz_, std::vector<double>(n_, 0.0), ind_, beta, 12);
    std::vector<double> dgrad;
    for (int i = 0; i < n_; ++i)
        for (int a = 0; a < 3; ++a)
            dgrad.push_back(dip[10 * i + 1 + a]);
    double derr = 0, dscale = 0;
    for (std::size_t k = 0; k < dgrad.size(); ++k) {
        derr = std::max(derr, std::abs(dfield[k] - dgrad[k]));
        dscale = std::max(dscale, std::abs(dgrad[k]));
    }
    EXPECT_LT(derr / dscale, 1e-6);
}

// With the induced dipoles zero the end-of-call potentials are those of the last permanent field,
// and a second end-of-call step without a permanent field between recomputes the same.
TEST_F(Pgm_recip, EndOfCallReusesOrRecomputesThePermanentPart) {
    box_.setup({15.0, 15.0, 15.0, 90.0, 90.0, 90.0}, {24, 24, 24}, 6, 0.4);
    sites(6, 3);
    std::fill(ind_.begin(), ind_.end(), 0.0);
    pr::pgm_recip_allocate(n_);
    std::vector<double> field(3 * std::size_t(n_), 0.0);
    pr::pgm_recip_perm_field(n_, xyz_, field, box_.x());
    std::array<double, 9> v1{}, v2{};
    const auto r1 = result(v1);
    const auto r2 = result(v2);
    for (int i = 0; i < n_; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(r1[10 * i + 1 + a], field[3 * i + a],
                        1e-12 * (1 + std::abs(field[3 * i + a])));
    for (std::size_t k = 0; k < r1.size(); ++k)
        EXPECT_NEAR(r1[k], r2[k], 1e-12 * (1 + std::abs(r1[k])));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(v1[k], v2[k], 1e-12 * (1 + std::abs(v1[k])));
}

// Charges only: fractional coordinates stay fixed under a homogeneous deformation of the cell, so
// the virial must be the strain derivative of the energy, entry by entry; it is symmetric.
TEST_F(Pgm_recip, VirialIsTheStrainDerivativeOfTheEnergy) {
    box_.setup({11.0, 12.0, 13.0, 85.0, 98.0, 103.0}, {24, 24, 28}, 6, 0.45);
    sites(10, 11);
    std::fill(p_.begin(), p_.end(), 0.0);
    std::fill(ind_.begin(), ind_.end(), 0.0);
    install();
    pr::pgm_recip_allocate(n_);
    std::array<double, 9> vir{};
    result(vir);
    const auto h0 = ewald::unitcell.ucell;
    const auto x0 = xyz_;
    const double delta = 1e-5;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            EXPECT_NEAR(vir[a + 3 * b], vir[b + 3 * a], 1e-12 * std::abs(vir[0])) << a << b;
            double e[2];
            for (int side = 0; side < 2; ++side) {
                const double d = side == 0 ? delta : -delta;
                ewald::Mat3 h = h0;
                for (int c = 0; c < 3; ++c)
                    h[a + 3 * c] += d * h0[b + 3 * c];
                ewald::new_ucell_gen(h);
                for (int i = 0; i < n_; ++i)
                    xyz_[3 * i + a] = x0[3 * i + a] + d * x0[3 * i + b];
                e[side] = charge_energy();
                xyz_ = x0;
            }
            ewald::new_ucell_gen(h0);
            const double fd = (e[0] - e[1]) / (2 * delta);
            EXPECT_NEAR(vir[a + 3 * b], fd, 1e-7 * std::abs(vir[0]) + 1e-9) << a << b;
        }
}

// The field of a single dipole is linear in it.
TEST_F(Pgm_recip, DoublingADipoleDoublesItsField) {
    box_.setup({14.0, 14.0, 14.0, 90.0, 90.0, 90.0}, {20, 20, 20}, 5, 0.4);
    sites(5, 5);
    pr::pgm_recip_allocate(n_);
    std::vector<double> field(3 * std::size_t(n_), 0.0);
    pr::pgm_recip_perm_field(n_, xyz_, field, box_.x());
    std::vector<double> one(3 * std::size_t(n_), 0.0), two(one), f1(one), f2(one);
    one[6] = 0.3, one[7] = -0.1, one[8] = 0.2;
    for (std::size_t k = 0; k < one.size(); ++k)
        two[k] = 2.0 * one[k];
    pr::pgm_recip_dipole_field(n_, box_.x(), one, f1);
    pr::pgm_recip_dipole_field(n_, box_.x(), two, f2);
    double scale = 0;
    for (const double v : f1)
        scale = std::max(scale, std::abs(v));
    EXPECT_GT(scale, 1e-4);
    for (std::size_t k = 0; k < f1.size(); ++k)
        EXPECT_NEAR(f2[k], 2.0 * f1[k], 1e-13 * scale) << k;
    // The sums add to the caller's field.
    pr::pgm_recip_dipole_field(n_, box_.x(), one, f2);
    for (std::size_t k = 0; k < f1.size(); ++k)
        EXPECT_NEAR(f2[k], 3.0 * f1[k], 1e-13 * scale) << k;
}

// A grid of one value has only the zero wave vector, which the kernel removes.
TEST_F(Pgm_recip, UniformGridTransformsToZero) {
    box_.setup({10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, {16, 18, 15}, 5, 0.4);
    sites(2, 1);
    pr::pgm_recip_allocate(n_);
    const pr::Grid g = pr::current_grid();
    for (const bool stored : {false, true}) {
        std::vector<double> q(g.size(), 0.0);
        const std::size_t row = 2 * std::size_t(g.nfftdim1), plane = row * g.nfftdim2;
        for (int k = 0; k < g.nfft3; ++k)
            for (int j = 0; j < g.nfft2; ++j)
                for (int i = 0; i < g.nfft1; ++i)
                    q[i + row * j + plane * k] = 2.5;
        const auto& p = ewald::pme_size;
        double* table = const_cast<double*>(box_.x().data()) + (p.fft_table_off - 1);
        int d1, d2, d3, nt, nw, st, sw;
        ewald::get_fftdims(g.nfft1, g.nfft2, g.nfft3, d1, d2, d3, nt, nw, st, sw);
        std::vector<double> work(static_cast<std::size_t>(sw)), tmpy(2 * std::size_t(d1)),
            al(g.nfft1), be(g.nfft1);
        ewald::fft_backrc(q.data(), table, work.data(), g.nfft1, g.nfft2, g.nfft3, d1, d2,
                          tmpy.data(), al.data(), be.data());
        if (stored) {
            std::vector<double> gf(g.spectrum(), 1.0);
            pr::pgm_recip_g_times_q(g, gf, q);
        } else {
            std::vector<double> gf(g.spectrum());
            const double* x = box_.x().data();
            pr::pgm_recip_get_g_q(
                g, {x + p.prefac1_off - 1, x + p.prefac2_off - 1, x + p.prefac3_off - 1},
                std::span<const double, 9>(ewald::unitcell.recip), ewald::unitcell.volume, 0.4, gf,
                q);
        }
        ewald::fft_forwardrc(q.data(), table, work.data(), g.nfft1, g.nfft2, g.nfft3, d1, d2,
                             tmpy.data(), al.data(), be.data());
        for (int k = 0; k < g.nfft3; ++k)
            for (int j = 0; j < g.nfft2; ++j)
                for (int i = 0; i < g.nfft1; ++i)
                    ASSERT_NEAR(q[i + row * j + plane * k], 0.0, 1e-9) << stored;
    }
}

// The spline points of an atom at the origin and of one exactly half a cell below it, and the
// grid points its fill reaches.
TEST_F(Pgm_recip, SplinePointsWrapAtTheCellFaces) {
    const int order = 6, nfft = 16;
    box_.setup({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {nfft, nfft, nfft}, order, 0.4);
    const pr::Grid g = pr::current_grid();
    struct Case {
        const char* name;
        double coordinate; // x; y and z at 0
        int first_point;   // along x, before wrapping
    };
    for (const Case c : {Case{"origin", 0.0, nfft / 2 - order + 1},
                         Case{"half a cell below", -5.0, nfft - order + 1}}) {
        const std::vector<double> crd{c.coordinate, 0.0, 0.0};
        std::vector<double> t1(4 * order), t2(4 * order), t3(4 * order);
        std::vector<std::int32_t> first(3);
        pr::pgm_recip_bspline_fill(1, crd, std::span<const double, 9>(ewald::unitcell.recip), g, t1,
                                   t2, t3, first);
        EXPECT_EQ(first[0] + 1, c.first_point) << c.name;
        EXPECT_EQ(first[1] + 1, nfft / 2 - order + 1) << c.name;
        // A unit charge reaches the order points from first + 1, taken periodically (those of
        // weight 0 aside); y and z at a point of non-zero weight.
        const pr::Splines s{{t1.data(), t2.data(), t3.data()}, first.data(), order};
        std::vector<double> frac(10, 0.0), q(g.size());
        frac[0] = 1.0;
        pr::pgm_recip_perm_fill_grid(g, 1, s, frac, q);
        std::vector<int> reached;
        for (int i = 0; i < g.nfft1; ++i)
            if (q[i + 2 * std::size_t(g.nfftdim1) *
                          (nfft / 2 - 1 + g.nfftdim2 * std::size_t(nfft / 2 - 1))] != 0.0)
                reached.push_back(i);
        std::vector<int> expect;
        for (int k = 0; k < order; ++k)
            if (std::abs(t1[4 * k]) > 0)
                expect.push_back((c.first_point + k) % nfft);
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(reached, expect) << c.name;
    }
}

// Orders outside 5 .. 25 stop after the grids are made; a new grid or atom count makes the arrays
// again.
TEST_F(Pgm_recip, SplineOrderLimitsAndRecreation) {
    struct Case {
        int order;
        const char* line;
    };
    for (const Case c : {Case{4, " Spline order too small. Must be at least            5"},
                         Case{26, " Bspline_order too big! Max =           25"}}) {
        box_.setup({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {16, 16, 16}, 8, 0.4);
        ewald::pme_size.order = c.order;
        const auto [status, log] = stop_of([&] { pr::pgm_recip_allocate(3); });
        EXPECT_EQ(status, 1) << c.order;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_FALSE(pr::q1.empty()) << c.order;
        pr::pgm_recip_deallocate();
    }
    box_.setup({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {16, 16, 16}, 5, 0.4);
    pr::pgm_recip_allocate(3);
    EXPECT_EQ(pr::q1.size(), std::size_t(2 * 10 * 17 * 17));
    EXPECT_EQ(pr::theta1.size(), std::size_t(4 * 5 * 3));
    box_.setup({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {20, 16, 16}, 6, 0.4);
    pr::pgm_recip_allocate(4);
    EXPECT_EQ(pr::q1.size(), std::size_t(2 * 12 * 17 * 17));
    EXPECT_EQ(pr::theta1.size(), std::size_t(4 * 6 * 4));
    EXPECT_EQ(pr::perm_f_field.size(), std::size_t(20 * 4));
}

} // namespace
