// AMOEBA reciprocal-space (particle-mesh Ewald) multipole sum: the B-spline weights of every atom
// along the three grid axes, the spreading of fractional multipoles and of induced dipoles onto
// real-space grids, the influence function and its convolution, the gathering of potentials and
// their derivatives back at the atoms, and from these the reciprocal fields the induced-dipole
// solver needs and the reciprocal energies, forces, torque fields and virial.
//
// All grid work is in scaled fractional coordinates u_k = nfft_k (R_k . r): multipoles and dipoles
// go to that form on the way in (the map A, A(k, c) = nfft_k R(c, k)), gradients come back to
// Cartesian form on the way out (B = A^T). R is the reciprocal-cell matrix of the unit cell,
// column-major, column k the reciprocal vector of cell axis k.
//
// Real grids are (2 D1) x D2 x D3 reals, first index fastest, point (p1, p2, p3) at
// p1 + 2 D1 (p2 + D2 p3); their transforms (the half spectrum of the engine's real-to-complex FFT)
// are complex (j, k, i) with j along axis 3 fastest, then k = 1 .. D1 along axis 1 (1 .. nfft1/2 +
// 1 hold data), then i along axis 2. Potential records hold 20 reals per atom: the potential and
// its plain derivatives along u1, u2, u3 up to third order (000; 100 010 001; 200 020 002 110
// 101 011; 300 030 003 210 201 120 021 102 012 111).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"
#include "kestro/ewald/pme_grid.h"

namespace kestro::amoeba_recip {

// Bit value 1: arrays allocated; 4: fields wanted; 8: energy, forces and virial wanted.
inline std::int32_t do_flag = 0;
// 1 once the permanent-field step has run since the last energy call, so that the splines,
// qperm, g_func and perm_f_field are current.
inline std::int32_t perm_field_done = 0;

// Derivatives kept per spline weight.
inline constexpr int spline_derivs = 3;
inline constexpr int min_order = spline_derivs + 2;
inline constexpr int max_order = 25;

// For slot j (1-based) of a 10-slot record, the 1-based slot of the 20-slot potential record that
// holds its derivative along axis 1, 2, 3.
inline constexpr std::array<int, 10> deriv1 = {2, 5, 8, 9, 11, 16, 18, 14, 15, 20};
inline constexpr std::array<int, 10> deriv2 = {3, 8, 6, 10, 14, 12, 19, 16, 20, 17};
inline constexpr std::array<int, 10> deriv3 = {4, 9, 10, 7, 15, 17, 13, 20, 18, 19};

// Module arrays, made by am_recip_allocate.
inline Allocatable<double> theta1, theta2, theta3; // (0:3) x order x atoms
inline Allocatable<std::int32_t> init_grid_ind;    // 3 x atoms
inline Allocatable<double> g_func;                 // nfft3 x D1 x nfft2
inline Allocatable<double> qperm, q1, q2;          // (2 D1) x D2 x D3
inline Allocatable<double> fractional_multipole;   // 10 x atoms
inline Allocatable<double> perm_f_field;           // 20 x atoms
inline std::int32_t num_atoms = 0;                 // the atom count the arrays were made for

// The grid sizes, padded dimensions and spline order of one reciprocal sum (the engine's:
// ewald::run_pme_grid()).
using Grid_shape = ewald::Pme_grid;

// One atom set's spline weights and grid offsets (the module arrays or a caller's own).
struct Splines {
    const double* theta1 = nullptr;
    const double* theta2 = nullptr;
    const double* theta3 = nullptr;
    const std::int32_t* init_grid_ind = nullptr;
};
Splines module_splines();

// Set-up: refuses spline orders outside 5 .. 25 ("Spline order too small. Must be at least " 5,
// "Bspline_order too big! Max = " 25) and grids shorter than the order, then makes the arrays for
// natom atoms (anew when they exist) and sets bit 1.
void am_recip_allocate(std::int32_t natom);
// 0 fields and energy off, 1 both on, 2 fields only, 3 energy only; others stop the run.
void am_recip_set_user_bit(int value);
// Releases the arrays and clears do_flag and perm_field_done.
void am_recip_deallocate();

// B-spline steps. A weight column of order c from one of order c - 1 at offset w.
void am_recip_bspline_one_pass_recur(double w, int c, const double* old, double* out);
// One differentiation step of a column, which grows to length m.
void am_recip_bspline_diff(double* c, int m);
// The n weights of an offset w in [0, 1) and their first dr derivatives (dr <= 5, dr <= n - 2):
// out is (0:dr) x n, element (d, t) at d + (dr + 1)(t - 1). scratch holds n x n reals.
void am_recip_bspline_fill_gen(double w, int n, double* scratch, int dr, double* out);
// Offsets and weights of natom atoms (crd 3 per atom) with dr = 3; a coordinate that is not
// finite stops the run naming its atom.
void am_recip_bspline_fill(std::int32_t natom, int n, int nfft1, int nfft2, int nfft3,
                           std::span<const double> crd, std::span<const double, 9> recip,
                           std::int32_t* init, double* th1, double* th2, double* th3);

// The grid zeroed, then the natom fractional records (10 each) spread on it.
void am_recip_perm_fill_grid(std::int32_t natom, const Grid_shape& g, const Splines& s,
                             const double* fmpole, double* grid);
// Both grids zeroed, then the fractional dipoles (3 each) of the polarizable atoms spread: the
// first set on grid1, the second on grid2.
void am_recip_dipole_fill_grids(std::int32_t natom, const Grid_shape& g, const Splines& s,
                                const std::int32_t* is_pol, const double* fdip1,
                                const double* fdip2, double* grid1, double* grid2);
// The influence function of the cell (volume V) for Ewald coefficient beta; the m = 0 element is
// not written.
void am_recip_get_recip_gfunc(const double* prefac1, const double* prefac2, const double* prefac3,
                              std::span<const double, 9> recip, double volume, double beta,
                              const Grid_shape& g, double* gfunc);
// The transformed grid times the influence function, its m = 0 element zeroed.
void am_recip_g_times_q(const Grid_shape& g, const double* gfunc, double* q);
// Adds the reciprocal virial of the structure factors (P + G1) against (P + G2), without the
// Coulomb constant, to vir (3 x 3 column-major), and multiplies G1 and G2 by the influence
// function. The plane m1 = -nfft1/2 holds its own mirror images and counts once, like m1 = 0.
void am_recip_scalar_sum(std::span<const double, 9> recip, double beta, const Grid_shape& g,
                         const double* gfunc, const double* p, double* g1, double* g2, double* vir);

// The maps A (Cartesian to fractional) and B = A^T, column-major.
void am_recip_xform_matrices(int nfft1, int nfft2, int nfft3, std::span<const double, 9> recip,
                             std::span<double, 9> a, std::span<double, 9> b);
// Multipole records (10 per atom) to fractional records.
void am_recip_global_to_fractional(std::int32_t natom, std::span<const double, 9> recip, int nfft1,
                                   int nfft2, int nfft3, const double* global, double* frac);
// The dipoles of polarizable atoms in fractional form (others zero).
void am_recip_dip_to_frac_dip(std::int32_t natom, const std::int32_t* is_pol, int nfft1, int nfft2,
                              int nfft3, std::span<const double, 9> recip, const double* dip_d,
                              const double* dip_p, double* fdip_d, double* fdip_p);
// field += B f at polarizable atoms (f: three fractional first derivatives per atom).
void am_recip_fdip_to_cdip_field(std::int32_t natom, const std::int32_t* is_pol, int nfft1,
                                 int nfft2, int nfft3, std::span<const double, 9> recip,
                                 const double* frac, double* field);

// Gathers. The 20-slot records of every atom from one grid, with slots 2-4 of polarizable atoms
// (0 elsewhere) into frac_field.
void am_recip_get_perm_f_field(std::int32_t natom, const std::int32_t* is_pol, const Grid_shape& g,
                               const Splines& s, const double* grid, double* fields,
                               double* frac_field);
// The 20-slot records of every atom from two grids in one sweep.
void am_recip_get_ind_f_fields(std::int32_t natom, const Grid_shape& g, const Splines& s,
                               const double* grid1, const double* grid2, double* fields1,
                               double* fields2);
// The three first derivatives of both grids at polarizable atoms (others not written).
void am_recip_get_2dip_f_fields(std::int32_t natom, const std::int32_t* is_pol, const Grid_shape& g,
                                const Splines& s, const double* grid1, const double* grid2,
                                double* deriv_1, double* deriv_2);

// Energies (set) and forces (added), kcal/mol and kcal/(mol A).
void am_recip_perm_ene_grad(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                            std::span<const double, 9> recip, const double* phi,
                            const double* theta, double& energy, double* frc);
void am_recip_ind_ene_grad(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                           const std::int32_t* is_pol, std::span<const double, 9> recip,
                           const double* phi, const double* theta, const double* phi_d,
                           const double* phi_p, const double* fdip_d, const double* fdip_p,
                           double& energy, double* frc);
// Cartesian field records into the torque field (added) and the field part of the virial
// (subtracted, then the off-diagonal pairs averaged over the whole array).
void am_recip_field_torque_virial(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                                  std::span<const double, 9> recip, const double* phi,
                                  const double* phi_d, const double* phi_p, double* torque,
                                  double* vir, const double* global, const double* dip_d,
                                  const double* dip_p);

// The permanent energy in both forms, (C/2) sum Theta . Phi and (C/2) sum M . (F(B) Phi).
std::array<double, 2> frac_cart_energies(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                                         std::span<const double, 9> recip, const double* theta,
                                         const double* phi, const double* global);
// Writes both forms on unit 6.
void am_test_frac_cart_ene(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                           std::span<const double, 9> recip, const double* theta, const double* phi,
                           const double* global);

// Entry points of the AMOEBA driver. x is the engine's real work array (the FFT table and the
// B-spline moduli at the offsets of pme_size); fields are potential gradients without the Coulomb
// constant, added at polarizable atoms.
void am_recip_perm_field(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                         std::span<double> field);
void am_recip_dipole_field(std::int32_t natom, std::span<const double> x,
                           std::span<const double> dip_d, std::span<const double> dip_p,
                           std::span<double> field_d, std::span<double> field_p);
// Energies written, forces added, vir (3 x 3, zero on entry) written: the whole array is scaled
// by the Coulomb constant at the end.
void am_recip_ene_frc(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                      std::span<const double> dip_d, std::span<const double> dip_p, double& e_perm,
                      double& e_ind, std::span<double> frc, std::span<double, 9> vir);

} // namespace kestro::amoeba_recip
