// The finite-difference PB solve of one focusing level: the right-hand side with its boundary
// values (pb_bndcnd), then the linear or nonlinear solver module, set up, solved and released.
//
// Scale: row c of the system is sum over the six neighbours of eps_edge (phi_c - phi_nb), plus
// the ionic term, = bv_c, the charge part of bv being the grid charge (e) over h (A). In a
// uniform eps the potential of a charge q at R A then tends to q / (4 pi eps R), and a coarse
// level's potential serves as a finer level's boundary value directly.
//
// Grid maps follow pb_grid_maps.h; xs is the level's block of N + 2 P values, the grid from
// element P (0-based) with one plane before and after it.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

// The level's grid, its place among the focusing levels, and the saved level tables (entry
// l - 1 holds level l, 1 the coarsest).
struct Fd_level {
    std::int32_t level = 1, nfocus = 1, bcopt = 5;
    double h = 1, gox = 0, goy = 0, goz = 0;
    std::int32_t xm = 0, ym = 0, zm = 0, xmym = 0, xmymzm = 0;
    std::span<const double> savh, savgox, savgoy, savgoz;
    std::span<const std::int32_t> savxm, savym, savzm;
};

struct Fd_solver {
    std::int32_t npbstep = 0, npbgrid = 1, solvopt = 1, maxitn = 100;
    double fmiccg = 0.9, fmiccg2 = 0.8, accept = 1e-3, laccept = 0.1, wsor = 1.9, lwsor = 1.95;
};

// Dielectric constants are in the unit of `permittivity`; pbkappa in 1/A; kboltz in
// amu A^2 / (ps^2 K).
struct Fd_physics {
    double pbkappa = 0, kboltz = 0.8314464651330843, pbtemp = 300, ivalence = 1, istrng = 0,
           permittivity = 5.727708488333222e-7, epsin = 1, epsout = 80;
};

// Atoms atmfirst..atmlast: positions in grid units (3 per atom) and charges in e.
struct Fd_atoms {
    std::int32_t atmfirst = 1, atmlast = 0;
    std::span<const double> gcrd, acrg;
};

struct Fd_maps {
    std::int32_t nbnd = 0;
    std::span<const std::int32_t> iepsav; // 4 per dielectric boundary point: i, j, k, owner
    std::span<const std::int32_t> insas;  // extended grid, > 0 inside the solute
    std::span<const double> epsx, epsy, epsz, chgrd, saltgrd;
    std::span<double> ioncrg, phi, bv, cphi, xs;
};

// Charged grid points: grid indices (3 per point) and charges.
struct Fd_charges {
    std::int32_t ngrdcrg = 0;
    std::span<std::int32_t> grdcrg;
    std::span<double> qgrdcrg;
};

struct Fd_results {
    std::int32_t itn = 0;
    double inorm = 0, norm = 0;
    double e_ion = 0, e_osm = 0; // the caller's mobile-ion accumulators
};

// Solves one level; phi holds the coarser level's potential on entry to a level above 1 and
// this level's potential on return. npbopt 0 takes the linear road; the nonlinear road's
// linear pre-pass sets it to 0 and back to 1. Refusals write one line and end the run through
// mexit(6, 1).
void pb_fddrv(const Fd_level& lv, const Fd_solver& so, const Fd_physics& ph, const Fd_atoms& at,
              Fd_maps& maps, Fd_charges& crg, std::int32_t& npbopt, Fd_results& out);

// The boundary step: clears cphi, builds bv (and the charge list on the reaction-field options
// 2, 6, 7, 8, 9) and adds the face values of the boundary option or, above level 1, of the
// coarser level's potential. Returns the number of Coulomb sums it formed.
std::int64_t pb_bndcnd(const Fd_level& lv, const Fd_physics& ph, const Fd_atoms& at,
                       const Fd_maps& maps, Fd_charges& crg);

// Coulomb potential of the listed grid charges at grid point (i, j, k) for unit permittivity:
// the sum of q G_eff over the list, over 4 pi h; 0 for an empty list.
double get_coulpot(const Fd_charges& crg, double h, std::int32_t i, std::int32_t j, std::int32_t k);

// Trilinear interpolation of a potential on an xmc x ymc x zmc grid over the cell with lower
// corner (ic, jc, kc), upper weights f and lower weights g.
double phintp(std::span<const double> phi, std::int32_t xmc, std::int32_t ymc, std::int32_t ic,
              std::int32_t jc, std::int32_t kc, double fx, double fy, double fz, double gx,
              double gy, double gz);

// The lattice Green's function of an offset in grid units, table value up to 40 per axis, 1/r
// beyond.
double green_eff(std::int64_t dx, std::int64_t dy, std::int64_t dz);

} // namespace kestro::poisson_boltzmann
