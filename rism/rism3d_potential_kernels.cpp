// Compiled once per vector target (Highway's foreach_target), the target chosen at run time
// (kestro/core/simd.h): the grid loops are plain loops along x that the compiler turns into
// vectors of each target's width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "rism/rism3d_potential_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "rism/rism3d_potential_kernels.h"

// What every target's loops share, defined once.
#ifndef KESTRO_RISM_POTENTIAL_KERNELS_SHARED
#define KESTRO_RISM_POTENTIAL_KERNELS_SHARED
namespace kestro::rism3d_potential_c {
namespace {

// Global 1-based index range [lo, hi] of the grid planes within rc of coordinate c along an axis
// of spacing h (plane i at (i - 1) h), kept as doubles: a cut-off of sqrt(HUGE) must not reach
// an integer conversion. Each end may hold one plane just outside the sphere, which the distance
// test drops; none inside is left out. lo <= 0 or hi > n + 1: the sphere leaves the box, with a
// plane's margin above, so that a cut-off fitted to the distance to the upper face (whose sum
// of c and rc may round a little above n h) counts as inside, as one fitted to the lower face
// does.
struct Plane_range {
    double lo, hi;
};
Plane_range planes_within(double c, double rc, double h) {
    return {std::floor((c - rc) / h) + 1.0, std::floor((c + rc) / h) + 1.0};
}

} // namespace
} // namespace kestro::rism3d_potential_c
#endif

HWY_BEFORE_NAMESPACE();
namespace kestro::rism3d_potential_c::HWY_NAMESPACE {

void CoulombDirect(const Grid_frame& f, std::span<const double> charge,
                   std::span<const double> position, std::span<double> column) {
    const std::int32_t nx = f.nLocal[0], ny = f.nLocal[1], nz = f.nLocal[2];
    const std::size_t natom = charge.size();
    for (std::int32_t z = 0; z < nz; ++z) {
        const double pz = (z + f.zStart) * f.spacing[2];
        for (std::int32_t y = 0; y < ny; ++y) {
            const double py = y * f.spacing[1];
            double* row =
                column.data() + static_cast<std::int64_t>(nx) * (y + std::int64_t{ny} * z);
            for (std::size_t u = 0; u < natom; ++u) {
                const double q = charge[u];
                const double ax = position[3 * u], dy = py - position[3 * u + 1],
                             dz = pz - position[3 * u + 2];
                const double dyz2 = dy * dy + dz * dz;
                for (std::int32_t x = 0; x < nx; ++x) {
                    const double dx = x * f.spacing[0] - ax;
                    row[x] += q / std::sqrt(dx * dx + dyz2);
                }
            }
        }
    }
}

bool LennardJonesSphere(const Grid_frame& f, const std::array<double, 3>& atom, double rc2,
                        double a, double b, std::span<double> column) {
    const double rc = std::sqrt(rc2);
    std::array<std::int32_t, 3> lo{}, hi{};
    bool beyond = false;
    bool empty = false;
    for (int d = 0; d < 3; ++d) {
        const Plane_range r = planes_within(atom[d], rc, f.spacing[d]);
        beyond |= r.lo <= 0.0 || r.hi > f.nGlobal[d] + 1.0;
        const double start = d == 2 ? f.zStart : 0;
        // Local 0-based bounds, clamped before any integer conversion.
        const double l = std::max(r.lo, start + 1.0) - start - 1.0;
        const double h = std::min(r.hi, start + f.nLocal[d]) - start - 1.0;
        if (!(l <= h)) {
            empty = true;
            continue;
        }
        lo[d] = static_cast<std::int32_t>(l);
        hi[d] = static_cast<std::int32_t>(h);
    }
    if (empty)
        return beyond;
    const std::int64_t nx = f.nLocal[0], ny = f.nLocal[1];
    for (std::int32_t z = lo[2]; z <= hi[2]; ++z) {
        const double dz = (z + f.zStart) * f.spacing[2] - atom[2];
        for (std::int32_t y = lo[1]; y <= hi[1]; ++y) {
            const double dy = y * f.spacing[1] - atom[1];
            const double dyz2 = dy * dy + dz * dz;
            double* row = column.data() + nx * (y + ny * z);
            for (std::int32_t x = lo[0]; x <= hi[0]; ++x) {
                const double dx = x * f.spacing[0] - atom[0];
                const double r2 = dx * dx + dyz2;
                if (r2 < rc2) {
                    const double s = 1.0 / r2, s3 = s * s * s;
                    row[x] += s3 * (a * s3 - b);
                }
            }
        }
    }
    return beyond;
}

void LennardJonesAll(const Grid_frame& f, std::span<const double> position,
                     std::span<const double> a, std::span<const double> b,
                     std::span<double> column) {
    const std::int32_t nx = f.nLocal[0], ny = f.nLocal[1], nz = f.nLocal[2];
    for (std::size_t u = 0; u < a.size(); ++u) {
        const double au = a[u], bu = b[u];
        for (std::int32_t z = 0; z < nz; ++z) {
            const double dz = (z + f.zStart) * f.spacing[2] - position[3 * u + 2];
            for (std::int32_t y = 0; y < ny; ++y) {
                const double dy = y * f.spacing[1] - position[3 * u + 1];
                const double dyz2 = dy * dy + dz * dz;
                double* row =
                    column.data() + static_cast<std::int64_t>(nx) * (y + std::int64_t{ny} * z);
                for (std::int32_t x = 0; x < nx; ++x) {
                    const double dx = x * f.spacing[0] - position[3 * u];
                    const double s = 1.0 / (dx * dx + dyz2), s3 = s * s * s;
                    row[x] += s3 * (au * s3 - bu);
                }
            }
        }
    }
}

} // namespace kestro::rism3d_potential_c::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::rism3d_potential_c {

HWY_EXPORT(CoulombDirect);
HWY_EXPORT(LennardJonesSphere);
HWY_EXPORT(LennardJonesAll);

void coulomb_direct(const Grid_frame& frame, std::span<const double> charge,
                    std::span<const double> position, std::span<double> column) {
    HWY_DYNAMIC_DISPATCH(CoulombDirect)(frame, charge, position, column);
}

bool lennard_jones_sphere(const Grid_frame& frame, const std::array<double, 3>& atom, double rc2,
                          double a, double b, std::span<double> column) {
    return HWY_DYNAMIC_DISPATCH(LennardJonesSphere)(frame, atom, rc2, a, b, column);
}

void lennard_jones_all(const Grid_frame& frame, std::span<const double> position,
                       std::span<const double> a, std::span<const double> b,
                       std::span<double> column) {
    HWY_DYNAMIC_DISPATCH(LennardJonesAll)(frame, position, a, b, column);
}

} // namespace kestro::rism3d_potential_c
#endif
