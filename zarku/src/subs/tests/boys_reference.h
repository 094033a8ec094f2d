// The Boys function in long double, independent of the engine's tables: the reference of the
// Boys function test and of the integral tests.
#pragma once

#include <cmath>
#include <numbers>

namespace zarku::testing {

// F_m(T) = e^-T sum_k (2T)^k / ((2m+1)(2m+3)...(2m+2k+1)), every term positive, so nothing
// cancels. Far out the sum is replaced by the asymptote, whose neglected part is below e^-T.
inline long double boys_reference(int m, long double t) {
    if (t > 400.0L) {
        long double f = std::sqrt(std::numbers::pi_v<long double> / t) / 2.0L;
        for (int k = 1; k <= m; ++k)
            f *= (2 * k - 1) / (2.0L * t);
        return f;
    }
    long double term = 1.0L / (2 * m + 1);
    long double sum = term;
    for (int k = 1;; ++k) {
        term *= 2.0L * t / (2 * m + 2 * k + 1);
        sum += term;
        if (k > t && term < sum * 1e-22L)
            break;
    }
    return std::exp(-t) * sum;
}

} // namespace zarku::testing
