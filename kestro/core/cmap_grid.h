// CMAP correction grids: one periodic n x n grid of energies per type over two consecutive
// dihedral angles, its spline derivative tables, the bicubic patch of one cell and the energy and
// force kernel over a list of five-atom terms. Angles in degrees inside the grid code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kestro::ff11_mod {

// One CMAP type. The n x n tables are stored with the psi index fast: element (a, b) (psi index
// a, phi index b, both from 1) at position (a - 1) + (b - 1) n.
struct Cmapparameter {
    std::int32_t resolution = 0;
    std::int32_t grid_spacing = 0; // 360 div resolution, degrees
    std::int32_t grid_origin = -180;
    std::vector<double> grid;        // kcal/mol
    std::vector<double> d_phi;       // per degree
    std::vector<double> d_psi;       // per degree
    std::vector<double> d_phi_d_psi; // per degree squared

    double& at(std::vector<double>& t, int a, int b) const {
        return t[static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(b - 1) * resolution];
    }
    double at(const std::vector<double>& t, int a, int b) const {
        return t[static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(b - 1) * resolution];
    }
};

// y2 receives the second derivatives of the natural cubic spline through the y values (uniform
// spacing in degrees); u is scratch of y.size() values.
void generate_cubic_spline(std::span<const double> y, std::int32_t spacing, std::span<double> y2,
                           std::span<double> u);
// First derivative of that spline at 1-based point i (i < y.size()).
double evaluate_cubic_spline(std::int32_t spacing, std::span<const double> y,
                             std::span<const double> y2, std::int32_t i);
// modulo(i - 1, n) + 1 for any sign of i.
std::int32_t cmapgridwrapper(std::int32_t i, std::int32_t n);
// Fills d_phi, d_psi and d_phi_d_psi of each type from its grid.
void generate_cmap_derivatives(std::span<Cmapparameter> types);

// The 16 bicubic coefficients c(a, b) = c[a - 1][b - 1] of one cell from the corner data (corners
// 1..4: (phi low, psi low), (high, low), (high, high), (low, high)).
using Stencil = std::array<std::array<double, 4>, 4>;
void weight_stencil(std::int32_t spacing, const double* e, const double* e_phi, const double* e_psi,
                    const double* e_phi_psi, Stencil& c);
// Value and derivatives per cell width of the patch at cell coordinates t, u.
void bicubic_interpolation(double t, double u, const Stencil& c, double& e, double& e_t,
                           double& e_u);
// One type at (phi, psi) in degrees.
void calc_cmap_from_phi_psi(double phi, double psi, const Cmapparameter& type, double& e,
                            double& e_t, double& e_u);

// The check rows of the coefficient matrix, for the tests.
const std::array<std::array<int, 16>, 16>& stencil_matrix();

// Cosine and sine of one torsion with its gradient; false for an undefined angle.
using Torsion_fn = bool (*)(const double* crd, double* grad, double& cos_phi, double& sin_phi);

// The CMAP energy of `term_count` terms (columns of six: atoms 1..5 from 1, type from 1) added to
// `energy`, their gradient subtracted from f (3 natom values, like x). An undefined torsion stops
// the run naming `who`, the term and its atoms. Atoms and types are checked when the tables are
// loaded.
void cmap_energy(std::span<const Cmapparameter> types, std::span<const std::int32_t> index,
                 std::int32_t term_count, const double* x, double* f, double& energy,
                 Torsion_fn torsion, const char* who);

} // namespace kestro::ff11_mod
