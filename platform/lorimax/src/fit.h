// Centres and optimal superposition of point sets (contiguous x, y, z triples).
#pragma once

#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

#include <cstddef>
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
// The fitted RMSD of two sets of n points already centred (each on its own geometric centre),
// `a2` and `b2` the sums of their squared coordinates: from the largest eigenvalue of the
// quaternion key matrix, found by Newton's method on its characteristic polynomial, with no
// rotation made (for the many pairs of a clustering or the frames of an RMSD series). Where the
// eigenvalue would lose the digits of a deviation near 0, the moved points give it instead, as
// superpose's do.
double centred_fit_rmsd(const double* a, const double* b, std::size_t n, double a2, double b2);
// The same from the correlation S[3u + v] = sum a_u b_v of the two centred sets; -1 where the
// eigenvalue has lost the digits of the deviation (the caller then fits the points).
double key_matrix_rmsd(const double* S, std::size_t n, double a2, double b2);
// The points of `xyz` less their geometric centre, into `out`; the sum of their squares.
double centred(std::span<const double> xyz, double* out);

// RMSD without any fit.
double rmsd_nofit(std::span<const double> ref, std::span<const double> moving,
                  std::span<const double> w);

} // namespace lorimax
