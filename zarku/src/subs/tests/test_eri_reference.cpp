/*
 * Checks the reference integrals that other tests lean on, using sources that do not depend on
 * them: closed forms for s functions, finite differences of those forms for p functions, and
 * permutational symmetry. The s formulas are written out here with their own Boys function, so an
 * error in the library's auxiliary integrals cannot cancel out. A small table of exponents and
 * centres feeds most of the repulsion tests. Contracted integrals and the quadruple object are
 * then compared with single primitive integrals, and the last test checks that orders outside the
 * limits end in a fatal exit with a message.
 */
#include "zarku/src/subs/eri_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "lib/mexit.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

using zarku_gaussian_class_module::Gaussian;

constexpr double pi = 3.14159265358979323846;

double dist2(const Point3& a, const Point3& b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
           (a[2] - b[2]) * (a[2] - b[2]);
}

// F_0 in closed form, independent of the engine's Boys function.
double boys0(double T) {
    // At T = 0 the formula is 0 / 0, while the limit is 1. Near zero F_0 is about 1 - T / 3, so
    // returning 1 below 1e-15 costs less than 4e-16.
    return T < 1e-15 ? 1.0 : 0.5 * std::sqrt(pi / T) * std::erf(std::sqrt(T));
}

// The textbook (ss|ss) of four s primitives.
double ssss(double a, double b, double c, double d, const Point3& A, const Point3& B,
            const Point3& C, const Point3& D) {
    const double p = a + b, q = c + d;
    Point3 P, Q;
    for (int k = 0; k < 3; ++k) {
        // The product of two s Gaussians is one Gaussian at the exponent-weighted mean of their
        // centres. For exponents 1.3 at x = 0 and 0.4 at x = 0.5 it sits at 0.2 / 1.7, about
        // 0.118.
        P[k] = (a * A[k] + b * B[k]) / p;
        Q[k] = (c * C[k] + d * D[k]) / q;
    }
    // The exponential holds what the two products lose through the distance of their centres, and
    // the Boys argument grows with the distance between P and Q.
    return 2 * std::pow(pi, 2.5) / (p * q * std::sqrt(p + q)) *
           std::exp(-a * b / p * dist2(A, B) - c * d / q * dist2(C, D)) *
           boys0(p * q / (p + q) * dist2(P, Q));
}

// Each exponent belongs to the centre with the same letter in upper case; the name appears only in
// failure messages.
struct Quartet {
    const char* name;
    double a, b, c, d;
    Point3 A, B, C, D;
};

// The cases cover different ranges of the Boys argument T: one centre gives T = 0 and the far
// apart pairs about 35.5. The last case mixes exponents from 0.15 to 12.
const Quartet quartets[] = {
    {"four centres",
     1.3,
     0.4,
     0.8,
     2.2,
     {0, 0, 0},
     {0.5, -0.3, 1.1},
     {1.7, 0.4, -0.6},
     {-0.9, 1.2, 0.3}},
    {"one centre",
     0.7,
     0.9,
     1.1,
     0.35,
     {0.2, 0.2, 0.2},
     {0.2, 0.2, 0.2},
     {0.2, 0.2, 0.2},
     {0.2, 0.2, 0.2}},
    {"far apart pairs",
     2.5,
     1.5,
     0.6,
     0.45,
     {0, 0, 0},
     {0.3, 0, 0},
     {6.0, 1.0, -2.0},
     {6.4, 1.1, -2.5}},
    {"tight and diffuse",
     12.0,
     0.15,
     0.2,
     8.0,
     {0.1, -0.4, 0.3},
     {-1.0, 0.8, 0.0},
     {0.5, 0.5, 0.5},
     {1.5, -0.5, 0.2}},
};

TEST(RepulsionPrim, AllSIntegralEqualsTheTextbookFormula) {
    for (const Quartet& q : quartets) {
        const double want = ssss(q.a, q.b, q.c, q.d, q.A, q.B, q.C, q.D);
        // The empty braces set all twelve powers to zero, which makes the four functions s
        // functions.
        const double got = repulsion_prim(q.a, q.b, q.c, q.d, {}, q.A, q.B, q.C, q.D);
        EXPECT_NEAR(got, want, 2e-14 * std::abs(want)) << q.name;
    }
}

// (p_k s|s s) = (1 / 2a) d/dA_k (s s|s s), by a central difference of the closed form.
TEST(RepulsionPrim, PFunctionIsTheScaledCentreDerivativeOfTheClosedForm) {
    for (const Quartet& q : quartets) {
        for (int k = 0; k < 3; ++k) {
            // The central difference errs by order h * h = 1e-8, which sets the tolerance used
            // below.
            const double h = 1e-4;
            Point3 Ap = q.A, Am = q.A;
            Ap[k] += h;
            Am[k] -= h;
            const double fd = (ssss(q.a, q.b, q.c, q.d, Ap, q.B, q.C, q.D) -
                               ssss(q.a, q.b, q.c, q.d, Am, q.B, q.C, q.D)) /
                              (2 * h) / (2 * q.a);
            // Powers are stored as x, y, z for the first function, then the second and so on, so
            // index k raises the first function along k. Differentiating exp(-a r^2) by its centre
            // brings down 2a times the coordinate, hence the division by 2a above.
            Powers12 p{};
            p[k] = 1;
            const double got = repulsion_prim(q.a, q.b, q.c, q.d, p, q.A, q.B, q.C, q.D);
            EXPECT_NEAR(got, fd, 1e-8 * (1 + std::abs(fd))) << q.name << " direction " << k;
        }
    }
}

TEST(RepulsionPrim, EightPermutationsAgree) {
    std::mt19937 rng(7);
    // s, p and d components.
    const std::array<int, 3> comps[10] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                          {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
    std::uniform_int_distribution<int> pick(0, 9);
    for (const Quartet& q : quartets) {
        for (int trial = 0; trial < 6; ++trial) {
            // Drawn once per trial, so that all permutations compare the same four functions.
            std::array<std::array<int, 3>, 4> f;
            for (auto& t : f)
                t = comps[pick(rng)];
            const double e[4] = {q.a, q.b, q.c, q.d};
            const Point3 c[4] = {q.A, q.B, q.C, q.D};
            // Puts original function o[n] in position n with its exponent, centre and powers
            // together. value(2, 3, 0, 1) writes the powers of function 2 to p[0] .. p[2] and
            // swaps bra and ket.
            auto value = [&](int i, int j, int k, int l) {
                Powers12 p;
                const int o[4] = {i, j, k, l};
                for (int n = 0; n < 4; ++n)
                    for (int x = 0; x < 3; ++x)
                        p[3 * n + x] = f[o[n]][x];
                return repulsion_prim(e[i], e[j], e[k], e[l], p, c[i], c[j], c[k], c[l]);
            };
            const double ref = value(0, 1, 2, 3);
            const int perms[8][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {0, 1, 3, 2}, {1, 0, 3, 2},
                                     {2, 3, 0, 1}, {3, 2, 0, 1}, {2, 3, 1, 0}, {3, 2, 1, 0}};
            for (const auto& pm : perms)
                EXPECT_NEAR(value(pm[0], pm[1], pm[2], pm[3]), ref, 1e-13 * (1 + std::abs(ref)))
                    << q.name << " trial " << trial << " permutation " << pm[0] << pm[1] << pm[2]
                    << pm[3];
        }
    }
}

// One quadruple's integrals over many powers, with single integrals of other quadruples in
// between (each starts a recursion of its own), equal the single integrals.
TEST(RepulsionQuadruple, EqualsTheSingleIntegralsOverChangingPowers) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> power(0, 3);
    for (const Quartet& q : quartets) {
        // The last argument is the highest total of powers this object will be asked for, so the
        // trials below must not go past 14.
        Repulsion_quadruple I(q.a, q.b, q.c, q.d, q.A, q.B, q.C, q.D, 14);
        for (int trial = 0; trial < 40; ++trial) {
            Powers12 p{};
            int total = 0;
            for (int& x : p) {
                // Cuts the draw to what is left: at a total of 13 a drawn 3 becomes 1, and the
                // powers after it are 0.
                x = total < 14 ? std::min(power(rng), 14 - total) : 0;
                total += x;
            }
            const double want = repulsion_prim(q.a, q.b, q.c, q.d, p, q.A, q.B, q.C, q.D);
            // The value is dropped; what counts is that other exponents and centres are worked on
            // between two calls of `I`.
            if (trial % 3 == 0)
                repulsion_prim(0.5, 0.6, 0.7, 0.8, p, q.B, q.A, q.D, q.C);
            // In the one-centre case many integrals vanish because a power is odd. Where the
            // single integral is exactly zero, only 1e-300 is allowed.
            EXPECT_NEAR(I(p), want, 1e-13 * std::abs(want) + 1e-300) << q.name << " " << trial;
        }
    }
}

TEST(Attraction, AllSIntegralAndSymmetry) {
    const Point3 A{0.1, -0.2, 0.4}, B{0.9, 0.3, -0.5}, C{-0.4, 1.1, 0.2};
    const double a = 0.8, b = 1.7, Z = 3.0;
    const double p = a + b;
    Point3 P;
    for (int k = 0; k < 3; ++k)
        P[k] = (a * A[k] + b * B[k]) / p;
    // The all-s form is the Gaussian product factor times F_0 at p times the squared distance from
    // P to the charge. The minus sign makes the attraction to a positive Z negative.
    const double want =
        -Z * 2 * pi / p * std::exp(-a * b / p * dist2(A, B)) * boys0(p * dist2(P, C));
    EXPECT_NEAR(
        attraction(a, b, 0, 0, 0, 0, 0, 0, A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], Z),
        want, 1e-13 * std::abs(want));
    // The six integers are the powers on A and then on B. The second call swaps exponents, powers
    // and centres together, which has to leave the integral unchanged; swapping only some of them
    // would give a different one.
    const double ab =
        attraction(a, b, 2, 0, 1, 0, 1, 1, A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], Z);
    const double ba =
        attraction(b, a, 0, 1, 1, 2, 0, 1, B[0], B[1], B[2], A[0], A[1], A[2], C[0], C[1], C[2], Z);
    EXPECT_NEAR(ab, ba, 1e-14 * std::abs(ab));
    // (p_x|1/r_C|s) = (1 / 2a) d/dA_x of the all-s integral.
    const double h = 1e-4;
    // Moving A also moves the product centre, so Ph is worked out anew; with the old P the
    // difference would miss part of the derivative.
    auto ss = [&](double Ax) {
        Point3 Ah = A;
        Ah[0] = Ax;
        Point3 Ph;
        for (int k = 0; k < 3; ++k)
            Ph[k] = (a * Ah[k] + b * B[k]) / p;
        return -Z * 2 * pi / p * std::exp(-a * b / p * dist2(Ah, B)) * boys0(p * dist2(Ph, C));
    };
    const double fd = (ss(A[0] + h) - ss(A[0] - h)) / (2 * h) / (2 * a);
    EXPECT_NEAR(
        attraction(a, b, 1, 0, 0, 0, 0, 0, A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], Z),
        fd, 1e-8);
}

TEST(Repulsion, ContractsPrimitiveQuadruplesWithTheCoefficients) {
    const Quartet& q = quartets[0];
    const double e1[2] = {q.a, 0.3}, c1[2] = {0.6, 0.45};
    const double e2[1] = {q.b}, c2[1] = {1.3};
    const double e3[2] = {q.c, 2.0}, c3[2] = {-0.2, 0.9};
    const double e4[1] = {q.d}, c4[1] = {0.7};
    const Gaussian g1{2, {1, 0, 0}, e1, c1}, g2{1, {0, 1, 1}, e2, c2}, g3{2, {0, 0, 0}, e3, c3},
        g4{1, {0, 0, 1}, e4, c4};
    // Two primitives on the first and third functions and one on the others make four terms.
    double want = 0.0;
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c)
            want += c1[a] * c2[0] * c3[c] * c4[0] *
                    repulsion_prim(e1[a], e2[0], e3[c], e4[0], {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1},
                                   q.A, q.B, q.C, q.D);
    // Allows a difference of a few units in the last place only, so the coefficients must enter as
    // given, without a normalization factor.
    EXPECT_DOUBLE_EQ(repulsion(g1, g2, g3, g4, q.A, q.B, q.C, q.D), want);
}

// The auxiliary integrals live in fixed arrays; powers past them, or negative, are refused by
// name instead of being written past the array.
TEST(EriReference, OrdersOutsideTheAuxiliaryArraysAreRefused) {
    const Point3 A{0.0, 0.0, 0.0}, B{0.5, 0.0, 0.0}, C{0.0, 0.7, 0.0}, D{0.0, 0.0, 0.9};
    // Built for order 4 and then asked for the given powers, so the refusal comes for powers past
    // the object's own limit.
    auto quad22 = [&](const Powers12& p) {
        Repulsion_quadruple q(0.5, 0.6, 0.7, 0.8, A, B, C, D, 4);
        q(p);
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    // The order cases go one past the limit: 11 + 11 = 22 against 21, 6 + 6 + 6 + 5 = 23 against
    // 22, and five ones against 4. The negative cases expect a message that names the power and
    // not the order.
    const Case cases[] = {
        {"attraction order 22",
         [&] { attraction(1.0, 1.0, 11, 0, 0, 11, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1.0); },
         "attraction: order 22 outside 0 .. 21"},
        {"attraction negative power",
         [&] { attraction(1.0, 1.0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1.0); },
         "attraction: negative power -1"},
        {"repulsion_prim order 23",
         [&] {
             repulsion_prim(0.5, 0.6, 0.7, 0.8, {6, 0, 0, 6, 0, 0, 6, 0, 0, 5, 0, 0}, A, B, C, D);
         },
         "repulsion_prim: order 23 outside 0 .. 22"},
        {"repulsion_prim negative power",
         [&] {
             repulsion_prim(0.5, 0.6, 0.7, 0.8, {0, 0, 0, 0, 0, 0, 0, 0, -2, 0, 0, 0}, A, B, C, D);
         },
         "repulsion_prim: negative power -2"},
        {"quadruple powers past its order",
         [&] {
             quad22({1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
         },
         "Repulsion_quadruple: order 5 outside 0 .. 4"},
    };
    for (const Case& c : cases) {
        testing::Captured_unit out(zarku_files_module::ioutfile);
        // Stays at -1 if nothing is thrown, so a case that returns normally fails the status
        // check.
        int status = -1;
        try {
            // Has to be alive while the case runs, so that the fatal exit arrives as a Fatal_exit
            // exception and the remaining cases can follow.
            kestro::Mexit_guard guard;
            c.run();
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.name;
        // Searches for the message inside the captured output, so other text around it does no
        // harm.
        EXPECT_NE(out.text().find(c.message), std::string::npos) << c.name << "\n" << out.text();
    }
}

} // namespace
} // namespace zarku
