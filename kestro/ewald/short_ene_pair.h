// Direct-space electrostatics of one pair, by method (eedmeth): the cubic-spline and linear erfc
// tables, the analytic switch, plain Coulomb, the distance-dependent dielectric, the isotropic
// periodic sum and the cut-off-shifted Coulomb. Charge-free: the pair energy is q_i q_j phi and
// its force factor -(1/r) dE/dr is q_i q_j dphi.
#pragma once

#include <cmath>
#include <cstdint>

#include "kestro/ewald/erfc.h"

namespace kestro::ewald {

// The methods the kernels implement; the dipole kernel has methods 1 to 4 only.
inline constexpr std::int32_t first_eedmeth = 1;
inline constexpr std::int32_t last_eedmeth = 7;
inline constexpr std::int32_t last_dipole_eedmeth = 4;

// Isotropic-periodic-sum coefficients of the electrostatic term.
struct Ips_elec_constants {
    double ripsr = 0;  // 1 / IPS radius
    double rips2r = 0; // 1 / IPS radius^2
    double aipse[4] = {};
    double bipse[3] = {};
    double pipsec = 0;
};

// What the electrostatic methods read.
struct Elec_constants {
    double scale = 0;               // s: the switch argument is x = s r
    double eedtbdns = 0;            // table knots per unit of x
    double del = 0;                 // 1 / eedtbdns
    const double* cubic = nullptr;  // method 1: g, g', g'', g''' per knot, knot k at 4k
    const double* linear = nullptr; // method 2: (g, g') per knot, knot p at 2p
    std::int32_t ee_type = 1;       // method 3
    double cutoffnb = 0;            // method 7
    Ips_elec_constants ips;         // method 6
};

struct Elec_term {
    double phi = 0;  // energy / (q_i q_j)
    double dphi = 0; // force factor / (q_i q_j)
};

// Whether a method's 1/r comes from one batched call over all gathered pairs.
constexpr bool batched_rinv(std::int32_t method) {
    return method == 1 || method == 6 || method == 7;
}
// Whether a method's pairs enter the electrostatic virial trace.
constexpr bool traced(std::int32_t method) {
    return method == 1 || method == 2 || method == 3 || method == 7;
}

// Value g and slope g' of the cubic table at x >= 0: one knot, one 32-byte block.
inline void cubic_switch(const Elec_constants& c, double x, double& g, double& dg) {
    const auto k = static_cast<std::int32_t>(c.eedtbdns * x);
    const double d = x - k * c.del;
    const double* t = c.cubic + 4 * k;
    g = ((d * d * t[3] * (1.0 / 3.0) + d * t[2]) * 0.5 + t[1]) * d + t[0];
    dg = t[1] + d * t[2] + 0.5 * t[3] * d * d;
}

// Value and slope of the linear table, interpolated between the knots around x >= 0.
inline void linear_switch(const Elec_constants& c, double x, double& g, double& dg) {
    const double u = c.eedtbdns * x + 1.0;
    const auto n = static_cast<std::int32_t>(u);
    const double t = u - n;
    const double* lo = c.linear + 2 * (n - 1);
    g = (1.0 - t) * lo[0] + t * lo[2];
    dg = (1.0 - t) * lo[1] + t * lo[3];
}

// Value and slope at x of the switch of method M: 1 the cubic table, 2 the linear table, 3 the
// function of c.ee_type.
template <std::int32_t M>
inline void elec_switch(const Elec_constants& c, double x, double& g, double& dg) {
    static_assert(M >= 1 && M <= 3);
    if constexpr (M == 1)
        cubic_switch(c, x, g, dg);
    else if constexpr (M == 2)
        linear_switch(c, x, g, dg);
    else
        get_ee_func(x, g, dg, c.ee_type);
}

// The pair term of method M at r^2 with 1/r (unused by method 5).
template <std::int32_t M>
inline Elec_term elec_pair(const Elec_constants& c, double r2, double rinv) {
    static_assert(M >= first_eedmeth && M <= last_eedmeth);
    const double rinv2 = M == 5 ? 1.0 / r2 : rinv * rinv;
    if constexpr (M <= 3) {
        const double x = r2 * rinv * c.scale;
        double g = 0.0, dg = 0.0;
        elec_switch<M>(c, x, g, dg);
        const double phi = g * rinv;
        return {phi, (phi - c.scale * dg) * rinv2};
    } else if constexpr (M == 4) {
        return {rinv, rinv * rinv2};
    } else if constexpr (M == 5) {
        return {rinv2, 2.0 * rinv2 * rinv2};
    } else if constexpr (M == 6) {
        const Ips_elec_constants& p = c.ips;
        const double rho = rinv / p.ripsr;
        const double u = r2 * p.rips2r;
        const double* a = p.aipse;
        const double* b = p.bipse;
        const double phi = p.ripsr * (rho + a[0] + u * (a[1] + u * (a[2] + u * a[3])) - p.pipsec);
        return {phi, -p.ripsr * (u * (b[0] + u * (b[1] + u * b[2])) - rho) * rinv2};
    } else {
        const double rc2 = c.cutoffnb * c.cutoffnb;
        const double w = 1.0 - r2 / rc2;
        const double s = w * w;
        const double r = r2 * rinv;
        return {s * rinv, (s * rinv + 4.0 * r * (rc2 - r2) / (rc2 * rc2)) * rinv2};
    }
}

} // namespace kestro::ewald
