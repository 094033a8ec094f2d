// The HNC closure record: the potential it reads Uuv and the solvent from, and its grid.
#pragma once

#include "rism/rism3d_closure_args.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_hnc_c {

struct Rism3d_hnc {
    rism3d_potential_c::Rism3d_potential* potential = nullptr;
    rism3d_grid_c::Rism3d_grid* grid = nullptr;
};

void rism3d_hnc_new(Rism3d_hnc& self, rism3d_potential_c::Rism3d_potential& potential);
void rism3d_hnc_destroy(Rism3d_hnc& self);
// guv(p, v) from huv(p, v), cuv(p, v) and Uuv over the local points p and every site v.
void rism3d_hnc_guv(const Rism3d_hnc& self, rism3d_closure_c::Out_array guv,
                    rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv);
// guv_dT from huv_dT, cuv_dT and the converged guv.
void rism3d_hnc_guv_dt(const Rism3d_hnc& self, rism3d_closure_c::Out_array guv_dT,
                       rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                       rism3d_closure_c::In_array guv);

} // namespace kestro::rism3d_hnc_c
