// The analytic Hartree-Fock Hessian: the derivative of one integral against differences of the
// integral, the derivative operators and the energy-weighted density derivative against
// differences of converged SCF results, and Hessians of job files against finite differences of
// the analytic gradient and psi4's analytic Hessians, with their frequencies.
#include "zarku/src/hessian_analytic.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_cphf.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/tests/hessian_jobs.h"
#include "zarku/src/tests/hessian_scf.h"

namespace zarku {
namespace {

namespace mol = zarku_molspec_module;
using testing::Xyz_atom;
using zarku_calculated_module::zarku_qm_struct;
using Matrix = std::vector<double>;

// The contracted (IJ|KL) at the current positions.
double integral(int I, int J, int K, int L) {
    using hessian_detail::basis_function;
    return hessian_detail::contracted_repulsion(basis_function(I), basis_function(J),
                                                basis_function(K), basis_function(L));
}

// Formaldehyde STO-3G functions: 1-5 carbon (1s, 2s, 2px, 2py, 2pz), 6-10 oxygen, 11 and 12
// the hydrogens.
class MoveOneIntegral : public testing::Bare_scf {};

TEST_F(MoveOneIntegral, IsTheDifferenceOfTheIntegralAndAddsUpToNoForce) {
    testing::scf("STO-3G.BAS", testing::formaldehyde, 16);
    struct Case {
        const char* name;
        std::array<int, 4> q;
    };
    const Case cases[] = {
        {"four atoms", {3, 9, 11, 12}},
        {"I and K on one atom, J and L on another", {4, 8, 5, 10}},
        {"p functions along other axes on the moving atom", {2, 4, 7, 11}},
        {"three on one atom", {10, 2, 8, 7}},
        {"s functions only", {1, 6, 11, 12}},
    };
    for (const Case& c : cases) {
        const auto& q = c.q;
        for (int m = 1; m <= 3; ++m) {
            double net = 0.0;
            for (int atom = 1; atom <= mol::natom; ++atom) {
                double got = 0.0;
                move1twoe(q[0], q[1], q[2], q[3], atom, m, got);
                net += got;
                double& x = mol::xyz[static_cast<std::size_t>(3 * (atom - 1) + m - 1)];
                const double x0 = x, h = 1e-3;
                auto at = [&](double step) {
                    x = x0 + step;
                    return integral(q[0], q[1], q[2], q[3]);
                };
                const double want = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
                x = x0;
                EXPECT_NEAR(got, want, 1e-9) << c.name << ", atom " << atom << ", direction " << m;
            }
            EXPECT_NEAR(net, 0.0, 1e-12) << c.name << ", direction " << m;
        }
    }
    // One-centre quartets and atoms without a function of the quartet leave the result alone.
    double untouched = 7.0;
    move1twoe(3, 4, 5, 1, 1, 2, untouched);
    move1twoe(3, 4, 5, 1, 2, 2, untouched);
    move1twoe(3, 9, 11, 11, 4, 1, untouched);
    EXPECT_EQ(untouched, 7.0);
}

// Hessian and coupled-perturbed storage for the record's molecule, zeroed.
void hessian_storage() {
    const Cphf_spaces s = cphf_spaces();
    const std::int64_t n = 3 * mol::natom;
    for (auto* a : {&zarku_qm_struct.hessian, &zarku_qm_struct.cphfa, &zarku_qm_struct.cphfb})
        a->release();
    zarku_qm_struct.hessian.allocate(n, n);
    zarku_qm_struct.cphfa.allocate(s.d, s.d);
    zarku_qm_struct.cphfb.allocate(s.d, n);
}

struct Molecule_case {
    const char* name;
    const char* keywords;
    std::vector<Xyz_atom> atoms;
};

void PrintTo(const Molecule_case& c, std::ostream* os) {
    *os << c.name;
}

// Bohr.
const std::vector<Xyz_atom> water = {
    {"O", 0.05, -0.12, 0.03}, {"H", 1.60, 1.20, -0.10}, {"H", -1.70, 1.05, 0.20}};
const std::vector<Xyz_atom> hydroxyl = {{"O", 0.03, -0.02, 0.05}, {"H", 0.41, 1.77, -0.12}};

class DerivativeOperators : public testing::Hessian_job,
                            public ::testing::WithParamInterface<Molecule_case> {
protected:
    // Alpha and beta operators of the last build of the SCF, and the energy-weighted density
    // sum over the occupied orbitals of e C C^T (both spins).
    struct Scf_matrices {
        Matrix Fa, Fb, W;
    };
    Scf_matrices scf_matrices(const std::vector<Xyz_atom>& atoms) {
        Scf_matrices m;
        const auto r = run_steps(keywords(), atoms, [&] {
            const auto& q = zarku_qm_struct;
            const bool unrst = zarku_method_module::zarku_method.unrst;
            m.Fa.assign(q.o_prev.begin(), q.o_prev.end());
            m.Fb = unrst ? Matrix(q.ob_prev.begin(), q.ob_prev.end()) : m.Fa;
            const Cphf_spaces s = cphf_spaces();
            const auto n = static_cast<std::size_t>(s.n);
            m.W.assign(n * n, 0.0);
            for (int spin = 0; spin < 2; ++spin) {
                const double* C = (spin == 1 && unrst ? q.cob : q.co).data();
                const double* e = (spin == 1 && unrst ? q.Eb : q.E).data();
                for (int i = 0; i < (spin == 0 ? s.na : s.nb); ++i)
                    for (std::size_t c = 0; c < n; ++c)
                        for (std::size_t r2 = 0; r2 < n; ++r2)
                            m.W[r2 + n * c] += e[i] * C[r2 + n * i] * C[c + n * i];
            }
        });
        EXPECT_EQ(r.first, 0) << r.second;
        return m;
    }
    std::string keywords() const { return GetParam().keywords + testing::tight; }
};

// Per coordinate, F^x of both spins and W^x are central differences (h = 1e-4 bohr) of the
// converged operators and energy-weighted densities; F^x is symmetric to the last bit.
TEST_P(DerivativeOperators, AreDifferencesOfTheConvergedScf) {
    const std::vector<Xyz_atom>& atoms = GetParam().atoms;
    std::vector<Scf_matrices> got;
    const auto r = run_steps(keywords(), atoms, [&] {
        Closed_shell_beta beta;
        hessian_storage();
        const Cphf_spaces s = cphf_spaces();
        build_cphfa();
        scalecphfa();
        zarku_qm_struct.cphfb.zero();
        formcphfb();
        const Hessian_integrals d = hessian_integrals();
        std::vector<double> u(static_cast<std::size_t>(s.d));
        for (int c = 1; c <= 3 * mol::natom; ++c) {
            cphfsolve(c, u);
            dmxderiv(c, u);
            Scf_matrices x;
            duhfoperatora(c, d);
            x.Fa.assign(zarku_qm_struct.o.begin(), zarku_qm_struct.o.end());
            duhfoperatorb(c, d);
            x.Fb.assign(zarku_qm_struct.o.begin(), zarku_qm_struct.o.end());
            x.W = ewtdmx_derivative(c, d);
            got.push_back(x);
        }
    });
    ASSERT_EQ(r.first, 0) << r.second;
    ASSERT_EQ(got.size(), 3 * atoms.size());
    const double h = 1e-4;
    double largest = 0.0;
    for (std::size_t x = 0; x < got.size(); ++x) {
        std::vector<Xyz_atom> moved = atoms;
        double& q = x % 3 == 0 ? moved[x / 3].x : x % 3 == 1 ? moved[x / 3].y : moved[x / 3].z;
        const double q0 = q;
        q = q0 + h;
        const Scf_matrices plus = scf_matrices(moved);
        q = q0 - h;
        const Scf_matrices minus = scf_matrices(moved);
        const std::size_t nn = got[x].W.size();
        const auto n = static_cast<std::size_t>(std::lround(std::sqrt(double(nn))));
        ASSERT_EQ(plus.W.size(), nn);
        const struct {
            const char* what;
            const Matrix &g, &p, &m;
        } parts[] = {{"F alpha", got[x].Fa, plus.Fa, minus.Fa},
                     {"F beta", got[x].Fb, plus.Fb, minus.Fb},
                     {"W", got[x].W, plus.W, minus.W}};
        for (const auto& part : parts)
            for (std::size_t k = 0; k < nn; ++k) {
                const double want = (part.p[k] - part.m[k]) / (2 * h);
                EXPECT_NEAR(part.g[k], want, 1e-6)
                    << part.what << ", coordinate " << x + 1 << ", element " << k % n + 1 << ", "
                    << k / n + 1;
                largest = std::max(largest, std::abs(want));
            }
        for (std::size_t k = 0; k < nn; ++k) {
            EXPECT_EQ(got[x].Fa[k], got[x].Fa[(k % n) * n + k / n]);
            EXPECT_EQ(got[x].Fb[k], got[x].Fb[(k % n) * n + k / n]);
        }
    }
    EXPECT_GT(largest, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Molecules, DerivativeOperators,
                         ::testing::Values(Molecule_case{"WaterSto3g", "HF BASIS=STO-3G", water},
                                           // Not OH: its beta pi hole turns freely about the
                                           // bond, so a displaced SCF's operators depend on
                                           // where that SCF lands; its Hessian is checked below.
                                           Molecule_case{"WaterCationSto3gUnrestricted",
                                                         "UHF BASIS=STO-3G CHARGE=1 MULT=2",
                                                         water}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole Hessians of job files

struct Hessian_case {
    const char* name;
    const char* keywords; // method, basis and charge
    const char* fixture;  // psi4's analytic Hessian at the fixture's geometry, or none
    std::vector<Xyz_atom> atoms;
    double tolerance;
};

void PrintTo(const Hessian_case& c, std::ostream* os) {
    *os << c.name;
}

class AnalyticHessian : public testing::Hessian_job,
                        public ::testing::WithParamInterface<Hessian_case> {};

// The analytic Hessian of a HESSIAN job equals the finite-difference Hessian of the analytic
// gradient (FREQ) and psi4's; it is exactly symmetric and a rigid translation leaves it
// unchanged.
TEST_P(AnalyticHessian, EqualsDifferencesOfTheGradientAndPsi4) {
    const Hessian_case& c = GetParam();
    std::vector<Xyz_atom> atoms = c.atoms;
    Matrix psi4;
    if (c.fixture) {
        const std::string name = std::string(c.fixture) + "_hessian";
        atoms = testing::psi4_molecule(testing::reference_text(name + ".psi4.in"));
        psi4 = testing::numbers(testing::reference_text(name + "_psi4.txt"));
    }
    const int n = 3 * static_cast<int>(atoms.size());
    const auto analytic = hessian_of(std::string(c.keywords) + " HESSIAN" + testing::tight, atoms);
    ASSERT_EQ(analytic.status, 0) << analytic.output;
    EXPECT_NE(analytic.output.find("\n\nANALYTICAL HESSIAN CURRENTLY BROKEN.\n"),
              std::string::npos);
    const auto fd = hessian_of(std::string(c.keywords) + " FREQ" + testing::tight, atoms);
    ASSERT_EQ(fd.status, 0) << fd.output;
    EXPECT_EQ(fd.output.find("ANALYTICAL HESSIAN"), std::string::npos);
    ASSERT_EQ(analytic.hessian.size(), static_cast<std::size_t>(n * n));
    ASSERT_EQ(fd.hessian.size(), analytic.hessian.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double a = analytic.hessian[static_cast<std::size_t>(i + n * j)];
            EXPECT_NEAR(a, fd.hessian[static_cast<std::size_t>(i + n * j)], c.tolerance)
                << "finite differences " << i + 1 << ", " << j + 1;
            if (!psi4.empty()) {
                EXPECT_NEAR(a, psi4[static_cast<std::size_t>(i + n * j)], 1e-6)
                    << "psi4 " << i + 1 << ", " << j + 1;
            }
        }
    EXPECT_EQ(testing::asymmetry(analytic.hessian, n), 0.0);
    EXPECT_LT(testing::translation_sum(analytic.hessian, n), 1e-8);
    // The job's SCF is the one of its own geometry.
    EXPECT_EQ(0, std::memcmp(analytic.xyz_after.data(), analytic.xyz_before.data(),
                             analytic.xyz_before.size() * sizeof(double)));
}

const std::vector<Xyz_atom> hydrogen_helium = {{"He", 0.02, -0.05, 0.01}, {"H", 0.30, 0.20, 1.45}};
const std::vector<Xyz_atom> lithium_hydride = {{"Li", 0.01, 0.02, -0.03}, {"H", 0.40, -0.30, 3.00}};
const std::vector<Xyz_atom> methylene = {
    {"C", 0.02, -0.01, 0.03}, {"H", 1.55, 0.10, 1.20}, {"H", -1.60, 0.05, 1.15}};

INSTANTIATE_TEST_SUITE_P(
    Molecules, AnalyticHessian,
    ::testing::Values(
        Hessian_case{"H2Sto3g", "HF BASIS=STO-3G", "h2_sto3g", {}, 1e-6},
        Hessian_case{"H2631Gs", "HF BASIS=6-31G*", "h2_631gs", {}, 1e-6},
        Hessian_case{"HeHCationSto3g", "HF BASIS=STO-3G CHARGE=1", nullptr, hydrogen_helium, 1e-6},
        Hessian_case{"HeHCation631Gs", "HF BASIS=6-31G* CHARGE=1", nullptr, hydrogen_helium, 1e-6},
        Hessian_case{"LiHSto3g", "HF BASIS=STO-3G", nullptr, lithium_hydride, 1e-6},
        Hessian_case{"LiH631Gs", "HF BASIS=6-31G*", nullptr, lithium_hydride, 1e-6},
        Hessian_case{"WaterSto3g", "HF BASIS=STO-3G", "water_sto3g", {}, 1e-6},
        Hessian_case{"Water631Gs", "HF BASIS=6-31G*", "water_631gs", {}, 1e-6},
        Hessian_case{"FormaldehydeSto3g", "HF BASIS=STO-3G", "formaldehyde_sto3g", {}, 1e-6},
        Hessian_case{"HydroxylSto3gUnrestricted", "UHF BASIS=STO-3G MULT=2", nullptr, hydroxyl,
                     1e-5},
        Hessian_case{"TripletMethyleneSto3gUnrestricted", "UHF BASIS=STO-3G MULT=3", nullptr,
                     methylene, 1e-5}),
    [](const auto& info) { return std::string(info.param.name); });

// The two-electron walk on threads: each fixed block of first indices adds into a Hessian of its
// own and the blocks are summed in order, so any count gives the same bits; formaldehyde in
// 6-31G* (d functions on C and O) on four threads is psi4's.
class ThreadedAnalyticHessian : public testing::Hessian_job {};

TEST_F(ThreadedAnalyticHessian, SameBitsOnAnyCountAndPsi4sForFormaldehyde631Gs) {
    const auto water =
        testing::psi4_molecule(testing::reference_text("water_631gs_hessian.psi4.in"));
    const std::string card = "HF BASIS=6-31G* HESSIAN" + testing::tight;
    const auto one = hessian_of(card + " THREADS=1", water);
    const auto three = hessian_of(card + " THREADS=3", water);
    ASSERT_EQ(one.status, 0) << one.output;
    ASSERT_EQ(three.status, 0) << three.output;
    ASSERT_EQ(one.hessian.size(), three.hessian.size());
    EXPECT_EQ(0, std::memcmp(one.hessian.data(), three.hessian.data(),
                             one.hessian.size() * sizeof(double)));

    const std::string name = "formaldehyde_631gs_hessian";
    const auto atoms = testing::psi4_molecule(testing::reference_text(name + ".psi4.in"));
    const Matrix psi4 = testing::numbers(testing::reference_text(name + "_psi4.txt"));
    const auto r = hessian_of(card + " THREADS=4", atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    const int n = 3 * static_cast<int>(atoms.size());
    ASSERT_EQ(psi4.size(), static_cast<std::size_t>(n * n));
    ASSERT_EQ(r.hessian.size(), psi4.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(r.hessian[static_cast<std::size_t>(i + n * j)],
                        psi4[static_cast<std::size_t>(i + n * j)], 1e-6)
                << i + 1 << ", " << j + 1;
    EXPECT_EQ(testing::asymmetry(r.hessian, n), 0.0);
}

class HessianFrequencies : public testing::Hessian_job {};

// FREQ HESSIAN jobs give the wavenumbers of the finite-difference road.
TEST_F(HessianFrequencies, FrequenciesAreThoseOfTheFiniteDifferenceRoad) {
    for (const char* fixture : {"water_631gs", "formaldehyde_sto3g"}) {
        SCOPED_TRACE(fixture);
        const std::string basis = std::string(fixture).ends_with("631gs") ? "6-31G*" : "STO-3G";
        const auto atoms = testing::atom_lines(testing::psi4_molecule(
            testing::reference_text(std::string(fixture) + "_hessian.psi4.in")));
        const Result analytic = run("HF BASIS=" + basis + " FREQ HESSIAN" + testing::tight, atoms);
        const Result fd = run("HF BASIS=" + basis + " FREQ" + testing::tight, atoms);
        ASSERT_EQ(analytic.status, 0) << analytic.output;
        ASSERT_EQ(fd.status, 0) << fd.output;
        EXPECT_NE(analytic.output.find("ANALYTICAL HESSIAN CURRENTLY BROKEN."), std::string::npos);
        const std::vector<double> a = testing::wavenumbers(analytic.output);
        const std::vector<double> f = testing::wavenumbers(fd.output);
        ASSERT_EQ(a.size(), f.size());
        ASSERT_FALSE(a.empty());
        // The rigid motions of a stationary geometry sit near zero, where the square root
        // magnifies the noise of the finite differences.
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (std::abs(f[k]) < 1.0) {
                EXPECT_LT(std::abs(a[k]), 1.0) << "mode " << k + 1;
            } else {
                EXPECT_NEAR(a[k], f[k], 0.1) << "mode " << k + 1;
            }
        }
    }
}

// ---- the driver on the record

class AnalyticHessianRecord : public testing::Bare_scf {};

// A single atom: nothing changes when it moves, so every term cancels.
TEST_F(AnalyticHessianRecord, OneAtomHasNoCurvature) {
    testing::scf("6-31GS.BAS", {{10, 0.1, -0.2, 0.3}}, 10);
    hessian_storage();
    hfhessian();
    for (double v : zarku_qm_struct.hessian)
        EXPECT_NEAR(v, 0.0, 1e-8);
}

// Occupations without an occupied-virtual pair in a closed shell (nelec 0 and 1): the response
// arrays are empty, the CPHF file is not made, and the SCF data stay as they were.
TEST_F(AnalyticHessianRecord, NoPairsRunWithEmptyResponseAndKeepTheScf) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("analytic_" + std::to_string(::getpid()) + ".cphf");
    for (int nelec : {0, 1, 10}) {
        SCOPED_TRACE(nelec);
        testing::scf("STO-3G.BAS", testing::asymmetric_water, 10);
        zarku_files_module::cphffilename = file.string();
        mol::zarku_molspec.nelec = nelec;
        hessian_storage();
        const Matrix dense(zarku_qm_struct.dense.begin(), zarku_qm_struct.dense.end());
        const Matrix co(zarku_qm_struct.co.begin(), zarku_qm_struct.co.end());
        const Matrix E(zarku_qm_struct.E.begin(), zarku_qm_struct.E.end());
        hfhessian();
        EXPECT_EQ(zarku_qm_struct.cphfa.size(), nelec < 2 ? 0 : 400);
        EXPECT_EQ(std::filesystem::exists(file), nelec == 10);
        EXPECT_EQ(Matrix(zarku_qm_struct.dense.begin(), zarku_qm_struct.dense.end()), dense);
        EXPECT_EQ(Matrix(zarku_qm_struct.co.begin(), zarku_qm_struct.co.end()), co);
        EXPECT_EQ(Matrix(zarku_qm_struct.E.begin(), zarku_qm_struct.E.end()), E);
        const Matrix h(zarku_qm_struct.hessian.begin(), zarku_qm_struct.hessian.end());
        EXPECT_EQ(testing::asymmetry(h, 9), 0.0);
        std::filesystem::remove(file);
    }
}

} // namespace
} // namespace zarku
