// The string-method variable set: reading the file, values, Jacobian and the mass-weighted metric,
// the metric products, and the periodic wrapping of variable vectors and paths.
#include "kestro/sampling/asm_cv_utilities.h"

#include "kestro/core/memory.h"
#include "kestro/sampling/asm_cv.h"
#include "kestro/sampling/asm_multicv.h"
#include "kestro/sampling/asm_utilities.h"
#include "kestro/sampling/tests/cv_set_checks.h"
#include "lib/tests/unit_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace acu = kestro::asm_cv_utilities;
namespace acv = kestro::asm_cv;
namespace amc = kestro::asm_multicv;
using kestro::testing::exit_status_of;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;

namespace {

std::string file_with(const std::string& text) {
    const std::string path = temp_path("asm_cvs");
    std::ofstream(path) << text;
    return path;
}

// Six atoms with their masses in the engine's records; the set is forgotten afterwards.
class Cv_set : public ::testing::Test {
protected:
    // Must run before a set is prepared, because the atom numbers in the file are checked against
    // natom. The mass view is made from the fixture's own vector by pointer and length.
    void SetUp() override {
        kestro::memory_module::memory.natom = 6;
        kestro::memory_module::mass = kestro::memory_module::Real_view(mass.data(), 6);
    }
    void TearDown() override {
        // A prepared set refuses to be prepared again, so without this the next test's prepare
        // would end with an error. The mass view is cleared as well, before the vector behind it
        // is destroyed with the fixture.
        acu::forget_cvs();
        kestro::memory_module::memory.natom = 0;
        kestro::memory_module::mass = {};
    }
    // The two blanks appended to the path make every test that uses this helper also check that
    // trailing blanks in a file name are accepted.
    static void prepare(const std::string& text) { acu::prepare_cvs(file_with(text) + "  "); }

    std::vector<double> mass = {12.0, 1.008, 14.0, 16.0, 1.5, 32.0};
    const std::vector<double> x = {0.1, 0.2, -0.3, 1.4,  0.1, 0.2, 1.9, 1.3,  -0.4,
                                   2.8, 1.6, 0.9,  -0.7, 2.2, 1.1, 0.6, -1.2, 0.8};
};

// Column i of the Jacobian.
std::vector<double> column(std::size_t i) {
    // The Jacobian is stored column by column, one column per variable and one row per coordinate.
    // With 6 atoms there are 18 rows, so column 3 covers elements 54 to 71. The set must not be
    // empty, as its size is the divisor.
    const std::size_t rows = acu::jacobian.size() / acu::cv_list.size();
    return {acu::jacobian.begin() + static_cast<std::ptrdiff_t>(i * rows),
            acu::jacobian.begin() + static_cast<std::ptrdiff_t>((i + 1) * rows)};
}

} // namespace

TEST_F(Cv_set, EveryKindFromOneFile) {
    // Each list has as many centres as its kind needs: two for the bond, three for the angle, four
    // for the dihedral and the point-plane.
    const std::string pair = file_with("2\n1 2\n1\n4\n"),
                      triple = file_with("1\n1\n2\n2 3\n1\n5\n");
    const std::string quad = file_with("1\n1\n1\n2\n2\n3 6\n1\n4\n");
    // Just the leading number of the first line matters; the words after it are skipped. The
    // single- and multi-centre kinds are mixed so that a position in the set differs from a
    // position in the centre lists.
    prepare("10 variables follow\n"
            "&colvar colvar_type = 'BOND', atoms = 1, 4 /\n"
            "&colvar colvar_type = 'ANGLE', atoms = 1, 2, 3 /\n"
            "&colvar colvar_type = 'DIHEDRAL', atoms = 1, 2, 3, 4 /\n"
            "&colvar colvar_type = 'PPLANE', atoms = 6, 1, 2, 3 /\n"
            "&colvar colvar_type = 'MBOND', atoms_file = '" +
            pair +
            "' /\n"
            "&colvar colvar_type = 'MANGLE', atoms_file = '" +
            triple +
            "' /\n"
            "&colvar colvar_type = 'MDIHEDRAL', atoms_file = '" +
            quad +
            "' /\n"
            "&colvar colvar_type = 'MPPLANE', atoms_file = '" +
            quad +
            "' /\n"
            "&colvar colvar_type = 'MBOND', atoms_file = '" +
            file_with("1\n5\n1\n6\n") +
            "' /\n"
            "&colvar colvar_type = 'BOND', atoms = 2, 5 /\n");
    ASSERT_EQ(acu::ncv, 10);
    // The metric is symmetric and stored as one triangle, n (n + 1) / 2 numbers: 10 * 11 / 2 = 55.
    EXPECT_EQ(acu::msize, 55);
    ASSERT_EQ(acu::jacobian.size(), 18u * 10);
    // Kind numbers in file order. The two dihedral kinds, 3 and 7, are the periodic ones.
    const std::int32_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 5, 1};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(acu::cv_list[i].kind, kinds[i]) << i;
        EXPECT_EQ(acu::cv_list[i].periodic, kinds[i] == 3 || kinds[i] == 7 ? 1 : 0) << i;
    }
    EXPECT_EQ(acu::cv_list[2].period, 360.0);
    // The multi-centre entries in file order.
    for (std::size_t i = 4; i < 9; ++i)
        EXPECT_EQ(acu::cv_list[i].multicv_index, static_cast<std::int32_t>(i) - 3);
    // The dihedral and the point-plane name the same file, yet each gets its own entry, so five
    // multi-centre variables give five lists.
    ASSERT_EQ(amc::multicv_list.size(), 5u);

    kestro::testing::expect_set_matches_its_kinds(x);
    kestro::testing::expect_mass_weighted_metric(mass);
}

// The gradient of a distance is a unit vector on each of its two atoms, with opposite signs.
// Weighting the squares by the masses gives 12 * 1 + 14 * 1 = 26, so the metric multiplies by the
// masses and does not divide by them.
TEST_F(Cv_set, MetricOfOneBondIsTheSumOfItsMasses) {
    prepare("1\n&colvar colvar_type = 'BOND', atoms = 1, 3 /\n");
    acu::update_cvs(x);
    ASSERT_EQ(acu::m.size(), 1u);
    EXPECT_NEAR(acu::m[0], 12.0 + 14.0, 1e-13);
}

// A group starts from the keys of the group before it. The second therefore stays a bond on the
// same atoms with just a new box, and the third keeps the atoms. The box alone falls back to the
// widest limits when a group omits it.
TEST_F(Cv_set, KeysCarryOverExceptTheBox) {
    prepare("4\n"
            "&colvar colvar_type = 'BOND', atoms = 1, 2, 3, 4, box = 0.0, 5.0 /\n"
            "&colvar box = -1, 1 /\n"
            "&colvar colvar_type = '  DIHEDRAL' /\n"
            "&colvar colvar_type = 'bond' /\n");
    ASSERT_EQ(acu::ncv, 4);
    const double big = std::numeric_limits<double>::max();
    struct Expect {
        std::int32_t kind;
        std::array<double, 2> box;
    };
    // Kind 0 in the last row is the lower-case 'bond', which matches no keyword but is not
    // refused. The blanks before DIHEDRAL do not matter.
    const Expect e[] = {{1, {0, 5}}, {1, {-1, 1}}, {3, {-big, big}}, {0, {-big, big}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(acu::cv_list[i].kind, e[i].kind) << i;
        EXPECT_EQ(acu::cv_list[i].box, e[i].box) << i;
        EXPECT_EQ(acu::cv_list[i].atoms, (std::array<std::int32_t, 4>{1, 2, 3, 4})) << i;
    }
    // A keyword in small letters is never computed: its value stays, its column is zero.
    acu::cvs[3] = 42.0;
    acu::update_cvs(x);
    EXPECT_EQ(acu::cvs[3], 42.0);
    EXPECT_EQ(column(3), std::vector<double>(18, 0.0));
    // Both entries are the bond of atoms 1 and 2, the second through carried-over keys; their
    // different boxes do not enter the value.
    EXPECT_EQ(acu::cvs[0], acu::cvs[1]);
    // Row i of the packed triangle starts at i (i + 1) / 2, counting from 0. Row 3 thus begins at
    // 6, and its four elements 6 to 9 are the products of variable 3 with all four variables.
    for (std::size_t k = 0; k < 4; ++k) // the row and column of the unknown entry are zero
        EXPECT_EQ(acu::m[3 * 4 / 2 + k], 0.0);
}

// A count of 0 is a valid file, not an error, and update_cvs must then run through without
// touching anything.
TEST_F(Cv_set, EmptySet) {
    prepare("0\n");
    EXPECT_EQ(acu::ncv, 0);
    EXPECT_EQ(acu::msize, 0);
    acu::update_cvs(x);
    EXPECT_TRUE(acu::cvs.empty());
    EXPECT_TRUE(acu::jacobian.empty());
    EXPECT_TRUE(acu::m.empty());
}

TEST_F(Cv_set, PeriodicWrappingOfVectorsAndPaths) {
    prepare("2\n&colvar colvar_type = 'DIHEDRAL', atoms = 1, 2, 3, 4 /\n"
            "&colvar colvar_type = 'BOND', box = 5.0, 2.0 /\n");
    struct Case {
        double in, out;
    };
    // The results follow x - 360 * round(x / 360) with halves rounded away from zero. So 180 gives
    // round(0.5) = 1 and -180, -180 gives 180, and 540 gives round(1.5) = 2 and -180. A value
    // exactly half a period out changes sign instead of staying.
    for (const Case c : {Case{180, -180}, Case{-180, 180}, Case{190, -170}, Case{540, -180},
                         Case{-190, 170}, Case{179.5, 179.5}}) {
        const std::vector<double> w = acu::map_periodic(std::vector<double>{c.in, c.in});
        EXPECT_EQ(w[0], c.out) << c.in;
        EXPECT_EQ(w[1], c.in) << "the bond is not periodic";
    }
    // Packed as M(1,1), M(2,1), M(2,2).
    const std::vector<double> identity = {1, 0, 1};
    // The raw difference 179 - (-179) = 358 is wrapped to -2 before the metric is applied, so the
    // distance is 2.
    EXPECT_DOUBLE_EQ(
        acu::cv_distance(std::vector<double>{179, 3}, std::vector<double>{-179, 3}, identity), 2.0);
    // The squared distance, without the root. The differences are 30 and -4, and the off-diagonal
    // 0.5 counts twice: 1800 - 120 + 48 = 1728.
    EXPECT_DOUBLE_EQ(acu::cv_distance2(std::vector<double>{10, 1}, std::vector<double>{-20, 5},
                                       std::vector<double>{2, 0.5, 3}),
                     2 * 900 + 2 * 0.5 * 30 * -4 + 3 * 16);

    // Three points of two variables each, stored point after point; the second argument of the
    // calls below is the number of variables. Each point is shifted to lie nearest its already
    // shifted predecessor: -170 becomes 190, and -150 becomes 210 because it follows 190.
    std::vector<double> path = {170, 1, -170, 1, -150, 1};
    acu::to_continuous(path, 2);
    EXPECT_EQ(path, (std::vector<double>{170, 1, 190, 1, 210, 1}));
    acu::to_period(path, 2);
    EXPECT_EQ(path, (std::vector<double>{170, 1, -170, 1, -150, 1}));

    // A box whose lower bound lies above its upper bound clamps everything to the upper one.
    std::vector<double> v = {500.0, -3.0};
    acu::to_box(v);
    // The dihedral was given no box, so its limits are the widest possible and 500 passes
    // unchanged.
    EXPECT_EQ(v, (std::vector<double>{500.0, 2.0}));
}

TEST_F(Cv_set, MetricProductsAgreeWithTheFullMatrix) {
    // The variables themselves play no part here; the set just fixes ncv at 3 for the metric
    // routines.
    prepare("3\n&colvar colvar_type = 'BOND', atoms = 1, 2 /\n&colvar /\n&colvar /\n");
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> full(9), a(3), b(3);
    // A symmetric matrix with diagonal elements from 2 to 4 and the others at most 1 in size. The
    // diagonal dominates its row, so no squared length can be negative and the roots below are
    // defined.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j)
            full[3 * j + i] = full[3 * i + j] = u(rng) + (i == j ? 3 : 0);
    for (double& e : a)
        e = u(rng);
    for (double& e : b)
        e = u(rng);
    std::vector<double> p(6), back(9);
    acu::pack_m(p, full);
    acu::unpack_m(back, p);
    EXPECT_EQ(back, full);
    EXPECT_EQ(p[1], full[1]); // M(2,1)

    const std::vector<double> mb = acu::matmulp(p, b);
    double ab = 0, aa = 0, dd = 0;
    for (int i = 0; i < 3; ++i) {
        // The reference sums over the full matrix: s is row i of M b, t of M a and w of M (a - b).
        // Multiplied by the matching vector and summed, they give the dot product and the two
        // squared lengths.
        double s = 0, t = 0, w = 0;
        for (int j = 0; j < 3; ++j) {
            s += full[3 * j + i] * b[j];
            t += full[3 * j + i] * a[j];
            w += full[3 * j + i] * (a[j] - b[j]);
        }
        EXPECT_NEAR(mb[i], s, 1e-14);
        ab += a[i] * s;
        aa += a[i] * t;
        dd += (a[i] - b[i]) * w;
    }
    EXPECT_NEAR(acu::dot_product_m(a, b, p), ab, 1e-14);
    EXPECT_NEAR(acu::len2_m(a, p), aa, 1e-14);
    EXPECT_NEAR(acu::len_m(a, p), std::sqrt(aa), 1e-14);
    EXPECT_NEAR(acu::dist_m(a, b, p), std::sqrt(dd), 1e-14);
    // Rescales a in place, so it has to come after the comparisons that use the original a.
    acu::normalize_m(a, p);
    EXPECT_NEAR(acu::len_m(a, p), 1.0, 1e-14);
    // matmulp works for any length, not only ncv.
    EXPECT_EQ(acu::matmulp(std::vector<double>{2}, std::vector<double>{3}), std::vector<double>{6});
}

TEST_F(Cv_set, RefusalsNameTheirCause) {
    const std::string pair = file_with("1\n1\n1\n2\n"),
                      empty_centre = file_with("1\n1\n0\n\n1\n3\n");
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    // The case with a good list first checks that the bond's centres, already registered when
    // variable 2 fails, are taken back. Atom numbers never given count as 0, which is out of
    // range. Errors in a centre list are reported with the number of the variable that named it.
    const Case cases[] = {
        {"no count", "&colvar /\n", "no variable count"},
        {"negative count", "-2\n", "variable count -2 is negative"},
        {"fewer groups than the count", "2\n&colvar colvar_type = 'BOND', atoms = 1, 2 /\n",
         "variable 2: no &colvar group (the file holds fewer than 2)"},
        {"atom beyond the system", "1\n&colvar colvar_type = 'ANGLE', atoms = 1, 2, 7 /\n",
         "variable 1: atom 3 (7) is not within 1 .. 6"},
        {"atoms never given", "1\n&colvar colvar_type = 'PPLANE' /\n",
         "variable 1: atom 1 (0) is not within 1 .. 6"},
        {"unknown key", "1\n&colvar colvar_type = 'BOND', atom = 1, 2 /\n", "variable 1: "},
        {"centre list refused after a good one",
         "2\n&colvar colvar_type = 'MBOND', atoms_file = '" + pair +
             "' /\n&colvar atoms_file = '/no/such/list' /\n",
         "variable 2: centre list: cannot open /no/such/list"},
        {"empty centre",
         "1\n&colvar colvar_type = 'MANGLE', atoms_file = '" + empty_centre + "' /\n",
         "variable 1: " + empty_centre + ": centre 2: atom count 0 is not within 1 .. 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { prepare(c.file); }), 1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // A refusal has to leave no set behind. This also keeps the loop working, since a leftover
        // set would make the next case fail as already prepared.
        EXPECT_EQ(acu::ncv, 0);
        EXPECT_TRUE(acu::cv_list.empty());
        EXPECT_TRUE(amc::multicv_list.empty());
        EXPECT_EQ(kestro::asm_utilities::next_unit(), 20);
    }
    {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { acu::prepare_cvs("/no/such/set"); }), 1);
        EXPECT_NE(log.text().find("prepare_cvs: cannot open /no/such/set"), std::string::npos);
    }

    // From here on the checks need a prepared set: two variables, hence a packed metric of 3
    // numbers, and 18 coordinates.
    prepare("2\n&colvar colvar_type = 'DIHEDRAL', atoms = 1, 2, 3, 4 /\n&colvar /\n");
    // Five numbers are not a whole number of points of two variables, and three do not fit a
    // vector of two. packed3 is the right metric for two variables and packed6 the one for three,
    // so pairing them the other way is a mismatch.
    std::vector<double> path(5), two(2), three(3);
    const std::vector<double> packed3(3), packed6(6);
    const std::vector<double> short_x(x.begin(), x.end() - 3);
    struct Call {
        const char* message;
        std::function<void()> call;
    };
    // Lengths and distances report under the name matmulp, the routine in which their size check
    // fails. The call with three numbers and 3 variables is consistent in itself but disagrees
    // with the set's two.
    const Call calls[] = {
        {"prepare_cvs: the collective-variable set is already prepared", [&] { prepare("0\n"); }},
        {"matmulp: array size mismatch", [&] { acu::matmulp(packed6, two); }},
        {"matmulp: array size mismatch", [&] { acu::len_m(three, packed3); }},
        {"matmulp: array size mismatch", [&] { acu::cv_distance(two, two, packed6); }},
        {"dot_product_m: array size mismatch", [&] { acu::dot_product_m(three, two, packed3); }},
        {"to_continuous: size mismatch", [&] { acu::to_continuous(path, 2); }},
        {"to_continuous: size mismatch", [&] { acu::to_continuous(three, 3); }},
        {"to_period: size mismatch", [&] { acu::to_period(path, 2); }},
        {"map_periodic: array size mismatch", [&] { acu::map_periodic(three); }},
        {"to_box: array size mismatch", [&] { acu::to_box(three); }},
        {"update_cvs: 15 coordinates given, the set was prepared for 18",
         [&] { acu::update_cvs(short_x); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.message);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    // None of the refused calls, including the second prepare with a count of 0, may have replaced
    // or cleared the set.
    EXPECT_EQ(acu::ncv, 2);
}
