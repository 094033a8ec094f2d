/*
 * Accumulates deviations and sixth-root differences over the pairs in one pass, then uses the
 * means from it in a second pass for the variances and covariance behind r. The R-factors are
 * settled first, because a zero denominator ends the routine where it is met. erfcc turns the
 * correlation into a significance, so that step comes last.
 */
#include "kestro/restraints/pearsn.h"

#include <cmath>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

double erfcc(double x) {
    const double z = std::abs(x);
    const double t = 1.0 / (1.0 + 0.5 * z);
    const double e =
        t * std::exp(-z * z - 1.26551223 +
                     t * (1.00002368 +
                          t * (0.37409196 +
                               t * (0.09678418 +
                                    t * (-0.18628806 +
                                         t * (0.27886807 +
                                              t * (-1.13520398 +
                                                   t * (1.48851587 +
                                                        t * (-0.82215223 + t * 0.17087277)))))))));
    // The fit covers the magnitude only; negative arguments use erfc(-z) = 2 - erfc(z).
    return x < 0 ? 2.0 - e : e;
}

void pearsn(std::span<const double> x, std::span<const double> y, std::int32_t n, double& r,
            double& significance, double& fisher_z, double& rms, double& r1, double& rr,
            std::int32_t& count) {
    r = rms = r1 = rr = 0;
    count = 0;
    if (n < 3)
        return;
    if (static_cast<std::size_t>(n) > x.size() || static_cast<std::size_t>(n) > y.size())
        aass("pearsn pair count within its arrays", __FILE__, __LINE__);
    // The computed values' cut is the single-precision 1e-5.
    const double y_small = static_cast<double>(1.0e-5f);
    double sx = 0, sy = 0, s1 = 0, d1 = 0, s6 = 0, d6 = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        ++count;
        sx += x[i];
        sy += y[i];
        s1 += std::abs(y[i] - x[i]);
        d1 += x[i];
        rms += (y[i] - x[i]) * (y[i] - x[i]);
        // A value too close to zero contributes 0 instead of a huge inverse root. For x = 64 the
        // term is 0.5.
        const double y6 = std::abs(y[i]) > y_small ? std::pow(std::abs(y[i]), -1.0 / 6.0) : 0.0;
        const double x6 = std::abs(x[i]) > 1e-20 ? std::pow(std::abs(x[i]), -1.0 / 6.0) : 0.0;
        s6 += std::abs(y6 - x6);
        d6 += x6;
    }
    const double xm = sx / count, ym = sy / count;
    if (d1 == 0) {
        units::write_list(6, {"rden is bad in pearsn"});
        return;
    }
    r1 = s1 / d1;
    if (d6 == 0) {
        units::write_list(6, {"rden6 is bad in pearsn"});
        return;
    }
    rr = s6 / d6;
    rms = std::sqrt(rms / count);
    double sxx = 0, syy = 0, sxy = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double dx = x[i] - xm, dy = y[i] - ym;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    if (sxx * syy == 0) {
        units::write_list(6, {"Bad denominator in pearson"});
        r = 0;
        return;
    }
    r = sxy / std::sqrt(sxx * syy);
    // The 1e-20 terms keep the logarithm finite at perfect correlation: r = 1 gives about 23.4
    // rather than infinity.
    fisher_z = 0.5 * std::log((1.0 + r + 1e-20) / (1.0 - r + 1e-20));
    // Evaluates erfc(|r| sqrt(n - 1) / sqrt 2); 5 pairs with r = 0.5 give erfc(0.707), about 0.32.
    significance = erfcc(std::abs(std::sqrt(count - 1.0) * r) * 0.7071067811865475);
}

} // namespace kestro
