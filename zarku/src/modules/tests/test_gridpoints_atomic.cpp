/*
 * Tests the atomic integration grids and the radii beyond which basis functions are neglected.
 * Grid routines write radii and weights into shared arrays and the angular weights into wtang, so
 * each check sets a molecule, calls the routine and then reads those arrays back. The significance
 * tests fill the basis module's globals, size the result arrays to match, and only then compute
 * the radii. Sentinel values placed beforehand show how far a routine writes, and input that must
 * stop the job is run through failure_of, which reports exit status and output.
 */
#include "zarku/src/modules/gridpoints_atomic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/molecule_setup.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/zarku_constants.h"

namespace zarku::zarku_gridpoints_module {
namespace {

using zarku::testing::failure_of;
using zarku::testing::set_test_molecule;

// wtang holds the weights of the latest angular grid only, so this has to be called before the
// next shell is formed. A complete shell adds up to 4 pi, not 1.
double angular_sum(int count) {
    double s = 0.0;
    for (int j = 0; j < count; ++j)
        s += wtang[static_cast<std::size_t>(j)];
    return s;
}

// Per-shell point counts from runs of (last shell, points).
std::vector<int> shells(std::initializer_list<std::pair<int, int>> runs) {
    // The vector's size is the number of shells filled so far, so each run continues where the
    // previous one ended. {16, 6}, {21, 38} gives 6 points to shells 1 to 16 and 38 to shells 17
    // to 21.
    std::vector<int> v;
    for (const auto& [last, points] : runs)
        while (static_cast<int>(v.size()) < last)
            v.push_back(points);
    return v;
}

TEST(Sg1Grid, RadialGridAndItsGaussianIntegral) {
    // A radius can't be negative, so an entry that still holds -1 afterwards was not written.
    rgrid.fill(-1.0);
    gridformsg1();
    // The checked ends agree with r_i = (i / (51 - i))^2: 1 / 2500 = 0.0004 for i = 1 and 2500 / 1
    // for i = 50.
    EXPECT_EQ(rgrid[0], 0.0004);
    EXPECT_EQ(rwt[0], 102.0 / std::pow(50.0, 7));
    EXPECT_NEAR(rwt[0], 1.3056e-10, 1e-14);
    EXPECT_EQ(rgrid[49], 2500.0);
    EXPECT_EQ(rwt[49], 102.0 * std::pow(50.0, 5));
    EXPECT_EQ(rgrid[50], -1.0) << "only entries 1 to 50 are written";
    for (int i = 1; i < 50; ++i)
        EXPECT_LT(rgrid[i - 1], rgrid[i]);

    // Integral of r^2 exp(-alpha r^2) over (0, inf) = sqrt(pi) / (4 alpha^(3/2)).
    const double alpha = 1.0;
    // The factor r^2 is already part of rwt, so only the exponential is summed. For alpha = 1 the
    // exact value is sqrt(pi) / 4, about 0.4431.
    double sum = 0.0;
    for (int i = 0; i < 50; ++i)
        sum += rwt[i] * std::exp(-alpha * rgrid[i] * rgrid[i]);
    const double exact = std::sqrt(M_PI) / (4.0 * std::pow(alpha, 1.5));
    EXPECT_NEAR(sum / exact, 1.0, 1e-9);
}

TEST(Sg1Grid, PointsPerShellAndAtom) {
    struct Case {
        const char* name;
        int z;
        std::vector<int> per_shell;
        int total;
    };
    // The totals below follow from these runs. For the first row, 16 * 6 + 5 * 38 + 4 * 86 + 9 *
    // 194 + 16 * 86 = 3752 points.
    const auto row1 = shells({{16, 6}, {21, 38}, {25, 86}, {34, 194}, {50, 86}});
    const auto row2 = shells({{14, 6}, {21, 38}, {24, 86}, {33, 194}, {50, 86}});
    const auto row3 = shells({{12, 6}, {19, 38}, {24, 86}, {31, 194}, {50, 86}});
    const auto rest = shells({{50, 194}});
    const Case cases[] = {
        {"H", 1, row1, 3752},          {"He", 2, row1, 3752},  {"Li", 3, row2, 3816},
        {"Ne", 10, row2, 3816},        {"Na", 11, row3, 3760}, {"Ar", 18, row3, 3760},
        {"dummy atom", 0, rest, 9700}, {"K", 19, rest, 9700},  {"Bi", 83, rest, 9700},
    };
    // The radial grid does not depend on the element here, so it is formed once and shared by all
    // cases.
    gridformsg1();
    for (const Case& c : cases) {
        set_test_molecule({c.z}, {0.0, 0.0, 0.0});
        int total = 0;
        for (int i = 1; i <= 50; ++i) {
            int count = -1;
            // Atoms and shells are numbered from 1 while the arrays start at 0, hence i - 1.
            // Starting count at -1 makes a call that leaves it unset fail the comparison.
            gridformnew(1, rgrid[static_cast<std::size_t>(i - 1)], count);
            EXPECT_EQ(count, c.per_shell[static_cast<std::size_t>(i - 1)])
                << c.name << " shell " << i;
            EXPECT_NEAR(angular_sum(count), four_pi, 1e-13) << c.name << " shell " << i;
            total += count;
        }
        EXPECT_EQ(total, c.total) << c.name;
    }
}

TEST(Sg1Grid, ShellOnARegionBoundaryBelongsToTheOuterRegion) {
    struct Case {
        const char* name;
        int z;
        double r;
        int points;
    };
    // A boundary radius takes the point count of the region outside it. For H, 0.5 gives 86 points
    // and the largest double below 0.5 gives 38. For Li the boundary is the decimal 0.1667 itself,
    // so 1/6 = 0.16666... still lies inside with 6 points. Shell 17 falls exactly on 0.25, as 289
    // / 1156 is 17^2 / 34^2.
    const Case cases[] = {
        {"H at 0.5", 1, 0.5, 86},
        {"H just inside 0.5", 1, std::nextafter(0.5, 0.0), 38},
        {"H at 0.25 (shell 17)", 1, 289.0 / 1156.0, 38},
        {"H at 4.5", 1, 4.5, 86},
        {"Li at the decimal 0.1667", 3, 0.1667, 38},
        {"Li at 1/6, below 0.1667", 3, 1.0 / 6.0, 6},
        {"Cl at 2.5", 17, 2.5, 86},
        {"Cl at 0.8", 17, 0.8, 194},
    };
    for (const Case& c : cases) {
        set_test_molecule({c.z}, {0.0, 0.0, 0.0});
        int count = 0;
        gridformnew(1, c.r, count);
        EXPECT_EQ(count, c.points) << c.name;
    }
}

TEST(Sg0Grid, PointsPerAtomForTheNineElements) {
    struct Case {
        const char* name;
        int z;
        int total;
    };
    const Case cases[] = {{"H", 1, 1438},  {"Li", 3, 1438}, {"C", 6, 1414},
                          {"N", 7, 1438},  {"O", 8, 1162},  {"F", 9, 1494},
                          {"P", 15, 1528}, {"S", 16, 1464}, {"Cl", 17, 1536}};
    for (const Case& c : cases) {
        set_test_molecule({c.z}, {0.0, 0.0, 0.0});
        const int n = sg0_shell_count(c.z);
        EXPECT_EQ(n, c.z <= 10 ? 23 : 26) << c.name;
        int total = 0;
        for (int i = 1; i <= n; ++i) {
            int count = -1;
            // The shell argument counts outward from the nucleus, while the radial entries run
            // from the outermost inward, so entry i goes with shell n + 1 - i. For oxygen, with 23
            // shells, entry 1 asks for shell 23, which has 6 points.
            gridformsg0(1, n + 1 - i, count, rgrid, rwt);
            EXPECT_NEAR(angular_sum(count), four_pi, 1e-13) << c.name << " entry " << i;
            total += count;
            if ((c.z == 8 || c.z == 9) && i == 1) {
                EXPECT_EQ(count, 6) << c.name << ": outermost shell";
            }
        }
        EXPECT_EQ(total, c.total) << c.name;
    }
}

TEST(Sg0Grid, RadialTables) {
    struct Case {
        const char* name;
        int z;
        int n;
        double r1, w1;
    };
    const Case cases[] = {{"23-point table (O)", 8, 23, 6.498369550171987, 128.813961469438},
                          {"26-point table (S)", 16, 26, 6.715569242260851, 136.9008597398943}};
    for (const Case& c : cases) {
        set_test_molecule({c.z}, {0.0, 0.0, 0.0});
        // The value 7 marks untouched entries. The checks below expect a full table, zeros up to
        // entry 30, and entry 31 still at 7.
        rgrid.fill(7.0);
        rwt.fill(7.0);
        int count = 0;
        // One call for a single shell fills the whole radial table, so any shell number would do
        // for this test.
        gridformsg0(1, 1, count, rgrid, rwt);
        EXPECT_NEAR(rgrid[0], c.r1, 1e-14) << c.name;
        // Compared as a ratio, since neighbouring doubles near 128 are already about 2.8e-14 apart
        // and an absolute tolerance of 1e-14 would demand bit equality.
        EXPECT_NEAR(rwt[0] / c.w1, 1.0, 1e-14) << c.name;
        // w_i = rwt(i) x_i with x_i = exp(-rgrid(i)); the w_i integrate ln^2 x over (0, 1).
        double wsum = 0.0;
        for (int i = 0; i < c.n; ++i) {
            wsum += rwt[i] * std::exp(-rgrid[i]);
            if (i > 0) {
                EXPECT_LT(rgrid[i], rgrid[i - 1]) << c.name << ": entry 1 is the outermost";
            }
        }
        // The integral of ln^2 x over (0, 1) is 2. With x = exp(-r) it is the integral of r^2
        // exp(-r) over all r, which is 2! = 2.
        EXPECT_NEAR(wsum, 2.0, 1e-13) << c.name;
        for (int i = c.n; i < 30; ++i) {
            EXPECT_EQ(rgrid[i], 0.0) << c.name << " entry " << i + 1;
            EXPECT_EQ(rwt[i], 0.0) << c.name << " entry " << i + 1;
        }
        EXPECT_EQ(rgrid[30], 7.0) << c.name;
    }
}

TEST(GridElements, ElementsWithoutAGridEndTheJob) {
    struct Case {
        const char* name;
        int z;
        bool sg0;
        const char* message;
    };
    // The element under test is atom 2, behind a hydrogen that both grids accept, so the message
    // has to name the right atom. Uranium has neither a radius nor an SG0 scheme, and the missing
    // radius is the one reported.
    const Case cases[] = {
        {"SG0 sodium", 11, true, "SG0 grid: no angular scheme for element NA (atom 2)"},
        {"SG0 helium", 2, true, "SG0 grid: no angular scheme for element HE (atom 2)"},
        {"SG0 argon", 18, true, "SG0 grid: no angular scheme for element AR (atom 2)"},
        {"SG0 dummy atom", 0, true, "SG0 grid: no angular scheme for element XX (atom 2)"},
        {"SG1 polonium", 84, false, "no grid radius for element PO (atom 2)"},
        {"SG0 uranium", 92, true, "no grid radius for element U (atom 2)"},
    };
    auto& method = zarku_method_module::zarku_method;
    for (const Case& c : cases) {
        set_test_molecule({1, c.z}, {0, 0, 0, 0, 0, 2});
        method.sggrid = c.sg0 ? 0 : 1;
        // Road 0 is the check of the whole molecule, which picks the grid from sggrid. Road 1
        // calls the grid routine for atom 2 directly. Both must stop with the same message.
        for (int road = 0; road < 2; ++road) {
            const auto f = failure_of([&] {
                if (road == 0) {
                    check_grid_elements();
                } else if (c.sg0) {
                    int count = 0;
                    gridformsg0(2, 1, count, rgrid, rwt);
                } else {
                    int count = 0;
                    gridformnew(2, 1.0, count);
                }
            });
            EXPECT_EQ(f.status, 1) << c.name << " road " << road;
            EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
        }
    }
    set_test_molecule({8, 1, 1}, {0, 0, 0, 0, 1.4, 1.1, 0, -1.4, 1.1});
    method.sggrid = 0;
    // Status 0 means the call returned normally, so the check accepts a molecule whose elements
    // all have an SG0 scheme.
    EXPECT_EQ(failure_of([] { check_grid_elements(); }).status, 0) << "SG0 water";
    // The setting is global and outlives this test, so it is left at SG1 for whatever runs next.
    method.sggrid = 1;
}

TEST(GridRadii, TablesByAtomicNumber) {
    namespace c = zarku_constants_module;
    // The index is the atomic number, with entry 0 for dummy atoms, so 84 entries reach bismuth
    // (83) and polonium is the first element without a radius. The sizes are asserted because the
    // loops below index up to 83.
    ASSERT_EQ(c::radii.size(), 84u);
    ASSERT_EQ(c::radii2.size(), 84u);
    EXPECT_EQ(c::radii[0], 0.0);
    EXPECT_EQ(c::radii[1], 1.0);
    EXPECT_EQ(c::radii[8], 0.8791);
    EXPECT_EQ(c::radii[17], 1.4754);
    EXPECT_EQ(c::radii[18], 1.3333);
    EXPECT_EQ(c::radii2[1], 1.3);
    EXPECT_EQ(c::radii2[8], 1.1);
    EXPECT_EQ(c::radii2[17], 1.45);
    for (int z : {2, 10, 18})
        EXPECT_EQ(c::radii2[z], 0.0) << z;
    for (int z = 19; z <= 83; ++z) {
        EXPECT_EQ(c::radii[z], 2.25) << z;
        EXPECT_EQ(c::radii2[z], 2.25) << z;
    }
}

// A basis of one-primitive functions (exponent, L) and, last, a two-primitive s function.
struct Test_basis {
    // The data goes into the basis module's globals and nothing is restored on destruction, so a
    // new Test_basis replaces the previous one. With maxcontract 2, function i owns aexp[2i] and
    // aexp[2i + 1], and its angular momentum sits in the first of its three itype entries. For
    // three functions, nbasis is 4 and the last one's exponents are aexp[6] = 0.5 and aexp[7].
    Test_basis(const std::vector<std::pair<double, int>>& functions, double second_exponent) {
        namespace b = zarku_basis_module;
        b::nbasis = static_cast<int>(functions.size()) + 1;
        b::maxcontract = 2;
        b::ncontract.assign(b::nbasis, 1);
        b::ncontract.back() = 2;
        b::aexp.assign(2 * b::nbasis, 0.0);
        b::itype.assign(3 * b::nbasis, 0);
        for (std::size_t i = 0; i < functions.size(); ++i) {
            b::aexp[2 * i] = functions[i].first;
            b::itype[3 * i] = functions[i].second;
        }
        b::aexp[2 * functions.size()] = 0.5;
        b::aexp[2 * functions.size() + 1] = second_exponent;
    }
};

// Where r^l exp(-alpha r^2) falls to the threshold, by bisection beyond the maximum.
double crossing(double alpha, int l, double threshold) {
    // The function peaks at sqrt(l / (2 alpha)) and falls from there on, so the search starts at
    // the peak to find the outer crossing. The small floor keeps lo above zero for l = 0.
    double lo = std::max(std::sqrt(l / (2 * alpha)), 1e-12), hi = 1e4;
    for (int k = 0; k < 200; ++k) {
        // The value at lo stays at or above the threshold and the value at hi below it. The
        // conditional picks which end moves to mid, and 200 halvings are more than a double can
        // resolve, so lo is the last radius that still passes.
        const double mid = 0.5 * (lo + hi);
        (std::pow(mid, l) * std::exp(-alpha * mid * mid) >= threshold ? lo : hi) = mid;
    }
    return lo;
}

TEST(SignificanceRadii, ExamplesAndTheScanResolution) {
    auto& method = zarku_method_module::zarku_method;
    method.basiscutoff = 1e-6;
    method.debug = false;
    // s(1.0), s(0.1), p(1.0), then s with exponents 0.5 and 3.0 (only 0.5 matters).
    Test_basis basis({{1.0, 0}, {0.1, 0}, {1.0, 1}}, 3.0);
    allocate_sigrad_phi();
    // The arrays must already match the basis size, so allocation comes first.
    get_sigrad();
    // The taper starts where the function falls to the cutoff and ends, the function zero from
    // there on, where it falls to a third of it.
    const double want[] = {3.671, 10.839, 3.869, 5.090};
    const double alpha[] = {1.0, 0.1, 1.0, 0.5};
    const int l[] = {0, 0, 1, 0};
    for (int i = 1; i <= 4; ++i) {
        // taper2 and sigrad2 hold squared radii and are indexed from 1, so the root is compared:
        // 3.671^2 = 13.4762 for function 1.
        EXPECT_NEAR(std::sqrt(taper2(i)), want[i - 1], 1e-9) << "function " << i;
        const double r_out = significance_radius(alpha[i - 1], l[i - 1], 1e-6 / 3.0);
        EXPECT_NEAR(std::sqrt(sigrad2(i)), r_out, 1e-12) << "function " << i;
        EXPECT_GT(r_out, want[i - 1]);
    }
    EXPECT_NEAR(taper2(1), 13.4762, 1e-4);

    // Independent check: the scan stops on the last 0.001 step still at or above the threshold.
    struct Case {
        double alpha;
        int l;
        double tau;
    };
    for (const Case c : {Case{1.0, 0, 1e-6}, Case{0.1, 0, 1e-6}, Case{1.0, 1, 1e-6},
                         Case{0.37, 2, 1e-7}, Case{5.3, 1, 1e-5}, Case{0.03, 3, 1e-6}}) {
        // For alpha 1, l 0 and tau 1e-6 the loop leaves d = 11.1367 * 0.5 = 5.5683, the threshold
        // is 1e-6 * sqrt(5.5683 / 2^1.5) = 1.403e-6 and the crossing lies at 3.67108. The scan
        // therefore has to answer 3.671.
        double d = 11.136655807495117;
        for (int n = c.l; n >= 0; --n)
            d *= n + 0.5;
        const double threshold = c.tau * std::sqrt(d / std::pow(2 * c.alpha, c.l + 1.5));
        const double exact = crossing(c.alpha, c.l, threshold);
        const double r = significance_radius(c.alpha, c.l, c.tau);
        // Together the two bounds place the exact crossing between r and r + 0.001. The 1e-12
        // absorbs rounding where the crossing falls on a step.
        EXPECT_LE(r, exact + 1e-12) << c.alpha << " " << c.l;
        EXPECT_GT(r + 0.001 + 1e-12, exact) << c.alpha << " " << c.l;
        EXPECT_NEAR(r * 1000.0, std::round(r * 1000.0), 1e-9) << "0.001 resolution";
    }
}

TEST(SignificanceRadii, DebugTableLayout) {
    auto& method = zarku_method_module::zarku_method;
    method.basiscutoff = 1e-6;
    Test_basis basis({{1.0, 0}, {0.1, 0}, {1.0, 1}}, 3.0);
    allocate_sigrad_phi();
    method.debug = true;
    zarku::testing::Captured_unit out(2021, "debug");
    get_sigrad();
    method.debug = false;
    const std::string seven(7, ' ');
    // The radii printed are the ones where the taper starts, not the larger ones where the
    // function becomes zero. Each row is a 4-wide number, seven blanks and a 12-wide value with
    // six decimals.
    EXPECT_EQ(out.text(), "\nRADII OF SIGNIFICANCE FOR THE BASIS FUNCTIONS\n"
                          "   1" +
                              seven +
                              "    3.671000\n"
                              "   2" +
                              seven +
                              "   10.839000\n"
                              "   3" +
                              seven +
                              "    3.869000\n"
                              "   4" +
                              seven + "    5.090000\n");
}

TEST(SignificanceRadii, BadExponentsAndPrimitiveCountsAreRefused) {
    struct Case {
        const char* name;
        double exponent;
        int primitives;
        const char* message;
    };
    const Case cases[] = {
        {"zero exponent", 0.0, 1, "basis function 1 has exponent"},
        {"negative exponent", -1.0, 1, "basis function 1 has exponent"},
        {"infinite exponent", INFINITY, 1, "basis function 1 has exponent"},
        {"NaN exponent", NAN, 1, "basis function 1 has exponent"},
        {"too many primitives", 1.0, 3, "basis function 1 has 3 primitives"},
    };
    for (const Case& c : cases) {
        Test_basis basis({{c.exponent, 0}}, 1.0);
        // Set after construction, since Test_basis gives this function one primitive. A count of 3
        // exceeds maxcontract 2 and would reach into the next function's exponents.
        zarku_basis_module::ncontract[0] = c.primitives;
        allocate_sigrad_phi();
        const auto f = failure_of([] { get_sigrad(); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
    }
    // A function without primitives keeps exponent 1e11: significant nowhere on the grid.
    Test_basis basis({{1.0, 0}}, 1.0);
    zarku_basis_module::ncontract[0] = 0;
    // No new allocation is needed, because the arrays from the last loop pass also belong to a
    // basis of two functions.
    get_sigrad();
    EXPECT_EQ(sigrad2(1), 0.0);
}

TEST(SignificanceRadii, ArraysFollowTheBasisSize) {
    Test_basis small({{1.0, 0}}, 1.0);
    allocate_sigrad_phi();
    EXPECT_EQ(sigrad2.size(), 2);
    EXPECT_EQ(zarku_basis_module::phiwupa.size(), 2u);
    Test_basis larger({{1.0, 0}, {1.0, 1}, {1.0, 1}, {1.0, 1}}, 1.0);
    allocate_sigrad_phi();
    EXPECT_EQ(sigrad2.size(), 5);
    EXPECT_EQ(zarku_basis_module::dphidzwupa.size(), 5u);
    // Radii computed into arrays of another size would be written out of bounds: refused.
    Test_basis other({{1.0, 0}}, 1.0);
    // The arrays still have 5 entries from the larger basis while nbasis is now 2, and this
    // mismatch ends the job.
    EXPECT_EQ(failure_of([] { get_sigrad(); }).status, 1);
    deallocate_sigrad_phi();
    EXPECT_FALSE(sigrad2.allocated());
    EXPECT_TRUE(zarku_basis_module::phiwupa.empty());
}

} // namespace
} // namespace zarku::zarku_gridpoints_module
