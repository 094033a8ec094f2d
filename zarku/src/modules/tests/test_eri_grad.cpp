/*
 * Checks the analytic two-electron gradient against independent references computed from the same
 * random densities. One reference differentiates a brute-force energy numerically, the other sums
 * the engine's derivative integrals over every ordered index quadruple. Geometry, density
 * matrices, cutoffs and exchange share live in module-level state, so a test first calls set_up,
 * then sets the share if it matters, and draws densities once the basis size is known. Pair tables
 * and bounds depend on the nuclear positions and must be rebuilt through new_geometry after a
 * move. The remaining tests cover the closed and open shell relation, a single atom and screening.
 */
#include "zarku/src/modules/eri_grad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/random_density.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace mol = zarku_molspec_module;
using testing::Matrix;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// An asymmetric molecule keeps symmetry from making gradient entries vanish or coincide, which
// could hide an error.
const std::vector<testing::Atom>& water = testing::asymmetric_water;

// The densities under test, fixed while the nuclei move.
struct Densities {
    Matrix alpha, beta; // closed shell: alpha holds the total density
    bool open_shell = false;
};

// Released before allocation because the cases run one after another in the same global job. Both
// cutoffs go to zero so that screening does not remove contributions which the tight comparisons
// would miss.
void set_up(const char* basis, const std::vector<testing::Atom>& atoms) {
    testing::prepare_job(basis, atoms, 10);
    zarku_qm_struct.gradient.release();
    zarku_qm_struct.gradient.allocate(3 * mol::natom);
    zarku_method.gradcutoff = 0.0;
    zarku_method.primitivecutoff = 0.0;
}

// The dense matrix changes meaning with the case: it holds the total density for a closed shell
// and the alpha density for an open one. Matrices are reallocated because nbasis differs between
// basis sets.
void load(const Densities& d) {
    auto& q = zarku_qm_struct;
    const int n = bas::nbasis;
    q.dense.release();
    q.dense.allocate(n, n);
    std::copy(d.alpha.begin(), d.alpha.end(), q.dense.begin());
    if (d.open_shell) {
        q.denseb.release();
        q.denseb.allocate(n, n);
        std::copy(d.beta.begin(), d.beta.end(), q.denseb.begin());
    }
}

// Pair tables and bounds for the current positions.
void new_geometry() {
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
}

// Runs the code under test from a clean start: density first, then pair tables and bounds, then
// the density cutoffs for the matching shell type. The exchange share is not an argument here; it
// comes from zarku_method.exxfraction, which the caller must set to the same c that the references
// receive.
std::vector<double> analytic(const Densities& d) {
    load(d);
    new_geometry();
    if (d.open_shell)
        zarku_cutoff_module::oshell_density_cutoff();
    else
        zarku_cutoff_module::cshell_density_cutoff();
    // Cleared so that the result holds this call's contribution alone, since tests call this
    // function several times on one job.
    zarku_qm_struct.gradient.zero();
    scf_eri_gradient(d.open_shell);
    return {zarku_qm_struct.gradient.begin(), zarku_qm_struct.gradient.end()};
}

// E2 over the full integral table, every index quadruple.
double brute_force_e2(const Densities& d, double c) {
    new_geometry();
    // Built after new_geometry so that the integrals belong to the displaced positions.
    const testing::Eri_table eri;
    const int n = eri.size();
    // Takes 1-based indices into a column-major matrix: with n = 7, element (2,3) is at offset 1 +
    // 7*2 = 15.
    auto at = [n](const Matrix& m, int i, int j) {
        return m[static_cast<std::size_t>((i - 1) + n * (j - 1))];
    };
    double e = 0.0;
    for (int l = 1; l <= n; ++l)
        for (int k = 1; k <= n; ++k)
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) {
                    const double v = eri(i, j, k, l);
                    // Both branches agree for equal spins: with each spin density at P/2, the
                    // exchange part is c/2 * 2 * P_ik/2 * P_jl/2 = c/4 * P_ik * P_jl.
                    if (d.open_shell) {
                        const double P_ij = at(d.alpha, i, j) + at(d.beta, i, j);
                        const double P_kl = at(d.alpha, k, l) + at(d.beta, k, l);
                        const double x = at(d.alpha, i, k) * at(d.alpha, j, l) +
                                         at(d.beta, i, k) * at(d.beta, j, l);
                        e += (0.5 * P_ij * P_kl - 0.5 * c * x) * v;
                    } else {
                        e += (0.5 * at(d.alpha, i, j) * at(d.alpha, k, l) -
                              0.25 * c * at(d.alpha, i, k) * at(d.alpha, j, l)) *
                             v;
                    }
                }
    return e;
}

// Differentiates the energy by each coordinate in turn while the densities stay fixed, so no term
// from a changing density enters.
std::vector<double> central_differences(const Densities& d, double c) {
    std::vector<double> g(mol::xyz.size());
    for (std::size_t k = 0; k < mol::xyz.size(); ++k)
        g[k] = testing::central_difference(mol::xyz[k], 1e-3, [&] { return brute_force_e2(d, c); });
    // The energy calls left tables for displaced nuclei; rebuild them for the positions now in
    // mol::xyz.
    new_geometry();
    return g;
}

// Needs set_up first, because the matrix size comes from the current nbasis. Beta uses the next
// seed so that the spin densities differ and a mix-up of the two would show.
Densities random_densities(bool open_shell, unsigned seed) {
    const int n = bas::nbasis;
    Densities d;
    d.open_shell = open_shell;
    d.alpha = testing::random_symmetric(n, seed, 0.5);
    if (open_shell)
        d.beta = testing::random_symmetric(n, seed + 1, 0.5);
    return d;
}

// Every ordered index quadruple weighted with 1/2 P_ij P_kl - c/4 P_ik P_jl (closed shell) or
// 1/2 P_ij P_kl - c/2 sum_s Ps_ik Ps_jl (open shell), through the engine's derivative integrals
// of every shell quartet, unscreened: no permutational bookkeeping at all.
std::vector<double> every_quadruple(const Densities& d, double c) {
    load(d);
    new_geometry();
    Eri_pair_list list;
    // A threshold below zero keeps every shell pair, so the look-ups further down can be
    // dereferenced for any two shells.
    build_eri_pair_list(list, -1.0);
    Eri_quartet_work w;
    const int n = bas::nbasis, ns = bas::nshell;
    auto at = [n](const Matrix& m, int i, int j) {
        return m[static_cast<std::size_t>((i - 1) + n * (j - 1))];
    };
    auto t = bas::itype_view();
    std::vector<double> g(mol::xyz.size(), 0.0);
    for (int s1 = 1; s1 <= ns; ++s1)
        for (int s2 = 1; s2 <= ns; ++s2)
            for (int s3 = 1; s3 <= ns; ++s3)
                for (int s4 = 1; s4 <= ns; ++s4) {
                    const Eri_shell_pair* bra = list.find(s1, s2);
                    const Eri_shell_pair* ket = list.find(s3, s4);
                    contract_quartet(list, *bra, *ket, 1.0, 0.0, false, true, w);
                    const int sh[4] = {s1, s2, s3, s4};
                    Shell_block b[4];
                    int atom[4];
                    for (int m = 0; m < 4; ++m) {
                        // One shell may hold several basis functions, so each shell is turned into
                        // its first function index and a count.
                        b[m] = shell_block(sh[m]);
                        atom[m] = bas::zarku_basis.katom[static_cast<std::size_t>(sh[m] - 1)];
                    }
                    for (int i = b[0].first; i < b[0].first + b[0].count; ++i)
                        for (int j = b[1].first; j < b[1].first + b[1].count; ++j)
                            for (int k = b[2].first; k < b[2].first + b[2].count; ++k)
                                for (int l = b[3].first; l < b[3].first + b[3].count; ++l) {
                                    const int f[4] = {i, j, k, l};
                                    int L[4];
                                    // Angular momentum is the sum of the three Cartesian
                                    // exponents, for example 1 + 1 + 0 = 2 for a d function in xy.
                                    // It is taken per function, not per shell, because an sp shell
                                    // mixes 0 and 1.
                                    for (int m = 0; m < 4; ++m)
                                        L[m] = t(1, f[m]) + t(2, f[m]) + t(3, f[m]);
                                    std::array<Hrr_store, 4> S;
                                    for (int sl = 0; sl < 4; ++sl)
                                        S[static_cast<std::size_t>(sl)] =
                                            w.part_store(L[0], L[1], L[2], L[3], sl);
                                    // The first index is the centre and the second the direction;
                                    // only the first three centres are computed.
                                    double y[3][3];
                                    hrrwholeopt(hrr_quartet(i, j, k, l, *bra, *ket), S, y[0], y[1],
                                                y[2]);
                                    double W;
                                    if (d.open_shell) {
                                        const double P_ij = at(d.alpha, i, j) + at(d.beta, i, j);
                                        const double P_kl = at(d.alpha, k, l) + at(d.beta, k, l);
                                        W = 0.5 * P_ij * P_kl -
                                            0.5 * c *
                                                (at(d.alpha, i, k) * at(d.alpha, j, l) +
                                                 at(d.beta, i, k) * at(d.beta, j, l));
                                    } else {
                                        W = 0.5 * at(d.alpha, i, j) * at(d.alpha, k, l) -
                                            0.25 * c * at(d.alpha, i, k) * at(d.alpha, j, l);
                                    }
                                    for (int x = 0; x < 3; ++x) {
                                        const auto ux = static_cast<std::size_t>(x);
                                        // Atom numbers are 1-based while g is flat from 0: atom 2
                                        // in direction y goes to 3*1 + 1 = 4. Centres on the same
                                        // atom simply add up.
                                        for (int m = 0; m < 3; ++m)
                                            g[static_cast<std::size_t>(3 * (atom[m] - 1)) + ux] +=
                                                W * y[m][x];
                                        // Moving all four centres together leaves an integral
                                        // unchanged, so the fourth derivative is minus the sum of
                                        // the other three.
                                        g[static_cast<std::size_t>(3 * (atom[3] - 1)) + ux] -=
                                            W * (y[0][x] + y[1][x] + y[2][x]);
                                    }
                                }
                }
    return g;
}

// The c field is the exchange share; it feeds both exxfraction and the reference sums.
struct Grad_case {
    const char* name;
    const char* basis;
    bool open_shell;
    double c;
};

// The tolerance is absolute for entries below 1 in size and relative above: with tol 1e-9, an
// expected 50 may be off by 5e-8. The entries of each direction must also sum to zero, as shifting
// the whole molecule does not change the energy.
void expect_gradient(const std::vector<double>& got, const std::vector<double>& want, double tol) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], want[k], tol * std::max(1.0, std::abs(want[k])))
            << "atom " << k / 3 + 1 << " direction " << k % 3 + 1;
        sum[k % 3] += got[k];
    }
    for (int x = 0; x < 3; ++x)
        EXPECT_NEAR(sum[x], 0.0, 1e-10) << "translational sum, direction " << x + 1;
}

// Central differences of the energy check the derivative integrals and the weights together.
TEST(EriGradient, AgreesWithDifferencesOfTheFullIntegralTableEnergy) {
    const std::vector<Grad_case> cases = {
        {"closed shell STO-3G, Hartree-Fock exchange", "STO-3G.BAS", false, 1.0},
        {"closed shell 6-31G, hybrid share 0.2", "6-31G.BAS", false, 0.2},
        {"closed shell 6-31G, no exchange", "6-31G.BAS", false, 0.0},
        {"open shell 6-31G, Hartree-Fock exchange", "6-31G.BAS", true, 1.0},
        {"open shell STO-3G, hybrid share 0.2", "STO-3G.BAS", true, 0.2},
        {"closed shell 6-31G* (s, sp, d), Hartree-Fock exchange", "6-31GS.BAS", false, 1.0},
        {"closed shell cc-pVDZ (s, p, d), hybrid share 0.2", "CC-PVDZ.BAS", false, 0.2},
        {"open shell 6-31G*, Hartree-Fock exchange", "6-31GS.BAS", true, 1.0},
        {"open shell cc-pVDZ, no exchange", "CC-PVDZ.BAS", true, 0.0},
    };
    for (const Grad_case& gc : cases) {
        SCOPED_TRACE(gc.name);
        set_up(gc.basis, water);
        zarku_method.exxfraction = gc.c;
        // Drawn after set_up, since each basis set has its own matrix size.
        const Densities d = random_densities(gc.open_shell, 7);
        const std::vector<double> want = central_differences(d, gc.c);
        expect_gradient(analytic(d), want, 1e-9);
    }
}

// The count of every distinct integral against the sum over all index quadruples.
TEST(EriGradient, CountsEveryDistinctIntegralOnceWithDFunctions) {
    const std::vector<Grad_case> cases = {
        {"closed shell 6-31G* (s, sp, d), Hartree-Fock exchange", "6-31GS.BAS", false, 1.0},
        {"closed shell cc-pVDZ (s, p, d), hybrid share 0.2", "CC-PVDZ.BAS", false, 0.2},
        {"open shell 6-31G*, Hartree-Fock exchange", "6-31GS.BAS", true, 1.0},
        {"open shell cc-pVDZ, no exchange", "CC-PVDZ.BAS", true, 0.0},
    };
    for (const Grad_case& gc : cases) {
        SCOPED_TRACE(gc.name);
        set_up(gc.basis, water);
        zarku_method.exxfraction = gc.c;
        const Densities d = random_densities(gc.open_shell, 7);
        // No numerical differentiation is involved here, so the tolerance can be a thousand times
        // tighter than in the test above. A wrong multiplicity for quartets with equal shells
        // would show directly.
        expect_gradient(analytic(d), every_quadruple(d, gc.c), 1e-12);
    }
}

// A closed-shell density split into equal spin densities gives the closed-shell gradient.
TEST(EriGradient, EqualSpinDensitiesReproduceTheClosedShellGradient) {
    set_up("6-31GS.BAS", water);
    zarku_method.exxfraction = 1.0;
    const Densities closed = random_densities(false, 11);
    Densities split;
    split.open_shell = true;
    // Halving the total density gives alpha, and beta is copied after the halving, so alpha plus
    // beta restores the closed-shell matrix.
    split.alpha = closed.alpha;
    for (double& v : split.alpha)
        v *= 0.5;
    split.beta = split.alpha;
    const std::vector<double> want = analytic(closed);
    const std::vector<double> got = analytic(split);
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-12 * std::max(1.0, std::abs(want[k]))) << "entry " << k + 1;
}

// One atom: every quartet sits on it, so nothing is evaluated and the gradient stays zero.
TEST(EriGradient, OneAtomAddsNothing) {
    set_up("6-31GS.BAS", {{8, 0.3, -0.2, 0.1}});
    const Densities d = random_densities(false, 3);
    // Compared exactly, not within a tolerance: a sum that merely cancels could leave rounding
    // noise.
    for (double g : analytic(d))
        EXPECT_EQ(g, 0.0);
}

// A gradient cutoff above every Schwarz product screens every quartet out.
TEST(EriGradient, QuartetsAtTheCutoffAreSkipped) {
    set_up("STO-3G.BAS", water);
    const Densities d = random_densities(false, 5);
    load(d);
    // The Schwarz bounds in ycutoff must belong to this geometry before their maximum is read.
    new_geometry();
    double ymax = 0.0;
    for (double y : bas::ycutoff)
        ymax = std::max(ymax, y);
    // With ymax = 3 this gives 9 * 4 * 0.5 * 1.0001 = 18.0018. The last factor lifts the cutoff
    // just above the product instead of meeting it.
    zarku_method.gradcutoff = ymax * ymax * 4.0 * 0.5 * 1.0001;
    for (double g : analytic(d))
        EXPECT_EQ(g, 0.0);
    // The same density without a cutoff must give a nonzero gradient; otherwise the zeros above
    // would prove nothing about screening.
    zarku_method.gradcutoff = 0.0;
    double norm = 0.0;
    for (double g : analytic(d))
        norm += g * g;
    EXPECT_GT(norm, 0.0);
}

} // namespace
} // namespace zarku
