// The geometric and multi-centre kinds of the string-method variable set: closed forms, central
// differences of every kind against its analytic gradient, the periodic rule, the centre lists.
#include "kestro/sampling/asm_cv.h"
#include "kestro/sampling/asm_multicv.h"

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/asm_utilities.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "lib/tests/unit_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace acv = kestro::asm_cv;
namespace amc = kestro::asm_multicv;
namespace ro = kestro::run_options;
using kestro::testing::exit_status_of;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;

namespace {

using Kind = std::function<void(std::span<const double>, std::span<const std::int32_t>, double&,
                                std::span<double>)>;

// The position in this table is the kind number used by the cases below: 0 bond, 1 angle, 2
// dihedral, 3 point-plane. Reordering the entries would silently run another function for each
// case. The multi-centre kinds 5 to 8 are compared with these in the same order, 5 with entry 0
// and 8 with entry 3.
const Kind kinds[] = {acv::cv_bond, acv::cv_angle, acv::cv_dihedral, acv::cv_pointplane};

// A rectangular box of the given sides for the life of the object (none when all are 0).
class Box {
public:
    Box(double a, double b, double c) {
        // The first side alone decides whether a box is in force. Box(0, 0.5, 1), which the
        // gradient tests build from a case with box 0, therefore means no box although two sides
        // are positive.
        ro::boxi.ifbox = a > 0 ? 1 : 0;
        ro::boxr.box = {a, b, c};
    }
    // Leaves the state at no box, not at what it was before the object. A second Box inside the
    // scope of a first one ends both.
    ~Box() {
        ro::boxi.ifbox = 0;
        ro::boxr.box = {};
    }
};

// The system's atom count for the life of the object.
class Atoms {
public:
    // The centre lists are checked against this count: both the number of atoms in a centre and
    // each atom number must lie within 1 .. n.
    explicit Atoms(std::int32_t n) { kestro::memory_module::memory.natom = n; }
    ~Atoms() {
        kestro::memory_module::memory.natom = 0;
        // Indices handed out by prepare_multicv are positions in this list, so it has to be
        // emptied for the next test to start again at 1.
        amc::multicv_list.clear();
    }
};

// Gives the finite-difference helper a function of the coordinates alone. The gradient goes to a
// scratch array, so the analytic gradient held by the caller is not overwritten while its
// reference differences are taken.
double value_of(const Kind& kind, const std::vector<double>& x,
                const std::vector<std::int32_t>& atoms) {
    double v = 0;
    std::vector<double> g(x.size());
    kind(x, atoms, v, g);
    return v;
}

std::string file_with(const std::string& text) {
    const std::string path = temp_path("asm_centres");
    // The stream is a temporary, so it is closed, and the text written out, at the end of this
    // statement. A reader can open the path as soon as it is returned.
    std::ofstream(path) << text;
    return path;
}

// Writes the centre list to a file, registers it and returns its 1-based index, which is what
// calculate_multicv takes.
std::int32_t prepared(std::int32_t kind, const std::string& text) {
    std::int32_t index = 0;
    amc::prepare_multicv(kind, file_with(text), index);
    return index;
}

// Five atoms off any plane or line; atom 5 is far from the others.
const std::vector<double> five = {0.1,  0.2, -0.3, 1.4, 0.1,  0.2, 1.9, 1.3,
                                  -0.4, 2.8, 1.6,  0.9, -0.7, 2.2, 1.1};

} // namespace

TEST(AsmCv, ClosedForms) {
    // Built from the library's own factor, which lies slightly above 180/pi. A literal 90 would
    // miss by about 7.6e-7 and fail the cases with tolerance 0.
    const double right = std::numbers::pi / 2 * acv::degrees_per_radian;
    struct Case {
        const char* name;
        int kind; // 0 bond, 1 angle, 2 dihedral, 3 point-plane
        std::vector<double> x;
        double box;
        double value;
        double tolerance;
    };
    // A tolerance of 0 asks for exact equality. Across the box face the difference 9.5 - 0.5 = 9
    // becomes -1 with a side of 10, hence length 1, against 9 without a box. The point-plane value
    // is signed: with plane atoms at the origin, on x and on y, it is positive on the +z side.
    const Case cases[] = {
        {"dihedral +90", 2, {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1}, 0, right, 0},
        {"dihedral -90", 2, {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, -1}, 0, -right, 0},
        {"trans dihedral", 2, {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, -1, 0}, 0, 2 * right, 0},
        {"bond across a box face", 0, {0.5, 1, 1, 9.5, 1, 1}, 10, 1.0, 1e-15},
        {"bond without a box", 0, {0.5, 1, 1, 9.5, 1, 1}, 0, 9.0, 0},
        {"right angle", 1, {2, 0, 0, 0, 0, 0, 0, 3, 0}, 0, right, 1e-13},
        {"point above the plane", 3, {0.2, 0.3, 1.5, 0, 0, 0, 1, 0, 0, 0, 1, 0}, 0, 1.5, 1e-15},
        {"point below the plane", 3, {0.2, 0.3, -0.5, 0, 0, 0, 1, 0, 0, 0, 1, 0}, 0, -0.5, 1e-15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Box box(c.box, c.box, c.box);
        // One list serves all the kinds. The bond cases hold coordinates for two atoms and the
        // angle case for three, so they rely on their kind using just its leading entries.
        const std::vector<std::int32_t> atoms = {1, 2, 3, 4};
        EXPECT_NEAR(value_of(kinds[c.kind], c.x, atoms), c.value, c.tolerance);
    }
    // pi/2 in the factor's degrees, not 90.
    EXPECT_NEAR(right, 90.00000076, 5e-9);
}

// Moving an end atom perpendicular to its arm changes the angle by the displacement over the arm
// length, so the gradient norm is the factor over that length. The arms here are 2 for atom 1 and
// 3 for atom 3.
TEST(AsmCv, RightAngleGradientIsPerpendicularWithTheFactorOverTheArm) {
    const std::vector<double> x = {2, 0, 0, 0, 0, 0, 0, 3, 0};
    double v = 0;
    std::vector<double> g(9);
    acv::cv_angle(x, std::vector<std::int32_t>{1, 2, 3}, v, g);
    EXPECT_DOUBLE_EQ(g[0], 0.0); // along r1 - r2
    EXPECT_NEAR(std::hypot(g[0], g[1], g[2]), acv::degrees_per_radian / 2, 1e-12);
    EXPECT_NEAR(std::hypot(g[6], g[7], g[8]), acv::degrees_per_radian / 3, 1e-12);
}

// At 180 degrees the sine in the denominator of the angle's derivative vanishes, so the usual
// formula has no finite value. The expected result is a gradient of exact zeros, not NaN or a huge
// number.
TEST(AsmCv, StraightAngleIsOneHundredEightyWithZeroGradient) {
    const std::vector<double> x = {-1, 0, 0, 0, 0, 0, 2, 0, 0};
    double v = 0;
    // Filled with 7 so that the zeros checked below must have been written by cv_angle.
    std::vector<double> g(9, 7.0);
    acv::cv_angle(x, std::vector<std::int32_t>{1, 2, 3}, v, g);
    EXPECT_DOUBLE_EQ(v, std::numbers::pi * acv::degrees_per_radian);
    for (const double e : g)
        EXPECT_EQ(e, 0.0);
}

TEST(AsmCv, GradientsMatchCentralDifferencesAndSumToZero) {
    struct Case {
        const char* name;
        int kind;
        std::vector<std::int32_t> atoms;
        double box;
    };
    // With a box of 3 A several differences cross a face and are imaged.
    const Case cases[] = {
        {"bond", 0, {1, 4}, 0},
        {"bond imaged", 0, {1, 4}, 3},
        {"angle", 1, {1, 2, 3}, 0},
        {"angle imaged", 1, {5, 1, 4}, 3},
        {"dihedral", 2, {1, 2, 3, 4}, 0},
        {"dihedral imaged", 2, {4, 1, 2, 5}, 3},
        {"point-plane", 3, {4, 1, 2, 3}, 0},
        {"point-plane imaged", 3, {5, 1, 2, 3}, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sides differ, so using the wrong axis's side would show. For the imaged bond of
        // atoms 1 and 4 the sides are 3, 3.5 and 4 and the differences 2.7, 1.4 and 1.2. Just the
        // first exceeds half its side and becomes -0.3.
        const Box box(c.box, c.box + 0.5, c.box + 1);
        // The starting value 9 shows that the kinds assign the whole gradient array: a function
        // that added to it, or skipped unlisted atoms, would leave nines behind.
        std::vector<double> g(five.size(), 9.0);
        double v = 0;
        kinds[c.kind](five, c.atoms, v, g);
        EXPECT_TRUE(std::isfinite(v));
        kestro::testing::expect_gradient(
            [&](const std::vector<double>& y) { return value_of(kinds[c.kind], y, c.atoms); }, five,
            g);
        kestro::testing::expect_translation_invariant(g);
        // Atom numbers count from 1 while the gradient is a flat array from 0, so atom a starts at
        // 3 * (a - 1); atom 4, for example, at g[9].
        for (std::int32_t a = 1; a <= 5; ++a) { // atoms not listed get zeros
            if (std::find(c.atoms.begin(), c.atoms.end(), a) == c.atoms.end()) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(g[3 * (a - 1) + k], 0.0);
            }
        }
    }
}

TEST(AsmCv, MinimumImageRule) {
    const Box box(10, 4, 6);
    struct Case {
        std::array<double, 3> v, image;
    };
    // The reduction must remove several box lengths at once: with a side of 10, -26 becomes -26 +
    // 30 = 4. On the other axes 5 - 4 = 1 and -3.5 + 6 = 2.5, while 2.9 is below half of 6 and
    // stays.
    const Case cases[] = {
        {{9.0, -3.0, 2.9}, {-1.0, 1.0, 2.9}},
        {{-26.0, 5.0, -3.5}, {4.0, 1.0, 2.5}},
        {{5.0, 2.0, 3.0}, {5.0, 2.0, 3.0}}, // half a side stays
    };
    for (const Case& c : cases) {
        std::array<double, 3> v = c.v;
        acv::map_periodic(v);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(v[k], c.image[k]) << k;
    }
}

TEST(AsmMulticv, SingleAtomCentresReproduceTheSingleCentreKinds) {
    const Atoms n(5);
    const Box box(3, 3.5, 4);
    // Each centre is a count followed by that many atom numbers. This text reads as centre 1 = {4}
    // and centre 2 = {1}, matching the atom order {4, 1} of the plain bond below; the other list
    // gives 5, 1, 2, 3 likewise.
    const std::int32_t bond = prepared(5, "1\n4\n1\n1\n");
    const std::int32_t plane = prepared(8, "1\n5\n1 \n1\n1\n2\n1\n3\n");
    struct Case {
        std::int32_t index;
        int kind;
        std::vector<std::int32_t> atoms;
    };
    for (const Case& c : {Case{bond, 0, {4, 1}}, Case{plane, 3, {5, 1, 2, 3}}}) {
        std::vector<double> g1(five.size()), g2(five.size());
        double v1 = 0, v2 = 0;
        amc::calculate_multicv(c.index, five, v1, g1);
        kinds[c.kind](five, c.atoms, v2, g2);
        // Exact equality is intended: the centre of one atom is the atom itself, so going through
        // centres must not alter even the last bit of the value or gradient.
        EXPECT_EQ(v1, v2);
        EXPECT_EQ(g1, g2);
    }
}

// The plain mean of 0.5 and 9.5 is 5, the middle of the box and far from both atoms. Taking the
// second atom at its image nearest the first, -0.5, gives the centre 0.
TEST(AsmMulticv, CentreOfAtomsAcrossTheBoxFaceStaysWhole) {
    const Box box(10, 10, 10);
    const std::vector<double> x = {0.5, 2, 3, 9.5, 2, 3};
    std::array<double, 3> c{};
    amc::get_center(c, std::vector<std::int32_t>{1, 2}, x);
    EXPECT_DOUBLE_EQ(c[0], 0.0);
    EXPECT_DOUBLE_EQ(c[1], 2.0);
    // Switches the box off for the second call while the outer object still exists; both
    // destructors leave it off.
    const Box none(0, 0, 0);
    amc::get_center(c, std::vector<std::int32_t>{1, 2}, x);
    EXPECT_DOUBLE_EQ(c[0], 5.0);
}

TEST(AsmMulticv, GradientsMatchCentralDifferences) {
    const Atoms n(5);
    struct Case {
        const char* name;
        std::int32_t kind;
        std::string centres;
        double box;
    };
    // The lists also vary the layout the reader accepts: text after the numbers it needs, commas
    // as separators, and atom numbers of one centre spread over two lines. In the duplicate case
    // value and gradient must weight the repeated atom alike, or the differences disagree.
    const Case cases[] = {
        {"bond of a pair and a triple", 5, "2\n1 2\n3\n3 4\n5\n", 0},
        {"angle sharing atom 2", 6, "2 atoms\n1 2\n1\n2\n3\n3, 4, 5 and more\n", 0},
        {"dihedral over two records", 7, "1\n1\n2\n2\n3\n2\n3 4\n1\n5\n", 0},
        {"point-plane imaged", 8, "1\n5\n2\n1 2\n1\n3\n2\n4 3\n", 3},
        {"atom listed twice in a centre", 5, "3\n1 1 2\n2\n4 5\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Box box(c.box, c.box + 0.5, c.box + 1);
        const std::int32_t index = prepared(c.kind, c.centres);
        // The new entry is appended and its 1-based index equals the list's size. Entries pile up
        // over the loop, which the checks after it rely on.
        EXPECT_EQ(index, static_cast<std::int32_t>(amc::multicv_list.size()));
        std::vector<double> g(five.size(), 3.0);
        double v = 0;
        amc::calculate_multicv(index, five, v, g);
        const auto value = [&](const std::vector<double>& y) {
            double w = 0;
            std::vector<double> h(y.size());
            amc::calculate_multicv(index, y, w, h);
            return w;
        };
        kestro::testing::expect_gradient(value, five, g);
        kestro::testing::expect_translation_invariant(g);
    }
    // The shared atom of the angle holds the sum of its shares of centres 1 and 2.
    const amc::Multicv& angle = amc::multicv_list[1];
    // This is the second case, registered with index 2 and stored at position 1. Its atom lists
    // also count from 0, so atom_lists[1] is centre 2.
    EXPECT_EQ(angle.ncenters, 3);
    EXPECT_EQ(angle.atom_lists[1].atoms, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(angle.atom_lists[2].atoms, (std::vector<std::int32_t>{3, 4, 5}));
}

TEST(AsmMulticv, SharedAtomReceivesTheSumOfItsShares) {
    const Atoms n(5);
    const std::int32_t index = prepared(6, "2\n1 2\n2\n2 3\n1\n4\n");
    std::vector<double> g(five.size());
    double v = 0;
    amc::calculate_multicv(index, five, v, g);
    // Holds x, y, z per centre as left by the last calculate_multicv call. Being a reference, it
    // would show other numbers after another call, so the comparison follows directly.
    const auto& cg = amc::centers_gradient;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(g[3 + k], cg[k] / 2 + cg[3 + k] / 2, 1e-14); // atom 2 in centres 1 and 2
        EXPECT_NEAR(g[0 + k], cg[k] / 2, 1e-14);
        EXPECT_NEAR(g[9 + k], cg[6 + k], 1e-14);
    }
}

TEST(AsmMulticv, BadCentreListsAreRefusedNamingTheCentre) {
    const Atoms n(5);
    struct Case {
        const char* name;
        std::int32_t kind;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"empty centre", 5, "2\n1 2\n0\n\n", "centre 2: atom count 0 is not within 1 .. 5"},
        {"negative count", 6, "-1\n", "centre 1: atom count -1 is not within 1 .. 5"},
        {"count above the atoms", 5, "6\n1 2 3 4 5 1\n", "atom count 6 is not within 1 .. 5"},
        {"atom beyond the system", 5, "1\n1\n2\n3 6\n", "centre 2: atom number 2 (6) is not"},
        {"atom number 0", 5, "1\n0\n1\n1\n", "centre 1: atom number 1 (0) is not"},
        {"too few atom numbers", 5, "1\n1\n3\n3 4\n", "centre 2: cannot read its 3 atom numbers"},
        {"no count", 7, "1\n1\n", "centre 2: no atom count"},
        {"count not a number", 5, "two\n1 2\n", "centre 1: no atom count"},
        {"not a multi-centre kind", 4, "1\n1\n1\n2\n", "kind 4 is not a multi-centre kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        // An arbitrary value that no successful call returns, used to show that a refused list
        // leaves the caller's index untouched.
        std::int32_t index = -7;
        EXPECT_EQ(exit_status_of([&] { amc::prepare_multicv(c.kind, file_with(c.text), index); }),
                  1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(index, -7);
        // Several cases fail at centre 2, after centre 1 was read. Nothing of such a half-read
        // list may stay registered, or later indices would shift.
        EXPECT_TRUE(amc::multicv_list.empty());
        EXPECT_EQ(kestro::asm_utilities::next_unit(), 20); // the list's unit was closed
    }
    Unit_capture log(6);
    std::int32_t index = 0;
    EXPECT_EQ(exit_status_of([&] { amc::prepare_multicv(5, "/no/such/centres  ", index); }), 1);
    // The name was passed with trailing blanks; the text searched for stops before them.
    EXPECT_NE(log.text().find("prepare_multicv: centre list: cannot open /no/such/centres"),
              std::string::npos);
}
