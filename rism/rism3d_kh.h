// The KH closure record: the potential it reads Uuv and the solvent from, and its grid.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "rism/rism3d_closure_args.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_kh_c {

struct Rism3d_kh {
    rism3d_potential_c::Rism3d_potential* potential = nullptr;
    rism3d_grid_c::Rism3d_grid* grid = nullptr;
};

void rism3d_kh_new(Rism3d_kh& self, rism3d_potential_c::Rism3d_potential& potential);
void rism3d_kh_destroy(Rism3d_kh& self);
// guv(p, v) from huv(p, v), cuv(p, v) and Uuv over the local points p and every site v.
void rism3d_kh_guv(const Rism3d_kh& self, rism3d_closure_c::Out_array guv,
                   rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv);
// guv_dT from huv_dT, cuv_dT and the converged guv.
void rism3d_kh_guv_dt(const Rism3d_kh& self, rism3d_closure_c::Out_array guv_dT,
                      rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                      rism3d_closure_c::In_array guv);

// Excess chemical potential and solvation energy per site (rho_v dV sum_p of the closure's
// integrand), the forms corrected for the long-range tails of a charged solute, and the
// integrands at one point (1-based x, y, z) for site v.
void rism3d_kh_excesschemicalpotential(const Rism3d_kh& self, std::span<double> mu,
                                       rism3d_closure_c::In_array huv,
                                       rism3d_closure_c::In_array cuv);
void rism3d_kh_aexcesschemicalpotential(const Rism3d_kh& self, std::span<double> mu,
                                        rism3d_closure_c::In_array huv,
                                        rism3d_closure_c::In_array cuv);
double rism3d_kh_excesschemicalpotential_ijk(const Rism3d_kh& self, rism3d_closure_c::In_array huv,
                                             rism3d_closure_c::In_array cuv,
                                             const std::array<std::int32_t, 3>& ijk,
                                             std::int32_t v);
void rism3d_kh_solvationenergy(const Rism3d_kh& self, std::span<double> e,
                               rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                               rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv);
void rism3d_kh_asolvationenergy(const Rism3d_kh& self, std::span<double> e,
                                rism3d_closure_c::In_array huv_dT,
                                rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                rism3d_closure_c::In_array cuv);
double rism3d_kh_solvationenergy_ijk(const Rism3d_kh& self, rism3d_closure_c::In_array huv_dT,
                                     rism3d_closure_c::In_array cuv_dT,
                                     rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv,
                                     const std::array<std::int32_t, 3>& ijk, std::int32_t v);

} // namespace kestro::rism3d_kh_c
