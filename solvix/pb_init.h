// Set-up of the Poisson-Boltzmann and nonpolar solvation model from the topology.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::poisson_boltzmann {

// Not in the engine yet: a run that asks for Poisson-Boltzmann stops here, naming it.
void pb_init(std::int32_t ifcap, std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
             std::int32_t nbonh, std::int32_t nbona, const std::int32_t* residue_pointer,
             const std::int32_t* atom_type_index, const std::int32_t* nonbonded_parm_index,
             const std::int32_t* number_excluded_atoms, const std::int32_t* excluded_atoms_list,
             const std::int32_t* ibh, const std::int32_t* jbh, const std::int32_t* iba,
             const std::int32_t* jba, const std::int32_t* belly_group, const Word4* residue_label,
             const Word4* atom_name, const Word4* atom_type, const double* charge,
             const double* radii);

} // namespace kestro::poisson_boltzmann
