// The nonlinear finite-difference PB solver module: the grid and controls of the solve in hand,
// the three factors of the ionic term, the convergence and damping bookkeeping the solvers
// share, the multigrid level tables and the work arrays of every nonlinear solver option. Each
// solve runs init_param, allocate_array(solvopt), init_array, the solver, then
// deallocate_array(solvopt); the arrays exist only in between, the scalars until the next solve.
//
// Grid point p = i + xm (j - 1) + xmym (k - 1); N = xmymzm, P = xmym. Row p of the equation is
//   ad1(p) x(p) - S(p) + factor sinh(ktinv iv(p) x(p)) = rhs(p),
// S(p) the couplings times the six neighbours' potentials; its linearisation at x = 0 has the
// diagonal ad1 + factor1 iv, factor1 = factor ktinv.
//
// Layouts of solver option 1 (all arrays from index 1): xv, xcorr, am1..am3, their copies, rd,
// pv, tv and zv hold point p at P + p (N + 2P entries); bv holds it at P + p (N + P entries);
// ad and sav_ad at p (N + P entries, the last P zero); ad1, rv, iv and zzv at p (N entries).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "solvix/bounded_array.h"

namespace kestro::pb_nlsolver {

using Vec = poisson_boltzmann::Bounded_array<double, 1>;
using Ivec = poisson_boltzmann::Bounded_array<std::int32_t, 1>;
using Imat = poisson_boltzmann::Bounded_array<std::int32_t, 2>;

inline std::int32_t xm = 0, ym = 0, zm = 0, xmym = 0, xmymzm = 0, maxitn = 0, npbstep = 0,
                    npbgrid = 1;
inline double wsor = 0, lwsor = 0;
inline double factor = 0, ktinv = 0, factor1 = 0;
inline std::int32_t mg_nlevel = 0, ncyc_before = 0, ncyc_after = 0;
inline std::int32_t itn = 0, uconvg = 0;
inline double inorm = 0, norm = 0, norm2 = 0, savnorm = 0, savnorm2 = 0, damp = 1;
inline std::int32_t idamp = 0, itn_checknorm = 10;
// Inner iterations of the last Newton-ICCG solve, summed over its steps.
inline std::int64_t nt_itn = 0;
// V-cycles of the last multigrid solve, summed over its Newton steps.
inline std::int64_t mg_cycles = 0;
// Focusing level of the solve, named in the solvers' fatal lines (set by the driver).
inline std::int32_t level = 0;

inline Vec ad, ad1, am1, am2, am3, bv, iv, zv, rv, tv, pv, rd, zzv, xv, xcorr, sav_ad, sav_am1,
    sav_am2, sav_am3, bz, mg_onorm;
// Multigrid level tables: mg_size(1..3, l), start indices of each level 1..L+1.
inline Imat mg_size;
inline Ivec mg_index, mg_index_ext, mg_x_idx;

// " PB Bomb in <routine>(): <what> on level <level>", then the end of the run (status 1).
[[noreturn]] void solver_bomb(const char* routine, const std::string& what);

// Stores the sizes, the step counter, npbgrid and the relaxation factors, forms factor, ktinv
// and factor1 from the valence, the spacing h, the thermal constant kboltz, the temperature and
// the ionic strength, and resets the controls and norms. Touches no array.
void init_param(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t xmym,
                std::int32_t xmymzm, std::int32_t maxitn, std::int32_t npbstep,
                std::int32_t npbgrid, double ivalence, double h, double kboltz, double pbtemp,
                double istrng, double wsor, double lwsor);
// Allocates the arrays of a solver option (1 to 6, any other value the default set); option 2
// also fills the level tables. An array already allocated, or memory that runs out, ends the run.
void allocate_array(std::int32_t solvopt);
// Frees what allocate_array allocated for the same option.
void deallocate_array(std::int32_t solvopt);
// Frees every array still allocated (the road out of a solve that ended early).
void release_all();

// Assembles the system of a solver option from the starting potential xs (N + 2P values, the
// grid from its element P), the edge maps, the ion map and the right-hand side bv (N values
// each). Options 1 and 2 turn their right-hand side into the residual of xs unless npbstep is 1.
// Option 2 builds every multigrid level; a grid whose levels do not halve (2n + 1 points per
// axis) is refused.
void init_array(std::span<const double> xs, std::span<const double> epsx,
                std::span<const double> epsy, std::span<const double> epsz,
                std::span<const double> saltgrd, std::span<const double> bv, std::int32_t solvopt,
                double epsout);

// The arrays of the nonlinear residual, each at grid point 1: the couplings with a guard plane
// of P zeros on each side, the dielectric diagonal and the ion map.
struct System {
    const double *am1, *am2, *am3, *ad1, *iv;
};

// res = rhs + S(x) - ad1 x - g(x) with g = factor sinh(ktinv iv x), written into g; norm = its
// L1 norm. x has a guard plane of zeros on each side.
void resid(const System& s, const double* x, const double* rhs, double* res, double* g);
// Damps the step xcorr just added to x by halving while that lowers the residual, at most maxcnt
// times (res and norm belong to x on entry and on return). Returns the count of halvings kept.
std::int32_t innt(const System& s, double* x, const double* xcorr, const double* rhs, double* res,
                  double* res2, double* g, std::int32_t maxcnt);

// The Newton diagonal at the potential x: d = ad1 + factor1 iv cosh(ktinv iv x), N values.
void newton_diagonal(const double* x, double* d);

// Inexact Newton with an inner modified-ICCG solve: x is the level's block of N + 2P values
// (the grid from its element P) and receives the solution; rhs the N values of the right-hand
// side. The set-up of option 1 must have run.
void pb_nticcg(std::span<double> x, std::span<const double> rhs, double accept);
// The inner solve: J x = bv to an L1 residual below tau times norm, x starting at zero. Arrays
// as in pb_miccg.h, at grid point 1.
void nt_iccg(double* x, double* am1, double* am2, double* am3, double* ad, double* bv, double* rd,
             double* pv, double* tv, double* zv, double tau);

// Nonlinear multigrid (the set-up of option 2 run): Newton steps whose correction equation
// J dx = bv on level 1 is solved by V-cycles (pb_fmg), the ionic term relinearised at xv
// (update_ad) from the second step on, each step damped by innt. rhs is the right-hand side of
// the system (N values), xs the block that receives the solution; phi, nbnd and iepsav are not
// read.
void pb_nmg(std::span<double> phi, std::span<double> xs, std::span<double> bv, double epsout,
            double accept, std::int32_t npbopt, std::int32_t nbnd,
            std::span<const std::int32_t> iepsav);
// V-cycles on the correction equation of level 1 (bv into xcorr) until the L1 norm of its
// residual is at most 1 or maxcyc, set to 1000, cycles have run.
void pb_fmg(double epsout, std::int32_t& maxcyc);
// bz = factor1 iv cosh(ktinv iv x) at the level-1 potential xv, its restrictions on the coarser
// levels, and ad = ad1 + bz on every level.
void update_ad();
// Smoothing of multigrid level l's correction: over-relaxed sweeps (1.5) checked every ncyc
// until the residual norm falls below onorm, or (ncyc < 1) an SOR solve (1.9) checked every 10;
// both stop at a residual of accept times the level's right-hand side or after 1000 sweeps. A
// smoothing that ends above onorm is fatal; onorm receives the last norm when ncyc > 0.
void relax(std::int32_t l, std::int32_t ncyc, double accept, double& onorm);

// Fletcher-Reeves conjugate gradients from the iterate in the block xs (the grid from its
// element P): plain CG on the linearised system (npbopt 0) or, on the nonlinear one, with each
// step length refined by Newton steps along the direction. Consumes bv; leaves g in ad.
void pb_ncg(std::span<double> phi, std::span<double> xs, double accept, std::int32_t npbopt);
// SOR on the linear (npbopt 0) or the nonlinear system from the iterate in xs, the residual
// into phi and checked every itn_checknorm sweeps; pb_asor lowers wsor by 0.3 when a check's
// residual grew (nonlinear, wsor > 1), pb_dsor halves each sweep's increment while that lowers
// the residual (nonlinear, wsor > 1). In the nonlinear system ad is left holding g.
void pb_nsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);
void pb_asor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);
void pb_dsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt);

// The mobile-ion charge of each point of the solved level into ioncrg (ad holding the ionic
// term g of the solution on entry; ad, ad1 and factor are rescaled) and its mobile-ion energy
// u = phi a / 2 - f' iv (cosh(ktinv iv phi) - 1), a = h g, f' = factor h / ktinv, into e_ion:
// summed over the grid at the finest level (nfocus), whose cosh part also goes to e_osm; at a
// coarser level through ion_ene. The tables hold level l at entry l - 1.
void pb_ionene(std::int32_t nfocus, std::int32_t level, std::span<const double> savgox,
               std::span<const double> savgoy, std::span<const double> savgoz,
               std::span<const std::int32_t> savxm, std::span<const std::int32_t> savym,
               std::span<const std::int32_t> savzm, std::span<const double> savh,
               std::span<const double> phi, std::span<double> ioncrg, double& e_ion, double& e_osm);
// Adds to e_ion the coarse level's u = -(phi a + f' (c - 1) iv) (a holding -a/2, c the cosh)
// outside the next finer grid: in full outside the shell planes of that grid, on the shell
// (the coarse points just outside its ends on each axis) weighted by 1 - the product of the
// fractions of the end cells that fall inside it.
void ion_ene(std::int32_t nfocus, std::int32_t level, std::span<const double> savgox,
             std::span<const double> savgoy, std::span<const double> savgoz,
             std::span<const std::int32_t> savxm, std::span<const std::int32_t> savym,
             std::span<const std::int32_t> savzm, std::span<const double> savh,
             std::span<const double> phi, std::span<const double> a, std::span<const double> c,
             std::span<const double> iv, double& e_ion);

} // namespace kestro::pb_nlsolver
