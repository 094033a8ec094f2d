// The nucleus derivatives of a primitive attraction integral, against closed forms for s
// primitives and against central differences of the attraction integral itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/eri_reference.h"

namespace zarku {
namespace {

constexpr double pi = 3.141592653589793;
using P3 = std::array<int, 3>;

// Two primitives: exponents a and b, Cartesian powers l1 and l2, centres A and B. Exchanging all
// three together describes the same product.
struct Pair {
    double a, b;
    P3 l1, l2;
    Point3 A, B;
};

// Derivative of the integral with respect to the nucleus position C, d[k] times along axis k. The
// order of the long argument list is exponents, powers, derivative orders, centres, nucleus,
// charge.
double field(const Pair& q, const P3& d, const Point3& C, double Z) {
    return electricfld(q.a, q.b, q.l1[0], q.l1[1], q.l1[2], q.l2[0], q.l2[1], q.l2[2], d[0], d[1],
                       d[2], q.A[0], q.A[1], q.A[2], q.B[0], q.B[1], q.B[2], C[0], C[1], C[2], Z);
}

double potential(const Pair& q, const Point3& C, double Z) {
    return attraction(q.a, q.b, q.l1[0], q.l1[1], q.l1[2], q.l2[0], q.l2[1], q.l2[2], q.A[0],
                      q.A[1], q.A[2], q.B[0], q.B[1], q.B[2], C[0], C[1], C[2], Z);
}

const Point3 nucleus = {0.4, -0.9, 1.3};
const double Z = 7.0;

// Pairs from s-s to d-d, on distinct centres.
const std::vector<Pair> pairs = {
    {1.3, 0.7, {0, 0, 0}, {0, 0, 0}, {0.1, 0.2, -0.3}, {1.2, -0.4, 0.5}},
    {0.9, 1.6, {1, 0, 0}, {0, 0, 0}, {-0.5, 0.3, 0.2}, {0.7, 0.8, -0.6}},
    {0.8, 0.5, {0, 1, 0}, {0, 0, 1}, {0.3, -0.2, 0.9}, {-0.6, 0.4, 0.1}},
    {1.1, 0.6, {1, 1, 0}, {1, 0, 1}, {0.0, 0.5, 0.4}, {0.9, -0.3, -0.2}},
    {0.7, 0.9, {2, 0, 0}, {0, 1, 1}, {-0.2, -0.1, 0.6}, {0.5, 0.6, -0.4}},
    {0.6, 1.2, {0, 2, 1}, {1, 1, 1}, {0.4, 0.1, -0.5}, {-0.3, 0.2, 0.8}},
};

// Two s primitives: s00 theta(m) = (2 pi/p) K F_m(T) and the product centre.
struct S_pair {
    double p;
    Point3 PC;
    std::array<double, 4> theta;
};
// The powers l1 and l2 are ignored, so the result holds for s-s pairs only. For pairs[0], p = 2
// and the x coordinate of the product centre is (0.13 + 0.84) / 2 = 0.485, which puts PC[0] at
// 0.085 for the usual nucleus.
S_pair s_pair(const Pair& q, const Point3& C) {
    S_pair s{};
    s.p = q.a + q.b;
    double ab2 = 0.0, t = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double P = (q.a * q.A[k] + q.b * q.B[k]) / s.p;
        s.PC[k] = P - C[k];
        ab2 += (q.A[k] - q.B[k]) * (q.A[k] - q.B[k]);
        t += s.PC[k] * s.PC[k];
    }
    double F[4];
    // The Boys argument is T = p |PC|^2; fmt fills orders 0 to 3, hence four elements.
    fmt(3, s.p * t, F);
    // The Gaussian product factor falls with the distance between the centres; for pairs[0] it is
    // exp(-0.455 * 2.21), about 0.366.
    const double K = std::exp(-q.a * q.b * ab2 / s.p);
    for (std::size_t m = 0; m < 4; ++m)
        s.theta[m] = 2 * pi / s.p * K * F[m];
    return s;
}

TEST(ElectricField, TwoSPrimitivesFollowTheClosedForms) {
    const Pair& q = pairs[0];
    const S_pair s = s_pair(q, nucleus);
    const double p = s.p;
    struct Row {
        P3 d;
        double want;
    };
    // The integral is -Z theta(0). Since dF_m/dT = -F_(m+1) and dT/dC_x = -2p PC_x, each
    // derivative in C_x turns theta(m) into 2p PC_x theta(m+1). A second one along the same axis
    // also acts on the factor PC_x, whose derivative is -1, and so adds -2p theta(1); mixed
    // derivatives lack that term.
    const Row rows[] = {
        {{1, 0, 0}, -Z * 2 * p * s.PC[0] * s.theta[1]},
        {{2, 0, 0}, -Z * (4 * p * p * s.PC[0] * s.PC[0] * s.theta[2] - 2 * p * s.theta[1])},
        {{1, 1, 0}, -Z * 4 * p * p * s.PC[0] * s.PC[1] * s.theta[2]},
        {{0, 0, 2}, -Z * (4 * p * p * s.PC[2] * s.PC[2] * s.theta[2] - 2 * p * s.theta[1])},
        {{0, 1, 1}, -Z * 4 * p * p * s.PC[1] * s.PC[2] * s.theta[2]},
    };
    for (const Row& r : rows) {
        const double got = field(q, r.d, nucleus, Z);
        EXPECT_NEAR(got, r.want, 1e-13 * std::abs(r.want)) << "d = " << r.d[0] << r.d[1] << r.d[2];
    }
}

TEST(ElectricField, OrderZeroIsTheAttractionIntegral) {
    for (const Pair& q : pairs) {
        const double want = potential(q, nucleus, Z);
        EXPECT_NEAR(field(q, {0, 0, 0}, nucleus, Z), want, 1e-12 * std::abs(want))
            << q.l1[0] << q.l1[1] << q.l1[2] << "|" << q.l2[0] << q.l2[1] << q.l2[2];
    }
}

// First derivatives against central differences of the attraction integral in the nucleus
// position, second ones against central differences of the first (fourth-order differences,
// h = 1e-4 bohr).
TEST(ElectricField, DerivativesAreThoseOfTheAttractionIntegral) {
    const double h = 1e-4;
    auto unit = [](int i) {
        P3 d{};
        d[static_cast<std::size_t>(i)] = 1;
        return d;
    };
    for (const Pair& q : pairs) {
        const std::string name = std::to_string(q.l1[0]) + std::to_string(q.l1[1]) +
                                 std::to_string(q.l1[2]) + "|" + std::to_string(q.l2[0]) +
                                 std::to_string(q.l2[1]) + std::to_string(q.l2[2]);
        // A writable copy that the lambdas below capture by reference, so a displaced coordinate
        // reaches the integral; the analytic side keeps using nucleus.
        Point3 C = nucleus;
        for (int i = 0; i < 3; ++i) {
            const double want = testing::central_difference(C[static_cast<std::size_t>(i)], h,
                                                            [&] { return potential(q, C, Z); });
            EXPECT_NEAR(field(q, unit(i), nucleus, Z), want, 1e-7 * std::abs(want))
                << name << " first, direction " << i;
            for (int j = 0; j < 3; ++j) {
                // The orders add up: i = j = 0 gives (2, 0, 0), while i = 0, j = 1 gives (1, 1,
                // 0). Each mixed derivative is therefore checked twice, from either first
                // derivative.
                P3 dd = unit(i);
                dd[static_cast<std::size_t>(j)] += 1;
                // Differencing the analytic first derivative once divides rounding errors by h;
                // differencing the integral twice would divide them by h squared, about 1e-8
                // relative and too close to the tolerance.
                const double second = testing::central_difference(
                    C[static_cast<std::size_t>(j)], h, [&] { return field(q, unit(i), C, Z); });
                EXPECT_NEAR(field(q, dd, nucleus, Z), second, 1e-7 * std::abs(second))
                    << name << " second, directions " << i << j;
            }
        }
    }
}

TEST(ElectricField, ExchangingThePrimitivesChangesNothing) {
    const P3 patterns[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}, {0, 1, 1}, {1, 0, 1}};
    for (const Pair& q : pairs) {
        // Exponents, powers and centres must all be exchanged together, otherwise r would be a
        // different integral.
        const Pair r{q.b, q.a, q.l2, q.l1, q.B, q.A};
        for (const P3& d : patterns) {
            const double want = field(q, d, nucleus, Z);
            // The tiny constant keeps the tolerance above zero should the expected value vanish.
            EXPECT_NEAR(field(r, d, nucleus, Z), want, 1e-13 * std::abs(want) + 1e-300);
        }
    }
}

// The nucleus at the product centre: no field from an s-s pair, and a field gradient from
// F_1(0) = 1/3 alone.
TEST(ElectricField, NucleusAtTheProductCentre) {
    const Pair& q = pairs[0];
    Point3 P;
    // The same expression as in s_pair, so that PC cancels there to exactly zero and not merely to
    // rounding.
    for (std::size_t k = 0; k < 3; ++k)
        P[k] = (q.a * q.A[k] + q.b * q.B[k]) / (q.a + q.b);
    const S_pair s = s_pair(q, P);
    const double p = s.p;
    // First and mixed second derivatives carry a factor of PC in every term, so exact zero is
    // demanded.
    for (const P3& d : {P3{1, 0, 0}, P3{0, 1, 0}, P3{0, 0, 1}, P3{1, 1, 0}, P3{0, 1, 1}})
        EXPECT_EQ(field(q, d, P, Z), 0.0);
    // F_m(0) = 1 / (2m + 1), which makes the ratio one third.
    const double theta1 = s.theta[0] / 3.0; // F_1(0) / F_0(0)
    // With PC = 0 the closed form -Z (4p^2 PC^2 theta(2) - 2p theta(1)) keeps only its second
    // term, hence the positive sign.
    EXPECT_NEAR(field(q, {2, 0, 0}, P, Z), Z * 2 * p * theta1, 1e-13 * Z * 2 * p * theta1);
}

// Both primitives on one centre, where every PA factor is zero.
TEST(ElectricField, OneCentrePairAgreesWithDifferences) {
    const Pair q{0.9, 1.4, {1, 1, 0}, {0, 1, 0}, {0.2, -0.3, 0.5}, {0.2, -0.3, 0.5}};
    const double h = 1e-4;
    for (int i = 0; i < 3; ++i) {
        Point3 up = nucleus, down = nucleus;
        up[static_cast<std::size_t>(i)] += h;
        down[static_cast<std::size_t>(i)] -= h;
        // A two-point difference has an error of order h^2 = 1e-8, still below the 1e-7 tolerance.
        const double want = (potential(q, up, Z) - potential(q, down, Z)) / (2 * h);
        P3 d{};
        d[static_cast<std::size_t>(i)] = 1;
        EXPECT_NEAR(field(q, d, nucleus, Z), want, 1e-7 * std::abs(want));
    }
}

// The first of equal smallest powers is reduced, and a power on the second primitive alone
// makes the primitives trade places: bit for bit the hand-written first step.
TEST(ElectricField, RecursionReducesTheEarliestOfEqualPowers) {
    const Point3 A = {0.1, 0.2, -0.3}, B = {1.2, -0.4, 0.5}, C = nucleus;
    const double a = 1.3, b = 0.7, p = a + b;
    Point3 P;
    for (std::size_t k = 0; k < 3; ++k)
        P[k] = (a * A[k] + b * B[k]) / p;
    double theta[8];
    // The argument 0.8 need not match the geometry: both sides of the comparison read the same
    // table. Orders 0 to 7 are more than the recursion can reach from total power 2 and derivative
    // order 2.
    fmt(7, 0.8, theta);
    for (const P3& d : {P3{1, 0, 0}, P3{0, 1, 0}, P3{2, 0, 0}}) {
        const double got =
            elctfldrecurse(1, 1, 0, 0, 0, 0, d[0], d[1], d[2], 0, theta, A, B, C, P, p);
        // The powers are (1, 1, 0), so x and y tie and x must go first. Lowering it gives a PA
        // term at the same auxiliary order and a PC term at the next one.
        double want = (P[0] - A[0]) * elctfldrecurse(0, 1, 0, 0, 0, 0, d[0], d[1], d[2], 0, theta,
                                                     A, B, C, P, p) -
                      (P[0] - C[0]) * elctfldrecurse(0, 1, 0, 0, 0, 0, d[0], d[1], d[2], 1, theta,
                                                     A, B, C, P, p);
        // The nucleus derivatives also act on the factor PC_x, giving d_x times the integral with
        // one x order fewer. For (2, 0, 0) the weight is 2; for (0, 1, 0) the term is absent.
        if (d[0] > 0)
            want += d[0] *
                    elctfldrecurse(0, 1, 0, 0, 0, 0, d[0] - 1, d[1], d[2], 1, theta, A, B, C, P, p);
        // Exact equality is the point: reducing y first would give the same value mathematically
        // but could round differently. Regrouping the terms of want could break it too.
        EXPECT_EQ(got, want) << "d = " << d[0] << d[1] << d[2];
        EXPECT_EQ(elctfldrecurse(0, 0, 0, 1, 0, 0, d[0], d[1], d[2], 0, theta, A, B, C, P, p),
                  elctfldrecurse(1, 0, 0, 0, 0, 0, d[0], d[1], d[2], 0, theta, B, A, C, P, p));
    }
}

TEST(ElectricField, RefusesOrdersBeyondItsTables) {
    struct Bad {
        P3 l1, d;
        const char* words;
    };
    // The first row has each order within 0 to 2 but a total of 3, so the limit applies to the sum
    // as well.
    const Bad cases[] = {
        {{0, 0, 0}, {2, 1, 0}, "derivative order (2, 1, 0) outside 0 .. 2"},
        {{0, 0, 0}, {-1, 0, 0}, "derivative order (-1, 0, 0) outside 0 .. 2"},
        {{10, 10, 0}, {1, 0, 0}, "Boys order 22 above 21"},
    };
    for (const Bad& c : cases) {
        // The capture has to be in place before the call so that the message is collected and can
        // be searched afterwards.
        testing::Captured_unit out(zarku_files_module::ioutfile);
        // A call that returns normally leaves -1 here and fails the status check.
        int status = -1;
        try {
            // The guard must be alive during the call, whose fatal exit is expected to arrive as a
            // Fatal_exit exception carrying the status.
            kestro::Mexit_guard guard;
            electricfld(1.0, 1.0, c.l1[0], c.l1[1], c.l1[2], 0, 0, 0, c.d[0], c.d[1], c.d[2], 0.0,
                        0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0);
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.words;
        EXPECT_NE(out.text().find(std::string("electricfld: ") + c.words), std::string::npos)
            << c.words;
    }
}

} // namespace
} // namespace zarku
