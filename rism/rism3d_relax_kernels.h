// The per-step arithmetic of the 3D-RISM relaxation over flat columns: the Ornstein-Zernike
// product of c(k) with the solvent susceptibility, and the closure residual. A column holds nk
// reals (complex pairs in k-space, real part first); the susceptibility is looked up by the
// magnitude index of each pair.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::rism3d_relax_kernels {

struct Oz_layout {
    std::int64_t nk = 0;    // reals per column
    std::int32_t sites = 0; // columns
    std::int64_t m = 0;     // distinct |k|
};

// h(f, s) = sum over s' of c(f, s') X(i_f, s', s), with X(i, s2, s1) at i + m (s2 - 1) +
// m sites (s1 - 1) and i_f = indga(pair of f), 1-based. h and c must not overlap.
void ornstein_zernike(const Oz_layout& l, std::span<const double> c, std::span<const double> xvva,
                      std::span<const std::int64_t> indga, std::span<double> h);
// The same, adding the second product: h = c1 X1 + c2 X2.
void ornstein_zernike_2(const Oz_layout& l, std::span<const double> c1, std::span<const double> x1,
                        std::span<const double> c2, std::span<const double> x2,
                        std::span<const std::int64_t> indga, std::span<double> h);

// res(i, s) = g(i, s) - offset - h(i, s) for the nr points of each column; g and h columns hold
// nk reals, res columns nr.
void residual(std::span<const double> g, std::span<const double> h, double offset, std::int64_t nr,
              std::int64_t nk, std::int32_t sites, std::span<double> res);

} // namespace kestro::rism3d_relax_kernels
