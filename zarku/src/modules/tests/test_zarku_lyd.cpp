// The QM/MM Ewald coupling: the switch-on entry and its refusals, the status line, the nuclei's
// real-space corrections (closed form of one atom, the vanishing limit, finite differences and
// the zero net force), and whole steps driven as an MD bridge drives them through liblyd and
// the job interface: forces against central differences of the QM plus library energy in a
// periodic water box, and a cluster in a large box against a plain point-charge job.
#include "zarku/src/modules/zarku_lyd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lyd/ewald.h"
#include "lyd/lyd.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
namespace lm = zarku_lyd_module;

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double bohr = lyd::bohr_per_angstrom; // bohr per angstrom on the coupled road

// ---- the nuclei's real-space corrections

struct Centres {
    std::vector<double> xyz, z, q, ext_xyz, ext_q;
    lm::Lyd_centres view() const { return {xyz, z, q, ext_xyz, ext_q}; }
};

Centres water_among_charges() {
    Centres c;
    c.xyz = {0.05, -0.12, 0.03, 1.60, 1.20, -0.10, -1.70, 1.05, 0.20};
    c.z = {8, 1, 1};
    c.q = {-0.834, 0.417, 0.417};
    c.ext_xyz = {4.1, 0.3, -1.2, 5.0, 1.6, -0.4, -3.9, -2.8, 2.5};
    c.ext_q = {-0.834, 0.417, 0.5};
    return c;
}

TEST(LydCoupling, OneAtomHasTheClosedForm) {
    struct Case {
        double z, q, beta;
    };
    for (const Case& k : {Case{8, -0.834, 0.3}, Case{1, 0.417, 1.7}, Case{6, 0.0, 0.5}}) {
        Centres c;
        c.xyz = {0.3, -0.4, 2.0};
        c.z = {k.z};
        c.q = {k.q};
        const double want = -k.q * (k.z - 0.5 * k.q) * 2.0 * k.beta / sqrt_pi;
        EXPECT_NEAR(lm::nuclear_correction_energy(c.view(), k.beta), want, 1e-14) << k.z;
        std::vector<double> g(3, 0.0);
        lm::nuclear_correction_gradient(c.view(), k.beta, g, {});
        EXPECT_EQ(g, std::vector<double>(3, 0.0));
    }
}

TEST(LydCoupling, VanishingBetaRemovesTheRealSpaceCorrections) {
    const Centres c = water_among_charges();
    for (const double beta : {1e-6, 1e-9}) {
        EXPECT_LT(std::abs(lm::nuclear_correction_energy(c.view(), beta)), 50 * beta);
        std::vector<double> g(9, 0.0), ge(9, 0.0);
        lm::nuclear_correction_gradient(c.view(), beta, g, ge);
        // g'(r)/r ~ -4 beta^3/(3 sqrt(pi)), left with the rounding of its two terms.
        for (const double v : g)
            EXPECT_LT(std::abs(v), 1e-15);
        for (const double v : ge)
            EXPECT_LT(std::abs(v), 1e-15);
    }
}

TEST(LydCoupling, NucleusCorrectionForcesMatchDifferencesAndSumToZero) {
    Centres c = water_among_charges();
    const double beta = 0.45;
    std::vector<double> g(9, 0.0), ge(9, 0.0);
    lm::nuclear_correction_gradient(c.view(), beta, g, ge);
    for (int k = 0; k < 9; ++k) {
        const double fd =
            testing::central_difference(c.xyz[static_cast<std::size_t>(k)], 1e-3, [&] {
                return lm::nuclear_correction_energy(c.view(), beta);
            });
        EXPECT_NEAR(g[static_cast<std::size_t>(k)], fd, 1e-9) << "QM entry " << k;
        const double fe =
            testing::central_difference(c.ext_xyz[static_cast<std::size_t>(k)], 1e-3, [&] {
                return lm::nuclear_correction_energy(c.view(), beta);
            });
        EXPECT_NEAR(ge[static_cast<std::size_t>(k)], fe, 1e-9) << "charge entry " << k;
    }
    // The QM-QM terms alone move no centre of charge either.
    Centres alone = c;
    alone.ext_xyz.clear();
    alone.ext_q.clear();
    std::vector<double> g_alone(9, 0.0);
    lm::nuclear_correction_gradient(alone.view(), beta, g_alone, {});
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(g_alone[static_cast<std::size_t>(d)] +
                        g_alone[static_cast<std::size_t>(3 + d)] +
                        g_alone[static_cast<std::size_t>(6 + d)],
                    0.0, 1e-15)
            << d;
    for (int d = 0; d < 3; ++d) {
        double sum = 0.0;
        for (int a = 0; a < 3; ++a)
            sum += g[static_cast<std::size_t>(3 * a + d)] + ge[static_cast<std::size_t>(3 * a + d)];
        EXPECT_NEAR(sum, 0.0, 1e-14) << d;
    }
}

TEST(LydCoupling, SwitchOnReplacesAndRefuses) {
    const std::vector<double> q = {-0.8, 0.4, 0.4};
    lm::new_zarku_lyd(0.3, 3, q);
    EXPECT_TRUE(lm::zarku_lyd.enabled);
    EXPECT_EQ(lm::zarku_lyd.beta, 0.3);
    EXPECT_EQ(lm::zarku_lyd.zeta, 0.3 * 0.3);
    EXPECT_EQ(lm::zarku_lyd.qm_charges, q);
    lm::new_zarku_lyd(0.25, 2, std::vector<double>{0.1, -0.1});
    EXPECT_EQ(lm::zarku_lyd.qm_charges, (std::vector<double>{0.1, -0.1}));
    lm::new_zarku_lyd(0.25, -1, {});
    EXPECT_TRUE(lm::zarku_lyd.qm_charges.empty());

    struct Case {
        const char* name;
        double beta;
        int n;
        std::vector<double> q;
        const char* message;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"zero beta", 0.0, 1, {0.1}, "the Ewald coefficient must be a positive number"},
        {"beta not a number", nan, 1, {0.1}, "the Ewald coefficient must be a positive number"},
        {"short charge array",
         0.3,
         3,
         {0.1, 0.2},
         "3 QM charges were announced but the array "
         "holds 2"},
        {"charge not a number", 0.3, 2, {0.1, nan}, "QM charge 2 is not a finite number"},
    };
    for (const Case& c : cases) {
        const testing::Failure f =
            testing::failure_of([&] { lm::new_zarku_lyd(c.beta, c.n, c.q); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << ": " << f.output;
    }
    lm::new_zarku_lyd(0.3, 2, std::vector<double>{0.1, -0.1});
    const testing::Failure f = testing::failure_of([] { lm::check_lyd_charges(3); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("2 QM charges were given for 3 QM atoms"), std::string::npos)
        << f.output;
    lm::zarku_lyd = {};
}

TEST(LydCoupling, StatusLine) {
    for (const bool on : {true, false}) {
        testing::Captured_unit out(2022, on ? "on" : "off");
        int ierr = -1;
        lm::print_lyd(on, 2022, ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(out.text(), on ? "| LYd = ON\n" : "| LYd = OFF\n");
    }
}

// One hydrogen (model charge q) and two far charges in a periodic cell: the before-SCF step adds
// the closed form -q (Z - q/2) 2 beta/sqrt(pi) plus Z V(R) to the core energy, and to the
// operator of the atom's s function minus the mean of V - q erf(beta r)/r over its density,
// which for that harmonic remainder is its value at the nucleus, V(R) - 2 beta q/sqrt(pi).
TEST(LydCoupling, OneAtomBeforeTheScf) {
    namespace bas = zarku_basis_module;
    namespace calc = zarku_calculated_module;
    namespace gp = zarku_gridpoints_module;
    const double R[3] = {20.3, 19.6, 20.1}; // bohr
    const double q = 0.3, beta = 0.3;
    testing::prepare_job("6-31G.BAS", {{1, R[0], R[1], R[2]}}, 1);
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);

    // Far charges (16 bohr away) that make the cell neutral.
    const std::vector<double> crd = {
        R[0] / bohr, R[1] / bohr, R[2] / bohr,          (R[0] + 16.0) / bohr, R[1] / bohr,
        R[2] / bohr, R[0] / bohr, (R[1] - 16.5) / bohr, (R[2] + 3.0) / bohr};
    const std::vector<double> charges = {q, 0.5, -0.8};
    const int n = 3, nq = 1, qm = 0, nfft = 48, order = 8;
    const double z = 1.0, cutoff = 1.0;
    lyd_init_(&n, &nq, &nq, &qm, charges.data(), &q, &z, &nfft, &nfft, &nfft, &order, &beta,
              &cutoff);
    const double edge = 40.0 / bohr;
    const double cell[9] = {edge, 0, 0, 0, edge, 0, 0, 0, edge};
    std::vector<double> qmcrd(3), mmq(3), mmcrd(9);
    int near = -1;
    lyd_prescf_(crd.data(), cell, qmcrd.data(), &near, mmq.data(), mmcrd.data());
    EXPECT_EQ(near, 0);
    double V = 0.0;
    lyd_getpotatpt_(R, &V);

    lm::new_zarku_lyd(beta, 1, std::vector<double>{q});
    auto& rec = calc::zarku_qm_struct;
    rec.o.zero();
    rec.core_core_repulsion = 0.0;
    lm::zarku_lyd_prescf();
    const double self = 2.0 * beta / sqrt_pi;
    EXPECT_NEAR(rec.core_core_repulsion, -q * (z - 0.5 * q) * self + z * V, 1e-14);
    ASSERT_GE(bas::nbasis, 1);
    EXPECT_NEAR(rec.o(1, 1), -(V - q * self), 1e-6 * std::abs(V - q * self));
    lm::zarku_lyd = {};
    pLYD.reset();
    // Records made for this atom would be kept by a later job of the same process.
    gp::dealloc_grid_variables(gp::zarku_dft_grid);
    calc::deallocate_zarku_qm_struct(rec);
    bas::deallocate_zarku_basis(bas::zarku_basis);
}

// ---- whole steps through liblyd and the job interface

// TIP3P water: O, H, H in angstrom about the oxygen, rotated by the angles (a, b).
std::array<double, 9> tip3p(double a, double b) {
    const double r = 0.9572, half = 0.5 * 104.52 * 3.141592653589793 / 180.0;
    const double local[3][3] = {{0, 0, 0},
                                {r * std::sin(half), 0, r * std::cos(half)},
                                {-r * std::sin(half), 0, r * std::cos(half)}};
    std::array<double, 9> out{};
    for (int k = 0; k < 3; ++k) {
        const double x = local[k][0], y = local[k][1], z = local[k][2];
        // about z by a, then about x by b
        const double x1 = std::cos(a) * x - std::sin(a) * y, y1 = std::sin(a) * x + std::cos(a) * y;
        const double y2 = std::cos(b) * y1 - std::sin(b) * z,
                     z2 = std::sin(b) * y1 + std::cos(b) * z;
        out[static_cast<std::size_t>(3 * k)] = x1;
        out[static_cast<std::size_t>(3 * k + 1)] = y2;
        out[static_cast<std::size_t>(3 * k + 2)] = z2;
    }
    return out;
}

// A QM water (atoms 0-2) and TIP3P waters in a cubic cell; angstrom and e.
struct Box {
    double edge = 0.0;
    std::vector<double> crd;
    std::vector<double> charges;
    int natom() const { return static_cast<int>(charges.size()); }
    void add_water(double x, double y, double z, double a, double b) {
        const auto w = tip3p(a, b);
        for (int k = 0; k < 3; ++k) {
            crd.insert(crd.end(), {x + w[static_cast<std::size_t>(3 * k)],
                                   y + w[static_cast<std::size_t>(3 * k + 1)],
                                   z + w[static_cast<std::size_t>(3 * k + 2)]});
            charges.push_back(k == 0 ? -0.834 : 0.417);
        }
    }
};

const std::vector<double> qm_model = {-0.834, 0.417, 0.417};
const std::vector<double> qm_nuclei = {8.0, 1.0, 1.0};

struct Step_result {
    double energy = 0.0;      // QM + library, hartree
    std::vector<double> grad; // every atom, hartree/bohr
    std::vector<double> qm_grad, mm_grad;
    std::vector<double> qmcrd, mmcrd, mmq; // angstrom, e, as the library handed them
    int nmm = 0;
};

class LydSteps : public testing::Job_folder {
protected:
    void TearDown() override {
        lm::zarku_lyd = {};
        pLYD.reset();
        Job_folder::TearDown();
    }

    // lyd_init_, the coupling switched on and the job set up.
    static void start(const Box& b, const std::string& keywords, int nfft, int order, double beta,
                      double cutoff) {
        const int n = b.natom(), nq = 3;
        const int qm[3] = {0, 1, 2};
        lyd_init_(&n, &nq, &nq, qm, b.charges.data(), qm_model.data(), qm_nuclei.data(), &nfft,
                  &nfft, &nfft, &order, &beta, &cutoff);
        lm::new_zarku_lyd(beta, 3, qm_model);
        api::Host_keywords line(keywords);
        int ierr = -1;
        api::set_zarku_job("lydbox", line, 3, std::vector<int>{8, 1, 1}, true, ierr);
        ASSERT_EQ(ierr, 0);
    }

    // One MD-side step: the library's before-SCF step, the QM step with the near charges and the
    // after-SCF step with the QM gradients.
    static Step_result step(const Box& b, bool forces) {
        const int n = b.natom();
        Step_result r;
        const double cell[9] = {b.edge, 0, 0, 0, b.edge, 0, 0, 0, b.edge};
        r.qmcrd.assign(9, 0.0);
        r.mmcrd.assign(3 * static_cast<std::size_t>(n), 0.0);
        r.mmq.assign(static_cast<std::size_t>(n), 0.0);
        lyd_prescf_(b.crd.data(), cell, r.qmcrd.data(), &r.nmm, r.mmq.data(), r.mmcrd.data());
        const auto m = static_cast<std::size_t>(r.nmm);
        std::vector<double> xc(4 * m);
        for (std::size_t k = 0; k < m; ++k) {
            std::copy_n(&r.mmcrd[3 * k], 3, &xc[4 * k]);
            xc[4 * k + 3] = r.mmq[k];
        }
        double e = 0.0;
        int ierr = -1;
        r.qm_grad.assign(9, 0.0);
        r.mm_grad.assign(3 * m, 0.0);
        if (forces)
            api::get_zarku_energy_gradients(r.qmcrd, r.nmm, xc, e, r.qm_grad, r.mm_grad, ierr);
        else
            api::get_zarku_energy(r.qmcrd, r.nmm, xc, e, ierr);
        EXPECT_EQ(ierr, 0);
        std::vector<double> qg(9), mg(3 * m);
        for (std::size_t k = 0; k < 9; ++k)
            qg[k] = r.qm_grad[k] / lyd::grad_au_per_kcal_angstrom;
        for (std::size_t k = 0; k < 3 * m; ++k)
            mg[k] = r.mm_grad[k] / lyd::grad_au_per_kcal_angstrom;
        double elib = 0.0;
        std::vector<double> f(3 * static_cast<std::size_t>(n), 0.0);
        lyd_postscf_(qg.data(), mg.data(), &elib, f.data());
        r.energy = e + elib * lyd::hartree_per_kcal;
        r.grad.resize(f.size());
        for (std::size_t k = 0; k < f.size(); ++k)
            r.grad[k] = -f[k] * lyd::grad_au_per_kcal_angstrom;
        return r;
    }
};

// Distance (bohr, minimum image) of each atom to the nearest QM atom.
std::vector<double> distances_to_qm(const Box& b) {
    std::vector<double> d(static_cast<std::size_t>(b.natom()), 1e30);
    for (int a = 3; a < b.natom(); ++a)
        for (int q = 0; q < 3; ++q) {
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                double x = b.crd[static_cast<std::size_t>(3 * a + k)] -
                           b.crd[static_cast<std::size_t>(3 * q + k)];
                x -= b.edge * std::round(x / b.edge);
                r2 += x * x;
            }
            d[static_cast<std::size_t>(a)] =
                std::min(d[static_cast<std::size_t>(a)], std::sqrt(r2) * bohr);
        }
    return d;
}

// A QM water in the middle of a 14 angstrom cell and 26 TIP3P waters on the other points of a
// 3 x 3 x 3 lattice, each turned its own way.
Box water_box() {
    Box b;
    b.edge = 14.0;
    b.add_water(7.0, 7.0, 7.0, 0.3, 0.2);
    int k = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) {
                if (i == 1 && j == 1 && l == 1)
                    continue;
                ++k;
                b.add_water(2.3 + 4.7 * i + 0.3 * std::sin(k),
                            2.3 + 4.7 * j + 0.3 * std::cos(2 * k),
                            2.3 + 4.7 * l - 0.2 * std::sin(3 * k), 0.7 * k, 1.3 * k);
            }
    return b;
}

// The middle of the widest gap between MM-atom distances inside [lo, hi] bohr.
double cut_off_in_gap(const std::vector<double>& d, double lo, double hi, double& gap) {
    std::vector<double> s;
    for (std::size_t a = 3; a < d.size(); ++a)
        s.push_back(d[a]);
    std::sort(s.begin(), s.end());
    gap = 0.0;
    double cut = 0.0;
    for (std::size_t k = 1; k < s.size(); ++k)
        if (s[k - 1] >= lo && s[k] <= hi && s[k] - s[k - 1] > gap) {
            gap = s[k] - s[k - 1];
            cut = 0.5 * (s[k] + s[k - 1]);
        }
    return cut;
}

TEST_F(LydSteps, ForcesAreCentralDifferencesOfTheQmPlusLibraryEnergy) {
    const std::string tight =
        " SCF=200 DENSERMS=0.0000000001 CUTOFF=0.000000000001 "
        "GRADCUTOFF=0.0000000001 BASISCUTOFF=0.0000000001 GRADIENT EXTCHARGES";
    struct Case {
        const char* name;
        std::string keywords;
        bool near_charges; // false: a cut-off that leaves every MM atom to the plane waves
    };
    // The exchange-correlation screen is tightened too: at its default the energy carries
    // screening noise of about 1e-5 Eh/bohr in its differences.
    const std::string hf = "HF BASIS=6-31G* CHARGE=0 MULT=1" + tight;
    const Case cases[] = {{"HF/6-31G*", hf, true},
                          {"BLYP/6-31G",
                           "DFT BLYP BASIS=6-31G XCCUTOFF=0.00000000000001 CHARGE=0 MULT=1" + tight,
                           true},
                          {"UHF/6-31G*, cation", "UHF BASIS=6-31G* CHARGE=1 MULT=2" + tight, true},
                          {"HF/6-31G*, no near charges", hf, false}};
    for (const Case& c : cases)
        ASSERT_LT(c.keywords.size(), 200u) << "the job card reads 200 characters";
    Box b = water_box();
    const std::vector<double> d = distances_to_qm(b);
    double gap = 0.0;
    const double cutoff = cut_off_in_gap(d, 8.0, 12.0, gap);
    ASSERT_GT(gap, 0.2);
    int near = -1, far = -1;
    for (int a = 3; a < b.natom(); ++a) {
        const double r = d[static_cast<std::size_t>(a)];
        if (r < cutoff && (near < 0 || r < d[static_cast<std::size_t>(near)]))
            near = a;
        if (r > cutoff && (far < 0 || r > d[static_cast<std::size_t>(far)]))
            far = a;
    }
    ASSERT_GE(near, 3);
    ASSERT_GE(far, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(b, c.keywords, 32, 6, 0.35, c.near_charges ? cutoff : 0.5);
        const Step_result r = step(b, true);
        if (c.near_charges) {
            EXPECT_GT(r.nmm, 3);
            EXPECT_LT(r.nmm, b.natom() - 3);
        } else {
            EXPECT_EQ(r.nmm, 0);
        }
        // QM oxygen x, a QM hydrogen z, the nearest MM atom y, the farthest MM atom x and z.
        std::vector<int> entries = {0, 3 * 2 + 2, 3 * near + 1, 3 * far, 3 * far + 2};
        if (!c.near_charges)
            entries = {0, 3 * near + 1};
        for (const int e : entries) {
            double& x = b.crd[static_cast<std::size_t>(e)];
            const double fd =
                testing::central_difference(x, 2e-3 / bohr, [&] { return step(b, false).energy; }) /
                bohr;
            EXPECT_NEAR(r.grad[static_cast<std::size_t>(e)], fd, 1e-5) << "entry " << e;
        }
        int ierr = 0;
        api::delete_zarku_job(ierr);
        lm::zarku_lyd = {};
    }
    const std::string out = testing::file_text(dir() / "lydbox.out");
    EXPECT_NE(out.find("| LYd = ON"), std::string::npos);
}

TEST_F(LydSteps, ClusterInALargeBoxIsAPlainPointChargeJob) {
    Box b;
    b.edge = 60.0;
    b.add_water(30.0, 30.0, 30.0, 0.3, 0.2);
    b.add_water(32.9, 30.2, 29.8, 2.0, 0.4);
    b.add_water(28.1, 32.5, 30.6, 4.0, 1.1);
    b.add_water(29.5, 28.0, 32.7, 5.5, 2.6);
    b.add_water(30.4, 29.1, 26.9, 1.2, 3.9);
    const std::string keywords = "HF BASIS=6-31G* SCF=200 DENSERMS=0.0000000001 "
                                 "CUTOFF=0.000000000001 CHARGE=0 MULT=1 GRADIENT EXTCHARGES";
    // A coarse grid first, then a fine one whose plane-wave potential has converged: what is
    // left are the periodic images of the neutral cluster.
    Step_result coarse, fine;
    int ierr = 0;
    for (const auto& [nfft, order] : {std::pair{64, 6}, std::pair{120, 8}}) {
        start(b, keywords, nfft, order, 0.2, 15.0 * bohr);
        (nfft == 64 ? coarse : fine) = step(b, true);
        api::delete_zarku_job(ierr);
        lm::zarku_lyd = {};
    }
    const Step_result& r = fine;
    ASSERT_EQ(r.nmm, b.natom() - 3);

    // The same charges at the same places as plain external charges.
    api::Host_keywords line(keywords);
    api::set_zarku_job("plain", line, 3, std::vector<int>{8, 1, 1}, true, ierr);
    std::vector<double> xc;
    for (int k = 0; k < r.nmm; ++k)
        xc.insert(xc.end(), {r.mmcrd[static_cast<std::size_t>(3 * k)],
                             r.mmcrd[static_cast<std::size_t>(3 * k + 1)],
                             r.mmcrd[static_cast<std::size_t>(3 * k + 2)],
                             r.mmq[static_cast<std::size_t>(k)]});
    double e = 0.0;
    std::vector<double> g(9), gq(3 * static_cast<std::size_t>(r.nmm));
    api::get_zarku_energy_gradients(r.qmcrd, r.nmm, xc, e, g, gq, ierr);
    api::delete_zarku_job(ierr);
    EXPECT_NEAR(r.energy, e, 1e-5);
    EXPECT_GT(std::abs(coarse.energy - e), 2 * std::abs(r.energy - e));
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(r.grad[k], g[k], 1e-4) << "QM entry " << k;
    // The library lists the near atoms in ascending order: here every MM atom.
    for (std::size_t k = 0; k < gq.size(); ++k)
        EXPECT_NEAR(r.grad[9 + k], gq[k], 1e-4) << "MM entry " << k;
}

} // namespace
} // namespace zarku
