// The nonpolar solvation term of the PB road: the cavity energy on the accessible area or volume
// and the solute-solvent dispersion energy over the exposed surface dots, with its forces.
#pragma once

#include <cstdint>

namespace kestro::dispersion_cavity {

// ecav and edisp (kcal/mol) of the atoms at x (3 per atom, A; the surface is built on the PB
// copy poisson_boltzmann::acrd), the dispersion forces added to f. With term_on false (the force
// switch of the nonpolar term off) nothing is touched.
void np_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const double* cn1, const double* cn2, const double* x, double* f, double& ecav,
              double& edisp, bool term_on);

} // namespace kestro::dispersion_cavity
