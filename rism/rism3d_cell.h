// Geometry of the local block of a periodic unit cell shared by the grid potential and the
// solvation force: point positions, minimum images, signed frequencies, FFTW storage and the
// particle-mesh Ewald influence function.
#pragma once

#include <fftw3.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "rism/rism3d_grid.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_cell {

using Vec3 = std::array<double, 3>;

inline Vec3 row_of(const rism3d_grid_c::Mat3& m, int i) {
    return {rism3d_grid_c::at(m, i, 1), rism3d_grid_c::at(m, i, 2), rism3d_grid_c::at(m, i, 3)};
}

inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Point positions of the local grid: P(x, y, z) = (x - 1) e1 + (y - 1) e2 + (z - 1 + z0) e3.
struct Cell_points {
    Vec3 e1, e2, e3;
    std::int32_t z0;
    std::array<std::int32_t, 3> n;
    explicit Cell_points(const rism3d_grid_c::Rism3d_grid& g)
        : e1(row_of(g.voxelVectors, 1)), e2(row_of(g.voxelVectors, 2)),
          e3(row_of(g.voxelVectors, 3)), z0(g.offsetR[2]), n(g.localDimsR) {}
    Vec3 at(std::int32_t x, std::int32_t y, std::int32_t z) const {
        const double a = x, b = y, c = z + z0;
        return {a * e1[0] + b * e2[0] + c * e3[0], a * e1[1] + b * e2[1] + c * e3[1],
                a * e1[2] + b * e2[2] + c * e3[2]};
    }
    std::int64_t points() const { return std::int64_t{n[0]} * n[1] * n[2]; }
};

// Minimum image with the cell's matrices read once.
struct Imager {
    Vec3 a1, a2, a3, b1, b2, b3;
    explicit Imager(const rism3d_grid_c::Rism3d_grid& g)
        : a1(row_of(g.unitCellVectors, 1)), a2(row_of(g.unitCellVectors, 2)),
          a3(row_of(g.unitCellVectors, 3)), b1(row_of(g.reciprocalVectors, 1)),
          b2(row_of(g.reciprocalVectors, 2)), b3(row_of(g.reciprocalVectors, 3)) {}
    Vec3 operator()(const Vec3& d) const {
        // std::round takes halves away from zero.
        const double s1 = dot(b1, d) - std::round(dot(b1, d));
        const double s2 = dot(b2, d) - std::round(dot(b2, d));
        const double s3 = dot(b3, d) - std::round(dot(b3, d));
        return {s1 * a1[0] + s2 * a2[0] + s3 * a3[0], s1 * a1[1] + s2 * a2[1] + s3 * a3[1],
                s1 * a1[2] + s2 * a2[2] + s3 * a3[2]};
    }
};

// Signed frequency of index j on an axis of n points.
inline std::int32_t frequency(std::int32_t j, std::int32_t n) {
    return j < n / 2 + 1 ? j : j - n;
}

// FFTW-aligned reals, released on every path; `what` names the failed allocation.
struct Fftw_buffer {
    double* data = nullptr;
    Fftw_buffer(std::size_t reals, const std::string& what) : data(fftw_alloc_real(reals)) {
        if (data == nullptr)
            rism_report_c::error(what);
    }
    ~Fftw_buffer() { fftw_free(data); }
    Fftw_buffer(const Fftw_buffer&) = delete;
    Fftw_buffer& operator=(const Fftw_buffer&) = delete;
};

inline constexpr std::int32_t pme_spline_order = 6;

// (4 pi / k^2) exp(-sigma^2 k^2 / 4) over the B-spline coefficients of the three axes, for the
// local half spectrum (x fastest, nx / 2 + 1 of it); the k = 0 element is 0.
std::vector<double> pme_influence(const rism3d_grid_c::Rism3d_grid& g, double sigma);

} // namespace kestro::rism3d_cell
