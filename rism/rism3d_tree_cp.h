// Cluster-particle treecode over a regular grid: the field of a few point charges summed at every
// grid point. The grid points (not the charges) form an octree; a node far enough from a charge
// takes that charge's Taylor expansion about its centre, a leaf too close takes the exact kernel,
// and every node's accumulated polynomial is evaluated on its points at the end.
//
// Kernels (the grid receives minus the sum over charges q_j of q_j K(|x - R_j|)):
//   0: (exp(-k r) erfc(k e/2 - r/e) - exp(k r) erfc(k e/2 + r/e)) / r, the whole grid then scaled
//      by exp(k^2 e^2 / 4) / (2 eps) (k the inverse Debye length, e the smearing length);
//   1: erf(r/e) / r;
//   2: 1 / r.
// At a grid point on a charge the smeared kernels take their r -> 0 limits and the bare Coulomb
// kernel gives an infinite value. Grid values are flat, point (i, j, k) counted from 0 at
// i + nx j + nx ny k; point (i, j, k) lies at (xmin + i dx, ymin + j dy, zmin + k dz) with
// d = (max - min) / (count - 1) per axis (at least two points per axis).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::treecode_procedures {

enum Kernel : std::int32_t { tcf = 0, dcf = 1, coulomb = 2 };

// The grid block: (xmin, xmax, ymin, ymax, zmin, zmax) and the point counts.
struct Grid_block {
    std::array<double, 6> bounds{};
    std::array<std::int32_t, 3> dims{};
};

// Expansion order p, acceptance parameter theta and leaf size.
struct Tree_settings {
    std::int32_t order = 2;
    double theta = 0.1;
    std::int32_t leaf_size = 500;
};

struct Kernel_params {
    std::int32_t kernel = coulomb;
    double kappa = 0.0;
    double smear = 1.0;
    double dielectric = 1.0;
};

// values(point) = - sum_j q_j K(|x - R_j|) (times the scale of kernel 0); positions (3, n) in the
// frame of the grid. A kernel other than 0, 1, 2 leaves values untouched.
void treecode(std::span<const double> positions, std::span<const double> charges,
              const Grid_block& grid, std::span<double> values, const Tree_settings& settings,
              const Kernel_params& kernel);

// forces(:, j) = -q_j scale grad_j sum_x v(x) / |x - R_j|: the Coulomb force on each charge from
// the grid values as point sources.
void treecode_forces(std::span<const double> positions, std::span<const double> charges,
                     std::span<const double> values, const Grid_block& grid,
                     const Tree_settings& settings, double scale, std::span<double> forces);

// Taylor coefficients, about s = 0, of -K(|t - s|) for the kernels 0 (as -2 exp(-k r) / r), 1
// and 2, up to total order `order`: coefficient of s1^k1 s2^k2 s3^k3 at
// k1 + (order + 1) (k2 + (order + 1) k3); entries of higher total order are 0.
void taylor_coefficients(const Kernel_params& kernel, const std::array<double, 3>& t,
                         std::int32_t order, std::span<double> out);

// exp(-kappa r) erfc(c - r / eta) - exp(kappa r) erfc(r / eta + c) with c = kappa eta / 2, the
// radial part of the screened total-correlation tail, for r > 0. The second term is taken as
// exp(-(r / eta)^2 - c^2) erfcx(r / eta + c), so it stays finite where exp(kappa r) overflows.
double tcf_radial(double r, double kappa, double eta);

} // namespace kestro::treecode_procedures
