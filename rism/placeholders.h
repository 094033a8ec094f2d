// Switches and entry points of 3D-RISM that the force routine reads and calls before the subsystem
// is built. Each switch starts off; a call made with its switch on stops the run naming the missing
// method (not_implemented) and never returns zeros as if it had computed. Building the subsystem
// replaces these.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::velmo_rism_interface {

struct Rismprm_rec {
    std::int32_t irism = 0;
    std::int32_t write_thermo = 0; // 1: thermodynamics after each energy report
};
inline Rismprm_rec rismprm;

} // namespace kestro::velmo_rism_interface

namespace kestro::kestro_rism_interface {

void rism_force(const double* x, double* f, double& e_rism, std::int32_t force_step,
                std::int32_t imin);
// 1 when the step solves 3D-RISM in full.
std::int32_t rism_calc_type(std::int32_t nstep);
// The thermodynamics block for the 27 potential-energy terms.
void rism_thermo_print(bool description, std::span<const double> energies);

} // namespace kestro::kestro_rism_interface
