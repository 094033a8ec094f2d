// Integrals of the long-range potential Q erf(sqrt(zeta) r)/r of a charge and their gradient:
// closed forms for one s function, the point-charge and small-exponent limits, the block-fill
// rule, the slow reference repulsion integrals of a Gaussian charge distribution, and the
// analytic gradient against central differences.
#include "zarku/src/modules/lri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/random_density.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/tests/eri_test_support.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
using calc::zarku_qm_struct;
using testing::Atom;

constexpr double pi = 3.14159265358979323846;

const std::vector<Atom>& water = testing::asymmetric_water;

// Prepares the module-wide state that compute_lri and the tests read, such as bas::nbasis and
// zarku_qm_struct. It has to run before either is used, and the basis must be in place before its
// storage, the precomputed pair data and the Schwarz step, which follow in this order.
void set_up(const char* basis, const std::vector<Atom>& atoms) {
    testing::prepare_job(basis, atoms, 10);
    bas::allocate_basis(bas::zarku_basis);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
}

// Clears the operator first, so the result is the contribution of this charge alone. It returns a
// copy, which stays valid when the next call overwrites the shared matrix.
std::vector<double> operator_after(const double* C, double zeta, double Q) {
    zarku_qm_struct.o.zero();
    zarku_lri_module::compute_lri(C, zeta, Q);
    return {zarku_qm_struct.o.begin(), zarku_qm_struct.o.end()};
}

// Shell that holds basis function f, both counted from 1. A shell with first = 3 and count = 3
// covers 3, 4 and 5. Returns 0 if no shell matches.
int shell_of(int f) {
    for (int s = 1; s <= bas::nshell; ++s) {
        const Shell_block b = shell_block(s);
        if (f >= b.first && f < b.first + b.count)
            return s;
    }
    return 0;
}

TEST(LongRangeIntegrals, ZeroChargeLeavesTheOperatorAlone) {
    set_up("6-31GS.BAS", water);
    const int n = bas::nbasis;
    // Arbitrary non-zero contents, so that clearing or overwriting the operator would be noticed,
    // which a zero start would hide.
    const std::vector<double> before = testing::random_symmetric(n, 7);
    std::copy(before.begin(), before.end(), zarku_qm_struct.o.begin());
    const double C[3] = {0.3, -0.2, 0.9};
    zarku_lri_module::compute_lri(C, 0.8, 0.0);
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(zarku_qm_struct.o.data()[k], before[static_cast<std::size_t>(k)]) << k;
    // Starts at -1 to show that compute_c0c0 really stores a 0 for zero charge instead of
    // returning without writing.
    double s0 = -1.0;
    zarku_lri_module::compute_c0c0(C, 0.8, 0.0, s0);
    EXPECT_EQ(s0, 0.0);
}

TEST(LongRangeIntegrals, OneSFunctionOnTheCentreHasTheClosedForm) {
    struct Case {
        const char* name;
        double alpha, zeta, Q;
    };
    const Case cases[] = {{"diffuse function, tight charge", 0.15, 40.0, 1.0},
                          {"tight function, diffuse charge", 25.0, 0.04, -0.834},
                          {"alike exponents", 1.3, 2.6, 0.417},
                          {"point-like charge", 0.8, 1e6, 2.0}};
    for (const Case& c : cases) {
        // The pointer difference is the index of the case, which works because c is a reference
        // into the array. Each case so gets a directory of its own.
        const auto dir = testing::scratch_dir(std::string("basis") + std::to_string(&c - cases));
        char text[256];
        // Seventeen significant digits let the parser recover exactly the double in c.alpha, which
        // the closed form below also uses.
        std::snprintf(text, sizeof text, "H      0\nS    1   1.00\n  %.17g  1.0\n****\n", c.alpha);
        testing::write_file(dir / "ONE.BAS", text);
        const std::vector<Atom> atom = {{1, 0.4, -0.7, 1.1}};
        ASSERT_EQ(testing::read_test_basis((dir / "ONE.BAS").string(), atom), 0);
        bas::normalize_basis();
        auto& rec = zarku_qm_struct;
        // The record is sized from the basis, which has just changed, so it is torn down and built
        // again. nbasis is handed over as a pointer and must be set before the allocation.
        calc::deallocate_zarku_qm_struct(rec);
        rec.nbasis = &bas::nbasis;
        calc::allocate_zarku_qm_struct(rec);
        bas::allocate_basis(bas::zarku_basis);
        zarku_cshell_eri_module::get_eri_precomputables();
        zarku_cutoff_module::schwarzoff();
        // With a single function, element 0 is the whole operator.
        ASSERT_EQ(bas::nbasis, 1);
        // Same position as the atom, since the closed form holds for coinciding centres only.
        const double C[3] = {0.4, -0.7, 1.1};
        const double got = operator_after(C, c.zeta, c.Q)[0];
        // The square of a normalised s function is a unit Gaussian charge of exponent p = 2 alpha.
        // Its interaction with one of exponent zeta at the same point is 2 / sqrt(pi) * sqrt(p
        // zeta / (p + zeta)). For alpha = 1.3 and zeta = 2.6 the root is sqrt(1.3), and with Q =
        // 0.417 the result is about 0.5365.
        const double want =
            c.Q * 2.0 / std::sqrt(pi) * std::sqrt(2 * c.alpha * c.zeta / (2 * c.alpha + c.zeta));
        EXPECT_NEAR(got, want, 1e-12 * std::abs(want)) << c.name;
    }
}

TEST(LongRangeIntegrals, TightChargeGivesThePointChargeAttraction) {
    set_up("6-31GS.BAS", water);
    const int n = bas::nbasis;
    const double C[3] = {1.9, -0.6, 2.2};
    const double Q = -0.834;
    // With zeta = 1e12 the error function is 1 except within a few 1e-6 of the centre, so the
    // potential is that of a point charge.
    const std::vector<double> lri = operator_after(C, 1e12, Q);
    std::vector<double> attraction(static_cast<std::size_t>(n) * n, 0.0);
    zarku_oei_module::Attracting_charges charge;
    // The struct keeps pointers to C and Q, so both have to live as long as it is in use.
    charge.external_xyz = C;
    charge.external_charge = &Q;
    charge.nextatom = 1;
    for (int II = 1; II <= bas::jshell; ++II)
        for (int JJ = II; JJ <= bas::jshell; ++JJ)
            zarku_oei_module::attraction_shell_pair(II, JJ, charge,
                                                    kestro::View2<double>(attraction.data(), n, n));
    int compared = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) {
            // Row j and column i, counted from 1, with j >= i: the lower triangle, the part
            // compute_lri is certain to fill. For n = 19, (3, 2) is element 2 + 19 = 21.
            const std::size_t k = static_cast<std::size_t>((j - 1) + n * (i - 1));
            // attraction is -Q <1/r>, the long-range integral +Q <erf/r>
            EXPECT_NEAR(lri[k], -attraction[k], 1e-8 * std::abs(attraction[k]) + 1e-15)
                << "(" << j << "," << i << ")";
            ++compared;
        }
    // Confirms that the loops covered the whole triangle and the checks were not skipped.
    EXPECT_EQ(compared, n * (n + 1) / 2);
}

TEST(LongRangeIntegrals, DiffuseChargeVanishesAsItsOverlapTimesTheCentralPotential) {
    // erf(sqrt(zeta) r)/r -> 2 sqrt(zeta/pi) (1 - zeta r^2/3) for small zeta.
    set_up("6-31GS.BAS", water);
    const int n = bas::nbasis;
    // Computes the overlap matrix, which is copied because the leading term of the limit is a
    // constant times it.
    zarku_overlap_module::fullx();
    const std::vector<double> S(zarku_qm_struct.s.begin(), zarku_qm_struct.s.end());
    const double C[3] = {-0.5, 0.8, 0.1};
    const double Q = 1.7;
    for (const double zeta : {1e-6, 1e-10}) {
        const std::vector<double> lri = operator_after(C, zeta, Q);
        double largest = 0.0;
        for (int i = 1; i <= n; ++i)
            for (int j = i; j <= n; ++j) {
                const std::size_t k = static_cast<std::size_t>((j - 1) + n * (i - 1));
                const double want = Q * 2.0 * std::sqrt(zeta / pi) * S[k];
                // The bound shrinks with sqrt(zeta) just as the value does, so both exponents are
                // tested to the same relative accuracy. For zeta = 1e-6 and an overlap of 1 the
                // value is about 1.9e-3 and the bound 1e-7.
                EXPECT_NEAR(lri[k], want, 1e-4 * std::sqrt(zeta)) << zeta;
                largest = std::max(largest, std::abs(lri[k]));
            }
        EXPECT_LT(largest, 4.0 * Q * std::sqrt(zeta));
    }
}

TEST(LongRangeIntegrals, FillsTheLowerTriangleAndWholeDiagonalShellBlocks) {
    set_up("6-31GS.BAS", water);
    const int n = bas::nbasis;
    const double C[3] = {0.2, 0.4, -0.3};
    const std::vector<double> lri = operator_after(C, 1.1, 0.6);
    int filled = 0;
    for (int c = 1; c <= n; ++c)
        for (int r = 1; r <= n; ++r) {
            const double v = lri[static_cast<std::size_t>((r - 1) + n * (c - 1))];
            // Blocks whose row shell comes before the column shell stay untouched. Within a
            // diagonal block all elements are filled, so a p shell gets 9 and not 6. The test for
            // non-zero values needs a geometry in which no integral vanishes by symmetry.
            if (shell_of(r) < shell_of(c)) {
                EXPECT_EQ(v, 0.0) << "(" << r << "," << c << ")";
            } else {
                EXPECT_NE(v, 0.0) << "(" << r << "," << c << ")";
                ++filled;
            }
        }
    // More than a plain triangle must be filled, which proves that the diagonal blocks were
    // written on both sides.
    EXPECT_GT(filled, n * (n + 1) / 2);
}

TEST(LongRangeIntegrals, WaterElementsEqualTheReferenceRepulsionOfAGaussianCharge) {
    const auto list = testing::set_up_eri(testing::test_basis("6-31GS.BAS"), water);
    (void)list;
    auto& rec = zarku_qm_struct;
    // set_up_eri has loaded a basis, so the record is rebuilt to its size before the operator is
    // used.
    calc::deallocate_zarku_qm_struct(rec);
    rec.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(rec);
    const int n = bas::nbasis;
    struct Case {
        double zeta, Q;
        Point3 C;
    };
    int compared = 0;
    for (const Case& c :
         {Case{0.35, 1.0, {1.2, -0.4, 0.8}}, Case{3.0, -0.7, {0.05, -0.12, 0.03}}}) {
        const std::vector<double> lri = operator_after(c.C.data(), c.zeta, c.Q);
        // The charge is written as a product of two s functions on one centre. Their exponents
        // add, so each takes half of zeta.
        const double e = 0.5 * c.zeta, one = 1.0;
        zarku_gaussian_class_module::Gaussian s;
        s.nprim = 1;
        // The Gaussian holds pointers to e and one, which therefore must outlive it.
        s.exps = &e;
        s.coefs = &one;
        // Scales exp(-zeta r^2) to a total charge of 1, so that c.Q alone sets the strength.
        const double unit = std::pow(c.zeta / pi, 1.5);
        for (int i = 1; i <= n; ++i)
            for (int j = i; j <= n; ++j) {
                const double want =
                    c.Q * unit *
                    repulsion(testing::function_gaussian(i), testing::function_gaussian(j), s, s,
                              testing::function_centre(i), testing::function_centre(j), c.C, c.C);
                EXPECT_NEAR(lri[static_cast<std::size_t>((j - 1) + n * (i - 1))], want, 1e-10)
                    << "(" << j << "," << i << ") zeta " << c.zeta;
                ++compared;
            }
    }
    // Two cases of n (n + 1) / 2 elements each, 380 in all for n = 19.
    EXPECT_EQ(compared, n * (n + 1));
    // Six Cartesian d functions on the oxygen give 15 functions there, and each hydrogen adds 2.
    EXPECT_EQ(n, 19);
}

struct Gradient_case {
    const char* name;
    const char* basis;
    bool open_shell;
    int centre; // QM atom, or 0 for a point charge
};

TEST(LongRangeIntegrals, AnalyticGradientEqualsCentralDifferencesAndSumsToZero) {
    const Gradient_case cases[] = {{"6-31G*, point charge", "6-31GS.BAS", false, 0},
                                   {"6-31G**, open shell, on a hydrogen", "6-31GSS.BAS", true, 2},
                                   {"cc-pVDZ, on the oxygen", "CC-PVDZ.BAS", false, 1}};
    for (const Gradient_case& c : cases) {
        set_up(c.basis, water);
        auto& q = zarku_qm_struct;
        const int n = bas::nbasis;
        zarku_method_module::zarku_method.unrst = c.open_shell;
        // No SCF density is needed: with the density held fixed, the analytic derivative and the
        // differences must agree for any symmetric matrix.
        const std::vector<double> pa = testing::random_symmetric(n, 11, 0.3);
        q.dense.release();
        // The size changes with the basis from case to case, so the arrays are released before
        // they are allocated again.
        q.dense.allocate(n, n);
        std::copy(pa.begin(), pa.end(), q.dense.begin());
        if (c.open_shell) {
            const std::vector<double> pb = testing::random_symmetric(n, 12, 0.3);
            q.denseb.release();
            q.denseb.allocate(n, n);
            std::copy(pb.begin(), pb.end(), q.denseb.begin());
        }
        q.gradient.release();
        q.gradient.allocate(3 * mol::natom);
        q.extchg_gradient.release();
        q.extchg_gradient.allocate(3);
        // Centres count from 1. One past the last atom, 4 for water, marks the external charge.
        const int ic = c.centre > 0 ? c.centre : mol::natom + 1;
        double C[3] = {1.4, -0.9, 1.6};
        if (c.centre > 0)
            std::copy_n(&mol::xyz[3 * static_cast<std::size_t>(c.centre - 1)], 3, C);
        const double zeta = 0.9, Q = -0.8;

        zarku_lri_grad_module::compute_lri_grad(C, zeta, Q, ic);
        // Copied out at once, because the numerical routine puts its results in the same two
        // arrays. The charge's three components go behind those of the atoms, so one list holds
        // every centre.
        std::vector<double> analytic(q.gradient.begin(), q.gradient.end());
        analytic.insert(analytic.end(), q.extchg_gradient.begin(), q.extchg_gradient.end());
        // Cleared so that nothing of the analytic result can enter the numerical one.
        q.gradient.zero();
        q.extchg_gradient.zero();
        zarku_lri_grad_module::compute_lri_numgrad(C, zeta, Q, ic);
        std::vector<double> numeric(q.gradient.begin(), q.gradient.end());
        numeric.insert(numeric.end(), q.extchg_gradient.begin(), q.extchg_gradient.end());

        double largest = 0.0;
        for (const double g : analytic)
            largest = std::max(largest, std::abs(g));
        // The bounds below are relative to this value, so a gradient that is zero throughout must
        // be ruled out first.
        ASSERT_GT(largest, 1e-3) << c.name;
        for (std::size_t k = 0; k < analytic.size(); ++k)
            EXPECT_NEAR(analytic[k], numeric[k], 1e-6 * largest) << c.name << " entry " << k;
        // Shifting all atoms and the charge together leaves the energy unchanged, so the
        // components along one direction add up to zero; d = 0 takes entries 0, 3, 6 and so on.
        // This holds exactly, hence a bound far tighter than for finite differences.
        for (int d = 0; d < 3; ++d) {
            double sum = 0.0;
            for (std::size_t k = static_cast<std::size_t>(d); k < analytic.size(); k += 3)
                sum += analytic[k];
            EXPECT_NEAR(sum, 0.0, 1e-12 * largest) << c.name << " direction " << d;
        }
        // The flag is shared by the whole program, so it is put back for the cases and tests that
        // follow.
        zarku_method_module::zarku_method.unrst = false;
    }
}

TEST(LongRangeIntegrals, AngularRenormalisationOfTheCartesianComponents) {
    set_up("6-31GS.BAS", water);
    std::vector<double> r(static_cast<std::size_t>(bas::nbasis), 0.0);
    ::testing::internal::CaptureStdout();
    // Also prints a table, which is captured to check its heading.
    zarku_lri_module::calcangrenorm(bas::nbasis, r);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("(2k-1)!!"), std::string::npos);
    for (int f = 1; f <= bas::nbasis; ++f) {
        const auto t = bas::itype_view();
        // Powers of x, y and z of function f; both indices of the view count from 1.
        const int lx = t(1, f), ly = t(2, f), lz = t(3, f);
        // d: xx gets 1, xy gets sqrt(3)
        double want = 1.0;
        // Picks xy, xz and yz: the powers sum to 2 and none exceeds 1. (1, 1, 0) gets sqrt(3),
        // while (2, 0, 0) has a largest power of 2 and keeps 1, as do s and p functions.
        if (lx + ly + lz == 2 && std::max({lx, ly, lz}) == 1)
            want = std::sqrt(3.0);
        EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(f - 1)], want) << f;
    }
}

} // namespace
} // namespace zarku
