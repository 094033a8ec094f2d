// The reciprocal (particle-mesh Ewald) sum of the pGM model. Every atom counts as a point charge
// plus a point dipole under the plain Ewald split; the Gaussian radii do not enter here. The
// module keeps its grids and spline tables between calls so that the dipole fields of one
// induced-dipole solve reuse the splines, the kernel and the permanent potential of the current
// coordinates.
//
// Units: e, A, e A; results are potential derivatives (e/A, e/A^2, e/A^3) without the Coulomb
// constant. Ten-component multipoles: charge; x y z; xx yy zz xy xz yz (fractional components
// along the cell axes 1 2 3, 11 22 33 12 13 23). Potential rows: phi; d1 d2 d3; 11 22 33 12 13 23.
//
// Grids: real point (g1, g2, g3) at g1 + 2 nfftdim1 (g2 + nfftdim2 g3); after the forward
// transform the half spectrum (k3 fastest, then k1 over nfftdim1 slots, then k2), one complex
// value per wave vector, and g_func one real per wave vector in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kestro::pol_gauss_recip {

using Mat3 = std::array<double, 9>; // column-major: (r, c) at r + 3 c (0-based)

inline constexpr int min_order = 5;  // three derivatives of the splines
inline constexpr int max_order = 25; // what the tables can hold

// Sizes of one grid.
struct Grid {
    int nfft1 = 0, nfft2 = 0, nfft3 = 0;
    int nfftdim1 = 0, nfftdim2 = 0, nfftdim3 = 0;
    int order = 0;
    std::size_t size() const { return 2 * std::size_t(nfftdim1) * nfftdim2 * nfftdim3; }
    // Complex values (and kernel entries) of the stored half spectrum.
    std::size_t spectrum() const { return std::size_t(nfft3) * nfftdim1 * nfft2; }
};
// The grid of the run's ewald options (pme_size), padded dimensions from get_fftdims.
Grid current_grid();

// Splines of the atoms: per axis (0:3, order, atom) -- weight and three derivatives at each of
// the order points -- and per atom and axis the offset of its first point (g = first + k,
// k = 1 .. order, taken periodically).
struct Splines {
    const double* theta[3];
    const std::int32_t* first; // 3 per atom
    int order;
};

// Module state, process-wide.
inline std::vector<double> q1, qperm, g_func;
inline std::vector<double> theta1, theta2, theta3;
inline std::vector<std::int32_t> init_grid_ind;
inline std::vector<double> fractional_multipole; // 10 per atom
inline std::vector<double> perm_f_field;         // 20 per atom, rows 11..20 zero
inline std::int32_t nmine = 0, num_ks = 0;
// 1 while the splines, g_func, qperm and perm_f_field belong to the current coordinates.
inline std::int32_t perm_field_done = 0;

Splines current_splines();

// Creates the arrays for the run's grid and natom atoms; arrays of another grid, order or atom
// count are made again. An order below 5 or above 25 ends the run.
void pgm_recip_allocate(std::int32_t natom);
// Releases everything; the next allocation starts afresh.
void pgm_recip_deallocate();

// C2F maps a Cartesian vector to scaled fractional components, F2C (its transpose) fractional
// derivatives to Cartesian ones.
void pgm_recip_xform_matrices(const Grid& g, std::span<const double, 9> recip, Mat3& c2f,
                              Mat3& f2c);
// Per atom: frac = C2F d (3 each); field += F2C f; frac multipoles (10 each) from global ones.
void pgm_recip_dip_to_frac_dip(std::int32_t n, const Mat3& c2f, std::span<const double> dip,
                               std::span<double> frac);
void pgm_recip_fdip_to_cdip_field(std::int32_t n, const Mat3& f2c, std::span<const double> frac,
                                  std::span<double> field);
void pgm_recip_global_to_fractional(std::int32_t n, const Mat3& c2f, std::span<const double> global,
                                    std::span<double> frac);
// ind(1:10) += perm(1:10) per atom (20 rows each); cart (10 per atom) = their Cartesian form.
void pgm_recip_tot_phi_grad(std::int32_t n, const Mat3& f2c, std::span<const double> perm,
                            std::span<double> ind, std::span<double> cart);

// One axis: weights and derivatives up to `level` (0..3) at offset t in [0, 1] into rows 0..3
// of out (4 x order); rows above the level are zero.
void pgm_recip_bspline_fill_gen1(double t, int order, int level, double* out);
// Splines and first points of n atoms at crd (3 each) into the given tables; returns n.
std::int32_t pgm_recip_bspline_fill(std::int32_t n, std::span<const double> crd,
                                    std::span<const double, 9> recip, const Grid& g,
                                    std::span<double> th1, std::span<double> th2,
                                    std::span<double> th3, std::span<std::int32_t> first);

// Zero the grid, then spread fractional multipoles (10 each) or dipoles (3 each).
void pgm_recip_perm_fill_grid(const Grid& g, std::int32_t n, const Splines& s,
                              std::span<const double> frac, std::span<double> q);
void pgm_recip_dipole_fill_grid(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> frac, std::span<double> q);
// Potential and derivatives (rows 1..10 of 20 per atom, 11..20 zeroed) at the atoms; the
// permanent version also writes the three first derivatives into fd (3 each).
void pgm_recip_get_ind_f_fields(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> phi);
void pgm_recip_get_perm_f_field(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> phi,
                                std::span<double> fd);
// The three first derivatives (3 per atom), overwritten.
void pgm_recip_get_dip_f_fields(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> fd);

// The kernel G(m) = B1 B2 B3 exp(-pi^2 m^2 / beta^2) / (pi V m^2) of every stored wave vector
// into gf, the spectrum multiplied by it; the zero vector is set to 0.
struct Moduli {
    const double *b1, *b2, *b3; // nfft1, nfft2, nfft3 entries
};
void pgm_recip_get_g_q(const Grid& g, const Moduli& b, std::span<const double, 9> recip,
                       double volume, double beta, std::span<double> gf, std::span<double> q);
void pgm_recip_g_times_q(const Grid& g, std::span<const double> gf, std::span<double> q);
// Adds the virial (3 x 3) of the spectrum perm + ind and multiplies ind by the kernel.
void pgm_recip_scalar_sum(const Grid& g, std::span<const double, 9> recip, double beta,
                          std::span<const double> gf, std::span<const double> perm,
                          std::span<double> ind, std::span<double> virial);

// The operations of one force call (after pgm_recip_allocate and the global multipoles):
// field += gradient of the reciprocal potential of the permanent multipoles (refreshing the
// tables for crd), of the given dipoles (3 per atom, using those tables), and the end-of-call
// step: result (10 per atom) = potential, gradient and second derivatives of the permanent
// multipoles plus `induced`, virial (3 x 3 by columns) added to.
void pgm_recip_perm_field(std::int32_t natom, std::span<const double> crd, std::span<double> field,
                          std::span<const double> x);
void pgm_recip_dipole_field(std::int32_t natom, std::span<const double> x,
                            std::span<const double> dipoles, std::span<double> field);
void pgm_recip_ene_frc(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                       std::span<const double> induced, std::span<double> virial,
                       std::span<double> result);

} // namespace kestro::pol_gauss_recip
