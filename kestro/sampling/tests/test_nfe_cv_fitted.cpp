// The variables on fitted structures through the dispatcher: MULTI_RMSD and N_OF_STRUCTURES
// against a best fit done here by singular value decomposition; the orientation and quaternion
// variables on turns worked out by hand; every force against central differences of its value;
// the reference file, the prints and the set-up refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_cv_orientation.h"
#include "kestro/sampling/tests/fit_reference.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace cv = nfe_colvar;
namespace t = nfe_colvar_type;
constexpr double pi = std::numbers::pi;

// ORIENTATION_PROJ to QUATERNION3 count on from 19 and so take the values 20 to 26. The tests step
// through this run with ++code and form the components as QUATERNION0 + i, so the order must stay
// and no other name may be put inside the run.
enum Code : std::int32_t {
    MULTI_RMSD = 4,
    N_OF_STRUCTURES = 8,
    ORIENTATION_ANGLE = 19,
    ORIENTATION_PROJ,
    SPINANGLE,
    TILT,
    QUATERNION0,
    QUATERNION1,
    QUATERNION2,
    QUATERNION3,
};

// The masses repeat in a cycle of four: 1.008, 6.508, 12.008 and 17.508. Neighbouring atoms
// differ, so a fit that ignored the masses or took them in the wrong order would give a value
// other than the mass-weighted one.
std::vector<double> masses(std::size_t n) {
    std::vector<double> m(n);
    for (std::size_t k = 0; k < n; ++k)
        m[k] = 1.008 + 5.5 * static_cast<double>(k % 4);
    return m;
}

// The coordinates of atoms (from 1) of x.
std::vector<double> pick(const std::vector<double>& x, const std::vector<std::int32_t>& atoms) {
    std::vector<double> y;
    // The output follows the order of the list, not of the atom numbers, as a reference block
    // needs. Atom 5 is read from x[12] to x[14]. The list must hold atom numbers only: the zero
    // that separates groups would become a huge index through the unsigned cast.
    for (const std::int32_t a : atoms)
        for (int d = 0; d < 3; ++d)
            y.push_back(x[3 * static_cast<std::size_t>(a - 1) + d]);
    return y;
}

// Entry k belongs to coordinates 3k to 3k + 2 of pick for the same list; kabsch_sq_dev is given
// the two side by side.
std::vector<double> pick_masses(const std::vector<double>& m,
                                const std::vector<std::int32_t>& atoms) {
    std::vector<double> y;
    for (const std::int32_t a : atoms)
        y.push_back(m[static_cast<std::size_t>(a - 1)]);
    return y;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// x with every coordinate moved by up to `by`.
std::vector<double> jiggled(std::vector<double> x, std::mt19937& rng, double by) {
    std::uniform_real_distribution<double> u(-by, by);
    for (double& v : x)
        v += u(rng);
    return x;
}

// D1 and D2 are the squared deviations of the two groups, each fitted by itself and not yet
// divided by a mass, so the test divides by M1 and M2 (about 43.54 and 73.06) where a variable
// needs it. The groups share atom 5, which checks that one atom can take part in two separate
// fits.
TEST(NfeCvFitted, ReferenceVariablesAgreeWithASingularValueFit) {
    Nfe_atoms atoms(20);
    const auto m = masses(20);
    std::mt19937 rng(41);
    const std::vector<std::int32_t> g1 = {2, 5, 7, 11, 3}, g2 = {12, 14, 1, 19, 20, 8, 5};
    const auto x = random_points(rng, 20);
    // References near a turned copy, so the fits are far from the identity.
    const auto ref_all =
        jiggled(moved(x, rotation_of(random_quaternion(rng)), {3, -1, 2}), rng, 0.4);
    const auto r1 = pick(ref_all, g1), r2 = pick(ref_all, g2);
    const double D1 = kabsch_sq_dev(pick_masses(m, g1), pick(x, g1), r1);
    const double D2 = kabsch_sq_dev(pick_masses(m, g2), pick(x, g2), r2);
    double M1 = 0, M2 = 0;
    for (const auto a : g1)
        M1 += m[static_cast<std::size_t>(a - 1)];
    for (const auto a : g2)
        M2 += m[static_cast<std::size_t>(a - 1)];
    // Both fits must leave a real misfit. With D1 or D2 near 0 the comparison would hold for
    // almost any weighting, and the threshold sqrt(D1 / M1) used further down would be close to 0.
    ASSERT_GT(D1, 0.1);
    ASSERT_GT(D2, 0.1);

    // The list is 5 atoms, a zero and 7 atoms, 13 integers in all. The reals have no entry for the
    // zero: the 15 coordinates of the first group are followed directly by the 21 of the second.
    std::vector<std::int32_t> list = g1;
    list.push_back(0);
    list.insert(list.end(), g2.begin(), g2.end());
    // A closing zero changes nothing.
    for (const bool closing : {false, true}) {
        auto l = list;
        if (closing)
            l.push_back(0);
        t::Colvar_t rmsd = colvar_record(MULTI_RMSD, l, concat(r1, r2));
        cv::colvar_bootstrap(rmsd, 1, m);
        // There is one root over the pooled sums, not a mean of two group values: the squared
        // deviations are added first and divided by the total mass.
        EXPECT_NEAR(cv::colvar_value(rmsd, x), std::sqrt((D1 + D2) / (M1 + M2)), 1e-10);
        expect_consistent(rmsd, x);
        cv::colvar_cleanup(rmsd);
    }
    const double th1 = 0.7, th2 = 1.3;
    // Each threshold stands right after the coordinates of its own group: 15 coordinates, th1, 21
    // coordinates, th2, which makes 38 reals.
    const auto with_thresholds = concat(concat(r1, {th1}), concat(r2, {th2}));
    t::Colvar_t count = colvar_record(N_OF_STRUCTURES, list, with_thresholds);
    cv::colvar_bootstrap(count, 1, m);
    // D / M is the squared deviation per unit mass, so ratio is (rmsd / r)^2 and its cube gives 1
    // / (1 + (rmsd / r)^6) without taking a root. A group at twice its threshold has ratio 4 and
    // counts 1/65.
    const auto term = [](double D, double M, double r) {
        const double ratio = D / M / (r * r);
        return 1 / (1 + ratio * ratio * ratio);
    };
    EXPECT_NEAR(cv::colvar_value(count, x), term(D1, M1, th1) + term(D2, M2, th2), 1e-10);
    expect_consistent(count, x);
    cv::colvar_cleanup(count);

    // A group at exactly its threshold counts one half.
    t::Colvar_t half = colvar_record(N_OF_STRUCTURES, g1, concat(r1, {std::sqrt(D1 / M1)}));
    cv::colvar_bootstrap(half, 1, m);
    EXPECT_NEAR(cv::colvar_value(half, x), 0.5, 1e-12);
    cv::colvar_cleanup(half);

    // A rigidly moved copy of the references: value 0, with a finite zero force.
    const auto copy = moved(ref_all, rotation_of(random_quaternion(rng)), {-4, 0.5, 7});
    t::Colvar_t rigid = colvar_record(MULTI_RMSD, list, concat(r1, r2));
    cv::colvar_bootstrap(rigid, 1, m);
    // The value is the square root of a difference that should cancel to 0. A rounding error of
    // 1e-12 under the root shows up as 1e-6 in the value, hence a tolerance much wider than the
    // 1e-10 used above.
    EXPECT_NEAR(cv::colvar_value(rigid, copy), 0, 1e-6);
    std::vector<double> f(60, 0.0);
    cv::colvar_force(rigid, copy, 1.0, f);
    // The derivative of a square root divides by the root, which is 0 here up to rounding. The
    // loop therefore asks for finite numbers as well as small ones, over all 20 atoms, including
    // those in neither group.
    for (const double v : f) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LT(std::fabs(v), 1e-5);
    }
    cv::colvar_cleanup(rigid);
    // The same rounding does no harm to the count: a deviation of 1e-6 against a threshold of 1
    // enters as its sixth power, 1e-36, so the result is 1 to full precision.
    t::Colvar_t near = colvar_record(N_OF_STRUCTURES, g2, concat(r2, {1.0}));
    cv::colvar_bootstrap(near, 1, m);
    EXPECT_NEAR(cv::colvar_value(near, copy), 1, 1e-12);
    cv::colvar_cleanup(near);
}

// A bootstrapped orientation variable of type `code` on atoms 1..n with reference `ref`.
t::Colvar_t orientation(std::int32_t code, const std::vector<double>& ref,
                        const std::vector<double>& m, std::array<double, 3> axis = {0, 0, 1}) {
    // The atom list is derived from the length of ref, three coordinates to an atom, so ref must
    // be in atom order. The caller has to hand the returned record to colvar_cleanup when done
    // with it.
    std::vector<std::int32_t> list;
    for (std::size_t k = 1; k <= ref.size() / 3; ++k)
        list.push_back(static_cast<std::int32_t>(k));
    t::Colvar_t c = colvar_record(code, list, ref);
    if (code == SPINANGLE || code == TILT)
        c.axis = axis;
    cv::colvar_bootstrap(c, 1, m);
    return c;
}

TEST(NfeCvFitted, OrientationValuesOfTurnsWorkedOutByHand) {
    Nfe_atoms atoms(6);
    const auto m = masses(6);
    const std::vector<double> ref = {1.2,  0.1,  -0.3, -0.4, 1.5, 0.2, 0.3,  -0.8, 1.1,
                                     -1.0, -0.6, -0.9, 0.5,  0.9, 0.7, -0.2, 0.4,  -1.3};
    const std::array<double, 3> z = {0, 0, 1}, x = {1, 0, 0};
    // The angle and the spin are in degrees, while proj is the cosine of the angle and tilt is a
    // cosine too. NAN in a field means that the variable is undefined for that turn and is left
    // out.
    struct Case {
        const char* name;
        std::array<double, 4> q; // the turn of the reference
        std::array<double, 3> axis;
        double angle, proj, spin, tilt;
    };
    // With q0 the scalar part and beta the vector part along the axis, proj is 2 q0^2 - 1, spin is
    // 2 atan2(beta, q0) and tilt is 2 (q0^2 + beta^2) - 1. For 60 degrees about (1, 1, 0) with
    // axis x, q0^2 is 0.75 and beta^2 is 0.125, so tilt is 0.75 and the spin is about 44.4
    // degrees.
    const std::vector<Case> cases = {
        {"identity", {1, 0, 0, 0}, z, 0, 1, 0, 1},
        {"90 about the axis", turn(pi / 2, z), z, 90, 0, 90, 1},
        {"-90 about the axis", turn(-pi / 2, z), z, 90, 0, -90, 1},
        {"90 across the axis", turn(pi / 2, x), z, 90, 0, 0, 0},
        // q0 = beta = 0: the spin is undefined.
        {"180 across the axis", turn(pi, x), z, 180, -1, NAN, -1},
        {"axis (0, 0, 0) is z", turn(pi / 2, z), {0, 0, 0}, 90, 0, 90, 1},
        {"axis (0, 0, 2) is z", turn(pi / 2, z), {0, 0, 2}, 90, 0, 90, 1},
        {"60 about (1, 1, 0) with axis x", turn(pi / 3, {1, 1, 0}), x, 60, 0.5,
         2 * std::atan2(0.5 * std::sqrt(0.5), std::cos(pi / 6)) * 180 / pi, 2 * (0.75 + 0.125) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shift is there because the result may depend on the turn alone, not on where the
        // group lies.
        const auto cur = moved(ref, rotation_of(c.q), {0.3, -2, 5});
        const std::array<std::int32_t, 4> codes = {ORIENTATION_ANGLE, ORIENTATION_PROJ, SPINANGLE,
                                                   TILT};
        const std::array<double, 4> expected = {c.angle, c.proj, c.spin, c.tilt};
        for (std::size_t k = 0; k < 4; ++k) {
            // A comparison with NAN fails whatever the other side is, so the undefined spin has to
            // be skipped here.
            if (std::isnan(expected[k]))
                continue;
            t::Colvar_t v = orientation(codes[k], ref, m, c.axis);
            EXPECT_NEAR(cv::colvar_value(v, cur), expected[k], 1e-7) << codes[k];
            cv::colvar_cleanup(v);
        }
        // cos(phi/2) and u sin(phi/2), the scalar part made non-negative.
        const double s = c.q[0] >= 0 ? 1 : -1;
        double sum = 0;
        for (std::int32_t i = 0; i < 4; ++i) {
            t::Colvar_t v = orientation(QUATERNION0 + i, ref, m);
            const double value = cv::colvar_value(v, cur);
            // A quaternion and its negative describe the same turn, so the expected value needs
            // the same choice of sign as the variable. For 90 degrees about z the four values are
            // 0.7071, 0, 0 and 0.7071.
            EXPECT_NEAR(value, s * c.q[static_cast<std::size_t>(i)], 1e-10) << i;
            sum += value * value;
            cv::colvar_cleanup(v);
        }
        EXPECT_NEAR(sum, 1, 1e-12);
    }
    // The angle's bounds are in its own unit: no turn and a half turn reach them.
    {
        t::Colvar_t v = orientation(ORIENTATION_ANGLE, ref, m, z);
        EXPECT_EQ(cv::colvar_min(v),
                  nfe_cv_orientation::value_of(ORIENTATION_ANGLE, {1, 0, 0, 0}, z));
        EXPECT_NEAR(cv::colvar_max(v),
                    nfe_cv_orientation::value_of(ORIENTATION_ANGLE, {0, 1, 0, 0}, z), 1e-12);
        cv::colvar_cleanup(v);
    }
    // At 0 degrees the angle has no force; at 180 its factor is -360/pi.
    using nfe_cv_orientation::gradient_of;
    // The angle in degrees is (360 / pi) acos(q0), whose slope -(360 / pi) / sqrt(1 - q0^2) has no
    // finite value at q0 = 1. The gradient must give exactly 0 there, while at q0 = 0 the root is
    // 1 and the bare factor remains.
    EXPECT_EQ(gradient_of(ORIENTATION_ANGLE, {1, 0, 0, 0}, z)[0], 0.0);
    EXPECT_EQ(gradient_of(ORIENTATION_ANGLE, {0, 1, 0, 0}, z)[0], -114.59155902616465);
    // The spin at q0 = beta = 0 is undefined: no force.
    EXPECT_EQ(gradient_of(SPINANGLE, {0, 1, 0, 0}, z), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(nfe_cv_orientation::value_of(SPINANGLE, {0, 1, 0, 0}, z), 0.0);
}

TEST(NfeCvFitted, ForcesMatchCentralDifferencesOnRandomGroups) {
    std::mt19937 rng(2026);
    Nfe_atoms atoms(14);
    const auto m = masses(14);
    // Three atoms are the smallest group that set-up accepts. The largest group, n = 12, ends at
    // atom 13, so atoms 1 and 14 stay outside every group.
    for (std::size_t n = 3; n <= 12; ++n) {
        SCOPED_TRACE(n);
        // Atoms 2..n+1 of the system, in a scrambled order.
        std::vector<std::int32_t> list;
        for (std::size_t k = 0; k < n; ++k)
            list.push_back(static_cast<std::int32_t>(2 + k));
        // After the shuffle the place in the list no longer matches the atom number, so a mix-up
        // between the two shows. The order that shuffle gives differs between standard libraries,
        // so no expected number may be written down from it.
        std::shuffle(list.begin(), list.end(), rng);
        const auto x = random_points(rng, 14);
        const auto ref = jiggled(pick(x, list), rng, 0.5);
        // The current group turned by at most about 100 degrees from its reference.
        auto q = random_quaternion(rng);
        // A quaternion that is kept has q0 of 0.65 or more, a turn of at most 2 acos(0.65), about
        // 99 degrees. A replaced one turns by 0.3 to 2.0 radians. Both stay away from the half
        // turn, where q0 passes through 0 and the choice of sign would make the components jump
        // between the two points of a central difference.
        if (q[0] < 0.65)
            q = turn(1.7 * std::fabs(q[1]) + 0.3, {q[1], q[2], q[3]});
        const auto cur = moved(x, rotation_of(q), {1, 2, 3});
        for (std::int32_t code = ORIENTATION_ANGLE; code <= QUATERNION3; ++code) {
            SCOPED_TRACE(code);
            t::Colvar_t c = colvar_record(code, list, ref);
            if (code == SPINANGLE || code == TILT)
                c.axis = {0.3, -0.5, 0.8};
            cv::colvar_bootstrap(c, 1, m);
            expect_consistent(c, cur);
            cv::colvar_cleanup(c);
        }
        double sum = 0;
        for (std::int32_t i = 0; i < 4; ++i) {
            t::Colvar_t c = colvar_record(QUATERNION0 + i, list, ref);
            cv::colvar_bootstrap(c, 1, m);
            const double v = cv::colvar_value(c, cur);
            sum += v * v;
            cv::colvar_cleanup(c);
        }
        EXPECT_NEAR(sum, 1, 1e-12);
        // On the same single group the two types differ in the reals they need: 3n coordinates for
        // MULTI_RMSD, and 3n + 1 for N_OF_STRUCTURES with its threshold.
        for (const std::int32_t code : {MULTI_RMSD, N_OF_STRUCTURES}) {
            t::Colvar_t c =
                colvar_record(code, list, code == MULTI_RMSD ? ref : concat(ref, {0.8}));
            cv::colvar_bootstrap(c, 1, m);
            expect_consistent(c, cur);
            cv::colvar_cleanup(c);
        }
    }
}

TEST(NfeCvFitted, OppositeQuaternionsGiveTheSameValuesAndForces) {
    std::mt19937 rng(5);
    const auto m = masses(5);
    const std::vector<std::int32_t> list = {1, 2, 3, 4, 5};
    auto ref = random_points(rng, 5);
    // This test calls the numerical routines directly, without bootstrap, so it moves the
    // mass-weighted centre of the reference to the origin itself before passing it on.
    double c[3] = {}, M = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        M += m[k];
        for (int a = 0; a < 3; ++a)
            c[a] += m[k] * ref[3 * k + a];
    }
    for (std::size_t k = 0; k < 5; ++k)
        for (int a = 0; a < 3; ++a)
            ref[3 * k + a] -= c[a] / M;
    const auto cur = jiggled(moved(ref, rotation_of(random_quaternion(rng))), rng, 0.3);
    std::array<double, 4> lambda;
    nfe_rmsd::Mat4 Q;
    nfe_rmsd::orientation_q(5, m, ref, cur, lambda, Q);
    // Column 0 of Q holds the quaternion that the test reads. The sign of an eigenvector is
    // arbitrary, so flipping that column alone, with the eigenvalues and the other columns kept,
    // gives an equally valid decomposition.
    nfe_rmsd::Mat4 minus = Q;
    for (int r = 0; r < 4; ++r)
        minus[r][0] = -Q[r][0];
    const std::array<double, 3> axis = {1, 2, -0.5};
    for (std::int32_t code = ORIENTATION_ANGLE; code <= QUATERNION3; ++code) {
        SCOPED_TRACE(code);
        const nfe_rmsd::Quaternion q{Q[0][0], Q[1][0], Q[2][0], Q[3][0]};
        const nfe_rmsd::Quaternion mq{-q[0], -q[1], -q[2], -q[3]};
        // The angle, proj, spin and tilt are the same for q and -q by their formulas up to whole
        // turns. The components agree only because value_of settles the sign itself.
        EXPECT_NEAR(nfe_cv_orientation::value_of(code, q, axis),
                    nfe_cv_orientation::value_of(code, mq, axis), 1e-12);
        std::vector<double> f1(15, 0.0), f2(15, 0.0);
        nfe_cv_orientation::add_force(code, 1.5, lambda, Q, list, m, ref, axis, f1);
        nfe_cv_orientation::add_force(code, 1.5, lambda, minus, list, m, ref, axis, f2);
        for (std::size_t k = 0; k < 15; ++k)
            EXPECT_NEAR(f1[k], f2[k], 1e-12 * std::max(1.0, std::fabs(f1[k])));
    }
    // All eigenvalue gaps below 1e-8 are clamped: the force stays finite.
    const std::array<double, 4> flat = {1, 1, 1, 1};
    // The derivative of an eigenvector divides by the gaps between its eigenvalue and the others.
    // With four equal values each gap is 0, the worst case for that division.
    std::vector<double> f(15, 0.0);
    nfe_cv_orientation::add_force(QUATERNION1, 1.0, flat, Q, list, m, ref, axis, f);
    for (const double v : f)
        EXPECT_TRUE(std::isfinite(v));
}

// Coordinates in the layout of a reference file: title, count, six 12-column values a line.
std::string crd_file(const std::vector<double>& x, const std::string& count) {
    std::string s = "reference\n" + count + "\n";
    char field[16];
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::snprintf(field, sizeof field, "%12.7f", x[k]);
        s += field;
        // A line ends after the sixth value or after the last one, so 24 values fill four lines
        // and 15 values give two full lines and one of three.
        if (k % 6 == 5 || k + 1 == x.size())
            s += "\n";
    }
    return s;
}

TEST(NfeCvFitted, ReferenceFromAFileAndThePrints) {
    Scratch_folder dir("nfe_fitted");
    Nfe_atoms atoms(12);
    const auto m = masses(12);
    std::vector<double> all(24);
    for (std::size_t k = 0; k < 24; ++k)
        all[k] = 0.5 * static_cast<double>(k % 7) - 1.0 + 0.01 * static_cast<double>(k);
    // The system has 12 atoms and the file only 8, which is enough because the largest atom number
    // in the group is 8. The file is read by atom number, not by place in the group.
    spit("ref.crd", crd_file(all, "     8"));
    spit("short.crd", crd_file(std::vector<double>(all.begin(), all.begin() + 15), "     5"));
    const std::vector<std::int32_t> six = {7, 2, 5, 1, 8, 3};
    t::Colvar_t c = colvar_record(TILT, six);
    c.refcrd_from_file = true;
    c.refcrd_file = Fixed_text<256>("ref.crd");
    c.axis = std::array<double, 3>{0, 0, 1};
    cv::colvar_bootstrap(c, 1, m);
    // After bootstrap the record holds the 18 coordinates of the group in list order, as read and
    // not centred. The tolerance is half a unit of the seventh decimal that crd_file writes.
    const auto picked = pick(all, six);
    for (std::size_t k = 0; k < picked.size(); ++k)
        EXPECT_NEAR((*c.r)[k], picked[k], 5e-8);
    {
        Unit_capture log(6);
        cv::colvar_print(c, 6);
        EXPECT_EQ(log.text(), " NFE :   type = 'TILT'\n"
                              " NFE : atoms = (7 [A7], 2 [A2], 5 [A5], 1 [A1], 8 [A8],\n"
                              " NFE :    3 [A3])\n"
                              " NFE : reference coordinates is loaded from : ref.crd\n"
                              " NFE : reference coordinates :\n"
                              " NFE :        7 :    1.180,    1.690,    2.200\n"
                              " NFE :        2 :    0.530,    1.040,    1.550\n"
                              " NFE :        5 :    1.620,    2.130,   -0.860\n"
                              " NFE :        1 :   -1.000,   -0.490,    0.020\n"
                              " NFE :        8 :   -0.790,   -0.280,    0.230\n"
                              " NFE :        3 :    2.060,   -0.930,   -0.420\n");
    }
    cv::colvar_cleanup(c);

    // Two groups of MULTI_RMSD, the second of eleven atoms over three lines.
    t::Colvar_t r = colvar_record(N_OF_STRUCTURES, {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2},
                                  concat(concat(std::vector<double>(9, 0.25), {1.5}),
                                         concat(std::vector<double>(33, -1.0), {2})));
    // The print rounds to three decimals, so 12.3456 must appear as 12.346.
    r.r->at(0) = 12.3456;
    cv::colvar_bootstrap(r, 1, m);
    {
        Unit_capture log(6);
        cv::colvar_print(r, 6);
        const std::string text = log.text();
        EXPECT_EQ(text.substr(0, text.find(" NFE : <> group <> #2")),
                  " NFE :   type = 'N_OF_STRUCTURES'\n"
                  " NFE : <> group <> #1:\n"
                  " NFE : threshold = 1.500 A\n"
                  " NFE : atoms = (1 [A1], 2 [A2], 3 [A3])\n"
                  " NFE : reference coordinates :\n"
                  " NFE :        1 :   12.346,    0.250,    0.250\n"
                  " NFE :        2 :    0.250,    0.250,    0.250\n"
                  " NFE :        3 :    0.250,    0.250,    0.250\n");
        EXPECT_NE(text.find(" NFE : <> group <> #2:\n NFE : threshold = 2.000 A\n"
                            " NFE : atoms = (4 [A4], 5 [A5], 6 [A6], 7 [A7], 8 [A8],\n"
                            " NFE :    9 [A9], 10 [A10], 11 [A11], 12 [A12], 1 [A1],\n"
                            " NFE :    2 [A2])\n"),
                  std::string::npos)
            << text;
    }
    cv::colvar_cleanup(r);

    // A file with fewer atoms than the group's largest atom number, and a missing file.
    for (const auto& [file, message] :
         {std::pair<std::string, std::string>{
              "short.crd", "reference coordinates file 'short.crd' holds 5 atoms, fewer than the "
                           "8 the group needs"},
          {"none.crd", "Failed to open reference coordinates file :'none.crd'"}}) {
        t::Colvar_t bad = colvar_record(QUATERNION2, six);
        bad.refcrd_from_file = true;
        bad.refcrd_file = Fixed_text<256>(file);
        Unit_capture log(6);
        // The refusal ends the process with status 1, which exit_status_of reports instead of
        // letting the test program stop.
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(bad, 1, m); }), 1);
        EXPECT_EQ(log.text(), "\n ** NFE-Error ** : " + message + "\n\n");
    }
}

TEST(NfeCvFitted, SetUpRefusals) {
    Nfe_atoms atoms(30);
    const auto m = masses(30);
    using I = std::vector<std::int32_t>;
    const auto framed = [](const std::string& s) { return "\n ** NFE-Error ** : " + s + "\n\n"; };
    // An absent list and an empty one are different input, so both fields are optional. The log is
    // compared as a whole, blank lines included.
    struct Case {
        std::int32_t type;
        std::optional<I> atoms;
        std::optional<std::vector<double>> reals;
        std::string log;
    };
    const std::vector<double> nine(9, 0.5);
    // Positions in the messages count from 1 and include the separating zeros: in 1 2 3 0 4 5 4
    // the repeated atom is reported as #5 and #7. In the last case 9 coordinates, a threshold, 9
    // coordinates and a threshold put the bad value at r[20].
    const std::vector<Case> cases = {
        // The orientation types (messages E1 to E8).
        {ORIENTATION_ANGLE, std::nullopt, nine,
         framed("CV #3 (ORIENTATION_ANGLE) : no integers found")},
        {TILT, I{1, 2, 3}, std::nullopt,
         "\n NFE : CV #3 (ORIENTATION) : no reals (reference coordinates) found\n\n"},
        {QUATERNION1, I{5, 0, 7}, nine,
         framed("CV #3 (ORIENTATION) : unexpected zero (integer #2)")},
        {SPINANGLE, I{5, -7, 7}, nine, framed("CV #3 (ORIENTATION) : negative integer")},
        {ORIENTATION_PROJ, I{1, 2, 3}, std::vector<double>(10, 0.5),
         framed("CV #3 (ORIENTATION) : wrong number of reals")},
        {ORIENTATION_ANGLE, I{1, 2}, std::vector<double>(6, 0.5),
         framed("CV #3 (ORIENTATION_ANGLE) : too few integers in reference (1:2)")},
        {QUATERNION3, I{1, 31, 2}, nine,
         framed("CV #3 (ORIENTATION) : integer #2 (31) is out of range [1, 30]")},
        {QUATERNION0, I{5, 7, 5}, nine,
         framed("CV #3 (ORIENTATION) : integers #1 and #3 are equal (5)")},
        // The reference-structure types.
        {MULTI_RMSD, std::nullopt, nine, framed("CV #3 (MULTI_RMSD) : no integers found")},
        {MULTI_RMSD, I{1, 2, 3}, std::nullopt,
         "\n NFE : CV #3 (MULTI_RMSD) : no reals (reference coordinates) found\n\n"},
        {N_OF_STRUCTURES, I{1, -2, 3}, nine, framed("CV #3 (N_OF_STRUCTURES) : negative integer")},
        {MULTI_RMSD, I{0, 1, 2, 3}, nine,
         framed("CV #3 (MULTI_RMSD) : unexpected zero (integer #1)")},
        {MULTI_RMSD, I{1, 2, 3, 0, 0, 4, 5, 6}, std::vector<double>(18, 0.5),
         framed("CV #3 (MULTI_RMSD) : unexpected zero (integer #5)")},
        {MULTI_RMSD, I{1, 2, 3}, std::vector<double>(10, 0.5),
         framed("CV #3 (MULTI_RMSD) : wrong number of reals")},
        // One reference block but no threshold.
        {N_OF_STRUCTURES, I{1, 2, 3}, nine,
         framed("CV #3 (N_OF_STRUCTURES) : wrong number of reals")},
        {MULTI_RMSD, I{1, 2, 3, 0, 4, 5}, std::vector<double>(15, 0.5),
         framed("CV #3 (MULTI_RMSD) : too few integers in group (5:6)")},
        {N_OF_STRUCTURES, I{1, 2, 33}, std::vector<double>(10, 0.5),
         framed("CV #3 (N_OF_STRUCTURES) : integer #3 (33) is out of range [1, 30]")},
        {MULTI_RMSD, I{1, 2, 3, 0, 4, 5, 4}, std::vector<double>(18, 0.5),
         framed("CV #3 (MULTI_RMSD) : integers #5 and #7 are equal (4)")},
        {N_OF_STRUCTURES, I{1, 2, 3, 0, 4, 5, 6},
         concat(std::vector<double>(10, 0.5), concat(nine, {-0.25})),
         framed("CV #3 (N_OF_STRUCTURES) : threshold distance (r[20] = -0.25) must be positive")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        t::Colvar_t r;
        r.type = c.type;
        r.i = c.atoms;
        r.r = c.reals;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(r, 3, m); }), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    // The same atom in two groups is accepted.
    t::Colvar_t shared =
        colvar_record(MULTI_RMSD, {1, 2, 3, 0, 3, 4, 5}, std::vector<double>(18, 0.5));
    // A status of -1 means that the call returned without ending the process. Repeats are refused
    // within a group only, so atom 3 may stand in both; the six places need 18 reals.
    EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(shared, 3, m); }), -1);
    cv::colvar_cleanup(shared);
}

} // namespace
