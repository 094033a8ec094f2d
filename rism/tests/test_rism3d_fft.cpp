/*
 * Checks the in-place three-dimensional real-to-complex transform and its inverse against a direct
 * sum, simple fields with known answers and a round trip. Each column holds one field: n1 x n2 x
 * n3 real values packed without gaps before the forward step, and complex points afterwards, with
 * the plane mx = n1/2 moved behind all the others. The forward step carries the factor 1/N and a
 * positive exponent, so the backward step restores the field unscaled. Plans are made first for a
 * given grid, column count and alignment, and later calls must match them.
 */
#include "rism/rism3d_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "rism/safemem.h"
#include "rism/tests/error_capture.h"

namespace ft = kestro::rism3d_fft_c;
namespace gr = kestro::rism3d_grid_c;
using kestro::testing::fatal_report;
using cplx = std::complex<double>;

namespace {

// n() counts the real points and nk() the doubles a column needs, since n1/2 + 1 complex values
// per row take n1 + 2 doubles. For 8 x 6 x 10 these are 480 and 600. n1 has to be even for the
// layout used here.
struct Box {
    std::int32_t n1, n2, n3;
    std::int64_t n() const { return std::int64_t{n1} * n2 * n3; }
    std::int64_t nk() const { return std::int64_t{n1 + 2} * n2 * n3; }
};

gr::Rism3d_grid grid_of(const Box& b) {
    gr::Rism3d_grid g;
    gr::rism3d_grid_new(g);
    ft::rism3d_fft_setgrid(g, {b.n1, b.n2, b.n3}, {0.5, 0.5, 0.5});
    return g;
}

// The storage owns its memory and spans every column, each nk() long, so one array serves as input
// and output.
kestro::safemem::Tracked2<double> aligned_columns(const Box& b, std::int32_t columns) {
    kestro::safemem::Tracked2<double> a;
    return kestro::safemem::safemem_realloc_2d_real(a, b.nk(), columns, false, true);
}

// Real-space values of every column, x fastest; the tail of each column is left at 0.
std::vector<double> random_fields(const Box& b, std::int32_t columns, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(b.nk() * columns), 0.0);
    // Columns are nk() apart, not n(), so for 8 x 6 x 10 the second field starts at element 600
    // and elements 480 to 599 stay 0.
    for (std::int32_t c = 0; c < columns; ++c)
        for (std::int64_t i = 0; i < b.n(); ++i)
            v[static_cast<std::size_t>(c * b.nk() + i)] = u(rng);
    return v;
}

// Wave indices (mx, y, z) of complex point p (1-based) in the solver's layout.
std::array<std::int64_t, 3> point_indices(const Box& b, std::int64_t p) {
    // For 8 x 6 x 10, half is 4 and the main block has 240 points. Point 6 maps to (1, 1, 0),
    // point 241 is the first of the tail at (4, 0, 0), and point 300 is the last, (4, 5, 9).
    const std::int64_t half = b.n1 / 2, plane = half * b.n2 * b.n3;
    if (p <= plane) {
        const std::int64_t q = p - 1;
        return {q % half, (q / half) % b.n2, q / (half * b.n2)};
    }
    const std::int64_t q = p - plane - 1;
    return {half, q % b.n2, q / b.n2};
}

// F(m) = (1/N) sum f(x) exp(+2 pi i m.x / N), written out.
cplx brute_forward(const Box& b, const double* f, const std::array<std::int64_t, 3>& m) {
    cplx sum = 0.0;
    for (std::int64_t z = 0; z < b.n3; ++z)
        for (std::int64_t y = 0; y < b.n2; ++y)
            for (std::int64_t x = 0; x < b.n1; ++x) {
                // Each product is reduced modulo the axis length before the division, as whole
                // turns do not change the result and a small phase loses less precision: 3 * 5 on
                // an axis of 8 becomes 7/8 of a turn.
                const double phase =
                    2 * M_PI *
                    (double(m[0] * x % b.n1) / b.n1 + double(m[1] * y % b.n2) / b.n2 +
                     double(m[2] * z % b.n3) / b.n3);
                sum += f[x + b.n1 * (y + b.n2 * z)] * std::polar(1.0, phase);
            }
    return sum / double(b.n());
}

// p counts from 1, so point 1 is the pair of doubles 0 and 1, real part first.
cplx value_at(const double* column, std::int64_t p) {
    return {column[2 * p - 2], column[2 * p - 1]};
}

// A grid, aligned columns and the plans made for them (ESTIMATE: no timing-based choices).
struct Planned {
    // fft is declared last and so is destroyed first, while the grid and the array it was planned
    // for still exist.
    Box b;
    gr::Rism3d_grid grid;
    kestro::safemem::Tracked2<double> a;
    ft::Rism3d_fft fft;

    Planned(const Box& box, std::int32_t columns)
        : b(box), grid(grid_of(box)), a(aligned_columns(box, columns)) {
        // The same span is given as input and output, which plans an in-place transform. With
        // FFTW_ESTIMATE planning leaves the array contents alone.
        ft::rism3d_fft_new(fft, FFTW_ESTIMATE, 1, true, grid, a.flat(), a.flat());
    }
    // The plans belong to this object's own grid and array, so a copy would pair them with the
    // wrong storage.
    Planned(const Planned&) = delete;
    Planned& operator=(const Planned&) = delete;
};

TEST(Rism3dFft, ForwardMatchesTheDirectSumOnEveryColumn) {
    const std::int32_t columns = 3;
    // Three different axis lengths, so a swap of axes cannot go unnoticed.
    Planned pl({8, 6, 10}, columns);
    const Box& b = pl.b;
    auto& a = pl.a;
    auto& fft = pl.fft;
    // The number of transforms follows from the length of the span divided by the column length.
    EXPECT_EQ(fft.nTransforms, columns);
    const std::vector<double> f = random_fields(b, columns, 7);
    std::ranges::copy(f, a.data());
    ft::rism3d_fft_fwd(fft, a.flat());
    double worst = 0.0;
    for (std::int32_t c = 0; c < columns; ++c) {
        const double* in = f.data() + c * b.nk();
        const double* out = a.data() + c * b.nk();
        // Visits all 300 complex points of a column, the tail plane included.
        for (std::int64_t p = 1; p <= b.nk() / 2; ++p)
            worst = std::max(
                worst, std::abs(value_at(out, p) - brute_forward(b, in, point_indices(b, p))));
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(Rism3dFft, BackwardAfterForwardRestoresTheField) {
    Planned pl({8, 6, 10}, 3);
    const Box& b = pl.b;
    auto& a = pl.a;
    auto& fft = pl.fft;
    const std::vector<double> f = random_fields(b, 3, 11);
    std::ranges::copy(f, a.data());
    ft::rism3d_fft_fwd(fft, a.flat());
    ft::rism3d_fft_bwd(fft, a.flat());
    // Compares just the n() field values; the rest of each column is room for the complex form and
    // has no real-space meaning.
    for (std::int32_t c = 0; c < 3; ++c)
        for (std::int64_t i = 0; i < b.n(); ++i)
            ASSERT_NEAR(a(i + 1, c + 1), f[static_cast<std::size_t>(c * b.nk() + i)], 1e-13)
                << "column " << c + 1 << " point " << i + 1;
}

TEST(Rism3dFft, ConstantFieldIsItsZeroWaveVector) {
    Planned pl({8, 8, 8}, 1);
    const Box& b = pl.b;
    auto& a = pl.a;
    auto& fft = pl.fft;
    // Sets 512 of the column's 640 doubles, the real field alone.
    std::fill_n(a.data(), b.n(), 2.5);
    ft::rism3d_fft_fwd(fft, a.flat());
    // The mean of the field, 2.5, appears unscaled because the forward step divides by N. Element
    // 2, its imaginary part, is covered by the loop below.
    EXPECT_NEAR(a(1, 1), 2.5, 1e-14);
    for (std::int64_t i = 2; i <= b.nk(); ++i)
        ASSERT_NEAR(a(i, 1), 0.0, 1e-14) << "element " << i;
    ft::rism3d_fft_bwd(fft, a.flat());
    for (std::int64_t i = 1; i <= b.n(); ++i)
        ASSERT_NEAR(a(i, 1), 2.5, 1e-14) << "point " << i;
}

TEST(Rism3dFft, SinglePointGivesAPhaseRampWithTheNyquistPlaneAtTheTail) {
    Planned pl({8, 6, 4}, 1);
    const Box& b = pl.b;
    auto& a = pl.a;
    auto& fft = pl.fft;
    std::fill_n(a.data(), b.nk(), 0.0);
    a(2, 1) = 1.0; // grid point (1, 0, 0)
    ft::rism3d_fft_fwd(fft, a.flat());
    const double n = double(b.n());
    for (std::int64_t mx = 0; mx < b.n1 / 2; ++mx) {
        // A unit value at x = 1 gives exp(2 pi i mx / 8) / 192. At mx = 2 this is +i / 192, so an
        // exponent of the opposite sign would fail here.
        const cplx expected = std::polar(1.0, 2 * M_PI * mx / b.n1) / n;
        EXPECT_LT(std::abs(value_at(a.data(), 1 + mx) - expected), 1e-15) << "mx " << mx;
    }
    // Point 4 * 6 * 4 + 1 = 97, the first behind the main block. Its phase is half a turn, hence
    // the real value -1 / N.
    const std::int64_t nyquist = (b.n1 / 2) * b.n2 * b.n3 + 1;
    EXPECT_NEAR(a(2 * nyquist - 1, 1), -1.0 / n, 1e-15);
    EXPECT_NEAR(a(2 * nyquist, 1), 0.0, 1e-15);
}

TEST(Rism3dFft, UnalignedStorageGivesTheAlignedResult) {
    const Box b{8, 6, 10};
    const std::int32_t columns = 2;
    const gr::Rism3d_grid g = grid_of(b);
    auto a = aligned_columns(b, columns);
    // One double past an aligned start: never on FFTW's alignment.
    std::vector<double> storage(static_cast<std::size_t>(b.nk() * columns + 2));
    // fftw_alignment_of returns 0 for an aligned address. Only then is the start moved by one
    // double, since otherwise the vector is already off alignment; the spare elements leave room
    // for the shift.
    double* start = storage.data() + (fftw_alignment_of(storage.data()) == 0 ? 1 : 0);
    std::span<double> u(start, static_cast<std::size_t>(b.nk() * columns));
    ASSERT_NE(fftw_alignment_of(u.data()), 0);
    ft::Rism3d_fft aligned, unaligned;
    ft::rism3d_fft_new(aligned, FFTW_ESTIMATE, 1, true, g, a.flat(), a.flat());
    // The false argument asks for plans that accept any address, which shows up as FFTW_UNALIGNED
    // in the record.
    ft::rism3d_fft_new(unaligned, FFTW_ESTIMATE, 1, false, g, u, u);
    EXPECT_EQ(unaligned.unalignedFlag, FFTW_UNALIGNED);
    const std::vector<double> f = random_fields(b, columns, 3);
    std::ranges::copy(f, a.data());
    std::ranges::copy(f, u.begin());
    ft::rism3d_fft_fwd(aligned, a.flat());
    ft::rism3d_fft_fwd(unaligned, u);
    // Forward results are compared over every double, tail plane included, while the backward loop
    // below compares the grid points alone.
    for (std::int64_t i = 0; i < b.nk() * columns; ++i)
        ASSERT_NEAR(u[i], a.data()[i], 1e-15) << "forward element " << i + 1;
    ft::rism3d_fft_bwd(aligned, a.flat());
    ft::rism3d_fft_bwd(unaligned, u);
    for (std::int32_t c = 0; c < columns; ++c)
        for (std::int64_t i = 0; i < b.n(); ++i)
            ASSERT_NEAR(u[c * b.nk() + i], a(i + 1, c + 1), 1e-15) << "backward point " << i + 1;
}

TEST(Rism3dFft, DestroyReleasesThePlans) {
    Planned pl({4, 4, 4}, 2);
    auto& fft = pl.fft;
    // Confirms that a plan existed, without which the null checks after the destroy would prove
    // nothing.
    EXPECT_NE(fft.planR2C, nullptr);
    ft::rism3d_fft_destroy(fft);
    EXPECT_EQ(fft.planR2C, nullptr);
    EXPECT_EQ(fft.planC2R, nullptr);
    EXPECT_EQ(fft.grid, nullptr);
    EXPECT_FALSE(fft.nyquistPlane.associated());
}

TEST(Rism3dFft, BadPlansAndArraysAreRefused) {
    const Box b{8, 6, 4};
    const gr::Rism3d_grid g = grid_of(b);
    auto a = aligned_columns(b, 2);
    std::vector<double> odd(static_cast<std::size_t>(b.nk() * 2 + 2));
    double* start = odd.data() + (fftw_alignment_of(odd.data()) == 0 ? 1 : 0);
    const std::span<double> misaligned(start, static_cast<std::size_t>(b.nk() * 2));
    const struct {
        const char* name;
        std::function<void(ft::Rism3d_fft&)> call;
        const char* says;
    } cases[] = {
        {"plan FFTW cannot make",
         [&](ft::Rism3d_fft& f) {
             // FFTW_WISDOM_ONLY makes the planner return null when it has no stored wisdom for the
             // transform, which provokes a planning failure with otherwise valid arguments.
             ft::rism3d_fft_new(f, FFTW_ESTIMATE | FFTW_WISDOM_ONLY, 1, true, g, a.flat(),
                                a.flat());
         },
         "FFTW could not plan the 8 x 6 x 4 transform of 2 columns"},
        {"array not a whole number of columns",
         [&](ft::Rism3d_fft& f) {
             // Dropping one element leaves 479 doubles, which is not a multiple of the 240 in a
             // column.
             ft::rism3d_fft_new(f, FFTW_ESTIMATE, 1, true, g, a.flat().subspan(1), a.flat());
         },
         "is not a whole number of columns of the 8 x 6 x 4 grid"},
        {"transform of another column count",
         [&](ft::Rism3d_fft& f) {
             ft::rism3d_fft_new(f, FFTW_ESTIMATE, 1, true, g, a.flat(), a.flat());
             // The span is a whole column and aligned, so the column count is the one thing that
             // disagrees with the plans.
             ft::rism3d_fft_fwd(f, a.flat().first(static_cast<std::size_t>(b.nk())));
         },
         "the array has 1 columns, the plans 2"},
        {"aligned plan on unaligned storage",
         [&](ft::Rism3d_fft& f) {
             ft::rism3d_fft_new(f, FFTW_ESTIMATE, 1, true, g, misaligned, misaligned);
         },
         "is not in FFTW's aligned storage"},
        {"transform before planning", [&](ft::Rism3d_fft& f) { ft::rism3d_fft_bwd(f, a.flat()); },
         "transform before the plans were made"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so nothing set before one refusal carries over into the
        // next.
        ft::Rism3d_fft fft;
        const auto r = fatal_report([&] { c.call(fft); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << c.name << ": " << r.text;
        if (std::string_view(c.name) == "plan FFTW cannot make") {
            // A failed planning attempt must leave the handle null, not a plan that looks usable.
            EXPECT_EQ(fft.planR2C, nullptr);
        }
    }
}

} // namespace
