/*
 * Checks the closed-shell two-electron matrix build against a plain fourfold sum over all function
 * indices. The first half feeds random symmetric integral tables through the function-quartet
 * routine, so no basis or molecule is involved. The second half loads real molecules into the
 * module records and runs the production build, with the reference integrals taken from the engine
 * or from a slow recursion. Those records are global: set_up_geometry has to run before a
 * Basis_integrals table is made or engine_build_g is called. The builds fill one triangle, so
 * their result passes through mirror_lower before it is compared.
 */
#include "lib/tests/thread_counts.h"
#include "zarku/src/modules/fock_closed.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/engine_integrals.h"
#include "zarku/src/modules/tests/random_density.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/eri_reference.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::zarku_cshell_eri_module {
namespace {

using Matrix = std::vector<double>;

// A table of (ij|kl) with the eightfold symmetry of real orbitals.
class Integral_table {
public:
    // Draws one random value per distinct integral and stores it at all of its index permutations,
    // so a routine that visits only one representative and a sum that reads every entry see the
    // same numbers. The fixed seed makes a failure repeatable.
    Integral_table(int n, unsigned seed) : n_(n), v_(static_cast<std::size_t>(n) * n * n * n) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= i; ++j)
                for (int k = 1; k <= n; ++k)
                    for (int l = 1; l <= k; ++l) {
                        // Pairs are numbered i(i-1)/2 + j and only bra >= ket is drawn. For
                        // (21|22) the numbers are 2 and 3, so it is skipped here and filled when
                        // the loops reach (22|21). Without the skip a later draw would overwrite
                        // an earlier one.
                        if (i * (i - 1) / 2 + j < k * (k - 1) / 2 + l)
                            continue;
                        const double y = u(gen);
                        // Two bra orders times two ket orders, each also stored with bra and ket
                        // swapped, give the eight images. When indices coincide some images fall
                        // on the same entry, which is harmless because the value is the same.
                        for (auto [a, b] : {std::pair{i, j}, {j, i}})
                            for (auto [c, d] : {std::pair{k, l}, {l, k}}) {
                                at(a, b, c, d) = y;
                                at(c, d, a, b) = y;
                            }
                    }
    }
    double operator()(int i, int j, int k, int l) const { return v_[index(i, j, k, l)]; }

private:
    double& at(int i, int j, int k, int l) { return v_[index(i, j, k, l)]; }
    std::size_t index(int i, int j, int k, int l) const {
        // Indices are 1-based and the first one runs fastest: with n = 3, (2,1,1,1) is entry 1 and
        // (1,2,1,1) is entry 3.
        return static_cast<std::size_t>((i - 1) + n_ * ((j - 1) + n_ * ((k - 1) + n_ * (l - 1))));
    }
    int n_;
    std::vector<double> v_;
};

// G(mu, nu) = sum D(la, si) [(mu nu|la si) - c/2 (mu la|nu si)] over every index.
template <class Y> Matrix brute_force_g(int n, const Y& eri, const Matrix& d, double c) {
    // The sum uses no symmetry of the integrals or of the density, which is what makes it an
    // independent reference. Its cost grows as n to the fourth, so it suits small bases only.
    Matrix g(static_cast<std::size_t>(n) * n, 0.0);
    for (int mu = 1; mu <= n; ++mu)
        for (int nu = 1; nu <= n; ++nu) {
            double sum = 0.0;
            for (int la = 1; la <= n; ++la)
                for (int si = 1; si <= n; ++si)
                    sum += d[(la - 1) + (si - 1) * n] *
                           (eri(mu, nu, la, si) - 0.5 * c * eri(mu, la, nu, si));
            g[(mu - 1) + (nu - 1) * n] = sum;
        }
    return g;
}

// Copies the triangle with row > column onto the other one; with first-index-fastest storage, o[j
// + i * n] is row j, column i. Whatever stood in the upper triangle is lost, and the diagonal is
// left alone.
void mirror_lower(Matrix& o, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            o[i + j * n] = o[j + i * n];
}

// The shell-quartet walk of the build over shells given as function ranges, no screening:
// first shell II, then JJ >= II, KK >= II, LL >= KK.
template <class Y>
Matrix walked_g(const std::vector<Function_range>& shells, const Y& eri, const Matrix& d,
                double c) {
    // The matrix size is read from the last range, so the shells must be listed in ascending
    // order, without gaps and starting at function 1.
    const int n = shells.back().last;
    const int ns = static_cast<int>(shells.size());
    Matrix o(static_cast<std::size_t>(n) * n, 0.0);
    const kestro::View2<const double> D(d.data(), n, n);
    const kestro::View2<double> O(o.data(), n, n);
    // The flag passed on is true only if II differs from both JJ and KK, and KK differs from LL;
    // JJ may still equal KK or LL. With KK == II the walk visits both JJ < LL and JJ > LL, and
    // both are needed: for ranges 2-4, 5-5 and 6-8, the integral (2 6|3 5) has its second index in
    // a later shell than its fourth.
    for (int II = 0; II < ns; ++II)
        for (int JJ = II; JJ < ns; ++JJ)
            for (int KK = II; KK < ns; ++KK)
                for (int LL = KK; LL < ns; ++LL)
                    cshell_function_quartets(shells[II], shells[JJ], shells[KK], shells[LL],
                                             II < JJ && II < KK && KK < LL, eri, c, D, O);
    mirror_lower(o, n);
    return o;
}

void expect_equal_matrices(const Matrix& got, const Matrix& want, int n, double tol) {
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(got[(i - 1) + (j - 1) * n], want[(i - 1) + (j - 1) * n], tol)
                << "G(" << i << "," << j << ")";
}

// Each range holds the first and last function of a shell, 1-based and inclusive, so {2, 4} is a
// shell of three functions.
struct Layout_case {
    const char* name;
    std::vector<Function_range> shells;
};

// The layouts differ in which shells and functions can coincide within a quartet. The single shell
// of three puts all four indices in one shell, while the longest layout mixes shell sizes 1, 3, 1,
// 6 and 3 for 14 functions.
const std::vector<Layout_case> layouts = {
    {"one function", {{1, 1}}},
    {"two s functions (rules B, D1, E, F, G)", {{1, 1}, {2, 2}}},
    {"one shell of three", {{1, 3}}},
    {"s, p, s, d-like, p", {{1, 1}, {2, 4}, {5, 5}, {6, 11}, {12, 14}}},
    {"four single functions (every rule)", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
};

TEST(CshellFunctionQuartets, CoulombMinusScaledExchangeEqualsTheBruteForceContraction) {
    for (const Layout_case& lc : layouts) {
        const int n = lc.shells.back().last;
        // Table and density do not depend on c, so one pair serves the three exchange scales of a
        // layout.
        const Integral_table eri(n, 3);
        const Matrix d = testing::random_symmetric(n, 5);
        // At c = 0 the exchange term drops out and the Coulomb part is tested alone; 1.0 and 0.2
        // then show that exchange enters with the right weight.
        for (double c : {1.0, 0.2, 0.0}) {
            SCOPED_TRACE(std::string(lc.name) + ", c = " + std::to_string(c));
            expect_equal_matrices(walked_g(lc.shells, eri, d, c), brute_force_g(n, eri, d, c), n,
                                  1e-12);
        }
    }
}

// Replaces the integral source by a counter and compares the number of requests for every index
// quadruple with a canonical-order rule. A repeated request would count a contribution twice, and
// a missing one would lose it.
TEST(CshellFunctionQuartets, EachDistinctIntegralIsFormedOnce) {
    const std::vector<Function_range> shells = {{1, 1}, {2, 4}, {5, 5}, {6, 8}};
    const int n = 8, ns = 4;
    std::vector<int> seen(static_cast<std::size_t>(n) * n * n * n, 0);
    Matrix d(static_cast<std::size_t>(n) * n, 0.0), o(d);
    const kestro::View2<const double> D(d.data(), n, n);
    const kestro::View2<double> O(o.data(), n, n);
    // Returning zero keeps the matrices out of the test; only the number of calls per index
    // matters.
    auto count = [&](int i, int j, int k, int l) {
        ++seen[static_cast<std::size_t>((i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))];
        return 0.0;
    };
    for (int II = 0; II < ns; ++II)
        for (int JJ = II; JJ < ns; ++JJ)
            for (int KK = II; KK < ns; ++KK)
                for (int LL = KK; LL < ns; ++LL)
                    cshell_function_quartets(shells[II], shells[JJ], shells[KK], shells[LL],
                                             II < JJ && II < KK && KK < LL, count, 1.0, D, O);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            for (int k = 1; k <= n; ++k)
                for (int l = 1; l <= n; ++l) {
                    // Ordered pairs i <= j and k <= l are compared first by i against k, then by j
                    // against l. So (11|12) must be requested once and (12|11) never. For 8
                    // functions there are 36 pairs and 36 * 37 / 2 = 666 requested integrals; the
                    // other entries of the table must stay at zero.
                    const bool canonical = i <= j && k <= l && i <= k && (i < k || j <= l);
                    EXPECT_EQ(seen[static_cast<std::size_t>(
                                  (i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))],
                              canonical ? 1 : 0)
                        << "(" << i << j << "|" << k << l << ")";
                }
}

TEST(CshellFunctionQuartets, OneFunctionGainsHalfTheDensityTimesTheIntegralForHartreeFock) {
    const double d = 0.7, y = 1.3;
    // A nonzero start shows that the routine adds to the matrix and does not overwrite it. Coulomb
    // gives d * y and exchange takes half of it away, so the result is 0.25 + 0.5 * 0.7 * 1.3 =
    // 0.705.
    double o = 0.25;
    const kestro::View2<const double> D(&d, 1, 1);
    const kestro::View2<double> O(&o, 1, 1);
    add_cshell_integral(1, 1, 1, 1, y, 1.0, D, O);
    EXPECT_DOUBLE_EQ(o, 0.25 + 0.5 * d * y);
}

// ---- the build over the engine's integrals

namespace bas = zarku_basis_module;
namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;

// Every (ij|kl) of the basis in a full table.
class Basis_integrals {
public:
    // The size comes from the basis loaded at this moment, so the table is valid only for the
    // geometry and basis set up before it. The filler gets the table after the storage exists and
    // is zeroed.
    template <class F> explicit Basis_integrals(F&& fill) : n_(bas::nbasis), v_(size(n_)) {
        fill(*this);
    }
    double& at(int i, int j, int k, int l) { return v_[index(i, j, k, l)]; }
    double operator()(int i, int j, int k, int l) const { return v_[index(i, j, k, l)]; }

private:
    static std::size_t size(int n) { return static_cast<std::size_t>(n) * n * n * n; }
    std::size_t index(int i, int j, int k, int l) const {
        return static_cast<std::size_t>((i - 1) + n_ * ((j - 1) + n_ * ((k - 1) + n_ * (l - 1))));
    }
    // Must stay declared before v_: members are initialised in declaration order and the size of
    // v_ is computed from n_.
    int n_;
    std::vector<double> v_;
};

// From the engine's unscreened quartet contraction, every ordered shell quartet.
void fill_from_engine(Basis_integrals& t) {
    // Ordered quartets already reach every permutation of an integral, so each value is stored at
    // its own index only and no symmetry is imposed on the engine's results.
    testing::for_each_engine_integral(
        [&](int i, int j, int k, int l, double y) { t.at(i, j, k, l) = y; });
}

// From the slow recursive reference over the per-function normalised coefficients.
void fill_from_reference(Basis_integrals& t) {
    using zarku_gaussian_class_module::Gaussian;
    const int n = bas::nbasis;
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    std::vector<Gaussian> g(static_cast<std::size_t>(n));
    std::vector<Point3> centre(static_cast<std::size_t>(n));
    // Collects for each function its powers, primitives and centre. The exponent and coefficient
    // pointers refer to the module's own arrays, first primitive of column f, so the basis must
    // not be reloaded while g is in use.
    for (int f = 1; f <= n; ++f) {
        auto& gf = g[static_cast<std::size_t>(f - 1)];
        gf.nprim = bas::ncontract[static_cast<std::size_t>(f - 1)];
        gf.powers = {itype(1, f), itype(2, f), itype(3, f)};
        gf.exps = &aexp(1, f);
        gf.coefs = &dcoeff(1, f);
        // Atom numbers are 1-based and xyz is one flat list, so atom 2 takes entries 3, 4 and 5.
        const int a = bas::zarku_basis.basis_atom[static_cast<std::size_t>(f - 1)];
        for (int k = 0; k < 3; ++k)
            centre[static_cast<std::size_t>(f - 1)][static_cast<std::size_t>(k)] =
                mol::xyz[static_cast<std::size_t>(3 * (a - 1) + k)];
    }
    auto G = [&](int f) -> const Gaussian& { return g[static_cast<std::size_t>(f - 1)]; };
    auto C = [&](int f) -> const Point3& { return centre[static_cast<std::size_t>(f - 1)]; };
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j)
            for (int k = 1; k <= n; ++k)
                for (int l = 1; l <= k; ++l) {
                    // Only the orders within bra and ket are folded. (ij|kl) and (kl|ij) are
                    // computed separately, which makes 28 * 28 = 784 calls for the 7 functions of
                    // water in STO-3G and explains why this source is kept for small bases.
                    const double y = repulsion(G(i), G(j), G(k), G(l), C(i), C(j), C(k), C(l));
                    for (auto [a, b] : {std::pair{i, j}, {j, i}})
                        for (auto [c, d] : {std::pair{k, l}, {l, k}})
                            t.at(a, b, c, d) = y;
                }
}

// threads 0: the first shells one by one; else the whole build on that many threads.
Matrix engine_build_g(const Matrix& d, double c, double cutoff, int threads = 0) {
    const int n = bas::nbasis;
    auto& q = zarku_qm_struct;
    auto& m = zarku_method_module::zarku_method;
    std::copy(d.begin(), d.end(), q.dense.begin());
    // Contributions are added to the operator, so it has to start from zero or the previous build
    // would show up in the result.
    std::fill(q.o.begin(), q.o.end(), 0.0);
    m.exxfraction = c;
    m.integralcutoff = cutoff;
    m.primitivecutoff = cutoff;
    // Takes no arguments and works from the module state, so it comes after the density and the
    // cutoffs are stored and before any shell is processed.
    zarku_cutoff_module::cshell_density_cutoff();
    if (threads == 0) {
        for (int II = 1; II <= bas::jshell; ++II)
            get_cshell_eri(II);
    } else {
        // The thread count is set for this build only and put back to 0, so that later calls do
        // not inherit it.
        m.threads = threads;
        get_cshell_eri_all();
        m.threads = 0;
    }
    // Mirroring is done on a copy; the operator in the record stays as the build left it.
    Matrix o(q.o.begin(), q.o.end());
    mirror_lower(o, n);
    return o;
}

void set_up_geometry(const char* basis, const std::vector<testing::Atom>& atoms) {
    // Clears the number of external charges first, because the molecule record outlives a single
    // test. The precomputed pair data and then the Schwarz bounds follow the basis and geometry
    // and have to be redone whenever either changes.
    mol::zarku_molspec.nextatom = 0;
    testing::set_up_scf_record(basis, atoms);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
}

const std::vector<testing::Atom> water = {
    {8, 0.0, 0.0, 0.0}, {1, 1.4305, 0.0, 1.1093}, {1, -1.4305, 0.0, 1.1093}};

struct Basis_case {
    const char* name;
    const char* basis;
    std::vector<testing::Atom> atoms;
    bool slow_reference; // also against the recursive reference (small bases only)
};

// The density fed to the build is random and not a converged one, so OH with its odd number of
// electrons is a valid case. Its tilted position keeps integrals from vanishing by symmetry.
const std::vector<Basis_case> basis_cases = {
    {"H2 STO-3G", "STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}}, true},
    {"water STO-3G", "STO-3G.BAS", water, true},
    {"water 6-31G* (sp and d shells)", "6-31GS.BAS", water, false},
    {"OH 6-31G* off the axes", "6-31GS.BAS", {{8, 0.1, -0.2, 0.3}, {1, 1.0, 1.2, -0.9}}, false},
};

// With both cutoffs at zero the build must match the full sum to 1e-10. Agreement with the
// engine's own integrals tests the contraction, and the recursive reference also tests the
// integral values.
TEST(GetCshellEri, UnscreenedBuildEqualsTheBruteForceContractionOverAllIntegrals) {
    for (const Basis_case& bc : basis_cases) {
        set_up_geometry(bc.basis, bc.atoms);
        const int n = bas::nbasis;
        const Basis_integrals engine(fill_from_engine);
        std::vector<const Basis_integrals*> sources = {&engine};
        // Lives outside the branch because sources keeps a pointer to its content until the end of
        // the loop body.
        std::optional<Basis_integrals> slow;
        if (bc.slow_reference)
            sources.push_back(&slow.emplace(fill_from_reference));
        const Matrix d = testing::random_symmetric(n, 17);
        for (double c : {1.0, 0.2, 0.0}) {
            const Matrix got = engine_build_g(d, c, 0.0);
            for (const Basis_integrals* eri : sources) {
                SCOPED_TRACE(std::string(bc.name) + (eri == &engine ? ", engine" : ", slow") +
                             " integrals, c = " + std::to_string(c));
                expect_equal_matrices(got, brute_force_g(n, *eri, d, c), n, 1e-10);
            }
        }
    }
}

TEST(GetCshellEri, DefaultCutoffsStayCloseToTheUnscreenedBuild) {
    set_up_geometry("6-31GS.BAS", water);
    const int n = bas::nbasis;
    const Matrix d = testing::random_symmetric(n, 23, 0.3);
    // Many small dropped quartets can add up in one element, so the allowed difference is ten
    // times the cutoff of 1e-7.
    expect_equal_matrices(engine_build_g(d, 1.0, 1e-7), engine_build_g(d, 1.0, 0.0), n, 1e-6);
}

// The order of floating-point additions may change with the number of threads, so different counts
// are compared within 1e-12. Two runs with the same count must agree exactly, which is why those
// use EXPECT_EQ on the whole matrix.
TEST(GetCshellEri, ThreadedBuildMatchesTheShellByShellBuildAndRepeatsBitForBit) {
    for (const Basis_case& bc : basis_cases) {
        set_up_geometry(bc.basis, bc.atoms);
        const int n = bas::nbasis;
        const Matrix d = testing::random_symmetric(n, 41, 0.3);
        for (double c : {1.0, 0.2}) {
            SCOPED_TRACE(std::string(bc.name) + ", c = " + std::to_string(c));
            const Matrix serial = engine_build_g(d, c, 1e-10);
            const Matrix three = engine_build_g(d, c, 1e-10, kestro::testing::many_threads(3));
            expect_equal_matrices(engine_build_g(d, c, 1e-10, 1), serial, n, 1e-12);
            expect_equal_matrices(three, serial, n, 1e-12);
            EXPECT_EQ(engine_build_g(d, c, 1e-10, kestro::testing::many_threads(3)), three);
            EXPECT_EQ(engine_build_g(d, c, 1e-10, 7), engine_build_g(d, c, 1e-10, 7));
        }
    }
}

TEST(GetCshellEri, NoDirectModeAddsNothingAndZeroDensityPassesNoQuartet) {
    set_up_geometry("6-31GS.BAS", water);
    const int n = bas::nbasis;
    zarku_method_module::zarku_method.nodirect = true;
    EXPECT_EQ(engine_build_g(testing::random_symmetric(n, 29), 1.0, 1e-7),
              Matrix(static_cast<std::size_t>(n) * n, 0.0));
    // The flag is global and has to be cleared before the second build; otherwise the zero matrix
    // there would follow from the flag and not from the zero density.
    zarku_method_module::zarku_method.nodirect = false;
    EXPECT_EQ(engine_build_g(Matrix(static_cast<std::size_t>(n) * n, 0.0), 1.0, 1e-7),
              Matrix(static_cast<std::size_t>(n) * n, 0.0));
}

TEST(GetCshellEri, EnergyIsHalfTheOneElectronEnergyPlusTheTraceWithTheOperator) {
    set_up_geometry("6-31GS.BAS", water);
    const int n = bas::nbasis;
    auto& q = zarku_qm_struct;
    const Matrix d = testing::random_symmetric(n, 31);
    std::copy(d.begin(), d.end(), q.dense.begin());
    const Matrix o = testing::random_symmetric(n, 37);
    std::copy(o.begin(), o.end(), q.o.begin());
    // Both matrices are symmetric and stored in full, so the trace of their product is the plain
    // sum of elementwise products.
    double trace = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k)
        trace += d[k] * o[k];
    // The routine reads this field as the one-electron energy and replaces it with the electronic
    // energy: half of tr(DH) + tr(DF), the usual closed-shell expression.
    q.electronic_energy = -3.5;
    get_cshell_eri_energy();
    EXPECT_NEAR(q.electronic_energy, (-3.5 + trace) / 2, 1e-12);
}

} // namespace
} // namespace zarku::zarku_cshell_eri_module
