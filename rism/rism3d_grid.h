// The geometry of the box the 3D-RISM equations are solved in: spacing, point counts in real
// and k-space, the unit cell (orthorhombic box or triclinic periodic cell) with its direct, unit,
// voxel and reciprocal vectors, volumes, and the k-space tables (wave vector, squared length and
// the index of its length among the sorted distinct lengths). Lengths in Å, wave vectors in 1/Å.
//
// K-space point p (1-based) of an N1 x N2 x N3 grid stands for positions (x, y, z) counted from
// 0: p = 1 + x + (N1/2)(y + N2 z) for x < N1/2, and p = (N1/2) N2 N3 + 1 + y + N2 z on the plane
// x = N1/2. A 3 x 3 matrix is (vector, component) column by column: row i is vector i.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "rism/safemem.h"

namespace kestro::rism3d_grid_c {

using Mat3 = std::array<double, 9>;

// Row i (1-based), component j of a matrix stored column by column.
inline double& at(Mat3& m, int i, int j) {
    return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))];
}
inline double at(const Mat3& m, int i, int j) {
    return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))];
}

struct Rism3d_grid {
    std::array<double, 3> spacing{0.5, 0.5, 0.5};
    double voxelVolume = 0.0;
    std::array<double, 3> boxLength{};
    double boxVolume = 0.0;
    std::array<std::int32_t, 3> globalDimsR{};
    std::array<std::int32_t, 3> globalDimsK{};
    std::array<std::int32_t, 3> localDimsR{};
    std::array<std::int32_t, 3> localDimsK{};
    std::array<std::int32_t, 3> offsetR{};
    std::array<std::int32_t, 3> offsetK{};
    std::int64_t totalLocalPointsR = 0;
    std::int64_t totalLocalPointsK = 0; // real words of one k-space array; NK = half of it
    std::int64_t totalGlobalPointsR = 0;
    std::int64_t waveNumberCount = 0;
    safemem::Tracked1<double> ga;          // distinct wave-vector lengths, ascending
    safemem::Tracked2<double> gv;          // (3, NK)
    safemem::Tracked1<double> g2;          // (NK)
    safemem::Tracked1<std::int64_t> indga; // (NK), 1-based into ga
    bool periodic = false;
    std::array<double, 6> unitCellDimensions{}; // a, b, c, then the angles in radians
    Mat3 unitCellUnitVectors{};
    Mat3 unitCellVectors{};
    Mat3 reciprocalVectors{}; // without 2 pi
    Mat3 voxelVectors{};
    double inscribedSphereRadius = 0.0;
    std::int32_t mpirank = 0;
    std::int32_t mpisize = 0;
    std::int32_t mpicomm = 0;
};

void rism3d_grid_new(Rism3d_grid& grid, std::int32_t comm = 0);
void rism3d_grid_setmpi(Rism3d_grid& grid, std::int32_t comm);
void rism3d_grid_setspacing(Rism3d_grid& grid, const std::array<double, 3>& spacing);
// dims: a, b, c in Å, alpha, beta, gamma in degrees.
void rism3d_grid_setunitcelldimensions(Rism3d_grid& grid, const std::array<double, 6>& dims,
                                       bool periodic);
// Counts must not be negative and N1 must be even (the k-space layout pairs the x points).
void rism3d_grid_resize(Rism3d_grid& grid, const std::array<double, 3>& spacing,
                        const std::array<std::int32_t, 3>& globalDimsR,
                        const std::array<std::int32_t, 3>& globalDimsK,
                        const std::array<std::int32_t, 3>& localDimsR,
                        const std::array<std::int32_t, 3>& localDimsK,
                        const std::array<std::int32_t, 3>& offsetR,
                        const std::array<std::int32_t, 3>& offsetK);
void rism3d_grid_destroy(Rism3d_grid& grid);
// Vectors, their magnitudes and the angles between them, on standard output.
void printunitcellvectorproperties(const Mat3& vectors, std::string_view name);

// Number of complex k-space points.
inline std::int64_t nk(const Rism3d_grid& grid) {
    return grid.totalLocalPointsK / 2;
}
// Wave index of position m (from 0) on an axis of n points.
inline std::int32_t wave_index(std::int32_t m, std::int32_t n) {
    return m <= n / 2 ? m : m - n;
}
// Size the table of distinct lengths grows to when `count` entries no longer fit in `size`.
inline std::int64_t grown_size(std::int64_t size, std::int64_t count) {
    return size < count ? count * 4 / 3 : size;
}

} // namespace kestro::rism3d_grid_c
