/*
 * Checks the second-order correlation energy of closed-shell molecules. Most tests first converge
 * an SCF, which leaves orbitals and orbital energies in the shared calculation record, and then
 * run the batched, threaded transformation on them. Its result is compared with a plain four-index
 * transformation written here, with stored reference values and with itself under other batch
 * sizes and thread counts. Other tests call the first quarter step or the clearing routines
 * directly. Method settings are shared too, so tests that change the thread count or the spin flag
 * put them back.
 */
#include "lib/tests/thread_counts.h"
#include "zarku/src/subs/mp2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

const std::vector<testing::Atom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}};

// A converged closed-shell SCF of the molecule; returns its total energy.
double scf(const char* basis, const std::vector<testing::Atom>& atoms, int nelec) {
    testing::prepare_job(basis, atoms, nelec);
    // The capture ends with this function, so a test can afterwards capture the same unit for
    // itself.
    testing::Captured_unit out(zarku_files_module::ioutfile);
    int ierr = 0;
    getenergy(false, ierr);
    // Only EXPECT works here: the ASSERT macros return without a value and cannot be used in a
    // function that returns double.
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(zarku_method.scfconverged);
    return zarku_qm_struct.total_energy;
}

// (pq|rs) over molecular orbitals from the full AO table, one index at a time.
class Mo_integrals {
public:
    Mo_integrals() : n_(bas::nbasis), v_(static_cast<std::size_t>(n_) * n_ * n_ * n_) {
        const testing::Eri_table eri;
        const auto& c = zarku_qm_struct.co;
        std::vector<double> t = v_, u(v_.size());
        for (int l = 1; l <= n_; ++l)
            for (int k = 1; k <= n_; ++k)
                for (int j = 1; j <= n_; ++j)
                    for (int i = 1; i <= n_; ++i)
                        t[at(i, j, k, l)] = eri(i, j, k, l);
        // Four passes, each turning the first index into orbitals and moving it to the end.
        for (int pass = 0; pass < 4; ++pass) {
            std::fill(u.begin(), u.end(), 0.0);
            for (int l = 1; l <= n_; ++l)
                for (int k = 1; k <= n_; ++k)
                    for (int j = 1; j <= n_; ++j)
                        for (int p = 1; p <= n_; ++p) {
                            // The first index is summed against orbital p, and the result is
                            // stored with p last. The order goes from (i j k l) to (j k l p), (k l
                            // p q), (l p q r) and finally (p q r s), so four passes bring the
                            // indices back to their original order.
                            double s = 0.0;
                            for (int i = 1; i <= n_; ++i)
                                s += c(i, p) * t[at(i, j, k, l)];
                            u[at(j, k, l, p)] = s;
                        }
            t.swap(u);
        }
        v_.swap(t);
    }
    double operator()(int p, int q, int r, int s) const { return v_[at(p, q, r, s)]; }

private:
    // One-based indices with the first running fastest, which makes the inner sum over i run
    // through adjacent elements.
    std::size_t at(int i, int j, int k, int l) const {
        return static_cast<std::size_t>((i - 1) + n_ * ((j - 1) + n_ * ((k - 1) + n_ * (l - 1))));
    }
    int n_;
    std::vector<double> v_;
};

// The closed-shell MP2 sum over every orbital quadruple.
double textbook_mp2(int nocc) {
    const Mo_integrals mo;
    const int n = bas::nbasis;
    const auto& e = zarku_qm_struct.E;
    double sum = 0.0;
    for (int i = 1; i <= nocc; ++i)
        for (int j = 1; j <= nocc; ++j)
            for (int a = nocc + 1; a <= n; ++a)
                for (int b = nocc + 1; b <= n; ++b) {
                    // i and j both run over all occupied orbitals, so pairs with i different from
                    // j come up twice and need no extra weight. The denominator is negative when
                    // the virtual orbitals lie above the occupied ones, which makes the energy
                    // negative.
                    const double iajb = mo(i, a, j, b), ibja = mo(i, b, j, a);
                    sum += iajb * (2 * iajb - ibja) / (e(i) + e(j) - e(a) - e(b));
                }
    return sum;
}

struct Psi4_value {
    double scf = 0.0, mp2 = 0.0;
};
Psi4_value psi4_reference(const std::string& basis) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/water_mp2_psi4.txt");
    // A line counts only if it parses as a name and two numbers, so headings and blank lines are
    // passed over. The first match wins. A missing basis records a failure and returns zeros.
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string b;
        Psi4_value v;
        if (f >> b >> v.scf >> v.mp2 && b == basis)
            return v;
    }
    ADD_FAILURE() << "no psi4 value for " << basis;
    return {};
}

TEST(Mp2, WaterEqualsTheFullTransformationAndIndependentValues) {
    struct Case {
        const char* basis;
        const char* psi4_basis;
        double quoted; // often-quoted value, 0: none
    };
    for (const Case& c :
         {Case{"STO-3G.BAS", "STO-3G", -0.049149636}, Case{"6-31GS.BAS", "6-31G*", 0}}) {
        SCOPED_TRACE(c.basis);
        scf(c.basis, testing::reference_water, 10);
        // The argument is a memory budget in units of 1024^3 bytes, as the batch tests below show.
        // The value returned must also be stored in the shared record.
        const double e2 = mp2_correlation(1.5);
        EXPECT_EQ(zarku_qm_struct.mp2_energy, e2);
        // Ten electrons in doubly occupied orbitals give five occupied ones.
        EXPECT_NEAR(e2, textbook_mp2(5), 1e-10);
        if (c.quoted != 0.0)
            EXPECT_NEAR(e2, c.quoted, 1e-8);
        EXPECT_NEAR(e2, psi4_reference(c.psi4_basis).mp2, 1e-7);
    }
}

TEST(Mp2, OneOccupiedAndOneVirtualOrbital) {
    scf("STO-3G.BAS", h2, 2);
    const Mo_integrals mo;
    const auto& e = zarku_qm_struct.E;
    // With a single orbital of each kind the exchange integral equals the Coulomb one, so iajb *
    // (2 iajb - ibja) becomes iaia squared and the sum has just one term.
    const double iaia = mo(1, 2, 1, 2);
    EXPECT_NEAR(mp2_correlation(1.5), iaia * iaia / (2 * e(1) - 2 * e(2)), 1e-12);
}

TEST(Mp2, BatchesOfTwoOrbitalsGiveTheOneBatchEnergy) {
    scf("6-31GS.BAS", testing::reference_water, 10);
    const int n = bas::nbasis;
    // Memory for one occupied orbital of a batch: occupied times virtual times basis functions,
    // eight bytes each. With n = 19 that is 5 * 14 * 19 * 8 = 10640 bytes. A budget of 2.5 such
    // slabs has room for two whole orbitals.
    const double slab = 5.0 * (n - 5) * n * 8.0 / (1024.0 * 1024.0 * 1024.0);
    ASSERT_EQ(mp2_batch_size(5, n - 5, n, 2.5 * slab), 2);
    std::vector<Mp2_batch> batches;
    const double one = mp2_correlation(1.5, &batches);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].count, 5);
    const double three = mp2_correlation(2.5 * slab, &batches);
    ASSERT_EQ(batches.size(), 3u);
    // Five orbitals in batches of two start at 1, 3 and 5, and the last batch holds only one.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(batches[static_cast<std::size_t>(k)].first, 2 * k + 1);
        EXPECT_EQ(batches[static_cast<std::size_t>(k)].count, k < 2 ? 2 : 1);
    }
    // Splitting changes the order of summation, so the energies agree closely but need not match
    // bit for bit. The repeated run below uses the same order and must match exactly.
    EXPECT_NEAR(three, one, 1e-12);
    EXPECT_EQ(mp2_correlation(1.5), one) << "a second run gives the same energy";
}

// Every thread count gives the one-thread bits, in one batch and in batches of two orbitals
// (the shell pairs then wait for their turns at the shared third-quarter columns).
TEST(Mp2, ThreadCountsGiveTheOneThreadBits) {
    scf("6-31GS.BAS", testing::reference_water, 10);
    const int n = bas::nbasis;
    const double slab = 5.0 * (n - 5) * n * 8.0 / (1024.0 * 1024.0 * 1024.0);
    const double textbook = textbook_mp2(5);
    for (const double budget : {1.5, 2.5 * slab}) {
        // The one-thread reference is formed anew for each budget, because exact equality is
        // expected only between runs with the same batches.
        zarku_method.threads = 1;
        const double one = mp2_correlation(budget);
        EXPECT_NEAR(one, textbook, 1e-10);
        for (const int threads : kestro::testing::thread_counts({2, 3, 8})) {
            zarku_method.threads = threads;
            const double e2 = mp2_correlation(budget);
            EXPECT_EQ(e2, one) << threads << " threads, budget " << budget;
        }
    }
    // Restored because the setting is shared with the tests that follow.
    zarku_method.threads = 0;
}

TEST(Mp2, BatchSizeEdges) {
    // No occupied orbitals give a batch size of 0, while no virtual ones let all five go into one
    // batch. In the third case a slab is 100 * 2000 * 2100 * 8 bytes, about 3.1 units against a
    // budget of 1.5, yet the size stays at 1 so that the work can proceed.
    EXPECT_EQ(mp2_batch_size(0, 7, 7, 1.5), 0);
    EXPECT_EQ(mp2_batch_size(5, 0, 5, 1.5), 5);
    EXPECT_EQ(mp2_batch_size(100, 2000, 2100, 1.5), 1) << "one orbital's slab beyond the budget";
    EXPECT_EQ(mp2_batch_size(5, 14, 19, 1.5), 5);
    EXPECT_TRUE(mp2_batches(0, 0).empty());
    // Seven orbitals in threes give 1 to 3, 4 to 6 and the single orbital 7.
    const auto b = mp2_batches(7, 3);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].first, 7);
    EXPECT_EQ(b[2].count, 1);
}

TEST(Mp2, NoVirtualOrbitalGivesZero) {
    scf("STO-3G.BAS", {{2, 0.0, 0.0, 0.0}}, 2); // helium: one function, doubly occupied
    EXPECT_EQ(mp2_correlation(1.5), 0.0);
    EXPECT_EQ(zarku_qm_struct.mp2_energy, 0.0);
}

// After all ket quartets of one bra pair, slot 1 holds sum_k C_ki (mu nu|k lam) for every lam
// and slot 2 the same with mu and nu swapped, also for a bra pair within one shell.
TEST(Mp2, FirstQuarterHoldsTheFullSumOverTheThirdIndex) {
    scf("6-31GS.BAS", testing::reference_water, 10);
    const int n = bas::nbasis, nocc = 5, ns = bas::nshell;
    const testing::Eri_table eri;
    const auto& c = zarku_qm_struct.co;
    // Transposed coefficients with the orbital index fastest, the layout shellmp2 is given, so
    // that all orbitals of one basis function lie side by side.
    std::vector<double> ct(static_cast<std::size_t>(n) * n);
    for (int k = 1; k <= n; ++k)
        for (int mu = 1; mu <= n; ++mu)
            ct[static_cast<std::size_t>((k - 1) + n * (mu - 1))] = c(mu, k);
    Eri_pair_list list;
    // The results of find are dereferenced below without a check, so the list must contain every
    // shell pair that the loops ask for.
    build_eri_pair_list(list, -1.0);
    Eri_quartet_work qw;
    std::vector<double> block;
    // First orbital 2, three orbitals: slot i of the work array stands for orbital i + 1, which
    // tests that the offset of the batch is applied.
    const Mp2_batch batch{2, 3};
    for (auto [II, JJ] : {std::pair{ns, ns}, std::pair{2, ns - 1}, std::pair{1, 1}}) {
        SCOPED_TRACE("shells " + std::to_string(II) + " " + std::to_string(JJ));
        Mp2_work w;
        w.allocate(3, n, nocc);
        // Each ket pair is visited once, with LL not below KK. For the full sum over k, shellmp2
        // therefore has to add a pair's integrals with either function in the role of k.
        for (int KK = 1; KK <= ns; ++KK)
            for (int LL = KK; LL <= ns; ++LL)
                shellmp2(list, *list.find(II, JJ), *list.find(KK, LL), 1.0, 0.0, 0.0, ct.data(),
                         batch, qw, block, w);
        const Shell_block bi = shell_block(II), bj = shell_block(JJ);
        for (int mu = bi.first; mu < bi.first + bi.count; ++mu)
            for (int nu = bj.first; nu < bj.first + bj.count; ++nu) {
                // Only nu >= mu is checked. Within one shell the other order names the same pair
                // again.
                if (nu < mu)
                    continue;
                const int mp = mu - bi.first + 1, np = nu - bj.first + 1;
                for (int lam = 1; lam <= n; ++lam)
                    for (int i = 1; i <= batch.count; ++i) {
                        double want = 0.0;
                        for (int k = 1; k <= n; ++k)
                            want += c(k, batch.first + i - 1) * eri(mu, nu, k, lam);
                        ASSERT_NEAR(w.i331(i, lam, mp, np, 1), want, 1e-12)
                            << mu << " " << nu << " " << lam << " " << i;
                        // A diagonal pair has no distinct swapped partner, so slot 2 is compared
                        // only when mu and nu differ.
                        if (mu != nu)
                            ASSERT_NEAR(w.i331(i, lam, np, mp, 2), want, 1e-12);
                    }
            }
    }
}

TEST(Mp2, QuartetWhosePrimitivesAreAllScreenedAddsNothing) {
    scf("STO-3G.BAS", testing::reference_water, 10);
    const int n = bas::nbasis;
    // Coefficients of 1 make sure that a contribution, if one were added, would not be hidden by a
    // zero factor.
    std::vector<double> ct(static_cast<std::size_t>(n) * n, 1.0);
    Eri_pair_list list;
    build_eri_pair_list(list, -1.0);
    Eri_quartet_work qw;
    std::vector<double> block;
    Mp2_work w;
    w.allocate(5, n, 5);
    // The fill of 0.25 tells adding nothing apart from clearing the array. The density factor of
    // zero passed below makes each primitive product zero, which is not above the cutoff 1e-8.
    std::fill(w.orbmp2i331.begin(), w.orbmp2i331.end(), 0.25);
    shellmp2(list, *list.find(1, 2), *list.find(1, 3), 0.0, 1e-8, 0.0, ct.data(), {1, 5}, qw, block,
             w);
    EXPECT_TRUE(
        std::all_of(w.orbmp2i331.begin(), w.orbmp2i331.end(), [](double x) { return x == 0.25; }));
}

TEST(Mp2, ClassCodesOfTheHorizontalRecurrence) {
    EXPECT_EQ(ijkl_type_code(1, 0, 1, 0), 1010);
    EXPECT_EQ(ijkl_type_code(2, 0, 2, 0), 2020);
    EXPECT_EQ(ijkl_type_code(2, 1, 0, 0), 999);
    EXPECT_EQ(ijkl_type_code(3, 0, 0, 0), 999);
}

TEST(Mp2, ClearingRoutinesClearTheBatchPartOnly) {
    // The leading dimension is 3 but the batch has two orbitals, so in every group of three the
    // first two elements become zero and the third keeps its 1. The second array does the same
    // with a batch of one.
    std::vector<double> ij(3 * 4 * 2 * 2 * 2, 1.0);
    initialorbmp2ij(ij.data(), 3, 2, 4, 2, 2);
    for (std::size_t k = 0; k < ij.size(); ++k)
        EXPECT_EQ(ij[k], k % 3 < 2 ? 0.0 : 1.0) << k;
    std::vector<double> k331(3 * 2 * 2 * 4, 1.0);
    initialorbmp2k331(k331.data(), 3, 4, 2, 2, 1);
    for (std::size_t k = 0; k < k331.size(); ++k)
        EXPECT_EQ(k331[k], k % 3 < 1 ? 0.0 : 1.0) << k;
}

TEST(Calmp2, ReportsTheCorrelationAndTotalEnergies) {
    const double escf = scf("STO-3G.BAS", testing::reference_water, 10);
    testing::Captured_unit out(zarku_files_module::ioutfile);
    calmp2();
    const std::string text = out.text();
    const double e2 = zarku_qm_struct.mp2_energy;
    EXPECT_LT(e2, 0.0);
    EXPECT_LT(escf + e2, escf);
    // calmp2 leaves the primitive cutoff at this value in the shared method settings.
    EXPECT_EQ(zarku_method.primitivecutoff, 1e-8);
    char want[128];
    std::snprintf(
        want, sizeof want,
        "\n @ Begin MP2 Calculation\n\n SECOND ORDER ENERGY =%16.9f\n EMP2                "
        "=%16.9f\n\n @ End MP2 Calculation\n",
        e2, escf + e2);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_NEAR(e2, -0.049149636, 1e-8);
}

TEST(Calmp2, UnrestrictedJobIsRefused) {
    scf("STO-3G.BAS", testing::reference_water, 10);
    zarku_method.unrst = true;
    testing::Captured_unit out(zarku_files_module::ioutfile);
    // Starts at -1 so that a run which returns normally cannot be taken for a refusal with status
    // 1.
    int status = -1;
    try {
        // The guard turns a fatal exit into an exception, so the refusal can be observed without
        // ending the test program.
        kestro::Mexit_guard guard;
        calmp2();
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    // Reset after the catch, so it also happens when the refusal throws. Otherwise later tests
    // would run as open-shell jobs.
    zarku_method.unrst = false;
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.text().find("MP2 is available for closed-shell jobs only"), std::string::npos);
}

} // namespace
} // namespace zarku
