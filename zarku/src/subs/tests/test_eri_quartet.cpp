/*
 * Checks the contraction of shell quartets, and the horizontal recurrence that reads its results,
 * against reference integrals and derivatives, and checks the lane path of the contraction against
 * its one-quartet path. The fixture writes one random basis to a temporary file for the suite and
 * builds a pair list from it before a test runs. A test picks shells from the global basis tables,
 * looks up their bra and ket pairs in the list and contracts them into a work object. It then
 * reads the store slices of that object, so the reads have to come before the next contraction on
 * it. Random generators start from fixed seeds, so with the same standard library a failing
 * quartet comes back on the next run.
 */
#include "zarku/src/subs/eri_quartet.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_quartet_lanes.h"
#include "zarku/src/subs/tests/eri_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace prm = zarku_params_module;
using testing::Eri_atom;

// A basis of every shell kind with random exponents and coefficients, on four atoms at random
// positions.
class Random_basis : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> ex(0.15, 4.0), co(0.2, 1.0), pos(-1.6, 1.6);
        std::ostringstream b;
        // Writes one shell: a header with label, primitive count and scale factor, then a line per
        // primitive with its exponent and coefficient.
        auto shell = [&](const char* label, int n) {
            b << label << " " << n << " 1.00\n";
            for (int k = 0; k < n; ++k) {
                b << ex(rng) << " " << co(rng);
                // The s and p parts of an SP shell share the exponent, so its line carries a third
                // number, the p coefficient.
                if (std::string(label) == "SP")
                    b << " " << co(rng);
                b << "\n";
            }
        };
        // Across the three element blocks s, p, sp and d all occur. The tests rely on that,
        // because they draw from shells_of(kind) without checking for an empty list.
        b << "H 0\n";
        shell("S", 2);
        shell("SP", 1);
        b << "****\nC 0\n";
        shell("S", 2);
        shell("SP", 2);
        shell("D", 1);
        shell("P", 1);
        b << "****\nO 0\n";
        shell("P", 2);
        shell("D", 2);
        shell("SP", 1);
        shell("S", 1);
        b << "****\n";
        // The process id keeps test processes that run at the same time from writing over each
        // other's basis. The file stays in place because SetUp reads it again for later tests.
        path_ = ::testing::TempDir() + "/eri_random_" + std::to_string(getpid()) + ".bas";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before SetUp opens the file.
        std::ofstream(path_) << b.str();
        std::vector<Eri_atom> atoms;
        // Carbon, oxygen and two hydrogens carry 4 + 4 + 2 + 2 = 12 shells.
        for (int z : {6, 8, 1, 1})
            atoms.push_back({z, pos(rng), pos(rng), pos(rng)});
        atoms_ = atoms;
    }
    // The basis tables are global and the water dimer test loads another basis into them, so they
    // are filled again here, together with a list that matches them.
    void SetUp() override { list_ = testing::set_up_eri(path_, atoms_); }

    // Shells of a kind: 0 s, 1 p, 2 sp, 3 d.
    std::vector<int> shells_of(int kind) const {
        std::vector<int> out;
        // Shell numbers start at 1 while the tables are indexed from 0, hence the s - 1 below.
        for (int s = 1; s <= bas::nshell; ++s) {
            const int qs = bas::zarku_basis.qstart[s - 1], qf = bas::zarku_basis.qfinal[s - 1];
            // A shell spans the angular momenta qs to qf. Only sp has two of them, 0 and 1, and
            // becomes kind 2; d has qs = 2 and becomes 3; for plain s and p the kind is qs itself.
            const int k = qs == 2 ? 3 : (qs == 0 && qf == 1 ? 2 : qs);
            if (k == kind)
                out.push_back(s);
        }
        return out;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the path and the
    // atoms are set only once for the suite.
    static inline std::string path_;
    static inline std::vector<Eri_atom> atoms_;
    Eri_pair_list list_;
};

// Indexed by the kinds of shells_of, so the two orders have to stay the same.
const char* kind_name[] = {"s", "p", "sp", "d"};

TEST_F(Random_basis, EveryContractedClassEqualsTheRecursiveReference) {
    std::mt19937 rng(17);
    Eri_quartet_work w;
    // The code is read as four base-4 digits, one kind per position, lowest digit first. Code 27
    // has the digits 3, 2, 1, 0 and stands for (d sp|p s).
    for (int code = 0; code < 256; ++code) {
        const int kinds[4] = {code & 3, (code >> 2) & 3, (code >> 4) & 3, (code >> 6) & 3};
        int sh[4];
        for (int n = 0; n < 4; ++n) {
            const std::vector<int> c = shells_of(kinds[n]);
            // The upper bound is inclusive, and for an empty list size() - 1 would wrap around to
            // a huge index.
            sh[n] = c[std::uniform_int_distribution<std::size_t>(0, c.size() - 1)(rng)];
        }
        // The same work object serves all 256 classes, so this also shows that nothing left over
        // from a larger quartet leaks into a smaller one.
        const std::vector<double> got =
            testing::engine_quartet(list_, sh[0], sh[1], sh[2], sh[3], w);
        const Shell_block b[4] = {shell_block(sh[0]), shell_block(sh[1]), shell_block(sh[2]),
                                  shell_block(sh[3])};
        std::uniform_int_distribution<std::size_t> pick(0, got.size() - 1);
        for (int trial = 0; trial < 24; ++trial) {
            // The first trial takes entry 0 and the others a random entry, so a small block is hit
            // several times over and a large one is sampled.
            const std::size_t n = trial == 0 ? 0 : pick(rng);
            // Undoes n = i + n0 * (j + n1 * (k + n2 * l)), with the first index running fastest.
            // With counts 6, 4, 3, 1 and n = 47, i = 47 % 6 = 5 leaves 7, j = 7 % 4 = 3 leaves 1,
            // and so k = 1 and l = 0.
            int r = static_cast<int>(n);
            const int i = r % b[0].count;
            r /= b[0].count;
            const int j = r % b[1].count;
            r /= b[1].count;
            const int k = r % b[2].count;
            const int l = r / b[2].count;
            const double want = testing::reference_integral(b[0].first + i, b[1].first + j,
                                                            b[2].first + k, b[3].first + l);
            // The tolerance is absolute for integrals up to 1 in size and relative above that, so
            // integrals that vanish by symmetry do not fail on rounding noise.
            ASSERT_NEAR(got[n], want, 1e-13 * std::max(1.0, std::abs(want)))
                << "(" << kind_name[kinds[0]] << kind_name[kinds[1]] << "|" << kind_name[kinds[2]]
                << kind_name[kinds[3]] << ") shells " << sh[0] << " " << sh[1] << " " << sh[2]
                << " " << sh[3] << " functions " << b[0].first + i << " " << b[1].first + j << " "
                << b[2].first + k << " " << b[3].first + l;
        }
    }
}

// d/dA (ab|cd) = 2 alpha (a + 1|..) - n(a) (a - 1|..), and likewise for B and C, with the
// reference over raised and lowered functions.
double reference_derivative(int centre, int d, const int f[4]) {
    using zarku_gaussian_class_module::Gaussian;
    Gaussian g[4];
    Point3 c[4];
    for (int n = 0; n < 4; ++n) {
        g[n] = testing::function_gaussian(f[n]);
        c[n] = testing::function_centre(f[n]);
    }
    Gaussian up = g[centre];
    // The factor 2 alpha differs between primitives, so it goes into the coefficients. They need
    // an array of their own: a copied Gaussian points at the same numbers as the basis, and
    // scaling in place would change the other term too. The vector has to outlive the call that
    // uses `up`.
    std::vector<double> two_a(static_cast<std::size_t>(up.nprim));
    for (int p = 0; p < up.nprim; ++p)
        two_a[static_cast<std::size_t>(p)] = 2 * up.exps[p] * up.coefs[p];
    up.coefs = two_a.data();
    // For a function with x power 2 differentiated along x, this term has power 3 and the weights
    // 2 alpha c, and the one below is minus 2 times the integral with power 1.
    up.powers[static_cast<std::size_t>(d)] += 1;
    Gaussian g_up[4] = {g[0], g[1], g[2], g[3]};
    g_up[centre] = up;
    double v = testing::reference_repulsion(g_up, c);
    const int nd = g[centre].powers[static_cast<std::size_t>(d)];
    // With power 0 the second term vanishes, and lowering would ask the reference for a power of
    // -1.
    if (nd > 0) {
        Gaussian g_dn[4] = {g[0], g[1], g[2], g[3]};
        g_dn[centre].powers[static_cast<std::size_t>(d)] -= 1;
        v -= nd * testing::reference_repulsion(g_dn, c);
    }
    return v;
}

TEST_F(Random_basis, CentreDerivativesOfTheRaisedClassesEqualTheReference) {
    std::mt19937 rng(23);
    Eri_quartet_work w;
    // Step 3 takes 86 of the 256 classes. It never jumps over a whole block of four codes, so all
    // four kinds still turn up in each position.
    for (int code = 0; code < 256; code += 3) {
        const int kinds[4] = {code & 3, (code >> 2) & 3, (code >> 4) & 3, (code >> 6) & 3};
        int sh[4];
        for (int n = 0; n < 4; ++n) {
            const std::vector<int> c = shells_of(kinds[n]);
            sh[n] = c[std::uniform_int_distribution<std::size_t>(0, c.size() - 1)(rng)];
        }
        const Eri_shell_pair* bra = list_.find(sh[0], sh[1]);
        const Eri_shell_pair* ket = list_.find(sh[2], sh[3]);
        // The cut-off 0.0 with screening off lets all primitive quartets in, as the reference
        // does. The last flag asks for the derivative slices beside the plain one.
        contract_quartet(list_, *bra, *ket, 1.0, 0.0, false, true, w);
        const Shell_block b[4] = {shell_block(sh[0]), shell_block(sh[1]), shell_block(sh[2]),
                                  shell_block(sh[3])};
        for (int trial = 0; trial < 3; ++trial) {
            int f[4], L[4];
            for (int n = 0; n < 4; ++n) {
                f[n] = b[n].first + std::uniform_int_distribution<int>(0, b[n].count - 1)(rng);
                auto t = bas::itype_view();
                // The powers of x, y and z add up to the angular momentum of the function. For an
                // sp shell this tells the s function (0) from the p functions (1), and so selects
                // the part of the store to read.
                L[n] = t(1, f[n]) + t(2, f[n]) + t(3, f[n]);
            }
            const Hrr_quartet q = hrr_quartet(f[0], f[1], f[2], f[3], *bra, *ket);
            // The recurrence takes four slices, slice 0 being the plain one. They are views of the
            // store in `w`, so `w` must not be contracted again before hrrwholeopt has run.
            std::array<Hrr_store, 4> S;
            for (int s = 0; s < 4; ++s)
                S[static_cast<std::size_t>(s)] = w.part_store(L[0], L[1], L[2], L[3], s);
            double yaa[3], ybb[3], ycc[3];
            hrrwholeopt(q, S, yaa, ybb, ycc);
            for (int d = 0; d < 3; ++d) {
                // Sorted by centre and then direction, matching the arguments of
                // reference_derivative. Only A, B and C are returned; the fourth centre has a test
                // of its own below.
                const double* got[3] = {yaa, ybb, ycc};
                for (int c = 0; c < 3; ++c) {
                    const double want = reference_derivative(c, d, f);
                    ASSERT_NEAR(got[c][d], want, 1e-13 * std::max(1.0, std::abs(want)))
                        << "centre " << c << " direction " << d << " functions " << f[0] << " "
                        << f[1] << " " << f[2] << " " << f[3];
                }
            }
        }
    }
}

// The derivative with respect to D closes the translational sum: dA + dB + dC + dD = 0, and dD
// comes from a finite difference of the reference.
TEST_F(Random_basis, DerivativesSumWithTheFourthCentreToZero) {
    Eri_quartet_work w;
    // Two d shells and three sp shells are needed here. The basis has two d shells, on carbon and
    // oxygen, and four sp shells, one per atom.
    const std::vector<int> d = shells_of(3), sp = shells_of(2);
    const int sh[4] = {d[0], sp[1], d[1], sp[2]};
    const Eri_shell_pair* bra = list_.find(sh[0], sh[1]);
    const Eri_shell_pair* ket = list_.find(sh[2], sh[3]);
    contract_quartet(list_, *bra, *ket, 1.0, 0.0, false, true, w);
    const int f[4] = {shell_block(sh[0]).first + 1, shell_block(sh[1]).first + 2,
                      shell_block(sh[2]).first + 3, shell_block(sh[3]).first};
    auto t = bas::itype_view();
    int L[4];
    for (int n = 0; n < 4; ++n)
        L[n] = t(1, f[n]) + t(2, f[n]) + t(3, f[n]);
    std::array<Hrr_store, 4> S;
    for (int s = 0; s < 4; ++s)
        S[static_cast<std::size_t>(s)] = w.part_store(L[0], L[1], L[2], L[3], s);
    double yaa[3], ybb[3], ycc[3];
    hrrwholeopt(hrr_quartet(f[0], f[1], f[2], f[3], *bra, *ket), S, yaa, ybb, ycc);
    using zarku_gaussian_class_module::Gaussian;
    const Gaussian g[4] = {testing::function_gaussian(f[0]), testing::function_gaussian(f[1]),
                           testing::function_gaussian(f[2]), testing::function_gaussian(f[3])};
    for (int k = 0; k < 3; ++k) {
        // A central difference is off by a term of order h * h = 1e-8, which is why the tolerance
        // below is 1e-7 and not the 1e-13 used for analytic derivatives.
        const double h = 1e-4;
        // Only the fourth centre moves, and only in the arguments of the reference. The global
        // basis and the pair list keep the old geometry, which the three analytic derivatives
        // belong to.
        Point3 Dp = testing::function_centre(f[3]), Dm = Dp;
        Dp[static_cast<std::size_t>(k)] += h;
        Dm[static_cast<std::size_t>(k)] -= h;
        const Point3 A = testing::function_centre(f[0]), B = testing::function_centre(f[1]),
                     C = testing::function_centre(f[2]);
        // Moving all four centres together leaves the integral unchanged, so this value has to
        // cancel the sum of the other three.
        const double dD = (repulsion(g[0], g[1], g[2], g[3], A, B, C, Dp) -
                           repulsion(g[0], g[1], g[2], g[3], A, B, C, Dm)) /
                          (2 * h);
        EXPECT_NEAR(yaa[k] + ybb[k] + ycc[k] + dD, 0.0, 1e-7) << "direction " << k;
    }
}

// With primitive screening some ket primitives of a bra primitive drop out; the derivative
// classes still hold, in their plain slice, the sum over exactly the primitive quartets the
// plain contraction takes.
TEST_F(Random_basis, ScreenedDerivativeClassesKeepThePlainSum) {
    // Two work objects, so that both stores can be read side by side after the two contractions.
    Eri_quartet_work plain, deriv;
    // Contracted shells of every kind: s and sp on C (two primitives each), d on O (two).
    auto contracted = [&](int kind) {
        // A shell with a single primitive is no use here: without contraction there would be just
        // one primitive quartet and nothing to drop.
        for (int s : shells_of(kind))
            if (bas::zarku_basis.kprim[static_cast<std::size_t>(s - 1)] > 1)
                return s;
        // Shell numbers start at 1, so 0 can stand for "none found", which the assertion below
        // turns into a failure.
        return 0;
    };
    const int s = contracted(0), sp = contracted(2), d = contracted(3);
    ASSERT_TRUE(s > 0 && sp > 0 && d > 0);
    const int cases[][4] = {{d, sp, d, sp}, {sp, s, sp, sp}, {s, s, d, s}};
    for (const auto& sh : cases) {
        const Eri_shell_pair* bra = list_.find(sh[0], sh[1]);
        const Eri_shell_pair* ket = list_.find(sh[2], sh[3]);
        // A cut-off between the smallest and largest primitive-quartet bound.
        double lo = 1e300, hi = 0.0;
        // The primitive pairs of a shell pair lie next to each other in cutprim, starting at its
        // `first`. The bound of a primitive quartet is the product of its bra and ket entries.
        for (int b = 0; b < bra->count; ++b)
            for (int k = 0; k < ket->count; ++k) {
                const double x = list_.cutprim[static_cast<std::size_t>(bra->first + b)] *
                                 list_.cutprim[static_cast<std::size_t>(ket->first + k)];
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        // If all bounds were equal, no cut-off could keep some quartets and drop others.
        ASSERT_LT(lo, hi);
        // The geometric mean lies between the two even when they are many orders of magnitude
        // apart: 1e-8 and 1e-2 give 1e-5, while the arithmetic mean would sit close to the largest
        // bound.
        const double cut = std::sqrt(lo * hi);
        const int used = contract_quartet(list_, *bra, *ket, 1.0, cut, true, false, plain);
        // Some quartets must survive and some must be dropped, otherwise the comparison below
        // would say nothing about screening.
        ASSERT_GT(used, 0);
        ASSERT_LT(used, bra->count * ket->count);
        ASSERT_EQ(contract_quartet(list_, *bra, *ket, 1.0, cut, true, true, deriv), used);
        // qs is the lowest angular momentum of a shell and nparts counts its parts, so an sp shell
        // goes through 0 and 1 and any other shell through its single value.
        for (int lI = plain.qs[0]; lI < plain.qs[0] + plain.nparts[0]; ++lI)
            for (int lJ = plain.qs[1]; lJ < plain.qs[1] + plain.nparts[1]; ++lJ)
                for (int lK = plain.qs[2]; lK < plain.qs[2] + plain.nparts[2]; ++lK)
                    for (int lL = plain.qs[3]; lL < plain.qs[3] + plain.nparts[3]; ++lL) {
                        const Hrr_store P = plain.part_store(lI, lJ, lK, lL);
                        const Hrr_store D = deriv.part_store(lI, lJ, lK, lL);
                        // Runs over the functions from angular momentum lK up to lK + lL, from
                        // which the recurrence shifts momentum to the fourth centre. For lK = 0
                        // the lower end reads sumindex(-1), so that index has to stay valid. The
                        // tolerance is purely relative: an entry that is exactly zero in one store
                        // must be zero in the other.
                        for (int f = prm::sumindex(lK - 1) + 1; f <= prm::sumindex(lK + lL); ++f)
                            for (int e = prm::sumindex(lI - 1) + 1; e <= prm::sumindex(lI + lJ);
                                 ++e)
                                ASSERT_NEAR(D(e, f), P(e, f), 1e-14 * std::abs(P(e, f)))
                                    << "shells " << sh[0] << " " << sh[1] << " " << sh[2] << " "
                                    << sh[3] << " parts " << lI << lJ << lK << lL << " entry " << e
                                    << " " << f;
                    }
    }
}

// Every defined store entry of the lane path against the one-quartet path, for quartets
// (s t|u v) with s, t, u, v in 1 .. nshell taking every `stride`-th v, plain and with
// derivatives, unscreened and screened between the primitive bounds; returns how many quartets
// ran on the lanes.
int compare_lane_path(const Eri_pair_list& list, int stride, double primcut) {
    Eri_quartet_work one, lanes;
    // This object is held to the reference path, while `lanes` keeps its default setting and may
    // use the lanes where the contraction chooses to.
    one.lanes = false;
    int on_lanes = 0;
    // One scale per slice. They live outside the loops because the first pass fills them and the
    // second one reads them.
    double scales[4] = {0.0, 0.0, 0.0, 0.0};
    const int ns = bas::nshell;
    // The start of v shifts with s + t + u, so a stride does not leave out the same shells each
    // time. With stride 3, (1 1|1 v) takes v = 1, 4, 7, ... and (1 1|2 v) takes v = 2, 5, 8, ...;
    // stride 1 takes them all.
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t)
            for (int u = 1; u <= ns; ++u)
                for (int v = 1 + (s + t + u) % stride; v <= ns; v += stride)
                    for (int deriv = 0; deriv < 2; ++deriv) {
                        const Eri_shell_pair* bra = list.find(s, t);
                        const Eri_shell_pair* ket = list.find(u, v);
                        const bool screen = primcut > 0.0;
                        const int n1 = contract_quartet(list, *bra, *ket, 1.0, primcut, screen,
                                                        deriv == 1, one);
                        // Emptied first, so that anything in it after the call was put there by
                        // this quartet and not by an earlier one.
                        lanes.lane_vrr.clear();
                        const int n2 = contract_quartet(list, *bra, *ket, 1.0, primcut, screen,
                                                        deriv == 1, lanes);
                        // Both paths have to screen alike; a different count means they summed
                        // different primitive quartets.
                        EXPECT_EQ(n1, n2);
                        // With no primitive quartet left there is nothing to compare, and the
                        // stores may still hold an earlier quartet.
                        if (n1 == 0)
                            continue;
                        // A quartet that takes the lanes both plain and with derivatives counts
                        // twice.
                        on_lanes += lanes.lane_vrr.empty() ? 0 : 1;
                        // Entries that vanish by symmetry, and sums of a few screened primitive
                        // quartets that cancel, are rounding noise: each slice is compared on
                        // the scale of its largest entry over every part, and never below 1e-15.
                        const int dd = deriv;
                        // The first pass finds the largest entry of a slice, the second compares
                        // against it. One loop could not do both, since the scale has to cover all
                        // parts before the first comparison.
                        for (int pass = 0; pass < 2; ++pass)
                            for (int sl = 0; sl < one.nslice; ++sl) {
                                double& scale = scales[sl];
                                if (pass == 0)
                                    scale = 0.0;
                                for (int c = 0; c < 16; ++c) {
                                    // The bits of c choose the first or second part of each shell:
                                    // c = 5 gives 1, 0, 1, 0, the p parts of the first and third
                                    // shells if those are sp. Choices beyond nparts are skipped.
                                    const int parts[4] = {c % 2, (c / 2) % 2, (c / 4) % 2, c / 8};
                                    bool inside = true;
                                    for (int k = 0; k < 4; ++k)
                                        inside = inside && parts[k] < one.nparts[k];
                                    if (!inside)
                                        continue;
                                    const int lI = one.qs[0] + parts[0], lJ = one.qs[1] + parts[1];
                                    const int lK = one.qs[2] + parts[2], lL = one.qs[3] + parts[3];
                                    const Hrr_store A = one.part_store(lI, lJ, lK, lL, sl);
                                    const Hrr_store B = lanes.part_store(lI, lJ, lK, lL, sl);
                                    // The defined range depends on the slice and on whether
                                    // derivatives were asked for. Entries outside it are not part
                                    // of the result and must not be compared.
                                    const Eri_range r =
                                        combo_range(lI, lJ, lK, lL, sl, dd == 1, one.ne);
                                    for (int f = r.f0; f <= r.f1; ++f)
                                        for (int e = r.e0; e <= r.e1; ++e) {
                                            if (pass == 0) {
                                                scale = std::max(scale, std::abs(A(e, f)));
                                                continue;
                                            }
                                            // A slice with largest entry 5 may differ by 5e-13,
                                            // and one below 1e-2 by 1e-15. The test is written as
                                            // "skip if within", so a NaN, for which the comparison
                                            // is false, ends up as a failure.
                                            if (std::abs(A(e, f) - B(e, f)) <=
                                                1e-13 * std::max(scale, 1e-2))
                                                continue;
                                            ADD_FAILURE()
                                                << "shells " << s << " " << t << " " << u << " "
                                                << v << (deriv ? " derivatives" : "") << " slice "
                                                << sl << " parts " << lI << lJ << lK << lL
                                                << " entry " << e << " " << f << ": " << A(e, f)
                                                << " vs " << B(e, f) << " scale " << scale;
                                            // Stops at the first mismatch, as one wrong class
                                            // would otherwise report thousands of entries.
                                            return on_lanes;
                                        }
                                }
                            }
                    }
    return on_lanes;
}

// Runs `body` once on each vector target this processor has, then goes back to the best.
template <class Body> void on_every_target(Body body) {
    const std::vector<std::int64_t> targets = lane_targets();
    ASSERT_FALSE(targets.empty());
    for (std::int64_t t : targets) {
        // Limits Highway's dynamic dispatch to this one target; the call with 0 after the loop
        // lifts the limit.
        hwy::SetSupportedTargetsForTest(t);
        SCOPED_TRACE(std::string("target ") + lane_target_name());
        // Makes sure the dispatch really followed the setting; otherwise the same target could be
        // tested again and again under different names.
        ASSERT_EQ(lane_target_name(), hwy::TargetName(t));
        // A failing ASSERT inside the body leaves only the body, so the remaining targets still
        // run.
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST_F(Random_basis, LanePathEqualsTheOneQuartetPathOnEveryTarget) {
    // Primitive bounds of the basis, for a cut-off that drops some primitive quartets.
    double lo = 1e300, hi = 0.0;
    // Squares are the extreme products of two bounds, so sqrt(lo * hi) is the smallest bound times
    // the largest. With bounds from 1e-6 to 1e-1 the cut-off is 1e-7, inside the range 1e-12 to
    // 1e-2 of the products.
    for (double x : list_.cutprim) {
        lo = std::min(lo, x * x);
        hi = std::max(hi, x * x);
    }
    on_every_target([&] {
        // A count of zero would mean that no quartet took the lanes and that the comparison had
        // passed without testing them.
        EXPECT_GT(compare_lane_path(list_, 1, 0.0), 0);
        EXPECT_GT(compare_lane_path(list_, 3, std::sqrt(lo * hi)), 0);
    });
}

// A water dimer in 6-31G*: the core primitives of the two oxygens meet at Boys arguments far
// past the table (and past the exponential's range), next to the valence ones below it.
TEST(LanePath, WaterDimerEqualsTheOneQuartetPathOnEveryTarget) {
    const std::vector<Eri_atom> dimer = {{8, 0.0, 0.0, 0.0},      {1, 1.430, 0.0, 1.109},
                                         {1, -1.430, 0.0, 1.109}, {8, 0.0, 0.3, 5.6},
                                         {1, 0.0, 1.7, 6.7},      {1, 0.0, -1.1, 6.7}};
    // This also replaces the global basis, whose shell count compare_lane_path reads, so the list
    // and the tables come from the same call.
    const Eri_pair_list list = testing::set_up_eri(testing::test_basis("6-31GS.BAS"), dimer);
    on_every_target([&] { EXPECT_GT(compare_lane_path(list, 2, 1e-16), 0); });
}

// The derivatives read only the store entries the contraction defines: with every other entry
// NaN they still equal the reference, on each vector target and one quartet at a time.
TEST_F(Random_basis, DerivativesReadOnlyTheStoreEntriesTheContractionDefines) {
    // The reference derivatives are computed once and kept, by centre and then direction, because
    // the same picks run again for both paths on each target.
    struct Pick {
        int sh[4];
        int f[4];
        double want[3][3];
    };
    std::mt19937 rng(41);
    std::vector<Pick> picks;
    for (int code = 0; code < 256; code += 7) {
        const int kinds[4] = {code & 3, (code >> 2) & 3, (code >> 4) & 3, (code >> 6) & 3};
        Pick p;
        for (int n = 0; n < 4; ++n) {
            const std::vector<int> c = shells_of(kinds[n]);
            p.sh[n] = c[std::uniform_int_distribution<std::size_t>(0, c.size() - 1)(rng)];
            const Shell_block b = shell_block(p.sh[n]);
            p.f[n] = b.first + std::uniform_int_distribution<int>(0, b.count - 1)(rng);
        }
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d)
                p.want[c][d] = reference_derivative(c, d, p.f);
        picks.push_back(p);
    }
    // NaN survives additions and multiplications, so a single read of an undefined entry spoils
    // the derivative and ASSERT_NEAR fails.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    on_every_target([&] {
        for (const bool lanes : {true, false}) {
            Eri_quartet_work w;
            w.lanes = lanes;
            for (const Pick& p : picks) {
                const Eri_shell_pair* bra = list_.find(p.sh[0], p.sh[1]);
                const Eri_shell_pair* ket = list_.find(p.sh[2], p.sh[3]);
                // The first call gives the store its size for this quartet, the fill then wipes
                // all of it, and the second call writes back just the entries it defines. Without
                // the first call the fill could miss entries, and without the second there would
                // be no results to read.
                contract_quartet(list_, *bra, *ket, 1.0, 0.0, false, true, w);
                std::fill(w.store.begin(), w.store.end(), nan);
                contract_quartet(list_, *bra, *ket, 1.0, 0.0, false, true, w);
                int L[4];
                for (int n = 0; n < 4; ++n) {
                    auto t = bas::itype_view();
                    L[n] = t(1, p.f[n]) + t(2, p.f[n]) + t(3, p.f[n]);
                }
                std::array<Hrr_store, 4> S;
                for (int sl = 0; sl < 4; ++sl)
                    S[static_cast<std::size_t>(sl)] = w.part_store(L[0], L[1], L[2], L[3], sl);
                double y[3][3];
                hrrwholeopt(hrr_quartet(p.f[0], p.f[1], p.f[2], p.f[3], *bra, *ket), S, y[0], y[1],
                            y[2]);
                for (int c = 0; c < 3; ++c)
                    for (int d = 0; d < 3; ++d)
                        ASSERT_NEAR(y[c][d], p.want[c][d],
                                    1e-13 * std::max(1.0, std::abs(p.want[c][d])))
                            << (lanes ? "lanes" : "one quartet at a time") << ", centre " << c
                            << " direction " << d << " functions " << p.f[0] << " " << p.f[1] << " "
                            << p.f[2] << " " << p.f[3];
            }
        }
    });
}

TEST_F(Random_basis, EightFoldPermutationalSymmetry) {
    Eri_quartet_work w;
    const int ns = bas::nshell;
    for (int s = 1; s <= ns; ++s)
        for (int t = 1; t <= ns; ++t)
            for (int u = 1; u <= ns; ++u)
                for (int v = 1; v <= ns; v += 2) {
                    // Held as a vector of its own, because the permuted calls below use the same
                    // work object.
                    const std::vector<double> ref = testing::engine_quartet(list_, s, t, u, v, w);
                    const int n[4] = {shell_block(s).count, shell_block(t).count,
                                      shell_block(u).count, shell_block(v).count};
                    // Permutations of (s t|u v) as positions of the original shells.
                    const int perms[7][4] = {{1, 0, 2, 3}, {0, 1, 3, 2}, {1, 0, 3, 2}, {2, 3, 0, 1},
                                             {3, 2, 0, 1}, {2, 3, 1, 0}, {3, 2, 1, 0}};
                    const int shv[4] = {s, t, u, v};
                    // Position m of the permuted quartet holds the original shell p[m]. The
                    // identity is left out, since it is the reference itself.
                    for (const auto& p : perms) {
                        const std::vector<double> got = testing::engine_quartet(
                            list_, shv[p[0]], shv[p[1]], shv[p[2]], shv[p[3]], w);
                        int idx[4];
                        for (idx[3] = 0; idx[3] < n[3]; ++idx[3])
                            for (idx[2] = 0; idx[2] < n[2]; ++idx[2])
                                for (idx[1] = 0; idx[1] < n[1]; ++idx[1])
                                    for (idx[0] = 0; idx[0] < n[0]; ++idx[0]) {
                                        const double r = ref[static_cast<std::size_t>(
                                            idx[0] +
                                            n[0] * (idx[1] + n[1] * (idx[2] + n[2] * idx[3])))];
                                        // The indices move with their shells. With counts 6, 4, 3,
                                        // 1 and indices 5, 3, 1, 0 the reference entry is 5 + 6 *
                                        // (3 + 4 * 1) = 47. Under the permutation 2, 3, 0, 1 the
                                        // same integral sits at 1 + 3 * (0 + 1 * (5 + 6 * 3)) =
                                        // 70.
                                        const int g0 = idx[p[0]], g1 = idx[p[1]], g2 = idx[p[2]],
                                                  g3 = idx[p[3]];
                                        const double x = got[static_cast<std::size_t>(
                                            g0 + n[p[0]] * (g1 + n[p[1]] * (g2 + n[p[2]] * g3)))];
                                        ASSERT_NEAR(x, r, 1e-13 * std::max(1.0, std::abs(r)))
                                            << "shells " << s << " " << t << " " << u << " " << v
                                            << " permutation " << p[0] << p[1] << p[2] << p[3];
                                    }
                    }
                }
}

} // namespace
} // namespace zarku
