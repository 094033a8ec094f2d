// The reaction field of point charges in a spherical cavity by its multipole series: interior
// dielectric epsin inside a sphere of radius a about a centre, epsout outside, orders 0..lmax.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

struct Multipole_sphere {
    std::int32_t lmax = 0;
    double radius = 0; // A, positive
    double cx = 0, cy = 0, cz = 0;
    double epsin = 0, epsout = 0; // as stored, times eps0
};

// Energy (kcal/mol) of atoms first..last (1-based) and their forces added to force (3 per atom,
// kcal/(mol A)); acrg in elementary charges, acrd in A. The series is divided by the relative
// interior dielectric so that its l = 0 term is the Born energy of the net charge.
void pb_mpfrc(std::int32_t natom, std::int32_t first, std::int32_t last,
              const Multipole_sphere& sphere, std::span<const double> acrg,
              std::span<const double> acrd, std::span<double> force, double& energy);

} // namespace kestro::poisson_boltzmann
