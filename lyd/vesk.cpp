/*
 * Evaluates cardinal B-spline weights, the periodic grid indices they belong to and the matching
 * moduli, next to cell wrapping and small vector products. Weights begin as the linear pair of
 * order 2 and climb one order per in-place pass; the derivative form pauses one order early,
 * because the differences need the lower-order weights. Weights and indices are worked out
 * separately from the same shifted coordinate, so the half-point shift for odd orders must stay
 * identical in both. The full and half moduli share one summation over entries 0 to K/2.
 */
#include "lyd/vesk.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk {
namespace {

// The standard assertion report, kept in every build type: the callers' arrays are sized for
// the order, so a wrong order must stop before it writes outside them.
[[noreturn]] void assertion_failed(const char* expr, const char* file, int line,
                                   const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::fflush(stderr);
    std::abort();
}

#define VESK_REQUIRE(cond)                                                                         \
    do {                                                                                           \
        if (!(cond))                                                                               \
            assertion_failed(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__);                      \
    } while (0)

constexpr double pi = 3.141592653589793;
constexpr int n_alias = 50;

// Lowest stencil index: (floor(u) - n/2 + 1) mod K, as the signed remainder plus K. The floor
// is reduced modulo K as a real first so that a point far outside the cell cannot overflow.
long long first_index(double fu, int K, int n) {
    const double r = std::fmod(fu, static_cast<double>(K));
    // fmod of an infinite or NaN input is NaN, and converting that to an integer is undefined, so
    // such a point gets floor 0.
    const long long f = std::isfinite(r) ? static_cast<long long>(r) : 0;
    // The remainder keeps its sign, so adding K gives a result from 1 to 2K - 1: floor -1 with K =
    // 10 and n = 4 gives -2, then 8.
    return K + (f - n / 2 + 1) % K;
}

} // namespace

double anint(double x) {
    return x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
}

double wrap(double a, double b) {
    return a - b * anint(a / b);
}

void wrap(double* x, const double* ucell, const double* recip) {
    const double n1 = anint(dot3(recip, x));
    const double n2 = anint(dot3(recip + 3, x));
    const double n3 = anint(dot3(recip + 6, x));
    for (int k = 0; k < 3; ++k)
        x[k] -= n1 * ucell[k] + n2 * ucell[3 + k] + n3 * ucell[6 + k];
}

// out must not overlap p or q, because out[0] is written before p[0] and q[0] are last read.
void cross3(const double* p, const double* q, double* out) {
    out[0] = p[1] * q[2] - q[1] * p[2];
    out[1] = q[0] * p[2] - q[2] * p[0];
    out[2] = p[0] * q[1] - q[0] * p[1];
}

double dot3(const double* p, const double* q) {
    return (p[0] * q[0] + p[1] * q[1]) + p[2] * q[2];
}

void bspline_one_pass(double* w, double x, int n) {
    const double h = 1.0 / (n - 1);
    // Works from the top entry down, since w[j] needs w[j - 1] still at the lower order; w[n - 1]
    // is set without being read.
    w[n - 1] = h * x * w[n - 2];
    for (int j = n - 2; j >= 1; --j)
        w[j] = h * ((x + n - 1 - j) * w[j - 1] + (j + 1 - x) * w[j]);
    w[0] = h * (1.0 - x) * w[0];
}

void bspline_eval(double x, int n, double* w) {
    w[0] = 1.0 - x;
    w[1] = x;
    for (int k = 3; k <= n; ++k)
        bspline_one_pass(w, x, k);
}

void bspline_eval(double x, int order, double* w, double* dw) {
    VESK_REQUIRE(order > 2);
    bspline_eval(x, order - 1, w);
    // Has to stand between the two calls: w holds the weights of order - 1 only until the last
    // pass raises it.
    bspline_diff(order, w, dw);
    bspline_one_pass(w, x, order);
}

void bspline_diff(int order, const double* v, double* dw) {
    VESK_REQUIRE(order > 1);
    const int n = order;
    dw[0] = -v[0];
    for (int j = 1; j <= n - 2; ++j)
        dw[j] = v[j - 1] - v[j];
    dw[n - 1] = v[n - 2];
}

void bspline_periodic(double s, int K, int n, double* w) {
    const double u = s * K - 0.5 * (n % 2);
    bspline_eval(u - std::floor(u), n, w);
}

void bspline_periodic(double s, int K, int n, double* w, int* idx) {
    bspline_periodic(s, K, n, w);
    localpts_periodic(s, K, n, idx);
}

void bspline_periodic(double s, int K, int n, double* w, double* dw, int* idx) {
    const double u = s * K - 0.5 * (n % 2);
    bspline_eval(u - std::floor(u), n, w, dw);
    // x moves K times as fast as s, so the chain rule scales each derivative by K.
    for (int j = 0; j < n; ++j)
        dw[j] *= K;
    localpts_periodic(s, K, n, idx);
}

void localpts_periodic(double s, int K, int n, int* idx) {
    if (n <= 0)
        return;
    const double u = s * K - 0.5 * (n % 2);
    const long long first = first_index(std::floor(u), K, n);
    for (int j = 0; j < n; ++j)
        idx[j] = static_cast<int>((first + j) % K);
}

namespace {

// Steps shared by the full and the half transform: entries 0..K/2 of the moduli.
void moduli_half(int K, int n, const double* w, double* out, bool correct) {
    const int c = (n - 1) / 2;
    const double dk = 2.0 * pi / K;
    for (int m = 0; m <= K / 2; ++m) {
        const double d = m * dk;
        double sum = 0.0;
        // With n = 4, c is 1: this loop takes entries 1 to 3 and the next one entry 0. Adding K
        // there shifts the angle by whole turns and leaves the cosine unchanged.
        for (int t = 0; t <= n / 2; ++t)
            sum += std::cos(t * d) * w[c + t];
        if (n >= 3)
            for (int j = 0; j < c; ++j)
                sum += std::cos((K + j - c) * d) * w[j];
        out[m] = sum;
    }
    if (correct)
        for (int m = 0; m <= K / 2; ++m)
            out[m] *= gamma_sum_ratio(static_cast<double>(m) / K, n);
}

} // namespace

void bspline_dct(int K, int n, const double* w, double* out, bool correct) {
    for (int m = 0; m < K; ++m)
        out[m] = 0.0;
    moduli_half(K, n, w, out, correct);
    for (int j = K / 2 + 1; j < K; ++j)
        out[j] = out[K - j];
}

void bspline_hdct(int K, int n, const double* w, double* out, bool correct) {
    for (int m = 0; m <= K / 2; ++m)
        out[m] = 0.0;
    moduli_half(K, n, w, out, correct);
}

double gamma_sum_ratio(double x, int p) {
    const double px = pi * x;
    double num = 1.0, den = 1.0;
    for (int i = 1; i <= n_alias; ++i) {
        // x must not be a nonzero whole number up to 50 in size, where a divisor vanishes;
        // moduli_half passes 0 to 0.5.
        const double a = std::pow(px / (px + i * pi), p);
        const double b = std::pow(px / (px - i * pi), p);
        num += a * a + b * b;
        den += a + b;
    }
    return num / den;
}

} // namespace vesk
