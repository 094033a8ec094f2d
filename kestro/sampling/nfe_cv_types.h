// The collective variables on atom groups and atom lists: distances, angles and torsions of group
// centres and the difference of two centre distances; sums of dihedral cosines and sines, paired
// and patterned dihedrals; a smooth bond count; the radius of gyration; the handedness of a
// chain; a linear combination of distances. Each module offers what the dispatcher routes to it.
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
KESTRO_NFE_CV_OPS(nfe_cv_r_of_gyration)
KESTRO_NFE_CV_OPS(nfe_cv_handedness)
KESTRO_NFE_CV_OPS(nfe_cv_lcod)

#undef KESTRO_NFE_CV_OPS

namespace kestro::nfe_cv_r_of_gyration {
// Frees the variable's private record (the dispatcher frees the lists afterwards).
void colvar_cleanup(nfe_colvar_type::Colvar_t& cv);
} // namespace kestro::nfe_cv_r_of_gyration
