// Kernel-regression correction: dihedral features (sin, cos) of a configuration, Gaussian
// kernel weights against the training snapshots, the Nadaraya-Watson energy with its TI
// derivative, the force in feature space and its mapping to Cartesian forces.
//
// Coordinates: 3 per atom, angstrom. Dihedral lists: 4 zero-based atom indices per dihedral
// (coordinate offsets, 3 x index, for measure_dh). Features: 2 per dihedral. Training rows:
// n_train x 2 n_dh. `wgrads` is null when the training set has no weight gradients.
#pragma once

#include "lib/export.h"

namespace tovk {

class tovkHostContext;

KESTRO_EXPORT void measure_dof_host(double* features, const int* dh, const double* crd, int n);
// Angles atan2(c, s) in radians.
KESTRO_EXPORT void measure_dh(double* angles, const int* dh_offsets, const double* crd, int n);

// dx = training rows minus the test features, K = w exp(-|dx|^2 / sigma2); returns sum K.
KESTRO_EXPORT double point_dx_vecs_host(const double* train, const double* weights, const double* x,
                                        double* dx, double* K, double sigma2, int n_dh,
                                        int n_train);
KESTRO_EXPORT double TOVK_point_dx_vecs_host(const double* train, const double* weights,
                                             const double* x, double* dx, double* K, double sigma2,
                                             int n_dh, int n_train);
// Energy S/W; dV/dlambda into *dvdl when wgrads is given; -dE/dx, projected on the tangent of
// each dihedral's unit circle, added to F.
KESTRO_EXPORT double reduce_dof_forces_host(const double* dx, const double* K, const double* wgrads,
                                            double* dvdl, const double* x, double* F, double sigma2,
                                            double W, const double* deltaene, int n_dh,
                                            int n_train);
// Adds the Cartesian forces of the feature-space force F to frc (kcal/(mol angstrom)).
KESTRO_EXPORT void map_dh_forces_host(const int* dh, const double* x, const double* F,
                                      const double* crd, double* frc, int n_dh);
// One evaluation: energy returned, forces added to frc, dV/dlambda into *dvdl.
KESTRO_EXPORT double point_ene_host(const double* train, const double* weights,
                                    const double* wgrads, double* dvdl, const double* deltaene,
                                    const int* dh, double sigma2, const double* crd, double* frc,
                                    int n_dh, int n_train, const char* tag);
KESTRO_EXPORT double TOVK_point_ene_host(const tovkHostContext& ctx, const double* crd,
                                         double* frc);
// "%i %.6f" per value.
KESTRO_EXPORT void saveVec_host(const float* values, int n, const char* path);

} // namespace tovk
