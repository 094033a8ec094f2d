// Switches and entry points of induced point dipoles, isotropic periodic sums and polarizable
// Gaussian multipoles that the force routine reads and calls before the subsystem is built. Each
// switch starts off; a call made with its switch on stops the run naming the missing method
// (not_implemented) and never returns zeros as if it had computed. Building the subsystem replaces
// these.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::pol_gauss_mdin {

inline std::int32_t ipgm = 0;

} // namespace kestro::pol_gauss_mdin

namespace kestro {

// The Ewald force with induced point dipoles.
struct Induced_results {
    double e_elec = 0, e_polar = 0, ewald_error = 0;
    std::array<double, 3> dipole_averages{};
    std::int32_t iterations = 0;
    double dipole_temp = 0;
};

void handle_induced(const double* x, std::int32_t natom, const double* charge, double* f,
                    double* xx, std::int32_t* ix, std::int32_t* ipairs, Induced_results& out);

} // namespace kestro

namespace kestro::pol_gauss_interface {

void pgm_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                      std::int32_t nspm, const std::int32_t* nsp, const double* mass,
                      std::int32_t* ipairs, std::int32_t ntypes, const std::int32_t* iac,
                      const std::int32_t* ico, const double* cn1, const double* cn2, double& e_vdw,
                      double& e_elec, double& diprms, std::int32_t& dipiter);

} // namespace kestro::pol_gauss_interface
