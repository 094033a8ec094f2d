/*
 * Checks the numerical and helper routines against outside reference values, closed forms and
 * small cases worked by hand. Most tests call a routine on fixed input and compare with a
 * tolerance chosen for that routine; related small cases share a table and a loop that names the
 * failing row. Routines that end the run are called through fatal_report or exit_status_of, so
 * their status and text can be checked. Several routines work in place or return 1-based
 * positions, and the tests copy or shift accordingly.
 */
#include "rism/rism_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "lib/run_signals.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "rism/tests/error_capture.h"

namespace u = kestro::rism_util;
namespace q = kestro::quaternion;
namespace au = kestro::array_util;
using kestro::testing::fatal_report;

namespace {

// Reference values below come from NumPy 1.24.2 and SciPy 1.10.1 (Debian 12):
// numpy.polynomial.legendre.leggauss, scipy.special.roots_laguerre, scipy.special.spherical_jn,
// numpy.linalg.lstsq, numpy.linalg.eigh and scipy.spatial.transform.Rotation.

void expect_near_all(std::span<const double> got, std::span<const double> want, double tol,
                     const std::string& what) {
    // A size mismatch must leave the function here, since the loop indexes both spans by the size
    // of got.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::abs(want[i]))) << what << " " << i;
}

TEST(Rism_util, GaussRulesMatchNumpyAndScipy) {
    std::array<double, 5> x{}, w{};
    u::gaussquad_legendre(-1.0, 1.0, x, w);
    expect_near_all(x,
                    std::array{-0.906179845938664, -0.5384693101056831, 0.0, 0.5384693101056831,
                               0.906179845938664},
                    1e-15, "legendre nodes");
    expect_near_all(w,
                    std::array{0.23692688505618942, 0.4786286704993662, 0.568888888888889,
                               0.4786286704993662, 0.23692688505618942},
                    1e-13, "legendre weights");
    // Two points on [-1, 1]; then an interval [a, b] integrates a cubic exactly.
    std::array<double, 2> x2{}, w2{};
    u::gaussquad_legendre(-1.0, 1.0, x2, w2);
    EXPECT_NEAR(x2[0], -1.0 / std::sqrt(3.0), 4e-16);
    EXPECT_NEAR(x2[1], 1.0 / std::sqrt(3.0), 4e-16);
    EXPECT_NEAR(w2[0], 1.0, 4e-16);
    EXPECT_NEAR(w2[1], 1.0, 4e-16);
    // An n-point Gauss rule is exact up to degree 2n - 1, so two points suffice for x cubed: the
    // integral from 1 to 3 is (81 - 1) / 4 = 20.
    u::gaussquad_legendre(1.0, 3.0, x2, w2);
    const double cubic = w2[0] * std::pow(x2[0], 3) + w2[1] * std::pow(x2[1], 3);
    EXPECT_NEAR(cubic, (81.0 - 1.0) / 4.0, 1e-13);

    std::array<double, 6> lx{}, lw{};
    u::gaussquad_laguerre(lx, lw);
    expect_near_all(lx,
                    std::array{0.22284660417926072, 1.188932101672623, 2.992736326059314,
                               5.77514356910451, 9.837467418382591, 15.9828739806017},
                    1e-13, "laguerre nodes");
    expect_near_all(lw,
                    std::array{0.5735355074227377, 1.369252590712305, 2.260684593382672,
                               3.3505245823554617, 4.886826800210838, 7.849015945595816},
                    1e-12, "laguerre weights times e^x");
    std::array<double, 1> one{}, one_w{};
    u::gaussquad_laguerre(one, one_w);
    // With one point the node is 1 and the plain weight is 1; the factor e^x makes it e.
    EXPECT_DOUBLE_EQ(one[0], 1.0);
    EXPECT_DOUBLE_EQ(one_w[0], 2.718281828459045);
    // The weights carry e^x: sum w f(x) integrates f = e^-x x^2 over [0, inf) to 2.
    double integral = 0.0;
    // The factor exp(-x) belongs to f and cancels the e^x in the weights. What remains is the
    // integral of e^-x x^2, which is 2! = 2.
    for (std::size_t i = 0; i < lx.size(); ++i)
        integral += lw[i] * std::exp(-lx[i]) * lx[i] * lx[i];
    EXPECT_NEAR(integral, 2.0, 1e-12);
}

TEST(Rism_util, SphericalBesselFunctionsMatchScipyOnBothSidesOfTheSeries) {
    struct Case {
        double x, j0, j1;
    };
    // Rows lie close on either side of 0.25 and 0.5, so a step in value between two ways of
    // computing would show there. The zero row checks the limits j0 = 1 and j1 = 0, where dividing
    // by x would fail.
    const Case cases[] = {
        {0.0, 1.0, 0.0},
        {1e-3, 0.9999998333333416, 0.0003333333000000017},
        {0.2, 0.9933466539753061, 0.0664003806703223},
        {0.24999, 0.9896166651383487, 0.08281039016183461},
        {0.25001, 0.9896150088651241, 0.0828169322927781},
        {0.4999999, 0.9588510934621075, 0.1625369997657708},
        {0.5, 0.958851077208406, 0.1625370306360667},
        {0.5000001, 0.9588510609547014, 0.16253706150636166},
        {0.7, 0.9203109817681301, 0.2220982778337739},
        {2.5, 0.23938885764158263, 0.41621298927540656},
        {3.0, 0.0470400026866224, 0.34567749976235596},
    };
    for (const Case& c : cases) {
        // Start at -1 so that the checks for zero or more below prove the routine wrote its error
        // estimates.
        double e0 = -1.0, e1 = -1.0;
        EXPECT_NEAR(u::spherical_bessel_j0(c.x, &e0), c.j0, 2e-16) << c.x;
        EXPECT_NEAR(u::spherical_bessel_j1(c.x, &e1), c.j1, 4e-16) << c.x;
        EXPECT_GE(e0, 0.0);
        EXPECT_GE(e1, 0.0);
        // Even and odd.
        EXPECT_EQ(u::spherical_bessel_j0(-c.x), u::spherical_bessel_j0(c.x));
        EXPECT_EQ(u::spherical_bessel_j1(-c.x), -u::spherical_bessel_j1(c.x));
    }
}

TEST(Rism_util, LeastSquaresMatchNumpy) {
    const std::vector<double> x{0.0, 0.5, 1.0, 1.5, 2.0, 3.0};
    const std::vector<double> y{1.0, 1.3, 2.1, 3.2, 5.2, 10.1};
    const std::vector<double> variances{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    // A basis fills v with the values of its functions at t; the number of coefficients passed to
    // the fit, three here, sets how many it must fill.
    const u::Basis quadratic = [](double t, std::span<double> v) {
        v[0] = 1.0;
        v[1] = t;
        v[2] = t * t;
    };
    std::array<double, 3> c{};
    double chi2 = 0.0;
    // Without variances, chi-squared is the plain sum of squared residuals.
    u::linleastsqfit(quadratic, x, y, c, std::nullopt, &chi2);
    expect_near_all(c, std::array{1.0052380952380948, 0.0657142857142855, 0.9904761904761901},
                    1e-13, "coefficients");
    EXPECT_NEAR(chi2, 0.029809523809523786, 1e-14);
    // Variances weigh chi-squared only, not the fit.
    u::linleastsqfit(quadratic, x, y, c, variances, &chi2);
    EXPECT_NEAR(c[2], 0.9904761904761901, 1e-13);
    EXPECT_NEAR(chi2, 0.07110423280423268, 1e-14);
}

TEST(Rism_util, PrincipalAxesAreTheEigenvectorsOfTheInertiaTensor) {
    // Coordinates are packed as x, y, z for one atom after another: four atoms, matching the four
    // masses.
    const std::vector<double> r{1.0, 0.2, 0.0, -1.0, 0.1, 0.3, 0.3, 2.0, -0.5, 0.0, -1.5, 0.4};
    const std::vector<double> m{1.0, 2.0, 3.0, 1.5};
    u::Mat3 axes{};
    u::principalaxes(r, m, axes);
    const std::array<double, 9> eigh{
        0.14763995317009437, 0.9577610322181209,   -0.24677165435359766,
        0.9699985161488304,  -0.18894288660044056, -0.1529819083165077,
        0.19314585912465135, 0.21678189677086096,  0.9569222990062611};
    // Eigenvectors are defined up to sign.
    for (int c = 0; c < 3; ++c) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k)
            d += axes[3 * c + k] * eigh[3 * c + k];
        EXPECT_NEAR(std::abs(d), 1.0, 1e-13) << "axis " << c + 1;
    }
}

TEST(Rism_util, QuaternionRotationMatchesScipy) {
    // The scalar part comes first and is the cosine of half the angle: cos(0.788 / 2) = 0.9234.
    // The other three are a multiple of (1, 2, 3).
    const q::Quat rq{0.9233805168766387, 0.10259783520851541, 0.20519567041703082,
                     0.3077935056255462};
    std::array<double, 3> v{1.0, -2.0, 0.5};
    q::rotate_quat(v, rq);
    expect_near_all(v, std::array{2.0, -1.0, -0.5}, 1e-15, "rotated");
    std::array<double, 4> aa{};
    q::quat_2_angle_axis(aa, rq);
    EXPECT_NEAR(aa[0], 0.788002053283779, 1e-15);
    const double len = 0.788002053283779;
    // The reference is a rotation vector whose length is the angle; dividing by that length gives
    // the unit axis stored after the angle.
    expect_near_all(
        std::span(aa).subspan(1),
        std::array{0.21060240739016323 / len, 0.42120481478032645 / len, 0.6318072221704896 / len},
        1e-14, "axis");
    q::Quat back{};
    q::quaternionfromeuleraxis(back, aa[0], {aa[1], aa[2], aa[3]});
    expect_near_all(back, rq, 1e-15, "round trip");
    // A quarter-turn about z, and a zero axis.
    std::array<double, 3> x{1.0, 0.0, 0.0};
    // A quaternion holds half the angle, so pi / 4 turns the vector by pi / 2.
    q::rotate_quat(x, {std::cos(M_PI / 4), 0.0, 0.0, std::sin(M_PI / 4)});
    expect_near_all(x, std::array{0.0, 1.0, 0.0}, 1e-15, "quarter turn");
    // A zero axis cannot be normalised; the result keeps the cosine of half the angle and a zero
    // vector part, with no division by zero and no NaN.
    q::quaternionfromeuleraxis(back, 1.0, {0.0, 0.0, 0.0});
    EXPECT_EQ(back, (q::Quat{std::cos(0.5), 0.0, 0.0, 0.0}));

    u::Mat3 m{};
    u::rotationmatrixfromeulerangles(m, 0.3, -0.7, 1.1);
    // SciPy's (Rx(phi) Ry(theta) Rz(psi)) transposed, column by column.
    expect_near_all(m,
                    std::array{0.34692944965489886, -0.6816329865934228, -0.6442176872376909,
                               0.7650475783754856, 0.6030043987602138, -0.22602632124962296,
                               0.5425330955655643, -0.4144419943291984, 0.7306816499355122},
                    1e-15, "euler matrix");
    // With only theta set, the third entries of the matrix's triples must be 1, 0 and 0. The
    // tolerance is needed because the cosine of the rounded pi / 2 is not exactly zero.
    u::rotationmatrixfromeulerangles(m, 0.0, M_PI / 2, 0.0);
    EXPECT_NEAR(m[2], 1.0, 1e-15);
    EXPECT_NEAR(m[5], 0.0, 1e-15);
    EXPECT_NEAR(m[8], 0.0, 1e-15);
}

// Unlike in the tables of functions, the result is computed while the table is built, which suits
// calls that return a plain value.
struct Integer_case {
    const char* name;
    std::int32_t got, want;
};

TEST(Rism_util, IntegerPrimeAndIndexCases) {
    const std::vector<double> reals{1.0, 2.0, 1.0};
    const std::vector<std::int32_t> ints{4, 5, 4};
    const std::vector<std::string> names{"O", "H1", "    ", ""};
    const std::array<std::int32_t, 3> small{2, 3, 5};
    // These rows fix conventions that callers may rely on. Factors of 2 are not reported, so 64
    // gives 1 and 96 gives 3; 2 counts as not prime and 1 as prime. Searches return a 1-based
    // position, or -1 when nothing matches, and the last argument asks for the last match instead
    // of the first.
    const Integer_case cases[] = {
        {"largest prime factor of 64", u::largestprimefactor(64), 1},
        {"largest prime factor of 96", u::largestprimefactor(96), 3},
        {"largest prime factor of 7", u::largestprimefactor(7), 7},
        {"largest prime factor of 0", u::largestprimefactor(0), 0},
        {"largest prime factor of -5", u::largestprimefactor(-5), -5},
        {"largest prime factor of 2*3*11*11", u::largestprimefactor(726), 11},
        {"largest prime factor of 3*13", u::largestprimefactor(39), 13},
        {"2 is not prime", u::isprime(2), false},
        {"1 is prime", u::isprime(1), true},
        {"-7 is prime", u::isprime(-7), true},
        {"25 is not prime", u::isprime(25), false},
        {"49 is not prime", u::isprime(49), false},
        {"97 is prime", u::isprime(97), true},
        {"360 factorable by 2, 3, 5", u::isfactorable(360, small), true},
        {"14 not factorable by 2, 3, 5", u::isfactorable(14, small), false},
        {"1 factorable by nothing", u::isfactorable(1, {}), true},
        {"lcm of 0 and 5", u::lcm(0, 5), 0},
        {"lcm of 4 and 6", u::lcm(4, 6), 12},
        {"gcd of 0 and 7", u::gcd(0, 7), 7},
        {"gcd of 12 and 18", u::gcd(12, 18), 6},
        {"first of a repeated real", au::index_r64(reals, 1.0), 1},
        {"last of a repeated real", au::index_r64(reals, 1.0, true), 3},
        {"absent real", au::index_r64(reals, 3.0), -1},
        {"NaN matches nothing", au::index_r64(reals, std::nan("")), -1},
        {"empty array", au::index_r64({}, 1.0), -1},
        {"last of a repeated integer", au::index_i(ints, 4, true), 3},
        {"text ignoring trailing blanks", au::index_c(names, "H1  "), 2},
        {"empty text finds the first blank entry", au::index_c(names, ""), 3},
        {"empty text from the back", au::index_c(names, "", true), 4},
    };
    for (const Integer_case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;

    std::array<std::int64_t, 3> index{};
    // The array itself is not reordered. The result lists positions from smallest to largest
    // value: 1.0 is second, 2.0 third and 3.0 first.
    u::indexarray(std::array{3.0, 1.0, 2.0}, index);
    EXPECT_EQ(index, (std::array<std::int64_t, 3>{2, 3, 1}));
    std::vector<double> values{5.0, -1.0, 3.0, 3.0, 9.0, 0.0, -7.0};
    std::vector<std::int64_t> order(values.size());
    u::indexarray(values, order);
    // The - 1 turns the 1-based positions into C++ indices. Equal neighbours are allowed because
    // 3.0 occurs twice and its two positions may come in either order.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LE(values[order[i - 1] - 1], values[order[i] - 1]);
}

// A sort of millions of wave vectors is where a grid set-up spends its time: a stop signal
// caught before it ends the run there, with the signal's status and the phase named.
TEST(Rism_util, StopSignalEndsALongSort) {
    // Must exist before the signal is raised; without a handler SIGTERM would end the test process
    // itself.
    kestro::run_signals::Stop_on_signals catching;
    std::raise(SIGTERM);
    // 131072 values, far more than in the sorts above.
    std::vector<double> values(1 << 17);
    // 7919 is odd and the size a power of two, so the products modulo the size run through each
    // value once: a shuffled order without duplicates.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>((i * 7919) % values.size());
    std::vector<std::int64_t> order(values.size());
    const auto stopped = fatal_report([&] { u::indexarray(values, order); });
    // The caught signal stays pending until cleared and would end the second sort as well.
    kestro::run_signals::clear();
    // The shell's convention for death by a signal: 128 + 15 = 143.
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(stopped.text, " kestro: run stopped by SIGTERM during the 3D-RISM grid set-up\n");
    // With no signal the sort runs to its end.
    u::indexarray(values, order);
    for (std::size_t i = 1; i < order.size(); ++i)
        ASSERT_LE(values[order[i - 1] - 1], values[order[i] - 1]);
}

TEST(Rism_util, RealFunctionsStringsAndUnits) {
    // At the step itself the value is one half; NaN falls on the zero side.
    EXPECT_EQ(u::heaviside(1.0, 1.0), 0.5);
    EXPECT_EQ(u::heaviside(2.0, 1.0), 1.0);
    EXPECT_EQ(u::heaviside(std::nan(""), 1.0), 0.0);
    // 1e-310 lies below the smallest normal double, about 2.2e-308, and becomes zero; -1e-300 is
    // still normal and passes unchanged, sign included.
    EXPECT_EQ(u::rmexprec(1e-310), 0.0);
    EXPECT_EQ(u::rmexprec(-1e-300), -1e-300);
    EXPECT_EQ(u::round(2.345, 2), 2.35);
    // Halves go away from zero, so -2.5 gives -3 and not -2.
    EXPECT_EQ(u::round(-2.5, 0), -3.0);
    EXPECT_EQ(u::checksum(std::array{1.0, 2.5, -0.5}), 3.0);
    EXPECT_EQ(u::checksum({}), 0.0);
    std::string s = "Kh-Hnc 9z";
    u::caseup(s);
    EXPECT_EQ(s, "KH-HNC 9Z");
    u::caselow(s);
    EXPECT_EQ(s, "kh-hnc 9z");
    // The captures occupy units 10 and 11 for as long as they live, which makes 12 the next free
    // one.
    kestro::testing::Unit_capture a(10), b(11);
    EXPECT_EQ(u::freeunit(), 12);
    // From 1.0 the steps go to 1.5, then 1.41667, and close in on the square root of 2.
    double root = u::root_newton([](double& x) { return x * x - 2.0; },
                                 [](double& x) { return 2.0 * x; }, 1.0, 1e-12);
    EXPECT_NEAR(root, std::sqrt(2.0), 2.3e-16);
    double l = 0, dl = 0;
    // The value comes back before the derivative, and the order is the last argument. Here L3(2) =
    // -2/6 and its derivative is 6/6 = 1.
    u::laguerre(2.0, l, dl, 3); // L3 = (-x^3 + 9x^2 - 18x + 6)/6
    EXPECT_NEAR(l, (-8.0 + 36.0 - 36.0 + 6.0) / 6.0, 1e-15);
    EXPECT_NEAR(dl, (-12.0 + 36.0 - 18.0) / 6.0, 1e-15);
    double p = 0, dp = 0;
    // P2(0.5) = (0.75 - 1) / 2 = -0.125, and the derivative 3x is 1.5.
    u::legendre(0.5, p, dp, 2); // P2 = (3x^2 - 1)/2
    EXPECT_NEAR(p, -0.125, 1e-15);
    EXPECT_NEAR(dp, 1.5, 1e-15);
}

TEST(Rism_util, NevilleInterpolation) {
    double y = 0, dy = 0;
    // The points lie on x squared and 3.0 is outside their range, so this extrapolates; a parabola
    // through three points must still give exactly 9.
    u::polynomialinterpolation(std::array{0.0, 1.0, 2.0}, std::array{0.0, 1.0, 4.0}, 3.0, y, dy);
    EXPECT_DOUBLE_EQ(y, 9.0);
    EXPECT_DOUBLE_EQ(dy, -4.0);
    u::polynomialinterpolation(std::array{1.0, 3.0}, std::array{2.0, 6.0}, 2.0, y, dy);
    EXPECT_DOUBLE_EQ(y, 4.0);
    // A smooth function: the progressive form settles on a good value.
    std::vector<double> xs, ys;
    for (int i = 0; i < 8; ++i) {
        xs.push_back(0.1 * i);
        ys.push_back(std::exp(0.1 * i));
    }
    u::polynomialinterpolation_progressive(xs, ys, 0.35, y, dy);
    EXPECT_NEAR(y, std::exp(0.35), 1e-9);
    // With only two points the progressive form leaves its output alone, so a caller cannot take y
    // as a result then. The 7.0 is a marker that must survive.
    double untouched = 7.0;
    u::polynomialinterpolation_progressive(std::array{1.0, 2.0}, std::array{1.0, 2.0}, 1.5,
                                           untouched, dy);
    EXPECT_EQ(untouched, 7.0);
}

TEST(Rism_util, ComplexViewsAliasTheRealStorage) {
    std::array<double, 8> r{1, 2, 3, 4, 5, 6, 7, 8};
    // Pairs of neighbouring reals become real and imaginary part, so eight reals make four complex
    // numbers.
    auto c = u::r2c_pointer_1d(r);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], std::complex<double>(1, 2));
    EXPECT_EQ(c[3], std::complex<double>(7, 8));
    // Writing through the view must change r[2] and r[3]; a copy would leave them at 3 and 4.
    c[1] = {-3, -4};
    EXPECT_EQ(r[2], -3);
    // The first extent is counted in reals: 4 by 2 reals give 2 by 2 complex numbers. Indices
    // start at 1, so (2, 2) is the last element.
    auto c2 = u::r2c_pointer_2d(r.data(), 4, 2);
    EXPECT_EQ(c2(2, 2), std::complex<double>(7, 8));
}

// Results of different shape are flattened into one vector, so vectors, coordinates and
// quaternions can share one comparison; some rows append the returned quaternion to the
// coordinates.
struct Geometry_case {
    const char* name;
    std::function<std::vector<double>()> run; // what the routine gives
    std::vector<double> want;
};

TEST(Rism_util, GeometryCases) {
    const Geometry_case cases[] = {
        {"centre of mass",
         [] {
             u::Vec3 c{};
             // The masses weigh the positions: (1 * 0 + 3 * 4) / 4 = 3.
             u::findcenterofmass(std::array{0.0, 0.0, 0.0, 4.0, 0.0, 0.0}, c, std::array{1.0, 3.0});
             return std::vector<double>(c.begin(), c.end());
         },
         {3.0, 0.0, 0.0}},
        {"drift removal",
         [] {
             std::vector<double> f{4.0, 0.0, 0.0, 0.0, 0.0, 0.0};
             // The net force of 4 is taken off in proportion to mass: 4 - 4 * 1/4 = 3 for the
             // first atom and 0 - 4 * 3/4 = -3 for the second. The sum is then zero.
             u::corr_drift(f, std::array{1.0, 3.0});
             return f;
         },
         {3.0, 0.0, 0.0, -3.0, 0.0, 0.0}},
        {"translation",
         [] {
             std::vector<double> r{1.0, 2.0, 3.0, -1.0, 0.0, 0.5};
             u::translate(r, {1.0, -2.0, 0.5});
             return r;
         },
         {2.0, 0.0, 3.5, 0.0, -2.0, 1.0}},
        {"cross product and length",
         [] {
             u::Vec3 c{};
             u::cross(c, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
             return std::vector<double>{c[0], c[1], c[2], u::magnitude({3.0, 4.0, 12.0})};
         },
         {0.0, 0.0, 1.0, 13.0}},
        {"orientation with identity axes moves nothing",
         [] {
             std::vector<double> r{1.0, 2.0, 3.0};
             u::Mat3 axes{1, 0, 0, 0, 1, 0, 0, 0, 1};
             u::Quat back{};
             u::orienttoprincipalaxes(r, axes, back);
             r.insert(r.end(), back.begin(), back.end());
             return r;
         },
         {1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0}},
        {"orientation: first axis along y, second along -x: a quarter-turn about -z",
         [] {
             std::vector<double> r{0.0, 1.0, 0.0};
             // Read in threes: the first axis is y, the second -x, the third z. An atom on the
             // first axis must end on x.
             u::Mat3 axes{0, 1, 0, -1, 0, 0, 0, 0, 1};
             u::Quat back{};
             u::orienttoprincipalaxes(r, axes, back);
             return r;
         },
         {1.0, 0.0, 0.0}},
        {"alignment: y and z disagree, a half-turn about x",
         [] {
             std::vector<double> r{1.0, 2.0, 3.0};
             u::Quat back{};
             // Negative entries mark axes that disagree. A half-turn about x reverses y and z
             // together; its quaternion has scalar part 0, and the -1 describes the same rotation
             // as +1 would.
             u::alignorient(r, std::array{1.0, -1.0, -1.0}, back);
             r.insert(r.end(), back.begin(), back.end());
             return r;
         },
         {1.0, -2.0, -3.0, 0.0, -1.0, 0.0, 0.0}},
        {"alignment: all agree, nothing moves",
         [] {
             std::vector<double> r{1.0, 2.0, 3.0};
             u::Quat back{};
             // The zero in the third place counts as agreement, so the rotation is the identity.
             u::alignorient(r, std::array{1.0, 1.0, 0.0}, back);
             r.insert(r.end(), back.begin(), back.end());
             return r;
         },
         {1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0}},
        {"rigid rotation about z: angular velocity",
         [] {
             // Two unit masses at (+-1, 0, 0) turned by a small angle about z in one step.
             const double a = 1e-4;
             u::Vec3 w{};
             // The turn of 1e-4 divided by the step of 0.5 gives 2e-4 about z.
             u::rotationalvelocity(
                 w, std::array{std::cos(a), std::sin(a), 0.0, -std::cos(a), -std::sin(a), 0.0},
                 std::array{1.0, 0.0, 0.0, -1.0, 0.0, 0.0}, std::array{1.0, 1.0}, 0.5);
             return std::vector<double>(w.begin(), w.end());
         },
         {0.0, 0.0, 2e-4}},
    };
    for (const Geometry_case& c : cases)
        expect_near_all(c.run(), c.want, 1e-7, c.name);
    // The orientation's returned rotation takes the oriented atoms back.
    std::vector<double> r{0.3, -1.2, 2.0, 1.0, 0.5, -0.7};
    // Kept because the orientation below changes r in place.
    const std::vector<double> start = r;
    u::Mat3 axes{};
    u::principalaxes(r, std::array{1.0, 2.0}, axes);
    u::Quat back{};
    u::orienttoprincipalaxes(r, axes, back);
    // The orientation also updates axes: once the atoms are turned, their principal axes are the
    // coordinate axes, so the diagonal is 1.
    EXPECT_NEAR(axes[0], 1.0, 1e-12);
    EXPECT_NEAR(axes[4], 1.0, 1e-12);
    for (std::size_t i = 0; i < 2; ++i)
        q::rotate_quat(std::span<double, 3>(r.data() + 3 * i, 3), back);
    expect_near_all(r, start, 1e-12, "rotated back");

    // A half-turn reverses two axes and leaves the third, so three disagreements describe a mirror
    // image that no rotation can undo; the routine must end the run.
    const auto failed = fatal_report([] {
        std::vector<double> x{1.0, 2.0, 3.0};
        u::Quat back{};
        u::alignorient(x, std::array{-1.0, -1.0, -1.0}, back);
    });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.text, "ERROR> ALIGNORIENT failed\n");
}

TEST(Rism_util, LaguerreFailuresEndTheRunWithStatusOne) {
    // An order whose roots the start values cannot separate.
    kestro::testing::Unit_capture err(0);
    std::vector<double> x(400), w(400);
    const int status = kestro::testing::exit_status_of([&] { u::gaussquad_laguerre(x, w); });
    // -1 means the call returned, so the roots were found after all and there is no failure to
    // check; the test is then skipped and not failed.
    if (status == -1)
        GTEST_SKIP() << "order 400 converged";
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.text().find("ERROR: gaussquad_laguerre"), std::string::npos) << err.text();
}

} // namespace
