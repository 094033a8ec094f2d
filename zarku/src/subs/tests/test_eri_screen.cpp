/*
 * Checks the screening tables of the integral engine and the horizontal recurrence that turns
 * stored classes into integrals. The fixture builds the basis and pair list for water, which fills
 * the shared tables in the basis module, and its tests compare those tables with values formed
 * directly from exponents, coefficients and reference integrals. Because the tables are module
 * state, a test that changes the density must rerun the matching cutoff routine before it reads a
 * bound. The recurrence and distribution tests need no molecule and work on made-up stores and
 * weights.
 */
#include "zarku/src/subs/eri_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/tests/eri_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace cut = zarku_cutoff_module;
constexpr double two_pi_52 = 34.986836655249725;

// Each row is nuclear charge, then x, y, z. Oxygen sits at the origin, which makes the pair
// centres on it zero and simplifies the cross-atom formulas below.
const std::vector<testing::Eri_atom> water = {
    {8, 0.0, 0.0, 0.0}, {1, 1.4305, 0.0, 1.1093}, {1, -1.4305, 0.0, 1.1093}};

class Water : public ::testing::Test {
protected:
    void SetUp() override { list_ = testing::set_up_eri(testing::test_basis("6-31GS.BAS"), water); }
    // Shell numbers are one-based and the first index runs fastest, so y(2, 3) reads element 1 + 2
    // * nshell.
    double y(int s, int t) const {
        return bas::ycutoff[static_cast<std::size_t>((s - 1) + bas::nshell * (t - 1))];
    }
    Eri_pair_list list_;
};

// Same layout as the shell tables, but over primitives: the stride is jbasis, and P and Q are
// one-based primitive numbers counted through kstart, not shell numbers.
std::size_t pidx(int P, int Q) {
    return static_cast<std::size_t>((P - 1) + bas::jbasis * (Q - 1));
}

TEST_F(Water, PairTablesOfPrimitivesOnOneCentre) {
    auto& rec = bas::zarku_basis;
    auto expo = rec.prim_expo_view();
    // Shells 1 and 2 both sit on oxygen.
    const int P = rec.kstart[0], Q = rec.kstart[1] + 1;
    // P is the first primitive of shell 1 and Q the second of shell 2, hence row 1 for one
    // exponent and row 2 for the other.
    const double a = expo(1, rec.ksumtype[0]), b = expo(2, rec.ksumtype[1]);
    EXPECT_DOUBLE_EQ(bas::apri[pidx(P, Q)], a + b);
    // With both primitives on one centre the distance is zero, the exponential becomes 1 and only
    // 1/(a + b) is left.
    EXPECT_DOUBLE_EQ(bas::kpri[pidx(P, Q)], 1.0 / (a + b));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(bas::ppri[static_cast<std::size_t>(k) + 3 * pidx(P, Q)], 0.0, 1e-15);
    // A pair across atoms: oxygen's first primitive and the first hydrogen's.
    const int sH = 5; // first hydrogen shell
    ASSERT_EQ(rec.katom[sH - 1], 2);
    const int R = rec.kstart[sH - 1];
    const double c = expo(1, rec.ksumtype[sH - 1]);
    // Squared oxygen-hydrogen distance, about 2.046 + 1.231 = 3.277. The z part enters only
    // through the exponential, since the centre is checked for x alone.
    const double d2 = 1.4305 * 1.4305 + 1.1093 * 1.1093;
    EXPECT_NEAR(bas::kpri[pidx(P, R)], std::exp(-a * c / (a + c) * d2) / (a + c), 1e-15);
    // The pair centre is (a * 0 + c * 1.4305) / (a + c): oxygen's term drops out because its x is
    // zero.
    EXPECT_NEAR(bas::ppri[0 + 3 * pidx(P, R)], c * 1.4305 / (a + c), 1e-14);
    auto pc = rec.norm_coeff_view();
    // pair_factor must already contain both normalised contraction coefficients, so code that uses
    // it must not multiply them in again.
    EXPECT_DOUBLE_EQ(rec.pair_factor(P, R, 0, 0),
                     bas::kpri[pidx(P, R)] * pc(1, rec.ksumtype[0]) * pc(1, rec.ksumtype[sH - 1]));
}

TEST_F(Water, SchwarzBoundsAreTheLargestDiagonalIntegrals) {
    const int ns = bas::nshell;
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t) {
            // Exact equality: both orders of a shell pair must carry the same bits, or a quartet
            // could be kept or dropped depending on how its pair is written.
            EXPECT_EQ(y(s, t), y(t, s));
            // The expected bound is the root of the largest |(ij|ij)| over all functions of the
            // two shells. One value then serves the whole shell pair, because |(ij|kl)| is at most
            // sqrt((ij|ij)) * sqrt((kl|kl)).
            double m = 0.0;
            const Shell_block a = shell_block(s), b = shell_block(t);
            for (int i = a.first; i < a.first + a.count; ++i)
                for (int j = b.first; j < b.first + b.count; ++j)
                    m = std::max(m, std::abs(testing::reference_integral(i, j, i, j)));
            EXPECT_NEAR(y(s, t), std::sqrt(m), 1e-13) << "shells " << s << " " << t;
        }
}

TEST_F(Water, SchwarzBoundHoldsForEveryQuartet) {
    Eri_quartet_work w;
    const int ns = bas::nshell;
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t)
            for (int u = 1; u <= ns; ++u)
                for (int v = 1; v <= ns; ++v) {
                    // The relative slack of 1e-12 is needed because a quartet with equal bra and
                    // ket attains the bound, so rounding alone can put the integral slightly above
                    // it.
                    const double bound = cut::schwarz_product(s, t, u, v);
                    for (double x : testing::engine_quartet(list_, s, t, u, v, w))
                        ASSERT_LE(std::abs(x), bound * (1 + 1e-12))
                            << "shells " << s << " " << t << " " << u << " " << v;
                }
}

// For two s primitives the diagonal class is [s|s]^(0) = F_0(0)/sqrt(2 zeta), so the bound is
// 2 pi^(5/2) |K c_p c_q| (2 zeta)^(-1/4).
TEST_F(Water, PrimitiveBoundOfAnSPairHasItsClosedForm) {
    auto& rec = bas::zarku_basis;
    auto pc = rec.norm_coeff_view();
    const int s = 1, t = 5; // oxygen 1s, hydrogen 1s
    for (int q = 1; q <= rec.kprim[t - 1]; ++q)
        for (int p = 1; p <= rec.kprim[s - 1]; ++p) {
            const int P = rec.kstart[s - 1] + p - 1, Q = rec.kstart[t - 1] + q - 1;
            // K takes the contraction coefficients along with the exponential factor, so the bound
            // is for the contracted contribution of the primitive pair and not for the bare
            // Gaussians.
            const double K =
                bas::kpri[pidx(P, Q)] * pc(p, rec.ksumtype[s - 1]) * pc(q, rec.ksumtype[t - 1]);
            const double want =
                two_pi_52 * std::abs(K) * std::pow(2 * bas::apri[pidx(P, Q)], -0.25);
            // The tolerance scales with the expected value, which holds very small and very large
            // primitive pairs to the same relative accuracy.
            EXPECT_NEAR(bas::cutprim[pidx(P, Q)], want, 1e-13 * want) << p << " " << q;
        }
}

// Both the Schwarz product alone and its product with the density must exceed the cutoff. In the
// first row 1e-7 * 10 would be large enough, yet the quartet fails because 1e-7 is not above 1e-7.
// In the second, 2e-7 * 0.5 equals 1e-7 exactly, since halving changes only the exponent of a
// double.
TEST(QuartetTests, StrictInequalities) {
    struct Case {
        const char* name;
        double S, dnmax, cutoff;
        bool passes;
    } cases[] = {
        {"Schwarz product equal to the cutoff", 1e-7, 10.0, 1e-7, false},
        {"product with the density equal to the cutoff", 2e-7, 0.5, 1e-7, false},
        {"just above", 2e-7, 0.5000001, 1e-7, true},
        {"zero density", 1.0, 0.0, 1e-7, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cut::quartet_passes(c.S, c.dnmax, c.cutoff), c.passes) << c.name;
    // The first three arguments multiply to exactly the cutoff, 0.5 * 2.0 * 1e-8, so the strict
    // test fails. Raising the third to 1.0000001e-8 is enough to pass.
    EXPECT_FALSE(cut::prim_quartet_passes(0.5, 2.0, 1e-8, 1e-8));
    EXPECT_TRUE(cut::prim_quartet_passes(0.5, 2.0, 1.0000001e-8, 1e-8));
}

TEST_F(Water, PrimitiveScreeningDropsExactlyTheQuartetsAtOrBelowTheCutoff) {
    Eri_quartet_work w;
    const Eri_shell_pair* bra = list_.find(1, 5);
    const Eri_shell_pair* ket = list_.find(2, 7);
    const double dnmax = 0.75;
    // Cutoff equal to one quartet's product: that quartet and all smaller ones are dropped.
    std::vector<double> products;
    // The density factor stands between the two pair bounds on purpose of equality: a cutoff taken
    // from this list must match the engine's product to the last bit, and another order of
    // multiplication could round differently.
    for (int b = 0; b < bra->count; ++b)
        for (int k = 0; k < ket->count; ++k)
            products.push_back(list_.cutprim[static_cast<std::size_t>(bra->first + b)] * dnmax *
                               list_.cutprim[static_cast<std::size_t>(ket->first + k)]);
    // The cutoffs cover two values that equal a product, zero, which keeps each positive product,
    // and one so large that nothing survives.
    for (double primcut : {products[1], products[4], 0.0, 1e30}) {
        int want = 0;
        // Each comparison adds 0 or 1, giving the number of primitive quartets strictly above the
        // cutoff, which is what contract_quartet returns.
        for (double p : products)
            want += p > primcut;
        EXPECT_EQ(contract_quartet(list_, *bra, *ket, dnmax, primcut, true, false, w), want)
            << primcut;
    }
    // With nothing dropped the store equals the unscreened one; with everything dropped it is 0.
    EXPECT_EQ(contract_quartet(list_, *bra, *ket, dnmax, 1e30, true, false, w), 0);
    // The work area is shared by all the calls above, including the one with cutoff zero that
    // filled it. A zero here shows that a fully screened quartet clears the store and does not
    // leave old values behind.
    EXPECT_EQ(w.part_store(0, 0, 0, 0)(1, 1), 0.0);
}

TEST_F(Water, DensityBoundsAndTheQuartetDensityFactor) {
    testing::set_up_scf_record(
        "6-31GS.BAS", {{8, 0.0, 0.0, 0.0}, {1, 1.4305, 0.0, 1.1093}, {1, -1.4305, 0.0, 1.1093}});
    auto& qm = zarku_calculated_module::zarku_qm_struct;
    const int n = bas::nbasis, ns = bas::nshell;
    auto D = qm.dense.view();
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            D(i, j) = std::sin(0.37 * (i + j)) * std::cos(0.05 * (i * j)); // symmetric
    cut::cshell_density_cutoff();
    // Reads the shared table at each call, so the same helper shows the new bounds after every
    // later run of a cutoff routine.
    auto cm = [&](int s, int t) {
        return bas::cutmatrix[static_cast<std::size_t>((s - 1) + ns * (t - 1))];
    };
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t) {
            double m = 0.0;
            const Shell_block a = shell_block(s), b = shell_block(t);
            for (int i = a.first; i < a.first + a.count; ++i)
                for (int j = b.first; j < b.first + b.count; ++j)
                    m = std::max(m, std::abs(D(j, i)));
            EXPECT_EQ(cm(s, t), cm(t, s));
            // Exact equality works because the bound is one of the stored magnitudes, picked by a
            // maximum and not computed.
            EXPECT_EQ(cm(s, t), m) << s << " " << t;
        }
    // The bra pair and the ket pair count four times, the four mixed pairs once. With cm(1, 2) =
    // 0.3 and cm(1, 3) = 1.0 the first contributes 1.2 and outweighs the second.
    EXPECT_EQ(cut::quartet_dnmax(1, 2, 3, 4),
              std::max({4 * cm(1, 2), 4 * cm(3, 4), cm(1, 3), cm(1, 4), cm(2, 3), cm(2, 4)}));

    // Open shell: opposite alpha and beta elements still count by their own size.
    qm.denseb = qm.dense;
    auto Db = qm.denseb.view();
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            Db(i, j) = -0.5 * D(i, j);
    cut::oshell_density_cutoff();
    for (int s = 1; s <= ns; ++s)
        for (int t = s; t <= ns; ++t) {
            // Since the beta elements are -0.5 times the alpha ones, the larger magnitude is
            // alpha's. For D = 0.8 and Db = -0.4 the bound must be 0.8, whereas the magnitude of
            // their sum would give only 0.4.
            double m = 0.0;
            const Shell_block a = shell_block(s), b = shell_block(t);
            for (int i = a.first; i < a.first + a.count; ++i)
                for (int j = b.first; j < b.first + b.count; ++j)
                    m = std::max(m, std::abs(D(j, i)));
            EXPECT_EQ(cm(s, t), m) << s << " " << t;
        }

    // A zero density: no quartet passes, however large its Schwarz product.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            D(i, j) = 0.0;
    // The table still holds the open-shell bounds at this point, so it has to be rebuilt before
    // the zero density can be seen.
    cut::cshell_density_cutoff();
    EXPECT_EQ(cut::quartet_dnmax(1, 1, 1, 1), 0.0);
    EXPECT_FALSE(cut::quartet_passes(cut::schwarz_product(1, 1, 1, 1), 0.0, 1e-7));
}

// ---- horizontal recurrence cases

TEST(Lefthrr, ExpansionsAndRefusedCodes) {
    const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.4, 0.1, 0.2};
    double coef[hrr_max_terms];
    int idx[hrr_max_terms];
    // The value -7 marks n as untouched: codes 5 and 45 must return without setting the number of
    // terms.
    int n = -7;
    const int s[3] = {0, 0, 0}, dxx[3] = {2, 0, 0}, g[3] = {5, 0, 0};
    lefthrr(A, B, s, g, 5, coef, idx, n);
    EXPECT_EQ(n, -7);
    lefthrr(A, B, s, dxx, 45, coef, idx, n);
    EXPECT_EQ(n, -7);
    lefthrr(A, B, s, dxx, 2, coef, idx, n);
    ASSERT_EQ(n, 3);
    // Here abx is 0.3 + 0.4 = 0.7. Writing x - B_x as (x - A_x) + abx and squaring gives d_xx +
    // 1.4 p_x + 0.49 s, which are the terms at indices 8, 2 and 1.
    const double abx = A[0] - B[0];
    EXPECT_EQ(coef[0], 1.0);
    EXPECT_EQ(idx[0], 8);
    EXPECT_DOUBLE_EQ(coef[1], 2 * abx);
    EXPECT_EQ(idx[1], 2);
    EXPECT_DOUBLE_EQ(coef[2], abx * abx);
    EXPECT_EQ(idx[2], 1);
}

TEST(Hrrwhole, PathsByQuartetCode) {
    std::vector<double> store(120 * 120);
    for (std::size_t k = 0; k < store.size(); ++k)
        store[k] = std::cos(0.01 * static_cast<double>(k));
    // The leading dimension of 120 is the number of Cartesian functions up to momentum 7, and S(e,
    // f) takes one-based bra and ket indices.
    const Hrr_store S{store.data(), 120};
    Hrr_quartet q;
    // The first two triples are the bra centres, so com1[1] - com1[4] is their y difference, -0.2
    // - 0.1 = -0.3, used by the shifted case below.
    q.com1 = {0.3, -0.2, 0.5, -0.4, 0.1, 0.2, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    double y = 0.0;
    q.klmn = {{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    q.ijkltype = 1000;
    ASSERT_TRUE(hrrwhole(q, S, y));
    // Momentum on the first function needs no shift: p_x is simply element 2 of the store.
    EXPECT_EQ(y, S(2, 1));
    q.klmn = {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}}};
    q.ijkltype = 100;
    ASSERT_TRUE(hrrwhole(q, S, y));
    EXPECT_EQ(y, S(3, 1) + (q.com1[1] - q.com1[4]) * S(1, 1));
    q.klmn = {{{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    q.cons = {std::sqrt(3.0), 1, 1, 1};
    q.ijkltype = 2000;
    ASSERT_TRUE(hrrwhole(q, S, y));
    // The d_xy element is number 5, and the result is scaled by the normalisation factor sqrt(3)
    // given in cons.
    EXPECT_EQ(y, S(5, 1) * std::sqrt(3.0));
    // A refused code must return false and leave the result alone, which the 42 makes visible.
    // ijkl_type_code does not yield 1200 for momenta 1, 2, 0, 0 but 999, the code of the general
    // expansion.
    y = 42.0;
    q.ijkltype = 1200;
    EXPECT_FALSE(hrrwhole(q, S, y));
    EXPECT_EQ(y, 42.0);
    EXPECT_EQ(ijkl_type_code(1, 2, 0, 0), 999);
    EXPECT_EQ(ijkl_type_code(2, 0, 2, 0), 2020);
    EXPECT_EQ(ijkl_type_code(3, 0, 0, 0), 999);
    EXPECT_EQ(ijkl_type_code(1, 1, 0, 1), 1101);
}

// The unrolled paths and the general expansion agree on every p and d code.
TEST(Hrrwhole, UnrolledPathsAgreeWithTheGeneralPath) {
    std::vector<double> store(120 * 120);
    for (std::size_t k = 0; k < store.size(); ++k)
        store[k] = std::sin(0.013 * static_cast<double>(k) + 0.2);
    const Hrr_store S{store.data(), 120};
    // One s, three p and two d functions, as powers of x, y and z. All 6^4 = 1296 combinations are
    // run.
    const std::array<int, 3> fns[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                      {0, 0, 1}, {1, 1, 0}, {0, 0, 2}};
    for (const auto& i : fns)
        for (const auto& j : fns)
            for (const auto& k : fns)
                for (const auto& l : fns) {
                    Hrr_quartet q;
                    q.klmn = {i, j, k, l};
                    q.com1 = {0.3, -0.2, 0.5, -0.4, 0.1, 0.2, 1.0, 0.7, -0.3, 0.0, 1.0, 0.4};
                    const int L[4] = {i[0] + i[1] + i[2], j[0] + j[1] + j[2], k[0] + k[1] + k[2],
                                      l[0] + l[1] + l[2]};
                    q.ijtype = 10 * L[0] + L[1];
                    q.kltype = 10 * L[2] + L[3];
                    q.ijkltype = ijkl_type_code(L[0], L[1], L[2], L[3]);
                    double fast = 0, general = 0;
                    ASSERT_TRUE(hrrwhole(q, S, fast));
                    // Only the code changes between the two calls, so both paths see the same
                    // centres, powers and store. The value 999 forces the general expansion.
                    q.ijkltype = 999;
                    ASSERT_TRUE(hrrwhole(q, S, general));
                    EXPECT_NEAR(fast, general, 1e-14) << L[0] << L[1] << L[2] << L[3];
                }
}

TEST(GreedyDistribute, LongestFirstOverTwoWorkers) {
    // Task 1 (5) goes to the first worker. Tasks 3 and 2 (3 each) both go to the second, whose
    // load is 0 and then 3, below 5. Task 4 (1) returns to the first, as 5 is below 6, and both
    // end at 6. Of two equal weights the later task is placed first. Element worker + 2 * slot of
    // the list holds a one-based task number.
    const int w[4] = {5, 3, 3, 1};
    int count[2];
    int list[2 * 4] = {};
    greedy_distrubute(w, 4, 2, count, list);
    ASSERT_EQ(count[0], 2);
    ASSERT_EQ(count[1], 2);
    EXPECT_EQ(list[0 + 2 * 0], 1);
    EXPECT_EQ(list[0 + 2 * 1], 4);
    EXPECT_EQ(list[1 + 2 * 0], 3);
    EXPECT_EQ(list[1 + 2 * 1], 2);
}

} // namespace
} // namespace zarku
