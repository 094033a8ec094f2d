// Particle-mesh Ewald reciprocal sum for point charges with point dipoles: the mesh and scalar
// sum of the charge sum (ew_recip), with the dipoles spread through the first B-spline
// derivatives, the general-cell scalar sum always, and the field and field gradient gathered
// together through the second derivatives. Units and layouts as ew_recip.
#pragma once

#include "kestro/ewald/ew_recip.h"

namespace kestro::ew_dipole_recip {

// Energy and virial (9) overwritten; forces added to frc, the reciprocal field -grad(phi) added
// to field, the sum of the force increments to frcx (3). dipole, frc, field: 3 per atom.
void pme_dipole_recip_sum(int natom, const double* crd, const double* charge, const double* dipole,
                          const double* recip, double volume, double ew_coeff,
                          const ew_recip::Grid& grid, ew_recip::Workspace& ws, double& energy,
                          double* virial, double* frc, double* field, double* frcx);

// The engine's entry: grid and order from pme_size, nothing when term_recip is 0.
void do_pmesh_dipole_kspace(int natom, const double* crd, const double* charge, const double* recip,
                            double volume, double ew_coeff, double& energy, double* frc,
                            double* virial, const double* dipole, double* field,
                            const double* prefac1, const double* prefac2, const double* prefac3,
                            double* fftable, double& frcx_x, double& frcx_y, double& frcx_z);

} // namespace kestro::ew_dipole_recip
