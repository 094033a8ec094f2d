// The closure the user chose, by name: "KH", "HNC" or "PSEn" (n one digit), only the first four
// characters counting, case-blind. Owns exactly one closure record and forwards the closure step
// and its temperature derivative to it; holds the potential, grid, solvent and solute that the
// force and thermodynamic routines reach through it (none of them owned).
#pragma once

#include <memory>
#include <string_view>

#include "lib/fixed_text.h"
#include "rism/rism3d_closure_args.h"
#include "rism/rism3d_hnc.h"
#include "rism/rism3d_kh.h"
#include "rism/rism3d_psen.h"

namespace kestro::rism3d_closure_c {

struct Rism3d_closure {
    Fixed_text<4> type; // "KH  ", "HNC ", "PSE" and the digit
    std::unique_ptr<rism3d_kh_c::Rism3d_kh> kh;
    std::unique_ptr<rism3d_hnc_c::Rism3d_hnc> hnc;
    std::unique_ptr<rism3d_psen_c::Rism3d_psen> psen;
    rism3d_potential_c::Rism3d_potential* potential = nullptr;
    rism3d_grid_c::Rism3d_grid* grid = nullptr;
    rism3d_solvent_c::Rism3d_solvent* solvent = nullptr;
    rism3d_solute_c::Rism3d_solute* solute = nullptr;
};

// Ends the run on a name that is no closure; a set record is destroyed first.
void rism3d_closure_new(Rism3d_closure& self, std::string_view name,
                        rism3d_potential_c::Rism3d_potential& potential);
// Harmless on an unset record; `type` keeps its last value.
void rism3d_closure_destroy(Rism3d_closure& self);
Fixed_text<4> rism3d_closure_type(const Rism3d_closure& self);
bool rism3d_closure_cancalc_dt(const Rism3d_closure& self);
// On an unset record these leave their output untouched.
void rism3d_closure_guv(const Rism3d_closure& self, Out_array guv, In_array huv, In_array cuv);
void rism3d_closure_guv_dt(const Rism3d_closure& self, Out_array guv_dT, In_array huv_dT,
                           In_array cuv_dT, In_array guv, In_array huv, In_array cuv);

} // namespace kestro::rism3d_closure_c
