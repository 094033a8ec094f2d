// The collective variables on a fixed number of atoms: ANGLE (three atoms, the angle at the
// second), TORSION (four atoms, about the middle bond) and DISTANCE (two atoms; in a periodic box
// a smooth minimum over the 27 nearest images).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/nfe_colvar_type.h"

namespace kestro::nfe_cv_angle {
void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno);
double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x);
void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f);
void print_details(const nfe_colvar_type::Colvar_t& cv, int lun);
} // namespace kestro::nfe_cv_angle

namespace kestro::nfe_cv_torsion {
void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno);
double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x);
void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f);
void print_details(const nfe_colvar_type::Colvar_t& cv, int lun);
} // namespace kestro::nfe_cv_torsion

namespace kestro::nfe_cv_distance {
void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno);
double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x);
void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f);
void print_details(const nfe_colvar_type::Colvar_t& cv, int lun);

using nfe_colvar_math::Vec3;
// Smoothed periodic distance, smoothing length d0 > 0 (A), over the cell of the Ewald record.
// Without a periodic box it is the plain distance.
double pbc_distance(const Vec3& r1, const Vec3& r2, double d0);
void pbc_distance_d(const Vec3& r1, const Vec3& r2, double d0, Vec3& d1, Vec3& d2);
} // namespace kestro::nfe_cv_distance
