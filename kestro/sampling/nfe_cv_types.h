// The collective variables on atom groups and atom lists: distances, angles and torsions of group
// centres and the difference of two centre distances; sums of dihedral cosines and sines, paired
// and patterned dihedrals; a smooth bond count; the radius of gyration; the handedness of a
// chain; a linear combination of distances; the fitted deviation from reference structures, the
// orientation and quaternion of a fitted group, and the projection on a principal component. Each
// module offers what the dispatcher routes to it.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/sampling/nfe_colvar_type.h"

#define KESTRO_NFE_CV_OPS(ns)                                                                      \
    namespace kestro::ns {                                                                         \
    void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno,                        \
                          std::span<const double> amass);                                          \
    double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x);           \
    void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,  \
                      std::span<double> f);                                                        \
    void print_details(const nfe_colvar_type::Colvar_t& cv, int lun);                              \
    }

KESTRO_NFE_CV_OPS(nfe_cv_com_distance)
KESTRO_NFE_CV_OPS(nfe_cv_com_angle)
KESTRO_NFE_CV_OPS(nfe_cv_com_torsion)
KESTRO_NFE_CV_OPS(nfe_cv_df_com_distance)
KESTRO_NFE_CV_OPS(nfe_cv_cos_of_dihedral)
KESTRO_NFE_CV_OPS(nfe_cv_sin_of_dihedral)
KESTRO_NFE_CV_OPS(nfe_cv_pair_dihedral)
KESTRO_NFE_CV_OPS(nfe_cv_pattern_dihedral)
KESTRO_NFE_CV_OPS(nfe_cv_n_of_bonds)
KESTRO_NFE_CV_OPS(nfe_cv_handedness)
KESTRO_NFE_CV_OPS(nfe_cv_lcod)

// The types with a private record also free it (the dispatcher frees the lists afterwards).
#define KESTRO_NFE_CV_PRIVATE_OPS(ns)                                                              \
    KESTRO_NFE_CV_OPS(ns)                                                                          \
    namespace kestro::ns {                                                                         \
    void colvar_cleanup(nfe_colvar_type::Colvar_t& cv);                                            \
    }

KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_r_of_gyration)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_multi_rmsd)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_n_of_structures)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_pca)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_orientation_angle)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_orientation_proj)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_spinangle)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_tilt)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_quaternion0)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_quaternion1)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_quaternion2)
KESTRO_NFE_CV_PRIVATE_OPS(nfe_cv_quaternion3)

#undef KESTRO_NFE_CV_PRIVATE_OPS
#undef KESTRO_NFE_CV_OPS
