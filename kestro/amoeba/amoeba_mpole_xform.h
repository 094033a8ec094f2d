// Cartesian multipole and field records carried through a 3 x 3 linear map of coordinates.
//
// A record of order n (1, 4, 10, 20, 35: up to charge, dipole, quadrupole, octupole,
// hexadecapole) holds its components rank by rank: 1; x y z; xx yy zz xy xz yz; xxx yyy zzz xxy
// xxz yyx yyz zzx zzy xyz; xxxx yyyy zzzz xxxy xxxz yyyx yyyz zzzx zzzy xxyy xxzz yyzz xxyz yyxz
// zzxy. Multipole records store each component summed over the distinct orderings of its indices
// (2 Qxy in the xy slot), field records the tensor element itself, so that the contraction of a
// multipole with a field is the plain dot product of the two records.
//
// Maps and matrices are column-major: A(r, c) is a[(r-1) + 3 (c-1)]; element (I, J) of a matrix
// is the weight of input component J in output component I. Components of different rank never
// mix, so the matrices are block diagonal.
#pragma once

#include <span>

namespace kestro {

// The multipole matrix M(A): record in the input frame -> record of the same tensor after the map.
// order in {1, 4, 10, 20, 35}; m holds order x order reals, all written.
void xform_mpole_matrix(std::span<const double, 9> a, std::span<double> m, int order);

// dM/dt for a family of maps with A(t) = a and dA/dt = da at the point of interest.
void xform_mpole_deriv_matrix(std::span<const double, 9> a, std::span<const double, 9> da,
                              std::span<double> d, int order);

// The field matrix F(A), with F(A^T) = M(A)^T.
void xform_mpole_field_matrix(std::span<const double, 9> a, std::span<double> f, int order);

// out = X in over the diagonal blocks of the leading order x order block of a matrix with leading
// dimension ld >= order; order in {0, 1, 4, 10, 20, 35}. Output components beyond order are not
// touched; in and out must not overlap.
void xform_mpole(std::span<const double> matrix, int ld, std::span<const double> in,
                 std::span<double> out, int order);
void xform_field(std::span<const double> matrix, int ld, std::span<const double> in,
                 std::span<double> out, int order);

} // namespace kestro
