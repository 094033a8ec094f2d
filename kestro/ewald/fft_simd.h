// The steps of the real-to-complex 3-D FFT (ew_fft.cpp) that are not 1-D transforms, over vectors
// of the run-time target (kestro/core/simd.h).
#pragma once

namespace kestro::ewald::fft_simd {

// Each of the n rows (rows apart doubles) of m complex transforms Z of 2m reals turned into
// their half-spectrum X(0..m), m + 1 complex values (the row's slot m is written).
// alpha and beta: cos and sin of 2 pi j / (2m), j < m.
void untangle_forward(double* rows, int n, long apart, int m, const double* alpha,
                      const double* beta);
// The other way: each row's half-spectrum X(0..m) turned into the m complex values whose
// backward transform gives the 2m reals.
void untangle_backward(double* rows, int n, long apart, int m, const double* alpha,
                       const double* beta);

} // namespace kestro::ewald::fft_simd
