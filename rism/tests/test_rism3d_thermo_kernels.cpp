// The excess chemical potential's column sum against the integrand summed point by point in
// long double, for every closure, with and without the long-range tails, over lengths that end
// inside a block and inside the eight partial sums.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "rism/rism3d_thermo_kernels.h"

namespace tk = kestro::rism3d_thermo_kernels;

namespace {

// One row picks a closure and the long-range parts switched on with it. h_tail, h2 and hn are read
// only when tails is true, so without tails the site's tail members keep their defaults.
struct Case {
    tk::Closure kind;
    std::int32_t order;
    bool tails, h_tail, h2, hn;
};

TEST(ExcessSum, EqualsThePointByPointSum) {
    const Case cases[] = {
        {tk::Closure::kh, 0, false, false, false, false},
        {tk::Closure::hnc, 0, false, false, false, false},
        {tk::Closure::psen, 3, false, false, false, false},
        {tk::Closure::kh, 0, true, true, true, false},
        {tk::Closure::kh, 0, true, false, false, false},
        {tk::Closure::hnc, 0, true, true, true, false},
        {tk::Closure::psen, 2, true, true, true, true},
        {tk::Closure::psen, 3, true, true, false, true},
    };
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> val(-1.5, 1.5);
    // 8 fills the eight partial sums exactly once and 7 stops one short; 263 = 32 * 8 + 7 and 517
    // = 64 * 8 + 5 leave a remainder after many full rounds.
    for (const std::int64_t n : {1, 7, 8, 263, 517}) {
        std::vector<double> h(n), c(n), u(n), ht(n), ct(n);
        for (std::int64_t p = 0; p < n; ++p) {
            h[p] = val(rng);
            c[p] = val(rng);
            u[p] = val(rng);
            ht[p] = 0.3 * val(rng);
            ct[p] = 0.3 * val(rng);
        }
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << static_cast<int>(k.kind)
                                            << " tails " << k.tails << k.h_tail << k.h2 << k.hn);
            // Without tails a is 1.25, so a kernel that left the factor off the c term would miss
            // the sum.
            const double qs = 0.7, q = -1.1, a = k.tails ? 1.0 : 1.25;
            double factorial = 1.0;
            // Builds (order + 1)!: order 3 gives 2 * 3 * 4 = 24, while at order 0 the loop does
            // not run and 1 stays.
            for (std::int32_t i = 2; i <= k.order + 1; ++i)
                factorial *= i;
            tk::Excess_site s;
            s.h = h.data();
            s.c = c.data();
            s.u = u.data();
            s.a = a;
            if (k.tails) {
                s.c_tail = ct.data();
                s.h_tail = k.h_tail ? ht.data() : nullptr;
                s.qs = qs;
                s.q = q;
                s.h2 = k.h2;
                s.hn = k.hn;
            }
            long double sum = 0.0L, size = 0.0L;
            for (std::int64_t p = 0; p < n; ++p) {
                long double f = 0.5L * h[p] * h[p] - 0.5L * h[p] * c[p] - a * c[p];
                // Where h is positive this closure has no h^2 / 2 term, so the one just added is
                // taken out again; hnc keeps it for both signs.
                if (k.kind == tk::Closure::kh && h[p] > 0.0)
                    f -= 0.5L * h[p] * h[p];
                if (k.kind == tk::Closure::psen && h[p] > 0.0)
                    f -= std::pow(static_cast<long double>(h[p] - u[p] - c[p]), k.order + 1) /
                         factorial;
                if (k.tails) {
                    // Without an h tail hl is zero, so the product with the c tail vanishes as
                    // well.
                    const long double hl = k.h_tail ? ht[p] * qs : 0.0, cl = ct[p] * q;
                    f += 0.5L * cl * hl;
                    if (k.h2)
                        f -= 0.5L * hl * hl;
                    // Added whatever the sign of h[p], unlike the power term above; order 2 cubes
                    // hl and so keeps its sign.
                    if (k.hn)
                        f += std::pow(hl, k.order + 1) / factorial;
                }
                sum += f;
                size += std::abs(f);
            }
            // The terms have both signs and can nearly cancel, so the allowance follows the sum of
            // their magnitudes and not the sum itself.
            EXPECT_NEAR(tk::excess_sum(k.kind, k.order, factorial, s, n), static_cast<double>(sum),
                        1e-14 * static_cast<double>(size));
        }
    }
}

} // namespace
