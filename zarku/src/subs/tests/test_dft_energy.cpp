// Kohn-Sham jobs end to end: water B3LYP (built in) and BLYP (libxc) against psi4, the grid's
// electron counts, the unrestricted B3LYP of libxc against the built-in closed-shell one,
// analytic gradients against central differences of the energy (closed and open shell), a
// single atom, the open-shell form of a closed-shell density, a DFT optimisation, and SG-0
// against a dense grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/libxc_setup.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/xc_gradient.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/tests/dense_grid.h"
#include "zarku/src/subs/tests/lebedev_flat_tops.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
constexpr double bohr_per_angstrom = 1.8897261328856432;

// Water of the psi4 references, bohr.
const std::vector<double> water_bohr = {
    0.0, -0.143225816552, 0.0, 1.638036840407, 1.136548822547, 0.0, -1.638036840407, 1.136548822547,
    0.0};

std::vector<double> angstrom(const std::vector<double>& bohr) {
    std::vector<double> a(bohr);
    for (double& v : a)
        v /= bohr_per_angstrom;
    return a;
}

std::map<std::string, double> psi4_energies() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/water_dft_psi4.txt");
    std::map<std::string, double> e;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string basis, functional;
        double v = 0;
        s >> basis >> functional >> v;
        e[functional] = v;
    }
    return e;
}

double value_after(const std::string& out, const std::string& label) {
    const auto at = out.rfind(label);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + label.size()));
}

struct Step_result {
    double energy = 0.0;
    std::vector<double> grad;
};

class DftJob : public testing::Job_folder {
protected:
    static void open(const std::string& keywords, const std::vector<int>& z) {
        api::Host_keywords line(keywords);
        int ierr = 0;
        api::set_zarku_job("dft", line, static_cast<int>(z.size()), z, true, ierr);
    }
    static Step_result step(const std::vector<double>& bohr) {
        Step_result r;
        r.grad.assign(bohr.size(), 0.0);
        int ierr = 0;
        api::get_zarku_energy_gradients(angstrom(bohr), 0, {}, r.energy, r.grad, {}, ierr);
        return r;
    }
    static double energy(const std::vector<double>& bohr) {
        double e = 0.0;
        int ierr = 0;
        api::get_zarku_energy(angstrom(bohr), 0, {}, e, ierr);
        return e;
    }
    std::string close() {
        int ierr = 0;
        api::delete_zarku_job(ierr);
        return testing::file_text(dir() / "dft.out");
    }
    // Analytic gradient against central differences of the energy (step 1e-3 bohr).
    void expect_central_differences(const std::vector<double>& bohr, double tol) {
        const Step_result r = step(bohr);
        double sum[3] = {0, 0, 0};
        for (std::size_t e = 0; e < bohr.size(); ++e) {
            std::vector<double> p = bohr, m = bohr;
            p[e] += 1e-3;
            m[e] -= 1e-3;
            EXPECT_NEAR(r.grad[e], (energy(p) - energy(m)) / 2e-3, tol) << "coordinate " << e;
            sum[e % 3] += r.grad[e];
        }
        for (double s : sum)
            EXPECT_NEAR(s, 0.0, 1e-6);
    }
};

// Tight cut-offs: the points and functions the screening drops do not jump between the
// displaced geometries.
const std::string tight = " DENSERMS=1.0E-10 CUTOFF=1.0E-12 XCCUTOFF=1.0E-14 MATRIXZERO=1.0E-20 "
                          "GRADCUTOFF=1.0E-12 BASISCUTOFF=1.0E-12";

TEST_F(DftJob, WaterEnergiesAgreeWithPsi4OnSg1) {
    const auto psi4 = psi4_energies();
    ASSERT_EQ(psi4.size(), 2u);
    for (const char* functional : {"B3LYP", "BLYP"}) {
        SCOPED_TRACE(functional);
        open(std::string("DFT ") + functional + " BASIS=6-31G* CHARGE=0 MULT=1" + tight, {8, 1, 1});
        const double e = energy(water_bohr);
        const std::string out = close();
        EXPECT_NEAR(e, psi4.at(functional), 1e-4);
        const double a = value_after(out, " ALPHA ELECTRON DENSITY    = ");
        const double b = value_after(out, " BETA ELECTRON DENSITY     = ");
        EXPECT_EQ(a, b);
        EXPECT_NEAR(a + b, 10.0, 1e-4);
    }
}

// The prepared job's energy on its standard grid or on the dense one (the energy routine's reuse
// road keeps the grid built here), the job's output into `text`; the job is reset after.
double scf_energy(bool dense, std::string& text) {
    auto& job = zarku_method_module::zarku_method;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    zarku_calculated_module::allocate_zarku_qm_struct(q);
    if (dense)
        testing::build_dense_grid();
    testing::Captured_unit out(2021, "scf");
    int ierr = 0;
    getenergy(dense, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(job.scfconverged);
    text = out.text();
    job = {};
    return q.total_energy;
}

// On a dense grid the quadrature error is below the comparison: the SCF runs on the grid built
// here (the energy routine's reuse road keeps it).
TEST(DftDenseGrid, WaterEnergiesAgreeWithPsi4) {
    const auto psi4 = psi4_energies();
    auto& job = zarku_method_module::zarku_method;
    for (const char* functional : {"B3LYP", "BLYP"}) {
        SCOPED_TRACE(functional);
        testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
        job.dft = true;
        job.xccutoff = 1e-14;
        if (std::string(functional) == "B3LYP") {
            job.b3lyp = true;
            job.exxfraction = 0.2;
        } else {
            job.libxc = true;
            job.libxccount = 2;
            job.libxcids[0] = libxc::functional_number("GGA_X_B88");
            job.libxcids[1] = libxc::functional_number("GGA_C_LYP");
            job.exxfraction = 0.0;
        }
        std::string text;
        EXPECT_NEAR(scf_energy(true, text), psi4.at(functional), 2e-6);
    }
}

// The B3LYP/6-31G* energy of the atoms on SG-1 (SG-0 with `sg0`) or on the dense grid, the job's
// output into `text`.
double b3lyp_energy(const std::vector<testing::Atom>& atoms, int electrons, bool dense, bool sg0,
                    std::string& text) {
    auto& job = zarku_method_module::zarku_method;
    testing::prepare_job("6-31GS.BAS", atoms, electrons);
    job.dft = true;
    job.b3lyp = true;
    job.exxfraction = 0.2;
    job.xccutoff = 1e-14;
    if (sg0)
        job.sggrid = 0;
    return scf_energy(dense, text);
}

// B3LYP/6-31G* on SG-0, H to Cl: the converged density integrates to the electron count, and
// the energy lies within SG-0's own error of the dense grid's (measured: H2 4.6e-5, water
// 4.4e-5, HF 1.3e-3, NH3 2.2e-4, CH4 1.4e-4, HCl 5.3e-3, PH3 4.0e-3 hartree; SG-1 within 5.4e-5
// of the dense grid on all of them; docs/qm.md has more molecules).
TEST(DftDenseGrid, Sg0CountsTheElectronsAndAgreesWithADenseGridWithinItsError) {
    const double t = 2.05 / std::sqrt(3.0);
    struct Case {
        const char* name;
        std::vector<testing::Atom> atoms; // bohr
        int electrons;
        double tolerance; // hartree
    };
    const std::vector<Case> cases = {
        {"H2", {{1, 0, 0, -0.7}, {1, 0, 0, 0.7}}, 2, 2e-4},
        {"water", testing::reference_water, 10, 2e-4},
        {"HF", {{9, 0, 0, 0}, {1, 0, 0, 1.733}}, 10, 3e-3},
        {"NH3",
         {{7, 0, 0, 0.2}, {1, 1.77, 0, -0.5}, {1, -0.885, 1.533, -0.5}, {1, -0.885, -1.533, -0.5}},
         10,
         1e-3},
        {"CH4",
         {{6, 0, 0, 0}, {1, t, t, t}, {1, -t, -t, t}, {1, -t, t, -t}, {1, t, -t, -t}},
         10,
         1e-3},
        {"HCl", {{17, 0, 0, 0}, {1, 0, 0, 2.409}}, 18, 1e-2},
        {"PH3",
         {{15, 0, 0, 0},
          {1, 2.2457, 0, -1.444},
          {1, -1.12285, 1.94483, -1.444},
          {1, -1.12285, -1.94483, -1.444}},
         18,
         1e-2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double e[2];
        for (const bool dense : {false, true}) {
            std::string text;
            e[dense ? 1 : 0] = b3lyp_energy(c.atoms, c.electrons, dense, true, text);
            if (!dense) {
                const double alpha = value_after(text, " ALPHA ELECTRON DENSITY    = ");
                EXPECT_NEAR(2.0 * alpha, c.electrons, 1e-3);
            }
        }
        EXPECT_NEAR(e[0], e[1], c.tolerance);
    }
}

// A ring of 5 or 7 atoms lays one grid whose rule is a product of Gauss-Legendre polar rings
// about its axis and azimuths a multiple of n: its energy lies within SG-1's own error of the
// dense grid's, exact and distorted (B3LYP/6-31G*), and the dense grid's is psi4's on its fine
// grid.
TEST(DftDenseGrid, RingsOnTheirProductGridAgreeWithADenseGrid) {
    const double pi = 3.14159265358979323846;
    // n atoms of atomic number z at radius r (bohr), the first moved out by `out`.
    auto ring = [&](int z, int n, double r, double out) {
        std::vector<testing::Atom> atoms;
        for (int k = 0; k < n; ++k) {
            const double a = 2.0 * pi * k / n + 0.19, rk = r + (k == 0 ? out : 0.0);
            atoms.push_back({z, rk * std::cos(a), rk * std::sin(a), 0.0});
        }
        return atoms;
    };
    const double n5 = 1.33 * 1.8897261328856432 / (2.0 * std::sin(pi / 5.0));
    struct Case {
        const char* name;
        std::vector<testing::Atom> atoms;
        int electrons;
    };
    const std::vector<Case> cases = {
        {"N5-", ring(7, 5, n5, 0.0), 36},
        {"N5-, one atom 0.01 bohr out", ring(7, 5, n5, 0.01), 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double e[2];
        for (const bool dense : {false, true}) {
            std::string text;
            e[dense ? 1 : 0] = b3lyp_energy(c.atoms, c.electrons, dense, false, text);
            EXPECT_EQ(zarku_gridpoints_module::zarku_dft_grid.frame.nparts, 1);
            EXPECT_EQ(zarku_gridpoints_module::zarku_dft_grid.frame.part[0].fold, 5);
        }
        std::printf("%-28s SG-1 %.9f dense %.9f\n", c.name, e[0], e[1]);
        EXPECT_NEAR(e[0], e[1], 1e-4);
        if (c.name == cases[0].name) {
            std::ifstream in(std::string(KESTRO_TEST_DATA) +
                             "/qm_reference/n5_anion_b3lyp_psi4.txt");
            std::string line;
            while (std::getline(in, line) && line[0] == '#') {
            }
            EXPECT_NEAR(e[1], std::stod(line), 1e-5) << "psi4's 200 x 974 grid";
        }
    }
}

// Benzene's tied maxima along the body diagonal lay one product grid about its axis (azimuths a
// multiple of 6): its energy lies within SG-1's own error of the dense grid's (measured 1.6e-4
// hartree), as the Lebedev grid's does (one grid standing for its mirror image, 1.9e-4), the
// two within 1e-4 of each other, and the dense grid's is psi4's on its fine grid (2.4e-6;
// B3LYP/6-31G*).
TEST(DftDenseGrid, BenzeneOnItsProductGridAgreesWithADenseGrid) {
    namespace gp = zarku_gridpoints_module;
    const double pi = 3.14159265358979323846, bohr = 1.8897261328856432;
    std::vector<testing::Atom> atoms;
    for (const auto& [z, r] : {std::pair{6, 1.39}, std::pair{1, 2.48}})
        for (int k = 0; k < 6; ++k)
            atoms.push_back(
                {z, r * bohr * std::cos(pi * k / 3.0), r * bohr * std::sin(pi * k / 3.0), 0.0});
    std::string text;
    const double product = b3lyp_energy(atoms, 42, false, false, text);
    EXPECT_EQ(gp::zarku_dft_grid.frame.nparts, 1);
    EXPECT_EQ(gp::zarku_dft_grid.frame.part[0].fold, 6);
    const int product_points = gp::zarku_dft_grid.npt;
    const double dense = b3lyp_energy(atoms, 42, true, false, text);
    double lebedev = 0.0;
    int lebedev_points = 0;
    {
        const testing::Lebedev_flat_tops road;
        lebedev = b3lyp_energy(atoms, 42, false, false, text);
        lebedev_points = gp::zarku_dft_grid.npt;
        EXPECT_FALSE(gp::zarku_dft_grid.frame.image.empty());
    }
    std::printf("benzene: product grid %.9f (%d points), Lebedev %.9f (%d), dense %.9f\n", product,
                product_points, lebedev, lebedev_points, dense);
    EXPECT_NEAR(product, dense, 3e-4);
    EXPECT_NEAR(lebedev, dense, 3e-4);
    EXPECT_NEAR(product, lebedev, 1e-4);
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/benzene_b3lyp_psi4.txt");
    std::string line;
    while (std::getline(in, line) && line[0] == '#') {
    }
    ASSERT_FALSE(line.empty()) << "psi4's energy";
    EXPECT_NEAR(dense, std::stod(line), 1e-5) << "psi4's 200 x 974 grid";
}

// The library's B3LYP run spin-polarised on the closed-shell water is the built-in one.
TEST_F(DftJob, UnrestrictedLibraryB3lypEqualsTheBuiltInClosedShellOne) {
    open("DFT B3LYP BASIS=6-31G* CHARGE=0 MULT=1" + tight, {8, 1, 1});
    const double closed = energy(water_bohr);
    close();
    open("UDFT B3LYP BASIS=6-31G* CHARGE=0 MULT=1" + tight, {8, 1, 1});
    EXPECT_TRUE(zarku_method_module::zarku_method.libxc &&
                zarku_method_module::zarku_method.libxcpolarized);
    const double open_shell = energy(water_bohr);
    close();
    EXPECT_NEAR(open_shell, closed, 1e-7);
}

// An asymmetric water, so that no gradient component vanishes by symmetry.
const std::vector<double> bent_water = {0.05, -0.12, 0.03, 1.60, 1.20, -0.10, -1.70, 1.05, 0.20};

TEST_F(DftJob, ClosedShellGradientsAreCentralDifferences) {
    for (const char* functional : {"B3LYP", "BLYP"}) {
        SCOPED_TRACE(functional);
        open(std::string("DFT ") + functional + " BASIS=6-31G* GRADIENT" + tight, {8, 1, 1});
        expect_central_differences(bent_water, 1e-5);
        close();
    }
}

// UHF beside a functional is the open-shell DFT job: it carries the exchange-correlation
// gradient as UDFT does (it once dropped it, the water cation's H2 x off by 0.15 Eh/bohr).
TEST_F(DftJob, OpenShellGradientsAreCentralDifferences) {
    struct Case {
        const char* keywords;
        std::vector<int> z;
        std::vector<double> bohr;
    };
    const Case cases[] = {
        {"UDFT BLYP BASIS=6-31G* CHARGE=0 MULT=2", {8, 1}, {0.02, -0.05, 0.01, 0.1, 1.75, 0.3}},
        {"UHF B3LYP BASIS=6-31G* CHARGE=1 MULT=2", {8, 1, 1}, bent_water},
        {"UHF PBE0 BASIS=6-31G* CHARGE=1 MULT=2", {8, 1, 1}, bent_water},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        open(std::string(c.keywords) + " GRADIENT" + tight, c.z);
        EXPECT_FALSE(zarku_method_module::zarku_method.hf);
        expect_central_differences(c.bohr, 1e-5);
        close();
    }
}

TEST_F(DftJob, UhfWithAFunctionalIsTheUdftJob) {
    const auto& job = zarku_method_module::zarku_method;
    Step_result r[2];
    std::string card[2];
    const char* methods[2] = {"UHF B3LYP", "UDFT B3LYP"};
    for (int k = 0; k < 2; ++k) {
        open(std::string(methods[k]) + " BASIS=6-31G* CHARGE=1 MULT=2 GRADIENT" + tight, {8, 1, 1});
        EXPECT_TRUE(job.dft && job.unrst && !job.hf) << methods[k];
        r[k] = step(bent_water);
        card[k] = close();
    }
    EXPECT_NEAR(r[0].energy, r[1].energy, 1e-10);
    for (std::size_t e = 0; e < bent_water.size(); ++e)
        EXPECT_NEAR(r[0].grad[e], r[1].grad[e], 1e-9) << "coordinate " << e;
    for (const std::string& out : card) {
        EXPECT_NE(out.find(" METHOD = DENSITY FUNCTIONAL THEORY"), std::string::npos) << out;
        EXPECT_EQ(out.find("HATREE FOCK"), std::string::npos);
    }
}

TEST_F(DftJob, SingleAtomHasNoExchangeCorrelationGradient) {
    open("DFT BLYP BASIS=6-31G* GRADIENT" + tight, {10});
    const Step_result r = step({0.3, -0.2, 0.5});
    for (double g : r.grad)
        EXPECT_NEAR(g, 0.0, 1e-8);
    // The exchange-correlation part alone.
    auto& q = zarku_calculated_module::zarku_qm_struct;
    q.gradient.zero();
    xc_gradient(false);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(q.gradient(k), 0.0, 1e-8);
    close();
}

// The open-shell form of the gradient with both spins holding half the closed-shell density.
TEST_F(DftJob, OpenShellFormOfAClosedShellDensityIsTheClosedShellGradient) {
    open("DFT BLYP BASIS=6-31G* GRADIENT" + tight, {8, 1, 1});
    step(bent_water);
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int n3 = 9;
    q.gradient.zero();
    xc_gradient(false);
    const std::vector<double> closed(q.gradient.data(), q.gradient.data() + n3);
    const std::vector<double> total(q.dense.data(), q.dense.data() + q.dense.size());
    for (std::int64_t e = 0; e < q.dense.size(); ++e) {
        q.dense.data()[e] = 0.5 * total[static_cast<std::size_t>(e)];
        q.denseb.data()[e] = 0.5 * total[static_cast<std::size_t>(e)];
    }
    q.gradient.zero();
    xc_gradient(true);
    for (int e = 0; e < n3; ++e)
        EXPECT_NEAR(q.gradient.data()[e], closed[static_cast<std::size_t>(e)], 1e-9) << e;
    close();
}

TEST_F(DftJob, OptimisationConverges) {
    open("DFT BLYP BASIS=6-31G* OPT LOPT", {8, 1, 1});
    step(bent_water);
    const std::string out = close();
    EXPECT_NE(out.find("GEOMETRY OPTIMIZED AFTER"), std::string::npos) << out;
}

TEST_F(DftJob, JobsWithoutAUsableFunctionalAreRefused) {
    struct Case {
        const char* keywords;
        const char* message;
    };
    const Case cases[] = {
        {"DFT BASIS=6-31G*", "The keywords DFT select no exchange-correlation functional"},
        {"DFT BPW91 BASIS=6-31G*", "The keywords DFT, BPW91 select no"},
        {"DFT LIBXC=LDA_K_TF BASIS=6-31G*", "is not an LDA, GGA or hybrid-GGA exchange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        const testing::Failure f = testing::failure_of([&] { open(c.keywords, {8, 1, 1}); });
        const std::string out = testing::file_text(dir() / "dft.out");
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(api::job_is_open());
    }
}

} // namespace
} // namespace zarku
