// Grid transfers of the multigrid PB solvers, shared by the linear and the nonlinear module:
// the operator of one level from its edge maps, the restrictions of edge maps, ion map and
// residual onto the next coarser level, and the operator-dependent interpolation of a coarse
// correction back onto the fine level.
//
// A level of nx x ny x nz points is stored x fastest from point 1 (index 0 here). Its edge maps
// hold at each point the edge to its upper neighbour along their axis; its coupling arrays the
// same, with a guard plane of nx ny zeros below index 0. Non-periodic: n_fine = 2 n_coarse + 1
// per axis and coarse point k lies on fine point 2k. Periodic: n_fine = 2 n_coarse, coarse
// point k lies on fine point 2k - 1, and the high-face couplings are the wrap-around ones.
#pragma once

#include <cstdint>

namespace kestro::pb_transfer {

struct Extent {
    std::int64_t nx = 0, ny = 0, nz = 0;
    std::int64_t points() const { return nx * ny * nz; }
};

// Couplings = edges, diagonal = the six edges of each point plus bz = factor iv. A lower-face
// edge, which the maps do not hold, counts as epsout; periodic levels take the wrap edge (the
// high-face edge of the same line) there instead and keep their high-face couplings, which are
// cleared otherwise. ad1, when given, receives the diagonal without bz.
void set_am_ad(const double* epsx, const double* epsy, const double* epsz, const double* iv,
               double* am1, double* am2, double* am3, double* ad, double* ad1, double* bz, Extent e,
               double factor, double epsout, bool periodic);

// Coarse edges: the two fine edges of each coarse edge in series (harmonic mean), averaged over
// the 3 x 3 lines around it with weights 1/4, 1/8, 1/16.
void restrict_eps_map(const double* fx, const double* fy, const double* fz, Extent f, double* cx,
                      double* cy, double* cz, Extent c, bool periodic);
// The 27-point 1-2-1 sum around each coarse point divided by 64 (an average) ...
void restrict_iv(const double* fine, Extent f, double* coarse, Extent c, bool periodic);
// ... and divided by 16, the scaling of a residual onto a grid of twice the spacing.
void restrict_bv(const double* fine, Extent f, double* coarse, Extent c, bool periodic);

// Adds the interpolated coarse correction vc to vf. Coincident points take the coarse value;
// a point between coarse points along one, two or three axes takes the coupling-weighted mean
// of its neighbours along those axes that lie one class lower, over the sum of those couplings
// plus bz. Couplings to the boundary count as epsout. u is scratch of the fine level's size.
void interpolate(const double* vc, Extent c, double* vf, Extent f, const double* am1,
                 const double* am2, const double* am3, const double* bz, double epsout,
                 bool periodic, double* u);

// True when the pair is in ratio on every axis (2n + 1, or 2n periodic).
bool in_ratio(Extent c, Extent f, bool periodic);

} // namespace kestro::pb_transfer
