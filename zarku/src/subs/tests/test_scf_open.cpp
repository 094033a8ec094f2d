// Open-shell SCF: converged energies against a plain unrestricted Hartree-Fock iteration written
// here over the recursive reference integrals (no screening, no DIIS, no incremental builds),
// the textbook hydrogen atom, and the symmetry of the operator build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/fock_open_operator.h"
#include "zarku/src/subs/scf_open.h"
#include "zarku/src/subs/tests/eri_test_support.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
using testing::Atom;
using testing::Matrix;

// Passing a count of zero with null pointers leaves out external charges, so core holds the
// nucleus-nucleus pairs alone.
double nuclear_repulsion() {
    const auto& m = mol::zarku_molspec;
    return classical_repulsion(mol::natom, mol::xyz.data(), m.nuccharge.data(), 0, nullptr, nullptr)
        .core;
}

// Symmetric eigenvectors (columns, ascending) of the n x n matrix a.
std::vector<double> eigen(int n, std::vector<double> a, std::vector<double>& w) {
    // The matrix is taken by value because dsyev overwrites it with the eigenvectors; the caller's
    // copy stays intact. The eigenvalues go to w, which is resized here.
    w.assign(static_cast<std::size_t>(n), 0.0);
    int lwork = -1, info = 0;
    double query = 0.0;
    // With lwork = -1 this call only reports the best workspace size in query, and the second call
    // does the work. The trailing ones are the lengths of the two character arguments, as Fortran
    // expects.
    dsyev_("V", "U", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return a;
}

// Column-major product of a and b, or of the transpose of a and b when ta is set.
Matrix product(int n, const Matrix& a, const Matrix& b, bool ta = false) {
    Matrix c(static_cast<std::size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                c[i + n * j] += (ta ? a[k + n * i] : a[i + n * k]) * b[k + n * j];
    return c;
}

// Plain unrestricted Hartree-Fock from the core guess, with the integrals of the reference
// recursion, on the basis, S and H the engine set up; returns the total energy.
double independent_uhf(int na, int nb) {
    const int n = zarku_basis_module::nbasis;
    const auto& q = calc::zarku_qm_struct;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    // The full table holds n^4 numbers, which is affordable only for tiny bases: 2401 for the
    // seven functions of water in STO-3G.
    std::vector<double> eri(nn * nn);
    auto at = [n](int i, int j, int k, int l) {
        return static_cast<std::size_t>(i + n * (j + n * (k + n * l)));
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k < n; ++k)
                for (int l = 0; l <= k; ++l) {
                    // Pairs are numbered i(i+1)/2 + j, and a quartet whose second pair ranks
                    // higher is skipped. With indices from 0, (10|11) has pair numbers 1 and 2 and
                    // is skipped, since (11|10) fills its place.
                    if (i * (i + 1) / 2 + j < k * (k + 1) / 2 + l)
                        continue;
                    // The reference routine counts functions from 1, this table from 0.
                    const double v = testing::reference_integral(i + 1, j + 1, k + 1, l + 1);
                    for (auto [a, b, c, d] :
                         {std::array{i, j, k, l}, std::array{j, i, k, l}, std::array{i, j, l, k},
                          std::array{j, i, l, k}, std::array{k, l, i, j}, std::array{l, k, i, j},
                          std::array{k, l, j, i}, std::array{l, k, j, i}})
                        eri[at(a, b, c, d)] = v;
                }
    const Matrix S(q.s.begin(), q.s.end());
    const Matrix H(q.h1e.begin(), q.h1e.end());
    std::vector<double> w;
    const Matrix U = eigen(n, S, w);
    // Built as U w^-1/2 U', which needs strictly positive eigenvalues of S, that is, linearly
    // independent basis functions.
    Matrix X(nn, 0.0); // S^-1/2
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                X[i + n * j] += U[i + n * k] * U[j + n * k] / std::sqrt(w[k]);

    // Transforms F to the orthonormal basis, diagonalises it and transforms the vectors back. The
    // eigenvalues come in ascending order, so the first nocc columns are the lowest orbitals. Each
    // holds one electron, hence no factor of 2, and nocc = 0 gives a zero matrix.
    auto density = [&](const Matrix& F, int nocc) {
        const Matrix C = product(n, X, eigen(n, product(n, X, product(n, F, X), true), w));
        Matrix D(nn, 0.0);
        for (int k = 0; k < nocc; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    D[i + n * j] += C[i + n * k] * C[j + n * k];
        return D;
    };
    // Adds to H the Coulomb part of the total density Dt and subtracts the exchange part of the
    // single-spin density Ds.
    auto fock = [&](const Matrix& Dt, const Matrix& Ds) {
        Matrix F = H;
        for (int nu = 0; nu < n; ++nu)
            for (int mu = 0; mu < n; ++mu)
                for (int si = 0; si < n; ++si)
                    for (int la = 0; la < n; ++la)
                        F[mu + n * nu] += Dt[la + n * si] * eri[at(mu, nu, la, si)] -
                                          Ds[la + n * si] * eri[at(mu, la, nu, si)];
        return F;
    };
    Matrix Da = density(H, na), Db = density(H, nb);
    double energy = 0.0, change = 1.0;
    // Reaching the iteration limit also ends the loop, so the check on change after it is what
    // tells convergence from exhaustion.
    for (int it = 0; it < 5000 && change > 1e-11; ++it) {
        Matrix Dt(nn);
        for (std::size_t p = 0; p < nn; ++p)
            Dt[p] = Da[p] + Db[p];
        const Matrix Fa = fock(Dt, Da), Fb = fock(Dt, Db);
        energy = 0.0;
        // Fa and Fb each contain H, so Dt * H brings the one-electron part to full weight after
        // the factor 0.5, while the two-electron part stays halved because it counts each electron
        // pair twice.
        for (std::size_t p = 0; p < nn; ++p)
            energy += 0.5 * (Dt[p] * H[p] + Da[p] * Fa[p] + Db[p] * Fb[p]);
        // Half of the old density damps the oscillation of the open shells.
        const Matrix Na = density(Fa, na), Nb = density(Fb, nb);
        change = 0.0;
        for (std::size_t p = 0; p < nn; ++p) {
            // The change is measured against the undamped new density; measuring after the mixing
            // would show only half of it.
            change = std::max({change, std::abs(Na[p] - Da[p]), std::abs(Nb[p] - Db[p])});
            Da[p] = 0.5 * (Da[p] + Na[p]);
            Db[p] = 0.5 * (Db[p] + Nb[p]);
        }
    }
    EXPECT_LE(change, 1e-11);
    return energy + nuclear_repulsion();
}

// Here nelec is the number of alpha electrons and nelecb the number of beta electrons, so the
// water cation has 5 + 4 = 9.
struct Open_case {
    const char* name;
    std::vector<Atom> atoms;
    int nelec, nelecb;
    double recorded; // 0: none
};

// The engine's open-shell SCF from an empty density; returns the total energy.
double engine_uhf(const Open_case& c, std::string* out = nullptr) {
    // prepare_job receives the total electron count, so the split between the spins is written
    // into the molecule afterwards, before the SCF starts.
    testing::prepare_job("STO-3G.BAS", c.atoms, c.nelec + c.nelecb, true);
    auto& m = mol::zarku_molspec;
    m.nelec = c.nelec;
    m.nelecb = c.nelecb;
    auto& q = calc::zarku_qm_struct;
    // The SCF is called directly and not through getenergy, so the nuclear term that the returned
    // total needs is set here.
    q.core_core_repulsion = nuclear_repulsion();
    zarku_overlap_module::fullx();
    testing::Captured_unit unit(2021, "uscf");
    int cyc = 0, ierr = 0;
    zarku_uscf_module::uelectdiis(cyc, ierr);
    EXPECT_EQ(ierr, 0);
    if (out)
        *out = unit.text();
    return q.electronic_energy + q.core_core_repulsion;
}

// The hydrogen atom must stay first, because a later test picks it by index 0.
const std::vector<Open_case> open_cases = {
    {"hydrogen atom", {{1, 0.0, 0.0, 0.0}}, 1, 0, -0.46658185},
    {"methylene triplet",
     {{6, 0.0, 0.0, 0.0}, {1, 1.812616, 0.845237, 0.0}, {1, -1.812616, 0.845237, 0.0}},
     5,
     3,
     0.0},
    {"water cation doublet", testing::reference_water, 5, 4, 0.0},
};

TEST(Uscf, ConvergesToTheIndependentUnrestrictedEnergy) {
    for (const Open_case& c : open_cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const double e = engine_uhf(c, &out);
        EXPECT_TRUE(zarku_method_module::zarku_method.uscfconverged);
        EXPECT_NE(out.find(std::string(40, ' ') + " USCF ENERGY"), std::string::npos);
        EXPECT_NE(out.find("| REACH CONVERGENCE AFTER"), std::string::npos);
        // independent_uhf reads the basis size, S and H from the global state, so it must follow
        // engine_uhf for the same molecule.
        EXPECT_NEAR(e, independent_uhf(c.nelec, c.nelecb), 1e-9);
        if (c.recorded != 0.0)
            EXPECT_NEAR(e, c.recorded, 1e-8);
    }
}

// With no beta electrons, the beta density is required to be exactly zero, not just small.
TEST(Uscf, OneElectronLeavesTheBetaDensityEmpty) {
    engine_uhf(open_cases[0]);
    auto& q = calc::zarku_qm_struct;
    EXPECT_TRUE(std::all_of(q.denseb.begin(), q.denseb.end(), [](double d) { return d == 0.0; }));
    // Hydrogen has a single normalised basis function, so one alpha electron gives a density
    // element of 1.
    EXPECT_NEAR(q.dense(1, 1), 1.0, 1e-12);
}

TEST(UscfOperator, EqualSpinsGiveEqualSymmetricOperators) {
    testing::prepare_job("STO-3G.BAS", testing::reference_water, 10, true);
    auto& q = calc::zarku_qm_struct;
    const int n = zarku_basis_module::nbasis;
    // A smooth symmetric density, the same for both spins; element (1, 2), for instance, is 0.1 /
    // 4 = 0.025.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i)
            q.dense(i, j) = q.dense(j, i) = q.denseb(i, j) = q.denseb(j, i) = 0.1 / (1.0 + i + j);
    zarku_oei_module::bcalc1e = 1;
    zarku_uscf_operator_module::uscf_operator(false);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            EXPECT_DOUBLE_EQ(q.o(i, j), q.ob(i, j)) << i << "," << j;
            EXPECT_DOUBLE_EQ(q.o(i, j), q.o(j, i)) << i << "," << j;
            // After this build the stored previous operator must be an exact copy of the finished
            // alpha operator, both triangles included.
            EXPECT_EQ(q.o(i, j), q.o_prev(i, j));
        }
}

} // namespace
} // namespace zarku
