// Cartesian frame services: translation removed from a direction, the rigid superposition of a
// geometry onto a reference (general, planar, collinear, mirrored, pivoting on a frozen atom)
// and a mass-weighted Hessian carried over to other masses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_frames.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using Vec = std::vector<double>;

// Atom input with the given codes; Cartesian, not mass-weighted unless asked.
void atoms(const std::vector<std::int32_t>& codes, std::int32_t icoord = 0,
           bool mass_weight = false) {
    // Tests call this several times, so each call starts from a reset record and no option or atom
    // code is carried over from the previous case.
    testing::reset_optimiser();
    vnt_global::printl = 2;
    glob.atom_input = true;
    glob.icoord = icoord;
    glob.mass_weight = mass_weight;
    // The atom count follows from the number of codes. The frame routines must then be called with
    // a matching count.
    glob.nat = static_cast<std::int32_t>(codes.size());
    vnt_allocate::allocate_i1(glob.spec, glob.nat);
    std::copy(codes.begin(), codes.end(), glob.spec.flat().begin());
}

TEST(Frames, TranslationLeavesADirection) {
    atoms({0, 0});
    Vec v = {1.0, 0.0, 0.0, 3.0, 0.0, 0.0};
    // The mean x component is (1 + 3) / 2 = 2, and taking it from both atoms leaves -1 and 1. The
    // mean is unweighted.
    vnt_coords_tranrot(6, v);
    EXPECT_EQ(v, (Vec{-1.0, 0.0, 0.0, 1.0, 0.0, 0.0}));

    struct Case {
        const char* name;
        std::vector<std::int32_t> codes;
        std::int32_t icoord;
        bool mass_weight;
        // Only the frozen atom produces a warning; internal coordinates and mass weighting are
        // passed over silently.
        bool warning;
    };
    const std::vector<Case> unchanged = {
        {"frozen atom", {0, -1}, 0, false, true},
        {"internal coordinates", {0, 0}, 1, false, false},
        {"mass-weighted", {0, 0}, 0, true, false},
    };
    for (const Case& c : unchanged) {
        atoms(c.codes, c.icoord, c.mass_weight);
        // This direction has a mean of (2, 0.25, -1), so any removal of translation would change
        // it and be noticed.
        Vec w = {1.0, 0.5, 0.0, 3.0, 0.0, -2.0};
        const Vec before = w;
        const auto o = run_guarded(c.name, [&] { vnt_coords_tranrot(6, w); });
        EXPECT_EQ(o.status, 0) << c.name;
        EXPECT_EQ(w, before) << c.name;
        // Comparing with the flag checks both ways: the warning must appear for the frozen atom
        // and must be absent for the other two cases.
        EXPECT_EQ(contains(o.log, "Warning: removal of rotation and translation not possible for "
                                  "frozen atoms"),
                  c.warning)
            << c.name << o.log;
    }
}

// Rotation by `angle` about the unit axis, then a shift.
Vec moved(const Vec& x, std::array<double, 3> axis, double angle, std::array<double, 3> shift) {
    // Rodrigues' formula: x cos(angle) + (axis cross x) sin(angle) + axis (axis . x)(1 -
    // cos(angle)). The axis must have unit length, or distances would change. The rotation is
    // about the origin and the shift comes afterwards, so 90 degrees about z and a shift of (1, 2,
    // 3) take (1, 0, 0) to (1, 3, 3).
    const double c = std::cos(angle), s = std::sin(angle);
    Vec out(x.size());
    // Steps atom by atom, which requires the length of x to be a multiple of three.
    for (std::size_t i = 0; i < x.size(); i += 3) {
        const double* p = &x[i];
        const double d = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
        const std::array<double, 3> cross = {axis[1] * p[2] - axis[2] * p[1],
                                             axis[2] * p[0] - axis[0] * p[2],
                                             axis[0] * p[1] - axis[1] * p[0]};
        for (int k = 0; k < 3; ++k)
            out[i + k] = p[k] * c + cross[k] * s + axis[k] * d * (1.0 - c) + shift[k];
    }
    return out;
}

double distance(const Vec& x, int i, int j) {
    // Atoms are counted from zero here, so atom i begins at element 3 * i.
    return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1],
                      x[3 * i + 2] - x[3 * j + 2]);
}

TEST(Frames, AlignmentRecoversARigidlyMovedReference) {
    const double r3 = 1.0 / std::sqrt(3.0);
    // Four atoms that do not share a plane, so the best rotation is fully determined.
    const Vec tetra = {0.1, 0.2, 0.3, 1.4, 0.1, -0.2, -0.3, 1.2, 0.4, 0.2, -0.5, 1.3};
    // The atoms all lie in the plane x + y + z = 0. The spread normal to it is zero, so the
    // rotation has to be completed from the two directions that remain.
    const Vec planar = {0.0, 0.0, 0.0, 1.0, -1.0, 0.0, 1.0, 1.0, -2.0, -2.0, 1.5, 0.5};
    // All atoms are multiples of (1, 2, 3). Any turn about that line leaves them in place, so no
    // unique rotation exists.
    const Vec line = {0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 2.0, 4.0, 6.0};
    struct Case {
        const char* name;
        Vec reference;
        std::vector<std::int32_t> codes;
        std::array<double, 3> axis;
        double angle;
    };
    const std::vector<Case> cases = {
        {"90 degrees about z", tetra, {0, 0, 0, 0}, {0.0, 0.0, 1.0}, std::acos(0.0)},
        {"tilted axis", tetra, {0, 0, 0, 0}, {r3, r3, -r3}, 2.5},
        {"planar", planar, {0, 0, 0, 0}, {0.6, 0.0, 0.8}, 1.1},
        {"frozen pivot", tetra, {0, -1, 0, 0}, {0.0, 0.6, 0.8}, 0.7},
    };
    for (const Case& c : cases) {
        atoms(c.codes);
        // x is aligned in place, while the reference is only read and serves as the expected
        // result.
        Vec x = moved(c.reference, c.axis, c.angle, {1.0, 2.0, 3.0});
        const int nat = static_cast<int>(c.reference.size() / 3);
        const auto o = run_guarded(c.name, [&] { vnt_cartesian_align(nat, c.reference, x); });
        ASSERT_EQ(o.status, 0) << c.name << o.report;
        // Comparing coordinates and not just distances checks the rotation and the translation
        // together. With the frozen pivot, that atom must land on its reference position too.
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], c.reference[i], 1e-12) << c.name << " " << i;
    }

    // Collinear atoms are only translated: the shift is the mean offset.
    atoms({0, 0, 0});
    // The reference is turned as well as shifted, so the aligned line still points another way
    // than the reference and cannot be compared with it directly.
    Vec x = moved(line, {0.0, 0.0, 1.0}, 0.8, {1.0, 2.0, 3.0});
    const Vec before = x;
    vnt_cartesian_align(3, line, x);
    // Starts at zero because the loop accumulates into it. A rotation about z leaves z alone and
    // the shift adds 3, so the mean offset in z is -3.
    std::array<double, 3> mean{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            mean[k] += (line[3 * i + k] - before[3 * i + k]) / 3.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(x[3 * i + k], before[3 * i + k] + mean[k], 1e-12) << i << " " << k;
}

TEST(Frames, AlignmentOfAMirrorImageIsAProperRotation) {
    // Reflected through z = 0, then moved: no rotation maps it onto the reference. The second
    // pass (the best frame flipped) always turns the determinant positive, so the mirroring
    // stop is never reached and the geometry is turned as a rigid body.
    const Vec reference = {0.1, 0.2, 0.3, 1.4, 0.1, -0.2, -0.3, 1.2, 0.4, 0.2, -0.5, 1.3};
    Vec mirror = reference;
    // Starts at 2 and goes on in threes, so only the z components change sign.
    for (std::size_t i = 2; i < mirror.size(); i += 3)
        mirror[i] = -mirror[i];
    mirror = moved(mirror, {0.0, 1.0, 0.0}, 0.4, {0.5, -1.0, 2.0});
    atoms({0, 0, 0, 0});
    // mirror is kept unchanged, since the distances and handedness after alignment are compared
    // with it.
    Vec x = mirror;
    const auto o = run_guarded("mirror", [&] { vnt_cartesian_align(4, reference, x); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_FALSE(contains(o.report, "mirroring"));
    // Each pair of atoms is visited once. Equal distances show a rigid motion but cannot tell a
    // rotation from a reflection, so the handedness is checked below.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_NEAR(distance(x, i, j), distance(mirror, i, j), 1e-12) << i << " " << j;
    // A proper rotation keeps the handedness of three bond vectors.
    auto handedness = [](const Vec& g) {
        // The triple product a . (b x c) of the vectors from the first atom to the other three.
        // Rotation and translation leave it alone and a reflection changes its sign: the reference
        // gives 1.26 and its mirror image -1.26.
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = g[3 + k] - g[k];
            b[k] = g[6 + k] - g[k];
            c[k] = g[9 + k] - g[k];
        }
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    EXPECT_NEAR(handedness(x), handedness(mirror), 1e-12);
    // The aligned geometry still has the opposite sign to the reference, so it was not reflected
    // to improve the fit.
    EXPECT_LT(handedness(x) * handedness(reference), 0.0);
}

TEST(Frames, AlignmentLeavesGeometriesThatCannotPivot) {
    const Vec reference = {0.1, 0.2, 0.3, 1.4, 0.1, -0.2, -0.3, 1.2, 0.4, 0.2, -0.5, 1.3};
    // One list has two atoms coded -1, the other a single atom coded -2. In both cases alignment
    // is skipped without stopping the run.
    for (const auto& codes : {std::vector<std::int32_t>{0, -1, -1, 0}, {0, -2, 0, 0}}) {
        atoms(codes);
        Vec x = moved(reference, {0.0, 0.0, 1.0}, 1.0, {1.0, 2.0, 3.0});
        const Vec before = x;
        vnt_cartesian_align(4, reference, x);
        // Exact equality: not even the shift of (1, 2, 3) is taken back.
        EXPECT_EQ(x, before);
    }
}

// A Hessian of two atoms mass-weighted with `masses`: H(a, b) / sqrt(m_a m_b).
Vec weighted(const Vec& h, const Vec& masses, int n) {
    // Elements are stored by column, at a + n * b. The integer division a / 3 gives the atom of a
    // variable, so variable 4 belongs to atom 1. masses therefore needs one entry for every three
    // variables.
    Vec w(h.size());
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            w[a + n * b] = h[a + n * b] / std::sqrt(masses[a / 3] * masses[b / 3]);
    return w;
}

TEST(Frames, HessianFollowsNewMasses) {
    Vec cartesian(36);
    // Fills one triangle and its mirror element together, which makes the matrix symmetric. Adding
    // (a == b) puts an extra 1 on the diagonal.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b <= a; ++b)
            cartesian[a + 6 * b] = cartesian[b + 6 * a] = std::sin(1.0 + a + 7.0 * b) + (a == b);
    const Vec old_masses = {12.0, 1.008};
    struct Case {
        const char* name;
        Vec new_masses;
        // Differs from new_masses only where the change is refused: 1.008 to 11.0 is a factor of
        // about 10.9, above the tenfold limit, so the Hessian keeps its old weighting.
        Vec taken; // the masses the result must be weighted with
    };
    const std::vector<Case> cases = {
        {"same masses", old_masses, old_masses},
        {"heavier carbon", {24.0, 1.008}, {24.0, 1.008}},
        {"deuterium", {12.0, 2.016}, {12.0, 2.016}},
        {"more than tenfold", {12.0, 11.0}, old_masses},
    };
    for (const Case& c : cases) {
        atoms({0, 0});
        Vec h = weighted(cartesian, old_masses, 6);
        const auto o = run_guarded(
            c.name, [&] { vnt_re_mass_weight_hessian(2, 6, old_masses, c.new_masses, h); });
        // A refused mass change also returns normally; it is not an error that ends the run.
        ASSERT_EQ(o.status, 0) << c.name << o.report;
        const Vec want = weighted(cartesian, c.taken, 6);
        // The tolerance is relative with a small absolute part, so elements close to zero do not
        // demand an impossible precision.
        for (std::size_t i = 0; i < h.size(); ++i)
            EXPECT_NEAR(h[i], want[i], 1e-12 * std::abs(want[i]) + 1e-14) << c.name << " " << i;
    }

    // Doubling the first mass: its rows and columns fall by sqrt(2), its own block by 2.
    atoms({0, 0});
    const Vec before = weighted(cartesian, old_masses, 6);
    Vec h = before;
    vnt_re_mass_weight_hessian(2, 6, old_masses, Vec{24.0, 1.008}, h);
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            // One factor of sqrt(2) for each index that belongs to the first atom: 2 within its
            // own block, sqrt(2) in the coupling blocks, and 1 for the second atom alone.
            const double f = (a < 3 ? std::sqrt(2.0) : 1.0) * (b < 3 ? std::sqrt(2.0) : 1.0);
            EXPECT_NEAR(h[a + 6 * b], before[a + 6 * b] / f, 1e-13) << a << " " << b;
        }

    // A frozen atom has no rows: the Hessian of the other two follows their masses.
    atoms({0, -1, 0});
    // Six variables for three atoms, as the middle one is frozen. Rows 3 to 5 therefore belong to
    // the third atom, and the change of the frozen mass from 5 to 50 must not affect the result.
    Vec reduced = weighted(cartesian, old_masses, 6);
    vnt_re_mass_weight_hessian(3, 6, Vec{12.0, 5.0, 1.008}, Vec{12.0, 50.0, 2.016}, reduced);
    const Vec want = weighted(cartesian, {12.0, 2.016}, 6);
    for (std::size_t i = 0; i < reduced.size(); ++i)
        EXPECT_NEAR(reduced[i], want[i], 1e-12 * std::abs(want[i]) + 1e-14) << i;

    atoms({0, 0});
    Vec any(36, 1.0);
    // Three atoms are passed although the record holds two, which stops the run.
    const auto o = run_guarded("atom count", [&] {
        vnt_re_mass_weight_hessian(3, 6, Vec{1.0, 1.0, 1.0}, Vec{1.0, 1.0, 1.0}, any);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Number of atoms inconsistent in vnt_re_mass_weight_hessian"));
    // Sets the record up again after the stopped call, so that the negative mass is the only thing
    // wrong in the next one.
    atoms({0, 0});
    const auto negative = run_guarded("negative mass", [&] {
        vnt_re_mass_weight_hessian(2, 6, Vec{-1.0, 1.0}, Vec{1.0, 1.0}, any);
    });
    EXPECT_EQ(negative.status, 1);
    EXPECT_TRUE(contains(negative.report, "error in mass-array conversion"));
}

} // namespace
} // namespace zarku
