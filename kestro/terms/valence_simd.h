// Valence terms over vectors of the run-time target (kestro/core/simd.h): the common road of
// the bond and angle terms (no weights, no decomposition hooks, no virial).
#pragma once

#include <cstdint>

namespace kestro::bonded::simd {

// Bond n is i[n] - j[n], coordinate offsets 3 (atom - 1), with parameters of type[n] (1-based)
// from rk and req.
struct Bond_rows {
    const double* x;
    const std::int32_t *i, *j, *type;
    const double *rk, *req;
};

// Bonds n0 .. n1 - 1: their forces added to f bond after bond, their squared deviations added to
// *deviation (null: not kept); returns their energy.
double bond_run(const Bond_rows& b, std::int32_t n0, std::int32_t n1, double* f, double* deviation);

// Angle n is i[n] - j[n] (apex) - k[n], coordinate offsets 3 (atom - 1), with parameters of
// type[n] (1-based) from tk and teq.
struct Angle_rows {
    const double* x;
    const std::int32_t *i, *j, *k, *type;
    const double *tk, *teq;
};

// Angles n0 .. n1 - 1: their forces added to f angle after angle, their squared deviations
// added to *deviation (null: not kept); returns their energy.
double angle_run(const Angle_rows& a, std::int32_t n0, std::int32_t n1, double* f,
                 double* deviation);

} // namespace kestro::bonded::simd
