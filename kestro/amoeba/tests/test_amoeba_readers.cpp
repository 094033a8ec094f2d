// The AMOEBA section readers (names, counts, lists, layouts, the refusals) and the numerical
// routines the valence terms share, each against an independent calculation.
#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/cmap_grid.h"
#include "kestro/core/tests/topology_text.h"
#include "lib/lapack.h"
#include "lib/nxtsec.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::exit_status_of;
using kestro::testing::stop_of;
using kestro::testing::Topology_section;

// The same number is given to Unit_input and to each reader that takes a unit, so the text a test
// opens is the text the readers see.
constexpr int unit = 8;

// A topology of the given sections on the topology unit.
class Sections : public ::testing::Test {
protected:
    // Replaces whatever text the unit held, so a test may call it again midway. Here version =
    // false drops the first line of the joined text, up to and including its newline. Without a
    // newline, find returns npos, npos + 1 wraps to 0 and nothing is erased.
    void open(const std::vector<Topology_section>& sections, bool version = true) {
        std::string text = kestro::testing::join_sections(sections);
        if (!version)
            text.erase(0, text.find('\n') + 1);
        // emplace destroys the previous input before it builds the next, so two inputs don't hold
        // the unit at once. The section search is reset after the change, since its state belongs
        // to the earlier text.
        input_.emplace(unit, text);
        nxtsec_reset();
    }
    void TearDown() override {
        input_.reset();
        nxtsec_reset();
    }
    // Empty until a test calls open, and kept as a member so that the text outlives that call and
    // is still there for the readers.
    std::optional<kestro::testing::Unit_input> input_;
};

TEST_F(Sections, NamesAreCutToEightyColumnsAndPadded) {
    // 78 letters plus the 8 of NUM_LIST make 86, so the cut at 80 leaves just "NU". AMOEBA_X_LIST
    // has 13 characters and gets 67 blanks.
    const std::string long_prefix(78, 'P');
    EXPECT_EQ(amoeba_section_name(long_prefix, "NUM_LIST"), long_prefix + "NU");
    EXPECT_EQ(amoeba_section_name("AMOEBA_X_", "LIST"), "AMOEBA_X_LIST" + std::string(67, ' '));
    // The long section is stored under its cut name, so the reader finds it only if it cuts the
    // same way. The second count, "  7", is shorter than its I8 field and must still read as 7.
    open({{long_prefix + "NU", "(10I8)", {"       4"}}, {"AMOEBA_X_NUM_LIST", "(10I8)", {"  7"}}});
    EXPECT_EQ(amoeba_get_numlist(long_prefix, unit), 4);
    EXPECT_EQ(amoeba_get_numlist("AMOEBA_X_", unit), 7);
}

TEST_F(Sections, MissingCountsAreZeroAndMissingDataStop) {
    // The file holds a list count for AMOEBA_X_ and nothing else: an absent count means the term
    // has no entries, whereas absent data for entries already counted ends the run with status 1.
    open({{"AMOEBA_X_NUM_LIST", "(10I8)", {"       2"}}});
    EXPECT_EQ(amoeba_get_numlist("AMOEBA_Y_", unit), 0);
    EXPECT_EQ(am_val_get_num_params("AMOEBA_X_", unit), 0);
    std::vector<std::int32_t> list(6);
    auto [status, log] = stop_of([&] { amoeba_read_list_data("AMOEBA_X_", unit, 3, 2, list); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("ERROR: Flag \"AMOEBA_X_LIST\" not found in PARM file"), std::string::npos)
        << log;
    std::vector<double> k(1);
    std::tie(status, log) = stop_of([&] { am_val_read_force_constant("AMOEBA_X_", unit, k); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("\"AMOEBA_X_FORCE_CONSTANT\" not found"), std::string::npos) << log;
}

// Entry after entry in the section's own layout, here three fields of five columns a line.
TEST_F(Sections, ListsReadEntryAfterEntryInTheDeclaredLayout) {
    // The layouts differ on purpose, as the readers must follow the format of each section. The
    // coefficients take two lines, two values and then one, and a blank line follows them.
    open({{"AMOEBA_X_LIST", "(3I5)", {"   11   21   31", "   12   22   32"}},
          {"AMOEBA_X_FTAB_DEGREE", "(I3)", {"  4"}},
          {"AMOEBA_X_FTAB_COEFFS", "(2F10.3)", {"       1.5      -2.0", "    3.25", ""}},
          {"AMOEBA_R_LIST", "(4E12.4)", {"  1.0000E+00  2.0000E+00  3.0000E+00  4.0000E+00"}},
          {"AMOEBA_VDW_BUFFER_DELTA", "(E16.8)", {"  7.00000000E-02"}}});
    std::vector<std::int32_t> list(6);
    amoeba_read_list_data("AMOEBA_X_", unit, 3, 2, list);
    EXPECT_EQ(list, (std::vector<std::int32_t>{11, 21, 31, 12, 22, 32}));
    EXPECT_EQ(am_val_get_ftab_degree("AMOEBA_X_", unit), 4);
    // The number of values read follows the size of c. The degree of 4 read just above would call
    // for five coefficients, yet three are asked for and three are filled.
    std::vector<double> c(3);
    am_val_read_ftable_coeffs("AMOEBA_X_", unit, c);
    EXPECT_EQ(c, (std::vector<double>{1.5, -2.0, 3.25}));
    std::vector<double> r(4);
    amoeba_read_real_list_data("AMOEBA_R_", unit, 2, 2, r);
    EXPECT_EQ(r, (std::vector<double>{1, 2, 3, 4}));
    // Compared exactly: the decimal text must convert to the same double as the literal 0.07.
    EXPECT_EQ(amoeba_read_real_scalar("AMOEBA_VDW_BUFFER_DELTA", unit), 0.07);
}

TEST_F(Sections, EntriesThatWouldIndexOutsideAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> list;
        const char* message;
    };
    // An entry is two atoms followed by a parameter index, with atoms in 1..3 and parameters in
    // 1..2. In the first case the values 0, 3, 1 form the second entry, so the message counts
    // entries from 1.
    const std::vector<Case> cases = {
        {"atom 0", {1, 2, 1, 0, 3, 1}, " AMOEBA_X_LIST: entry 2: atom 0 is outside 1..3"},
        {"atom past the last", {1, 4, 1}, " AMOEBA_X_LIST: entry 1: atom 4 is outside 1..3"},
        {"parameter 0", {1, 2, 0}, " AMOEBA_X_LIST: entry 1: parameter index 0 is outside 1..2"},
        {"parameter past the last",
         {1, 2, 3},
         " AMOEBA_X_LIST: entry 1: parameter index 3 is outside 1..2"},
    };
    for (const auto& c : cases) {
        const auto [status, log] = stop_of([&] {
            amoeba_check_list(amoeba_section_name("AMOEBA_X_", "LIST"), c.list, 3, 2, 3, 2);
        });
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    }
    // Both upper limits, atom 3 and parameter 2, appear here and are accepted. A status of -1
    // means that the call returned without stopping.
    const std::vector<std::int32_t> fine = {1, 3, 2, 2, 1, 1};
    EXPECT_EQ(exit_status_of([&] { amoeba_check_list("X", fine, 3, 2, 3, 2); }), -1);
    const std::vector<double> values = {1.0, NAN};
    auto [status, log] = stop_of([&] { amoeba_check_finite("AMOEBA_X_EQUIL_VALUE", values); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" AMOEBA_X_EQUIL_VALUE: entry 2: the value is not a finite number"),
              std::string::npos);
    // A count the file cannot hold never sizes an array.
    open({{"AMOEBA_X_NUM_LIST", "(10I8)", {"99999999"}}});
    // The count is passed in directly, and the short text just opened on the unit is what it is
    // measured against.
    std::tie(status, log) =
        stop_of([] { amoeba_check_count("AMOEBA_X_NUM_LIST", 99999999, 3, unit); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" AMOEBA_X_NUM_LIST: count 99999999 is more than the topology file can "
                       "hold"),
              std::string::npos);
}

TEST(Polynomial, HornerAgreesWithThePowerSumForDegreesZeroToSix) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> x(37);
    for (double& v : x)
        v = u(gen);
    // A polynomial of degree d has d + 1 coefficients, lowest power first, so degree 0 is a single
    // constant.
    for (int degree = 0; degree <= 6; ++degree) {
        std::vector<double> c(static_cast<std::size_t>(degree) + 1);
        for (double& v : c)
            v = u(gen);
        std::vector<double> f(x.size()), df(x.size());
        am_val_ftab_eval_f_df(c, x, f, df);
        for (std::size_t i = 0; i < x.size(); ++i) {
            double p = 0, dp = 0;
            for (int k = 0; k <= degree; ++k) {
                p += c[k] * std::pow(x[i], k);
                // The constant term is skipped because its derivative is zero, and pow(x, -1) at x
                // = 0 would be infinite and turn 0 times it into NaN.
                if (k > 0)
                    dp += k * c[k] * std::pow(x[i], k - 1);
            }
            // The tolerance is absolute near zero and relative for large sums: with coefficients
            // and points within 2, a degree 6 sum can reach 2 * 127 = 254.
            EXPECT_NEAR(f[i], p, 1e-12 * (1 + std::abs(p))) << "degree " << degree;
            EXPECT_NEAR(df[i], dp, 1e-12 * (1 + std::abs(dp))) << "degree " << degree;
        }
        // The two lowest degrees have derivatives free of rounding, a zero and the coefficient
        // c[1] itself, so they are compared exactly.
        if (degree == 0) {
            EXPECT_EQ(df[0], 0.0);
        }
        if (degree == 1) {
            EXPECT_EQ(df[3], c[1]);
        }
    }
}

// dn/da(k) = ga n(k) and dn/db(k) = gb n(k), by central differences of the normal.
TEST(PlaneNormal, DerivativesMatchCentralDifferences) {
    const double a[3] = {1.2, -0.3, 0.4}, b[3] = {0.2, 0.9, -0.5};
    double n[3], ga[3], gb[3];
    ASSERT_TRUE(am_val_vec3d_get_perp_to_vecs(a, b, n, ga, gb));
    EXPECT_NEAR(n[0] * a[0] + n[1] * a[1] + n[2] * a[2], 0, 1e-15);
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-15);
    // The step balances two errors: truncation grows as h squared, about 1e-12, and rounding as
    // 1e-16 / h, about 1e-10. Both stay well below the 1e-8 allowed.
    const double h = 1e-6;
    for (int which = 0; which < 2; ++which)
        for (int k = 0; k < 3; ++k) {
            double p[2][3], m[2][3], np[3], nm[3], t1[3], t2[3];
            for (int c = 0; c < 3; ++c) {
                // Both copies start afresh from a and b for each component, so a single coordinate
                // is displaced at a time.
                p[0][c] = m[0][c] = a[c];
                p[1][c] = m[1][c] = b[c];
            }
            p[which][k] += h;
            m[which][k] -= h;
            ASSERT_TRUE(am_val_vec3d_get_perp_to_vecs(p[0], p[1], np, t1, t2));
            ASSERT_TRUE(am_val_vec3d_get_perp_to_vecs(m[0], m[1], nm, t1, t2));
            // Moving a or b within their plane leaves the normal as it is; only the part of the
            // move along n tilts it. That is why the derivative by component k is a vector times
            // n[k].
            const double* g = which == 0 ? ga : gb;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR((np[i] - nm[i]) / (2 * h), g[i] * n[k], 1e-8)
                    << (which == 0 ? "a" : "b") << k << " n" << i;
        }
    // This is exactly twice a, so the cross product vanishes, no normal exists, and the function
    // reports it by returning false.
    const double along[3] = {2.4, -0.6, 0.8};
    EXPECT_FALSE(am_val_vec3d_get_perp_to_vecs(a, along, n, ga, gb));
    // Removing the z part of a leaves (1.2, -0.3, 0), which is then divided by its length. The z
    // component cancels exactly, hence the exact comparison with zero.
    const double unit_z[3] = {0, 0, 1};
    double perp[3];
    ASSERT_TRUE(vec3d_unitperpto_unitvec(a, unit_z, perp));
    EXPECT_NEAR(perp[0], 1.2 / std::hypot(1.2, 0.3), 1e-15);
    EXPECT_EQ(perp[2], 0.0);
}

TEST(IntervalSearch, BracketsByBisection) {
    const std::vector<double> table = {0, 10, 20, 30};
    // Four points bound three intervals, numbered from 1. A value equal to an inner point belongs
    // to the interval that starts there, so 10 gives 2 and 20 gives 3. Values outside the table
    // take the nearest end interval: -1 gives 1 and 40 gives 3.
    const std::pair<double, int> cases[] = {{5, 1}, {10, 2}, {25, 3}, {40, 3}, {-1, 1}, {20, 3}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(am_val_real_array_index(x, table), expected) << x;
}

// The map from the coefficients (index 4 i + j of t^i u^j) to values and derivatives at the
// corners, inverted by LAPACK.
TEST(Bicubic, WeightsAreTheInverseOfTheCornerMap) {
    // The corners run around the unit square, and the columns of the stencil matrix depend on this
    // order.
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<double> m(256);                    // column-major 16 x 16
    const auto term = [](int p, int d, double v) { // d/dv^d of v^p
        double c = 1;
        for (int k = 0; k < d; ++k)
            c *= p - k;
        // A power lower than the order of the derivative gives zero. Without the test, pow(0,
        // negative) would be infinite at the corners with a zero coordinate. For p = 3 and d = 1
        // the result is 3 v^2.
        return p - d < 0 ? 0.0 : c * std::pow(v, p - d);
    };
    // Orders of the derivatives in t and u, one pair for each block of four rows: the values, the
    // t slopes, the u slopes and the mixed derivatives.
    const int derivs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int block = 0; block < 4; ++block)
        for (int corner = 0; corner < 4; ++corner)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    m[(4 * block + corner) + 16 * (4 * i + j)] =
                        term(i, derivs[block][0], corners[corner][0]) *
                        term(j, derivs[block][1], corners[corner][1]);
    int n = 16, info = 0, lwork = 256;
    std::vector<int> ipiv(16);
    std::vector<double> work(256);
    // The factorisation overwrites m, and dgetri_ needs both those factors and the pivots to form
    // the inverse in the same storage. A non-zero info would mean a singular matrix or a bad
    // argument.
    dgetrf_(&n, &n, m.data(), &n, ipiv.data(), &info);
    ASSERT_EQ(info, 0);
    dgetri_(&n, m.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    // After the inversion a row stands for a coefficient and a column for a corner datum. LAPACK
    // stores by columns, so element (r, c) is m[r + 16 * c].
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            EXPECT_NEAR(ff11_mod::stencil_matrix()[r][c], m[r + 16 * c], 1e-12) << r << "," << c;
}

TEST(Bicubic, ReproducesBicubicPolynomialsWithTheirDerivatives) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double a[4][4];
    for (auto& row : a)
        for (double& v : row)
            v = u(gen);
    // Evaluates the polynomial differentiated dx times in x and dy times in y. The sums start at
    // dx and dy because lower powers have vanished, which also keeps the exponents from going
    // negative.
    const auto p = [&](double x, double y, int dx, int dy) {
        double s = 0;
        for (int i = dx; i < 4; ++i)
            for (int j = dy; j < 4; ++j) {
                double c = a[i][j];
                for (int k = 0; k < dx; ++k)
                    c *= i - k;
                for (int k = 0; k < dy; ++k)
                    c *= j - k;
                s += c * std::pow(x, i - dx) * std::pow(y, j - dy);
            }
        return s;
    };
    // The cell is 1.5 by 0.8, not a unit square, so the slopes must be scaled by the two different
    // widths on the way in and out.
    const double x1l = -0.7, x1u = 0.8, x2l = 0.3, x2u = 1.1;
    const double cx[4] = {x1l, x1u, x1u, x1l}, cy[4] = {x2l, x2l, x2u, x2u};
    Corner_values y, y1, y2, y12;
    // Sixteen corner data fix the sixteen coefficients of a bicubic, so the interpolation must
    // return the polynomial itself throughout the cell.
    for (int k = 0; k < 4; ++k) {
        y[k] = p(cx[k], cy[k], 0, 0);
        y1[k] = p(cx[k], cy[k], 1, 0);
        y2[k] = p(cx[k], cy[k], 0, 1);
        y12[k] = p(cx[k], cy[k], 1, 1);
    }
    // Two opposite corners, where the input data must come back, and three points inside, the last
    // close to a corner.
    for (const auto& [x1, x2] : std::vector<std::pair<double, double>>{
             {x1l, x2l}, {x1u, x2u}, {0.1, 0.5}, {-0.3, 0.9}, {0.79, 0.31}}) {
        const Bicubic_value v = am_val_bcuint1(y, y1, y2, y12, x1l, x1u, x2l, x2u, x1, x2);
        EXPECT_NEAR(v.value, p(x1, x2, 0, 0), 1e-13) << x1 << "," << x2;
        EXPECT_NEAR(v.d1value, p(x1, x2, 1, 0), 1e-12) << x1 << "," << x2;
        EXPECT_NEAR(v.d2value, p(x1, x2, 0, 1), 1e-12) << x1 << "," << x2;
    }
}

} // namespace
