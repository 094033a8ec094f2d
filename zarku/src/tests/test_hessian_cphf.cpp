// The coupled-perturbed Hartree-Fock pieces of the analytic Hessian: the A matrix against the
// engine's own integrals carried to the orbital-pair basis by brute force, the centre
// derivatives of one integral and the four-centre right-hand-side terms against central
// differences, the power series, and the density derivatives against differences of
// converged SCF densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/hessian_eri_second.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/dipole.h"
#include "zarku/src/subs/eri_reference.h"
#include "zarku/src/tests/hessian_jobs.h"
#include "zarku/src/tests/hessian_scf.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace mol = zarku_molspec_module;
using testing::Matrix;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// OH radical, bohr, not on an axis.
const std::vector<testing::Atom> hydroxyl = {{8, 0.03, -0.02, 0.05}, {1, 0.41, 1.77, -0.12}};

// The coupled-perturbed matrices for the record's spaces, zeroed.
Cphf_spaces cphf_storage() {
    // The sizes come from the SCF record, so this must run after testing::scf or a job step. For
    // STO-3G water, n is 7 with 5 occupied orbitals per spin, which makes 5 * 2 = 10 pairs per
    // spin and d = 20.
    const Cphf_spaces s = cphf_spaces();
    // Earlier tests may have left matrices sized for another molecule, so each one is released
    // before it is allocated again. A is square over the pairs of both spins, and B has one column
    // per nuclear coordinate.
    zarku_qm_struct.cphfa.release();
    zarku_qm_struct.cphfa.allocate(s.d, s.d);
    zarku_qm_struct.cphfb.release();
    zarku_qm_struct.cphfb.allocate(s.d, 3 * mol::natom);
    return s;
}

// (pq|rs) with the first pair over the orbitals C1 and the second over C2 (n x n each).
std::vector<double> mo_integrals(const testing::Eri_table& eri, const double* C1,
                                 const double* C2) {
    const int n = eri.size();
    const auto N = static_cast<std::size_t>(n);
    std::vector<double> t(N * N * N * N), u(t.size());
    // Column-major over four indices, with the first running fastest. These indices count from 0,
    // while the table eri() counts from 1, hence the + 1 in the copy below.
    auto at = [N](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
        return a + N * (b + N * (c + N * d));
    };
    for (std::size_t a = 0; a < N; ++a)
        for (std::size_t b = 0; b < N; ++b)
            for (std::size_t c = 0; c < N; ++c)
                for (std::size_t d = 0; d < N; ++d)
                    t[at(a, b, c, d)] = eri(int(a) + 1, int(b) + 1, int(c) + 1, int(d) + 1);
    // one index at a time: the first two with C1, the last two with C2
    const double* Cs[4] = {C1, C1, C2, C2};
    // Each pass turns one basis index into an orbital index, so the cost is four sums of order N^5
    // rather than one of order N^8. The order of the slots does not affect the result beyond
    // rounding.
    for (int slot = 0; slot < 4; ++slot) {
        // The pass accumulates into u, and after a swap u still holds the previous pass's input,
        // so it has to be cleared each time.
        std::fill(u.begin(), u.end(), 0.0);
        for (std::size_t a = 0; a < N; ++a)
            for (std::size_t b = 0; b < N; ++b)
                for (std::size_t c = 0; c < N; ++c)
                    for (std::size_t d = 0; d < N; ++d) {
                        // Rebuilt for each element because the loop over p overwrites idx[slot].
                        // The basis index is saved in mu first, and the other three indices stay
                        // as they were.
                        std::size_t idx[4] = {a, b, c, d};
                        const double x = t[at(a, b, c, d)];
                        const std::size_t mu = idx[slot];
                        for (std::size_t p = 0; p < N; ++p) {
                            idx[slot] = p;
                            u[at(idx[0], idx[1], idx[2], idx[3])] += Cs[slot][mu + N * p] * x;
                        }
                    }
        // After the swap t holds the newest, partly transformed integrals. Four passes end with t
        // as the full result, which is why t and not u is returned.
        std::swap(t, u);
    }
    return t;
}

struct Molecule_case {
    const char* name;
    const char* basis;
    const std::vector<testing::Atom>* atoms;
    // The total number of electrons when nelecb is negative, otherwise the number of alpha
    // electrons: water is 10 alone, while the 9 electrons of OH are given as 5 and 4.
    int nelec;
    int nelecb = -1; // unrestricted when >= 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case name. Without it a
// failing case would be shown as the raw bytes of the struct, pointers included.
void PrintTo(const Molecule_case& c, std::ostream* os) {
    *os << c.name;
}

void scf_of(const Molecule_case& c) {
    testing::scf(c.basis, *c.atoms, c.nelec, c.nelecb);
}

class CphfMatrix : public ::testing::TestWithParam<Molecule_case> {};

// Two builds of A are compared first, the quartet-by-quartet formcphfa and the whole-matrix
// build_cphfa. The second is then checked against an independent transformation of the integrals,
// so an error shared by both builds would still show.
TEST_P(CphfMatrix, IsTheOrbitalHessianOfTheEngineIntegrals) {
    scf_of(GetParam());
    // Has to come after the SCF and live to the end of the test: for a closed shell it supplies
    // the beta arrays, and cob is read below through C[1].
    Closed_shell_beta beta;
    const Cphf_spaces s = cphf_storage();
    hessian_detail::for_each_quartet_class(
        s.n, [](int I, int J, int K, int L) { formcphfa(I, J, K, L); });
    // build_cphfa writes to the same storage, so the result of the walk is copied out before the
    // call. The comparison also shows that build_cphfa does not add onto what it finds there.
    const std::vector<double> walk(zarku_qm_struct.cphfa.begin(), zarku_qm_struct.cphfa.end());
    build_cphfa();
    const auto A = std::as_const(zarku_qm_struct.cphfa).view();
    for (std::size_t k = 0; k < walk.size(); ++k)
        EXPECT_NEAR(walk[k], A.data()[k], 1e-12) << "entry " << k;

    const testing::Eri_table eri;
    const double* C[2] = {zarku_qm_struct.co.data(), zarku_qm_struct.cob.data()};
    const int nocc[2] = {s.na, s.nb};
    const int n = s.n;
    const auto N = static_cast<std::size_t>(n);
    // The orbital numbers here count from 1, unlike the indices inside mo_integrals, so each is
    // shifted down by one before the column-major offset is formed.
    auto at = [N](int a, int b, int c, int d) {
        return static_cast<std::size_t>(a - 1) +
               N * (static_cast<std::size_t>(b - 1) +
                    N * (static_cast<std::size_t>(c - 1) + N * static_cast<std::size_t>(d - 1)));
    };
    double largest = 0.0;
    for (int s1 = 0; s1 < 2; ++s1)
        for (int s2 = 0; s2 < 2; ++s2) {
            // The first pair of indices is carried over the orbitals of spin s1 and the second
            // over those of s2. The exchange-type integrals below are read from the same array,
            // which is valid because they are used only when s1 equals s2.
            const std::vector<double> mo = mo_integrals(eri, C[s1], C[s2]);
            for (int a = nocc[s1] + 1; a <= n; ++a)
                for (int i = 1; i <= nocc[s1]; ++i)
                    for (int b = nocc[s2] + 1; b <= n; ++b)
                        for (int j = 1; j <= nocc[s2]; ++j) {
                            // The Coulomb part 2 (ai|bj) couples pairs of either spin. Electrons
                            // exchange only within one spin, so (aj|bi) and (ab|ij) are subtracted
                            // for s1 == s2 alone. With real orbitals the b-j and j-b parts of the
                            // density change give the same Coulomb integral, hence the 2.
                            double want = 2.0 * mo[at(a, i, b, j)];
                            if (s1 == s2)
                                want -= mo[at(a, j, b, i)] + mo[at(a, b, i, j)];
                            const double got = A(s.pair(s1, a, i), s.pair(s2, b, j));
                            EXPECT_NEAR(got, want, 1e-12)
                                << "spins " << s1 << s2 << " (" << a << i << "," << b << j << ")";
                            largest = std::max(largest, std::abs(want));
                        }
        }
    // Guards against a comparison of zeros with zeros, which would pass the loops above without
    // testing anything.
    EXPECT_GT(largest, 0.1);
    // Exchanging the pairs (a, i) and (b, j) together with their spins leaves the expected
    // expression unchanged, so A has to be symmetric before it is scaled by orbital energies.
    for (std::int64_t q = 1; q <= s.d; ++q)
        for (std::int64_t p = 1; p <= s.d; ++p)
            EXPECT_NEAR(A(p, q), A(q, p), 1e-13) << "(" << p << ", " << q << ")";
    // For a closed shell the beta orbitals are a copy of the alpha ones, so the two same-spin
    // blocks must be equal, and likewise the two mixed blocks. The comparison is exact rather than
    // within a tolerance. With water's G = 10, A(1, 2) is matched with A(11, 12).
    if (!zarku_method.unrst)
        for (std::int64_t q = 1; q <= s.G; ++q)
            for (std::int64_t p = 1; p <= s.G; ++p) {
                EXPECT_EQ(A(p, q), A(s.G + p, s.G + q));
                EXPECT_EQ(A(s.G + p, q), A(p, s.G + q));
            }
}

const std::vector<Molecule_case> matrix_cases = {
    {"WaterSto3gRestricted", "STO-3G.BAS", &testing::asymmetric_water, 10},
    {"HydroxylSto3gUnrestricted", "STO-3G.BAS", &hydroxyl, 5, 4},
};

INSTANTIATE_TEST_SUITE_P(Molecules, CphfMatrix, ::testing::ValuesIn(matrix_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An integral over real functions keeps its value under i-j and k-l swaps and under exchange of
// the two pairs, which gives at most eight orders. Equal indices make some coincide: (11|22)
// leaves only itself and (22|11), while (12|12) leaves 4 because exchanging the pairs gives
// nothing new.
TEST(CphfMatrix, LiveOrdersCountTheDistinctImagesOfAQuartet) {
    struct Case {
        std::array<int, 4> quartet;
        int live;
    };
    const Case cases[] = {{{1, 1, 1, 1}, 1}, {{1, 1, 2, 2}, 2}, {{1, 2, 1, 2}, 4},
                          {{1, 1, 1, 2}, 4}, {{1, 2, 2, 2}, 4}, {{1, 2, 1, 3}, 8},
                          {{1, 2, 3, 4}, 8}};
    for (const Case& c : cases) {
        const auto& q = c.quartet;
        const Quartet_orders t = quartet_orders(q[0], q[1], q[2], q[3]);
        int live = 0;
        for (std::size_t e = 0; e < t.size(); ++e) {
            // Functions are numbered from 1, so a zero first index marks an unused entry. Such an
            // entry must be zero throughout, so that callers may test the first index alone.
            if (t[e][0] == 0) {
                EXPECT_EQ(t[e], (std::array<int, 4>{0, 0, 0, 0}));
                continue;
            }
            ++live;
            // A repeated order would make a caller that adds one contribution per live entry count
            // the same integral twice.
            for (std::size_t f = 0; f < e; ++f)
                EXPECT_NE(t[e], t[f]) << "entry " << e + 1;
            // every live order is an image of the integral under the eight-fold symmetry
            const auto& o = t[e];
            // std::minmax makes each pair independent of its internal order. An order is accepted
            // if its two pairs are those of the quartet, either in the same places or exchanged.
            const bool pairs_kept = (std::minmax(o[0], o[1]) == std::minmax(q[0], q[1]) &&
                                     std::minmax(o[2], o[3]) == std::minmax(q[2], q[3])) ||
                                    (std::minmax(o[0], o[1]) == std::minmax(q[2], q[3]) &&
                                     std::minmax(o[2], o[3]) == std::minmax(q[0], q[1]));
            EXPECT_TRUE(pairs_kept);
        }
        EXPECT_EQ(live, c.live) << q[0] << q[1] << q[2] << q[3];
    }
}

// The contracted (IJ|KL) at the current positions.
double integral(int I, int J, int K, int L) {
    using hessian_detail::basis_function;
    using zarku_gaussian_class_module::Gaussian;
    // The functions are fetched inside the call, so that when central() has moved a coordinate the
    // integral is formed with the moved centres.
    const hessian_detail::Function f[4] = {basis_function(I), basis_function(J), basis_function(K),
                                           basis_function(L)};
    auto g = [](const hessian_detail::Function& x) {
        return Gaussian{x.nprim, x.powers, x.exps, x.coefs};
    };
    return repulsion(g(f[0]), g(f[1]), g(f[2]), g(f[3]), f[0].centre, f[1].centre, f[2].centre,
                     f[3].centre);
}

// Fourth-order central difference of f() along coordinate k of the positions (h = 1e-3 bohr).
template <class F> auto central(std::size_t k, F&& f) {
    // A reference into the global positions: each evaluation moves the molecule itself, so f()
    // takes no argument and sees the displacement through the module. k counts from 0 over x, y, z
    // of the first atom, then the second, and so on.
    double& x = mol::xyz[k];
    const double x0 = x, h = 1e-3;
    auto at = [&](double step) {
        x = x0 + step;
        return f();
    };
    // Each displacement starts from the saved x0 rather than from the last position, so no
    // rounding builds up. The results are kept by value because the next evaluation moves the atom
    // again.
    const auto p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
    // Puts the coordinate back exactly. Anything f() derived from the positions, such as integral
    // tables, still belongs to the last step, -2h, and has to be refreshed by the caller.
    x = x0;
    auto out = p1;
    // The weights remove the cubic error of a plain difference. For f = x the numerator is 8 * 2h
    // - 4h = 12h, giving 1; for f = x^3 at 0 it is 16h^3 - 16h^3 = 0, as it should be. What f()
    // returns needs size() and indexing, so a single number is wrapped in an array of one.
    for (std::size_t e = 0; e < out.size(); ++e)
        out[e] = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
    return out;
}

// The shell-quartet walk visits every class once, each with the reference integral and the
// reference centre derivatives (sp shells and d functions in 6-31G*).
class EriClassWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(EriClassWalk, GivesEveryClassOnceWithTheReferenceValues) {
    testing::scf(GetParam(), testing::asymmetric_water, 10);
    const int n = zarku_basis_module::nbasis;
    const auto N = static_cast<std::size_t>(n);
    // One counter per ordered quartet. Each class raises the counters of its live orders, so a
    // missed class leaves zeros and a class visited twice leaves twos.
    std::vector<int> seen(N * N * N * N, 0);
    auto index = [&](int i, int j, int k, int l) {
        return static_cast<std::size_t>(i - 1) +
               N * (static_cast<std::size_t>(j - 1) +
                    N * (static_cast<std::size_t>(k - 1) + N * static_cast<std::size_t>(l - 1)));
    };
    long classes = 0;
    double largest = 0.0;
    // The callback runs once per class. A fatal assertion inside it returns from the lambda and
    // not from the test, so the walk goes on to the next class after a failure.
    for_each_eri_class(true, [&](const Eri_class& c) {
        ++classes;
        for (const auto& o : quartet_orders(c.i, c.j, c.k, c.l))
            if (o[0] != 0)
                ++seen[index(o[0], o[1], o[2], o[3])];
        using hessian_detail::basis_function;
        const double v = hessian_detail::contracted_repulsion(
            basis_function(c.i), basis_function(c.j), basis_function(c.k), basis_function(c.l));
        ASSERT_NEAR(c.v, v, 1e-12) << c.i << " " << c.j << " " << c.k << " " << c.l;
        std::array<double, 12> want{};
        std::array<int, 4> at{};
        // With the four functions on one atom the integral does not change when that atom moves.
        // The reference routine is then not called, and the walk must report exact zeros rather
        // than small numbers.
        const bool one_atom =
            c.atom[0] == c.atom[1] && c.atom[1] == c.atom[2] && c.atom[2] == c.atom[3];
        if (!one_atom)
            cphfb2egrad(c.i, c.j, c.k, c.l, want, at);
        // Copies, because merge_by_atom changes its arguments and the class is const. The walk
        // gives derivatives per position, whereas cphfb2egrad has already summed positions that
        // share an atom, so the two are comparable only after the merge.
        std::array<double, 12> got = c.g;
        std::array<int, 4> got_at = c.atom;
        if (one_atom) {
            for (double x : got)
                ASSERT_EQ(x, 0.0);
            return;
        }
        hessian_detail::merge_by_atom(got, got_at);
        EXPECT_EQ(got_at, at);
        // The twelve entries are ordered with position fastest: e % 4 is the position and e / 4
        // the direction. Entry 6, for instance, is the third position along y. A zero atom marks a
        // position whose share was added to an earlier one, so its entries are skipped.
        for (std::size_t e = 0; e < 12; ++e) {
            if (at[e % 4] == 0)
                continue;
            ASSERT_NEAR(got[e], want[e], 1e-12)
                << c.i << " " << c.j << " " << c.k << " " << c.l << ", entry " << e;
            largest = std::max(largest, std::abs(want[e]));
        }
    });
    // Together with the distinct orders within a class, a count of exactly 1 everywhere means that
    // the classes divide the N^4 ordered quartets with no gap and no overlap.
    for (int l = 1; l <= n; ++l)
        for (int k = 1; k <= n; ++k)
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i)
                    ASSERT_EQ(seen[index(i, j, k, l)], 1) << i << " " << j << " " << k << " " << l;
    // The plain index loop gives the number of classes independently. For the 7 functions of
    // STO-3G water there are 28 unordered pairs, hence 28 * 29 / 2 = 406 classes.
    long want_classes = 0;
    hessian_detail::for_each_quartet_class(n, [&](int, int, int, int) { ++want_classes; });
    EXPECT_EQ(classes, want_classes);
    EXPECT_GT(largest, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Bases, EriClassWalk, ::testing::Values("STO-3G.BAS", "6-31GS.BAS"),
                         [](const auto& info) {
                             // GoogleTest names may hold only letters, digits and underscores, so
                             // the file names with their dashes and dots cannot be used. The first
                             // character is enough to tell the two bases apart.
                             return std::string(info.param[0] == 'S' ? "Sto3g" : "Basis631Gs");
                         });

// Formaldehyde STO-3G functions: 1-5 carbon (1s, 2s, 2px, 2py, 2pz), 6-10 oxygen, 11 and 12
// the hydrogens.
TEST(CphfCentreDerivatives, AreDifferencesOfTheIntegralAndAddUpToNoForce) {
    testing::scf("STO-3G.BAS", testing::formaldehyde, 16);
    struct Case {
        const char* name;
        // Functions I, J, K, L in the numbering above. They are chosen so that the atoms coincide
        // in different patterns, which is what the merge has to sort out.
        std::array<int, 4> q;
        std::array<int, 4> atoms; // after the merge
    };
    const Case cases[] = {
        {"four atoms", {3, 9, 11, 12}, {1, 2, 3, 4}},
        {"I and K on A, J and L on B", {4, 8, 5, 10}, {1, 2, 0, 0}},
        {"two on one atom, two on two others", {2, 4, 7, 11}, {1, 0, 2, 3}},
        {"three on one atom", {10, 2, 8, 7}, {2, 1, 0, 0}},
        {"all on one atom", {3, 4, 5, 1}, {1, 0, 0, 0}},
    };
    // In the expected atoms, an atom stays at the first position where it occurs and later
    // positions on it become 0. Functions 4, 8, 5, 10 lie on atoms 1, 2, 1, 2, so the result is
    // {1, 2, 0, 0}, with the third position's derivative added to the first.
    for (const Case& c : cases) {
        const auto& q = c.q;
        std::array<double, 12> g{};
        std::array<int, 4> at{};
        cphfb2egrad(q[0], q[1], q[2], q[3], g, at);
        EXPECT_EQ(at, c.atoms) << c.name;
        double scale = 0.0;
        for (int cdir = 0; cdir < 3; ++cdir) {
            // Sum of the derivatives over the atoms along one direction. Moving the whole molecule
            // leaves the integral unchanged, so this must vanish, which also catches a
            // contribution lost in the merge.
            double net = 0.0;
            for (std::size_t t = 0; t < 4; ++t) {
                if (at[t] == 0)
                    continue;
                const double got = g[4 * static_cast<std::size_t>(cdir) + t];
                net += got;
                scale = std::max(scale, std::abs(got));
                // Offset into the flat array of positions: atom 2 along y is 3 * 1 + 1 = 4. Since
                // central() moves the atom and not a single function, its result contains each
                // function on that atom and matches the merged derivative.
                const std::size_t k = 3 * static_cast<std::size_t>(at[t] - 1) + cdir;
                const double want = central(
                    k, [&] { return std::array<double, 1>{integral(q[0], q[1], q[2], q[3])}; })[0];
                EXPECT_NEAR(got, want, 1e-9)
                    << c.name << ", position " << t + 1 << ", direction " << cdir + 1;
            }
            EXPECT_NEAR(net, 0.0, 1e-12) << c.name << ", direction " << cdir + 1;
        }
        // a quartet on one atom does not change when the atom moves
        if (at[1] + at[2] + at[3] > 0) {
            // Nonzero atoms beyond the first position mean that at least two atoms take part, so a
            // derivative of visible size is required. For the one-atom case the vanishing sum
            // above already demands zero.
            EXPECT_GT(scale, 1e-4) << c.name;
        }
    }
}

// The series alone, on matrices built here.
TEST(CphfSeries, SumsThePowersOrSolvesDirectly) {
    struct Case {
        const char* name;
        std::int64_t d;
        std::vector<double> aprime; // column-major
        std::vector<double> x;
        int terms;
        // True when the routine is expected to give up on the series and solve the linear
        // equations. In that case terms is the count reached at that decision.
        bool direct;
    };
    const double t = 0.5;
    // terms of t^K max|X|: the first K with 0.5^K * 2 <= 1e-10 is 35
    const std::vector<Case> cases = {
        {"no pairs", 0, {}, {}, 0, false},
        {"zero right-hand side", 2, {0.3, 0.1, -0.2, 0.4}, {0.0, 0.0}, 1, false},
        {"t times the unit matrix", 3, {t, 0, 0, 0, t, 0, 0, 0, t}, {1.0, -2.0, 0.25}, 35, false},
        {"negative t", 2, {-0.7, 0, 0, -0.7}, {1e-3, 2e-3}, 48, false},
        {"first term exactly at the threshold", 2, {t, 0, 0, t}, {2e-10, -1e-10}, 1, false},
        // growing terms, and terms shrinking too slowly to end by the 100th (0.8^104 is the
        // first below 1e-10), go direct at the first judgement instead of summing to the limit;
        // 0.78 still ends at its 93rd term
        {"spectral radius 1.2", 2, {0.2, 1.0, 1.0, 0.2}, {1.0, 0.5}, 8, true},
        {"spectral radius 0.8", 2, {0.8, 0, 0, 0.8}, {1.0, 1.0}, 8, true},
        {"spectral radius 0.78", 2, {0.78, 0, 0, 0.78}, {1.0, 1.0}, 93, false},
    };
    for (const Case& c : cases) {
        const auto d = static_cast<std::size_t>(c.d);
        // The 99 shows whether the routine really sets u or adds onto what the caller passed in.
        // With no pairs both vectors are empty, and the call must cope with that.
        std::vector<double> u(d, 99.0), power(d * d);
        const Cphf_series_result r = cphf_series(c.d, c.aprime, c.x, u, power);
        EXPECT_EQ(r.terms, c.terms) << c.name;
        EXPECT_EQ(r.direct_solve, c.direct) << c.name;
        if (c.direct) {
            // (I - A') U = X
            for (std::size_t k = 0; k < d; ++k) {
                // Row k of (I - A') U. This check does not depend on how the solution was found,
                // which makes it suitable for the direct solve, where the truncated sum below does
                // not apply.
                double lhs = u[k];
                for (std::size_t j = 0; j < d; ++j)
                    lhs -= c.aprime[k + d * j] * u[j];
                EXPECT_NEAR(lhs, c.x[k], 1e-13) << c.name;
            }
            continue;
        }
        // A' = t I: U = X (1 + t + ... + t^K)
        const double diag = d > 0 ? c.aprime[0] : 0.0;
        // The first off-diagonal element separates the multiples of the unit matrix from the zero
        // right-hand side case, whose element is 0.1 and whose solution must be exactly zero. The
        // test of d comes first so that the empty matrix is not indexed.
        const bool scalar = d > 0 && c.aprime[1] == 0.0;
        for (std::size_t k = 0; k < d; ++k) {
            if (!scalar) {
                EXPECT_EQ(u[k], 0.0) << c.name;
                continue;
            }
            // Horner's scheme for 1 + t + ... + t^K in K + 1 passes. With K = 1 and t = 0.5 the
            // sum goes 0, 1, 1.5. The tolerance is about rounding size because the reference is
            // cut off at the same K as the routine.
            double sum = 0.0;
            for (int s = c.terms; s >= 0; --s)
                sum = sum * diag + 1.0;
            EXPECT_NEAR(u[k], c.x[k] * sum, 1e-15 * std::abs(c.x[k])) << c.name;
        }
    }
}

// The solve on the record: A' and B written here into water's storage (d = 20); the CPHF file
// then holds the last power, element (i, j) at record (i - 1) d + j, replacing a longer file.
TEST(CphfSeries, SolveLeavesTheLastPowerInTheFile) {
    testing::scf("STO-3G.BAS", testing::asymmetric_water, 10);
    const Cphf_spaces s = cphf_storage();
    // The storage must come from the closed-shell water record for the file layout tested below: 5
    // occupied times 2 virtual orbitals for each of two spins.
    ASSERT_EQ(s.d, 20);
    const auto d = static_cast<std::size_t>(s.d);
    // The process number in the name keeps test processes that run at the same time from writing
    // to each other's file.
    const auto file =
        std::filesystem::temp_directory_path() / ("cphf_" + std::to_string(::getpid()) + ".cphf");
    zarku_files_module::cphffilename = file.string();
    struct Case {
        const char* name;
        double scale; // of a fixed non-symmetric pattern
        bool direct;
    };
    for (const Case& c : {Case{"converging", 0.04, false}, Case{"diverging", 2.5, true}}) {
        {
            // Leaves 800 lines where the solve writes 400, so a routine that overwrote the start
            // without truncating would fail the line count below. The inner scope closes the
            // stream, and so flushes it, before the solve opens the file.
            std::ofstream old(file);
            for (std::size_t k = 0; k < 2 * d * d; ++k)
                old << "stale\n";
        }
        auto A = zarku_qm_struct.cphfa.view();
        // sin(3i + 7j) is not symmetric in i and j, so a product with the transposed matrix would
        // give a different answer and be noticed. The values replace the physical A entirely; no
        // integrals enter this test.
        for (std::size_t j = 1; j <= d; ++j)
            for (std::size_t i = 1; i <= d; ++i)
                A(i, j) = c.scale * (std::sin(double(3 * i + 7 * j)) + (i == j ? 0.5 : 0.0));
        auto B = zarku_qm_struct.cphfb.view();
        for (std::size_t i = 1; i <= d; ++i)
            B(i, 2) = std::cos(double(i));
        std::vector<double> u(d);
        // Collects what the solve prints to the output unit, and has to exist before the call and
        // until the text is searched.
        testing::Captured_unit out(zarku_files_module::ioutfile);
        cphfsolve(2, u);
        // (I - A') U = X in both cases
        for (std::size_t i = 1; i <= d; ++i) {
            // The residual is formed from A and B as they stand after the solve. For the sum cut
            // off at power K it equals A'^(K+1) X, the first term left out, which is why the
            // series is given a looser tolerance than the direct solve.
            double lhs = u[i - 1];
            for (std::size_t j = 1; j <= d; ++j)
                lhs -= A(i, j) * u[j - 1];
            EXPECT_NEAR(lhs, B(i, 2), c.direct ? 1e-10 : 1e-9) << c.name << ", row " << i;
        }
        EXPECT_EQ(out.text().find("FOR COORDINATE     2: DIRECT SOLVE") != std::string::npos,
                  c.direct)
            << out.text();
        // the series' own count of terms, and its last power formed independently
        std::vector<double> x(B.data() + d, B.data() + 2 * d), v(d), power(d * d);
        // Runs the bare series on the same A' and on column 2 of B, which in column-major storage
        // is entries d to 2d - 1, here 20 to 39. It tells how many terms the solve used and gives
        // the power matrix that should be in the file.
        const Cphf_series_result r = cphf_series(s.d, {A.data(), d * d}, x, v, power);
        EXPECT_EQ(r.direct_solve, c.direct) << c.name << " " << r.terms;
        std::vector<double> want(A.data(), A.data() + d * d), next(d * d);
        // want starts as the first power, so terms - 1 multiplications bring it to the last one.
        // For a count of 8 that is seven products, each written to next and then swapped in.
        for (int k = 2; k <= r.terms; ++k) {
            for (std::size_t j = 0; j < d; ++j)
                for (std::size_t i = 0; i < d; ++i) {
                    double sum = 0.0;
                    for (std::size_t m = 0; m < d; ++m)
                        sum += A.data()[i + d * m] * want[m + d * j];
                    next[i + d * j] = sum;
                }
            want.swap(next);
        }
        // The file comparison needs at least a second power. A series that ends with its first
        // term leaves no text in the file, which the test of all coordinates checks.
        ASSERT_GE(r.terms, 2) << c.name;
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), d * d) << c.name;
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j < d; ++j) {
                // The file runs along rows while the matrices in memory run down columns. Element
                // (2, 3) with d = 20 is record 1 * 20 + 3 = 23 in the file but offset 1 + 20 * 2 =
                // 41 in power.
                const std::string& line = lines[i * d + j];
                // A record has a fixed width of 30 characters. With the E at offset 26, counted
                // from 0, four characters remain for the exponent: the letter, a sign and two
                // digits.
                ASSERT_EQ(line.size(), 30u);
                EXPECT_EQ(line.find("E"), 26u) << line;
                const double value = std::stod(line);
                // Exact equality means that the printed digits must be enough to restore the same
                // double. The independently multiplied power is compared with a tolerance that
                // grows with its size, since the elements of the diverging case can be large.
                EXPECT_EQ(value, power[i + d * j]) << c.name << " record " << i * d + j + 1;
                EXPECT_NEAR(value, want[i + d * j], 1e-12 * (1.0 + std::abs(want[i + d * j])));
            }
    }
    std::filesystem::remove(file);
}

// All coordinates at once against the coordinates' own solves in order: every column of U, the
// direct-solve lines and the file they leave behind. Columns of different lengths of series
// (one ending at its first term, one never converging) share one A'.
TEST(CphfSeries, AllCoordinatesAtOnceAreTheSolvesInOrder) {
    testing::scf("STO-3G.BAS", testing::asymmetric_water, 10);
    const Cphf_spaces s = cphf_storage();
    const auto d = static_cast<std::size_t>(s.d);
    const int ncoord = 9;
    const auto file = std::filesystem::temp_directory_path() /
                      ("cphf_all_" + std::to_string(::getpid()) + ".cphf");
    zarku_files_module::cphffilename = file.string();
    // A file that does not exist and one that is empty both read as an empty string, so the case
    // in which no power is written needs no separate treatment.
    auto read_file = [&] {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    };
    struct Case {
        const char* name;
        double scale;
        int last_long; // the last coordinate whose series needs a second power, 0 for none
        bool direct;
    };
    for (const Case& c : {Case{"converging", 0.04, 6, false}, Case{"diverging", 2.5, 9, true},
                          Case{"first terms only", 1e-14, 0, false}}) {
        auto A = zarku_qm_struct.cphfa.view();
        for (std::size_t j = 1; j <= d; ++j)
            for (std::size_t i = 1; i <= d; ++i)
                A(i, j) = c.scale * (std::sin(double(3 * i + 7 * j)) + (i == j ? 0.5 : 0.0));
        auto B = zarku_qm_struct.cphfb.view();
        // In the converging case coordinates 1 to 6 get cosines, 7 gets zeros, and 8 and 9 get
        // 1e-12, so the last three end at their first term. The file must then hold the power of
        // coordinate 6, not 9. With last_long 0 the cosines stay, and the tiny A' ends each series
        // at once.
        for (int x = 1; x <= ncoord; ++x)
            for (std::size_t i = 1; i <= d; ++i)
                B(i, x) = x > c.last_long && c.last_long > 0 ? (x == 7 ? 0.0 : 1e-12)
                                                             : std::cos(double(i * x));
        // The file of the previous case would otherwise be taken for this one's when no power is
        // written. It is removed again before the combined solve for the same reason.
        std::filesystem::remove(file);
        std::vector<double> one(d * ncoord);
        std::string one_text;
        {
            testing::Captured_unit out(zarku_files_module::ioutfile);
            // Solved in ascending order, each into its own column of one. The order matters
            // because a later solve may replace the file of an earlier one, and because the
            // messages are compared as one text.
            for (int x = 1; x <= ncoord; ++x)
                cphfsolve(x, {one.data() + d * static_cast<std::size_t>(x - 1), d});
            one_text = out.text();
        }
        const std::string one_file = read_file();
        std::filesystem::remove(file);
        std::vector<double> all(d * ncoord), power(d * d);
        std::string all_text;
        {
            testing::Captured_unit out(zarku_files_module::ioutfile);
            // Solves the same right-hand sides together, and must leave the same printed lines in
            // the same order and the same file, byte for byte. Only the solutions are allowed to
            // differ by rounding.
            cphf_solve_all(all, power);
            all_text = out.text();
        }
        EXPECT_EQ(all_text, one_text) << c.name;
        EXPECT_EQ(all_text.find("DIRECT SOLVE") != std::string::npos, c.direct) << all_text;
        EXPECT_EQ(read_file(), one_file) << c.name;
        EXPECT_EQ(one_file.empty(), c.last_long == 0) << c.name;
        for (std::size_t k = 0; k < all.size(); ++k)
            EXPECT_NEAR(all[k], one[k], 1e-13 * (1.0 + std::abs(one[k])))
                << c.name << ", entry " << k % d + 1 << " of coordinate " << k / d + 1;
    }
    std::filesystem::remove(file);
}

// Central differences of the basis-set matrices at fixed densities and orbitals.
Matrix overlap_matrix() {
    // Formed afresh from the current positions, so that central() can differentiate it. The result
    // is n x n, column-major, with the element count that central() needs to difference it entry
    // by entry.
    const int n = bas::nbasis;
    Matrix S(static_cast<std::size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            S[static_cast<std::size_t>(i - 1 + n * (j - 1))] =
                zarku_overlap_module::contracted_overlap(i, j);
    return S;
}

// C^T M C' over the pairs (a, i) of one spin: C(:, a), C(:, i).
std::vector<double> to_pairs(const Matrix& M, const double* C, int n, int nocc) {
    // The virtual orbital a is the outer loop and the occupied i the inner one, which is the row
    // order within a spin block of B. For water the entries are (6, 1) to (6, 5), then (7, 1) to
    // (7, 5). Callers that add energies or offsets must follow the same order.
    std::vector<double> out;
    for (int a = nocc + 1; a <= n; ++a)
        for (int i = 1; i <= nocc; ++i) {
            double sum = 0.0;
            for (int nu = 1; nu <= n; ++nu)
                for (int mu = 1; mu <= n; ++mu)
                    sum += C[mu - 1 + n * (a - 1)] *
                           M[static_cast<std::size_t>(mu - 1 + n * (nu - 1))] *
                           C[nu - 1 + n * (i - 1)];
            out.push_back(sum);
        }
    return out;
}

class CphfFourCentre : public ::testing::TestWithParam<Molecule_case> {};

// The quartet walk of cphfb4cnt is, per pair (a, i) of spin s and coordinate x,
// C_a^T [dG_s/dx - J(T_alpha + T_beta) + K(T_s)] C_i: dG_s/dx the change of the two-electron
// operator G_s = J(P) - K(P_s) with the basis at fixed densities, T_s = C_o (C_o^T dS/dx C_o)
// C_o^T the occupied-overlap response carried back to the basis.
TEST_P(CphfFourCentre, WalkIsTheDerivativeOperatorAndOverlapResponse) {
    scf_of(GetParam());
    Closed_shell_beta beta;
    const Cphf_spaces s = cphf_storage();
    // The walk is called directly on zeroed storage, so B holds what cphfb4cnt adds and nothing
    // else. Going through formcphfb would not isolate this part.
    hessian_detail::for_each_quartet_class(
        s.n, [](int I, int J, int K, int L) { cphfb4cnt(I, J, K, L); });
    const auto B = std::as_const(zarku_qm_struct.cphfb).view();

    const int n = s.n;
    const auto nn = static_cast<std::size_t>(n) * n;
    const bool unrst = zarku_method.unrst;
    // X holds the density of each spin and PT their total. In an unrestricted record dense is the
    // alpha density, so beta has to be added to it; in a closed-shell record it is already the
    // total, and each spin gets half.
    Matrix X[2], PT(zarku_qm_struct.dense.begin(), zarku_qm_struct.dense.end());
    if (unrst) {
        X[0] = PT;
        X[1].assign(zarku_qm_struct.denseb.begin(), zarku_qm_struct.denseb.end());
        for (std::size_t k = 0; k < nn; ++k)
            PT[k] += X[1][k];
    } else {
        X[0] = PT;
        for (double& x : X[0])
            x *= 0.5;
        X[1] = X[0];
    }
    const double* C[2] = {zarku_qm_struct.co.data(), zarku_qm_struct.cob.data()};
    const int nocc[2] = {s.na, s.nb};
    const testing::Eri_table eri;
    double largest = 0.0;
    for (int x = 1; x <= 3 * mol::natom; ++x) {
        const auto k = static_cast<std::size_t>(x - 1);
        const Matrix dS = central(k, overlap_matrix);
        Matrix T[2];
        for (int sp = 0; sp < 2; ++sp) {
            T[sp].assign(nn, 0.0);
            for (int i = 1; i <= nocc[sp]; ++i)
                for (int j = 1; j <= nocc[sp]; ++j) {
                    // Element (i, j) of the overlap derivative between two occupied orbitals. The
                    // loops below carry it back to the basis as S_ij C_j C_i^T, and summing over
                    // the pairs gives T_s.
                    double sij = 0.0;
                    for (int nu = 1; nu <= n; ++nu)
                        for (int mu = 1; mu <= n; ++mu)
                            sij += C[sp][mu - 1 + n * (i - 1)] *
                                   dS[static_cast<std::size_t>(mu - 1 + n * (nu - 1))] *
                                   C[sp][nu - 1 + n * (j - 1)];
                    for (int c2 = 1; c2 <= n; ++c2)
                        for (int r = 1; r <= n; ++r)
                            T[sp][static_cast<std::size_t>(r - 1 + n * (c2 - 1))] +=
                                sij * C[sp][r - 1 + n * (j - 1)] * C[sp][c2 - 1 + n * (i - 1)];
                }
        }
        // The Coulomb part of the response acts on both spins' overlap change, while the exchange
        // part takes only the spin's own T.
        Matrix Tsum = T[0];
        for (std::size_t e = 0; e < nn; ++e)
            Tsum[e] += T[1][e];
        for (int sp = 0; sp < 2; ++sp) {
            // the pair tables follow the positions
            const Matrix dG = central(k, [&] {
                zarku_cshell_eri_module::get_eri_precomputables();
                const testing::Eri_table moved;
                return testing::coulomb_exchange(moved, PT, X[sp], 1.0);
            });
            // central() has put the coordinate back, but the tables still describe its last step,
            // -2h. They are rebuilt here so that the next difference and any later use start from
            // the true geometry.
            zarku_cshell_eri_module::get_eri_precomputables();
            const Matrix response = testing::coulomb_exchange(eri, Tsum, T[sp], 1.0);
            Matrix M(nn);
            for (std::size_t e = 0; e < nn; ++e)
                M[e] = dG[e] - response[e];
            const std::vector<double> want = to_pairs(M, C[sp], n, nocc[sp]);
            // Alpha rows come first and beta rows follow after G of them. For water G is 10, so
            // the first beta pair is row 11.
            const std::int64_t offset = sp == 0 ? 0 : s.G;
            for (std::size_t r = 0; r < want.size(); ++r) {
                EXPECT_NEAR(B(offset + static_cast<std::int64_t>(r) + 1, x), want[r], 1e-9)
                    << "spin " << sp << ", row " << r + 1 << ", coordinate " << x;
                largest = std::max(largest, std::abs(want[r]));
            }
        }
    }
    EXPECT_GT(largest, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Molecules, CphfFourCentre, ::testing::ValuesIn(matrix_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Orbitals without a gap, coordinates and solutions that do not fit, and storage of the wrong
// size stop the job naming the routine.
TEST(CphfErrors, BadInputStopsNamingTheRoutine) {
    // Each call is a lambda without captures, which converts to a plain function pointer. The
    // cases therefore act through the global record, and any vectors they need are made inside
    // them.
    struct Bad {
        void (*call)();
        const char* words;
    };
    const Bad cases[] = {
        {[] {
             // A gap of 5e-9 lies under the limit of 1e-8 although it is not zero. The energies
             // are the denominators of the scaling, so such a pair would blow up the matrix
             // instead of failing visibly.
             zarku_qm_struct.E(6) = zarku_qm_struct.E(5) + 5e-9;
             scalecphfa();
         },
         "scalecphfa: occupied alpha orbital 5 and virtual orbital 6 differ in energy by less "
         "than 1e-8 hartree"},
        {[] {
             zarku_qm_struct.Eb(7) = zarku_qm_struct.Eb(2);
             formcphfb();
         },
         "formcphfb: occupied beta orbital 2 and virtual orbital 7 differ in energy by less than "
         "1e-8 hartree"},
        {[] {
             // The vector has the right 20 entries, so the coordinate is the one thing wrong:
             // three atoms have 9 coordinates. The next case turns this round, with a valid
             // coordinate and 19 entries.
             std::vector<double> u(20);
             cphfsolve(10, u);
         },
         "cphfsolve: coordinate 10 outside 1 .. 9"},
        {[] {
             std::vector<double> u(19);
             dmxderiv(1, u);
         },
         "dmxderiv: a solution of 19 entries for 20 pairs"},
        {[] {
             // The indices are valid and a matrix is allocated, so it must be the size of A that
             // is noticed.
             zarku_qm_struct.cphfa.release();
             zarku_qm_struct.cphfa.allocate(10, 10);
             formcphfa(1, 2, 3, 4);
         },
         "formcphfa: the CPHF A matrix is not made for 20 x 20"},
        {[] { formcphfa(1, 2, 3, 8); }, "formcphfa: basis function 8 outside 1 .. 7"},
        {[] {
             std::array<double, 12> g;
             std::array<int, 4> at;
             cphfb2egrad(0, 2, 3, 4, g, at);
         },
         "cphfb2egrad: basis function 0 outside 1 .. 7"},
    };
    for (const Bad& c : cases) {
        // The SCF is repeated for each case because the cases spoil orbital energies or storage in
        // the shared record, and the next one must fail for its own reason.
        testing::scf("STO-3G.BAS", testing::asymmetric_water, 10);
        Closed_shell_beta beta;
        cphf_storage();
        testing::Captured_unit out(zarku_files_module::ioutfile);
        // Stays -1 if the call returns normally, so a missing stop fails the check for status 1.
        int status = -1;
        try {
            // While this guard lives, a fatal stop is thrown as Fatal_exit instead of ending the
            // process, which would take the remaining tests with it.
            kestro::Mexit_guard guard;
            c.call();
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.words;
        EXPECT_NE(out.text().find(c.words), std::string::npos) << c.words;
    }
}

// The beta storage of a closed shell lives as long as the guard; an unrestricted job's is left.
TEST(CphfErrors, ClosedShellBetaStorageIsMadeAndReleased) {
    testing::scf("STO-3G.BAS", testing::asymmetric_water, 10);
    // The precondition that gives the test its meaning: a closed-shell SCF leaves no beta
    // orbitals, so those seen inside the scope were made by the guard.
    ASSERT_FALSE(zarku_qm_struct.cob.allocated());
    const std::vector<double> co(zarku_qm_struct.co.begin(), zarku_qm_struct.co.end());
    {
        Closed_shell_beta beta;
        // The beta orbitals are equal to the alpha ones element by element, and the energies
        // likewise. The routines that loop over two spins can then treat a closed shell as a
        // special case of the general one.
        EXPECT_EQ(std::vector<double>(zarku_qm_struct.cob.begin(), zarku_qm_struct.cob.end()), co);
        EXPECT_EQ(zarku_qm_struct.Eb(5), zarku_qm_struct.E(5));
        EXPECT_TRUE(zarku_qm_struct.ob.allocated());
        EXPECT_TRUE(zarku_qm_struct.denseb.allocated());
    }
    // The four arrays that the guard made must be gone after the scope, so that a later
    // closed-shell job does not meet leftover beta storage. The alpha orbitals must come through
    // unchanged.
    for (auto* a :
         {&zarku_qm_struct.cob, &zarku_qm_struct.Eb, &zarku_qm_struct.ob, &zarku_qm_struct.denseb})
        EXPECT_FALSE(a->allocated());
    EXPECT_EQ(std::vector<double>(zarku_qm_struct.co.begin(), zarku_qm_struct.co.end()), co);
    testing::scf("STO-3G.BAS", hydroxyl, 5, 4);
    { Closed_shell_beta beta; }
    // Here the beta orbitals belong to the SCF itself. Releasing them with the guard would destroy
    // results that the job still needs.
    EXPECT_TRUE(zarku_qm_struct.cob.allocated());
}

// Jobs from job files, run through the stand-alone job's own steps.
class CphfJob : public testing::Job_folder {
protected:
    struct Spin_densities {
        Matrix alpha, beta; // closed shell: each half the total
    };
    // The job's SCF at the given positions.
    Spin_densities scf_densities(const std::string& keywords,
                                 const std::vector<testing::Xyz_atom>& atoms) {
        Spin_densities d;
        run(keywords, atoms, [&] {
            // The densities are copied inside the body, which runs after the SCF step and before
            // finalize, while the record is certain to hold them.
            d.alpha.assign(zarku_qm_struct.dense.begin(), zarku_qm_struct.dense.end());
            if (zarku_method.unrst) {
                d.beta.assign(zarku_qm_struct.denseb.begin(), zarku_qm_struct.denseb.end());
            } else {
                // A closed-shell record holds the total density, so it is halved to compare with
                // the per-spin derivatives from the response equations.
                for (double& x : d.alpha)
                    x *= 0.5;
                d.beta = d.alpha;
            }
        });
        return d;
    }
    // The density derivatives of every coordinate from the response equations.
    std::vector<Spin_densities> response_densities(const std::string& keywords,
                                                   const std::vector<testing::Xyz_atom>& atoms) {
        std::vector<Spin_densities> out;
        run(keywords, atoms, [&] {
            // The order of the calls is fixed: storage first, then A from the integrals, then its
            // scaling by the orbital energies, then the right-hand sides. The solves need both
            // finished matrices, and A serves every coordinate.
            Closed_shell_beta beta;
            const Cphf_spaces s = cphf_storage();
            build_cphfa();
            scalecphfa();
            formcphfb();
            std::vector<double> u(static_cast<std::size_t>(s.d));
            auto& scratch = zarku_scratch_module::zarku_scratch;
            const auto nn = static_cast<std::ptrdiff_t>(s.n) * s.n;
            for (int c = 1; c <= 3 * mol::natom; ++c) {
                cphfsolve(c, u);
                dmxderiv(c, u);
                // dmxderiv leaves the alpha and beta derivatives in two scratch arrays that the
                // next coordinate overwrites, so they are copied at once. Exactly n x n entries
                // are taken, whatever the length of the scratch arrays.
                out.push_back({Matrix(scratch.wmat1.begin(), scratch.wmat1.begin() + nn),
                               Matrix(scratch.wmat2.begin(), scratch.wmat2.begin() + nn)});
            }
        });
        return out;
    }

private:
    template <class Body>
    void run(const std::string& keywords, const std::vector<testing::Xyz_atom>& atoms,
             Body&& body) {
        // The tight convergence settings are added to each job's keywords, because the densities
        // are later subtracted and divided by a small step.
        testing::write_file(dir() / "mol.in",
                            keywords + testing::tight + "\n\n" + testing::atom_lines(atoms) + "\n");
        // nothing left from the record-level tests
        zarku_calculated_module::deallocate_zarku_qm_struct(zarku_qm_struct);
        try {
            kestro::Mexit_guard guard;
            start_job("mol.in");
            run_job_step();
            body();
            finalize(zarku_files_module::ioutfile, 0, 0);
        } catch (const kestro::Fatal_exit& e) {
            // A stopped job is recorded as a failure together with its output, but the caller
            // carries on with empty results. That is why the tests check the number of derivatives
            // and the matrix sizes before indexing them.
            ADD_FAILURE() << "job stopped with status " << e.status << ":\n"
                          << testing::file_text(dir() / "mol.out");
        }
    }
};

struct Job_case {
    const char* name;
    const char* keywords;
    const std::vector<testing::Atom>* atoms;
};

std::vector<testing::Xyz_atom> xyz_atoms(const std::vector<testing::Atom>& atoms) {
    // Indexed by atomic number and ending at oxygen, so the molecules passed in may hold nothing
    // heavier. In the input atoms z is the atomic number and z_coord the third coordinate.
    static const char* symbols[9] = {"", "H", "He", "Li", "Be", "B", "C", "N", "O"};
    std::vector<testing::Xyz_atom> out;
    for (const auto& a : atoms)
        out.push_back({symbols[a.z], a.x, a.y, a.z_coord});
    return out;
}

// The job fixture is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class CphfDensityDerivative : public CphfJob, public ::testing::WithParamInterface<Job_case> {};

// P^x of both spins equals the central difference (h = 1e-4 bohr) of the converged SCF
// densities; both are symmetric, and a closed shell's two spins agree.
TEST_P(CphfDensityDerivative, IsTheDifferenceOfTheScfDensity) {
    const Job_case& c = GetParam();
    const std::vector<testing::Xyz_atom> atoms = xyz_atoms(*c.atoms);
    const std::vector<Spin_densities> P = response_densities(c.keywords, atoms);
    ASSERT_EQ(P.size(), 3 * atoms.size());
    const double h = 1e-4;
    double largest = 0.0;
    for (std::size_t x = 0; x < P.size(); ++x) {
        std::vector<testing::Xyz_atom> moved = atoms;
        // Coordinate x belongs to atom x / 3 and direction x % 3, so x = 4 is the second atom's y.
        // This is the order in which the response densities were collected.
        double& q = x % 3 == 0 ? moved[x / 3].x : x % 3 == 1 ? moved[x / 3].y : moved[x / 3].z;
        const double q0 = q;
        // Both displacements start from the saved value, and moved is a fresh copy for each
        // coordinate, so one atom at a time is off its place.
        q = q0 + h;
        const Spin_densities plus = scf_densities(c.keywords, moved);
        q = q0 - h;
        const Spin_densities minus = scf_densities(c.keywords, moved);
        const auto nn = P[x].alpha.size();
        // Recovers the dimension from the number of elements. Rounding keeps a square root that
        // comes out just below a whole number from being cut to the one beneath it.
        const auto n = static_cast<std::size_t>(std::lround(std::sqrt(double(nn))));
        ASSERT_EQ(plus.alpha.size(), nn);
        for (int sp = 0; sp < 2; ++sp) {
            const Matrix& got = sp == 0 ? P[x].alpha : P[x].beta;
            const Matrix& p = sp == 0 ? plus.alpha : plus.beta;
            const Matrix& m = sp == 0 ? minus.alpha : minus.beta;
            for (std::size_t k = 0; k < nn; ++k) {
                // Errors in the densities are divided by 2h = 2e-4, so an error of 1e-10 in the
                // difference becomes 5e-7. This sets the tolerance of 1e-6 and explains the need
                // for tightly converged jobs.
                const double want = (p[k] - m[k]) / (2 * h);
                EXPECT_NEAR(got[k], want, 1e-6) << "spin " << sp << ", coordinate " << x + 1
                                                << ", element " << k % n + 1 << ", " << k / n + 1;
                // Compares each element with its transpose, exactly. For n = 7, k = 9 is row 2 and
                // column 1 counted from 0, and the partner is 2 * 7 + 1 = 15.
                EXPECT_EQ(got[k], got[(k % n) * n + k / n]);
                largest = std::max(largest, std::abs(want));
            }
        }
        // The spins may differ in an unrestricted job, so their agreement is asked for only when
        // the keywords do not begin with UHF.
        if (!std::string(c.keywords).starts_with("UHF")) {
            for (std::size_t k = 0; k < nn; ++k)
                EXPECT_NEAR(P[x].alpha[k], P[x].beta[k], 1e-12) << "coordinate " << x + 1;
        }
    }
    EXPECT_GT(largest, 0.1);
}

const std::vector<Job_case> job_cases = {
    {"WaterSto3g", "HF BASIS=STO-3G", &testing::asymmetric_water},
    {"Water631Gs", "HF BASIS=6-31G*", &testing::asymmetric_water},
    {"FormaldehydeSto3g", "HF BASIS=STO-3G", &testing::formaldehyde},
    {"Formaldehyde631Gs", "HF BASIS=6-31G*", &testing::formaldehyde},
    // Not OH: the beta pi hole of a diatomic turns freely about the bond, so a displaced OH's SCF
    // density depends on where its SCF lands, not on the geometry alone.
    {"WaterCationSto3gUnrestricted", "UHF BASIS=STO-3G CHARGE=1 MULT=2",
     &testing::asymmetric_water},
};

INSTANTIATE_TEST_SUITE_P(Molecules, CphfDensityDerivative, ::testing::ValuesIn(job_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dipole integrals (mu|r_k|nu) about the origin, n x n per direction.
std::array<Matrix, 3> dipole_integrals() {
    using hessian_detail::basis_function;
    const int n = bas::nbasis;
    std::array<Matrix, 3> r;
    for (int k = 0; k < 3; ++k) {
        r[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(n) * n, 0.0);
        // Powers of x, y and z in the operator: a single 1 at position k selects r_k. The three
        // zeros at the end of the xmoment call place its origin at the coordinate origin.
        int m[3] = {0, 0, 0};
        m[k] = 1;
        for (int nu = 1; nu <= n; ++nu)
            for (int mu = 1; mu <= n; ++mu) {
                const auto f = basis_function(mu), g = basis_function(nu);
                // The contracted integral is the double sum over both functions' primitives, each
                // weighted by its coefficients.
                double sum = 0.0;
                for (int p = 0; p < f.nprim; ++p)
                    for (int q = 0; q < g.nprim; ++q)
                        sum += f.coefs[p] * g.coefs[q] *
                               xmoment(f.exps[p], g.exps[q], f.powers[0], f.powers[1], f.powers[2],
                                       g.powers[0], g.powers[1], g.powers[2], m[0], m[1], m[2],
                                       f.centre[0], f.centre[1], f.centre[2], g.centre[0],
                                       g.centre[1], g.centre[2], 0.0, 0.0, 0.0);
                r[static_cast<std::size_t>(k)][static_cast<std::size_t>(mu - 1 + n * (nu - 1))] =
                    sum;
            }
    }
    return r;
}

// alpha(k, l) = -tr(P^l r_k), P^l the response of the density to a uniform field along l
// (h' = F r_l on an electron): the right-hand side C_a^T r_l C_i over e_i - e_a, the same
// scaled A matrix and series as the nuclear coordinates.
std::array<std::array<double, 3>, 3> response_polarisability() {
    // Needs the record of a converged closed-shell or unrestricted SCF and must be called before
    // another SCF replaces its orbitals. The guard provides the beta side for closed shells.
    Closed_shell_beta beta;
    const Cphf_spaces s = cphf_storage();
    build_cphfa();
    scalecphfa();
    const std::array<Matrix, 3> r = dipole_integrals();
    const int n = s.n;
    const auto d = static_cast<std::size_t>(s.d);
    const double* C[2] = {zarku_qm_struct.co.data(), zarku_qm_struct.cob.data()};
    const double* e[2] = {zarku_qm_struct.E.data(), zarku_qm_struct.Eb.data()};
    const int nocc[2] = {s.na, s.nb};
    std::array<std::array<double, 3>, 3> alpha{};
    for (std::size_t l = 0; l < 3; ++l) {
        std::vector<double> x(d), u(d), power(d * d);
        for (int sp = 0; sp < 2; ++sp) {
            const std::vector<double> b = to_pairs(r[l], C[sp], n, nocc[sp]);
            // k steps through the pairs in the order that to_pairs produced them, so the two loops
            // must keep a outside and i inside. The denominators e_i - e_a are negative for a gap
            // between occupied and virtual levels.
            std::size_t k = 0;
            for (int a = nocc[sp] + 1; a <= n; ++a)
                for (int i = 1; i <= nocc[sp]; ++i, ++k)
                    x[static_cast<std::size_t>(sp == 0 ? 0 : s.G) + k] =
                        b[k] / (e[sp][i - 1] - e[sp][a - 1]);
        }
        const auto A = std::as_const(zarku_qm_struct.cphfa).view();
        // The scaled A' does not depend on the perturbation, so one matrix serves the three field
        // directions. If the series does not settle, the routine solves directly and u is still
        // the solution.
        cphf_series(s.d, {A.data(), d * d}, x, u, power);
        Matrix P(static_cast<std::size_t>(n) * n, 0.0);
        for (int sp = 0; sp < 2; ++sp) {
            std::size_t k = 0;
            for (int a = nocc[sp] + 1; a <= n; ++a)
                for (int i = 1; i <= nocc[sp]; ++i, ++k) {
                    const double t = u[static_cast<std::size_t>(sp == 0 ? 0 : s.G) + k];
                    // Each amplitude mixes virtual a into occupied i, which changes the density by
                    // C_a C_i^T plus its transpose. Both spins are added into one matrix, since
                    // the dipole sees the total density.
                    for (int q = 1; q <= n; ++q)
                        for (int p = 1; p <= n; ++p)
                            P[static_cast<std::size_t>(p - 1 + n * (q - 1))] +=
                                t * (C[sp][p - 1 + n * (a - 1)] * C[sp][q - 1 + n * (i - 1)] +
                                     C[sp][p - 1 + n * (i - 1)] * C[sp][q - 1 + n * (a - 1)]);
                }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            // The sum of elementwise products equals the trace of the matrix product because P and
            // r_k are both symmetric. The minus sign outside comes from the charge of the
            // electron.
            double tr = 0.0;
            for (std::size_t e2 = 0; e2 < P.size(); ++e2)
                tr += P[e2] * r[k][e2];
            alpha[k][l] = -tr;
        }
    }
    zarku_qm_struct.cphfa.release();
    zarku_qm_struct.cphfb.release();
    return alpha;
}

struct Polarisability_case {
    const char* name;
    const char* basis;
    const char* psi4_file;
};

void PrintTo(const Polarisability_case& c, std::ostream* os) {
    *os << c.name;
}

class CphfPolarisability : public testing::Job_folder,
                           public ::testing::WithParamInterface<Polarisability_case> {};

// The static polarisability of water from the response equations against central differences
// of the dipole in a field of +-1e-4 au made by two point charges 2000 bohr away (job
// interface), and against psi4's finite-field dipoles.
TEST_P(CphfPolarisability, IsTheFieldDerivativeOfTheDipole) {
    namespace api = zarku_api_module;
    const Polarisability_case& c = GetParam();
    zarku_calculated_module::deallocate_zarku_qm_struct(zarku_qm_struct);
    api::Host_keywords line("HF BASIS=" + std::string(c.basis) + testing::tight);
    const std::vector<int> z = {8, 1, 1};
    // Starts nonzero so that an interface call that never set it would fail the check.
    int ierr = -1;
    api::set_zarku_job("pol", line, 3, z, true, ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<double> coords;
    // The test molecules are in bohr while the interface takes angstrom, hence the division. The
    // point charges below are converted in the same way.
    for (const auto& a : testing::asymmetric_water)
        for (double q : {a.x, a.y, a.z_coord})
            coords.push_back(q / mol::angstrom_to_bohr);
    // Charges come in groups of four, x, y, z and q, so the count is the length over 4, and an
    // empty list means no field. A failed assertion in here leaves the lambda only, not the test.
    auto step = [&](const std::vector<double>& charges) {
        double energy = 0.0;
        api::get_zarku_energy(coords, static_cast<int>(charges.size() / 4), charges, energy, ierr);
        ASSERT_EQ(ierr, 0);
    };
    // The response equations work on the orbitals of the field-free molecule, so this step and the
    // polarisability must precede the steps with charges, which replace the record.
    step({});
    const auto alpha = response_polarisability();

    const double F = 1e-4, R = 2000.0;
    std::array<std::array<double, 3>, 3> fd{};
    for (std::size_t l = 0; l < 3; ++l) {
        std::array<double, 3> mu[2];
        for (int side = 0; side < 2; ++side) {
            // q at +R e_l and -q at -R e_l: a field of -2q/R^2 along l at the molecule
            const double q = -(side == 0 ? F : -F) * R * R / 2.0;
            std::vector<double> charges(8, 0.0);
            charges[l] = R / mol::angstrom_to_bohr;
            charges[3] = q;
            charges[4 + l] = -R / mol::angstrom_to_bohr;
            charges[7] = -q;
            step(charges);
            // Evaluates the dipole of the density just converged, so it has to follow each step;
            // last_dipole() then hands back that result.
            dipole();
            for (std::size_t k = 0; k < 3; ++k)
                mu[side][k] = last_dipole().mu[k];
        }
        for (std::size_t k = 0; k < 3; ++k)
            fd[k][l] = (mu[0][k] - mu[1][k]) / (2 * F);
    }
    // The job is kept until the last dipole has been taken, since each field step runs on it. The
    // comparisons below use copies.
    api::delete_zarku_job(ierr);

    const std::vector<double> psi4 = testing::numbers(testing::reference_text(c.psi4_file));
    ASSERT_EQ(psi4.size(), 9u);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t l = 0; l < 3; ++l) {
            // The relative part suits the large diagonal elements, and the small absolute part
            // keeps elements near zero from asking for impossible agreement. Row k is the dipole
            // component and column l the field direction, as in alpha.
            EXPECT_NEAR(alpha[k][l], fd[k][l], 1e-5 * std::abs(fd[k][l]) + 1e-7)
                << "element (" << k + 1 << ", " << l + 1 << ")";
            // psi4's perturbation strength is minus the field
            const double ref = -psi4[3 * k + l];
            EXPECT_NEAR(alpha[k][l], ref, 1e-5 * std::abs(ref) + 1e-7)
                << "psi4, element (" << k + 1 << ", " << l + 1 << ")";
        }
    EXPECT_GT(alpha[0][0], 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, CphfPolarisability,
    ::testing::Values(Polarisability_case{"Sto3g", "STO-3G", "water_sto3g_polarizability_psi4.txt"},
                      Polarisability_case{"Basis631Gs", "6-31G*",
                                          "water_631gs_polarizability_psi4.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarku
