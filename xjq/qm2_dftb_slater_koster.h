// SCC-DFTB Hamiltonian and overlap blocks of an atom pair: the two-centre integrals of the ordered
// type pair interpolated from the Slater-Koster tables at the pair's distance, turned into a
// 9 x 9 block (rows for the first atom's orbitals s, px, py, pz, dxy, dyz, dzx, dx2-y2, d3z2-r2,
// columns for the second's) by the direction-cosine rules. Distances in bohr, coordinates of the
// QM region in A.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_slater_koster {

// The integrals of one ordered type pair at one distance: entries 1..10 dd-sigma, dd-pi,
// dd-delta, pd-sigma, pd-pi, pp-sigma, pp-pi, sd-sigma, sp-sigma, ss-sigma; 11..13 the on-site d,
// p and s values used at zero distance. Stored 0-based here (sk[0] is entry 1).
using Sk_vector = double[13];
using Sk_function = void (*)(int type_i, int type_j, double r2, double* sk);

// The Hamiltonian (hartree) and overlap integral functions over the tables of the DFTB records.
// Entries below the first one the pair's shells need keep what the caller had.
void skhpar(int type_i, int type_j, double r2, double* sk);
void skspar(int type_i, int type_j, double r2, double* sk);

// The last-interval cubic through rows n-2, n-1, n (x0 = (n-3) h, x1 = x0 + h, t = r - x1,
// dx = x2 - x1).
double cubicspline(double y0, double y1, double y2, double x0, double x1, double t, double dx,
                   double h);
// The tail polynomial beyond the last row at r: it continues the last cubic at x2 with its
// value, slope and curvature and falls to zero with zero slope and curvature at x_end.
double spline5th(double r, double y0, double y1, double y2, double x0, double x1, double x2,
                 double dx, double h, double x_end);

// Fills `block` (leading dimension ldim) for the pair of types whose second atom lies at d
// (bohr) from the first; the caller has zeroed it for a nonzero distance. Zero distance: the
// on-site diagonal for equal types, an all-zero block otherwise.
void slkode(const double d[3], int type_i, int type_j, std::span<double> block, int ldim,
            Sk_function skfun);

// The Hamiltonian and overlap blocks of QM atoms i and j (1-based) from xyz (3, n; A).
void slkmatrices(int i, int j, std::span<const double> xyz, std::span<double> ham,
                 std::span<double> over, int ldim);
void slkmatrices_a_to_bohrs(int i, int j, std::span<const double> xyz, std::span<double> ham,
                            std::span<double> over, int ldim);

} // namespace kestro::qm2_dftb_slater_koster
