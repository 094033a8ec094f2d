// Atom-centred pieces of the exchange-correlation grid: the SG-1 and SG-0 radial quadratures,
// the angular rule each standard grid gives a shell, and the significance radius of every basis
// function, beyond which the function counts as zero on the grid.
//
// A shell of an atom with grid radius R (zarku_constants_module::radii for SG-1, radii2 for
// SG-0) lies at R rgrid(i) with radial weight R^3 rwt(i); its directions and weights are the
// current angular rule xang, yang, zang, wtang (weights summing to 4 pi). On the grid a function
// is tapered smoothly to zero between the squared radii taper2 and sigrad2, so that no value
// jumps to zero as the atoms move the points across its radius. Arrays are 1-based
// through the views below. Grid radii end at atomic number 83, and SG-0 has angular schemes for
// H, Li, C, N, O, F, P, S and Cl only: an atom outside these ends the job naming its element.
#pragma once

#include <array>
#include <span>

#include "lib/view.h"
#include "zarku/src/modules/calculated.h"

namespace zarku::zarku_gridpoints_module {

inline constexpr int radial_capacity = 400;
inline constexpr int angular_capacity = 6000;
inline constexpr double four_pi = 12.566370614359172;

// Radial points of the current atom in units of its grid radius, and their weights for R = 1
// with the r^2 of the volume element. SG-1 fills 1..50 ascending; SG-0 fills 1..23 or 1..26
// descending (entry 1 is the outermost shell).
extern std::array<double, radial_capacity> rgrid;
extern std::array<double, radial_capacity> rwt;
// Angular rule of the current shell.
extern std::array<double, angular_capacity> xang;
extern std::array<double, angular_capacity> yang;
extern std::array<double, angular_capacity> zang;
extern std::array<double, angular_capacity> wtang;
// Squared radius of every basis function beyond which it is zero on the grid, bohr^2 (nbasis
// entries once made): where its most diffuse primitive falls to a third of the basis cutoff.
extern zarku_calculated_module::Qm_array<double> sigrad2;
// Squared radius where each function's taper begins: where that primitive falls to the cutoff.
extern zarku_calculated_module::Qm_array<double> taper2;

// The taper at squared distance q of a function with squared radii q_in < q_out: value s and
// derivatives ds/dq, d2s/dq2 of 1 - x^4 (35 - 84 x + 70 x^2 - 20 x^3), x = (q - q_in)/(q_out -
// q_in), which is 1 up to q_in and 0 from q_out on with three continuous derivatives.
struct Taper {
    double s, ds, d2s;
};
inline Taper taper_at(double q, double q_in, double q_out) {
    const double span = q_out - q_in;
    const double x = (q - q_in) / span, y = 1.0 - x;
    const double x2 = x * x, y2 = y * y;
    return {1.0 - x2 * x2 * (35.0 - x * (84.0 - x * (70.0 - 20.0 * x))),
            -140.0 * x2 * x * y2 * y / span, -420.0 * x2 * y2 * (1.0 - 2.0 * x) / (span * span)};
}

// SG-1 radial grid: rgrid(i) = i^2/(51-i)^2, rwt(i) = 102 i^5/(51-i)^7 for i = 1..50.
void gridformsg1();

// Euler-Maclaurin radial grid of n shells, the SG-1 formula with n in place of 50:
// rgrid(i) = i^2/(n+1-i)^2, rwt(i) = 2 (n+1) i^5/(n+1-i)^7 for i = 1..n (n up to
// radial_capacity).
void gridform_euler_maclaurin(int n);

// The Lebedev rule of `order` directions into the angular arrays, weights scaled by 4 pi; an
// order with no rule ends the job.
void lebedev_directions(int order, int& count);

// The rule about the z axis in place of the Lebedev rule of `lebedev_count` directions, to its
// degree l: Gauss-Legendre rings in cos(theta), ceil((l + 1) / 2) of them or one more to make
// their number odd (a ring on the equator), each ring's azimuths uniform from phi = 0, about
// (l + 1) sin(theta) of them rounded up to a multiple of `fold`, so that a turn by 2 pi / fold
// about z takes the rule onto itself. Into the angular arrays, weights summing to 4 pi; a count
// with no rule ends the job.
void product_directions(int lebedev_count, int fold, int& count);
// The most directions product_directions gives for rules of up to `lebedev_count` directions.
int product_direction_bound(int lebedev_count, int fold);

// SG-1 angular rule of atom `atom` (from 1) for a shell at dimensionless radius r, into the
// angular arrays with weights scaled by 4 pi; count receives the number of directions.
void gridformnew(int atom, double r, int& count);

// SG-0 radial grid of the atom's element into rad_points and rad_weights (entries 1..30
// cleared first, then 23 or 26 filled, outermost first) and the angular rule of `shell`,
// counted from the nucleus (1 innermost), into the angular arrays, weights scaled by 4 pi.
void gridformsg0(int atom, int shell, int& count, std::span<double> rad_points,
                 std::span<double> rad_weights);

// Number of SG-0 shells of an element: 23 up to Z 10, 26 above.
int sg0_shell_count(int atomic_number);

// Ends the job naming the first atom the job's grid choice cannot place a grid on.
void check_grid_elements();

// sigrad2 and taper2 for every basis function from its most diffuse primitive and the job's basis
// cutoff; with the debug switch on, the table of the taper radii (sqrt taper2) on the job output.
void get_sigrad();

// Makes sigrad2 and taper2 for nbasis functions (remade when made for another count) and the
// per-point basis-value arrays.
void allocate_sigrad_phi();
// Releases sigrad2, taper2 and the per-point basis-value arrays.
void deallocate_sigrad_phi();

// Significance radius r (bohr, 0.001 resolution) of r^l exp(-alpha r^2) for the threshold tau:
// the last point of the outward scan where the function was still at or above tau times the
// norm of the primitive.
double significance_radius(double alpha, int l, double tau);

} // namespace zarku::zarku_gridpoints_module
