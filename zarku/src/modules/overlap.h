// Overlap of Cartesian Gaussian primitives and the symmetric orthogonaliser.
//
// A primitive is (x - Ax)^l (y - Ay)^m (z - Az)^n exp(-a |r - A|^2), unnormalised. The
// primitive routines are pure functions of their arguments; the product-centre and power-array
// routine gpt prepares what overlap_core reads, and the kinetic and attraction code build on
// both. fullx forms S over the contracted basis and X = S^-1/2 into the SCF record.
// Lengths in bohr, exponents in bohr^-2.
#pragma once

namespace zarku::zarku_overlap_module {

// Product centre P = (a A + b B)/(a + b) and powers[k] = (a + b)^(-(k+3)/2) for k = 0 .. N
// (nothing for N < 0).
void gpt(double a, double b, double Ax, double Ay, double Az, double Bx, double By, double Bz,
         double& Px, double& Py, double& Pz, int N, double* powers);

// ca cb (pi/(a+b))^(3/2) exp(-ab/(a+b) |A-B|^2): the overlap of two s primitives scaled by two
// contraction coefficients, the screen of primitive pairs.
double opf(double a, double b, double ca, double cb, double Ax, double Ay, double Az, double Bx,
           double By, double Bz);

// Overlap of two s primitives.
double ssoverlap(double a, double b, double Ax, double Ay, double Az, double Bx, double By,
                 double Bz);

// Overlap of the primitives (i1, j1, k1) at A and (i2, j2, k2) at B divided by
// exp(-ab/(a+b) |A-B|^2). P and powers come from gpt for the same pair with N at least the
// pair's total Cartesian exponent. A negative exponent gives 0; exponents above 30 are refused.
double overlap_core(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
                    double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
                    double Pz, const double* powers);

// The full primitive overlap: overlap_core times the pair exponential.
double overlap(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
               double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
               double Pz, const double* powers);

// Overlap of contracted functions f and g (1-based) of the basis at the molecule's positions,
// from the normalised coefficients: the primitives of g in the outer loop, those of f inner.
double contracted_overlap(int f, int g);

// S and X = S^-1/2 of the SCF record for the current basis and geometry. Eigenvalues of S at or
// below 1e-4 (single precision) are dropped: X then has their directions in its null space and
// X S X is a projector. Writes the debug printout with the job card's debug switch.
void fullx();

} // namespace zarku::zarku_overlap_module
