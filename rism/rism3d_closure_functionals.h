// The closure-specific parts of the excess chemical potential and the solvation energy: per
// site rho_v dV sum_p f(h, c) of the closure's functional f, the forms corrected for the
// long-range tails of a charged solute (the tails' grid sums replaced by their integrals over
// all space), and the integrand at one point. KH, HNC and PSE-n differ only in their integrands.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "rism/rism3d_closure_args.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_closure_functional {

enum class Kind { kh, hnc, psen };

struct Closure_kind {
    Kind kind = Kind::kh;
    std::int32_t order = 0;       // PSE-n: n
    double order1Factorial = 0.0; // PSE-n: (n + 1)!
};

using rism3d_closure_c::In_array;

// mu(v) = rho_v dV sum_p f; with `asymptotics` and a charged solute the tail-corrected form.
void excess_chemical_potential(rism3d_potential_c::Rism3d_potential& pot, const Closure_kind& k,
                               std::span<double> mu, In_array huv, In_array cuv, bool asymptotics);
// rho_v f at the 1-based point ijk for site v, without the periodic factor.
double excess_chemical_potential_ijk(const rism3d_potential_c::Rism3d_potential& pot,
                                     const Closure_kind& k, In_array huv, In_array cuv,
                                     const std::array<std::int32_t, 3>& ijk, std::int32_t v);
// e(v) = rho_v dV sum_p of the energy integrand (-T d f / d T from the T d/dT arrays).
void solvation_energy(rism3d_potential_c::Rism3d_potential& pot, const Closure_kind& k,
                      std::span<double> e, In_array huv_dT, In_array cuv_dT, In_array huv,
                      In_array cuv, bool asymptotics);
double solvation_energy_ijk(const rism3d_potential_c::Rism3d_potential& pot, const Closure_kind& k,
                            In_array huv_dT, In_array cuv_dT, In_array huv, In_array cuv,
                            const std::array<std::int32_t, 3>& ijk, std::int32_t v);

} // namespace kestro::rism3d_closure_functional
