/*
 * Compares the real-to-complex 3D transform and the general complex one with sums written out term
 * by term. Rc_grid owns the arrays of one grid: get_fftdims sizes them, fft_setup prepares the
 * table, back() leaves the spectrum in q, and forward() turns it into real values again, scaled by
 * the number of grid points. The team test drives the passes with the spectrum held in the work
 * array instead and checks that a repeated team size gives identical bits. The refusal test
 * compares exit status and log text.
 */
#include "kestro/ewald/ew_fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestro/ewald/thread_team.h"
#include "lib/tests/unit_capture.h"

namespace kestro::ewald {
namespace {

using cplx = std::complex<double>;
using testing::exit_status_of;
using testing::Unit_capture;

// One grid with its table and scratch, sized by get_fftdims.
struct Rc_grid {
    int n1, n2, n3;
    int d1 = 0, d2 = 0, d3 = 0, nfftable = 0, nffwork = 0, sizfftab = 0, sizffwk = 0;
    std::vector<double> q, table, work, tmpy, alpha, beta;

    // The order of the calls matters: get_fftdims supplies the sizes of q, table, work and tmpy,
    // and fft_setup needs those arrays to exist already. The first size has to be even, or
    // get_fftdims exits.
    Rc_grid(int a, int b, int c) : n1(a), n2(b), n3(c) {
        get_fftdims(n1, n2, n3, d1, d2, d3, nfftable, nffwork, sizfftab, sizffwk);
        q.assign(2L * d1 * d2 * d3, 0.0);
        table.assign(sizfftab, 0.0);
        work.assign(sizffwk, 0.0);
        tmpy.assign(2 * d1, 0.0);
        alpha.assign(n1, 0.0);
        beta.assign(n1, 0.0);
        fft_setup(q.data(), table.data(), work.data(), n1, n2, n3, d1, d2);
    }
    // Real values lie x fastest in rows of 2 * d1 doubles. A row is longer than n1, so its tail is
    // padding that must be skipped: at 8 x 6 x 5, d1 is 6 and each row has 12 doubles for 8
    // values.
    double& real(int x, int y, int z) { return q[x + 2L * d1 * (y + static_cast<long>(d2) * z)]; }
    // The axes change order in the spectrum: k3 runs fastest, then k1 over d1 slots, then k2. At 8
    // x 6 x 5 the frequency (2, 1, 3) has index 3 + 5 * (2 + 6 * 1) = 43 and sits in q[86] and
    // q[87].
    cplx spectrum(int k1, int k2, int k3) const {
        const long i = k3 + static_cast<long>(n3) * (k1 + static_cast<long>(d1) * k2);
        return {q[2 * i], q[2 * i + 1]};
    }
    // Q(k) = sum q(x) exp(-2 pi i k.x / N) of the input in x-fastest order.
    cplx direct_sum(const std::vector<double>& in, int k1, int k2, int k3) const {
        constexpr double twopi = 2 * std::numbers::pi;
        cplx sum = 0;
        for (int z = 0, i = 0; z < n3; ++z)
            for (int y = 0; y < n2; ++y)
                for (int x = 0; x < n1; ++x, ++i)
                    sum += in[i] *
                           std::polar(1.0, -twopi * (double(k1) * x / n1 + double(k2) * y / n2 +
                                                     double(k3) * z / n3));
        return sum;
    }
    // The spectrum replaces the real values in q, in the order that spectrum() reads, so q needs a
    // forward() or a refill before the next back().
    void back() {
        fft_backrc(q.data(), table.data(), work.data(), n1, n2, n3, d1, d2, tmpy.data(),
                   alpha.data(), beta.data());
    }
    // Expects q as back() left it. Neither direction divides, so the pair returns n1 * n2 * n3
    // times the input.
    void forward() {
        fft_forwardrc(q.data(), table.data(), work.data(), n1, n2, n3, d1, d2, tmpy.data(),
                      alpha.data(), beta.data());
    }
};

TEST(FftDims, SizesOfTheDefaultGrid) {
    int d1, d2, d3, ntab, nwork, sztab, szwork;
    get_fftdims(64, 64, 64, d1, d2, d3, ntab, nwork, sztab, szwork);
    // 64 / 2 + 2 = 34 complex slots, one more than the 33 stored frequencies. Even second and
    // third sizes grow by one, while odd ones stay as they are, like 9 and 7 below.
    EXPECT_EQ(d1, 34);
    EXPECT_EQ(d2, 65);
    EXPECT_EQ(d3, 65);
    // One axis table takes 4 * 64 + 15 = 271 doubles, and three of them make 813. The longest axis
    // decides, so the second grid gives 4 * 10 + 15 = 55.
    EXPECT_EQ(ntab, 271);
    EXPECT_EQ(sztab, 813);
    EXPECT_EQ(nwork, 283010);
    EXPECT_EQ(szwork, 283010);
    get_fftdims(10, 9, 7, d1, d2, d3, ntab, nwork, sztab, szwork);
    EXPECT_EQ(d1, 7);
    EXPECT_EQ(d2, 9);
    EXPECT_EQ(d3, 7);
    EXPECT_EQ(ntab, 55);
}

// Against the direct sum Q(k) = sum q(x) exp(-2 pi i k.x / N) on every stored frequency, then
// back to N1 N2 N3 times the input at every grid point.
TEST(Fft3dRc, MatchesNaiveDftAndRoundTrips) {
    // The first size is even throughout, as the transform requires. The others mix even, odd and
    // prime lengths and include axes with a single plane.
    const int sizes[][3] = {{8, 6, 5}, {2, 3, 4},  {6, 2, 7}, {10, 9, 2},
                            {2, 2, 2}, {12, 5, 8}, {4, 1, 3}, {14, 7, 1}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const auto& s : sizes) {
        const std::string name =
            std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
        SCOPED_TRACE(name);
        Rc_grid g(s[0], s[1], s[2]);
        std::vector<double> in(static_cast<long>(g.n1) * g.n2 * g.n3);
        for (int z = 0, i = 0; z < g.n3; ++z)
            for (int y = 0; y < g.n2; ++y)
                for (int x = 0; x < g.n1; ++x, ++i)
                    g.real(x, y, z) = in[i] = u(rng);
        g.back();
        double err = 0;
        for (int k2 = 0; k2 < g.n2; ++k2)
            for (int k3 = 0; k3 < g.n3; ++k3)
                for (int k1 = 0; k1 <= g.n1 / 2; ++k1) {
                    const cplx want = g.direct_sum(in, k1, k2, k3);
                    err = std::max(err, std::abs(g.spectrum(k1, k2, k3) - want));
                }
        EXPECT_LT(err, 1e-12);
        g.forward();
        const double n = static_cast<double>(g.n1) * g.n2 * g.n3;
        double back_err = 0;
        for (int z = 0, i = 0; z < g.n3; ++z)
            for (int y = 0; y < g.n2; ++y)
                for (int x = 0; x < g.n1; ++x, ++i)
                    back_err = std::max(back_err, std::abs(g.real(x, y, z) - n * in[i]));
        EXPECT_LT(back_err, 1e-12 * n);
    }
}

// The passes with the spectrum out of place, in the work array, on teams of 1 to 3 ranks: the
// direct sum on every stored frequency, back to N1 N2 N3 times the input, and a team size
// repeats bit for bit. Grids with one plane and with more ranks than planes are among them.
TEST(Fft3dRc, SpectrumOutOfPlaceOnTeams) {
    const int sizes[][3] = {{8, 6, 5}, {6, 2, 7}, {10, 9, 2}, {12, 5, 8}, {4, 3, 1}, {14, 7, 1}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const auto& s : sizes) {
        Rc_grid g(s[0], s[1], s[2]);
        std::vector<double> in(static_cast<long>(g.n1) * g.n2 * g.n3);
        for (double& x : in)
            x = u(rng);
        // By spectrum index; slot k1 = N1/2 + 1 is padding, left out.
        std::vector<std::pair<long, cplx>> want;
        for (int k2 = 0; k2 < g.n2; ++k2)
            for (int k1 = 0; k1 <= g.n1 / 2; ++k1)
                for (int k3 = 0; k3 < g.n3; ++k3)
                    want.emplace_back(k3 + static_cast<long>(g.n3) * (k1 + g.d1 * k2),
                                      g.direct_sum(in, k1, k2, k3));
        // The constructor leaves alpha and beta at zero and fft_setup is not given them, so they
        // are filled here, before the first team pass. They depend on n1 alone and therefore serve
        // every team size below.
        fft_twiddles(g.n1, g.alpha.data(), g.beta.data());
        std::vector<double> first_spectrum, first_real;
        // The second run with 3 ranks repeats the first and is compared exactly. Runs of different
        // team sizes are held only to the tolerances, not to each other.
        for (int ranks : {1, 2, 3, 3}) {
            SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                         std::to_string(s[2]) + ", " + std::to_string(ranks) + " ranks");
            // The refill is needed on every turn because the forward pass leaves q scaled by n1 *
            // n2 * n3.
            for (int z = 0, i = 0; z < g.n3; ++z)
                for (int y = 0; y < g.n2; ++y)
                    for (int x = 0; x < g.n1; ++x, ++i)
                        g.real(x, y, z) = in[i];
            double* spectrum = fft_spectrum(g.work.data(), g.n2);
            run_on_team(ranks, [&](const Team& team) {
                fft_back_to_spectrum_on_team(g.n1, g.n2, g.n3, g.q.data(), g.d1, g.d2,
                                             g.table.data(), spectrum, g.alpha.data(),
                                             g.beta.data(), team);
            });
            double err = 0;
            std::vector<double> got_spectrum;
            // Only the indices listed in want are collected, so whatever the padding slot holds
            // cannot upset the exact comparison between the two runs with 3 ranks.
            for (const auto& [i, w] : want) {
                err = std::max(err, std::abs(cplx(spectrum[2 * i], spectrum[2 * i + 1]) - w));
                got_spectrum.push_back(spectrum[2 * i]);
                got_spectrum.push_back(spectrum[2 * i + 1]);
            }
            EXPECT_LT(err, 1e-12);
            run_on_team(ranks, [&](const Team& team) {
                fft_forward_from_spectrum_on_team(g.n1, g.n2, g.n3, g.q.data(), g.d1, g.d2,
                                                  g.table.data(), spectrum, g.alpha.data(),
                                                  g.beta.data(), team);
            });
            const double n = static_cast<double>(g.n1) * g.n2 * g.n3;
            double back_err = 0;
            std::vector<double> got_real;
            for (int z = 0, i = 0; z < g.n3; ++z)
                for (int y = 0; y < g.n2; ++y)
                    for (int x = 0; x < g.n1; ++x, ++i) {
                        back_err = std::max(back_err, std::abs(g.real(x, y, z) - n * in[i]));
                        got_real.push_back(g.real(x, y, z));
                    }
            EXPECT_LT(back_err, 1e-12 * n);
            if (ranks == 3 && first_spectrum.empty()) {
                first_spectrum = got_spectrum;
                first_real = got_real;
            } else if (ranks == 3) {
                EXPECT_EQ(got_spectrum, first_spectrum);
                EXPECT_EQ(got_real, first_real);
            }
        }
    }
}

TEST(Fft3dRc, DeltaAndConstantGrids) {
    Rc_grid g(8, 6, 4);
    g.real(0, 0, 0) = 1.0;
    g.back();
    for (int k2 = 0; k2 < g.n2; ++k2)
        for (int k3 = 0; k3 < g.n3; ++k3)
            for (int k1 = 0; k1 <= g.n1 / 2; ++k1)
                EXPECT_LT(std::abs(g.spectrum(k1, k2, k3) - cplx(1, 0)), 1e-15);
    Rc_grid c(8, 6, 4);
    for (int z = 0; z < c.n3; ++z)
        for (int y = 0; y < c.n2; ++y)
            for (int x = 0; x < c.n1; ++x)
                c.real(x, y, z) = 2.5;
    c.back();
    // All 8 * 6 * 4 = 192 points add up at k = 0, giving 480, and cancel at the other frequencies.
    // The indices are never negative, so a zero sum means that all three are zero.
    for (int k2 = 0; k2 < c.n2; ++k2)
        for (int k3 = 0; k3 < c.n3; ++k3)
            for (int k1 = 0; k1 <= c.n1 / 2; ++k1)
                EXPECT_LT(std::abs(c.spectrum(k1, k2, k3) -
                                   (k1 + k2 + k3 == 0 ? cplx(2.5 * 192, 0) : cplx(0, 0))),
                          1e-12);
}

TEST(Fft3dRc, RefusedDirectionsAndOddFirstAxis) {
    Rc_grid g(4, 4, 4);
    // The 4 x 4 x 4 grid is valid, which leaves isign as the reason to exit. isign is copied
    // because the returned closure outlives the parameter, while g belongs to the test.
    const auto inverse = [&](int isign) {
        return [&g, isign] {
            fft3d_zxyrc(isign, g.n1, g.n2, g.n3, g.q.data(), g.d1, g.d2, g.table.data(),
                        g.work.data(), g.tmpy.data(), g.alpha.data(), g.beta.data());
        };
    };
    const struct {
        const char* name;
        std::function<void()> call;
        const char* log;
    } cases[] = {
        {"odd nfft1 in get_fftdims",
         [] {
             int d[7];
             get_fftdims(9, 8, 8, d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
         },
         " KESTRO BOMB in subroutine GET_FFTDIMS (ew_fft)\n For RealComplex FFT\n"
         " nfft1 must be even\n"},
        {"odd nfft1 in the table set-up",
         [] {
             std::vector<double> t(200), w(200), q(200);
             fft_setup(q.data(), t.data(), w.data(), 5, 4, 4, 4, 5);
         },
         " NEED factor 2 value for nfft1 for RC fft\n"},
        {"inverse with isign 0", inverse(0), "fft3d_zxy ERROR, cannot do an isign of 0, I QUIT\n"},
        {"inverse with isign -1", inverse(-1), "isign for 2nd fft should be 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

// The general complex transform against the direct sum, in both directions, with leading
// dimensions wider than the grid.
TEST(Pubz3d, MatchesNaiveDft) {
    // Each plane is stored as 7 x 6 for a 6 x 5 grid. An axis table takes 4 * 6 + 15 = 39 doubles,
    // set by the longest axis, and work holds one complex line of that length.
    const int n1 = 6, n2 = 5, n3 = 4, ld1 = 7, ld2 = 6, ntable = 4 * 6 + 15;
    std::vector<double> table(3 * ntable), work(2 * 6);
    pubz3di(n1, n2, n3, table.data(), ntable);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<cplx> in(static_cast<long>(ld1) * ld2 * n3);
    // The padding gets random values too, so a transform that mixed it into the result would miss
    // the direct sum.
    for (auto& v : in)
        v = {u(rng), u(rng)};
    for (int isign : {-1, 1}) {
        SCOPED_TRACE("isign " + std::to_string(isign));
        std::vector<cplx> w = in;
        pubz3d(isign, n1, n2, n3, reinterpret_cast<double*>(w.data()), ld1, ld2, table.data(),
               ntable, work.data());
        double err = 0;
        for (int k3 = 0; k3 < n3; ++k3)
            for (int k2 = 0; k2 < n2; ++k2)
                for (int k1 = 0; k1 < n1; ++k1) {
                    // Here isign is the sign of the exponent, neither direction is scaled, and the
                    // output keeps the x-fastest order of the input, unlike the spectrum in
                    // Rc_grid.
                    cplx want = 0;
                    for (int z = 0; z < n3; ++z)
                        for (int y = 0; y < n2; ++y)
                            for (int x = 0; x < n1; ++x)
                                want +=
                                    in[x + ld1 * (y + ld2 * z)] *
                                    std::polar(1.0, isign * 2 * std::numbers::pi *
                                                        (double(k1) * x / n1 + double(k2) * y / n2 +
                                                         double(k3) * z / n3));
                    err = std::max(err, std::abs(w[k1 + ld1 * (k2 + ld2 * k3)] - want));
                }
        EXPECT_LT(err, 1e-12);
    }
}

} // namespace
} // namespace kestro::ewald
