// Correlation statistics of computed against measured observables: Pearson's r with its
// significance and Fisher's z, the rms error and the linear and inverse-sixth-root R-factors.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Statistics of the first n pairs (x[i] measured, y[i] computed). r, rms, r1, rr and count start
// at zero; n < 3 leaves them so. The three degenerate sums (plain reference sum, reference
// sixth-root sum, Sxx*Syy) write one line on unit 6 and return early, leaving significance and
// Fisher z as the caller had them. n beyond either span is a caller error that stops the run.
void pearsn(std::span<const double> x, std::span<const double> y, std::int32_t n, double& r,
            double& significance, double& fisher_z, double& rms, double& r1, double& rr,
            std::int32_t& count);

// erfc by a Chebyshev fit, fractional error below 1.2e-7.
double erfcc(double x);

} // namespace kestro
