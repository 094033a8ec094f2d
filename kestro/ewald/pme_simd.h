// The mesh stages of the reciprocal sum that touch each atom's grid points (spreading the charges,
// gathering the forces) over vectors of the run-time target (kestro/core/simd.h), along the x
// rows of the grid, for any B-spline order.
#pragma once

namespace kestro::ew_recip::simd {

// One atom set on one grid: per atom its charge, scaled coordinates and weight columns (order
// per atom, per axis); the grid is real, with rows of 2 nfftdim1 and planes of rows nfftdim2.
struct Mesh_atoms {
    const double* charge;
    const double *theta1, *theta2, *theta3;
    const double *fr1, *fr2, *fr3;
    int order;
    int nfft1, nfft2, nfft3, nfftdim1, nfftdim2;
};

// Adds the charges of atoms 0 .. n-1 to the planes z0 <= z < z1 of Q, atom after atom (so every
// point gets its shares in atom order).
void spread(const Mesh_atoms& m, double* Q, int n, int z0, int z1);

// Adds the forces of atoms a0 .. a1-1 from the convolved grid Q to frc (3 per atom) and their
// sum to net (3). s: the 3 x 3 map from grid-index to Cartesian derivatives, column k being
// nfft_k times the reciprocal vector k.
void gather(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
            const double* dtheta3, const double* s, const double* Q, int a0, int a1, double* frc,
            double* net);

// spread and gather over the entries i0 .. i1-1 of a list, entry i being atom atoms[i] (its
// charge) with the scaled coordinates at i (not at the atom); the weights are made from those
// as they are needed (the weight columns of m are not read). The listed gather writes (not adds)
// the force of entry i at frc + 3 i.
void spread_listed(const Mesh_atoms& m, double* Q, const int* atoms, int i0, int i1, int z0,
                   int z1);
void gather_listed(const Mesh_atoms& m, const double* s, const double* Q, const int* atoms, int i0,
                   int i1, double* frc, double* net);

// For atoms a0 .. a1-1 at crd (3 per atom): the scaled coordinates of ew_bspline::scaled_fraction
// at fr + 3 a (3 per atom, to rounding), and at row[a] the first grid row the atom touches: the
// first point of wrapped_indices (grid_index.h) along z times nfft[1] plus that along y.
void first_rows(const double* crd, const double* recip, const int* nfft, int order, int a0, int a1,
                double* fr, int* row);

// One (k1, k2) row of the scalar sum on the transformed grid, points k3 = k0 .. n-1.
struct Solve_row {
    double* z; // the row's complex values, multiplied in place by the influence function
    int k0, n;
    double b[3];  // the wave vector without its m3 part
    double r3[3]; // the wave vector per unit of m3
    double p12;   // the B-spline prefactors of k1 and k2
    double p12m;  // those of the mirror point; 0 where the mirror is not -m or is counted apart
    double g12;   // orthogonal: the Gaussian's m1, m2 factor
};
// Tables over k3 (nfft3 each): m3 as a real, prefac3 at k3 and at the mirror's k3 (0 where the
// mirror is not -m3), the orthogonal Gaussian's m3 factor.
struct Solve_axis {
    const double *m3, *p3, *p3m, *g3;
};
// The widest vector the scalar sum takes, in doubles.
inline constexpr int solve_lanes = 8;
// The row's factors at factors (3 n reals: the influence function, the energy's weight of each
// point with its mirror, and that weight times the virial's 2 (fac s + 1) / s), made first when
// `make` (points below k0 get zeros; the Gaussian from the tables when orthogonal, else
// exp(-fac s)); then the row is scaled by them and its sums written to sums (4): the energy
// weights times |S|^2, and with u = weight' |S|^2 the sums of u, u m3 and u m3^2.
void solve_row(const Solve_row& row, const Solve_axis& axis, double fac, double c, bool orthogonal,
               bool make, double* factors, double* sums);

} // namespace kestro::ew_recip::simd
