// Switches and entry points of Poisson-Boltzmann and nonpolar solvation that the force routine
// reads and calls before the subsystem is built. Each switch starts off; a call made with its
// switch on stops the run naming the missing method (not_implemented) and never returns zeros as if
// it had computed. Building the subsystem replaces these.
#pragma once

#include <cstdint>

namespace kestro::dispersion_cavity {

inline std::int32_t npopt = 0;

} // namespace kestro::dispersion_cavity

namespace kestro::pb_module {

// One-shot flags of the PB model that the force routine clears after its calls.
struct Pb_mdl_rec {
    std::int32_t pbgrid = 0;
    std::int32_t pbprint = 0;
    std::int32_t pbinitial = 0;
    std::int32_t pbinitial_list = 0;
};
inline Pb_mdl_rec pb_mdl;

} // namespace kestro::pb_module

namespace kestro::pbtimer_module {

void pbtimer_init();
void pbtimer_summary();

} // namespace kestro::pbtimer_module

namespace kestro::poisson_boltzmann {

void pb_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const std::int32_t* inb, const double* cn1, const double* cn2, const double* charge,
              const double* x, double* f, double& e_vdw, double& e_elec, double& e_pb);

} // namespace kestro::poisson_boltzmann

namespace kestro::dispersion_cavity {

void np_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const double* cn1, const double* cn2, const double* x, double* f, double& e_surf,
              double& e_disp);

} // namespace kestro::dispersion_cavity
