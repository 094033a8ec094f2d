/*
 * Implements the PSE-n closure as a thin layer that keeps the order and the factorial of order + 1
 * and leaves the array work to shared closure code. rism3d_psen_new has to run first, because the
 * computing functions dereference the stored potential pointer. The two guv functions pass a
 * kernel to a shared step routine, while the chemical potential and solvation energy functions
 * describe the closure through closure_kind and hand it to shared functionals.
 */
#include "rism/rism3d_psen.h"

#include "rism/rism3d_closure_functionals.h"

#include <cmath>

#include "rism/rism3d_closure_kernels.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_psen_c {

namespace k = rism3d_closure_kernels;

// Borrows the potential and its grid without copying them, so both must outlive their use through
// self. The loop builds (order + 1)! by repeated multiplication: order 3 gives order1 = 4 and the
// products 2, 6, 24.
void rism3d_psen_new(Rism3d_psen& self, rism3d_potential_c::Rism3d_potential& potential,
                     std::int32_t order) {
    self.potential = &potential;
    self.grid = potential.grid;
    // The factorial loop starts at i = 2 and ends normally when i equals order1, so order 0, with
    // order1 = 1, could never reach that exit.
    if (order <= 0)
        rism_report_c::error_i("(a,i4)", "PSE-n closure: order must be > 0:", order);
    self.order = order;
    self.order1 = order + 1;
    double f = 1.0;
    // Overflow makes the ratio infinite, so the loop ends by i = 171 whatever the order.
    for (std::int32_t i = 2;; ++i) {
        const double next = i * f;
        self.order1Factorial = next;
        // Dividing the product back must give exactly 1. The doubles nearest to 1 lie about
        // 1.1e-16 below and 2.2e-16 above it, so this tolerance lets no rounding difference pass.
        if (std::abs(next / i / f - 1.0) > 1e-16)
            rism_report_c::error_i("(a,i4)",
                                   "PSE-n: numerical precision exceeded.  Use a smaller order. "
                                   "Try ",
                                   i - 1);
        if (i == self.order1)
            break;
        f = next;
    }
}

// Drops the borrowed pointers and frees nothing; order and order1Factorial keep their values.
void rism3d_psen_destroy(Rism3d_psen& self) {
    self.potential = nullptr;
    self.grid = nullptr;
}

void rism3d_psen_guv(const Rism3d_psen& self, rism3d_closure_c::Out_array guv,
                     rism3d_closure_c::In_array huv, rism3d_closure_c::In_array cuv) {
    // The lambda captures the order by value, so the kernel gets it without access to self.
    const std::int32_t n = self.order;
    rism3d_closure_c::closure_step(
        "rism3d_psen_guv", *self.potential, guv, huv, cuv,
        [n](std::span<double> g, const k::Closure_columns& in) { k::psen_guv(n, g, in); });
}

void rism3d_psen_guv_dt(const Rism3d_psen& self, rism3d_closure_c::Out_array guv_dT,
                        rism3d_closure_c::In_array huv_dT, rism3d_closure_c::In_array cuv_dT,
                        rism3d_closure_c::In_array guv, rism3d_closure_c::In_array huv,
                        rism3d_closure_c::In_array cuv) {
    const std::int32_t n = self.order;
    // The undifferentiated huv and cuv are checked before derivative_step and its kernel use them.
    rism3d_closure_c::check_array("rism3d_psen_guv_dt", "huv", huv, *self.potential);
    rism3d_closure_c::check_array("rism3d_psen_guv_dt", "cuv", cuv, *self.potential);
    rism3d_closure_c::derivative_step(
        "rism3d_psen_guv_dt", *self.potential, guv_dT, huv_dT, cuv_dT, guv, huv, cuv,
        [n](std::span<double> g_dT, const k::Derivative_columns& in, const k::Closure_columns& t) {
            k::psen_guv_dt(n, g_dT, in, t);
        });
}

namespace {

// Bundles what the functionals need to know about this closure; after rism3d_psen_new with order 3
// it holds 3 and 24.
rism3d_closure_functional::Closure_kind closure_kind(const Rism3d_psen& self) {
    return {rism3d_closure_functional::Kind::psen, self.order, self.order1Factorial};
}

} // namespace

void rism3d_psen_excesschemicalpotential(const Rism3d_psen& self, std::span<double> mu,
                                         rism3d_closure_c::In_array huv,
                                         rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::excess_chemical_potential(*self.potential, closure_kind(self), mu,
                                                         huv, cuv, false);
}

// Same call as rism3d_psen_excesschemicalpotential except for the final flag, so changes to the
// shared functional affect both.
void rism3d_psen_aexcesschemicalpotential(const Rism3d_psen& self, std::span<double> mu,
                                          rism3d_closure_c::In_array huv,
                                          rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::excess_chemical_potential(*self.potential, closure_kind(self), mu,
                                                         huv, cuv, true);
}

// Returns the value for one grid point ijk and one site v instead of filling a span.
double rism3d_psen_excesschemicalpotential_ijk(const Rism3d_psen& self,
                                               rism3d_closure_c::In_array huv,
                                               rism3d_closure_c::In_array cuv,
                                               const std::array<std::int32_t, 3>& ijk,
                                               std::int32_t v) {
    return rism3d_closure_functional::excess_chemical_potential_ijk(
        *self.potential, closure_kind(self), huv, cuv, ijk, v);
}

void rism3d_psen_solvationenergy(const Rism3d_psen& self, std::span<double> e,
                                 rism3d_closure_c::In_array huv_dT,
                                 rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                 rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::solvation_energy(*self.potential, closure_kind(self), e, huv_dT,
                                                cuv_dT, huv, cuv, false);
}

// Differs from rism3d_psen_solvationenergy only in the final flag; the derivative arrays go before
// the plain ones in both.
void rism3d_psen_asolvationenergy(const Rism3d_psen& self, std::span<double> e,
                                  rism3d_closure_c::In_array huv_dT,
                                  rism3d_closure_c::In_array cuv_dT, rism3d_closure_c::In_array huv,
                                  rism3d_closure_c::In_array cuv) {
    rism3d_closure_functional::solvation_energy(*self.potential, closure_kind(self), e, huv_dT,
                                                cuv_dT, huv, cuv, true);
}

double rism3d_psen_solvationenergy_ijk(const Rism3d_psen& self, rism3d_closure_c::In_array huv_dT,
                                       rism3d_closure_c::In_array cuv_dT,
                                       rism3d_closure_c::In_array huv,
                                       rism3d_closure_c::In_array cuv,
                                       const std::array<std::int32_t, 3>& ijk, std::int32_t v) {
    return rism3d_closure_functional::solvation_energy_ijk(*self.potential, closure_kind(self),
                                                           huv_dT, cuv_dT, huv, cuv, ijk, v);
}

} // namespace kestro::rism3d_psen_c
