// The PSE-n closure record: the potential, its grid and the order n with (n + 1)!.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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

// Excess chemical potential and solvation energy per site (rho_v dV sum_p of the closure's
// integrand), the forms corrected for the long-range tails of a charged solute, and the
// integrands at one point (1-based x, y, z) for site v.
void rism3d_psen_excesschemicalpotential(const Rism3d_psen& self, std::span<double> mu,
                                         rism3d_closure_c::In_array huv,
                                         rism3d_closure_c::In_array cuv);
void rism3d_psen_aexcesschemicalpotential(const Rism3d_psen& self, std::span<double> mu,
                                          rism3d_closure_c::In_array huv,
                                          rism3d_closure_c::In_array cuv);
double rism3d_psen_excesschemicalpotential_ijk(const Rism3d_psen& self,
                                               rism3d_closure_c::In_array huv,
                                               rism3d_closure_c::In_array cuv,
                                               const std::array<std::int32_t, 3>& ijk,
                                               std::int32_t v);
void rism3d_psen_solvationenergy(const Rism3d_psen& self, std::span<double> e,
                                 rism3d_closure_c::In_array huv_dT,
                                 rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                 rism3d_closure_c::In_array cuv);
void rism3d_psen_asolvationenergy(const Rism3d_psen& self, std::span<double> e,
                                  rism3d_closure_c::In_array huv_dT,
                                  rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                  rism3d_closure_c::In_array cuv);
double rism3d_psen_solvationenergy_ijk(const Rism3d_psen& self, rism3d_closure_c::In_array huv_dT,
                                       rism3d_closure_c::In_array cuv_dT,
                                       rism3d_closure_c::In_array huv,
                                       rism3d_closure_c::In_array cuv,
                                       const std::array<std::int32_t, 3>& ijk, std::int32_t v);

} // namespace kestro::rism3d_psen_c
