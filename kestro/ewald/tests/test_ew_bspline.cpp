/*
 * Checks the B-spline columns, grid weights and reciprocal prefactors against results computed
 * another way: the defining recursion, central differences, closed forms and sums written out
 * directly. Columns from a lower derivative member serve as the exact reference for the next one.
 * check_weights carries atoms from fractional to Cartesian coordinates, lets get_grid_weights take
 * them back, and rebuilds each column with fill_bspline_1. The last test runs calls at and beyond
 * the accepted limits and compares exit status and logged text.
 */
#include "kestro/ewald/ew_bspline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"

namespace kestro::ew_bspline {
namespace {

using testing::exit_status_of;
using testing::Unit_capture;

// M_n(u) from its definition, independent of the column recursion.
double cardinal(int n, double u) {
    // Order 2 is the hat on [0, 2] and ends the recursion, so n must be at least 2. Each order
    // above it doubles the calls: one value at order 10 takes 256 hats.
    if (n == 2)
        return u >= 0 && u <= 2 ? 1.0 - std::abs(u - 1.0) : 0.0;
    // cardinal(4, 1) uses cardinal(3, 1) = (1 * 1 + 2 * 0) / 2 = 1/2 and cardinal(3, 0) = 0,
    // giving (1 * 1/2 + 3 * 0) / 3 = 1/6.
    return (u * cardinal(n - 1, u) + (n - u) * cardinal(n - 1, u - 1.0)) / (n - 1);
}

struct Columns {
    std::vector<double> a, da, d2a, d3a;
    explicit Columns(int n) : a(n), da(n), d2a(n), d3a(n) {}
};

TEST(Bspline, OrderFourColumns) {
    const struct {
        double w;
        // Entry i is M_4(w + 3 - i), highest argument first: w = 0 reads the spline at 3, 2, 1 and
        // 0, and w = 0.5 at 3.5, 2.5, 1.5 and 0.5.
        std::vector<double> expect;
    } cases[] = {{0.0, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0.0}},
                 {0.5, {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48}}};
    for (const auto& c : cases) {
        Columns col(4);
        fill_bspline_1(c.w, 4, col.a.data(), col.da.data());
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(col.a[i], c.expect[i], 1e-16) << "w " << c.w << " entry " << i;
    }
}

// Values against the definition, partition of unity, derivative sums and finite differences of
// the next lower family member, for every family member at its orders.
TEST(Bspline, FamilyAgreesWithDefinitionAndDerivatives) {
    const double h = 1e-5;
    for (int n = 2; n <= 10; ++n)
        for (double w : {0.0, 0.13, 0.5, 0.77, 0.999}) {
            const std::string where = "order " + std::to_string(n) + " w " + std::to_string(w);
            Columns c0(n), c1(n), c2(n), c3(n);
            fill_bspline_0(w, n, c0.a.data());
            double sum = 0;
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(c0.a[i], cardinal(n, w + n - (i + 1)), 1e-14) << where;
                sum += c0.a[i];
            }
            EXPECT_NEAR(sum, 1.0, 1e-14) << where;
            // An order-n spline has n - 2 continuous derivatives, so the first is asked for from
            // order 3, the second from order 4 and the third from order 5.
            if (n >= 3) {
                fill_bspline_1(w, n, c1.a.data(), c1.da.data());
                Columns lo(n), hi(n);
                fill_bspline_0(w - h, n, lo.a.data());
                fill_bspline_0(w + h, n, hi.a.data());
                double dsum = 0;
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(c1.a[i], c0.a[i]) << where;
                    dsum += c1.da[i];
                    // Of the five w values this drops only 0, where w - h falls below the [0, 1)
                    // range of a fraction; 0.999 + h stays under 1. The exact comparisons and the
                    // sums still run at w = 0.
                    if (w > h && w < 1 - h)
                        EXPECT_NEAR(c1.da[i], (hi.a[i] - lo.a[i]) / (2 * h), 1e-8) << where;
                }
                EXPECT_NEAR(dsum, 0.0, 1e-14) << where;
            }
            if (n >= 4) {
                fill_bspline_2(w, n, c2.a.data(), c2.da.data(), c2.d2a.data());
                // The second derivative is checked as a difference of first derivatives, which the
                // block above has tied to the values. Differencing the values twice would divide
                // rounding errors by h * h = 1e-10 and swamp the 1e-7 limit.
                Columns lo(n), hi(n);
                fill_bspline_1(w - h, n, lo.a.data(), lo.da.data());
                fill_bspline_1(w + h, n, hi.a.data(), hi.da.data());
                double sum2 = 0;
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(c2.a[i], c0.a[i]) << where;
                    EXPECT_EQ(c2.da[i], c1.da[i]) << where;
                    sum2 += c2.d2a[i];
                    if (w > h && w < 1 - h)
                        EXPECT_NEAR(c2.d2a[i], (hi.da[i] - lo.da[i]) / (2 * h), 1e-7) << where;
                }
                EXPECT_NEAR(sum2, 0.0, 1e-13) << where;
            }
            if (n >= 5) {
                fill_bspline_3(w, n, c3.a.data(), c3.da.data(), c3.d2a.data(), c3.d3a.data());
                Columns lo(n), hi(n);
                fill_bspline_2(w - h, n, lo.a.data(), lo.da.data(), lo.d2a.data());
                fill_bspline_2(w + h, n, hi.a.data(), hi.da.data(), hi.d2a.data());
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(c3.a[i], c0.a[i]) << where;
                    EXPECT_EQ(c3.d2a[i], c2.d2a[i]) << where;
                    if (w > h && w < 1 - h)
                        EXPECT_NEAR(c3.d3a[i], (hi.d2a[i] - lo.d2a[i]) / (2 * h), 1e-6) << where;
                }
            }
        }
}

// One atom: its fractional position f and the grid coordinate expected on each axis, nfft * (f -
// round(f) + 0.5). For f = 0.61 on 45 points that is 45 * (0.61 - 1 + 0.5) = 4.95.
struct Weight_case {
    const char* name;
    double frac[3];
    double expect_fr[3];
};

// Places atoms at the fractional coordinates of the cases and checks fr and the columns.
void check_weights(const double* ucell, const double* recip, const int* nfft,
                   const std::vector<Weight_case>& cases) {
    const int n = 5;
    const int natom = static_cast<int>(cases.size());
    std::vector<double> crd, fr[3], th[3], dth[3], d2th[3];
    for (const auto& c : cases)
        for (int i = 0; i < 3; ++i)
            crd.push_back(ucell[i] * c.frac[0] + ucell[i + 3] * c.frac[1] +
                          ucell[i + 6] * c.frac[2]);
    for (int k = 0; k < 3; ++k) {
        fr[k].assign(natom, -1);
        th[k].assign(n * natom, -1);
        dth[k].assign(n * natom, -1);
        // Only one derivative is requested below, so -7 must survive in these arrays. The -1 fills
        // above make a slot that was left unwritten show up as a mismatch.
        d2th[k].assign(n * natom, -7);
    }
    int count = 0;
    get_grid_weights(natom, crd.data(), recip, nfft[0], nfft[1], nfft[2], fr[0].data(),
                     fr[1].data(), fr[2].data(), n, th[0].data(), th[1].data(), th[2].data(),
                     dth[0].data(), dth[1].data(), dth[2].data(), d2th[0].data(), d2th[1].data(),
                     d2th[2].data(), count, 1);
    EXPECT_EQ(count, natom);
    for (int a = 0; a < natom; ++a)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(fr[k][a], cases[a].expect_fr[k], 1e-10) << cases[a].name << " axis " << k;
            Columns col(n);
            // The expected fr are non-negative, so the cast to int acts as floor and w is the
            // fraction within a grid cell. The columns are rebuilt from the returned fr, not from
            // expect_fr, which is why they can be compared exactly.
            const double w = fr[k][a] - static_cast<int>(fr[k][a]);
            fill_bspline_1(w, n, col.a.data(), col.da.data());
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(th[k][a * n + i], col.a[i]) << cases[a].name;
                EXPECT_EQ(dth[k][a * n + i], col.da[i]) << cases[a].name;
                EXPECT_EQ(d2th[k][a * n + i], -7) << "second derivatives untouched";
            }
        }
}

TEST(GridWeights, ScaledCoordinatesAndColumns) {
    // Triclinic cell, columns the cell vectors; recip(:, k) is row k of the inverse.
    const double a = 20, b = -6, c = 18, d = 3, e = 4, f = 17;
    const double ucell[9] = {a, 0, 0, b, c, 0, d, e, f};
    const double inv[9] = {
        1 / a, -b / (a * c), (b * e - c * d) / (a * c * f), 0, 1 / c, -e / (c * f), 0, 0, 1 / f};
    double recip[9];
    // inv is written by rows and recip is laid out by columns, so row k fills the three slots from
    // 3 * k. Their dot product with a Cartesian position is fractional coordinate k.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            recip[i + 3 * k] = inv[3 * k + i];
    const int nfft[3] = {64, 45, 20};
    check_weights(ucell, recip, nfft,
                  {{"lattice point", {0.0, 1.0, -2.0}, {32.0, 22.5, 10.0}},
                   {"quarter", {0.25, 1.25, -0.75}, {48.0, 33.75, 15.0}},
                   {"generic", {0.3, 0.61, 0.07}, {51.2, 0.11 * 45, 0.57 * 20}}});
    // Halves exactly: a diagonal cell whose coordinates are exact in binary.
    const double cube[9] = {16, 0, 0, 0, 16, 0, 0, 0, 16};
    const double rcube[9] = {1.0 / 16, 0, 0, 0, 1.0 / 16, 0, 0, 0, 1.0 / 16};
    check_weights(cube, rcube, nfft, {{"minus and plus half", {-0.5, 0.5, 1.5}, {64.0, 0.0, 0.0}}});
}

// The rounding of the scaled coordinates is std::round to the bit, zero's sign aside: halves
// both ways, the doubles either side of them, and values past the last fraction bit.
TEST(GridWeights, NearestWholeIsStdRound) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,    0.5,          1.5,    2.5,        0.3,
                                  1e-300, 0x1p52 - 0.5, 0x1p52, 0x1p52 + 2, 0x1p53 + 2,
                                  0x1p62, 1e300,        inf};
    // Yields 0.5, 1.5, 3.5, 7.5 and so on up to 524287.5, each with its neighbouring doubles. Just
    // under 0.5 is where floor(w + 0.5) goes wrong, since the sum itself rounds up to 1.
    for (double h = 0.5; h < 1e6; h = 2 * h + 0.5) {
        values.push_back(h);
        values.push_back(std::nextafter(h, 0.0));
        values.push_back(std::nextafter(h, inf));
    }
    const std::size_t positive = values.size();
    for (std::size_t i = 0; i < positive; ++i)
        values.push_back(-values[i]);
    for (double w : values) {
        const double want = std::round(w);
        EXPECT_EQ(nearest_whole(w), want) << std::hexfloat << w;
        EXPECT_EQ(nearest_whole(w) - 0.5, want - 0.5) << std::hexfloat << w;
    }
    EXPECT_TRUE(std::isnan(nearest_whole(std::nan(""))));
}

// dftmod against a closed form: the order-2 sequence b = (1, 0, ...) has modulus 1 everywhere;
// order 4 has b = (2/3, 1/6, 0, ..., 0)... with b_0 = M(1) = 1/6, b_1 = M(2) = 2/3,
// b_2 = M(3) = 1/6, so |B(m)|^2 = (2/3 + 1/3 cos(2 pi m / N))^2.
TEST(Prefactors, ModuliAndLambda) {
    const int N = 12;
    std::vector<double> p1(N), p2(N), p3(N);
    load_prefacs(p1.data(), p2.data(), p3.data(), N, N, N, 4, 0);
    for (int m = 0; m < N; ++m) {
        const double b = 2.0 / 3 + std::cos(2 * std::numbers::pi * m / N) / 3;
        EXPECT_NEAR(p1[m], 1.0 / (b * b), 1e-12) << "m " << m;
        EXPECT_EQ(p2[m], p1[m]);
    }
    EXPECT_NEAR(p1[0], 1.0, 1e-15);
    // Odd order on an even grid: the zero at N/2 is replaced by its neighbours' mean.
    std::vector<double> mod(N), b(N, 0.0);
    // This sequence has the squared modulus cos^2(pi m / N), which vanishes at m = 6. Both
    // neighbours give cos^2(75 degrees), about 0.067, so the replaced entry lies well above 1e-3.
    b[0] = b[1] = 0.5; // order 3: M(1) = M(2) = 1/2
    dftmod(mod.data(), b.data(), N);
    EXPECT_NEAR(mod[N / 2], 0.5 * (mod[N / 2 - 1] + mod[N / 2 + 1]), 1e-15);
    EXPECT_GT(mod[N / 2], 1e-3);
    // Lambda: 1 at m = 0, above 1 elsewhere (the order-2n series is the smaller), symmetric in
    // m, and equal to the ratio of the two-sided sums written out directly.
    std::vector<double> q1(N), q2(N), q3(N);
    load_prefacs(q1.data(), q2.data(), q3.data(), N, N, N, 4, 1);
    EXPECT_NEAR(q1[0], 1.0, 1e-15);
    for (int i = 1; i < N; ++i) {
        EXPECT_GT(q1[i], p1[i]) << i;
        EXPECT_NEAR(q1[i] / p1[i], q1[N - i] / p1[N - i], 1e-12) << i;
    }
    EXPECT_DOUBLE_EQ(gamma_sum(0, N, 4), 1.0);
    const auto two_sided = [](int m, int nfft, int p) {
        const double x = std::numbers::pi * m / nfft;
        double g = 0;
        // The cut at 50 matters: at m = -6 the terms beyond it add about 3e-7, far more than the
        // 1e-12 tolerance, so the ratios agree only with a series cut at the same place. m must
        // not be 0, where the i = 0 term is 0 / 0.
        for (int i = -50; i <= 50; ++i)
            g += std::pow(x / (x + i * std::numbers::pi), p);
        return g;
    };
    for (int i : {2, 5, 7, 12}) {
        // i counts from 1 here: 2 and 5 stand for m = 1 and 4, while 7 and 12 wrap to m = -6 and
        // -1.
        const int m = i <= N / 2 ? i - 1 : i - N - 1;
        const double ratio = two_sided(m, N, 4) / two_sided(m, N, 8);
        EXPECT_NEAR(q1[i - 1] / p1[i - 1], ratio * ratio, 1e-12) << "index " << i;
    }
}

TEST(Bspline, RefusedOrdersAndSizes) {
    double d[64] = {};
    int count = 0;
    const auto weights = [&](int n, int nderiv) {
        return [=, &d, &count] {
            get_grid_weights(1, d, d, 8, 8, 8, d, d, d, n, d, d, d, d, d, d, d, d, d, count,
                             nderiv);
        };
    };
    const auto prefacs = [&](int n, int nfft) {
        return [=] {
            // p has nfft entries but also receives the two axes of size 8, so nfft must be at
            // least 8.
            std::vector<double> p(nfft);
            load_prefacs(p.data(), p.data(), p.data(), 8, nfft, 8, n, 0);
        };
    };
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"order 2 with one derivative", weights(2, 1), "too many B-spline derivs for order! \n"},
        {"order 5 with three derivatives", weights(5, 3),
         "More than 2 derivs of B-splines not implemented yet!\n"},
        {"order 4 with two derivatives", weights(4, 2), nullptr},
        {"order 21", prefacs(21, 8), "order too large! check on BSPL_MAXORDER in ew_bspline\n"},
        {"order 21 before size 501", prefacs(21, 501),
         "order too large! check on BSPL_MAXORDER in ew_bspline\n"},
        {"size 501", prefacs(4, 501), "nfft1-3 too large! check on MAXNFFT in ew_bspline\n"},
        {"order 20 and size 500", prefacs(20, 500), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        // exit_status_of gives -1 for a call that returns normally. The capture is made anew for
        // each case, so text from one refusal cannot reach the next comparison.
        EXPECT_EQ(exit_status_of(c.call), c.message ? 1 : -1);
        EXPECT_EQ(log.text(), c.message ? c.message : "");
    }
}

} // namespace
} // namespace kestro::ew_bspline
