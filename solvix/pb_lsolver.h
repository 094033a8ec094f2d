// The linear finite-difference PB solver module: the grid and options of the solve in hand, the
// results of the last solve, and the work arrays of every linear solver option. Each linear
// solve runs init_param, allocate_array(solvopt), init_array(solvopt, ...), the solver, then
// deallocate_array(solvopt); the arrays exist only in between, the scalars until the next solve.
//
// Grid point (i, j, k) has the linear index n = i + xm (j - 1) + xm ym (k - 1). N = l_xmymzm,
// P = l_xmym. Row n of the seven-point system reads
//   ad(n) x(n) - am1(n-1) x(n-1) - am1(n) x(n+1) - am2(n-xm) x(n-xm) - am2(n) x(n+xm)
//             - am3(n-P) x(n-P) - am3(n) x(n+P) = bv(n),
// amK(n) being the edge from n to its upper neighbour along axis K.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/bounded_array.h"

namespace kestro::pb_lsolver {

using Vec = poisson_boltzmann::Bounded_array<double, 1>;
using Ivec = poisson_boltzmann::Bounded_array<std::int32_t, 1>;
using Imat = poisson_boltzmann::Bounded_array<std::int32_t, 2>;
using Grid3 = poisson_boltzmann::Bounded_array<double, 3>;
using Igrid3 = poisson_boltzmann::Bounded_array<std::int32_t, 3>;

// Sizes and options (init_param).
inline std::int32_t l_xm = 0, l_ym = 0, l_zm = 0, l_xmym = 0, l_xmymzm = 0, l_bcopt = 0,
                    l_maxitn = 0;
inline double l_h = 0, l_accept = 0, l_fmiccg = 0, l_fmiccg2 = 0, l_wsor = 0, l_epsout = 0,
              l_pbkappa = 0;
inline std::int32_t mg_nlevel = 0, ncyc_before = 0, ncyc_after = 0, gid = 0;
// Focusing level of the solve, named in the solvers' fatal lines (set by the driver).
inline std::int32_t l_level = 0;
// Results of the last solve.
inline std::int32_t l_itn = 0;
inline double l_inorm = 0, l_norm = 0;

// One-dimensional work arrays.
inline Vec l_ad, l_am1, l_am2, l_am3, l_am4, l_am5, l_am6, l_bv, l_rd, l_tv, l_zv, l_pv, l_rv, l_iv,
    l_bz, l_xv, mg_onorm, l_scratch_vc, l_scratch_vf, l_scratch_bz, l_scratch_am1, l_scratch_am2,
    l_scratch_am3;
// Multigrid level tables: mg_size(1..3, l), start indices of each level 1..L+1.
inline Imat mg_size;
inline Ivec mg_index, mg_index_ext, mg_x_idx;
// Periodic ICCG arrays and the periodic index maps.
inline Grid3 pl_ad, pl_am1, pl_am2, pl_am3, pl_am4, pl_am5, pl_am6, pl_rd, pl_bv, pl_zv, pl_pv,
    pl_tv, pl_iv;
inline Imat pl_ind;
inline Igrid3 pl_ind3d;

void init_param(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t xmym,
                std::int32_t xmymzm, std::int32_t maxitn, std::int32_t bcopt, double fmiccg,
                double fmiccg2, double accept, double pbkappa, double epsout, double h,
                double wsor);
// Allocates the arrays of solver option 1..4 for the current sizes and l_bcopt (others:
// nothing); option 2 also fills the level tables. An array already allocated, or memory that
// runs out, ends the run.
void allocate_array(std::int32_t solvopt);
// Frees what allocate_array allocated for the same option and l_bcopt.
void deallocate_array(std::int32_t solvopt);
// Frees every array still allocated (the road out of a solve that ended early).
void release_all();

// Assembles the system of solver option 1 to 4 from the edge maps (layout in pb_grid_maps.h),
// the right-hand side and the ion map (N values each); option 2 builds every multigrid level
// and takes the starting potential from xs (grid from element P). Other options touch nothing.
void init_array(std::int32_t solvopt, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz, std::span<const double> bv,
                std::span<const double> saltgrd, std::span<const double> xs);

// The multigrid branch of init_array. A grid whose levels do not halve exactly (2n + 1 points
// per axis, 2n periodic) or that leaves a level empty is refused before any work.
void assemble_multigrid(std::span<const double> epsx, std::span<const double> epsy,
                        std::span<const double> epsz, std::span<const double> bv,
                        std::span<const double> saltgrd, std::span<const double> xs);

// The solvers: phi gets the N potentials, xs (N + 2P values, the grid from its element P) holds
// the starting value and receives the last iterate.
void pb_iccg(std::span<double> phi, std::span<double> xs);
void pb_piccg(std::span<double> phi, std::span<double> xs);
void pb_mg(std::span<double> phi, std::span<double> xs);
void pb_cg(std::span<double> phi, std::span<double> xs);
void pb_pcg(std::span<double> phi, std::span<double> xs);
void pb_sor(std::span<double> phi, std::span<double> xs);
void pb_psor(std::span<double> phi, std::span<double> xs);

} // namespace kestro::pb_lsolver
