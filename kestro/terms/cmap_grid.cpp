/*
 * Turns energy grids over two torsion angles into smooth energies and forces. Set-up fills the
 * derivative tables of each grid from periodically continued splines; it has to run before any
 * energy is taken, because the interpolation reads those tables at the corners of a cell. For each
 * term, two torsions over five atoms give phi and psi in degrees, the surrounding cell yields
 * sixteen bicubic coefficients, and the slopes within the cell are scaled to radians and spread
 * over the atoms as forces.
 */
#include "kestro/core/cmap_grid.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"

namespace kestro::ff11_mod {

namespace {
constexpr double degrees_per_radian = 57.29577951308232;

// modulo with the sign of the divisor, as the grid code needs for negative angles.
double modulo(double a, double p) {
    // std::fmod keeps the sign of the dividend: for -10 and 15 it gives -10, and adding the
    // divisor gives the 5 that is wanted.
    const double r = std::fmod(a, p);
    return r < 0 ? r + p : r;
}
std::int32_t modulo(std::int32_t a, std::int32_t p) {
    const std::int32_t r = a % p;
    return r < 0 ? r + p : r;
}
} // namespace

// Second derivatives of a natural cubic spline through equally spaced points, by one forward and
// one backward sweep over a tridiagonal system. u is scratch space and must be at least as long as
// y. For y = {0, 1, 0} and spacing 1 the result is {0, -3, 0}.
void generate_cubic_spline(std::span<const double> y, std::int32_t spacing, std::span<double> y2,
                           std::span<double> u) {
    const std::size_t count = y.size();
    for (std::size_t i = 0; i < count; ++i)
        y2[i] = 0.0;
    // Fewer than three points have no interior knot, so the zero second derivatives already
    // describe the straight line.
    if (count < 3)
        return;
    const double h = spacing;
    u[0] = 0.0;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        // During this sweep y2 holds the elimination factors, not yet second derivatives, and u
        // the reduced right-hand side. Each step needs the values of the step before it.
        const double p = 0.5 * y2[i - 1] + 2.0;
        y2[i] = -0.5 / p;
        u[i] = (3.0 * (y[i + 1] - 2.0 * y[i] + y[i - 1]) / h / h - 0.5 * u[i - 1]) / p;
    }
    y2[count - 1] = 0.0;
    // Back substitution replaces the factors by second derivatives, from the end down because each
    // value needs its right neighbour. The first one comes out as 0, as its factor and u[0] are
    // both 0.
    for (std::size_t k = count - 1; k-- > 0;)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

// Slope of the spline at knot i (1-based), taken from the segment to its right, so i must stay
// below the number of points. For y = {0, 1, 0}, y2 = {0, -3, 0} and spacing 1, knot 1 gives 1 - 0
// + 3/6 = 1.5.
double evaluate_cubic_spline(std::int32_t spacing, std::span<const double> y,
                             std::span<const double> y2, std::int32_t i) {
    const double h = spacing;
    const std::size_t k = static_cast<std::size_t>(i - 1);
    return (y[k + 1] - y[k]) / h - h * y2[k] / 3.0 - h * y2[k + 1] / 6.0;
}

// Wraps a 1-based index around the grid: for n = 24, 0 becomes 24 and 25 becomes 1.
std::int32_t cmapgridwrapper(std::int32_t i, std::int32_t n) {
    return modulo(i - 1, n) + 1;
}

void generate_cmap_derivatives(std::span<Cmapparameter> types) {
    for (Cmapparameter& t : types) {
        const std::int32_t n = t.resolution;
        const std::int32_t m = n / 2;
        const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        t.d_phi.assign(nn, 0.0);
        t.d_psi.assign(nn, 0.0);
        t.d_phi_d_psi.assign(nn, 0.0);
        // The spline has free ends, which a periodic grid lacks. Doubling the line puts the n
        // points in its middle: for n = 24 they are read at positions 13 to 36 of 48, where the
        // influence of the ends has largely died away.
        std::vector<double> line(2 * static_cast<std::size_t>(n)), y2(line.size()), u(line.size());
        // One row or column continued periodically; grid point k sits at extended point k + m.
        auto derivatives = [&](auto value, auto store) {
            for (std::int32_t e = 1; e <= 2 * n; ++e)
                line[e - 1] = value(cmapgridwrapper(e - m, n));
            generate_cubic_spline(line, t.grid_spacing, y2, u);
            for (std::int32_t k = 1; k <= n; ++k)
                store(k, evaluate_cubic_spline(t.grid_spacing, line, y2, k + m));
        };
        for (std::int32_t a = 1; a <= n; ++a)
            derivatives([&](int b) { return t.at(t.grid, a, b); },
                        [&](int k, double d) { t.at(t.d_phi, a, k) = d; });
        for (std::int32_t b = 1; b <= n; ++b)
            derivatives([&](int a) { return t.at(t.grid, a, b); },
                        [&](int k, double d) { t.at(t.d_psi, k, b) = d; });
        // The mixed derivative is the psi slope of the phi slopes, so d_phi must be complete for
        // every row before this loop starts.
        for (std::int32_t b = 1; b <= n; ++b)
            derivatives([&](int a) { return t.at(t.d_phi, a, b); },
                        [&](int k, double d) { t.at(t.d_phi_d_psi, k, b) = d; });
    }
}

// The entries are pure integers because the spacing is already folded into x. As an example, the
// third row gives c(1, 3) = -3 E1 + 3 E4 - 2 h dE/dpsi1 - h dE/dpsi4, the quadratic coefficient of
// the cubic along the edge from corner 1 to corner 4.
const std::array<std::array<int, 16>, 16>& stencil_matrix() {
    // Rows give cl(4 (a - 1) + b) = c(a, b) from x = (E, h dE/dphi, h dE/dpsi, h^2 d2E) at the
    // four corners; the inverse of the bicubic's corner conditions.
    static const std::array<std::array<int, 16>, 16> w = {{
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {-3, 0, 0, 3, 0, 0, 0, 0, -2, 0, 0, -1, 0, 0, 0, 0},
        {2, 0, 0, -2, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, -3, 0, 0, 3, 0, 0, 0, 0, -2, 0, 0, -1},
        {0, 0, 0, 0, 2, 0, 0, -2, 0, 0, 0, 0, 1, 0, 0, 1},
        {-3, 3, 0, 0, -2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, -3, 3, 0, 0, -2, -1, 0, 0},
        {9, -9, 9, -9, 6, 3, -3, -6, 6, -6, -3, 3, 4, 2, 1, 2},
        {-6, 6, -6, 6, -4, -2, 2, 4, -3, 3, 3, -3, -2, -1, -1, -2},
        {2, -2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 2, -2, 0, 0, 1, 1, 0, 0},
        {-6, 6, -6, 6, -3, -3, 3, 3, -4, 4, 2, -2, -2, -2, -1, -1},
        {4, -4, 4, -4, 2, 2, -2, -2, 2, -2, -2, 2, 1, 1, 1, 1},
    }};
    return w;
}

void weight_stencil(std::int32_t spacing, const double* e, const double* e_phi, const double* e_psi,
                    const double* e_phi_psi, Stencil& c) {
    const double h = spacing;
    double x[16];
    // Each derivative is multiplied by the spacing once per differentiation, which turns slopes
    // per degree into slopes per cell width, the unit in which t and u run from 0 to 1.
    for (int k = 0; k < 4; ++k) {
        x[k] = e[k];
        x[4 + k] = h * e_phi[k];
        x[8 + k] = h * e_psi[k];
        x[12 + k] = h * h * e_phi_psi[k];
    }
    const auto& w = stencil_matrix();
    for (int r = 0; r < 16; ++r) {
        double s = 0.0;
        for (int k = 0; k < 16; ++k)
            s += w[r][k] * x[k];
        // Powers of t go by row and powers of u by column: r = 6 lands in c[1][2], the coefficient
        // of t u^2.
        c[r / 4][r % 4] = s;
    }
}

void bicubic_interpolation(double t, double u, const Stencil& c, double& e, double& e_t,
                           double& e_u) {
    e = e_t = e_u = 0.0;
    // Horner's scheme for all three results at once, which requires the descending order. e and
    // e_u gather powers of t across the rows, while e_t gathers powers of u across the columns.
    // Both slopes are per cell width, not per degree.
    for (int a = 3; a >= 0; --a) {
        e = t * e + ((c[a][3] * u + c[a][2]) * u + c[a][1]) * u + c[a][0];
        e_t = u * e_t + (3.0 * c[3][a] * t + 2.0 * c[2][a]) * t + c[1][a];
        e_u = t * e_u + (3.0 * c[a][3] * u + 2.0 * c[a][2]) * u + c[a][1];
    }
}

void calc_cmap_from_phi_psi(double phi, double psi, const Cmapparameter& type, double& e,
                            double& e_t, double& e_u) {
    const double h = type.grid_spacing;
    const double o = type.grid_origin;
    const std::int32_t n = type.resolution;
    // Position within the cell as a fraction. With origin -180 and spacing 15, phi = -50 lies 130
    // above the origin, which leaves 10 and gives t = 0.667.
    const double t = modulo(phi - o, h) / h;
    const double u = modulo(psi - o, h) / h;
    // The cast drops the fraction, which equals rounding down for angles at or above the origin.
    // For phi = -50, 130 / 15 gives i = 8.
    const auto i = static_cast<std::int32_t>((phi - o) / h);
    const auto j = static_cast<std::int32_t>((psi - o) / h);
    // The cell closes around the grid: with 24 points, phi = 175 gives i = 23, so its low corner
    // is 24 and its high corner 1. At phi = 180, i = 24 wraps to corner 1 with t = 0.
    const std::int32_t phi_lo = modulo(i, n) + 1, phi_hi = modulo(i + 1, n) + 1;
    const std::int32_t psi_lo = modulo(j, n) + 1, psi_hi = modulo(j + 1, n) + 1;
    // Corners (phi, psi): (lo, lo), (hi, lo), (hi, hi), (lo, hi); tables are indexed psi first.
    const int corner_psi[4] = {psi_lo, psi_lo, psi_hi, psi_hi};
    const int corner_phi[4] = {phi_lo, phi_hi, phi_hi, phi_lo};
    double ev[4], ep[4], es[4], eps[4];
    for (int k = 0; k < 4; ++k) {
        ev[k] = type.at(type.grid, corner_psi[k], corner_phi[k]);
        ep[k] = type.at(type.d_phi, corner_psi[k], corner_phi[k]);
        es[k] = type.at(type.d_psi, corner_psi[k], corner_phi[k]);
        eps[k] = type.at(type.d_phi_d_psi, corner_psi[k], corner_phi[k]);
    }
    Stencil c;
    weight_stencil(type.grid_spacing, ev, ep, es, eps, c);
    bicubic_interpolation(t, u, c, e, e_t, e_u);
}

namespace {
// first selects which four of the five atoms are named: 0 for the phi torsion, 1 for psi.
[[noreturn]] void undefined_torsion(const char* who, std::int32_t term, const std::int32_t* atoms,
                                    int first) {
    std::string line = std::string(" ") + who + ": CMAP term " + std::to_string(term) +
                       " has an undefined torsion angle (atoms";
    for (int k = first; k < first + 4; ++k)
        line += " " + std::to_string(atoms[k]);
    fatal_line(line + "): a zero central bond or an atom on the central bond's line");
}

// The angle in degrees from its cosine (clamped) and the sign of its sine.
double angle_degrees(double c, double s) {
    const double a = std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
    return (s < 0 ? -a : a) * degrees_per_radian;
}
} // namespace

void cmap_energy(std::span<const Cmapparameter> types, std::span<const std::int32_t> index,
                 std::int32_t term_count, const double* x, double* f, double& energy,
                 Torsion_fn torsion, const char* who) {
    double sum = 0.0;
    for (std::int32_t term = 0; term < term_count; ++term) {
        // Each term takes six integers, five 1-based atoms followed by a 1-based grid type.
        const std::int32_t* col = index.data() + 6 * static_cast<std::size_t>(term);
        double crd[15];
        for (int k = 0; k < 5; ++k)
            for (int d = 0; d < 3; ++d)
                crd[3 * k + d] = x[3 * (col[k] - 1) + d];
        double g_phi[12], g_psi[12], c_phi, s_phi, c_psi, s_psi;
        if (!torsion(crd, g_phi, c_phi, s_phi))
            undefined_torsion(who, term + 1, col, 0);
        // The psi torsion starts one atom later, so it shares its first three atoms with the last
        // three of phi.
        if (!torsion(crd + 3, g_psi, c_psi, s_psi))
            undefined_torsion(who, term + 1, col, 1);
        const double phi = angle_degrees(c_phi, s_phi);
        const double psi = angle_degrees(c_psi, s_psi);
        const Cmapparameter& type = types[static_cast<std::size_t>(col[5] - 1)];
        double e, e_t, e_u;
        calc_cmap_from_phi_psi(phi, psi, type, e, e_t, e_u);
        sum += e;
        // Chain rule from cell widths to radians, in which the torsion gradients are expressed:
        // divide by the spacing for degrees, then multiply by degrees per radian. A spacing of 15
        // gives 57.2958 / 15 = 3.82.
        const double s = degrees_per_radian / type.grid_spacing;
        const double de_phi = e_t * s, de_psi = e_u * s;
        for (int k = 0; k < 5; ++k) {
            double* fa = f + 3 * (col[k] - 1);
            for (int d = 0; d < 3; ++d) {
                // The first atom belongs to phi alone and the last to psi alone; the three in
                // between collect both parts. The gradient is subtracted because f holds forces.
                double g = 0.0;
                if (k < 4)
                    g += de_phi * g_phi[3 * k + d];
                if (k > 0)
                    g += de_psi * g_psi[3 * (k - 1) + d];
                fa[d] -= g;
            }
        }
    }
    energy += sum;
}

} // namespace kestro::ff11_mod
