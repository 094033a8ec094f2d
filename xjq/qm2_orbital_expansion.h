// Six-Gaussian expansions of the s and p Slater orbitals of each QM element type, and the
// per-type-pair exponent and prefactor tables that the resonance integrals and their
// derivatives are summed from.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_params.h"

namespace kestro::qm2_setup_orb_exp_module {

// Unit-exponent expansion of one shell: exponents and coefficients of Gaussians 1..6.
struct Expansion {
    std::array<double, 6> alpha, coef;
};

// The s and p expansions an element takes (p all zero for hydrogen), scaled to the exponents.
struct Type_expansion {
    Expansion s, p;
};
Type_expansion type_expansion(int atomic_number, double s_exp, double p_exp);

// Makes and fills the fourteen (6, 6, T, T) tables of the record from s_exp, p_exp and the
// types' atomic numbers.
void qm2_setup_orb_exp(qm2_params_module::Qm2_params_type& params,
                       std::span<const std::int32_t> type_atomic_numbers);

} // namespace kestro::qm2_setup_orb_exp_module
