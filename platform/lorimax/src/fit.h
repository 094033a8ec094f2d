// Centres and optimal superposition of point sets (contiguous x, y, z triples).
#pragma once

#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

#include <span>

namespace lorimax {

// Weighted centre of n points (weights empty: geometric centre).
Vec3 weighted_centre(std::span<const double> xyz, std::span<const double> w);

// Rotation R and the two centres that superpose `moving` onto `ref` with least weighted squared
// deviation: ref_i ~ R (moving_i - cm) + cr. Found from the largest eigenvector of the
// quaternion key matrix. Returns the fitted RMSD, computed from the moved points.
struct Fit {
    Matrix_3x3 rot;
    Vec3 cmoving;
    Vec3 cref;
    double rmsd = 0.0;
};
Fit superpose(std::span<const double> ref, std::span<const double> moving,
              std::span<const double> w);
// RMSD without any fit.
double rmsd_nofit(std::span<const double> ref, std::span<const double> moving,
                  std::span<const double> w);

} // namespace lorimax
