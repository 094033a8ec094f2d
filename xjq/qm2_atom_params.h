// The per-atom, per-type and per-pair NDDO parameters of the run parameter record for the methods
// whose elements have s and p orbitals: the element check, the isolated-atom energy, the
// multipole model of the sp shell, exponents, resonance pairs, Gaussian core terms, PDDG factors,
// the modified QM-MM interface, PM3-MAIS pair terms and the OPNQ parameters.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qmtheory.h"
#include "xjq/qm2_parameters.h"

namespace kestro::qm2_load_params {

// The parameter set a method reads, with the name its messages use.
struct Method_set {
    qm2_parameters::Parameter_set* set = nullptr;
    std::string_view name;
    bool pddg = false; // eisol from elec_eng, PDDG distances and factors
    bool d_orbitals = false;
    bool pm6 = false;
    bool carb1 = false; // H and O take Uss, Upp and alpha from PM3/CARB1
    bool gaussians = false;
};

// The method in the set-up's branch order; set nullptr when no NDDO method flag is set.
Method_set method_set(qm2_parameters::Tables& tables,
                      const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

// Multipole parameters DD, QQ, AM, AD, AQ (bohr) of an element with the given one-centre
// integrals (eV), exponents (1/bohr) and valence shell.
struct Multipole {
    double dd, qq, am, ad, aq;
};
Multipole multipole_parameters(int atomic_number, double gss, double gpp, double gp2, double hsp,
                               double zs, double zp, int nsshell);

// The secant solve of f(x) = target from x1 (five updates at most); the last x2.
template <class F> double secant_root(F f, double target, double x1) {
    double x2 = x1 + 0.04;
    double f1 = f(x1), f2 = f(x2);
    for (int it = 0; it < 5; ++it) {
        if (std::abs(f2 - f1) < 1e-25)
            break;
        const double x3 = x1 + (target - f1) * (x2 - x1) / (f2 - f1);
        x1 = x2;
        f1 = f2;
        x2 = x3;
        if (it < 4)
            f2 = f(x3);
    }
    return x2;
}

// Isolated-atom electronic energy (eV) of an element with ns s and np p electrons.
double eisol_formula(int ns, int np, double uss, double upp, double gss, double gsp, double gpp,
                     double gp2, double hsp);

// Checks every atom's element (stopping at the first the method cannot take; under PM6 an
// element without ALP when qmmm_int is 1-4) and fills atom_uspd, atom_onec_2e, atom_alpha,
// atom_multipole, the PDDG distances and subtracts each atom's eisol from heat_of_form_const.
void per_atom_parameters(qm2_params_module::Qm2_params_type& params, const Method_set& method,
                         const qm2_parameters::Tables& tables,
                         std::span<const std::int32_t> atomic_numbers, std::int32_t qmmm_int);

// Per type and per type pair (types by atomic number, in type order); qmmm_int 3 or 4 selects
// the modified QM-MM interface of the PM3 family. Under PM3/CARB1 the H and O resonance
// parameters of the PM3 tables are replaced first.
void sp_type_parameters(qm2_params_module::Qm2_params_type& params, const Method_set& method,
                        qm2_parameters::Tables& tables,
                        const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                        std::span<const std::int32_t> type_atomic_numbers, std::int32_t qmmm_int);

// The d-orbital methods (MNDO/D, AM1/D, PM6) per type and type pair: exponents, one-centre values,
// the charge separations and additive terms of the multipole model, the resonance pair sums, the
// Gaussian core terms and PM6's pair factors. sp_pqn and d_pqn of every type are set before.
void d_type_parameters(qm2_params_module::Qm2_params_type& params, const Method_set& method,
                       const qm2_parameters::Tables& tables,
                       std::span<const std::int32_t> type_atomic_numbers);

// The OPNQ parameters of each type (types without them are flagged and left unwritten).
void opnq_parameters(qm2_params_module::Qm2_params_type& params,
                     const qm2_parameters::Tables& tables,
                     std::span<const std::int32_t> type_atomic_numbers);

} // namespace kestro::qm2_load_params
