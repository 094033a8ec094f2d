// The interaction energy of one pair of QM atoms at given positions with the pair's density block
// held fixed: resonance, electron-core attraction, two-centre Coulomb and exchange and the
// core-core repulsion, as the SCF forms them. Its central differences give the QM-QM gradient.
#pragma once

#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_deriv_qm_analyt.h"

namespace kestro {

// A (first, the atom with the higher orbitals) and B (second): QM atom and type indices,
// atomic numbers, positions (A) and orbital counts.
struct Two_atom_pair {
    int first_atom, second_atom;
    int type_first, type_second;
    int z_first, z_second;
    const double* coords_first;
    const double* coords_second;
    int norbs_first, norbs_second;
};

// The pair energy (eV); pair_density is the pair's packed block, B's orbitals first.
double qm2_dhc(const qm2_params_module::Qm2_params_type& params, const Qmqm_method& method,
               std::span<const double> pair_density, const Two_atom_pair& pair);

} // namespace kestro
