// Start velocities and centre-of-mass motion: Maxwell-Boltzmann velocities at a temperature, the
// centre of mass with its velocity, angular momentum, inertia and kinetic energies, removal of
// the overall translation and rotation, the molecules' centre-of-mass kinetic energy, and the
// small matrix inversion these use. Arrays hold three reals per atom (x, y, z of atom 1, then
// atom 2, ...); velocities are in the internal unit (20.455 of them make one A/ps).
#pragma once

#include <cstdint>

namespace kestro {

// Normal deviates of the default stream with the Maxwell-Boltzmann width sqrt(kT / m) for every
// atom (x, y, z in turn), then one per extra coordinate of mass extra_mass. Below 1e-6 K all
// 3 natom + nextra values are 0.
void setvel(std::int32_t natom, double* v, const double* winv, double temp, std::int32_t nextra,
            double extra_mass);

// Centre-of-mass quantities up to level |icm|: 1 xcm; 2 also vcm and ekcm; 3 also the angular
// momentum acm; 4 and more also the angular velocity ocm and ekrot. icm 4 or more (except 5)
// writes the kinetic-energy line; a negative icm never does. A singular inertia tensor ends the
// run.
void cenmas(std::int32_t natom, const double* x, const double* v, const double* amass, double& ekcm,
            double* xcm, double* vcm, double* acm, double& ekrot, double* ocm, std::int32_t icm);

// Removes the translation vcm and the rigid rotation ocm about xcm from every velocity.
void stopcm(std::int32_t natom, const double* x, double* v, const double* xcm, const double* vcm,
            const double* ocm, std::int32_t report);

// Per axis sum of p^2 / M over the nspm molecules (nsp atoms each, consecutive), counting the
// velocities of atoms istart..iend only; xr becomes relative to each molecule's centre of mass.
void ekcmr(std::int32_t nspm, const std::int32_t* nsp, const double* tma, double* ekcmt, double* xr,
           const double* v, const double* amass, std::int32_t istart, std::int32_t iend);

// In-place inverse of the n x n matrix a (column by column) by Gauss-Jordan elimination with full
// pivoting, and its determinant; a singular matrix gives det = 0 and a partly transformed a.
// work1 and work2 hold n integers.
void matinv(double* a, std::int32_t n, double& det, std::int32_t* work1, std::int32_t* work2);

} // namespace kestro
