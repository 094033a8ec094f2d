// Discrete Fourier transforms for the series analyses.
#include "fft_small.h"

#include <cmath>
#include <numbers>

namespace lorimax {

namespace {

using cplx = std::complex<double>;

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 12 & 11 is 8.
bool power_of_two(std::size_t n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// The length must be a power of two. Neither direction scales, so a forward and inverse pair
// multiplies by n and callers divide it out.
void radix2(std::vector<cplx>& a, bool inverse) {
    const std::size_t n = a.size();
    // Bit-reversal order: for n = 8, element 1 (001) trades with 4 (100). The test i < j swaps
    // each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Twiddles exp(-+2 pi i k / n) once, each from its own angle: no drift from products.
    std::vector<cplx> w(n / 2);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double ang =
            sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        w[k] = cplx(std::cos(ang), std::sin(ang));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // Shorter stages share the one table: for n = 8, len = 4 uses w[0] and w[2].
        const std::size_t half = len / 2, stride = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < half; ++k) {
                const cplx u = a[i + k], v = a[i + k + half] * w[k * stride];
                a[i + k] = u + v;
                a[i + k + half] = u - v;
            }
    }
}

// Writing kj as (k^2 + j^2 - (k - j)^2) / 2 turns the sum into a convolution with the conjugate
// chirp.
void bluestein(std::vector<cplx>& x, bool inverse) {
    const std::size_t n = x.size();
    std::size_t m = 1;
    // The circular convolution must not wrap: n = 5 needs 9 points and gets 16.
    while (m < 2 * n - 1)
        m <<= 1;
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<cplx> w(n);
    for (std::size_t k = 0; k < n; ++k) {
        // k^2 mod 2n keeps the angle small for long series.
        const std::size_t k2 = (k * k) % (2 * n);
        const double ang =
            sign * std::numbers::pi * static_cast<double>(k2) / static_cast<double>(n);
        w[k] = cplx(std::cos(ang), std::sin(ang));
    }
    std::vector<cplx> a(m), b(m);
    for (std::size_t k = 0; k < n; ++k)
        a[k] = x[k] * w[k];
    b[0] = std::conj(w[0]);
    // Negative differences k - j are found at the far end, so the chirp is mirrored there.
    for (std::size_t k = 1; k < n; ++k)
        b[k] = b[m - k] = std::conj(w[k]);
    radix2(a, false);
    radix2(b, false);
    for (std::size_t k = 0; k < m; ++k)
        a[k] *= b[k];
    radix2(a, true);
    // Undoes only the inner convolution's factor m; the transform itself stays unscaled.
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = a[k] * scale * w[k];
}

} // namespace

void dft(std::vector<cplx>& x, bool inverse) {
    if (x.size() <= 1)
        return;
    if (power_of_two(x.size()))
        radix2(x, inverse);
    else
        bluestein(x, inverse);
}

std::vector<double> lag_products_fft(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = a.size();
    std::size_t m = 1;
    // Zero padding keeps negative lags off the wanted ones: for n = 3, m = 8 and lag -1 lands at
    // 7.
    while (m < 2 * n)
        m <<= 1;
    std::vector<cplx> fa(m), fb(m);
    for (std::size_t i = 0; i < n; ++i) {
        fa[i] = a[i];
        fb[i] = b[i];
    }
    radix2(fa, false);
    radix2(fb, false);
    // Conjugating a's transform gives correlation instead of convolution.
    for (std::size_t k = 0; k < m; ++k)
        fa[k] = std::conj(fa[k]) * fb[k];
    radix2(fa, true);
    std::vector<double> c(n);
    for (std::size_t k = 0; k < n; ++k)
        c[k] = fa[k].real() / static_cast<double>(m);
    return c;
}

} // namespace lorimax
