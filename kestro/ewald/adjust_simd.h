// The excluded pairs' reciprocal-space share with the cubic erfc table over vectors of the
// run-time target (kestro/core/simd.h): the common case of the adjustment, with no pair weights,
// shares or charge reports.
#pragma once

#include <cstdint>

#include "kestro/ewald/eed_table.h"

namespace kestro::ewald::adjust_simd {

struct Cubic_pairs {
    const double* x;           // 3 per atom
    const double* charge;      // 1 per atom
    const std::int32_t* first; // pair k is (first[k], second[k]), 1-based atoms
    const std::int32_t* second;
    const double* cubic; // g, g', g'', g''' per knot, knot k at 4k
    double eedtbdns;     // knots per unit of the switch argument
    double del;          // 1 / eedtbdns
    double ew_coeff;
    std::int32_t knots;   // knots in the table
    std::int32_t ee_type; // the function the table holds, for pairs beyond it
};

// The exact switch beyond the table, one place for the vector and the one-by-one roads.
void exact_switch(double x, std::int32_t ee_type, double& g, double& dg);

// Pairs k0 .. k1 - 1: their forces added to f (3 per atom) pair after pair, each pair's d_a f_b
// subtracted from the virial entries v[0] (xx), v[1] (xy), v[2] (xz), v[4] (yy), v[5] (yz),
// v[8] (zz); returns the sum of their energies in pair order. The same values bit for bit as the
// pairs taken one by one with the cubic switch; a pair beyond the table takes exact_switch.
double cubic_pairs(const Cubic_pairs& p, std::int32_t k0, std::int32_t k1, double* f, double* v);

} // namespace kestro::ewald::adjust_simd
