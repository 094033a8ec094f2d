// A complex discrete Fourier transform of any length: iterative radix 2 for powers of two,
// Bluestein's chirp transform (through a radix-2 convolution) for the other lengths.
#pragma once

#include <complex>
#include <vector>

namespace lorimax {

// In place: X_k = sum_n x_n exp(-2 pi i k n / N) (exp(+...) when inverse; never scaled).
void dft(std::vector<std::complex<double>>& x, bool inverse);

// c_k = sum_{i=0}^{n-1-k} a_i b_{i+k} for k = 0 .. n-1 (a and b of one length n), by transform.
std::vector<double> lag_products_fft(const std::vector<double>& a, const std::vector<double>& b);

} // namespace lorimax
