// Test support: two-centre integrals of normalised real Slater orbitals by quadrature in prolate
// spheroidal coordinates, independent of the analytic overlap formulas.
#pragma once

#include <gsl/gsl_integration.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

namespace kestro::sto_test {

inline double factorial(int k) {
    double f = 1;
    for (int i = 2; i <= k; ++i)
        f *= i;
    return f;
}

// r^l times the real spherical harmonic of orbital k in the molecular order s; x, y, z;
// x^2-y^2, xz, z^2, yz, xy (k = 0..8).
inline double solid_harmonic(int k, double x, double y, double z) {
    const double pi = std::numbers::pi;
    const double r2 = x * x + y * y + z * z;
    const double c1 = std::sqrt(3 / (4 * pi)), c2 = std::sqrt(15 / (4 * pi));
    switch (k) {
    case 0:
        return 1 / std::sqrt(4 * pi);
    case 1:
        return c1 * x;
    case 2:
        return c1 * y;
    case 3:
        return c1 * z;
    case 4:
        return 0.5 * c2 * (x * x - y * y);
    case 5:
        return c2 * x * z;
    case 6:
        return std::sqrt(5 / (16 * pi)) * (3 * z * z - r2);
    case 7:
        return c2 * y * z;
    default:
        return c2 * x * y;
    }
}

inline int angular_momentum(int k) {
    return k == 0 ? 0 : k < 4 ? 1 : 2;
}

// Normalised Slater orbital k with principal number n and exponent zeta at (x, y, z).
inline double sto(int n, double zeta, int k, double x, double y, double z) {
    const double r = std::sqrt(x * x + y * y + z * z);
    return std::pow(2 * zeta, n + 0.5) / std::sqrt(factorial(2 * n)) *
           std::pow(r, n - 1 - angular_momentum(k)) * std::exp(-zeta * r) *
           solid_harmonic(k, x, y, z);
}

// Integral of f(x, y, z) g(x, y, z - R) times e^(-za r_a - zb r_b) folded into f and g: the
// caller's product over the region, with centre A at the origin and B at (0, 0, R). p is the
// decay R (za + zb) / 2 of the product along mu; the rules are exact up to rounding for a
// polynomial times e^(-p mu - t nu).
inline double spheroidal_quadrature(double R, double p,
                                    const std::function<double(double, double, double)>& f) {
    const int nmu = 40, nnu = 48, nphi = 16;
    gsl_integration_fixed_workspace* wmu =
        gsl_integration_fixed_alloc(gsl_integration_fixed_laguerre, nmu, 1.0, p, 0.0, 0.0);
    gsl_integration_fixed_workspace* wnu =
        gsl_integration_fixed_alloc(gsl_integration_fixed_legendre, nnu, -1.0, 1.0, 0.0, 0.0);
    const double* xmu = gsl_integration_fixed_nodes(wmu);
    const double* wtmu = gsl_integration_fixed_weights(wmu);
    const double* xnu = gsl_integration_fixed_nodes(wnu);
    const double* wtnu = gsl_integration_fixed_weights(wnu);
    const double h = 0.5 * R, dphi = 2 * std::numbers::pi / nphi;
    double s = 0;
    for (int i = 0; i < nmu; ++i)
        for (int j = 0; j < nnu; ++j) {
            const double mu = xmu[i], nu = xnu[j];
            const double z = h * (mu * nu + 1);
            const double rho = h * std::sqrt(std::max((mu * mu - 1) * (1 - nu * nu), 0.0));
            double sphi = 0;
            for (int k = 0; k < nphi; ++k) {
                const double phi = (k + 0.5) * dphi;
                sphi += f(rho * std::cos(phi), rho * std::sin(phi), z);
            }
            s += wtmu[i] * wtnu[j] * std::exp(p * (mu - 1)) * h * h * h * (mu * mu - nu * nu) *
                 sphi * dphi;
        }
    gsl_integration_fixed_free(wmu);
    gsl_integration_fixed_free(wnu);
    return s;
}

} // namespace kestro::sto_test
