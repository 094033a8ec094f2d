// The per-atom image update of the pair list in an orthogonal cell over vectors of the run-time
// target (kestro/core/simd.h): the coordinate arrays taken as flat rows of x, y, z.
#pragma once

namespace kestro::nblist::simd {

struct Orthogonal_images {
    const double* crd; // 3 per atom
    double* fraccrd;   // written
    double* savfrac;   // moved by dfrac
    double* dfrac;     // written
    double recip[3];   // 1 / cell lengths
    double length[3];  // cell lengths
};

// From atom i0 on, whole vectors of atoms: each atom's fractional coordinates wrapped into
// [-0.5, 0.5), their shift from the saved ones to the nearest integer into dfrac and added to
// savfrac, and the image's Cartesian coordinates (savfrac + 1/2) * length to
// place[3 (i - i0) + j]; the same values as the scalar pass, bit for bit. Returns the first atom
// not taken (i1 less than a vector's worth of atoms).
int orthogonal_images(const Orthogonal_images& p, int i0, int i1, double* place);

} // namespace kestro::nblist::simd
