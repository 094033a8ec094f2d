// The entry point of Poisson-Boltzmann that the force routine calls before it is built: a call
// stops the run naming the missing method (not_implemented) and never returns zeros as if it had
// computed.
#pragma once

#include <cstdint>

namespace kestro::poisson_boltzmann {

void pb_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const std::int32_t* inb, const double* cn1, const double* cn2, const double* charge,
              const double* x, double* f, double& e_vdw, double& e_elec, double& e_pb);

} // namespace kestro::poisson_boltzmann
