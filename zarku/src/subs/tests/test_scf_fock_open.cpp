/*
 * Checks the open-shell two-electron operators at two levels against a direct fourfold sum. The
 * lower level feeds a random symmetric integral table through add_oshell_integral; the upper level
 * builds the operators over a real water basis with get_oshell_eri or get_oshell_eri_all, using
 * densities and operators held in the global zarku_qm_struct. Builds accumulate into the
 * operators, so these must be set to zero or to a starting matrix first, and copysym completes
 * them before they are compared.
 */
#include "lib/tests/thread_counts.h"
#include "zarku/src/subs/fock_open.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_closed.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/tests/random_density.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::zarku_oshell_eri_module {
namespace {

namespace bas = zarku_basis_module;
using testing::Matrix;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// A random table of (ij|kl) with the eightfold symmetry of real orbitals.
struct Symmetric_table {
    int n;
    std::vector<double> v;
    // The table is filled with independent random numbers first, then symmetrised in place.
    Symmetric_table(int n_, unsigned seed) : n(n_), v(static_cast<std::size_t>(n_) * n_ * n_ * n_) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& x : v)
            x = u(gen);
        // The loop order is free, because the first member of a class maps to itself and so keeps
        // its random value whether it is visited before or after the others.
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                for (int k = 1; k <= n; ++k)
                    for (int l = 1; l <= n; ++l) {
                        // Every member of a symmetry class takes the value of its first member.
                        int a = std::min(i, j), b = std::max(i, j), c = std::min(k, l),
                            d = std::max(k, l);
                        // Each pair is already sorted here; this puts the smaller pair first. For
                        // example (32|11) sorts to (23|11) and then swaps to (11|23), whose value
                        // it takes.
                        if (a > c || (a == c && b > d)) {
                            std::swap(a, c);
                            std::swap(b, d);
                        }
                        at(i, j, k, l) = at(a, b, c, d);
                    }
    }
    // Indices run from 1 to n, with the first index fastest in storage.
    double& at(int i, int j, int k, int l) {
        return v[static_cast<std::size_t>((i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))];
    }
    double operator()(int i, int j, int k, int l) const {
        return v[static_cast<std::size_t>((i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))];
    }
};

// Every canonical integral through the accumulation rules, then the lower triangles mirrored.
template <class Y>
void accumulate_all(int n, const Y& eri, double c, const Matrix& da, const Matrix& db, Matrix& oa,
                    Matrix& ob) {
    // The views point into the callers' storage, so the rules add straight into oa and ob. Their
    // order is alpha density, beta density, alpha operator, beta operator.
    const Oshell_matrices m{
        {da.data(), n, n}, {db.data(), n, n}, {oa.data(), n, n}, {ob.data(), n, n}};
    // Each symmetry class must come up once, or its contribution would be counted twice. The
    // bounds give i <= j, k <= l and i <= k, and the last test settles ties at i == k. For n = 2
    // that leaves six integrals: (11|11), (11|12), (11|22), (12|12), (12|22) and (22|22).
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j)
            for (int k = i; k <= n; ++k)
                for (int l = k; l <= n; ++l)
                    if (i < k || j <= l)
                        add_oshell_integral(i, j, k, l, eri(i, j, k, l), c, m);
    linear_algebra::copysym(oa.data(), n);
    linear_algebra::copysym(ob.data(), n);
}

// Element (mu, nu) is the Coulomb sum over the total density minus c times the exchange sum over
// the density of one spin. All n^4 index combinations are visited, so no symmetry weights are
// needed and the result serves as an independent check on the rules. Passing da or db as ds
// selects the alpha or beta operator.
template <class Y>
Matrix brute_force(int n, const Y& eri, const Matrix& dtot, const Matrix& ds, double c) {
    Matrix g(static_cast<std::size_t>(n) * n, 0.0);
    for (int nu = 1; nu <= n; ++nu)
        for (int mu = 1; mu <= n; ++mu)
            for (int si = 1; si <= n; ++si)
                for (int la = 1; la <= n; ++la) {
                    const std::size_t p = static_cast<std::size_t>((la - 1) + (si - 1) * n);
                    g[static_cast<std::size_t>((mu - 1) + (nu - 1) * n)] +=
                        dtot[p] * eri(mu, nu, la, si) - c * ds[p] * eri(mu, la, nu, si);
                }
    return g;
}

Matrix sum(const Matrix& a, const Matrix& b) {
    Matrix s(a);
    for (std::size_t p = 0; p < s.size(); ++p)
        s[p] += b[p];
    return s;
}

TEST(OshellAccumulation, EveryRuleMatchesTheBruteForceOperators) {
    // Up to five functions: every rule letter occurs, each alone at n = 2 and n = 3.
    for (int n : {1, 2, 3, 5}) {
        const Symmetric_table eri(n, 40 + n);
        const Matrix da = testing::random_symmetric(n, 1), db = testing::random_symmetric(n, 2);
        // With c = 1 exchange enters in full, with 0.2 it is scaled, and with 0 only the Coulomb
        // part remains, so an error in one part can be told from an error in the other.
        for (double c : {1.0, 0.2, 0.0}) {
            SCOPED_TRACE(std::to_string(n) + " functions, c = " + std::to_string(c));
            Matrix oa(static_cast<std::size_t>(n) * n, 0.0), ob(oa);
            accumulate_all(n, eri, c, da, db, oa, ob);
            const Matrix dt = sum(da, db);
            testing::expect_near_matrices(oa, brute_force(n, eri, dt, da, c), n, 1e-12);
            testing::expect_near_matrices(ob, brute_force(n, eri, dt, db, c), n, 1e-12);
        }
    }
}

// For a single alpha electron the Coulomb term 0.8 * 0.7 is cancelled exactly by its own exchange,
// which is why the alpha operator is compared with zero without a tolerance. The beta operator has
// no exchange partner and keeps 0.56.
TEST(OshellAccumulation, OneElectronInOneFunctionFeelsNoSelfRepulsion) {
    const double da = 0.8, y = 0.7;
    const double db = 0.0;
    double oa = 0.0, ob = 0.0;
    add_oshell_integral(1, 1, 1, 1, y, 1.0, {{&da, 1, 1}, {&db, 1, 1}, {&oa, 1, 1}, {&ob, 1, 1}});
    EXPECT_EQ(oa, 0.0);
    EXPECT_DOUBLE_EQ(ob, da * y);
}

// Runs the engine on water in the 6-31GS.BAS basis. The job lives in global state, so SetUp
// prepares it afresh for each test, and n can be read only after prepare_job has loaded the basis.
struct Engine_fixture : ::testing::Test {
    int n = 0;
    void SetUp() override {
        testing::prepare_job("6-31GS.BAS", testing::reference_water, 10, true);
        n = bas::nbasis;
    }
    // Both operators from zero for the given spin densities; threads 0: first shell by first
    // shell, else the whole build on that many threads.
    void build(const Matrix& da, const Matrix& db, int threads = 0) {
        auto& q = zarku_qm_struct;
        std::copy(da.begin(), da.end(), q.dense.begin());
        std::copy(db.begin(), db.end(), q.denseb.begin());
        std::fill(q.o.begin(), q.o.end(), 0.0);
        std::fill(q.ob.begin(), q.ob.end(), 0.0);
        // The cutoff call follows the copy of the densities so that it works on those of this
        // build and not on those of an earlier one.
        zarku_cutoff_module::oshell_density_cutoff();
        if (threads == 0) {
            for (int II = 1; II <= bas::jshell; ++II)
                get_oshell_eri(II);
        } else {
            zarku_method.threads = threads;
            get_oshell_eri_all();
            // The setting is global, so it is put back to 0 before anything else runs.
            zarku_method.threads = 0;
        }
        linear_algebra::copysym(q.o.data(), n);
        linear_algebra::copysym(q.ob.data(), n);
    }
    Matrix oa() const { return Matrix(zarku_qm_struct.o.begin(), zarku_qm_struct.o.end()); }
    Matrix ob() const { return Matrix(zarku_qm_struct.ob.begin(), zarku_qm_struct.ob.end()); }
};

TEST_F(Engine_fixture, BuildOverTheBasisMatchesTheIntegralTable) {
    // The table takes no arguments and relies on the job that SetUp has already prepared.
    const testing::Eri_table eri;
    const Matrix da = testing::random_symmetric(n, 7, 0.4),
                 db = testing::random_symmetric(n, 8, 0.3);
    for (double c : {1.0, 0.2}) {
        SCOPED_TRACE("c = " + std::to_string(c));
        zarku_method.exxfraction = c;
        build(da, db);
        const Matrix dt = sum(da, db);
        testing::expect_near_matrices(oa(), brute_force(n, eri, dt, da, c), n, 1e-10);
        testing::expect_near_matrices(ob(), brute_force(n, eri, dt, db, c), n, 1e-10);
    }
}

// With each spin density equal to d / 2, the Coulomb part sees the full d while exchange sees half
// of it, which is the closed-shell formula. Both spin operators must therefore equal the
// closed-shell one, and so must the energy.
TEST_F(Engine_fixture, EqualSpinDensitiesGiveTheClosedShellOperatorAndEnergy) {
    auto& q = zarku_qm_struct;
    const Matrix d = testing::random_symmetric(n, 9, 0.5);
    Matrix half(d);
    for (double& x : half)
        x *= 0.5;
    const Matrix h = testing::random_symmetric(n, 10);

    std::copy(d.begin(), d.end(), q.dense.begin());
    // The operator starts from h instead of zero, so the comparison covers a build that adds to
    // existing contents.
    std::copy(h.begin(), h.end(), q.o.begin());
    zarku_cutoff_module::cshell_density_cutoff();
    for (int II = 1; II <= bas::jshell; ++II)
        zarku_cshell_eri_module::get_cshell_eri(II);
    linear_algebra::copysym(q.o.data(), n);
    const Matrix closed = oa();
    // Both energy calculations begin from this same one-electron value, the sum over d and h, so a
    // difference at the end comes from the two-electron part.
    q.electronic_energy = linear_algebra::sum2mat(d.data(), h.data(), n);
    zarku_cshell_eri_module::get_cshell_eri_energy();
    const double closed_energy = q.electronic_energy;

    std::copy(half.begin(), half.end(), q.dense.begin());
    std::copy(half.begin(), half.end(), q.denseb.begin());
    std::copy(h.begin(), h.end(), q.o.begin());
    std::copy(h.begin(), h.end(), q.ob.begin());
    // The global densities have changed since the closed-shell build, so the cutoff is computed
    // again, this time by the open-shell routine.
    zarku_cutoff_module::oshell_density_cutoff();
    for (int II = 1; II <= bas::jshell; ++II)
        get_oshell_eri(II);
    linear_algebra::copysym(q.o.data(), n);
    linear_algebra::copysym(q.ob.data(), n);
    testing::expect_near_matrices(oa(), closed, n, 1e-11);
    testing::expect_near_matrices(ob(), closed, n, 1e-11);
    q.electronic_energy = linear_algebra::sum2mat(d.data(), h.data(), n);
    get_oshell_eri_energy();
    EXPECT_NEAR(q.electronic_energy, closed_energy, 1e-10);
}

TEST_F(Engine_fixture, ThreadedBuildMatchesTheShellByShellBuildAndRepeatsBitForBit) {
    const Matrix da = testing::random_symmetric(n, 13, 0.4),
                 db = testing::random_symmetric(n, 14, 0.3);
    build(da, db);
    const Matrix serial_a = oa(), serial_b = ob();
    for (int threads : kestro::testing::thread_counts({1, 3, 4})) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        build(da, db, threads);
        const Matrix first_a = oa(), first_b = ob();
        // Threads may add contributions in another order than the serial loop, so rounding can
        // differ and a tolerance is needed here.
        testing::expect_near_matrices(first_a, serial_a, n, 1e-12);
        testing::expect_near_matrices(first_b, serial_b, n, 1e-12);
        build(da, db, threads);
        // A repeat with the same thread count is compared exactly: the sum must not depend on how
        // the threads happen to be scheduled.
        EXPECT_EQ(oa(), first_a);
        EXPECT_EQ(ob(), first_b);
    }
}

// The densities are nonzero and build() clears the operators first, so exact zeros at the end show
// that neither operator received a contribution.
TEST_F(Engine_fixture, NoDirectAddsNothing) {
    zarku_method.nodirect = true;
    build(testing::random_symmetric(n, 11), testing::random_symmetric(n, 12));
    EXPECT_EQ(oa(), Matrix(oa().size(), 0.0));
    EXPECT_EQ(ob(), Matrix(ob().size(), 0.0));
}

} // namespace
} // namespace zarku::zarku_oshell_eri_module
