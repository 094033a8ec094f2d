// The small numerical routines the AMOEBA valence terms share: polynomial function tables with
// their derivatives, plane normals with their derivatives, the interval search and bicubic
// interpolation of a grid cell. (The torsion geometry lives in kestro/core/am_val_geom_torsion.h:
// the CMAP terms use it too.)
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro {

// f(i) = p(x(i)) and df(i) = p'(x(i)) for p(t) = c(0) + c(1) t + ... + c(d) t^d, d = size - 1 >= 0.
// x, f and df have one length.
void am_val_ftab_eval_f_df(std::span<const double> coeffs, std::span<const double> x,
                           std::span<double> f, std::span<double> df);

// The unit normal n of the plane of a and b, and ga, gb such that a change da of a turns n by
// ga (n . da) and a change db of b by gb (n . db). False, writing nothing, when a or b is zero or
// the two are parallel (no plane).
bool am_val_vec3d_get_perp_to_vecs(const double* a, const double* b, double* n, double* ga,
                                   double* gb);

// The unit vector along the part of a perpendicular to the unit vector u. False, writing nothing,
// when a lies along u.
bool vec3d_unitperpto_unitvec(const double* a, const double* u, double* p);

// The 1-based i with table(i) <= x < table(i + 1) by bisection over an ascending table of n >= 2
// entries: 1 below table(2), n - 1 at or above table(n - 1).
int am_val_real_array_index(double x, std::span<const double> table);

// Bicubic coefficients of one grid cell: c[i][j] multiplies t^i u^j on the unit cell. The corners
// run counter-clockwise from the lower left; y holds the values there, y1 and y2 the first
// derivatives along the two axes, y12 the cross derivative; d1 and d2 are the cell widths. The
// weights are the CMAP grid's (ff11_mod::stencil_matrix): coefficients = W (y, d1 y1, d2 y2,
// d1 d2 y12).
using Bicubic_coefficients = std::array<std::array<double, 4>, 4>;
using Corner_values = std::array<double, 4>;
Bicubic_coefficients am_val_bcucof(const Corner_values& y, const Corner_values& y1,
                                   const Corner_values& y2, const Corner_values& y12, double d1,
                                   double d2);

struct Bicubic_value {
    double value = 0, d1value = 0, d2value = 0; // derivatives along x1 and x2
};
// The bicubic interpolant of the cell [x1l, x1u] x [x2l, x2u] at (x1, x2) with its derivatives.
Bicubic_value am_val_bcuint1(const Corner_values& y, const Corner_values& y1,
                             const Corner_values& y2, const Corner_values& y12, double x1l,
                             double x1u, double x2l, double x2u, double x1, double x2);

// One entry's share of the forces and the virial: the gradient of atom k is scale * d(3k..3k+2);
// it is subtracted from the atom's force, and w(a, b) (column-major 3 x 3) gains its component a
// times the atom's coordinate b. atoms holds the n 1-based atom numbers.
inline void am_val_add_gradient(const std::int32_t* atoms, int n, const double* d, double scale,
                                const double* crd, double* frc, double* w) {
    for (int j = 0; j < n; ++j) {
        const std::int64_t i = atoms[j] - 1;
        const double g[3] = {d[3 * j] * scale, d[3 * j + 1] * scale, d[3 * j + 2] * scale};
        const double* ri = crd + 3 * i;
        for (int c = 0; c < 3; ++c)
            frc[3 * i + c] -= g[c];
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 3; ++c)
                w[c + 3 * m] += ri[m] * g[c];
    }
}

} // namespace kestro
