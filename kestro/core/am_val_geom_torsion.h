// The torsion geometry shared by the AMOEBA torsions and the CMAP grid terms: cosine and sine of
// the dihedral angle A-B-C-D with the IUPAC sign and its gradient in radians.
#pragma once

namespace kestro {

// crd holds A, B, C, D (x, y, z each); grad receives the 12 components of d(phi)/d(crd). Neither
// cosine nor sine is clamped. Returns false, writing nothing, when the angle is undefined: a zero
// or non-finite central bond, or an outer atom on the central bond's line.
bool am_val_geom_torsion(const double* crd, double* grad, double& cos_phi, double& sin_phi);

} // namespace kestro
