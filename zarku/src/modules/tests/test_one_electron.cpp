/*
 * Compares one-electron matrices, energies and gradients with references that share none of the
 * integral code under test. On the reference side, primitive kinetic and attraction integrals are
 * evaluated in long double and contracted over the current basis; on the other, the module's row
 * and shell-pair routines fill a lower triangle that is then mirrored. The gradient is held
 * against central differences of an energy formed from the attraction matrix. Both sides read the
 * global basis, molecule and matrix records, so set_up has to run before any matrix is built.
 */
#include "zarku/src/modules/one_electron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/tests/boys_reference.h"

#include "zarku/src/modules/tests/random_density.h"

namespace zarku::zarku_oei_module {
namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
using calc::zarku_qm_struct;
using Matrix = std::vector<double>;
using LD = long double;

const LD pi_l = 3.14159265358979323846264338327950288L;

// ---- reference integrals: Hermite expansion of the pair and Hermite Coulomb integrals, all in
// long double and independent of the recurrence under test.

using testing::boys_reference;

// E^{ij}_t of one direction without the exponential: (x-A)^i (x-B)^j = sum E_t Lambda_t.
LD hermite_e(int i, int j, int t, LD p, LD pa, LD pb) {
    // Coefficients outside 0..i+j vanish. Returning zero here lets the recursion below ask for t-1
    // and t+1 without checking the range.
    if (t < 0 || t > i + j || i < 0 || j < 0)
        return 0.0L;
    if (i == 0 && j == 0)
        return t == 0 ? 1.0L : 0.0L;
    // Lowers i to zero first, then j. For i = 1, j = 0 this gives E_0 = pa and E_1 = 1/(2p). The
    // exponential prefactor is left out and enters once through Pair_geometry::K.
    if (i > 0)
        return hermite_e(i - 1, j, t - 1, p, pa, pb) / (2 * p) +
               pa * hermite_e(i - 1, j, t, p, pa, pb) +
               (t + 1) * hermite_e(i - 1, j, t + 1, p, pa, pb);
    return hermite_e(i, j - 1, t - 1, p, pa, pb) / (2 * p) +
           pb * hermite_e(i, j - 1, t, p, pa, pb) + (t + 1) * hermite_e(i, j - 1, t + 1, p, pa, pb);
}

// R^n_{tuv}(p, PC).
LD hermite_r(int t, int u, int v, int n, LD p, const LD* pc, LD r2) {
    if (t < 0 || u < 0 || v < 0)
        return 0.0L;
    // The recursion ends at (-2p)^n times the Boys function of order n at p*r2. Each step below
    // lowers t, u or v and raises n by one, so higher angular momentum needs higher Boys orders.
    if (t == 0 && u == 0 && v == 0)
        return std::pow(-2.0L * p, n) * boys_reference(n, p * r2);
    // For t = 1 the first term has factor zero and index -1, so only pc[0] times the order n+1
    // value remains.
    if (t > 0)
        return (t - 1) * hermite_r(t - 2, u, v, n + 1, p, pc, r2) +
               pc[0] * hermite_r(t - 1, u, v, n + 1, p, pc, r2);
    if (u > 0)
        return (u - 1) * hermite_r(t, u - 2, v, n + 1, p, pc, r2) +
               pc[1] * hermite_r(t, u - 1, v, n + 1, p, pc, r2);
    return (v - 1) * hermite_r(t, u, v - 2, n + 1, p, pc, r2) +
           pc[2] * hermite_r(t, u, v - 1, n + 1, p, pc, r2);
}

// An unnormalised Cartesian Gaussian. centre points to three coordinates owned elsewhere, in bohr,
// so a Primitive must not outlive or survive a resize of that array.
struct Primitive {
    LD a;
    int l[3];
    const double* centre;
};

// Gaussian product of two primitives: total exponent p, centre P, the offsets of P from both
// centres and the prefactor K. With equal exponents P is the midpoint; on a common centre K is 1.
struct Pair_geometry {
    LD p, K, P[3], PA[3], PB[3];
    Pair_geometry(const Primitive& f, const Primitive& g) {
        p = f.a + g.a;
        LD r2 = 0.0L;
        for (int k = 0; k < 3; ++k) {
            P[k] = (f.a * f.centre[k] + g.a * g.centre[k]) / p;
            PA[k] = P[k] - f.centre[k];
            PB[k] = P[k] - g.centre[k];
            // Converting before the subtraction keeps the difference in long double; subtracting
            // two doubles would round first.
            r2 += (LD(f.centre[k]) - g.centre[k]) * (LD(f.centre[k]) - g.centre[k]);
        }
        K = std::exp(-f.a * g.a / p * r2);
    }
};

// <f| -q / |r - C| |g>
LD attraction_ref(const Primitive& f, const Primitive& g, const double* C, LD q) {
    const Pair_geometry pg(f, g);
    LD pc[3], r2 = 0.0L;
    for (int k = 0; k < 3; ++k) {
        pc[k] = pg.P[k] - C[k];
        r2 += pc[k] * pc[k];
    }
    LD sum = 0.0L;
    // Each sum stops at the combined power in its direction, beyond which the expansion
    // coefficients are zero.
    for (int t = 0; t <= f.l[0] + g.l[0]; ++t)
        for (int u = 0; u <= f.l[1] + g.l[1]; ++u)
            for (int v = 0; v <= f.l[2] + g.l[2]; ++v)
                sum += hermite_e(f.l[0], g.l[0], t, pg.p, pg.PA[0], pg.PB[0]) *
                       hermite_e(f.l[1], g.l[1], u, pg.p, pg.PA[1], pg.PB[1]) *
                       hermite_e(f.l[2], g.l[2], v, pg.p, pg.PA[2], pg.PB[2]) *
                       hermite_r(t, u, v, 0, pg.p, pc, r2);
    // A positive charge attracts the electron and gives a negative integral between s functions; a
    // negative point charge flips the sign.
    return -q * 2.0L * pi_l / pg.p * pg.K * sum;
}

// <f| -1/2 nabla^2 |g>, the operator applied to g (the code under test applies it to f).
LD kinetic_ref(const Primitive& f, const Primitive& g) {
    const Pair_geometry pg(f, g);
    // One-dimensional overlap of f with power j on g, without K, which the return statement
    // applies once for all three directions.
    auto s1 = [&](int k, int j) {
        return j < 0 ? 0.0L
                     : hermite_e(f.l[k], j, 0, pg.p, pg.PA[k], pg.PB[k]) * std::sqrt(pi_l / pg.p);
    };
    LD s[3], d2[3];
    for (int k = 0; k < 3; ++k) {
        const int j = g.l[k];
        s[k] = s1(k, j);
        // Second derivative of x^j exp(-a x^2): the powers j-2, j and j+2 appear with factors
        // j(j-1), -2a(2j+1) and 4a^2. For an s function this leaves -2a and 4a^2 x^2.
        d2[k] = j * (j - 1) * s1(k, j - 2) - 2 * g.a * (2 * j + 1) * s1(k, j) +
                4 * g.a * g.a * s1(k, j + 2);
    }
    return -0.5L * pg.K * (d2[0] * s[1] * s[2] + s[0] * d2[1] * s[2] + s[0] * s[1] * d2[2]);
}

// Contracted reference over the per-function normalised coefficients.
Matrix contracted_ref(const std::function<LD(const Primitive&, const Primitive&)>& prim) {
    const int n = bas::nbasis;
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    Matrix m(static_cast<std::size_t>(n) * n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            // basis_atom counts from 1 while xyz is a flat array from 0, so atom 2 starts at index
            // 3.
            const double* A = &mol::xyz[3 * (bas::zarku_basis.basis_atom[i - 1] - 1)];
            const double* B = &mol::xyz[3 * (bas::zarku_basis.basis_atom[j - 1] - 1)];
            LD sum = 0.0L;
            for (int p = 1; p <= bas::ncontract[i - 1]; ++p)
                for (int q = 1; q <= bas::ncontract[j - 1]; ++q) {
                    const Primitive f{aexp(p, i), {itype(1, i), itype(2, i), itype(3, i)}, A};
                    const Primitive g{aexp(q, j), {itype(1, j), itype(2, j), itype(3, j)}, B};
                    // The contraction coefficients already include the normalisation of each
                    // function, which is why the primitive references stay unnormalised.
                    sum += LD(dcoeff(p, i)) * dcoeff(q, j) * prim(f, g);
                }
            m[(i - 1) + (j - 1) * n] = static_cast<double>(sum);
        }
    return m;
}

Matrix attraction_matrix_ref() {
    const auto& m = mol::zarku_molspec;
    return contracted_ref([&](const Primitive& f, const Primitive& g) {
        LD v = 0.0L;
        for (int c = 0; c < mol::natom; ++c)
            v += attraction_ref(f, g, &mol::xyz[3 * c], m.nuccharge[c]);
        // External point charges enter the same operator as the nuclei, so they are summed into
        // the same matrix element.
        for (int c = 0; c < m.nextatom; ++c)
            v += attraction_ref(f, g, &m.extxyz[3 * c], m.extchg[c]);
        return v;
    });
}

// ---- set-up and matrices of the code under test

void set_up(const std::string& basis, const std::vector<testing::Atom>& atoms,
            const std::vector<std::array<double, 4>>& charges = {}) {
    auto& m = mol::zarku_molspec;
    // The charge list is rewritten on every call; the default empty list removes the charges of
    // the previous case.
    m.nextatom = static_cast<int>(charges.size());
    m.extxyz.clear();
    m.extchg.clear();
    for (const auto& c : charges) {
        m.extxyz.insert(m.extxyz.end(), {c[0], c[1], c[2]});
        m.extchg.push_back(c[3]);
    }
    testing::set_up_scf_record(basis, atoms);
}

Matrix full(const calc::Qm_array<double>& a) {
    return Matrix(a.begin(), a.end());
}

// Lower triangle from `fill`, mirrored.
Matrix lower_mirrored(const std::function<void(kestro::View2<double>)>& fill) {
    const int n = bas::nbasis;
    Matrix m(static_cast<std::size_t>(n) * n, 0.0);
    kestro::View2<double> v(m.data(), n, n);
    fill(v);
    // Only elements with row >= column are taken from fill. Whatever it leaves in the upper
    // triangle is overwritten by the mirror.
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            v(i, j) = v(j, i);
    return m;
}

Matrix attraction_matrix() {
    return lower_mirrored([](kestro::View2<double> v) {
        // JJ starts at II so that each pair of shells is visited once; the mirror supplies the
        // other half.
        for (int II = 1; II <= bas::jshell; ++II)
            for (int JJ = II; JJ <= bas::jshell; ++JJ)
                attraction_shell_pair(II, JJ, molecule_charges(), v);
    });
}

Matrix kinetic_matrix() {
    return lower_mirrored([](kestro::View2<double> v) {
        for (int i = 1; i <= bas::nbasis; ++i)
            kinetic_row(i, v);
    });
}

void expect_matrix_near(const Matrix& got, const Matrix& want, double rel, const char* what) {
    const int n = bas::nbasis;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            const double w = want[(i - 1) + (j - 1) * n];
            // The tolerance is absolute for elements near zero and relative for large ones: with
            // rel = 1e-12 an element of 0 may differ by 1e-12 and one of 99 by 1e-10.
            EXPECT_NEAR(got[(i - 1) + (j - 1) * n], w, rel * (1.0 + std::abs(w)))
                << what << "(" << i << "," << j << ")";
        }
}

const std::vector<testing::Atom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}};
const std::vector<testing::Atom> water = {
    {8, 0.0, 0.0, 0.0}, {1, 1.4305, 0.0, 1.1093}, {1, -1.4305, 0.0, 1.1093}};

TEST(OneElectron, HydrogenMoleculeInSto3gHasTheTextbookMatrices) {
    set_up("STO-3G.BAS", h2);
    ASSERT_EQ(bas::nbasis, 2);
    // A value of 1 makes get1e compute the integrals afresh. It resets the flag to 0 afterwards,
    // which the last check of this test confirms.
    bcalc1e = 1;
    get1e(0);
    const Matrix t = kinetic_matrix(), v = attraction_matrix();
    struct Case {
        const char* name;
        double got, want;
    };
    const auto h = zarku_qm_struct.h1e.view();
    // With two functions stored by columns, index 2 is element (1,2). H is T + V, for example
    // 0.7600 - 1.8804 = -1.1204. The tolerance is half a unit in the fourth decimal, the precision
    // of the listed values.
    for (const Case& c :
         {Case{"T11", t[0], 0.7600}, Case{"T12", t[2], 0.2365}, Case{"V11", v[0], -1.8804},
          Case{"V12", v[2], -1.1948}, Case{"H11", h(1, 1), -1.1204}, Case{"H12", h(1, 2), -0.9584},
          Case{"H22", h(2, 2), -1.1204}, Case{"H21", h(2, 1), -0.9584}})
        EXPECT_NEAR(c.got, c.want, 5e-5) << c.name << " = " << std::setprecision(10) << c.got;
    EXPECT_EQ(bcalc1e, 0);
}

struct Molecule_case {
    const char* name;
    const char* basis;
    std::vector<testing::Atom> atoms;
    std::vector<std::array<double, 4>> charges; // x, y, z, q
};

// A charge on a nucleus or at the bond midpoint coincides with the product centre of some
// primitive pairs, so the Boys function is needed at argument zero as well as at large arguments.
const std::vector<Molecule_case> molecule_cases = {
    {"water 6-31G* (s, sp, d shells)", "6-31GS.BAS", water, {}},
    {"water 6-31G* with point charges, one on a hydrogen",
     "6-31GS.BAS",
     water,
     {{1.4305, 0.0, 1.1093, -0.4}, {0.3, 2.5, -1.0, 0.8}, {-3.0, 0.2, 0.5, -1.1}}},
    {"water cc-pVDZ (pure p and d shells)", "CC-PVDZ.BAS", water, {{0.2, -0.1, 0.4, 0.5}}},
    {"H2 STO-3G with a charge at the bond midpoint", "STO-3G.BAS", h2, {{0.0, 0.0, 0.7, 1.0}}},
    {"water cc-pVDZ with a charge on the oxygen", "CC-PVDZ.BAS", water, {{0.0, 0.0, 0.0, 0.5}}},
};

TEST(OneElectron, AttractionAndKineticMatricesEqualTheHermiteReference) {
    for (const Molecule_case& c : molecule_cases) {
        SCOPED_TRACE(c.name);
        set_up(c.basis, c.atoms, c.charges);
        expect_matrix_near(attraction_matrix(), attraction_matrix_ref(), 1e-12, "V");
        // cc-pVDZ contracts large primitive terms of both signs: rounding reaches 1e-10
        expect_matrix_near(kinetic_matrix(), contracted_ref(kinetic_ref), 1e-9, "T");
    }
}

TEST(OneElectron, SelfKineticOfOneSPrimitiveIsThreeAbOverAPlusBTimesTheOverlap) {
    const double a = 0.8, A[3] = {0.1, -0.3, 0.2};
    double P[3];
    std::array<double, 8> powers;
    // gpt fills P and the table of powers that ekinetic takes as input, so it has to come first.
    // With a = b = 0.8 the expected factor is 3 * 0.64 / 1.6 = 1.2.
    zarku_overlap_module::gpt(a, a, A[0], A[1], A[2], A[0], A[1], A[2], P[0], P[1], P[2], 2,
                              powers.data());
    const double s = zarku_overlap_module::ssoverlap(a, a, A[0], A[1], A[2], A[0], A[1], A[2]);
    EXPECT_NEAR(ekinetic(a, a, 0, 0, 0, 0, 0, 0, A[0], A[1], A[2], A[0], A[1], A[2], P[0], P[1],
                         P[2], powers.data()),
                3 * a * a / (a + a) * s, 1e-14);
}

// Sums D times V over all elements. The matrix is rebuilt from the current coordinates at each
// call, so a shifted atom or charge takes effect, while d stays fixed and its response is left
// out.
double attraction_energy(const Matrix& d) {
    const Matrix v = attraction_matrix();
    double e = 0.0;
    for (std::size_t k = 0; k < v.size(); ++k)
        e += d[k] * v[k];
    return e;
}

TEST(OneElectron, AttractionGradientEqualsCentralDifferences) {
    for (const Molecule_case& c : molecule_cases) {
        SCOPED_TRACE(c.name);
        set_up(c.basis, c.atoms, c.charges);
        auto& q = zarku_qm_struct;
        auto& m = mol::zarku_molspec;
        const int n = bas::nbasis;
        // The derivative identity holds for any symmetric density, so a random one tests more
        // elements than a converged density with its zeros by symmetry.
        const Matrix d = testing::random_symmetric(n, 7, 0.5);
        std::copy(d.begin(), d.end(), q.dense.begin());
        q.gradient.release();
        q.gradient.allocate(3 * mol::natom);
        q.extchg_gradient.release();
        // At least one charge's worth of space is allocated, so the array is not empty in cases
        // without point charges.
        q.extchg_gradient.allocate(3 * std::max(1, m.nextatom));
        for (int II = 1; II <= bas::jshell; ++II)
            for (int JJ = II; JJ <= bas::jshell; ++JJ)
                attrashellopt(II, JJ);
        // Steps well below the width of the tightest primitives (about 0.01 bohr).
        const double tol = 1e-9;
        auto central = [&](double& x) {
            return testing::central_difference(x, 1e-4, [&] { return attraction_energy(d); });
        };
        for (int a = 1; a <= mol::natom; ++a)
            for (int k = 1; k <= 3; ++k) {
                // Shifting an atom moves its nuclear charge and the basis functions on it, so the
                // gradient must contain both contributions.
                const double fd = central(mol::xyz[3 * (a - 1) + (k - 1)]);
                EXPECT_NEAR(q.gradient(3 * (a - 1) + k), fd, tol * (1.0 + std::abs(fd)))
                    << "atom " << a << " coordinate " << k;
            }
        for (int e = 1; e <= m.nextatom; ++e)
            for (int k = 1; k <= 3; ++k) {
                // A point charge carries no basis functions, so only the operator changes here.
                const double fd = central(m.extxyz[3 * (e - 1) + (k - 1)]);
                EXPECT_NEAR(q.extchg_gradient(3 * (e - 1) + k), fd, tol * (1.0 + std::abs(fd)))
                    << "charge " << e << " coordinate " << k;
            }
    }
}

TEST(OneElectron, LaterBuildsCopyTheSavedMatrixOrLeaveTheIncrementalOperator) {
    set_up("6-31GS.BAS", water, {{0.3, 2.5, -1.0, 0.8}});
    bcalc1e = 1;
    get1e(0);
    const Matrix h = full(zarku_qm_struct.h1e);
    EXPECT_EQ(full(zarku_qm_struct.o), h) << "the first build leaves H in the operator";
    const int n = bas::nbasis;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j < i; ++j)
            EXPECT_EQ(h[(i - 1) + (j - 1) * n], h[(j - 1) + (i - 1) * n]);

    // A marker value no integral build would leave everywhere, so any write by the incremental
    // call shows. bcalc1e is 0 by now, which makes the later full build a copy of h1e.
    std::fill(zarku_qm_struct.o.begin(), zarku_qm_struct.o.end(), 3.0);
    get1e(1);
    EXPECT_EQ(full(zarku_qm_struct.o), Matrix(h.size(), 3.0)) << "incremental: untouched";
    get1e(0);
    EXPECT_EQ(full(zarku_qm_struct.o), h) << "full build: copied bit for bit";
}

TEST(OneElectron, EnergyIsTheTraceWithTheCoreHamiltonianAndAccumulatesIncrementally) {
    set_up("6-31GS.BAS", water);
    bcalc1e = 1;
    get1e(0);
    auto& q = zarku_qm_struct;
    const int n = bas::nbasis;
    const Matrix d = testing::random_symmetric(n, 11, 0.5);
    std::copy(d.begin(), d.end(), q.dense.begin());
    double trace = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k)
        trace += d[k] * q.h1e.data()[k];
    // An arbitrary old value that the full build must discard; only a call with argument 1 adds to
    // what is stored, so repeating it with the same density gives twice the trace.
    q.one_electron_energy = 42.0;
    get1eenergy(0);
    EXPECT_NEAR(q.one_electron_energy, trace, 1e-12);
    EXPECT_EQ(q.electronic_energy, q.one_electron_energy);
    get1eenergy(1);
    EXPECT_NEAR(q.one_electron_energy, 2 * trace, 1e-12);
    EXPECT_EQ(q.electronic_energy, q.one_electron_energy);

    zarku_method_module::zarku_method.unrst = true;
    q.denseb.release();
    q.denseb.allocate(n, n);
    // The beta density equals the alpha one, so a full build over both spins must give exactly two
    // traces.
    std::copy(d.begin(), d.end(), q.denseb.begin());
    get1eenergy(0);
    EXPECT_NEAR(q.one_electron_energy, 2 * trace, 1e-12) << "alpha plus beta";
}

} // namespace
} // namespace zarku::zarku_oei_module
