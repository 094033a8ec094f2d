/*
 * Builds the cell geometry and the k-space tables that go with a set of point counts. Cell
 * dimensions and angles become unit, cell, voxel and reciprocal vectors; a resize then stores the
 * counts, derives volumes, fills the wave vectors in the solver's order and groups points of equal
 * length. A periodic cell has to be set before the resize, which uses its vectors as they stand,
 * whereas a non-periodic box is rebuilt from counts and spacing. Matrix rows and table points are
 * numbered from 1, while the small arrays count from 0.
 */
#include "rism/rism3d_grid.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_grid_c {

namespace {

constexpr double two_pi = 6.283185307179586;
// The single-precision value of 1e-10: cosines of right angles below it are exactly 0.
constexpr double zero_threshold = 1.000000013351432e-10;

using Vec3 = std::array<double, 3>;

Vec3 row(const Mat3& m, int i) {
    return {at(m, i, 1), at(m, i, 2), at(m, i, 3)};
}
void set_row(Mat3& m, int i, const Vec3& v) {
    for (int j = 1; j <= 3; ++j)
        at(m, i, j) = v[static_cast<std::size_t>(j - 1)];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    Vec3 c{};
    rism_util::cross(c, a, b);
    return c;
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 scaled(const Vec3& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}
// Rounding leaves cos(90°) near 6e-17 rather than 0; clearing such residues keeps orthogonal cells
// exactly orthogonal.
double zeroed(double v) {
    return std::abs(v) < zero_threshold ? 0.0 : v;
}

// Depends on both the unit vectors and the spacing, so it is run again after either changes.
void set_voxel_vectors(Rism3d_grid& g) {
    for (int i = 1; i <= 3; ++i)
        set_row(g.voxelVectors, i,
                scaled(row(g.unitCellUnitVectors, i), g.spacing[static_cast<std::size_t>(i - 1)]));
}

// Half the distance between the closest pair of opposite faces.
double inscribed_radius(const Mat3& cell) {
    double h = HUGE_VAL;
    for (int i = 1; i <= 3; ++i) {
        const Vec3 n = cross(row(cell, i % 3 + 1), row(cell, (i + 1) % 3 + 1));
        h = std::min(h, std::abs(dot(row(cell, i), n)) / rism_util::magnitude(n));
    }
    return h / 2.0;
}

// Zero is accepted; only negative counts are reported.
void check_counts(const std::array<std::int32_t, 3>& counts, std::string_view what) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (counts[i] < 0)
            rism_report_c::error("RISM3D_GRID: " + std::string(what) + " point count " +
                                 std::to_string(i + 1) +
                                 " is negative: " + std::to_string(counts[i]));
    }
}

} // namespace

void rism3d_grid_new(Rism3d_grid& grid, std::int32_t comm) {
    rism3d_grid_setmpi(grid, comm);
}

// The communicator is stored but not queried: rank and size are set to those of a single process.
void rism3d_grid_setmpi(Rism3d_grid& grid, std::int32_t comm) {
    grid.mpicomm = comm;
    grid.mpirank = 0;
    grid.mpisize = 1;
}

// The voxel vectors take up this spacing when the unit cell is next set; a resize replaces it with
// its own argument.
void rism3d_grid_setspacing(Rism3d_grid& grid, const std::array<double, 3>& spacing) {
    grid.spacing = spacing;
}

// Places a along x and b in the xy plane, then solves for c. Its x component is cos(beta), its y
// component follows from the angle alpha between b and c, and z brings the length to 1. With
// angles 90, 90, 120 the unit vectors are (1, 0, 0), (-0.5, 0.866, 0) and (0, 0, 1).
void rism3d_grid_setunitcelldimensions(Rism3d_grid& g, const std::array<double, 6>& dims,
                                       bool periodic) {
    g.periodic = periodic;
    for (std::size_t i = 0; i < 3; ++i) {
        g.unitCellDimensions[i] = dims[i];
        g.unitCellDimensions[i + 3] = dims[i + 3] * M_PI / 180.0;
    }
    const double alpha = g.unitCellDimensions[3];
    const double beta = g.unitCellDimensions[4];
    const double gamma = g.unitCellDimensions[5];
    const double cg = zeroed(std::cos(gamma));
    const double sg = zeroed(std::sin(gamma));
    const double cb = zeroed(std::cos(beta));
    const double m = zeroed((std::cos(alpha) - std::cos(gamma) * std::cos(beta)) / std::sin(gamma));
    const double last = zeroed(std::sqrt(1.0 - cb * cb - m * m));
    set_row(g.unitCellUnitVectors, 1, {1.0, 0.0, 0.0});
    set_row(g.unitCellUnitVectors, 2, {cg, sg, 0.0});
    set_row(g.unitCellUnitVectors, 3, {cb, m, last});
    for (int i = 1; i <= 3; ++i)
        set_row(g.unitCellVectors, i,
                scaled(row(g.unitCellUnitVectors, i), dims[static_cast<std::size_t>(i - 1)]));
    set_voxel_vectors(g);
    const Vec3 a = row(g.unitCellVectors, 1);
    const Vec3 b = row(g.unitCellVectors, 2);
    const Vec3 c = row(g.unitCellVectors, 3);
    // Dividing by the cell volume makes each reciprocal vector have product 1 with its own cell
    // vector and 0 with the other two.
    const double v = dot(a, cross(b, c));
    set_row(g.reciprocalVectors, 1, scaled(cross(b, c), 1.0 / v));
    set_row(g.reciprocalVectors, 2, scaled(cross(c, a), 1.0 / v));
    set_row(g.reciprocalVectors, 3, scaled(cross(a, b), 1.0 / v));
}

void rism3d_grid_resize(Rism3d_grid& g, const std::array<double, 3>& spacing,
                        const std::array<std::int32_t, 3>& globalDimsR,
                        const std::array<std::int32_t, 3>& globalDimsK,
                        const std::array<std::int32_t, 3>& localDimsR,
                        const std::array<std::int32_t, 3>& localDimsK,
                        const std::array<std::int32_t, 3>& offsetR,
                        const std::array<std::int32_t, 3>& offsetK) {
    // Checked before any field is changed.
    check_counts(globalDimsR, "real-space");
    check_counts(localDimsR, "real-space");
    check_counts(globalDimsK, "k-space");
    check_counts(localDimsK, "k-space");
    if (globalDimsR[0] % 2 != 0)
        rism_report_c::error("RISM3D_GRID: the x point count must be even, not " +
                             std::to_string(globalDimsR[0]));
    g.spacing = spacing;
    g.globalDimsR = globalDimsR;
    g.globalDimsK = globalDimsK;
    g.localDimsR = localDimsR;
    g.localDimsK = localDimsK;
    g.offsetR = offsetR;
    g.offsetK = offsetK;
    const auto product = [](const std::array<std::int32_t, 3>& n) {
        // Widening the first factor makes the whole product 64-bit.
        return static_cast<std::int64_t>(n[0]) * n[1] * n[2];
    };
    g.totalLocalPointsR = product(localDimsR);
    g.totalLocalPointsK = product(localDimsK);
    g.totalGlobalPointsR = product(globalDimsR);
    for (std::size_t i = 0; i < 3; ++i)
        g.boxLength[i] = globalDimsR[i] * spacing[i];

    // Without periodicity the box follows the counts: 64 points at a spacing of 0.5 give a side of
    // 32 and right angles. A periodic cell keeps its own lengths and angles here.
    if (!g.periodic)
        rism3d_grid_setunitcelldimensions(
            g, {g.boxLength[0], g.boxLength[1], g.boxLength[2], 90.0, 90.0, 90.0}, false);
    // Needed for the periodic case, where the cell is left alone but the spacing may be new.
    set_voxel_vectors(g);
    if (g.periodic) {
        g.boxVolume = dot(cross(row(g.unitCellVectors, 1), row(g.unitCellVectors, 2)),
                          row(g.unitCellVectors, 3));
        g.voxelVolume =
            dot(cross(row(g.voxelVectors, 1), row(g.voxelVectors, 2)), row(g.voxelVectors, 3));
    } else {
        g.boxVolume = g.boxLength[0] * g.boxLength[1] * g.boxLength[2];
        g.voxelVolume = spacing[0] * spacing[1] * spacing[2];
    }
    g.inscribedSphereRadius = inscribed_radius(g.unitCellVectors);

    namespace sm = safemem;
    // The tables are sized from localDimsK but filled by loops over globalDimsR, so the k-space
    // counts must be N1 + 2, N2 and N3. For 4 x 4 x 4 that is 96 / 2 = 48 points.
    const std::int64_t npoints = nk(g);
    g.gv = sm::safemem_realloc_2d_real(g.gv, 3, npoints, false);
    g.g2 = sm::safemem_realloc_1d_real(g.g2, npoints, false);
    g.indga = sm::safemem_realloc_1d_int64(g.indga, npoints, false);
    std::vector<std::int64_t> order(static_cast<std::size_t>(npoints));

    const std::int32_t n1 = globalDimsR[0], n2 = globalDimsR[1], n3 = globalDimsR[2];
    const auto set_point = [&](std::int64_t p, std::int32_t mx, std::int32_t my, std::int32_t mz) {
        // The three components of a point are adjacent in gv, so one pointer reaches them.
        double* v = &g.gv(1, p);
        if (g.periodic) {
            for (int j = 1; j <= 3; ++j)
                v[j - 1] = two_pi * (mx * at(g.reciprocalVectors, 1, j) +
                                     my * at(g.reciprocalVectors, 2, j) +
                                     mz * at(g.reciprocalVectors, 3, j));
        } else {
            v[0] = two_pi / g.boxLength[0] * mx;
            v[1] = two_pi / g.boxLength[1] * my;
            v[2] = two_pi / g.boxLength[2] * mz;
        }
        g.g2(p) = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    };
    if (n2 > 0 && n3 > 0) {
        // Positions in the upper half of y and z stand for negative waves: on 4 points, 0, 1, 2, 3
        // become 0, 1, 2, -1. The x index needs no such folding, as it stops at N1/2.
        const std::int32_t half = n1 / 2;
        std::int64_t p = 0;
        if (n1 > 1) {
            for (std::int32_t z = 0; z < n3; ++z)
                for (std::int32_t y = 0; y < n2; ++y)
                    for (std::int32_t x = 0; x < half; ++x)
                        set_point(++p, x, wave_index(y, n2), wave_index(z, n3));
        }
        // The x = N1/2 plane follows the main block: for 4 x 4 x 4 it takes points 33 to 48.
        p = static_cast<std::int64_t>(half) * n2 * n3;
        for (std::int32_t z = 0; z < n3; ++z)
            for (std::int32_t y = 0; y < n2; ++y)
                set_point(++p, half, wave_index(y, n2), wave_index(z, n3));
    }

    // Visiting points by ascending g2 lets one pass number the distinct lengths. Squares are
    // compared exactly, so values differing by rounding get separate entries. Sorted squares 0, 1,
    // 1, 2 give indices 1, 2, 2, 3.
    rism_util::indexarray(g.g2.flat(), order);
    g.ga = sm::safemem_realloc_1d_real(g.ga, 1, false);
    g.waveNumberCount = 0;
    if (g.totalLocalPointsK > 1) {
        // Below any square, so the zero wave vector opens the first entry.
        double previous = -1.0;
        for (const std::int64_t q : order) {
            if (g.g2(q) > previous) {
                ++g.waveNumberCount;
                const std::int64_t size = g.ga.size();
                // Growing by a third spares a reallocation per new length: sizes run 1, 2, 4, 6,
                // 9.
                const std::int64_t grown = grown_size(size, g.waveNumberCount);
                if (grown != size)
                    g.ga = sm::safemem_realloc_1d_real(g.ga, grown, true);
                g.ga(g.waveNumberCount) = std::sqrt(g.g2(q));
                previous = g.g2(q);
            }
            g.indga(q) = g.waveNumberCount;
        }
    }
    // Cuts the spare room, so the table's size equals waveNumberCount.
    g.ga = sm::safemem_realloc_1d_real(g.ga, g.waveNumberCount, true);
}

// Frees the k-space tables and resets the process fields; counts, spacing and cell vectors keep
// their values.
void rism3d_grid_destroy(Rism3d_grid& grid) {
    grid.mpirank = 0;
    grid.mpisize = 0;
    grid.mpicomm = 0;
    safemem::safemem_dealloc(grid.ga);
    safemem::safemem_dealloc(grid.gv);
    safemem::safemem_dealloc(grid.g2);
    safemem::safemem_dealloc(grid.indga);
}

void printunitcellvectorproperties(const Mat3& vectors, std::string_view name) {
    const std::string label(name);
    for (int i = 1; i <= 3; ++i) {
        const Vec3 r = row(vectors, i);
        if (i == 1)
            units::write_list(6, {label, " vectors: ", r[0], r[1], r[2]});
        else
            units::write_list(6, {r[0], r[1], r[2]});
    }
    units::write_list(6, {label + " vector magnitudes: "});
    for (int i = 1; i <= 3; ++i)
        units::write_list(6, {rism_util::magnitude(row(vectors, i))});
    units::write_list(6, {label + " vector angles: "});
    for (const auto& [i, j] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 3}}) {
        const Vec3 a = row(vectors, i), b = row(vectors, j);
        // The cosine is the dot product over both magnitudes, so a vector of zero length has no
        // defined angle.
        const double c = dot(a, b) / (rism_util::magnitude(a) * rism_util::magnitude(b));
        units::write_list(6, {i, j, std::acos(c) * 180.0 / M_PI});
    }
}

} // namespace kestro::rism3d_grid_c
