/*
 * Binds the KH closure to a potential and evaluates guv and guv_dT through shared step functions,
 * each given a lambda that calls the KH kernel. The record only borrows the potential and its
 * grid, so both must outlive it. rism3d_kh_new has to come before either evaluation, since both
 * dereference self.potential.
 */
#include "rism/rism3d_kh.h"

#include "rism/rism3d_closure_kernels.h"

namespace kestro::rism3d_kh_c {

namespace k = rism3d_closure_kernels;

void rism3d_kh_new(Rism3d_kh& self, rism3d_potential_c::Rism3d_potential& potential) {
    self.potential = &potential;
    self.grid = potential.grid;
}

void rism3d_kh_destroy(Rism3d_kh& self) {
    self.potential = nullptr;
    self.grid = nullptr;
}

void rism3d_kh_guv(const Rism3d_kh& self, rism3d_closure_c::Out_array guv,
                   rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv) {
    rism3d_closure_c::closure_step(
        "rism3d_kh_guv", *self.potential, guv, huv, cuv,
        [](std::span<double> g, const k::Closure_columns& in) { k::kh_guv(g, in); });
}

void rism3d_kh_guv_dt(const Rism3d_kh& self, rism3d_closure_c::Out_array guv_dT,
                      rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                      rism3d_closure_c::In_array guv) {
    // The KH derivative does not use the closure columns, so two arguments stay empty and the
    // lambda leaves its last parameter unnamed.
    rism3d_closure_c::derivative_step("rism3d_kh_guv_dt", *self.potential, guv_dT, huv_dT, cuv_dT,
                                      guv, {}, {},
                                      [](std::span<double> g_dT, const k::Derivative_columns& in,
                                         const k::Closure_columns&) { k::kh_guv_dt(g_dT, in); });
}

} // namespace kestro::rism3d_kh_c
