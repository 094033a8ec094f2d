/*
 * Binds the HNC closure to a potential and routes its calculations to shared drivers. The
 * distribution and its temperature derivative pass a small kernel callback to a driver, while the
 * chemical potential and solvation energy pass a closure tag to common functionals. Each of these
 * calls dereferences the stored potential, so rism3d_hnc_new has to run first.
 */
#include "rism/rism3d_hnc.h"

#include "rism/rism3d_closure_functionals.h"

#include "rism/rism3d_closure_kernels.h"

namespace kestro::rism3d_hnc_c {

namespace k = rism3d_closure_kernels;

// The potential is borrowed and must outlive this object. Its grid is picked up once, at this
// call, so a different grid assigned to the potential later is not seen through self.grid.
void rism3d_hnc_new(Rism3d_hnc& self, rism3d_potential_c::Rism3d_potential& potential) {
    self.potential = &potential;
    self.grid = potential.grid;
}

// Drops the references without touching the potential itself; the object needs rism3d_hnc_new
// again before further use.
void rism3d_hnc_destroy(Rism3d_hnc& self) {
    self.potential = nullptr;
    self.grid = nullptr;
}

void rism3d_hnc_guv(const Rism3d_hnc& self, rism3d_closure_c::Out_array guv,
                    rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv) {
    rism3d_closure_c::closure_step(
        "rism3d_hnc_guv", *self.potential, guv, huv, cuv,
        [](std::span<double> g, const k::Closure_columns& in) { k::hnc_guv(g, in); });
}

// Takes guv as an input, so the distribution has to be computed before its derivative. The two
// empty arguments and the unnamed callback parameter are inputs the HNC kernel does not use.
void rism3d_hnc_guv_dt(const Rism3d_hnc& self, rism3d_closure_c::Out_array guv_dT,
                       rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                       rism3d_closure_c::In_array guv) {
    rism3d_closure_c::derivative_step("rism3d_hnc_guv_dt", *self.potential, guv_dT, huv_dT, cuv_dT,
                                      guv, {}, {},
                                      [](std::span<double> g_dT, const k::Derivative_columns& in,
                                         const k::Closure_columns&) { k::hnc_guv_dt(g_dT, in); });
}

namespace {

// The tag is the same for every object; self is not read.
rism3d_closure_functional::Closure_kind closure_kind(const Rism3d_hnc& self) {
    return {rism3d_closure_functional::Kind::hnc};
}

} // namespace

// Differs from rism3d_hnc_aexcesschemicalpotential just in the final flag, false here and true
// there.
void rism3d_hnc_excesschemicalpotential(const Rism3d_hnc& self, std::span<double> mu,
                                        rism3d_closure_c::In_array huv,
                                        rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::excess_chemical_potential(*self.potential, closure_kind(self), mu,
                                                         huv, cuv, false);
}

void rism3d_hnc_aexcesschemicalpotential(const Rism3d_hnc& self, std::span<double> mu,
                                         rism3d_closure_c::In_array huv,
                                         rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::excess_chemical_potential(*self.potential, closure_kind(self), mu,
                                                         huv, cuv, true);
}

// Evaluates at the single grid position ijk for index v and returns the value instead of filling a
// span.
double rism3d_hnc_excesschemicalpotential_ijk(const Rism3d_hnc& self,
                                              rism3d_closure_c::In_array huv,
                                              rism3d_closure_c::In_array cuv,
                                              const std::array<std::int32_t, 3>& ijk,
                                              std::int32_t v) {
    return rism3d_closure_functional::excess_chemical_potential_ijk(
        *self.potential, closure_kind(self), huv, cuv, ijk, v);
}

// The derivative arrays come before huv and cuv. The four share one type, so the compiler will not
// notice a swapped pair.
void rism3d_hnc_solvationenergy(const Rism3d_hnc& self, std::span<double> e,
                                rism3d_closure_c::In_array huv_dT,
                                rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::solvation_energy(*self.potential, closure_kind(self), e, huv_dT,
                                                cuv_dT, huv, cuv, false);
}

// Same arguments and order as rism3d_hnc_solvationenergy, with the final flag true.
void rism3d_hnc_asolvationenergy(const Rism3d_hnc& self, std::span<double> e,
                                 rism3d_closure_c::In_array huv_dT,
                                 rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                 rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::solvation_energy(*self.potential, closure_kind(self), e, huv_dT,
                                                cuv_dT, huv, cuv, true);
}

// Keeps the derivative-first order of the array versions, with the position and index last.
double rism3d_hnc_solvationenergy_ijk(const Rism3d_hnc& self, rism3d_closure_c::In_array huv_dT,
                                      rism3d_closure_c::In_array cuv_dT,
                                      rism3d_closure_c::In_array huv,
                                      rism3d_closure_c::In_array cuv,
                                      const std::array<std::int32_t, 3>& ijk, std::int32_t v) {
    return rism3d_closure_functional::solvation_energy_ijk(*self.potential, closure_kind(self),
                                                           huv_dT, cuv_dT, huv, cuv, ijk, v);
}

} // namespace kestro::rism3d_hnc_c
