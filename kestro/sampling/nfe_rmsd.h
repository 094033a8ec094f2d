// Best-fit superposition of two weighted point sets as a unit quaternion: the eigenvector of the
// largest eigenvalue of the 4x4 key matrix of their weighted correlation. Pure functions; the
// callers centre the sets first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::nfe_rmsd {

// [row][column], from 0.
using Mat4 = std::array<std::array<double, 4>, 4>;
using Quaternion = std::array<double, 4>;
// A 3x3 matrix stored column by column: U11, U21, U31, U12, ...
using Mat3 = std::array<double, 9>;

// The key matrix of R_ab = sum_k w_k x1_{k,a} x2_{k,b} over the atoms whose mask entry is not 0
// (all of them without a mask). x1 and x2 hold 3n reals, atom after atom.
Mat4 key_matrix(std::int32_t n, std::span<const std::int32_t> mask, std::span<const double> w,
                std::span<const double> x1, std::span<const double> x2);

// The largest eigenvalue of the symmetric F and a unit eigenvector (sign as it comes).
void dstmev(const Mat4& F, double& lambda, Quaternion& q);

// The rotation U(q) that maps x1 onto x2 fits x1 best to x2; lambda is the largest eigenvalue.
void rmsd_q(std::int32_t n, std::span<const double> w, std::span<const double> x1,
            std::span<const double> x2, double& lambda, Quaternion& q);
// Only the atoms whose mask entry is not 0 take part.
void rmsd_q1(std::int32_t n, std::span<const std::int32_t> mask, std::span<const double> w,
             std::span<const double> x1, std::span<const double> x2, double& lambda, Quaternion& q);

// U(q), mapping the first set onto the second; rmsd_q2u its transpose.
void rmsd_q3u(const Quaternion& q, Mat3& U);
void rmsd_q2u(const Quaternion& q, Mat3& U);

// All eigenpairs of the symmetric F by Jacobi rotations: lambda descending, column k of Q the
// unit eigenvector of lambda[k].
void jacobi_eigen(const Mat4& F, std::array<double, 4>& lambda, Mat4& Q);
// jacobi_eigen of the key matrix of all n atoms.
void orientation_q(std::int32_t n, std::span<const double> w, std::span<const double> x1,
                   std::span<const double> x2, std::array<double, 4>& lambda, Mat4& Q);

} // namespace kestro::nfe_rmsd
