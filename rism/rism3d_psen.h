// The PSE-n closure record: the potential, its grid and the order n with (n + 1)!.
#pragma once

#include <cstdint>

#include "rism/rism3d_closure_args.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_psen_c {

struct Rism3d_psen {
    rism3d_potential_c::Rism3d_potential* potential = nullptr;
    rism3d_grid_c::Rism3d_grid* grid = nullptr;
    std::int32_t order = 0;
    std::int32_t order1 = 0;      // n + 1
    double order1Factorial = 0.0; // (n + 1)!; n! is order1Factorial / order1
};

// Ends the run for n <= 0, or when (n + 1)! loses precision in double.
void rism3d_psen_new(Rism3d_psen& self, rism3d_potential_c::Rism3d_potential& potential,
                     std::int32_t order);
void rism3d_psen_destroy(Rism3d_psen& self);
void rism3d_psen_guv(const Rism3d_psen& self, rism3d_closure_c::Out_array guv,
                     rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv);
// guv_dT from huv_dT, cuv_dT and the converged guv, huv and cuv (t for the series).
void rism3d_psen_guv_dt(const Rism3d_psen& self, rism3d_closure_c::Out_array guv_dT,
                        rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                        rism3d_closure_c::In_array guv, rism3d_closure_c::In_array huv,
                        rism3d_closure_c::In_array cuv);

} // namespace kestro::rism3d_psen_c
