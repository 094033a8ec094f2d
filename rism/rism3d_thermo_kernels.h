// The excess chemical potential's sum over one solvent site's column of grid points, compiled
// for every vector target. The sum runs in eight partial sums by point index, added in a fixed
// order at the end, so every target gives the same bits.
#pragma once

#include <cstdint>

namespace kestro::rism3d_thermo_kernels {

enum class Closure { kh, hnc, psen };

// One site: its h, c and u (potential over kT, read by PSE-n only) over the points, and for the
// long-range corrected form the tails per unit charge (null: none) with their site charges.
struct Excess_site {
    const double* h = nullptr;
    const double* c = nullptr;
    const double* u = nullptr;
    const double* h_tail = nullptr; // times qs
    const double* c_tail = nullptr; // times q; null: the plain form
    double qs = 0.0, q = 0.0;
    double a = 1.0;  // the periodic factor of the c term
    bool h2 = false; // subtract h_lr^2 / 2
    bool hn = false; // add h_lr^(n+1) / (n+1)!
};

// sum_p f(h, c, u) (+ the tail terms) over n points; PSE-n with `order` n and (n+1)!.
double excess_sum(Closure kind, std::int32_t order, double order1_factorial, const Excess_site& s,
                  std::int64_t n);

} // namespace kestro::rism3d_thermo_kernels
